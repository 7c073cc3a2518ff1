// A count-down latch: threads wait until a count set at configure time has
// been counted down to 0.
#ifndef KEL_COMMON_BASE_LATCH_H
#define KEL_COMMON_BASE_LATCH_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/mutex.h"
#include "common/base/status.h"

extern "C" {

typedef struct kel_com_Latch {
  kel_com_MemCtx* ctx;
  int32_t count;        // atomic
  kel_com_Mutex mutex;  // kind 0
  kel_com_Cond cond;    // bound to mutex
} kel_com_Latch;

// Bytes of the system objects a latch allocates: 88.
int32_t kel_com_Latch_getWorkSize(void);
kel_com_Status kel_com_Latch_init(kel_com_Latch* latch, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Latch_configure(kel_com_Latch* latch, int32_t count);
kel_com_Status kel_com_Latch_reset(kel_com_Latch* latch);
kel_com_Status kel_com_Latch_destroy(kel_com_Latch* latch);
// Returns once the count is 0 or less.
kel_com_Status kel_com_Latch_wait(kel_com_Latch* latch);
// As wait, each wait bounded by ms; KEL_COM_ERROR_TIMEOUT when one expires.
kel_com_Status kel_com_Latch_timedWait(kel_com_Latch* latch, int32_t ms);
// Takes one off a positive count; the step to 0 wakes every waiter.
kel_com_Status kel_com_Latch_countDown(kel_com_Latch* latch);
kel_com_Status kel_com_Latch_getCount(const kel_com_Latch* latch, int* out);

}  // extern "C"

#endif  // KEL_COMMON_BASE_LATCH_H
