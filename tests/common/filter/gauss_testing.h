// Shared pieces of the Gaussian-family tests: an owning image record, random
// and constant fills, Q15 taps of a sampled Gaussian computed with the C
// library, and OpenCV's separable filter with a replicated border.
#ifndef KEL_TESTS_COMMON_FILTER_GAUSS_TESTING_H
#define KEL_TESTS_COMMON_FILTER_GAUSS_TESTING_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

// OpenCV's oracles are there only where the test links OpenCV (its headers
// are then on the include path): a test that uses only the rest links none,
// and so runs on AArch64 too, where OpenCV has no build.
#if __has_include(<opencv2/core.hpp>)
#define KEL_GAUSS_TESTING_OPENCV 1
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <random>
#include <vector>

#include "common/image/image.h"

namespace kel_gauss_test {

struct Img {
  kel_com_Image img;
  Img(int w, int h, kel_com_PixelFormat f) {
    kel_com_Image_init(&img, nullptr);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, f));
  }
  ~Img() { kel_com_Image_destroy(&img); }
  Img(const Img&) = delete;
  template <typename T = uint8_t>
  T* row(int y, int plane = 0) {
    return reinterpret_cast<T*>(img.plane[plane] + (size_t)y * img.stride[plane]);
  }
  int planeRows(int p) const {
    return p == 0 || img.format == KEL_COM_PF_YUV422_PLANAR ? img.height : (img.height + 1) / 2;
  }
  void randomize(uint32_t seed, int maxValue = 255) {
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p) {
      if (img.plane[p] == nullptr) continue;
      const int rows = planeRows(p);
      for (int y = 0; y < rows; ++y)
        for (int i = 0; i < img.stride[p]; ++i) row(y, p)[i] = (uint8_t)(rng() % (maxValue + 1));
    }
  }
  std::vector<uint8_t> bytes(int plane = 0) {
    const int rows = planeRows(plane);
    return std::vector<uint8_t>(img.plane[plane], img.plane[plane] + (size_t)rows * img.stride[plane]);
  }
  void setBytes(const std::vector<uint8_t>& b, int plane = 0) { memcpy(img.plane[plane], b.data(), b.size()); }
};

// Q15 taps t[-k..k]: outer taps rounded, centre the rest of 32768.
inline std::vector<int> q15Taps(int k, double sigma) {
  std::vector<double> e(k + 1);
  double f = 0;
  for (int i = 0; i <= k; ++i) e[i] = std::exp(-(double)(i * i) / (2 * sigma * sigma));
  for (int i = k; i >= 1; --i) f += e[i];
  f += e[0];
  for (int i = 1; i <= k; ++i) f += e[i];
  std::vector<int> t(2 * k + 1);
  int outer = 0;
  for (int i = 1; i <= k; ++i) {
    t[k + i] = t[k - i] = (int)(e[i] * 32768 / f + 0.5);
    outer += t[k + i];
  }
  t[k] = 32768 - 2 * outer;
  return t;
}

#if KEL_GAUSS_TESTING_OPENCV
// The real-valued separable filter with Q15 taps and a replicated border.
inline cv::Mat sepFilter(const cv::Mat& in, const std::vector<int>& taps) {
  cv::Mat k((int)taps.size(), 1, CV_64F);
  for (size_t i = 0; i < taps.size(); ++i) k.at<double>((int)i) = taps[i] / 32768.0;
  cv::Mat in64, out;
  in.convertTo(in64, CV_64F);
  cv::sepFilter2D(in64, out, CV_64F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  return out;
}

// A Mat over plane 0 of an image (no copy).
inline cv::Mat matOf(kel_com_Image& img, int cvType) {
  return cv::Mat(img.height, img.width, cvType, img.plane[0], (size_t)img.stride[0]);
}

// Largest |a - b| over all values of two Mats of equal shape.
inline double maxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat a64, b64;
  a.convertTo(a64, CV_64F);
  b.convertTo(b64, CV_64F);
  return cv::norm(a64.reshape(1), b64.reshape(1), cv::NORM_INF);
}
#endif  // KEL_GAUSS_TESTING_OPENCV

}  // namespace kel_gauss_test

#endif  // KEL_TESTS_COMMON_FILTER_GAUSS_TESTING_H
