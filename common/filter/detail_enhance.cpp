// Difference-of-Gaussians detail enhancement: row filters by luma layout,
// the two-ring stripe phases and the combination with coring.
#include "common/filter/detail_enhance.h"

#include "common/base/arm_semantics.h"
#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/gauss7.h"
#include "common/filter/gauss_stripe.h"
#include "common/filter/gauss_stripe_vec.h"

using kel_com_stripe::clampIndex;
using kel_com_stripe::sat16;
using kel_com_stripe::wrap16;

namespace {

constexpr int K = 3;
constexpr int kSlots = kel_com_stripe::ringSlots<K>();  // 10

// Byte of pixel x's luma within a row, by layout.
enum Layout { kPlane, kYuyv, kUyvy, kYyuv, kUvyy };
template <Layout L>
inline int32_t lumaAt(int32_t x) {
  switch (L) {
    case kPlane: return x;
    case kYuyv: return 2 * x;
    case kUyvy: return 2 * x + 1;
    case kYyuv: return 4 * (x / 2) + x % 2;
    default: return 4 * (x / 2) + 2 + x % 2;
  }
}

// Row filter of a layout: the exact form, and for the YUYV and UYVY orders
// the fast 16-bit form in groups of eight from x = 4, as the UINT8 filter has,
// as a vector body unless kVec is false.
template <Layout L, bool kVec = true>
void lumaRow(int16_t* out, const uint8_t* s, int32_t w, const int16_t* t) {
  auto exact = [&](int32_t x) {
    int32_t sum = 0;
    for (int k = -K; k <= K; ++k) sum += (int32_t)t[k] * s[lumaAt<L>(clampIndex(x + k, w))];
    return (int16_t)((sum + 512) >> 10);
  };
  auto fast = [&](int32_t x) {
    int16_t acc = sat16(((int32_t)wrap16(s[lumaAt<L>(x)] * 32) * t[0]) >> 15);
    for (int k = 1; k <= K; ++k) {
      const int16_t p = wrap16(((int32_t)s[lumaAt<L>(x - k)] + s[lumaAt<L>(x + k)]) * 32);
      acc = wrap16(acc + sat16(((int32_t)p * t[k]) >> 15));
    }
    return acc;
  };
  int32_t x = 0;
  if (L == kYuyv || L == kUyvy) {
    int32_t fastEnd = K + 1;
    for (int32_t g = K + 1; g < w - 12; g += 8) fastEnd = g + 8;
    if (fastEnd > K + 1) {
      for (; x <= K; ++x) out[x] = exact(x);
      if (kVec) x = kel_com_stripe::gaussRow7Fast8Luma(out, s, x, fastEnd, L == kYuyv ? 0 : 1, t);
      for (; x < fastEnd; ++x) out[x] = fast(x);
    }
  }
  for (; x < w; ++x) out[x] = exact(x);
}

typedef void (*RowFn)(int16_t*, const uint8_t*, int32_t, const int16_t*);

void rowUint8(int16_t* r, const uint8_t* s, int32_t w, const int16_t* t) { kel_com_Gauss7_rowUint8(r, s, w, t); }
void rowUint8Plain(int16_t* r, const uint8_t* s, int32_t w, const int16_t* t) {
  kel_com_stripe::GaussKernel<3, uint8_t, 1, true, false>::row(r, s, w, t);
}

bool isPlanarLuma(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_UINT8 || f == KEL_COM_PF_YUV422_PLANAR || f == KEL_COM_PF_YUV422_SEMIPLANAR ||
         f == KEL_COM_PF_YVU422_SEMIPLANAR || f == KEL_COM_PF_YUV420_PLANAR ||
         f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
}

// The row filter of a layout; plain, the C forms alone.
RowFn rowFilterOf(kel_com_PixelFormat f, bool plain = false) {
  if (isPlanarLuma(f)) return plain ? rowUint8Plain : rowUint8;
  switch (f) {
    case KEL_COM_PF_YUV422_YUYV: case KEL_COM_PF_YUV422_YVYU: return plain ? lumaRow<kYuyv, false> : lumaRow<kYuyv>;
    case KEL_COM_PF_YUV422_UYVY: case KEL_COM_PF_YUV422_VYUY: return plain ? lumaRow<kUyvy, false> : lumaRow<kUyvy>;
    case KEL_COM_PF_YUV422_YYUV: case KEL_COM_PF_YUV422_YYVU: return kel_com_DetailEnhance_rowYyuv;
    case KEL_COM_PF_YUV422_UVYY: case KEL_COM_PF_YUV422_VUYY: return kel_com_DetailEnhance_rowUvyy;
    default: return NULL;
  }
}

kel_com_PoolJobFn writerOf(kel_com_PixelFormat f) {
  if (isPlanarLuma(f)) return kel_com_DetailEnhance_runUint8;
  switch (f) {
    case KEL_COM_PF_YUV422_YUYV: case KEL_COM_PF_YUV422_YVYU: return kel_com_DetailEnhance_runYuyv;
    case KEL_COM_PF_YUV422_UYVY: case KEL_COM_PF_YUV422_VYUY: return kel_com_DetailEnhance_runUyvy;
    case KEL_COM_PF_YUV422_YYUV: case KEL_COM_PF_YUV422_YYVU: return kel_com_DetailEnhance_runYyuv;
    case KEL_COM_PF_YUV422_UVYY: case KEL_COM_PF_YUV422_VUYY: return kel_com_DetailEnhance_runUvyy;
    default: return NULL;
  }
}

// Fills one ring slot from a source row; the identity kernel (all outer taps
// rounded away, its centre 32768 beyond a 16-bit tap) keeps the samples at
// the ring's scale.
inline void fillSlot(RowFn row, int16_t* out, const uint8_t* s, int32_t w, const int16_t* t, Layout layout) {
  if (t != NULL) {
    row(out, s, w, t);
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    int32_t b;
    switch (layout) {
      case kPlane: b = lumaAt<kPlane>(x); break;
      case kYuyv: b = lumaAt<kYuyv>(x); break;
      case kUyvy: b = lumaAt<kUyvy>(x); break;
      case kYyuv: b = lumaAt<kYyuv>(x); break;
      default: b = lumaAt<kUvyy>(x); break;
    }
    out[x] = (int16_t)(s[b] * 32);
  }
}

Layout layoutOf(kel_com_PixelFormat f) {
  if (isPlanarLuma(f)) return kPlane;
  switch (f) {
    case KEL_COM_PF_YUV422_YUYV: case KEL_COM_PF_YUV422_YVYU: return kYuyv;
    case KEL_COM_PF_YUV422_UYVY: case KEL_COM_PF_YUV422_VYUY: return kUyvy;
    case KEL_COM_PF_YUV422_YYUV: case KEL_COM_PF_YUV422_YYVU: return kYyuv;
    default: return kUvyy;
  }
}

inline const uint8_t* srcRow(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + (ptrdiff_t)y * img->stride[0];
}

// Column value of one kernel at ring column x, exact or fast.
inline int32_t columnExact(const int16_t* const* r, int32_t x, const int16_t* t) {
  if (t == NULL) return r[K][x];
  int32_t sum = 0;
  for (int k = -K; k <= K; ++k) sum += (int32_t)t[k] * r[K + k][x];
  return (sum + 16384) >> 15;
}
inline int16_t columnFast(const int16_t* const* r, int32_t x, const int16_t* t) {
  if (t == NULL) return r[K][x];
  int16_t acc = sat16(((int32_t)r[K][x] * t[0]) >> 15);
  for (int k = 1; k <= K; ++k)
    acc = wrap16(acc + sat16(((int32_t)wrap16(r[K - k][x] + r[K + k][x]) * t[k] + 16384) >> 15));
  return acc;
}

// The fast form's groups run as a vector body unless kVec is false.
template <Layout L, bool kVec>
void combineRow(uint8_t* out, const int16_t* const* A, const int16_t* const* B, int32_t w,
                const kel_com_DetailEnhanceJob* j) {
  const int32_t G = j->amount, T = j->threshold;
  const bool vector = L == kPlane || L == kYuyv || L == kUyvy;
  const int32_t fastEnd = vector ? (w & ~7) : 0;
  const int32_t bound = 32 * T < 0 ? -32 * T : 32 * T;
  const int16_t bound16 = sat16(bound), g8 = wrap16(8 * G);
  int32_t x = 0;
  if (kVec && vector)
    x = kel_com_stripe::detailCombineFast(out, L == kPlane ? -1 : (L == kYuyv ? 0 : 1), A, B, fastEnd, j->baseTaps,
                                          j->detailTaps, g8, bound16);
  for (; x < w; ++x) {
    int32_t o;
    if (x < fastEnd) {
      const int16_t yb = columnFast(A, x, j->baseTaps), yd = columnFast(B, x, j->detailTaps);
      const int16_t d = sat16((int32_t)wrap16(yd - yb) * 16);
      const int16_t z = sat16(((int32_t)d * g8 + 16384) >> 15);
      const int16_t zc = z < -bound16 ? (int16_t)-bound16 : (z > bound16 ? bound16 : z);
      const int16_t v = wrap16(yb + z - zc);
      o = (v + 16) >> 5;
    } else {
      const int32_t yb = columnExact(A, x, j->baseTaps), yd = columnExact(B, x, j->detailTaps);
      const int32_t z = ((yd - yb) * G + 128) >> 8;
      const int32_t zc = z < -32 * T ? -32 * T : (z > 32 * T ? 32 * T : z);
      o = (yb + z - zc + 16) >> 5;
    }
    out[lumaAt<L>(x)] = (uint8_t)(o < 0 ? 0 : (o > 255 ? 255 : o));
  }
}

// Phase 2 over the job's stripe.
template <Layout L, bool kVec = true>
kel_com_Status runStripe(void* arg) {
  const kel_com_DetailEnhanceJob* j = static_cast<const kel_com_DetailEnhanceJob*>(arg);
  const int32_t w = j->dst->width, h = j->dst->height, a = j->firstRow, b = j->endRow;
  const RowFn row = rowFilterOf(j->dst->format, !kVec);
  const Layout layout = layoutOf(j->dst->format);
  const int16_t* winA[2 * K + 1];
  const int16_t* winB[2 * K + 1];
  for (int s = 0; s < 2 * K; ++s) winA[s] = j->baseRing + (size_t)s * w, winB[s] = j->detailRing + (size_t)s * w;
  int16_t* freeA = j->baseRing + (size_t)2 * K * w;
  int16_t* freeB = j->detailRing + (size_t)2 * K * w;
  for (int32_t i = a; i < b; ++i) {
    const int32_t d = b - i;
    if (d <= K) {
      winA[2 * K] = j->baseRing + (size_t)(2 * K + 1 + K - d) * w;
      winB[2 * K] = j->detailRing + (size_t)(2 * K + 1 + K - d) * w;
    } else {
      const uint8_t* s = srcRow(j->src, clampIndex(i + K, h));
      fillSlot(row, freeA, s, w, j->baseTaps, layout);
      fillSlot(row, freeB, s, w, j->detailTaps, layout);
      winA[2 * K] = freeA, winB[2 * K] = freeB;
    }
    combineRow<L, kVec>(j->dst->plane[0] + (ptrdiff_t)i * j->dst->stride[0], winA, winB, w, j);
    freeA = const_cast<int16_t*>(winA[0]), freeB = const_cast<int16_t*>(winB[0]);
    for (int s = 0; s < 2 * K; ++s) winA[s] = winA[s + 1], winB[s] = winB[s + 1];
  }
  return KEL_COM_OK;
}

// Phase 1 over the job's stripe; plain, with the C row forms alone.
kel_com_Status primeStripe(void* arg, bool plain) {
  const kel_com_DetailEnhanceJob* j = static_cast<const kel_com_DetailEnhanceJob*>(arg);
  const RowFn row = rowFilterOf(j->dst->format, plain);
  if (row == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  const Layout layout = layoutOf(j->dst->format);
  const int32_t w = j->dst->width, h = j->dst->height, a = j->firstRow, b = j->endRow;
  for (int s = 0; s < 2 * K; ++s) {
    const uint8_t* in = srcRow(j->src, clampIndex(a - K + s, h));
    fillSlot(row, j->baseRing + (size_t)s * w, in, w, j->baseTaps, layout);
    fillSlot(row, j->detailRing + (size_t)s * w, in, w, j->detailTaps, layout);
  }
  for (int s = 0; s < K; ++s) {
    const uint8_t* in = srcRow(j->src, clampIndex(b + s, h));
    fillSlot(row, j->baseRing + (size_t)(2 * K + 1 + s) * w, in, w, j->baseTaps, layout);
    fillSlot(row, j->detailRing + (size_t)(2 * K + 1 + s) * w, in, w, j->detailTaps, layout);
  }
  return KEL_COM_OK;
}

kel_com_Status drive(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src, int32_t threshold,
                     double sigmaBase, double sigmaDetail, double amount, bool uint8Only) {
  if (ops == NULL || dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_PoolJobFn writer = uint8Only ? (isPlanarLuma(src->format) ? kel_com_DetailEnhance_runUint8 : NULL)
                                             : writerOf(src->format);
  if (writer == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  // The rings are filled by the destination's layout and read by the source's:
  // both must be one layout and one size.
  if (dst->format != src->format || dst->width != src->width || dst->height != src->height ||
      dst->plane[0] == NULL || src->plane[0] == NULL || src->width < 1 || src->height < 1)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = kel_com_ThreadPool_getParallelism(ops->pool), W = dst->width, H = dst->height;
  const size_t ringValues = (size_t)kSlots * W;
  int16_t* rings = static_cast<int16_t*>(kel_com_Mem_malloc(ops->ctx, ringValues * 2 * n * sizeof(int16_t)));
  if (rings == NULL) return KEL_COM_ERROR_NO_MEMORY;
  int16_t base[2 * K + 1], detail[2 * K + 1];
  const bool baseSmooths = kel_com_stripe::buildTaps<K>(sigmaBase, base);
  const bool detailSmooths = kel_com_stripe::buildTaps<K>(sigmaDetail, detail);
  kel_com_DetailEnhanceJob* jobs =
      static_cast<kel_com_DetailEnhanceJob*>(kel_com_Mem_malloc(ops->ctx, sizeof(kel_com_DetailEnhanceJob) * n));
  if (jobs == NULL) {
    kel_com_Mem_free(ops->ctx, rings);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  const int32_t G = kel_com_Arm_doubleToInt32(amount * 256.0);
  for (int32_t j = 0; j < n; ++j)
    jobs[j] = kel_com_DetailEnhanceJob{dst, src, rings + ringValues * j, rings + ringValues * (n + j),
                                       baseSmooths ? &base[K] : NULL, detailSmooths ? &detail[K] : NULL,
                                       G, threshold, kel_com_stripe::stripeStart(j, n, H),
                                       kel_com_stripe::stripeStart(j + 1, n, H)};
  const kel_com_PoolJobFn phases[2] = {kel_com_DetailEnhance_prime, writer};
  for (int p = 0; p < 2; ++p) {
    // A stripe the pool refuses runs on the caller's thread; a dropped one
    // would leave rows unfiltered.
    for (int32_t j = 0; j < n; ++j)
      if (ops->pool == NULL ||
          kel_com_ThreadPool_submit(ops->pool, phases[p], &jobs[j], (int32_t)sizeof(jobs[j])) != KEL_COM_OK)
        phases[p](&jobs[j]);
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
  }
  kel_com_Mem_free(ops->ctx, jobs);
  kel_com_Mem_free(ops->ctx, rings);
  return KEL_COM_OK;
}

}  // namespace

namespace kel_com_detail {

kel_com_Status primePlain(void* job) { return primeStripe(job, true); }
kel_com_Status runPlainUint8(void* job) { return runStripe<kPlane, false>(job); }
kel_com_Status runPlainYuyv(void* job) { return runStripe<kYuyv, false>(job); }
kel_com_Status runPlainUyvy(void* job) { return runStripe<kUyvy, false>(job); }

}  // namespace kel_com_detail

extern "C" {

void kel_com_DetailEnhance_rowYuyv(int16_t* r, const uint8_t* s, int32_t w, const int16_t* t) { lumaRow<kYuyv>(r, s, w, t); }
void kel_com_DetailEnhance_rowUyvy(int16_t* r, const uint8_t* s, int32_t w, const int16_t* t) { lumaRow<kUyvy>(r, s, w, t); }
void kel_com_DetailEnhance_rowYyuv(int16_t* r, const uint8_t* s, int32_t w, const int16_t* t) { lumaRow<kYyuv>(r, s, w, t); }
void kel_com_DetailEnhance_rowUvyy(int16_t* r, const uint8_t* s, int32_t w, const int16_t* t) { lumaRow<kUvyy>(r, s, w, t); }

kel_com_Status kel_com_DetailEnhance_prime(void* arg) { return primeStripe(arg, false); }

kel_com_Status kel_com_DetailEnhance_runUint8(void* job) { return runStripe<kPlane>(job); }
kel_com_Status kel_com_DetailEnhance_runYuyv(void* job) { return runStripe<kYuyv>(job); }
kel_com_Status kel_com_DetailEnhance_runUyvy(void* job) { return runStripe<kUyvy>(job); }
kel_com_Status kel_com_DetailEnhance_runYyuv(void* job) { return runStripe<kYyuv>(job); }
kel_com_Status kel_com_DetailEnhance_runUvyy(void* job) { return runStripe<kUvyy>(job); }

kel_com_Status kel_com_ImageOps_detailEnhance(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                              int32_t threshold, double sigmaBase, double sigmaDetail,
                                              double amount) {
  return drive(ops, dst, src, threshold, sigmaBase, sigmaDetail, amount, false);
}

kel_com_Status kel_com_ImageOps_detailEnhanceUint8(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                   double sigmaBase, double sigmaDetail, double amount) {
  return drive(ops, dst, src, 0, sigmaBase, sigmaDetail, amount, true);
}

}  // extern "C"
