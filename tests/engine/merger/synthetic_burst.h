// A synthetic burst whose true motion is known: a textured scene warped by
// known homographies (shifts of a few pixels, one frame slightly rotated and
// scaled) with independent noise of sigma 6, as NV12 frames.
#ifndef KEL_TESTS_ENGINE_MERGER_SYNTHETIC_BURST_H
#define KEL_TESTS_ENGINE_MERGER_SYNTHETIC_BURST_H

#include <array>
#include <memory>
#include <vector>

#include "engine/registration/transform.h"
#include "merger_test_util.h"
#include "tests/support/opencv_serial.h"
#include "tests/support/synthetic_scene.h"

namespace kel_test {

using H3 = std::array<double, 9>;

constexpr int kBurstW = 640, kBurstH = 480, kBurstFrames = 8;
constexpr int W = kBurstW, H = kBurstH, kFrames = kBurstFrames;

// Frame k sees base point p at H_k p.
inline std::vector<H3> truth() {
  std::vector<H3> t;
  const double shifts[kFrames][2] = {{0, 0}, {3, -1}, {-2, 2}, {1.5, 3}, {-3, -2.5}, {2, 1}, {0, 0}, {-1, -3}};
  for (int k = 0; k < kFrames; ++k) t.push_back({1, 0, shifts[k][0], 0, 1, shifts[k][1], 0, 0, 1});
  // Frame 6: 0.4 degrees and 1 % larger about the centre, shifted by (1, -1).
  const double a = 0.4 * CV_PI / 180, s = 1.01, c = s * std::cos(a), n = s * std::sin(a);
  const double cx = W / 2.0, cy = H / 2.0;
  t[6] = {c, -n, cx - c * cx + n * cy + 1, n, c, cy - n * cx - c * cy - 1, 0, 0, 1};
  return t;
}

// NV12 frames: luma of the warped scene plus noise of sigma 6, flat chroma.
// The clean view of frame k.
inline cv::Mat cleanView(const std::vector<H3>& t, int k) {
  static const cv::Mat pic = scenePicture(W, H, 5);
  cv::Mat h(3, 3, CV_64F, const_cast<double*>(t[k].data())), view;
  cv::warpPerspective(pic, view, h, pic.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return view;
}

// edit(k, luma) may change a frame's clean luma before the noise.
template <typename Edit>
std::vector<std::unique_ptr<Img>> burst(const std::vector<H3>& t, uint32_t seed, Edit&& edit) {
  std::mt19937 g(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<std::unique_ptr<Img>> frames;
  for (int k = 0; k < kFrames; ++k) {
    cv::Mat view = cleanView(t, k);
    edit(k, view);
    auto f = std::make_unique<Img>(W, H, KEL_COM_PF_YUV420_SEMIPLANAR);
    f->each(0, [&](uint8_t& v, int32_t x, int32_t y) {
      v = static_cast<uint8_t>(std::clamp(std::lround(view.at<uint8_t>(y, x) + noise(g)), 0L, 255L));
    });
    f->fill(1, 128);
    frames.push_back(std::move(f));
  }
  return frames;
}
inline std::vector<std::unique_ptr<Img>> burst(const std::vector<H3>& t, uint32_t seed) {
  return burst(t, seed, [](int, cv::Mat&) {});
}

inline double cornerError(const kel_vc_Transform& got, const H3& want) {
  double worst = 0;
  for (double x : {0.0, double(W)})
    for (double y : {0.0, double(H)}) {
      double gx, gy;
      kel_vc_Transform_mapPoint(&got, &gx, &gy, x, y);
      const double wz = want[6] * x + want[7] * y + want[8];
      const double wx = (want[0] * x + want[1] * y + want[2]) / wz, wy = (want[3] * x + want[4] * y + want[5]) / wz;
      worst = std::max(worst, std::hypot(gx - wx, gy - wy));
    }
  return worst;
}

}  // namespace kel_test

#endif  // KEL_TESTS_ENGINE_MERGER_SYNTHETIC_BURST_H
