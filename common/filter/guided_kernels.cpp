// Row kernels of the guided filter: window and block coefficients, squared-guide
// pre-smoothing, side-window combination and the second-pass guide rebuild.
// Where the 8-bit kernels divide by the vector unit's reciprocal estimate, the
// results follow it to the bit (common/base/arm_recip.h).
#include "common/filter/guided_kernels.h"

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "common/base/arm_recip.h"
#include "common/base/arm_semantics.h"
#include "common/filter/guided_filter.h"
#include "common/filter/guided_recip.h"
#include "common/filter/guided_rows_vec.h"
#include "common/filter/line_sum.h"
#include "common/image/sample_io.h"

static_assert(offsetof(kel_com_GuidedSquareSmoothJob, shift) == offsetof(kel_com_GuidedCoefJob, windowLength),
              "the smoothing record shares the coefficient record's layout");
static_assert(offsetof(kel_com_GuidedSquareSmoothJob, eps) == offsetof(kel_com_GuidedCoefJob, eps),
              "the smoothing record shares the coefficient record's layout");

namespace {

using kel_com_image::loadSample;
using kel_com_image::storeSample;

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

inline uint32_t minU(uint32_t a, uint32_t b) { return a < b ? a : b; }

// trunc(x) saturated to 0 .. limit, NaN 0: the vector unit's conversion and
// saturating narrowing.
inline uint32_t truncSat(float x, uint32_t limit) { return minU(kel_com_Arm_floatToUint32(x), limit); }

// ------------------------------------------------------ window coefficients

// Mean and variance of one window in full-resolution units.
struct Moments {
  float m, v;
};
inline Moments moments(float k, uint32_t sum, uint32_t sumSq) {
  Moments r;
  r.m = k * static_cast<float>(sum);
  const float mm = r.m * r.m;
  r.v = k * static_cast<float>(sumSq) - mm;
  if (r.v <= 0.0f) r.v = 0.0f;
  return r;
}

inline float windowScale(const kel_com_GuidedCoefJob* job) {
  return 1.0f / static_cast<float>(job->windowLength << (2 * job->shift));
}

// Q7 gains and offsets of the integer classes from sums of type TSum (UINT16,
// or INT32 read as unsigned). The byte kernels divide the first floor(W/8)*8
// pixels of a row by the reciprocal estimate, the rest exactly.
struct CoefParams {
  int32_t body;  // columns below it divide by the estimate
  uint32_t limit;
  float k, eps;
};

template <typename TSum, typename TOut, bool kEstimates>
CoefParams coefParams(const kel_com_GuidedCoefJob* job) {
  const int32_t w = job->a->width;
  return CoefParams{kEstimates ? (w & ~7) : 0, sizeof(TOut) == 1 ? 255u : 65535u, windowScale(job), job->eps};
}

// Elements [0, n) by a vector body that returns how many it did and stops
// at a group it declines; the scalar body takes the next `group` elements
// from there, and the vector body the rest again.
template <class Vec, class Scalar>
void vectorFirst(int32_t n, int32_t group, Vec vec, Scalar scalar) {
  int32_t i = 0;
  while (i < n) {
    i += vec(i);
    const int32_t stop = i + group < n ? i + group : n;
    for (; i < stop; ++i) scalar(i);
  }
}

// Column x0 + i of a and b from sums s[i] and q[i].
template <typename TSum, typename TOut, bool kEstimates>
void coefPixel(const CoefParams& p, const uint8_t* s, const uint8_t* q, uint8_t* a, uint8_t* b, int32_t x0,
               int32_t i) {
  const int32_t x = x0 + i;
  const Moments mo = moments(p.k, static_cast<uint32_t>(loadSample<TSum>(s, i)),
                             static_cast<uint32_t>(loadSample<int32_t>(q, i)));
  float gain;
  if (x < p.body) {
    gain = mo.v * kel_com_filter::guidedRecipEstimate(mo.v + p.eps);
    // a + 1/256 to fixed point with 7 fraction bits, truncated; low byte kept
    storeSample<TOut>(a, x, static_cast<TOut>(kel_com_Arm_floatToUint32((gain + 0.00390625f) * 128.0f)));
  } else {
    gain = mo.v / (mo.v + p.eps);
    storeSample<TOut>(a, x, static_cast<TOut>(kel_com_Arm_floatToUint32(gain * 128.0f + 0.5f)));
  }
  storeSample<TOut>(b, x, static_cast<TOut>(truncSat(mo.m * (1.0f - gain) + 0.5f, p.limit)));
}

// Columns x0 .. x0 + n - 1 of a and b from sums s[0 .. n) and q[0 .. n).
template <typename TSum, typename TOut, bool kEstimates>
void coefSpan(const CoefParams& p, const uint8_t* s, const uint8_t* q, uint8_t* a, uint8_t* b, int32_t x0,
              int32_t n) {
  auto scalar = [&](int32_t i) { coefPixel<TSum, TOut, kEstimates>(p, s, q, a, b, x0, i); };
  if (std::is_same<TOut, uint8_t>::value && kEstimates) {
    // 16-bit sums, or 32-bit ones read as unsigned.
    typedef typename std::make_unsigned<TSum>::type TSumU;
    vectorFirst(n, 8, [&](int32_t j) {
      return kel_com_filter::guidedCoef8(reinterpret_cast<const TSumU*>(s) + j,
                                         reinterpret_cast<const uint32_t*>(q) + j, a, b, x0 + j, n - j, p.body, p.k,
                                         p.eps);
    }, scalar);
    return;
  }
  if (std::is_same<TSum, uint16_t>::value && std::is_same<TOut, uint16_t>::value && !kEstimates) {
    vectorFirst(n, 8, [&](int32_t j) {
      return kel_com_filter::guidedCoef16(reinterpret_cast<const uint16_t*>(s) + j,
                                          reinterpret_cast<const uint32_t*>(q) + j,
                                          reinterpret_cast<uint16_t*>(a) + x0 + j,
                                          reinterpret_cast<uint16_t*>(b) + x0 + j, n - j, p.k, p.eps);
    }, scalar);
    return;
  }
  for (int32_t i = 0; i < n; ++i) scalar(i);
}

template <typename TSum, typename TOut, bool kEstimates>
kel_com_Status coefInt(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedCoefJob* job = static_cast<const kel_com_GuidedCoefJob*>(arg);
  coefSpan<TSum, TOut, kEstimates>(coefParams<TSum, TOut, kEstimates>(job), rowOf(job->sum, y), rowOf(job->sumSq, y),
                                   rowOf(job->a, y), rowOf(job->b, y), 0, job->a->width);
  return KEL_COM_OK;
}

// ------------------------------------------- window sums fused with the gains

// Steps (dy, dx) of rows, columns, diagonals and anti-diagonals.
constexpr int32_t kDirectionStep[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};

// The sum of the 2R + 1 samples along (dy, dx) centred on (x, y), the steps
// limited to where the line leaves the image: its end sample repeats.
template <typename T>
uint32_t clampedWindow(const kel_com_Image* img, int32_t x, int32_t y, int32_t r, int32_t dy, int32_t dx) {
  int32_t kb, kf;
  kel_com_LineSum_reach(img->width, img->height, x, y, dy, dx, &kb, &kf);
  uint32_t t = 0;
  for (int32_t k = -r; k <= r; ++k) {
    const int32_t kk = k < -kb ? -kb : (k > kf ? kf : k);
    t += static_cast<uint32_t>(loadSample<T>(rowOf(img, y + kk * dy), x + kk * dx));
  }
  return t;
}

// Row y of the four directions' gains and offsets, each direction's window
// sums formed a chunk of columns at a time on the stack: TGuide and TSquare
// are the reduced guide's and squares' types, TSum the sums' (the guide's
// sums wrap at its width as the sums images would hold them).
template <typename TGuide, typename TSquare, typename TSum>
kel_com_Status directionsRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedDirectionsJob* job = static_cast<const kel_com_GuidedDirectionsJob*>(arg);
  const kel_com_Image* g = job->guide;
  const kel_com_Image* q = job->square;
  const int32_t w = g->width, h = g->height, r = job->radius;
  if (r < 0 || r > KEL_COM_GUIDED_MAX_RADIUS) return KEL_COM_ERROR_BAD_ARGUMENT;
  constexpr int32_t kChunk = 256;
  TSum gs[kChunk];
  uint32_t qs[kChunk];
  for (int dir = 0; dir < 4; ++dir) {
    const int32_t dy = kDirectionStep[dir][0], dx = kDirectionStep[dir][1];
    const kel_com_GuidedCoefJob cj = {job->a[dir], job->b[dir], NULL, NULL, job->windowLength, job->eps, job->shift};
    const CoefParams p = coefParams<TSum, uint8_t, true>(&cj);
    uint8_t* a = rowOf(job->a[dir], y);
    uint8_t* b = rowOf(job->b[dir], y);
    // Columns [lo, hi) read their whole window without a limited step; the
    // columns direction only ever repeats rows, which its row pointers do.
    int32_t lo = dx == 0 ? 0 : r, hi = dx == 0 ? w : w - r;
    if (dy != 0 && dx != 0 && (y < r || y > h - 1 - r)) lo = hi = 0;
    const TGuide* gRow[2 * KEL_COM_GUIDED_MAX_RADIUS + 1];
    const TSquare* qRow[2 * KEL_COM_GUIDED_MAX_RADIUS + 1];
    if (hi > lo) {
      for (int32_t k = -r; k <= r; ++k) {
        int32_t yk = y + k * dy;
        yk = yk < 0 ? 0 : (yk > h - 1 ? h - 1 : yk);
        gRow[k + r] = reinterpret_cast<const TGuide*>(rowOf(g, yk));
        qRow[k + r] = reinterpret_cast<const TSquare*>(rowOf(q, yk));
      }
    }
    for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
      const int32_t n = w - x0 < kChunk ? w - x0 : kChunk;
      const int32_t f0 = lo < x0 ? x0 : (lo > x0 + n ? x0 + n : lo);
      const int32_t f1 = hi < f0 ? f0 : (hi > x0 + n ? x0 + n : hi);
      for (int32_t x = x0; x < x0 + n; ++x) {
        if (x >= f0 && x < f1) continue;
        gs[x - x0] = static_cast<TSum>(clampedWindow<TGuide>(g, x, y, r, dy, dx));
        qs[x - x0] = clampedWindow<TSquare>(q, x, y, r, dy, dx);
      }
      if (f1 > f0) {
        const int32_t m = f1 - f0;
        TSum* gd = gs + (f0 - x0);
        uint32_t* qd = qs + (f0 - x0);
        for (int32_t i = 0; i < m; ++i) {
          gd[i] = 0;
          qd[i] = 0;
        }
        for (int32_t k = -r; k <= r; ++k) {
          const TGuide* gk = gRow[k + r] + (f0 + k * dx);
          const TSquare* qk = qRow[k + r] + (f0 + k * dx);
          for (int32_t i = 0; i < m; ++i) {
            gd[i] = static_cast<TSum>(gd[i] + gk[i]);
            qd[i] += static_cast<uint32_t>(qk[i]);
          }
        }
      }
      coefSpan<TSum, uint8_t, true>(p, reinterpret_cast<const uint8_t*>(gs), reinterpret_cast<const uint8_t*>(qs), a,
                                    b, x0, n);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status coefFloat(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedCoefJob* job = static_cast<const kel_com_GuidedCoefJob*>(arg);
  const int32_t w = job->a->width;
  const float k = windowScale(job), eps = job->eps / 65025.0f;  // eps in 8-bit units squared
  const uint8_t* s = rowOf(job->sum, y);
  const uint8_t* q = rowOf(job->sumSq, y);
  uint8_t* a = rowOf(job->a, y);
  uint8_t* b = rowOf(job->b, y);
  int32_t x = kel_com_filter::guidedCoefFloat(reinterpret_cast<const float*>(s), reinterpret_cast<const float*>(q),
                                              reinterpret_cast<float*>(a), reinterpret_cast<float*>(b), w, k, eps);
  for (; x < w; ++x) {
    const float m = k * loadSample<float>(s, x);
    const float mm = m * m;
    float v = k * loadSample<float>(q, x) - mm;
    if (v <= 0.0f) v = 0.0f;
    const float gain = v / (v + eps);
    storeSample<float>(a, x, gain);
    storeSample<float>(b, x, m * (1.0f - gain));
  }
  return KEL_COM_OK;
}

// ------------------------------------------------------- block coefficients

kel_com_Status blockCoef(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedBlockCoefJob* job = static_cast<const kel_com_GuidedBlockCoefJob*>(arg);
  const int32_t w = job->a->width, body = w & ~7, s2 = 2 * job->shift;
  const uint32_t n = 1u << s2;
  const float epsNN = job->eps * static_cast<float>(n * n);
  const uint8_t* s = rowOf(job->sum, y);
  const uint8_t* q = rowOf(job->sumSq, y);
  uint8_t* a = rowOf(job->a, y);
  uint8_t* b = rowOf(job->b, y);
  auto scalar = [&](int32_t x) {
    const uint32_t sum = loadSample<uint16_t>(s, x);
    const uint32_t t = n * static_cast<uint32_t>(loadSample<int32_t>(q, x)) - sum * sum;  // N^2 x variance
    const float tf = static_cast<float>(t), den = tf + epsNN;
    const float gain = x < body ? tf * kel_com_filter::guidedRecipEstimate(den) : tf / den;
    const uint32_t A = truncSat(gain * 128.0f, 255);
    const uint32_t m8 = minU((sum + (n >> 1)) >> s2, 255);
    const int32_t B = ((128 - static_cast<int32_t>(A)) * static_cast<int32_t>(m8) + 64) >> 7;
    a[x] = static_cast<uint8_t>(A);
    b[x] = static_cast<uint8_t>(B < 0 ? 0 : (B > 255 ? 255 : B));
  };
  // The vector body serves the estimated columns only.
  vectorFirst(w, 8, [&](int32_t x) {
    return x >= body ? 0
                     : kel_com_filter::guidedBlockCoef(reinterpret_cast<const uint16_t*>(s) + x,
                                                       reinterpret_cast<const uint32_t*>(q) + x, a + x, b + x,
                                                       body - x, s2, epsNN);
  }, scalar);
  return KEL_COM_OK;
}

// --------------------------------------------------- squared-guide smoothing

// Band i of n: ceil(H / n) rows. Where the block is flat the square moves to
// g*g / N, where it varies it stays. TGuide UINT16 divides its first
// floor(W/4)*4 pixels by the reciprocal estimate.
template <typename TGuide, typename TSquare>
kel_com_Status squareSmooth(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx) {
  const kel_com_GuidedSquareSmoothJob* job = static_cast<const kel_com_GuidedSquareSmoothJob*>(arg);
  const int32_t h = job->guide->height, w = job->guide->width, n = tctx->count > 0 ? tctx->count : 1;
  const int32_t band = (h + n - 1) / n;
  const int32_t y0 = item * band, y1 = (item + 1) * band < h ? (item + 1) * band : h;
  const int32_t body = sizeof(TGuide) == 2 ? (w & ~3) : 0;
  const int32_t s2 = 2 * job->shift;
  const int64_t N = int64_t(1) << s2;
  const float epsNN = job->eps * static_cast<float>(N * N), invN = 1.0f / static_cast<float>(N);
  const uint32_t limit = sizeof(TSquare) == 2 ? 65535u : 0x7FFFFFFFu;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* g = rowOf(job->guide, y);
    uint8_t* sq = rowOf(job->square, y);
    auto vec = [&](int32_t x) -> int32_t {
      if (sizeof(TGuide) == 1)
        return kel_com_filter::guidedSquareSmooth8(g + x, reinterpret_cast<uint16_t*>(sq) + x, w - x, s2, epsNN,
                                                   invN);
      return kel_com_filter::guidedSquareSmooth16(reinterpret_cast<const uint16_t*>(g) + x,
                                                  reinterpret_cast<int32_t*>(sq) + x, x, w - x, body, s2, epsNN,
                                                  invN);
    };
    vectorFirst(w, 4, vec, [&](int32_t x) {
      const int64_t gv = loadSample<TGuide>(g, x);
      const int64_t qv = static_cast<int64_t>(loadSample<TSquare>(sq, x));
      const float t = static_cast<float>(static_cast<int32_t>(N * qv - gv * gv));
      const float den = t + epsNN;
      const float alpha = x < body ? t * kel_com_filter::guidedRecipEstimate(den) : t / den;
      const float beta = alpha * alpha;
      const float flat = invN * (1.0f - beta) * static_cast<float>(gv * gv);
      const float v = beta * static_cast<float>(qv) + flat;
      storeSample<TSquare>(sq, x, static_cast<TSquare>(truncSat(v + 0.5f, limit)));
    });
  }
  return KEL_COM_OK;
}

// ------------------------------------------------------------ combination

// The eight rays in summing order, with their image pair and sample offsets
// (row, column) in units of R.
enum Ray { kW, kNW, kN, kNE, kE, kSE, kS, kSW };
struct RayShape {
  int dir;  // 0 rows, 1 columns, 2 diagonal, 3 anti-diagonal
  int dy, dx;
};
constexpr RayShape kRays[8] = {{0, 0, -1}, {2, -1, -1}, {1, -1, 0}, {3, -1, 1},
                               {0, 0, 1},  {2, 1, 1},   {1, 1, 0},  {3, 1, -1}};

// Rays present for one column: by the row's north and south flags and the
// column's band.
inline uint32_t rayMask(bool north, bool south, bool west, bool east) {
  uint32_t m = 0;
  for (int k = 0; k < 8; ++k) {
    const RayShape& r = kRays[k];
    if ((r.dy < 0 && !north) || (r.dy > 0 && !south) || (r.dx < 0 && !west) || (r.dx > 0 && !east)) continue;
    m |= 1u << k;
  }
  return m;
}

struct Planes {
  const uint8_t* a[8];
  const uint8_t* b[8];
};

inline void rayRows(const kel_com_GuidedCombineJob* job, int32_t y, int32_t r, uint32_t mask, Planes* p) {
  kel_com_Image* const imgA[4] = {job->rowsA, job->columnsA, job->diagonalA, job->antiDiagonalA};
  kel_com_Image* const imgB[4] = {job->rowsB, job->columnsB, job->diagonalB, job->antiDiagonalB};
  for (int k = 0; k < 8; ++k) {
    p->a[k] = p->b[k] = NULL;
    if (!(mask & (1u << k))) continue;
    const RayShape& s = kRays[k];
    // Rows of the ray's centre; the column offset is applied per pixel.
    p->a[k] = rowOf(imgA[s.dir], y + s.dy * r);
    p->b[k] = rowOf(imgB[s.dir], y + s.dy * r);
  }
}

// Per class: the sample type, the sums' type, the weight of a ray from its
// gain, and the division of the weighted sums.
struct Combine8 {
  typedef uint8_t T;
  typedef uint32_t Acc;
  static constexpr bool kEstimates = true;
  static Acc weight(T a) {
    const uint32_t t = (128u - a) & 0xFFu;
    return t * t + t + 1u;
  }
  static void store(uint8_t* ao, uint8_t* bo, int32_t x, Acc sw, Acc swa, Acc swb, bool body,
                    kel_com_GuidedDivision division) {
    if (body) {
      const float sf = static_cast<float>(sw);
      float rcp = kel_com_filter::guidedRecipEstimate(sf);
      if (division == KEL_COM_GUIDED_REFINED) rcp = rcp * kel_com_Arm_recipStep(sf, rcp);
      ao[x] = static_cast<uint8_t>(truncSat(static_cast<float>(swa) * rcp + 0.5f, 255));
      bo[x] = static_cast<uint8_t>(truncSat(static_cast<float>(swb) * rcp + 0.5f, 255));
    } else {
      ao[x] = static_cast<uint8_t>(minU((swa + (sw >> 1)) / sw, 255));
      bo[x] = static_cast<uint8_t>(minU((swb + (sw >> 1)) / sw, 255));
    }
  }
};

// 16-bit weights and 32-bit sums, both wrapping.
struct Combine16 {
  typedef uint16_t T;
  typedef uint32_t Acc;
  static constexpr bool kEstimates = false;
  static Acc weight(T a) {
    const uint16_t t = static_cast<uint16_t>(128u - a);
    return static_cast<uint16_t>(t * t + t + 1u);
  }
  static void store(uint8_t* ao, uint8_t* bo, int32_t x, Acc sw, Acc swa, Acc swb, bool, kel_com_GuidedDivision) {
    storeSample<uint16_t>(ao, x, static_cast<uint16_t>(minU(kel_com_Arm_divUint32(swa + sw / 2, sw), 1023)));
    storeSample<uint16_t>(bo, x, static_cast<uint16_t>(minU(kel_com_Arm_divUint32(swb + sw / 2, sw), 65535)));
  }
};

// Sums over the rays in their listed order.
struct CombineFloat {
  typedef float T;
  typedef float Acc;
  static constexpr bool kEstimates = false;
  static Acc weight(T a) {
    const float d = 1.0f - a;
    return (d + 1e-12f) + d * d;
  }
  static void store(uint8_t* ao, uint8_t* bo, int32_t x, Acc sw, Acc swa, Acc swb, bool, kel_com_GuidedDivision) {
    storeSample<float>(ao, x, swa / sw);
    storeSample<float>(bo, x, swb / sw);
  }
};

template <class P>
void combineRow(const kel_com_GuidedCombineJob* job, int32_t y, bool north, bool south,
                kel_com_GuidedDivision division) {
  typedef typename P::T T;
  typedef typename P::Acc Acc;
  const int32_t w = job->aOut->width, r = job->windowLength >> 1;
  const int32_t bodyEnd = (!P::kEstimates || division == KEL_COM_GUIDED_EXACT) ? r : r + ((w - 2 * r) & ~7);
  uint8_t* ao = rowOf(job->aOut, y);
  uint8_t* bo = rowOf(job->bOut, y);
  Planes p;
  rayRows(job, y, r, rayMask(north, south, true, true), &p);
  // Rays by column band: [west present][east present].
  const uint32_t masks[2][2] = {{rayMask(north, south, false, false), rayMask(north, south, false, true)},
                                {rayMask(north, south, true, false), rayMask(north, south, true, true)}};
  // The middle columns divided by the estimate (refined in the middle rows,
  // alone in the border rows, whose missing rays have no row): the vector
  // body as far as it goes.
  int32_t vecFrom = 0, vecTo = 0;
  if (std::is_same<P, Combine8>::value && division != KEL_COM_GUIDED_EXACT && bodyEnd > r) {
    int32_t off[8];
    for (int k = 0; k < 8; ++k) off[k] = kRays[k].dx * r;
    vecFrom = r;
    vecTo = kel_com_filter::guidedCombine8(ao, bo, p.a, p.b, off, r, bodyEnd, division == KEL_COM_GUIDED_REFINED);
  }
  for (int32_t x = 0; x < w; ++x) {
    if (x == vecFrom && vecTo > vecFrom) x = vecTo;
    if (x >= w) break;
    const uint32_t mask = masks[x >= r][x < w - r];
    Acc sw = 0, swa = 0, swb = 0;
    for (int k = 0; k < 8; ++k) {
      if (!(mask & (1u << k))) continue;
      const int32_t c = x + kRays[k].dx * r;
      const T ak = loadSample<T>(p.a[k], c), bk = loadSample<T>(p.b[k], c);
      const Acc wk = P::weight(ak);
      sw += wk;
      swa += wk * static_cast<Acc>(ak);
      swb += wk * static_cast<Acc>(bk);
    }
    P::store(ao, bo, x, sw, swa, swb, x >= r && x < bodyEnd, division);
  }
}

// Middle rows: item j is row j + R with every ray present vertically.
template <class P, kel_com_GuidedDivision division>
kel_com_Status combineItem(void* arg, int32_t j, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedCombineJob* job = static_cast<const kel_com_GuidedCombineJob*>(arg);
  combineRow<P>(job, j + (job->windowLength >> 1), true, true, division);
  return KEL_COM_OK;
}

// ------------------------------------------------------------- second pass

kel_com_Status resum8(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedResumJob* job = static_cast<const kel_com_GuidedResumJob*>(arg);
  const int32_t w = job->guide->width;
  uint8_t* g = rowOf(job->guide, y);
  uint8_t* q = rowOf(job->square, y);
  const uint8_t* a = rowOf(job->a, y);
  const uint8_t* b = rowOf(job->b, y);
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t v = static_cast<uint8_t>(b[x] + ((a[x] * g[x] + 64u) >> 7));
    g[x] = v;
    storeSample<uint16_t>(q, x, static_cast<uint16_t>(v * v));
  }
  return KEL_COM_OK;
}

kel_com_Status resum16(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedResumJob* job = static_cast<const kel_com_GuidedResumJob*>(arg);
  const int32_t w = job->guide->width, s2 = 2 * job->shift;
  uint8_t* g = rowOf(job->guide, y);
  uint8_t* q = rowOf(job->square, y);
  const uint8_t* a = rowOf(job->a, y);
  const uint8_t* b = rowOf(job->b, y);
  for (int32_t x = 0; x < w; ++x) {
    const uint32_t av = a[x], bv = b[x], gv = loadSample<uint16_t>(g, x);
    const uint32_t qv = static_cast<uint32_t>(loadSample<int32_t>(q, x));
    const uint32_t a2 = (av * av + 64u) >> 7;
    const uint32_t sq = ((bv * bv) << s2) + ((qv * a2 + 2u * av * bv * gv + 64u) >> 7);
    storeSample<int32_t>(q, x, static_cast<int32_t>(sq));
    storeSample<uint16_t>(g, x, static_cast<uint16_t>((bv << s2) + ((av * gv + 64u) >> 7)));
  }
  return KEL_COM_OK;
}

kel_com_Status resumFloat(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_GuidedResumJob* job = static_cast<const kel_com_GuidedResumJob*>(arg);
  const int32_t w = job->guide->width;
  const float n = static_cast<float>(1 << (2 * job->shift));
  uint8_t* g = rowOf(job->guide, y);
  uint8_t* q = rowOf(job->square, y);
  const uint8_t* a = rowOf(job->a, y);
  const uint8_t* b = rowOf(job->b, y);
  for (int32_t x = 0; x < w; ++x) {
    const float av = loadSample<float>(a, x), bv = loadSample<float>(b, x);
    const float gv = loadSample<float>(g, x), qv = loadSample<float>(q, x);
    const float sq = ((av * av) * qv + gv * (2.0f * av * bv)) + (bv * bv) * n;
    storeSample<float>(q, x, sq);
    storeSample<float>(g, x, av * gv + bv * n);
  }
  return KEL_COM_OK;
}

#define KEL_GUIDED_TASK(fn) {kel_com_Task_itemBatch<fn>, KEL_COM_TASK_SERIAL(fn), 1}

}  // namespace

extern "C" const kel_com_TaskDesc kel_com_GuidedKernel_tasks[KEL_COM_GUIDED_TASK_COUNT] = {
    KEL_GUIDED_TASK((coefInt<uint16_t, uint8_t, true>)),
    KEL_GUIDED_TASK((coefInt<uint16_t, uint16_t, false>)),
    KEL_GUIDED_TASK((coefInt<int32_t, uint8_t, true>)),
    KEL_GUIDED_TASK(coefFloat),
    KEL_GUIDED_TASK((coefInt<uint16_t, uint8_t, true>)),
    KEL_GUIDED_TASK(coefFloat),
    KEL_GUIDED_TASK(blockCoef),
    KEL_GUIDED_TASK((squareSmooth<uint8_t, uint16_t>)),
    KEL_GUIDED_TASK((squareSmooth<uint16_t, int32_t>)),
    KEL_GUIDED_TASK((combineItem<Combine8, KEL_COM_GUIDED_REFINED>)),
    KEL_GUIDED_TASK((combineItem<Combine16, KEL_COM_GUIDED_EXACT>)),
    KEL_GUIDED_TASK((combineItem<CombineFloat, KEL_COM_GUIDED_EXACT>)),
    KEL_GUIDED_TASK(resum8),
    KEL_GUIDED_TASK(resum16),
    KEL_GUIDED_TASK(resumFloat),
};

kel_com_Status kel_com_GuidedDirections_row(void* arg, int32_t y, kel_com_TaskThreadCtx* tctx) {
  const kel_com_GuidedDirectionsJob* job = static_cast<const kel_com_GuidedDirectionsJob*>(arg);
  if (job->guide->format == KEL_COM_PF_UINT8) return directionsRow<uint8_t, uint16_t, uint16_t>(arg, y, tctx);
  return directionsRow<uint16_t, int32_t, uint16_t>(arg, y, tctx);
}

void kel_com_GuidedCombine_row(const kel_com_GuidedCombineJob* job, int32_t y, bool hasNorth, bool hasSouth,
                               kel_com_GuidedDivision division) {
  switch (job->aOut->format) {
    case KEL_COM_PF_UINT8: combineRow<Combine8>(job, y, hasNorth, hasSouth, division); break;
    case KEL_COM_PF_UINT16: combineRow<Combine16>(job, y, hasNorth, hasSouth, division); break;
    case KEL_COM_PF_FLOAT: combineRow<CombineFloat>(job, y, hasNorth, hasSouth, division); break;
    default: break;
  }
}
