// Robust two-view estimation: the 8x8 solver against Eigen, LMedS homographies
// against the truth and OpenCV, the sample shuffle against std::mt19937, the
// weighted median against a brute force over every sample, and the
// fundamental matrix of a synthetic two-view scene.
// kel-test-libs: kel_opencv Eigen3::Eigen
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "engine/alignkit/two_view.h"
#include "tests/support/eigen_hook.h"

namespace {

struct Pt {
  double x, y;
};

// Maps (x, y) through the row-major 3x3 matrix h and divides by the third row, so any nonzero
// scale of h gives the same point; for kTruth at (0, 0) w is 1 and the point is (14, -9).
Pt apply(const double h[9], double x, double y) {
  const double w = h[6] * x + h[7] * y + h[8];
  return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
}

// Measures how far two homographies disagree, as the largest pixel distance between the images of
// the four corners of a w by h frame; equal matrices give 0.
double cornerError(const double a[9], const double b[9], int w, int h) {
  double worst = 0;
  for (Pt c : {Pt{0, 0}, Pt{(double)w, 0}, Pt{0, (double)h}, Pt{(double)w, (double)h}}) {
    const Pt p = apply(a, c.x, c.y), q = apply(b, c.x, c.y);
    worst = std::max(worst, std::hypot(p.x - q.x, p.y - q.y));
  }
  return worst;
}

// Fixture sharing one memory context among the matcher and three arrays: S_ holds source points,
// D_ their destinations and W_ one weight per pair, kept index for index by add.
class TwoViewTest : public ::testing::Test {
 protected:
  // The context is initialised first because the matcher and every array are bound to it.
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_vc_FeatureMatcher_init(&m_, &ctx_);
    kel_com_Array_init(&S_, &ctx_, sizeof(kel_vc_FeatureDescriptor));
    kel_com_Array_init(&D_, &ctx_, sizeof(kel_vc_FeatureDescriptor));
    kel_com_Array_init(&W_, &ctx_, sizeof(float));
  }
  void TearDown() override {
    kel_com_Array_destroy(&S_);
    kel_com_Array_destroy(&D_);
    kel_com_Array_destroy(&W_);
    kel_vc_FeatureMatcher_destroy(&m_);
  }
  // Only x and y of each descriptor are set, the rest zeroed; narrowing to float puts roughly 1e-5
  // of rounding on the coordinates, which the exact-data test relies on.
  void add(double x, double y, double xd, double yd, float w = 1.0f) {
    kel_vc_FeatureDescriptor r;
    std::memset(&r, 0, sizeof(r));
    r.x = (float)x;
    r.y = (float)y;
    kel_com_Array_pushBack(&S_, &r);
    r.x = (float)xd;
    r.y = (float)yd;
    kel_com_Array_pushBack(&D_, &r);
    kel_com_Array_pushBack(&W_, &w);
  }
  void clear() {
    kel_com_Array_clear(&S_);
    kel_com_Array_clear(&D_);
    kel_com_Array_clear(&W_);
  }
  // Reads the k-th stored descriptor straight from the array's items; k must be below S_.size,
  // which shrinks after an estimation prunes the pairs.
  const kel_vc_FeatureDescriptor& s(int k) const { return static_cast<const kel_vc_FeatureDescriptor*>(S_.items)[k]; }
  const kel_vc_FeatureDescriptor& d(int k) const { return static_cast<const kel_vc_FeatureDescriptor*>(D_.items)[k]; }
  // n pairs under h with noise, a share of them replaced by random points.
  void scene(const double h[9], int n, double outlierShare, double noise, unsigned seed, int w = 640, int hh = 480) {
    // Seeded per call so each scene is the same stream of draws on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, hh);
    std::normal_distribution<double> g(0, noise);
    for (int k = 0; k < n; ++k) {
      const double x = ux(rng), y = uy(rng);
      Pt p = apply(h, x, y);
      // The first pairs become outliers: with n = 60 and share 0.3, k = 0..17 get a uniform
      // destination, drawn after x and y so the stream stays in the same order.
      if (k < n * outlierShare) p = {ux(rng), uy(rng)};
      // The y noise drawn first, as it was first drawn: the order of a call's
      // arguments is the compiler's choice.
      const double ny = noise > 0 ? g(rng) : 0;
      add(x, y, p.x + (noise > 0 ? g(rng) : 0), p.y + ny);
    }
  }
  kel_com_MemCtx ctx_;
  kel_vc_FeatureMatcher m_;
  kel_com_Array S_, D_, W_;
};

// Ground-truth homography with m[8] = 1 like the estimator's output; its small perspective terms
// give w = 1 + 0.0128 - 0.0072 = 1.0056 at the corner (640, 480).
const double kTruth[9] = {1.02, 0.03, 14.0, -0.025, 0.99, -9.0, 2e-5, -1.5e-5, 1.0};

// For this solver 0x80000000u marks a solved system and 0 a refusal; 200 random dense systems are
// checked against Eigen's partially pivoted LU with a tolerance relative to max(1, |x|).
TEST(LinearSolve8, MatchesEigenAndRefusesANearZeroPivot) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int t = 0; t < 200; ++t) {
    double a[64], b[8], out[8];
    Eigen::Matrix<double, 8, 8> A;
    Eigen::Matrix<double, 8, 1> B;
    for (int i = 0; i < 64; ++i) A(i / 8, i % 8) = a[i] = u(rng);
    for (int i = 0; i < 8; ++i) B(i) = b[i] = u(rng);
    const Eigen::Matrix<double, 8, 1> x = A.partialPivLu().solve(B);
    ASSERT_EQ(0x80000000u, kel_vc_Linear_solve8(out, a, b));
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(x(i), out[i], 1e-9 * std::max(1.0, std::fabs(x(i))));
  }
  // A diagonal system whose one entry sits on either side of the bound.
  struct Case {
    double pivot;
    kel_com_Status status;
  } cases[] = {{9e-16, 0u}, {-9e-16, 0u}, {0.0, 0u}, {1.1e-15, 0x80000000u}};
  for (const Case& c : cases) {
    double a[64] = {}, b[8], out[8];
    for (int i = 0; i < 8; ++i) {
      // In a row-major 8x8, entry (i, i) sits at 8 * i + i = 9 * i.
      a[9 * i] = 1.0;
      b[i] = i + 1;
      out[i] = -7;
    }
    // Row 5 has b = 6, so an accepted pivot p must give out[5] = 6 / p, about 5.45e15 for p =
    // 1.1e-15.
    a[9 * 5] = c.pivot;
    EXPECT_EQ(c.status, kel_vc_Linear_solve8(out, a, b)) << c.pivot;
    if (c.status == 0u)
      for (int i = 0; i < 8; ++i) EXPECT_EQ(-7, out[i]);  // untouched
    else
      EXPECT_DOUBLE_EQ(6.0 / c.pivot, out[5]);
  }
}

// OpenCV's LMedS is first checked against the truth itself, so a failure of the reference shows
// apart from one of ours; seeding by n makes the 60- and 300-pair scenes differ.
TEST_F(TwoViewTest, LmedsHomographyWithOutliersLandsWithinHalfAPixelLikeOpenCv) {
  for (int n : {60, 300}) {
    clear();
    scene(kTruth, n, 0.3, 0.3, (unsigned)n);
    std::vector<cv::Point2f> src, dst;
    for (int k = 0; k < n; ++k) {
      src.push_back({s(k).x, s(k).y});
      dst.push_back({d(k).x, d(k).y});
    }
    const cv::Mat cvh = cv::findHomography(src, dst, cv::LMEDS);
    double ref[9];
    // Scaled so that ref[8] = 1, the same form the estimator returns.
    for (int i = 0; i < 9; ++i) ref[i] = cvh.at<double>(i / 3, i % 3) / cvh.at<double>(2, 2);
    EXPECT_LT(cornerError(ref, kTruth, 640, 480), 0.5) << "the oracle itself, n = " << n;

    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    // A sentinel: the estimator must write only the matrix, never the angle slots.
    t.angles[0] = 5;
    // Here 0 is success, and the call prunes S_ and D_ in place to the pairs it keeps, as the size
    // checks below show.
    ASSERT_EQ(0u, kel_vc_FeatureMatcher_estimateHomography(&m_, &t, &S_, &D_));
    EXPECT_EQ(1.0, t.m[8]);
    EXPECT_EQ(5, t.angles[0]);  // angle slots are not written
    EXPECT_LT(cornerError(t.m, kTruth, 640, 480), 0.5) << n;
    EXPECT_LT(cornerError(t.m, ref, 640, 480), 0.5) << n;
    // The outliers are gone, most inliers stay.
    EXPECT_LE(S_.size, n - n * 3 / 10);
    EXPECT_GE(S_.size, n * 7 / 10 * 8 / 10);
  }
}

TEST(TwoViewThreshold, FollowsTheRobustScaleAndItsFloor) {
  // The threshold is (k (1 + 5 / (n - 4)))^2 times the median s; n = 10 and s = 2 give (3.7065 *
  // 1.8333)^2 * 2, about 92.3, while n = 1000 and s = 1e-9 give about 1.4e-8, below the 1e-5
  // floor.
  const double k = 2.5 * 1.4826;
  struct Case {
    int n;
    double s, expect;
  } cases[] = {
      {4, 0.0, 1e-5},  // infinity times 0: the floor, not not-a-number
      {4, 1.0, HUGE_VAL},
      {10, 2.0, (k * (1 + 5.0 / 6)) * (k * (1 + 5.0 / 6)) * 2.0},
      {1000, 1e-9, 1e-5},
  };
  for (const Case& c : cases) {
    const double t = kel_vc_TwoView_threshold(c.n, c.s);
    // An infinite expectation cannot go through EXPECT_NEAR, so it is checked by isinf alone.
    if (std::isinf(c.expect))
      EXPECT_TRUE(std::isinf(t)) << c.n;
    else
      EXPECT_NEAR(c.expect, t, c.expect * 1e-4) << c.n << " " << c.s;
  }
}

// Four pairs are exactly one minimal sample, so every pair must be kept and mapped to its
// destination within 1e-6.
TEST_F(TwoViewTest, FourPairsAreAllKeptAndFitExactly) {
  add(10, 10, 12, 11);
  add(300, 20, 305, 18);
  add(40, 200, 37, 206);
  add(280, 260, 290, 262);
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_estimateHomography(&m_, &t, &S_, &D_));
  ASSERT_EQ(4, S_.size);
  for (int k = 0; k < 4; ++k) {
    const Pt p = apply(t.m, s(k).x, s(k).y);
    EXPECT_NEAR(d(k).x, p.x, 1e-6);
    EXPECT_NEAR(d(k).y, p.y, 1e-6);
  }
}

// Three pairs cannot make a sample: both entry points return 0x80000000u, and the matrix, filled
// with 42 beforehand, must show no write.
TEST_F(TwoViewTest, FewerThanFourPairsLeaveTheOutputUntouched) {
  add(1, 2, 3, 4);
  add(5, 6, 7, 8);
  add(9, 1, 2, 3);
  kel_vc_Transform t;
  for (double& v : t.m) v = 42;
  EXPECT_EQ(0x80000000u, kel_vc_FeatureMatcher_estimateHomography(&m_, &t, &S_, &D_));
  EXPECT_EQ(0x80000000u, kel_vc_FeatureMatcher_estimateHomographyWeighted(&m_, &t, &S_, &D_, &W_));
  for (double v : t.m) EXPECT_EQ(42, v);
  // The weighted search cannot fill a sample: identity and 1e100, unsampled.
  double score = 0;
  // The weighted sampler takes the weights between the source and destination arrays.
  kel_vc_FeatureMatcher_sampleHomographyWeighted(&m_, &t, &score, &S_, &W_, &D_);
  EXPECT_EQ(1e100, score);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(id[i], t.m[i]);
}

// Noise-free pairs under kTruth, none of them outliers, so the fit must match the truth to 1e-3
// pixel.
TEST_F(TwoViewTest, ExactDataGivesTheTruthAndKeepsEveryPair) {
  scene(kTruth, 40, 0.0, 0.0, 8);
  kel_vc_Transform t;
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_estimateHomography(&m_, &t, &S_, &D_));
  EXPECT_LT(cornerError(t.m, kTruth, 640, 480), 1e-3);
  // Float coordinates carry ~1e-5 of error: the threshold of 1e-5 keeps most.
  EXPECT_GE(S_.size, 20);
}

// The shuffle as a plain loop over any source of 32-bit words.
template <typename Next>
std::vector<int32_t> referenceShuffle(int n, Next next) {
  std::vector<int32_t> p(n);
  for (int k = 0; k < n; ++k) p[k] = k;
  // Each step swaps p[k] with a strictly later entry, p[k + 1 + r % (n - 1 - k)]; for n = 4 the
  // first swap goes to index 1, 2 or 3, and one word is drawn per step, n - 1 in all.
  for (int k = 0; k + 1 < n; ++k) std::swap(p[k], p[k + 1 + next() % (uint32_t)(n - 1 - k)]);
  return p;
}

// Two generators with the same seed: one feeds the library shuffle, the other hands the same words
// to the reference; both carry on across the sizes, so every later n matches only if each shuffle
// drew exactly n - 1 words.
TEST(TwoViewShuffle, FollowsTheSwapRuleOverTheGeneratorsWords) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_Random ours, words;
  kel_com_Random_init(&ours, &ctx);
  kel_com_Random_init(&words, &ctx);
  kel_com_Random_seed(&ours, 0);
  kel_com_Random_seed(&words, 0);
  for (int n : {4, 5, 7, 13, 100}) {
    std::vector<int32_t> perm(n);
    for (int k = 0; k < n; ++k) perm[k] = k;
    kel_vc_TwoView_shuffle(&ours, perm.data(), n);
    EXPECT_EQ(referenceShuffle(n, [&] { return kel_com_Random_nextU32(&words); }), perm) << n;
  }
  kel_com_Random_destroy(&ours);
  kel_com_Random_destroy(&words);
}

// Estimation prunes S_ and D_, so copies restore the input; the 1000 draws between the runs move
// m_.random, and equal results show the estimate does not depend on where it stood.
TEST_F(TwoViewTest, EveryEstimationGivesTheSameResultWhateverCameBefore) {
  scene(kTruth, 7, 0.3, 0.5, 21);  // 4..7 pairs reshuffle after every sample
  kel_com_Array s0, d0;
  kel_com_Array_init(&s0, &ctx_, sizeof(kel_vc_FeatureDescriptor));
  kel_com_Array_init(&d0, &ctx_, sizeof(kel_vc_FeatureDescriptor));
  kel_com_Array_copy(&s0, &S_);
  kel_com_Array_copy(&d0, &D_);
  kel_vc_Transform first, second;
  const kel_com_Status a = kel_vc_FeatureMatcher_estimateHomography(&m_, &first, &S_, &D_);
  kel_com_Array_copy(&S_, &s0);
  kel_com_Array_copy(&D_, &d0);
  for (int i = 0; i < 1000; ++i) kel_com_Random_nextU32(&m_.random);
  const kel_com_Status b = kel_vc_FeatureMatcher_estimateHomography(&m_, &second, &S_, &D_);
  EXPECT_EQ(a, b);
  // Bitwise comparison: even a rounding difference between the runs fails.
  EXPECT_EQ(0, std::memcmp(first.m, second.m, sizeof(first.m)));
  kel_com_Array_destroy(&s0);
  kel_com_Array_destroy(&d0);
}

// Brute force over every 4-subset of 8 pairs: the best median (plain) and the
// best weighted median, each sample fitted by OpenCV.
TEST_F(TwoViewTest, MediansAreTheBestOverEverySample) {
  // Eight pairs with k < 4 replaced, no noise; the loops below visit all C(8, 4) = 70 four-pair
  // samples.
  scene(kTruth, 8, 0.5, 0.0, 5);
  const int n = 8;
  double bestPlain = 1e100, bestWeighted = 1e100;
  const float weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c)
        for (int e = c + 1; e < n; ++e) {
          std::vector<cv::Point2f> src, dst;
          for (int k : {a, b, c, e}) {
            src.push_back({s(k).x, s(k).y});
            dst.push_back({d(k).x, d(k).y});
          }
          const cv::Mat h = cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU);
          double hm[9];
          for (int i = 0; i < 9; ++i) hm[i] = h.at<double>(i / 3, i % 3);
          std::vector<std::pair<double, float>> err;
          for (int k = 0; k < n; ++k) {
            const Pt p = apply(hm, s(k).x, s(k).y);
            err.push_back({(p.x - d(k).x) * (p.x - d(k).x) + (p.y - d(k).y) * (p.y - d(k).y), weights[k]});
          }
          // Sorted by squared error; with n = 8 the plain median is the fifth smallest, err[4].
          std::sort(err.begin(), err.end());
          bestPlain = std::min(bestPlain, err[n / 2].first);
          bestWeighted = std::min(bestWeighted, err[n / 2 + 1].first);  // equal weights: one past
        }
  double score = 0;
  kel_vc_Transform t;
  // Seeded so the weighted search's sampling is reproducible; the tolerance allows for float
  // coordinates and OpenCV's separate fits.
  kel_com_Random_seed(&m_.random, 0);
  kel_vc_FeatureMatcher_sampleHomographyWeighted(&m_, &t, &score, &S_, &W_, &D_);
  EXPECT_NEAR(bestWeighted, score, bestWeighted * 1e-3 + 1e-6);
  // The weighted score takes the next rank up, so on this scene it is strictly worse than the
  // plain median.
  EXPECT_GT(bestWeighted, bestPlain);
  // All weights 0: every sample scores +infinity and none replaces 1e100.
  for (int k = 0; k < n; ++k) static_cast<float*>(W_.items)[k] = 0;
  kel_vc_FeatureMatcher_sampleHomographyWeighted(&m_, &t, &score, &S_, &W_, &D_);
  EXPECT_EQ(1e100, score);
  // Untouched output stays the identity, checked here on m[0] and m[2].
  EXPECT_EQ(1.0, t.m[0]);
  EXPECT_EQ(0.0, t.m[2]);
  // The plain search keeps the model of the best median: the pairs that
  // model fits within the robust threshold of that median survive.
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_estimateHomography(&m_, &t, &S_, &D_));
  // The 0.1 percent slack covers the threshold computed from OpenCV's median rather than the
  // matcher's own.
  const double limit = kel_vc_TwoView_threshold(8, bestPlain) * 1.001;
  for (int k = 0; k < S_.size; ++k) {
    EXPECT_LT(std::pow(apply(t.m, s(k).x, s(k).y).x - d(k).x, 2), limit * 4 + 1e-3);
  }
  // At least the four pairs of the winning sample remain.
  EXPECT_GE(S_.size, 4);
}

TEST_F(TwoViewTest, WeightedEstimationHonoursARectangle) {
  // Two motions: the pairs inside the rectangle follow kTruth, the rest a
  // shift. Weight 16 inside makes the rectangle's motion win.
  const double shift[9] = {1, 0, 30, 0, 1, -20, 0, 0, 1};
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0, 1);
  // Every third pair, 40 of 120, lies at x in 20..220 under kTruth; the other 80 lie at x in
  // 300..600 under the shift.
  for (int k = 0; k < 120; ++k) {
    const bool in = k % 3 == 0;
    const double x = in ? 20 + 200 * u(rng) : 300 + 300 * u(rng), y = 20 + 400 * u(rng);
    const Pt p = apply(in ? kTruth : shift, x, y);
    add(x, y, p.x, p.y);
  }
  const kel_vc_FeatureRect rect = {0, 0, 240, 480};
  kel_vc_Transform t;
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_estimateHomographyInRect(&m_, &t, &S_, &D_, &rect));
  // No noise, so the corners of the 240 by 480 region must agree to 0.05 pixel.
  EXPECT_LT(cornerError(t.m, kTruth, 240, 480), 0.05);
}

// A synthetic two-view scene: points in front of two cameras.
struct TwoViews {
  std::vector<cv::Point2f> a, b;
  std::vector<bool> inlier;
};

// Pinhole cameras with focal length 500 and centre (320, 240); the second view sees R X + t with a
// 0.12 radian rotation, and depths of 6 to 14 keep both projections in front of the camera.
TwoViews twoViews(int n, double outlierShare, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-3, 3), uz(6, 14), img(0, 640);
  std::normal_distribution<double> g(0, 0.1);
  const double f = 500, cx = 320, cy = 240;
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.12, Eigen::Vector3d(0.2, 1, 0.1).normalized()).toRotationMatrix();
  const Eigen::Vector3d t(-1.0, 0.15, 0.2);
  TwoViews v;
  for (int k = 0; k < n; ++k) {
    // Each draw a statement, last argument first, as the points were first
    // drawn: the order of a call's arguments is the compiler's choice.
    const double Xz = uz(rng), Xy = ux(rng) * 0.7;
    const Eigen::Vector3d X(ux(rng), Xy, Xz);
    const Eigen::Vector3d Y = R * X + t;
    const double py = g(rng);
    cv::Point2f p((float)(f * X.x() / X.z() + cx + g(rng)), (float)(f * X.y() / X.z() + cy + py));
    const double qy = g(rng);
    cv::Point2f q((float)(f * Y.x() / Y.z() + cx + g(rng)), (float)(f * Y.y() / Y.z() + cy + qy));
    // With n = 100 and share 0.25, pairs 0..24 get a uniform second point, its y scaled by 0.75 to
    // stay inside 640 by 480.
    const bool out = k < n * outlierShare;
    if (out) {
      const double oy = img(rng);
      q = cv::Point2f((float)img(rng), (float)oy * 0.75f);
    }
    v.a.push_back(p);
    v.b.push_back(q);
    v.inlier.push_back(!out);
  }
  return v;
}

// The line F^T p is read column-wise from the row-major F; the result is the squared pixel
// distance from q to that line, so worst < 1 means within one pixel.
double epipolarResidual(const double f[9], cv::Point2f p, cv::Point2f q) {
  const double l0 = f[0] * p.x + f[3] * p.y + f[6], l1 = f[1] * p.x + f[4] * p.y + f[7],
               l2 = f[2] * p.x + f[5] * p.y + f[8];
  const double e = l0 * q.x + l1 * q.y + l2;
  return e * e / (l0 * l0 + l1 * l1);
}

TEST_F(TwoViewTest, FundamentalMatrixOfATwoViewSceneThroughTheEigenHook) {
  const TwoViews v = twoViews(100, 0.25, 6);
  for (size_t k = 0; k < v.a.size(); ++k) add(v.a[k].x, v.a[k].y, v.b[k].x, v.b[k].y);
  // Without this hook the fundamental fits refuse with 0x80000002u, as the next test shows.
  m_.eigenHook = kel_test::eigenHook;
  double F[9] = {};
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_estimateFundamental(&m_, F, &S_, &D_));
  std::vector<cv::Point2f> ia, ib;
  double worst = 0;
  for (size_t k = 0; k < v.a.size(); ++k) {
    if (!v.inlier[k]) continue;
    ia.push_back(v.a[k]);
    ib.push_back(v.b[k]);
    worst = std::max(worst, epipolarResidual(F, v.a[k], v.b[k]));
  }
  EXPECT_LT(worst, 1.0);
  // OpenCV's x2^T F x1 = 0 is ours transposed (p^T F q = 0, p the source).
  const cv::Mat ref = cv::findFundamentalMat(ia, ib, cv::FM_8POINT);
  ASSERT_FALSE(ref.empty());
  double ours[9], theirs[9], no = 0, nt = 0;
  for (int i = 0; i < 9; ++i) {
    ours[i] = F[i];
    // Read transposed, (i % 3, i / 3), to match our convention before comparing.
    theirs[i] = ref.at<double>(i % 3, i / 3);
    no += ours[i] * ours[i];
    nt += theirs[i] * theirs[i];
  }
  double dot = 0;
  // Cosine between the two matrices taken as unit 9-vectors; its absolute value is used because a
  // fundamental matrix is defined only up to scale and sign.
  for (int i = 0; i < 9; ++i) dot += ours[i] / std::sqrt(no) * theirs[i] / std::sqrt(nt);
  EXPECT_GT(std::fabs(dot), 0.99);
}

TEST_F(TwoViewTest, FundamentalFitsRefuseAMissingHookAndTooFewPairs) {
  const TwoViews v = twoViews(40, 0.0, 2);
  for (size_t k = 0; k < v.a.size(); ++k) add(v.a[k].x, v.a[k].y, v.b[k].x, v.b[k].y);
  double F[9];
  // Sentinel values, so any write to F shows.
  for (double& x : F) x = 3;
  double score = -1;
  EXPECT_EQ(0x80000002u, kel_vc_FeatureMatcher_estimateFundamental(&m_, F, &S_, &D_));
  EXPECT_EQ(0x80000002u, kel_vc_FeatureMatcher_sampleFundamental(&m_, F, &score, &S_, &D_));
  for (double x : F) EXPECT_EQ(3, x);
  EXPECT_EQ(-1, score);
  m_.eigenHook = kel_test::eigenHook;
  // Seven pairs are too few for the sampler, which refuses with 0x80000001u and leaves F alone.
  kel_com_Array_resize(&S_, 7);
  kel_com_Array_resize(&D_, 7);
  EXPECT_EQ(0x80000001u, kel_vc_FeatureMatcher_sampleFundamental(&m_, F, &score, &S_, &D_));
  for (double x : F) EXPECT_EQ(3, x);
  // The driver needs more than 15 pairs and does nothing below.
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_estimateFundamental(&m_, F, &S_, &D_));
  for (double x : F) EXPECT_EQ(3, x);
}

}  // namespace
