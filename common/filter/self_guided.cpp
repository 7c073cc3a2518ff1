// Self-guided smoothing: four stages streamed down the image over 256-row
// rings (row sums, statistics, weighted row sums, coefficient means or the
// direct output), and the full and reduced-resolution drivers.
#include "common/filter/self_guided.h"

#include "common/base/arm_recip.h"
#include "common/base/arm_semantics.h"
#include "common/filter/resample.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"

namespace {

constexpr int32_t kRing = 256;
constexpr int32_t kChunk = 32;
constexpr int32_t kMaxRadius = 32;  // the 64-row lag between stages holds no more

template <typename T>
inline T* ringRow(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<T*>(img->plane[0] + (ptrdiff_t)(y % kRing) * img->stride[0]);
}
template <typename T>
inline T* imgRow(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<T*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Horizontal window sums of one row with replicated edges, by running sums.
template <typename In, typename Out, typename Fn>
void rowWindow(Out* out, const In* in, int32_t W, int32_t r, Fn value) {
  int64_t s = (int64_t)(r + 1) * value(in[0]);
  for (int32_t k = 0; k < r; ++k) s += value(in[clampi(k, 0, W - 1)]);  // window of x = -1
  for (int32_t x = 0; x < W; ++x) {
    s += value(in[clampi(x + r, 0, W - 1)]) - value(in[clampi(x - r - 1, 0, W - 1)]);
    out[x] = (Out)s;
  }
}

// ---- stage 1: row sums of I and I*I ------------------------------------------
kel_com_Status rowSums(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  const int32_t y = a->first + i;
  const uint8_t* in = imgRow<uint8_t>(a->src, y);
  rowWindow(ringRow<uint16_t>(a->sumRing, y), in, a->width, a->radius, [](uint8_t v) { return (int32_t)v; });
  rowWindow(ringRow<int32_t>(a->squareRing, y), in, a->width, a->radius,
            [](uint8_t v) { return (int32_t)v * v; });
  return KEL_COM_OK;
}

// ---- stage 2: mean and a -------------------------------------------------------
// One pixel from its vertical sums; vec selects the vector path's reciprocal
// estimate with one refinement instead of the division.
inline void statsPixel(int32_t T1, int32_t T2, float eps, float c, bool vec, uint8_t* aOut, uint8_t* mOut) {
  const float mean = c * (float)T1;
  const float var = c * (float)T2 - mean * mean;
  const float d = var + eps;
  int32_t a;
  if (vec) {
    float e = kel_com_Arm_recipEstimate(d);
    e = e * kel_com_Arm_recipStep(d, e);
    a = kel_com_Arm_floatToInt32(var * e * 128.0f + 0.5f);
  } else {
    a = d == 0.0f ? 0 : kel_com_Arm_floatToInt32(128.0f * var / d + 0.5f);
  }
  const int32_t m = kel_com_Arm_floatToInt32(mean + 0.5f);
  *aOut = (uint8_t)clampi(a, 0, 255);
  *mOut = (uint8_t)clampi(m, 0, 255);
}

inline float epsOf(const kel_com_SelfGuidedStage* a, int32_t x, int32_t y) {
  if (a->noiseMap == NULL) return a->strength * a->strength;
  const float e = a->strength * (float)imgRow<uint8_t>(a->noiseMap, y)[x] / 8.0f;
  return e * e;
}

// Columns [x0, x1) of band k of n: widths of ceil(W / n) rounded up to 8.
inline void bandColumns(int32_t k, int32_t n, int32_t W, int32_t* x0, int32_t* x1) {
  const int32_t b = (((W + n - 1) / n) + 7) & ~7;
  *x0 = k * b < W ? k * b : W;
  *x1 = (k + 1) * b < W ? (k + 1) * b : W;
}

// Running column sums of a band: ring rows of type T summed over the vertical
// window, carried from chunk to chunk in rows base.. of the running image.
template <typename T, int N>
struct ColumnRun {
  static void start(const kel_com_SelfGuidedStage* a, kel_com_Image* const* rings, int32_t base, int32_t x0,
                    int32_t x1) {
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
    const int32_t add = clampi(y + a->radius, 0, a->height - 1), sub = clampi(y - a->radius - 1, 0, a->height - 1);
    for (int q = 0; q < N; ++q) {
      int32_t* s = imgRow<int32_t>(a->running, base + q);
      const T* ra = ringRow<T>(rings[q], add);
      const T* rs = ringRow<T>(rings[q], sub);
      for (int32_t x = x0; x < x1; ++x) s[x] += (int32_t)ra[x] - (int32_t)rs[x];
    }
  }
};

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
  if (a->first == 0) {
    ColumnRun<uint16_t, 1>::start(a, rings, 0, x0, x1);
    ColumnRun<int32_t, 1>::start(a, rings + 1, 1, x0, x1);
  }
  const int32_t* T1 = imgRow<int32_t>(a->running, 0);
  const int32_t* T2 = imgRow<int32_t>(a->running, 1);
  for (int32_t y = a->first; y < a->end; ++y) {
    ColumnRun<uint16_t, 1>::step(a, rings, 0, x0, x1, y);
    ColumnRun<int32_t, 1>::step(a, rings + 1, 1, x0, x1, y);
    uint8_t* ar = ringRow<uint8_t>(a->aRing, y);
    uint8_t* mr = ringRow<uint8_t>(a->meanRing, y);
    for (int32_t x = x0; x < x1; ++x)
      statsPixel(T1[x], T2[x], epsOf(a, x, y), c, !kMap && x < vecEnd, &ar[x], &mr[x]);
  }
  return KEL_COM_OK;
}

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
  for (int32_t x = 0; x < a->width; ++x)
    statsPixel(s[0][x] + s[1][x] + s[2][x], q[0][x] + q[1][x] + q[2][x], epsOf(a, x, y), c, x < vecEnd, &ar[x],
               &mr[x]);
  return KEL_COM_OK;
}

// ---- stage 3: weighted row sums ------------------------------------------------
inline int32_t weightOf(int32_t a) { return a <= 120 ? 128 - a : 8; }

kel_com_Status weightSums(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const kel_com_SelfGuidedStage* a = static_cast<const kel_com_SelfGuidedStage*>(arg);
  const int32_t y = a->first + i, W = a->width, r = a->radius;
  const uint8_t* ar = ringRow<uint8_t>(a->aRing, y);
  const uint8_t* mr = ringRow<uint8_t>(a->meanRing, y);
  uint16_t* sw = ringRow<uint16_t>(a->weightRing, y);
  int32_t* sa = ringRow<int32_t>(a->weightedARing, y);
  int32_t* sm = ringRow<int32_t>(a->weightedMeanRing, y);
  auto w = [&](int32_t x) { return weightOf(ar[clampi(x, 0, W - 1)]); };
  int32_t tw = (r + 1) * w(0), ta = (r + 1) * w(0) * ar[0], tm = (r + 1) * w(0) * mr[0];
  for (int32_t k = 0; k < r; ++k) {
    const int32_t j = clampi(k, 0, W - 1);
    tw += w(j), ta += w(j) * ar[j], tm += w(j) * mr[j];
  }
  for (int32_t x = 0; x < W; ++x) {
    const int32_t p = clampi(x + r, 0, W - 1), m = clampi(x - r - 1, 0, W - 1);
    tw += w(p) - w(m);
    ta += w(p) * ar[p] - w(m) * ar[m];
    tm += w(p) * mr[p] - w(m) * mr[m];
    sw[x] = (uint16_t)tw, sa[x] = ta, sm[x] = tm;
  }
  return KEL_COM_OK;
}

// ---- stage 4: coefficient means or the direct output ---------------------------
inline int32_t quotientVec(int32_t num, int32_t den) {
  const float d = (float)den;
  float e = kel_com_Arm_recipEstimate(d);
  e = e * kel_com_Arm_recipStep(d, e);
  const uint32_t q = kel_com_Arm_floatToUint32((float)num * e);
  return q > 255 ? 255 : (int32_t)q;
}

template <bool kDirect>
kel_com_Status coeffBand(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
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
        const int32_t A = clampi(kel_com_Arm_divInt32(SA[x], SW[x]), 0, 128);
        const int32_t M = kel_com_Arm_divInt32(SM[x], SW[x]);
        out[x] = (uint8_t)(((128 - A) * M + A * in[x] + 64) >> 7);
      }
    } else {
      for (int32_t x = x0; x < x1; ++x) {
        const bool vec = x < vecEnd;
        out[2 * x] = (uint8_t)(vec ? quotientVec(SA[x], SW[x]) : kel_com_Arm_divInt32(SA[x], SW[x]));
        out[2 * x + 1] = (uint8_t)(vec ? quotientVec(SM[x], SW[x]) : kel_com_Arm_divInt32(SM[x], SW[x]));
      }
    }
  }
  return KEL_COM_OK;
}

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
  const kel_com_SelfGuidedApply* a = static_cast<const kel_com_SelfGuidedApply*>(arg);
  const uint8_t* in = imgRow<uint8_t>(a->src, y);
  const uint8_t* c = imgRow<uint8_t>(a->coeff, y);
  uint8_t* out = imgRow<uint8_t>(a->dst, y);
  for (int32_t x = 0; x < a->dst->width; ++x) {
    const uint16_t A = c[2 * x], M = c[2 * x + 1];
    out[x] = (uint8_t)((uint16_t)((uint16_t)(128 - A) * M + A * in[x] + 64) >> 7);
  }
  return KEL_COM_OK;
}

kel_com_Status applyBlendRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_SelfGuidedApply* a = static_cast<const kel_com_SelfGuidedApply*>(arg);
  const uint8_t* in = imgRow<uint8_t>(a->src, y);
  const uint8_t* c = imgRow<uint8_t>(a->coeff, y);
  uint8_t* out = imgRow<uint8_t>(a->dst, y);
  const uint16_t k = (uint16_t)a->keep;
  for (int32_t x = 0; x < a->dst->width; ++x) {
    const uint16_t A = c[2 * x], M = c[2 * x + 1], I = in[x];
    const uint16_t q = (uint16_t)((uint16_t)((128 - A) * M + A * I + 64) >> 7);
    out[x] = (uint8_t)((uint16_t)(q * (128 - k) + I * k + 64) >> 7);
  }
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
  const int32_t W = src->width, H = src->height, r = window >> 1;
  // A larger radius would read ring rows not yet written, or start-up sums
  // past the image.
  if (r < 0 || r > kMaxRadius || r >= W || r >= H) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;

  struct Scratch {
    int32_t rows;
    kel_com_PixelFormat format;
  };
  const Scratch kinds[8] = {{kRing, KEL_COM_PF_UINT8},  {kRing, KEL_COM_PF_UINT8},  {kRing, KEL_COM_PF_UINT16},
                            {kRing, KEL_COM_PF_INT32},  {kRing, KEL_COM_PF_UINT16}, {kRing, KEL_COM_PF_INT32},
                            {kRing, KEL_COM_PF_INT32},  {5, KEL_COM_PF_INT32}};
  kel_com_Image img[8];
  kel_com_Status st = KEL_COM_OK;
  for (int i = 0; i < 8; ++i) st |= kel_com_Image_init(&img[i], ctx);
  for (int i = 0; i < 8 && st == KEL_COM_OK; ++i)
    st = kel_com_Image_create(&img[i], W, kinds[i].rows, NULL, kinds[i].format);
  if (st == KEL_COM_OK) {
    const kel_com_SelfGuidedStage base = {src,     noiseMap, out,     &img[0], &img[1], &img[2], &img[3],
                                          &img[4], &img[5],  &img[6], &img[7], 0,       0,       W,
                                          H,       r,        strength};
    const bool three = r == 1 && window == 3;
    const kel_com_TaskDesc* stats = noiseMap != NULL ? &kel_com_SelfGuided_statsMapDesc
                                    : (three && !direct) ? &kel_com_SelfGuided_stats3Desc
                                                         : &kel_com_SelfGuided_statsDesc;
    const kel_com_TaskDesc* last = direct ? &kel_com_SelfGuided_applyDirectDesc
                                   : three ? &kel_com_SelfGuided_coeffMeans3Desc
                                           : &kel_com_SelfGuided_coeffMeansDesc;
    const bool statsRows = stats == &kel_com_SelfGuided_stats3Desc;
    const bool lastRows = last == &kel_com_SelfGuided_coeffMeans3Desc;
    const int32_t lastBands = direct ? 4 : 8;
    for (int32_t i = -kRing; i < H; i += kChunk) {
      kel_com_SelfGuidedStage args[4];
      kel_com_TaskHandle handles[4];
      int32_t n = 0;
      // Stage 4, 3, 2, 1: each reads only rows that earlier cycles finished.
      const int32_t offsets[4] = {0, 64, 128, 192};
      for (int s = 0; s < 4; ++s) {
        const int32_t first = i + offsets[s];
        if (first < 0 || first >= H) continue;
        kel_com_SelfGuidedStage& a = args[n];
        a = base;
        a.first = first;
        a.end = first + kChunk < H ? first + kChunk : H;
        const int32_t rows = a.end - a.first;
        const kel_com_TaskDesc* d;
        int32_t count;
        switch (s) {
          case 0:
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
  for (int i = 7; i >= 0; --i) st |= kel_com_Image_destroy(&img[i]);
  return st;
}

int32_t workingSide(int32_t side, float scale) { return kel_com_Arm_floatToInt32((float)side / scale + 0.5f); }

// Both scaled drivers: coefficients of src at 1/scale (with the small noise map
// when map is not NULL), enlarged, applied with the given descriptor.
kel_com_Status runScaled(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                         kel_com_Image* dst, kel_com_Image* src, int32_t window, kel_com_Image* noiseMap,
                         bool blend, float strength, float scale, float keep) {
  if (dst == NULL || src == NULL || dst->plane[0] == NULL || src->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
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
    if (scale > 1.0f) {
      st = kel_com_Image_create(&smallSrc, w, h, NULL, KEL_COM_PF_UINT8);
      if (st == KEL_COM_OK) st = kel_com_Resample_reduce(ctx, pool, sched, &smallSrc, src);
      if (st == KEL_COM_OK)
        st = kel_com_SelfGuided_computeCoefficients(NULL, sched, ctx, &smallCoeff, &smallSrc, window, map, strength);
      if (st == KEL_COM_OK && !blend) st = kel_com_Image_create(&fullCoeff, W, H, NULL, KEL_COM_PF_UINT88);
      if (st == KEL_COM_OK) st = kel_com_Resample_expand(ctx, pool, sched, &fullCoeff, &smallCoeff);
    } else {
      st = kel_com_Image_viewLuma(&smallSrc, src, 0, 0, w, h);
      if (st == KEL_COM_OK)
        st = kel_com_SelfGuided_computeCoefficients(NULL, sched, ctx, &smallCoeff, &smallSrc, window, map, strength);
      if (st == KEL_COM_OK) st = kel_com_Image_viewRect(&fullCoeff, &smallCoeff, 0, 0, w, h);
    }
  }
  if (st == KEL_COM_OK) {
    kel_com_SelfGuidedApply arg = {dst, src, &fullCoeff, blend ? kel_com_Arm_floatToInt32(keep * 128.0f) : 0};
    const kel_com_Status applied =
        kel_com_Task_parallelFor(sched, blend ? &kel_com_SelfGuided_applyBlendDesc : &kel_com_SelfGuided_applyDesc,
                                 &arg, H);
    if (blend) st = applied;
  }
  st |= kel_com_Image_destroy(&smallMap);
  st |= kel_com_Image_destroy(&fullCoeff);
  st |= kel_com_Image_destroy(&smallSrc);
  st |= kel_com_Image_destroy(&smallCoeff);
  return st | kel_com_ImageOps_destroy(&ops);
}

}  // namespace

extern "C" {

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
  return runEngine(sched, ctx, coeff, src, window, noiseMap, strength, false);
}

kel_com_Status kel_com_SelfGuided_filterDirect(void*, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                               kel_com_Image* dst, kel_com_Image* src, int32_t window,
                                               kel_com_Image* noiseMap, float strength) {
  return runEngine(sched, ctx, dst, src, window, noiseMap, strength, true);
}

kel_com_Status kel_com_SelfGuided_filter(void*, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                         kel_com_Image* dst, kel_com_Image* src, int32_t window, float strength) {
  if (!isPlane8(dst) || !isPlane8(src) || !sameSize(dst, src)) return KEL_COM_ERROR_BAD_ARGUMENT;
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
  return runScaled(pool, sched, ctx, dst, src, window, NULL, false, strength, scale, 0.0f);
}

kel_com_Status kel_com_SelfGuided_filterScaledBlend(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                                    kel_com_MemCtx* ctx, kel_com_Image* dst, kel_com_Image* src,
                                                    int32_t window, kel_com_Image* noiseMap, float strength,
                                                    float scale, float keep) {
  return runScaled(pool, sched, ctx, dst, src, window, noiseMap, true, strength, scale, keep);
}

}  // extern "C"
