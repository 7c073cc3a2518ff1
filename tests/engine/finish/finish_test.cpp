// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Finishing of the output: the noise reduction and sharpening of a rectangle
// against a floating-point model built with OpenCV's separable filter.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/filter/guided_filter.h"
#include "common/filter/plane_smoother.h"
#include "engine/finish/finish.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;
constexpr kel_com_PixelFormat kNV21 = KEL_COM_PF_YVU420_SEMIPLANAR;


// ---- Sharpening -----------------------------------------------------------

// Q15 taps of the five-tap Gaussian as the finishing forms them, from libm.
std::vector<double> Taps(double sigma) {
  double g[5], s = 0;
  for (int k = 0; k < 5; ++k) s += g[k] = std::exp(-(k - 2.0) * (k - 2.0) / (2 * sigma * sigma));
  int t[5], sum = 0;
  for (int k = 0; k < 5; ++k) sum += t[k] = static_cast<int>(32768.0 * g[k] / s + 1);
  t[2] += 32768 - sum;
  std::vector<double> out(5);
  for (int k = 0; k < 5; ++k) out[k] = t[k] / 32768.0;
  return out;
}

// The sharpened luma in floating point: difference of two separable blurs
// (edges replicated) in 1/32 luma steps, cored at 8/32, times amount / 8192.
cv::Mat Model(const cv::Mat& luma, bool landscape, double wide, double narrow, double amount) {
  const double along = 1.2, across = 1 / 1.2;
  const double hw = landscape ? wide * along : wide * across, vw = landscape ? wide * across : wide * along;
  const double hn = landscape ? narrow * along : narrow * across, vn = landscape ? narrow * across : narrow * along;
  cv::Mat f, bw, bn;
  luma.convertTo(f, CV_64F);
  cv::sepFilter2D(f, bw, CV_64F, cv::Mat(Taps(hw)), cv::Mat(Taps(vw)), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::sepFilter2D(f, bn, CV_64F, cv::Mat(Taps(hn)), cv::Mat(Taps(vn)), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::Mat out(luma.size(), CV_8U);
  for (int y = 0; y < luma.rows; ++y)
    for (int x = 0; x < luma.cols; ++x) {
      const double d = 32 * (bn.at<double>(y, x) - bw.at<double>(y, x));
      const double cored = d - std::max(-8.0, std::min(8.0, d));
      out.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(f.at<double>(y, x) + cored * amount / 8192.0);
    }
  return out;
}

cv::Mat LumaMat(const Img& m, const kel_com_Rect& r) {
  cv::Mat out(r.y1 - r.y0, r.x1 - r.x0, CV_8U);
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) out.at<uint8_t>(y - r.y0, x - r.x0) = m.at(x, y);
  return out;
}

// A textured picture: smooth shapes and fine noise, luma 16..240.
void Scene(Img& m, uint32_t seed) {
  std::mt19937 rng(seed);
  const int W = m.img.width, H = m.img.height;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double v = 128 + 70 * std::sin(x * 0.21 + seed) * std::cos(y * 0.17) + ((x / 9 + y / 7) % 2) * 30 - 15;
      m.at(x, y) = cv::saturate_cast<uint8_t>(v + static_cast<int>(rng() % 9) - 4);
    }
  for (int y = 0; y < m.chromaRows(); ++y)
    for (int x = 0; x < m.chromaBytes(); ++x) m.row(1, y)[x] = static_cast<uint8_t>(100 + rng() % 56);
}

std::vector<uint8_t> All(const Img& m) {
  std::vector<uint8_t> v = rtest::Luma(m);
  const std::vector<uint8_t> c = rtest::Chroma(m);
  v.insert(v.end(), c.begin(), c.end());
  return v;
}

TEST(Sharpen, MatchesTheSeparableModelInBothOrientations) {
  auto pool = rtest::MakePool(2);
  for (bool landscape : {true, false}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    const int W = landscape ? 96 : 60, H = landscape ? 60 : 96;
    Img m(W, H, kNV21);
    Scene(m, 3);
    // The rectangle's width is not a multiple of 8: both pixel paths run.
    const kel_com_Rect r = {6, 4, W - 5, H - 6};
    const double strength = 400;  // amount 200
    const cv::Mat original = LumaMat(m, r);
    const cv::Mat want = Model(original, landscape, 1.8, 1.2, 200);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &m.img, 1.8, 1.2, strength));
    const cv::Mat got = LumaMat(m, r);
    double worst;
    cv::Mat diff;
    cv::absdiff(got, want, diff);
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 2);
    EXPECT_GT(cv::countNonZero(got != original), got.total() / 4);
  }
}

TEST(Sharpen, ChangesOnlyLumaInsideTheRectangle) {
  auto pool = rtest::MakePool(2);
  Img m(80, 50, kNV21), before(80, 50, kNV21);
  Scene(m, 9);
  kel_com_Image_copy(&before.img, &m.img);
  const kel_com_Rect r = {10, 6, 66, 40};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &m.img, 1.8, 1.2, 300));
  int changedInside = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
      if (!inside) { ASSERT_EQ(before.at(x, y), m.at(x, y)) << x << "," << y; }
      changedInside += inside && before.at(x, y) != m.at(x, y);
    }
  EXPECT_GT(changedInside, 100);
  EXPECT_EQ(rtest::Chroma(before), rtest::Chroma(m));
}

TEST(Sharpen, IdentitiesAndRefusals) {
  auto pool = rtest::MakePool(2);
  Img m(64, 40, kNV21);
  Scene(m, 4);
  const std::vector<uint8_t> before = All(m);
  const kel_com_Rect r = {0, 0, 64, 40};
  // Strength 1: amount 0.
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &m.img, 1.8, 1.2, 1.0));
  EXPECT_EQ(before, All(m));
  // Empty rectangles are no failure and change nothing.
  const kel_com_Rect empty = {10, 10, 10, 30};
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &empty, &m.img, 1.8, 1.2, 500));
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_denoise(pool.get(), nullptr, rtest::Ctx(), &empty, &m.img, 41, 10));
  // Six pixels wide: the row filter refuses, nothing changes.
  const kel_com_Rect narrow = {20, 0, 26, 40};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &narrow, &m.img, 1.8, 1.2, 500));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_sharpen(nullptr, rtest::Ctx(), &narrow, &m.img, 1.8, 1.2, 500));
  EXPECT_EQ(before, All(m));
  // A rectangle outside the image.
  const kel_com_Rect outside = {40, 0, 72, 40};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &outside, &m.img, 1.8, 1.2, 500));
  EXPECT_EQ(before, All(m));
  // A flat area: every detail within the coring.
  Img flat(40, 24, kNV21);
  memset(flat.img.plane[0], 93, 40 * 24);
  for (int x = 0; x < 40; ++x) flat.at(x, 11) = 94;  // one level: 32/32 before blurring, cored away
  const std::vector<uint8_t> flatBefore = All(flat);
  const kel_com_Rect fr = {0, 0, 40, 24};
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &fr, &flat.img, 1.8, 1.2, 20));
  EXPECT_EQ(flatBefore, All(flat));
}

TEST(Sharpen, TwoBandsEqualOneForEveryHeight) {
  auto pool = rtest::MakePool(2);
  for (int H : {1, 2, 3, 4, 5, 7, 12, 33}) {
    SCOPED_TRACE(H);
    Img a(37, H, kNV21), b(37, H, kNV21);
    Scene(a, 11);
    kel_com_Image_copy(&b.img, &a.img);
    const kel_com_Rect r = {0, 0, 37, H};
    ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &a.img, 1.8, 1.2, 900));
    ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(nullptr, rtest::Ctx(), &r, &b.img, 1.8, 1.2, 900));
    EXPECT_EQ(rtest::Luma(b), rtest::Luma(a));
  }
}

TEST(Sharpen, HugeStrengthsHoldTheLargestSafeGain) {
  // Beyond an amount of 30727 the 16-bit sum of 8 x luma and the correction
  // would wrap; the gain is held there (UBSan watches the products).
  auto pool = rtest::MakePool(2);
  Img a(48, 32, kNV21), b(48, 32, kNV21);
  Scene(a, 5);
  kel_com_Image_copy(&b.img, &a.img);
  const kel_com_Rect r = {0, 0, 48, 32};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &a.img, 1.8, 1.2, 4.0e9));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &b.img, 1.8, 1.2, 2.0 * 30727));
  EXPECT_EQ(rtest::Luma(b), rtest::Luma(a));
  // The held gain still sharpens toward the model's direction: an edge gets
  // pushed apart, never wrapped to the opposite extreme.
  Img e(48, 32, kNV21);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) e.at(x, y) = x < 24 ? 60 : 190;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &r, &e.img, 1.8, 1.2, 4.0e9));
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(0, e.at(23, y));
    EXPECT_EQ(255, e.at(24, y));
  }
}

// ---- Noise reduction ------------------------------------------------------

TEST(Denoise, SmootherThenGuidedFilterWithHalfTheStrengthInsideTheRectangle) {
  auto pool = rtest::MakePool(2);
  auto sched = rtest::MakeScheduler(2);
  Img m(160, 120, kNV21), want(160, 120, kNV21);
  Scene(m, 21);
  kel_com_Image_copy(&want.img, &m.img);
  const kel_com_Rect r = {16, 8, 144, 112};

  // The same two filters run by hand on a copy, eps 5.0 for strength 10.
  {
    kel_com_Image view, luma;
    kel_com_Image_init(&view, rtest::Ctx());
    kel_com_Image_init(&luma, rtest::Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &want.img, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0));
    kel_com_PlaneSmoother s;
    kel_com_PlaneSmoother_init(&s, rtest::Ctx());
    kel_com_PlaneSmoother_setThreadPool(&s, pool.get());
    s.prepass = 0;
    s.level = 0;
    s.passes = 1;
    s.chromaThreshold = 5;
    ASSERT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_run(&s, &view, &view));
    kel_com_PlaneSmoother_destroy(&s);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewLuma(&luma, &want.img, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0));
    kel_com_GuidedFilter g;
    kel_com_GuidedFilter_init(&g, rtest::Ctx());
    kel_com_GuidedFilterConfig config;
    kel_com_GuidedFilterConfig_init(&config);
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_configure(&g, luma.width, luma.height, KEL_COM_PF_UINT8, &config));
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&g, &luma, &luma, 41, 5.0f));
    kel_com_GuidedFilter_destroy(&g);
    kel_com_Image_destroy(&luma);
    kel_com_Image_destroy(&view);
  }
  Img before(160, 120, kNV21);
  kel_com_Image_copy(&before.img, &m.img);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_denoise(pool.get(), sched.get(), rtest::Ctx(), &r, &m.img, 41, 10.0));
  EXPECT_EQ(All(want), All(m));
  EXPECT_NE(All(before), All(m));
  // Nothing outside the rectangle moved (luma; chroma rows of the rectangle).
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) { ASSERT_EQ(before.at(x, y), m.at(x, y)); }
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x)
      if (x < r.x0 || x >= r.x1 || y < r.y0 / 2 || y >= r.y1 / 2) { ASSERT_EQ(before.row(1, y)[x], m.row(1, y)[x]); }
}

TEST(Denoise, NoThreadButTheCallersTakesMemoryOfItsOwn) {
  // The smoother runs on a thread of its own and its wavefront's tiles hand
  // on their successors from the workers: none of them may go to the C
  // allocator, which would leave each thread an arena outliving it.
  auto pool = rtest::MakePool(3);
  auto sched = rtest::MakeScheduler(3);
  Img m(320, 200, kNV21), alone(320, 200, kNV21);
  Scene(m, 5);
  kel_com_Image_copy(&alone.img, &m.img);
  const kel_com_Rect r = {8, 8, 312, 192};
  kel_com_MemTesting_watchOffThread(1);
  const kel_com_Status st = kel_vc_Finish_denoise(pool.get(), sched.get(), rtest::Ctx(), &r, &m.img, 41, 8.0);
  const long offThread = kel_com_MemTesting_offThreadCount();
  kel_com_MemTesting_watchOffThread(0);
  ASSERT_EQ(KEL_COM_OK, st);
  EXPECT_EQ(0, offThread);
  // And the bytes are those of a run without workers.
  auto one = rtest::MakePool(1);
  auto oneSched = rtest::MakeScheduler(1);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_denoise(one.get(), oneSched.get(), rtest::Ctx(), &r, &alone.img, 41, 8.0));
  EXPECT_EQ(All(alone), All(m));
}

TEST(Denoise, FailuresReportTheirStatus) {
  Img m(96, 64, kNV21);
  Scene(m, 2);
  const std::vector<uint8_t> before = All(m);
  const kel_com_Rect r = {0, 0, 96, 64};
  // No pool for the smoother: refused before anything is written.
  EXPECT_EQ(KEL_COM_ERROR_SYSTEM, kel_vc_Finish_denoise(nullptr, nullptr, rtest::Ctx(), &r, &m.img, 41, 10));
  EXPECT_EQ(before, All(m));
  auto pool = rtest::MakePool(2);
  const kel_com_Rect outside = {0, 0, 97, 64};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_denoise(pool.get(), nullptr, rtest::Ctx(), &outside, &m.img, 41, 10));
  EXPECT_EQ(before, All(m));
  // A radius above 101 is the guided filter's refusal.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_denoise(pool.get(), nullptr, rtest::Ctx(), &r, &m.img, 102, 10));
}

}  // namespace
