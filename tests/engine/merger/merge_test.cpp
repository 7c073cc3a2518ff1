// The merge: a synthetic burst whose true motion is known merges to a
// canvas with the noise of 8 frames, keeps a moving square out and refuses
// a frame with too large a moving area; the worked examples of scores,
// weights and order as one table on small frames; order entries outside
// the burst.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include <gtest/gtest.h>

#include "engine/merger/frame_intake.h"
#include "engine/merger/merge.h"
#include "engine/merger/merge_order.h"
#include "synthetic_burst.h"

namespace {

using kel_test::Img;
constexpr int W = kel_test::kBurstW, H = kel_test::kBurstH, kFrames = kel_test::kBurstFrames;

class Merge : public kel_test::MergerFixture {};

TEST_F(Merge, SyntheticBurstAveragesNoiseAndKeepsMovingObjectsOut) {
  const auto t = kel_test::truth();
  // Frame 3 carries a bright square of 40 x 40; frame 5 a bright area of a
  // third of the frame.
  const cv::Rect square(500, 360, 40, 40), area(40, 40, 400, 260);
  auto frames = kel_test::burst(t, 7, [&](int k, cv::Mat& v) {
    if (k == 3) v(square) += cv::Scalar(80);
    if (k == 5) v(area) = cv::Scalar(250);
  });
  kel_vc_StillMergerParams p = params(W, H);
  p.cropToCommon = 0, p.scoreRatio = 0.0;
  ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), W, H, kFrames, &p));
  for (int k = 0; k < kFrames; ++k) ASSERT_EQ(0u, kel_vc_StillMerger_addAndRegisterFrame(m_.get(), frames[k]->get()));
  int32_t base = -1;
  ASSERT_EQ(0u, kel_vc_StillMerger_chooseReference(m_.get(), &base));
  ASSERT_EQ(0u, kel_vc_StillMerger_setReference(m_.get(), base));
  int32_t order[kFrames];
  ASSERT_EQ(0u, kel_vc_StillMerger_getOrder(m_.get(), order, nullptr));
  ASSERT_NE(3, order[0]);
  ASSERT_NE(5, order[0]);
  const int b = order[0];
  const cv::Mat clean = kel_test::cleanView(t, b);
  auto noiseOf = [&](Img& im) {
    double s = 0;
    int n = 0;
    for (int y = 16; y < H - 16; ++y)
      for (int x = 16; x < W - 16; ++x) {
        if (square.contains({x, y}) || area.contains({x, y})) continue;
        const double d = im.at(0, x, y) - clean.at<uint8_t>(y, x);
        s += d * d, ++n;
      }
    return std::sqrt(s / n);
  };
  const double one = noiseOf(*frames[b]);
  std::vector<kel_com_Image> list;
  for (auto& f : frames) list.push_back(f->im);
  ASSERT_EQ(0u, kel_vc_StillMerger_merge(m_.get(), list.data(), order, kFrames));
  EXPECT_EQ(kFrames - 1, m_->mergedCount);
  EXPECT_EQ(3, m_->mergeCode[5]);
  EXPECT_EQ(0, m_->mergeCode[3]);
  Img& canvas = *frames[b];
  ASSERT_EQ(canvas.im.plane[0], m_->canvas->plane[0]);
  const double merged = noiseOf(canvas), ideal = one / std::sqrt(kFrames - 1.0);
  EXPECT_GT(merged, 0.6 * ideal);
  EXPECT_LT(merged, 1.3 * ideal);
  // Frame 3's square, seen through its transform, leaves no trace.
  double excess = 0;
  int n = 0;
  for (int y = square.y + 4; y < square.y + square.height - 4; ++y)
    for (int x = square.x + 4; x < square.x + square.width - 4; ++x, ++n)
      excess += canvas.at(0, x, y) - clean.at<uint8_t>(y, x);
  EXPECT_LT(std::fabs(excess / n), 2.0);
}

// Small flat frames that register as the identity: values differ a little
// from frame to frame, so shares show in the canvas.
class MergeTable : public kel_test::MergerFixture {
 protected:
  void burst(int n, std::vector<int32_t> scores, int32_t soft, std::vector<uint8_t> luma = {}) {
    kel_vc_StillMergerParams p = params(64, 48);
    p.cropToCommon = 0, p.softWeights = soft, p.ghostAreaPercent = 15;
    ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 64, 48, n, &p));
    frames.clear();
    for (int k = 0; k < n; ++k) {
      frames.push_back(std::make_unique<Img>(64, 48, KEL_COM_PF_YUV420_SEMIPLANAR));
      frames[k]->fill(0, luma.empty() ? 100 : luma[k]), frames[k]->fill(1, 128);
      ASSERT_EQ(0u, kel_vc_StillMerger_addFrame(m_.get(), frames[k]->get(), k));
      m_->score[k] = scores[k];
    }
    list.clear();
    for (auto& f : frames) list.push_back(f->im);
  }
  uint16_t sum() { return reinterpret_cast<uint16_t*>(m_->weightSum.plane[0])[5 * m_->weightSum.stride[0] / 2 + 5]; }
  std::vector<std::unique_ptr<Img>> frames;
  std::vector<kel_com_Image> list;
};

TEST_F(MergeTable, ScoresWeightsAndOrder) {
  const int32_t order3[3] = {0, 1, 2};
  struct Case {
    const char* name;
    int32_t soft;
    std::vector<int32_t> scores;
    std::vector<int32_t> codes;
    int32_t merged;
    uint16_t weightSum;
  } cases[] = {
      {"hard cut: 80 below 0.85 of 100", 0, {100, 90, 80}, {0, 0, 2}, 2, 256},
      {"soft weights: a third, then nothing", 1, {100, 90, 80}, {0, 0, 0}, 2, 128 + 42},
      {"soft weights, every score 0", 1, {0, 0, 0}, {0, 0, 0}, 3, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    burst(3, c.scores, c.soft);
    ASSERT_EQ(0u, kel_vc_StillMerger_merge(m_.get(), list.data(), order3, 3));
    EXPECT_EQ(c.codes, std::vector<int32_t>(m_->mergeCode, m_->mergeCode + 3));
    EXPECT_EQ(c.merged, m_->mergedCount);
    EXPECT_EQ(c.weightSum, sum());
  }
}

TEST_F(MergeTable, EqualFramesBlendAtHalfThenAThird) {
  // Shares 64 then 85: 100 and 104 give 102; with 108, (85 102 + 43 108 + 64) >> 7.
  const int32_t order[3] = {0, 1, 2};
  burst(3, {10, 10, 10}, 0, {100, 104, 108});
  ASSERT_EQ(0u, kel_vc_StillMerger_merge(m_.get(), list.data(), order, 3));
  EXPECT_EQ(3, m_->mergedCount);
  EXPECT_EQ((85 * 102 + 43 * 108 + 64) >> 7, frames[0]->at(0, 20, 20));
}

TEST_F(MergeTable, FramesBeyondTheMergeCountAndEntriesOutsideTheBurst) {
  const int32_t order[5] = {4, 3, 2, 1, 0};
  burst(5, {5, 5, 5, 5, 5}, 0);
  ASSERT_EQ(0u, kel_vc_StillMerger_merge(m_.get(), list.data(), order, 3));
  EXPECT_EQ(4, m_->mergeCode[1]);
  EXPECT_EQ(4, m_->mergeCode[0]);
  EXPECT_EQ(0, m_->mergeCode[2]);
  EXPECT_EQ(3, m_->mergeCount);

  burst(5, {5, 5, 5, 5, 5}, 0);
  const auto before = frames[4]->all();
  const int32_t bad[5] = {4, 3, 5, 1, 0};
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_StillMerger_merge(m_.get(), list.data(), bad, 3));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_StillMerger_merge(m_.get(), list.data(), bad, 2));  // still in addedCount
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_merge(m_.get(), list.data(), order, 6));
  EXPECT_EQ(0, m_->mergedCount);
  EXPECT_EQ(0, m_->examinedCount);
  EXPECT_EQ(before, frames[4]->all());
  // A negative entry names the last frame.
  const int32_t last[5] = {-1, 3, 2, 1, 0};
  ASSERT_EQ(0u, kel_vc_StillMerger_merge(m_.get(), list.data(), last, 5));
  EXPECT_EQ(5, m_->mergedCount);
  kel_com_Image_destroy(&m_->workImage[2]);  // as if its intake had failed
  kel_com_Image_init(&m_->workImage[2], &ctx_);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_StillMerger_merge(m_.get(), list.data(), order, 3));
  EXPECT_EQ(5, m_->mergedCount);
}

}  // namespace
