// Separable maximum and minimum filters: the pass along a row, the row loop
// that streams first-pass rows through a ring and reduces them down the
// columns, and the 3x3 filters' bands on the pool.
#include "common/filter/separable_rank.h"

#include <stddef.h>

#include <algorithm>
#include <utility>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/separable_rank_vec.h"
#include "common/image/sample_io.h"

namespace {

using kel_com_image::loadSample;
using kel_com_image::storeSample;

// The larger (kMin false) or the smaller of two samples. A NaN never wins
// against a number, so the result does not depend on where in its window a
// NaN sits, and is NaN only where the whole window is.
template <bool kMin_>
struct Pick {
  static constexpr bool kMin = kMin_;
  template <typename V>
  static V f(V a, V b) {
    return ((kMin ? b < a : b > a) | (a != a)) ? b : a;
  }
};

inline int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

// The extreme of n values, folded left to right.
template <class P, typename T, typename Get, size_t... I>
inline T fold(Get get, std::index_sequence<I...>) {
  T m = get(0);
  ((m = P::f(m, get(static_cast<int>(I) + 1))), ...);
  return m;
}

// The plain loops that define both passes' values. First pass, values
// [from, to): out[x] is the extreme of the row's samples x - R to x + R, the
// columns clamped to the row, so a window that reaches past an end holds the
// edge sample instead.
template <typename T, class P, int R>
void rowPassC(T* out, const uint8_t* row, int32_t w, int32_t from, int32_t to) {
  for (int32_t x = from; x < to; ++x)
    out[x] = fold<P, T>([&](int d) { return loadSample<T>(row, clampTo(x - R + d, w - 1)); },
                        std::make_index_sequence<2 * R>());
}

// Second pass, values [from, w): the extreme of the n ring rows folded in
// ring order.
template <typename T, class P, int N>
void columnPassC(uint8_t* out, const T* const* rows, int32_t from, int32_t w) {
  for (int32_t x = from; x < w; ++x)
    storeSample<T>(out, x, fold<P, T>([&](int i) { return rows[i][x]; }, std::make_index_sequence<N - 1>()));
}

// The vector bodies for each sample type: how far they got.
inline int32_t rowVec(uint8_t* out, const uint8_t* row, int32_t from, int32_t to, int r, bool min) {
  return kel_com_filter::separableRow8(out, row, from, to, r, min);
}
inline int32_t rowVec(float* out, const uint8_t* row, int32_t from, int32_t to, int r, bool min) {
  return kel_com_filter::separableRowFloat(out, row, from, to, r, min);
}
inline int32_t columnVec(uint8_t* out, const uint8_t* const* rows, int n, int32_t w, bool min) {
  return kel_com_filter::separableColumns8(out, rows, n, w, min);
}
inline int32_t columnVec(uint8_t* out, const float* const* rows, int n, int32_t w, bool min) {
  return kel_com_filter::separableColumnsFloat(out, rows, n, w, min);
}

// First pass of a whole row: the vector body over the columns whose windows
// lie inside the row, the plain loop over the rest.
template <typename T, class P, int R>
void rowPass(T* out, const uint8_t* row, int32_t w) {
  const int32_t lo = std::min(R, w), hi = std::max(lo, w - R);
  const int32_t x = rowVec(out, row, lo, hi, R, P::kMin);
  rowPassC<T, P, R>(out, row, w, 0, lo);
  rowPassC<T, P, R>(out, row, w, x, w);
}

// Destination rows y0 to y1 over columns x0 to x0 + w - 1. Step k passes
// source row k + R (clamped to the image) into the next ring row, so the ring
// then holds the first passes of rows k - R to k + R and destination row k is
// their extreme. Row k + R is read before row k is written, and no row above
// k is read again: the loop may write over its source.
template <typename T, class P, int R>
void rowLoop(T* ring, kel_com_Image* dst, const kel_com_Image* src, int32_t x0, int32_t w, int32_t y0,
             int32_t y1) {
  constexpr int kRows = 2 * R + 1;
  const int32_t h = src->height;
  const size_t pitch = static_cast<size_t>(w) + 2;
  const size_t left = static_cast<size_t>(x0) * sizeof(T);
  const T* rows[kRows];
  for (int i = 0; i < kRows; ++i) rows[i] = ring + i * pitch + 1;
  int next = 0;
  for (int32_t k = y0 - 2 * R; k <= y1; ++k) {
    rowPass<T, P, R>(ring + next * pitch + 1, rowOf(src, clampTo(k + R, h - 1)) + left, w);
    next = next + 1 == kRows ? 0 : next + 1;
    if (k < y0) continue;
    uint8_t* out = rowOf(dst, k) + left;
    columnPassC<T, P, kRows>(out, rows, columnVec(out, rows, kRows, w, P::kMin), w);
  }
}

enum Kind { kRefused, kBytes, kFloats };

constexpr uint32_t K(int d, int s) { return static_cast<uint32_t>(d) << 8 | static_cast<uint32_t>(s); }

Kind kindOf(const kel_com_Image* dst, const kel_com_Image* src) {
  switch (K(dst->format, src->format)) {
    case K(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8):
    case K(KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR):
    case K(KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR):
      return kBytes;
    case K(KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT):
      return kFloats;
    default:
      return kRefused;
  }
}

// The pair's sample kind, or 0x80000001 for a pair that cannot be filtered.
kel_com_Status check(const kel_com_Image* dst, const kel_com_Image* src, Kind* kind) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *kind = kindOf(dst, src);
  if (*kind == kRefused) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width < 1 || dst->height < 1 || dst->width != src->width || dst->height != src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->plane[0] == NULL || src->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

// A ring of 2R + 1 rows of w + 2 samples, the w values of a row from element 1.
inline size_t ringBytes(Kind kind, int r, int32_t w) {
  return static_cast<size_t>(2 * r + 1) * (static_cast<size_t>(w) + 2) * (kind == kFloats ? 4 : 1);
}

template <class P, int R>
void runRows(Kind kind, void* ring, kel_com_Image* dst, const kel_com_Image* src, int32_t x0, int32_t w,
             int32_t y0, int32_t y1) {
  if (kind == kFloats)
    rowLoop<float, P, R>(static_cast<float*>(ring), dst, src, x0, w, y0, y1);
  else
    rowLoop<uint8_t, P, R>(static_cast<uint8_t*>(ring), dst, src, x0, w, y0, y1);
}

// The whole image on the calling thread, straight from the source.
template <class P, int R>
kel_com_Status filterSingle(kel_com_MemCtx* ctx, Kind kind, kel_com_Image* dst, const kel_com_Image* src) {
  void* ring = kel_com_Mem_malloc(ctx, ringBytes(kind, R, src->width));
  if (ring == NULL) return KEL_COM_ERROR_NO_MEMORY;
  runRows<P, R>(kind, ring, dst, src, 0, src->width, 0, src->height - 1);
  return kel_com_Mem_free(ctx, ring);
}

template <bool kMin>
kel_com_Status bandJob(void* arg) {
  const kel_com_SeparableBandJob* job = static_cast<const kel_com_SeparableBandJob*>(arg);
  if (job->y1 < job->y0) return KEL_COM_OK;
  const Kind kind = job->dst->format == KEL_COM_PF_FLOAT ? kFloats : kBytes;
  runRows<Pick<kMin>, 1>(kind, job->rowBuffer, job->dst, job->srcCopy, job->x0, job->x1 - job->x0 + 1, job->y0,
                         job->y1);
  return KEL_COM_OK;
}

// Bands of floor(H / a) rows, the last to the bottom, each with its own ring,
// all reading one copy of the source, so that a band's rows next to its
// neighbours' are never results. All memory is taken before the first job:
// a shortage leaves dst untouched. A refused job ends the submitting; the
// wait still runs, since the jobs before it use the copy and the rings.
kel_com_Status filterBanded(kel_com_ImageOps* ops, Kind kind, kel_com_Image* dst, const kel_com_Image* src,
                            kel_com_PoolJobFn band) {
  const int32_t w = src->width, h = src->height;
  const int32_t a = std::max(kel_com_ThreadPool_getParallelism(ops->pool), 1), q = h / a;
  kel_com_Image copy;
  kel_com_Status st = kel_com_Image_init(&copy, ops->ctx);
  if (st != KEL_COM_OK) return st;
  st = kel_com_Image_create(&copy, w, h, NULL, src->format);
  if (st == KEL_COM_OK) st = kel_com_Image_copy(&copy, src);
  kel_com_SeparableBandJob* bands = NULL;
  if (st == KEL_COM_OK) {
    bands = static_cast<kel_com_SeparableBandJob*>(kel_com_Mem_malloc(ops->ctx, sizeof(*bands) * a));
    if (bands == NULL) st = KEL_COM_ERROR_NO_MEMORY;
  }
  int32_t ready = 0;
  for (; st == KEL_COM_OK && ready < a; ++ready) {
    kel_com_SeparableBandJob& b = bands[ready];
    b.dst = dst;
    b.x0 = 0;
    b.y0 = ready * q;
    b.x1 = w - 1;
    b.y1 = ready == a - 1 ? h - 1 : ready * q + q - 1;
    b.srcCopy = &copy;
    b.rowBuffer = kel_com_Mem_malloc(ops->ctx, ringBytes(kind, 1, w));
    if (b.rowBuffer == NULL) st = KEL_COM_ERROR_NO_MEMORY;
  }
  if (st == KEL_COM_OK) {
    for (int32_t i = 0; i < a && st == KEL_COM_OK; ++i)
      st = kel_com_ThreadPool_submit(ops->pool, band, &bands[i], static_cast<int32_t>(sizeof(bands[i])));
    const kel_com_Status waited = kel_com_ThreadPool_wait(ops->pool);
    if (st == KEL_COM_OK) st = waited;
  }
  for (int32_t i = 0; i < ready; ++i)
    if (bands[i].rowBuffer != NULL) st |= kel_com_Mem_free(ops->ctx, bands[i].rowBuffer);
  if (bands != NULL) st |= kel_com_Mem_free(ops->ctx, bands);
  st |= kel_com_Image_destroy(&copy);
  return st;
}

template <bool kMin>
kel_com_Status separable3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src, kel_com_PoolJobFn band) {
  if (ops == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  Kind kind = kRefused;
  const kel_com_Status st = check(dst, src, &kind);
  if (st != KEL_COM_OK) return st;
  if (ops->pool == NULL) return filterSingle<Pick<kMin>, 1>(ops->ctx, kind, dst, src);
  return filterBanded(ops, kind, dst, src, band);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_ImageOps_max3x3SeparableBand(void* job) { return bandJob<false>(job); }
kel_com_Status kel_com_ImageOps_min3x3SeparableBand(void* job) { return bandJob<true>(job); }

kel_com_Status kel_com_ImageOps_max3x3Separable(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  return separable3x3<false>(ops, dst, src, kel_com_ImageOps_max3x3SeparableBand);
}

kel_com_Status kel_com_ImageOps_min3x3Separable(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  return separable3x3<true>(ops, dst, src, kel_com_ImageOps_min3x3SeparableBand);
}

kel_com_Status kel_com_ImageOps_max5x5Separable(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
  Kind kind = kRefused;
  const kel_com_Status st = check(dst, src, &kind);
  if (st != KEL_COM_OK) return st;
  return filterSingle<Pick<false>, 2>(ops != NULL ? ops->ctx : NULL, kind, dst, src);
}

}  // extern "C"
