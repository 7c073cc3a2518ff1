// Test hook of the memory context: make a chosen allocation fail, so that the
// out-of-memory path of every object can be exercised. Not part of any export.
#ifndef KEL_COMMON_BASE_MEM_TESTING_H
#define KEL_COMMON_BASE_MEM_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// After this call, the n-th following kel_com_Mem_malloc (1 = the next one)
// returns NULL, and so does every later one while `sticky` is set. n <= 0
// switches failures off.
void kel_com_MemTesting_failAfter(int n, int sticky);

// Allocations made through kel_com_Mem_malloc since the process started.
long kel_com_MemTesting_allocCount(void);

// Watches for system-heap allocations and frees made through the context
// functions on threads other than the one that switched the watch on (a
// worker's use of the C allocator leaves it an arena of its own). on != 0
// zeroes the count and makes the calling thread the home thread; 0 stops.
void kel_com_MemTesting_watchOffThread(int on);
// Such allocations and frees since the watch was switched on.
long kel_com_MemTesting_offThreadCount(void);
// The threads among them (kel_com_Thread_self ids) and each one's count: the
// first `capacity` are written, in the order they were first seen; returns
// how many threads there were (at most 32 are told apart).
int kel_com_MemTesting_offThreadUsers(uint64_t* threads, long* counts, int capacity);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_MEM_TESTING_H
