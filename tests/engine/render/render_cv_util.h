// OpenCV views of the test images and the largest difference between two
// results, for the engine image-kernel tests that take OpenCV as the oracle.
#ifndef KEL_TESTS_ENGINE_RENDER_RENDER_CV_UTIL_H
#define KEL_TESTS_ENGINE_RENDER_RENDER_CV_UTIL_H

#include <opencv2/core.hpp>

#include "tests/engine/render/render_test_util.h"

namespace rtest {

// Plane 0 of an image as a matrix of `type` over the image's own bytes.
inline cv::Mat AsMat(const Img& m, int type) {
  return cv::Mat(m.img.height, m.img.width, type, m.img.plane[0], static_cast<size_t>(m.img.stride[0]));
}

// The largest absolute difference over every channel.
inline double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double m = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &m);
  return m;
}

}  // namespace rtest

#endif  // KEL_TESTS_ENGINE_RENDER_RENDER_CV_UTIL_H
