// The 5-tap and 3-tap Gaussians and the 3x3 mean as instances of the stripe
// template.
#include "common/filter/gauss_small.h"

#include "common/filter/filter3x3_vec.h"
#include "common/filter/gauss_stripe.h"

namespace {

using kel_com_stripe::clampIndex;
using G5 = kel_com_stripe::GaussKernel<2, int16_t, 1, true>;
using G3 = kel_com_stripe::GaussKernel<1, int16_t, 1, true>;

// Horizontal 3-sum (at most 765) and vertical 3-sum times 3640 / 32768: nine
// times 3640 is 32760, so the rounding shift returns every constant.
struct Mean3x3 {
  static constexpr int K = 1;
  static constexpr int kChannels = 1;
  using Sample = uint8_t;
  // The plain loops over [from, to) define the values; the vector bodies take
  // the columns whose neighbours lie inside the row.
  static void rowC(int16_t* out, const uint8_t* s, int w, int from, int to) {
    for (int x = from; x < to; ++x) out[x] = (int16_t)(s[clampIndex(x - 1, w)] + s[x] + s[clampIndex(x + 1, w)]);
  }
  static void colC(uint8_t* dst, const int16_t* const* r, int from, int n) {
    for (int v = from; v < n; ++v) {
      const int32_t o = ((r[0][v] + r[1][v] + r[2][v]) * 3640 + (1 << 14)) >> 15;
      dst[v] = (uint8_t)(o > 255 ? 255 : o);
    }
  }
  static void row(int16_t* out, const uint8_t* s, int w, const int16_t*) {
    const int end = kel_com_filter::rowSums3(reinterpret_cast<uint16_t*>(out), s, 1, w > 1 ? w - 1 : 1);
    rowC(out, s, w, 0, 1);
    rowC(out, s, w, end, w);
  }
  static void col(uint8_t* dst, const int16_t* const* r, int n, const int16_t*) {
    colC(dst, r, kel_com_filter::meanColumns3(dst, r[0], r[1], r[2], n), n);
  }
};

constexpr int key(kel_com_PixelFormat dst, kel_com_PixelFormat src) { return ((int)dst << 8) | (int)src; }

}  // namespace

#define KEL_COM_GAUSS_SMALL_DEFINE_(N, F)                                                             \
  kel_com_Status kel_com_Gauss##N##_primeUint16(void* arg) {                                          \
    kel_com_Gauss7Job* j = static_cast<kel_com_Gauss7Job*>(arg);                                      \
    kel_com_stripe::prime<F>(j->dst, j->src, j->ring, j->centre, j->firstRow, j->endRow);            \
    return KEL_COM_OK;                                                                                \
  }                                                                                                   \
  kel_com_Status kel_com_Gauss##N##_runUint16(void* arg) {                                            \
    kel_com_Gauss7Job* j = static_cast<kel_com_Gauss7Job*>(arg);                                      \
    kel_com_stripe::run<F>(j->dst, j->src, j->ring, j->centre, j->firstRow, j->endRow);              \
    return KEL_COM_OK;                                                                                \
  }                                                                                                   \
  void kel_com_Gauss##N##_rowUint16(int16_t* ring, const void* src, int32_t width, const int16_t* centre) { \
    F::row(ring, static_cast<const int16_t*>(src), width, centre);                                    \
  }                                                                                                   \
  kel_com_Status kel_com_ImageOps_gaussian##N##Uint16(kel_com_ImageOps* ops, kel_com_Image* dst,       \
                                                     kel_com_Image* src, double sigma) {              \
    return kel_com_stripe::drive<F, kel_com_Gauss7Job>(ops, dst, src, sigma,                          \
                                                       kel_com_ThreadPool_getParallelism(ops->pool),  \
                                                       kel_com_Gauss##N##_primeUint16,                \
                                                       kel_com_Gauss##N##_runUint16);                 \
  }

extern "C" {

KEL_COM_GAUSS_SMALL_DEFINE_(5, G5)
KEL_COM_GAUSS_SMALL_DEFINE_(3, G3)

kel_com_Status kel_com_Mean3x3_prime(void* arg) {
  kel_com_Mean3x3Job* j = static_cast<kel_com_Mean3x3Job*>(arg);
  kel_com_stripe::prime<Mean3x3>(j->dst, j->src, j->ring, NULL, j->firstRow, j->endRow);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Mean3x3_run(void* arg) {
  kel_com_Mean3x3Job* j = static_cast<kel_com_Mean3x3Job*>(arg);
  kel_com_stripe::run<Mean3x3>(j->dst, j->src, j->ring, NULL, j->firstRow, j->endRow);
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_mean3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  switch (key(dst->format, src->format)) {
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8):
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR):
    case key(KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR):
    case key(KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR):
    case key(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR):
      break;
    default:
      return KEL_COM_ERROR_UNSUPPORTED;
  }
  const int n = kel_com_ThreadPool_getParallelism(ops->pool);
  const size_t ringValues = (size_t)kel_com_stripe::ringSlots<1>() * dst->width;
  const size_t ringBytes = ringValues * (n > 0 ? n : 0) * sizeof(int16_t);
  int16_t* ring = static_cast<int16_t*>(kel_com_Mem_malloc(ops->ctx, ringBytes));
  if (ring == NULL && ringBytes > 0) return KEL_COM_ERROR_NO_MEMORY;
  const int h = src->height;
  kel_com_Status st = KEL_COM_OK;
  if (n == 1) {
    kel_com_Mean3x3Job job = {dst, src, ring, 0, h};
    kel_com_Mean3x3_prime(&job);
    kel_com_Mean3x3_run(&job);
  } else {
    // A job the pool refuses (its queue full) runs here instead of being lost.
    for (int j = 0; j < n; ++j) {
      kel_com_Mean3x3Job job = {dst, src, ring + ringValues * j, kel_com_stripe::stripeStart(j, n, h),
                                kel_com_stripe::stripeStart(j + 1, n, h)};
      if (kel_com_ThreadPool_submit(ops->pool, kel_com_Mean3x3_prime, &job, (int32_t)sizeof(job)) != KEL_COM_OK)
        st |= kel_com_Mean3x3_prime(&job);
    }
    st |= kel_com_ThreadPool_wait(ops->pool);
    for (int j = 0; j < n; ++j) {
      kel_com_Mean3x3Job job = {dst, src, ring + ringValues * j, kel_com_stripe::stripeStart(j, n, h),
                                kel_com_stripe::stripeStart(j + 1, n, h)};
      if (kel_com_ThreadPool_submit(ops->pool, kel_com_Mean3x3_run, &job, (int32_t)sizeof(job)) != KEL_COM_OK)
        st |= kel_com_Mean3x3_run(&job);
    }
    st |= kel_com_ThreadPool_wait(ops->pool);
  }
  kel_com_Mem_free(ops->ctx, ring);
  return st;
}

}  // extern "C"

#undef KEL_COM_GAUSS_SMALL_DEFINE_
