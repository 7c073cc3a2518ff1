// The long-kernel passes: both passes of each pair against OpenCV's separable
// filter with the same taps and a replicated border (exact integer references
// for the 8-bit pair), radius 0 as a transposing copy, rows shorter than the
// kernel, padded source rows and empty bands.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/gauss_pass.h"
#include "common/image/image.h"
#include "tests/common/filter/gauss_testing.h"

namespace {

// Normalised Gaussian taps for offsets -r..r and their Q15 roundings.
struct Taps {
  int r;
  std::vector<float> f;
  std::vector<int32_t> q;
  Taps(int radius, double sigma) : r(radius), f(2 * radius + 1), q(2 * radius + 1) {
    double sum = 0;
    for (int j = -r; j <= r; ++j) sum += std::exp(-j * j / (2 * sigma * sigma));
    for (int j = -r; j <= r; ++j) {
      f[j + r] = (float)(std::exp(-j * j / (2 * sigma * sigma)) / sum);
      q[j + r] = (int32_t)(f[j + r] * 32768.0 + 0.5);
    }
  }
  const float* fc() const { return &f[r]; }
  const int32_t* qc() const { return &q[r]; }
  cv::Mat cvKernel() const {  // the Q15 taps as OpenCV sees them
    cv::Mat k(2 * r + 1, 1, CV_64F);
    for (int i = 0; i < 2 * r + 1; ++i) k.at<double>(i) = q[i] / 32768.0;
    return k;
  }
};

using kel_gauss_test::Img;

// Runs one pass in `bands` equal bands.
void pass(kel_com_Status (*fn)(void*), kel_com_Image* dst, kel_com_Image* src, int r, const void* k, int bands) {
  for (int b = 0; b < bands; ++b) {
    kel_com_GaussPassJob job = {dst, src, r, k, src->height * b / bands, src->height * (b + 1) / bands};
    ASSERT_EQ(KEL_COM_OK, fn(&job));
  }
}

TEST(GaussPass, FloatPairMatchesSepFilter2D) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-100.f, 100.f);
  struct Case { int w, h, r; double sigma; } cases[] = {
      {64, 48, 5, 1.6}, {9, 40, 12, 6.0},  // rows shorter than the kernel one way
      {1, 5, 3, 1.0}, {300, 7, 101, 40.0},
  };
  for (const Case& c : cases) {
    Taps t(c.r, c.sigma);
    Img src(c.w, c.h, KEL_COM_PF_FLOAT), tmp(c.h, c.w, KEL_COM_PF_FLOAT), dst(c.w, c.h, KEL_COM_PF_FLOAT);
    cv::Mat in(c.h, c.w, CV_32F);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) src.row<float>(y)[x] = in.at<float>(y, x) = d(rng);
    pass(kel_com_GaussPass_float, &tmp.img, &src.img, c.r, t.fc(), 3);
    pass(kel_com_GaussPass_float, &dst.img, &tmp.img, c.r, t.fc(), 2);
    cv::Mat k(2 * c.r + 1, 1, CV_64F);
    for (int i = 0; i < 2 * c.r + 1; ++i) k.at<double>(i) = t.f[i];
    cv::Mat in64, want;
    in.convertTo(in64, CV_64F);
    cv::sepFilter2D(in64, want, CV_64F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    double worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) worst = std::max(worst, std::fabs(dst.row<float>(y)[x] - want.at<double>(y, x)));
    EXPECT_LT(worst, 2e-4) << c.w << "x" << c.h << " r" << c.r;
  }
}

// The 8-bit pair keeps five fraction bits between the passes: the exact
// integer result, and within one unit of the real-valued filter.
TEST(GaussPass, Uint8PairExactAndNearSepFilter2D) {
  std::mt19937 rng(3);
  for (int r : {0, 1, 4, 20}) {
    const int w = 37, h = 23;
    Taps t(r, r / 2.0 + 0.5);
    Img src(w, h, KEL_COM_PF_UINT8), tmp(h, w, KEL_COM_PF_UINT16), dst(w, h, KEL_COM_PF_UINT8);
    cv::Mat in(h, w, CV_8U);
    cv::randu(in, 0, 256);
    for (int y = 0; y < h; ++y) memcpy(src.row<uint8_t>(y), in.ptr(y), w);
    pass(kel_com_GaussPass_uint8ToUint16, &tmp.img, &src.img, r, t.qc(), 4);
    pass(kel_com_GaussPass_uint16ToUint8, &dst.img, &tmp.img, r, t.qc(), 1);
    auto cl = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    std::vector<int> mid(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = 0;
        for (int j = -r; j <= r; ++j) s += t.q[j + r] * in.at<uint8_t>(y, cl(x + j, w));
        mid[y * w + x] = (s + 512) >> 10;
      }
    cv::Mat want;
    cv::sepFilter2D(in, want, CV_64F, t.cvKernel(), t.cvKernel(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    int bad = 0, far = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = 0;
        for (int j = -r; j <= r; ++j) s += t.q[j + r] * mid[cl(y + j, h) * w + x];
        int got = dst.row<uint8_t>(y)[x];
        bad += got != (s + (1 << 19)) >> 20;
        far += std::fabs(got - want.at<double>(y, x)) > 1.0;
        if (r == 0) bad += got != in.at<uint8_t>(y, x);
      }
    EXPECT_EQ(0, bad) << "r" << r;
    EXPECT_EQ(0, far) << "r" << r;
  }
}

// 16-bit data and two-channel data: radius 0 returns them exactly, a real
// kernel stays within one unit of OpenCV's filter, constants stay constant.
TEST(GaussPass, Uint16AndTwoChannelPairs) {
  std::mt19937 rng(5);
  const int w = 41, h = 29;
  for (int r : {0, 3, 14}) {
    Taps t(r, r / 2.0 + 0.5);
    // UINT16, random and constant
    for (bool constant : {false, true}) {
      Img src(w, h, KEL_COM_PF_UINT16), tmp(h, w, KEL_COM_PF_UINT16), dst(w, h, KEL_COM_PF_UINT16);
      cv::Mat in(h, w, CV_16U);
      if (constant) in = cv::Scalar(40000); else cv::randu(in, 0, 65536);
      for (int y = 0; y < h; ++y) memcpy(src.row<uint16_t>(y), in.ptr(y), 2 * w);
      pass(kel_com_GaussPass_uint16, &tmp.img, &src.img, r, t.qc(), 2);
      pass(kel_com_GaussPass_uint16, &dst.img, &tmp.img, r, t.qc(), 3);
      cv::Mat want;
      cv::sepFilter2D(in, want, CV_64F, t.cvKernel(), t.cvKernel(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
      int far = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) far += std::fabs(dst.row<uint16_t>(y)[x] - want.at<double>(y, x)) > 1.0;
      EXPECT_EQ(0, far) << "UINT16 r" << r;
    }
    // UINT88 laid out as UINT16 through an INT32 intermediate.
    Img src(w, h, KEL_COM_PF_UINT16), tmp(h, w, KEL_COM_PF_INT32), dst(w, h, KEL_COM_PF_UINT16);
    cv::Mat in(h, w, CV_8UC2);
    cv::randu(in, 0, 256);
    for (int y = 0; y < h; ++y) memcpy(src.row<uint8_t>(y), in.ptr(y), 2 * w);
    pass(kel_com_GaussPass_uint88ToInt32, &tmp.img, &src.img, r, t.qc(), 5);
    pass(kel_com_GaussPass_int32ToUint88, &dst.img, &tmp.img, r, t.qc(), 2);
    cv::Mat want;
    cv::sepFilter2D(in, want, CV_64F, t.cvKernel(), t.cvKernel(), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    int far = 0, changed = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 2 * w; ++x) {
        int got = dst.row<uint8_t>(y)[x];
        far += std::fabs(got - want.ptr<double>(y)[x]) > 1.0;
        changed += r == 0 && got != in.ptr<uint8_t>(y)[x];
      }
    EXPECT_EQ(0, far) << "UINT88 r" << r;
    EXPECT_EQ(0, changed);
  }
}

// A source view with padded rows is read through its stride; an empty band
// writes nothing.
TEST(GaussPass, PaddedSourceAndEmptyBand) {
  const int w = 10, h = 6, r = 2;
  Taps t(r, 1.0);
  Img wide(w + 7, h, KEL_COM_PF_UINT8), tmp(h, w, KEL_COM_PF_UINT16), tight(w, h, KEL_COM_PF_UINT8),
      tmp2(h, w, KEL_COM_PF_UINT16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w + 7; ++x) wide.row<uint8_t>(y)[x] = (uint8_t)(x < w ? 13 * x + 29 * y : 255);
  for (int y = 0; y < h; ++y) memcpy(tight.row<uint8_t>(y), wide.row<uint8_t>(y), w);
  kel_com_Image view;
  kel_com_Image_init(&view, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &wide.img, 0, 0, w, h));
  pass(kel_com_GaussPass_uint8ToUint16, &tmp.img, &view, r, t.qc(), 2);
  pass(kel_com_GaussPass_uint8ToUint16, &tmp2.img, &tight.img, r, t.qc(), 1);
  EXPECT_EQ(0, memcmp(tmp.img.plane[0], tmp2.img.plane[0], (size_t)w * h * 2));
  memset(tmp.img.plane[0], 0xA5, (size_t)w * h * 2);
  kel_com_GaussPassJob empty = {&tmp.img, &tight.img, r, t.qc(), 3, 3};
  EXPECT_EQ(KEL_COM_OK, kel_com_GaussPass_uint8ToUint16(&empty));
  for (int i = 0; i < w * h * 2; ++i) ASSERT_EQ(0xA5, tmp.img.plane[0][i]);
  kel_com_Image_destroy(&view);
}

}  // namespace
