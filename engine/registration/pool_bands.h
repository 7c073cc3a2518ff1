// Band jobs of the registration on a worker pool. A band the pool does not
// take (its queue is full, or it is stopped) runs on the caller's thread, so
// that a busy pool never leaves rows of a level or a list unwritten. Internal.
#ifndef KEL_ENGINE_REGISTRATION_POOL_BANDS_H
#define KEL_ENGINE_REGISTRATION_POOL_BANDS_H

#include <stdint.h>

#include "common/base/thread_pool.h"
#include "common/image/image.h"

namespace kel_vc_reg {

// Below this many pixels of the image worked on, handing its bands to the
// workers and waking them costs more than the bands themselves (the tracker's
// work image is an eighth of the frame on each side): the caller runs them.
constexpr int64_t kBandedPixels = int64_t(1) << 16;

inline bool onCaller(const kel_com_ThreadPool* pool, const kel_com_Image* image) {
  return pool == NULL || static_cast<int64_t>(image->width) * image->height < kBandedPixels;
}

template <typename Job>
kel_com_Status submitOrRun(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, const Job& job) {
  if (kel_com_ThreadPool_submit(pool, fn, &job, (int32_t)sizeof job) == KEL_COM_OK) return KEL_COM_OK;
  Job copy = job;
  return fn(&copy);
}

}  // namespace kel_vc_reg

#endif  // KEL_ENGINE_REGISTRATION_POOL_BANDS_H
