// kel-test-labels: slow gpu
// kel-test-libs: kel_opencv kel_properties kel_android_log
// Whole captures through the public interface, init to end: 180 and 360
// degree yaw sweeps at 1280 x 720 cut with OpenCV's remap from a generated
// equirectangular world at known yaws, with gyroscope rates that match. The
// finished panorama must show the world as the canvas projects it (an
// equirectangular map at the canvas scale) after one global offset, and the
// full turn must be closed into exactly one turn.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/engine/api/vc3_library.h"
#include "tests/support/equirect_sweep.h"

namespace {

using namespace kel_sweep;

struct Outcome {
  int32_t status = -1, endStatus = -1;
  int32_t clip[4] = {0, 0, 0, 0};
  int32_t W = 0, H = 0;
  std::vector<uint8_t> output;
};

Outcome capture(double sweepDegrees) {
  auto& vc = vc3test::library();
  Outcome o;
  EXPECT_TRUE(vc.error.empty()) << vc.error;
  KelvraVistacraft3_InitParams p = vc3test::initParams(6);
  p.width = kW;
  p.height = kH;
  p.stride = kW;
  p.aovx = kAovx;
  p.aovy = 2 * std::atan(kH / 2.0 / focal()) * 180 / M_PI;
  p.goal_angle = sweepDegrees > 300 ? 300.0 : 150.0;  // the engine sizes 1.6 times this: the sweep and a frame fit
  KelvraVistacraft3_Handle h = nullptr;
  EXPECT_EQ(0, vc.init(&h, &p));
  EXPECT_EQ(0, vc.start(&h));
  EXPECT_EQ(0, vc.getRecommendedOutputSize(&h, &o.W, &o.H));
  o.output.assign((size_t)o.W * o.H * 3 / 2, 0);
  std::vector<uint8_t> preview((size_t)320 * 240 * 4);
  KelvraVistacraft3_Image out = {o.W, o.H, o.output.data(), o.output.data() + (size_t)o.W * o.H, nullptr, o.W, o.W, 0};
  KelvraVistacraft3_Image pv = {320, 240, preview.data(), nullptr, nullptr, 320 * 4, 0, 0};
  EXPECT_EQ(0, vc.setOutputImageAndPreviewImage(&h, &out, &pv));
  const double step = 2.0, dt = 1.0 / 30;
  int64_t t = 0;
  for (double yaw = 0; yaw <= sweepDegrees + 1e-9; yaw += step) {
    // The camera turns about its y axis, read by the gyroscope's x axis.
    KelvraVistacraft3_GyroSample g = {t, step * M_PI / 180 / dt, 0, 0};
    EXPECT_EQ(0, vc.setGyroscopeData(&h, &g, 1));
    t += static_cast<int64_t>(dt * 1e9);
    std::vector<uint8_t> f = frameAt(yaw);
    KelvraVistacraft3_Image fi = {kW, kH, f.data(), f.data() + (size_t)kW * kH, nullptr, kW, kW, 0};
    KelvraVistacraft3_AttachResult r;
    EXPECT_EQ(0, vc.attach(&h, &fi, &r)) << yaw;
  }
  o.status = vc.end(&h, o.clip, 0, &o.endStatus);
  EXPECT_EQ(0, vc.uninit(&h));
  return o;
}

// PSNR of the output's luma inside the clip against the world as the
// canvas projects it, after one global offset; for a closed turn also of the
// band across the wrap (the clip's last columns, then its first ones, which
// the world continues only when the clip is one turn), and the clip's width
// against one turn. The closure cuts the clip where the canvas repeats, so the
// width also carries the tracker's scale error over a turn (about 0.07 %).
void checkAgainstWorld(const Outcome& o, bool turn) {
  const cv::Mat luma(o.H, o.W, CV_8U, const_cast<uint8_t*>(o.output.data()));
  const cv::Rect clip(o.clip[0], o.clip[1], o.clip[2] - o.clip[0], o.clip[3] - o.clip[1]);
  ASSERT_GT(clip.width, 96);
  ASSERT_GT(clip.height, 0);
  const WorldFigures f = worldFigures(luma, clip, turn, canvasScale());
  printf("PSNR inside the clip %.2f dB, across the wrap %.2f dB, clip width off one turn by %.2f px\n", f.inside,
         f.across, f.widthError);
  EXPECT_TRUE(f.reachGoal()) << "goal: 28 dB inside and across the wrap, one turn within 0.1 %";
}

TEST(SweepEnd, HalfTurnEndsOpenAndShowsTheWorld) {
  const Outcome o = capture(180);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(1, o.endStatus);
  checkAgainstWorld(o, false);
}

TEST(SweepEnd, FullTurnIsClosedIntoOneTurn) {
  const Outcome o = capture(370);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(0, o.endStatus);
  checkAgainstWorld(o, true);
}

}  // namespace
