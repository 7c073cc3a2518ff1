// Bilateral filter by nine intensity levels at full resolution, and its half
// and third-size wrappers.
#include "common/base/cpu.h"
#include "common/base/math.h"
#include "common/base/thread_pool.h"
#include "common/base/mem.h"
#include "common/filter/bilateral.h"
#include "common/filter/bilateral_levels_vec.h"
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

}  // extern "C"

namespace {

// The range and hat weights of the level with index l (level 32 l).
void levelTables(int32_t l, double k, float* range, float* hat) {
  const int32_t L = 32 * l;
  for (int32_t i = 0; i < 256; ++i) {
    range[i] = (float)(kel_com_Math_exp(-(double)((i - L) * (i - L)) * k) * 255 + 1e-9);
    const int32_t d = i > L ? i - L : L - i;
    hat[i] = d < 32 ? (float)(32 - d) : (float)1e-9;
  }
}

// Whole FLOAT working images, one level after another, each phase in bands
// on the pool.
kel_com_Status banded(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* guide,
                      double k, int32_t b) {
  const int32_t w = src->width, h = src->height;
  Floats img(ops->ctx, 4, w, h);
  kel_com_Image *J = &img.img[0], *W = &img.img[1], *N = &img.img[2], *D = &img.img[3];
  kel_com_Status st = img.st;
  if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(ops, N, 0);
  if (st == KEL_COM_OK) st = kel_com_ImageOps_fill(ops, D, 0);
  const int32_t n = kel_com_ThreadPool_getParallelism(ops->pool);
  float range[256], hat[256];
  for (int32_t l = 0; l < 9 && st == KEL_COM_OK; ++l) {
    levelTables(l, k, range, hat);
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

// A stretch of rows of one group of lanes of the streamed form as a pool job.
struct GroupJob {
  int32_t group;
  float* out0;
  float* out1;
  int32_t planeRows;
  const kel_com_Image* src;
  const kel_com_Image* guide;
  int32_t r;
  const float* range;
  const float* hat;
  float* scratch;
  int32_t y0, y1;
};

kel_com_Status groupJob(void* arg) {
  const GroupJob* j = static_cast<const GroupJob*>(arg);
  kel_com_filter::bilateralLevelsGroup(j->group, j->out0, j->out1, j->planeRows, j->src->plane[0], j->src->stride[0],
                                       j->guide->plane[0], j->guide->stride[0], j->src->width, j->src->height, j->r,
                                       j->range, j->hat, j->scratch, j->y0, j->y1);
  return KEL_COM_OK;
}

// Source rows per stretch of the grouped form: each stretch ends in a wait
// for the pool, and the planes hold two stretches' output rows.
constexpr int32_t kStretch = 256;

// The same operations streamed through rings of rows: no whole working image,
// and all nine levels in the lanes of one pass over the rows. Its running
// sums (along rows and down columns alike) carry every earlier sample of
// their line, so the rows or columns cannot be cut into blocks without
// changing the float sums; the lanes are what is independent. A pool of two
// or more workers streams three groups of lanes as three jobs, a stretch of
// rows at a time; while the jobs stream a stretch, the caller's thread turns
// the rows the last stretch completed into bytes. One worker streams all
// lanes on the caller's thread: still less work than the banded form on any
// pool. Used where it needs no more memory than the working images would (or
// little in any case); false when it does not apply.
bool streamed(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* guide,
              double k, int32_t b, kel_com_Status* st) {
  const int32_t w = src->width, h = src->height, r = b / 2;
  // Box sums need the window inside the image; stretching needs an 8-bit
  // destination: the banded form reports either.
  if (b < 1 || dst->format != KEL_COM_PF_UINT8 || 2 * (int64_t)r + 1 > w || 2 * (int64_t)r + 1 > h) return false;
  const size_t images = (size_t)5 * w * h;
  const size_t limit = images > ((size_t)1 << 24) ? images : ((size_t)1 << 24);
  // Rows of the planes: two stretches' output rows (the last stretch also
  // completes the 2r rows behind it).
  const int32_t planeRows = 2 * (kStretch + 2 * r);
  const size_t plane = (size_t)w * planeRows;
  size_t groups[3], grouped = 4 * plane;
  for (int32_t g = 0; g < 3; ++g) grouped += groups[g] = kel_com_filter::bilateralGroupFloats(g, w, r);
  const bool split = kel_com_ThreadPool_getParallelism(ops->pool) >= 2 && grouped <= limit;
  const size_t floats = split ? grouped : kel_com_filter::bilateralStreamFloats(w, r);
  if (floats > limit) return false;
  float* block = static_cast<float*>(kel_com_Mem_malloc(ops->ctx, (floats + 2 * 9 * 256) * sizeof(float)));
  if (block == NULL) {
    *st = KEL_COM_ERROR_NO_MEMORY;
    return true;
  }
  float* range = block + floats;
  float* hat = range + 9 * 256;
  for (int32_t l = 0; l < 9; ++l) levelTables(l, k, range + l * 256, hat + l * 256);
  if (split) {
    const float* planes[4] = {block, block + plane, block + 2 * plane, block + 3 * plane};
    int32_t done = 0;  // output rows written
    for (int32_t y0 = 0; y0 < h;) {
      const int32_t y1 = y0 + kStretch < h ? y0 + kStretch : h;
      float* scratch = block + 4 * plane;
      for (int32_t g = 0; g < 3; ++g) {
        GroupJob job = {g, block + g * plane, block + 3 * plane, planeRows, src, guide, r, range, hat, scratch, y0,
                        y1};
        runJob(ops->pool, groupJob, &job, sizeof(job));
        scratch += groups[g];
      }
      // The rows the last stretch completed: no job reads their source or
      // guide rows any more, nor writes their plane rows.
      const int32_t ready = kel_com_filter::bilateralStreamedRows(y0, h, r);
      kel_com_filter::bilateralLevelsQuotients(dst->plane[0], dst->stride[0], planes, planeRows, w, done, ready);
      done = ready;
      kel_com_ThreadPool_wait(ops->pool);
      y0 = y1;
    }
    kel_com_filter::bilateralLevelsQuotients(dst->plane[0], dst->stride[0], planes, planeRows, w, done, h);
  } else {
    kel_com_filter::bilateralLevelsStream(dst->plane[0], dst->stride[0], src->plane[0], src->stride[0],
                                          guide->plane[0], guide->stride[0], w, h, r, range, hat, block);
  }
  *st = kel_com_Mem_free(ops->ctx, block);
  return true;
}

// Both forms; the streamed one where it applies and may be used.
kel_com_Status levels(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* guide,
                      int32_t spatialQ15, double sigma, bool stream) {
  if (ops == NULL || !samePlanes(dst, src, guide)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  const double k = (double)(1.0f / (2.0f * (float)sigma * (float)sigma));
  const int32_t b = ((int32_t)(((int64_t)kel_com_Math_isqrt((int32_t)((int64_t)w * h > INT32_MAX ? INT32_MAX
                                                                                                  : (int64_t)w * h)) *
                                spatialQ15) >> 15) + 1) | 1;
  kel_com_Status st = KEL_COM_OK;
  if (stream && streamed(ops, dst, src, guide, k, b, &st)) return st;
  return banded(ops, dst, src, guide, k, b);
}

}  // namespace

kel_com_Status kel_com_filter::bilateralLevelsBanded(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                     const kel_com_Image* src, const kel_com_Image* guide,
                                                     int32_t spatialQ15, double sigma) {
  return levels(ops, dst, src, guide, spatialQ15, sigma, false);
}

extern "C" {

kel_com_Status kel_com_ImageOps_bilateralLevels(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                                const kel_com_Image* guide, int32_t spatialQ15, double sigma) {
  return levels(ops, dst, src, guide, spatialQ15, sigma, true);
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
