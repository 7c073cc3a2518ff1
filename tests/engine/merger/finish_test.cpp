// Finishing of the still merger: the count shift and strength table, the
// chroma gain and curve, copies when every step is off, the canvas as its
// own output against a separate output, the post-filter alternative, the
// iterative sharpening of a flat plane, and outputs too small to finish.
// kel-test-labels: threads

#include <gtest/gtest.h>

#include "engine/merger/finish.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
constexpr int W = 160, H = 120;

class Finish : public kel_test::MergerFixture {
 protected:
  // A burst of 8 that merged all 8; every step of finishing off.
  void begin(kel_vc_StillMergerParams* edit = nullptr) {
    // When edit is given it replaces the whole record, including the detailStrength of 0 set here.
    kel_vc_StillMergerParams p = params(W, H);
    p.detailStrength = 0;
    if (edit) p = *edit;
    // The merger starts for 8 frames, and examinedCount is then set as though all 8 were merged.
    ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), W, H, 8, &p));
    m_->examinedCount = 8;
    weights.reset(new Img(m_->weightSum.width, m_->weightSum.height, KEL_COM_PF_UINT16));
    // The merger's own 16-bit weightSum plane is filled with 128 * (1 + (x + y) % 8), giving 128
    // to 1024 in steps of 128. The row address uses the stride in bytes.
    for (int y = 0; y < m_->weightSum.height; ++y)
      for (int x = 0; x < m_->weightSum.width; ++x)
        reinterpret_cast<uint16_t*>(m_->weightSum.plane[0] + y * m_->weightSum.stride[0])[x] =
            static_cast<uint16_t>(128 * (1 + (x + y) % 8));
  }
  // These are raw pointers only; the Img objects must outlive every finish call.
  void bind(Img& canvas, Img& output) {
    m_->canvas = canvas.get();
    m_->output = output.get();
  }
  // A chromaGain of 1024 is unit gain: with gain 512, chroma 200 maps to 128 + 72 / 2 = 164 and 0
  // maps to 64.
  kel_vc_StillMergerParams off() {
    kel_vc_StillMergerParams p = params(W, H);
    p.detailStrength = 0, p.lumaPasses = 0, p.chromaPasses = 0, p.impulseStrength = 0, p.chromaGain = 1024;
    return p;
  }
  std::unique_ptr<Img> weights;
};

// Luma is 100 ± 50 plus noise in -6..6, and the chroma plane takes values in 120..136.
void textured(Img& im, uint32_t seed) {
  std::mt19937 g(seed);
  im.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    v = static_cast<uint8_t>(std::clamp(100 + 50 * std::sin(0.3 * x + 0.2 * y) + static_cast<int>(g() % 13) - 6, 0.0, 255.0));
  });
  im.each(1, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(120 + g() % 17); });
}

TEST(FinishShift, CountShiftByFrameCount) {
  // The shift is the ceiling of log2 of the count, but never below 2: 5 to 8 give 3, and 1 to 4
  // all give 2.
  const int cases[][2] = {{1, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5}, {32, 5}};
  for (const auto& c : cases) EXPECT_EQ(c[1], kel_vc_StillMerger_countShift(c[0])) << c[0];
}

TEST_F(Finish, StrengthTableMapsOneFrameTo32AndAllTo8) {
  begin();
  ASSERT_EQ(0u, kel_vc_StillMerger_buildCountMap(m_.get()));
  // Weight 128 (x + y) % 8 + 128: one frame at (0, 0), all eight at (7, 0).
  EXPECT_EQ(32, m_->countMap.plane[0][0]);
  // Index 7 of row 0 is x = 7, where (x + y) % 8 = 7 gives weight 1024, meaning all eight frames.
  EXPECT_EQ(8, m_->countMap.plane[0][7]);
}

TEST_F(Finish, ChromaGainAndCurve) {
  struct Case {
    int32_t gain, curve;
    std::vector<std::pair<uint8_t, uint8_t>> in_out;
  } cases[] = {
      {512, 0, {{200, 164}, {0, 64}, {128, 128}}},
      {1024, 1, {{127, 128}, {129, 128}, {136, 136}, {120, 120}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    kel_vc_StillMergerParams p = off();
    p.chromaGain = c.gain, p.chromaCurve = c.curve;
    begin(&p);
    Img canvas(W, H, kNv12), out(W, H, kNv12);
    textured(canvas, 1);
    // Each input is written at column 2 * i of chroma row 3, and its output is read at the same
    // place.
    for (size_t i = 0; i < c.in_out.size(); ++i) canvas.at(1, static_cast<int>(2 * i), 3) = c.in_out[i].first;
    bind(canvas, out);
    ASSERT_EQ(0u, kel_vc_StillMerger_finish(m_.get()));
    for (size_t i = 0; i < c.in_out.size(); ++i) EXPECT_EQ(c.in_out[i].second, out.at(1, static_cast<int>(2 * i), 3)) << i;
    // Chroma-only steps must leave the luma plane exactly as it was.
    EXPECT_EQ(canvas.bytesOf(0), out.bytesOf(0));
  }
}

TEST_F(Finish, EverythingOffCopiesTheCanvas) {
  kel_vc_StillMergerParams p = off();
  begin(&p);
  Img canvas(W, H, kNv12), out(W, H, kNv12);
  textured(canvas, 2);
  bind(canvas, out);
  ASSERT_EQ(0u, kel_vc_StillMerger_finish(m_.get()));
  EXPECT_EQ(canvas.all(), out.all());
  // The post-filter alternative with nothing to do copies too.
  Img out2(W, H, kNv12);
  m_->output = out2.get();
  // With no record, the filter runs on the record taken from the merger's parameters.
  ASSERT_EQ(0u, kel_vc_StillMerger_finishWithPostFilter(m_.get(), nullptr));
  EXPECT_EQ(canvas.all(), out2.all());
}

TEST_F(Finish, TheCanvasAsItsOwnOutputEqualsASeparateOutput) {
  kel_test::Pool pool(&ctx_, 3, 6);
  struct Case {
    const char* name;
    int32_t luma, chroma, impulse, detail, gain;
  } cases[] = {
      {"row passes", 1, 1, 0, 0, 900},        {"chroma rows alone", 0, 1, 0, 300, 1024},
      {"tile passes, four luma", 4, 2, 0, 500, 1100}, {"impulse", 0, 0, 3, 0, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kel_vc_StillMergerParams p = params(W, H);
    p.lumaPasses = c.luma, p.chromaPasses = c.chroma, p.impulseStrength = c.impulse, p.detailStrength = c.detail;
    p.chromaGain = c.gain, p.lumaPassMode[2] = 3;
    begin(&p);
    kel_vc_StillMerger_setThreadPool(m_.get(), &pool.p);
    Img canvas(W, H, kNv12), out(W, H, kNv12), same(W, H, kNv12);
    textured(canvas, 3), textured(same, 3);
    bind(canvas, out);
    ASSERT_EQ(0u, kel_vc_StillMerger_finish(m_.get()));
    // This guards against a case that changes nothing, where the comparison below would prove
    // nothing.
    EXPECT_NE(canvas.all(), out.all()) << "nothing was done";
    // Starting again resets the merger, so the in-place run begins from the same state. The plane
    // same was filled from the same seed as canvas.
    begin(&p);
    bind(same, same);
    ASSERT_EQ(0u, kel_vc_StillMerger_finish(m_.get()));
    EXPECT_TRUE(out.all() == same.all());
    // The pool is detached before the next case and before the pool is destroyed.
    kel_vc_StillMerger_setThreadPool(m_.get(), nullptr);
  }
}

TEST_F(Finish, PostFilterRecordFromTheMergerIsKeptInItsRange) {
  kel_vc_StillMergerParams p = params(W, H);
  p.lumaPasses = 4, p.chromaPasses = 12, p.lumaPassMode[0] = 40, p.centreWeight = 300, p.detailStrength = 0;
  begin(&p);
  Img canvas(W, H, kNv12), out(W, H, kNv12);
  textured(canvas, 4);
  const auto before = canvas.all();  // the filter works in the canvas too
  bind(canvas, out);
  ASSERT_EQ(0u, kel_vc_StillMerger_finishWithPostFilter(m_.get(), nullptr));
  EXPECT_NE(before, out.all());
  // A caller's record the filter cannot run is reported.
  kel_vc_PostFilterParams bad = {};
  bad.lumaPasses = 1, bad.lumaRadius[0] = 30, bad.lumaSamples[0] = 4, bad.lumaCentreWeight[0] = 4, bad.chromaGain = 1024;
  // A luma radius of 30 in the caller's record is refused rather than run.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_finishWithPostFilter(m_.get(), &bad));
}

TEST_F(Finish, RefusesAnOutputSmallerThanTheFrame) {
  kel_vc_StillMergerParams p = off();
  begin(&p);
  Img canvas(W, H, kNv12), small(W - 2, H, kNv12);
  textured(canvas, 5);
  small.fill(0, 9), small.fill(1, 9);
  const auto before = small.all();
  bind(canvas, small);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_finish(m_.get()));
  // The refused call leaves the smaller output untouched.
  EXPECT_EQ(before, small.all());
  m_->canvas = nullptr;
  // A missing canvas is a state error, distinct from a bad argument.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_StillMerger_finish(m_.get()));
}

TEST_F(Finish, IterativeSharpeningKeepsAFlatPlaneAndSharpensAnEdge) {
  begin();
  Img flat(40, 30, KEL_COM_PF_UINT8), edge(40, 30, KEL_COM_PF_UINT8);
  flat.fill(0, 111);
  edge.each(0, [](uint8_t& v, int32_t x, int32_t) { v = x < 20 ? 60 : 180; });
  ASSERT_EQ(0u, kel_vc_StillMerger_sharpenIterative(m_.get(), flat.get(), 1.0, 0.5));
  // The ASSERT inside the lambda returns only from the lambda; each pixel must stay at exactly
  // 111.
  flat.each(0, [](uint8_t& v, int32_t, int32_t) { ASSERT_EQ(111, v); });
  ASSERT_EQ(0u, kel_vc_StillMerger_sharpenIterative(m_.get(), edge.get(), 1.0, 0.5));
  // Columns 5 and 35 lie 15 pixels from the edge at 20 and must keep 60 and 180.
  EXPECT_EQ(60, edge.at(0, 5, 10));
  EXPECT_EQ(180, edge.at(0, 35, 10));
}

}  // namespace
