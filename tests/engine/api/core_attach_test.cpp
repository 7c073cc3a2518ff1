// The engine core's per-frame decisions on scripted camera rotations (the
// tracker in mode 2 takes the sensor rotation as the frame's motion): the
// sweep direction from the first large motion, the roll, the guidance bits,
// key-frame renewal and queueing; the sensor integration against closed
// forms and cv::Rodrigues; and the frame, planar-chroma and after-end mends.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "tests/engine/api/core_fixture.h"

using coretest::Engine;
using coretest::radians;
using coretest::yawPitch;
using kel_test::M3;

namespace {

constexpr uint32_t kOk = 0, kFailed = 0x80000000u, kBadArgument = 0x80000001u, kBadState = 0x80000002u;
constexpr int32_t kDirectionBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x400 | 0x800 | 0x1000;

// The angle in degrees of the rotation a * b^T.
double angleBetween(const M3& a, const M3& b) {
  const M3 d = kel_test::mul(a, kel_test::transpose(b));
  double c = (d[0] + d[4] + d[8] - 1) / 2;
  c = c > 1 ? 1 : c < -1 ? -1 : c;
  return std::acos(c) * 180 / M_PI;
}

M3 rodrigues(double x, double y, double z) {
  cv::Mat r;
  cv::Rodrigues(cv::Vec3d(x, y, z), r);
  M3 m;
  for (int i = 0; i < 9; ++i) m[i] = r.at<double>(i / 3, i % 3);
  return m;
}

}  // namespace

// The first large motion decides the direction by the angle of the frame
// centre's motion in work pixels: 75 to 105 degrees horizontal, below 15 or
// above 165 vertical, anything else (and any motion below 2 % of the work
// diagonal) leaves it open. Gyroscope turns script the motion.
TEST(CoreAttach, DirectionBands) {
  struct Case {
    double angle;  // degrees of atan2(p_x, p_y)
    double size;   // motion in multiples of the threshold
    int32_t expected;
  };
  std::vector<Case> cases;
  for (double sign : {1.0, -1.0}) {
    const int32_t horizontal = sign > 0 ? 5 : 6;
    cases.push_back({sign * 14.5, 3, 3});
    cases.push_back({sign * 15.5, 3, 0});
    cases.push_back({sign * 74.5, 3, 0});
    cases.push_back({sign * 75.5, 3, horizontal});
    cases.push_back({sign * 104.5, 3, horizontal});
    cases.push_back({sign * 105.5, 3, 0});
    cases.push_back({sign * 164.5, 3, 0});
    cases.push_back({sign * 165.5, 3, 4});
    cases.push_back({sign * 90, 0.98, 0});  // below the motion threshold
    cases.push_back({sign * 90, 1.02, horizontal});
    cases.push_back({sign * 45, 20, 0});  // diagonal
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << k.angle << " size " << k.size);
    Engine e(0);
    e.startScripted();
    const kel_vc_Core& core = e.core();
    const double fw = core.focalLength / core.shrinkRatio;
    const double size = k.size * 0.02 * std::hypot(core.workWidth, core.workHeight);
    const double px = size * std::sin(radians(k.angle)), py = size * std::cos(radians(k.angle));
    // R = Ry(c) Rx(b) moves the centre to (fw tan c, -fw tan b / cos c).
    const double c = std::atan(px / fw);
    const double b = std::atan(-py * std::cos(c) / fw);
    e.gyro(c, b, 0);
    ASSERT_EQ(kOk, e.attach());
    int32_t direction = -1;
    kelvra_Vistacraft_getDirection(&e.state, &direction);
    EXPECT_EQ(k.expected, direction);
    double x, y;
    EXPECT_EQ(k.expected == 0 ? kFailed : kOk, kelvra_Vistacraft_getCurrentPosition(&e.state, &x, &y));
    EXPECT_EQ(0, e.queued());  // the deciding frame is not queued
  }
}

// After the decision the first frame is always queued, whatever its step.
TEST(CoreAttach, FirstDecidedFrameIsQueued) {
  Engine e(0);
  e.startScripted();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kOk, e.attach());  // still: no direction
  }
  e.gyro(0.2, 0, 0);
  ASSERT_EQ(kOk, e.attach());
  ASSERT_EQ(5, e.core().direction);
  EXPECT_EQ(0, e.queued());
  EXPECT_EQ(0, e.core().processedCount);
  e.gyro(0, 0, 0);  // the camera holds still where it decided
  int32_t g = -1;
  ASSERT_EQ(kOk, e.attach(&g));  // no further motion
  EXPECT_EQ(1, e.queued());
  EXPECT_EQ(1, e.core().processedCount);
  EXPECT_EQ(0, g);
  // The frame that decided is the reference: this one sits at the start.
  EXPECT_NEAR(e.comp().startOffset, e.core().positionX, 1e-6);
}

// With output rotation 90, deciding a horizontal sweep (5 or 6) drops the roll
// that gravity set; a vertical one keeps it.
TEST(CoreAttach, GravityRollResetByHorizontalDecision) {
  for (int32_t vertical : {0, 1}) {
    SCOPED_TRACE(vertical);
    Engine e(0, 90);
    e.startScripted(0.95);
    ASSERT_EQ(kOk, kelvra_Vistacraft_setInitialRotationByGravity(&e.state, 0, 9.8 * std::cos(0.2), 9.8 * std::sin(0.2)));
    EXPECT_NEAR(-0.2, e.comp().acrossAngleOffset, 1e-15);
    EXPECT_NEAR(std::cos(0.2), e.core().roll.m[0], 1e-12);
    if (vertical) e.gyro(0, 0.2, 0);
    else e.gyro(0.2, 0, 0);
    ASSERT_EQ(kOk, e.attach());
    ASSERT_EQ(vertical ? 4 : 5, e.core().direction);
    EXPECT_NEAR(vertical ? -0.2 : 0.0, e.comp().acrossAngleOffset, 1e-15);
    EXPECT_NEAR(vertical ? std::cos(0.2) : 1.0, e.core().roll.m[0], 1e-12);
    EXPECT_LT(kel_test::maxDiff(kel_test::rotZ(0), kel_test::mul(kel_test::of(e.core().roll), kel_test::of(e.core().inverseRoll))),
              1e-15);
  }
  // Gravity with any other output rotation does nothing.
  Engine e(0, 0);
  e.startScripted();
  ASSERT_EQ(kOk, kelvra_Vistacraft_setInitialRotationByGravity(&e.state, 0, 1, 1));
  EXPECT_EQ(0.0, e.comp().acrossAngleOffset);
  EXPECT_EQ(1.0, e.core().roll.m[0]);
}

// The z-rotation coefficient: 0 takes the whole roll out of the frame's
// rotation on the canvas, 1 keeps it. The roll shows in the start matrices'
// positions, which sit straight above and below the frame only without roll.
TEST(CoreAttach, RollCoefficient) {
  for (double z : {0.0, 1.0}) {
    SCOPED_TRACE(z);
    Engine e(6);
    e.startScripted(z);
    e.attachAt(yawPitch(0, 0));
    const M3 rolled = kel_test::mul(kel_test::rotZ(radians(10)), yawPitch(5, 0));
    e.attachAt(rolled);
    ASSERT_EQ(2, e.queued());
    const kel_vc_PositionEntry& p = e.entry(1);
    // The turn left about the optical axis once the 5-degree yaw is undone.
    const M3 d = kel_test::mul(kel_test::of(e.core().current), kel_test::rotY(radians(5)));
    const double roll = std::atan2(d[1], d[0]) * 180 / M_PI;
    EXPECT_NEAR(z == 0 ? 0.0 : -10.0, roll, 1e-6);
    if (z == 0) {
      EXPECT_NEAR(p.x, p.ax, 1e-6);
      EXPECT_NEAR(p.x, p.bx, 1e-6);
    } else {
      EXPECT_GT(std::fabs(p.ax - p.x), 0.1 * e.alongPerDegree());
    }
    // Either way the optical axis stays where it was: 5 degrees along.
    EXPECT_NEAR(e.comp().startOffset + 5 * e.alongPerDegree(), p.x, 1e-6);
  }
}

// Each queued frame's entry: its position, and the start matrices' positions
// 30 degrees either side across the sweep.
TEST(CoreAttach, PositionEntries) {
  Engine e(6);
  e.startScripted();
  // Positions are relative to the first decided frame.
  for (int i = 0; i < 4; ++i) e.attachAt(yawPitch(3.0 * i, i == 0 ? 0.0 : 2.0));
  ASSERT_EQ(4, e.queued());
  for (int i = 0; i < 4; ++i) {
    const kel_vc_PositionEntry& p = e.entry(i);
    EXPECT_NEAR(e.comp().startOffset + 3.0 * i * e.alongPerDegree(), p.x, 1e-6) << i;
    EXPECT_NEAR(0.5 * e.comp().canvasHeight + (i == 0 ? 0.0 : 2.0) * e.acrossPerDegree(), p.y, 1e-6) << i;
    EXPECT_NEAR(p.y + 30 * e.acrossPerDegree(), p.ay, 1e-6) << i;
    EXPECT_NEAR(p.y - 30 * e.acrossPerDegree(), p.by, 1e-6) << i;
  }
}

// Too fast: the along position moved by a frame width or more over the last
// four frames (about 62.4 degrees for 640 pixels here).
TEST(CoreAttach, TooFast) {
  for (double step : {15.0, 16.0}) {
    SCOPED_TRACE(step);
    Engine e(6);
    e.startScripted();
    ASSERT_NEAR(640.0 / 62.4, e.alongPerDegree(), 0.05);
    for (int i = 0; i < 7; ++i) {
      const int32_t g = e.attachAt(yawPitch(step * i, 0));
      const bool fast = step == 16.0 && i >= 4;
      EXPECT_EQ(fast ? 0x8 : 0, g & kDirectionBits) << i;
    }
  }
}

// Off the line: the across distance from the canvas middle against 0.3 and
// 0.5 of the frame height, low and high side.
TEST(CoreAttach, OffTheLine) {
  struct Case {
    double pitchPixels;  // across distance in multiples of the frame height
    int32_t expected;
  };
  const Case cases[] = {{0.29, 0}, {-0.29, 0}, {0.31, 0x4}, {-0.31, 0x2}, {0.49, 0x4}, {-0.49, 0x2},
                        {0.51, 0x1000}, {-0.51, 0x800}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pitchPixels);
    Engine e(6);
    e.startScripted();
    e.attachAt(yawPitch(0, 0));
    const double pitch = k.pitchPixels * 480 / e.acrossPerDegree();
    EXPECT_EQ(k.expected, e.attachAt(yawPitch(2, pitch)) & kDirectionBits);
  }
}

// Running back behind the furthest position: warning at half a frame width,
// error at a whole one; a still camera counts as moving back without a bit
// and queues nothing; a jump of a frame extent leaves the furthest position.
TEST(CoreAttach, RunningBack) {
  struct Step {
    double yaw;
    int32_t bits;
    bool queued;
  };
  const double w = 640;  // reverse thresholds 320 and 640 pixels
  Engine probe(6);
  probe.startScripted();
  const double perDegree = probe.alongPerDegree();
  struct Case {
    const char* why;
    std::vector<Step> steps;
  };
  const double warn = 0.5 * w / perDegree, err = w / perDegree;
  const Case cases[] = {
      {"still camera", {{0, 0, true}, {5, 0, true}, {5, 0, false}, {5, 0, false}}},
      {"small step back", {{0, 0, true}, {20, 0, true}, {20 - 0.9 * warn, 0, false}}},
      {"back past the warning", {{0, 0, true}, {20, 0, true}, {20 - 1.05 * warn, 0x1, false}}},
      {"back past the error", {{0, 0, true}, {40, 0, true}, {40 - 1.05 * err, 0x400, false}}},
      {"back, then ahead again", {{0, 0, true}, {20, 0, true}, {10, 0, false}, {22, 0, true}}},
      // A jump of a frame extent or more leaves the furthest position at 10:
      // a step back that stays ahead of it is no running back.
      {"jump ahead", {{0, 0, true}, {10, 0, true}, {10 + 1.1 * err, 0, true}, {10 + 0.9 * err, 0, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Engine e(6);
    e.startScripted();
    for (size_t i = 0; i < k.steps.size(); ++i) {
      const int32_t before = e.queued();
      const int32_t g = e.attachAt(yawPitch(k.steps[i].yaw, 0));
      EXPECT_EQ(k.steps[i].bits, g & (0x1 | 0x400)) << i;
      EXPECT_EQ(k.steps[i].queued ? before + 1 : before, e.queued()) << i;
    }
  }
}

// Queueing and renewal at the draw threshold: a frame that turned less than
// the threshold since the last queued one is neither queued nor a new key.
TEST(CoreAttach, DrawThreshold) {
  Engine e(6);
  ASSERT_EQ(kOk, kelvra_Vistacraft_setDrawThreshold(&e.state, 2.0));
  e.startScripted();
  const double yaws[] = {0, 1.5, 2.5, 3.0, 4.4, 4.6};
  const bool queued[] = {true, false, true, false, false, true};
  for (int i = 0; i < 6; ++i) {
    const int32_t before = e.queued();
    e.attachAt(yawPitch(yaws[i], 0));
    EXPECT_EQ(queued[i] ? before + 1 : before, e.queued()) << i;
  }
  kelvra_Vistacraft_Statistics stats;
  int32_t endStatus;
  ASSERT_EQ(kOk, kelvra_Vistacraft_end(&e.state, 1, &endStatus));
  ASSERT_EQ(kOk, kelvra_Vistacraft_getStatistics(&e.state, &stats));
  EXPECT_EQ(6, stats.processedFrames);
  EXPECT_EQ(2, stats.advancingFrames);
  EXPECT_NEAR(2.5, stats.largestStep, 1e-9);
  EXPECT_NEAR(4.6 / 2, stats.meanStepAdvancing, 1e-9);
  EXPECT_NEAR(4.6 / 6, stats.meanStepAll, 1e-9);
}

// A failed registration under real tracking sets 0x10 and renews the key
// frame: the gyroscope turn stands in and starts again from the identity.
TEST(CoreAttach, FailedRegistrationRenews) {
  Engine e(6);
  ASSERT_EQ(kOk, kelvra_Vistacraft_start(&e.state));  // tracking mode 0, full frames
  int32_t g = -1;
  ASSERT_EQ(kOk, e.attach(&g));  // a flat frame: nothing to register
  EXPECT_EQ(0x10, g & 0x10);
  e.gyro(0, 0, 0);
  e.gyro(-0.1, 0, 0);  // yaw toward larger x
  ASSERT_EQ(kOk, e.attach(&g));
  EXPECT_EQ(0x10, g & 0x10);
  EXPECT_EQ(2, e.queued());
  const M3 identity = kel_test::rotZ(0);
  EXPECT_LT(kel_test::maxDiff(identity, kel_test::of(e.core().gyroAccumulation)), 1e-15);
  // The new key frame's rotation is the one the gyroscope gave.
  EXPECT_LT(kel_test::maxDiff(kel_test::rotY(-0.1), kel_test::of(e.core().tracker.base)), 1e-9);
  EXPECT_GT(e.core().positionX, e.comp().startOffset + 5 * e.alongPerDegree());
}

// A constant rate about one device axis integrates to the closed-form turn
// about the paired camera axis: x with y, y with x, z with z.
TEST(CoreSensors, GyroscopeConstantRate) {
  struct Case {
    int axis;
    double rate;
  };
  const Case cases[] = {{0, 0.4}, {1, -0.3}, {2, 0.25}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.axis);
    Engine e(6);
    e.startScripted();
    std::vector<KelvraVistacraft3_GyroSample> samples(201);
    for (int i = 0; i <= 200; ++i) {
      samples[i] = {5000000LL * i, 0, 0, 0};
      (&samples[i].rate_x)[k.axis] = k.rate;
    }
    ASSERT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, samples.data(), 201));
    const double a = k.rate * 1.0;
    const M3 expected = k.axis == 0 ? kel_test::rotY(a) : k.axis == 1 ? kel_test::rotX(a) : kel_test::rotZ(a);
    EXPECT_LT(kel_test::maxDiff(expected, kel_test::of(e.core().sensorRotation)), 1e-10);
  }
}

// Mixed rates over 1 s at 200 Hz match cv::Rodrigues of the integrated rates
// (device x and y swapped into camera axes) within 0.2 degree.
TEST(CoreSensors, GyroscopeMixedRates) {
  const double rates[][3] = {{0.5, 0.3, -0.2}, {-0.4, 0.5, 0.5}, {0.1, -0.5, 0.3}};
  for (const auto& r : rates) {
    Engine e(6);
    e.startScripted();
    for (int i = 0; i <= 200; ++i) {
      KelvraVistacraft3_GyroSample s = {1000 + 5000000LL * i, r[0], r[1], r[2]};
      ASSERT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, &s, 1));
    }
    const M3 expected = rodrigues(r[1], r[0], r[2]);
    EXPECT_LT(angleBetween(expected, kel_test::of(e.core().sensorRotation)), 0.2);
  }
}

// Edge cases of the sample paths.
TEST(CoreSensors, EdgeCases) {
  const M3 identity = kel_test::rotZ(0);
  {
    SCOPED_TRACE("the first sample only sets the time stamp; equal time stamps add nothing");
    Engine e(6);
    e.startScripted();
    KelvraVistacraft3_GyroSample s[3] = {{100, 3, 3, 3}, {100, 3, 3, 3}, {100, 3, 3, 3}};
    ASSERT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, &s[0], 1));
    EXPECT_EQ(1, e.core().rotationGiven);
    EXPECT_EQ(0.0, kel_test::maxDiff(identity, kel_test::of(e.core().sensorRotation)));
    ASSERT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, s, 3));
    EXPECT_LT(kel_test::maxDiff(identity, kel_test::of(e.core().sensorRotation)), 1e-15);
  }
  {
    SCOPED_TRACE("a step back in time is not integrated, and a negative time stamp makes the next sample skip");
    Engine e(6);
    e.startScripted();
    KelvraVistacraft3_GyroSample s[4] = {
        {0, 0, 0, 0}, {-5, 1, 0, 0}, {1000000000, 1, 0, 0}, {1500000000, 1, 0, 0}};
    ASSERT_EQ(kOk, kelvra_Vistacraft_setGyroscopeData(&e.state, s, 4));
    // Only the half second from 1 s to 1.5 s counted.
    EXPECT_LT(kel_test::maxDiff(kel_test::rotY(0.5), kel_test::of(e.core().sensorRotation)), 1e-12);
  }
  {
    SCOPED_TRACE("a rotation vector past the unit sphere has w = 0");
    Engine e(6);
    e.startScripted();
    e.attachAt(identity);  // the first decided frame: later vectors are relative to it
    KelvraVistacraft3_RotationVector v = {0.8, 0.8, 0.0};
    ASSERT_EQ(kOk, kelvra_Vistacraft_setRotationVector(&e.state, &v));
    // Q of (0, 0.8, 0.8, 0): a 180-degree turn scaled by 1.28 off the unit sphere.
    const M3 q = {1 - 2 * 0.64, 2 * 0.64, 0, 2 * 0.64, 1 - 2 * 0.64, 0, 0, 0, 1 - 4 * 0.64};
    const M3 p = {1, 0, 0, 0, 0, 1, 0, 1, 0}, swap = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_LT(kel_test::maxDiff(kel_test::mul(kel_test::mul(p, q), swap), kel_test::of(e.core().sensorCurrent)),
              1e-15);
  }
  {
    SCOPED_TRACE("samples reach the next attach only");
    Engine e(6);
    e.startScripted();
    e.gyro(0, 0, 0);
    ASSERT_EQ(kOk, e.attach());
    EXPECT_EQ(0, e.core().rotationGiven);
  }
}

// A rotation vector's matrix (before the axis swaps) is the rotation about its
// axis by twice the arc sine of its length, as cv::Rodrigues gives it.
TEST(CoreSensors, RotationVectorMatrix) {
  const double axes[][4] = {{1, 0, 0, 0.3}, {0, 1, 0, -1.1}, {1, 2, -2, 2.0}, {-0.3, 0.4, 0.5, 2.9}};
  const M3 p = {1, 0, 0, 0, 0, 1, 0, 1, 0}, swap = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  for (const auto& a : axes) {
    Engine e(6);
    e.startScripted();
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double s = std::sin(a[3] / 2) / n;
    KelvraVistacraft3_RotationVector v = {a[0] * s, a[1] * s, a[2] * s};
    ASSERT_EQ(kOk, kelvra_Vistacraft_setRotationVector(&e.state, &v));
    const M3 r = rodrigues(a[0] / n * a[3], a[1] / n * a[3], a[2] / n * a[3]);
    EXPECT_LT(kel_test::maxDiff(kel_test::mul(kel_test::mul(p, r), swap), kel_test::of(e.core().sensorCurrent)), 1e-12)
        << a[3];
    // Before any decided frame the base follows: no relative turn yet.
    EXPECT_LT(kel_test::maxDiff(kel_test::rotZ(0), kel_test::of(e.core().sensorRotation)), 1e-12);
  }
}

// Frames of another size than the capture's, or whose planes cannot be taken,
// are refused before the core sees them: nothing counted, no flag.
TEST(CoreMends, FrameCheck) {
  Engine e(6);
  e.startScripted();
  coretest::Frame small(320, 240), big(642, 480);
  KelvraVistacraft3_Image a = small.image(), b = big.image(), c = e.frame.image(), d = c;
  c.plane1 = nullptr;
  d.stride0 = 600;
  int32_t g = -7;
  for (KelvraVistacraft3_Image* im : {&a, &b, &c, &d}) {
    EXPECT_EQ(kBadArgument, kelvra_Vistacraft_attach(&e.state, im, &g));
  }
  EXPECT_EQ(0, e.state->frameCount);
  EXPECT_EQ(0, e.core().processedCount);
  EXPECT_EQ(0u, e.state->flags & KEL_VC_STATE_ATTACHED);
  double x, y;
  EXPECT_EQ(kBadState, kelvra_Vistacraft_getCurrentPosition(&e.state, &x, &y));
  EXPECT_EQ(kOk, e.attach());
  EXPECT_EQ(1, e.state->frameCount);
}

// Planar input: the frame handed to the compositor is semi-planar in the
// output format, its chroma the input's U and V interleaved in that order.
TEST(CoreMends, PlanarFrameReachesTheCompositorSemiPlanar) {
  for (const char* output : {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"}) {
    SCOPED_TRACE(output);
    Engine e(6, 0, 64, 48, "YUV420_PLANAR", output);
    for (size_t i = 0; i < e.frame.u.size(); ++i) {
      e.frame.u[i] = (uint8_t)(i * 7);
      e.frame.v[i] = (uint8_t)(255 - i * 3);
    }
    e.startScripted();
    ASSERT_EQ(kOk, e.attach());
    const kel_com_Image& f = e.core().slotFrame;
    const bool uFirst = strcmp(output, "YUV420_SEMIPLANAR") == 0;
    ASSERT_EQ(uFirst ? KEL_COM_PF_YUV420_SEMIPLANAR : KEL_COM_PF_YVU420_SEMIPLANAR, f.format);
    ASSERT_EQ(64, f.width);
    EXPECT_EQ(e.frame.y.data(), f.plane[0]);
    for (int row = 0; row < 24; ++row) {
      for (int col = 0; col < 32; ++col) {
        const uint8_t* pair = f.plane[1] + row * f.stride[1] + 2 * col;
        const uint8_t u = e.frame.u[row * 32 + col], v = e.frame.v[row * 32 + col];
        ASSERT_EQ(uFirst ? u : v, pair[0]) << row << "," << col;
        ASSERT_EQ(uFirst ? v : u, pair[1]) << row << "," << col;
      }
    }
    // The work image's chroma is the reduced U and V in the same order.
    std::fill(e.frame.u.begin(), e.frame.u.end(), 40);
    std::fill(e.frame.v.begin(), e.frame.v.end(), 200);
    ASSERT_EQ(kOk, e.attach());
    const kel_com_Image& w = e.core().workImage;
    for (int col = 0; col < w.width / 2; ++col) {
      EXPECT_EQ(uFirst ? 40 : 200, w.plane[1][2 * col]) << col;
      EXPECT_EQ(uFirst ? 200 : 40, w.plane[1][2 * col + 1]) << col;
    }
  }
}

// After end every call of the internal API answers from the kept values or
// refuses; none reaches a released object (the sanitizer build checks).
TEST(CoreMends, EveryCallAfterEnd) {
  Engine e(6);
  e.startScripted();
  e.attachAt(yawPitch(0, 0));
  e.attachAt(yawPitch(4, 1));
  double x0, y0;
  ASSERT_EQ(kOk, kelvra_Vistacraft_getCurrentPosition(&e.state, &x0, &y0));
  int32_t w0, h0;
  ASSERT_EQ(kOk, kelvra_Vistacraft_getRecommendedOutputSize(&e.state, &w0, &h0));
  int32_t endStatus;
  ASSERT_EQ(kOk, kelvra_Vistacraft_end(&e.state, 1, &endStatus));
  kelvra_Vistacraft_State** s = &e.state;

  double x, y;
  EXPECT_EQ(kOk, kelvra_Vistacraft_getCurrentPosition(s, &x, &y));
  EXPECT_EQ(x0, x);
  EXPECT_EQ(y0, y);
  int32_t w, h;
  EXPECT_EQ(kOk, kelvra_Vistacraft_getRecommendedOutputSize(s, &w, &h));
  EXPECT_EQ(w0, w);
  EXPECT_EQ(h0, h);
  kelvra_Vistacraft_Statistics stats;
  EXPECT_EQ(kOk, kelvra_Vistacraft_getStatistics(s, &stats));
  EXPECT_EQ(2, stats.processedFrames);
  int32_t i32, i32b;
  uint32_t u32;
  double d, d2, d3, d4;
  EXPECT_EQ(kOk, kelvra_Vistacraft_getDirection(s, &i32));
  EXPECT_EQ(6, i32);
  EXPECT_EQ(kOk, kelvra_Vistacraft_getDirectionCode(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getDirectionCodeAgain(s, &i32));
  int32_t rect[4], a[4], b[4];
  uint8_t result[16];
  EXPECT_EQ(kOk, kelvra_Vistacraft_getClippingRect(s, rect));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getEndResult(s, result));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getClosureRects(s, a, b));

  // Frames, samples, images and painting are refused.
  KelvraVistacraft3_Image f = e.frame.image();
  EXPECT_EQ(kBadState, kelvra_Vistacraft_attach(s, &f, &i32));
  kelvra_Vistacraft_Planes planes = {640, 480, e.frame.y.data(), e.frame.u.data(), nullptr};
  EXPECT_EQ(kBadState, kelvra_Vistacraft_attachImage(s, &planes, &i32));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_updatePreviewImage(s));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setOutputImage(s, &planes));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setPreviewImage(s, &planes));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setInitialRotationByGravity(s, 0, 1, 0));
  KelvraVistacraft3_RotationVector v = {0.1, 0, 0};
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setRotationVector(s, &v));
  KelvraVistacraft3_GyroSample g = {1, 1, 1, 1};
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setGyroscopeData(s, &g, 1));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_end(s, 1, &endStatus));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_start(s));

  // Parameters of the tracker, the compositor and the core stay readable and
  // settable: they are plain values of records that outlive the capture.
  EXPECT_EQ(kOk, kelvra_Vistacraft_setUseDeform(s, 0));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getUseDeform(s, &i32));
  EXPECT_EQ(0, i32);
  EXPECT_EQ(kOk, kelvra_Vistacraft_setUseDeghost(s, 0));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getUseDeghost(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setAspectRatioGain(s, 1.5));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getAspectRatioGain(s, &d));
  EXPECT_EQ(1.5, d);
  EXPECT_EQ(kOk, kelvra_Vistacraft_setShrinkRatio(s, 4));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getShrinkRatio(s, &d));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setZRotationCoeff(s, 0.5));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getZRotationCoeff(s, &d));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setDrawThreshold(s, 2));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getDrawThreshold(s, &d));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setDistortion(s, 0.1, 0, 0, 0));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getDistortion(s, &d, &d2, &d3, &d4));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setAovGain(s, 1.2));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getAovGain(s, &d));
  EXPECT_EQ(1.2, d);
  EXPECT_EQ(kOk, kelvra_Vistacraft_setRotationRatio(s, 0.9));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getRotationRatio(s, &d));
  EXPECT_EQ(0.9, d);
  EXPECT_EQ(kOk, kelvra_Vistacraft_setMotionDetectionMode(s, 0));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getMotionDetectionMode(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setProjectionMode(s, 2));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getProjectionMode(s, &i32));
  EXPECT_EQ(2, i32);
  EXPECT_EQ(kOk, kelvra_Vistacraft_setSingleFramePlanar(s, 0));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getSingleFramePlanar(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setTrackingMode(s, 1));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setSweepMarginValue(s, 0.2));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setNrStrength(s, 3));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getNrStrength(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setUnsharpStrength(s, 3));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getUnsharpStrength(s, &i32));
  // Those that need an unstarted capture are refused.
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setReverseThresholds(s, 1, 2));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setTooFarThresholds(s, 1, 2));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setFastThreshold(s, 1));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setCpuSettings(s, 2, 3));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setReductionShift(s, 2));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setRollbackEnable(s, 1));
  EXPECT_EQ(kBadState, kelvra_Vistacraft_setCompositorValue(s, 1));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getReverseThresholds(s, &d, &d2));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getTooFarThresholds(s, &d, &d2));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getFastThreshold(s, &d));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getCpuSettings(s, &i32, &u32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getReductionShift(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getRollbackEnable(s, &i32b));
  EXPECT_EQ(kOk, kelvra_Vistacraft_getCompositorValue(s, &i32));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setOutputAngleHw(s, 200));
  EXPECT_EQ(kOk, kelvra_Vistacraft_checkImage(s, &planes));
  EXPECT_EQ(kOk, kelvra_Vistacraft_finalize(s));
  EXPECT_EQ(nullptr, e.state);
}

// With the rollback switch on, a key frame renewed while running back is
// rolled back once the sweep returns within 10 degrees of the last queued
// view: that frame is neither counted nor queued, and the last queued axis
// is the one before the run back.
TEST(CoreAttach, Rollback) {
  Engine e(6);
  ASSERT_EQ(kOk, kelvra_Vistacraft_setRollbackEnable(&e.state, 1));
  e.startScripted();
  e.attachAt(yawPitch(0, 0));
  e.attachAt(yawPitch(10, 0));
  e.attachAt(yawPitch(5, 0));  // back: renewed, not queued, snapshot kept
  EXPECT_EQ(1, e.core().snapshotSaved);
  EXPECT_EQ(3, e.core().processedCount);
  EXPECT_NEAR(-std::sin(radians(5)), e.core().lastAxis[0], 1e-9);  // third column of Ry(-5)
  e.attachAt(yawPitch(11, 0));  // ahead again, 1 degree from the view at 10
  EXPECT_EQ(0, e.core().snapshotSaved);
  EXPECT_EQ(3, e.core().processedCount);
  EXPECT_EQ(0, e.core().frameDone);
  EXPECT_EQ(2, e.queued());
  EXPECT_NEAR(-std::sin(radians(10)), e.core().lastAxis[0], 1e-9);
}
