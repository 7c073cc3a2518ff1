// Helpers the two bilateral forms share: row access, argument checks, the
// FLOAT working images and running a job on the pool or at once.
#ifndef KEL_COMMON_FILTER_BILATERAL_UTIL_H
#define KEL_COMMON_FILTER_BILATERAL_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/thread_pool.h"
#include "common/image/image.h"

namespace kel_com_bilateral {

template <typename T>
inline T* row(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<T*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}

inline bool plane8(const kel_com_Image* img) {
  return img != NULL && img->plane[0] != NULL && img->width > 0 && img->height > 0 &&
         kel_com_PixelFormat_layoutTable[img->format].plane[0].bytes == 1 &&
         kel_com_PixelFormat_layoutTable[img->format].plane[0].pixels == 1;
}

// Source, guide and destination: 8-bit planes of one size.
inline bool samePlanes(const kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* guide) {
  return plane8(dst) && plane8(src) && plane8(guide) && dst->width == src->width && dst->height == src->height &&
         guide->width == src->width && guide->height == src->height;
}

// A job the pool refuses runs at once: a dropped band would leave rows unset.
inline void runJob(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, void* job, size_t bytes) {
  if (pool == NULL || kel_com_ThreadPool_submit(pool, fn, job, (int32_t)bytes) != KEL_COM_OK) fn(job);
}

// Band i of n over h rows, bounds rounded up to multiples of 4.
inline void levelBand(int32_t i, int32_t n, int32_t h, int32_t* y0, int32_t* y1) {
  auto ceil4 = [](int64_t v) { return (int32_t)((v + 3) & ~(int64_t)3); };
  *y0 = ceil4((int64_t)h * i / n);
  const int32_t e = ceil4((int64_t)h * (i + 1) / n);
  *y1 = e < h ? e : h;
  if (*y0 > h) *y0 = h;
}

// count FLOAT images of w x h, created in order; st the first failure.
struct Floats {
  kel_com_Image img[4];
  int count;
  kel_com_Status st;
  Floats(kel_com_MemCtx* ctx, int n, int32_t w, int32_t h) : count(n), st(KEL_COM_OK) {
    for (int i = 0; i < n; ++i) kel_com_Image_init(&img[i], ctx);
    for (int i = 0; i < n && st == KEL_COM_OK; ++i) st = kel_com_Image_create(&img[i], w, h, NULL, KEL_COM_PF_FLOAT);
  }
  kel_com_Status release() {
    kel_com_Status s = KEL_COM_OK;
    for (int i = count - 1; i >= 0; --i) s |= kel_com_Image_destroy(&img[i]);
    count = 0;
    return s;
  }
  ~Floats() { release(); }
};

}  // namespace kel_com_bilateral

#endif  // KEL_COMMON_FILTER_BILATERAL_UTIL_H
