// Bilinear resize of 8-bit images against OpenCV's resize with INTER_LINEAR,
// which samples the same pixel-centre positions ((i + 0.5) * s / d - 0.5,
// clamped at the edges) with 11-bit weights.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <math.h>

#include <algorithm>
#include <random>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "tests/common/image/image_testing.h"

namespace {

using kel_test::PlaneImage;

// Largest difference from OpenCV over one resize of a UINT8 (channels 1) or
// RGB888 (channels 3) image.
int MaxDiff(const cv::Mat& in, int dw, int dh) {
  const int channels = in.channels();
  const int format = channels == 1 ? KEL_COM_PF_UINT8 : KEL_COM_PF_RGB888;
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  PlaneImage src(in.cols, in.rows, format), dst(dw, dh, format);
  for (int r = 0; r < in.rows; ++r) memcpy(src.row(0, r), in.ptr(r), static_cast<size_t>(in.cols) * channels);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops, dst.get(), src.get()));
  cv::Mat ref;
  cv::resize(in, ref, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
  int worst = 0;
  for (int r = 0; r < dh; ++r)
    for (int b = 0; b < dw * channels; ++b) worst = std::max(worst, abs(dst.row(0, r)[b] - ref.ptr(r)[b]));
  return worst;
}

// A smooth scene: no two neighbouring pixels differ by more than a few
// levels, as in camera frames, so a position difference of a thousandth of a
// pixel cannot move a sample by a level.
cv::Mat Smooth(int w, int h, int channels) {
  cv::Mat m(h, w, channels == 1 ? CV_8UC1 : CV_8UC3);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < channels; ++k) {
        const double v = 127.5 + 60 * sin(c * 0.05 + k) + 60 * cos(r * 0.07 - k);
        m.ptr(r)[c * channels + k] = static_cast<uint8_t>(v);
      }
  return m;
}

cv::Mat Noise(int w, int h, int channels, uint32_t seed) {
  cv::Mat m(h, w, channels == 1 ? CV_8UC1 : CV_8UC3);
  std::mt19937 rng(seed);
  for (int r = 0; r < h; ++r)
    for (int b = 0; b < w * channels; ++b) m.ptr(r)[b] = static_cast<uint8_t>(rng());
  return m;
}

// Ratios from 1/8 to 4 per side.
const double kRatios[] = {1.0 / 8, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 3.0 / 4,
                          5.0 / 4, 3.0 / 2, 2.0, 3.0, 4.0};

TEST(ResizeOpenCv, SmoothImagesWithinOneForRatiosFromAnEighthToFour) {
  cv::setNumThreads(0);
  for (int channels : {1, 3}) {
    const int sw = 240, sh = 136;
    const cv::Mat in = Smooth(sw, sh, channels);
    for (double rx : kRatios)
      for (double ry : {1.0 / 8, 1.0 / 3, 1.0, 2.5, 4.0}) {
        const int dw = std::max(1, static_cast<int>(sw * rx)), dh = std::max(1, static_cast<int>(sh * ry));
        EXPECT_LE(MaxDiff(in, dw, dh), 1) << channels << " channels, " << sw << "x" << sh << " -> " << dw
                                          << "x" << dh;
      }
  }
}

// Largest distance, in pixels, between the resize's fixed-point sample
// positions (a truncated Q15 step accumulated column by column, rows computed
// afresh) and the exact pixel-centre positions, over the samples that lie
// inside the source.
double Drift(int s, int d, bool columns) {
  double worst = 0;
  const int64_t step = (static_cast<int64_t>(s) << 15) / d;
  const int64_t start = (static_cast<int64_t>(s - d) * 32768) / (2 * d);
  for (int j = 0; j < d; ++j) {
    const double exact = (j + 0.5) * s / d - 0.5;
    if (exact < 0 || exact > s - 1) continue;
    const int64_t q = columns ? start + j * step : ((2 * static_cast<int64_t>(j) * s + s - d) * 32768) / (2 * d);
    worst = std::max(worst, fabs(q / 32768.0 - exact));
  }
  return worst;
}

// On noise, where neighbours differ by up to 255 levels, "within 1" cannot
// hold, because every error of the sample position is multiplied by the step
// between neighbours: the truncated Q15 step drifts by up to dw / 32768 pixel
// across a row (0.015 pixel at 240 -> 720, almost 4 levels on a 255-level
// step), and the UINT8 kernel's 7-bit weights place a sample up to 1.5 / 128
// pixel off in its 8-sample blocks (when widening) and 0.5 / 128 in its
// vertical pass. The relation that holds is
//   |ours - OpenCV| <= 1.5 + 255 x (column drift + row drift + 7-bit error);
// measured at worst: 6 levels for UINT8, 4 for RGB888 over these ratios.
TEST(ResizeOpenCv, NoiseImagesWithinTheDriftBound) {
  cv::setNumThreads(0);
  for (int channels : {1, 3}) {
    const int sw = 240, sh = 136;
    const cv::Mat in = Noise(sw, sh, channels, 5);
    int worst = 0;
    for (double rx : kRatios)
      for (double ry : {1.0 / 8, 1.0 / 3, 1.0, 2.5, 4.0}) {
        const int dw = std::max(1, static_cast<int>(sw * rx)), dh = std::max(1, static_cast<int>(sh * ry));
        const int m = MaxDiff(in, dw, dh);
        const double weights = channels == 1 ? (sw <= dw ? 1.5 : 0.0) / 128 + 0.5 / 128 : 0.0;
        const double bound = 1.5 + 255 * (Drift(sw, dw, true) + Drift(sh, dh, false) + weights);
        EXPECT_LE(m, bound) << channels << " channels, " << sw << "x" << sh << " -> " << dw << "x" << dh;
        worst = std::max(worst, m);
      }
    EXPECT_LE(worst, 6) << channels << " channels";
  }
}

}  // namespace
