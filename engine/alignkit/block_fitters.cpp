// Block-matcher fitters: integer accumulation, soft-double elimination.
#include "engine/alignkit/block_fitters.h"

#include <string.h>

#include "engine/registration/q15_arith.h"

namespace {

using SD = kel_com_SoftDouble;
using kel_q15::add;
using kel_q15::mul;
using kel_q15::sub;

// Short names for the software-double operations, so the elimination and solve formulas below read
// like ordinary arithmetic.
inline SD sd(int32_t v) { return kel_com_SoftDouble_fromInt(v); }
inline SD sd64(int64_t v) { return kel_com_SoftDouble_fromInt64(v); }
inline SD sadd(SD a, SD b) { return kel_com_SoftDouble_add(a, b); }
inline SD ssub(SD a, SD b) { return kel_com_SoftDouble_sub(a, b); }
inline SD smul(SD a, SD b) { return kel_com_SoftDouble_mul(a, b); }
inline SD sdiv(SD a, SD b) { return kel_com_SoftDouble_div(a, b); }
// Flips the sign bit of the 64-bit pattern directly, so zero becomes negative zero. ZeroTest still
// refuses that value, and BandTest treats it as inside the band.
inline SD sneg(SD a) { return a ^ 0x8000000000000000ull; }
// Converts to Q15 by scaling with 32768 before the integer conversion, so 0.5 becomes 16384 and
// 1.25 becomes 40960.
inline int32_t q15(SD p) { return kel_com_SoftDouble_toInt(smul(p, sd(32768))); }

// A pivot strictly inside (lo, hi) is too small to divide by; the bounds
// themselves pass.
struct BandTest {
  SD lo, hi;
  bool ok(SD p) const { return !(kel_com_SoftDouble_lessThan(lo, p) && kel_com_SoftDouble_lessThan(p, hi)); }
};
// Only an exact zero (either sign) is refused.
struct ZeroTest {
  // Clearing the sign bit maps +0 and -0 both to 0; any other bit pattern passes, however tiny.
  bool ok(SD p) const { return (p & 0x7FFFFFFFFFFFFFFFull) != 0; }
};

// Gaussian elimination without row exchanges for N unknowns and R right-hand
// sides; false when a pivot fails the test. a and b are consumed.
template <int N, int R, class Test>
bool eliminate(SD a[N][N], SD b[R][N], SD p[R][N], const Test& test) {
  // Forward pass: row k eliminates column k from every row below it. Rows are never reordered, so
  // each pivot is tested as it stands after the earlier steps, just before it is used to divide.
  for (int k = 0; k < N; ++k) {
    if (!test.ok(a[k][k])) return false;
    for (int i = k + 1; i < N; ++i) {
      SD f = sdiv(a[i][k], a[k][k]);
      // Set to zero rather than computed, since only the upper triangle is read afterwards.
      a[i][k] = 0;
      for (int j = k + 1; j < N; ++j) a[i][j] = ssub(a[i][j], smul(a[k][j], f));
      // Every right-hand side receives the same row operation, so one factorisation serves all R
      // columns (two for the affine and row-quadratic fits).
      for (int r = 0; r < R; ++r) b[r][i] = ssub(b[r][i], smul(b[r][k], f));
    }
  }
  // Back substitution from the last unknown: each solved p[r][k] is removed from the right-hand
  // sides of the rows above, overwriting b.
  for (int k = N - 1; k >= 0; --k) {
    if (!test.ok(a[k][k])) return false;
    for (int r = 0; r < R; ++r) {
      p[r][k] = sdiv(b[r][k], a[k][k]);
      for (int i = 0; i < k; ++i) b[r][i] = ssub(b[r][i], smul(a[i][k], p[r][k]));
    }
  }
  return true;
}

// This is the ±1/256 pivot band for every fitter that uses BandTest. Reset stores it in the state,
// so solve never recomputes it.
void setBounds(SD* lo, SD* hi) {
  *lo = sdiv(sd(-1), sd(256));
  *hi = sdiv(sd(1), sd(256));
}

// The eight similarity sums; every product and sum wraps in 32 bits.
void accumulateSums(int32_t s[8], int32_t* n, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v) {
  // s[0] sums w(x^2+y^2), s[1] and s[2] w x and w y, s[3] w, s[4] w(u x + v y), s[5] w(u y - v x),
  // s[6] and s[7] w u and w v.
  s[0] = add(s[0], mul(w, add(mul(x, x), mul(y, y))));
  s[1] = add(s[1], mul(w, x));
  s[2] = add(s[2], mul(w, y));
  s[3] = add(s[3], w);
  s[4] = add(s[4], mul(w, add(mul(u, x), mul(v, y))));
  s[5] = add(s[5], mul(w, sub(mul(u, y), mul(v, x))));
  s[6] = add(s[6], mul(w, u));
  s[7] = add(s[7], mul(w, v));
  // n counts points with weight at least 1. A zero weight adds nothing to the sums, and a negative
  // one changes the sums but not n.
  if (w >= 1) *n = add(*n, 1);
}

// Mean weighted displacement: tx = (Σ w u - Σ w x) / Σ w. One point at x 10 matched to u 13 with
// weight 2 gives (26 - 20) / 2 = 3, so tx is 98304 in Q15. Zero total weight leaves the identity.
void translationFallback(const int32_t s[8], kel_vc_AffineQ15* out) {
  kel_vc_AffineQ15_setIdentity(out);
  if (s[3] == 0) return;
  // The difference is taken in software doubles, so it cannot wrap even where the 32-bit sums are
  // near their limits.
  out->tx = q15(sdiv(ssub(sd(s[6]), sd(s[1])), sd(s[3])));
  out->ty = q15(sdiv(ssub(sd(s[7]), sd(s[2])), sd(s[3])));
}

// Solves the similarity normal equations for (a, b, tx, ty).
bool solveSimilarity(const int32_t s[8], SD lo, SD hi, SD p[4]) {
  // Model u = a x + b y + tx, v = -b x + a y + ty. Setting the derivatives of the weighted squared
  // residual in a, b, tx and ty to zero gives these four rows; the cross terms of a and b cancel.
  SD S0 = sd(s[0]), S1 = sd(s[1]), S2 = sd(s[2]), S3 = sd(s[3]);
  SD a[4][4] = {{S0, 0, S1, S2}, {0, S0, S2, sneg(S1)}, {S1, S2, S3, 0}, {S2, sneg(S1), 0, S3}};
  SD b[1][4] = {{sd(s[4]), sd(s[5]), sd(s[6]), sd(s[7])}};
  SD r[1][4];
  // Any pivot inside the band rejects the whole fit, and callers then fall back to the mean
  // translation.
  if (!eliminate<4, 1>(a, b, r, BandTest{lo, hi})) return false;
  for (int i = 0; i < 4; ++i) p[i] = r[0][i];
  return true;
}

// Writes the matrix [a b; -b a] with its translation. c is the Q15 negation of b, so both
// off-diagonal entries come from the same rounded value.
void similarityResult(kel_vc_AffineQ15* out, SD a, SD b, SD tx, SD ty) {
  out->a = q15(a);
  out->b = q15(b);
  out->tx = q15(tx);
  out->c = kel_q15::neg(out->b);
  out->d = out->a;
  out->ty = q15(ty);
}

}  // namespace

extern "C" {

// The identity fitter ignores its state, which select sets to NULL, and always yields the
// identity.
kel_com_Status kel_vc_FitIdentity_reset(void*) { return KEL_COM_OK; }
kel_com_Status kel_vc_FitIdentity_accumulate(void*, int32_t, int32_t, int32_t, int32_t, int32_t) { return KEL_COM_OK; }
kel_com_Status kel_vc_FitIdentity_solve(void*, void* out) {
  kel_vc_AffineQ15_setIdentity((kel_vc_AffineQ15*)out);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitIdentity_fallback(void*, void* out) {
  kel_vc_AffineQ15_setIdentity((kel_vc_AffineQ15*)out);
  return KEL_COM_OK;
}

// --- translation ---

kel_com_Status kel_vc_FitTranslation_reset(void* state) {
  memset(state, 0, sizeof(kel_vc_FitTranslationState));
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitTranslation_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v) {
  kel_vc_FitTranslationState* s = (kel_vc_FitTranslationState*)state;
  // Every sum and product wraps in 32 bits through the Q15 helpers.
  s->sw = add(s->sw, w);
  s->swx = add(s->swx, mul(w, x));
  s->swy = add(s->swy, mul(w, y));
  s->swu = add(s->swu, mul(w, u));
  s->swv = add(s->swv, mul(w, v));
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitTranslation_solve(void* state, void* out) {
  const kel_vc_FitTranslationState* s = (const kel_vc_FitTranslationState*)state;
  kel_vc_AffineQ15* m = (kel_vc_AffineQ15*)out;
  kel_vc_AffineQ15_setIdentity(m);
  if (s->sw != 0) {
    // Here the difference is taken with the wrapping 32-bit sub before conversion, unlike
    // translationFallback.
    m->tx = q15(sdiv(sd(sub(s->swu, s->swx)), sd(s->sw)));
    m->ty = q15(sdiv(sd(sub(s->swv, s->swy)), sd(s->sw)));
  }
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitTranslation_fallback(void*, void* out) {
  kel_vc_AffineQ15_setIdentity((kel_vc_AffineQ15*)out);
  return KEL_COM_OK;
}

// --- scale and translation, similarity ---

kel_com_Status kel_vc_FitScaleTranslation_reset(void* state) {
  // Zeroes the sums and n and stores the ±1/256 pivot band; the similarity fitter reuses this
  // reset on its own state.
  kel_vc_FitSimilarityState* s = (kel_vc_FitSimilarityState*)state;
  memset(s, 0, sizeof *s);
  setBounds(&s->lo, &s->hi);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitScaleTranslation_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u,
                                                     int32_t v) {
  kel_vc_FitSimilarityState* s = (kel_vc_FitSimilarityState*)state;
  accumulateSums(s->s, &s->n, x, y, w, u, v);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitScaleTranslation_fallback(void* state, void* out) {
  translationFallback(((const kel_vc_FitSimilarityState*)state)->s, (kel_vc_AffineQ15*)out);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitScaleTranslation_solve(void* state, void* out) {
  const kel_vc_FitSimilarityState* st = (const kel_vc_FitSimilarityState*)state;
  kel_vc_AffineQ15* m = (kel_vc_AffineQ15*)out;
  const int32_t* s = st->s;
  // With fewer than five weighted points the mean translation is returned instead of a fit.
  if (st->n < 5) return kel_vc_FitScaleTranslation_fallback(state, out);
  SD S0 = sd(s[0]), S1 = sd(s[1]), S2 = sd(s[2]), S3 = sd(s[3]);
  // Model u = s x + tx, v = s y + ty. Its three normal equations in s, tx and ty use only the
  // shared sums; s[5] is not needed.
  SD a[3][3] = {{S0, S1, S2}, {S1, S3, 0}, {S2, 0, S3}};
  SD b[1][3] = {{sd(s[4]), sd(s[6]), sd(s[7])}};
  SD p[1][3];
  if (!eliminate<3, 1>(a, b, p, BandTest{st->lo, st->hi})) return kel_vc_FitScaleTranslation_fallback(state, out);
  // The one scale fills both diagonal entries, and the off-diagonal entries stay zero.
  m->a = m->d = q15(p[0][0]);
  m->b = m->c = 0;
  m->tx = q15(p[0][1]);
  m->ty = q15(p[0][2]);
  return KEL_COM_OK;
}

// Similarity shares the state layout, reset, accumulation and fallback of scale-and-translation;
// only the solve, with its rotation term, differs.
kel_com_Status kel_vc_FitSimilarity_reset(void* state) { return kel_vc_FitScaleTranslation_reset(state); }
kel_com_Status kel_vc_FitSimilarity_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v) {
  return kel_vc_FitScaleTranslation_accumulate(state, x, y, w, u, v);
}
kel_com_Status kel_vc_FitSimilarity_fallback(void* state, void* out) {
  return kel_vc_FitScaleTranslation_fallback(state, out);
}
kel_com_Status kel_vc_FitSimilarity_solve(void* state, void* out) {
  const kel_vc_FitSimilarityState* st = (const kel_vc_FitSimilarityState*)state;
  SD p[4];
  if (st->n < 5 || !solveSimilarity(st->s, st->lo, st->hi, p)) return kel_vc_FitSimilarity_fallback(state, out);
  similarityResult((kel_vc_AffineQ15*)out, p[0], p[1], p[2], p[3]);
  return KEL_COM_OK;
}

// --- rigid ---

kel_com_Status kel_vc_FitRigid_reset(void* state) {
  kel_vc_FitRigidState* s = (kel_vc_FitRigidState*)state;
  memset(s, 0, sizeof *s);
  setBounds(&s->lo, &s->hi);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitRigid_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v) {
  kel_vc_FitRigidState* s = (kel_vc_FitRigidState*)state;
  accumulateSums(s->s, &s->n, x, y, w, u, v);
  // Plain coordinate sums of the same points that n counts, so sx / n and sy / n are their
  // unweighted centroid.
  if (w >= 1) {
    s->sx = add(s->sx, x);
    s->sy = add(s->sy, y);
  }
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitRigid_fallback(void* state, void* out) {
  translationFallback(((const kel_vc_FitRigidState*)state)->s, (kel_vc_AffineQ15*)out);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitRigid_solve(void* state, void* out) {
  const kel_vc_FitRigidState* st = (const kel_vc_FitRigidState*)state;
  SD p[4];
  if (st->n < 5 || !solveSimilarity(st->s, st->lo, st->hi, p)) return kel_vc_FitRigid_fallback(state, out);
  SD a = p[0], b = p[1], tx = p[2], ty = p[3];
  // Keep where the similarity moves the centroid, but with a pure rotation.
  SD mx = sdiv(sd(st->sx), sd(st->n)), my = sdiv(sd(st->sy), sd(st->n));
  // ex, ey: how far the similarity moves the centroid.
  SD ex = ssub(sadd(sadd(tx, smul(a, mx)), smul(b, my)), mx);
  SD ey = ssub(sadd(ssub(ty, smul(b, mx)), smul(a, my)), my);
  // Dividing a and b by the scale r turns the similarity into a pure rotation with cosine c and
  // sine s.
  SD r = kel_com_SoftDouble_sqrt(sadd(smul(a, a), smul(b, b)));
  SD c = sdiv(a, r), s = sdiv(b, r);
  // The translation is chosen so the rotation moves the centroid by ex, ey, as the similarity did.
  // For a = 2, b = 0, tx = -10, ty = 0 and centroid (10, 0): ex = ey = 0, r = 2, c = 1, s = 0, so
  // tx2 = ty2 = 0 and the result is the identity.
  SD tx2 = sadd(ssub(ssub(ex, smul(c, mx)), smul(s, my)), mx);
  SD ty2 = sadd(ssub(sadd(ey, smul(s, mx)), smul(c, my)), my);
  similarityResult((kel_vc_AffineQ15*)out, c, s, tx2, ty2);
  return KEL_COM_OK;
}

// --- general affine ---

kel_com_Status kel_vc_FitAffine_reset(void* state) {
  kel_vc_FitAffineState* s = (kel_vc_FitAffineState*)state;
  memset(s, 0, sizeof *s);
  setBounds(&s->lo, &s->hi);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitAffine_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v) {
  kel_vc_FitAffineState* st = (kel_vc_FitAffineState*)state;
  int64_t* s = st->s;
  // wx and wy, and every product below, wrap in 32 bits before being added; only the accumulators
  // are 64 bits wide.
  int32_t wx = mul(w, x), wy = mul(w, y);
  s[0] += mul(wx, x);
  s[1] += mul(wy, y);
  s[2] += w;
  s[3] += mul(wx, y);
  s[4] += wy;
  s[5] += wx;
  s[6] += mul(wx, u);
  s[7] += mul(wy, u);
  s[8] += mul(w, u);
  s[9] += mul(wx, v);
  s[10] += mul(wy, v);
  s[11] += mul(w, v);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitAffine_fallback(void* state, void* out) {
  const int64_t* s = ((const kel_vc_FitAffineState*)state)->s;
  kel_vc_AffineQ15* m = (kel_vc_AffineQ15*)out;
  kel_vc_AffineQ15_setIdentity(m);
  // The translation is taken from the low 32 bits of the sums; a divisor
  // whose low word is 0 leaves the identity.
  int32_t sw = (int32_t)(uint32_t)s[2];
  if (s[2] == 0 || sw == 0) return KEL_COM_OK;
  // Example: low words Σ w u 50, Σ w x 30 and Σ w 4 give tx = 5, which is 163840 in Q15.
  m->tx = q15(sdiv(sd(sub((int32_t)(uint32_t)s[8], (int32_t)(uint32_t)s[5])), sd(sw)));
  m->ty = q15(sdiv(sd(sub((int32_t)(uint32_t)s[11], (int32_t)(uint32_t)s[4])), sd(sw)));
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitAffine_solve(void* state, void* out) {
  const kel_vc_FitAffineState* st = (const kel_vc_FitAffineState*)state;
  const int64_t* s = st->s;
  // Model u = a x + b y + tx, v = c x + d y + ty. Both rows share one normal matrix in (x, y, 1),
  // so the two right-hand sides are eliminated together. Unlike the similarity fitters, there is
  // no minimum point count.
  SD xx = sd64(s[0]), yy = sd64(s[1]), w = sd64(s[2]), xy = sd64(s[3]), y = sd64(s[4]), x = sd64(s[5]);
  SD a[3][3] = {{xx, xy, x}, {xy, yy, y}, {x, y, w}};
  SD b[2][3] = {{sd64(s[6]), sd64(s[7]), sd64(s[8])}, {sd64(s[9]), sd64(s[10]), sd64(s[11])}};
  SD p[2][3];
  if (!eliminate<3, 2>(a, b, p, BandTest{st->lo, st->hi})) return kel_vc_FitAffine_fallback(state, out);
  kel_vc_AffineQ15* m = (kel_vc_AffineQ15*)out;
  m->a = q15(p[0][0]);
  m->b = q15(p[0][1]);
  m->tx = q15(p[0][2]);
  m->c = q15(p[1][0]);
  m->d = q15(p[1][1]);
  m->ty = q15(p[1][2]);
  return KEL_COM_OK;
}

// --- row-quadratic ---

kel_com_Status kel_vc_FitRowQuad_reset(void* state) {
  memset(state, 0, sizeof(kel_vc_FitRowQuadState));
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitRowQuad_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v) {
  int64_t* s = ((kel_vc_FitRowQuadState*)state)->s;
  // wd is the weighted horizontal displacement, because the row model's x output adds to x itself;
  // the vertical target v is fitted directly.
  int32_t wy = mul(w, y), wd = mul(w, sub(u, x)), wv = mul(w, v);
  // 64-bit products, wrapping like the 32-bit ones where they overflow.
  auto m64 = [](int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); };
  // Powers of y are built from wy, so each sum carries w once: first wy2 = w y^2, then w y^3 and w
  // y^4.
  int64_t wy2 = m64(wy, y);
  s[0] += m64(m64(wy2, y), y);
  s[1] += m64(wy2, y);
  s[2] += wy2;
  s[3] += wy;
  s[4] += w;
  s[5] += m64(m64(wd, y), y);
  s[6] += m64(wd, y);
  s[7] += wd;
  s[8] += m64(m64(wv, y), y);
  s[9] += m64(wv, y);
  s[10] += wv;
  return KEL_COM_OK;
}
kel_com_Status kel_vc_FitRowQuad_fallback(void* state, void* out) {
  const int64_t* s = ((const kel_vc_FitRowQuadState*)state)->s;
  kel_vc_RowQuadModel* m = (kel_vc_RowQuadModel*)out;
  kel_vc_RowQuadModel_setIdentity(m);
  if (s[4] == 0) return KEL_COM_OK;
  SD w = sd64(s[4]);
  // c2 is the mean horizontal shift. d2 is the mean of v - y, so with d1 = 1 from the identity the
  // vertical map also reduces to a shift.
  m->c2 = sdiv(sd64(s[7]), w);
  m->d2 = sdiv(ssub(sd64(s[10]), sd64(s[3])), w);
  return KEL_COM_OK;
}
// Normal matrix of the basis (y^2, y, 1), shared by the x-displacement fit and the v fit; only an
// exact zero pivot fails here.
kel_com_Status kel_vc_FitRowQuad_solve(void* state, void* out) {
  const int64_t* s = ((const kel_vc_FitRowQuadState*)state)->s;
  SD y4 = sd64(s[0]), y3 = sd64(s[1]), y2 = sd64(s[2]), y1 = sd64(s[3]), w = sd64(s[4]);
  SD a[3][3] = {{y4, y3, y2}, {y3, y2, y1}, {y2, y1, w}};
  SD b[2][3] = {{sd64(s[5]), sd64(s[6]), sd64(s[7])}, {sd64(s[8]), sd64(s[9]), sd64(s[10])}};
  SD p[2][3];
  if (!eliminate<3, 2>(a, b, p, ZeroTest{})) return kel_vc_FitRowQuad_fallback(state, out);
  kel_vc_RowQuadModel* m = (kel_vc_RowQuadModel*)out;
  m->c0 = p[0][0];
  m->c1 = p[0][1];
  m->c2 = p[0][2];
  m->d0 = p[1][0];
  m->d1 = p[1][1];
  m->d2 = p[1][2];
  return KEL_COM_OK;
}

// Each case points the fitter at the state for its id. The state is not reset here, so reset must
// run before accumulating.
kel_com_Status kel_vc_ModelFitter_select(kel_vc_ModelFitter* f, kel_vc_FitterStates* st, kel_vc_BlockModelId id) {
  switch (id) {
#define KEL_FITTER(ID, NAME, STATE)          \
  case ID:                                   \
    f->state = STATE;                        \
    f->reset = kel_vc_Fit##NAME##_reset;     \
    f->accumulate = kel_vc_Fit##NAME##_accumulate; \
    f->solve = kel_vc_Fit##NAME##_solve;     \
    f->fallback = kel_vc_Fit##NAME##_fallback; \
    return KEL_COM_OK;
    // The scale-and-translation id is negative (-3) and is handled like the others; ids 1 and 5
    // have no fitter.
    KEL_FITTER(KEL_VC_BLOCK_IDENTITY, Identity, NULL)
    KEL_FITTER(KEL_VC_BLOCK_TRANSLATION, Translation, &st->translation)
    KEL_FITTER(KEL_VC_BLOCK_SCALE_TRANSLATION, ScaleTranslation, &st->scaleTranslation)
    KEL_FITTER(KEL_VC_BLOCK_RIGID, Rigid, &st->rigid)
    KEL_FITTER(KEL_VC_BLOCK_SIMILARITY, Similarity, &st->similarity)
    KEL_FITTER(KEL_VC_BLOCK_AFFINE, Affine, &st->affine)
    KEL_FITTER(KEL_VC_BLOCK_ROW_QUAD, RowQuad, &st->rowQuad)
#undef KEL_FITTER
    default:
      return KEL_COM_ERROR_UNSUPPORTED;
  }
}

// --- row-quadratic model values ---

kel_vc_RowQuadModel* kel_vc_RowQuadModel_alloc(kel_com_MemCtx* ctx) {
  return (kel_vc_RowQuadModel*)kel_com_Mem_malloc(ctx, sizeof(kel_vc_RowQuadModel));
}
kel_com_Status kel_vc_RowQuadModel_free(kel_com_MemCtx* ctx, kel_vc_RowQuadModel* m) {
  if (m != NULL) kel_com_Mem_free(ctx, m);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_RowQuadModel_copy(kel_vc_RowQuadModel* dst, const kel_vc_RowQuadModel* src) {
  *dst = *src;
  return KEL_COM_OK;
}
kel_com_Status kel_vc_RowQuadModel_setIdentity(kel_vc_RowQuadModel* m) {
  // Identity: the x output already contains x, so only d1 needs to be 1.
  m->c0 = m->c1 = m->c2 = m->d0 = m->d2 = 0;
  m->d1 = sd(1);
  return KEL_COM_OK;
}
// With every coefficient zero, each point maps to (x, 0), since x passes through regardless.
kel_com_Status kel_vc_RowQuadModel_setZero(kel_vc_RowQuadModel* m) {
  m->c0 = m->c1 = m->c2 = m->d0 = m->d1 = m->d2 = 0;
  return KEL_COM_OK;
}
kel_com_Status kel_vc_RowQuadModel_translate(kel_vc_RowQuadModel* m, int32_t dx, int32_t dy) {
  // A shift touches only the constant terms.
  m->c2 = sadd(m->c2, sd(dx));
  m->d2 = sadd(m->d2, sd(dy));
  return KEL_COM_OK;
}
kel_com_Status kel_vc_RowQuadModel_mapPoint(const kel_vc_RowQuadModel* m, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y) {
  // y squared wraps in 32 bits before conversion, so it is exact only for |y| up to 46340.
  SD y2 = sd(mul(y, y)), yy = sd(y);
  *xOut = kel_com_SoftDouble_toInt(sadd(sadd(sadd(smul(m->c0, y2), smul(m->c1, yy)), m->c2), sd(x)));
  *yOut = kel_com_SoftDouble_toInt(sadd(sadd(smul(m->d0, y2), smul(m->d1, yy)), m->d2));
  return KEL_COM_OK;
}
// Rewrites the model for coordinates measured from (x0, y0): substituting y = Y + y0 expands the
// quadratics, and the output y is moved back by y0. x0 cancels because x passes through unchanged,
// so it is ignored. The identity stays the identity, with d2 = y0 - y0 = 0.
kel_com_Status kel_vc_RowQuadModel_moveOrigin(kel_vc_RowQuadModel* m, int32_t, int32_t y0) {
  SD y = sd(y0), yy = smul(y, y), two = sd(2);
  SD c2 = sadd(sadd(smul(m->c0, yy), smul(m->c1, y)), m->c2);
  SD c1 = sadd(smul(smul(two, m->c0), y), m->c1);
  SD d2 = ssub(sadd(sadd(smul(m->d0, yy), smul(m->d1, y)), m->d2), y);
  SD d1 = sadd(smul(smul(two, m->d0), y), m->d1);
  m->c2 = c2;
  m->c1 = c1;
  m->d2 = d2;
  m->d1 = d1;
  return KEL_COM_OK;
}
// Rewrites the model for coordinates scaled by the Q15 factors, X = fx x and Y = fy y. Each c term
// is multiplied by fx and divided by fy to the power of its y term. d0 is divided by fy and d2
// multiplied by it; d1 is unchanged because its scaling cancels.
kel_com_Status kel_vc_RowQuadModel_rescale(kel_vc_RowQuadModel* m, int32_t sx, int32_t sy) {
  SD fx = kel_com_SoftDouble_fromQ15(sx), fy = kel_com_SoftDouble_fromQ15(sy);
  m->c0 = sdiv(smul(m->c0, fx), smul(fy, fy));
  m->c1 = sdiv(smul(m->c1, fx), fy);
  m->c2 = smul(m->c2, fx);
  m->d0 = sdiv(m->d0, fy);
  m->d2 = smul(m->d2, fy);
  return KEL_COM_OK;
}

}  // extern "C"
