// kel-test-libs: kel_opencv
// Block matcher and its quality measures: frames of a textured scene warped
// by OpenCV with known translations, similarities and affine maps, the frame
// plan, the patch search's tie rule, refusals, and the measures' identities.
#include "engine/alignkit/block_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "tests/support/synthetic_scene.h"

namespace {

// Copies a grey picture into level 0 of one of the matcher's sets.
void place(kel_com_Image* level0, const cv::Mat& m) {
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(level0, m.cols, m.rows, nullptr, KEL_COM_PF_UINT8));
  for (int y = 0; y < m.rows; ++y) memcpy(level0->plane[0] + (size_t)y * level0->stride[0], m.ptr(y), m.cols);
}

struct Matcher {
  kel_vc_BlockMatcher m;
  explicit Matcher(int32_t id = 6) {
    kel_vc_BlockMatcher_init(&m, nullptr);
    m.modelId = id;
  }
  ~Matcher() { kel_vc_BlockMatcher_teardown(&m); }
  // Frames of w x h reduced by k to the work size; the plan used throughout.
  kel_com_Status plan(int32_t maxSide, int32_t w, int32_t h, int32_t minReduction) {
    m.minReduction = minReduction;
    kel_vc_BlockMatcher_setFrameSize(&m, maxSide, w, h);
    EXPECT_EQ(0, kel_vc_BlockMatcher_planLevels(&m, 40, 160, 40, 3, 25));
    return kel_vc_BlockMatcher_setup(&m);
  }
  kel_com_Status feed(const cv::Mat& frame) {
    cv::Mat work;
    cv::resize(frame, work, cv::Size(m.workWidth, m.workHeight), 0, 0, cv::INTER_AREA);
    place(&m.current[0], work);
    return kel_vc_BlockMatcher_estimate(&m, nullptr, nullptr);
  }
};

cv::Mat noisy(const cv::Mat& m, unsigned seed) {
  cv::Mat n(m.size(), CV_16S), out;
  cv::theRNG().state = seed;
  cv::randn(n, 0, 2.0);
  cv::Mat s;
  m.convertTo(s, CV_16S);
  s += n;
  s.convertTo(out, CV_8U);
  return out;
}

// The previous frame is the w x h crop at (ox, oy); the current one shows the
// point p of the previous frame at T p.
void framePair(const cv::Mat& pic, int w, int h, const cv::Matx23d& T, cv::Mat* prev, cv::Mat* cur) {
  const int ox = (pic.cols - w) / 2, oy = (pic.rows - h) / 2;
  *prev = noisy(pic(cv::Rect(ox, oy, w, h)).clone(), 1);
  cv::Matx23d g = T;
  g(0, 2) -= T(0, 0) * ox + T(0, 1) * oy;
  g(1, 2) -= T(1, 0) * ox + T(1, 1) * oy;
  cv::Mat warped;
  cv::warpAffine(pic, warped, cv::Mat(g), cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  *cur = noisy(warped, 2);
}

cv::Matx23d about(double w, double h, double a, double b, double c, double d, double tx, double ty) {
  // The linear part acts about the frame centre.
  const double cx = w / 2, cy = h / 2;
  return {a, b, cx - a * cx - b * cy + tx, c, d, cy - c * cx - d * cy + ty};
}

TEST(BlockMatcher, RecoversKnownWarpsAtTheFrameCorners) {
  const cv::Mat pic = kel_test::scenePicture(560, 440, 21);
  const double r = 2.0 * M_PI / 180, s = 1.03;
  struct Case {
    const char* name;
    int32_t id;
    int32_t frameW, frameH, maxSide, minReduction;  // reduction k = frame / work
    cv::Matx23d (*truth)(double, double);
  } cases[] = {
      {"translation, id 2", 2, 320, 240, 320, 1, [](double w, double h) { return about(w, h, 1, 0, 0, 1, 6, -4); }},
      {"translation, id 6", 6, 320, 240, 320, 1, [](double w, double h) { return about(w, h, 1, 0, 0, 1, -9, 5); }},
      {"similarity, id 4", 4, 320, 240, 320, 1,
       [](double w, double h) {
         const double r = 2.0 * M_PI / 180, s = 1.03;
         return about(w, h, s * std::cos(r), s * std::sin(r), -s * std::sin(r), s * std::cos(r), 3, 2);
       }},
      {"similarity, id 6", 6, 320, 240, 320, 1,
       [](double w, double h) {
         const double r = -1.5 * M_PI / 180;
         return about(w, h, std::cos(r), std::sin(r), -std::sin(r), std::cos(r), -2, 4);
       }},
      {"affine, id 6", 6, 320, 240, 320, 1, [](double w, double h) { return about(w, h, 1.02, 0.03, -0.02, 0.98, 4, -3); }},
      // Frames reduced by 2 into a 240 x 180 work image: the region and level
      // conversions at work.
      {"affine, reduced", 6, 480, 360, 240, 2, [](double w, double h) { return about(w, h, 1.01, -0.02, 0.025, 0.99, -6, 3); }},
  };
  (void)r, (void)s;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Matcher mt(k.id);
    ASSERT_EQ(KEL_COM_OK, mt.plan(k.maxSide, k.frameW, k.frameH, k.minReduction));
    const cv::Matx23d T = k.truth(k.frameW, k.frameH);
    cv::Mat prev, cur;
    framePair(pic, k.frameW, k.frameH, T, &prev, &cur);
    ASSERT_EQ(KEL_COM_OK, mt.feed(prev));
    EXPECT_EQ(0x8000, mt.m.result.a);
    EXPECT_EQ(0, mt.m.result.tx);
    ASSERT_EQ(KEL_COM_OK, mt.feed(cur));
    const kel_vc_AffineQ15& A = *(const kel_vc_AffineQ15*)mt.m.modelA;
    const double k2 = (double)k.frameW / mt.m.workWidth;
    for (double x : {0.0, k.frameW - 1.0})
      for (double y : {0.0, k.frameH - 1.0}) {
        const double ex = T(0, 0) * x + T(0, 1) * y + T(0, 2), ey = T(1, 0) * x + T(1, 1) * y + T(1, 2);
        const double gx = (A.a * x + A.b * y + A.tx) / 32768.0, gy = (A.c * x + A.d * y + A.ty) / 32768.0;
        EXPECT_NEAR(gx, ex, 0.5 * k2) << "corner " << x << ", " << y;
        EXPECT_NEAR(gy, ey, 0.5 * k2) << "corner " << x << ", " << y;
      }
    EXPECT_GT(kel_vc_BlockMatcher_getTotalWeight(&mt.m), 0);
  }
}

double toDouble(kel_com_SoftDouble s) {
  double d;
  memcpy(&d, &s, sizeof d);
  return d;
}

// The largest corner distance between model A (a Q15 affine) and the truth.
double cornerError(const kel_vc_BlockMatcher& m, const cv::Matx23d& T, int w, int h) {
  const kel_vc_AffineQ15& A = *(const kel_vc_AffineQ15*)m.modelA;
  double worst = 0;
  for (double x : {0.0, w - 1.0})
    for (double y : {0.0, h - 1.0}) {
      const double ex = T(0, 0) * x + T(0, 1) * y + T(0, 2), ey = T(1, 0) * x + T(1, 1) * y + T(1, 2);
      const double gx = (A.a * x + A.b * y + A.tx) / 32768.0, gy = (A.c * x + A.d * y + A.ty) / 32768.0;
      worst = std::max(worst, std::max(std::abs(gx - ex), std::abs(gy - ey)));
    }
  return worst;
}

TEST(BlockMatcher, InitialMotionReachesBeyondTheCoarseSearch) {
  const cv::Mat pic = kel_test::scenePicture(700, 500, 12);
  const cv::Matx23d T = about(320, 240, 1, 0, 0, 1, 95, -30);
  cv::Mat prev, cur;
  framePair(pic, 320, 240, T, &prev, &cur);
  kel_vc_AffineQ15 guess;
  kel_vc_AffineQ15_setIdentity(&guess);
  kel_vc_AffineQ15_translate(&guess, 92, -27);
  for (int withGuess = 0; withGuess < 2; ++withGuess) {
    Matcher mt;
    ASSERT_EQ(KEL_COM_OK, mt.plan(320, 320, 240, 1));
    mt.feed(prev);
    cv::Mat work = cur.clone();
    place(&mt.m.current[0], work);
    ASSERT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_estimate(&mt.m, withGuess ? &guess : nullptr, nullptr));
    if (withGuess)
      EXPECT_LT(cornerError(mt.m, T, 320, 240), 0.5);
    else
      EXPECT_GT(cornerError(mt.m, T, 320, 240), 5.0);  // 95 pixels is past the coarsest search
  }
}

TEST(BlockMatcher, TranslationVoteAndKeyFrame) {
  const cv::Mat pic = kel_test::scenePicture(560, 440, 13);
  const cv::Matx23d T = about(320, 240, 1, 0, 0, 1, 7, -5);
  cv::Mat prev, cur;
  framePair(pic, 320, 240, T, &prev, &cur);
  {
    // Every spread is below this threshold: each level votes for a shift.
    Matcher mt;
    mt.m.spreadThreshold = 0x7fffffff;
    ASSERT_EQ(KEL_COM_OK, mt.plan(320, 320, 240, 1));
    mt.feed(prev);
    ASSERT_EQ(KEL_COM_OK, mt.feed(cur));
    EXPECT_EQ(0x8000, mt.m.result.a);
    EXPECT_EQ(0, mt.m.result.b);
    EXPECT_EQ(7 * 32768, mt.m.result.tx);
    EXPECT_EQ(-5 * 32768, mt.m.result.ty);
  }
  {
    // A key frame that is the previous frame, at a known identity motion:
    // its features join the fit and carry weight.
    Matcher mt;
    ASSERT_EQ(KEL_COM_OK, mt.plan(320, 320, 240, 1));
    mt.feed(prev);
    place(&mt.m.key[0], prev);
    place(&mt.m.current[0], cur);
    kel_vc_AffineQ15 id;
    kel_vc_AffineQ15_setIdentity(&id);
    ASSERT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_estimate(&mt.m, nullptr, &id));
    EXPECT_LT(cornerError(mt.m, T, 320, 240), 0.5);
    int32_t keyWeight = 0;
    for (int i = 0; i < mt.m.keyFeatures[0].count; ++i) keyWeight += mt.m.keyFeatures[0].items[i].reserved1[1];
    EXPECT_GT(keyWeight, 0);
  }
}

TEST(BlockMatcher, RowQuadraticModel) {
  // x' = x + 2e-4 y^2 - 0.02 y + 4, y' = y + 3: a shear that grows down the
  // frame, rendered by remapping through its inverse.
  const cv::Mat pic = kel_test::scenePicture(560, 440, 14);
  const int w = 320, h = 240, ox = 120, oy = 100;
  auto fx = [](double y) { return 2e-4 * y * y - 0.02 * y + 4; };
  cv::Mat mapx(h, w, CV_32F), mapy(h, w, CV_32F);
  for (int yp = 0; yp < h; ++yp)
    for (int xp = 0; xp < w; ++xp) {
      const double y = yp - 3.0;
      mapx.at<float>(yp, xp) = (float)(xp - fx(y) + ox);
      mapy.at<float>(yp, xp) = (float)(y + oy);
    }
  cv::Mat cur, prev = noisy(pic(cv::Rect(ox, oy, w, h)).clone(), 1);
  cv::remap(pic, cur, mapx, mapy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  cur = noisy(cur, 2);
  Matcher mt(7);
  ASSERT_EQ(KEL_COM_OK, mt.plan(320, w, h, 1));
  mt.feed(prev);
  ASSERT_EQ(KEL_COM_OK, mt.feed(cur));
  const kel_vc_RowQuadModel& q = *(const kel_vc_RowQuadModel*)mt.m.modelA;
  for (double y : {0.0, 60.0, 120.0, 180.0, 239.0}) {
    const double gx = toDouble(q.c0) * y * y + toDouble(q.c1) * y + toDouble(q.c2);
    const double gy = toDouble(q.d0) * y * y + toDouble(q.d1) * y + toDouble(q.d2);
    EXPECT_NEAR(fx(y), gx, 0.5) << y;
    EXPECT_NEAR(y + 3, gy, 0.5) << y;
  }
}

TEST(BlockMatcher, TooFewMatchesKeepTheCoarseShift) {
  // Without enough weighted matches no level fits: the result is the
  // coarsest search's whole-pixel shift, doubled per level.
  const cv::Mat pic = kel_test::scenePicture(480, 360, 4);
  Matcher mt;
  mt.m.minMatches = 1 << 20;
  ASSERT_EQ(KEL_COM_OK, mt.plan(320, 320, 240, 1));
  cv::Mat prev, cur;
  framePair(pic, 320, 240, about(320, 240, 1, 0, 0, 1, 17, -9), &prev, &cur);
  mt.feed(prev);
  ASSERT_EQ(KEL_COM_OK, mt.feed(cur));
  const int32_t step = 1 << (mt.m.levelCount - 1);
  EXPECT_EQ(0x8000, mt.m.result.a);
  EXPECT_EQ(0, mt.m.result.b);
  EXPECT_EQ(0, mt.m.result.tx % (step << 15));
  EXPECT_NEAR(17, mt.m.result.tx / 32768.0, step);
  EXPECT_NEAR(-9, mt.m.result.ty / 32768.0, step);
}

TEST(BlockMatcher, FramePlan) {
  Matcher mt;
  EXPECT_EQ(6, kel_vc_BlockMatcher_setFrameSize(&mt.m, 320, 1920, 1080));
  EXPECT_EQ(320, mt.m.workWidth);
  EXPECT_EQ(180, mt.m.workHeight);
  EXPECT_TRUE(mt.m.x0 == 0 && mt.m.y0 == 0 && mt.m.x1 == 1920 && mt.m.y1 == 1080);
  // A side below 1 changes nothing.
  for (auto a : {std::array<int, 3>{0, 640, 480}, {320, 0, 480}, {320, 640, -2}})
    EXPECT_EQ(0, kel_vc_BlockMatcher_setFrameSize(&mt.m, a[0], a[1], a[2]));
  EXPECT_EQ(320, mt.m.workWidth);

  mt.m.workWidth = 640;
  mt.m.workHeight = 480;
  ASSERT_EQ(0, kel_vc_BlockMatcher_planLevels(&mt.m, 40, 200, 30, 5, 20));
  EXPECT_EQ(5, mt.m.levelCount);  // 480 -> 239 -> 118 -> 58 -> 28
  const int32_t features[5] = {200, 100, 50, 30, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(features[i], mt.m.features[i]) << i;
  EXPECT_EQ(5, mt.m.radius[3]);
  EXPECT_EQ(20 * (int)std::sqrt(38.0 * 28.0) / 100, mt.m.radius[4]);  // coarsest 38 x 28
  ASSERT_EQ(0, kel_vc_BlockMatcher_planLevels(&mt.m, -1000, 8, 1, 1, 10));
  EXPECT_EQ(16, mt.m.levelCount);
  mt.m.workHeight = 0;
  EXPECT_EQ(-1, kel_vc_BlockMatcher_planLevels(&mt.m, 40, 8, 1, 1, 10));
  EXPECT_EQ(16, mt.m.levelCount);
}

TEST(BlockMatcher, RefusalsAndOrder) {
  Matcher mt;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_setup(&mt.m));  // no work size
  // An empty region: nothing to convert levels by.
  mt.m.workWidth = 64;
  mt.m.workHeight = 48;
  mt.m.levelCount = 2;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_setup(&mt.m));
  mt.m.modelId = 5;
  ASSERT_GT(kel_vc_BlockMatcher_setFrameSize(&mt.m, 64, 64, 48), 0);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_BlockMatcher_setup(&mt.m));
  EXPECT_EQ(nullptr, mt.m.current);
  mt.m.modelId = 6;
  ASSERT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_setup(&mt.m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_setup(&mt.m));
  EXPECT_EQ(-1, kel_vc_BlockMatcher_planLevels(&mt.m, 10, 8, 1, 1, 10));  // not under a set-up matcher
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_BlockMatcher_buildPyramid(&mt.m, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_BlockMatcher_detectFeatures(&mt.m, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_advance(&mt.m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_BlockMatcher_estimate(nullptr, nullptr, nullptr));
  // Not UINT8, and not the work size: refused before any work.
  std::vector<uint16_t> wide(64 * 48, 100);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&mt.m.current[0], 64, 48, nullptr, KEL_COM_PF_UINT16));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_estimate(&mt.m, nullptr, nullptr));
  place(&mt.m.current[0], cv::Mat(40, 60, CV_8U, cv::Scalar(9)));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_estimate(&mt.m, nullptr, nullptr));
  EXPECT_EQ(nullptr, mt.m.previous[0].plane[0]);
  // Teardown allows a new setup.
  EXPECT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_teardown(&mt.m));
  EXPECT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_setup(&mt.m));
}

TEST(BlockMatcher, PatchSearchTiesGoToTheNearestCandidate) {
  // A uniform image gives every candidate the same cost: the prediction
  // itself is nearest.
  cv::Mat flat(64, 64, CV_8U, cv::Scalar(77));
  kel_com_Image a = kel_test::greyFrame(flat);
  for (int32_t size : {4, 5, 7, 15}) {
    int32_t x = 30, y = 31, score = -1;
    kel_vc_BlockMatcher_searchPatch(&x, &y, &score, &a, &a, 30, 31, 77, 3, size);
    EXPECT_TRUE(x == 30 && y == 31 && score == 0) << size;
  }
  // A prediction whose square reaches the border is not searched.
  int32_t x = 9, y = 31, score = 0;
  kel_vc_BlockMatcher_searchPatch(&x, &y, &score, &a, &a, 30, 31, 77, 3, 15);
  EXPECT_TRUE(x == 9 && y == 31 && score == 0x40000000);
  // Two equally good, equally near positions: the first in row-major order.
  cv::Mat img(64, 64, CV_8U, cv::Scalar(0));
  img.at<uint8_t>(30, 30) = 200;  // the patch to find, centred on (30, 30)
  cv::Mat cur(64, 64, CV_8U, cv::Scalar(0));
  cur.at<uint8_t>(30, 33) = 200;  // three right of the prediction
  cur.at<uint8_t>(27, 30) = 200;  // three above it: earlier in the scan
  kel_com_Image p = kel_test::greyFrame(img), c = kel_test::greyFrame(cur);
  x = 30, y = 30;
  kel_vc_BlockMatcher_searchPatch(&x, &y, &score, &p, &c, 30, 30, kel_vc_BlockMatcher_patchMean(&p, 30, 30, 5), 3, 5);
  EXPECT_EQ(0, score);
  EXPECT_EQ(30, x);
  EXPECT_EQ(27, y);
}

// Measures on level-0 images placed directly, with model B set by hand.
struct Measured : Matcher {
  Measured(const cv::Mat& prev, const cv::Mat& cur) {
    m.workWidth = prev.cols;
    m.workHeight = prev.rows;
    m.x1 = prev.cols;
    m.y1 = prev.rows;
    m.levelCount = 1;
    EXPECT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_setup(&m));
    place(&m.previous[0], prev);
    place(&m.current[0], cur);
  }
  void setB(int32_t dx, int32_t dy) {
    kel_vc_AffineQ15* b = (kel_vc_AffineQ15*)m.modelB;
    kel_vc_AffineQ15_setIdentity(b);
    b->tx = dx * 32768;
    b->ty = dy * 32768;
  }
};

TEST(BlockMeasures, ResidualsOfAnIntegerShift) {
  const cv::Mat pic = kel_test::scenePicture(200, 160, 8);
  const cv::Mat prev = pic(cv::Rect(20, 20, 120, 96)).clone();
  const cv::Mat cur = pic(cv::Rect(20 - 5, 20 + 3, 120, 96)).clone();  // prev (x, y) is cur (x + 5, y - 3)
  Measured mt(prev, cur);
  kel_vc_BlockResidualStats st;
  mt.setB(5, -3);
  ASSERT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_residualStats(&mt.m, &st));
  EXPECT_TRUE(st.mean == 0 && st.block == 0 && st.reserved == 0);
  const kel_com_Rect all = {0, 0, 120, 96};
  EXPECT_EQ(0, kel_vc_BlockMatcher_maxLocalResidual(&mt.m, &all));
  mt.setB(0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_BlockMatcher_residualStats(&mt.m, &st));
  EXPECT_GT(st.mean, 0);
  EXPECT_GE(st.block, st.mean);
  const int32_t r = kel_vc_BlockMatcher_maxLocalResidual(&mt.m, &all);
  EXPECT_GT(r, 0);
  // The threshold scales it: 0x10000 doubles what 0x8000 reports.
  mt.m.cornerThreshold = 0x10000;
  EXPECT_EQ(2 * r, kel_vc_BlockMatcher_maxLocalResidual(&mt.m, &all));
  // A rectangle that maps entirely outside the current image.
  mt.setB(500, 0);
  EXPECT_EQ(0, kel_vc_BlockMatcher_maxLocalResidual(&mt.m, &all));
}

TEST(BlockMeasures, DirectionalContrast) {
  // Uniform grey: every sum is the block count N, so (N << 8) / (N + 1).
  const cv::Mat flat(48, 64, CV_8U, cv::Scalar(90));
  Measured u(flat, flat);
  int n = 0;
  const int step = (int)std::sqrt((63.0 * 47.0) / 128);
  for (int y = 1; y < 47; y += step)
    for (int x = 0; x + 1 < 63; x += step) n += (x + 3 < 64 && y + 2 < 48);
  EXPECT_EQ((n << 8) / (n + 1), kel_vc_BlockMatcher_directionalContrast(&u.m));
  // Vertical stripes: texture across, none along.
  cv::Mat stripes(48, 64, CV_8U);
  for (int x = 0; x < 64; ++x) stripes.col(x).setTo((x / 2) % 2 ? 200 : 30);
  Measured s(stripes, stripes);
  EXPECT_GT(kel_vc_BlockMatcher_directionalContrast(&s.m), 20 * 256);
}

TEST(BlockMeasures, MissingInputs) {
  Matcher mt;
  kel_vc_BlockResidualStats st = {7, 7, 7};
  EXPECT_EQ(0xffff, kel_vc_BlockMatcher_getSpread(&mt.m));
  EXPECT_EQ(0xffff, kel_vc_BlockMatcher_getTotalWeight(&mt.m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_residualStats(&mt.m, &st));
  EXPECT_TRUE(st.mean == 0 && st.block == 0 && st.reserved == 0);
  // A work image of one pixel has no residual image to average.
  const cv::Mat dot(1, 1, CV_8U, cv::Scalar(5));
  Measured one(dot, dot);
  st = {7, 7, 7};
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_residualStats(&one.m, &st));
  EXPECT_TRUE(st.mean == 0 && st.block == 0);
  // Unequal sizes.
  Measured uneq(cv::Mat(20, 20, CV_8U, cv::Scalar(1)), cv::Mat(20, 22, CV_8U, cv::Scalar(1)));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BlockMatcher_residualStats(&uneq.m, &st));
  EXPECT_EQ(0xffff, kel_vc_BlockMatcher_getSpread(&uneq.m));
}

}  // namespace
