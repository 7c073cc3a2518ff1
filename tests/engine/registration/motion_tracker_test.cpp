// kel-test-libs: kel_opencv
// The motion tracker on frames of a synthetic scene whose true camera
// rotations are known (tests/support/synthetic_scene.h): accuracy at full
// frame and on the work image, key-frame renewals, the rotation gain, the
// fallbacks, the snapshot round trip and the lens model's point mapping.
#include "engine/registration/motion_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/synthetic_scene.h"

namespace {

using namespace kel_test;

const double kFov = 61.0;
const double kDeg = M_PI / 180.0;

M3 rotationOf(const kel_vc_Transform& t) { return of(t); }

// A tracker set up as the engine core sets it up: work images, or full frames
// with level 0 at half the frame's width and height.
struct Tracker {
  kel_com_MemCtx ctx;
  kel_vc_MotionTracker t;
  Tracker(int w, int h, bool fullFrame) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_vc_MotionTracker_init(&t, &ctx);
    kel_vc_MotionTracker_configure(&t, w, h, kFov);
    if (fullFrame) t.registration.minLevel0Area = (w * h) >> 2;
  }
  ~Tracker() { kel_vc_MotionTracker_destroy(&t); }
  // addFrame and getMotion; the status of the registration in *status.
  M3 track(const cv::Mat& frame, const kel_vc_Transform* sensor = nullptr, int32_t* status = nullptr) {
    kel_com_Image img = greyFrame(frame);
    EXPECT_EQ(KEL_COM_OK, kel_vc_MotionTracker_addFrame(&t, &img, sensor));
    kel_vc_Transform out{};
    kel_vc_MotionTracker_getMotion(&t, &out);
    if (status != nullptr) *status = t.status;
    return rotationOf(out);
  }
};

struct Scene {
  cv::Mat pic;
  int w, h;
  Scene(int w_, int h_, unsigned seed) : pic(scenePicture(w_ * 3 / 2, h_ * 3 / 2, seed)), w(w_), h(h_) {}
  cv::Mat view(const M3& r) const { return renderView(pic, w, h, kFov, r); }
};

struct RotationCase {
  const char* name;
  double ax, ay, az;  // degrees about x, y, z
};

const RotationCase kRotations[] = {
    {"pan right 5", 0, 5, 0},  {"pan left 5", 0, -5, 0}, {"tilt up 5", 5, 0, 0}, {"tilt down 5", -5, 0, 0},
    {"roll 5", 0, 0, 5},       {"roll -5", 0, 0, -5},    {"mixed", 2.5, -3.5, 1.5}, {"small", 0.3, 0.2, -0.1},
};

M3 rotationFor(const RotationCase& c) { return mul(rotZ(c.az * kDeg), mul(rotX(c.ax * kDeg), rotY(c.ay * kDeg))); }

// The 1280 x 720 scene, made once for the tests that need frames of that size.
const Scene& hdScene() {
  static const Scene scene(1280, 720, 7);
  return scene;
}

TEST(MotionTrackerTest, FullFrameRotationsWithinFiveHundredthsOfADegree) {
  const Scene& scene = hdScene();
  const cv::Mat ref = scene.view(rotX(0));
  for (const RotationCase& c : kRotations) {
    Tracker tr(1280, 720, true);
    int32_t status = -1;
    const M3 first = tr.track(ref, nullptr, &status);
    EXPECT_EQ(0, status) << c.name;
    EXPECT_LT(maxDiff(first, rotX(0)), 1e-12) << c.name;
    const M3 truth = rotationFor(c);
    const M3 est = tr.track(scene.view(truth), nullptr, &status);
    EXPECT_EQ(0, status) << c.name;
    EXPECT_LE(rotationErrorDegrees(est, truth), 0.05) << c.name;
    EXPECT_EQ(2, tr.t.registration.levelScale);
  }
}

TEST(MotionTrackerTest, WorkImageRotationsWithinFourTenthsOfADegree) {
  const Scene scene(160, 90, 11);
  const cv::Mat ref = scene.view(rotX(0));
  for (const RotationCase& c : kRotations) {
    Tracker tr(160, 90, false);
    int32_t status = -1;
    tr.track(ref, nullptr, &status);
    const M3 truth = rotationFor(c);
    const M3 est = tr.track(scene.view(truth), nullptr, &status);
    EXPECT_EQ(0, status) << c.name;
    EXPECT_LE(rotationErrorDegrees(est, truth), 0.4) << c.name;
    EXPECT_EQ(1, tr.t.registration.levelScale);
    EXPECT_EQ(3, tr.t.registration.levelCount);
  }
}


// Rotation by angles (radians) of R = Rz(a2) Rx(a1) Ry(a0): R21 = sin a1.
V3 anglesOfRotation(const M3& r) { return {std::atan2(-r[6], r[8]), std::asin(r[7]), std::atan2(-r[1], r[4])}; }

TEST(MotionTrackerTest, RenewingTheKeyFrameEachFewFramesDriftsUnderFiveHundredthsPerRenewal) {
  const Scene scene(640, 360, 5);
  Tracker tr(640, 360, true);
  tr.track(scene.view(rotX(0)));
  int renewals = 0;
  for (int k = 1; k <= 12; ++k) {
    // A sweep to the right with a slow drift in tilt and roll.
    const M3 truth = mul(rotZ(0.05 * k * kDeg), mul(rotX(0.1 * k * kDeg), rotY(1.0 * k * kDeg)));
    int32_t status = -1;
    const M3 est = tr.track(scene.view(truth), nullptr, &status);
    ASSERT_EQ(0, status) << k;
    EXPECT_LE(rotationErrorDegrees(est, truth), 0.05 * (renewals + 1)) << k;
    if (k % 3 == 0) {
      kel_vc_Transform base{};
      for (int i = 0; i < 9; ++i) base.m[i] = est[i];
      ASSERT_EQ(KEL_COM_OK, kel_vc_MotionTracker_rebase(&tr.t, nullptr, &base));
      ++renewals;
    }
  }
  EXPECT_EQ(4, renewals);
  EXPECT_EQ(0, tr.t.failureCount);
}

TEST(MotionTrackerTest, RotationGainScalesTheThreeAnglesAndOneLeavesTheRotation) {
  const Scene scene(320, 180, 3);
  const cv::Mat ref = scene.view(rotX(0));
  const M3 truth = mul(rotZ(2 * kDeg), mul(rotX(-3 * kDeg), rotY(4 * kDeg)));
  const cv::Mat cur = scene.view(truth);
  auto estimate = [&](double gain) {
    Tracker tr(320, 180, false);
    tr.t.rotationGain = gain;
    tr.track(ref);
    int32_t status = -1;
    const M3 r = tr.track(cur, nullptr, &status);
    EXPECT_EQ(0, status);
    return r;
  };
  const M3 full = estimate(1.0), half = estimate(0.5);
  const V3 a = anglesOfRotation(full), b = anglesOfRotation(half);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i] / 2, b[i], 1e-9) << i;
  // Just above 1 the decomposition runs and must give the rotation back: its
  // axis conventions agree with the registration's.
  EXPECT_LT(maxDiff(estimate(std::nextafter(1.0, 2.0)), full), 1e-9);
  EXPECT_LT(rotationErrorDegrees(full, truth), 0.4);
}

kel_vc_Transform sensorRotation(const M3& r) {
  kel_vc_Transform t{};
  for (int i = 0; i < 9; ++i) t.m[i] = r[i];
  t.angles[0] = 0.25;  // carried through whole
  return t;
}

TEST(MotionTrackerTest, FailedRegistrationFallsBackToTheSensorThenTheLastGoodRotation) {
  const Scene scene(320, 180, 9);
  const cv::Mat flat(180, 320, CV_8U, cv::Scalar(90));
  Tracker tr(320, 180, false);
  tr.track(scene.view(rotX(0)));
  const M3 good = rotY(2 * kDeg);
  const M3 est = tr.track(scene.view(good));
  EXPECT_LT(rotationErrorDegrees(est, good), 0.4);
  // The key frame's own rotation multiplies every result.
  kel_vc_Transform base = sensorRotation(rotZ(10 * kDeg));
  // (A rebase would renew the reference; only the base matters here.)
  tr.t.base = base;

  int32_t status = 0;
  const kel_vc_Transform sensor = sensorRotation(rotX(1 * kDeg));
  kel_com_Image img = greyFrame(flat);
  kel_vc_MotionTracker_addFrame(&tr.t, &img, &sensor);
  kel_vc_Transform out{};
  kel_vc_MotionTracker_getMotion(&tr.t, &out);
  status = tr.t.status;
  EXPECT_NE(0, status);
  EXPECT_EQ(1, tr.t.failureCount);
  EXPECT_LT(maxDiff(of(out), mul(rotX(1 * kDeg), rotZ(10 * kDeg))), 1e-12);
  EXPECT_EQ(0.25, out.angles[0]);
  // Without a sensor rotation the last good one stands in.
  const M3 last = tr.track(flat, nullptr, &status);
  EXPECT_NE(0, status);
  EXPECT_EQ(2, tr.t.failureCount);
  EXPECT_LT(maxDiff(last, mul(of(tr.t.last), rotZ(10 * kDeg))), 1e-12);
  EXPECT_LT(maxDiff(of(tr.t.last), est), 1e-12);
}

TEST(MotionTrackerTest, TexturelessReferenceMakesTheFirstFrameFallBack) {
  const cv::Mat flat(180, 320, CV_8U, cv::Scalar(120));
  Tracker tr(320, 180, false);
  int32_t status = 0;
  const kel_vc_Transform sensor = sensorRotation(rotY(3 * kDeg));
  kel_com_Image img = greyFrame(flat);
  kel_vc_MotionTracker_addFrame(&tr.t, &img, &sensor);
  kel_vc_Transform out{};
  kel_vc_MotionTracker_getMotion(&tr.t, &out);
  EXPECT_EQ(KEL_VC_REG_WEAK, tr.t.status & KEL_VC_REG_WEAK);
  EXPECT_LT(maxDiff(of(out), rotY(3 * kDeg)), 1e-12);
  // Without a sensor rotation: last, the identity after configure.
  Tracker bare(320, 180, false);
  EXPECT_LT(maxDiff(bare.track(flat, nullptr, &status), rotX(0)), 1e-12);
  EXPECT_NE(0, status);
}

TEST(MotionTrackerTest, ModeTwoAlwaysTakesTheSensorRotation) {
  const Scene scene(320, 180, 4);
  Tracker tr(320, 180, false);
  tr.t.mode = 2;
  tr.t.base = sensorRotation(rotZ(1 * kDeg));
  const kel_vc_Transform sensor = sensorRotation(rotY(4 * kDeg));
  for (int k = 0; k < 3; ++k) {
    const cv::Mat view = scene.view(rotY(k * kDeg));
    kel_com_Image img = greyFrame(view);
    kel_vc_MotionTracker_addFrame(&tr.t, &img, k == 1 ? nullptr : &sensor);
    kel_vc_Transform out{};
    kel_vc_MotionTracker_getMotion(&tr.t, &out);
    // Frame 1 came without one: last, the identity after configure.
    const M3 expected = k == 1 ? rotZ(1 * kDeg) : mul(rotY(4 * kDeg), rotZ(1 * kDeg));
    EXPECT_LT(maxDiff(of(out), expected), 1e-12) << k;
  }
  EXPECT_EQ(0, tr.t.registration.state);  // never configured
}

// Unusable first frames are refused by the registration and leave it without
// a reference; the next good frame becomes the key frame and tracks.
TEST(MotionTrackerTest, EmptyAndTinyFirstFramesFallBackThenAGoodFrameTracks) {
  const Scene scene(320, 180, 12);
  for (int size : {0, 1}) {
    Tracker tr(size, size, true);
    std::vector<uint8_t> pixel(4, 7);
    kel_com_Image tiny{};
    tiny.width = tiny.height = size;
    tiny.format = KEL_COM_PF_UINT8;
    tiny.external = 1;
    tiny.plane[0] = pixel.data();
    tiny.stride[0] = 4;
    const kel_vc_Transform sensor = sensorRotation(rotX(2 * kDeg));
    kel_vc_MotionTracker_addFrame(&tr.t, &tiny, &sensor);
    kel_vc_Transform out{};
    kel_vc_MotionTracker_getMotion(&tr.t, &out);
    EXPECT_NE(0, tr.t.status) << size;
    EXPECT_LT(maxDiff(of(out), rotX(2 * kDeg)), 1e-12) << size;
    EXPECT_EQ(0, tr.t.registration.state) << size;
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Registration_setReference(&tr.t.registration, &tiny));
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Registration_estimate(&tr.t.registration, &tiny));

    // The core configures for the next capture with the real size.
    kel_vc_MotionTracker_configure(&tr.t, 320, 180, kFov);
    tr.t.registration.minLevel0Area = (320 * 180) >> 2;
    int32_t status = -1;
    tr.track(scene.view(rotX(0)), nullptr, &status);
    EXPECT_EQ(0, status);
    const M3 truth = rotY(2 * kDeg);
    EXPECT_LT(rotationErrorDegrees(tr.track(scene.view(truth), nullptr, &status), truth), 0.2) << size;
    EXPECT_EQ(0, status);
  }
}

// A frame of another size whose rows run out cannot be extracted: the last
// result must not pass for this frame's.
TEST(MotionTrackerTest, ShorterFrameAfterAGoodOneFailsAndKeepsTheResult) {
  const Scene scene(320, 180, 13);
  Tracker tr(320, 180, false);
  tr.track(scene.view(rotX(0)));
  const M3 good = rotY(1.5 * kDeg);
  const M3 est = tr.track(scene.view(good));
  const cv::Mat shorter = scene.view(rotY(3 * kDeg)).rowRange(0, 170).clone();
  int32_t status = 0;
  const M3 after = tr.track(shorter, nullptr, &status);
  EXPECT_EQ(KEL_VC_REG_FRAME_REFUSED, status & KEL_VC_REG_FRAME_REFUSED);
  EXPECT_LT(maxDiff(after, est), 1e-12);
  // The next frame of the right size tracks again.
  const M3 next = tr.track(scene.view(rotY(2 * kDeg)), nullptr, &status);
  EXPECT_EQ(0, status);
  EXPECT_LT(rotationErrorDegrees(next, rotY(2 * kDeg)), 0.4);
}

TEST(MotionTrackerTest, RestoredSnapshotEstimatesLikeATrackerThatNeverRenewed) {
  const Scene scene(640, 360, 21);
  const cv::Mat f0 = scene.view(rotX(0)), f1 = scene.view(rotY(1 * kDeg)), f2 = scene.view(rotY(2 * kDeg)),
                f3 = scene.view(mul(rotX(0.5 * kDeg), rotY(2.5 * kDeg)));
  Tracker a(640, 360, true), b(640, 360, true);
  // Saved while F0 is the key frame, before any frame was matched against it
  // (matching replaces the stored scores by match confidences).
  a.track(f0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MotionTracker_saveSnapshot(&a.t));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_MotionTracker_saveSnapshot(&a.t));
  const M3 m1 = a.track(f1);
  kel_vc_Transform base{};
  for (int i = 0; i < 9; ++i) base.m[i] = m1[i];
  kel_vc_MotionTracker_rebase(&a.t, nullptr, &base);
  a.track(f2);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MotionTracker_restoreSnapshot(&a.t));
  EXPECT_EQ(0, a.t.snapshotFlag);

  b.track(f0);
  const M3 restored = a.track(f3);
  const M3 direct = b.track(f3);
  EXPECT_EQ(0, memcmp(restored.data(), direct.data(), sizeof restored)) << maxDiff(restored, direct);
  EXPECT_LT(rotationErrorDegrees(direct, mul(rotX(0.5 * kDeg), rotY(2.5 * kDeg))), 0.05);
  // Nothing held: restore changes nothing.
  const kel_vc_Transform before = a.t.base;
  EXPECT_EQ(KEL_COM_OK, kel_vc_MotionTracker_restoreSnapshot(&a.t));
  EXPECT_EQ(0, memcmp(&before, &a.t.base, sizeof before));
}

TEST(MotionTrackerTest, ConfigureDropsAHeldSnapshot) {
  const Scene scene(320, 180, 22);
  Tracker tr(320, 180, false);
  tr.track(scene.view(rotX(0)));
  ASSERT_EQ(KEL_COM_OK, kel_vc_MotionTracker_saveSnapshot(&tr.t));
  kel_vc_MotionTracker_configure(&tr.t, 320, 180, kFov);
  EXPECT_EQ(0, tr.t.snapshotFlag);
  EXPECT_EQ(nullptr, tr.t.snapshotBuffer);
  EXPECT_EQ(KEL_COM_OK, kel_vc_MotionTracker_restoreSnapshot(&tr.t));
}

// The frames seen through a radial lens: observed(p) = ideal(c + (p - c) f(r)),
// r the distance from the centre over the half diagonal, f the lens
// polynomial evaluated directly in double.
struct LensMaps {
  cv::Mat mx, my;
};
LensMaps lensMaps(int w, int h, double k1, double k2) {
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, s = 1.0 / (0.5 * std::hypot(w, h));
  cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) * s * s;
      const double f = 1 + k1 * r2 + k2 * r2 * r2;
      mx.at<float>(y, x) = (float)(cx + (x - cx) * f);
      my.at<float>(y, x) = (float)(cy + (y - cy) * f);
    }
  return {mx, my};
}
cv::Mat throughLens(const cv::Mat& ideal, const LensMaps& maps) {
  cv::Mat out;
  cv::remap(ideal, out, maps.mx, maps.my, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

TEST(MotionTrackerTest, LensModelInstalledTracksDistortedFrames) {
  const Scene& scene = hdScene();
  const double k1 = 0.1, k2 = 0.03;
  const LensMaps maps = lensMaps(1280, 720, k1, k2);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_LensModel lens;
  kel_vc_LensModel_init(&lens, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_build(&lens, (float)k1, (float)k2, 0.f, 0.f));
  const cv::Mat ref = throughLens(scene.view(rotX(0)), maps);
  double worst[2] = {0, 0};
  for (const RotationCase& c : {kRotations[0], kRotations[6]}) {
    const M3 truth = rotationFor(c);
    const cv::Mat cur = throughLens(scene.view(truth), maps);
    for (int installed = 0; installed < 2; ++installed) {
      Tracker tr(1280, 720, true);
      ASSERT_EQ(KEL_COM_OK, kel_vc_MotionTracker_setLensModel(&tr.t, installed ? &lens : nullptr));
      tr.track(ref);
      int32_t status = -1;
      const M3 est = tr.track(cur, nullptr, &status);
      if (installed) {
        EXPECT_EQ(0, status) << c.name;
      }
      worst[installed] = std::max(worst[installed], rotationErrorDegrees(est, truth));
    }
  }
  EXPECT_LE(worst[1], 0.05);
  EXPECT_GT(worst[0], 4 * worst[1]);  // about ten times here
  kel_vc_LensModel_destroy(&lens);

  // A model without tables installs no mapping.
  Tracker tr(64, 64, false);
  kel_vc_LensModel empty;
  kel_vc_LensModel_init(&empty, &ctx);
  kel_vc_MotionTracker_setLensModel(&tr.t, &empty);
  EXPECT_EQ(nullptr, tr.t.registration.pointMapUser);
  EXPECT_EQ(nullptr, tr.t.registration.undistortFn);
}

}  // namespace
