// Seven-tap Gaussian blurs in Q15 with a Q5 intermediate, on the scheduler
// and on a pool; the five-tap row kernel; 2x and 4x box reductions.
#include "engine/render/gaussian.h"

#include <string.h>

#include <algorithm>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/filter/box_reduce.h"
#include "common/image/arith.h"
#include "engine/render/gaussian_rows.h"
#include "engine/render/image_ops_parallel.h"
#include "engine/render/row_jobs.h"
#include "engine/render/sample_kernels.h"

using namespace kel_vc_render;

namespace {

inline uint8_t* rowOf(const kel_com_Image* img, int plane, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->stride[plane];
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Bytes per pixel of plane 0, 0 when a pixel is not a whole number of bytes.
int32_t plane0Bytes(kel_com_PixelFormat f) {
  if (f <= 0 || f >= KEL_COM_PIXEL_FORMAT_COUNT) return 0;
  const kel_com_PixelFormatPlane& p = kel_com_PixelFormat_layoutTable[f].plane[0];
  return p.pixels == 1 ? p.bytes : 0;
}

bool usable(const kel_com_Image* img) {
  return img != NULL && img->plane[0] != NULL && img->width > 0 && img->height > 0;
}

struct BlurArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  kel_com_Image* mid;  // INT16, channels x width samples per row
  int32_t taps[7];  // 32-bit: the centre of a vanishing sigma is 32768
  int32_t channels;
  int32_t first, end;  // the band of a pool job
  int16_t* rows;       // a band's horizontal-pass rows on the pool: kBandRows of them
};

inline int16_t* midRow(const kel_com_Image* mid, int32_t y) { return reinterpret_cast<int16_t*>(rowOf(mid, 0, y)); }

void blurRowH(const BlurArgs* a, int32_t r) {
  gaussRowH7(midRow(a->mid, r), rowOf(a->src, 0, r), a->src->width, a->channels, a->taps + 3);
}

void blurRowV(const BlurArgs* a, int32_t y) {
  const int32_t H = a->src->height, bytes = a->src->width * a->channels;
  const int16_t* rows[7];
  for (int k = 0; k < 7; ++k) rows[k] = midRow(a->mid, clampi(y + k - 3, 0, H - 1));
  uint8_t* out = rowOf(a->dst, 0, y);
  gaussRowV7(out, rows, bytes, a->taps);
}

kel_com_Status blurItemH(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const BlurArgs* a = static_cast<const BlurArgs*>(arg);
  int32_t first, end;
  bandRows(k, itemCount(tctx), a->src->height, &first, &end);
  for (int32_t r = first; r < end; ++r) blurRowH(a, r);
  return KEL_COM_OK;
}

kel_com_Status blurItemV(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const BlurArgs* a = static_cast<const BlurArgs*>(arg);
  int32_t first, end;
  bandRows(k, itemCount(tctx), a->src->height, &first, &end);
  for (int32_t r = first; r < end; ++r) blurRowV(a, r);
  return KEL_COM_OK;
}

kel_com_Status blurBandH(void* arg) {
  const BlurArgs* a = static_cast<const BlurArgs*>(arg);
  for (int32_t r = a->first; r < a->end; ++r) blurRowH(a, r);
  return KEL_COM_OK;
}

kel_com_Status blurBandV(void* arg) {
  const BlurArgs* a = static_cast<const BlurArgs*>(arg);
  for (int32_t r = a->first; r < a->end; ++r) blurRowV(a, r);
  return KEL_COM_OK;
}

// Checks shared by both blurs: plane 0 of both images holds `channels`
// bytes per pixel and the destination covers the source.
kel_com_Status checkBlur(const kel_com_Image* dst, const kel_com_Image* src, int channels) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(src) || !usable(dst)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (plane0Bytes(src->format) != channels || plane0Bytes(dst->format) != channels) return KEL_COM_ERROR_UNSUPPORTED;
  if (dst->width < src->width || dst->height < src->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

kel_com_Status prepareBlur(BlurArgs* a, kel_com_Image* mid, kel_com_MemCtx* memctx, kel_com_Image* dst,
                           const kel_com_Image* src, double sigma, int channels) {
  kel_com_Image_init(mid, memctx);
  kel_com_Status st = checkBlur(dst, src, channels);
  if (st != KEL_COM_OK) return st;
  if (static_cast<int64_t>(src->width) * channels > INT32_MAX / 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  st = kel_com_Image_create(mid, src->width * channels, src->height, NULL, KEL_COM_PF_INT16);
  if (st != KEL_COM_OK) return st;
  memset(a, 0, sizeof(*a));
  a->dst = dst;
  a->src = src;
  a->mid = mid;
  a->channels = channels;
  kel_vc_ImageOps_gaussTaps7(a->taps, sigma);
  return KEL_COM_OK;
}

kel_com_Status blurScheduler(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx, kel_com_Image* dst,
                             const kel_com_Image* src, double sigma, int channels) {
  BlurArgs a;
  kel_com_Image mid;
  kel_com_Status st = prepareBlur(&a, &mid, memctx, dst, src, sigma, channels);
  if (st == KEL_COM_OK) {
    kel_com_Task_parallelFor(sched, rowJob<blurItemH>(), &a, src->height);
    kel_com_Task_parallelFor(sched, rowJob<blurItemV>(), &a, src->height);
  }
  kel_com_Image_destroy(&mid);
  return st;
}

// Bands of rows [min(H, ceil(i H / n)), min(H, ceil((i + 1) H / n))).
int32_t ceilBand(int32_t i, int32_t n, int32_t H) {
  const int64_t v = (static_cast<int64_t>(i) * H + n - 1) / n;
  return static_cast<int32_t>(v < H ? v : H);
}

// Below this many pixels a blur pass costs less than handing its bands to
// the workers and waking them: the caller runs it. Rows are independent, so
// the bytes are those of any banding.
constexpr int64_t kBandedPixels = int64_t(1) << 16;

// Submits one job per non-empty band and waits; a failed submission still
// waits for the jobs already submitted. Without a pool, or for a small image,
// the caller runs all rows as one band.
kel_com_Status runBands(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, BlurArgs* a, int32_t H) {
  if (pool == NULL || static_cast<int64_t>(a->mid->width) * H < kBandedPixels) {
    a->first = 0;
    a->end = H;
    return fn(a);
  }
  const int32_t n = kel_com_ThreadPool_getParallelism(pool);
  kel_com_Status first = KEL_COM_OK;
  for (int32_t i = 0; i < n; ++i) {
    a->first = ceilBand(i, n, H);
    a->end = ceilBand(i + 1, n, H);
    if (a->first >= a->end) continue;
    const kel_com_Status st = kel_com_ThreadPool_submit(pool, fn, a, sizeof(*a));
    if (st != KEL_COM_OK) {
      first = st;
      break;
    }
  }
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return first != KEL_COM_OK ? first : waited;
}

// The pool blur keeps no horizontal pass of the whole image, whose fresh
// pages would cost more than the pass itself: a band runs it on its own rows
// into a ring just ahead of its vertical pass, and on the three rows either
// side that it reads beyond its own into rows of their own (the halo). In
// place, a band overwrites rows that its neighbours' halos read, so every
// halo is taken before any band writes. Each output is the same sum of the
// same horizontal values, so the bytes are those of the whole-image passes.
constexpr int32_t kRing = 8;                     // a power of two above the seven rows read
constexpr int32_t kBandRows = kRing + 6;         // the ring, then three halo rows above and three below

inline int16_t* bandRow(const BlurArgs* a, int32_t i) {
  return a->rows + static_cast<ptrdiff_t>(i) * a->src->width * a->channels;
}

// Row r of the source outside the band: above it (r < first) or below it.
inline int16_t* haloRow(const BlurArgs* a, int32_t r) {
  return bandRow(a, kRing + (r < a->first ? r - a->first + 3 : r - a->end + 3));
}

void horizontal(const BlurArgs* a, int16_t* out, int32_t r) {
  gaussRowH7(out, rowOf(a->src, 0, r), a->src->width, a->channels, a->taps + 3);
}

kel_com_Status haloBand(BlurArgs* a) {
  const int32_t H = a->src->height;
  for (int32_t r = a->first - 3; r < a->first; ++r)
    if (r >= 0) horizontal(a, haloRow(a, r), r);
  for (int32_t r = a->end; r < a->end + 3 && r < H; ++r) horizontal(a, haloRow(a, r), r);
  return KEL_COM_OK;
}

// The band's outputs once its halo is there. Row y is written only after the
// horizontal pass has read every own row up to y + 3, so in place it reads
// no row it has already replaced.
kel_com_Status ringBand(BlurArgs* a) {
  const int32_t H = a->src->height, n = a->src->width * a->channels;
  int32_t next = a->first;  // the next own row of the horizontal pass
  for (int32_t y = a->first; y < a->end; ++y) {
    for (const int32_t last = y + 3 < a->end ? y + 3 : a->end - 1; next <= last; ++next)
      horizontal(a, bandRow(a, next & (kRing - 1)), next);
    const int16_t* rows[7];
    for (int k = 0; k < 7; ++k) {
      const int32_t r = clampi(y + k - 3, 0, H - 1);
      rows[k] = r >= a->first && r < a->end ? bandRow(a, r & (kRing - 1)) : haloRow(a, r);
    }
    gaussRowV7(rowOf(a->dst, 0, y), rows, n, a->taps);
  }
  return KEL_COM_OK;
}

kel_com_Status haloRingBand(BlurArgs* a) {
  haloBand(a);
  return ringBand(a);
}

// Whether writing dst can change source bytes that are still to be read.
// The very same rows (in place) are handled by the halo round.
bool overlaps(const kel_com_Image* dst, const kel_com_Image* src, int32_t rowBytes) {
  auto span = [&](const kel_com_Image* m, const uint8_t** lo, const uint8_t** hi) {
    const ptrdiff_t last = static_cast<ptrdiff_t>(m->stride[0]) * (m->height - 1);
    *lo = m->plane[0] + (last < 0 ? last : 0);
    *hi = m->plane[0] + (last > 0 ? last : 0) + rowBytes;
  };
  const uint8_t *dl, *dh, *sl, *sh;
  span(dst, &dl, &dh);
  span(src, &sl, &sh);
  return dl < sh && sl < dh;
}

// Bands of the pool blur have at least this many rows, so that the halo
// adds little to the horizontal pass, and there are at most this many.
constexpr int32_t kMinBandRows = 64, kMaxBlurBands = 64;

kel_com_Status blurPool(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx, kel_com_Image* dst,
                        const kel_com_Image* src, double sigma, int channels) {
  BlurArgs a;
  kel_com_Status st = checkBlur(dst, src, channels);
  if (st != KEL_COM_OK) return st;
  if (static_cast<int64_t>(src->width) * channels > INT32_MAX / 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t H = src->height, rowSamples = src->width * channels;
  const bool inPlace = dst->plane[0] == src->plane[0] && dst->stride[0] == src->stride[0];
  if (!inPlace && overlaps(dst, src, rowSamples)) {
    // Some other overlap: the whole horizontal pass first.
    kel_com_Image mid;
    st = prepareBlur(&a, &mid, memctx, dst, src, sigma, channels);
    if (st == KEL_COM_OK) st = runBands(pool, blurBandH, &a, H);
    if (st == KEL_COM_OK) st = runBands(pool, blurBandV, &a, H);
    kel_com_Image_destroy(&mid);
    return st;
  }
  int32_t n = 1;
  if (pool != NULL && static_cast<int64_t>(rowSamples) * H >= kBandedPixels) {
    n = std::min(H / kMinBandRows, std::min(kel_com_ThreadPool_getParallelism(pool), kMaxBlurBands));
    if (n < 1) n = 1;
  }
  // A block of its own for every band: small blocks come back from the
  // allocator already touched, call after call.
  int16_t* rows[kMaxBlurBands];
  const size_t bandBytes = static_cast<size_t>(kBandRows) * rowSamples * sizeof(int16_t);
  for (int32_t i = 0; i < n; ++i) {
    rows[i] = static_cast<int16_t*>(kel_com_Mem_malloc(memctx, bandBytes));
    if (rows[i] == NULL) {
      while (i > 0) kel_com_Mem_free(memctx, rows[--i]);
      return KEL_COM_ERROR_NO_MEMORY;
    }
  }
  memset(&a, 0, sizeof(a));
  a.dst = dst;
  a.src = src;
  a.channels = channels;
  kel_vc_ImageOps_gaussTaps7(a.taps, sigma);
  auto band = [&](BlurArgs* b, int32_t i) {
    b->first = ceilBand(i, n, H);
    b->end = ceilBand(i + 1, n, H);
    b->rows = rows[i];
  };
  if (n == 1) {
    band(&a, 0);  // no halo: the one band is the whole image
    st = ringBand(&a);
  } else if (inPlace) {
    // Every halo is read before any band writes.
    st = kel_com_image::runBandList<BlurArgs, haloBand>(pool, a, n, band);
    st |= kel_com_image::runBandList<BlurArgs, ringBand>(pool, a, n, band);
  } else {
    st = kel_com_image::runBandList<BlurArgs, haloRingBand>(pool, a, n, band);
  }
  for (int32_t i = 0; i < n; ++i) kel_com_Mem_free(memctx, rows[i]);
  return st;
}

kel_com_Status blurByFormat(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx, kel_com_Image* D,
                            const kel_com_Image* S, double sigma) {
  if (D == NULL || S == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (D->format == S->format && isSemiPlanar420(D->format)) {
    kel_com_Image dv, sv;
    kel_com_Image_init(&dv, memctx);
    kel_com_Image_init(&sv, memctx);
    kel_com_Status st = kel_com_Image_viewLuma(&dv, D, 0, 0, D->width, D->height);
    if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&sv, S, 0, 0, S->width, S->height);
    if (st == KEL_COM_OK) st = blurByFormat(sched, memctx, &dv, &sv, sigma);
    if (st == KEL_COM_OK) {
      kel_com_Image_destroy(&dv);
      kel_com_Image_destroy(&sv);
      kel_com_Image_init(&dv, memctx);
      kel_com_Image_init(&sv, memctx);
      st = kel_com_Image_viewChroma(&dv, D, 0, 0, D->width, D->height);
      if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&sv, S, 0, 0, S->width, S->height);
      if (st == KEL_COM_OK && usable(&dv) && usable(&sv)) st = blurByFormat(sched, memctx, &dv, &sv, sigma / 2);
    }
    kel_com_Image_destroy(&dv);
    kel_com_Image_destroy(&sv);
    return st;
  }
  if (D->format != KEL_COM_PF_UINT8 && D->format != KEL_COM_PF_UINT88) return KEL_COM_OK;
  const int channels = D->format == KEL_COM_PF_UINT8 ? 1 : 2;
  if (!(sigma > 1.8 && S->width >= 17 && S->height >= 17)) return blurScheduler(sched, memctx, D, S, sigma, channels);

  if (!usable(S) || !usable(D)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (plane0Bytes(S->format) != channels) return KEL_COM_ERROR_UNSUPPORTED;
  // Most of the variance at half resolution: 1.8^2 at full size plus
  // (2 sigma' / 2)^2 from the half image make sigma^2.
  const double inner = kel_com_Math_sqrt(sigma * sigma - 3.24);
  kel_com_Image half;
  kel_com_Image_init(&half, memctx);
  kel_com_Status st = kel_com_Image_create(&half, S->width / 2, S->height / 2, NULL, D->format);
  if (st != KEL_COM_OK) {
    kel_com_Image_destroy(&half);
    return st;
  }
  // A view of S in D's format, so that the resize reads plane 0 as D does.
  kel_com_Image sv;
  kel_com_Image_init(&sv, memctx);
  kel_com_ImagePlanes pl;
  memset(&pl, 0, sizeof(pl));
  pl.one.plane[0] = S->plane[0];
  pl.one.stride[0] = S->stride[0];
  st = kel_com_Image_configure(&sv, S->width, S->height, &pl, D->format);
  if (st == KEL_COM_OK)
    st = channels == 1 ? kel_vc_ImageOps_resizeUint8(sched, memctx, &half, &sv)
                       : kel_vc_ImageOps_resizeUint88(sched, memctx, &half, &sv);
  kel_com_Image_destroy(&sv);
  if (st == KEL_COM_OK) st = blurByFormat(sched, memctx, &half, &half, inner / 2);
  if (st == KEL_COM_OK)
    st = channels == 1 ? kel_vc_ImageOps_resizeUint8(sched, memctx, D, &half)
                       : kel_vc_ImageOps_resizeUint88(sched, memctx, D, &half);
  if (st == KEL_COM_OK) st = blurScheduler(sched, memctx, D, D, 1.8, channels);
  kel_com_Image_destroy(&half);
  return st;
}

// ---- reductions ------------------------------------------------------------

struct ReduceArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t factor;  // 2 or 4
  int32_t chroma;  // reduce plane 1 too
  int32_t first, end;
};

void reduceRow(const ReduceArgs* a, int32_t y) {
  kel_com_boxreduce::meanRow(a->dst, a->src, a->factor, 1, y);
  if (!a->chroma || (y & 1)) return;
  // Chroma row y / 2 from the source chroma rows f y / 2 ...; pairs beyond
  // the source's last pair or row repeat it.
  kel_com_boxreduce::meanChromaRow(a->dst, a->src, a->factor, y >> 1);
}

kel_com_Status reduceItem(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  reduceRow(static_cast<const ReduceArgs*>(arg), y);
  return KEL_COM_OK;
}

kel_com_Status reduceBand(void* arg) {
  const ReduceArgs* a = static_cast<const ReduceArgs*>(arg);
  for (int32_t y = a->first; y < a->end; ++y) reduceRow(a, y);
  return KEL_COM_OK;
}

// 0 ready, else the refusal; *chroma tells whether plane 1 is reduced.
kel_com_Status checkReduce(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, int32_t* chroma) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (src->format != KEL_COM_PF_UINT8 && !isSemiPlanar420(src->format)) return KEL_COM_ERROR_UNSUPPORTED;
  *chroma = isSemiPlanar420(src->format);
  if (!usable(src) || !usable(dst)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (plane0Bytes(dst->format) != 1 || (*chroma && (!isSemiPlanar420(dst->format) || src->plane[1] == NULL ||
                                                     dst->plane[1] == NULL)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (static_cast<int64_t>(dst->width) * f > src->width || static_cast<int64_t>(dst->height) * f > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

kel_com_Status reduceScheduler(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src, int32_t f) {
  ReduceArgs a = {dst, src, f, 0, 0, 0};
  const kel_com_Status st = checkReduce(dst, src, f, &a.chroma);
  if (st != KEL_COM_OK) return st;
  return kel_com_Task_parallelFor(sched, rowJob<reduceItem>(), &a, dst->height);
}

kel_com_Status reducePool(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src, int32_t f) {
  ReduceArgs a = {dst, src, f, 0, 0, 0};
  kel_com_Status st = checkReduce(dst, src, f, &a.chroma);
  if (st == KEL_COM_ERROR_UNSUPPORTED) return KEL_COM_OK;
  if (st != KEL_COM_OK) return st;
  const int32_t n = kel_com_ThreadPool_getParallelism(pool), H = dst->height;
  for (int32_t i = 0; i < n; ++i) {
    a.first = static_cast<int32_t>(static_cast<int64_t>(i) * H / n);
    a.end = static_cast<int32_t>(static_cast<int64_t>(i + 1) * H / n);
    if (a.first >= a.end) continue;
    st = kel_com_ThreadPool_submit(pool, reduceBand, &a, sizeof(a));
    if (st != KEL_COM_OK) break;
  }
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return st != KEL_COM_OK ? st : waited;
}

}  // namespace

extern "C" {

void kel_vc_ImageOps_gaussTaps7(int32_t taps[7], double sigma) {
  const double v = 2 * sigma * sigma;
  double e[4];
  e[0] = 1.0;
  for (int k = 1; k <= 3; ++k) e[k] = kel_com_Math_exp(-(k * k) / v);
  const double E = e[0] + 2 * (e[1] + e[2] + e[3]);
  int32_t t[4];
  for (int k = 1; k <= 3; ++k) {
    // Not-a-number (sigma 0 or NaN) converts to 0 as on the phone.
    t[k] = kel_com_Arm_doubleToInt32(32768 * e[k] / E + 0.5);
    if (t[k] < 0) t[k] = 0;
  }
  t[0] = 32768 - 2 * (t[1] + t[2] + t[3]);
  for (int k = 0; k <= 3; ++k) taps[3 + k] = taps[3 - k] = t[k];
}

kel_com_Status kel_vc_ImageOps_gaussBlur(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx, kel_com_Image* dst,
                                         const kel_com_Image* src, double sigma) {
  return blurByFormat(sched, memctx, dst, src, sigma);
}

kel_com_Status kel_vc_ImageOps_gaussBlurUint8(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                              kel_com_Image* dst, const kel_com_Image* src, double sigma) {
  return blurScheduler(sched, memctx, dst, src, sigma, 1);
}

kel_com_Status kel_vc_ImageOps_gaussBlurUint88(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                               kel_com_Image* dst, const kel_com_Image* src, double sigma) {
  return blurScheduler(sched, memctx, dst, src, sigma, 2);
}

kel_com_Status kel_vc_ImageOps_gaussBlur7(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx, kel_com_Image* dst,
                                          const kel_com_Image* src, double sigma) {
  return blurPool(pool, memctx, dst, src, sigma, 1);
}

kel_com_Status kel_vc_ImageOps_gaussBlur7Uint88(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx,
                                                kel_com_Image* dst, const kel_com_Image* src, double sigma) {
  return blurPool(pool, memctx, dst, src, sigma, 2);
}

kel_com_Status kel_vc_ImageOps_gaussBlur7SemiPlanar(kel_com_ThreadPool* pool, kel_com_MemCtx* memctx,
                                                    kel_com_Image* dst, const kel_com_Image* src, double sigma) {
  if (dst == NULL || src == NULL || dst->format != src->format || !isSemiPlanar420(dst->format)) return KEL_COM_OK;
  kel_com_Image dv, sv;
  kel_com_Image_init(&dv, memctx);
  kel_com_Image_init(&sv, memctx);
  kel_com_Status st = kel_com_Image_viewLuma(&dv, dst, 0, 0, dst->width, dst->height);
  if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&sv, src, 0, 0, src->width, src->height);
  if (st == KEL_COM_OK) st = blurPool(pool, memctx, &dv, &sv, sigma, 1);
  kel_com_Image_destroy(&dv);
  kel_com_Image_destroy(&sv);
  if (st != KEL_COM_OK) return st;
  kel_com_Image_init(&dv, memctx);
  kel_com_Image_init(&sv, memctx);
  st = kel_com_Image_viewChroma(&dv, dst, 0, 0, dst->width, dst->height);
  if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&sv, src, 0, 0, src->width, src->height);
  if (st == KEL_COM_OK && usable(&dv) && usable(&sv)) st = blurPool(pool, memctx, &dv, &sv, sigma / 2, 2);
  kel_com_Image_destroy(&dv);
  kel_com_Image_destroy(&sv);
  return st;
}

void kel_vc_ImageOps_gaussRow7(int16_t* out, const uint8_t* in, int32_t length, const int16_t* centre) {
  if (length < 7 || out == NULL || in == NULL || centre == NULL) return;
  int32_t t[7];
  for (int k = -3; k <= 3; ++k) t[k + 3] = centre[k];
  gaussRowH7(out, in, length, 1, t + 3);
}

void kel_vc_ImageOps_gaussRow7Pairs(int16_t* out, const uint8_t* in, int32_t pairs, const int16_t* centre) {
  if (pairs < 7 || out == NULL || in == NULL || centre == NULL) return;
  int32_t t[7];
  for (int k = -3; k <= 3; ++k) t[k + 3] = centre[k];
  gaussRowH7(out, in, pairs, 2, t + 3);
}

kel_com_Status kel_vc_ImageOps_gaussRow5(int16_t* out, const uint8_t* in, int32_t length, const int16_t* centre) {
  if (length < 7 || out == NULL || in == NULL || centre == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Symmetric taps are the seven-tap pass's with its outer pair 0: the same
  // integer sums, the clamped samples beyond the five taps weighted by 0.
  if (centre[-1] == centre[1] && centre[-2] == centre[2]) {
    const int32_t t[7] = {0, centre[-2], centre[-1], centre[0], centre[1], centre[2], 0};
    kel_vc_render::gaussRowH7(out, in, length, 1, t + 3);
    return KEL_COM_OK;
  }
  for (int32_t x = 0; x < length; ++x) {
    int32_t s = 0;
    for (int k = -2; k <= 2; ++k) s += centre[k] * in[clampi(x + k, 0, length - 1)];
    out[x] = static_cast<int16_t>((s + 512) >> 10);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ImageOps_reduce2(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src) {
  return reduceScheduler(sched, dst, src, 2);
}

kel_com_Status kel_vc_ImageOps_reduce4(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src) {
  return reduceScheduler(sched, dst, src, 4);
}

kel_com_Status kel_vc_ImageOps_reduce2Pool(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src) {
  return reducePool(pool, dst, src, 2);
}

kel_com_Status kel_vc_ImageOps_reduce4Pool(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src) {
  return reducePool(pool, dst, src, 4);
}

}  // extern "C"
