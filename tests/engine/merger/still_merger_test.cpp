// The still merger's context: defaults by frame size, the burst start with
// its crop and difference weights, the memory estimate, the output view, and
// the refusals of frame counts and zooms the context cannot hold.

#include "engine/merger/still_merger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "common/base/mem_testing.h"
#include "merger_test_util.h"

namespace {

using kel_test::Img;

// Each case checks that setDefaults moves level and scale together, with scale equal to 2 to the
// power of level (level 2 gives 4, level 4 gives 16), and that the registration level copies the
// level while the other fields checked stay the same at every frame size.
TEST(MergerParams, LevelAndScaleFollowTheFrameSize) {
  struct Case {
    const char* why;
    int32_t w, h, level, scale;
  } cases[] = {
      {"halved once is below 640 x 480", 640, 480, 0, 1},
      {"first below after three halvings", 2560, 1920, 2, 4},
      {"width >> 5 still 640: none qualifies", 20480, 480, 4, 16},
      {"empty frame", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kel_vc_StillMergerParams p;
    // A return of 0 is success, even for the 0 x 0 frame, which keeps level 0 and scale 1.
    ASSERT_EQ(0u, kel_vc_StillMergerParams_setDefaults(&p, c.w, c.h));
    EXPECT_EQ(c.level, p.level);
    EXPECT_EQ(c.level, p.registrationLevel);
    EXPECT_EQ(c.scale, p.scale);
    EXPECT_EQ(1.0, p.zoom);
    EXPECT_EQ(-1, p.outWidth);
    EXPECT_EQ(900, p.detailStrength);
    EXPECT_EQ(1, p.lumaPassMode[2]);
    EXPECT_EQ(0.7, p.sharpnessSigma);
  }
  // A null params pointer gets the generic failure code, not the bad-argument code that start
  // returns for values it refuses.
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_StillMergerParams_setDefaults(nullptr, 640, 480));
}

using MergerContext = kel_test::MergerFixture;

TEST_F(MergerContext, InitDefaultsAndStartSetsWeightsGhostSizeAndCrop) {
  // Before any start the fixture's context holds 32767 in its difference weights and has no active
  // operation record.
  EXPECT_EQ(32767, m_->diffWeights[0]);
  EXPECT_EQ(32767, m_->diffWeights[2]);
  EXPECT_EQ(nullptr, m_->activeOps);
  ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 2560, 1920, 5, nullptr));
  // Nothing passed: the record of init (a 0 x 0 frame) stays, scale 1.
  EXPECT_EQ(&m_->ops, m_->activeOps);
  EXPECT_EQ(2560, m_->outWidth);
  // With no params the outer weights fall to 16383, which is 32767 >> 1, while the middle one
  // keeps 32767.
  EXPECT_EQ(16383, m_->diffWeights[0]);
  EXPECT_EQ(32767, m_->diffWeights[1]);
  EXPECT_EQ(16383, m_->diffWeights[2]);
  const int32_t crop[4] = {0, 0, 2560, 1920};
  EXPECT_EQ(0, memcmp(crop, m_->crop, sizeof(crop)));

  kel_vc_StillMergerParams p = params(2560, 1920);
  // Preset 1 selects a different weight set, checked next.
  p.diffPreset = 1;
  ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 2560, 1920, 5, &p));
  EXPECT_EQ(32767, m_->diffWeights[0]);
  EXPECT_EQ(29490, m_->diffWeights[1]);
  EXPECT_EQ(4095, m_->diffWeights[2]);
  // For 2560 x 1920 the default scale is 4 (see the first test), and the work scale is its
  // reciprocal.
  EXPECT_EQ(0.25, m_->workScale);
  // A quarter of each side, rounded down to multiples of 4.
  EXPECT_EQ(640, m_->ghostWidth);
  EXPECT_EQ(480, m_->ghostHeight);
  EXPECT_EQ(640, m_->ghostMap.width);
  EXPECT_EQ(KEL_COM_PF_UINT16, m_->weightSum.format);
  EXPECT_EQ(5, m_->frameCount);
  // Every one of the 32 transforms is checked, not just the five frames started; 32 is the largest
  // frame count start accepts.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(1.0, m_->transform[i].m[4]);
}

// By the worked cases, each bound lies 8 pixels outside the window of w / zoom by h / zoom about
// the centre, is truncated, and the right and bottom bounds are made even; at zoom 1 the bounds
// are the frame's own, evened.
TEST_F(MergerContext, ZoomCropsAroundTheCentreWithEvenBounds) {
  struct Case {
    const char* why;
    int32_t w, h;
    double zoom;
    int32_t outWidth;
    int32_t crop[4];
  } cases[] = {
      // ex = (640 - 320) / 2 = 160: x0 = 152, x1 = 488; ey = 120: 112, 368.
      {"zoom 2, output the frame's size", 640, 480, 2.0, -1, {152, 112, 488, 368}},
      {"zoom 1 keeps the whole frame", 640, 480, 1.0, -1, {0, 0, 640, 480}},
      // ex = (642 - 321) / 2 = 160.5: x0 = trunc(152.5) = 152, x1 = trunc(489.5) = 489 -> 488.
      {"odd margins round inwards to even", 642, 480, 2.0, -1, {152, 112, 488, 368}},
      {"odd width loses its last column", 641, 481, 1.0, -1, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kel_vc_StillMergerParams p = params(c.w, c.h);
    p.zoom = c.zoom;
    p.outWidth = c.outWidth;
    ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), c.w, c.h, 2, &p));
    // An output width of -1 means the frame's width, kept even when the crop is narrower or the
    // width odd.
    EXPECT_EQ(c.w, m_->outWidth);
    EXPECT_EQ(c.crop[0], m_->crop[0]);
    EXPECT_EQ(c.crop[1], m_->crop[1]);
    EXPECT_EQ(c.crop[2], m_->crop[2]);
    EXPECT_EQ(c.crop[3], m_->crop[3]);
  }
}

TEST_F(MergerContext, FrameCountsBeyondTheArraysAndZoomsThatDivideByZeroAreRefused) {
  // A valid 32-frame burst at 640 x 480 comes first, so each refused start below can be checked
  // against the state it must leave.
  ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 640, 480, 32, nullptr));
  struct Case {
    const char* why;
    int32_t frames;
    double zoom;
  } cases[] = {
      {"33 frames", 33, 1.0},
      {"negative count", -1, 1.0},
      {"zoom 0", 4, 0.0},
      {"negative zoom", 4, -2.0},
      {"zoom not a number", 4, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    kel_vc_StillMergerParams p = params(800, 600);
    p.zoom = c.zoom;
    // A count above 32, a negative count, and a zoom of zero, below zero or NaN are all refused
    // with bad argument.
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_StillMerger_start(m_.get(), 800, 600, c.frames, &p));
    // The burst that ran before is untouched.
    EXPECT_EQ(32, m_->frameCount);
    EXPECT_EQ(640, m_->width);
    EXPECT_EQ(1.0, m_->params.zoom);
  }
}

TEST_F(MergerContext, StartReportsTheFailingImageCreation) {
  // With the failure hook armed, an image creation inside start fails and start returns no memory;
  // once the hook is reset, the same start succeeds, so a failed start does not block the next
  // one.
  kel_com_MemTesting_failAfter(1, 1);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_StillMerger_start(m_.get(), 640, 480, 3, nullptr));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 640, 480, 3, nullptr));
}

TEST_F(MergerContext, OutputViewBecomesTheCanvas) {
  kel_vc_StillMergerParams p = params(64, 48);
  // With the output view on, the canvas becomes a view of the output image at the requested 32 x
  // 16 size, sharing its plane 0 memory.
  p.useOutputView = 1;
  p.outWidth = 32;
  p.outHeight = 16;
  ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 64, 48, 2, &p));
  Img out(64, 48, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(0u, kel_vc_StillMerger_setOutput(m_.get(), out.get()));
  ASSERT_EQ(&m_->canvasImage, m_->canvas);
  EXPECT_EQ(32, m_->canvas->width);
  EXPECT_EQ(16, m_->canvas->height);
  EXPECT_EQ(out.im.plane[0], m_->canvas->plane[0]);
  // A new burst lets go of the output.
  ASSERT_EQ(0u, kel_vc_StillMerger_start(m_.get(), 64, 48, 2, &p));
  EXPECT_EQ(nullptr, m_->canvas);
  EXPECT_EQ(nullptr, m_->output);
}

TEST(MergerWorkSize, DefaultsOfAVgaBurst) {
  // F = 460800, A = 307200, ghost 640 x 480, base F + 0x400000;
  // s = 4F + F / 4 + 4 A + A + 2 (A + A) + 2048 = 4725248 > A + 640 * 640;
  // 1280 * 640 + base + s + 2048.
  EXPECT_EQ(10201600, kel_vc_StillMerger_getWorkSize(640, 480, 4, KEL_COM_PF_YUV420_SEMIPLANAR, nullptr));
  kel_vc_StillMergerParams p;
  kel_vc_StillMergerParams_setDefaults(&p, 640, 480);
  p.cropToCommon = 0;  // in-place canvas: no frame-sized canvas of its own
  // Turning off crop to common removes exactly 460800 bytes, F, one 640 x 480 NV12 frame.
  EXPECT_EQ(10201600 - 460800, kel_vc_StillMerger_getWorkSize(640, 480, 4, KEL_COM_PF_YUV420_SEMIPLANAR, &p));
}

// Both reserved entry points take no arguments and only answer unsupported.
TEST(MergerReserved, EntryPointsAnswerUnsupported) {
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_StillMerger_reservedA());
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_StillMerger_reservedB());
}

}  // namespace
