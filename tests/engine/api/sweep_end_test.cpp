// kel-test-labels: slow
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
#include <random>
#include <vector>

#include "tests/engine/api/vc3_library.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr double kAovx = 60.0;
constexpr int kWorldW = 4096, kWorldH = 2048;  // 360 x 180 degrees

// The ring and the render thread of the compositor draw the canvas; until
// they land the output stays black and only the road to end can be run.
#if __has_include("engine/render/compositor_placeholder.cpp")
constexpr bool kCompositorDraws = false;
#else
constexpr bool kCompositorDraws = true;
#endif

double focal() { return kW / 2.0 / std::tan(kAovx * M_PI / 360); }
// Canvas pixels per degree along and across a horizontal sweep: the frame
// height over its vertical view angle.
double canvasScale() { return kH / (2 * std::atan(kH / 2.0 / focal()) * 180 / M_PI); }

// A smooth world, continuous across its wrap: luma and the two chroma planes
// at half resolution.
struct World {
  cv::Mat y, u, v;
  World() {
    auto plane = [](int w, int h, uint32_t seed, double sigma, int lo, int hi) {
      cv::Mat n(h, w, CV_32F);
      cv::RNG rng(seed);
      rng.fill(n, cv::RNG::UNIFORM, 0.0, 1.0);
      const int pad = static_cast<int>(4 * sigma) + 2;
      cv::Mat wide, blurred;
      cv::copyMakeBorder(n, wide, 0, 0, pad, pad, cv::BORDER_WRAP);
      cv::GaussianBlur(wide, blurred, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
      cv::Mat out = blurred(cv::Rect(pad, 0, w, h)).clone();
      cv::normalize(out, out, lo, hi, cv::NORM_MINMAX);
      return out;
    };
    y = plane(kWorldW, kWorldH, 1, 3.0, 16, 235);
    u = plane(kWorldW / 2, kWorldH / 2, 2, 2.0, 96, 160);
    v = plane(kWorldW / 2, kWorldH / 2, 3, 2.0, 96, 160);
  }
};

const World& world() {
  static const World w;
  return w;
}

// World coordinates (pixels of a plane scaled by `scale`) of a camera ray.
void look(double yawDeg, double dx, double dy, double dz, double scale, float* u, float* v) {
  const double a = yawDeg * M_PI / 180;
  const double x = std::cos(a) * dx + std::sin(a) * dz, z = -std::sin(a) * dx + std::cos(a) * dz;
  const double lon = std::atan2(x, z) * 180 / M_PI, lat = std::atan2(dy, std::hypot(x, z)) * 180 / M_PI;
  *u = static_cast<float>(std::fmod(lon + 360.0, 360.0) * kWorldW / 360 * scale);
  *v = static_cast<float>((lat + 90) * kWorldH / 180 * scale);
}

// Where the camera at yaw 0 looks, per pixel of a plane at `scale`; turning
// about the vertical axis only adds the yaw to the longitude.
struct Rays {
  cv::Mat x, y;
  explicit Rays(double scale) {
    const int w = static_cast<int>(kW * scale), h = static_cast<int>(kH * scale);
    x.create(h, w, CV_32F);
    y.create(h, w, CV_32F);
    const double step = 1 / scale, off = (step - 1) / 2;  // chroma samples sit between two luma pixels
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        look(0, c * step + off - (kW - 1) / 2.0, r * step + off - (kH - 1) / 2.0, focal(), scale, &x.at<float>(r, c),
             &y.at<float>(r, c));
  }
};

// Semi-planar 4:2:0 frame, U first, seen at a yaw toward larger x.
std::vector<uint8_t> frameAt(double yaw) {
  static const Rays full(1.0), half(0.5);
  const World& w = world();
  std::vector<uint8_t> out((size_t)kW * kH * 3 / 2);
  cv::Mat mx = full.x + yaw * kWorldW / 360, cx = half.x + yaw * kWorldW / 720;
  cv::Mat tmp, cu, cv_;
  cv::remap(w.y, tmp, mx, full.y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  tmp.convertTo(cv::Mat(kH, kW, CV_8U, out.data()), CV_8U);
  cv::remap(w.u, cu, cx, half.y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  cv::remap(w.v, cv_, cx, half.y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  uint8_t* c = out.data() + (size_t)kW * kH;
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      c[(size_t)y * kW + 2 * x] = cv::saturate_cast<uint8_t>(cu.at<float>(y, x));
      c[(size_t)y * kW + 2 * x + 1] = cv::saturate_cast<uint8_t>(cv_.at<float>(y, x));
    }
  return out;
}

// The world's luma as the canvas projects it: column x at x / s degrees of
// yaw, row y at (y - rows / 2) / s degrees of pitch.
cv::Mat expectedCanvas(int cols, int rows) {
  const double s = canvasScale();
  cv::Mat mx(rows, cols, CV_32F), my(rows, cols, CV_32F);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      mx.at<float>(y, x) = static_cast<float>(std::fmod(x / s + 360.0, 360.0) * kWorldW / 360);
      my.at<float>(y, x) = static_cast<float>(((y - rows / 2.0) / s + 90) * kWorldH / 180);
    }
  cv::Mat out;
  cv::remap(world().y, out, mx, my, cv::INTER_LINEAR, cv::BORDER_WRAP);
  return out;
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d.convertTo(d, CV_64F);
  const double mse = cv::mean(d.mul(d))[0];
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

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
  p.goal_angle = sweepDegrees > 300 ? 240.0 : 150.0;  // the engine sizes 1.6 times this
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

// PSNR of the output's luma inside the clip against the expected canvas
// after the one offset that phase correlation finds.
void checkAgainstWorld(const Outcome& o, bool turn) {
  const cv::Mat luma(o.H, o.W, CV_8U, const_cast<uint8_t*>(o.output.data()));
  const cv::Rect clip(o.clip[0], o.clip[1], o.clip[2] - o.clip[0], o.clip[3] - o.clip[1]);
  const cv::Mat want = expectedCanvas(o.W + kW, o.H);
  cv::Mat a, b;
  luma(clip).convertTo(a, CV_32F);
  want(clip).convertTo(b, CV_32F);
  const cv::Point2d shift = cv::phaseCorrelate(b, a);
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
  cv::Mat moved;
  cv::warpAffine(want, moved, m, want.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  const cv::Rect inner(clip.x + 8, clip.y + 8, clip.width - 16, clip.height - 16);
  EXPECT_GE(psnr(luma(inner), moved(inner)), 28.0);
  if (turn) {
    // Across the wrap: the clip's last columns followed by its first ones
    // continue the world as one turn further on.
    cv::Mat band, wantBand;
    cv::hconcat(luma(cv::Rect(clip.x + clip.width - 64, inner.y, 64, inner.height)),
                luma(cv::Rect(clip.x, inner.y, 64, inner.height)), band);
    wantBand = moved(cv::Rect(clip.x + clip.width - 64, inner.y, 128, inner.height));
    EXPECT_GE(psnr(band, wantBand), 28.0);
  }
}

TEST(SweepEnd, HalfTurnEndsOpenAndShowsTheWorld) {
  const Outcome o = capture(180);
  EXPECT_EQ(0, o.status);
  EXPECT_EQ(1, o.endStatus);
  if (!kCompositorDraws) {
    GTEST_SKIP() << "the compositor's ring and render thread have not landed: nothing is drawn, so there is "
                    "no panorama to compare (the capture ran from init to end)";
  }
  checkAgainstWorld(o, false);
}

TEST(SweepEnd, FullTurnIsClosedIntoOneTurn) {
  const Outcome o = capture(370);
  EXPECT_EQ(0, o.status);
  if (!kCompositorDraws) {
    GTEST_SKIP() << "the compositor's ring and render thread have not landed: nothing is drawn, so the turn "
                    "cannot close (the capture ran from init to end)";
  }
  EXPECT_EQ(0, o.endStatus);
  EXPECT_NEAR(360 * canvasScale(), o.clip[2] - o.clip[0], 4);
  checkAgainstWorld(o, true);
}

}  // namespace
