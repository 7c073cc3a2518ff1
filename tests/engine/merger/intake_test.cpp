// Frame intake on a synthetic burst whose true motion is known: a textured
// scene warped by known homographies (shifts of a few pixels, one slightly
// rotated and scaled) with independent noise; registered on arrival and
// registered later against the chosen base, re-based, and cropped to the
// area all frames cover.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include <gtest/gtest.h>

#include <vector>

#include "engine/merger/frame_intake.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"
#include "synthetic_burst.h"

namespace {

using kel_test::Img;
using kel_test::burst;
using kel_test::cornerError;
using kel_test::H3;
using kel_test::truth;
constexpr int W = kel_test::kBurstW, H = kel_test::kBurstH, kFrames = kel_test::kBurstFrames;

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

TEST_F(Intake, RegisteredOnArrivalWithAPool) {
  kel_test::Pool pool(&ctx_, 4, 8);
  const auto t = truth();
  const auto frames = burst(t, 3);
  begin(0);
  kel_vc_StillMerger_setThreadPool(m_.get(), &pool.p);
  for (int k = 0; k < kFrames; ++k) ASSERT_EQ(0u, kel_vc_StillMerger_addAndRegisterFrame(m_.get(), frames[k]->get())) << k;
  for (int k = 0; k < kFrames; ++k) EXPECT_LT(cornerError(m_->transform[k], t[k]), 0.5) << k;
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
