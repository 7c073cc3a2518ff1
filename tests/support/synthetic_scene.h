// Frames of a synthetic scene whose true camera rotation is known: a large
// textured picture (seeded smoothed noise at several scales and random
// shapes, nothing periodic) seen by a pinhole camera, each view rendered by
// OpenCV's warpPerspective with K R K^-1. The oracle for the motion tracker's
// tests and benchmark.
#ifndef KEL_TESTS_SUPPORT_SYNTHETIC_SCENE_H
#define KEL_TESTS_SUPPORT_SYNTHETIC_SCENE_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/image/image.h"
#include "tests/support/mat3_reference.h"

namespace kel_test {

// The frame (w x h, focal length f in pixels) of a pinhole camera turned by
// yaw radians toward positive longitude, cut with bilinear remap from an
// equirectangular picture whose left edge is longitude -90 degrees and top
// edge latitude -45, at pxPerDegree pixels a degree.
inline cv::Mat yawFrame(const cv::Mat& pic, double pxPerDegree, int w, int h, double f, double yaw) {
  cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
  const double c = std::cos(yaw), s = std::sin(yaw), degree = M_PI / 180;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double cx = x + 0.5 - w / 2.0, cy = y + 0.5 - h / 2.0, cz = f;
      // World ray: the camera ray turned by the yaw about the vertical axis.
      const double wx = c * cx + s * cz, wy = cy, wz = -s * cx + c * cz;
      mx.at<float>(y, x) = (float)((std::atan2(wx, wz) / degree + 90.0) * pxPerDegree) - 0.5f;
      my.at<float>(y, x) = (float)((std::atan2(wy, std::hypot(wx, wz)) / degree + 45.0) * pxPerDegree) - 0.5f;
    }
  cv::Mat out;
  cv::remap(pic, out, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

inline cv::Mat scenePicture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  cv::Mat acc(h, w, CV_32F, cv::Scalar(0));
  // Noise smoothed at three scales gives texture at every pyramid level.
  const double sigmas[3] = {1.2, 4.0, 12.0};
  const double weights[3] = {0.9, 1.6, 2.4};
  for (int s = 0; s < 3; ++s) {
    cv::Mat n(h, w, CV_32F);
    std::normal_distribution<float> g(0.f, 1.f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n.at<float>(y, x) = g(rng);
    cv::GaussianBlur(n, n, cv::Size(0, 0), sigmas[s]);
    cv::Scalar mean, dev;
    cv::meanStdDev(n, mean, dev);
    acc += n * (weights[s] / dev[0]);
  }
  cv::Mat pic;
  acc.convertTo(pic, CV_8U, 22.0, 128.0);
  std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), size(6, 60), grey(0, 255);
  // One draw a statement: the order in which a call's arguments are
  // evaluated is the compiler's choice (GCC took these last first, clang
  // first first), and the picture must not depend on it. The order is the one
  // the pictures were first drawn with.
  for (int i = 0; i < w * h / 4000; ++i) {
    const int y = py(rng);
    const cv::Point c(px(rng), y);
    const int shade = grey(rng);
    if (i % 2 == 0) {
      cv::circle(pic, c, size(rng), cv::Scalar(shade), -1, cv::LINE_AA);
    } else {
      const int height = size(rng);
      cv::rectangle(pic, c, c + cv::Point(size(rng), height), cv::Scalar(shade), -1, cv::LINE_AA);
    }
  }
  return pic;
}

// The camera of camera.h: focal length from the diagonal view angle, the
// principal point at (w / 2, h / 2).
inline M3 cameraK(int w, int h, double fov) {
  const double f = std::sqrt((double)w * w + (double)h * h) / 2 / std::tan(fov * M_PI / 360.0);
  return {f, 0, w / 2.0, 0, f, h / 2.0, 0, 0, 1};
}

inline M3 inverseK(const M3& k) { return {1 / k[0], 0, -k[2] / k[0], 0, 1 / k[4], -k[5] / k[4], 0, 0, 1}; }

// The w x h view of the picture (centred) after the camera turned by r:
// a reference pixel q shows up at K r K^-1 q.
inline cv::Mat renderView(const cv::Mat& pic, int w, int h, double fov, const M3& r) {
  const M3 k = cameraK(w, h, fov);
  const M3 hom = mul(k, mul(r, inverseK(k)));
  const M3 offset = {1, 0, -(pic.cols - w) / 2.0, 0, 1, -(pic.rows - h) / 2.0, 0, 0, 1};
  const M3 m = mul(hom, offset);
  cv::Mat mm(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) mm.at<double>(i / 3, i % 3) = m[i];
  cv::Mat out;
  cv::warpPerspective(pic, out, mm, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

// The angle in degrees of the rotation a * b^T.
inline double rotationErrorDegrees(const M3& a, const M3& b) {
  const M3 d = mul(a, transpose(b));
  const double c = std::max(-1.0, std::min(1.0, (d[0] + d[4] + d[8] - 1) / 2));
  return std::acos(c) * 180.0 / M_PI;
}

// A grey frame record over the Mat's pixels (kept alive by the caller).
inline kel_com_Image greyFrame(const cv::Mat& m) {
  kel_com_Image img{};
  img.width = m.cols;
  img.height = m.rows;
  img.format = KEL_COM_PF_UINT8;
  img.external = 1;
  img.plane[0] = const_cast<uint8_t*>(m.ptr<uint8_t>(0));
  img.stride[0] = (int32_t)m.step[0];
  return img;
}

// An NV21 frame: the luma of m, neutral chroma.
struct Nv21Frame {
  std::vector<uint8_t> bytes;
  kel_com_Image img{};
  explicit Nv21Frame(const cv::Mat& m) : bytes((size_t)m.cols * m.rows * 3 / 2, 128) {
    for (int y = 0; y < m.rows; ++y) std::copy(m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols, &bytes[(size_t)y * m.cols]);
    img.width = m.cols;
    img.height = m.rows;
    img.format = KEL_COM_PF_YVU420_SEMIPLANAR;
    img.external = 1;
    img.plane[0] = bytes.data();
    img.plane[1] = bytes.data() + (size_t)m.cols * m.rows;
    img.stride[0] = img.stride[1] = m.cols;
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_SYNTHETIC_SCENE_H
