// The radial lens model: its two factor tables, the point maps through them
// and the remap of a whole image in 32 x 32 cells.
#include "engine/api/lens_model.h"

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "common/base/task.h"
#include "engine/render/cell_warp.h"
#include "engine/render/row_jobs.h"
#include "engine/render/sample_kernels.h"

using namespace kel_vc_render;

namespace {

constexpr int32_t kCell = 32;

// f(r) from f32 powers of r, summed in f64 and rounded once: the tables and
// the direct evaluation agree to the last bit.
float polynomial(const kel_vc_LensModel* m, float r) {
  const float r2 = r * r, r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4;
  return static_cast<float>(1.0 + static_cast<double>(m->k1) * r2 + static_cast<double>(m->k2) * r4 +
                            static_cast<double>(m->k3) * r6 + static_cast<double>(m->k4) * r8);
}

// The table's factor at t = radius * 1000, interpolated between the entries
// around it; the last entry beyond the table, the first below it (a negative
// scale would otherwise read before the table). Without tables every factor
// is 1, so that a model that was never built leaves points where they are.
float lookup(const kel_vc_LensModel* m, const float* table, float t) {
  if (m->n <= 0 || table == nullptr) return 1.0f;
  const int32_t i = kel_com_Arm_floatToInt32(t);
  if (i >= m->n - 1) return table[m->n - 1];
  if (i < 0) return table[0];
  const float w = t - static_cast<float>(i);
  return (1.0f - w) * table[i] + w * table[i + 1];
}

const float* tableA(const kel_vc_LensModel* m) { return m->tables; }
const float* tableB(const kel_vc_LensModel* m) { return m->tables == nullptr ? nullptr : m->tables + m->n; }

kel_com_Status mapPoint(const kel_vc_LensModel* m, const float* table, double* xOut, double* yOut, double x,
                        double y, double width, double height, double scale) {
  if (m == nullptr || xOut == nullptr || yOut == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double cx = (width - 1) / 2, cy = (height - 1) / 2;
  const double rho = kel_com_Math_hypot(x - cx, y - cy) * scale;
  const float factor = lookup(m, table, static_cast<float>(rho) * 1000.0f);
  *xOut = cx + (x - cx) * factor;
  *yOut = cy + (y - cy) * factor;
  return KEL_COM_OK;
}

// What every band of a remap shares.
struct RemapArgs {
  const kel_vc_LensModel* model;
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t dstHalfX, dstHalfY, srcHalfX, srcHalfY;
  float v;       // 1 / destination half diagonal
  float u;       // the smallest of the corner factors
  double ratio;  // source half diagonal / destination half diagonal
};

// One corner of a cell: its destination position and where it lies in the
// source, both in 1/4096 pixel.
void remapCorner(const RemapArgs& a, int32_t X, int32_t Y, int32_t* dstX, int32_t* dstY, int32_t* srcX,
                 int32_t* srcY) {
  const int32_t dx = X - a.dstHalfX, dy = Y - a.dstHalfY;
  const double rho = kel_com_Math_hypot(dx, dy) * a.v * a.u;
  const float M = lookup(a.model, tableA(a.model), static_cast<float>(rho) * 1000.0f);
  const float N = static_cast<float>(static_cast<double>(a.u * M) * a.ratio);
  *dstX = X << 12;
  *dstY = Y << 12;
  *srcX = kel_com_Arm_floatToInt32((N * static_cast<float>(dx) + static_cast<float>(a.srcHalfX)) * 4096.0f);
  *srcY = kel_com_Arm_floatToInt32((N * static_cast<float>(dy) + static_cast<float>(a.srcHalfY)) * 4096.0f);
}

// Band `band` of 32 destination rows, cell by cell.
kel_com_Status remapBand(void* arg, int32_t band, kel_com_TaskThreadCtx*) {
  const RemapArgs& a = *static_cast<const RemapArgs*>(arg);
  const int32_t W = a.dst->width, H = a.dst->height;
  for (int32_t x0 = 0; x0 < W; x0 += kCell) {
    kel_vc_CornerQuad dX, dY, sX, sY;
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t X = x0 + kCell * (i % 2) < W ? x0 + kCell * (i % 2) : W;
      const int64_t y = static_cast<int64_t>(kCell) * (band + i / 2);
      const int32_t Y = y < H ? static_cast<int32_t>(y) : H;
      remapCorner(a, X, Y, &dX.c[i], &dY.c[i], &sX.c[i], &sY.c[i]);
    }
    // A cell whose source quad folds over (or collapses) keeps what it held.
    if (!(sX.c[0] < sX.c[1] && sX.c[2] < sX.c[3] && sY.c[0] < sY.c[2] && sY.c[1] < sY.c[3])) continue;
    kel_vc_ImageOps_warpMeshCell(a.dst, &dX, &dY, a.src, &sX, &sY);
  }
  return KEL_COM_OK;
}

bool usable(const kel_com_Image* img) {
  return img != nullptr && img->plane[0] != nullptr && img->width > 0 && img->height > 0;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_LensModel_init(kel_vc_LensModel* model, kel_com_MemCtx* ctx) {
  if (model == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  *model = kel_vc_LensModel{};
  model->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LensModel_destroy(kel_vc_LensModel* model) {
  if (model == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (model->tables != nullptr) kel_com_Mem_free(model->ctx, model->tables);
  model->tables = nullptr;
  model->n = 0;
  model->k1 = model->k2 = model->k3 = model->k4 = 0.0f;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LensModel_build(kel_vc_LensModel* model, float k1, float k2, float k3, float k4) {
  if (model == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = KEL_VC_LENS_TABLE_SIZE;
  if (model->tables == nullptr) {
    model->tables = static_cast<float*>(kel_com_Mem_malloc(model->ctx, sizeof(float) * 2 * n));
    if (model->tables == nullptr) {
      kel_vc_LensModel_destroy(model);
      return KEL_COM_ERROR_NO_MEMORY;
    }
  }
  model->n = n;
  model->k1 = k1;
  model->k2 = k2;
  model->k3 = k3;
  model->k4 = k4;
  float* A = model->tables;
  float* B = model->tables + n;

  // B holds R(r) = r f(r) first; m - 1 is the last radius where R still grows.
  for (int32_t i = 0; i < n; ++i) {
    const float r = static_cast<float>(i) / 1000.0f;
    A[i] = -1.0f;
    B[i] = r * polynomial(model, r);
  }
  int32_t m = 1;
  for (int32_t i = n - 1; i >= 1; --i) {
    if (B[i] > B[i - 1]) {
      m = i + 1;
      break;
    }
  }

  // A[j]: the radius r with R(r) = j / 1000, by linear interpolation in the
  // first interval of R that brackets it, up to the first radius none does.
  A[0] = 0.0f;
  int32_t unmatched = -1;
  for (int32_t j = 1; j < n; ++j) {
    const float h = static_cast<float>(j) / 1000.0f;
    int32_t k = 0;
    while (k <= m - 2 && !(B[k] <= h && h < B[k + 1])) ++k;
    if (k > m - 2) {
      unmatched = j;
      break;
    }
    const float f = h - B[k], e = B[k + 1] - h;  // both >= 0 inside the bracket
    A[j] = (f * static_cast<float>(k + 1) + e * static_cast<float>(k)) / (f + e) / 1000.0f;
  }

  // Radii become factors; beyond the invertible range A repeats its last valid
  // factor, and B stays at the factor of the last growing radius.
  A[0] = 1.0f;
  B[0] = 1.0f;
  const int32_t g = unmatched >= 0 ? unmatched : m;
  const float lastGrowing = static_cast<float>(m - 1) / 1000.0f;
  for (int32_t k = 1; k < n; ++k) {
    B[k] = polynomial(model, k < m ? static_cast<float>(k) / 1000.0f : lastGrowing);
    A[k] = k < g ? A[k] / (static_cast<float>(k) * 0.001f) : A[g - 1];
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_LensModel_distortPoint(const kel_vc_LensModel* model, double* xOut, double* yOut, double x,
                                             double y, double width, double height, double scale) {
  if (model == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return mapPoint(model, tableA(model), xOut, yOut, x, y, width, height, scale);
}

kel_com_Status kel_vc_LensModel_undistortPoint(const kel_vc_LensModel* model, double* xOut, double* yOut, double x,
                                               double y, double width, double height, double scale) {
  if (model == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  return mapPoint(model, tableB(model), xOut, yOut, x, y, width, height, scale);
}

float kel_vc_LensModel_distortFactor(const kel_vc_LensModel* model, float radius) {
  if (model == nullptr) return 1.0f;
  return lookup(model, tableA(model), radius * 1000.0f);
}

float kel_vc_LensModel_inverseFactor(const kel_vc_LensModel* model, float radius) {
  if (model == nullptr) return 1.0f;
  return lookup(model, tableB(model), radius * 1000.0f);
}

float kel_vc_LensModel_evaluate(const kel_vc_LensModel* model, float radius) {
  if (model == nullptr) return 1.0f;
  return polynomial(model, radius);
}

kel_com_Status kel_vc_LensModel_remapImage(kel_vc_LensModel* model, kel_com_Image* dst, const kel_com_Image* src) {
  if (model == nullptr || !usable(dst) || !usable(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The cell warp's formats; checked here so that a refusal is not lost in
  // the bands, which cannot report one.
  const bool semi = isSemiPlanar420(src->format);
  if (!(src->format == KEL_COM_PF_UINT8 || semi) || (semi && !isSemiPlanar420(dst->format)))
    return KEL_COM_ERROR_UNSUPPORTED;

  kel_com_Image copy;
  kel_com_Image_init(&copy, model->ctx);
  const kel_com_Image* from = src;
  if (dst == src || dst->plane[0] == src->plane[0]) {
    const kel_com_Status st = kel_com_Image_copy(&copy, src);
    if (st != KEL_COM_OK) {
      kel_com_Image_destroy(&copy);
      return st;
    }
    from = &copy;
  }

  RemapArgs a;
  a.model = model;
  a.dst = dst;
  a.src = from;
  a.dstHalfX = dst->width / 2;
  a.dstHalfY = dst->height / 2;
  a.srcHalfX = src->width / 2;
  a.srcHalfY = src->height / 2;
  const double g = kel_com_Math_hypot(a.dstHalfX, a.dstHalfY);
  const double h = kel_com_Math_hypot(a.srcHalfX, a.srcHalfY);
  a.v = static_cast<float>(1 / g);
  // The smallest factor at the corners keeps the corrected image inside the
  // source.
  float u = polynomial(model, 1.0f);
  const float fx = polynomial(model, static_cast<float>(a.dstHalfX) * a.v);
  const float fy = polynomial(model, static_cast<float>(a.dstHalfY) * a.v);
  if (fx < u) u = fx;
  if (fy < u) u = fy;
  a.u = u;
  a.ratio = h / g;

  const int32_t bands = dst->height / kCell + (dst->height % kCell != 0 ? 1 : 0);
  const kel_com_Status st = kel_com_Task_parallelFor(model->scheduler, rowJob<remapBand>(), &a, bands);
  kel_com_Image_destroy(&copy);
  return st;
}

}  // extern "C"
