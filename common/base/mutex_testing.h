// Test hook of the condition object: replace the real-time clock read that a
// timed wait computes its deadline from, and see the deadline it computed.
// Not part of any export.
#ifndef KEL_COMMON_BASE_MUTEX_TESTING_H
#define KEL_COMMON_BASE_MUTEX_TESTING_H

#include <time.h>

extern "C" {

// readClock returns 0 and fills *now on success (like clock_gettime); NULL
// restores the system clock.
void kel_com_CondTesting_setClock(int (*readClock)(struct timespec* now));

// The absolute deadline of the calling thread's latest timed wait.
struct timespec kel_com_CondTesting_lastDeadline(void);

}  // extern "C"

#endif  // KEL_COMMON_BASE_MUTEX_TESTING_H
