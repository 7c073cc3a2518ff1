// Luma-guided chroma filter: cell statistics, their box sums, the regularised
// 3x3 solve per cell, box means of the coefficients, interpolation back to the
// chroma size and the apply.
#include "common/filter/chroma_guided.h"

#include "common/base/arm_semantics.h"
#include "common/filter/resample.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"

namespace {

constexpr int32_t kS = KEL_COM_CHROMA_GUIDED_STATS;
constexpr int32_t kC = KEL_COM_CHROMA_GUIDED_COEFFS;
constexpr int32_t kBands = 8;

template <typename T>
inline T* rowOf(const kel_com_Image* img, int32_t y) {
  return reinterpret_cast<T*>(img->plane[0] + (ptrdiff_t)y * img->stride[0]);
}
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

kel_com_Status cellStats(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  int32_t* out = rowOf<int32_t>(a->stats, k);
  for (int32_t j = 0; j < a->cells; ++j) {
    int32_t s[kS] = {0};
    for (int32_t dy = 0; dy < 2; ++dy)
      for (int32_t dx = 0; dx < 2; ++dx) {
        const int32_t x = 2 * j + dx, y = 2 * k + dy;
        const int32_t Y = rowOf<uint8_t>(a->smallLuma, y)[x];
        const uint8_t* c = rowOf<uint8_t>(a->smallChroma, y) + 2 * x;
        const int32_t U = c[0], V = c[1];
        s[0] += Y, s[1] += U, s[2] += V, s[3] += Y * Y, s[4] += U * U, s[5] += V * V;
        s[6] += Y * U, s[7] += Y * V, s[8] += U * V;
      }
    for (int32_t e = 0; e < kS; ++e) out[j * kS + e] = s[e];
  }
  return KEL_COM_OK;
}

// Running window sums along a line of n cells of E elements, replicated
// edges: the sums start as the window of cell -1.
template <typename T, typename Get, typename Put>
void runningLine(int32_t n, int32_t r, int32_t E, T* acc, Get get, Put put) {
  const int32_t copies = r + 2 < 2 * r + 1 ? r + 2 : 2 * r + 1;
  for (int32_t e = 0; e < E; ++e) acc[e] = (T)copies * get(0, e);
  for (int32_t i = 1; i < r; ++i)
    for (int32_t e = 0; e < E; ++e) acc[e] += get(clampi(i, 0, n - 1), e);
  for (int32_t j = 0; j < n; ++j) {
    const int32_t add = clampi(j + r, 0, n - 1), sub = clampi(j - r - 1, 0, n - 1);
    for (int32_t e = 0; e < E; ++e) {
      acc[e] += get(add, e) - get(sub, e);
      put(j, e, acc[e]);
    }
  }
}

kel_com_Status statsRowSums(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  const int32_t* in = rowOf<int32_t>(a->stats, k);
  int32_t* out = rowOf<int32_t>(a->statsScratch, k);
  int32_t acc[kS];
  runningLine<int32_t>(a->cells, a->radius, kS, acc, [&](int32_t j, int32_t e) { return in[j * kS + e]; },
                       [&](int32_t j, int32_t e, int32_t v) { out[j * kS + e] = v; });
  return KEL_COM_OK;
}

// Element columns [e0, e1) of band b: ceil(elements / 8) rounded up to 8.
inline void bandOf(int32_t b, int32_t elements, int32_t* e0, int32_t* e1) {
  const int32_t w = (((elements + kBands - 1) / kBands) + 7) & ~7;
  *e0 = b * w < elements ? b * w : elements;
  *e1 = (b + 1) * w < elements ? (b + 1) * w : elements;
}

kel_com_Status statsColumnSums(void* arg, int32_t b, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  int32_t e0, e1;
  bandOf(b, a->cells * kS, &e0, &e1);
  if (e0 >= e1) return KEL_COM_OK;
  runningLine<int32_t>(a->cellRows, a->radius, e1 - e0, a->columnSums + e0,
                       [&](int32_t k, int32_t e) { return rowOf<int32_t>(a->statsScratch, k)[e0 + e]; },
                       [&](int32_t k, int32_t e, int32_t v) { rowOf<int32_t>(a->stats, k)[e0 + e] = v; });
  return KEL_COM_OK;
}

kel_com_Status coefficients(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  const int32_t* in = rowOf<int32_t>(a->stats, k);
  float* out = rowOf<float>(a->coeffs, k);
  const float N = 4.0f * (float)a->window * (float)a->window, g = 1.0f / N;
  // The noise level of a cell: the map at the cell's first pixel.
  const uint8_t* noiseRow = rowOf<uint8_t>(a->noise, clampi(2 * k, 0, a->noise->height - 1));
  for (int32_t j = 0; j < a->cells; ++j) {
    const int32_t* s = in + j * kS;
    const float SY = (float)s[0], SU = (float)s[1], SV = (float)s[2], SYY = (float)s[3], SUU = (float)s[4],
                SVV = (float)s[5], SYU = (float)s[6], SYV = (float)s[7], SUV = (float)s[8];
    const float v = (float)noiseRow[clampi(2 * j, 0, a->noise->width - 1)];
    const float cYU = SYU - g * SY * SU, cYV = SYV - g * SY * SV, cUV = SUV - g * SU * SV;
    const float vU = SUU - g * SU * SU, vV = SVV - g * SV * SV;
    const float ey = a->epsY * v, eu = a->epsU * v, ev = a->epsV * v;
    const float mYY = SYY - g * SY * SY + N * (ey * ey), mUU = vU + N * (eu * eu), mVV = vV + N * (ev * ev);
    const float det = mYY * mUU * mVV + 2.0f * cYU * cYV * cUV - mUU * cYV * cYV - mVV * cYU * cYU -
                      mYY * cUV * cUV;
    float* c = out + j * kC;
    if (det == 0.0f) {
      // A flat window without regularisation: the flat-cell answer.
      c[0] = c[1] = c[2] = 0.0f, c[3] = g * SU;
      c[4] = c[5] = c[6] = 0.0f, c[7] = g * SV;
      continue;
    }
    const float r = 1.0f / det;
    // Inverse of the symmetric M by cofactors.
    const float i00 = (mUU * mVV - cUV * cUV) * r, i01 = (cYV * cUV - cYU * mVV) * r,
                i02 = (cYU * cUV - cYV * mUU) * r, i11 = (mYY * mVV - cYV * cYV) * r,
                i12 = (cYU * cYV - mYY * cUV) * r, i22 = (mYY * mUU - cYU * cYU) * r;
    const float rhs[2][3] = {{cYU, vU, cUV}, {cYV, cUV, vV}};
    const float means[2] = {SU, SV};
    for (int32_t q = 0; q < 2; ++q) {
      const float* b = rhs[q];
      const float aY = i00 * b[0] + i01 * b[1] + i02 * b[2];
      const float aU = i01 * b[0] + i11 * b[1] + i12 * b[2];
      const float aV = i02 * b[0] + i12 * b[1] + i22 * b[2];
      float* o = c + 4 * q;
      o[0] = aY, o[1] = aU, o[2] = aV;
      o[3] = g * (means[q] - (aY * SY + aU * SU + aV * SV));
    }
  }
  return KEL_COM_OK;
}

kel_com_Status coeffRowSums(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  const float* in = rowOf<float>(a->coeffs, k);
  float* out = rowOf<float>(a->coeffScratch, k);
  const int32_t K = a->cells, r = a->radius;
  for (int32_t j = 0; j < K; ++j)
    for (int32_t e = 0; e < kC; ++e) {
      float s = 0.0f;
      for (int32_t i = j - r; i <= j + r; ++i) s += in[clampi(i, 0, K - 1) * kC + e];
      out[j * kC + e] = s;
    }
  return KEL_COM_OK;
}

kel_com_Status coeffColumnMeans(void* arg, int32_t b, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  int32_t e0, e1;
  bandOf(b, a->cells * kC, &e0, &e1);
  if (e0 >= e1) return KEL_COM_OK;
  const int32_t r = a->radius, Kr = a->cellRows;
  const float scale = 1.0f / (float)((2 * r + 1) * (2 * r + 1));
  auto in = [&](int32_t k, int32_t e) { return rowOf<float>(a->coeffScratch, k)[e0 + e]; };
  if (r == 2) {
    for (int32_t k = 0; k < Kr; ++k)
      for (int32_t e = 0; e < e1 - e0; ++e) {
        float s = 0.0f;
        for (int32_t i = k - 2; i <= k + 2; ++i) s += in(clampi(i, 0, Kr - 1), e);
        rowOf<float>(a->coeffs, k)[e0 + e] = s * scale;
      }
    return KEL_COM_OK;
  }
  runningLine<float>(Kr, r, e1 - e0, a->columnCoeffSums + e0, in,
                     [&](int32_t k, int32_t e, float v) { rowOf<float>(a->coeffs, k)[e0 + e] = v * scale; });
  return KEL_COM_OK;
}

kel_com_Status coeffRowLerp(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  const int64_t K = a->cells, Wc = a->chroma->width;
  const int64_t offset = ((K - Wc) * 32768) / (2 * Wc), step = (K * 32768) / Wc;
  const float* in = rowOf<float>(a->coeffs, k);
  float* out = rowOf<float>(a->lerped, k);
  for (int64_t x = 0; x < Wc; ++x) {
    const int64_t p = offset + x * step;
    float* o = out + x * kC;
    if (p < 0) {
      for (int32_t e = 0; e < kC; ++e) o[e] = in[e];
    } else if (p < (K - 1) * 32768) {
      const int64_t c = p >> 15;
      const float f = (float)(p & 0x7fff) / 32768.0f;
      for (int32_t e = 0; e < kC; ++e) o[e] = (1.0f - f) * in[c * kC + e] + f * in[(c + 1) * kC + e];
    } else {
      for (int32_t e = 0; e < kC; ++e) o[e] = in[(K - 1) * kC + e];
    }
  }
  return KEL_COM_OK;
}

inline uint8_t outByte(float gain, float v) {
  float t = gain * (v - 128.0f) + 128.5f;
  t = t < 0.0f ? 0.0f : (t > 255.0f ? 255.0f : t);
  return (uint8_t)kel_com_Arm_floatToInt32(t);
}

kel_com_Status applyRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_ChromaGuidedStep* a = static_cast<const kel_com_ChromaGuidedStep*>(arg);
  const int64_t Kr = a->cellRows, Hc = a->chroma->height;
  const int64_t p = ((2 * (int64_t)y + 1) * Kr - Hc) * 32768 / (2 * Hc);
  const int64_t upper = p >> 15 < 0 ? 0 : (p >> 15 > Kr - 1 ? Kr - 1 : p >> 15);
  int64_t lower = p < -32768 ? 0 : (p >> 15) + 1;
  if (lower > Kr - 1) lower = Kr - 1;
  const float f = (float)(p & 0x7fff) / 32768.0f;
  const float* up = rowOf<float>(a->lerped, (int32_t)upper);
  const float* lo = rowOf<float>(a->lerped, (int32_t)lower);
  const uint8_t* Yrow = rowOf<uint8_t>(a->smallLuma, y);
  uint8_t* c = rowOf<uint8_t>(a->chroma, y);
  for (int32_t x = 0; x < a->chroma->width; ++x) {
    float k[kC];
    for (int32_t e = 0; e < kC; ++e) k[e] = (1.0f - f) * up[x * kC + e] + f * lo[x * kC + e];
    const float Y = Yrow[x], U = c[2 * x], V = c[2 * x + 1];
    const float u = k[0] * Y + k[1] * U + k[2] * V + k[3];
    const float v = k[4] * Y + k[5] * U + k[6] * V + k[7];
    c[2 * x] = outByte(a->gain, u);
    c[2 * x + 1] = outByte(a->gain, v);
  }
  return KEL_COM_OK;
}

bool semiPlanar(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR ||
         f == KEL_COM_PF_YUV422_SEMIPLANAR || f == KEL_COM_PF_YVU422_SEMIPLANAR;
}

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_com_ChromaGuided_cellStatsDesc = KEL_COM_ROW_DESC(cellStats);
const kel_com_TaskDesc kel_com_ChromaGuided_statsRowSumsDesc = KEL_COM_ROW_DESC(statsRowSums);
const kel_com_TaskDesc kel_com_ChromaGuided_statsColumnSumsDesc = KEL_COM_ROW_DESC(statsColumnSums);
const kel_com_TaskDesc kel_com_ChromaGuided_coefficientsDesc = KEL_COM_ROW_DESC(coefficients);
const kel_com_TaskDesc kel_com_ChromaGuided_coeffRowSumsDesc = KEL_COM_ROW_DESC(coeffRowSums);
const kel_com_TaskDesc kel_com_ChromaGuided_coeffColumnMeansDesc = KEL_COM_ROW_DESC(coeffColumnMeans);
const kel_com_TaskDesc kel_com_ChromaGuided_coeffRowLerpDesc = KEL_COM_ROW_DESC(coeffRowLerp);
const kel_com_TaskDesc kel_com_ChromaGuided_applyDesc = KEL_COM_ROW_DESC(applyRow);

kel_com_Status kel_com_ChromaGuided_cellStats(kel_com_Image* img, int32_t cells, int32_t cellRows) {
  return kel_com_Image_create(img, cells * kS, cellRows, NULL, KEL_COM_PF_INT32);
}

kel_com_Status kel_com_ChromaGuided_cellCoefficients(kel_com_Image* img, int32_t cells, int32_t cellRows) {
  return kel_com_Image_create(img, cells * kC, cellRows, NULL, KEL_COM_PF_FLOAT);
}

kel_com_Status kel_com_ChromaGuided_filter(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                           kel_com_MemCtx* ctx, kel_com_Image* sizeImage, kel_com_Image* image,
                                           kel_com_Image* noiseMap, int32_t window, float epsY, float epsU,
                                           float epsV, float gain, float scale) {
  if (sizeImage == NULL || image == NULL || !semiPlanar(image->format) || image->plane[0] == NULL ||
      image->plane[1] == NULL || !(scale >= 1.0f))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t w = kel_com_Arm_floatToInt32((float)sizeImage->width / scale + 0.5f);
  const int32_t h = kel_com_Arm_floatToInt32((float)sizeImage->height / scale + 0.5f);
  const int32_t K = w >> 1, Kr = h >> 1, r = window >> 1;
  // The start-up sums read r cells ahead.
  if (r < 0 || r >= K || r >= Kr) return KEL_COM_ERROR_BAD_ARGUMENT;

  kel_com_Image luma, chroma, smallLuma, smallChroma, stats, statsScratch, noise, coeffs, coeffScratch, lerped;
  kel_com_Image* all[] = {&luma,  &chroma, &smallLuma,    &smallChroma, &stats,
                          &statsScratch, &noise, &coeffs, &coeffScratch, &lerped};
  for (kel_com_Image* img : all) kel_com_Image_init(img, ctx);
  int32_t* columnSums = NULL;
  float* columnCoeffSums = NULL;
  kel_com_ChromaGuidedStep step = {&smallLuma, &smallChroma, &stats, &statsScratch, &noise, &coeffs,
                                   &coeffScratch, &lerped, &chroma, NULL, NULL, K, Kr, r, window,
                                   epsY, epsU, epsV, gain};
  kel_com_Status st = kel_com_Image_viewLuma(&luma, image, 0, 0, image->width, image->height);
  if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&chroma, image, 0, 0, image->width, image->height);
  if (st == KEL_COM_OK && (chroma.width < 1 || chroma.height < 1)) st = KEL_COM_ERROR_BAD_ARGUMENT;
  if (st == KEL_COM_OK) st = kel_com_Image_create(&smallLuma, w, h, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_Resample_reduce(ctx, pool, sched, &smallLuma, &luma);
  if (st == KEL_COM_OK) {
    if (chroma.width == w && chroma.height == h) {
      st = kel_com_Image_viewRect(&smallChroma, &chroma, 0, 0, w, h);
    } else {
      st = kel_com_Image_create(&smallChroma, w, h, NULL, KEL_COM_PF_UINT88);
      if (st == KEL_COM_OK) st = kel_com_Resample_reduce(ctx, pool, sched, &smallChroma, &chroma);
    }
  }
  if (st == KEL_COM_OK) st = kel_com_ChromaGuided_cellStats(&stats, K, Kr);
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_cellStatsDesc, &step, Kr);
  if (st == KEL_COM_OK) st = kel_com_Image_destroy(&smallChroma);
  if (st == KEL_COM_OK && (smallLuma.width != chroma.width || smallLuma.height != chroma.height)) {
    st = kel_com_Image_create(&smallLuma, chroma.width, chroma.height, NULL, KEL_COM_PF_UINT8);
    if (st == KEL_COM_OK) st = kel_com_Resample_reduce(ctx, pool, sched, &smallLuma, &luma);
  }
  if (st == KEL_COM_OK) st = kel_com_ChromaGuided_cellStats(&statsScratch, K, Kr);
  if (st == KEL_COM_OK) {
    columnSums = static_cast<int32_t*>(kel_com_Mem_malloc(ctx, sizeof(int32_t) * K * kS));
    if (columnSums == NULL) st = KEL_COM_ERROR_NO_MEMORY;
    step.columnSums = columnSums;
  }
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_statsRowSumsDesc, &step, Kr);
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_statsColumnSumsDesc, &step, kBands);
  if (columnSums != NULL) kel_com_Mem_free(ctx, columnSums);
  step.columnSums = NULL;
  if (st == KEL_COM_OK) st = kel_com_Image_create(&noise, w, h, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) {
    if (noiseMap != NULL) {
      st = kel_com_Resample_reduce(ctx, pool, sched, &noise, noiseMap);
    } else {
      kel_com_ImageOps ops;
      kel_com_ImageOps_init(&ops, ctx);
      kel_com_ImageOps_setThreadPool(&ops, pool);
      st = kel_com_ImageOps_fill(&ops, &noise, 32);
      kel_com_ImageOps_destroy(&ops);
    }
  }
  if (st == KEL_COM_OK) st = kel_com_ChromaGuided_cellCoefficients(&coeffs, K, Kr);
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_coefficientsDesc, &step, Kr);
  if (st == KEL_COM_OK) st = kel_com_ChromaGuided_cellCoefficients(&coeffScratch, K, Kr);
  if (st == KEL_COM_OK && r != 2) {
    columnCoeffSums = static_cast<float*>(kel_com_Mem_malloc(ctx, sizeof(float) * K * kC));
    if (columnCoeffSums == NULL) st = KEL_COM_ERROR_NO_MEMORY;
    step.columnCoeffSums = columnCoeffSums;
  }
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_coeffRowSumsDesc, &step, Kr);
  if (st == KEL_COM_OK)
    st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_coeffColumnMeansDesc, &step, kBands);
  if (columnCoeffSums != NULL) kel_com_Mem_free(ctx, columnCoeffSums);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&lerped, chroma.width * kC, Kr, NULL, KEL_COM_PF_FLOAT);
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_coeffRowLerpDesc, &step, Kr);
  if (st == KEL_COM_OK) st = kel_com_Task_parallelFor(sched, &kel_com_ChromaGuided_applyDesc, &step, chroma.height);
  for (kel_com_Image* img : all) st |= kel_com_Image_destroy(img);
  return st;
}

}  // extern "C"
