// The radial lens model: its two factor tables and the point maps through them.
#include "engine/registration/lens_model.h"

#include "common/base/arm_semantics.h"
#include "common/base/math.h"

namespace {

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

}  // extern "C"
