// kel-test-libs: kel_opencv
// Rotation fit and rotation conversions: exact recovery of known rotations,
// round trips, and the weighted least-squares optimum of Wahba's problem
// computed here independently by OpenCV's SVD.
#include "engine/alignkit/rotation_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

struct Pair {
  V3 v, r;
  double w;
};

M3 mat(const kel_vc_Mat3& m) { return of(m); }

// argmin over rotations of sum w |R v - r|^2 (normalised vectors when asked):
// R = U diag(1, 1, det(U V^T)) V^T for the SVD of B = sum w r v^T.
M3 wahba(const std::vector<Pair>& pairs, bool normalise) {
  cv::Matx33d B = cv::Matx33d::zeros();
  for (const Pair& p : pairs) {
    cv::Vec3d v(p.v[0], p.v[1], p.v[2]), r(p.r[0], p.r[1], p.r[2]);
    if (normalise) v = cv::normalize(v), r = cv::normalize(r);
    B += p.w * (r * v.t());
  }
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(B), w, u, vt);
  cv::Matx33d U(u), Vt(vt);
  const double d = cv::determinant(U * Vt) > 0 ? 1 : -1;
  const cv::Matx33d R = U * cv::Matx33d::diag(cv::Vec3d(1, 1, d)) * Vt;
  return {R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)};
}

std::vector<Pair> pairsOf(const M3& R, int n, double noise, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1), w(0.2, 3);
  std::vector<Pair> out;
  for (int i = 0; i < n; ++i) {
    Pair p;
    p.v = {u(gen) * 3, u(gen) * 3, u(gen) * 3};
    p.r = times(R, p.v);
    for (double& e : p.r) e += noise * u(gen);
    p.w = w(gen);
    out.push_back(p);
  }
  return out;
}

M3 fit(int mode, const std::vector<Pair>& pairs, kel_vc_RotationFit* f, int iterations = 50) {
  kel_vc_RotationFit_init(f, nullptr);
  f->mode = mode;
  f->maxIterations = iterations;
  for (const Pair& p : pairs) EXPECT_EQ(0u, kel_vc_RotationFit_accumulate(f, p.v.data(), p.r.data(), p.w));
  EXPECT_EQ(0u, kel_vc_RotationFit_solve(f));
  M3 R;
  EXPECT_EQ(0u, kel_vc_RotationFit_getRotation(f, R.data()));
  return R;
}

TEST(RotationFit, RecoversAKnownRotationFromExactPairs) {
  kel_vc_Mat3 A, B;
  kel_vc_Mat3_fromAnglesA(&A, 0.4, -0.3, 0.6);
  kel_vc_Mat3_fromAnglesB(&B, -0.5, 0.2, 0.35);
  const struct {
    int mode;
    M3 R;
  } cases[] = {{1, mat(A)}, {0, mat(B)}, {2, axisAngle(1, -2, 0.5, 2.0)}};
  for (const auto& c : cases) {
    kel_vc_RotationFit f;
    const M3 R = fit(c.mode, pairsOf(c.R, 6, 0, 7), &f);
    EXPECT_LT(maxDiff(R, c.R), 1e-12) << "mode " << c.mode;
    EXPECT_EQ(0, f.notConverged);
  }
  // The angles themselves come back in modes 0 and 1.
  kel_vc_RotationFit f;
  fit(1, pairsOf(mat(A), 5, 0, 3), &f);
  EXPECT_NEAR(0.4, f.params[0], 1e-12);
  EXPECT_NEAR(-0.3, f.params[1], 1e-12);
  EXPECT_NEAR(0.6, f.params[2], 1e-12);
  fit(0, pairsOf(mat(B), 5, 0, 3), &f);
  EXPECT_NEAR(0.35, f.params[0], 1e-12);
  EXPECT_NEAR(0.2, f.params[1], 1e-12);
  EXPECT_NEAR(-0.5, f.params[2], 1e-12);
}

TEST(RotationFit, NoisyPairsReachTheWahbaOptimum) {
  const M3 R = axisAngle(0.3, 1, -0.4, 0.5);
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<Pair> pairs = pairsOf(R, 12, 0.3, seed);
    kel_vc_RotationFit f;
    EXPECT_LT(maxDiff(fit(1, pairs, &f), wahba(pairs, true)), 1e-9);
    EXPECT_LT(maxDiff(fit(0, pairs, &f), wahba(pairs, true)), 1e-9);
    // Mode 2 weighs the unnormalised vectors.
    EXPECT_LT(maxDiff(fit(2, pairs, &f), wahba(pairs, false)), 1e-9);
  }
}

TEST(RotationFit, StopsOnSingularSystemsAndIterationLimits) {
  // All body vectors along x: the angle about x is free and the normal
  // matrix singular; the parameters stay as they were.
  kel_vc_RotationFit f;
  kel_vc_RotationFit_init(&f, nullptr);
  f.params[1] = 0.1;
  const double v[3] = {2, 0, 0}, r[3] = {0, 1, 0}, v2[3] = {-1, 0, 0}, r2[3] = {0, -1, 0};
  kel_vc_RotationFit_accumulate(&f, v, r, 1);
  kel_vc_RotationFit_accumulate(&f, v2, r2, 2);
  EXPECT_EQ(0u, kel_vc_RotationFit_solve(&f));
  EXPECT_EQ(1, f.notConverged);
  EXPECT_EQ(0.1, f.params[1]);
  EXPECT_EQ(0, f.params[0]);

  // Max iterations 0: nothing moves, not converged; one step is not enough.
  const std::vector<Pair> pairs = pairsOf(axisAngle(1, 1, 1, 0.3), 5, 0, 9);
  fit(1, pairs, &f, 0);
  EXPECT_EQ(1, f.notConverged);
  EXPECT_EQ(0, f.params[0]);
  fit(1, pairs, &f, 1);
  EXPECT_EQ(1, f.notConverged);
  EXPECT_NE(0, f.params[0]);

  // Reset keeps the settings and clears the sums.
  f.damping = 0.5;
  kel_vc_RotationFit_reset(&f);
  EXPECT_EQ(0, f.params[0]);
  EXPECT_EQ(0.5, f.damping);
  EXPECT_EQ(1, f.maxIterations);
  EXPECT_EQ(0, f.cross[0]);

  // Unknown modes, and a zero vector that has no direction.
  const double zero[3] = {0, 0, 0};
  kel_vc_RotationFit_init(&f, nullptr);
  EXPECT_EQ(0x80000001u, kel_vc_RotationFit_accumulate(&f, zero, r, 1));
  EXPECT_EQ(0, f.self[0]);
  f.mode = 3;
  double out[9];
  EXPECT_EQ(0x80000002u, kel_vc_RotationFit_accumulate(&f, v, r, 1));
  EXPECT_EQ(0x80000002u, kel_vc_RotationFit_solve(&f));
  EXPECT_EQ(0x80000010u, kel_vc_RotationFit_getRotation(&f, out));
}

TEST(RotationConversions, RoundTripsAndKnownValues) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 200; ++i) {
    const double a = 3 * u(gen), b = 1.5 * u(gen), c = 3 * u(gen);
    kel_vc_Mat3 m;
    double ra, rb, rc;
    kel_vc_Mat3_fromAnglesA(&m, a, b, c);
    kel_vc_Mat3_toAnglesA(&ra, &rb, &rc, &m);
    EXPECT_NEAR(a, ra, 1e-12);
    EXPECT_NEAR(b, rb, 1e-12);
    EXPECT_NEAR(c, rc, 1e-12);
    kel_vc_Mat3_fromAnglesB(&m, a, b, c);
    kel_vc_Mat3_toAnglesB(&ra, &rb, &rc, &m);
    EXPECT_NEAR(a, ra, 1e-12);
    EXPECT_NEAR(b, rb, 1e-12);
    EXPECT_NEAR(c, rc, 1e-12);
    // Matrix -> quaternion -> matrix, including half turns and near them.
    // Drawn last argument first, as they were first drawn: the order of a
    // call's arguments is the compiler's choice.
    const double angle = i < 20 ? M_PI : 3.2 * u(gen);
    const double az = u(gen), ay = u(gen);
    const M3 R = axisAngle(u(gen), ay, az, angle);
    kel_vc_Mat3 rm;
    for (int k = 0; k < 9; ++k) rm.m[k] = R[k];
    kel_vc_Quat q;
    kel_vc_Mat3_toQuat(&q, &rm);
    EXPECT_NEAR(1, q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1e-12);
    kel_vc_Quat_toMat3(&rm, &q);
    EXPECT_LT(maxDiff(mat(rm), R), 1e-12);
    // Yaw, pitch, roll against plain products.
    kel_vc_Mat3_fromYawPitchRoll(&m, a, b, c);
    EXPECT_LT(maxDiff(mat(m), mul(rotY(a), mul(rotX(b), rotZ(c)))), 1e-14);
  }
  kel_vc_Quat q;
  kel_vc_Mat3 m;
  kel_vc_Mat3_setIdentity(&m);
  kel_vc_Mat3_toQuat(&q, &m);
  EXPECT_EQ(0, q.x);
  EXPECT_EQ(1, q.w);
  const struct {
    M3 m;
    double x, y, z;
  } halfTurns[] = {{{1, 0, 0, 0, -1, 0, 0, 0, -1}, 1, 0, 0},
                   {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, 0, 1, 0},
                   {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, 0, 0, 1}};
  for (const auto& h : halfTurns) {
    for (int k = 0; k < 9; ++k) m.m[k] = h.m[k];
    kel_vc_Mat3_toQuat(&q, &m);
    EXPECT_EQ(h.x, q.x);
    EXPECT_EQ(h.y, q.y);
    EXPECT_EQ(h.z, q.z);
    EXPECT_EQ(0, q.w);
  }
}

TEST(RotationConversions, QuaternionAndMatrixAlgebra) {
  const M3 R1 = axisAngle(1, 0, 2, 0.8), R2 = axisAngle(0, 1, -1, -1.1);
  kel_vc_Mat3 m1, m2, m;
  for (int k = 0; k < 9; ++k) m1.m[k] = R1[k], m2.m[k] = R2[k];
  kel_vc_Quat q1, q2, q;
  kel_vc_Mat3_toQuat(&q1, &m1);
  kel_vc_Mat3_toQuat(&q2, &m2);
  kel_vc_Quat_multiply(&q, &q1, &q2);
  kel_vc_Quat_toMat3(&m, &q);
  EXPECT_LT(maxDiff(mat(m), mul(R1, R2)), 1e-12);
  kel_vc_Quat_conjugate(&q, &q1);
  kel_vc_Quat_toMat3(&m, &q);
  EXPECT_LT(maxDiff(mat(m), transpose(R1)), 1e-12);
  kel_vc_Mat3_multiplyTransposed(&m, &m1, &m2);
  EXPECT_LT(maxDiff(mat(m), mul(R1, transpose(R2))), 1e-15);
  kel_vc_Mat3_transpose(&m, &m);
  EXPECT_LT(maxDiff(mat(m), mul(R2, transpose(R1))), 1e-15);
  double d;
  kel_vc_Mat3_determinant(&d, &m1);
  EXPECT_NEAR(1, d, 1e-14);
  const kel_vc_Mat3 s = {{2, 0, 0, 1, 3, 0, 4, 5, 6}};
  kel_vc_Mat3_determinant(&d, &s);
  EXPECT_EQ(36, d);
  double v[3] = {1, 2, 3};
  kel_vc_Mat3_mapVector(v, &s, v);
  EXPECT_EQ(2, v[0]);
  EXPECT_EQ(7, v[1]);
  EXPECT_EQ(32, v[2]);
  kel_vc_Quat n = {0, 3, 0, 4};
  kel_vc_Quat_normalize(&n, &n);
  EXPECT_DOUBLE_EQ(0.6, n.y);
  EXPECT_DOUBLE_EQ(0.8, n.w);
}

}  // namespace
