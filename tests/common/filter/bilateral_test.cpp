// Bilateral smoothing by intensity levels: the full form against a double
// model of its levels, window 1 as the identity, a huge sigma as OpenCV's
// double box filter; the quarter form against a double model of its cells
// and expansion; a noisy step through both the full and quarter forms; the
// reduced-size wrappers on flat and textured images; refusals and the
// quarter form's empty levels; the full form on pools of 1 to 4 workers
// against no pool.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/bilateral.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_gauss_test::Img;

cv::Mat matOf(Img& img) { return cv::Mat(img.img.height, img.img.width, CV_8UC1, img.img.plane[0], img.img.stride[0]); }

int windowOf(int w, int h, int q15) { return ((((int)std::sqrt((double)w * h)) * q15 >> 15) + 1) | 1; }

cv::Mat box2(const cv::Mat& in, int b, bool normalise) {
  cv::Mat a, out;
  cv::boxFilter(in, a, CV_64F, cv::Size(b, b), cv::Point(-1, -1), normalise, cv::BORDER_REPLICATE);
  cv::boxFilter(a, out, CV_64F, cv::Size(b, b), cv::Point(-1, -1), normalise, cv::BORDER_REPLICATE);
  return out;
}

// The nine levels in double precision.
cv::Mat levelsModel(Img& src, Img& guide, int q15, double sigma) {
  const int w = src.img.width, h = src.img.height, b = windowOf(w, h, q15);
  const double k = 1.0 / (2 * sigma * sigma);
  cv::Mat s, g, N = cv::Mat::zeros(h, w, CV_64F), D = cv::Mat::zeros(h, w, CV_64F);
  matOf(src).convertTo(s, CV_64F);
  matOf(guide).convertTo(g, CV_64F);
  for (int L = 0; L <= 256; L += 32) {
    cv::Mat r(h, w, CV_64F), t(h, w, CV_64F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double gv = g.at<double>(y, x);
        r.at<double>(y, x) = std::exp(-(gv - L) * (gv - L) * k) * 255 + 1e-9;
        t.at<double>(y, x) = std::abs(gv - L) < 32 ? 32 - std::abs(gv - L) : 1e-9;
      }
    N += t.mul(box2(r.mul(s), b, false));
    D += t.mul(box2(r, b, false));
  }
  return N / D;
}

// The quarter form in double precision: range-weighted sums per 4x4 cell
// (the last qw mod 4 cells of a row from their first column only, four times
// weighted), six box sums per image, and the expansion by four-row groups of
// the full-resolution bands, bilinear inside and nearest at the borders.
cv::Mat quarterModel(Img& src, Img& guide, int q15, double sigma) {
  const int w = src.img.width, h = src.img.height, qw = (w + 3) / 4, qh = (h + 3) / 4;
  const int b = ((((int)std::sqrt((double)(qw * qw + qh * qh))) * q15 >> 15) + 1) | 1;
  const float c = 1.0f / (2.0f * (float)sigma * (float)sigma);
  int table[64];
  for (int k = 0; k < 32; ++k) {
    table[k] = (int)(std::exp(-(double)(8 * k) * (8 * k) * c) * 255);
    table[32 + k] = (int)(std::exp(-(double)(8 * k + 8) * (8 * k + 8) * c) * 255);
  }
  auto S = [&](int x, int y) { return (int)src.row(y)[x]; };
  auto G = [&](int x, int y) { return (int)guide.row(y)[x]; };
  auto rangeWeight = [&](int g, int L) {
    const int d = std::abs(g - L);
    return ((d % 8) * table[32 + d / 8] + (8 - d % 8) * table[d / 8]) >> 5;
  };
  const int band = ((h + 7) / 8 + 3) & ~3, n8 = (w - 2) & ~7, n4 = (w - 2) & ~3;
  cv::Mat N = cv::Mat::zeros(h, w, CV_64F), D = cv::Mat::zeros(h, w, CV_64F);
  for (int L = 0; L <= 252; L += 42) {
    cv::Mat q1 = cv::Mat::zeros(qh, qw, CV_64F), q2 = cv::Mat::zeros(qh, qw, CV_64F);
    for (int j = 0; j < qh; ++j)
      for (int i = 0; i < qw; ++i)
        for (int r = 0; r < 4; ++r) {
          const int y = std::min(4 * j + r, h - 1);
          const bool firstColumnOnly = i >= qw - qw % 4;
          for (int k = 0; k < (firstColumnOnly ? 1 : 4); ++k) {
            const int x = std::min(4 * i + k, w - 1), wt = rangeWeight(G(x, y), L) * (firstColumnOnly ? 4 : 1);
            q1.at<double>(j, i) += wt * S(x, y);
            q2.at<double>(j, i) += wt;
          }
        }
    for (int pass = 0; pass < 6; ++pass) {
      cv::boxFilter(q1, q1, CV_64F, cv::Size(b, b), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
      cv::boxFilter(q2, q2, CV_64F, cv::Size(b, b), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    }
    for (int y = 0; y < h; ++y) {
      // The group of the row: the two border jobs, else a four-row group
      // counted from the first row of its band.
      int y0, rows;
      if (y < 2 || y >= h - 2) {
        y0 = y < 2 ? 0 : h - 2, rows = 2;
      } else {
        const int start = 2 + (y - 2) / band * band, end = std::min(start + band, h - 2);
        y0 = start + (y - start) / 4 * 4, rows = std::min(4, end - y0);
      }
      const int j = y0 >> 2, l = y - y0;
      for (int x = 0; x < w; ++x) {
        double e1, e2;
        auto take = [&](int m) { e1 = q1.at<double>(j, m), e2 = q2.at<double>(j, m); };
        if (rows < 4) {
          take(x < 2 ? 0 : x < n4 + 2 ? (x - 2) / 4 : n4 / 4);
        } else if (x < 2 || x >= n8 + 2) {
          take(x < 2 ? 0 : n8 / 4);
        } else {
          const int m = (x - 2) / 4, k = (x - 2) % 4, j1 = std::min(j + 1, qh - 1);
          const double v0 = (7 - 2 * l) / 8.0, v1 = (2 * l + 1) / 8.0, h0 = (7 - 2 * k) / 8.0, h1 = (2 * k + 1) / 8.0;
          auto bil = [&](const cv::Mat& q) {
            return v0 * (h0 * q.at<double>(j, m) + h1 * q.at<double>(j, m + 1)) +
                   v1 * (h0 * q.at<double>(j1, m) + h1 * q.at<double>(j1, m + 1));
          };
          e1 = bil(q1), e2 = bil(q2);
        }
        const int t = std::max(0, 42 - std::abs(G(x, y) - L));
        N.at<double>(y, x) += t * e1;
        D.at<double>(y, x) += t * e2;
      }
    }
  }
  return N / D;
}

int worstDiff(Img& out, const cv::Mat& want) {
  int worst = 0;
  for (int y = 0; y < want.rows; ++y)
    for (int x = 0; x < want.cols; ++x)
      worst = std::max(worst, std::abs(out.row(y)[x] - (int)std::clamp(want.at<double>(y, x), 0.0, 255.0)));
  return worst;
}

using BilateralTest = kel_test::OpsTest;

TEST_F(BilateralTest, LevelsMatchTheModel) {
  kel_test::Pool pool(&ctx_, 3, 8);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  const int w = 45, h = 37;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(1);
  guide.randomize(2);
  // Guide values on a level, and 255, which mixes levels 224 (weight 1) and 256 (31).
  for (int x = 0; x < w; ++x) guide.row(0)[x] = 255, guide.row(1)[x] = (uint8_t)(32 * (x % 8));
  for (double sigma : {12.0, 40.0}) {
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &guide.img, 3000, sigma));
    EXPECT_LE(worstDiff(dst, levelsModel(src, guide, 3000, sigma)), 1) << "sigma " << sigma;
  }
}

// Pools of 1 to 4 workers give the bytes of the call without a pool: odd
// sizes, the smallest images, images of one to three stretches of rows with
// windows from one row to 257 (whose first stretch completes no row) on pools
// of 2 and 4, a window as large as the image holds and one larger (refused
// alike), in place over the guide on 4 workers, and a failed allocation,
// which leaves the destination as it was.
TEST_F(BilateralTest, LevelsOnPoolsEqualNoPool) {
  struct Case {
    int w, h, q15;
    double sigma;
  };
  const Case cases[] = {{97, 61, 3000, 20.0},  {61, 97, 9000, 6.0},   {1, 1, 0, 20.0},     {2, 1, 0, 20.0},
                        {3, 3, 20000, 20.0},   {1, 7, 0, 1e6},        {13, 9, 30000, 20.0}, {40, 11, 14000, 40.0},
                        {70, 300, 12000, 9.0}, {24, 700, 2000, 15.0}, {257, 300, 30284, 25.0}};
  std::vector<std::unique_ptr<kel_test::Pool>> pools;
  for (int workers = 1; workers <= 4; ++workers) pools.emplace_back(new kel_test::Pool(&ctx_, workers, workers + 1));
  for (const Case& c : cases) {
    Img src(c.w, c.h, KEL_COM_PF_UINT8), guide(c.w, c.h, KEL_COM_PF_UINT8), want(c.w, c.h, KEL_COM_PF_UINT8);
    src.randomize(c.w * 131 + c.h);
    guide.randomize(c.w * 7 + c.h);
    want.randomize(3);
    const std::vector<uint8_t> before = want.bytes();
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    const kel_com_Status st =
        kel_com_ImageOps_bilateralLevels(&ops_, &want.img, &src.img, &guide.img, c.q15, c.sigma);
    for (auto& pool : pools) {
      // The tall images (several stretches) on pools of 2 and 4 workers.
      if (c.h > 100 && pool->p.threads % 2 != 0) continue;
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.q15) + " workers " +
                   std::to_string(pool->p.threads));
      kel_com_ImageOps_setThreadPool(&ops_, &pool->p);
      Img got(c.w, c.h, KEL_COM_PF_UINT8);
      got.setBytes(before);
      EXPECT_EQ(kel_com_ImageOps_bilateralLevels(&ops_, &got.img, &src.img, &guide.img, c.q15, c.sigma), st);
      EXPECT_EQ(want.bytes(), got.bytes());
      if (st != KEL_COM_OK || pool->p.threads != 4) continue;
      got.setBytes(guide.bytes());
      ASSERT_EQ(kel_com_ImageOps_bilateralLevels(&ops_, &got.img, &src.img, &got.img, c.q15, c.sigma), KEL_COM_OK);
      EXPECT_EQ(want.bytes(), got.bytes()) << "in place over the guide";
    }
  }
  kel_com_ImageOps_setThreadPool(&ops_, &pools[3]->p);
  Img src(97, 61, KEL_COM_PF_UINT8), dst(97, 61, KEL_COM_PF_UINT8);
  src.randomize(5);
  dst.randomize(6);
  const std::vector<uint8_t> before = dst.bytes();
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &src.img, 3000, 20.0));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(before, dst.bytes());
}

TEST_F(BilateralTest, WindowOneIsTheIdentity) {
  const int w = 30, h = 20;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(3), guide.randomize(4);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &guide.img, 0, 10.0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d = src.row(y)[x] - dst.row(y)[x];
      ASSERT_TRUE(d == 0 || d == 1) << x << "," << y;  // the float quotient truncated
    }
}

TEST_F(BilateralTest, HugeSigmaIsTheNormalisedDoubleBox) {
  const int w = 40, h = 33, q15 = 6000;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(5);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &src.img, q15, 1e6));
  cv::Mat s;
  matOf(src).convertTo(s, CV_64F);
  EXPECT_LE(worstDiff(dst, box2(s, windowOf(w, h, q15), true)), 1);
}

// Noise far below the step's height: both forms smooth the flat areas and
// keep the step.
TEST_F(BilateralTest, NoisyStepKeepsItsEdge) {
  kel_test::Pool pool(&ctx_, 4, 16);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  const int w = 64, h = 48;
  Img src(w, h, KEL_COM_PF_UINT8);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.row(y)[x] = (uint8_t)((x < w / 2 ? 60 : 190) + (int)(rng() % 17) - 8);
  auto stats = [&](Img& img, int x0, int x1, double* mean, double* sd) {
    double s = 0, q = 0, n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = x0; x < x1; ++x) s += img.row(y)[x], q += img.row(y)[x] * img.row(y)[x], ++n;
    *mean = s / n, *sd = std::sqrt(q / n - *mean * *mean);
  };
  double m0, sd0;
  stats(src, 2, w / 2 - 8, &m0, &sd0);
  for (int quarter = 0; quarter < 2; ++quarter) {
    SCOPED_TRACE(quarter ? "quarter" : "full");
    Img dst(w, h, KEL_COM_PF_UINT8);
    ASSERT_EQ(KEL_COM_OK, quarter ? kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &dst.img, &src.img, &src.img,
                                                                            4000, 20.0)
                                  : kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &src.img, 4000, 20.0));
    double m, sd;
    stats(dst, 2, w / 2 - 8, &m, &sd);
    EXPECT_LT(sd, sd0 / 2);
    EXPECT_NEAR(m, 60, 3);
    stats(dst, w / 2 + 8, w - 2, &m, &sd);
    EXPECT_NEAR(m, 190, 3);
    double left, right, unused;
    stats(dst, w / 2 - 1, w / 2, &left, &unused);
    stats(dst, w / 2, w / 2 + 1, &right, &unused);
    EXPECT_LT(left, 80);
    EXPECT_GT(right, 170);
  }
}

TEST_F(BilateralTest, QuarterMatchesTheModel) {
  kel_test::Pool pool(&ctx_, 3, 8);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  // 50 wide: 13 quarter cells a row, the last from its first column; 38 high:
  // interior bands of 8 rows and a last band of two.
  const int w = 50, h = 38;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(11);
  guide.randomize(12);
  // Guide values on a level, and 252..255, which only level 252 weighs.
  for (int x = 0; x < w; ++x) guide.row(0)[x] = (uint8_t)(252 + x % 4), guide.row(5)[x] = (uint8_t)(42 * (x % 7));
  for (double sigma : {15.0, 60.0}) {
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &dst.img, &src.img, &guide.img, 6000, sigma));
    EXPECT_LE(worstDiff(dst, quarterModel(src, guide, 6000, sigma)), 1) << "sigma " << sigma;
  }
}

TEST_F(BilateralTest, ReducedWrappersKeepAFlatImage) {
  const int w = 50, h = 40;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  memset(src.img.plane[0], 133, (size_t)src.img.stride[0] * h);
  for (auto fn : {kel_com_ImageOps_bilateralLevelsHalf, kel_com_ImageOps_bilateralLevelsThird}) {
    ASSERT_EQ(KEL_COM_OK, fn(&ops_, &dst.img, &src.img, &src.img, 5000, 15.0));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_NEAR(133, dst.row(y)[x], 1);
  }
}

// On texture with a guide of its own: each wrapper is the full form on
// reduced copies of source and guide (window from the reduced area),
// enlarged to a destination of yet another size.
TEST_F(BilateralTest, ReducedWrappersOnATexturedImage) {
  const int w = 50, h = 40;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), dst(44, 37, KEL_COM_PF_UINT8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      src.row(y)[x] = (uint8_t)(128 + 100 * std::sin(x * 0.7) * std::cos(y * 0.45));
      guide.row(y)[x] = (uint8_t)((x / 6 + y / 5) % 2 ? 200 : 40);
    }
  struct Case {
    const char* name;
    kel_com_Status (*fn)(kel_com_ImageOps*, kel_com_Image*, const kel_com_Image*, const kel_com_Image*, int32_t, double);
    int factor;
  } cases[] = {{"half", kel_com_ImageOps_bilateralLevelsHalf, 2}, {"third", kel_com_ImageOps_bilateralLevelsThird, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Img a(w / c.factor, h / c.factor, KEL_COM_PF_UINT8), g(w / c.factor, h / c.factor, KEL_COM_PF_UINT8);
    Img want(44, 37, KEL_COM_PF_UINT8);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, &a.img, &src.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, &g.img, &guide.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_bilateralLevels(&ops_, &a.img, &a.img, &g.img, 5000, 25.0));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, &want.img, &a.img));
    ASSERT_EQ(KEL_COM_OK, c.fn(&ops_, &dst.img, &src.img, &guide.img, 5000, 25.0));
    EXPECT_EQ(want.bytes(), dst.bytes());
    // The texture survives: the result is no flat image.
    const std::vector<uint8_t> bytes = dst.bytes();
    EXPECT_GT(*std::max_element(bytes.begin(), bytes.end()) - *std::min_element(bytes.begin(), bytes.end()), 60);
  }
}

// With a sigma so small that only guide values on a level weigh, a guide
// between levels leaves nothing to divide: such pixels keep their value.
TEST_F(BilateralTest, QuarterEmptyLevelsKeepTheSource) {
  const int w = 20, h = 16;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(8);
  memset(guide.img.plane[0], 100, (size_t)guide.img.stride[0] * h);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &dst.img, &src.img, &guide.img, 4000, 0.5));
  EXPECT_EQ(src.bytes(), dst.bytes());
}

TEST_F(BilateralTest, RefusalsAndFailuresLeaveTheDestination) {
  Img src(20, 16, KEL_COM_PF_UINT8), dst(20, 16, KEL_COM_PF_UINT8), other(21, 16, KEL_COM_PF_UINT8);
  Img low(20, 3, KEL_COM_PF_UINT8), thin(1, 16, KEL_COM_PF_UINT8);
  src.randomize(1);
  memset(dst.img.plane[0], 3, (size_t)dst.img.stride[0] * 16);
  const std::vector<uint8_t> before = dst.bytes();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &other.img, 3000, 10.0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &low.img, &low.img, &low.img, 3000, 10.0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &thin.img, &thin.img, &thin.img, 3000, 10.0));
  for (int quarter = 0; quarter < 2; ++quarter) {
    memset(dst.img.plane[0], 3, (size_t)dst.img.stride[0] * 16);
    for (int n = 1;; ++n) {
      kel_com_MemTesting_failAfter(n, 0);
      const kel_com_Status st =
          quarter ? kel_com_ImageOps_bilateralLevelsQuarter(&ops_, &dst.img, &src.img, &src.img, 3000, 10.0)
                  : kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &src.img, 3000, 10.0);
      kel_com_MemTesting_failAfter(0, 0);
      if (st == KEL_COM_OK) break;
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "allocation " << n;
      EXPECT_EQ(before, dst.bytes()) << "allocation " << n;
      ASSERT_LT(n, 400);  // every box sum allocates its own scratch
    }
  }
}

}  // namespace
