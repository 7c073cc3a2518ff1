// Line sums along rows, columns and diagonals, area sums and area means, and
// the row and column jobs they run on the task scheduler.
#include "common/filter/line_sum.h"

#include <stddef.h>
#include <stdint.h>

#include "common/filter/box_line.h"
#include "common/image/sample_io.h"

namespace {

using kel_com_image::loadSample;
using kel_com_image::storeSample;

inline const uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}
inline uint8_t* rowOf(kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

inline int32_t clampIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Integer sums run in 32 bits and are stored modulo the destination's width;
// single-precision sums are kept in float.
template <typename TOut>
struct AccOf {
  typedef uint32_t type;
};
template <>
struct AccOf<float> {
  typedef float type;
};

template <typename TOut, typename Acc>
inline TOut narrow(Acc t) {
  return static_cast<TOut>(t);
}

// ---------------------------------------------------------------- row jobs

template <typename TOut, typename TIn>
kel_com_Status rowSum(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_LineSumJob* job = static_cast<const kel_com_LineSumJob*>(arg);
  typedef typename AccOf<TOut>::type Acc;
  const int32_t n = job->src->width, r = job->radius;
  const uint8_t* s = rowOf(job->src, y);
  uint8_t* d = rowOf(job->dst, y);
  auto in = [&](int32_t i) { return static_cast<Acc>(loadSample<TIn>(s, i)); };
  if (n >= 2 * r + 1) {
    kel_com_filter::boxRunningSum<Acc>(in, [&](int32_t x, Acc t) { storeSample<TOut>(d, x, narrow<TOut>(t)); },
                                       n, r);
    return KEL_COM_OK;
  }
  for (int32_t x = 0; x < n; ++x) {  // a line shorter than the window: sum it directly
    Acc t = 0;
    for (int32_t k = -r; k <= r; ++k) t += in(clampIndex(x + k, n));
    storeSample<TOut>(d, x, narrow<TOut>(t));
  }
  return KEL_COM_OK;
}

// Rounded mean per channel: (sum * floor(32768 / (2R + 1)) + 16384) >> 15.
template <typename T, int C>
kel_com_Status rowMean(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_LineSumJob* job = static_cast<const kel_com_LineSumJob*>(arg);
  const int32_t n = job->src->width, r = job->radius;
  const uint64_t m = 32768u / static_cast<uint32_t>(2 * r + 1);
  const uint8_t* s = rowOf(job->src, y);
  uint8_t* d = rowOf(job->dst, y);
  for (int c = 0; c < C; ++c) {
    auto in = [&](int32_t i) { return static_cast<uint32_t>(loadSample<T>(s, i * C + c)); };
    auto out = [&](int32_t x, uint32_t t) {
      storeSample<T>(d, x * C + c, static_cast<T>((t * m + 16384u) >> 15));
    };
    if (n >= 2 * r + 1) {
      kel_com_filter::boxRunningSum<uint32_t>(in, out, n, r);
    } else {
      for (int32_t x = 0; x < n; ++x) {
        uint32_t t = 0;
        for (int32_t k = -r; k <= r; ++k) t += in(clampIndex(x + k, n));
        out(x, t);
      }
    }
  }
  return KEL_COM_OK;
}

// ------------------------------------------------------------- column jobs

// Columns [x0, x1) of stripe k of n: the stripe width is floor(W / n) rounded
// up to a multiple of `align`; the last stripe always ends at W.
inline void stripeOf(int32_t k, int32_t n, int32_t width, int32_t align, int32_t* x0, int32_t* x1) {
  const int32_t s = (width / n + align - 1) / align * align;
  const int64_t a = static_cast<int64_t>(k) * s, b = a + s;
  *x0 = static_cast<int32_t>(a < width ? a : width);
  *x1 = (k == n - 1) ? width : static_cast<int32_t>(b < width ? b : width);
  if (*x1 < *x0) *x1 = *x0;
}

// Row 0: (R+1) * s[0] + s[1] + ... + s[R]; then the previous output plus the
// entering row minus the leaving one. Rows past the bottom are the last row.
template <typename TOut, typename TIn>
kel_com_Status columnSum(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const kel_com_LineSumJob* job = static_cast<const kel_com_LineSumJob*>(arg);
  typedef typename AccOf<TOut>::type Acc;
  const int32_t w = job->src->width, h = job->src->height, r = job->radius;
  int32_t x0, x1;
  stripeOf(k, tctx->count, w, 8, &x0, &x1);
  if (x0 >= x1) return KEL_COM_OK;
  const uint8_t* s0 = rowOf(job->src, 0);
  uint8_t* d0 = rowOf(job->dst, 0);
  for (int32_t x = x0; x < x1; ++x) {
    Acc t = static_cast<Acc>(r + 1) * static_cast<Acc>(loadSample<TIn>(s0, x));
    for (int32_t i = 1; i <= r; ++i) t += static_cast<Acc>(loadSample<TIn>(rowOf(job->src, clampIndex(i, h)), x));
    storeSample<TOut>(d0, x, narrow<TOut>(t));
  }
  for (int32_t y = 1; y < h; ++y) {
    const uint8_t* add = rowOf(job->src, clampIndex(y + r, h));
    const uint8_t* sub = rowOf(job->src, clampIndex(y - 1 - r, h));
    const uint8_t* prev = rowOf(job->dst, y - 1);
    uint8_t* d = rowOf(job->dst, y);
    for (int32_t x = x0; x < x1; ++x) {
      Acc t = static_cast<Acc>(loadSample<TOut>(prev, x));
      t += static_cast<Acc>(loadSample<TIn>(add, x));
      t -= static_cast<Acc>(loadSample<TIn>(sub, x));
      storeSample<TOut>(d, x, narrow<TOut>(t));
    }
  }
  return KEL_COM_OK;
}

// Column means through the accumulator row: it starts at the window of row -1,
// (R+1) * s[0] + s[0] + ... + s[R-1], and each row adds the entering sample and
// takes the leaving one. The 8-bit forms keep 16-bit sums that enter the
// product as signed values (window sums below 32768, radii up to 63); the
// 16-bit form keeps 32-bit sums and a Q31 reciprocal.
template <int C>
kel_com_Status columnMean8(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const kel_com_LineMeanColumnJob* job = static_cast<const kel_com_LineMeanColumnJob*>(arg);
  const int32_t w = job->src->width, h = job->src->height, r = job->radius;
  const int64_t m = 32768 / (2 * r + 1);
  int32_t x0, x1;
  stripeOf(k, tctx->count, w, 8, &x0, &x1);
  const int32_t c0 = x0 * C, c1 = x1 * C;
  uint8_t* acc = job->acc->plane[0];
  for (int32_t c = c0; c < c1; ++c) {
    uint32_t t = static_cast<uint32_t>(r + 1) * rowOf(job->src, 0)[c];
    for (int32_t i = 0; i < r; ++i) t += rowOf(job->src, clampIndex(i, h))[c];
    storeSample<uint16_t>(acc, c, static_cast<uint16_t>(t));
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* add = rowOf(job->src, clampIndex(y + r, h));
    const uint8_t* sub = rowOf(job->src, clampIndex(y - 1 - r, h));
    uint8_t* d = rowOf(job->dst, y);
    for (int32_t c = c0; c < c1; ++c) {
      const uint16_t t = static_cast<uint16_t>(loadSample<uint16_t>(acc, c) + add[c] - sub[c]);
      storeSample<uint16_t>(acc, c, t);
      const int64_t v = (static_cast<int64_t>(static_cast<int16_t>(t)) * m + 16384) >> 15;
      d[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return KEL_COM_OK;
}

kel_com_Status columnMean16(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const kel_com_LineMeanColumnJob* job = static_cast<const kel_com_LineMeanColumnJob*>(arg);
  const int32_t w = job->src->width, h = job->src->height, r = job->radius;
  const int64_t m = static_cast<int64_t>(2147483648u / static_cast<uint32_t>(2 * r + 1));
  int32_t x0, x1;
  stripeOf(k, tctx->count, w, 4, &x0, &x1);
  uint8_t* acc = job->acc->plane[0];
  for (int32_t x = x0; x < x1; ++x) {
    uint32_t t = static_cast<uint32_t>(r + 1) * loadSample<uint16_t>(rowOf(job->src, 0), x);
    for (int32_t i = 0; i < r; ++i) t += loadSample<uint16_t>(rowOf(job->src, clampIndex(i, h)), x);
    storeSample<int32_t>(acc, x, static_cast<int32_t>(t));
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* add = rowOf(job->src, clampIndex(y + r, h));
    const uint8_t* sub = rowOf(job->src, clampIndex(y - 1 - r, h));
    uint8_t* d = rowOf(job->dst, y);
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t t = static_cast<uint32_t>(loadSample<int32_t>(acc, x)) + loadSample<uint16_t>(add, x) -
                         loadSample<uint16_t>(sub, x);
      storeSample<int32_t>(acc, x, static_cast<int32_t>(t));
      const int64_t v = (static_cast<int64_t>(static_cast<int32_t>(t)) * m + (int64_t(1) << 30)) >> 31;
      storeSample<uint16_t>(d, x, static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)));
    }
  }
  return KEL_COM_OK;
}

#define KEL_LINESUM_TASK(fn) {kel_com_Task_itemBatch<fn>, KEL_COM_TASK_SERIAL(fn), 1}

}  // namespace

extern "C" const kel_com_TaskDesc kel_com_LineSum_tasks[KEL_COM_LINESUM_TASK_COUNT] = {
    KEL_LINESUM_TASK((rowMean<uint8_t, 1>)),
    KEL_LINESUM_TASK(columnMean8<1>),
    KEL_LINESUM_TASK((rowMean<uint8_t, 2>)),
    KEL_LINESUM_TASK(columnMean8<2>),
    KEL_LINESUM_TASK((rowMean<uint16_t, 1>)),
    KEL_LINESUM_TASK(columnMean16),
    KEL_LINESUM_TASK((rowSum<uint16_t, uint8_t>)),
    KEL_LINESUM_TASK((columnSum<uint16_t, uint16_t>)),
    KEL_LINESUM_TASK((rowSum<int32_t, uint8_t>)),
    KEL_LINESUM_TASK((columnSum<int32_t, int32_t>)),
    KEL_LINESUM_TASK((rowSum<uint16_t, uint16_t>)),
    KEL_LINESUM_TASK((rowSum<int32_t, uint16_t>)),
    KEL_LINESUM_TASK((rowSum<int32_t, int32_t>)),
    KEL_LINESUM_TASK((rowSum<float, float>)),
    KEL_LINESUM_TASK((columnSum<float, float>)),
    KEL_LINESUM_TASK((columnSum<uint16_t, uint8_t>)),
    KEL_LINESUM_TASK((columnSum<int32_t, uint16_t>)),
};

namespace {

// ---------------------------------------------------------------- diagonals

// The clamped window of every pixel summed directly along (dy, dx): serves
// images smaller than the recurrences need.
template <typename TOut, typename TIn>
void directionSumDirect(kel_com_Image* dst, const kel_com_Image* src, int32_t r, int32_t dy, int32_t dx) {
  typedef typename AccOf<TOut>::type Acc;
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = rowOf(dst, y);
    for (int32_t x = 0; x < w; ++x) {
      int32_t kb, kf;
      kel_com_LineSum_reach(w, h, x, y, dy, dx, &kb, &kf);
      Acc t = 0;
      for (int32_t k = -r; k <= r; ++k) {
        const int32_t kk = k < -kb ? -kb : (k > kf ? kf : k);
        t += static_cast<Acc>(loadSample<TIn>(rowOf(src, y + kk * dy), x + kk * dx));
      }
      storeSample<TOut>(d, x, narrow<TOut>(t));
    }
  }
}

// Samples and sums of the down-right diagonals; the down-left ones are those
// of the image read right to left (mirrored columns).
template <typename TOut, typename TIn, bool anti>
struct DiagonalAccess {
  typedef typename AccOf<TOut>::type Acc;
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t w;
  int32_t col(int32_t x) const { return anti ? w - 1 - x : x; }
  Acc S(int32_t y, int32_t x) const { return static_cast<Acc>(loadSample<TIn>(rowOf(src, y), col(x))); }
  Acc D(int32_t y, int32_t x) const { return static_cast<Acc>(loadSample<TOut>(rowOf(dst, y), col(x))); }
  void put(int32_t y, int32_t x, Acc t) const { storeSample<TOut>(rowOf(dst, y), col(x), narrow<TOut>(t)); }
};

// Row y >= 1 but its first column from the row above: each window is its
// upper-left neighbour's moved one step down the line, the steps limited by
// the image's edges.
template <typename A>
void diagonalStep(const A& v, int32_t r, int32_t h, int32_t y) {
  const int32_t fy = h - 1 - y < r ? h - 1 - y : r, by = y - 1 < r ? y - 1 : r;
  for (int32_t x = 1; x < v.w; ++x) {
    const int32_t f = v.w - 1 - x < fy ? v.w - 1 - x : fy;
    const int32_t b = x - 1 < by ? x - 1 : by;
    typename A::Acc t = v.D(y - 1, x - 1);
    t += v.S(y + f, x + f);
    t -= v.S(y - 1 - b, x - 1 - b);
    v.put(y, x, t);
  }
}

// Down-right (anti = false) or down-left (anti = true) diagonal sums in three
// phases: the first row, the first (last) column, then every other pixel from
// its upper-left (upper-right) neighbour, whose window lies on the same line.
// Needs W >= 2R + 2 and H >= R + 2.
template <typename TOut, typename TIn, bool anti>
void diagonalSum(kel_com_Image* dst, const kel_com_Image* src, int32_t r) {
  typedef typename AccOf<TOut>::type Acc;
  const int32_t w = src->width, h = src->height;
  const DiagonalAccess<TOut, TIn, anti> v = {dst, src, w};
  auto S = [&](int32_t y, int32_t x) { return v.S(y, x); };
  auto D = [&](int32_t y, int32_t x) { return v.D(y, x); };
  auto put = [&](int32_t y, int32_t x, Acc t) { v.put(y, x, t); };
  const Acc r1 = static_cast<Acc>(r + 1), l = static_cast<Acc>(2 * r + 1);
  // 1. Row 0.
  for (int32_t x = 0; x < w - 1; ++x) put(0, x, r1 * S(0, x));
  put(0, w - 1, l * S(0, w - 1));
  for (int32_t m = 1; m <= r; ++m) {
    for (int32_t x = 0; x <= w - 2 - m; ++x) put(0, x, D(0, x) + S(m, x + m));
    put(0, w - 1 - m, D(0, w - 1 - m) + static_cast<Acc>(r + 1 - m) * S(m, w - 1));
  }
  // 2. Column 0, rows 1 .. H-1.
  for (int32_t y = 1; y < h - 1; ++y) put(y, 0, r1 * S(y, 0));
  put(h - 1, 0, l * S(h - 1, 0));
  for (int32_t k = 1; k <= r; ++k) {
    for (int32_t y = 1; y <= h - 2 - k; ++y) put(y, 0, D(y, 0) + S(y + k, k));
    put(h - 1 - k, 0, D(h - 1 - k, 0) + static_cast<Acc>(r + 1 - k) * S(h - 1, k));
  }
  // 3. The rest from the neighbour up the line.
  for (int32_t y = 1; y < h; ++y) diagonalStep(v, r, h, y);
}

// Rows [y0, y1) of the diagonal sums on their own: the band's first row and
// every row's first column summed directly over their clamped windows, the
// rest from the neighbour up the line as in diagonalSum. Integer sums wrap the
// same way either way, so the bands give diagonalSum's values exactly.
template <typename TOut, typename TIn, bool anti>
void diagonalBand(kel_com_Image* dst, const kel_com_Image* src, int32_t r, int32_t y0, int32_t y1) {
  typedef typename AccOf<TOut>::type Acc;
  const int32_t w = src->width, h = src->height;
  const DiagonalAccess<TOut, TIn, anti> v = {dst, src, w};
  auto direct = [&](int32_t y, int32_t x) {
    const int32_t kb = y < x ? y : x;
    const int32_t kf = h - 1 - y < w - 1 - x ? h - 1 - y : w - 1 - x;
    Acc t = 0;
    for (int32_t k = -r; k <= r; ++k) {
      const int32_t kk = k < -kb ? -kb : (k > kf ? kf : k);
      t += v.S(y + kk, x + kk);
    }
    v.put(y, x, t);
  };
  for (int32_t x = 0; x < w; ++x) direct(y0, x);
  for (int32_t y = y0 + 1; y < y1; ++y) {
    direct(y, 0);
    diagonalStep(v, r, h, y);
  }
}

struct DiagonalBandJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t radius;
  void (*band)(kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int32_t);
};

kel_com_Status diagonalBandItem(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const DiagonalBandJob* job = static_cast<const DiagonalBandJob*>(arg);
  const int32_t n = tctx != NULL && tctx->count > 0 ? tctx->count : 1, h = job->src->height;
  const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(k) * h / n);
  const int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(k + 1) * h / n);
  if (y0 < y1) job->band(job->dst, job->src, job->radius, y0, y1);
  return KEL_COM_OK;
}

const kel_com_TaskDesc kDiagonalBandTask = {kel_com_Task_itemBatch<diagonalBandItem>,
                                            KEL_COM_TASK_SERIAL(diagonalBandItem), 1};

// ----------------------------------------------------------- format pairs

inline int32_t pairKey(const kel_com_Image* dst, const kel_com_Image* src) {
  return static_cast<int32_t>(dst->format) << 8 | static_cast<int32_t>(src->format);
}
constexpr int32_t key(int32_t d, int32_t s) { return d << 8 | s; }
constexpr int32_t kU8 = KEL_COM_PF_UINT8, kU16 = KEL_COM_PF_UINT16, kI32 = KEL_COM_PF_INT32,
                  kF = KEL_COM_PF_FLOAT, kU88 = KEL_COM_PF_UINT88;

bool usable(const kel_com_Image* img) {
  return img->plane[0] != NULL && img->width > 0 && img->height > 0 && img->stride[0] > 0;
}

// NULL images, a negative radius, empty images or differing sizes.
kel_com_Status checkPair(const kel_com_Image* dst, const kel_com_Image* src, int32_t radius) {
  if (dst == NULL || src == NULL || radius < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst) || !usable(src) || dst->width != src->width || dst->height != src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

int rowTask(int32_t k) {
  switch (k) {
    case key(kU16, kU8): return KEL_COM_LINESUM_ROW_SUM_8TO16;
    case key(kU16, kU16): return KEL_COM_LINESUM_ROW_SUM_16TO16;
    case key(kI32, kU8): return KEL_COM_LINESUM_ROW_SUM_8TO32;
    case key(kI32, kU16): return KEL_COM_LINESUM_ROW_SUM_16TO32;
    case key(kI32, kI32): return KEL_COM_LINESUM_ROW_SUM_32TO32;
    case key(kF, kF): return KEL_COM_LINESUM_ROW_SUM_FLOAT;
    default: return -1;
  }
}

// Column task and its stripe count for the pairs the column sums serve.
int columnTask(int32_t k, int32_t* stripes) {
  switch (k) {
    case key(kU16, kU8): *stripes = 8; return KEL_COM_LINESUM_COLUMN_SUM_8TO16;
    case key(kU16, kU16): *stripes = 1; return KEL_COM_LINESUM_COLUMN_SUM_16TO16;
    case key(kI32, kU16): *stripes = 8; return KEL_COM_LINESUM_COLUMN_SUM_16TO32;
    case key(kI32, kI32): *stripes = 1; return KEL_COM_LINESUM_COLUMN_SUM_32TO32;
    case key(kF, kF): *stripes = 1; return KEL_COM_LINESUM_COLUMN_SUM_FLOAT;
    default: return -1;
  }
}

kel_com_Status runRows(kel_com_Image* dst, kel_com_Image* src, int32_t radius, kel_com_TaskScheduler* sched,
                       int32_t only) {
  kel_com_Status st = checkPair(dst, src, radius);
  if (st != KEL_COM_OK) return st;
  const int32_t k = pairKey(dst, src);
  const int task = rowTask(k);
  // (INT32, UINT8) has a row job for the area sums but is no pair of the rows.
  if (task < 0 || k == key(kI32, kU8) || (only >= 0 && k != only)) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_LineSumJob job = {dst, src, radius};
  return kel_com_Task_parallelFor(sched, &kel_com_LineSum_tasks[task], &job, src->height);
}

kel_com_Status runColumns(kel_com_Image* dst, kel_com_Image* src, int32_t radius, kel_com_TaskScheduler* sched,
                          int32_t only) {
  kel_com_Status st = checkPair(dst, src, radius);
  if (st != KEL_COM_OK) return st;
  const int32_t k = pairKey(dst, src);
  int32_t stripes = 1;
  const int task = columnTask(k, &stripes);
  if (task < 0 || (only >= 0 && k != only)) return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_LineSumJob job = {dst, src, radius};
  return kel_com_Task_parallelFor(sched, &kel_com_LineSum_tasks[task], &job, stripes);
}

template <bool anti>
kel_com_Status runDiagonal(kel_com_Image* dst, kel_com_Image* src, int32_t r) {
  kel_com_Status st = checkPair(dst, src, r);
  if (st != KEL_COM_OK) return st;
  const int32_t w = src->width, h = src->height;
  const bool direct = w < 2 * r + 2 || h < r + 2;
  const int32_t dx = anti ? -1 : 1;
#define KEL_LINESUM_DIAG(TO, TI)                       \
  (direct ? directionSumDirect<TO, TI>(dst, src, r, 1, dx) \
          : diagonalSum<TO, TI, anti>(dst, src, r))
  switch (pairKey(dst, src)) {
    case key(kU16, kU8): KEL_LINESUM_DIAG(uint16_t, uint8_t); break;
    case key(kU16, kU16): KEL_LINESUM_DIAG(uint16_t, uint16_t); break;
    case key(kI32, kU8): KEL_LINESUM_DIAG(int32_t, uint8_t); break;
    case key(kI32, kU16): KEL_LINESUM_DIAG(int32_t, uint16_t); break;
    case key(kI32, kI32): KEL_LINESUM_DIAG(int32_t, int32_t); break;
    case key(kF, kF): KEL_LINESUM_DIAG(float, float); break;
    default: return KEL_COM_ERROR_UNSUPPORTED;
  }
#undef KEL_LINESUM_DIAG
  return KEL_COM_OK;
}

template <bool anti>
kel_com_Status runDiagonalBands(kel_com_Image* dst, kel_com_Image* src, int32_t r, kel_com_TaskScheduler* sched) {
  kel_com_Status st = checkPair(dst, src, r);
  if (st != KEL_COM_OK) return st;
  const int32_t w = src->width, h = src->height;
  void (*band)(kel_com_Image*, const kel_com_Image*, int32_t, int32_t, int32_t) = NULL;
  switch (pairKey(dst, src)) {
    case key(kU16, kU8): band = diagonalBand<uint16_t, uint8_t, anti>; break;
    case key(kU16, kU16): band = diagonalBand<uint16_t, uint16_t, anti>; break;
    case key(kI32, kU8): band = diagonalBand<int32_t, uint8_t, anti>; break;
    case key(kI32, kU16): band = diagonalBand<int32_t, uint16_t, anti>; break;
    case key(kI32, kI32): band = diagonalBand<int32_t, int32_t, anti>; break;
    default: break;  // float sums depend on their order: one band
  }
  // A scheduler that is not running would run no band and report success.
  if (sched != NULL && (sched->state.load() & 1u) == 0) sched = NULL;
  const int32_t threads = sched != NULL ? kel_com_TaskScheduler_getThreadCount(sched) : 1;
  // Each band sums its first row directly: bands of at least 8 rows.
  int32_t n = 2 * threads;
  if (n > h / 8) n = h / 8;
  if (band == NULL || n < 2 || w < 2 * r + 2 || h < r + 2) return runDiagonal<anti>(dst, src, r);
  DiagonalBandJob job = {dst, src, r, band};
  return kel_com_Task_parallelFor(sched, &kDiagonalBandTask, &job, n);
}

kel_com_Status runArea(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp, int32_t radius,
                       kel_com_TaskScheduler* sched, int32_t only) {
  kel_com_Status st = checkPair(dst, src, radius);
  if (st != KEL_COM_OK) return st;
  if (tmp == NULL || checkPair(tmp, src, radius) != KEL_COM_OK) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t k = pairKey(dst, src);
  const int rows = rowTask(k);
  int32_t stripes = 1;
  const int cols = columnTask(key(dst->format, dst->format), &stripes);
  if (rows < 0 || cols < 0 || tmp->format != dst->format || (only >= 0 && k != only))
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_LineSumJob job = {tmp, src, radius};
  if ((st = kel_com_Task_parallelFor(sched, &kel_com_LineSum_tasks[rows], &job, src->height)) != KEL_COM_OK)
    return st;
  job.dst = dst;
  job.src = tmp;
  return kel_com_Task_parallelFor(sched, &kel_com_LineSum_tasks[cols], &job, 1);
}

kel_com_Status runAreaMean(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp, kel_com_Image* acc,
                           int32_t windowWidth, int32_t windowHeight, kel_com_TaskScheduler* sched,
                           int32_t format, int rowTaskIndex, int columnTaskIndex, int32_t accFormat) {
  if (windowWidth < 0 || windowHeight < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = checkPair(dst, src, 0);
  if (st != KEL_COM_OK) return st;
  if (tmp == NULL || acc == NULL || checkPair(tmp, src, 0) != KEL_COM_OK || !usable(acc))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != format || src->format != format || tmp->format != format || acc->format != accFormat)
    return KEL_COM_ERROR_UNSUPPORTED;
  if (acc->width < src->width) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_LineSumJob rows = {tmp, src, windowWidth >> 1};
  if ((st = kel_com_Task_parallelFor(sched, &kel_com_LineSum_tasks[rowTaskIndex], &rows, src->height)) !=
      KEL_COM_OK)
    return st;
  kel_com_LineMeanColumnJob cols = {dst, tmp, acc, windowHeight >> 1};
  return kel_com_Task_parallelFor(sched, &kel_com_LineSum_tasks[columnTaskIndex], &cols, 8);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_LineSum_rows(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                    kel_com_TaskScheduler* sched) {
  return runRows(dst, src, radius, sched, -1);
}

kel_com_Status kel_com_LineSum_columns(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                       kel_com_TaskScheduler* sched) {
  return runColumns(dst, src, radius, sched, -1);
}

kel_com_Status kel_com_LineSum_diagonal(kel_com_Image* dst, kel_com_Image* src, int32_t radius) {
  return runDiagonal<false>(dst, src, radius);
}

kel_com_Status kel_com_LineSum_antiDiagonal(kel_com_Image* dst, kel_com_Image* src, int32_t radius) {
  return runDiagonal<true>(dst, src, radius);
}

}  // extern "C"

kel_com_Status kel_com_filter::lineSumDiagonalBands(kel_com_Image* dst, kel_com_Image* src, int32_t radius,
                                                    bool anti, kel_com_TaskScheduler* sched) {
  return anti ? runDiagonalBands<true>(dst, src, radius, sched) : runDiagonalBands<false>(dst, src, radius, sched);
}

extern "C" {

kel_com_Status kel_com_LineSum_area(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp, int32_t radius,
                                    kel_com_TaskScheduler* sched) {
  return runArea(dst, src, tmp, radius, sched, -1);
}

#define KEL_LINESUM_AREA_ENTRY(name, d, s)                                                          \
  kel_com_Status kel_com_LineSum_##name(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp, \
                                        int32_t radius, kel_com_TaskScheduler* sched) {            \
    return runArea(dst, src, tmp, radius, sched, key(d, s));                                      \
  }
KEL_LINESUM_AREA_ENTRY(area8to16, kU16, kU8)
KEL_LINESUM_AREA_ENTRY(area16to16, kU16, kU16)
KEL_LINESUM_AREA_ENTRY(area8to32, kI32, kU8)
KEL_LINESUM_AREA_ENTRY(area16to32, kI32, kU16)
KEL_LINESUM_AREA_ENTRY(area32to32, kI32, kI32)
KEL_LINESUM_AREA_ENTRY(areaFloat, kF, kF)
#undef KEL_LINESUM_AREA_ENTRY

#define KEL_LINESUM_LINE_ENTRY(name, run, d, s)                                                      \
  kel_com_Status kel_com_LineSum_##name(kel_com_Image* dst, kel_com_Image* src, int32_t radius,     \
                                        kel_com_TaskScheduler* sched) {                             \
    return run(dst, src, radius, sched, key(d, s));                                                 \
  }
KEL_LINESUM_LINE_ENTRY(rows8to16, runRows, kU16, kU8)
KEL_LINESUM_LINE_ENTRY(rows16to16, runRows, kU16, kU16)
KEL_LINESUM_LINE_ENTRY(rows16to32, runRows, kI32, kU16)
KEL_LINESUM_LINE_ENTRY(rows32to32, runRows, kI32, kI32)
KEL_LINESUM_LINE_ENTRY(rowsFloat, runRows, kF, kF)
KEL_LINESUM_LINE_ENTRY(columns8to16, runColumns, kU16, kU8)
KEL_LINESUM_LINE_ENTRY(columns16to16, runColumns, kU16, kU16)
KEL_LINESUM_LINE_ENTRY(columns16to32, runColumns, kI32, kU16)
KEL_LINESUM_LINE_ENTRY(columns32to32, runColumns, kI32, kI32)
KEL_LINESUM_LINE_ENTRY(columnsFloat, runColumns, kF, kF)
#undef KEL_LINESUM_LINE_ENTRY

kel_com_Status kel_com_LineSum_areaMean8(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                         kel_com_Image* acc, int32_t windowWidth, int32_t windowHeight,
                                         kel_com_TaskScheduler* sched) {
  return runAreaMean(dst, src, tmp, acc, windowWidth, windowHeight, sched, kU8, KEL_COM_LINESUM_ROW_MEAN8,
                     KEL_COM_LINESUM_COLUMN_MEAN8, kU16);
}

kel_com_Status kel_com_LineSum_areaMean88(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          kel_com_Image* acc, int32_t windowWidth, int32_t windowHeight,
                                          kel_com_TaskScheduler* sched) {
  return runAreaMean(dst, src, tmp, acc, windowWidth, windowHeight, sched, kU88, KEL_COM_LINESUM_ROW_MEAN88,
                     KEL_COM_LINESUM_COLUMN_MEAN88, KEL_COM_PF_UINT1616);
}

kel_com_Status kel_com_LineSum_areaMean16(kel_com_Image* dst, kel_com_Image* src, kel_com_Image* tmp,
                                          kel_com_Image* acc, int32_t windowWidth, int32_t windowHeight,
                                          kel_com_TaskScheduler* sched) {
  return runAreaMean(dst, src, tmp, acc, windowWidth, windowHeight, sched, kU16, KEL_COM_LINESUM_ROW_MEAN16,
                     KEL_COM_LINESUM_COLUMN_MEAN16, kI32);
}

}  // extern "C"
