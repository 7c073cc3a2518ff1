// Bilateral filter by nine intensity levels at full resolution, and its half
// and third-size wrappers.
#include "common/base/cpu.h"
#include "common/base/math.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral.h"
#include "common/filter/bilateral_util.h"
#include "common/filter/box_sum.h"
#include "common/image/arith.h"
#include "common/image/blend.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"

using namespace kel_com_bilateral;

extern "C" {

kel_com_Status kel_com_BilateralLevels_splatJob(void* arg) {
  const kel_com_BilateralSplatJob* j = static_cast<const kel_com_BilateralSplatJob*>(arg);
  for (int32_t y = j->y0; y < j->y1; ++y) {
    const uint8_t* s = row<uint8_t>(j->src, y);
    const uint8_t* g = row<uint8_t>(j->guide, y);
    float* J = row<float>(j->J, y);
    float* W = row<float>(j->W, y);
    for (int32_t x = j->x0; x < j->x1; ++x) {
      const float r = j->range[g[x]];
      J[x] = r * (float)s[x];
      W[x] = r;
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_BilateralLevels_accumulateJob(void* arg) {
  const kel_com_BilateralAccumulateJob* j = static_cast<const kel_com_BilateralAccumulateJob*>(arg);
  for (int32_t y = j->y0; y < j->y1; ++y) {
    const uint8_t* g = row<uint8_t>(j->guide, y);
    const float* J = row<float>(j->J, y);
    const float* W = row<float>(j->W, y);
    float* N = row<float>(j->N, y);
    float* D = row<float>(j->D, y);
    for (int32_t x = j->x0; x < j->x1; ++x) {
      const float t = j->hat[g[x]];
      N[x] += t * J[x];
      D[x] += t * W[x];
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_bilateralLevels(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Image* guide, int32_t spatialQ15, double sigma) {
  if (ops == NULL || !samePlanes(dst, src, guide)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  Floats img(ops->ctx, 4, w, h);
  kel_com_Image *J = &img.img[0], *W = &img.img[1], *N = &img.img[2], *D = &img.img[3];
  kel_com_Status st = img.st;
  if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(ops, N, 0);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(ops, D, 0);
  const double k = (double)(1.0f / (2.0f * (float)sigma * (float)sigma));
  const int32_t b = ((int32_t)(((int64_t)kel_com_Math_isqrt((int32_t)((int64_t)w * h > INT32_MAX ? INT32_MAX
                                                                                                  : (int64_t)w * h)) *
                                spatialQ15) >> 15) + 1) | 1;
  const int32_t n = kel_com_ThreadPool_getParallelism(ops->pool);
  float range[256], hat[256];
  for (int32_t L = 0; L <= 256 && st == KEL_COM_OK; L += 32) {
    for (int32_t i = 0; i < 256; ++i) {
      range[i] = (float)(kel_com_Math_exp(-(double)((i - L) * (i - L)) * k) * 255 + 1e-9);
      const int32_t d = i > L ? i - L : L - i;
      hat[i] = d < 32 ? (float)(32 - d) : (float)1e-9;
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t y0, y1;
      levelBand(i, n, h, &y0, &y1);
      kel_com_BilateralSplatJob job = {ops, J, W, src, guide, range, 0, y0, w, y1};
      if (y0 < y1) runJob(ops->pool, kel_com_BilateralLevels_splatJob, &job, sizeof(job));
    }
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
    for (int pass = 0; pass < 4 && st == KEL_COM_OK; ++pass)
      st = kel_com_ImageOps_boxSum(ops, pass < 2 ? J : W, pass < 2 ? J : W, b);
    if (st != KEL_COM_OK) break;
    for (int32_t i = 0; i < n; ++i) {
      int32_t y0, y1;
      levelBand(i, n, h, &y0, &y1);
      kel_com_BilateralAccumulateJob job = {ops, N, D, J, W, guide, hat, 0, y0, w, y1};
      if (y0 < y1) runJob(ops->pool, kel_com_BilateralLevels_accumulateJob, &job, sizeof(job));
    }
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
  }
  if (st == KEL_COM_OK) st = kel_com_ImageOps_divide(ops, N, N, D);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_stretchToUint8(ops, dst, N, 0, 255);
  return st | img.release();
}

}  // extern "C"

namespace {

kel_com_Status reduced(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                       const kel_com_Image* guide, int32_t spatialQ15, double sigma, int32_t f) {
  if (ops == NULL || !samePlanes(src, src, guide) || dst == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Image A, G;
  kel_com_Image_init(&A, ops->ctx);
  kel_com_Image_init(&G, ops->ctx);
  kel_com_Status st = kel_com_Image_create(&A, src->width / f, src->height / f, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_Image_create(&G, src->width / f, src->height / f, NULL, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(ops, &A, src);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(ops, &G, guide);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_bilateralLevels(ops, &A, &A, &G, spatialQ15, sigma);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_resize(ops, dst, &A);
  st |= kel_com_Image_destroy(&G);
  return st | kel_com_Image_destroy(&A);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_ImageOps_bilateralLevelsHalf(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                    const kel_com_Image* src, const kel_com_Image* guide,
                                                    int32_t spatialQ15, double sigma) {
  return reduced(ops, dst, src, guide, spatialQ15, sigma, 2);
}

kel_com_Status kel_com_ImageOps_bilateralLevelsThird(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                     const kel_com_Image* src, const kel_com_Image* guide,
                                                     int32_t spatialQ15, double sigma) {
  return reduced(ops, dst, src, guide, spatialQ15, sigma, 3);
}

}  // extern "C"
