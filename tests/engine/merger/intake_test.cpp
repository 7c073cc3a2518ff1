// Frame intake on a synthetic burst whose true motion is known: a textured
// scene warped by known homographies (shifts of a few pixels, one slightly
// rotated and scaled) with independent noise; registered on arrival and
// registered later against the chosen base, re-based, and cropped to the
// area all frames cover.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/merger/frame_intake.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"
#include "tests/support/synthetic_scene.h"

namespace {

using kel_test::Img;
using H3 = std::array<double, 9>;

constexpr int W = 640, H = 480, kFrames = 8;

// Frame k sees base point p at H_k p.
std::vector<H3> truth() {
  std::vector<H3> t;
  const double shifts[kFrames][2] = {{0, 0}, {3, -1}, {-2, 2}, {1.5, 3}, {-3, -2.5}, {2, 1}, {0, 0}, {-1, -3}};
  for (int k = 0; k < kFrames; ++k) t.push_back({1, 0, shifts[k][0], 0, 1, shifts[k][1], 0, 0, 1});
  // Frame 6: 0.4 degrees and 1 % larger about the centre, shifted by (1, -1).
  const double a = 0.4 * CV_PI / 180, s = 1.01, c = s * std::cos(a), n = s * std::sin(a);
  const double cx = W / 2.0, cy = H / 2.0;
  t[6] = {c, -n, cx - c * cx + n * cy + 1, n, c, cy - n * cx - c * cy - 1, 0, 0, 1};
  return t;
}

// NV12 frames: luma of the warped scene plus noise of sigma 6, flat chroma.
std::vector<std::unique_ptr<Img>> burst(const std::vector<H3>& t, uint32_t seed) {
  const cv::Mat pic = kel_test::scenePicture(W, H, 5);
  std::mt19937 g(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<std::unique_ptr<Img>> frames;
  for (int k = 0; k < kFrames; ++k) {
    cv::Mat h(3, 3, CV_64F, const_cast<double*>(t[k].data())), view;
    cv::warpPerspective(pic, view, h, pic.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    auto f = std::make_unique<Img>(W, H, KEL_COM_PF_YUV420_SEMIPLANAR);
    f->each(0, [&](uint8_t& v, int32_t x, int32_t y) {
      v = static_cast<uint8_t>(std::clamp(std::lround(view.at<uint8_t>(y, x) + noise(g)), 0L, 255L));
    });
    f->fill(1, 128);
    frames.push_back(std::move(f));
  }
  return frames;
}

double cornerError(const kel_vc_Transform& got, const H3& want) {
  double worst = 0;
  for (double x : {0.0, double(W)})
    for (double y : {0.0, double(H)}) {
      double gx, gy;
      kel_vc_Transform_mapPoint(&got, &gx, &gy, x, y);
      const double wz = want[6] * x + want[7] * y + want[8];
      const double wx = (want[0] * x + want[1] * y + want[2]) / wz, wy = (want[3] * x + want[4] * y + want[5]) / wz;
      worst = std::max(worst, std::hypot(gx - wx, gy - wy));
    }
  return worst;
}

class Intake : public kel_test::MergerFixture {
 protected:
  void begin(int32_t cropToCommon) {
    kel_vc_StillMergerParams p = params(W, H);
    p.cropToCommon = cropToCommon;
    ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), W, H, kFrames, &p));
  }
};

TEST_F(Intake, RegisteredOnArrivalMapsCornersWithinHalfAPixel) {
  const auto t = truth();
  const auto frames = burst(t, 1);
  begin(0);
  for (int k = 0; k < kFrames; ++k) ASSERT_EQ(0u, kel_vc_StillMerger_addAndRegisterFrame(m_.get(), frames[k]->get())) << k;
  EXPECT_EQ(1, m_->allRegistered);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_StillMerger_addAndRegisterFrame(m_.get(), frames[0]->get()));
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(0, m_->frameCode[k]);
    EXPECT_GT(m_->score[k], 0);
    EXPECT_LT(cornerError(m_->transform[k], t[k]), 0.5);
  }
  // Base 0 without the common crop changes nothing.
  const kel_vc_Transform before = m_->transform[3];
  ASSERT_EQ(0u, kel_vc_StillMerger_setReference(m_.get(), 0));
  EXPECT_EQ(0, memcmp(&before, &m_->transform[3], sizeof before));
  for (int k = 0; k < kFrames; ++k) EXPECT_EQ(0, m_->excluded[k]);
}

TEST_F(Intake, RegisteredLaterAgainstAnotherBaseWithTheCommonCrop) {
  const auto t = truth();
  const auto frames = burst(t, 2);
  begin(1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_addFrame(m_.get(), frames[0]->get(), kFrames));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_addFrame(m_.get(), frames[0]->get(), -1));
  for (int k = 0; k < kFrames; ++k) ASSERT_EQ(0u, kel_vc_StillMerger_addFrame(m_.get(), frames[k]->get(), k));
  EXPECT_EQ(kFrames, m_->addedCount);
  ASSERT_EQ(0u, kel_vc_StillMerger_setReference(m_.get(), 1));
  // Frame k seen from base 1: H_k H_1^-1, then the crop transform folded in.
  const cv::Mat crop = (cv::Mat_<double>(3, 3) << m_->cropTransform.m[0], 0, m_->cropTransform.m[2], 0,
                        m_->cropTransform.m[4], m_->cropTransform.m[5], 0, 0, 1);
  const cv::Mat h1 = cv::Mat(3, 3, CV_64F, const_cast<double*>(t[1].data())).inv();
  EXPECT_LT(m_->cropTransform.m[0], 1.0);
  EXPECT_GT(m_->cropTransform.m[0], 0.97);
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(0, m_->excluded[k]);
    cv::Mat want = cv::Mat(3, 3, CV_64F, const_cast<double*>(t[k].data())) * h1 * crop;
    H3 w;
    for (int i = 0; i < 9; ++i) w[i] = want.at<double>(i / 3, i % 3);
    EXPECT_LT(cornerError(m_->transform[k], w), 0.5);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, m_->crop[i] & 1);
}

TEST_F(Intake, AFrameItCannotTakeLeavesTheSlotEmpty) {
  begin(0);
  Img grey(W, H, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_addFrame(m_.get(), grey.get(), 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_addAndRegisterFrame(m_.get(), grey.get()));
  EXPECT_EQ(0, m_->addedCount);
  EXPECT_EQ(nullptr, m_->workImage[0].plane[0]);
}

}  // namespace
