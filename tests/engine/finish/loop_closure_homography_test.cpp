// kel-test-libs: kel_opencv
// The homography loop closure on synthetic full-turn canvases whose end strip
// repeats the start strip at a known drift: the wrap closes, the start strip's
// own area stays black, the span is one turn; the ramp warp's cells cover the
// stretch exactly and copy it unchanged under no displacement; refusals and
// failures leave the image as it was.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/finish/loop_closure_canvas.h"

namespace {

using namespace lctest;
using rtest::Img;

Outcome CloseByHomography(Canvas& c, kel_com_Rect A, kel_com_Rect B) {
  Outcome r{};
  r.A = A;
  r.B = B;
  r.span = {-1, -1, -1, -1};
  r.score = -12345;
  r.status = kel_vc_LoopClosure_runHomography(rtest::Ctx(), nullptr, nullptr, &c.img.img, &r.A, &r.B, 250, 0,
                                              &r.score, &r.span);
  return r;
}

bool Black(const Img& m, const kel_com_Rect& r) {
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      if (m.at(x, y) != 0 || m.c(x / 2, y / 2, 0) != 128 || m.c(x / 2, y / 2, 1) != 128) return false;
  return true;
}

TEST(HomographyLoopClosure, ClosesTheWrapInBothOrientations) {
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "end strip left of the start strip" : "end strip right of the start strip");
    DriftedTurn t(mirrored);
    const Outcome r = CloseByHomography(t.c, t.A, t.B);
    t.expectClosed(r);
    // The canvas never receives the start strip's area.
    EXPECT_TRUE(Black(t.c.img, t.A));
  }
}

TEST(HomographyLoopClosure, RampCellsCoverTheStretchAndCopyItUnderNoDisplacement) {
  // S of 100 x 70 pixels: 2 x 2 cells, the last ones 36 wide and 6 high.
  // With the source corners at S's own corners every cell is a plain copy;
  // nothing outside S is written.
  const int W = 128, H = 96;
  Img source(W, H, kNV21), canvas(W, H, kNV21);
  rtest::FillRandom(source, 0, W, H, 21, 1, 255);
  rtest::FillRandom(source, 1, W, H / 2, 22);
  rtest::FillRandom(canvas, 0, W, H, 23, 1, 255);
  rtest::FillRandom(canvas, 1, W, H / 2, 24);
  const std::vector<uint8_t> canvasLuma = rtest::Luma(canvas), canvasChroma = rtest::Chroma(canvas);
  const kel_com_Rect S = {8, 8, 108, 78};
  kel_vc_LoopClosure_rampJob job = {&canvas.img, &source.img, &S, (S.x1 - S.x0 + 63) / 64,
                                    {8, 108, 8, 108}, {8, 8, 78, 78}};
  ASSERT_EQ(2, job.cells);
  const int bands = (S.y1 - S.y0 + 63) / 64;
  ASSERT_EQ(2, bands);
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(nullptr, &kel_vc_LoopClosure_rampWarpTask, &job, bands));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool inside = x >= S.x0 && x < S.x1 && y >= S.y0 && y < S.y1;
      ASSERT_EQ(inside ? source.at(x, y) : canvasLuma[y * W + x], canvas.at(x, y)) << x << "," << y;
      if (x % 2 != 0 || y % 2 != 0) continue;
      for (int b = 0; b < 2; ++b) {
        ASSERT_EQ(inside ? source.c(x / 2, y / 2, b) : canvasChroma[(y / 2) * W + x + b], canvas.c(x / 2, y / 2, b))
            << x << "," << y;
      }
    }
  // No cells: nothing happens.
  job.cells = 0;
  EXPECT_EQ(KEL_COM_OK, kel_vc_LoopClosure_rampWarpBand(&job, 0, nullptr));
}

TEST(HomographyLoopClosure, StripsAreRoundedInPlaceAndFailuresLeaveTheImage) {
  Canvas c(kPeriod, kW, kH, 5.0, 2.0, false);
  const std::vector<uint8_t> original = c.bytes();
  // Origin rounded up to 8, size (26 x 35) down to 24 x 32, before anything
  // else; strips this small hold no seam.
  const Outcome small = CloseByHomography(c, {3, 5, 29, 40}, {3 + kPeriod, 5, 29 + kPeriod, 40});
  EXPECT_EQ(8, small.A.x0);
  EXPECT_EQ(8, small.A.y0);
  EXPECT_EQ(32, small.A.x1);
  EXPECT_EQ(40, small.A.y1);
  EXPECT_EQ(8 + kPeriod, small.B.x0);
  EXPECT_EQ(32 + kPeriod, small.B.x1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, small.status);
  EXPECT_EQ(-1, small.span.x0);
  ASSERT_TRUE(original == c.bytes());

  struct Case {
    const char* name;
    kel_com_Rect A, B;
    kel_com_Status want;
  };
  const Case cases[] = {
      {"end strip outside the image", kStartRight, {kW - 64, 0, kW - 64 + kStrip, kH}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"strips of different widths", kStartRight, {64 + kPeriod, 0, 72 + kStrip + kPeriod, kH},
       KEL_COM_ERROR_BAD_ARGUMENT},
      {"strips that round to nothing", {64, 0, 69, kH}, {64 + kPeriod, 0, 69 + kPeriod, kH},
       KEL_COM_ERROR_BAD_ARGUMENT},
  };
  for (const Case& k : cases) {
    const Outcome r = CloseByHomography(c, k.A, k.B);
    EXPECT_EQ(k.want, r.status) << k.name;
    EXPECT_EQ(-1, r.span.x0) << k.name;
    ASSERT_TRUE(original == c.bytes()) << k.name;
  }
  Img planar(64, 64, KEL_COM_PF_YUV420_PLANAR);
  kel_com_Rect A = {0, 0, 8, 64}, B = {32, 0, 40, 64}, span = {-1, -1, -1, -1};
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_LoopClosure_runHomography(rtest::Ctx(), nullptr, nullptr, &planar.img,
                                                                        &A, &B, 250, 0, nullptr, &span));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_LoopClosure_runHomography(rtest::Ctx(), nullptr, nullptr, &planar.img, &A, &B, 250, 0, nullptr,
                                             nullptr));
}

}  // namespace
