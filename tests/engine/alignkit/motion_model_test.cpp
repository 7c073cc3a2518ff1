// Motion-model values: exact fixed-point identities, and the double kinds
// against plain matrix products and libm rotations built here.
#include "engine/alignkit/motion_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

const kel_com_Status kBad = 0x80000001u;

const kel_vc_Transform* ptr(const kel_vc_Transform& t) { return &t; }

kel_vc_MotionModel model(int type) {
  kel_vc_MotionModel m;
  EXPECT_EQ(0u, kel_vc_MotionModel_init(&m, type));
  return m;
}

kel_vc_MotionModel affine(kel_vc_AffineQ15 a, int type = 6) {
  kel_vc_MotionModel m = model(type);
  EXPECT_EQ(0u, kel_vc_MotionModel_setParams(&m, &a));
  return m;
}

kel_vc_MotionModel homography(const M3& h) {
  kel_vc_MotionModel m = model(8);
  kel_vc_Transform t = make(h);
  EXPECT_EQ(0u, kel_vc_MotionModel_setParams(&m, &t));
  return m;
}

bool sameAffine(const kel_vc_AffineQ15& a, const kel_vc_AffineQ15& b) {
  return a.a == b.a && a.b == b.b && a.tx == b.tx && a.c == b.c && a.d == b.d && a.ty == b.ty;
}

TEST(MotionModel, InitInstallsSlotsPerKindAndRejectsUnknownTypes) {
  for (int type : {2, 6, 14, 24, 8, 18, 3}) {
    kel_vc_MotionModel m = model(type);
    EXPECT_EQ(type, m.type);
    EXPECT_TRUE(m.setIdentity && m.invert && m.compose && m.mapPointInt && m.mapPointQ15 && m.mapVectorQ15);
    EXPECT_EQ(nullptr, (void*)m.pointHookPre.fn);
  }
  for (int type : {0, 1, 4, 25, -1}) {
    kel_vc_MotionModel m;
    EXPECT_EQ(kBad, kel_vc_MotionModel_init(&m, type));
    EXPECT_EQ(type, m.type);
    EXPECT_EQ(nullptr, (void*)m.compose);
    kel_vc_MotionModel before = m;
    kel_vc_AffineQ15 p{1, 2, 3, 4, 5, 6};
    kel_vc_Transform t = make(M3{1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(kBad, kel_vc_MotionModel_setParams(&m, &p));
    EXPECT_EQ(kBad, kel_vc_MotionModel_getParams(&m, &p));
    EXPECT_EQ(kBad, kel_vc_MotionModel_setFromTransform(&m, &t));
    kel_vc_MotionModel d = model(6);
    kel_vc_MotionModel dBefore = d;
    EXPECT_EQ(kBad, kel_vc_MotionModel_levelToFull(&d, &m, 2, 0, 0));
    EXPECT_EQ(kBad, kel_vc_MotionModel_fullToLevel(&d, &m, 2, 0, 0));
    EXPECT_EQ(kBad, kel_vc_MotionModel_toFinerLevel(&d, &m));
    EXPECT_EQ(kBad, kel_vc_MotionModel_toCoarserLevels(&d, &m, 1));
    EXPECT_EQ(kBad, kel_vc_MotionModel_translate(&d, &m, 1, 1));
    EXPECT_EQ(kBad, kel_vc_MotionModel_moveOrigin(&d, &m, 1, 1));
    EXPECT_EQ(0, memcmp(&before, &m, sizeof(m)));
    EXPECT_EQ(0, memcmp(&dBefore, &d, sizeof(d)));
  }
}

TEST(MotionModel, AffineQ15ComposeInvertAndMapsFollowTheFixedPointRules) {
  const kel_vc_AffineQ15 id{0x8000, 0, 0, 0, 0x8000, 0};
  kel_vc_AffineQ15 inv;
  EXPECT_EQ(0u, kel_vc_AffineQ15_invertWide(&inv, &id));
  EXPECT_TRUE(sameAffine(id, inv));

  // Floor shifts: a half-step product rounds down, also for negatives.
  const kel_vc_AffineQ15 A{0x8001, -3, 5 << 15, 7, 0x7FFF, -(2 << 15)};
  const kel_vc_AffineQ15 B{0x4000, 1, -12345, -1, 0x4000, 678};
  kel_vc_AffineQ15 C;
  kel_vc_AffineQ15_composeWide(&C, &A, &B);
  auto fl = [](long long v) { return (int32_t)(v >> 15); };
  EXPECT_EQ(fl(0x8001LL * 0x4000 + (-3LL) * -1), C.a);
  EXPECT_EQ(fl(0x8001LL * 1 + (-3LL) * 0x4000), C.b);
  EXPECT_EQ((5 << 15) + fl(0x8001LL * -12345 + (-3LL) * 678), C.tx);
  EXPECT_EQ(fl(7LL * 0x4000 + 0x7FFFLL * -1), C.c);
  EXPECT_EQ(fl(7LL * 1 + 0x7FFFLL * 0x4000), C.d);
  EXPECT_EQ(-(2 << 15) + fl(7LL * -12345 + 0x7FFFLL * 678), C.ty);
  // dst may be an operand.
  kel_vc_AffineQ15 alias = A;
  kel_vc_AffineQ15_composeWide(&alias, &alias, &B);
  EXPECT_TRUE(sameAffine(C, alias));

  // The inverse of a scaled rotation with translation, composed back, is the
  // identity up to a few Q15 units.
  const kel_vc_AffineQ15 R{28378, -16384, 10 << 15, 16384, 28378, -(7 << 15)};
  kel_vc_AffineQ15 Ri, RRi;
  EXPECT_EQ(0u, kel_vc_AffineQ15_invertWide(&Ri, &R));
  kel_vc_AffineQ15_composeWide(&RRi, &R, &Ri);
  EXPECT_NEAR(RRi.a, 0x8000, 2);
  EXPECT_NEAR(RRi.b, 0, 2);
  EXPECT_NEAR(RRi.d, 0x8000, 2);
  EXPECT_NEAR(RRi.tx, 0, 16);
  EXPECT_NEAR(RRi.ty, 0, 16);

  kel_vc_AffineQ15 singular{0x8000, 0x8000, 9, 0x4000, 0x4000, 9};
  EXPECT_EQ(kBad, kel_vc_AffineQ15_invertWide(&singular, &singular));
  EXPECT_TRUE(sameAffine(id, singular));

  int32_t x, y, xv, yv, c = 77;
  kel_vc_AffineQ15_mapPointQ15(&A, &x, &y, 3 << 15, -(1 << 14));
  EXPECT_EQ((5 << 15) + fl(0x8001LL * (3 << 15) + (-3LL) * -(1 << 14)), x);
  // A homogeneous vector with c = 1.0 is the point itself; c is left alone.
  kel_vc_AffineQ15_mapVectorQ15(&A, &xv, &yv, &c, 3 << 15, -(1 << 14), 32768);
  EXPECT_EQ(x, xv);
  EXPECT_EQ(y, yv);
  EXPECT_EQ(77, c);
  kel_vc_AffineQ15_mapVectorQ15(&A, &xv, &yv, &c, 6 << 15, -(1 << 15), 65536);
  EXPECT_EQ(x, xv);
  EXPECT_EQ(y, yv);
}

TEST(MotionModel, SlotsOfEachKindActOnThePayload) {
  kel_vc_MotionModel a = affine({0x8000, 0, 3 << 15, 0, 0x8000, -(2 << 15)}), ai = model(6);
  ASSERT_EQ(0u, a.invert(&ai, &a));
  int32_t x, y;
  a.mapPointInt(&a, &x, &y, 10, 10);
  EXPECT_EQ(13, x);
  EXPECT_EQ(8, y);
  ai.mapPointInt(&ai, &x, &y, 13, 8);
  EXPECT_EQ(10, x);
  EXPECT_EQ(10, y);
  ASSERT_EQ(0u, a.compose(&a, &a, &ai));
  kel_vc_AffineQ15 p;
  kel_vc_MotionModel_getParams(&a, &p);
  EXPECT_TRUE(sameAffine({0x8000, 0, 0, 0, 0x8000, 0}, p));

  const M3 H{1.1, 0.05, 4, -0.02, 0.95, -3, 1e-4, -2e-4, 1};
  kel_vc_MotionModel h = homography(H);
  int32_t u, v, w;
  ASSERT_EQ(0u, h.mapVectorQ15(&h, &u, &v, &w, 2 << 15, 3 << 15, 1 << 15));
  const V3 r = times(H, V3{2, 3, 1});
  EXPECT_EQ((int32_t)(r[0] * 32768), u);
  EXPECT_EQ((int32_t)(r[1] * 32768), v);
  EXPECT_EQ((int32_t)(r[2] * 32768), w);
  h.setIdentity(&h);
  EXPECT_EQ(0, maxDiff(of(h.payload.homography), M3{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  kel_vc_MotionModel q = model(3);
  x = 5, y = 6;
  EXPECT_EQ(0x80000010u, q.mapPointInt(&q, &x, &y, 1, 2));
  EXPECT_EQ(0x80000010u, q.mapPointQ15(&q, &x, &y, 1, 2));
  EXPECT_EQ(5, x);
  EXPECT_EQ(6, y);
}

TEST(MotionModel, QuaternionKindMatchesRotationMatrices) {
  const M3 R1 = axisAngle(1, 2, 3, 0.7), R2 = axisAngle(-2, 0.5, 1, -1.3);
  kel_vc_MotionModel q1 = model(3), q2 = model(3), q12 = model(3), qi = model(3);
  ASSERT_EQ(0u, kel_vc_MotionModel_setFromTransform(&q1, ptr(make(R1))));
  // A projectively scaled rotation gives the same quaternion.
  M3 R2s = R2;
  for (double& e : R2s) e *= 2.5;
  ASSERT_EQ(0u, kel_vc_MotionModel_setFromTransform(&q2, ptr(make(R2s))));
  EXPECT_LT(maxDiff(of(q1.payload.rotation.matrix), R1), 1e-12);
  EXPECT_LT(maxDiff(of(q2.payload.rotation.matrix), R2), 1e-12);
  // Against the axis-angle quaternion of libm.
  const double s = std::sin(0.35) / std::sqrt(14.0);
  double qp[4];
  kel_vc_MotionModel_getParams(&q1, qp);
  EXPECT_NEAR(qp[0], s * 1, 1e-12);
  EXPECT_NEAR(qp[1], s * 2, 1e-12);
  EXPECT_NEAR(qp[2], s * 3, 1e-12);
  EXPECT_NEAR(qp[3], std::cos(0.35), 1e-12);

  ASSERT_EQ(0u, q12.compose(&q12, &q1, &q2));
  EXPECT_LT(maxDiff(of(q12.payload.rotation.matrix), mul(R1, R2)), 1e-12);
  ASSERT_EQ(0u, qi.invert(&qi, &q1));
  EXPECT_LT(maxDiff(of(qi.payload.rotation.matrix), transpose(R1)), 1e-12);
  int32_t a, b, c;
  ASSERT_EQ(0u, q1.mapVectorQ15(&q1, &a, &b, &c, 1 << 15, 0, 0));
  EXPECT_EQ((int32_t)(R1[0] * 32768), a);
  EXPECT_EQ((int32_t)(R1[3] * 32768), b);
  EXPECT_EQ((int32_t)(R1[6] * 32768), c);

  // A quaternion too small to normalise is kept; its matrix is the identity.
  const double tiny[4] = {1e-9, 0, 0, 0};
  kel_vc_MotionModel t = model(3);
  t.payload.rotation.matrix.angles[1] = 0.25;
  kel_vc_MotionModel_setParams(&t, tiny);
  EXPECT_EQ(1e-9, t.payload.rotation.q[0]);
  EXPECT_EQ(0, maxDiff(of(t.payload.rotation.matrix), M3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(0.25, t.payload.rotation.matrix.angles[1]);
  // A reflection has no rotation: the identity quaternion.
  kel_vc_MotionModel_setFromTransform(&t, ptr(make(M3{-1, 0, 0, 0, 1, 0, 0, 0, 1})));
  kel_vc_MotionModel_getParams(&t, qp);
  EXPECT_EQ(0, qp[0]);
  EXPECT_EQ(1, qp[3]);
}

// The full-resolution model must map S(p) to S(M p) for every level point p.
TEST(MotionModel, LevelReexpressionsConjugateByTheLevelMap) {
  const M3 H{1.02, 0.03, 2.5, -0.01, 0.98, -1.25, 2e-4, -1e-4, 1};
  for (int s : {1, 2, 3, 4}) {
    const double ox = 3, oy = -5, off = -0.5 + 0.5 * s;
    const M3 S{double(s), 0, ox + off, 0, double(s), oy + off, 0, 0, 1};
    const M3 Sinv{1.0 / s, 0, -(ox + off) / s, 0, 1.0 / s, -(oy + off) / s, 0, 0, 1};
    kel_vc_MotionModel h = homography(H), full = model(8), level = model(8);
    ASSERT_EQ(0u, kel_vc_MotionModel_levelToFull(&full, &h, s, 3, -5));
    EXPECT_LT(maxDiff(of(full.payload.homography), mul(S, mul(H, Sinv))), 1e-12);
    ASSERT_EQ(0u, kel_vc_MotionModel_fullToLevel(&level, &full, s, 3, -5));
    EXPECT_LT(maxDiff(of(level.payload.homography), H), 1e-12);
  }
  // Affine with s = 1 and no offset: the level maps are the identity.
  const kel_vc_AffineQ15 A{33000, -500, 123456, 700, 32000, -98765};
  kel_vc_MotionModel a = affine(A), d = model(6);
  ASSERT_EQ(0u, kel_vc_MotionModel_levelToFull(&d, &a, 1, 0, 0));
  EXPECT_TRUE(sameAffine(A, d.payload.affine));
  ASSERT_EQ(0u, kel_vc_MotionModel_fullToLevel(&d, &a, 1, 0, 0));
  EXPECT_TRUE(sameAffine(A, d.payload.affine));
  // s = 3: 0x8000 / 3 truncates to 10922, so S S^-1 falls short of 1.0.
  kel_vc_MotionModel id = affine({0x8000, 0, 0, 0, 0x8000, 0});
  ASSERT_EQ(0u, kel_vc_MotionModel_levelToFull(&d, &id, 3, 0, 0));
  EXPECT_EQ(3 * 10922, d.payload.affine.a);
  EXPECT_EQ(3 * 10922, d.payload.affine.d);
  // Only the payload of dst is written.
  kel_vc_MotionModel other = model(14);
  ASSERT_EQ(0u, kel_vc_MotionModel_levelToFull(&other, &a, 2, 1, 1));
  EXPECT_EQ(14, other.type);
  EXPECT_EQ(kBad, kel_vc_MotionModel_levelToFull(&d, &a, 0, 0, 0));
}

TEST(MotionModel, NeighbourLevelsTranslateAndMoveOrigin) {
  const M3 H{1.02, 0.03, 2.5, -0.01, 0.98, -1.25, 2e-4, -1e-4, 1};
  const M3 D{2, 0, 1.5, 0, 2, 1.5, 0, 0, 1}, Dinv{0.5, 0, -0.75, 0, 0.5, -0.75, 0, 0, 1};
  kel_vc_MotionModel h = homography(H), f = model(8), c = model(8);
  ASSERT_EQ(0u, kel_vc_MotionModel_toFinerLevel(&f, &h));
  EXPECT_LT(maxDiff(of(f.payload.homography), mul(D, mul(H, Dinv))), 1e-12);
  ASSERT_EQ(0u, kel_vc_MotionModel_toCoarserLevels(&c, &f, 1));
  EXPECT_LT(maxDiff(of(c.payload.homography), H), 1e-12);
  ASSERT_EQ(0u, kel_vc_MotionModel_toCoarserLevels(&c, &h, 2));
  EXPECT_LT(maxDiff(of(c.payload.homography), mul(Dinv, mul(mul(Dinv, mul(H, D)), D))), 1e-12);
  kel_vc_MotionModel copy = model(8);
  ASSERT_EQ(0u, kel_vc_MotionModel_toCoarserLevels(&copy, &h, 0));
  EXPECT_EQ(0, maxDiff(of(copy.payload.homography), H));

  // Affine: one level finer doubles the translation; exact for whole pixels.
  kel_vc_MotionModel a = affine({0x8000, 0, 3 << 15, 0, 0x8000, -(1 << 15)}), af = model(6);
  ASSERT_EQ(0u, kel_vc_MotionModel_toFinerLevel(&af, &a));
  EXPECT_TRUE(sameAffine({0x8000, 0, 6 << 15, 0, 0x8000, -(2 << 15)}, af.payload.affine));
  ASSERT_EQ(0u, kel_vc_MotionModel_toCoarserLevels(&af, &af, 1));
  EXPECT_TRUE(sameAffine(a.payload.affine, af.payload.affine));

  // translate: m02 += m22 dx, affine tx += dx.
  kel_vc_MotionModel t = model(8);
  M3 H2 = H;
  H2[8] = 2;
  kel_vc_MotionModel h2 = homography(H2);
  ASSERT_EQ(0u, kel_vc_MotionModel_translate(&t, &h2, 1 << 15, -(1 << 14)));
  EXPECT_EQ(H2[2] + 2, t.payload.homography.m[2]);
  EXPECT_EQ(H2[5] - 1, t.payload.homography.m[5]);
  ASSERT_EQ(0u, kel_vc_MotionModel_translate(&a, &a, 5, -5));
  EXPECT_EQ((3 << 15) + 5, a.payload.affine.tx);

  // moveOrigin: T(-p) M T(p).
  kel_vc_MotionModel mo = model(8);
  ASSERT_EQ(0u, kel_vc_MotionModel_moveOrigin(&mo, &h, 10 << 15, -(4 << 15)));
  const M3 T{1, 0, 10, 0, 1, -4, 0, 0, 1}, Tm{1, 0, -10, 0, 1, 4, 0, 0, 1};
  EXPECT_LT(maxDiff(of(mo.payload.homography), mul(Tm, mul(H, T))), 1e-12);
  const kel_vc_AffineQ15 A{30000, 1200, 5000, -800, 34000, -7000};
  kel_vc_MotionModel am = affine(A);
  ASSERT_EQ(0u, kel_vc_MotionModel_moveOrigin(&am, &am, 40000, -90000));
  EXPECT_EQ(A.a, am.payload.affine.a);
  EXPECT_EQ(A.tx + (int32_t)((30000LL * 40000 + 1200LL * -90000) >> 15) - 40000, am.payload.affine.tx);
  EXPECT_EQ(A.ty + (int32_t)((-800LL * 40000 + 34000LL * -90000) >> 15) + 90000, am.payload.affine.ty);

  // Rotations are copied whole by every re-expression.
  kel_vc_MotionModel q = model(3), qd = model(6);
  const double qv[4] = {0.1, 0.2, 0.3, 0.9};
  kel_vc_MotionModel_setParams(&q, qv);
  EXPECT_EQ(0u, kel_vc_MotionModel_moveOrigin(&qd, &q, 100, 100));
  EXPECT_EQ(0, memcmp(&q, &qd, sizeof(q)));
  qd = model(6);
  EXPECT_EQ(0u, kel_vc_MotionModel_translate(&qd, &q, 100, 100));
  EXPECT_EQ(0, memcmp(&q, &qd, sizeof(q)));
}

TEST(MotionModel, PayloadConversionsAndFeatureCopy) {
  kel_vc_AffineQ15 a;
  const kel_vc_Transform T = make(M3{2.5, -0.5, 8, 0.25, 1.5, -4, 0.3, 0.4, 2});
  kel_vc_AffineQ15_fromTransform(&a, &T);
  EXPECT_TRUE(sameAffine({40960, -8192, 131072, 4096, 24576, -65536}, a));
  kel_vc_Transform back;
  EXPECT_EQ(0u, kel_vc_AffineQ15_toTransform(&back, &a));
  EXPECT_EQ(0, maxDiff(of(back), M3{1.25, -0.25, 4, 0.125, 0.75, -2, 0, 0, 1}));
  kel_vc_Transform d;
  kel_vc_Transform_divideByM22(&d, &T);
  EXPECT_EQ(0, maxDiff(of(d), M3{1.25, -0.25, 4, 0.125, 0.75, -2, 0.15, 0.2, 1}));

  kel_vc_FeatureList src, dst;
  ASSERT_EQ(0u, kel_vc_FeatureList_init(&src, 4, nullptr));
  ASSERT_EQ(0u, kel_vc_FeatureList_init(&dst, 4, nullptr));
  kel_vc_Feature f{};
  for (int i = 0; i < 3; ++i) {
    f.x = i;
    f.strength = 10 * i;
    kel_vc_FeatureList_append(&src, &f);
  }
  EXPECT_EQ(0u, kel_vc_FeatureList_copyItems(&dst, &src));
  ASSERT_EQ(3, dst.count);
  EXPECT_EQ(20, dst.items[2].strength);
  kel_vc_FeatureList_destroy(&src);
  kel_vc_FeatureList_destroy(&dst);
}

}  // namespace
