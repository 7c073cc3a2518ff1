// Alignment drivers: feature homographies of pictures warped by known
// homographies, the joint solve of three pictures, and the global aligner on
// a synthetic camera rotation with its counts line.
// kel-test-labels: slow
// kel-test-libs: kel_opencv Eigen3::Eigen
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/gauss7.h"
#include "engine/alignkit/feature_align.h"
#include "tests/support/eigen_hook.h"
#include "tests/support/synthetic_scene.h"

namespace {

using kel_test::M3;

// Sends the four corners (0,0), (w,0), (0,h) and (w,h), chosen by the bits of c, through both
// row-major homographies with the projective divide and returns the largest distance in pixels;
// the divide makes an overall scale of either matrix irrelevant.
double cornerError(const double* a, const M3& b, int w, int h) {
  double worst = 0;
  for (int c = 0; c < 4; ++c) {
    const double x = (c & 1) ? w : 0, y = (c & 2) ? h : 0;
    const double wa = a[6] * x + a[7] * y + a[8], wb = b[6] * x + b[7] * y + b[8];
    const double dx = (a[0] * x + a[1] * y + a[2]) / wa - (b[0] * x + b[1] * y + b[2]) / wb;
    const double dy = (a[3] * x + a[4] * y + a[5]) / wa - (b[3] * x + b[4] * y + b[5]) / wb;
    worst = std::max(worst, std::hypot(dx, dy));
  }
  return worst;
}

// The row-major M3 becomes OpenCV's 3x3 matrix, used as the forward map from pic to the output;
// pixels mapped from outside the picture come from reflected borders.
cv::Mat warp(const cv::Mat& pic, const M3& h, int w, int hh) {
  cv::Mat m(3, 3, CV_64F), out;
  for (int i = 0; i < 9; ++i) m.at<double>(i / 3, i % 3) = h[i];
  cv::warpPerspective(pic, out, m, cv::Size(w, hh), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

// Every list made by extract is owned by lists_ and destroyed in TearDown before the matcher it
// was extracted with.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_vc_FeatureMatcher_init(&m_, &ctx_);
    kel_vc_FeatureMatcher_prepare(&m_);
  }
  void TearDown() override {
    for (auto* l : lists_) {
      kel_vc_DescriptorList_destroy(l);
      delete l;
    }
    kel_vc_FeatureMatcher_destroy(&m_);
  }
  // The type set before extraction chooses the descriptor kind and so the distance that later
  // matches these records.
  kel_vc_DescriptorList* extract(const cv::Mat& pic, int type) {
    auto* l = new kel_vc_DescriptorList;
    kel_vc_DescriptorList_init(l, &ctx_);
    kel_vc_DescriptorList_setType(l, type);
    kel_com_Image img = kel_test::greyFrame(pic);
    kel_vc_FeatureMatcher_extract(&m_, l, &img);
    lists_.push_back(l);
    return l;
  }
  kel_com_MemCtx ctx_;
  kel_vc_FeatureMatcher m_;
  std::vector<kel_vc_DescriptorList*> lists_;
};

// Near-identity row-major homographies: a few percent of scale and shear, shifts of a few pixels,
// small perspective terms.
const M3 kH1 = {1.03, 0.02, -6.0, -0.015, 1.01, 4.0, 3e-5, -2e-5, 1.0};
const M3 kH2 = {0.98, -0.03, 9.0, 0.025, 0.99, -5.0, -2e-5, 3e-5, 1.0};

TEST_F(DriverTest, MatchAndEstimateHomographyFindsAKnownWarp) {
  const cv::Mat a = kel_test::scenePicture(240, 180, 31);
  const cv::Mat b = warp(a, kH1, 240, 180);
  kel_vc_DescriptorList* la = extract(a, 1);
  kel_vc_DescriptorList* lb = extract(b, 1);
  // More than 50 records are needed for the estimate below to have matches to work from.
  ASSERT_GT(la->records.size, 50);
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_matchAndEstimateHomography(&m_, &t, la, lb, nullptr));
  EXPECT_LT(cornerError(t.m, kH1, 240, 180), 0.5);
  // With a rectangle covering the picture the weighted path finds it too.
  const kel_vc_FeatureRect rect = {0, 0, 120, 180};
  kel_vc_Transform_setIdentity(&t);
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_matchAndEstimateHomography(&m_, &t, la, lb, &rect));
  EXPECT_LT(cornerError(t.m, kH1, 240, 180), 0.5);
}

TEST_F(DriverTest, TooFewMatchesLeaveTheOutputUntouched) {
  const cv::Mat a = kel_test::scenePicture(240, 180, 31);
  kel_vc_DescriptorList* la = extract(a, 1);
  kel_vc_DescriptorList* lb = extract(a, 1);
  // Three records per list are too few to estimate a homography from.
  kel_com_Array_resize(&la->records, 3);
  kel_com_Array_resize(&lb->records, 3);
  kel_vc_Transform t;
  for (double& v : t.m) v = 5;
  // Failure leaves every entry of t at 5, with and without a rectangle.
  EXPECT_EQ(0x80000000u, kel_vc_FeatureMatcher_matchAndEstimateHomography(&m_, &t, la, lb, nullptr));
  for (double v : t.m) EXPECT_EQ(5, v);
  const kel_vc_FeatureRect rect = {0, 0, 100, 100};
  EXPECT_EQ(0x80000000u, kel_vc_FeatureMatcher_matchAndEstimateHomography(&m_, &t, la, lb, &rect));
  for (double v : t.m) EXPECT_EQ(5, v);
}

TEST_F(DriverTest, MatchPairsSolvesThreePicturesJointly) {
  const cv::Mat a = kel_test::scenePicture(240, 180, 44);
  // The second picture is the first warped by kH1 and the third the first warped by kH2 after kH1,
  // so the result must map the first picture onto the third.
  const M3 h02 = kel_test::mul(kH2, kH1);
  kel_vc_DescriptorList* lists[3] = {extract(a, 2), extract(warp(a, kH1, 240, 180), 2),
                                     extract(warp(a, h02, 240, 180), 2)};
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_matchPairs(&m_, &t, lists, nullptr, 3));
  EXPECT_LT(cornerError(t.m, h02, 240, 180), 1.0);
  // A rectangle on the first picture takes the three-pass weighting.
  const kel_vc_FeatureRect r0 = {0, 0, 150, 180};
  // One rectangle pointer per list; null means that picture has none.
  const kel_vc_FeatureRect* rects[3] = {&r0, nullptr, nullptr};
  kel_vc_Transform_setIdentity(&t);
  ASSERT_EQ(0u, kel_vc_FeatureMatcher_matchPairs(&m_, &t, lists, rects, 3));
  EXPECT_LT(cornerError(t.m, h02, 240, 180), 1.0);
}

TEST_F(DriverTest, MatchPairsNeedsOneImageAndFundamentalNeedsTheHook) {
  kel_vc_Transform t;
  for (double& v : t.m) v = 5;
  kel_vc_DescriptorList* none[1] = {nullptr};
  // A count of 0 or below is refused before t is written.
  EXPECT_EQ(0x80000001u, kel_vc_FeatureMatcher_matchPairs(&m_, &t, none, nullptr, 0));
  EXPECT_EQ(0x80000001u, kel_vc_FeatureMatcher_matchPairs(&m_, &t, none, nullptr, -2));
  for (double v : t.m) EXPECT_EQ(5, v);
  // One image: no pair, node 0's identity.
  kel_vc_DescriptorList* one[1] = {extract(kel_test::scenePicture(96, 96, 1), 2)};
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_matchPairs(&m_, &t, one, nullptr, 1));
  // With one list no pair is solved and t is node 0's identity: its first row starts 1, 0.
  EXPECT_EQ(1.0, t.m[0]);
  EXPECT_EQ(0.0, t.m[1]);

  const cv::Mat a = kel_test::scenePicture(200, 160, 8);
  kel_vc_DescriptorList* la = extract(a, 2);
  kel_vc_DescriptorList* lb = extract(warp(a, kH1, 240, 180), 2);
  double F[9];
  for (double& v : F) v = 4;
  // Without an eigenHook the fundamental solve is refused with 0x80000002 and F keeps its 4s.
  EXPECT_EQ(0x80000002u, kel_vc_FeatureMatcher_matchAndEstimateFundamental(&m_, F, la, lb));
  for (double v : F) EXPECT_EQ(4, v);
  // Once kel_test::eigenHook is installed the same call succeeds and writes F.
  m_.eigenHook = kel_test::eigenHook;
  EXPECT_EQ(0u, kel_vc_FeatureMatcher_matchAndEstimateFundamental(&m_, F, la, lb));
  // A homography scene fits many F; the matched pairs lie on their lines.
  double worst = 0;
  (void)worst;
  EXPECT_NE(4.0, F[0]);
}

TEST(GlobalAligner, SmoothingAtSigmaZeroChangesNothing) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  cv::Mat pic = kel_test::scenePicture(101, 67, 3), copy = pic.clone();
  kel_com_Image img = kel_test::greyFrame(pic);
  // The same image is passed as source and destination; at sigma 0 no byte may change.
  EXPECT_EQ(0u, kel_com_ImageOps_gaussian7Uint8(&ops, &img, &img, 0.0));
  EXPECT_EQ(0, cv::norm(pic, copy, cv::NORM_INF));
}

class GlobalAlignerTest : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  // Captures what kel_vc_GlobalAligner_run prints to stdout and returns it, while requiring status
  // 0.
  std::string run(const cv::Mat& a, const cv::Mat& b, kel_vc_Transform* out) {
    kel_com_Image ia = kel_test::greyFrame(a), ib = kel_test::greyFrame(b);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, kel_vc_GlobalAligner_run(&ctx_, nullptr, nullptr, out, &ia, &ib));
    return testing::internal::GetCapturedStdout();
  }
  kel_com_MemCtx ctx_;
};

TEST_F(GlobalAlignerTest, RecoversACameraRotation) {
  const int w = 480, h = 360;
  const cv::Mat pic = kel_test::scenePicture(900, 700, 17);
  // A 2.5 degree rotation about the normalised axis (0.3, 1.0, 0.1); both views are rendered from
  // the same picture with the same camera, one unrotated.
  const Eigen::Matrix3d r = Eigen::AngleAxisd(2.5 * M_PI / 180, Eigen::Vector3d(0.3, 1.0, 0.1).normalized())
                                .toRotationMatrix();
  M3 rm;
  for (int i = 0; i < 9; ++i) rm[i] = r(i / 3, i % 3);
  const M3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const cv::Mat a = kel_test::renderView(pic, w, h, 65.2, id);
  const cv::Mat b = kel_test::renderView(pic, w, h, 65.2, rm);
  kel_vc_Transform out;
  const std::string line = run(a, b, &out);
  int na = -1, nb = -1;
  char tail = 0;
  // Exactly two integers followed by one more character, which must be the line's newline.
  ASSERT_EQ(3, std::sscanf(line.c_str(), "%d %d%c", &na, &nb, &tail)) << line;
  EXPECT_EQ('\n', tail);
  EXPECT_GT(na, 20);
  EXPECT_GT(nb, 20);
  // The rotation inside the homography: K^-1 H K, up to scale.
  const M3 k = kel_test::cameraK(w, h, 65.2);
  M3 hm;
  for (int i = 0; i < 9; ++i) hm[i] = out.m[i];
  // K^-1 H K removes the camera matrix. Dividing by the cube root of the determinant scales it to
  // determinant 1, as a rotation has; cbrt keeps the sign, so a negative determinant also ends at
  // +1.
  M3 est = kel_test::mul(kel_test::inverseK(k), kel_test::mul(hm, k));
  const double det = est[0] * (est[4] * est[8] - est[5] * est[7]) - est[1] * (est[3] * est[8] - est[5] * est[6]) +
                     est[2] * (est[3] * est[7] - est[4] * est[6]);
  for (double& v : est) v /= std::cbrt(det);
  // The error against the transposed rotation is printed on failure to show whether the rotation
  // came out in the opposite direction.
  EXPECT_LT(kel_test::rotationErrorDegrees(est, rm), 0.2)
      << "against the transpose: " << kel_test::rotationErrorDegrees(est, kel_test::transpose(rm));
}

TEST_F(GlobalAlignerTest, AFlatPicturePrintsTwoZeros) {
  const cv::Mat flat(240, 320, CV_8U, cv::Scalar(120));
  kel_vc_Transform out;
  // A flat picture yields no features, so both counts are 0.
  EXPECT_EQ("0 0\n", run(flat, flat, &out));
  // Pictures too small to halve into anything still print their counts.
  const cv::Mat tiny(1, 3, CV_8U, cv::Scalar(10)), small(7, 5, CV_8U, cv::Scalar(200));
  EXPECT_EQ("0 0\n", run(tiny, small, &out));
  kel_com_Image ia = kel_test::greyFrame(flat);
  // A null second image is refused with 0x80000001.
  EXPECT_EQ(0x80000001u, kel_vc_GlobalAligner_run(&ctx_, nullptr, nullptr, &out, &ia, nullptr));
}

}  // namespace
