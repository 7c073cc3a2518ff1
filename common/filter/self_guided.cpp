// Self-guided smoothing: four stages streamed down the image over 256-row
// rings (row sums, statistics, weighted row sums, coefficient means or the
// direct output), and the full and reduced-resolution drivers.
#include "common/filter/self_guided.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/filter/resample.h"
#include "common/filter/self_guided_vec.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"

namespace {

using namespace kel_com_filter;

// Each ring holds 256 rows, with row y at slot y % 256. With the stages 64 rows apart, rows a
// stage still has to read are never in the slots another stage writes in the same cycle.
constexpr int32_t kRing = 256;
// Rows each stage handles per cycle.
constexpr int32_t kChunk = 32;
constexpr int32_t kMaxRadius = 32;  // the 64-row lag between stages holds no more

template <typename T>
inline T* ringRow(const kel_com_Image* img, int32_t y) {
  // y must not be negative; callers clamp it.
  return reinterpret_cast<T*>(img->plane[0] + (ptrdiff_t)(y % kRing) * img->stride[0]);
}
template <typename T>
inline T* imgRow(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<T*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Horizontal windows are summed a span of columns at a time from a copy of
// the span's samples with r replicated or neighbouring samples on each side.
constexpr int32_t kSpan = 256;
constexpr int32_t kPadded = kSpan + 2 * kMaxRadius;

// pad[j] = in[clamp(x0 - r + j)] for j in [0, n + 2r).
void padSpan(uint8_t* pad, const uint8_t* in, int32_t W, int32_t x0, int32_t n, int32_t r) {
  // Example W = 10, x0 = 0, n = 4, r = 2: pad is in[0], in[0], then in[0..5]. The two positions
  // left of the image replicate column 0.
  const int32_t m = n + 2 * r;
  int32_t j = 0;
  for (; j < m && x0 - r + j < 0; ++j) pad[j] = in[0];
  // The copied run stops at the image's right edge or at the end of the pad, whichever comes
  // first; anything left replicates column W - 1.
  const int32_t inside = W - (x0 - r + j) < m - j ? W - (x0 - r + j) : m - j;
  if (inside > 0) {
    memcpy(pad + j, in + (x0 - r + j), (size_t)inside);
    j += inside;
  }
  for (; j < m; ++j) pad[j] = in[W - 1];
}

// out[i] = p[i] + ... + p[i + 2r] over a span, vector body first.
inline void window16(const uint16_t* p, uint16_t* out, int32_t n, int32_t r) {
  // The vector body returns how many outputs it wrote, and the scalar body finishes from there.
  sgWindow16_C(p, out, sgWindow16(p, out, n, r), n, r);
}
inline void window32(const uint16_t* p, int32_t* out, int32_t n, int32_t r) {
  sgWindow32_C(p, out, sgWindow32(p, out, n, r), n, r);
}

// ---- stage 1: row sums of I and I*I ------------------------------------------
kel_com_Status rowSums(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  // Stage 1, one row per task index: the horizontal (2r + 1)-sums of the row's samples and of
  // their squares, written to the row's ring slot. A 16-bit sum holds 65 x 255, and each square
  // fits 16 bits, but a window of squares needs 32.
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  const int32_t y = a->first + i, W = a->width, r = a->radius;
  const uint8_t* in = imgRow<uint8_t>(a->src, y);
  uint16_t* s1 = ringRow<uint16_t>(a->sumRing, y);
  int32_t* s2 = ringRow<int32_t>(a->squareRing, y);
  // The stack buffers hold one span plus r samples on each side, so r may not exceed kMaxRadius.
  uint8_t pad[kPadded];
  uint16_t v[kPadded], sq[kPadded];
  for (int32_t x0 = 0; x0 < W; x0 += kSpan) {
    const int32_t n = W - x0 < kSpan ? W - x0 : kSpan, m = n + 2 * r;
    padSpan(pad, in, W, x0, n, r);
    // The m = n + 2r padded samples are widened and squared before the windows are summed.
    sgWiden_C(pad, v, sq, sgWiden(pad, v, sq, m), m);
    window16(v, s1 + x0, n, r);
    window32(sq, s2 + x0, n, r);
  }
  return KEL_COM_OK;
}

// ---- stage 2: mean and a -------------------------------------------------------
inline float epsOf(const kel_com_SelfGuidedStage* a, int32_t x, int32_t y) {
  // Without a map, eps is strength squared for every pixel. With one, a map value of 8 gives the
  // same eps, and 16 doubles e and so quadruples eps.
  if (a->noiseMap == NULL) return a->strength * a->strength;
  const float e = a->strength * (float)imgRow<uint8_t>(a->noiseMap, y)[x] / 8.0f;
  return e * e;
}

// Columns [x0, x1) of band k of n: widths of ceil(W / n) rounded up to 8.
inline void bandColumns(int32_t k, int32_t n, int32_t W, int32_t* x0, int32_t* x1) {
  // Example W = 100, n = 8: ceil(100 / 8) = 13, rounded up to 16. Bands 0 to 6 cover [0, 16) ..
  // [96, 100), and band 7 starts at 112, is clipped to [100, 100) and is empty.
  const int32_t b = (((W + n - 1) / n) + 7) & ~7;
  *x0 = k * b < W ? k * b : W;
  *x1 = (k + 1) * b < W ? (k + 1) * b : W;
}

// s[i] += add[i] - sub[i] for i in [0, n), vector body first.
inline void columnStep(int32_t* s, const uint16_t* add, const uint16_t* sub, int32_t n) {
  sgColumnStep16_C(s, add, sub, sgColumnStep16(s, add, sub, n), n);
}
inline void columnStep(int32_t* s, const int32_t* add, const int32_t* sub, int32_t n) {
  sgColumnStep32_C(s, add, sub, sgColumnStep32(s, add, sub, n), n);
}

// Stage 2's vector path over [x0, x1): groups the vector body declines (an
// operand outside the estimate's ordinary range) go to the scalar pixels.
void statsSpan(const int32_t* T1, const int32_t* T2, uint8_t* ar, uint8_t* mr, int32_t x0, int32_t x1, float c,
               float eps) {
  // sgStats does whole groups from x and returns how many columns it did before a group it
  // declines. That group of at most 8 goes to the scalar code, and the vector code resumes after
  // it.
  int32_t x = x0;
  while (x < x1) {
    x += sgStats(T1 + x, T2 + x, ar + x, mr + x, x1 - x, c, eps);
    const int32_t stop = x + 8 < x1 ? x + 8 : x1;
    sgStats_C(T1, T2, ar, mr, x, stop, c, eps);
    x = stop;
  }
}

// Running column sums of a band: ring rows of type T summed over the vertical
// window, carried from chunk to chunk in rows base.. of the running image.
template <typename T, int N>
struct ColumnRun {
  static void start(const kel_com_SelfGuidedStage* a, kel_com_Image* const* rings, int32_t base, int32_t x0,
                    int32_t x1) {
    // Sets the sums for a window centred on row -1: rows -1 - r .. -1 clamp to row 0, giving r + 1
    // copies, plus rows 0 .. r - 1. Row 0 thus counts r + 2 times among the 2r + 1 rows.
    for (int q = 0; q < N; ++q) {
      int32_t* s = imgRow<int32_t>(a->running, base + q);
      const T* r0 = ringRow<T>(rings[q], 0);
      for (int32_t x = x0; x < x1; ++x) s[x] = (a->radius + 1) * (int32_t)r0[x];
      for (int32_t k = 0; k < a->radius; ++k) {
        const T* rk = ringRow<T>(rings[q], clampi(k, 0, a->height - 1));
        for (int32_t x = x0; x < x1; ++x) s[x] += (int32_t)rk[x];
      }
    }
  }
  static void step(const kel_com_SelfGuidedStage* a, kel_com_Image* const* rings, int32_t base, int32_t x0,
                   int32_t x1, int32_t y) {
    // Moving the window to centre y adds row y + r and drops row y - r - 1, both clamped so that
    // the edges replicate the first and last rows. Example r = 1, y = 0: the start holds row 0
    // three times; adding row 1 and dropping row 0 (clamped from -2) leaves rows -1, 0, 1 as
    // clamped.
    const int32_t add = clampi(y + a->radius, 0, a->height - 1), sub = clampi(y - a->radius - 1, 0, a->height - 1);
    for (int q = 0; q < N; ++q)
      columnStep(imgRow<int32_t>(a->running, base + q) + x0, ringRow<T>(rings[q], add) + x0,
                 ringRow<T>(rings[q], sub) + x0, x1 - x0);
  }
};

// Stage 2 in column bands: each task index owns columns [x0, x1) for every row of the chunk and
// carries its vertical sums in running rows 0 and 1. The carried sums stay right only if each band
// index covers the same columns in every chunk.
template <bool kMap>
kel_com_Status statsBand(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  int32_t x0, x1;
  bandColumns(k, tctx->count, a->width, &x0, &x1);
  if (x0 >= x1) return KEL_COM_OK;
  kel_com_Image* rings[2] = {a->sumRing, a->squareRing};
  // Both rings hold int-convertible sums; the first is 16-bit.
  const float c = 1.0f / (float)((2 * a->radius + 1) * (2 * a->radius + 1));
  const int32_t vecEnd = a->width & ~7;
  // Only the chunk that starts at row 0 seeds the sums; later chunks continue the ones the
  // previous chunk left.
  if (a->first == 0) {
    ColumnRun<uint16_t, 1>::start(a, rings, 0, x0, x1);
    ColumnRun<int32_t, 1>::start(a, rings + 1, 1, x0, x1);
  }
  const int32_t* T1 = imgRow<int32_t>(a->running, 0);
  const int32_t* T2 = imgRow<int32_t>(a->running, 1);
  // c = 1 / (2r + 1)^2 turns window sums into means: 1/25 for r = 2.
  for (int32_t y = a->first; y < a->end; ++y) {
    ColumnRun<uint16_t, 1>::step(a, rings, 0, x0, x1, y);
    ColumnRun<int32_t, 1>::step(a, rings + 1, 1, x0, x1, y);
    uint8_t* ar = ringRow<uint8_t>(a->aRing, y);
    uint8_t* mr = ringRow<uint8_t>(a->meanRing, y);
    int32_t x = x0;
    // With a noise map, eps changes per pixel, so every column goes through the scalar pixel.
    // Otherwise eps is one value for the row, and columns below the last multiple of 8 take the
    // vector path.
    if (!kMap) {
      // x is vecEnd clamped into [x0, x1].
      x = x1 < vecEnd ? x1 : (x0 > vecEnd ? x0 : vecEnd);
      statsSpan(T1, T2, ar, mr, x0, x, c, epsOf(a, 0, y));
    }
    for (; x < x1; ++x) sgStatsPixel(T1[x], T2[x], epsOf(a, x, y), c, false, &ar[x], &mr[x]);
  }
  return KEL_COM_OK;
}

// Stage 2 for a 3x3 window: the vertical sum is three clamped ring rows added directly, so no sums
// are carried and each task index is one row.
kel_com_Status stats3Row(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  const int32_t y = a->first + i, H = a->height;
  const int32_t up = clampi(y - 1, 0, H - 1), down = clampi(y + 1, 0, H - 1);
  const uint16_t* s[3] = {ringRow<uint16_t>(a->sumRing, up), ringRow<uint16_t>(a->sumRing, y),
                          ringRow<uint16_t>(a->sumRing, down)};
  const int32_t* q[3] = {ringRow<int32_t>(a->squareRing, up), ringRow<int32_t>(a->squareRing, y),
                         ringRow<int32_t>(a->squareRing, down)};
  uint8_t* ar = ringRow<uint8_t>(a->aRing, y);
  uint8_t* mr = ringRow<uint8_t>(a->meanRing, y);
  const float c = 1.0f / 9.0f;
  const int32_t vecEnd = a->width & ~7;
  int32_t T1[kSpan], T2[kSpan];
  // Vector-width columns go in spans of 256 through stack buffers; columns past the last multiple
  // of 8 are summed per pixel below.
  for (int32_t x0 = 0; x0 < vecEnd; x0 += kSpan) {
    const int32_t n = vecEnd - x0 < kSpan ? vecEnd - x0 : kSpan;
    for (int32_t i = 0; i < n; ++i) {
      T1[i] = s[0][x0 + i] + s[1][x0 + i] + s[2][x0 + i];
      T2[i] = q[0][x0 + i] + q[1][x0 + i] + q[2][x0 + i];
    }
    statsSpan(T1, T2, ar + x0, mr + x0, 0, n, c, epsOf(a, 0, y));
  }
  for (int32_t x = vecEnd; x < a->width; ++x)
    sgStatsPixel(s[0][x] + s[1][x] + s[2][x], q[0][x] + q[1][x] + q[2][x], epsOf(a, x, y), c, false, &ar[x],
                 &mr[x]);
  return KEL_COM_OK;
}

// ---- stage 3: weighted row sums ------------------------------------------------
kel_com_Status weightSums(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  // Stage 3, one row per task index: sgWeights turns each padded a and mean pair into w, aw and
  // mw. Their horizontal (2r + 1)-sums go to the 16-bit weight ring and the two 32-bit weighted
  // rings.
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  const int32_t y = a->first + i, W = a->width, r = a->radius;
  const uint8_t* ar = ringRow<uint8_t>(a->aRing, y);
  const uint8_t* mr = ringRow<uint8_t>(a->meanRing, y);
  uint16_t* sw = ringRow<uint16_t>(a->weightRing, y);
  int32_t* sa = ringRow<int32_t>(a->weightedARing, y);
  int32_t* sm = ringRow<int32_t>(a->weightedMeanRing, y);
  uint8_t pa[kPadded], pm[kPadded];
  uint16_t w[kPadded], aw[kPadded], mw[kPadded];
  for (int32_t x0 = 0; x0 < W; x0 += kSpan) {
    const int32_t n = W - x0 < kSpan ? W - x0 : kSpan, m = n + 2 * r;
    padSpan(pa, ar, W, x0, n, r);
    padSpan(pm, mr, W, x0, n, r);
    sgWeights_C(pa, pm, w, aw, mw, sgWeights(pa, pm, w, aw, mw, m), m);
    window16(w, sw + x0, n, r);
    window32(aw, sa + x0, n, r);
    window32(mw, sm + x0, n, r);
  }
  return KEL_COM_OK;
}

// ---- stage 4: coefficient means or the direct output ---------------------------
template <bool kDirect>
kel_com_Status coeffBand(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  // Stage 4 in column bands, carrying vertical sums of the three stage-3 rings in running rows 2,
  // 3 and 4. Each result is a quotient by the summed weight: SA / SW and SM / SW.
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  int32_t x0, x1;
  bandColumns(k, tctx->count, a->width, &x0, &x1);
  if (x0 >= x1) return KEL_COM_OK;
  kel_com_Image* wr[1] = {a->weightRing};
  kel_com_Image* vr[2] = {a->weightedARing, a->weightedMeanRing};
  if (a->first == 0) {
    ColumnRun<uint16_t, 1>::start(a, wr, 2, x0, x1);
    ColumnRun<int32_t, 2>::start(a, vr, 3, x0, x1);
  }
  const int32_t* SW = imgRow<int32_t>(a->running, 2);
  const int32_t* SA = imgRow<int32_t>(a->running, 3);
  const int32_t* SM = imgRow<int32_t>(a->running, 4);
  const int32_t vecEnd = a->width & ~3;
  for (int32_t y = a->first; y < a->end; ++y) {
    ColumnRun<uint16_t, 1>::step(a, wr, 2, x0, x1, y);
    ColumnRun<int32_t, 2>::step(a, vr, 3, x0, x1, y);
    uint8_t* out = imgRow<uint8_t>(a->out, y);
    if (kDirect) {
      const uint8_t* in = imgRow<uint8_t>(a->src, y);
      for (int32_t x = x0; x < x1; ++x) {
        // A is clamped to [0, 128], a weight in 128ths. Example A = 64, M = 100, in = 200: (64 x
        // 100 + 64 x 200 + 64) >> 7 = 19264 >> 7 = 150.
        const int32_t A = clampi(kel_com_Arm_divInt32(SA[x], SW[x]), 0, 128);
        const int32_t M = kel_com_Arm_divInt32(SM[x], SW[x]);
        out[x] = (uint8_t)(((128 - A) * M + A * in[x] + 64) >> 7);
      }
    } else {
      // The coefficient output is two bytes per pixel, A then mean; the vector path covers columns
      // below the last multiple of 4.
      const int32_t split = x1 < vecEnd ? x1 : (x0 > vecEnd ? x0 : vecEnd);
      int32_t x = x0;
      while (x < split) {
        // The vector body returns the columns it did, and a group of up to 4 that it declines is
        // done by the scalar code.
        x += sgQuotients(SW + x, SA + x, SM + x, out + 2 * x, split - x);
        const int32_t stop = x + 4 < split ? x + 4 : split;
        sgQuotients_C(SW, SA, SM, out, x, stop);
        x = stop;
      }
      for (; x < x1; ++x) {
        out[2 * x] = (uint8_t)kel_com_Arm_divInt32(SA[x], SW[x]);
        out[2 * x + 1] = (uint8_t)kel_com_Arm_divInt32(SM[x], SW[x]);
      }
    }
  }
  return KEL_COM_OK;
}

// Stage 4 for a 3x3 window without carried sums: each pixel adds its three clamped rows of each
// stage-3 ring.
kel_com_Status coeffMeans3Row(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  const int32_t y = a->first + i, H = a->height;
  const int32_t rows[3] = {clampi(y - 1, 0, H - 1), y, clampi(y + 1, 0, H - 1)};
  uint8_t* out = imgRow<uint8_t>(a->out, y);
  for (int32_t x = 0; x < a->width; ++x) {
    int32_t sw = 0, sa = 0, sm = 0;
    for (int32_t j = 0; j < 3; ++j) {
      sw += ringRow<uint16_t>(a->weightRing, rows[j])[x];
      sa += ringRow<int32_t>(a->weightedARing, rows[j])[x];
      sm += ringRow<int32_t>(a->weightedMeanRing, rows[j])[x];
    }
    out[2 * x] = (uint8_t)kel_com_Arm_divInt32(sa, sw);
    out[2 * x + 1] = (uint8_t)kel_com_Arm_divInt32(sm, sw);
  }
  return KEL_COM_OK;
}

// ---- apply ------------------------------------------------------------------
kel_com_Status applyRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  // The task index is the image row, so one parallel-for over the height applies the whole
  // coefficient image.
  const kel_com_SelfGuidedApply* a = static_cast<const kel_com_SelfGuidedApply*>(arg);
  const uint8_t* in = imgRow<uint8_t>(a->src, y);
  const uint8_t* c = imgRow<uint8_t>(a->coeff, y);
  uint8_t* out = imgRow<uint8_t>(a->dst, y);
  const int32_t W = a->dst->width;
  sgApply_C(out, in, c, sgApply(out, in, c, W), W);
  return KEL_COM_OK;
}

kel_com_Status applyBlendRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_SelfGuidedApply* a = static_cast<const kel_com_SelfGuidedApply*>(arg);
  const uint8_t* in = imgRow<uint8_t>(a->src, y);
  const uint8_t* c = imgRow<uint8_t>(a->coeff, y);
  uint8_t* out = imgRow<uint8_t>(a->dst, y);
  const int32_t W = a->dst->width;
  // keep arrives as an integer weight in 128ths (keep x 128 from runScaled), narrowed to 16 bits.
  const uint16_t k = (uint16_t)a->keep;
  sgApplyBlend_C(out, in, c, sgApplyBlend(out, in, c, W, k), W, k);
  return KEL_COM_OK;
}

bool isPlane8(const kel_com_Image* img) {
  return img != NULL && img->plane[0] != NULL && img->width > 0 && img->height > 0 &&
         kel_com_PixelFormat_layoutTable[img->format].plane[0].bytes == 1 &&
         kel_com_PixelFormat_layoutTable[img->format].plane[0].pixels == 1;
}
bool sameSize(const kel_com_Image* a, const kel_com_Image* b) {
  return a->width == b->width && a->height == b->height;
}

// The engine: out is the coefficient image (direct false) or the plane.
kel_com_Status runEngine(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx, kel_com_Image* out,
                         kel_com_Image* src, int32_t window, kel_com_Image* noiseMap, float strength, bool direct) {
  if (out == NULL || !isPlane8(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (direct ? !isPlane8(out) : (out->format != KEL_COM_PF_UINT88 || out->plane[0] == NULL))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!sameSize(out, src) || (noiseMap != NULL && (!isPlane8(noiseMap) || !sameSize(noiseMap, src))))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // window 3 gives r = 1 and window 5 gives r = 2; an even window gets the same radius as the next
  // odd one, for example 4 and 5.
  const int32_t W = src->width, H = src->height, r = window >> 1;
  // A larger radius would read ring rows not yet written, or start-up sums
  // past the image.
  if (r < 0 || r > kMaxRadius || r >= W || r >= H) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;

  struct Scratch {
    int32_t rows;
    kel_com_PixelFormat format;
  };
  // The formats match how the stages read the rings: 8-bit a and mean, 16-bit sum and weight, and
  // 32-bit square and weighted sums. The five-row image holds the running column sums of stages 2
  // and 4.
  const Scratch kinds[8] = {{kRing, KEL_COM_PF_UINT8},  {kRing, KEL_COM_PF_UINT8},  {kRing, KEL_COM_PF_UINT16},
                            {kRing, KEL_COM_PF_INT32},  {kRing, KEL_COM_PF_UINT16}, {kRing, KEL_COM_PF_INT32},
                            {kRing, KEL_COM_PF_INT32},  {5, KEL_COM_PF_INT32}};
  kel_com_Image img[8];
  kel_com_Status st = KEL_COM_OK;
  // Every image is initialised before any is created, so the destroy loop below runs on all eight
  // whichever create failed.
  for (int i = 0; i < 8; ++i) st |= kel_com_Image_init(&img[i], ctx);
  for (int i = 0; i < 8 && st == KEL_COM_OK; ++i)
    st = kel_com_Image_create(&img[i], W, kinds[i].rows, NULL, kinds[i].format);
  if (st == KEL_COM_OK) {
    const kel_com_SelfGuidedStage base = {src,     noiseMap, out,     &img[0], &img[1], &img[2], &img[3],
                                          &img[4], &img[5],  &img[6], &img[7], 0,       0,       W,
                                          H,       r,        strength};
    // Only window 3 takes the 3x3 row variants; window 2 also gives r = 1 but keeps the band path.
    const bool three = r == 1 && window == 3;
    // A noise map forces the band path, and the 3x3 row variant of stage 2 is used only when
    // producing coefficients.
    const kel_com_TaskDesc* stats = noiseMap != NULL ? &kel_com_SelfGuided_statsMapDesc
                                    : (three && !direct) ? &kel_com_SelfGuided_stats3Desc
                                                         : &kel_com_SelfGuided_statsDesc;
    const kel_com_TaskDesc* last = direct ? &kel_com_SelfGuided_applyDirectDesc
                                   : three ? &kel_com_SelfGuided_coeffMeans3Desc
                                           : &kel_com_SelfGuided_coeffMeansDesc;
    const bool statsRows = stats == &kel_com_SelfGuided_stats3Desc;
    const bool lastRows = last == &kel_com_SelfGuided_coeffMeans3Desc;
    const int32_t lastBands = direct ? 4 : 8;
    // Cycle i runs stage 4 from row i, stage 3 from i + 64, stage 2 from i + 128 and stage 1 from
    // i + 192. Starting at -256 lets stage 1 reach row 0 first, and the loop runs until stage 4
    // has covered row H - 1; chunks outside [0, H) are skipped.
    for (int32_t i = -kRing; i < H; i += kChunk) {
      kel_com_SelfGuidedStage args[4];
      kel_com_TaskHandle handles[4];
      int32_t n = 0;
      // Stage 4, 3, 2, 1: each reads only rows that earlier cycles finished.
      const int32_t offsets[4] = {0, 64, 128, 192};
      for (int s = 0; s < 4; ++s) {
        const int32_t first = i + offsets[s];
        if (first < 0 || first >= H) continue;
        // args lives until the wait at the end of this cycle, so each submitted task reads its own
        // chunk.
        kel_com_SelfGuidedStage& a = args[n];
        a = base;
        a.first = first;
        a.end = first + kChunk < H ? first + kChunk : H;
        const int32_t rows = a.end - a.first;
        const kel_com_TaskDesc* d;
        int32_t count;
        switch (s) {
          case 0:
            // Band variants get a fixed count of column bands, and row variants get one index per
            // row.
            d = last, count = lastRows ? rows : lastBands;
            break;
          case 1:
            d = &kel_com_SelfGuided_weightSumsDesc, count = rows;
            break;
          case 2:
            d = stats, count = statsRows ? rows : 8;
            break;
          default:
            d = &kel_com_SelfGuided_rowSumsDesc, count = rows;
            break;
        }
        // Handles start at 0 so that only those the scheduler set are released.
        handles[n] = 0;
        kel_com_Task_submit(sched, d, &a, count, 0, NULL, &handles[n]);
        ++n;
      }
      if (n == 0 || sched == NULL) continue;
      kel_com_Task_wait(sched, n, handles);
      for (int32_t j = 0; j < n; ++j)
        if (handles[j] != 0) kel_com_Task_release(sched, handles[j]);
    }
  }
  // Destroyed in reverse order, with every status OR-ed into the result.
  for (int i = 7; i >= 0; --i) st |= kel_com_Image_destroy(&img[i]);
  return st;
}

// side / scale plus one half before conversion: 1000 at scale 3 gives 333.83.
int32_t workingSide(int32_t side, float scale) { return kel_com_Arm_floatToInt32((float)side / scale + 0.5f); }

// Both scaled drivers: coefficients of src at 1/scale (with the small noise map
// when map is not NULL), enlarged, applied with the given descriptor.
kel_com_Status runScaled(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                         kel_com_Image* dst, kel_com_Image* src, int32_t window, kel_com_Image* noiseMap,
                         bool blend, float strength, float scale, float keep) {
  if (dst == NULL || src == NULL || dst->plane[0] == NULL || src->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // !(scale >= 1) also rejects NaN, and keep is checked only when blending.
  if (!(scale >= 1.0f) || !sameSize(dst, src) || (blend && !(keep >= 0.0f && keep <= 1.0f)))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t W = dst->width, H = dst->height, w = workingSide(W, scale), h = workingSide(H, scale);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  kel_com_ImageOps_setThreadPool(&ops, pool);
  kel_com_Image smallCoeff, smallSrc, fullCoeff, smallMap;
  kel_com_Image_init(&smallCoeff, ctx);
  kel_com_Image_init(&smallSrc, ctx);
  kel_com_Image_init(&fullCoeff, ctx);
  kel_com_Image_init(&smallMap, ctx);
  kel_com_Status st = kel_com_Image_create(&smallCoeff, w, h, NULL, KEL_COM_PF_UINT88);
  // Blending makes the full-size coefficient image up front, plus a working-size noise map. The
  // map comes from the given map by the reduction chain when that map is wider than the working
  // width, by the resizer otherwise, or is filled with 32 when there is none.
  if (st == KEL_COM_OK && blend) {
    if (scale > 1.0f) st = kel_com_Image_create(&fullCoeff, W, H, NULL, KEL_COM_PF_UINT88);
    if (st == KEL_COM_OK) st = kel_com_Image_create(&smallMap, w, h, NULL, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) {
      if (noiseMap == NULL)
        st = kel_com_ImageOps_fill(&ops, &smallMap, 32);
      else if (w < noiseMap->width)
        st = kel_com_Resample_reduce(ctx, pool, sched, &smallMap, noiseMap);
      else
        st = kel_com_ImageOps_resize(&ops, &smallMap, noiseMap);
    }
  }
  kel_com_Image* map = blend ? &smallMap : NULL;
  if (st == KEL_COM_OK) {
    // Above scale 1, the source is reduced, coefficients are computed at the working size, and
    // they are enlarged to full size.
    if (scale > 1.0f) {
      st = kel_com_Image_create(&smallSrc, w, h, NULL, KEL_COM_PF_UINT8);
      if (st == KEL_COM_OK) st = kel_com_Resample_reduce(ctx, pool, sched, &smallSrc, src);
      if (st == KEL_COM_OK)
        st = kel_com_SelfGuided_computeCoefficients(NULL, sched, ctx, &smallCoeff, &smallSrc, window, map, strength);
      if (st == KEL_COM_OK && !blend) st = kel_com_Image_create(&fullCoeff, W, H, NULL, KEL_COM_PF_UINT88);
      if (st == KEL_COM_OK) st = kel_com_Resample_expand(ctx, pool, sched, &fullCoeff, &smallCoeff);
    } else {
      // At scale 1, the source is viewed rather than reduced, and the small coefficient image is
      // viewed as the full one.
      st = kel_com_Image_viewLuma(&smallSrc, src, 0, 0, w, h);
      if (st == KEL_COM_OK)
        st = kel_com_SelfGuided_computeCoefficients(NULL, sched, ctx, &smallCoeff, &smallSrc, window, map, strength);
      if (st == KEL_COM_OK) st = kel_com_Image_viewRect(&fullCoeff, &smallCoeff, 0, 0, w, h);
    }
  }
  if (st == KEL_COM_OK) {
    // keep becomes a weight in 128ths: 0.25 gives 32.
    kel_com_SelfGuidedApply arg = {dst, src, &fullCoeff, blend ? kel_com_Arm_floatToInt32(keep * 128.0f) : 0};
    const kel_com_Status applied =
        kel_com_Task_parallelFor(sched, blend ? &kel_com_SelfGuided_applyBlendDesc : &kel_com_SelfGuided_applyDesc,
                                 &arg, H);
    if (blend) st = applied;
  }
  // Each image was initialised, so each destroy runs even when its create never happened.
  st |= kel_com_Image_destroy(&smallMap);
  st |= kel_com_Image_destroy(&fullCoeff);
  st |= kel_com_Image_destroy(&smallSrc);
  st |= kel_com_Image_destroy(&smallCoeff);
  return st | kel_com_ImageOps_destroy(&ops);
}

}  // namespace

extern "C" {

// Each descriptor runs its body once per index of a submission: a row for the row bodies, a column
// band for statsBand and coeffBand.
const kel_com_TaskDesc kel_com_SelfGuided_rowSumsDesc = KEL_COM_ROW_DESC(rowSums);
const kel_com_TaskDesc kel_com_SelfGuided_stats3Desc = KEL_COM_ROW_DESC(stats3Row);
const kel_com_TaskDesc kel_com_SelfGuided_statsDesc = KEL_COM_ROW_DESC(statsBand<false>);
const kel_com_TaskDesc kel_com_SelfGuided_statsMapDesc = KEL_COM_ROW_DESC(statsBand<true>);
const kel_com_TaskDesc kel_com_SelfGuided_weightSumsDesc = KEL_COM_ROW_DESC(weightSums);
const kel_com_TaskDesc kel_com_SelfGuided_coeffMeans3Desc = KEL_COM_ROW_DESC(coeffMeans3Row);
const kel_com_TaskDesc kel_com_SelfGuided_coeffMeansDesc = KEL_COM_ROW_DESC(coeffBand<false>);
const kel_com_TaskDesc kel_com_SelfGuided_applyDirectDesc = KEL_COM_ROW_DESC(coeffBand<true>);
const kel_com_TaskDesc kel_com_SelfGuided_applyDesc = KEL_COM_ROW_DESC(applyRow);
const kel_com_TaskDesc kel_com_SelfGuided_applyBlendDesc = KEL_COM_ROW_DESC(applyBlendRow);

kel_com_Status kel_com_SelfGuided_computeCoefficients(void*, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                                      kel_com_Image* coeff, kel_com_Image* src, int32_t window,
                                                      kel_com_Image* noiseMap, float strength) {
  // Coefficients go into a UINT88 image the size of src, A in the first byte of each pixel and the
  // mean in the second.
  return runEngine(sched, ctx, coeff, src, window, noiseMap, strength, false);
}

kel_com_Status kel_com_SelfGuided_filterDirect(void*, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                               kel_com_Image* dst, kel_com_Image* src, int32_t window,
                                               kel_com_Image* noiseMap, float strength) {
  // Stage 4 writes the filtered plane from src directly, with no coefficient image between.
  return runEngine(sched, ctx, dst, src, window, noiseMap, strength, true);
}

kel_com_Status kel_com_SelfGuided_filter(void*, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                         kel_com_Image* dst, kel_com_Image* src, int32_t window, float strength) {
  if (!isPlane8(dst) || !isPlane8(src) || !sameSize(dst, src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The coefficients are computed at full resolution, then applied row by row.
  kel_com_Image coeff;
  kel_com_Image_init(&coeff, ctx);
  kel_com_Status st = kel_com_Image_create(&coeff, src->width, src->height, NULL, KEL_COM_PF_UINT88);
  // A coefficient image the engine could not fill is never applied.
  if (st == KEL_COM_OK) st = kel_com_SelfGuided_computeCoefficients(NULL, sched, ctx, &coeff, src, window, NULL, strength);
  if (st == KEL_COM_OK) {
    kel_com_SelfGuidedApply arg = {dst, src, &coeff, 0};
    kel_com_Task_parallelFor(sched, &kel_com_SelfGuided_applyDesc, &arg, dst->height);
  }
  return st | kel_com_Image_destroy(&coeff);
}

kel_com_Status kel_com_SelfGuided_filterScaled(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                               kel_com_MemCtx* ctx, kel_com_Image* dst, kel_com_Image* src,
                                               int32_t window, float strength, float scale) {
  // Without blending, no noise map is used and keep is ignored.
  return runScaled(pool, sched, ctx, dst, src, window, NULL, false, strength, scale, 0.0f);
}

kel_com_Status kel_com_SelfGuided_filterScaledBlend(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                                    kel_com_MemCtx* ctx, kel_com_Image* dst, kel_com_Image* src,
                                                    int32_t window, kel_com_Image* noiseMap, float strength,
                                                    float scale, float keep) {
  return runScaled(pool, sched, ctx, dst, src, window, noiseMap, true, strength, scale, keep);
}

}  // extern "C"
