// The stripe scheme of the small separable smoothers: each job owns a
// horizontal stripe of rows and a private ring of horizontally filtered rows.
// Phase 1 captures the rows around the stripe that other stripes write; phase
// 2 streams the stripe top to bottom, reading row i+K before writing row i, so
// the destination may be the source whatever the number of stripes. One
// template over the filter (radius K, layout, row and column kernels).
#ifndef KEL_COMMON_FILTER_GAUSS_STRIPE_H
#define KEL_COMMON_FILTER_GAUSS_STRIPE_H

#include <stdint.h>
#include <string.h>

#include "common/base/math.h"
#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/gauss_stripe_vec.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

namespace kel_com_stripe {

inline int16_t sat16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline int16_t wrap16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }
inline int clampIndex(int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Ring slots of a filter of radius K: 2K window rows, one free slot, K rows
// captured from the stripe's end.
template <int K>
constexpr int ringSlots() { return 3 * K + 1; }

// Q15 taps t[-K..K] of a sampled Gaussian, outer taps rounded, the centre
// taking the rest so that they sum to 32768. The weights are summed from the
// outermost inwards on both sides. Returns false when every outer tap rounds
// to 0 (the centre 32768 would not fit a signed 16-bit tap).
template <int K>
bool buildTaps(double sigma, int16_t* taps /* 2K+1 */) {
  const double s = 2.0 * sigma * sigma;
  double e[K + 1];
  for (int k = 0; k <= K; ++k) e[k] = kel_com_Math_exp(-(double)(k * k) / s);
  double f = 0.0;
  for (int k = K; k >= 1; --k) f += e[k];
  f += e[0];
  for (int k = 1; k <= K; ++k) f += e[k];
  int32_t outer = 0;
  for (int k = 1; k <= K; ++k) {
    // Sigma 0 makes the weights 0/0: such a tap counts as 0.
    const double v = e[k] * 32768.0 / f + 0.5;
    const int32_t t = v >= 1.0 ? (int32_t)v : 0;
    taps[K + k] = taps[K - k] = (int16_t)t;
    outer += t;
  }
  taps[K] = (int16_t)(32768 - 2 * outer);
  return outer != 0;
}

template <typename Sample>
inline const Sample* rowAt(const kel_com_Image* img, int y) {
  return reinterpret_cast<const Sample*>(img->plane[0] + (size_t)y * img->stride[0]);
}
template <typename Sample>
inline Sample* rowAtMut(kel_com_Image* img, int y) {
  return reinterpret_cast<Sample*>(img->plane[0] + (size_t)y * img->stride[0]);
}

// Phase 1 over stripe [a, b).
template <class F>
void prime(kel_com_Image* dst, const kel_com_Image* src, int16_t* ring, const int16_t* centre, int a, int b) {
  const int w = dst->width, h = dst->height, len = w * F::kChannels;
  using S = typename F::Sample;
  for (int s = 0; s < 2 * F::K; ++s)
    F::row(ring + (size_t)s * len, rowAt<S>(src, clampIndex(a - F::K + s, h)), w, centre);
  for (int s = 0; s < F::K; ++s)
    F::row(ring + (size_t)(2 * F::K + 1 + s) * len, rowAt<S>(src, clampIndex(b + s, h)), w, centre);
}

// Phase 2 over stripe [a, b).
template <class F>
void run(kel_com_Image* dst, const kel_com_Image* src, int16_t* ring, const int16_t* centre, int a, int b) {
  constexpr int K = F::K;
  const int w = dst->width, h = dst->height, len = w * F::kChannels;
  using S = typename F::Sample;
  const int16_t* win[2 * K + 1];
  for (int s = 0; s < 2 * K; ++s) win[s] = ring + (size_t)s * len;
  int16_t* freeSlot = ring + (size_t)2 * K * len;
  for (int i = a; i < b; ++i) {
    const int d = b - i;
    if (d <= K) {
      win[2 * K] = ring + (size_t)(2 * K + 1 + K - d) * len;
    } else {
      F::row(freeSlot, rowAt<S>(src, clampIndex(i + K, h)), w, centre);
      win[2 * K] = freeSlot;
    }
    F::col(rowAtMut<S>(dst, i), win, len, centre);
    freeSlot = const_cast<int16_t*>(win[0]);
    for (int s = 0; s < 2 * K; ++s) win[s] = win[s + 1];
  }
}

// Stripe j of n over h rows: [ceil(j h / n), ceil((j + 1) h / n)).
inline int stripeStart(int j, int n, int h) {
  int64_t v = ((int64_t)j * h + n - 1) / n;
  return (int)(v > h ? h : v);
}


// Identity for taps too narrow to smooth: a copy of plane 0's samples.
template <class F>
void copyPlane(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst->plane[0] == src->plane[0]) return;
  const size_t bytes = (size_t)dst->width * F::kChannels * sizeof(typename F::Sample);
  for (int y = 0; y < dst->height; ++y) memmove(dst->plane[0] + (size_t)y * dst->stride[0],
                                                src->plane[0] + (size_t)y * src->stride[0], bytes);
}

// Driver of the Gaussian members: n stripes with n = max(threads, 1), rings
// and job array from the heap, phase 1 jobs, wait, phase 2 jobs, wait. The
// pool's statuses are not reported.
template <class F, typename Job>
kel_com_Status drive(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src, double sigma,
                     int threads, kel_com_PoolJobFn primeFn, kel_com_PoolJobFn runFn) {
  int16_t taps[2 * F::K + 1];
  const int n = threads < 1 ? 1 : threads;
  const size_t ringValues = (size_t)ringSlots<F::K>() * dst->width * F::kChannels;
  int16_t* ring = static_cast<int16_t*>(kel_com_Mem_malloc(ops->ctx, ringValues * n * sizeof(int16_t)));
  if (ring == NULL) return KEL_COM_ERROR_NO_MEMORY;
  if (!buildTaps<F::K>(sigma, taps)) {
    copyPlane<F>(dst, src);
    kel_com_Mem_free(ops->ctx, ring);
    return KEL_COM_OK;
  }
  const int h = src->height;
  if (n == 1) {
    Job job = {dst, src, ring, &taps[F::K], 0, h};
    primeFn(&job);
    runFn(&job);
    kel_com_Mem_free(ops->ctx, ring);
    return KEL_COM_OK;
  }
  Job* jobs = static_cast<Job*>(kel_com_Mem_malloc(ops->ctx, sizeof(Job) * n));
  if (jobs == NULL) {
    kel_com_Mem_free(ops->ctx, ring);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  for (int j = 0; j < n; ++j)
    jobs[j] = Job{dst, src, ring + ringValues * j, &taps[F::K], stripeStart(j, n, h), stripeStart(j + 1, n, h)};
  // A job that the pool refuses (its queue full) runs on the caller's thread:
  // a dropped stripe would leave rows unfiltered.
  for (int j = 0; j < n; ++j)
    if (kel_com_ThreadPool_submit(ops->pool, primeFn, &jobs[j], (int32_t)sizeof(Job)) != KEL_COM_OK) primeFn(&jobs[j]);
  kel_com_ThreadPool_wait(ops->pool);
  for (int j = 0; j < n; ++j)
    if (kel_com_ThreadPool_submit(ops->pool, runFn, &jobs[j], (int32_t)sizeof(Job)) != KEL_COM_OK) runFn(&jobs[j]);
  kel_com_ThreadPool_wait(ops->pool);
  kel_com_Mem_free(ops->ctx, jobs);
  kel_com_Mem_free(ops->ctx, ring);
  return KEL_COM_OK;
}

// Gaussian row and column kernels of radius K over Ch interleaved channels of
// Sample. Eight-bit samples carry five fraction bits in the ring; 16-bit
// samples (read as signed) stay at their scale. The fast forms mirror the
// 16-bit saturating vector arithmetic: pairs added in 16 bits, each term
// shifted and saturated on its own, the terms added in 16 bits. The seven-tap
// 8-bit fast forms, the seven-tap 8-bit exact rows of a layout without fast
// rows and the 16-bit fast forms run as vector bodies unless kVec is false,
// which leaves the plain C forms that the vector bodies must reproduce.
template <int Kr, typename SampleT, int Ch, bool kFastRows, bool kVec = true>
struct GaussKernel {
  static constexpr int K = Kr;
  static constexpr int kChannels = Ch;
  using Sample = SampleT;
  static constexpr bool kEight = sizeof(SampleT) == 1;
  static constexpr bool kVector = kVec && kEight && Kr == 3;
  static constexpr bool kVectorExact = kVector && !kFastRows;
  static constexpr bool kVector16 = kVec && !kEight && Ch == 1;

  static int16_t rowExact(const Sample* s, int w, int x, int c, const int16_t* t) {
    int32_t sum = 0;
    for (int k = -K; k <= K; ++k) sum += (int32_t)t[k] * s[clampIndex(x + k, w) * Ch + c];
    return kEight ? (int16_t)((sum + 512) >> 10) : (int16_t)((sum + (1 << 14)) >> 15);
  }
  static int16_t rowFast(const Sample* s, int x, int c, const int16_t* t) {
    const int scale = kEight ? 32 : 1;
    int16_t acc = sat16(((int32_t)wrap16(s[x * Ch + c] * scale) * t[0]) >> 15);
    for (int k = 1; k <= K; ++k) {
      int16_t p = wrap16(((int32_t)s[(x - k) * Ch + c] + s[(x + k) * Ch + c]) * scale);
      acc = wrap16(acc + sat16(((int32_t)p * t[k]) >> 15));
    }
    return acc;
  }
  // Exact up to column K, then the fast form in blocks of eight columns while
  // a block starts below w - 12, exact again to the end.
  static void row(int16_t* out, const Sample* s, int w, const int16_t* t) {
    if constexpr (kVectorExact) {
      // Every value whose taps lie inside the row, then the rest one by one.
      int i = 0;
      if (w > 2 * K) {
        for (; i < K * Ch; ++i) out[i] = rowExact(s, w, i / Ch, i % Ch, t);
        i = gaussRow7Exact8(out, s, i, (w - K) * Ch, Ch, t);
      }
      for (; i < w * Ch; ++i) out[i] = rowExact(s, w, i / Ch, i % Ch, t);
      return;
    }
    int x = 0;
    int fastEnd = K + 1;
    if (kFastRows)
      for (int g = K + 1; g < w - 12; g += 8) fastEnd = g + 8;
    if (fastEnd > K + 1) {
      for (; x <= K; ++x)
        for (int c = 0; c < Ch; ++c) out[x * Ch + c] = rowExact(s, w, x, c, t);
      int i = x * Ch;
      if constexpr (kVector) i = gaussRow7Fast8(out, s, i, fastEnd * Ch, Ch, t);
      if constexpr (kVector16) i = gaussRowFast16(out, s, i, fastEnd, K, t);
      for (; i < fastEnd * Ch; ++i) out[i] = rowFast(s, i / Ch, i % Ch, t);
      x = fastEnd;
    }
    for (; x < w; ++x)
      for (int c = 0; c < Ch; ++c) out[x * Ch + c] = rowExact(s, w, x, c, t);
  }
  static void col(Sample* dst, const int16_t* const* r, int n, const int16_t* t) {
    const int fast = n & ~7;
    int v = 0;
    if constexpr (kVector) v = gaussCol7Fast8(dst, r, fast, t);
    if constexpr (kVector16) v = gaussColFast16(dst, r, fast, K, t);
    for (; v < fast; ++v) {
      int16_t acc;
      if (kEight) {
        acc = sat16(((int32_t)r[K][v] * t[0] + (1 << 14)) >> 15);
        for (int k = 1; k <= K; ++k)
          acc = wrap16(acc + sat16(((int32_t)wrap16(r[K - k][v] + r[K + k][v]) * t[k] + (1 << 14)) >> 15));
        int32_t o = (acc + 16) >> 5;
        dst[v] = (Sample)(o < 0 ? 0 : (o > 255 ? 255 : o));
      } else {
        acc = sat16(((int32_t)r[K][v] * t[0]) >> 15);
        for (int k = 1; k <= K; ++k)
          acc = wrap16(acc + sat16(((int32_t)wrap16(r[K - k][v] + r[K + k][v]) * t[k]) >> 15));
        dst[v] = (Sample)acc;
      }
    }
    for (int v = fast; v < n; ++v) {
      int32_t sum = 0;
      for (int k = -K; k <= K; ++k) sum += (int32_t)t[k] * r[K + k][v];
      dst[v] = kEight ? (Sample)((sum + (1 << 19)) >> 20) : (Sample)((sum + (1 << 14)) >> 15);
    }
  }
};

}  // namespace kel_com_stripe

#endif  // KEL_COMMON_FILTER_GAUSS_STRIPE_H
