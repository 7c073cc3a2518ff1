// Fixtures of the dense aligner and seam flow tests: textured images made and
// moved with OpenCV, engine images around them, grids and their comparison.
#ifndef KEL_TESTS_ENGINE_RENDER_DENSE_TEST_UTIL_H
#define KEL_TESTS_ENGINE_RENDER_DENSE_TEST_UTIL_H

#include <gtest/gtest.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "engine/render/dense_align.h"
#include "tests/engine/render/render_cv_util.h"
#include "tests/engine/render/render_test_util.h"

namespace dtest {

using rtest::Img;

// OpenCV runs its own kernels on the caller's thread: its worker pool is not
// what these tests examine, and ThreadSanitizer cannot see into it.
inline const bool kOpenCvSerial = (cv::setNumThreads(0), true);

// Noise blurred with sigma `blur` and stretched to [lo, hi]: texture at the
// scale of a few pixels, no byte 0.
inline cv::Mat Texture(int w, int h, uint32_t seed, double blur = 1.5, int lo = 20, int hi = 235) {
  cv::Mat noise(h, w, CV_32F);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.f, 1.f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) noise.at<float>(y, x) = d(rng);
  cv::Mat b;
  cv::GaussianBlur(noise, b, cv::Size(0, 0), blur, blur, cv::BORDER_REFLECT);
  cv::normalize(b, b, lo, hi, cv::NORM_MINMAX);
  cv::Mat out;
  b.convertTo(out, CV_8U);
  return out;
}

// Octaves of blurred noise (scales 2 to 16 pixels, equal contrast): detail at
// every pyramid level, as in a camera scene.
inline cv::Mat Scene(int w, int h, uint32_t seed) {
  cv::Mat acc = cv::Mat::zeros(h, w, CV_32F);
  int k = 0;
  for (double s : {2.0, 4.0, 8.0, 16.0}) {
    cv::Mat t;
    Texture(w, h, seed + 97 * k++, s, 0, 255).convertTo(t, CV_32F);
    acc += t;
  }
  cv::normalize(acc, acc, 20, 235, cv::NORM_MINMAX);
  cv::Mat out;
  acc.convertTo(out, CV_8U);
  return out;
}

// The texture moved by (tx, ty): out(x, y) = in(x - tx, y - ty), bilinear.
inline cv::Mat Shifted(const cv::Mat& in, double tx, double ty) {
  cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, tx, 0, 1, ty), out;
  cv::warpAffine(in, out, m, in.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

// A w x h window of a larger scene and the same window of the scene moved by
// (tx, ty): both hold true content up to their borders.
inline void ShiftedPair(const cv::Mat& scene, int w, int h, double tx, double ty, cv::Mat* ref, cv::Mat* moved) {
  const cv::Rect win((scene.cols - w) / 2, (scene.rows - h) / 2, w, h);
  *ref = scene(win).clone();
  *moved = Shifted(scene, tx, ty)(win).clone();
}

inline void CopyIn(Img& dst, const cv::Mat& src) {
  for (int y = 0; y < src.rows; ++y) memcpy(dst.row(0, y), src.ptr(y), src.cols);
}

struct Grid {
  kel_vc_FlowGrid g;
  Grid(int w, int h) {
    kel_vc_FlowGrid_init(&g, rtest::Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_FlowGrid_create(&g, w, h));
  }
  ~Grid() { kel_vc_FlowGrid_destroy(&g); }
  float dx(int i, int j) const { return g.data[2 * (j * g.width + i)]; }
  float dy(int i, int j) const { return g.data[2 * (j * g.width + i) + 1]; }
  std::vector<float> values() const { return std::vector<float>(g.data, g.data + 2 * g.width * g.height); }
};

inline kel_vc_Transform Translation(double tx, double ty) {
  return kel_vc_Transform{{1, 0, tx, 0, 1, ty, 0, 0, 1}, {0, 0, 0}};
}

}  // namespace dtest

#endif  // KEL_TESTS_ENGINE_RENDER_DENSE_TEST_UTIL_H
