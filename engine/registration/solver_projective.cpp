// Solver model type 2: plane homographies by least squares on the algebraic
// error, from per-pair moment sums.
//
// With A the own node's parameters at its point (u, v) and B the other node's
// at (x, y), the error of a correspondence is
//   e_x = (A0 u + A1 v + A2)(B6 x + B7 y + 1) - (B0 x + B1 y + B2)(A6 u + A7 v + 1)
// and e_y the same with A3..A5 and B3..B5. Both are bilinear forms U^T C X of
// U = (u, v, 1) and X = (x, y, 1), and so is every derivative of them by a
// parameter. A sum over correspondences of w times the product of two such
// forms only needs the sums of w times products of two entries of U and two of
// X: the 36 sums of a pair record. Everything the solve needs is evaluated
// that way, never from the correspondences themselves.
//
// With the prior model (solver_projective_prior.cpp) it shares the pair records,
// their accumulation, Jacobian blocks, gradients and energy, and the step loop
// (solver_projective_shared.h); it keeps its own Cholesky solve and normal
// equations, since the prior model adds a prior term to every record and
// solves by L D L^T, where pivots of either sign pass.
#include "engine/registration/solver_projective.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/math.h"
#include "engine/registration/solver_projective_shared.h"
#include "engine/registration/solver_slots.h"

namespace kel_vc_projective {

const double kIdentity[kParams] = {1, 0, 0, 0, 1, 0, 0, 0};

namespace {

typedef kel_vc_SolverProjective State;

bool isFinite(double x) { return x - x == 0.0; }
double absolute(double x) { return x < 0.0 ? -x : x; }

// Record entry of a monomial of (u, v) times a monomial of (x, y); monomials
// numbered 1, first, second, first^2, first*second, second^2.
constexpr int kEntry[6][6] = {
    {0, 3, 4, 8, 10, 9},     {1, 11, 12, 21, 23, 22}, {2, 13, 14, 24, 26, 25},
    {5, 15, 16, 27, 29, 28}, {6, 17, 18, 30, 32, 31}, {7, 19, 20, 33, 35, 34},
};
// Monomial of the product of two entries of (first, second, 1).
constexpr int kProduct[3][3] = {{3, 4, 1}, {4, 5, 2}, {1, 2, 0}};

// The record as the 9 x 9 matrix of its sums between two bilinear monomials
// U_i X_j and U_k X_l (index 3i + j against 3k + l): sum of w times a product
// of two forms f, g is f^T T g.
struct Moments {
  double t[9][9];
};

void momentsOf(Moments* m, const kel_vc_ProjectivePairSums* record) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) m->t[3 * i + j][3 * k + l] = record->s[kEntry[kProduct[i][k]][kProduct[j][l]]];
      }
    }
  }
}

void apply(double* r, const Moments& m, const double* g) {
  for (int p = 0; p < 9; ++p) {
    double sum = 0.0;
    for (int q = 0; q < 9; ++q) sum += m.t[p][q] * g[q];
    r[p] = sum;
  }
}

double dot9(const double* a, const double* b) {
  double sum = 0.0;
  for (int p = 0; p < 9; ++p) sum += a[p] * b[p];
  return sum;
}

// Parameters 0..2 enter only e_x, 3..5 only e_y, 6 and 7 both.
bool entersX(int m) { return m < 3 || m >= 6; }
bool entersY(int m) { return m >= 3; }

// The derivatives of e_x and e_y by the eight parameters of one node, as
// coefficient vectors of the bilinear monomials.
struct Jacobian {
  double x[kParams][9];
  double y[kParams][9];
};

const double* orIdentity(const double* h) { return h != NULL ? h : kIdentity; }

// By the own parameters (the node of (u, v)); they depend on the other's only.
void ownJacobian(Jacobian* jac, const double* other) {
  const double* b = orIdentity(other);
  const double bx[3] = {b[0], b[1], b[2]}, by[3] = {b[3], b[4], b[5]}, bz[3] = {b[6], b[7], 1.0};
  memset(jac, 0, sizeof *jac);
  for (int m = 0; m < 3; ++m) {
    for (int j = 0; j < 3; ++j) {
      jac->x[m][3 * m + j] = bz[j];
      jac->y[3 + m][3 * m + j] = bz[j];
    }
  }
  for (int m = 0; m < 2; ++m) {
    for (int j = 0; j < 3; ++j) {
      jac->x[6 + m][3 * m + j] = -bx[j];
      jac->y[6 + m][3 * m + j] = -by[j];
    }
  }
}

// By the other parameters (the node of (x, y)); they depend on the own ones.
void otherJacobian(Jacobian* jac, const double* own) {
  const double* a = orIdentity(own);
  const double ax[3] = {a[0], a[1], a[2]}, ay[3] = {a[3], a[4], a[5]}, az[3] = {a[6], a[7], 1.0};
  memset(jac, 0, sizeof *jac);
  for (int m = 0; m < 3; ++m) {
    for (int i = 0; i < 3; ++i) {
      jac->x[m][3 * i + m] = -az[i];
      jac->y[3 + m][3 * i + m] = -az[i];
    }
  }
  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 3; ++i) {
      jac->x[6 + m][3 * i + m] = ax[i];
      jac->y[6 + m][3 * i + m] = ay[i];
    }
  }
}

// The coefficients of e_x and e_y.
void errorOf(double* ex, double* ey, const double* own, const double* other) {
  const double* a = orIdentity(own);
  const double* b = orIdentity(other);
  const double az[3] = {a[6], a[7], 1.0}, bz[3] = {b[6], b[7], 1.0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      ex[3 * i + j] = a[i] * bz[j] - az[i] * b[j];
      ey[3 * i + j] = a[3 + i] * bz[j] - az[i] * b[3 + j];
    }
  }
}

// sum of w * left_r^T right_c over both error components, for r, c that share
// one; false when they share none.
bool pairedSum(double* out, const Jacobian& left, int r, const double* rightX, const double* rightY, int c) {
  const bool x = entersX(r) && entersX(c), y = entersY(r) && entersY(c);
  if (!x && !y) return false;
  double sum = 0.0;
  if (x) sum += dot9(left.x[r], rightX);
  if (y) sum += dot9(left.y[r], rightY);
  *out = sum;
  return true;
}

// Cholesky factorisation A = L L^T of the upper triangle, L into the lower
// triangle and the diagonal, then the solution of A d = b (forward and back
// substitution in place in d). Returns the model status: 1 for a pivot below
// the absolute threshold, a not-a-number included.
int32_t choleskySolve(double* a, const double* b, double* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < i; ++j) {
      double v = a[j * n + i];
      for (size_t c = 0; c < j; ++c) v -= a[i * n + c] * a[j * n + c];
      a[i * n + j] = v / a[j * n + j];
    }
    double s = a[i * n + i];
    for (size_t j = 0; j < i; ++j) s -= a[i * n + j] * a[i * n + j];
    if (!(s >= 1e-8)) return KEL_VC_SOLVER_PIVOT_TOO_SMALL;
    a[i * n + i] = kel_com_Math_sqrt(s);
  }
  for (size_t j = 0; j < n; ++j) {
    double v = b[j];
    for (size_t c = 0; c < j; ++c) v -= a[j * n + c] * d[c];
    d[j] = v / a[j * n + j];
  }
  for (size_t l = n; l-- > 0;) {
    double v = d[l];
    for (size_t m = l + 1; m < n; ++m) v -= a[m * n + l] * d[m];
    d[l] = v / a[l * n + l];
  }
  return KEL_VC_SOLVER_SOLVED;
}

bool hasArrays(const State* s) { return s->pairs != NULL && s->params != NULL; }

void freeArrays(State* s) {
  kel_com_Mem_free(s->mem, s->pairs);
  kel_com_Mem_free(s->mem, s->params);
  s->pairs = NULL;
  s->params = NULL;
}

// Normal equations of the current parameters: A (upper triangle) and the
// right side g = -sum of w J^T e, N = 8 (n - 1).
void assemble(const State* s, double* a, double* g, size_t size) {
  memset(a, 0, size * size * sizeof(double));
  memset(g, 0, size * sizeof(double));
  const size_t free = freeNodes(s->nodeCount);
  for (size_t k = 0; k < free; ++k) {
    for (size_t l = k; l < free; ++l) {
      // Cell (k, k) is the pair (0, k + 1), cell (k, l) the pair (k + 1, l + 1).
      double gk[kParams], gl[kParams];
      addRecord(a, size, s->pairs + k * free + l, k == l ? 0 : (int32_t)k + 1, (int32_t)l + 1, s->params, gk, gl);
      for (int m = 0; m < kParams; ++m) g[kParams * k + m] -= gk[m];
      if (k != l) {
        for (int m = 0; m < kParams; ++m) g[kParams * l + m] -= gl[m];
      }
    }
  }
}

}  // namespace

bool allocate(kel_com_MemCtx* mem, int32_t n, kel_vc_ProjectivePairSums** pairs, double** const* arrays, int count) {
  *pairs = NULL;
  for (int k = 0; k < count; ++k) *arrays[k] = NULL;
  if (freeNodes(n) > (size_t)kMaxFreeNodes) return false;
  *pairs = (kel_vc_ProjectivePairSums*)kel_com_Mem_malloc(mem, gridRecords(n) * sizeof(kel_vc_ProjectivePairSums));
  bool ok = *pairs != NULL;
  for (int k = 0; k < count; ++k) {
    *arrays[k] = (double*)kel_com_Mem_malloc(mem, paramRecords(n) * kParams * sizeof(double));
    ok = ok && *arrays[k] != NULL;
  }
  if (ok) return true;
  kel_com_Mem_free(mem, *pairs);
  *pairs = NULL;
  for (int k = 0; k < count; ++k) {
    kel_com_Mem_free(mem, *arrays[k]);
    *arrays[k] = NULL;
  }
  return false;
}

void resetGrid(int32_t n, kel_vc_ProjectivePairSums* pairs, double* params) {
  memset(pairs, 0, gridRecords(n) * sizeof(kel_vc_ProjectivePairSums));
  for (size_t k = 0; k < paramRecords(n); ++k) memcpy(params + kParams * k, kIdentity, sizeof kIdentity);
}

void copyKept(int32_t m, kel_vc_ProjectivePairSums* toPairs, double* toParams, int32_t n,
              const kel_vc_ProjectivePairSums* fromPairs, const double* fromParams) {
  const size_t to = freeNodes(m), from = freeNodes(n);
  const size_t kept = keptNodes(m, n);
  memcpy(toParams, fromParams, kept * kParams * sizeof(double));
  for (size_t r = 0; r < kept; ++r) {
    for (size_t c = 0; c < kept; ++c) toPairs[r * to + c] = fromPairs[r * from + c];
  }
}

kel_com_Status addPair(int32_t n, kel_vc_ProjectivePairSums* pairs, int32_t i, int32_t j, double xi, double yi,
                       double xj, double yj, double w) {
  // A bad index would write outside the grid, a non-finite value would spoil
  // the sums for good: both are refused and nothing is added.
  if (i == j || i < 0 || j < 0 || i >= n || j >= n) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isFinite(xi) || !isFinite(yi) || !isFinite(xj) || !isFinite(yj) || !isFinite(w)) {
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  const int32_t lo = i < j ? i : j, hi = i < j ? j : i;
  const double plx = i < j ? xi : xj, ply = i < j ? yi : yj;  // the point of lo
  const double phx = i < j ? xj : xi, phy = i < j ? yj : yi;  // the point of hi
  // (u, v) is the point of the lower free node: hi's in the pair (0, hi).
  double u, v, x, y;
  size_t cell;
  const size_t free = freeNodes(n);
  if (lo == 0) {
    u = phx, v = phy, x = plx, y = ply;
    cell = (size_t)(hi - 1) * free + (size_t)(hi - 1);
  } else {
    u = plx, v = ply, x = phx, y = phy;
    cell = (size_t)(lo - 1) * free + (size_t)(hi - 1);
  }
  // w times each (u, v) monomial first: with integer inputs these are exact,
  // so integer callers get the sums their own integer products would give.
  const double wu[6] = {w, w * u, w * v, w * u * u, w * u * v, w * v * v};
  const double xm[6] = {1.0, x, y, x * x, x * y, y * y};
  double* sums = pairs[cell].s;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) sums[kEntry[a][b]] += wu[a] * xm[b];
  }
  return KEL_COM_OK;
}

kel_com_Status clearPair(int32_t n, kel_vc_ProjectivePairSums* pairs, int32_t i, int32_t j) {
  if (i == j || i < 0 || j < 0 || i >= n || j >= n) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t lo = i < j ? i : j, hi = i < j ? j : i;
  const size_t free = freeNodes(n);
  const size_t cell = lo == 0 ? (size_t)(hi - 1) * free + (size_t)(hi - 1) : (size_t)(lo - 1) * free + (size_t)(hi - 1);
  memset(&pairs[cell], 0, sizeof pairs[cell]);
  return KEL_COM_OK;
}

kel_com_Status getTransform(int32_t n, const double* params, kel_vc_Transform* out, int32_t i) {
  const kel_com_Status status = kel_vc_Transform_setIdentity(out);
  if (status != KEL_COM_OK || i == 0) return status;
  if (i < 0 || i >= n) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* h = params + kParams * (size_t)(i - 1);
  const double d = h[0] * h[4] - h[1] * h[3];
  if (!(absolute(d) >= 1e-16)) return KEL_COM_OK;
  // adj(G) / D: the inverse scaled so that its last entry is exactly 1.
  const double adj[9] = {h[4] - h[5] * h[7], h[2] * h[7] - h[1], h[1] * h[5] - h[2] * h[4],
                         h[5] * h[6] - h[3], h[0] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
                         h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
  for (int k = 0; k < 9; ++k) out->m[k] = adj[k] / d;
  return KEL_COM_OK;
}

kel_com_Status getHomographyQ15(int32_t n, const double* params, kel_vc_HomographyQ15* out, int32_t i) {
  if (out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform t;
  const kel_com_Status status = getTransform(n, params, &t, i);
  // The identity when the node has no transform; Q15 has 0x8000 for 1.0.
  for (int k = 0; k < 9; ++k) out->h[k] = kel_com_Arm_roundToInt32(t.m[k] * 32768.0);
  return status;
}

bool paramsFromTransform(double* h, const double* m) {
  const double d = m[0] * m[4] - m[1] * m[3];
  if (!(absolute(d) >= 1e-16)) return false;
  h[0] = (m[4] - m[5] * m[7]) / d;
  h[1] = (m[2] * m[7] - m[1]) / d;
  h[2] = (m[1] * m[5] - m[2] * m[4]) / d;
  h[3] = (m[5] * m[6] - m[3]) / d;
  h[4] = (m[0] - m[2] * m[6]) / d;
  h[5] = (m[2] * m[3] - m[0] * m[5]) / d;
  h[6] = (m[3] * m[7] - m[4] * m[6]) / d;
  h[7] = (m[1] * m[6] - m[0] * m[7]) / d;
  return true;
}

void transformFromQ15(kel_vc_Transform* t, const kel_vc_HomographyQ15* in) {
  kel_vc_Transform_setIdentity(t);
  for (int k = 0; k < 8; ++k) t->m[k] = in->h[k] * (1.0 / 32768.0);
}

void exchange(kel_vc_ProjectivePairSums* out, const kel_vc_ProjectivePairSums* in) {
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) out->s[kEntry[a][b]] = in->s[kEntry[b][a]];
  }
}

void addCrossBlock(double* block, const kel_vc_ProjectivePairSums* record, const double* own, const double* other,
                   size_t stride) {
  Moments t;
  momentsOf(&t, record);
  Jacobian left, right;
  ownJacobian(&left, other);
  otherJacobian(&right, own);
  for (int c = 0; c < kParams; ++c) {
    double rx[9], ry[9];
    apply(rx, t, right.x[c]);
    apply(ry, t, right.y[c]);
    for (int r = 0; r < kParams; ++r) {
      double sum;
      if (pairedSum(&sum, left, r, rx, ry, c)) block[r * stride + c] += sum;
    }
  }
}

void gradient(double* g, const kel_vc_ProjectivePairSums* record, const double* own, const double* other) {
  Moments t;
  momentsOf(&t, record);
  Jacobian jac;
  ownJacobian(&jac, other);
  double ex[9], ey[9], tx[9], ty[9];
  errorOf(ex, ey, own, other);
  apply(tx, t, ex);
  apply(ty, t, ey);
  for (int r = 0; r < kParams; ++r) {
    double sum = 0.0;
    if (entersX(r)) sum += dot9(jac.x[r], tx);
    if (entersY(r)) sum += dot9(jac.y[r], ty);
    g[r] = sum;
  }
}

double energy(const kel_vc_ProjectivePairSums* record, const double* own, const double* other) {
  Moments t;
  momentsOf(&t, record);
  double ex[9], ey[9], tx[9], ty[9];
  errorOf(ex, ey, own, other);
  apply(tx, t, ex);
  apply(ty, t, ey);
  return dot9(ex, tx) + dot9(ey, ty);
}

void addRecord(double* a, size_t size, const kel_vc_ProjectivePairSums* record, int32_t lo, int32_t hi,
               const double* params, double* gOwn, double* gOther) {
  const size_t h = kParams * (size_t)(hi - 1);
  if (lo == 0) {
    // The pair (0, hi): hi's point is (u, v), node 0 is the identity.
    const double* own = params + h;
    kel_vc_SolverProjective_addPairBlock(a + h * size + h, record, NULL, size);
    gradient(gOwn, record, own, NULL);
    return;
  }
  const size_t l = kParams * (size_t)(lo - 1);
  const double* own = params + l;
  const double* other = params + h;
  kel_vc_ProjectivePairSums swapped;
  exchange(&swapped, record);
  kel_vc_SolverProjective_addPairBlock(a + l * size + l, record, other, size);
  kel_vc_SolverProjective_addPairBlock(a + h * size + h, &swapped, own, size);
  gradient(gOwn, record, own, other);
  gradient(gOther, &swapped, other, own);
  addCrossBlock(a + l * size + h, record, own, other, size);
}

}  // namespace kel_vc_projective

using namespace kel_vc_projective;

extern "C" {

// Every slot but setGeometry: the model has no camera.
const kel_vc_SolverModel kel_vc_SolverProjective_model = {
    sizeof(kel_vc_SolverProjective),
    {kel_vc_SolverSlot<kel_vc_SolverProjective_init>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_destroy>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_setup>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_clear>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_resize>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_copy>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_addPairInt>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_addPairQ15>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_addPairDouble>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_solve>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_getHomographyQ15>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_getTransform>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_setPriorHomographyQ15>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_setPriorTransform>::call,
     NULL,
     kel_vc_SolverSlot<kel_vc_SolverProjective_getStatus>::call,
     kel_vc_SolverSlot<kel_vc_SolverProjective_clearPair>::call},
};

kel_com_Status kel_vc_SolverProjective_init(kel_vc_SolverProjective* s, kel_com_MemCtx* mem) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(s, 0, sizeof *s);
  s->status = KEL_VC_SOLVER_NOT_SOLVED;
  s->mem = mem;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_destroy(kel_vc_SolverProjective* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(s);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_setup(kel_vc_SolverProjective* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(s);
  s->nodeCount = n;
  double** const arrays[] = {&s->params};
  if (!allocate(s->mem, n, &s->pairs, arrays, 1)) return KEL_COM_ERROR_NO_MEMORY;
  return kel_vc_SolverProjective_clear(s);
}

kel_com_Status kel_vc_SolverProjective_clear(kel_vc_SolverProjective* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  resetGrid(s->nodeCount, s->pairs, s->params);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_resize(kel_vc_SolverProjective* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_ProjectivePairSums* pairs;
  double* params;
  double** const arrays[] = {&params};
  if (!allocate(s->mem, n, &pairs, arrays, 1)) return KEL_COM_ERROR_NO_MEMORY;
  resetGrid(n, pairs, params);
  // A state whose setup failed has nothing to keep.
  if (hasArrays(s)) copyKept(n, pairs, params, s->nodeCount, s->pairs, s->params);
  freeArrays(s);
  s->pairs = pairs;
  s->params = params;
  s->nodeCount = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_copy(kel_vc_SolverProjective* s, const kel_vc_SolverProjective* source) {
  if (s == NULL || source == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(source)) return KEL_COM_ERROR_BAD_STATE;
  if (s == source) return KEL_COM_OK;
  if (s->nodeCount != source->nodeCount || !hasArrays(s)) {
    const kel_com_Status status = kel_vc_SolverProjective_setup(s, source->nodeCount);
    if (status != KEL_COM_OK) return status;
  }
  memcpy(s->pairs, source->pairs, gridRecords(s->nodeCount) * sizeof(kel_vc_ProjectivePairSums));
  memcpy(s->params, source->params, paramRecords(s->nodeCount) * kParams * sizeof(double));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_addPairDouble(kel_vc_SolverProjective* s, int32_t i, int32_t j, double xi,
                                                     double yi, double xj, double yj, double w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  return addPair(s->nodeCount, s->pairs, i, j, xi, yi, xj, yj, w);
}

kel_com_Status kel_vc_SolverProjective_addPairInt(kel_vc_SolverProjective* s, int32_t i, int32_t xi, int32_t yi,
                                                  int32_t j, int32_t xj, int32_t yj, int32_t w) {
  return kel_vc_SolverProjective_addPairDouble(s, i, j, (double)xi, (double)yi, (double)xj, (double)yj, (double)w);
}

kel_com_Status kel_vc_SolverProjective_addPairQ15(kel_vc_SolverProjective* s, int32_t i, int32_t xi, int32_t yi,
                                                  int32_t j, int32_t xj, int32_t yj, int32_t w) {
  const double q = 1.0 / 32768.0;
  return kel_vc_SolverProjective_addPairDouble(s, i, j, xi * q, yi * q, xj * q, yj * q, w * q);
}

kel_com_Status kel_vc_SolverProjective_solve(kel_vc_SolverProjective* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  s->status = KEL_VC_SOLVER_SOLVED;
  const size_t free = freeNodes(s->nodeCount);
  if (free == 0) return KEL_COM_OK;
  const size_t size = kParams * free;
  double* work = (double*)kel_com_Mem_malloc(s->mem, (size * size + 3 * size) * sizeof(double));
  if (work == NULL) {
    s->status = KEL_VC_SOLVER_NO_WORK_MEMORY;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* a = work;
  double* g = a + size * size;
  double* saved = g + size;
  double* d = saved + size;

  if (free == 1) {
    // Linear in node 1's parameters: the least-squares solution in one step,
    // whatever they held. The right side is the negated gradient at h = 0.
    static const double kZero[kParams] = {};
    memset(a, 0, size * size * sizeof(double));
    memset(g, 0, size * sizeof(double));
    kel_vc_SolverProjective_addPairBlock(a, s->pairs, NULL, size);
    kel_vc_SolverProjective_addPairGradient(g, s->pairs, kZero, NULL);
    s->status = choleskySolve(a, g, d, size);
    if (s->status == KEL_VC_SOLVER_SOLVED) memcpy(s->params, d, size * sizeof(double));
  } else {
    s->status = iterate(s->params, saved, d, size, [&] {
      assemble(s, a, g, size);
      return choleskySolve(a, g, d, size);
    });
  }
  kel_com_Mem_free(s->mem, work);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_getTransform(kel_vc_SolverProjective* s, kel_vc_Transform* out, int32_t i) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Without arrays only node 0 has a transform.
  return getTransform(hasArrays(s) ? s->nodeCount : 1, s->params, out, i);
}

kel_com_Status kel_vc_SolverProjective_getHomographyQ15(kel_vc_SolverProjective* s, kel_vc_HomographyQ15* out,
                                                        int32_t i) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  return getHomographyQ15(hasArrays(s) ? s->nodeCount : 1, s->params, out, i);
}

kel_com_Status kel_vc_SolverProjective_setPriorTransform(kel_vc_SolverProjective* s, const kel_vc_Transform* in,
                                                         int32_t i) {
  if (s == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i < 1 || i >= s->nodeCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  paramsFromTransform(s->params + kParams * (size_t)(i - 1), in->m);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_setPriorHomographyQ15(kel_vc_SolverProjective* s,
                                                             const kel_vc_HomographyQ15* in, int32_t i) {
  if (s == NULL || in == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Transform t;
  transformFromQ15(&t, in);
  return kel_vc_SolverProjective_setPriorTransform(s, &t, i);
}

kel_com_Status kel_vc_SolverProjective_getStatus(kel_vc_SolverProjective* s, int32_t* out) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = s->status;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverProjective_clearPair(kel_vc_SolverProjective* s, int32_t i, int32_t j) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  return clearPair(s->nodeCount, s->pairs, i, j);
}

void kel_vc_SolverProjective_addPairBlock(double* block, const kel_vc_ProjectivePairSums* record, const double* other,
                                          size_t stride) {
  Moments t;
  momentsOf(&t, record);
  Jacobian jac;
  ownJacobian(&jac, other);
  for (int c = 0; c < kParams; ++c) {
    double tx[9], ty[9];
    apply(tx, t, jac.x[c]);
    apply(ty, t, jac.y[c]);
    for (int r = 0; r <= c; ++r) {
      double sum;
      if (pairedSum(&sum, jac, r, tx, ty, c)) block[r * stride + c] += sum;
    }
  }
}

void kel_vc_SolverProjective_addPairGradient(double* rhs, const kel_vc_ProjectivePairSums* record, const double* own,
                                             const double* other) {
  double g[kParams];
  gradient(g, record, own, other);
  for (int r = 0; r < kParams; ++r) rhs[r] -= g[r];
}

}  // extern "C"
