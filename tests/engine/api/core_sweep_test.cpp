// A synthetic sweep whose true camera motion is known: frames of a textured
// picture warped by K R K^-1 (cv::warpPerspective) for yaw steps of 1.3
// degrees, attached with real tracking. The direction settles as the bands
// predict, positions follow the yaw, nothing is flagged, every decided frame is
// queued with its start-matrix positions, and planar input gives the same.
// kel-test-labels: slow threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/engine/api/core_fixture.h"
#include "tests/engine/render/tsan_gl_driver.h"

using coretest::Engine;

namespace {

constexpr int kW = 640, kH = 480;
constexpr double kStep = 1.3;
constexpr int kFrames = 36;  // 45.5 degrees of sweep
constexpr double kFirstYaw = -22.0;
constexpr double kBarrel = 0.12;

// A picture of the reference camera's image plane, wide enough for the sweep:
// smoothed noise with a few sharp shapes, so that corners are everywhere.
cv::Mat picture(int width, int height) {
  cv::Mat noise(height, width, CV_8U);
  cv::RNG rng(1919);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.5);
  cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
  // One draw a statement, in the order the picture was first drawn with:
  // the order of a call's arguments is the compiler's choice.
  for (int i = 0; i < 300; ++i) {
    const int y = rng.uniform(0, height);
    const cv::Point p(rng.uniform(0, width), y);
    const int shade = rng.uniform(0, 256);
    const int h = rng.uniform(6, 30);
    cv::rectangle(smooth, p, p + cv::Point(rng.uniform(6, 30), h), cv::Scalar(shade), cv::FILLED);
  }
  return smooth;
}

struct Sweep {
  std::vector<cv::Mat> frames;  // luma
  double focal;
};

// The camera turned by yaw degrees toward larger x sees reference pixel p at
// K Ry(-yaw) K^-1 p. With a lens coefficient k1 the recorded pixel at
// normalised radius r (over the half diagonal, about the pixel-grid centre)
// shows the ideal pixel at radius r (1 + k1 r^2).
Sweep makeSweep(double k1) {
  cv::setNumThreads(1);  // OpenCV's own worker threads are not what this test checks
  Sweep out;
  const double diagonalAngle = 2 * std::atan(std::tan(M_PI / 6) * std::hypot(kW, kH) / kW);
  out.focal = std::hypot(kW, kH) / 2 / std::tan(diagonalAngle / 2);
  const int pw = 1700, ph = 720;
  static const cv::Mat pic = picture(pw, ph);
  const cv::Matx33d k(out.focal, 0, kW / 2.0, 0, out.focal, kH / 2.0, 0, 0, 1);
  const cv::Matx33d shift(1, 0, -(pw - kW) / 2.0, 0, 1, -(ph - kH) / 2.0, 0, 0, 1);
  const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0, scale = 1 / std::hypot(kW / 2.0, kH / 2.0);
  for (int i = 0; i < kFrames; ++i) {
    const double a = -(kFirstYaw + kStep * i) * M_PI / 180;
    const cv::Matx33d r(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
    const cv::Matx33d h = k * r * k.inv() * shift;
    cv::Mat frame;
    if (k1 == 0) {
      cv::warpPerspective(pic, frame, cv::Mat(h), cv::Size(kW, kH), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    } else {
      const cv::Matx33d back = h.inv();
      cv::Mat mapX(kH, kW, CV_32F), mapY(kH, kW, CV_32F);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const double dx = x - cx, dy = y - cy, rr = (dx * dx + dy * dy) * scale * scale;
          const cv::Vec3d p = back * cv::Vec3d(cx + dx * (1 + k1 * rr), cy + dy * (1 + k1 * rr), 1);
          mapX.at<float>(y, x) = (float)(p[0] / p[2]);
          mapY.at<float>(y, x) = (float)(p[1] / p[2]);
        }
      }
      cv::remap(pic, frame, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    }
    out.frames.push_back(frame);
  }
  return out;
}

const Sweep& sweep(double k1 = 0) {
  static const Sweep plain = makeSweep(0), barrel = makeSweep(kBarrel);
  return k1 == 0 ? plain : barrel;
}

struct Result {
  int32_t decidedAt = -1;
  std::vector<double> x, y;  // positions of the decided frames
  std::vector<kel_vc_PositionEntry> entries;
  std::vector<int32_t> guidance;
  int32_t width = 0, height = 0;
  double alongPerDegree = 0, acrossPerDegree = 0;
  int32_t startOffset = 0, canvasHeight = 0;
};

// The sweep of frames with lens coefficient `frames`, attached with the
// engine's coefficient `model` in motion detection mode `mode`.
Result run(bool planar, int32_t mode = 1, double frames = 0, double model = 0) {
  Result r;
  Engine e(0, 0, kW, kH, planar ? "YUV420_PLANAR" : "YUV420_SEMIPLANAR");
  EXPECT_EQ(0u, kelvra_Vistacraft_setCpuSettings(&e.state, 2, 0));
  EXPECT_EQ(0u, kelvra_Vistacraft_setMotionDetectionMode(&e.state, mode));
  EXPECT_EQ(0u, kelvra_Vistacraft_setDistortion(&e.state, model, 0, 0, 0));
  EXPECT_EQ(0u, kelvra_Vistacraft_start(&e.state));
  for (int i = 0; i < kFrames; ++i) {
    const cv::Mat& f = sweep(frames).frames[i];
    memcpy(e.frame.y.data(), f.data, (size_t)kW * kH);
    int32_t g = -1;
    EXPECT_EQ(0u, e.attach(&g)) << i;
    double x, y;
    if (kelvra_Vistacraft_getCurrentPosition(&e.state, &x, &y) != 0u) continue;
    if (r.decidedAt < 0) {
      r.decidedAt = i;
      continue;  // the deciding frame has no position of its own
    }
    r.x.push_back(x);
    r.y.push_back(y);
    r.guidance.push_back(g);
  }
  for (int32_t i = 0; i < e.queued(); ++i) r.entries.push_back(e.entry(i));
  kelvra_Vistacraft_getRecommendedOutputSize(&e.state, &r.width, &r.height);
  r.alongPerDegree = e.alongPerDegree();
  r.acrossPerDegree = e.acrossPerDegree();
  r.startOffset = e.comp().startOffset;
  r.canvasHeight = e.comp().canvasHeight;
  return r;
}

}  // namespace

TEST(CoreSweep, YawSweepFollowsTheCamera) {
  const Result r = run(false);
  // The first motion beyond 2 % of the work diagonal (2 work pixels, 16 frame
  // pixels, about 1.65 degrees here) is purely horizontal toward larger x.
  ASSERT_EQ(2, r.decidedAt);
  ASSERT_EQ((size_t)(kFrames - 3), r.x.size());
  for (size_t i = 0; i < r.x.size(); ++i) {
    const double turned = kStep * (i + 1);  // since the deciding frame
    EXPECT_NEAR(r.startOffset + turned * r.alongPerDegree, r.x[i], 0.5 * r.alongPerDegree) << i;
    EXPECT_NEAR(0.5 * r.canvasHeight, r.y[i], 0.5 * r.acrossPerDegree) << i;
    EXPECT_EQ(0, r.guidance[i]) << i;
  }
  // Every decided frame was queued, its start matrices 30 degrees across.
  ASSERT_EQ(r.x.size(), r.entries.size());
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const kel_vc_PositionEntry& p = r.entries[i];
    EXPECT_EQ(r.x[i], p.x);
    EXPECT_NEAR(p.y + 30 * r.acrossPerDegree, p.ay, 0.5 * r.acrossPerDegree) << i;
    EXPECT_NEAR(p.y - 30 * r.acrossPerDegree, p.by, 0.5 * r.acrossPerDegree) << i;
    EXPECT_NEAR(p.x, p.ax, 0.5 * r.alongPerDegree) << i;
  }
  // The recommended size is the canvas of a horizontal sweep: 1.4 frame
  // heights across, the sweep angle along, at 480 pixels per vertical view.
  const double f = sweep().focal;
  const double av = 2 * std::atan2(kH / 2.0, f) * 180 / M_PI;
  EXPECT_EQ((((int)(288.0 * kH / av)) + 63) & ~63, r.width);
  EXPECT_EQ((((int)(kH * 1.4)) + 63) & ~63, r.height);

  // Planar frames carry the same luma: the same positions.
  const Result planar = run(true);
  EXPECT_EQ(r.decidedAt, planar.decidedAt);
  ASSERT_EQ(r.x.size(), planar.x.size());
  for (size_t i = 0; i < r.x.size(); ++i) {
    EXPECT_EQ(r.x[i], planar.x[i]) << i;
    EXPECT_EQ(r.y[i], planar.y[i]) << i;
  }
}

// The largest position error in degrees of view over the decided frames.
double largestError(const Result& r) {
  double worst = 0;
  for (size_t i = 0; i < r.x.size(); ++i) {
    const double turned = kStep * (i + 1 + r.decidedAt - 2);
    worst = std::max(worst, std::fabs((r.x[i] - r.startOffset) / r.alongPerDegree - turned));
  }
  return r.x.empty() ? 1e9 : worst;
}

// The largest difference in degrees of view between two runs' positions.
double largestDifference(const Result& a, const Result& b) {
  if (a.x.size() != b.x.size() || a.x.empty()) return 1e9;
  double worst = 0;
  for (size_t i = 0; i < a.x.size(); ++i) worst = std::max(worst, std::fabs(a.x[i] - b.x[i]) / a.alongPerDegree);
  return worst;
}

// Lens-distorted frames track with the lens model, through the tracker's point
// callbacks with full frames (mode 1) and through the remapped work image
// (mode 0): their positions stay with those of undistorted frames, and move
// away without the coefficients. With full frames they also follow the yaw.
TEST(CoreSweep, LensDistortedFrames) {
  for (int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    const Result plain = run(false, mode);
    const Result corrected = run(false, mode, kBarrel, kBarrel);
    const Result ignored = run(false, mode, kBarrel, 0);
    ASSERT_EQ(2, corrected.decidedAt);
    ASSERT_EQ(2, ignored.decidedAt);
    EXPECT_LT(largestDifference(corrected, plain), 0.5);
    EXPECT_GT(largestDifference(ignored, plain), 2 * largestDifference(corrected, plain));
    if (mode == 1) {
      EXPECT_LT(largestError(corrected), 0.5);
      EXPECT_GT(largestError(ignored), 2 * largestError(corrected));
    }
    for (int32_t g : corrected.guidance) EXPECT_EQ(0, g);
  }
}
