// Band jobs of the registration on a worker pool. A band the pool does not
// take (its queue is full, or it is stopped) runs on the caller's thread, so
// that a busy pool never leaves rows of a level or a list unwritten. Internal.
#ifndef KEL_ENGINE_REGISTRATION_POOL_BANDS_H
#define KEL_ENGINE_REGISTRATION_POOL_BANDS_H

#include "common/base/thread_pool.h"

namespace kel_vc_reg {

template <typename Job>
kel_com_Status submitOrRun(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, const Job& job) {
  if (kel_com_ThreadPool_submit(pool, fn, &job, (int32_t)sizeof job) == KEL_COM_OK) return KEL_COM_OK;
  Job copy = job;
  return fn(&copy);
}

}  // namespace kel_vc_reg

#endif  // KEL_ENGINE_REGISTRATION_POOL_BANDS_H
