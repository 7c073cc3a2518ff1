// Solver model type 5: camera rotations with the rotation evaluated in Q15.
//
// The energy is that of type 4, sum of w * |R_k a - R_l b|^2 over ray moment
// sums, but R = Rz(a2) Rx(a1) Ry(a0) and its derivatives come from the table
// sine, their products against the sums are rounded to Q27 integers, and each
// solve takes one Gauss-Newton step. For more than one free node the step's
// normal matrix is factored inside its envelope: a node's rows start at the
// lowest node it shares correspondences with.
//
// With the floating-point model (solver_rotation.cpp) it shares the moment
// sums, their accumulation, the arrays and the camera (solver_rotation_sums.h);
// the fixed-point rotations, the Q27 products and the one-step envelope solve
// are its own.
#include "engine/registration/solver_rotation_q15.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "engine/registration/camera.h"
#include "engine/registration/fixed_math.h"
#include "engine/registration/q15_arith.h"
#include "engine/registration/solver_rotation_sums.h"

namespace {

typedef kel_vc_SolverRotationQ15 State;
typedef kel_vc_SolverRotationQ15Pair Pair;
typedef kel_rotation::Arrays<Pair> Arrays;
using kel_q15::add;
using kel_q15::mul;
using kel_q15::neg;
using kel_q15::sub;
using kel_rotation::absolute;
using kel_rotation::isFinite;

static_assert(sizeof(kel_vc_SolverRotationQ15Node) == kel_rotation::kNodeSums * sizeof(double),
              "node blocks are the 15 doubles of the shared sums");

// Images up to this size keep their sums in 32-bit integers.
constexpr int32_t kIntegerSumsMaxSide = 80;
constexpr int32_t kHalfPiQ15 = 51472;

Arrays arraysOf(const State* s) { return Arrays{s->angles, (double*)s->nodes, s->pairs}; }

void takeArrays(State* s, const Arrays& a) {
  s->angles = a.angles;
  s->nodes = (kel_vc_SolverRotationQ15Node*)a.nodeSums;
  s->pairs = a.pairs;
}

void freeArrays(State* s) {
  Arrays a = arraysOf(s);
  kel_rotation::freeArrays(s->mem, &a);
  takeArrays(s, a);
}

bool hasArrays(const State* s) {
  return s->nodeCount > 1 && s->angles != NULL && s->nodes != NULL && s->pairs != NULL;
}

using kel_rotation::validNodes;

// Q15 products: (x y) >> 15, and the negated one, negated before the shift.
int32_t p(int32_t x, int32_t y) { return mul(x, y) >> 15; }
int32_t np(int32_t x, int32_t y) { return neg(mul(x, y)) >> 15; }

// R and its derivatives by a0, a1, a2 of one free node, 9 Q15 entries each.
void rotationQ15(int32_t* r, const double* angles) {
  int32_t s[3], c[3];
  for (int k = 0; k < 3; ++k) {
    const int32_t a = kel_com_Arm_roundToInt32(angles[k] * 32768.0);
    s[k] = kel_vc_FixedMath_sin(a);
    c[k] = kel_vc_FixedMath_sin(add(a, kHalfPiQ15));
  }
  const int32_t s0 = s[0], s1 = s[1], s2 = s[2], c0 = c[0], c1 = c[1], c2 = c[2];
  const int32_t s2s1 = p(s2, s1), c2s1 = p(c2, s1), s2c1 = p(s2, c1), c2c1 = p(c2, c1);
  const int32_t rot[9] = {sub(p(c2, c0), p(s0, s2s1)), np(s2, c1), add(p(c2, s0), p(c0, s2s1)),
                          add(p(s0, c2s1), p(s2, c0)), p(c2, c1), sub(p(s2, s0), p(c0, c2s1)),
                          np(s0, c1), s1, p(c0, c1)};
  memcpy(r, rot, sizeof rot);
  int32_t* d0 = r + 9;  // columns (-(column 2), 0, column 0)
  for (int row = 0; row < 3; ++row) {
    d0[3 * row] = neg(rot[3 * row + 2]);
    d0[3 * row + 1] = 0;
    d0[3 * row + 2] = rot[3 * row];
  }
  const int32_t d1[9] = {np(s0, s2c1), p(s2, s1), p(c0, s2c1), p(s0, c2c1), np(c2, s1),
                         np(c0, c2c1), p(s1, s0), c1,         np(s1, c0)};
  memcpy(r + 18, d1, sizeof d1);
  int32_t* d2 = r + 27;  // rows (-(row 1), row 0, 0)
  for (int col = 0; col < 3; ++col) {
    d2[col] = neg(rot[3 + col]);
    d2[3 + col] = rot[col];
    d2[6 + col] = 0;
  }
}

// <A^T B, S> with the products of entries rounded to Q27. With symmetric set
// (A = B against a symmetric S) the two equal products that meet each
// off-diagonal entry of S are formed once, at twice the weight.
double contract(const int32_t* a, const int32_t* b, const double* sums, bool symmetric) {
  double total = 0.0;
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) {
      if (symmetric && v < u) continue;
      const bool twice = symmetric && v != u;
      int32_t e = 0;
      for (int w = 0; w < 3; ++w) {
        const int32_t x = mul(a[3 * w + u], b[3 * w + v]);
        e = add(e, twice ? add(x, 2) >> 2 : add(x, 4) >> 3);
      }
      total += e * sums[3 * u + v];
    }
  }
  return total;
}

// The sums of a node and a pair as doubles in full 3x3 form, whichever form
// they are kept in.
void nodeSums(const State* s, size_t k, double* m, double* c0) {
  const kel_vc_SolverRotationQ15Node& node = s->nodes[k];
  double v[15];
  for (int i = 0; i < 15; ++i) v[i] = s->integerSums ? (double)node.sumsInt[i] : node.sums[i];
  const double full[9] = {v[0], v[1], v[2], v[1], v[3], v[4], v[2], v[4], v[5]};
  memcpy(m, full, sizeof full);
  memcpy(c0, v + 6, 9 * sizeof(double));
}

void pairSums(const State* s, const Pair& pair, double* c) {
  for (int i = 0; i < 9; ++i) c[i] = s->integerSums ? (double)pair.crossInt[i] : pair.cross[i];
}

// The envelope: label(l) is the lowest free node k <= l that is l itself or
// shares correspondences with l; the rows of node l start at its columns.
void envelope(const State* s, int32_t* first) {
  const int32_t n = s->nodeCount, freeNodes = n - 1;
  for (int32_t l = 0; l < freeNodes; ++l) {
    int32_t label = l;
    for (int32_t k = 0; k < l; ++k) {
      if (s->pairs[kel_rotation::pairIndex(n, k + 1, l + 1)].count != 0) {
        label = k;
        break;
      }
    }
    for (int p = 0; p < 3; ++p) first[3 * l + p] = 3 * label;
  }
}

// Solves h d = g for the symmetric h given in its upper triangle (stride
// size), L D L^T without pivoting inside the envelope; L goes into the lower
// triangle, D into diag. Returns the model status.
int32_t solveEnvelope(double* h, double* diag, double* d, const double* g, const int32_t* first, size_t size) {
  const size_t n = size;
  for (size_t k = 0; k < n; ++k) {
    double v = h[k * n + k];
    for (size_t j = (size_t)first[k]; j < k; ++j) v -= h[k * n + j] * h[k * n + j] * diag[j];
    if (absolute(v) < 1e-16) return KEL_VC_SOLVER_PIVOT_TOO_SMALL;
    diag[k] = v;
    for (size_t m = k + 1; m < n; ++m) {
      if ((size_t)first[m] > k) continue;  // outside the envelope L stays 0 and is never read
      double e = h[k * n + m];
      const size_t from = first[k] > first[m] ? (size_t)first[k] : (size_t)first[m];
      for (size_t j = from; j < k; ++j) e -= h[m * n + j] * h[k * n + j] * diag[j];
      h[m * n + k] = e / v;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    double v = g[i];
    for (size_t k = (size_t)first[i]; k < i; ++k) v -= h[i * n + k] * d[k];
    d[i] = v;
  }
  for (size_t i = 0; i < n; ++i) {
    if (absolute(diag[i]) < 1e-16) return KEL_VC_SOLVER_SINGULAR;
    d[i] /= diag[i];
  }
  for (size_t i = n; i-- > 0;) {
    double v = d[i];
    for (size_t k = i + 1; k < n; ++k) {
      if ((size_t)first[k] <= i) v -= h[k * n + i] * d[k];
    }
    d[i] = v;
  }
  return KEL_VC_SOLVER_SOLVED;
}

// Adds one correspondence of Q15 pixels to the integer sums: Q5 rays
// ((x >> 10) - cx5, (y >> 10) - cy5, f5), weight w >> 10, every term
// ((g x) y) >> 8 in wrapping 32-bit arithmetic.
void addIntegerPair(State* s, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj, int32_t w) {
  const int32_t k = i < j ? i : j, l = i < j ? j : i;
  const int32_t a[3] = {sub((i < j ? xi : xj) >> 10, s->cx5), sub((i < j ? yi : yj) >> 10, s->cy5), s->focal5};
  const int32_t b[3] = {sub((i < j ? xj : xi) >> 10, s->cx5), sub((i < j ? yj : yi) >> 10, s->cy5), s->focal5};
  const int32_t g = w >> 10;
  auto term = [g](int32_t x, int32_t y) { return mul(mul(g, x), y) >> 8; };
  auto addMoments = [&](int32_t* m, const int32_t* r) {
    m[0] = add(m[0], term(r[0], r[0]));
    m[1] = add(m[1], term(r[0], r[1]));
    m[2] = add(m[2], term(r[0], r[2]));
    m[3] = add(m[3], term(r[1], r[1]));
    m[4] = add(m[4], term(r[1], r[2]));
    m[5] = add(m[5], term(r[2], r[2]));
  };
  int32_t* nodeL = s->nodes[l - 1].sumsInt;
  int32_t* cross;
  if (k == 0) {
    cross = nodeL + 6;
  } else {
    addMoments(s->nodes[k - 1].sumsInt, a);
    Pair* pair = s->pairs + kel_rotation::pairIndex(s->nodeCount, k, l);
    pair->count += 1;
    cross = pair->crossInt;
  }
  addMoments(nodeL, b);
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) cross[3 * u + v] = add(cross[3 * u + v], term(a[u], b[v]));
  }
}

// The dispatcher hands the state as void*; each slot casts it back.
template <auto F>
struct Slot;
template <typename S, typename... A, kel_com_Status (*F)(S*, A...)>
struct Slot<F> {
  static kel_com_Status call(void* s, A... a) { return F((S*)s, a...); }
};

kel_com_Status slotCopy(void* s, const void* source) {
  return kel_vc_SolverRotationQ15_copy((State*)s, (const State*)source);
}

}  // namespace

extern "C" {

const kel_vc_SolverModel kel_vc_SolverRotationQ15_model = {
    sizeof(kel_vc_SolverRotationQ15),
    {Slot<kel_vc_SolverRotationQ15_init>::call, Slot<kel_vc_SolverRotationQ15_destroy>::call,
     Slot<kel_vc_SolverRotationQ15_setup>::call, Slot<kel_vc_SolverRotationQ15_clear>::call,
     Slot<kel_vc_SolverRotationQ15_resize>::call, slotCopy, Slot<kel_vc_SolverRotationQ15_addPairInt>::call,
     Slot<kel_vc_SolverRotationQ15_addPairQ15>::call, Slot<kel_vc_SolverRotationQ15_addPairDouble>::call,
     Slot<kel_vc_SolverRotationQ15_solve>::call, Slot<kel_vc_SolverRotationQ15_getHomographyQ15>::call,
     Slot<kel_vc_SolverRotationQ15_getTransform>::call, Slot<kel_vc_SolverRotationQ15_setPriorHomographyQ15>::call,
     Slot<kel_vc_SolverRotationQ15_setPriorTransform>::call, Slot<kel_vc_SolverRotationQ15_setGeometry>::call,
     Slot<kel_vc_SolverRotationQ15_getStatus>::call, Slot<kel_vc_SolverRotationQ15_clearPair>::call},
};

kel_com_Status kel_vc_SolverRotationQ15_init(kel_vc_SolverRotationQ15* s, kel_com_MemCtx* mem) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The state is set up even without a context: setup and destroy follow
  // init whatever it answered.
  memset(s, 0, sizeof *s);
  kel_rotation::initCamera(s);
  s->integerSums = 1;
  s->mem = mem;
  return mem == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_destroy(kel_vc_SolverRotationQ15* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(s);
  s->nodeCount = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_setup(kel_vc_SolverRotationQ15* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(s);
  s->nodeCount = 0;
  if (n <= 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  Arrays a;
  if (!kel_rotation::allocArrays(s->mem, &a, n)) return KEL_COM_ERROR_NO_MEMORY;
  takeArrays(s, a);
  s->nodeCount = n;
  return kel_vc_SolverRotationQ15_clear(s);
}

kel_com_Status kel_vc_SolverRotationQ15_clear(kel_vc_SolverRotationQ15* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = s->nodeCount;
  memset(s->angles, 0, kel_rotation::angleCount(n) * sizeof(double));
  memset(s->nodes, 0, (size_t)(n - 1) * sizeof(kel_vc_SolverRotationQ15Node));
  memset(s->pairs, 0, kel_rotation::pairCount(n) * sizeof(Pair));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_resize(kel_vc_SolverRotationQ15* s, int32_t n) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (n < 2) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  Arrays a = arraysOf(s);
  if (!kel_rotation::resizeArrays(s->mem, &a, s->nodeCount, n)) return KEL_COM_ERROR_NO_MEMORY;
  takeArrays(s, a);
  s->nodeCount = n;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_copy(kel_vc_SolverRotationQ15* s, const kel_vc_SolverRotationQ15* source) {
  if (s == NULL || source == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s) || !hasArrays(source) || s->nodeCount != source->nodeCount) return KEL_COM_ERROR_BAD_STATE;
  if (s == source) return KEL_COM_OK;
  kel_rotation::copyCamera(s, source);
  s->integerSums = source->integerSums;
  s->focal5 = source->focal5;
  s->cx5 = source->cx5;
  s->cy5 = source->cy5;
  const int32_t n = s->nodeCount;
  memcpy(s->angles, source->angles, kel_rotation::angleCount(n) * sizeof(double));
  memcpy(s->nodes, source->nodes, (size_t)(n - 1) * sizeof(kel_vc_SolverRotationQ15Node));
  memcpy(s->pairs, source->pairs, kel_rotation::pairCount(n) * sizeof(Pair));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_addPairDouble(kel_vc_SolverRotationQ15* s, int32_t i, int32_t j, double xi,
                                                      double yi, double xj, double yj, double w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!kel_rotation::validPixelPair(s, i, j, xi, yi, xj, yj, w)) return KEL_COM_ERROR_BAD_ARGUMENT;
  // While the sums are kept as integers, solve reads them as integers: double
  // sums written into them would be read as garbage, so they are refused.
  if (s->integerSums) return KEL_COM_ERROR_UNSUPPORTED;
  double ri[3], rj[3];
  kel_rotation::pixelRay(ri, s->focal, s->cx, s->cy, xi, yi);
  kel_rotation::pixelRay(rj, s->focal, s->cx, s->cy, xj, yj);
  kel_rotation::addRays((double*)s->nodes, s->pairs, s->nodeCount, i, j, ri, rj, w);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_addPairInt(kel_vc_SolverRotationQ15* s, int32_t i, int32_t xi, int32_t yi,
                                                   int32_t j, int32_t xj, int32_t yj, int32_t w) {
  return kel_vc_SolverRotationQ15_addPairDouble(s, i, j, (double)xi, (double)yi, (double)xj, (double)yj, (double)w);
}

kel_com_Status kel_vc_SolverRotationQ15_addPairQ15(kel_vc_SolverRotationQ15* s, int32_t i, int32_t xi, int32_t yi,
                                                   int32_t j, int32_t xj, int32_t yj, int32_t w) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  if (!s->integerSums) {
    const double q = 1.0 / 32768.0;
    return kel_vc_SolverRotationQ15_addPairDouble(s, i, j, xi * q, yi * q, xj * q, yj * q, w * q);
  }
  if (!validNodes(s, i, j)) return KEL_COM_ERROR_BAD_ARGUMENT;
  addIntegerPair(s, i, xi, yi, j, xj, yj, w);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_solve(kel_vc_SolverRotationQ15* s) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasArrays(s)) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = s->nodeCount;
  const size_t freeNodes = (size_t)(n - 1);
  const size_t size = 3 * freeNodes;
  s->status = KEL_VC_SOLVER_SOLVED;
  // Normal matrix (L below its diagonal after the factorisation), D, right-hand
  // side and step in doubles; per free node R and its three derivatives in
  // Q15; the envelope's first columns.
  const size_t doubles = size * size + 3 * size;
  const size_t ints = 36 * freeNodes + size;
  double* work = (double*)kel_com_Mem_malloc(s->mem, doubles * sizeof(double) + ints * sizeof(int32_t));
  if (work == NULL) {
    s->status = KEL_VC_SOLVER_NO_WORK_MEMORY;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* h = work;
  double* diag = h + size * size;
  double* g = diag + size;
  double* d = g + size;
  int32_t* rot = (int32_t*)(d + size);  // 36 per free node: R, then dR/da0, dR/da1, dR/da2
  int32_t* first = rot + 36 * freeNodes;

  envelope(s, first);
  for (size_t k = 0; k < freeNodes; ++k) rotationQ15(rot + 36 * k, s->angles + 3 * k);
  memset(h, 0, size * size * sizeof(double));
  for (size_t k = 0; k < freeNodes; ++k) {
    const int32_t* rk = rot + 36 * k;
    double m[9], c0[9];
    nodeSums(s, k, m, c0);
    for (int p = 0; p < 3; ++p) {
      const int32_t* dkp = rk + 9 + 9 * p;
      for (int q = p; q < 3; ++q) h[(3 * k + p) * size + 3 * k + q] = contract(dkp, rk + 9 + 9 * q, m, p == q);
      double node0 = 0.0;
      for (int u = 0; u < 9; ++u) node0 += c0[u] * dkp[u];
      g[3 * k + p] = node0 * 4096.0 - contract(rk, dkp, m, false);
    }
  }
  for (size_t k = 0; k + 1 < freeNodes; ++k) {
    for (size_t l = k + 1; l < freeNodes; ++l) {
      const Pair& pair = s->pairs[kel_rotation::pairIndex(n, (int32_t)k + 1, (int32_t)l + 1)];
      if (pair.count == 0) continue;
      double c[9];
      pairSums(s, pair, c);
      const int32_t* rk = rot + 36 * k;
      const int32_t* rl = rot + 36 * l;
      for (int p = 0; p < 3; ++p) {
        const int32_t* dkp = rk + 9 + 9 * p;
        for (int q = 0; q < 3; ++q) h[(3 * k + p) * size + 3 * l + q] = -contract(dkp, rl + 9 + 9 * q, c, false);
        g[3 * k + p] += contract(dkp, rl, c, false);
        g[3 * l + p] += contract(rk, rl + 9 + 9 * p, c, false);
      }
    }
  }

  const int32_t outcome =
      size == 3 ? kel_rotation::solve3(h, d, g) : solveEnvelope(h, diag, d, g, first, size);
  if (outcome == KEL_VC_SOLVER_SOLVED) {
    for (size_t u = 0; u < size; ++u) s->angles[u] += d[u];
  }
  s->status = outcome;
  kel_com_Mem_free(s->mem, work);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_getTransform(kel_vc_SolverRotationQ15* s, kel_vc_Transform* out, int32_t i) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (s->angles == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (i == 0) return kel_vc_Transform_setIdentity(out);
  if (i < 0 || i >= s->nodeCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  const double* a = s->angles + 3 * (size_t)(i - 1);
  // K R^T K^-1 with the model's own camera, usable before any geometry.
  const kel_com_Status status = kel_vc_Camera_anglesToHomographyFor(out, s->focal, s->cx, s->cy, 1, a[0], a[1], a[2]);
  out->angles[0] = -a[0];
  out->angles[1] = -a[1];
  out->angles[2] = -a[2];
  return status;
}

kel_com_Status kel_vc_SolverRotationQ15_getHomographyQ15(kel_vc_SolverRotationQ15* s, kel_vc_HomographyQ15* out,
                                                         int32_t i) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0 && s->angles != NULL) return kel_vc_HomographyQ15_setIdentity(out);
  kel_vc_Transform t;
  const kel_com_Status status = kel_vc_SolverRotationQ15_getTransform(s, &t, i);
  if (status != KEL_COM_OK) return status;
  kel_rotation::toHomographyQ15(out, t);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_setPriorHomographyQ15(kel_vc_SolverRotationQ15* s,
                                                              const kel_vc_HomographyQ15* in, int32_t i) {
  (void)in;
  (void)i;
  return s == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_setPriorTransform(kel_vc_SolverRotationQ15* s, const kel_vc_Transform* t,
                                                          int32_t i) {
  if (s == NULL || t == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (i == 0) return KEL_COM_OK;
  if (s->angles == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (i < 0 || i >= s->nodeCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  // t maps node 0 to node i, K R^T K^-1: its angles are those of R^T. The
  // model's angles are R's, read back from K R K^-1.
  double* a = s->angles + 3 * (size_t)(i - 1);
  kel_com_Status status = kel_vc_Camera_homographyToAnglesFor(&a[0], &a[1], &a[2], t, s->focal, s->cx, s->cy);
  kel_vc_Transform forward;
  kel_vc_Transform_setIdentity(&forward);
  status |= kel_vc_Camera_anglesToHomographyFor(&forward, s->focal, s->cx, s->cy, 1, a[0], a[1], a[2]);
  status |= kel_vc_Camera_homographyToAnglesFor(&a[0], &a[1], &a[2], &forward, s->focal, s->cx, s->cy);
  return status;
}

kel_com_Status kel_vc_SolverRotationQ15_setGeometry(kel_vc_SolverRotationQ15* s, int32_t w, int32_t h, double fov) {
  if (s == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status status = kel_rotation::setCamera(s, w, h, fov);
  if (status != KEL_COM_OK) return status;
  s->focal5 = kel_com_Arm_doubleToInt32(s->focal * 32.0 + 0.5);
  s->cx5 = kel_com_Arm_doubleToInt32(s->cx * 32.0 + 0.5);
  s->cy5 = kel_com_Arm_doubleToInt32(s->cy * 32.0 + 0.5);
  if (w > kIntegerSumsMaxSide || h > kIntegerSumsMaxSide) s->integerSums = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_getStatus(kel_vc_SolverRotationQ15* s, int32_t* out) {
  if (s == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = s->status;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SolverRotationQ15_clearPair(kel_vc_SolverRotationQ15* s, int32_t i, int32_t j) {
  (void)i;
  (void)j;
  return s == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
}

kel_com_Status kel_vc_SolverRotationQ15_homographyToCamera(kel_vc_SolverRotationQ15* s, kel_vc_Mat3* out,
                                                           const kel_vc_Transform* h) {
  if (s == NULL || out == NULL || h == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_rotation::homographyToCamera(out, h, s->focal, s->cx, s->cy);
  return KEL_COM_OK;
}

}  // extern "C"

void kel_vc_SolverRotationQ15_envelope(const kel_vc_SolverRotationQ15* s, int32_t* first) {
  if (s != NULL && first != NULL && hasArrays(s)) envelope(s, first);
}
