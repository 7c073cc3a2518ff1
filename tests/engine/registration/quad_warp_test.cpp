// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Tiled homography warp and quad warp: identity and integer shifts exact for
// every layout, OpenCV's inverse-map perspective warp inside the valid span,
// the clipper against a brute-force walk of the row, skipped tiles and rows,
// fill, point sampling by floor, and the unsupported formats.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/registration/quad_warp.h"
#include "tests/engine/render/render_cv_util.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;
constexpr int32_t S = 0x8000;

kel_vc_Transform H(double m0, double m1, double m2, double m3, double m4, double m5, double m6 = 0, double m7 = 0,
                   double m8 = 1) {
  return kel_vc_Transform{{m0, m1, m2, m3, m4, m5, m6, m7, m8}, {0, 0, 0}};
}

int Bpp(kel_com_PixelFormat f) { return f == KEL_COM_PF_UINT8 || f == KEL_COM_PF_YUV420_SEMIPLANAR ? 1 : 4; }

TEST(QuadWarp, IdentityAndIntegerShiftsAreExactForEveryLayout) {
  // Identity copies every pixel; a shift copies every pixel whose source lies
  // inside, and fills the rest with 0.
  const int w = 300, h = 200;  // several tiles, a narrow last column of tiles
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_INT32,
                                KEL_COM_PF_RGBA8888, KEL_COM_PF_ABGR8888}) {
    const int bpp = Bpp(f);
    Img src(w, h, f);
    rtest::FillRandom(src, 0, w * bpp, h, 7, 0, f == KEL_COM_PF_INT32 ? 0 : 255);
    if (f == KEL_COM_PF_INT32)  // signed samples within the kernel's range
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) reinterpret_cast<int32_t*>(src.row(0, y))[x] = (x * 7919 + y * 104729) % 131071 - 65535;
    if (f == KEL_COM_PF_YUV420_SEMIPLANAR) rtest::FillRandom(src, 1, w, h / 2, 8);
    // Non-negative shifts: a corner left of or above the source is rounded by
    // truncating X + 0.5 toward zero, a step one unit short, so negative
    // shifts are exact only up to that unit.
    const int shifts[][2] = {{0, 0}, {3, 2}, {0, 7}, {4, 6}, {140, 1}};
    for (const auto& s : shifts) {
      Img dst(w, h, f);
      memset(dst.img.plane[0], 0x5a, static_cast<size_t>(dst.img.stride[0]) * h);
      const kel_vc_Transform t = H(1, 0, s[0], 0, 1, s[1]);
      kel_com_ImageOps ops{rtest::Ctx(), nullptr, nullptr};
      ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homography(&ops, &dst, &src, &t));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int sx = x + s[0], sy = y + s[1];
          // A row clipped on its right side leaves out the source's last
          // column too: that column is the one whose next position leaves.
          const bool in = sx >= 0 && sx < (s[0] > 0 ? w - 1 : w) && sy >= 0 && sy < h;
          for (int b = 0; b < bpp; ++b) {
            const int want = in ? src.row(0, sy)[sx * bpp + b] : 0;
            ASSERT_EQ(want, dst.row(0, y)[x * bpp + b])
                << "format " << f << " shift " << s[0] << "," << s[1] << " at " << x << "," << y;
          }
        }
      if (f == KEL_COM_PF_YUV420_SEMIPLANAR) {
        // Chroma clips two luma pixels tighter; well inside, the pairs are copied.
        for (int cy = 2; cy < h / 2 - 3; ++cy)
          for (int cx = 2; cx < w / 2 - 3; ++cx) {
            const int sx = cx + s[0] / 2, sy = cy + s[1] / 2;
            if (s[0] % 2 || s[1] % 2 || sx < 2 || sx >= w / 2 - 3 || sy < 2 || sy >= h / 2 - 3) continue;
            for (int b = 0; b < 2; ++b) ASSERT_EQ(src.c(sx, sy, b), dst.c(cx, cy, b)) << cx << "," << cy;
          }
      }
    }
  }
}

TEST(QuadWarp, MatchesOpenCvPerspectiveInsideTheValidSpan) {
  const int w = 320, h = 240;
  Img src(w, h, KEL_COM_PF_UINT8);
  rtest::FillSmooth(src, 0, w, h);
  const kel_vc_Transform cases[] = {
      H(0.98, 0.09, 12.5, -0.08, 0.97, 20.25, 2e-5, -1e-5, 1),  // rotation, scale, mild perspective
      H(0.5, 0, 40.3, 0, 0.5, 30.7),                              // magnification: steps below one pixel
      H(1.7, 0.05, -3.2, 0.02, 1.6, -7.9, 2e-5, 1e-5, 1),        // minification
  };
  for (const kel_vc_Transform& t : cases) {
    Img dst(w, h, KEL_COM_PF_UINT8);
    kel_com_ImageOps ops{rtest::Ctx(), nullptr, nullptr};
    ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homography(&ops, &dst, &src, &t));
    cv::Mat ref;
    const cv::Mat m(3, 3, CV_64F, const_cast<double*>(t.m));
    cv::warpPerspective(rtest::AsMat(src, CV_8U), ref, m, cv::Size(w, h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, 0);
    int worst = 0, compared = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double ww = t.m[6] * x + t.m[7] * y + t.m[8];
        const double sx = (t.m[0] * x + t.m[1] * y + t.m[2]) / ww, sy = (t.m[3] * x + t.m[4] * y + t.m[5]) / ww;
        if (sx < 2 || sx > w - 3 || sy < 2 || sy > h - 3) continue;
        worst = std::max(worst, std::abs(int(dst.at(x, y)) - int(ref.at<uint8_t>(y, x))));
        ++compared;
      }
    EXPECT_GT(compared, w * h / 4);
    // Tile corners are exact and the inside linear (so a strong perspective
    // would bend away from the oracle between corners), weights 7 or 15 bits,
    // on smooth content: a few levels at most.
    EXPECT_LE(worst, 3) << "case " << (&t - cases);
  }
}

TEST(QuadWarp, SameBytesOnAPoolAndOnTheCaller) {
  const int w = 260, h = 100;  // bands [0,0), [0,32), [32,64), [64,100)
  Img src(w, h, KEL_COM_PF_YVU420_SEMIPLANAR);
  rtest::FillSmoothAll(src);
  const kel_vc_Transform t = H(0.9, 0.1, 10.3, -0.1, 0.95, 5.6, 1e-4, 0, 1);
  const int32_t opts[4] = {1, 1, 1, 0};
  Img a(w, h, KEL_COM_PF_YVU420_SEMIPLANAR), b(w, h, KEL_COM_PF_YVU420_SEMIPLANAR);
  kel_com_ImageOps serial{rtest::Ctx(), nullptr, nullptr};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homographyWithOptions(&serial, opts, &a, &src, &t));
  rtest::Pool pool = rtest::MakePool(3);
  kel_com_ImageOps par{rtest::Ctx(), pool.get(), nullptr};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homographyWithOptions(&par, opts, &b, &src, &t));
  EXPECT_EQ(rtest::Luma(a), rtest::Luma(b));
  EXPECT_EQ(rtest::Chroma(a), rtest::Chroma(b));
}

TEST(QuadWarp, BandJobWritesOnlyItsRows) {
  const int w = 64, h = 100;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, w, h, 3);
  memset(dst.img.plane[0], 77, static_cast<size_t>(dst.img.stride[0]) * h);
  const kel_vc_Transform t = H(1, 0, 0, 0, 1, 0);
  kel_com_ImageOps ops{rtest::Ctx(), nullptr, nullptr};
  kel_vc_WarpBandJob job{&ops, &dst.img, &src.img, &t, {1, 0, 1, 0}, 32, 64};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homographyTiles(&job));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(y >= 32 && y < 64 ? src.at(x, y) : 77, dst.at(x, y)) << x << "," << y;
}

TEST(QuadWarp, SkippedRowsAndTilesKeepTheirPixels) {
  const int w = 384, h = 64;
  Img src(w, h, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, w, h, 4, 1, 255);
  kel_com_ImageOps ops{rtest::Ctx(), nullptr, nullptr};
  {  // mirrored rows write nothing, not even the fill
    Img dst(w, h, KEL_COM_PF_UINT8);
    memset(dst.img.plane[0], 77, static_cast<size_t>(dst.img.stride[0]) * h);
    const kel_vc_Transform t = H(-1, 0, w - 1, 0, 1, 0);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homography(&ops, &dst, &src, &t));
    EXPECT_EQ(std::vector<uint8_t>(w * h, 77), rtest::Luma(dst));
  }
  {  // w <= 0 from x = 200 on: the tiles at 128 and 256 are skipped, the first is written
    Img dst(w, h, KEL_COM_PF_UINT8);
    memset(dst.img.plane[0], 77, static_cast<size_t>(dst.img.stride[0]) * h);
    const kel_vc_Transform t = H(1, 0, 0, 0, 1, 0, -1.0 / 200, 0, 1);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_homography(&ops, &dst, &src, &t));
    int written = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x >= 128) {
          ASSERT_EQ(77, dst.at(x, y)) << x << "," << y;
        }
        written += x < 128 && dst.at(x, y) != 77;
      }
    EXPECT_GT(written, 128 * h / 2);
  }
}

TEST(QuadWarp, QuadOutsideTheSourceFillsTheRectangle) {
  Img src(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR), dst(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillSmoothAll(src);
  rtest::FillSmoothAll(dst);
  const std::vector<uint8_t> before = rtest::Luma(dst);
  const int32_t dx[4] = {4 * S, 4 * S, 20 * S, 20 * S}, dy[4] = {6 * S, 16 * S, 6 * S, 16 * S};
  const int32_t sx[4] = {100 * S, 100 * S, 140 * S, 140 * S}, sy[4] = {50 * S, 60 * S, 50 * S, 60 * S};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_quad(nullptr, &dst, dx, dy, &src, sx, sy));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= 4 && x < 20 && y >= 6 && y < 16;
      ASSERT_EQ(in ? 0 : before[y * 40 + x], dst.at(x, y)) << x << "," << y;
    }
  for (int cy = 3; cy < 8; ++cy)
    for (int cx = 2; cx < 10; ++cx) ASSERT_EQ(128, dst.c(cx, cy, 0));
}

TEST(QuadWarp, PointSamplingTakesThePixelContainingThePosition) {
  Img src(8, 8, KEL_COM_PF_UINT8), dst(1, 1, KEL_COM_PF_UINT8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.at(x, y) = static_cast<uint8_t>(10 * y + x);
  const int32_t p = static_cast<int32_t>(1.99 * S);
  const kel_vc_WarpQuad dq{{{0, 0}, {0, S}, {S, 0}, {S, S}}};
  const kel_vc_WarpQuad sq{{{p, 3 * S}, {p, 4 * S}, {p + S, 3 * S}, {p + S, 4 * S}}};
  const kel_vc_WarpOptions point{0, 0, 1, 0};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_spanYuv8(&dst, &dq, &src, &sq, &point));
  EXPECT_EQ(31, dst.at(0, 0));
}

TEST(QuadWarp, Uint16QuadMatchesExactBilinearAndFormatsWithoutKernelFail) {
  const int w = 64, h = 48;
  Img src(w, h, KEL_COM_PF_UINT16), dst(w, h, KEL_COM_PF_UINT16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<uint16_t*>(src.row(0, y))[x] = static_cast<uint16_t>((x * 977 + y * 613) * 7 % 65536);
  // dst [0,64) x [0,48) from the source square [10.25, 26.25) x [8.5, 20.5): a 4x magnification.
  const int32_t dx[4] = {0, 0, w * S, w * S}, dy[4] = {0, h * S, 0, h * S};
  const int32_t x0 = 10 * S + S / 4, y0 = 8 * S + S / 2;
  const int32_t sx[4] = {x0, x0, x0 + 16 * S, x0 + 16 * S}, sy[4] = {y0, y0 + 12 * S, y0, y0 + 12 * S};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Warp_quad(nullptr, &dst, dx, dy, &src, sx, sy));
  auto s = [&](int x, int y) { return reinterpret_cast<const uint16_t*>(src.row(0, y))[x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t px = x0 + int64_t(x) * (16 * S / w), py = y0 + int64_t(y) * (12 * S / h);
      const int ix = int(px >> 15), iy = int(py >> 15), m = int(px & 0x7fff), l = int(py & 0x7fff);
      const int64_t top = ((S - m) * int64_t(s(ix, iy)) + m * int64_t(s(ix + 1, iy))) >> 15;
      const int64_t bot = ((S - m) * int64_t(s(ix, iy + 1)) + m * int64_t(s(ix + 1, iy + 1))) >> 15;
      ASSERT_EQ((top * (S - l) + bot * l) >> 15, reinterpret_cast<uint16_t*>(dst.row(0, y))[x]) << x << "," << y;
    }
  // Formats without a kernel: the destination stays as it was.
  Img rgba(w, h, KEL_COM_PF_RGBA8888), rgbaDst(w, h, KEL_COM_PF_RGBA8888);
  memset(rgbaDst.img.plane[0], 9, static_cast<size_t>(rgbaDst.img.stride[0]) * h);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_Warp_quad(nullptr, &rgbaDst, dx, dy, &rgba, sx, sy));
  EXPECT_EQ(std::vector<uint8_t>(w * 4 * h, 9), rtest::Luma(rgbaDst, 4));
  // A destination it cannot hold is refused before anything is written.
  Img u8(w, h, KEL_COM_PF_UINT8);
  memset(u8.img.plane[0], 9, static_cast<size_t>(u8.img.stride[0]) * h);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Warp_quad(nullptr, &u8, dx, dy, &src, sx, sy));
  const int32_t wide[4] = {0, 0, (w + 1) * S, (w + 1) * S};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Warp_quad(nullptr, &dst, wide, dy, &src, sx, sy));
  EXPECT_EQ(std::vector<uint8_t>(w * h, 9), rtest::Luma(u8));
  Img d16(w, h, KEL_COM_PF_UINT16);
  memset(d16.img.plane[0], 9, static_cast<size_t>(d16.img.stride[0]) * h);
  const kel_vc_Transform id = H(1, 0, 0, 0, 1, 0);
  kel_com_ImageOps ops{rtest::Ctx(), nullptr, nullptr};
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Warp_homography(&ops, &d16, &src, &id));
  EXPECT_EQ(std::vector<uint8_t>(w * 2 * h, 9), rtest::Luma(d16, 2));
}

TEST(QuadWarp, ClipSpanAgreesWithAWalkOfTheRow) {
  // The point span holds only positions in [0, W) x [0, H) and starts at the
  // first such column; the bilinear span only positions in [1, W-1) x [1, H-1).
  // At most one in-range column at the far end of the row is left out.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pos(-40 * S, 60 * S), step(1, 3 * S), ystep(-S, S);
  const int W = 37, H = 23, B = 5, C = 45;
  for (int iter = 0; iter < 4000; ++iter) {
    const int32_t x = pos(rng), y = pos(rng) / 2, d = step(rng), e = iter % 5 == 0 ? 0 : ystep(rng);
    const int64_t xe = x + int64_t(C - B) * d, ye = y + int64_t(C - B) * e;
    if (xe > INT32_MAX || ye > INT32_MAX || ye < INT32_MIN) continue;
    kel_vc_WarpSpanEnd s{B, 0, 0}, en{C, 0, 0};
    const bool ok = kel_vc_Warp_clipSpan(&s, &en, x, y, int32_t(xe), int32_t(ye), W, H, d, e);
    int first = -1, last = -1;
    for (int k = B; k < C; ++k) {
      const int64_t px = x + int64_t(k - B) * d, py = y + int64_t(k - B) * e;
      const bool in = px >= 0 && px < int64_t(W) * S && py >= 0 && py < int64_t(H) * S;
      const bool inBi = px >= S && px < int64_t(W - 1) * S && py >= S && py < int64_t(H - 1) * S;
      if (in && first < 0) first = k;
      if (in) last = k;
      if (ok && k >= s.point && k < en.point) {
        ASSERT_TRUE(in) << iter << " column " << k;
      }
      if (ok && k >= s.bilinear && k < en.bilinear) {
        ASSERT_TRUE(inBi) << iter << " column " << k;
      }
    }
    if (ok) {
      ASSERT_EQ(first, s.point) << iter;
      ASSERT_GE(en.point, last) << iter;
    } else {
      ASSERT_LE(last - first, 1) << iter;  // nothing, or the single excluded far column
    }
  }
  // Identity row: bilinear [1, W-2), the first and the last two columns point-sampled.
  kel_vc_WarpSpanEnd s{0, 0, 0}, en{W, 0, 0};
  ASSERT_TRUE(kel_vc_Warp_clipSpan(&s, &en, 0, 5 * S, W * S, 5 * S, W, H, S, 0));
  EXPECT_EQ(0, s.point);
  EXPECT_EQ(1, s.bilinear);
  EXPECT_EQ(W - 2, en.bilinear);
  EXPECT_EQ(W, en.point);
}

}  // namespace
