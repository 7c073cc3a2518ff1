// Frame sequences with known motion for the multi-image aligner's tests and
// benchmark: views of a synthetic picture warped by OpenCV's warpPerspective
// with a homography per frame (reference frame pixels into the frame's), with
// mild seeded noise.
#ifndef KEL_TESTS_ENGINE_ALIGNKIT_ALIGNER_SCENE_H
#define KEL_TESTS_ENGINE_ALIGNKIT_ALIGNER_SCENE_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "tests/support/opencv_serial.h"
#include "tests/support/synthetic_scene.h"

namespace kel_test {

inline M3 translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

inline M3 inverse3(const M3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  return {A / det, -(b * i - c * h) / det, (b * f - c * e) / det, B / det, (a * i - c * g) / det,
          -(a * f - c * d) / det, C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

inline void mapH(const M3& m, double x, double y, double* ox, double* oy) {
  const double w = m[6] * x + m[7] * y + m[8];
  *ox = (m[0] * x + m[1] * y + m[2]) / w;
  *oy = (m[3] * x + m[4] * y + m[5]) / w;
}

// Largest distance between the images of the frame corners under a and b.
inline double cornerError(const M3& a, const M3& b, int w, int h) {
  double worst = 0;
  const double xs[2] = {0, (double)w}, ys[2] = {0, (double)h};
  for (double x : xs)
    for (double y : ys) {
      double ax, ay, bx, by;
      mapH(a, x, y, &ax, &ay);
      mapH(b, x, y, &bx, &by);
      worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
  return worst;
}

struct Sequence {
  int w, h;
  std::vector<M3> truth;  // reference frame into frame k
  std::vector<cv::Mat> frames;
};

// The frame of the picture's centre region after the motion m.
inline cv::Mat renderFrame(const cv::Mat& pic, int w, int h, const M3& m, unsigned noiseSeed, double sigma) {
  const M3 offset = translation(-(pic.cols - w) / 2.0, -(pic.rows - h) / 2.0);
  const M3 full = mul(m, offset);
  cv::Mat mm(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) mm.at<double>(i / 3, i % 3) = full[i];
  cv::Mat out;
  cv::warpPerspective(pic, out, mm, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  if (sigma > 0) {
    cv::Mat noise(h, w, CV_16S);
    cv::theRNG().state = noiseSeed;
    cv::randn(noise, 0, sigma);
    cv::Mat wide;
    out.convertTo(wide, CV_16S);
    wide += noise;
    wide.convertTo(out, CV_8U);
  }
  return out;
}

inline Sequence makeSequence(int w, int h, const std::vector<M3>& truth, unsigned seed = 7, double sigma = 1.5) {
  static const cv::Mat pic = scenePicture(1100, 900, 1234);
  Sequence s{w, h, truth, {}};
  for (size_t k = 0; k < truth.size(); ++k) s.frames.push_back(renderFrame(pic, w, h, truth[k], seed + (unsigned)k, sigma));
  return s;
}

}  // namespace kel_test

#endif  // KEL_TESTS_ENGINE_ALIGNKIT_ALIGNER_SCENE_H
