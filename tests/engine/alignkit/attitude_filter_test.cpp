// Attitude filter and smoother on a simulated device with known attitude:
// gravity alone in the first frames, a constant yaw rate tracked after the
// smoother's lag, a gyro offset learned at rest, the blend weights of modes
// 1 and 3, and the refusals.
#include "engine/alignkit/attitude_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/support/imu_simulator.h"

namespace {

using kel_test::ImuSimulator;
using kel_test::M3;

struct Filter {
  kel_com_MemCtx ctx;
  std::unique_ptr<kel_vc_AttitudeFilter> f{new kel_vc_AttitudeFilter};
  explicit Filter(int32_t mode = 0) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_init(f.get(), &ctx));
    EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_setMode(f.get(), mode));
    EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_start(f.get()));
  }
  ~Filter() { kel_vc_AttitudeFilter_destroy(f.get()); }
  M3 rotation() {
    M3 r;
    kel_vc_AttitudeFilter_getRotation(f.get(), r.data());
    return r;
  }
};

double degreesBetween(const M3& a, const M3& b) {
  const M3 d = kel_test::mul(a, kel_test::transpose(b));
  return std::acos(std::max(-1.0, std::min(1.0, (d[0] + d[4] + d[8] - 1) / 2))) * 180 / M_PI;
}

TEST(AttitudeFilter, FirstFramesComeFromGravityAlone) {
  Filter flt;
  ImuSimulator sim;
  // The gyro reports a turn the first frames must ignore.
  sim.gyroOffset = {0.4, 0.0, 0.0};
  for (int i = 0; i < 9; ++i) {
    sim.feed(flt.f.get());
    ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(flt.f.get()));
    EXPECT_LT(degreesBetween(flt.rotation(), {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1e-9) << i;
  }
  // A tilted device at rest: the attitude explains the gravity it measures.
  Filter tilted;
  ImuSimulator t;
  t.attitude = kel_test::mul(kel_test::rotX(0.3), kel_test::rotZ(-0.2));
  for (int i = 0; i < 3; ++i) {
    t.feed(tilted.f.get());
    ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(tilted.f.get()));
  }
  const kel_test::V3 down = kel_test::times(kel_test::transpose(tilted.rotation()), {0, -1, 0});
  const kel_test::V3 want = kel_test::times(kel_test::transpose(t.attitude), {0, -1, 0});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(want[i], down[i], 1e-9) << i;
}

TEST(AttitudeFilter, FollowsAConstantYawRate) {
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Filter flt(mode);
    ImuSimulator sim;
    // At rest long enough for the smoother to gather the magnetic field
    // (mode 0 then corrects the heading), then a steady turn.
    const int turnAt = 30;
    for (int i = 0; i < turnAt + 18; ++i) {
      if (i == turnAt) sim.rate = {0, 0.35, 0};
      sim.feed(flt.f.get());
      ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(flt.f.get()));
      if (mode == 1 || i < turnAt) {
        EXPECT_LT(degreesBetween(flt.rotation(), sim.attitude), 0.5) << "batch " << i;
      } else if (i >= turnAt + 9) {
        // The averaged output carries every older prediction through its own
        // frame's rotation once more: once the turn fills its window, the
        // output leads the device by one batch.
        // In mode 0 the heading correction pulls back towards the batch's
        // mean magnetic field, which describes the middle of the batch.
        const M3 ahead = kel_test::mul(sim.attitude, ImuSimulator::turn(sim.rate, sim.perBatch * sim.period / 1e9));
        EXPECT_LT(degreesBetween(flt.rotation(), ahead), mode == 0 ? 1.0 : 0.5) << "batch " << i;
      }
    }
    EXPECT_GT(degreesBetween(sim.attitude, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 20.0);
    const double* ms = flt.f->smoother.magneticSum;
    EXPECT_GE(std::sqrt(ms[0] * ms[0] + ms[1] * ms[1] + ms[2] * ms[2]), 1000.0);
  }
}

TEST(AttitudeFilter, LearnsAGyroOffsetAtRest) {
  Filter flt;
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_setBiasMode(flt.f.get(), 0));
  ImuSimulator sim;
  sim.gyroOffset = {0.01, -0.02, 0.005};  // sensor axes
  for (int i = 0; i < 20; ++i) {
    sim.feed(flt.f.get());
    ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(flt.f.get()));
  }
  const kel_vc_AttitudeSmoother& s = flt.f->smoother;
  const double* bias = s.states[(s.frame - 1) % KEL_VC_ATTITUDE_RING].bias;
  // The smoother works in the filter's axes: x and y exchanged.
  EXPECT_NEAR(-0.02, bias[0], 1e-4);
  EXPECT_NEAR(0.01, bias[1], 1e-4);
  EXPECT_NEAR(0.005, bias[2], 1e-4);
  // With the offset removed the device stays level.
  EXPECT_LT(degreesBetween(flt.rotation(), {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0.5);
}

TEST(AttitudeFilter, ModeWeightsOfTheBlend) {
  // The gyro says the device turns, gravity and the magnetic field say it
  // does not: mode 1 keeps the gyro's angles, mode 3 takes the absolute ones.
  for (int32_t mode : {1, 3}) {
    Filter flt(mode);
    ImuSimulator sim;
    sim.gyroOffset = {0.5, 0.0, 0.0};  // about the filter's y axis: yaw
    for (int i = 0; i < 4; ++i) {
      sim.feed(flt.f.get());
      ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(flt.f.get()));
    }
    double yaw, pitch, roll;
    ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_getAngles(flt.f.get(), &yaw, &pitch, &roll));
    // (Angles read back through acos near 1 carry about 1e-8 of rounding.)
    if (mode == 3) {
      EXPECT_NEAR(0.0, yaw, 1e-6);
    } else {
      // Three batches at 0.5 rad/s since the first, less the one sample step
      // that the second batch's chain starts after.
      EXPECT_NEAR(0.5 * (0.3 - 0.005), std::abs(yaw), 1e-6);
    }
    EXPECT_NEAR(0.0, pitch, 1e-6);
    EXPECT_NEAR(0.0, roll, 1e-6);
  }
}

TEST(AttitudeFilter, MeanVectorLeavesOutLongGaps) {
  Filter flt;
  kel_vc_SensorSample s[3] = {{1500000000ull, 1, 2, 3}, {3000000000ull, 5, 5, 5}, {5000000000ull, 7, 7, 7}};
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_setSamples(flt.f.get(), s, 3, 1));
  flt.f->last[1] = {0, 9, 9, 9};
  double g[3];
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_meanVector(flt.f.get(), 1, g));
  EXPECT_TRUE(g[0] == -2 && g[1] == -1 && g[2] == -3);
  // Two samples 10 ms apart average their midpoint, bias removed.
  const double bias[4] = {0, 1, 0, 0};
  kel_vc_AttitudeFilter_setCalibration(flt.f.get(), bias, 1);
  kel_vc_SensorSample t[2] = {{10000000ull, 2, 4, 6}, {20000000ull, 4, 8, 10}};
  kel_vc_AttitudeFilter_setSamples(flt.f.get(), t, 2, 1);
  flt.f->last[1] = t[0];
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_meanVector(flt.f.get(), 1, g));
  EXPECT_NEAR(-6, g[0], 1e-12);
  EXPECT_NEAR(-2, g[1], 1e-12);
  EXPECT_NEAR(-8, g[2], 1e-12);
}

TEST(AttitudeFilter, BackwardStampsAndEmptySpansIntegrateNothing) {
  Filter flt;
  ImuSimulator sim;
  for (int i = 0; i < 2; ++i) {
    sim.feed(flt.f.get());
    kel_vc_AttitudeFilter_update(flt.f.get());
  }
  // Gyro samples stamped before the last one, and a batch that spans no
  // time: no rotation, no bias change, nothing that is not a number.
  double before[4];
  memcpy(before, flt.f->calibration[0], sizeof before);
  kel_vc_SensorSample back[2] = {{sim.time - 50000000, 3, 0, 0}, {sim.time - 50000000, 3, 0, 0}};
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_setSamples(flt.f.get(), back, 2, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(flt.f.get()));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0 : 0.0, flt.f->batchRotation[i]) << i;
  for (int i = 1; i < 4; ++i) EXPECT_EQ(before[i], flt.f->calibration[0][i]) << i;
}

TEST(AttitudeFilter, Refusals) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::unique_ptr<kel_vc_AttitudeFilter> f(new kel_vc_AttitudeFilter);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_init(f.get(), nullptr));
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_init(f.get(), &ctx));
  kel_vc_SensorSample s[1] = {{1, 0, 0, 0}};
  double y, p, r;
  // Before start.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_AttitudeFilter_update(f.get()));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_AttitudeFilter_setSamples(f.get(), s, 1, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_AttitudeFilter_getAngles(f.get(), &y, &p, &r));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_AttitudeFilter_setMode(f.get(), 4));
  EXPECT_EQ(4, f->mode);
  EXPECT_TRUE(f->gyroWeight == 112 && f->tiltWeight == 16 && f->headingWeight == 16);
  // Indices and streams outside the record.
  const double cal[4] = {0, 1, 2, 3};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setWeight(f.get(), 5, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setWeight(f.get(), 5, -1));
  EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_setWeight(f.get(), 5, 2));
  EXPECT_EQ(5, f->headingWeight);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setCalibration(f.get(), cal, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setCalibration(f.get(), nullptr, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_start(f.get()));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setSamples(f.get(), s, -1, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setSamples(f.get(), s, 1, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setSamples(f.get(), s, 513, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_setSamples(f.get(), nullptr, 1, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_AttitudeFilter_getAngles(f.get(), nullptr, &p, &r));
  // Start again releases first; an update with no samples at all works.
  ASSERT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_start(f.get()));
  EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_update(f.get()));
  EXPECT_EQ(KEL_COM_OK, kel_vc_AttitudeFilter_getAngles(f.get(), &y, &p, &r));
  EXPECT_TRUE(y == 0 && p == 0 && r == 0);
  kel_vc_AttitudeFilter_destroy(f.get());
}

}  // namespace
