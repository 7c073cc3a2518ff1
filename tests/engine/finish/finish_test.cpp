// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Finishing of the output: the content bounds against an exhaustive search of
// every rectangle of painted blocks, and the noise reduction and sharpening of
// a rectangle against a floating-point model built with OpenCV's separable
// filter.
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

static bool operator==(const kel_com_Rect& a, const kel_com_Rect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
static std::ostream& operator<<(std::ostream& o, const kel_com_Rect& r) {
  return o << "{" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << "}";
}

namespace {

using rtest::Img;
constexpr kel_com_PixelFormat kNV21 = KEL_COM_PF_YVU420_SEMIPLANAR;


kel_com_Rect Bounds(Img& m, kel_com_TaskScheduler* sched = nullptr) {
  kel_com_Rect r = {-1, -1, -1, -1};
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_findContentBounds(rtest::Ctx(), sched, &r, &m.img));
  return r;
}

// The largest all-valid rectangle of cells by trying every one; among equal
// areas the one whose bottom row comes first, then the one that ends first
// from the left, then the taller.
kel_com_Rect Exhaustive(const std::vector<std::vector<int>>& cells) {
  const int h = static_cast<int>(cells.size()), w = static_cast<int>(cells[0].size());
  long best = 0;
  kel_com_Rect r = {0, 0, 0, 0};
  for (int y1 = 1; y1 <= h; ++y1)
    for (int x1 = 1; x1 <= w; ++x1)
      for (int y0 = 0; y0 < y1; ++y0)  // taller first
        for (int x0 = x1 - 1; x0 >= 0; --x0) {
          bool ok = true;
          for (int y = y0; y < y1 && ok; ++y)
            for (int x = x0; x < x1 && ok; ++x) ok = cells[y][x] != 0;
          if (!ok) break;  // wider ones to the left contain this cell too
          const long area = static_cast<long>(y1 - y0) * (x1 - x0);
          if (area > best) {
            best = area;
            r = {x0 * 8, y0 * 8, x1 * 8, y1 * 8};
          }
        }
  return r;
}

TEST(ContentBounds, EqualsAnExhaustiveSearchOnRandomBlockMasks) {
  std::mt19937 rng(2027);
  auto sched = rtest::MakeScheduler(4);
  for (int trial = 0; trial < 150; ++trial) {
    const int cw = 1 + static_cast<int>(rng() % 13), ch = 1 + static_cast<int>(rng() % 9);
    // Partial blocks at the right and bottom, painted, must not count.
    const int W = cw * 8 + static_cast<int>(rng() % 8), H = ch * 8 + static_cast<int>(rng() % 8);
    const double density = 0.45 + 0.5 * (trial % 5) / 4.0;
    std::vector<std::vector<int>> cells(ch, std::vector<int>(cw));
    Img m(W, H, kNV21);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.at(x, y) = static_cast<uint8_t>(1 + rng() % 255);
    for (int i = 0; i < ch; ++i)
      for (int c = 0; c < cw; ++c) {
        cells[i][c] = std::uniform_real_distribution<double>(0, 1)(rng) < density;
        if (cells[i][c]) {
          // A valid block may be black inside: only its corners count.
          if (rng() % 4 == 0) m.at(8 * c + 3, 8 * i + 4) = 0;
        } else {
          const int corner = static_cast<int>(rng() % 4);
          m.at(8 * c + 7 * (corner & 1), 8 * i + 7 * (corner >> 1)) = 0;
        }
      }
    const kel_com_Rect want = Exhaustive(cells);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << cw << "x" << ch);
    EXPECT_EQ(want, Bounds(m));
    EXPECT_EQ(want, Bounds(m, sched.get()));
  }
}

TEST(ContentBounds, TiesKeepTheFirstBottomRowThenTheFirstRightEnd) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> cells;
    kel_com_Rect want;
  };
  const std::vector<Case> cases = {
      {"equal squares, the upper one ends first",
       {{0, 0, 0, 1, 1}, {0, 0, 0, 1, 1}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
       {24, 0, 40, 16}},
      {"equal squares on the same rows, the left one",
       {{1, 1, 0, 1, 1}, {1, 1, 0, 1, 1}},
       {0, 0, 16, 16}},
      {"a 1x2 column and a 2x1 row ending at the same cell: the taller",
       {{0, 1}, {1, 1}},
       {8, 0, 16, 16}},
      {"cells on mask rows 2 to 5",
       {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
       {0, 16, 24, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ch = static_cast<int>(c.cells.size()), cw = static_cast<int>(c.cells[0].size());
    Img m(cw * 8, ch * 8, kNV21);
    for (int y = 0; y < ch * 8; ++y)
      for (int x = 0; x < cw * 8; ++x) m.at(x, y) = c.cells[y / 8][x / 8] ? 200 : 0;
    EXPECT_EQ(c.want, Bounds(m));
    EXPECT_EQ(c.want, Exhaustive(c.cells));
  }
}

TEST(ContentBounds, WholeImagesBandsAndFailures) {
  {
    Img black(64, 48, kNV21);
    memset(black.img.plane[0], 0, 64 * 48);
    EXPECT_EQ((kel_com_Rect{0, 0, 0, 0}), Bounds(black));
  }
  {
    Img full(1001, 601, kNV21);
    for (int y = 0; y < 601; ++y) memset(full.row(0, y), 90, 1001);
    EXPECT_EQ((kel_com_Rect{0, 0, 1000, 600}), Bounds(full));
  }
  {
    Img band(80, 64, kNV21);
    for (int y = 0; y < 64; ++y) memset(band.row(0, y), y < 3 ? 0 : 77, 80);
    EXPECT_EQ((kel_com_Rect{0, 8, 80, 64}), Bounds(band));
  }
  {
    // Smaller than one block: nothing to find, nothing to fail.
    Img tiny(7, 5, kNV21);
    memset(tiny.img.plane[0], 50, 35);
    EXPECT_EQ((kel_com_Rect{0, 0, 0, 0}), Bounds(tiny));
  }
  {
    // A failed allocation leaves the bounds as they were.
    Img m(64, 64, kNV21);
    memset(m.img.plane[0], 50, 64 * 64);
    for (int n = 1; n <= 3; ++n) {
      kel_com_Rect r = {1, 2, 3, 4};
      kel_com_MemTesting_failAfter(n, 0);
      const kel_com_Status st = kel_vc_Finish_findContentBounds(rtest::Ctx(), nullptr, &r, &m.img);
      kel_com_MemTesting_failAfter(0, 0);
      if (st == KEL_COM_OK) {
        EXPECT_EQ((kel_com_Rect{0, 0, 64, 64}), r);
      } else {
        EXPECT_EQ((kel_com_Rect{1, 2, 3, 4}), r) << "failure " << n;
      }
    }
  }
}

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
  EXPECT_NE(KEL_COM_OK, kel_vc_Finish_sharpen(pool.get(), rtest::Ctx(), &outside, &m.img, 1.8, 1.2, 500));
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
