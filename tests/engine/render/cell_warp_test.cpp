// kel-test-libs: kel_opencv
// Mesh cell warps: identity cells copy, affine meshes follow OpenCV's affine
// warp, the blend rules of the weighted mode, and the guarded contracts (odd
// heights, odd starts, wide cells, cells at the borders).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/render/cell_warp.h"
#include "engine/render/row_sampler.h"
#include "tests/engine/render/render_cv_util.h"

namespace {

using rtest::Img;

kel_vc_CornerQuad Q(double tl, double tr, double bl, double br) {
  auto q12 = [](double v) { return static_cast<int32_t>(std::lround(v * 4096)); };
  return kel_vc_CornerQuad{{q12(tl), q12(tr), q12(bl), q12(br)}};
}

// Corner quads of the axis-aligned cell (x, y, w, h).
struct Cell {
  kel_vc_CornerQuad x, y;
  Cell(double x0, double y0, double w, double h) : x(Q(x0, x0 + w, x0, x0 + w)), y(Q(y0, y0, y0 + h, y0 + h)) {}
};

kel_com_Status Warp(Img& dst, const Cell& d, Img& src, const Cell& s) {
  return kel_vc_ImageOps_warpMeshCell(dst.get(), &d.x, &d.y, src.get(), &s.x, &s.y);
}

kel_com_Status Blend(Img& dst, int x0, int y0, int w, int h, Img& src, const Cell& s, kel_com_Image* weights,
                     const Cell* m) {
  return kel_vc_ImageOps_warpMeshCellBlend(dst.get(), x0, y0, w, h, src.get(), &s.x, &s.y, weights,
                                           m ? &m->x : nullptr,
                                           m ? &m->y : nullptr, 0);
}

void Clear(const Img& m, uint8_t luma, uint8_t chroma) {
  for (int y = 0; y < m.img.height; ++y) memset(m.row(0, y), luma, m.img.width);
  if (m.img.plane[1])
    for (int y = 0; y < m.chromaRows(); ++y) memset(m.row(1, y), chroma, m.chromaBytes());
}

TEST(CellWarp, IdentityCellsCopyTheSource) {
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    const bool semi = f != KEL_COM_PF_UINT8;
    Img src(80, 64, f), dst(64, 48, f);
    rtest::FillRandom(src, 0, 80, 64, 1);
    if (semi) rtest::FillRandom(src, 1, 80, 32, 2);
    Clear(dst, 200, 200);
    for (int y = 0; y < 48; y += 16)
      for (int x = 0; x < 64; x += 16) {
        const Cell c(x, y, 16, 16);
        ASSERT_EQ(KEL_COM_OK, Warp(dst, c, src, c));
      }
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        // A semi-planar canvas keeps 0 for "nothing drawn": 0 becomes 1.
        const int want = semi && src.at(x, y) == 0 ? 1 : src.at(x, y);
        ASSERT_EQ(want, dst.at(x, y)) << x << "," << y;
      }
    if (semi) {
      for (int y = 0; y < 24; ++y)
        for (int b = 0; b < 64; ++b) ASSERT_EQ(src.row(1, y)[b], dst.row(1, y)[b]) << b << "," << y;
    }
  }
}

// Bilinear interpolation of the corners is exact for an affine map, so a
// mesh of cells reproduces an affine warp up to the Q15 steps: the luma of
// both warps, and the chroma pairs of the plain warp, which sample the
// source chroma at half the luma position of their even row's columns.
TEST(CellWarp, AffineMeshWithinTwoOfOpenCvWarpAffine) {
  const double a = 0.9 * std::cos(0.17), b = -0.9 * std::sin(0.17);
  const double M[2][3] = {{a, b, 37.3}, {-b, a, 21.6}};  // destination -> source
  auto map = [&](double x, double y, int i) { return M[i][0] * x + M[i][1] * y + M[i][2]; };
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR}) {
    const bool semi = f != KEL_COM_PF_UINT8;
    Img src(220, 180, f), dst(160, 120, f), blended(160, 120, KEL_COM_PF_YUV420_SEMIPLANAR);
    rtest::FillSmoothAll(src);
    for (int cw : {16, 24}) {
      for (int y = 0; y < 120; y += 8)
        for (int x = 0; x < 160; x += cw) {
          const int w = std::min(cw, 160 - x);
          const Cell d(x, y, w, 8);
          Cell s(0, 0, 0, 0);
          s.x = Q(map(x, y, 0), map(x + w, y, 0), map(x, y + 8, 0), map(x + w, y + 8, 0));
          s.y = Q(map(x, y, 1), map(x + w, y, 1), map(x, y + 8, 1), map(x + w, y + 8, 1));
          ASSERT_EQ(KEL_COM_OK, Warp(dst, d, src, s));
          if (semi) {
            ASSERT_EQ(KEL_COM_OK, Blend(blended, x, y, w, 8, src, s, nullptr, nullptr));
          }
        }
      cv::Mat in(180, 220, CV_8UC1, src.img.plane[0], src.img.stride[0]), ref;
      cv::Mat m = (cv::Mat_<double>(2, 3) << M[0][0], M[0][1], M[0][2], M[1][0], M[1][1], M[1][2]);
      cv::warpAffine(in, ref, m, cv::Size(160, 120), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                     cv::BORDER_REPLICATE);
      const cv::Mat out(120, 160, CV_8UC1, dst.img.plane[0], dst.img.stride[0]);
      EXPECT_LE(rtest::MaxAbsDiff(out, ref), 2) << "format " << f << ", cells " << cw << " wide";
      if (!semi) continue;
      const cv::Mat outBlend(120, 160, CV_8UC1, blended.img.plane[0], blended.img.stride[0]);
      EXPECT_LE(rtest::MaxAbsDiff(outBlend, ref), 2) << "blend warp, cells " << cw << " wide";
      // Chroma pair (u, v) reads the chroma plane at M (2u, 2v) / 2.
      cv::Mat inC(90, 110, CV_8UC2, src.img.plane[1], src.img.stride[1]), refC;
      cv::Mat mc = (cv::Mat_<double>(2, 3) << M[0][0], M[0][1], M[0][2] / 2, M[1][0], M[1][1], M[1][2] / 2);
      cv::warpAffine(inC, refC, mc, cv::Size(80, 60), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                     cv::BORDER_REPLICATE);
      const cv::Mat outC(60, 80, CV_8UC2, dst.img.plane[1], dst.img.stride[1]);
      EXPECT_LE(rtest::MaxAbsDiff(outC, refC), 2) << "chroma, cells " << cw << " wide";
    }
  }
}

// A cell whose corner reaches the last source column counts as outside: the
// clamped sampler (no lifting of 0), 0 on the last column, nearest chroma.
TEST(CellWarp, CornerOnTheLastSourceColumnCountsAsOutside) {
  Img src(32, 16, KEL_COM_PF_YUV420_SEMIPLANAR), dst(32, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 32, 16, 3);
  for (int y = 0; y < 8; ++y) src.at(20, y) = 0;
  rtest::FillRandom(src, 1, 32, 8, 4);
  Clear(dst, 9, 9);
  ASSERT_EQ(KEL_COM_OK, Warp(dst, Cell(16, 0, 16, 8), src, Cell(15, 0, 16, 8)));  // right corners at x = 31
  for (int y = 0; y < 8; ++y)
    for (int x = 16; x < 32; ++x) EXPECT_EQ(src.at(x - 1, y), dst.at(x, y)) << x << "," << y;
  // Chroma position (x - 1) / 2 taken by the nearest pair, (x - 1 + 1) / 2.
  for (int y = 0; y < 4; ++y)
    for (int k = 0; k < 8; ++k)
      for (int b = 0; b < 2; ++b) EXPECT_EQ(src.c(8 + k, y, b), dst.c(8 + k, y, b));
  // Identity up to the image's right edge: the last column reads 0.
  ASSERT_EQ(KEL_COM_OK, Warp(dst, Cell(16, 0, 16, 8), src, Cell(16, 0, 16, 8)));
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(src.at(30, y), dst.at(30, y));
    EXPECT_EQ(0, dst.at(31, y));
  }
}

TEST(CellWarp, BlendRules) {
  Img src(64, 48, KEL_COM_PF_YUV420_SEMIPLANAR), canvas(64, 48, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img weights(64, 48, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, 64, 48, 5, 1, 255);
  rtest::FillRandom(src, 1, 64, 24, 6, 1, 255);
  const Cell cell(16, 8, 16, 16);
  auto sameAsSource = [&](int x, int y) { return canvas.at(x, y) == src.at(x, y); };

  // An empty canvas takes the samples whatever the weight.
  Clear(canvas, 0, 0);
  Clear(weights, 100, 0);
  ASSERT_EQ(KEL_COM_OK, Blend(canvas, 16, 8, 16, 16, src, cell, &weights, &cell));
  for (int y = 8; y < 24; ++y)
    for (int x = 16; x < 32; ++x) ASSERT_TRUE(sameAsSource(x, y)) << x << "," << y;
  for (int y = 4; y < 12; ++y)
    for (int b = 16; b < 32; ++b) ASSERT_EQ(src.row(1, y)[b], canvas.row(1, y)[b]);
  EXPECT_EQ(0, canvas.at(15, 8));
  EXPECT_EQ(0, canvas.at(32, 8));

  // Weight 255 replaces, weight 0 keeps; a source luma of 0 never lands.
  src.at(20, 10) = 0;
  for (uint8_t w : {255, 0}) {
    Clear(canvas, 77, 99);
    Clear(weights, w, 0);
    ASSERT_EQ(KEL_COM_OK, Blend(canvas, 16, 8, 16, 16, src, cell, &weights, &cell));
    for (int y = 8; y < 24; ++y)
      for (int x = 16; x < 32; ++x) {
        const int want = (w == 0 || (x == 20 && y == 10)) ? 77 : src.at(x, y);
        ASSERT_EQ(want, canvas.at(x, y)) << int(w) << ": " << x << "," << y;
      }
    for (int y = 4; y < 12; ++y)
      for (int b = 16; b < 32; ++b) ASSERT_EQ(w == 0 ? 99 : src.row(1, y)[b], canvas.row(1, y)[b]);
  }

  // Width 11: columns 0-7 tested one by one, 8 and 9 as a pair, 10 alone. An
  // empty byte in column 9 of the even row makes columns 8 and 9 of both rows
  // take the full weight.
  Clear(canvas, 77, 99);
  Clear(weights, 0, 0);
  canvas.at(16 + 9, 8) = 0;
  const Cell narrow(16, 8, 11, 2);
  ASSERT_EQ(KEL_COM_OK, Blend(canvas, 16, 8, 11, 2, src, narrow, &weights, &narrow));
  for (int y = 8; y < 10; ++y)
    for (int c = 0; c < 11; ++c) {
      const bool replaced = c == 8 || c == 9;
      EXPECT_EQ(replaced ? src.at(16 + c, y) : 77, canvas.at(16 + c, y)) << c << "," << y;
    }

  // Without weights the samples replace the canvas, and chroma outside the
  // source is (128, 128) with luma 0.
  Clear(canvas, 77, 99);
  const Cell shifted(-8, 8, 16, 16);  // the left half maps left of the source
  ASSERT_EQ(KEL_COM_OK, Blend(canvas, 16, 8, 16, 16, src, shifted, nullptr, nullptr));
  for (int y = 8; y < 24; ++y) {
    for (int x = 16; x < 24; ++x) EXPECT_EQ(0, canvas.at(x, y));
    for (int x = 24; x < 32; ++x) EXPECT_EQ(src.at(x - 24, y), canvas.at(x, y));
  }
  for (int b = 16; b < 24; ++b) EXPECT_EQ(128, canvas.row(1, 4)[b]);
  for (int b = 24; b < 32; ++b) EXPECT_EQ(src.row(1, 4)[b - 24], canvas.row(1, 4)[b]);
}

// Contracts that are checked rather than assumed.
TEST(CellWarp, OddHeightsOddStartsWideCellsAndBordersAreSafe) {
  Img src(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR), canvas(256, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 300, 40, 7, 1, 255);
  rtest::FillRandom(src, 1, 300, 20, 8);

  // Height 3: rows 4, 5, 6 written, row 7 (below the cell) untouched, in
  // both warps.
  for (int blend = 0; blend < 2; ++blend) {
    Clear(canvas, 50, 60);
    const Cell c(8, 4, 16, 3);
    ASSERT_EQ(KEL_COM_OK, blend ? Blend(canvas, 8, 4, 16, 3, src, c, nullptr, nullptr) : Warp(canvas, c, src, c));
    for (int x = 8; x < 24; ++x) {
      EXPECT_EQ(src.at(x, 6), canvas.at(x, 6));
      EXPECT_EQ(50, canvas.at(x, 7)) << (blend ? "blend" : "warp");
    }
  }

  // An odd start would split chroma pairs with the neighbour cell: refused,
  // nothing written.
  Clear(canvas, 50, 60);
  const std::vector<uint8_t> before = rtest::Luma(canvas);
  const Cell odd(9, 4, 16, 4);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, Blend(canvas, 9, 4, 16, 4, src, odd, nullptr, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, Warp(canvas, odd, src, odd));
  EXPECT_EQ(before, rtest::Luma(canvas));

  // A cell wider than the 128-byte scratch rows is drawn in runs.
  Clear(canvas, 0, 0);
  Img weights(256, 32, KEL_COM_PF_UINT8);
  Clear(weights, 200, 0);
  const Cell wide(0, 0, 200, 8);
  ASSERT_EQ(KEL_COM_OK, Blend(canvas, 0, 0, 200, 8, src, wide, &weights, &wide));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(src.at(x, y), canvas.at(x, y)) << x << "," << y;
  EXPECT_EQ(0, canvas.at(200, 0));

  // Cells hanging over the destination's edges write only their inside part.
  Clear(canvas, 50, 60);
  const Cell right(248, 24, 16, 16), left(-8, -8, 16, 16);
  ASSERT_EQ(KEL_COM_OK, Warp(canvas, right, src, right));
  ASSERT_EQ(KEL_COM_OK, Blend(canvas, 248, 24, 16, 16, src, right, &weights, &right));
  ASSERT_EQ(KEL_COM_OK, Warp(canvas, left, src, Cell(8, 8, 16, 16)));
  for (int y = 24; y < 32; ++y)
    for (int x = 248; x < 256; ++x) EXPECT_EQ(src.at(x, y), canvas.at(x, y));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(src.at(x + 16, y + 16), canvas.at(x, y));

  // A source format the warp does not know.
  Img rgb(16, 16, KEL_COM_PF_RGB888);
  const Cell c(0, 0, 8, 8);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_ImageOps_warpMeshCell(canvas.get(), &c.x, &c.y, rgb.get(), &c.x, &c.y));
}

// Corners just inside the last column and row put chroma positions on the
// last chroma row and pair, where the plain bilinear kernel would read one
// row beyond the source's block: the inside samplers must read nothing
// outside it (the sanitizer build checks) and replicate the edge instead.
TEST(CellWarp, CellsReachingTheSourceEdgeReadInsideIt) {
  Img src(16, 16, KEL_COM_PF_YUV420_SEMIPLANAR), dst(16, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
  Clear(src, 40, 90);
  Clear(dst, 0, 0);
  const double edge = 15 - 1.0 / 4096;
  Cell s(0, 0, 0, 0);
  s.x = Q(14.5, edge, 14.5, edge);
  s.y = Q(14.5, 14.5, edge, edge);
  ASSERT_EQ(KEL_COM_OK, Warp(dst, Cell(0, 0, 16, 2), src, s));
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(40, dst.at(x, 0));
    EXPECT_EQ(40, dst.at(x, 1));
    EXPECT_EQ(90, dst.row(1, 0)[x]);
  }
}

// A cell drawn in bands of row pairs writes the bytes of the cell drawn
// whole: skewed cells inside the source and reaching out of it, odd heights,
// cells hanging over the destination's edges, bands past the cell's end.
TEST(CellWarp, BandsOfRowPairsDrawTheWholeCell) {
  Img src(90, 70, KEL_COM_PF_YVU420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 90, 70, 3);
  rtest::FillRandom(src, 1, 90, 35, 4);
  struct Case {
    double x0, y0, w, h;  // destination cell
    double sx[4], sy[4];  // source corners
  };
  const Case cases[] = {
      {8, 6, 40, 30, {10.3, 51.7, 12.9, 53.1}, {7.2, 8.9, 38.4, 40.6}},
      {0, 0, 64, 21, {-5.5, 60.2, -3.1, 62.7}, {-2.4, -1.8, 20.9, 22.2}},
      {30, 44, 36, 33, {55.1, 92.4, 57.6, 95.0}, {50.3, 51.1, 84.8, 86.0}},
      {-6, -4, 20, 17, {3.0, 23.5, 3.4, 23.9}, {2.0, 2.1, 19.2, 19.5}},
  };
  for (const Case& k : cases) {
    const Cell d(k.x0, k.y0, k.w, k.h);
    const kel_vc_CornerQuad sx = Q(k.sx[0], k.sx[1], k.sx[2], k.sx[3]), sy = Q(k.sy[0], k.sy[1], k.sy[2], k.sy[3]);
    Img whole(64, 60, KEL_COM_PF_YVU420_SEMIPLANAR), bands(64, 60, KEL_COM_PF_YVU420_SEMIPLANAR);
    Clear(whole, 200, 90);
    Clear(bands, 200, 90);
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpMeshCell(whole.get(), &d.x, &d.y, src.get(), &sx, &sy));
    for (int first = 0; first < 24; first += 3)
      ASSERT_EQ(KEL_COM_OK,
                kel_vc_ImageOps_warpMeshCellPairs(bands.get(), &d.x, &d.y, src.get(), &sx, &sy, first, first + 3));
    EXPECT_EQ(rtest::Luma(whole), rtest::Luma(bands)) << k.x0 << "," << k.y0;
    EXPECT_EQ(rtest::Chroma(whole), rtest::Chroma(bands)) << k.x0 << "," << k.y0;
  }
}

TEST(CellWarp, LibraryVariants) {
  Img src(40, 24, KEL_COM_PF_YUV420_SEMIPLANAR), dst(40, 24, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img weights(40, 24, KEL_COM_PF_UINT8), correction(40, 24, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 40, 24, 9, 1, 255);
  rtest::FillRandom(src, 1, 40, 12, 10);
  src.at(12, 6) = 0;
  const Cell c(8, 4, 16, 8);

  // Valid: identity copies luma where the four neighbours are non-zero.
  Clear(dst, 3, 3);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpMeshCellValid(dst.get(), &c.x, &c.y, src.get(), &c.x, &c.y));
  for (int y = 4; y < 12; ++y)
    for (int x = 8; x < 24; ++x) {
      const bool nearZero = (x == 12 || x == 11) && (y == 6 || y == 5);
      EXPECT_EQ(nearZero ? 3 : src.at(x, y), dst.at(x, y)) << x << "," << y;
    }

  // Masked on an empty canvas takes the source (weight 128); the corrected
  // variant with a neutral correction (128) gives the same bytes.
  Clear(weights, 0, 0);
  Clear(correction, 128, 128);
  Img other(40, 24, KEL_COM_PF_YUV420_SEMIPLANAR);
  Clear(dst, 0, 0);
  Clear(other, 0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpMeshCellMasked(dst.get(), &c.x, &c.y, src.get(), &c.x, &c.y,
                                                           weights.get(), 32768, 32768));
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpMeshCellCorrected(other.get(), &c.x, &c.y, src.get(), &c.x, &c.y,
                                                              weights.get(), 32768, 32768, correction.get(),
                                                              32768, 32768));
  for (int y = 4; y < 12; ++y)
    for (int x = 8; x < 24; ++x) EXPECT_EQ(std::max<int>(src.at(x, y), 1), dst.at(x, y));
  EXPECT_EQ(rtest::Luma(dst), rtest::Luma(other));
  EXPECT_EQ(rtest::Chroma(dst), rtest::Chroma(other));
}

}  // namespace

namespace {

// The samplers no warp reaches: nearest pairs, ramps and the clip rules.
TEST(RowSampler, NearestClipAndRamps) {
  Img luma(8, 4, KEL_COM_PF_UINT8), pairs(4, 4, KEL_COM_PF_UINT88);
  for (int y = 0; y < 4; ++y) {
    memset(luma.row(0, y), 200, 8);
    for (int x = 0; x < 4; ++x) pairs.row(0, y)[2 * x] = static_cast<uint8_t>(10 * x + y),
                                pairs.row(0, y)[2 * x + 1] = static_cast<uint8_t>(100 + 10 * x + y);
  }
  // Nearest pair, rounded: (x + 0.5) >> 15; outside gives (128, 128).
  uint8_t out[8];
  kel_vc_RowSampler_chromaNearestClip(out, 8, pairs.get(), -32768, 16384, 32768 + 16384, 0);
  EXPECT_EQ((std::vector<uint8_t>{128, 128, 11, 111, 21, 121, 128, 128}), std::vector<uint8_t>(out, out + 8));
  kel_vc_RowSampler_chromaNearest(out, 4, pairs.get(), 3 * 32768, 3 * 32768, 0, 0);
  EXPECT_EQ((std::vector<uint8_t>{33, 133, 33, 133}), std::vector<uint8_t>(out, out + 4));
  // Clip: 0 from the last column on; clamp: fractions of the raw position
  // at column max(x >> 15, 0).
  kel_vc_RowSampler_lumaBilinearClip(out, 8, luma.get(), 0, 0, 32768, 0);
  EXPECT_EQ((std::vector<uint8_t>{200, 200, 200, 200, 200, 200, 200, 0}), std::vector<uint8_t>(out, out + 8));
  kel_vc_RowSampler_lumaBilinearClip(out, 8, luma.get(), -1, 0, 32768, 0);
  EXPECT_EQ((std::vector<uint8_t>{0, 200, 200, 200, 200, 200, 200, 200}), std::vector<uint8_t>(out, out + 8));
  kel_vc_RowSampler_lumaBilinearClamp(out, 8, luma.get(), -1, 0, 32768, 0);
  EXPECT_EQ((std::vector<uint8_t>(8, 200)), std::vector<uint8_t>(out, out + 8));
  kel_vc_RowSampler_lumaBilinearClamp(out, 2, luma.get(), 6 * 32768, 3 * 32768, 32768, 0);
  EXPECT_EQ((std::vector<uint8_t>{0, 0}), std::vector<uint8_t>(out, out + 2));

  // Luma ramp from weight 0 to full over a constant 200 into old bytes of 100
  // (an old 0 always takes the sample): rises monotonically from 100.
  uint8_t row[8] = {100, 100, 100, 0, 100, 100, 100, 100};
  kel_vc_RowSampler_lumaBilinearRamp(row, 8, luma.get(), 0, 0, 0, 0, 0, 32768);
  EXPECT_EQ(100, row[0]);
  EXPECT_EQ(200, row[3]);
  for (int i = 5; i < 8; ++i) EXPECT_GT(row[i], row[i - 1]);
  EXPECT_LT(row[7], 200);
  // Outside the source a ramp leaves the bytes as they were.
  uint8_t keep[4] = {1, 2, 3, 4};
  kel_vc_RowSampler_chromaBilinearRamp(keep, 4, pairs.get(), -65536, 0, 0, 0, 32768, 32768);
  kel_vc_RowSampler_lumaBilinearRamp(keep, 4, luma.get(), 7 * 32768, 0, 0, 0, 32768, 32768);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(keep, keep + 4));
  // Full weight: the sample replaces the old pair.
  kel_vc_RowSampler_chromaNearestRampNoClip(keep, 4, pairs.get(), 32768, 65536, 0, 0, 32768, 32768);
  EXPECT_EQ((std::vector<uint8_t>{12, 112, 12, 112}), std::vector<uint8_t>(keep, keep + 4));
}

}  // namespace
