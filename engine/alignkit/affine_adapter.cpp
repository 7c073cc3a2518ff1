// The affine model adapters (ids 2, 6, 14, 24): fixed-point moments per image
// pair, one weighted linear least-squares system over all images, solved by
// an L D L^T factorisation without pivoting.
#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "engine/alignkit/model_adapter.h"

namespace {

constexpr int kMaxParams = 6;

int32_t sumsOf(int32_t id) { return id == 2 ? 5 : 15; }
int32_t paramsOf(int32_t id) { return id == 2 ? 2 : (id == 6 ? 6 : 4); }

bool validId(int32_t id) { return id == 2 || id == 6 || id == 14 || id == 24; }

// The record of the pair (lo, hi), lo < hi.
int64_t* recordOf(kel_vc_AffineAdapter* s, int32_t lo, int32_t hi) {
  const int32_t m = s->n - 1;
  const int32_t row = lo == 0 ? hi - 1 : lo - 1;
  return s->pairs + ((size_t)row * m + (size_t)(hi - 1)) * sumsOf(s->id);
}

void freeArrays(kel_vc_AffineAdapter* s) {
  kel_com_Mem_free(s->allocator, s->pairs);
  kel_com_Mem_free(s->allocator, s->nodes);
  s->pairs = NULL;
  s->nodes = NULL;
}

// Each coordinate of one image's motion, written as G * phi . theta + g . phi
// with phi = (1, x, y): G[p] picks what multiplies parameter p, g the fixed part.
struct Row {
  double G[kMaxParams][3];
  double g[3];
};

void rowsOf(int32_t id, Row* rx, Row* ry) {
  memset(rx, 0, sizeof *rx);
  memset(ry, 0, sizeof *ry);
  switch (id) {
    case 2:  // tx, ty
      rx->G[0][0] = 1;
      rx->g[1] = 1;
      ry->G[1][0] = 1;
      ry->g[2] = 1;
      break;
    case 14:  // b, tx, d, ty: x' = x + b y + tx, y' = d y + ty
      rx->G[0][2] = 1;
      rx->G[1][0] = 1;
      rx->g[1] = 1;
      ry->G[2][2] = 1;
      ry->G[3][0] = 1;
      break;
    case 24:  // a, tx, c, ty: x' = a x + tx, y' = c x + y + ty
      rx->G[0][1] = 1;
      rx->G[1][0] = 1;
      ry->G[2][1] = 1;
      ry->G[3][0] = 1;
      ry->g[2] = 1;
      break;
    default:  // a, b, tx, c, d, ty
      rx->G[0][1] = 1;
      rx->G[1][2] = 1;
      rx->G[2][0] = 1;
      ry->G[3][1] = 1;
      ry->G[4][2] = 1;
      ry->G[5][0] = 1;
      break;
  }
}

// The weighted moments of a record: Saa, Sbb, Sab over phi = (1, x, y) of the
// lower (a) and higher (b) image's points.
struct Moments {
  double aa[3][3], bb[3][3], ab[3][3];
};

void momentsOf(const int64_t* r, int32_t id, Moments* m) {
  memset(m, 0, sizeof *m);
  const double w = (double)r[0], xa = (double)r[1], ya = (double)r[2], xb = (double)r[3], yb = (double)r[4];
  m->aa[0][0] = m->bb[0][0] = m->ab[0][0] = w;
  m->aa[0][1] = m->aa[1][0] = xa;
  m->aa[0][2] = m->aa[2][0] = ya;
  m->bb[0][1] = m->bb[1][0] = xb;
  m->bb[0][2] = m->bb[2][0] = yb;
  m->ab[1][0] = xa;
  m->ab[2][0] = ya;
  m->ab[0][1] = xb;
  m->ab[0][2] = yb;
  if (id == 2) return;  // only the first-order sums are kept (and needed)
  m->aa[1][1] = (double)r[5];
  m->aa[1][2] = m->aa[2][1] = (double)r[6];
  m->aa[2][2] = (double)r[7];
  m->bb[1][1] = (double)r[8];
  m->bb[2][2] = (double)r[9];
  m->bb[1][2] = m->bb[2][1] = (double)r[10];
  m->ab[1][1] = (double)r[11];
  m->ab[1][2] = (double)r[12];
  m->ab[2][1] = (double)r[13];
  m->ab[2][2] = (double)r[14];
}

// out[p][q] = sum_uv G[p][u] S[u][v] H[q][v].
void sandwich(int32_t P, const double (*G)[3], const double (*S)[3], const double (*H)[3], double (*out)[kMaxParams]) {
  for (int32_t p = 0; p < P; ++p)
    for (int32_t q = 0; q < P; ++q) {
      double acc = 0;
      for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v) acc += G[p][u] * S[u][v] * H[q][v];
      out[p][q] = acc;
    }
}

// out[p] = sum_uv G[p][u] S[u][v] g[v] (S transposed when t is set).
void vecOf(int32_t P, const double (*G)[3], const double (*S)[3], const double* g, bool t, double* out) {
  for (int32_t p = 0; p < P; ++p) {
    double acc = 0;
    for (int u = 0; u < 3; ++u)
      for (int v = 0; v < 3; ++v) acc += G[p][u] * (t ? S[v][u] : S[u][v]) * g[v];
    out[p] = acc;
  }
}

// The normal equations of sum w |M_a(pa) - M_b(pb)|^2 over all records.
void buildSystem(kel_vc_AffineAdapter* s, double* A, double* rhs) {
  const int32_t P = paramsOf(s->id), m = s->n - 1, N = P * m;
  Row rows[2];
  rowsOf(s->id, &rows[0], &rows[1]);
  static const double kIdentityRow[2][3] = {{0, 1, 0}, {0, 0, 1}};
  for (int32_t lo = 0; lo < s->n; ++lo) {
    for (int32_t hi = lo + 1; hi < s->n; ++hi) {
      Moments mo;
      momentsOf(recordOf(s, lo, hi), s->id, &mo);
      const int32_t ob = (hi - 1) * P;
      for (int r = 0; r < 2; ++r) {
        const Row& R = rows[r];
        double bb[kMaxParams][kMaxParams], v1[kMaxParams], v2[kMaxParams];
        sandwich(P, R.G, mo.bb, R.G, bb);
        for (int32_t p = 0; p < P; ++p)
          for (int32_t q = 0; q < P; ++q) A[(size_t)(ob + p) * N + ob + q] += bb[p][q];
        if (lo == 0) {
          // residual: e_r . phi_a - (G phi_b . theta_b + g . phi_b)
          vecOf(P, R.G, mo.ab, kIdentityRow[r], true, v1);
          vecOf(P, R.G, mo.bb, R.g, false, v2);
          for (int32_t p = 0; p < P; ++p) rhs[ob + p] += v1[p] - v2[p];
          continue;
        }
        const int32_t oa = (lo - 1) * P;
        double aa[kMaxParams][kMaxParams], ab[kMaxParams][kMaxParams];
        sandwich(P, R.G, mo.aa, R.G, aa);
        sandwich(P, R.G, mo.ab, R.G, ab);
        for (int32_t p = 0; p < P; ++p)
          for (int32_t q = 0; q < P; ++q) {
            A[(size_t)(oa + p) * N + oa + q] += aa[p][q];
            A[(size_t)(oa + p) * N + ob + q] -= ab[p][q];
            A[(size_t)(ob + q) * N + oa + p] -= ab[p][q];
          }
        // constant part g . phi_a - g . phi_b
        double ca[kMaxParams], cb[kMaxParams];
        vecOf(P, R.G, mo.aa, R.g, false, v1);  // G Saa g
        vecOf(P, R.G, mo.ab, R.g, false, v2);  // G Sab g
        vecOf(P, R.G, mo.ab, R.g, true, ca);   // G Sab^T g
        vecOf(P, R.G, mo.bb, R.g, false, cb);  // G Sbb g
        for (int32_t p = 0; p < P; ++p) {
          rhs[oa + p] -= v1[p] - v2[p];
          rhs[ob + p] += ca[p] - cb[p];
        }
      }
    }
  }
}

// L D L^T in place (lower part holds L, diagonal D); false on a small pivot.
bool factorAndSolve(double* A, double* b, int32_t N, double* x) {
  for (int32_t j = 0; j < N; ++j) {
    double d = A[(size_t)j * N + j];
    for (int32_t k = 0; k < j; ++k) d -= A[(size_t)j * N + k] * A[(size_t)j * N + k] * A[(size_t)k * N + k];
    if (d < 1e-8 && d > -1e-8) return false;
    A[(size_t)j * N + j] = d;
    for (int32_t m = j + 1; m < N; ++m) {
      double v = A[(size_t)j * N + m];
      for (int32_t k = 0; k < j; ++k) v -= A[(size_t)k * N + k] * A[(size_t)j * N + k] * A[(size_t)m * N + k];
      A[(size_t)m * N + j] = v / d;
    }
  }
  for (int32_t i = 0; i < N; ++i) {
    double v = b[i];
    for (int32_t k = 0; k < i; ++k) v -= A[(size_t)i * N + k] * b[k];
    b[i] = v;
  }
  for (int32_t i = 0; i < N; ++i) b[i] /= A[(size_t)i * N + i];
  for (int32_t i = N - 1; i >= 0; --i) {
    double v = b[i];
    for (int32_t k = i + 1; k < N; ++k) v -= A[(size_t)k * N + i] * x[k];
    x[i] = v;
  }
  return true;
}

void moveRecord(kel_vc_AffineAdapter* s, int32_t toLo, int32_t toHi, int32_t fromLo, int32_t fromHi) {
  memcpy(recordOf(s, toLo, toHi), recordOf(s, fromLo, fromHi), (size_t)sumsOf(s->id) * sizeof(int64_t));
}

kel_vc_AffineAdapter* stateOf(void* state) { return static_cast<kel_vc_AffineAdapter*>(state); }

bool ready(const kel_vc_AffineAdapter* s) { return s != NULL && s->pairs != NULL && s->nodes != NULL; }

}  // namespace

extern "C" {

kel_com_Status kel_vc_AffineAdapter_init(void* state, kel_com_MemCtx* allocator, int32_t id) {
  if (state == NULL || allocator == NULL || !validId(id)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_AffineAdapter* s = stateOf(state);
  memset(s, 0, sizeof *s);
  s->allocator = allocator;
  s->id = id;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_destroy(void* state) {
  if (state == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  freeArrays(stateOf(state));
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_setup(void* state, int32_t w, int32_t h, int32_t n) {
  if (state == NULL || n < 1 || n > 0x4000 || w < 0 || h < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_AffineAdapter* s = stateOf(state);
  // A second setup must not leak the first one's arrays.
  freeArrays(s);
  s->w = w;
  s->h = h;
  s->cx = (int32_t)((uint32_t)w << 14);
  s->cy = (int32_t)((uint32_t)h << 14);
  s->n = n;
  s->status = 0;
  const size_t m = (size_t)(n - 1), P = (size_t)paramsOf(s->id);
  const size_t pairBytes = (m * m > 0 ? m * m : 1) * (size_t)sumsOf(s->id) * sizeof(int64_t);
  const size_t nodeBytes = (m > 0 ? m : 1) * P * sizeof(double);
  s->pairs = (int64_t*)kel_com_Mem_malloc(s->allocator, pairBytes);
  s->nodes = (double*)kel_com_Mem_malloc(s->allocator, nodeBytes);
  if (s->pairs == NULL || s->nodes == NULL) {
    freeArrays(s);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(s->pairs, 0, pairBytes);
  memset(s->nodes, 0, nodeBytes);
  if (s->id == 6) {
    for (size_t k = 0; k < m; ++k) s->nodes[k * 6] = s->nodes[k * 6 + 4] = 1.0;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_clearPairs(void* state, int32_t k) {
  kel_vc_AffineAdapter* s = stateOf(state);
  if (!ready(s) || k < 0 || k >= s->n) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t i = 0; i < s->n; ++i) {
    if (i == k) continue;
    memset(recordOf(s, i < k ? i : k, i < k ? k : i), 0, (size_t)sumsOf(s->id) * sizeof(int64_t));
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_addPair(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj,
                                            int32_t yj, int32_t w) {
  kel_vc_AffineAdapter* s = stateOf(state);
  // A bad index would land outside the pair grid.
  if (!ready(s) || i == j || i < 0 || j < 0 || i >= s->n || j >= s->n) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool iLow = i < j;
  const int64_t Xa = (int64_t)(iLow ? xi : xj) - s->cx, Ya = (int64_t)(iLow ? yi : yj) - s->cy;
  const int64_t Xb = (int64_t)(iLow ? xj : xi) - s->cx, Yb = (int64_t)(iLow ? yj : yi) - s->cy;
  const int64_t H = ((int64_t)w * Xa) >> 15, J = ((int64_t)w * Ya) >> 15;
  const int64_t L = ((int64_t)w * Xb) >> 15, N = ((int64_t)w * Yb) >> 15;
  int64_t* r = recordOf(s, iLow ? i : j, iLow ? j : i);
  r[0] += w;
  r[1] += H;
  r[2] += J;
  r[3] += L;
  r[4] += N;
  if (s->id == 2) return KEL_COM_OK;
  r[5] += (Xa * H) >> 15;
  r[6] += (Ya * H) >> 15;
  r[7] += (Ya * J) >> 15;
  r[8] += (Xb * L) >> 15;
  r[9] += (Yb * N) >> 15;
  r[10] += (Yb * L) >> 15;
  r[11] += (Xb * H) >> 15;
  r[12] += (Yb * H) >> 15;
  r[13] += (Xb * J) >> 15;
  r[14] += (Yb * J) >> 15;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_addPairHomogeneous(void* state, int32_t i, int32_t xi, int32_t yi, int32_t wi,
                                                       int32_t j, int32_t xj, int32_t yj, int32_t wj, int32_t w) {
  int32_t pxi, pyi, pxj, pyj;
  kel_com_Status st = kel_vc_Q15_homogeneousToPoint(&pxi, xi, wi);
  st |= kel_vc_Q15_homogeneousToPoint(&pyi, yi, wi);
  st |= kel_vc_Q15_homogeneousToPoint(&pxj, xj, wj);
  st |= kel_vc_Q15_homogeneousToPoint(&pyj, yj, wj);
  if (st != KEL_COM_OK) return st;
  return kel_vc_AffineAdapter_addPair(state, i, pxi, pyi, j, pxj, pyj, w);
}

kel_com_Status kel_vc_AffineAdapter_setPrior(void*, const kel_vc_MotionModel*, int32_t) { return KEL_COM_OK; }

kel_com_Status kel_vc_AffineAdapter_solve(void* state) {
  kel_vc_AffineAdapter* s = stateOf(state);
  if (!ready(s)) return KEL_COM_ERROR_BAD_ARGUMENT;
  s->status = 0;
  if (s->n <= 1) return KEL_COM_OK;
  const int32_t P = paramsOf(s->id), N = P * (s->n - 1);
  memset(s->nodes, 0, (size_t)N * sizeof(double));
  double* A = (double*)kel_com_Mem_malloc(s->allocator, ((size_t)N * N + N) * sizeof(double));
  if (A == NULL) {
    // Without its temporaries the solve cannot run: a failed solve, not a
    // stale result passed off as new.
    s->status = 4;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  double* rhs = A + (size_t)N * N;
  memset(A, 0, ((size_t)N * N + N) * sizeof(double));
  buildSystem(s, A, rhs);
  if (!factorAndSolve(A, rhs, N, s->nodes)) {
    memset(s->nodes, 0, (size_t)N * sizeof(double));
    s->status = 4;
  }
  kel_com_Mem_free(s->allocator, A);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_getStatus(void* state, int32_t* out) {
  if (state == NULL || out == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  *out = stateOf(state)->status;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_getNode(void* state, kel_vc_MotionModel* out, int32_t k) {
  kel_vc_AffineAdapter* s = stateOf(state);
  if (!ready(s) || out == NULL || out->setIdentity == NULL || k < 0 || k >= s->n) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (k == 0) return out->setIdentity(out);
  const double* v = s->nodes + (size_t)(k - 1) * paramsOf(s->id);
  auto q = [](double x) { return kel_com_Arm_roundToInt32(x * 32768.0); };
  kel_vc_AffineQ15 a;
  kel_vc_AffineQ15_setIdentity(&a);
  kel_com_Status st = KEL_COM_OK;
  switch (s->id) {
    case 2:
      a.tx = -q(v[0]);
      a.ty = -q(v[1]);
      st = kel_vc_MotionModel_setParams(out, &a);
      break;
    case 14:
      a.b = q(v[0]), a.tx = q(v[1]), a.d = q(v[2]), a.ty = q(v[3]);
      break;
    case 24:
      a.a = q(v[0]), a.tx = q(v[1]), a.c = q(v[2]), a.ty = q(v[3]);
      break;
    default:
      a.a = q(v[0]), a.b = q(v[1]), a.tx = q(v[2]), a.c = q(v[3]), a.d = q(v[4]), a.ty = q(v[5]);
      break;
  }
  if (s->id != 2) {
    st = kel_vc_MotionModel_setParams(out, &a);
    // A singular estimate inverts to the identity, which is what it stands for.
    if (st == KEL_COM_OK) out->invert(out, out);
  }
  if (st == KEL_COM_OK) st = kel_vc_MotionModel_moveOrigin(out, out, -s->cx, -s->cy);
  if (st != KEL_COM_OK) out->setIdentity(out);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_AffineAdapter_removeNode(void* state, int32_t k) {
  kel_vc_AffineAdapter* s = stateOf(state);
  if (!ready(s) || k < 0 || k >= s->n) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = s->n;
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = k; j <= n - 2; ++j) moveRecord(s, i, j, i, j + 1);
  for (int32_t b = k; b <= n - 3; ++b)
    for (int32_t j = b + 2; j <= n - 1; ++j) moveRecord(s, b, j - 1, b + 1, j);
  return KEL_COM_OK;
}

}  // extern "C"
