// kel-test-libs: kel_opencv
// The loop closure on synthetic full-turn canvases: a panorama texture that
// wraps seamlessly is laid out with a drift that grows along the sweep, as a
// tracker's accumulated error would, so the end strip repeats the start strip
// at a known offset. The closure must register it, close the wrap, leave the
// right span and nothing outside it, and refuse what it cannot close without
// touching the image.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/engine/finish/loop_closure_canvas.h"

namespace {

using namespace lctest;
using rtest::Img;

TEST(LoopClosure, ClosesTheWrapInBothOrientations) {
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "end strip left of the start strip" : "end strip right of the start strip");
    DriftedTurn t(mirrored);
    const Outcome r = Close(t.c, t.A, t.B);
    t.expectClosed(r);
    EXPECT_EQ(kPeriod, r.span.x1 - r.span.x0);  // one turn
    EXPECT_TRUE(t.c.blackOutside(r.span));
  }
}

TEST(LoopClosure, StripsAreSnappedToTheEightPixelGridInPlace) {
  Canvas c(kPeriod, kW, kH, 5.0, 2.0, false);
  // x0 moves up to the next multiple of 8, the width (taken before the move)
  // down to one.
  Outcome r = Close(c, kel_com_Rect{61, 3, 259, kH}, kel_com_Rect{61 + kPeriod, 3, 259 + kPeriod, kH});
  ASSERT_EQ(KEL_COM_OK, r.status);
  EXPECT_EQ(64, r.A.x0);
  EXPECT_EQ(8, r.A.y0);
  EXPECT_EQ(64 + 192, r.A.x1);
  EXPECT_EQ(8 + 184, r.A.y1);
  EXPECT_EQ(64 + kPeriod, r.B.x0);
  EXPECT_EQ(256 + kPeriod, r.B.x1);
  EXPECT_EQ(8, r.span.y0);
  EXPECT_EQ(192, r.span.y1);
}

TEST(LoopClosure, EndRepeatingTheStartComesOutUnchangedWithoutMeshLines) {
  // No drift: registration, flow and both meshes are the identity, so the
  // span is the input itself; a mesh line along the 64-pixel grid would show
  // as a bright column or row. (The last row is outside every cell's
  // bilinear reach and comes out unpainted.)
  Canvas c(kPeriod, kW, kH, 0.0, 0.0, false);
  Canvas ref(kPeriod, kW, kH, 0.0, 0.0, false);
  const Outcome r = Close(c, kStartRight, kEndRight);
  ASSERT_EQ(KEL_COM_OK, r.status);
  // Resampling at the registration's sub-pixel residue costs a few levels at
  // most; a soft white line costs a hundred.
  int worst = 0, wx = -1, wy = -1;
  double total = 0;
  for (int y = 0; y < kH - 1; ++y)
    for (int x = r.span.x0; x < r.span.x1; ++x) {
      const int d = std::abs(c.img.at(x, y) - ref.img.at(x, y));
      total += d;
      if (d > worst) worst = d, wx = x, wy = y;
    }
  EXPECT_LE(worst, 8) << "at " << wx << "," << wy;
  EXPECT_LT(total / ((kH - 1) * (r.span.x1 - r.span.x0)), 0.5);
}

TEST(LoopClosure, UnpaintedMarginsStayUnpainted) {
  // A read-back canvas marks what no frame covered by luma 0 and, where a
  // whole 2x2 block is uncovered, a chroma pair of (0, 0). The closure's warps
  // must not turn such margins into painted pixels, or the clip rectangle
  // would take them in: also not at a margin that ends inside a chroma block,
  // where bilinear samples would mix content with black.
  for (int rows : {24, 23}) {
    SCOPED_TRACE(rows);
    Canvas c(kPeriod, kW, kH, 7.0, 4.0, false);
    for (int y = 0; y < rows; ++y) std::fill(c.img.row(0, y), c.img.row(0, y) + kW, 0);
    for (int y = 0; y < rows / 2; ++y) std::fill(c.img.row(1, y), c.img.row(1, y) + kW, 0);
    const Outcome r = Close(c, kStartRight, kEndRight);
    ASSERT_EQ(KEL_COM_OK, r.status);
    for (int y = 0; y < 16; ++y)
      for (int x = r.span.x0; x < r.span.x1; ++x) ASSERT_EQ(0, c.img.at(x, y)) << x << "," << y;
    // The texture's luma is 20 or more: a darker painted pixel is content
    // mixed with the black of the margin.
    for (int y = 0; y < kH; ++y)
      for (int x = r.span.x0; x < r.span.x1; ++x) {
        const int v = c.img.at(x, y);
        ASSERT_TRUE(v == 0 || v >= 18) << v << " at " << x << "," << y;
      }
    // Below the margin the panorama is painted.
    int painted = 0;
    for (int x = r.span.x0; x < r.span.x1; ++x) painted += c.img.at(x, 40) != 0;
    EXPECT_EQ(r.span.x1 - r.span.x0, painted);
  }
}

TEST(LoopClosure, FlowThatWouldPullAFittedEndStripOffIsNotUsed) {
  // The end strip repeats the start strip exactly, so the registration alone
  // fits; the first frame left the start strip's top unpainted, and near such
  // margins the dense flow estimates pixels of false displacement (about 2
  // levels of mean error over the strip with 24 rows unpainted). The closed
  // end strip must show the start strip's texture as the registration put it.
  for (int margin : {24, 80}) {
    SCOPED_TRACE(margin);
    Canvas c(kPeriod, kW, kH, 0.0, 0.0, false);
    Canvas ref(kPeriod, kW, kH, 0.0, 0.0, false);
    for (int y = 0; y < margin; ++y) std::fill(c.img.row(0, y), c.img.row(0, y) + kStartRight.x1 + 32, 0);
    for (int y = 0; y < margin / 2; ++y) std::fill(c.img.row(1, y), c.img.row(1, y) + kStartRight.x1 + 32, 0);
    const Outcome r = Close(c, kStartRight, kEndRight);
    ASSERT_EQ(KEL_COM_OK, r.status);
    double sum = 0;
    int n = 0;
    for (int y = margin + 8; y < kH - 8; ++y)
      for (int x = 0; x < kStrip; ++x, ++n) sum += std::abs(c.img.at(r.B.x0 + x, y) - ref.img.at(r.A.x0 + x, y));
    EXPECT_LT(sum / n, 0.25);
  }
}

TEST(LoopClosure, FlowIsKeptWhereTheRegistrationCannotFitTheEndRegion) {
  // Besides the drift, the end region is bent along x by up to 3 pixels, one
  // sine period down the rows: no homography fits that, so the registration
  // leaves parts of the end strip a few pixels off, and only the dense flow
  // can mend them. The flow bends the end region most mid-strip, where the
  // start strip mostly shows after the seam blend; left of the leftmost seam
  // (3/16 of the width) the end strip always shows the warped end region, and
  // there it must come closer to the start strip, its true content, than the
  // registration alone brings it (warped here with OpenCV): a closure that
  // refused or lost its flow gives the registration's own mismatch there.
  Canvas c(kPeriod, kW, kH, 5.0, 3.0, false, 5, 3.0);
  Canvas ref(kPeriod, kW, kH, 5.0, 3.0, false, 5, 3.0);
  kel_vc_Transform T;
  int32_t score = 0;
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_registerStrips(rtest::Ctx(), nullptr, nullptr, &T, &ref.img.img,
                                                          &kStartRight, &kEndRight, 250, &score));
  cv::Mat mapX(kH, kStrip, CV_32F), mapY(kH, kStrip, CV_32F);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kStrip; ++x) {
      double mx = 0, my = 0;
      kel_vc_Transform_mapPoint(&T, &mx, &my, x, y);
      mapX.at<float>(y, x) = static_cast<float>(kEndRight.x0 + mx);
      mapY.at<float>(y, x) = static_cast<float>(kEndRight.y0 + my);
    }
  cv::Mat registered;
  cv::remap(cv::Mat(kH, kW, CV_8U, ref.img.img.plane[0], ref.img.img.stride[0]), registered, mapX, mapY,
            cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const double wrapBefore = c.columnDiff(kEndRight.x1 - 1, kStartRight.x1);
  const Outcome r = Close(c, kStartRight, kEndRight);
  ASSERT_EQ(KEL_COM_OK, r.status);
  // Mean absolute difference from the start strip over columns [x0, x1) of
  // the end strip, away from the top and bottom rows.
  auto mismatch = [&](int x0, int x1, auto&& endStrip) {
    double sum = 0;
    for (int y = 8; y < kH - 8; ++y)
      for (int x = x0; x < x1; ++x) sum += std::abs(endStrip(x, y) - ref.img.at(kStartRight.x0 + x, y));
    return sum / ((kH - 16) * (x1 - x0));
  };
  const auto closed = [&](int x, int y) { return static_cast<int>(c.img.at(r.B.x0 + x, y)); };
  const auto alone = [&](int x, int y) { return static_cast<int>(registered.at<uint8_t>(y, x)); };
  // The registration alone is off by more than its sub-pixel residue (about
  // 0.3 levels on the unbent canvas).
  EXPECT_GT(mismatch(0, kStrip, alone), 2.0);
  const double left = mismatch(0, 3 * kStrip / 16, closed), leftAlone = mismatch(0, 3 * kStrip / 16, alone);
  EXPECT_LT(left, 0.95 * leftAlone) << "the closure's end strip " << left << ", the registration alone " << leftAlone;
  // The whole end strip, the seam blend included, and the wrap as for any
  // closed turn.
  EXPECT_LT(mismatch(0, kStrip, closed), 0.5 * mismatch(0, kStrip, alone));
  const double wrapAfter = c.columnDiff(r.span.x1 - 1, r.span.x0);
  EXPECT_LT(wrapAfter, wrapBefore / 3);
  EXPECT_LT(wrapAfter, 2.5 * c.columnDiff(r.span.x0 + 1, r.span.x0) + 1);
}

TEST(LoopClosure, OutputWidthScalesTheTurnIntoTheFirstColumns) {
  Canvas c(kPeriod, kW, kH, 6.0, 3.0, false);
  Canvas ref(kPeriod, kW, kH, 6.0, 3.0, false);
  const Outcome r = Close(c, kStartRight, kEndRight, nullptr, nullptr, 800);
  ASSERT_EQ(KEL_COM_OK, r.status);
  EXPECT_EQ(0, r.span.x0);
  EXPECT_EQ(800, r.span.x1);
  // Only the first 800 columns are rewritten.
  for (int y = 0; y < kH; ++y)
    for (int x = 800; x < kW; ++x) ASSERT_EQ(ref.img.at(x, y), c.img.at(x, y)) << x << "," << y;
}

TEST(LoopClosure, RefusalsLeaveImageAndSpanUntouched) {
  struct Case {
    const char* name;
    kel_com_Rect A, B;
    kel_com_Status want;
  };
  const Case cases[] = {
      {"end strip outside the image", kStartRight, {kW - 64, 0, kW - 64 + kStrip, kH}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"start strip above the image", {64, -40, 192, kH - 40}, {64 + kPeriod, -40, 192 + kPeriod, kH - 40},
       KEL_COM_ERROR_BAD_ARGUMENT},
      {"strips that round to nothing", {64, 0, 69, kH}, {64 + kPeriod, 0, 69 + kPeriod, kH}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"overlapping strips", kStartRight, {128, 0, 128 + kStrip, kH}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"touching strips", kStartRight, {256, 0, 256 + kStrip, kH}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"strips of different widths", kStartRight, {64 + kPeriod, 0, 72 + kStrip + kPeriod, kH},
       KEL_COM_ERROR_BAD_ARGUMENT},
  };
  Canvas c(kPeriod, kW, kH, 5.0, 2.0, false);
  const std::vector<uint8_t> before = c.bytes();
  for (const Case& k : cases) {
    const Outcome r = Close(c, k.A, k.B);
    EXPECT_EQ(k.want, r.status) << k.name;
    EXPECT_EQ(-1, r.span.x0) << k.name;
    EXPECT_EQ(-12345, r.score) << k.name;
    ASSERT_TRUE(before == c.bytes()) << k.name;
  }
  // A canvas where nothing was painted has nothing to close: a failure, the
  // image left black, no span.
  Canvas black(kPeriod, kW, kH, 0.0, 0.0, false);
  for (int y = 0; y < kH; ++y) std::fill(black.img.row(0, y), black.img.row(0, y) + kW, 0);
  const std::vector<uint8_t> blackBytes = black.bytes();
  const Outcome e = Close(black, kStartRight, kEndRight);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, e.status);
  EXPECT_EQ(-1, e.span.x0);
  EXPECT_TRUE(blackBytes == black.bytes());

  Img planar(64, 64, KEL_COM_PF_YUV420_PLANAR);
  kel_com_Rect A = {0, 0, 8, 64}, B = {32, 0, 40, 64}, span = {-1, -1, -1, -1};
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_vc_LoopClosure_run(rtest::Ctx(), nullptr, nullptr, &planar.img, &A, &B, 250, 0, nullptr, &span));
}

TEST(LoopClosureRegistration, FindsTheEndStripAtItsKnownOffset) {
  // The end region repeats the start at (+6, +3): the strip transform maps
  // strip-A positions there, within a pixel; without the block search the
  // strips are registered whole.
  for (int searchPercent : {250, 0}) {
    Canvas c(kPeriod, kW, kH, 0.0, 0.0, false);
    // Move the whole end region by (6, 3) with warpAffine.
    cv::Mat Y(kH, kW, CV_8U, c.img.img.plane[0], c.img.img.stride[0]);
    cv::Mat region = Y(cv::Rect(700, 0, kW - 700, kH)).clone();
    cv::Mat moved;
    const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, 6, 0, 1, 3);
    cv::warpAffine(region, moved, M, region.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    moved.copyTo(Y(cv::Rect(700, 0, kW - 700, kH)));
    kel_vc_Transform T;
    int32_t score = -1;
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_registerStrips(rtest::Ctx(), nullptr, nullptr, &T, &c.img.img,
                                                            &kStartRight, &kEndRight, searchPercent, &score))
        << searchPercent;
    for (auto [x, y] : {std::pair{20.0, 40.0}, std::pair{96.0, 96.0}, std::pair{170.0, 150.0}}) {
      double mx = 0, my = 0;
      kel_vc_Transform_mapPoint(&T, &mx, &my, x, y);
      EXPECT_NEAR(x + 6, mx, 1.0) << searchPercent;
      EXPECT_NEAR(y + 3, my, 1.0) << searchPercent;
    }
    EXPECT_GT(score, 0);
  }
}

TEST(LoopClosureRegistration, FailedFeatureRegistrationFallsBackToTheBlockMatch) {
  // A start strip of vertical ramps has no corners: the registration flags
  // failure, and the transform is the block match's pure translation.
  Img img(kW, kH, kNV21);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) img.at(x, y) = static_cast<uint8_t>(40 + (x % kPeriod) / 8);
  for (int y = 0; y < kH / 2; ++y) std::fill(img.row(1, y), img.row(1, y) + kW, 128);
  kel_vc_Transform T;
  int32_t score = 0;
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_registerStrips(rtest::Ctx(), nullptr, nullptr, &T, &img.img,
                                                          &kStartRight, &kEndRight, 250, &score));
  EXPECT_DOUBLE_EQ(1.0, T.m[0]);
  EXPECT_DOUBLE_EQ(0.0, T.m[1]);
  EXPECT_DOUBLE_EQ(0.0, T.m[3]);
  EXPECT_DOUBLE_EQ(1.0, T.m[4]);
  EXPECT_DOUBLE_EQ(0.0, T.m[6]);
  EXPECT_DOUBLE_EQ(0.0, T.m[7]);
  EXPECT_DOUBLE_EQ(std::round(T.m[2]), T.m[2]);  // whole pixels of the block match
  EXPECT_DOUBLE_EQ(std::round(T.m[5]), T.m[5]);
}

}  // namespace
