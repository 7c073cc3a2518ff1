// Solver model type 4: camera rotations by Gauss-Newton over ray moment sums.
//
// The energy is E = sum of w * |R_k a - R_l b|^2 over the correspondences
// between nodes k < l, a and b their unit viewing rays and R_0 = I. Expanding
// the square leaves only the moments sum(w a a^T) per node and sum(w a b^T)
// per node pair, so those are all the model keeps.
#include "engine/registration/solver_rotation.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/camera.h"
#include "engine/registration/solver_linear.h"

namespace {

constexpr int kMaxIterations = 100;
// Beyond this many nodes the pair table could not be addressed in memory.
constexpr int32_t kMaxNodes = 1 << 24;

typedef kel_vc_SolverRotation State;

using kel_vc_registration::isFinite;

double absolute(double x) { return x < 0.0 ? -x : x; }

size_t angleCount(int32_t n) { return 3 * (size_t)(n - 1) + 1; }
size_t nodeSumCount(int32_t n) { return KEL_VC_SOLVER_ROTATION_NODE_SUMS * (size_t)(n - 1); }
size_t pairCount(int32_t n) {
  const size_t pairs = (size_t)(n - 1) * (size_t)(n - 2) / 2;
  return pairs == 0 ? 1 : pairs;
}

// Index of the pair block of free nodes 1 <= k < l < n.
size_t pairIndex(int32_t n, int32_t k, int32_t l) {
  return (size_t)(l - 1) + (size_t)(n - 1) * (size_t)(k - 1) - (size_t)k * (size_t)(k + 1) / 2;
}

void freeArrays(State* s) {
  kel_com_Mem_free(s->mem, s->angles);
  kel_com_Mem_free(s->mem, s->nodeSums);
  kel_com_Mem_free(s->mem, s->pairs);
  s->angles = NULL;
  s->nodeSums = NULL;
  s->pairs = NULL;
}

bool hasArrays(const State* s) { return s != NULL && s->angles != NULL; }

bool validNodes(const State* s, int32_t i, int32_t j) {
  return i != j && i >= 0 && j >= 0 && i < s->nodeCount && j < s->nodeCount;
}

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

// The unit viewing ray of a pixel through the model's camera.
void pixelRay(const State* s, double* r, double x, double y) {
  const double u = x - s->cx, v = y - s->cy, f = s->focal;
  const double n = kel_com_Math_sqrt(u * u + v * v + f * f);
  r[0] = u / n;
  r[1] = v / n;
  r[2] = f / n;
}

// Folds one correspondence of unit rays into the sums: a belongs to node i,
// b to node j.
void addRays(State* s, int32_t i, int32_t j, const double* ri, const double* rj, double w) {
  const int32_t k = i < j ? i : j, l = i < j ? j : i;
  const double* a = i < j ? ri : rj;
  const double* b = i < j ? rj : ri;
  double* nodeL = s->nodeSums + KEL_VC_SOLVER_ROTATION_NODE_SUMS * (size_t)(l - 1);
  double* cross;
  if (k == 0) {
    cross = nodeL + 6;
  } else {
    double* nodeK = s->nodeSums + KEL_VC_SOLVER_ROTATION_NODE_SUMS * (size_t)(k - 1);
    nodeK[0] += w * a[0] * a[0];
    nodeK[1] += w * a[0] * a[1];
    nodeK[2] += w * a[0] * a[2];
    nodeK[3] += w * a[1] * a[1];
    nodeK[4] += w * a[1] * a[2];
    nodeK[5] += w * a[2] * a[2];
    kel_vc_SolverRotationPair* pair = s->pairs + pairIndex(s->nodeCount, k, l);
    pair->count += 1;
    cross = pair->cross;
  }
  nodeL[0] += w * b[0] * b[0];
  nodeL[1] += w * b[0] * b[1];
  nodeL[2] += w * b[0] * b[2];
  nodeL[3] += w * b[1] * b[1];
  nodeL[4] += w * b[1] * b[2];
  nodeL[5] += w * b[2] * b[2];
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) cross[3 * u + v] += w * a[u] * b[v];
  }
}

// Solves the upper-triangle-stored symmetric system h d = g in place of d.
// Returns the model status of the factorisation (0 when solved).
int32_t solveSystem(double* h, double* diag, double* d, const double* g, int32_t size) {
  if (size == 3) {
    const double h00 = h[0], h01 = h[1], h02 = h[2], h11 = h[4], h12 = h[5], h22 = h[8];
    const double det = h00 * h11 * h22 + 2.0 * h01 * h12 * h02 - h12 * h12 * h00 - h02 * h02 * h11 -
                       h01 * h01 * h22;
    if (absolute(det) < 1e-8) return KEL_VC_SOLVER_SINGULAR;
    const double adj00 = h11 * h22 - h12 * h12, adj01 = h02 * h12 - h01 * h22, adj02 = h01 * h12 - h02 * h11;
    const double adj11 = h00 * h22 - h02 * h02, adj12 = h01 * h02 - h00 * h12, adj22 = h00 * h11 - h01 * h01;
    d[0] = (adj00 * g[0] + adj01 * g[1] + adj02 * g[2]) / det;
    d[1] = (adj01 * g[0] + adj11 * g[1] + adj12 * g[2]) / det;
    d[2] = (adj02 * g[0] + adj12 * g[1] + adj22 * g[2]) / det;
    return KEL_VC_SOLVER_SOLVED;
  }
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
  s->status = KEL_VC_SOLVER_NOT_SOLVED;
  s->focal = 250.0;
  s->cx = 160.0;
  s->cy = 160.0;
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
  if (n > kMaxNodes) return KEL_COM_ERROR_NO_MEMORY;
  s->angles = (double*)kel_com_Mem_malloc(s->mem, angleCount(n) * sizeof(double));
  s->nodeSums = (double*)kel_com_Mem_malloc(s->mem, nodeSumCount(n) * sizeof(double));
  s->pairs = (kel_vc_SolverRotationPair*)kel_com_Mem_malloc(s->mem, pairCount(n) * sizeof(kel_vc_SolverRotationPair));
  if (s->angles == NULL || s->nodeSums == NULL || s->pairs == NULL) {
    freeArrays(s);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  s->nodeCount = n;
  return kel_vc_SolverRotation_clear(s);
}

kel_com_Status kel_vc_SolverRotation_clear(kel_vc_SolverRotation* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  memset(s->angles, 0, angleCount(s->nodeCount) * sizeof(double));
  memset(s->nodeSums, 0, nodeSumCount(s->nodeCount) * sizeof(double));
  memset(s->pairs, 0, pairCount(s->nodeCount) * sizeof(kel_vc_SolverRotationPair));
  kel_vc_Transform_setIdentity(&s->prior0);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_resize(kel_vc_SolverRotation* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (n < 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (n > kMaxNodes) return KEL_COM_ERROR_NO_MEMORY;
  double* angles = (double*)kel_com_Mem_malloc(s->mem, angleCount(n) * sizeof(double));
  double* nodeSums = (double*)kel_com_Mem_malloc(s->mem, nodeSumCount(n) * sizeof(double));
  kel_vc_SolverRotationPair* pairs =
      (kel_vc_SolverRotationPair*)kel_com_Mem_malloc(s->mem, pairCount(n) * sizeof(kel_vc_SolverRotationPair));
  if (angles == NULL || nodeSums == NULL || pairs == NULL) {
    kel_com_Mem_free(s->mem, angles);
    kel_com_Mem_free(s->mem, nodeSums);
    kel_com_Mem_free(s->mem, pairs);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(angles, 0, angleCount(n) * sizeof(double));
  memset(nodeSums, 0, nodeSumCount(n) * sizeof(double));
  memset(pairs, 0, pairCount(n) * sizeof(kel_vc_SolverRotationPair));
  const int32_t kept = n < s->nodeCount ? n : s->nodeCount;
  memcpy(angles, s->angles, 3 * (size_t)(kept - 1) * sizeof(double));
  memcpy(nodeSums, s->nodeSums, nodeSumCount(kept) * sizeof(double));
  for (int32_t k = 1; k < kept; ++k) {
    for (int32_t l = k + 1; l < kept; ++l) pairs[pairIndex(n, k, l)] = s->pairs[pairIndex(s->nodeCount, k, l)];
  }
  freeArrays(s);
  s->angles = angles;
  s->nodeSums = nodeSums;
  s->pairs = pairs;
  s->nodeCount = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_copy(kel_vc_SolverRotation* s, const kel_vc_SolverRotation* source) {
  if (s == NULL || source == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s) || !hasArrays(source) || s->nodeCount != source->nodeCount) return KEL_COM_ERROR_BAD_STATE;
  if (s == source) return KEL_COM_OK;
  s->width = source->width;
  s->height = source->height;
  s->fov = source->fov;
  s->focal = source->focal;
  s->cx = source->cx;
  s->cy = source->cy;
  memcpy(s->angles, source->angles, angleCount(s->nodeCount) * sizeof(double));
  memcpy(s->nodeSums, source->nodeSums, nodeSumCount(s->nodeCount) * sizeof(double));
  memcpy(s->pairs, source->pairs, pairCount(s->nodeCount) * sizeof(kel_vc_SolverRotationPair));
  s->prior0 = source->prior0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotation_addPairDouble(kel_vc_SolverRotation* s, int32_t i, int32_t j, double xi,
                                                   double yi, double xj, double yj, double w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  // A bad index would write outside the sums, a non-finite value would spoil
  // them for good: both are refused and nothing is added.
  if (!validNodes(s, i, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isFinite(xi) || !isFinite(yi) || !isFinite(xj) || !isFinite(yj) || !isFinite(w)) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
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
      const double* sums = s->nodeSums + KEL_VC_SOLVER_ROTATION_NODE_SUMS * k;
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
        const kel_vc_SolverRotationPair* pair = s->pairs + pairIndex(n, (int32_t)k + 1, (int32_t)l + 1);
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
  for (int k = 0; k < 9; ++k) out->h[k] = kel_com_Arm_roundToInt32(t.m[k] * 32768.0);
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
  const double f = kel_vc_Camera_focalLength(w, h, fov);
  // A camera without a positive, finite focal length would turn every ray
  // into not-a-number; the previous camera stays.
  if (!isFinite(f) || !(f > 0.0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  s->width = w;
  s->height = h;
  s->fov = fov;
  s->focal = f;
  s->cx = w / 2.0;
  s->cy = h / 2.0;
  return KEL_COM_OK;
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
  const double f = s->focal, cx = s->cx, cy = s->cy;
  const double* m = h->m;
  double b[9];  // h * K
  for (int r = 0; r < 3; ++r) {
    b[3 * r] = f * m[3 * r];
    b[3 * r + 1] = f * m[3 * r + 1];
    b[3 * r + 2] = cx * m[3 * r] + cy * m[3 * r + 1] + m[3 * r + 2];
  }
  for (int c = 0; c < 3; ++c) {  // K^-1 * (h * K) / f
    out->m[c] = (b[c] - cx * b[6 + c]) / f / f;
    out->m[3 + c] = (b[3 + c] - cy * b[6 + c]) / f / f;
    out->m[6 + c] = b[6 + c] / f;
  }
  return KEL_COM_OK;
}

}  // extern "C"
