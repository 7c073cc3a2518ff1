// Gyroscope rotation prior: the quaternion increment convention, constant
// rates against Eigen's angle-axis rotation through the camera, refusals.
#include "engine/alignkit/gyro_prior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <eigen3/Eigen/Dense>

namespace {

// Holds the memory context and the prior together; the constructor runs init, the field-of-view
// setter and the size setter in that order and checks that each returns OK, so every test starts
// from a fully configured prior.
struct Prior {
  kel_com_MemCtx ctx;
  kel_vc_GyroPrior p;
  Prior(int kind, double fov, int w, int h) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    EXPECT_EQ(KEL_COM_OK, kel_vc_GyroPrior_init(&p, &ctx));
    EXPECT_EQ(KEL_COM_OK, kel_vc_GyroPrior_setFieldOfView(&p, kind, fov));
    EXPECT_EQ(KEL_COM_OK, kel_vc_GyroPrior_setSize(&p, w, h));
  }
  // Asks for a type-8 model and copies its nine entries row by row: entry i goes to row i / 3 and
  // column i % 3.
  Eigen::Matrix3d take() {
    kel_vc_MotionModel m;
    kel_vc_MotionModel_init(&m, 8);  // homography
    EXPECT_EQ(KEL_COM_OK, kel_vc_GyroPrior_takeHomography(&p, &m));
    Eigen::Matrix3d h;
    for (int i = 0; i < 9; ++i) h(i / 3, i % 3) = m.payload.homography.m[i];
    return h;
  }
};

// Stamps are in nanoseconds: 5 ms and 15 ms at 1 rad/s about z. Both samples count, but the
// quaternion shows a single 10 ms step, because the first sample only sets the clock.
TEST(GyroPrior, TenMillisecondsAboutZ) {
  Prior g(0, 60, 640, 480);
  kel_vc_GyroPrior_addSample(&g.p, 5000000, 0, 0, 1);
  kel_vc_GyroPrior_addSample(&g.p, 15000000, 0, 0, 1);
  EXPECT_EQ(2, g.p.sampleCount);
  // An angle of -0.01 about z has the half-angle components qz = sin(-0.005) and qw = cos(0.005).
  EXPECT_NEAR(std::sin(-0.005), g.p.qz, 1e-15);
  EXPECT_NEAR(std::cos(0.005), g.p.qw, 1e-15);
  const Eigen::Matrix3d h = g.take();
  // R(-0.01) about z keeps the image centre and turns the rest by -0.01.
  EXPECT_NEAR(std::cos(0.01), h(0, 0), 1e-12);
  EXPECT_NEAR(std::sin(0.01), h(0, 1), 1e-12);
  EXPECT_NEAR(-std::sin(0.01), h(1, 0), 1e-12);
  // A turn about the optical axis leaves the principal point fixed, and here that point sits at
  // the image centre (320, 240).
  const Eigen::Vector3d c = h * Eigen::Vector3d(320, 240, 1);
  EXPECT_NEAR(320, c.x() / c.z(), 1e-9);
  EXPECT_NEAR(240, c.y() / c.z(), 1e-9);
  // Taking the homography starts the next interval at the identity.
  EXPECT_EQ(1.0, g.p.qw);
}

// Three field-of-view kinds and rates about mixed axes; each case builds the expected homography
// independently with Eigen.
TEST(GyroPrior, ConstantRatesGiveTheCameraRotation) {
  struct Case {
    int kind;
    double fov, wx, wy, wz;
  } cases[] = {{0, 65, 0.3, -0.2, 0.5}, {1, 50, -1.1, 0.4, 0.05}, {2, 75, 0.0, 0.9, 0.0}};
  const int w = 640, h = 480;
  for (const Case& k : cases) {
    Prior g(k.kind, k.fov, w, h);
    const int n = 25;
    const double dt = 0.004;
    // 25 samples 4 ms apart from a base of 1 s. The first only sets the clock, so 24 intervals are
    // integrated.
    for (int i = 0; i < n; ++i) kel_vc_GyroPrior_addSample(&g.p, 1000000000ull + (uint64_t)(i * dt * 1e9), k.wx, k.wy, k.wz);
    const Eigen::Vector3d rate(k.wx, k.wy, k.wz);
    // The rate is constant, so the angle is |w| times 24 * 0.004 = 0.096 s; for the first case |w|
    // is about 0.616 rad/s, giving about 0.059 rad.
    const double theta = rate.norm() * dt * (n - 1);
    // The increments turn by minus the integrated angle.
    const Eigen::Matrix3d R = Eigen::AngleAxisd(-theta, rate.normalized()).toRotationMatrix();
    // Kind 0 measures the field of view across the width, kind 1 across the height and kind 2
    // across the diagonal (800 for 640x480).
    const double side = k.kind == 0 ? w : k.kind == 1 ? h : std::hypot(w, h);
    // The half angle in radians is fov * pi / 360; for kind 0 at 65 degrees, f = 320 / tan(32.5
    // deg), about 502.
    const double f = side / 2 / std::tan(k.fov * M_PI / 360);
    Eigen::Matrix3d K = Eigen::Matrix3d::Identity(), toCentre = Eigen::Matrix3d::Identity();
    K(0, 0) = K(1, 1) = f;
    toCentre(0, 2) = -w / 2.0;
    toCentre(1, 2) = -h / 2.0;
    // Moves pixels to centred coordinates, maps them through the camera rotation K R K^-1, then
    // moves them back.
    const Eigen::Matrix3d expect = toCentre.inverse() * K * R * K.inverse() * toCentre;
    const Eigen::Matrix3d got = g.take();
    // The tolerance scales with the size of the entry, because the translation entries reach
    // hundreds of pixels while the others stay near one.
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(expect(i / 3, i % 3), got(i / 3, i % 3), 1e-9 * std::max(1.0, std::abs(expect(i / 3, i % 3))))
          << "kind " << k.kind << " entry " << i;
  }
}

// Zero rates and a stamp that goes backwards must both leave the quaternion at the identity.
TEST(GyroPrior, NothingIntegratesWithoutRotationOrForwardTime) {
  Prior g(0, 60, 320, 240);
  for (int i = 0; i < 5; ++i) kel_vc_GyroPrior_addSample(&g.p, 1000000ull * i, 0, 0, 0);
  // Zero tolerance: five samples at zero rate must give the identity exactly.
  EXPECT_TRUE(g.take().isIdentity(0));
  // A stamp earlier than the last: no step of centuries, only the clock moves.
  kel_vc_GyroPrior_addSample(&g.p, 50000000, 0, 0, 0);
  // A nonzero rate at a backward stamp integrates nothing; it only moves lastTime back to 40 ms.
  kel_vc_GyroPrior_addSample(&g.p, 40000000, 0.5, 0, 0);
  EXPECT_EQ(1.0, g.p.qw);
  EXPECT_EQ(40000000u, g.p.lastTime);
  // Going forward 10 ms at 0.5 rad/s about x turns by 0.005 rad, so qw = cos(0.0025).
  kel_vc_GyroPrior_addSample(&g.p, 50000000, 0.5, 0, 0);
  EXPECT_NEAR(std::cos(0.5 * 0.01 / 2), g.p.qw, 1e-15);
}

// Null arguments and out-of-range settings are refused with BAD_ARGUMENT.
TEST(GyroPrior, Refusals) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_GyroPrior p;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_init(&p, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_init(nullptr, &ctx));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GyroPrior_init(&p, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_setFieldOfView(&p, 1, 0.5));  // tan(0.25 deg) < 0.01
  // The refused call leaves the values that init set in place.
  EXPECT_EQ(2.0, p.invTanHalfFov);
  EXPECT_EQ(0, p.kind);
  // Kind 3 at 60 degrees is accepted here, yet the following setSize is refused and leaves the
  // focal value that the test poked in.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GyroPrior_setFieldOfView(&p, 3, 60));
  p.focal = 123;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_setSize(&p, 100, 100));
  EXPECT_EQ(123, p.focal);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_addSample(nullptr, 0, 0, 0, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_takeHomography(&p, nullptr));
  // destroy refuses null, but succeeds on a prior that init set up.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GyroPrior_destroy(nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GyroPrior_destroy(&p));
}

}  // namespace
