// Solver model type 4: camera rotations by Gauss-Newton over ray moment sums.
//
// The energy is E = sum of w * |R_k a - R_l b|^2 over the correspondences
// between nodes k < l, a and b their unit viewing rays and R_0 = I. Expanding
// the square leaves only the moments sum(w a a^T) per node and sum(w a b^T)
// per node pair, so those are all the model keeps.
//
// With the Q15 model (solver_rotation_q15.cpp) it shares the moment sums, their
// accumulation, the arrays and the camera (solver_rotation_sums.h); its
// rotations, products and iterated solve (3x3 by the adjugate, larger systems
// by L D L^T) stay in floating point, where the Q15 model takes its rotations
// from the table sine, rounds products to Q27 and takes one step in an
// envelope factorisation.
#include "engine/registration/solver_rotation.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/camera.h"
#include "engine/registration/solver_linear.h"
#include "engine/registration/solver_rotation_sums.h"

namespace {

constexpr int kMaxIterations = 100;

typedef kel_vc_SolverRotation State;
typedef kel_rotation::Arrays<kel_vc_SolverRotationPair> Arrays;
using kel_rotation::absolute;
using kel_rotation::isFinite;

Arrays arraysOf(const State* s) { return Arrays{s->angles, s->nodeSums, s->pairs}; }

void takeArrays(State* s, const Arrays& a) {
  s->angles = a.angles;
  s->nodeSums = a.nodeSums;
  s->pairs = a.pairs;
}

void freeArrays(State* s) {
  Arrays a = arraysOf(s);
  kel_rotation::freeArrays(s->mem, &a);
  takeArrays(s, a);
}

bool hasArrays(const State* s) { return s != NULL && s->angles != NULL; }

using kel_rotation::validNodes;

// r = a * b, 3x3 row-major, r distinct from a and b.
void mul3(double* r, const double* a, const double* b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
  }
}

// r = a^T * b.
void mulTransposed3(double* r, const double* a, const double* b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[3 * i + j] = a[i] * b[j] + a[3 + i] * b[3 + j] + a[6 + i] * b[6 + j];
  }
}

// <a, b> = sum of a_uv * b_uv.
double contract(const double* a, const double* b) {
  double sum = 0.0;
  for (int i = 0; i < 9; ++i) sum += a[i] * b[i];
  return sum;
}

// The symmetric 3x3 matrix of the six moments xx, xy, xz, yy, yz, zz.
void expandMoments(double* full, const double* m) {
  full[0] = m[0];
  full[1] = full[3] = m[1];
  full[2] = full[6] = m[2];
  full[4] = m[3];
  full[5] = full[7] = m[4];
  full[8] = m[5];
}

// Ry(t), Rx(t), Rz(t) and their derivatives by t.
void rotY(double* r, double c, double s) {
  const double v[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  memcpy(r, v, sizeof v);
}
void rotX(double* r, double c, double s) {
  const double v[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  memcpy(r, v, sizeof v);
}
void rotZ(double* r, double c, double s) {
  const double v[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  memcpy(r, v, sizeof v);
}
void rotYDerivative(double* r, double c, double s) {
  const double v[9] = {-s, 0, c, 0, 0, 0, -c, 0, -s};
  memcpy(r, v, sizeof v);
}
void rotXDerivative(double* r, double c, double s) {
  const double v[9] = {0, 0, 0, 0, -s, -c, 0, c, -s};
  memcpy(r, v, sizeof v);
}
void rotZDerivative(double* r, double c, double s) {
  const double v[9] = {-s, -c, 0, c, -s, 0, 0, 0, 0};
  memcpy(r, v, sizeof v);
}

// R = Ry(a0) Rx(a1) Rz(a2) and its three partial derivatives d[0..26].
void rotationAndDerivatives(double* r, double* d, const double* a) {
  const double c0 = kel_com_Math_cos(a[0]), s0 = kel_com_Math_sin(a[0]);
  const double c1 = kel_com_Math_cos(a[1]), s1 = kel_com_Math_sin(a[1]);
  const double c2 = kel_com_Math_cos(a[2]), s2 = kel_com_Math_sin(a[2]);
  double y[9], x[9], z[9], yd[9], xd[9], zd[9], t[9];
  rotY(y, c0, s0);
  rotX(x, c1, s1);
  rotZ(z, c2, s2);
  rotYDerivative(yd, c0, s0);
  rotXDerivative(xd, c1, s1);
  rotZDerivative(zd, c2, s2);
  double xz[9];
  mul3(xz, x, z);
  mul3(r, y, xz);
  mul3(d, yd, xz);
  mul3(t, xd, z);
  mul3(d + 9, y, t);
  mul3(t, x, zd);
  mul3(d + 18, y, t);
}

void pixelRay(const State* s, double* r, double x, double y) {
  kel_rotation::pixelRay(r, s->focal, s->cx, s->cy, x, y);
}

void addRays(State* s, int32_t i, int32_t j, const double* ri, const double* rj, double w) {
  kel_rotation::addRays(s->nodeSums, s->pairs, s->nodeCount, i, j, ri, rj, w);
}

// Solves the upper-triangle-stored symmetric system h d = g in place of d.
// Returns the model status of the factorisation (0 when solved).
int32_t solveSystem(double* h, double* diag, double* d, const double* g, int32_t size) {
  if (size == 3) return kel_rotation::solve3(h, d, g);
  // A tiny ridge keeps an empty row factorable.
  const size_t n = (size_t)size;
  for (size_t i = 0; i < n; ++i) h[i * n + i] += 1e-16;
  return kel_vc_registration::solveLdlt(h, diag, d, g, n);
}

// Slot adapters: the dispatcher hands the state as void*.
kel_com_Status slotInit(void* s, kel_com_MemCtx* mem) { return kel_vc_SolverRotation_init((State*)s, mem); }
kel_com_Status slotDestroy(void* s) { return kel_vc_SolverRotation_destroy((State*)s); }
kel_com_Status slotSetup(void* s, int32_t n) { return kel_vc_SolverRotation_setup((State*)s, n); }
kel_com_Status slotClear(void* s) { return kel_vc_SolverRotation_clear((State*)s); }
kel_com_Status slotResize(void* s, int32_t n) { return kel_vc_SolverRotation_resize((State*)s, n); }
kel_com_Status slotCopy(void* s, const void* source) {
  return kel_vc_SolverRotation_copy((State*)s, (const State*)source);
}
kel_com_Status slotAddPairInt(void* s, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                              int32_t w) {
  return kel_vc_SolverRotation_addPairInt((State*)s, i, xi, yi, j, xj, yj, w);
}
kel_com_Status slotAddPairQ15(void* s, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                              int32_t w) {
  return kel_vc_SolverRotation_addPairQ15((State*)s, i, xi, yi, j, xj, yj, w);
}
kel_com_Status slotAddPairDouble(void* s, int32_t i, int32_t j, double xi, double yi, double xj, double yj, double w) {
  return kel_vc_SolverRotation_addPairDouble((State*)s, i, j, xi, yi, xj, yj, w);
}
kel_com_Status slotSolve(void* s) { return kel_vc_SolverRotation_solve((State*)s); }
kel_com_Status slotGetHomographyQ15(void* s, kel_vc_HomographyQ15* out, int32_t i) {
  return kel_vc_SolverRotation_getHomographyQ15((State*)s, out, i);
}
kel_com_Status slotGetTransform(void* s, kel_vc_Transform* out, int32_t i) {
  return kel_vc_SolverRotation_getTransform((State*)s, out, i);
}
kel_com_Status slotSetPriorHomographyQ15(void* s, const kel_vc_HomographyQ15* in, int32_t i) {
  return kel_vc_SolverRotation_setPriorHomographyQ15((State*)s, in, i);
}
kel_com_Status slotSetPriorTransform(void* s, const kel_vc_Transform* in, int32_t i) {
  return kel_vc_SolverRotation_setPriorTransform((State*)s, in, i);
}
kel_com_Status slotSetGeometry(void* s, int32_t w, int32_t h, double fov) {
  return kel_vc_SolverRotation_setGeometry((State*)s, w, h, fov);
}
kel_com_Status slotGetStatus(void* s, int32_t* out) { return kel_vc_SolverRotation_getStatus((State*)s, out); }
kel_com_Status slotClearPair(void* s, int32_t i, int32_t j) { return kel_vc_SolverRotation_clearPair((State*)s, i, j); }

}  // namespace

extern "C" {

const kel_vc_SolverModel kel_vc_SolverRotation_model = {
    sizeof(kel_vc_SolverRotation),
    {slotInit, slotDestroy, slotSetup, slotClear, slotResize, slotCopy, slotAddPairInt, slotAddPairQ15,
     slotAddPairDouble, slotSolve, slotGetHomographyQ15, slotGetTransform, slotSetPriorHomographyQ15,
     slotSetPriorTransform, slotSetGeometry, slotGetStatus, slotClearPair},
};

kel_com_Status kel_vc_SolverRotation_init(kel_vc_SolverRotation* s, kel_com_MemCtx* mem) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(s, 0, sizeof *s);
  kel_rotation::initCamera(s);
  s->threshold = 1e-12;
  kel_vc_Transform_setIdentity(&s->prior0);
  s->mem = mem;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_destroy(kel_vc_SolverRotation* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(s);
  s->nodeCount = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_setup(kel_vc_SolverRotation* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(s);
  s->nodeCount = 0;
  if (n < 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  Arrays a;
  if (!kel_rotation::allocArrays(s->mem, &a, n)) return KEL_COM_ERROR_NO_MEMORY;
  takeArrays(s, a);
  s->nodeCount = n;
  return kel_vc_SolverRotation_clear(s);
}

kel_com_Status kel_vc_SolverRotation_clear(kel_vc_SolverRotation* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = s->nodeCount;
  memset(s->angles, 0, kel_rotation::angleCount(n) * sizeof(double));
  memset(s->nodeSums, 0, kel_rotation::nodeSumCount(n) * sizeof(double));
  memset(s->pairs, 0, kel_rotation::pairCount(n) * sizeof(kel_vc_SolverRotationPair));
  kel_vc_Transform_setIdentity(&s->prior0);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_resize(kel_vc_SolverRotation* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (n < 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  Arrays a = arraysOf(s);
  if (!kel_rotation::resizeArrays(s->mem, &a, s->nodeCount, n)) return KEL_COM_ERROR_NO_MEMORY;
  takeArrays(s, a);
  s->nodeCount = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_copy(kel_vc_SolverRotation* s, const kel_vc_SolverRotation* source) {
  if (s == NULL || source == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s) || !hasArrays(source) || s->nodeCount != source->nodeCount) return KEL_COM_ERROR_BAD_STATE;
  if (s == source) return KEL_COM_OK;
  kel_rotation::copyCamera(s, source);
  const int32_t n = s->nodeCount;
  memcpy(s->angles, source->angles, kel_rotation::angleCount(n) * sizeof(double));
  memcpy(s->nodeSums, source->nodeSums, kel_rotation::nodeSumCount(n) * sizeof(double));
  memcpy(s->pairs, source->pairs, kel_rotation::pairCount(n) * sizeof(kel_vc_SolverRotationPair));
  s->prior0 = source->prior0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_addPairDouble(kel_vc_SolverRotation* s, int32_t i, int32_t j, double xi,
                                                   double yi, double xj, double yj, double w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!kel_rotation::validPixelPair(s, i, j, xi, yi, xj, yj, w)) return KEL_COM_ERROR_BAD_ARGUMENT;
  double ri[3], rj[3];
  pixelRay(s, ri, xi, yi);
  pixelRay(s, rj, xj, yj);
  addRays(s, i, j, ri, rj, w);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_addPairInt(kel_vc_SolverRotation* s, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                                int32_t xj, int32_t yj, int32_t w) {
  return kel_vc_SolverRotation_addPairDouble(s, i, j, (double)xi, (double)yi, (double)xj, (double)yj, (double)w);
}

kel_com_Status kel_vc_SolverRotation_addPairQ15(kel_vc_SolverRotation* s, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                                int32_t xj, int32_t yj, int32_t w) {
  const double q = 1.0 / 32768.0;
  return kel_vc_SolverRotation_addPairDouble(s, i, j, xi * q, yi * q, xj * q, yj * q, w * q);
}

kel_com_Status kel_vc_SolverRotation_addRayPair(kel_vc_SolverRotation* s, int32_t i, int32_t j, double xi, double yi,
                                                double zi, double xj, double yj, double zj, double w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!validNodes(s, i, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double ni = kel_com_Math_sqrt(xi * xi + yi * yi + zi * zi);
  const double nj = kel_com_Math_sqrt(xj * xj + yj * yj + zj * zj);
  // A zero or non-finite ray has no direction to add.
  if (!isFinite(ni) || !isFinite(nj) || ni == 0.0 || nj == 0.0 || !isFinite(w)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double ri[3] = {xi / ni, yi / ni, zi / ni};
  const double rj[3] = {xj / nj, yj / nj, zj / nj};
  addRays(s, i, j, ri, rj, w);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_solve(kel_vc_SolverRotation* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = s->nodeCount;
  const size_t freeNodes = (size_t)(n - 1);
  const size_t size = 3 * freeNodes;
  s->status = KEL_VC_SOLVER_SOLVED;
  // Normal matrix, factor diagonal, right-hand side, increments, and per node
  // its rotation and three derivatives.
  const size_t doubles = size * size + 3 * size + 36 * freeNodes;
  double* work = (double*)kel_com_Mem_malloc(s->mem, doubles * sizeof(double));
  if (work == NULL) {
    s->status = KEL_VC_SOLVER_NO_WORK_MEMORY;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* h = work;
  double* diag = h + size * size;
  double* g = diag + size;
  double* d = g + size;
  double* rot = d + size;  // 36 doubles per free node: R, then dR/da0, dR/da1, dR/da2

  int iteration = 0;
  for (;;) {
    ++iteration;
    for (size_t k = 0; k < freeNodes; ++k) rotationAndDerivatives(rot + 36 * k, rot + 36 * k + 9, s->angles + 3 * k);
    memset(h, 0, size * size * sizeof(double));
    for (size_t k = 0; k < freeNodes; ++k) {
      const double* rk = rot + 36 * k;
      const double* dk = rk + 9;
      const double* sums = s->nodeSums + kel_rotation::kNodeSums * k;
      double m[9];
      expandMoments(m, sums);
      double t[9];
      for (int p = 0; p < 3; ++p) {
        for (int q = p; q < 3; ++q) {
          mulTransposed3(t, dk + 9 * p, dk + 9 * q);
          h[(3 * k + p) * size + 3 * k + q] = contract(t, m);
        }
        mulTransposed3(t, rk, dk + 9 * p);
        g[3 * k + p] = contract(dk + 9 * p, sums + 6) - contract(t, m);
      }
    }
    for (size_t k = 0; k + 1 < freeNodes; ++k) {
      for (size_t l = k + 1; l < freeNodes; ++l) {
        const kel_vc_SolverRotationPair* pair = s->pairs + kel_rotation::pairIndex(n, (int32_t)k + 1, (int32_t)l + 1);
        if (pair->count == 0) continue;
        const double* rk = rot + 36 * k;
        const double* rl = rot + 36 * l;
        double t[9];
        for (int p = 0; p < 3; ++p) {
          const double* dkp = rk + 9 + 9 * p;
          for (int q = 0; q < 3; ++q) {
            mulTransposed3(t, dkp, rl + 9 + 9 * q);
            h[(3 * k + p) * size + 3 * l + q] = -contract(t, pair->cross);
          }
          mulTransposed3(t, dkp, rl);
          g[3 * k + p] += contract(t, pair->cross);
          const double* dlp = rl + 9 + 9 * p;
          mulTransposed3(t, rk, dlp);
          g[3 * l + p] += contract(t, pair->cross);
        }
      }
    }

    const int32_t outcome = solveSystem(h, diag, d, g, (int32_t)size);
    if (outcome != KEL_VC_SOLVER_SOLVED) {
      s->status = outcome;
      break;
    }
    double change = 0.0;
    for (size_t u = 0; u < size; ++u) {
      const double a = s->angles[u] + d[u];
      s->angles[u] = a;
      change = kel_vc_registration::largerChange(change, absolute(d[u]) / (a > 1.0 ? a : 1.0));
    }
    const int32_t stop = kel_vc_registration::stepOutcome(change, s->threshold, iteration, kMaxIterations);
    if (stop >= 0) {
      s->status = stop;
      break;
    }
  }
  kel_com_Mem_free(s->mem, work);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_getTransform(kel_vc_SolverRotation* s, kel_vc_Transform* out, int32_t i) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0) return kel_vc_Transform_setIdentity(out);
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (i < 0 || i >= s->nodeCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* a = s->angles + 3 * (size_t)(i - 1);
  // The model's camera is the one of its geometry (the same formula), and
  // stays usable before any geometry was given.
  kel_vc_Camera_anglesToHomographyFor(out, s->focal, s->cx, s->cy, 0, -a[0], -a[1], -a[2]);
  out->angles[0] = -a[0];
  out->angles[1] = -a[1];
  out->angles[2] = -a[2];
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_getHomographyQ15(kel_vc_SolverRotation* s, kel_vc_HomographyQ15* out, int32_t i) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform t;
  const kel_com_Status status = kel_vc_SolverRotation_getTransform(s, &t, i);
  if (status != KEL_COM_OK) return status;
  kel_rotation::toHomographyQ15(out, t);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_getRotation(kel_vc_SolverRotation* s, kel_vc_Mat3* out, int32_t i) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(out->m, identity, sizeof identity);
    return KEL_COM_OK;
  }
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (i < 0 || i >= s->nodeCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* a = s->angles + 3 * (size_t)(i - 1);
  double y[9], x[9], z[9], xz[9];
  rotY(y, kel_com_Math_cos(-a[0]), kel_com_Math_sin(-a[0]));
  rotX(x, kel_com_Math_cos(-a[1]), kel_com_Math_sin(-a[1]));
  rotZ(z, kel_com_Math_cos(-a[2]), kel_com_Math_sin(-a[2]));
  mul3(xz, x, z);
  mul3(out->m, y, xz);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_setPriorHomographyQ15(kel_vc_SolverRotation* s, const kel_vc_HomographyQ15* in,
                                                           int32_t i) {
  (void)s;
  (void)in;
  (void)i;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_setPriorTransform(kel_vc_SolverRotation* s, const kel_vc_Transform* t, int32_t i) {
  if (s == NULL || t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0) {
    s->prior0 = *t;
    return KEL_COM_OK;
  }
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (i < 0 || i >= s->nodeCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  // A singular node-0 prior inverts to the identity: the angles then come
  // from t alone.
  kel_vc_Transform x;
  kel_vc_Transform_invert(&x, &s->prior0);
  kel_vc_Transform_multiply(&x, t, &x);
  double b0, b1, b2;
  kel_vc_Camera_homographyToAnglesFor(&b0, &b1, &b2, &x, s->focal, s->cx, s->cy);
  double* a = s->angles + 3 * (size_t)(i - 1);
  a[0] = -b0;
  a[1] = -b1;
  a[2] = -b2;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_setGeometry(kel_vc_SolverRotation* s, int32_t w, int32_t h, double fov) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return kel_rotation::setCamera(s, w, h, fov);
}

kel_com_Status kel_vc_SolverRotation_getStatus(kel_vc_SolverRotation* s, int32_t* out) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = s->status;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_clearPair(kel_vc_SolverRotation* s, int32_t i, int32_t j) {
  (void)s;
  (void)i;
  (void)j;
  return KEL_COM_ERROR_UNSUPPORTED;
}

kel_com_Status kel_vc_SolverRotation_homographyToCamera(kel_vc_SolverRotation* s, kel_vc_Mat3* out,
                                                        const kel_vc_Transform* h) {
  if (s == NULL || out == NULL || h == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_rotation::homographyToCamera(out, h, s->focal, s->cx, s->cy);
  return KEL_COM_OK;
}

}  // extern "C"
