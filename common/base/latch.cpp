// The count-down latch.
#include "common/base/latch.h"

#include <string.h>

namespace {

int32_t loadCount(const kel_com_Latch* latch) { return __atomic_load_n(&latch->count, __ATOMIC_SEQ_CST); }

// Destroys the condition before the mutex it is bound to; first failure wins.
kel_com_Status destroyObjects(kel_com_Latch* latch) {
  kel_com_Status s = kel_com_Cond_destroy(&latch->cond);
  if (kel_com_Status_isFailure(s)) return s;
  return kel_com_Mutex_destroy(&latch->mutex);
}

// The waiter checks the count again under the mutex before every wait, so a
// count-down to 0 (which broadcasts under the mutex) cannot slip in between.
kel_com_Status waitLoop(kel_com_Latch* latch, bool timed, int32_t ms) {
  if (latch == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (loadCount(latch) <= 0) return KEL_COM_OK;
  kel_com_Status s = kel_com_Mutex_lock(&latch->mutex);
  if (kel_com_Status_isFailure(s)) return s;
  while (loadCount(latch) > 0) {
    s = timed ? kel_com_Cond_timedWait(&latch->cond, ms) : kel_com_Cond_wait(&latch->cond);
    if (kel_com_Status_isFailure(s)) break;
  }
  return s | kel_com_Mutex_unlock(&latch->mutex);
}

}  // namespace

extern "C" {

int32_t kel_com_Latch_getWorkSize(void) { return kel_com_Mutex_getSize(0) + kel_com_Cond_getSize(); }

kel_com_Status kel_com_Latch_init(kel_com_Latch* latch, kel_com_MemCtx* ctx) {
  if (latch == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(static_cast<void*>(latch), 0, sizeof(*latch));
  latch->ctx = ctx;
  kel_com_Mutex_init(&latch->mutex, ctx);
  kel_com_Cond_init(&latch->cond, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Latch_configure(kel_com_Latch* latch, int32_t count) {
  if (latch == NULL || count < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = kel_com_Latch_reset(latch);
  if (kel_com_Status_isFailure(s)) return s;
  __atomic_store_n(&latch->count, count, __ATOMIC_SEQ_CST);
  s = kel_com_Mutex_create(&latch->mutex, KEL_COM_MUTEX_RECURSIVE);
  if (kel_com_Status_isFailure(s)) return s;
  return kel_com_Cond_create(&latch->cond, &latch->mutex);
}

kel_com_Status kel_com_Latch_reset(kel_com_Latch* latch) {
  if (latch == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = destroyObjects(latch);
  if (kel_com_Status_isFailure(s)) return s;
  return kel_com_Latch_init(latch, latch->ctx);
}

kel_com_Status kel_com_Latch_destroy(kel_com_Latch* latch) {
  if (latch == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = destroyObjects(latch);
  if (kel_com_Status_isFailure(s)) return s;
  memset(static_cast<void*>(latch), 0, sizeof(*latch));
  return KEL_COM_OK;
}

kel_com_Status kel_com_Latch_wait(kel_com_Latch* latch) { return waitLoop(latch, false, 0); }

kel_com_Status kel_com_Latch_timedWait(kel_com_Latch* latch, int32_t ms) { return waitLoop(latch, true, ms); }

kel_com_Status kel_com_Latch_countDown(kel_com_Latch* latch) {
  if (latch == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Never below 0, even when several threads count down the last step at once.
  int32_t c = loadCount(latch);
  do {
    if (c <= 0) return KEL_COM_OK;
  } while (!__atomic_compare_exchange_n(&latch->count, &c, c - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  if (c != 1) return KEL_COM_OK;
  kel_com_Status s = kel_com_Mutex_lock(&latch->mutex);
  if (kel_com_Status_isFailure(s)) return s;
  s |= kel_com_Cond_broadcast(&latch->cond);
  return s | kel_com_Mutex_unlock(&latch->mutex);
}

kel_com_Status kel_com_Latch_getCount(const kel_com_Latch* latch, int* out) {
  if (latch == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = loadCount(latch);
  return KEL_COM_OK;
}

}  // extern "C"
