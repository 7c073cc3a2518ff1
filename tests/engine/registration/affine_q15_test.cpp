// The Q15 affine and homography forms: the worked values, and composition and
// inversion in every precision against the same algebra in hardware doubles.
#include "engine/registration/affine_q15.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/base/mem_testing.h"
#include "engine/registration/homography_q15.h"

namespace {

struct Affine {
  double a, b, tx, c, d, ty;  // pixels and plain factors
};

Affine toDouble(const kel_vc_AffineQ15& t) {
  return {t.a / 32768.0, t.b / 32768.0, t.tx / 32768.0, t.c / 32768.0, t.d / 32768.0, t.ty / 32768.0};
}

kel_vc_AffineQ15 toQ15(const Affine& t) {
  auto q = [](double v) { return (int32_t)std::lround(v * 32768); };
  return {q(t.a), q(t.b), q(t.tx), q(t.c), q(t.d), q(t.ty)};
}

Affine compose(const Affine& A, const Affine& B) {
  return {A.a * B.a + A.b * B.c, A.a * B.b + A.b * B.d, A.a * B.tx + A.b * B.ty + A.tx,
          A.c * B.a + A.d * B.c, A.c * B.b + A.d * B.d, A.c * B.tx + A.d * B.ty + A.ty};
}

Affine inverse(const Affine& t) {
  const double det = t.a * t.d - t.b * t.c;
  const double a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
  return {a, b, -(a * t.tx + b * t.ty), c, d, -(c * t.tx + d * t.ty)};
}

// Distance of two transforms: linear parts in plain units, translations in pixels.
void expectNear(const kel_vc_AffineQ15& got, const Affine& want, double linear, double pixels, const char* what) {
  const Affine g = toDouble(got);
  EXPECT_NEAR(g.a, want.a, linear) << what;
  EXPECT_NEAR(g.b, want.b, linear) << what;
  EXPECT_NEAR(g.c, want.c, linear) << what;
  EXPECT_NEAR(g.d, want.d, linear) << what;
  EXPECT_NEAR(g.tx, want.tx, pixels) << what;
  EXPECT_NEAR(g.ty, want.ty, pixels) << what;
}

// A scaled rotation with a translation: the kind of transform these forms carry.
Affine similarity(double scale, double angle, double tx, double ty) {
  const double c = scale * std::cos(angle), s = scale * std::sin(angle);
  return {c, -s, tx, s, c, ty};
}

TEST(AffineQ15, identityTranslationAndMapping) {
  kel_vc_AffineQ15 t;
  ASSERT_EQ(kel_vc_AffineQ15_setIdentity(&t), KEL_COM_OK);
  EXPECT_EQ(t.a, 0x8000);
  EXPECT_EQ(t.d, 0x8000);
  for (int32_t p : {-1000, -1, 0, 7, 12345}) {
    int32_t x, y;
    kel_vc_AffineQ15_mapPoint(&t, &x, &y, p, -p / 3);
    EXPECT_EQ(x, p);
    EXPECT_EQ(y, -p / 3);
  }
  ASSERT_EQ(kel_vc_AffineQ15_translate(&t, 3, -2), KEL_COM_OK);
  int32_t x, y;
  kel_vc_AffineQ15_mapPoint(&t, &x, &y, 0, 0);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -2);
  // Mapping rounds halves upwards: half a pixel of translation moves 0 to 1, -0.5 to 0.
  kel_vc_AffineQ15 half = {0x8000, 0, 0x4000, 0, 0x8000, -0x4000};
  kel_vc_AffineQ15_mapPoint(&half, &x, &y, 0, 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 0);

  kel_vc_AffineQ15 z = t, c;
  kel_vc_AffineQ15_setZero(&z);
  EXPECT_EQ(std::memcmp(&z, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", sizeof z), 0);
  ASSERT_EQ(kel_vc_AffineQ15_copy(&c, &t), KEL_COM_OK);
  EXPECT_EQ(std::memcmp(&c, &t, sizeof t), 0);
}

TEST(AffineQ15, moveOriginAndRescale) {
  // Re-expressed for coordinates relative to (x0, y0), t maps p - o to t(p) - o.
  const kel_vc_AffineQ15 start = toQ15(similarity(1.1, 0.2, 5.5, -3.25));
  const Affine base = toDouble(start);
  kel_vc_AffineQ15 t = start;
  ASSERT_EQ(kel_vc_AffineQ15_moveOrigin(&t, 40, -10), KEL_COM_OK);
  const Affine moved = compose(compose({1, 0, -40, 0, 1, 10}, base), {1, 0, 40, 0, 1, -10});
  expectNear(t, moved, 0, 1e-3, "moveOrigin");

  // Conjugation by diag(2, 0.5): S t S^-1.
  t = start;
  ASSERT_EQ(kel_vc_AffineQ15_rescale(&t, 0x10000, 0x4000), KEL_COM_OK);
  const Affine scaled = compose(compose({2, 0, 0, 0, 0.5, 0}, base), {0.5, 0, 0, 0, 2, 0});
  expectNear(t, scaled, 1e-3, 1e-2, "rescale");
  // A zero scale has no ratio: the cross terms become 0 instead of trapping.
  t = start;
  ASSERT_EQ(kel_vc_AffineQ15_rescale(&t, 0x8000, 0), KEL_COM_OK);
  EXPECT_EQ(t.b, 0);
  EXPECT_EQ(t.ty, 0);
}

TEST(AffineQ15, composeInEveryPrecision) {
  const Affine cases[][2] = {
      {similarity(1.0, 0.0, 0, 0), similarity(1.0, 0.0, 12.5, -7.75)},
      {similarity(0.95, 0.3, 100.25, -40.5), similarity(1.05, -0.1, -20.0, 33.125)},
      {similarity(1.2, 1.5, -250.0, 300.0), similarity(0.8, -2.0, 170.5, 90.75)},
      {{0.9, 0.2, 10.0, -0.15, 1.1, 20.0}, {1.3, -0.4, -5.5, 0.25, 0.7, 60.0}},
  };
  typedef kel_com_Status (*Compose)(kel_vc_AffineQ15*, const kel_vc_AffineQ15*, const kel_vc_AffineQ15*);
  const struct {
    const char* name;
    Compose f;
    double linear, pixels;
  } variants[] = {
      // The translation goes through Q10 factors and Q5 pixels. The fine
      // form's cross terms (a rotation's sine times tens of pixels) must not
      // wrap in 32 bits.
      {"compose", kel_vc_AffineQ15_compose, 1e-4, 0.2},
      {"composeFine", kel_vc_AffineQ15_composeFine, 1e-4, 0.2},
      {"composeCoarse", kel_vc_AffineQ15_composeCoarse, 3e-3, 0.3},
      {"composeSoft", kel_vc_AffineQ15_composeSoft, 1e-4, 1e-3},
  };
  for (const auto& v : variants) {
    for (const auto& c : cases) {
      const kel_vc_AffineQ15 A = toQ15(c[0]), B = toQ15(c[1]);
      const Affine want = compose(toDouble(A), toDouble(B));
      kel_vc_AffineQ15 out;
      ASSERT_EQ(v.f(&out, &A, &B), KEL_COM_OK) << v.name;
      expectNear(out, want, v.linear, v.pixels, v.name);
      // out may be either operand.
      kel_vc_AffineQ15 inA = A, inB = B;
      v.f(&inA, &inA, &B);
      v.f(&inB, &A, &inB);
      EXPECT_EQ(std::memcmp(&inA, &out, sizeof out), 0) << v.name;
      EXPECT_EQ(std::memcmp(&inB, &out, sizeof out), 0) << v.name;
    }
    kel_vc_AffineQ15 t;
    kel_vc_AffineQ15_setIdentity(&t);
    EXPECT_EQ(v.f(nullptr, &t, &t), KEL_COM_ERROR_BAD_ARGUMENT) << v.name;
    EXPECT_EQ(v.f(&t, nullptr, &t), KEL_COM_ERROR_BAD_ARGUMENT) << v.name;
    EXPECT_EQ(v.f(&t, &t, nullptr), KEL_COM_ERROR_BAD_ARGUMENT) << v.name;
  }
}

TEST(AffineQ15, inversions) {
  // The integer inverse rounds the translation to whole pixels first.
  kel_vc_AffineQ15 shift = {0x8000, 0, (int32_t)std::lround(10.4 * 32768), 0, 0x8000, 0}, inv;
  ASSERT_EQ(kel_vc_AffineQ15_invert(&inv, &shift), KEL_COM_OK);
  EXPECT_EQ(inv.a, 0x8000);
  EXPECT_EQ(inv.b, 0);
  EXPECT_EQ(inv.tx, -10 * 32768);
  EXPECT_EQ(inv.ty, 0);

  const Affine cases[] = {similarity(1.0, 0.0, 7.0, -3.0), similarity(0.9, 0.4, 120.0, -35.0),
                          similarity(1.3, -2.5, -60.0, 210.0), {1.1, 0.3, 15.0, -0.2, 0.8, -9.0}};
  for (const Affine& c : cases) {
    // Whole-pixel translations, so that all three forms mean the same inverse.
    const kel_vc_AffineQ15 t = toQ15(c);
    const Affine want = inverse(toDouble(t));
    // The integer inverse divides through r = 2^30 / det, a factor of about
    // nine bits: some 0.2 % of every entry.
    ASSERT_EQ(kel_vc_AffineQ15_invert(&inv, &t), KEL_COM_OK);
    expectNear(inv, want, 3e-3, 1.0, "invert");
    ASSERT_EQ(kel_vc_AffineQ15_invertSoft(&inv, &t), KEL_COM_OK);
    expectNear(inv, want, 1e-4, 1e-3, "invertSoft");
    // A after B^-1, with A a further similarity.
    const kel_vc_AffineQ15 A = toQ15(similarity(1.05, 0.25, -12.0, 40.0));
    kel_vc_AffineQ15 out;
    ASSERT_EQ(kel_vc_AffineQ15_composeInverse(&out, &A, &t), KEL_COM_OK);
    expectNear(out, compose(toDouble(A), want), 4e-3, 1.0, "composeInverse");
  }

  // Singular: a failure status, dst untouched.
  const kel_vc_AffineQ15 flat = {0x8000, 0x8000, 0, 0x8000, 0x8000, 0};
  kel_vc_AffineQ15 keep = {1, 2, 3, 4, 5, 6}, was = keep;
  EXPECT_EQ(kel_vc_AffineQ15_invert(&keep, &flat), KEL_COM_ERROR_FAILED);
  EXPECT_EQ(kel_vc_AffineQ15_invertSoft(&keep, &flat), KEL_COM_ERROR_FAILED);
  EXPECT_EQ(kel_vc_AffineQ15_composeInverse(&keep, &shift, &flat), KEL_COM_ERROR_FAILED);
  EXPECT_EQ(std::memcmp(&keep, &was, sizeof keep), 0);
  EXPECT_EQ(kel_vc_AffineQ15_invert(nullptr, &flat), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_AffineQ15_invertSoft(&keep, nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_AffineQ15_composeInverse(&keep, nullptr, &flat), KEL_COM_ERROR_BAD_ARGUMENT);
}

TEST(AffineQ15, allocAndFree) {
  kel_vc_AffineQ15* t = kel_vc_AffineQ15_alloc(nullptr);
  ASSERT_NE(t, nullptr);
  kel_vc_AffineQ15_setIdentity(t);
  EXPECT_EQ(kel_vc_AffineQ15_free(nullptr, t), 1);
  EXPECT_EQ(kel_vc_AffineQ15_free(nullptr, nullptr), 1);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(kel_vc_AffineQ15_alloc(nullptr), nullptr);
  kel_com_MemTesting_failAfter(0, 0);
}

// The double inverse of a 3x3 matrix, for the homography oracle.
void invert3(double* r, const double* m) {
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  const double adj[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  for (int k = 0; k < 9; ++k) r[k] = adj[k] / det;
}

TEST(HomographyQ15, identityMappingAndInverse) {
  kel_vc_HomographyQ15 h, inv;
  for (int k = 0; k < 9; ++k) h.h[k] = 77;
  ASSERT_EQ(kel_vc_HomographyQ15_setIdentity(&h), KEL_COM_OK);
  const kel_vc_HomographyQ15 identity = {{0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000}};
  EXPECT_EQ(std::memcmp(&h, &identity, sizeof h), 0);
  ASSERT_EQ(kel_vc_HomographyQ15_invert(&inv, &h), KEL_COM_OK);
  EXPECT_EQ(std::memcmp(&inv, &identity, sizeof h), 0);

  // A projective matrix; its double entries times 32768.
  const double m[9] = {1.02, 0.05, 12.5, -0.03, 0.97, -8.25, 1e-4, -5e-5, 1.0};
  kel_vc_HomographyQ15 p;
  for (int k = 0; k < 9; ++k) p.h[k] = (int32_t)std::lround(m[k] * 32768);
  double q[9];
  for (int k = 0; k < 9; ++k) q[k] = p.h[k] / 32768.0;
  const double points[3][2] = {{0, 0}, {100, 50}, {-30.5, 210.25}};
  for (const double* pt : points) {
    const double z = q[6] * pt[0] + q[7] * pt[1] + q[8];
    const double wx = (q[0] * pt[0] + q[1] * pt[1] + q[2]) / z, wy = (q[3] * pt[0] + q[4] * pt[1] + q[5]) / z;
    double x, y;
    ASSERT_EQ(kel_vc_HomographyQ15_mapPoint(&p, &x, &y, pt[0], pt[1]), KEL_COM_OK);
    EXPECT_NEAR(x, wx, 1e-9);
    EXPECT_NEAR(y, wy, 1e-9);
    int32_t xi, yi;
    kel_vc_HomographyQ15_mapPointQ15(&p, &xi, &yi, (int32_t)(pt[0] * 32768), (int32_t)(pt[1] * 32768));
    EXPECT_EQ(xi, (int32_t)std::lround(wx * 32768));
    EXPECT_EQ(yi, (int32_t)std::lround(wy * 32768));
    if (pt[0] == std::floor(pt[0])) {
      kel_vc_HomographyQ15_mapPointInt(&p, &xi, &yi, (int32_t)pt[0], (int32_t)pt[1]);
      EXPECT_EQ(xi, (int32_t)std::lround(wx));
      EXPECT_EQ(yi, (int32_t)std::lround(wy));
    }
  }
  ASSERT_EQ(kel_vc_HomographyQ15_invert(&inv, &p), KEL_COM_OK);
  double r[9];
  invert3(r, q);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(inv.h[k] / 32768.0, r[k] / r[8], 2e-4 * (1 + std::fabs(r[k] / r[8]))) << k;
  EXPECT_EQ(inv.h[8], 0x8000);
  // In place.
  kel_vc_HomographyQ15 same = p;
  ASSERT_EQ(kel_vc_HomographyQ15_invert(&same, &same), KEL_COM_OK);
  EXPECT_EQ(std::memcmp(&same, &inv, sizeof inv), 0);

  // A zero upper-left cofactor fails and leaves dst as it was.
  kel_vc_HomographyQ15 flat = {{0x8000, 0x8000, 0, 0x8000, 0x8000, 0, 0, 0, 0x8000}}, keep = p;
  EXPECT_EQ(kel_vc_HomographyQ15_invert(&keep, &flat), KEL_COM_ERROR_FAILED);
  EXPECT_EQ(std::memcmp(&keep, &p, sizeof p), 0);
  EXPECT_EQ(kel_vc_HomographyQ15_invert(nullptr, &flat), KEL_COM_ERROR_BAD_ARGUMENT);
}

}  // namespace
