// The 3x3 rank filters (maximum, minimum) as one template: the row kernel
// over a pixel layout and a reduction, the band driver with its in-place row
// scheme, and the table of format keys that picks a layout.
#ifndef KEL_COMMON_FILTER_RANK3X3_H
#define KEL_COMMON_FILTER_RANK3X3_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "common/base/thread_pool.h"
#include "common/filter/max3x3.h"
#include "common/filter/rank3x3_vec.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/sample_io.h"

namespace kel_com_filter {

using kel_com_image::loadSample;
using kel_com_image::storeSample;

// ---- Pixel layouts.

// Samples of type T; a source pixel spans InStep samples and a result pixel
// OutStep; Channels samples from Offset on are filtered. A result pixel as wide
// as its source pixel carries the other samples of the centre row unchanged
// (the chroma of packed YUV); a narrower one holds the filtered samples only.
template <typename T, int InStep, int OutStep, int Offset, int Channels>
struct Layout {
  using Sample = T;
  static constexpr int kIn = InStep;
  static constexpr int kOut = OutStep;
  static constexpr int kOffset = Offset;
  static constexpr int kChannels = Channels;
  static constexpr bool kCopyRest = OutStep == InStep && Channels < InStep;
  static constexpr int outIndex(int j) { return OutStep == InStep ? Offset + j : j; }
  static constexpr int32_t srcRowBytes(int32_t w) { return w * InStep * static_cast<int32_t>(sizeof(T)); }
  static constexpr int32_t dstRowBytes(int32_t w) { return w * OutStep * static_cast<int32_t>(sizeof(T)); }
};

// ---- Row kernel.

// The value of one channel's 3x3 window: rows above (a), centre (c), below
// (b), each at the left, centre and right column. A reduction of pairs folds
// each row and then the three row results; a filter that is no such fold (the
// median) gives its reduction a window function of its own.
template <class R, class = void>
struct WindowOf {
  template <typename T>
  static T of(T al, T am, T ar, T cl, T cm, T cr, T bl, T bm, T br) {
    return R::f(R::f(R::f(R::f(al, am), ar), R::f(R::f(cl, cm), cr)), R::f(R::f(bl, bm), br));
  }
};
template <class R>
struct WindowOf<R, std::void_t<decltype(&R::window)>> {
  template <typename T>
  static T of(T al, T am, T ar, T cl, T cm, T cr, T bl, T bm, T br) {
    return R::window(al, am, ar, cl, cm, cr, bl, bm, br);
  }
};

// One result pixel at column x from the columns l, x, r of the three rows,
// each channel the value of its window (WindowOf).
template <class L, class R>
inline void rankPixel(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t x,
                      int32_t l, int32_t r) {
  using T = typename L::Sample;
  for (int j = 0; j < L::kChannels; ++j) {
    const int32_t o = L::kOffset + j;
    const int32_t il = l * L::kIn + o, ix = x * L::kIn + o, ir = r * L::kIn + o;
    const T v = WindowOf<R>::template of<T>(loadSample<T>(a, il), loadSample<T>(a, ix), loadSample<T>(a, ir),
                                            loadSample<T>(c, il), loadSample<T>(c, ix), loadSample<T>(c, ir),
                                            loadSample<T>(b, il), loadSample<T>(b, ix), loadSample<T>(b, ir));
    storeSample<T>(out, x * L::kOut + L::outIndex(j), v);
  }
  if (L::kCopyRest) {
    for (int i = 0; i < L::kIn; ++i)
      if (i < L::kOffset || i >= L::kOffset + L::kChannels)
        storeSample<T>(out, x * L::kIn + i, loadSample<T>(c, x * L::kIn + i));
  }
}

// The selection an Op names to the vector bodies (RankNet); none when it
// names none, which keeps a row to the C kernel.
template <class Op, class = void>
struct NetOf {
  static constexpr int value = kNetNone;
};
template <class Op>
struct NetOf<Op, std::void_t<decltype(Op::kNet)>> {
  static constexpr int value = Op::kNet;
};

// Columns [from, to) by the lane form, one at a time: the C body of the
// float vector columns, which decides the bytes.
template <class L, class Op>
void laneColumns(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to) {
  for (int32_t x = from; x < to; ++x) rankPixel<L, typename Op::Lane>(out, a, c, b, x, x - 1, x + 1);
}

// The inner columns of a row (w >= 2) that a vector body computes for the
// layout and selection, from column 1; returns the first column left. Bytes
// every one of which is filtered (planes, RGB) and the luma of packed 4:2:2
// take a vector body for every selection but the cross median of planes and
// RGB; packed 4:4:4 luma at byte 1 or 2 for the cross median; floats their
// lane columns. Every other layout stays with the C kernel.
template <class L, class Op>
int32_t vectorColumns(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t w) {
  using T = typename L::Sample;
  constexpr int net = NetOf<Op>::value;
  if constexpr (net == kNetNone) {
    return 1;
  } else if constexpr (std::is_same_v<T, uint8_t> && L::kOffset == 0 && L::kIn == L::kChannels &&
                       L::kOut == L::kIn && net != kNetCross5) {
    // Resumes at the pixel the vector body reached; a pixel it left half
    // done is computed again in full.
    const int32_t to = (w - 1) * L::kIn;
    return (net == kNetMedian9 ? medianRow8(out, a, c, b, L::kIn, to, L::kIn)
                               : rankRow8(out, a, c, b, L::kIn, to, L::kIn, net == kNetMin)) /
           L::kIn;
  } else if constexpr (std::is_same_v<T, uint8_t> && L::kChannels == 1 &&
                       (L::kIn == 2 || (L::kIn == 3 && L::kOut == 3 && L::kOffset != 0 && net == kNetCross5))) {
    return packedLumaRow8(out, a, c, b, 1, w - 1, L::kIn, L::kOffset, L::kOut == 1, net);
  } else if constexpr (std::is_same_v<T, float> && L::kIn == 1 && Op::kLanes == 4) {
    return floatLaneRow(out, a, c, b, 1, 1 + (w - 2) / 4 * 4, net, &laneColumns<L, Op>);
  } else {
    return 1;
  }
}

// One result row from the above, centre and below rows (the driver passes the
// centre row for a row outside the image); columns are clipped the same way,
// so a one-pixel row reduces its single column. Op::Single is the reduction of
// columns computed singly; from column 1 on, blocks of Op::kLanes columns take
// Op::Lane (the float filters' vector columns, which differ from the single
// form for NaNs and signed zeros; for integers both forms are equal). A
// vector body takes the inner columns first where the Op names its selection
// (vectorColumns).
template <class L, class Op>
void rankRow(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t w) {
  using Single = typename Op::Single;
  using Lane = typename Op::Lane;
  if (w == 1) {
    rankPixel<L, Single>(out, a, c, b, 0, 0, 0);
    return;
  }
  rankPixel<L, Single>(out, a, c, b, 0, 0, 1);
  int32_t x = vectorColumns<L, Op>(out, a, c, b, w);
  if (Op::kLanes > 0) {
    const int32_t laneEnd = 1 + (w - 2) / Op::kLanes * Op::kLanes;
    for (; x < laneEnd; ++x) rankPixel<L, Lane>(out, a, c, b, x, x - 1, x + 1);
  }
  for (; x < w - 1; ++x) rankPixel<L, Single>(out, a, c, b, x, x - 1, x + 1);
  rankPixel<L, Single>(out, a, c, b, w - 1, w - 2, w - 1);
}

// ---- Band driver.

inline uint8_t* row0(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

// First row of band k of n over h rows; bands differ by at most one row.
inline int32_t bandStart(int32_t k, int32_t h, int32_t n) {
  return static_cast<int32_t>((static_cast<int64_t>(k) * h + n / 2) / n);
}

// Rows are cut into bands from 256 rows up, as many as the pool runs at once.
// Never more bands than rows: an empty band would leave held rows unwritten
// that the copy-back still reads.
constexpr int32_t kMinBandedRows = 256;
inline int32_t bandCount(const kel_com_ImageOps* ops, int32_t h) {
  if (ops->pool == NULL || h < kMinBandedRows) return 1;
  return std::min(kel_com_ThreadPool_getParallelism(ops->pool), h);
}

// Read hints over the row that comes next, ahead of the walk through it.
inline void prefetchRow(const uint8_t* row, int32_t bytes) {
  for (int32_t m = 0; m < bytes; m += 64) __builtin_prefetch(row + 256 + m, 0, 1);
}

// Out of place: result rows s to e - 1 straight from the source.
template <class L, class Op>
void filterRows(const kel_com_Image* dst, const kel_com_Image* src, int32_t s, int32_t e) {
  const int32_t w = dst->width, h = dst->height;
  for (int32_t r = s; r < e; ++r) {
    if (r + 1 < e) prefetchRow(row0(src, r + 1), L::srcRowBytes(w));
    rankRow<L, Op>(row0(dst, r), row0(src, std::max(r - 1, 0)), row0(src, r),
                   row0(src, std::min(r + 1, h - 1)), w);
  }
}

// In place: rows s to e - 1 of img, with held rows 0 and 1 and ring rows 0 to
// 2 taken from plane 0 of held and ring. Image row q lives in ring row
// (q - s) mod 3 from just before it is needed; the band's first and last
// results are held back, since the neighbouring bands still read those rows,
// and every row in between is written only after it is in the ring.
template <class L, class Op>
void filterRowsInPlace(kel_com_Image* img, const kel_com_Image* held, const kel_com_Image* ring,
                       int32_t s, int32_t e) {
  const int32_t w = img->width, h = img->height;
  const size_t bytes = static_cast<size_t>(L::srcRowBytes(w));
  auto slot = [&](int32_t q) { return row0(ring, ((q - s) % 3 + 3) % 3); };
  auto load = [&](int32_t q) { memcpy(slot(q), row0(img, q), bytes); };
  auto above = [&](int32_t q) { return q > 0 ? slot(q - 1) : slot(q); };
  auto below = [&](int32_t q) { return q + 1 < h ? slot(q + 1) : slot(q); };
  if (s > 0) load(s - 1);
  load(s);
  if (s + 1 < h) load(s + 1);
  if (e == s + 1) {
    rankRow<L, Op>(row0(held, 1), above(s), slot(s), below(s), w);
    return;
  }
  rankRow<L, Op>(row0(held, 0), above(s), slot(s), slot(s + 1), w);
  for (int32_t r = s + 1; r < e - 1; ++r) {
    load(r + 1);
    rankRow<L, Op>(row0(img, r), slot(r - 1), slot(r), slot(r + 1), w);
  }
  if (e < h) load(e);
  rankRow<L, Op>(row0(held, 1), slot(e - 2), slot(e - 1), below(e - 1), w);
}

inline int32_t claimBand(kel_com_BandJob* job) {
  return job->nextBand.fetch_add(1, std::memory_order_acq_rel);
}

// The band callbacks: arg points to the pool's copy of the job's address.
template <class L, class Op>
kel_com_Status bandOutOfPlace(void* arg) {
  kel_com_BandJob* job = *static_cast<kel_com_BandJob**>(arg);
  const int32_t k = claimBand(job), n = job->bandCount, h = job->dst->height;
  if (k >= n) return KEL_COM_OK;
  const int32_t s = bandStart(k, h, n), e = bandStart(k + 1, h, n);
  if (s < e) filterRows<L, Op>(job->dst, job->src, s, e);
  return KEL_COM_OK;
}

template <class L, class Op>
kel_com_Status bandInPlace(void* arg) {
  kel_com_BandJob* job = *static_cast<kel_com_BandJob**>(arg);
  const int32_t k = claimBand(job), n = job->bandCount, h = job->dst->height;
  if (k >= n) return KEL_COM_OK;
  kel_com_Image held, ring;
  kel_com_Image_init(&held, NULL);
  kel_com_Image_init(&ring, NULL);
  kel_com_Status st = kel_com_Image_viewRect(&held, job->heldRows, 0, 2 * k, job->heldRows->width, 2);
  if (st == KEL_COM_OK) st = kel_com_Image_viewRect(&ring, job->ringRows, 0, 3 * k, job->ringRows->width, 3);
  if (st == KEL_COM_OK) {
    const int32_t s = bandStart(k, h, n), e = bandStart(k + 1, h, n);
    if (s < e) filterRowsInPlace<L, Op>(job->dst, &held, &ring, s, e);
  }
  st |= kel_com_Image_destroy(&held);
  st |= kel_com_Image_destroy(&ring);
  return st;
}

// n submits of one callback, then one wait. A failed submit ends the
// submission; the wait still runs so that no band outlives the call.
inline kel_com_Status runBands(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, kel_com_BandJob* job) {
  kel_com_BandJob* ref = job;
  kel_com_Status submitted = KEL_COM_OK;
  for (int32_t i = 0; i < job->bandCount && submitted == KEL_COM_OK; ++i)
    submitted = kel_com_ThreadPool_submit(pool, fn, &ref, static_cast<int32_t>(sizeof(ref)));
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  return submitted != KEL_COM_OK ? submitted : waited;
}

// The held rows back into the image: the first row, both rows at every band
// boundary, the last row. A one-row band's unwritten held row 2k is copied
// before its written row 2k + 1 lands on the same image row.
template <class L>
void copyBack(kel_com_Image* img, const kel_com_Image* held, int32_t n) {
  const int32_t h = img->height;
  const size_t bytes = static_cast<size_t>(L::dstRowBytes(img->width));
  memcpy(row0(img, 0), row0(held, 0), bytes);
  for (int32_t k = 1; k < n; ++k) {
    const int32_t b = bandStart(k, h, n);
    memcpy(row0(img, b - 1), row0(held, 2 * k - 1), bytes);
    memcpy(row0(img, b), row0(held, 2 * k), bytes);
  }
  memcpy(row0(img, h - 1), row0(held, 2 * n - 1), bytes);
}

// The layout worker. In place (dst and src share plane 0) only dst's plane 0
// and stride are used, with scratch rows for 2 held and 3 ring rows a band.
template <class L, class Op>
kel_com_Status rankWorker(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                          kel_com_PoolJobFn band, kel_com_PoolJobFn bandInPlace) {
  if (ops == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = dst->width, h = dst->height, n = bandCount(ops, h);
  kel_com_Image held, ring;
  kel_com_Status st = kel_com_Image_init(&held, ops->ctx);
  st |= kel_com_Image_init(&ring, ops->ctx);
  if (st != KEL_COM_OK) return st;
  kel_com_BandJob job;
  job.bandCount = n;
  if (dst->plane[0] == src->plane[0]) {
    st = kel_com_Image_create(&held, w, 2 * n, NULL, dst->format);
    if (st == KEL_COM_OK) st = kel_com_Image_create(&ring, w, 3 * n, NULL, src->format);
    if (st == KEL_COM_OK) {
      if (n > 1) {
        job.dst = dst;
        job.src = NULL;
        job.heldRows = &held;
        job.ringRows = &ring;
        job.nextBand.store(0, std::memory_order_release);
        st = runBands(ops->pool, bandInPlace, &job);
      } else {
        filterRowsInPlace<L, Op>(dst, &held, &ring, 0, h);
      }
    }
    if (st == KEL_COM_OK) {
      copyBack<L>(dst, &held, n);
      st = kel_com_Image_create(&held, 0, 0, NULL, KEL_COM_PF_NONE);
      if (st == KEL_COM_OK) st = kel_com_Image_create(&ring, 0, 0, NULL, KEL_COM_PF_NONE);
    }
  } else if (n > 1) {
    job.dst = dst;
    job.src = src;
    job.heldRows = NULL;
    job.ringRows = NULL;
    job.nextBand.store(0, std::memory_order_release);
    st = runBands(ops->pool, band, &job);
  } else {
    filterRows<L, Op>(dst, src, 0, h);
  }
  st |= kel_com_Image_destroy(&held);
  st |= kel_com_Image_destroy(&ring);
  return st;
}

// ---- Format dispatch, shared by the maximum and the minimum.

enum LayoutId {
  kLayUint8,
  kLayRgb888,
  kLayYuyv,
  kLayUyvy,
  kLayYuv444Yuv,
  kLayYuv444Uyv,
  kLayYuv444Uvy,
  kLayUint16,
  kLayInt32,
  kLayFloat,
  kLayUint8FromYuyv,
  kLayUint8FromUyvy,
  kLayUint8FromYuv444Yuv,
  kLayUint8FromYuv444Uyv,
  kLayUint8FromYuv444Uvy,
  kLayoutCount
};

typedef kel_com_Status (*RankWorkerFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

// Per filter, the worker of each layout; NULL for a layout it lacks.
typedef RankWorkerFn RankWorkers[kLayoutCount];

// Runs the checks and the worker of the pair's key for the case (in place or
// not); 0x80000010 for a key without a layout for the case.
kel_com_Status rankDispatch(const RankWorkers& workers, kel_com_ImageOps* ops, kel_com_Image* dst,
                            kel_com_Image* src);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_RANK3X3_H
