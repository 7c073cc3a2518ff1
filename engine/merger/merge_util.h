// Small helpers the merger's image operations share: pool band and thread
// counts, row access, saturation, and the kind-1 row dispatcher. Internal.
#ifndef KEL_ENGINE_MERGER_MERGE_UTIL_H
#define KEL_ENGINE_MERGER_MERGE_UTIL_H

#include <stdint.h>

#include <atomic>

#include "common/base/arm_semantics.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"

namespace kel_vc_merger {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t sat16(int64_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<int32_t>(v)); }
inline int32_t sat32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}
inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline bool isNv(int32_t format) {
  return format == KEL_COM_PF_YUV420_SEMIPLANAR || format == KEL_COM_PF_YVU420_SEMIPLANAR;
}

template <typename T = uint8_t>
inline T* rowOf(const kel_com_Image* img, int plane, int32_t y) {
  return reinterpret_cast<T*>(img->plane[plane] + static_cast<intptr_t>(y) * img->stride[plane]);
}

// Band count of a pool: its backend's count, else its queue capacity; 1
// without a pool.
inline int32_t poolBands(const kel_com_ThreadPool* pool) { return kel_com_ThreadPool_getParallelism(pool); }

// Thread count of a pool: the backend scheduler's active threads, else the
// started workers plus a joining caller; 1 without a pool.
inline int32_t poolThreads(const kel_com_ThreadPool* pool) {
  if (pool == NULL) return 1;
  if (pool->backend != NULL) return kel_com_TaskScheduler_getThreadCount(pool->backend->scheduler);
  const int32_t n = pool->started + (pool->callerJoins ? 1 : 0);
  return n > 0 ? n : 1;
}

// A non-empty image with its first plane.
inline bool hasPixels(const kel_com_Image* img) {
  return img != NULL && img->width > 0 && img->height > 0 && img->plane[0] != NULL;
}
inline bool hasChroma(const kel_com_Image* img) { return isNv(img->format) && img->plane[1] != NULL; }

// The kind-1 batch function: claims items with an atomic fetch-and-add and
// pins the thread once to the mask; item results are dropped.
template <kel_com_TaskSerial1Fn Body>
kel_com_Status dispatchRows(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next, int32_t end,
                            uint32_t mask, int32_t* pinned) {
  kel_com_Task_runItems(next, end, mask, pinned, [&](int32_t i) { return Body(arg, i, tctx); });
  return KEL_COM_OK;
}

// The merger's row bands: n bands (the pool's band count when n < 1) over h
// rows, band b from ((b h) / n + 3) & ~3 up to min((((b + 1) h) / n + 3) & ~3,
// h); each job a copy of job with its y0 and y1; inline without a pool.
// Submission and wait statuses are not reported.
template <typename Job>
void runRowBands(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, Job job, int32_t h, int32_t n = 0) {
  if (n < 1) n = poolBands(pool) > 0 ? poolBands(pool) : 1;
  for (int32_t b = 0; b < n; ++b) {
    job.y0 = (static_cast<int32_t>(static_cast<int64_t>(b) * h / n) + 3) & ~3;
    const int32_t end = (static_cast<int32_t>(static_cast<int64_t>(b + 1) * h / n) + 3) & ~3;
    job.y1 = end < h ? end : h;
    if (pool == NULL) {
      fn(&job);
    } else {
      kel_com_ThreadPool_submit(pool, fn, &job, sizeof job);
    }
  }
  if (pool != NULL) kel_com_ThreadPool_wait(pool);
}

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_MERGE_UTIL_H
