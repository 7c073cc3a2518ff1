// LMedS homography and fundamental-matrix estimation with the 8x8 solver and
// the Levenberg-Marquardt refinement they share.
#include "engine/alignkit/two_view.h"

#include <string.h>

#include <algorithm>

#include "common/base/mem.h"

namespace {

const kel_vc_FeatureDescriptor* pt(const kel_com_Array* a, int32_t i) {
  return static_cast<const kel_vc_FeatureDescriptor*>(a->items) + i;
}

// Copies the eight free parameters and pins the last entry to 1, so every model stored here is
// scaled with its bottom-right entry equal to one.
void setModel(kel_vc_Transform* t, const double p[8]) {
  for (int k = 0; k < 8; ++k) t->m[k] = p[k];
  t->m[8] = 1.0;
}

void identityModel(double p[8]) {
  static const double id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  memcpy(p, id, sizeof(id));
}

// Squared transfer error of pair k; not-a-number sorts as the worst.
double transferError(const kel_vc_Transform* t, const kel_com_Array* S, const kel_com_Array* D, int32_t k) {
  double X, Y;
  kel_vc_Transform_mapPoint(t, &X, &Y, pt(S, k)->x, pt(S, k)->y);
  const double ex = X - pt(D, k)->x, ey = Y - pt(D, k)->y;
  const double e = ex * ex + ey * ey;
  return e == e ? e : __builtin_inf();
}

// Reorders e in place, so the caller's buffer is left unsorted. For even n it returns the upper
// middle value: with n = 4 it gives the third smallest.
double medianOf(double* e, int32_t n) {
  std::nth_element(e, e + n / 2, e + n);
  return e[n / 2];
}

// Keeps, in order, the pairs whose squared transfer error is below t.
void compact(kel_com_Array* S, kel_com_Array* D, kel_com_Array* W, const kel_vc_Transform* model, double t) {
  const int32_t n = S->size;
  kel_vc_FeatureDescriptor* s = static_cast<kel_vc_FeatureDescriptor*>(S->items);
  kel_vc_FeatureDescriptor* d = static_cast<kel_vc_FeatureDescriptor*>(D->items);
  float* w = W != NULL ? static_cast<float*>(W->items) : NULL;
  int32_t kept = 0;
  for (int32_t k = 0; k < n; ++k) {
    // Written as a negated less-than so an infinite error is dropped, as is any error exactly
    // equal to t.
    if (!(transferError(model, S, D, k) < t)) continue;
    // kept never exceeds k, so moving entries forward never overwrites a pair that has not been
    // read yet.
    if (kept != k) {
      s[kept] = s[k];
      d[kept] = d[k];
      if (w != NULL) w[kept] = w[k];
    }
    ++kept;
  }
  kel_com_Array_resize(S, kept);
  kel_com_Array_resize(D, kept);
  if (W != NULL) kel_com_Array_resize(W, kept);
}

// Levenberg-Marquardt on the eight parameters, at most 100 passes. Each pass measures the error at
// the current M. If that error has not grown since the last accepted pass, the damped step is
// applied and damping shrinks tenfold. Otherwise damping grows tenfold and M is not moved on that
// pass.
void refine(double M[8], const kel_com_Array* S, const kel_com_Array* D, const kel_com_Array* W) {
  double prevE = 1e100, lambda = 0.1;
  for (int it = 0; it < 100; ++it) {
    double jtj[64], jte[8];
    const double E = W != NULL ? kel_vc_Homography_normalEquationsWeighted(jtj, jte, S, D, W, M)
                               : kel_vc_Homography_normalEquations(jtj, jte, S, D, M);
    // Entries 9k are the diagonal of the row-major 8x8 matrix; scaling them by 1 + lambda shortens
    // the step as damping grows.
    for (int k = 0; k < 8; ++k) jtj[9 * k] *= 1.0 + lambda;
    const double change = prevE - E;
    // On the first pass prevE is 1e100, so the loop cannot stop there. Later passes stop once the
    // absolute error change, compared in float, is below 1e-8.
    if ((float)(change < 0 ? -change : change) < 1e-8) break;
    // The solver returns before writing delta when a pivot is too small, so the zero start makes
    // such a pass leave M unchanged.
    double delta[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    kel_vc_Linear_solve8(delta, jtj, jte);
    double factor;
    if (E <= prevE) {
      for (int k = 0; k < 8; ++k) M[k] -= delta[k];
      prevE = E;
      factor = 0.1;
    } else {
      factor = 10.0;
    }
    lambda *= factor;
    // Damping is held within [1e-15, 1].
    if (lambda < 1e-15) lambda = 1e-15;
    if (lambda > 1.0) lambda = 1.0;
  }
}

// Accumulates the Gauss-Newton normal equations for the projective map with its last entry fixed
// at 1. jx and jy are the derivatives of X and Y with respect to p0..p7, and the residual is
// mapped minus target. refine therefore subtracts the solved step. Each pair counts with weight
// w[k], or with weight 1 when W is NULL, and the return value is the weighted sum of squared
// errors.
double normal(double jtj[64], double jte[8], const kel_com_Array* S, const kel_com_Array* D, const kel_com_Array* W,
              const double p[8]) {
  memset(jtj, 0, 64 * sizeof(double));
  memset(jte, 0, 8 * sizeof(double));
  double E = 0;
  const float* w = W != NULL ? static_cast<const float*>(W->items) : NULL;
  for (int32_t k = 0; k < S->size; ++k) {
    const double x = pt(S, k)->x, y = pt(S, k)->y, xd = pt(D, k)->x, yd = pt(D, k)->y;
    const double wk = w != NULL ? w[k] : 1.0;
    const double den = p[6] * x + p[7] * y + 1;
    const double X = (p[0] * x + p[1] * y + p[2]) / den, Y = (p[3] * x + p[4] * y + p[5]) / den;
    const double ex = X - xd, ey = Y - yd;
    const double jx[8] = {x / den, y / den, 1 / den, 0, 0, 0, -X * x / den, -X * y / den};
    const double jy[8] = {0, 0, 0, x / den, y / den, 1 / den, -Y * x / den, -Y * y / den};
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) jtj[8 * r + c] += wk * (jx[r] * jx[c] + jy[r] * jy[c]);
      jte[r] += wk * (ex * jx[r] + ey * jy[r]);
    }
    E += wk * (ex * ex + ey * ey);
  }
  return E;
}

// Also accepts two empty arrays, since only null and the sizes are checked.
bool samePairs(const kel_com_Array* S, const kel_com_Array* D) {
  return S != NULL && D != NULL && S->size == D->size;
}

// The permutation and the per-pair error buffer of one LMedS search.
struct Scratch {
  kel_com_MemCtx* ctx;
  int32_t* perm;
  double* err;
  Scratch(kel_com_MemCtx* c, int32_t n)
      : ctx(c),
        perm((int32_t*)kel_com_Mem_malloc(c, sizeof(int32_t) * n)),
        err((double*)kel_com_Mem_malloc(c, sizeof(double) * n)) {
    if (perm != NULL)
      for (int32_t k = 0; k < n; ++k) perm[k] = k;
  }
  ~Scratch() {
    kel_com_Mem_free(ctx, perm);
    kel_com_Mem_free(ctx, err);
  }
  // Callers must check this before using either pointer, because the constructor does not report
  // allocation failure.
  bool ok() const { return perm != NULL && err != NULL; }
};

// Treats f as a row-major 3x3 matrix. It maps the source point to the line l = F^T (x, y, 1) and
// returns the squared distance of the destination point from that line. A zero-length line with
// zero error yields 0/0, which becomes infinity.
double fundamentalResidual(const double f[9], const kel_vc_FeatureDescriptor* s, const kel_vc_FeatureDescriptor* d) {
  const double x = s->x, y = s->y;
  const double l0 = f[0] * x + f[3] * y + f[6], l1 = f[1] * x + f[4] * y + f[7], l2 = f[2] * x + f[5] * y + f[8];
  const double e = l0 * d->x + l1 * d->y + l2;
  const double r = e * e / (l0 * l0 + l1 * l1);
  return r == r ? r : __builtin_inf();
}

}  // namespace

extern "C" {

// j is always drawn from k+1..n-1, never k itself, which is Sattolo's form. For n = 5 and k = 0, r
// % 4 picks j in 1..4. With n of 1 or less nothing is swapped.
void kel_vc_TwoView_shuffle(kel_com_Random* rng, int32_t* perm, int32_t n) {
  for (int32_t k = 0; k + 1 < n; ++k) {
    const uint32_t r = kel_com_Random_nextU32(rng);
    const int32_t j = k + 1 + (int32_t)(r % (uint32_t)(n - 1 - k));
    const int32_t t = perm[k];
    perm[k] = perm[j];
    perm[j] = t;
  }
}

// Scales the median squared error s by c squared times a fixed constant product of about 13.74.
// With n = 14, c = 1.5, so the cut is about 30.9 s.
double kel_vc_TwoView_threshold(int32_t n, double s) {
  const double c = 1.0 + 5.0 / (double)(n - 4);
  const double t = c * (c * 3.7065 * 2.5 * 1.4826) * s;
  // Four pairs with a zero median give infinity times zero: the floor holds.
  return t >= 1e-5 ? t : 1e-5;
}

// Gauss-Jordan elimination with partial pivoting. perm records which physical row holds the pivot
// for each column, and a and b are overwritten. It returns KEL_COM_ERROR_FAILED after a full
// solve. It returns KEL_COM_OK, leaving out untouched, as soon as the largest remaining pivot
// magnitude is below 1e-15. The callers in this file accept a result only on the former.
kel_com_Status kel_vc_Linear_solve8(double out[8], double a[64], double b[8]) {
  int32_t perm[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int c = 0; c < 8; ++c) {
    int32_t pick = c;
    // Candidates are limited to rows not yet used as pivots (perm[c..7]), and magnitudes are
    // compared as float.
    float best = (float)(a[8 * perm[c] + c] < 0 ? -a[8 * perm[c] + c] : a[8 * perm[c] + c]);
    for (int r = c + 1; r < 8; ++r) {
      const double v = a[8 * perm[r] + c];
      const float mag = (float)(v < 0 ? -v : v);
      if (mag > best) {
        best = mag;
        pick = r;
      }
    }
    if (best < 1e-15) return KEL_COM_OK;
    const int32_t t = perm[c];
    perm[c] = perm[pick];
    perm[pick] = t;
    double* prow = a + 8 * perm[c];
    const double piv = prow[c];
    for (int k = 0; k < 8; ++k) prow[k] /= piv;
    b[perm[c]] /= piv;
    // Clears column c from every other physical row, above and below. After the last column, row
    // perm[j] holds the solution for unknown j.
    for (int r = 0; r < 8; ++r) {
      if (r == perm[c]) continue;
      double* row = a + 8 * r;
      const double f = row[c];
      for (int k = 0; k < 8; ++k) row[k] -= f * prow[k];
      b[r] -= f * b[perm[c]];
    }
  }
  for (int j = 0; j < 8; ++j) out[j] = b[perm[j]];
  return KEL_COM_ERROR_FAILED;
}

// Builds two linear equations per correspondence for the map with its last entry fixed at 1. Rows
// 0-3 are the x equations and rows 4-7 the y equations for the four indexed pairs. The solver's
// status is passed back unchanged.
kel_com_Status kel_vc_Homography_fromFourPoints(kel_vc_FeatureMatcher*, double out[8], const kel_com_Array* S,
                                                const kel_com_Array* D, const int32_t idx[4]) {
  double a[64], b[8];
  for (int k = 0; k < 4; ++k) {
    const double x = pt(S, idx[k])->x, y = pt(S, idx[k])->y, xd = pt(D, idx[k])->x, yd = pt(D, idx[k])->y;
    const double r0[8] = {x, y, 1, 0, 0, 0, -x * xd, -y * xd};
    const double r1[8] = {0, 0, 0, x, y, 1, -x * yd, -y * yd};
    memcpy(a + 8 * k, r0, sizeof(r0));
    memcpy(a + 8 * (4 + k), r1, sizeof(r1));
    b[k] = xd;
    b[4 + k] = yd;
  }
  return kel_vc_Linear_solve8(out, a, b);
}

double kel_vc_Homography_normalEquations(double jtj[64], double jte[8], const kel_com_Array* S,
                                         const kel_com_Array* D, const double model[8]) {
  return normal(jtj, jte, S, D, NULL, model);
}

double kel_vc_Homography_normalEquationsWeighted(double jtj[64], double jte[8], const kel_com_Array* S,
                                                 const kel_com_Array* D, const kel_com_Array* W,
                                                 const double model[8]) {
  return normal(jtj, jte, S, D, W, model);
}

// Least-median search over four-pair samples, followed by an in-place inlier cut and refinement. S
// and D shrink to the kept pairs. On the late failure, out still holds the sampled model. Seeding
// with 0 makes repeated calls draw the same samples, and the seeding status is what success
// returns.
kel_com_Status kel_vc_FeatureMatcher_estimateHomography(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                        kel_com_Array* S, kel_com_Array* D) {
  if (m == NULL || out == NULL || !samePairs(S, D)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t n = S->size;
  if (n < 4) return KEL_COM_ERROR_FAILED;
  const kel_com_Status seeded = kel_com_Random_seed(&m->random, 0);
  Scratch scratch(m->ctx, n);
  if (!scratch.ok()) return KEL_COM_ERROR_NO_MEMORY;
  int32_t* perm = scratch.perm;
  double* err = scratch.err;
  int32_t a = 0, valid = 0;
  double best = 1e100, model[8], p[8];
  identityModel(model);
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  // Stops after 1024 draws or 256 solvable samples, whichever comes first. Samples are consecutive
  // disjoint quadruples of perm, so the first one is pairs 0..3, taken before any shuffle.
  for (int it = 0; it < 1024 && valid < 256; ++it) {
    // With n = 10, the quadruples at 0 and 4 are used, then a = 8 forces a reshuffle.
    if (a + 4 > n) {
      kel_vc_TwoView_shuffle(&m->random, perm, n);
      a = 0;
    }
    const int32_t* sample = perm + a;
    a += 4;
    if (kel_vc_Homography_fromFourPoints(m, p, S, D, sample) != KEL_COM_ERROR_FAILED) continue;
    ++valid;
    setModel(&t, p);
    for (int32_t k = 0; k < n; ++k) err[k] = transferError(&t, S, D, k);
    const double med = medianOf(err, n);
    // The comparison is not strict, so a later sample wins a tie. If no sample solves, the
    // identity model is kept with best at 1e100, and the threshold then keeps every pair with a
    // finite error.
    if (best >= med) {
      memcpy(model, p, sizeof(model));
      best = med;
    }
  }
  setModel(out, model);
  compact(S, D, NULL, out, kel_vc_TwoView_threshold(n, best));
  if (S->size < 4) return KEL_COM_ERROR_FAILED;
  refine(model, S, D, NULL);
  setModel(out, model);
  return seeded;
}

// Weighted least-median search without seeding or refinement. On bad arguments it returns silently
// and leaves out and score untouched. With fewer than four pairs or an allocation failure, it
// reports the identity model with score 1e100. All 1024 draws run, with no count of solvable
// samples.
void kel_vc_FeatureMatcher_sampleHomographyWeighted(kel_vc_FeatureMatcher* m, kel_vc_Transform* out, double* score,
                                                    const kel_com_Array* S, const kel_com_Array* W,
                                                    const kel_com_Array* D) {
  if (m == NULL || out == NULL || score == NULL || !samePairs(S, D) || W == NULL || W->size != S->size) return;
  const int32_t n = S->size;
  double best = 1e100, model[8], p[8];
  identityModel(model);
  // Fewer than four pairs cannot fill a sample: nothing is sampled.
  int32_t* perm = n >= 4 ? (int32_t*)kel_com_Mem_malloc(m->ctx, sizeof(int32_t) * n) : NULL;
  struct Scored {
    double e;
    float w;
  };
  Scored* sc = n >= 4 ? (Scored*)kel_com_Mem_malloc(m->ctx, sizeof(Scored) * n) : NULL;
  if (perm != NULL && sc != NULL) {
    const float* w = static_cast<const float*>(W->items);
    double half = 0;
    for (int32_t k = 0; k < n; ++k) half += w[k];
    half *= 0.5;
    for (int32_t k = 0; k < n; ++k) perm[k] = k;
    int32_t a = 0;
    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    for (int it = 0; it < 1024; ++it) {
      if (a + 4 > n) {
        kel_vc_TwoView_shuffle(&m->random, perm, n);
        a = 0;
      }
      const int32_t* sample = perm + a;
      a += 4;
      if (kel_vc_Homography_fromFourPoints(m, p, S, D, sample) != KEL_COM_ERROR_FAILED) continue;
      setModel(&t, p);
      for (int32_t k = 0; k < n; ++k) sc[k] = {transferError(&t, S, D, k), w[k]};
      // The stable sort carries each weight with its error, so equal errors keep pair order.
      std::stable_sort(sc, sc + n, [](const Scored& x, const Scored& y) { return x.e < y.e; });
      double s = __builtin_inf();
      float total = 0;
      // The score is the error of the first entry reached after the running weight strictly
      // exceeds half the total. With four unit weights, half is 2, so the fourth smallest error is
      // chosen. If the crossing only happens on the last entry, or all weights are zero, the score
      // stays infinite.
      for (int32_t j = 0; j < n; ++j) {
        if (half < total) {
          s = (float)sc[j].e;
          break;
        }
        total += sc[j].w;
      }
      if (best >= s) {
        memcpy(model, p, sizeof(model));
        best = s;
      }
    }
  }
  kel_com_Mem_free(m->ctx, perm);
  kel_com_Mem_free(m->ctx, sc);
  setModel(out, model);
  *score = best;
}

void kel_vc_FeatureMatcher_keepInliers(kel_com_Array* S, kel_com_Array* D, kel_com_Array* W,
                                       const kel_vc_Transform* t, double score) {
  // W may be NULL. When present, it is compacted alongside S and D.
  if (!samePairs(S, D) || t == NULL || (W != NULL && W->size != S->size)) return;
  compact(S, D, W, t, kel_vc_TwoView_threshold(S->size, score));
}

void kel_vc_FeatureMatcher_refineHomographyWeighted(kel_vc_FeatureMatcher*, kel_vc_Transform* t,
                                                    const kel_com_Array* S, const kel_com_Array* D,
                                                    const kel_com_Array* W) {
  // Only the first eight entries of t are used, and setModel writes the last entry back as 1.
  if (t == NULL || !samePairs(S, D) || W == NULL || W->size != S->size) return;
  double M[8];
  for (int k = 0; k < 8; ++k) M[k] = t->m[k];
  refine(M, S, D, W);
  setModel(t, M);
}

// The order is weighted sampling, then the in-place inlier cut on S, D and W, then weighted
// refinement over the survivors only.
kel_com_Status kel_vc_FeatureMatcher_estimateHomographyWeighted(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                                kel_com_Array* S, kel_com_Array* D,
                                                                kel_com_Array* W) {
  if (m == NULL || out == NULL || !samePairs(S, D) || W == NULL || W->size != S->size)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (S->size < 4) return KEL_COM_ERROR_FAILED;
  const kel_com_Status seeded = kel_com_Random_seed(&m->random, 0);
  double score = 1e100;
  kel_vc_FeatureMatcher_sampleHomographyWeighted(m, out, &score, S, W, D);
  kel_vc_FeatureMatcher_keepInliers(S, D, W, out, score);
  if (S->size < 4) return KEL_COM_ERROR_FAILED;
  kel_vc_FeatureMatcher_refineHomographyWeighted(m, out, S, D, W);
  return seeded;
}

// Pairs whose source point lies in the half-open rectangle [x0, x1) x [y0, y1) weigh 16, others
// weigh 1; a point with x equal to x1 weighs 1. The weight array is local, but S and D are still
// shrunk by the inner call.
kel_com_Status kel_vc_FeatureMatcher_estimateHomographyInRect(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                              kel_com_Array* S, kel_com_Array* D,
                                                              const kel_vc_FeatureRect* rect) {
  if (m == NULL || out == NULL || !samePairs(S, D) || rect == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (S->size < 4) return KEL_COM_ERROR_FAILED;
  kel_com_Array W;
  kel_com_Array_init(&W, m->ctx, sizeof(float));
  if (kel_com_Array_resize(&W, S->size) != KEL_COM_OK) {
    kel_com_Array_destroy(&W);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  float* w = static_cast<float*>(W.items);
  for (int32_t k = 0; k < S->size; ++k) {
    const float x = pt(S, k)->x, y = pt(S, k)->y;
    const bool inside = (float)rect->x0 <= x && x < (float)rect->x1 && (float)rect->y0 <= y && y < (float)rect->y1;
    w[k] = inside ? 16.0f : 1.0f;
  }
  const kel_com_Status st = kel_vc_FeatureMatcher_estimateHomographyWeighted(m, out, S, D, &W);
  kel_com_Array_destroy(&W);
  return st;
}

// Sums the 9x9 scatter matrix of the rows a, where a · f equals the epipolar error used by
// fundamentalResidual. It returns the vector the hook places in the last row of its 81-entry
// output. On bad arguments out is left untouched.
void kel_vc_Fundamental_fitLinear(kel_vc_FeatureMatcher* m, double out[9], const kel_com_Array* S,
                                  const kel_com_Array* D, const int32_t* idx, int32_t count) {
  if (m == NULL || m->eigenHook == NULL || out == NULL || idx == NULL) return;
  double M[81] = {};
  for (int32_t c = 0; c < count; ++c) {
    const double x = pt(S, idx[c])->x, y = pt(S, idx[c])->y, xd = pt(D, idx[c])->x, yd = pt(D, idx[c])->y;
    const double a[9] = {x * xd, x * yd, x, y * xd, y * yd, y, xd, yd, 1};
    for (int r = 0; r < 9; ++r)
      for (int k = 0; k < 9; ++k) M[9 * r + k] += a[r] * a[k];
  }
  double values[9], vectors[81];
  m->eigenHook(values, vectors, M, 9);
  for (int k = 0; k < 9; ++k) out[k] = vectors[72 + k];
}

kel_com_Status kel_vc_FeatureMatcher_sampleFundamental(kel_vc_FeatureMatcher* m, double out[9], double* score,
                                                       const kel_com_Array* S, const kel_com_Array* D) {
  if (m == NULL || out == NULL || score == NULL || !samePairs(S, D)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (m->eigenHook == NULL) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = S->size;
  // A sample takes eight pairs: fewer would read the permutation past its end.
  if (n < 8) return KEL_COM_ERROR_BAD_ARGUMENT;
  Scratch scratch(m->ctx, n);
  if (!scratch.ok()) return KEL_COM_ERROR_NO_MEMORY;
  int32_t* perm = scratch.perm;
  double* res = scratch.err;
  double best = 1e100, model[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, f[9];
  int32_t a = 0;
  for (int it = 0; it < 4096; ++it) {
    if (a + 32 > n) {
      kel_vc_TwoView_shuffle(&m->random, perm, n);
      a = 0;
    }
    kel_vc_Fundamental_fitLinear(m, f, S, D, perm + a, 8);
    a += 8;
    for (int32_t k = 0; k < n; ++k) res[k] = fundamentalResidual(f, pt(S, k), pt(D, k));
    const double med = medianOf(res, n);
    if (best >= med) {
      memcpy(model, f, sizeof(model));
      best = med;
    }
  }
  int32_t count = 0;
  // perm is reused to hold the pairs strictly under the best median, and those pairs are refit
  // together. The reported score stays the sampled model's median, not the refit's.
  for (int32_t k = 0; k < n; ++k)
    if (fundamentalResidual(model, pt(S, k), pt(D, k)) < best) perm[count++] = k;
  // Too few pairs under the median leave the system under-determined: the
  // sampled model stands.
  if (count >= 8)
    kel_vc_Fundamental_fitLinear(m, out, S, D, perm, count);
  else
    memcpy(out, model, sizeof(model));
  *score = best;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_FeatureMatcher_estimateFundamental(kel_vc_FeatureMatcher* m, double out[9],
                                                         const kel_com_Array* S, const kel_com_Array* D) {
  if (m == NULL || out == NULL || S == NULL || D == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (m->eigenHook == NULL) return KEL_COM_ERROR_BAD_STATE;
  // Returns OK without writing out when there are 15 or fewer pairs or the sizes differ.
  if (D->size <= 15 || S->size != D->size) return KEL_COM_OK;
  kel_com_Random_seed(&m->random, 0);
  double score;
  // Both calls run from the seeded generator. The second continues from the first's state, and its
  // out and score replace the first's.
  kel_vc_FeatureMatcher_sampleFundamental(m, out, &score, S, D);
  kel_vc_FeatureMatcher_sampleFundamental(m, out, &score, S, D);
  return KEL_COM_OK;
}

}  // extern "C"
