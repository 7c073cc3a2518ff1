// 4:2:0 colour operations: R, G, B planes and the colour distance against a
// floating-point BT.601 reference, the worked values of both arithmetic
// paths, odd sizes, and the refused formats.
#include <gtest/gtest.h>

#include <math.h>

#include "common/image/arith.h"
#include "common/image/yuv420_ops.h"
#include "primitives_testing.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_prim_test::TestImage;

constexpr int U8 = 1, NV12 = 48, NV21 = 49;

class Yuv420Ops : public kel_test::OpsTest {};

struct Rgb {
  double r, g, b;
};
// Full-range BT.601 in double precision.
Rgb bt601(double y, double u, double v) {
  return {y + 1.402 * (v - 128), y - 0.344136 * (u - 128) - 0.714136 * (v - 128), y + 1.772 * (u - 128)};
}
double clamp255(double x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

TEST_F(Yuv420Ops, RgbPlanesWorkedValues) {
  // Grey 100 with neutral chroma: (99, 101, 99) from the groups of eight,
  // (98, 101, 99) from the rest of a row. A width of 8 uses only the groups,
  // 6 only the rest, 11 both.
  for (int w : {8, 6, 11}) {
    TestImage src(w, 2, NV12), r(w, 2, U8), g(w, 2, U8), b(w, 2, U8);
    memset(src.row(0, 0), 100, src.bytes(0));
    memset(src.row(1, 0), 128, src.bytes(1));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(&ops_, r.get(), g.get(), b.get(),
                                                                              src.get()));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) {
        const bool group = x < (w & ~7);
        EXPECT_EQ(group ? 99 : 98, r.row(0, y)[x]) << w << " " << x;
        EXPECT_EQ(101, g.row(0, y)[x]) << w << " " << x;
        EXPECT_EQ(99, b.row(0, y)[x]) << w << " " << x;
      }
  }
}

// Random images, widths that use one path, the other, or both, odd heights
// (the last row has no partner and nothing past it is touched), the whole
// chroma range. The 6-bit coefficients and the offsets rounded down stray up
// to 3.85 levels from BT.601 at the ends of the chroma range.
TEST_F(Yuv420Ops, RgbPlanesWithinFourOfBt601) {
  for (int w : {8, 6, 13, 32, 1})
    for (int h : {1, 2, 7, 10}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h);
      TestImage src(w, h, NV12, 3), r(w, h, U8, 1), g(w, h, U8, 2), b(w, h, U8);
      src.randomize(static_cast<uint32_t>(w * 31 + h));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(&ops_, r.get(), g.get(), b.get(),
                                                                                src.get()));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* c = src.row(1, y / 2) + 2 * (x / 2);
          const Rgb want = bt601(src.row(0, y)[x], c[0], c[1]);
          ASSERT_LE(fabs(clamp255(want.r) - r.row(0, y)[x]), 4.0) << x << "," << y;
          ASSERT_LE(fabs(clamp255(want.g) - g.row(0, y)[x]), 4.0) << x << "," << y;
          ASSERT_LE(fabs(clamp255(want.b) - b.row(0, y)[x]), 4.0) << x << "," << y;
        }
    }
}

TEST_F(Yuv420Ops, RgbPlanesSourceFormats) {
  TestImage vu(10, 4, NV21), asUv(10, 4, NV12), r(10, 4, U8), g(10, 4, U8), b(10, 4, U8);
  vu.randomize(8);
  asUv.restore(vu.snapshot());
  r.randomize(9);
  const auto before = r.snapshot();
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(&ops_, r.get(), g.get(), b.get(), vu.get()));
  EXPECT_EQ(before, r.snapshot());
  // Without the check a V-first source is read as U first.
  TestImage r2(10, 4, U8), g2(10, 4, U8), b2(10, 4, U8);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertToRgbPlanes(&ops_, r.get(), g.get(), b.get(), vu.get()));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertToRgbPlanes(&ops_, r2.get(), g2.get(), b2.get(), asUv.get()));
  EXPECT_EQ(r2.samples(), r.samples());
  EXPECT_EQ(g2.samples(), g.samples());
  EXPECT_EQ(b2.samples(), b.samples());
}

// The distance of two images: the largest R, G or B difference of a pixel.
double refDistance(TestImage& a, TestImage& b, int x, int y, bool vFirst) {
  const uint8_t* ca = a.row(1, y / 2) + 2 * (x / 2);
  const uint8_t* cb = b.row(1, y / 2) + 2 * (x / 2);
  const double dY = a.row(0, y)[x] - b.row(0, y)[x];
  const double d0 = ca[0] - cb[0], d1 = ca[1] - cb[1];
  const double dU = vFirst ? d1 : d0, dV = vFirst ? d0 : d1;
  const double m = std::max({fabs(dY + 1.402 * dV), fabs(dY - 0.344136 * dU - 0.714136 * dV), fabs(dY + 1.772 * dU)});
  return std::min(255.0, m);
}

TEST_F(Yuv420Ops, ColourDistanceWorkedValues) {
  for (int fmt : {NV12, NV21})
    for (int w : {16, 6, 13, 1}) {
      SCOPED_TRACE(testing::Message() << fmt << " width " << w);
      TestImage a(w, 7, fmt, 2), b(w, 7, fmt, 2), d(w, 7, U8, 3);
      a.randomize(1);
      b.restore(a.snapshot());
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_absDiff(&ops_, d.get(), a.get(), b.get()));
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(0, d.row(0, y)[x]);
      // +10 in luma only: 10 on both paths.
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < w; ++x) a.row(0, y)[x] = static_cast<uint8_t>(b.row(0, y)[x] % 200 + 10), b.row(0, y)[x] %= 200;
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_absDiff(&ops_, d.get(), a.get(), b.get()));
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(10, d.row(0, y)[x]);
    }
}

// Random pairs of images whose colours differ as those of two overlapping
// frames do (chroma within 48 of each other), odd sizes included.
TEST_F(Yuv420Ops, ColourDistanceWithinTwoOfBt601) {
  for (int fmt : {NV12, NV21})
    for (int w : {8, 16, 6, 13, 21})
      for (int h : {1, 4, 7}) {
        SCOPED_TRACE(testing::Message() << fmt << " " << w << "x" << h);
        TestImage a(w, h, fmt, 1), b(w, h, fmt, 1), d(w, h, U8);
        a.randomize(static_cast<uint32_t>(w * h + fmt));
        b.restore(a.snapshot());
        std::mt19937 rng(static_cast<uint32_t>(w + h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) b.row(0, y)[x] = static_cast<uint8_t>(rng());
        for (int y = 0; y < (h + 1) / 2; ++y)
          for (int x = 0; x < ((w + 1) & ~1); ++x)
            b.row(1, y)[x] = static_cast<uint8_t>(std::min(255, std::max(0, a.row(1, y)[x] + static_cast<int>(rng() % 97) - 48)));
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_absDiff(&ops_, d.get(), a.get(), b.get()));
        const bool vFirst = fmt == NV21;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < (w & ~1); ++x)
            ASSERT_LE(fabs(refDistance(a, b, x, y, vFirst) - d.row(0, y)[x]), 2.0) << x << "," << y;
          // An odd width's last pixel repeats its left neighbour.
          if ((w & 1) && w > 1) {
            ASSERT_EQ(d.row(0, y)[w - 2], d.row(0, y)[w - 1]);
          }
        }
      }
}

}  // namespace

namespace {

// The second image's format is not examined, but an image without a chroma
// plane is refused instead of read through a null pointer.
TEST(Yuv420OpsInput, MissingPlanesAreRefused) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  TestImage a(6, 4, NV12), grey(6, 4, U8), d(6, 4, U8);
  d.randomize(3);
  const auto before = d.snapshot();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_absDiff(&ops, d.get(), a.get(), grey.get()));
  EXPECT_EQ(before, d.snapshot());
  kel_com_Image none;
  kel_com_Image_init(&none, &ctx);
  none.width = 6;
  none.height = 4;
  none.format = kel_prim_test::F(U8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_absDiff(&ops, d.get(), &none, grey.get()));
  EXPECT_EQ(before, d.snapshot());
}

}  // namespace

namespace {

// Packed RGB from a U-first 4:2:0 image: every destination layout within 2
// of BT.601 (chroma from the pixel's own 2 x 2 block), odd sizes included;
// destinations without a path are refused untouched.
TEST(Yuv420ToPackedRgb, EveryLayoutWithinTwoOfBt601) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  struct Layout {
    int format, r, g, b, bytes;
  } layouts[] = {{9, 0, 1, 2, 3}, {10, 2, 1, 0, 3}, {11, 0, 1, 2, 4}, {16, 2, 1, 0, 4}, {17, 1, 2, 3, 4}};
  for (const Layout& l : layouts)
    for (int w : {8, 13})
      for (int h : {1, 6, 9}) {
        SCOPED_TRACE(testing::Message() << "format " << l.format << " " << w << "x" << h);
        TestImage src(w, h, NV12, 2), dst(w, h, l.format, 1);
        src.randomize(static_cast<uint32_t>(w + h + l.format));
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertYuv420SemiPlanarToRgb(&ops, dst.get(), src.get()));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t* c = src.row(1, y / 2) + 2 * (x / 2);
            const Rgb want = bt601(src.row(0, y)[x], c[0], c[1]);
            const uint8_t* px = dst.row(0, y) + l.bytes * x;
            ASSERT_LE(fabs(clamp255(want.r) - px[l.r]), 2.0) << x << "," << y;
            ASSERT_LE(fabs(clamp255(want.g) - px[l.g]), 2.0) << x << "," << y;
            ASSERT_LE(fabs(clamp255(want.b) - px[l.b]), 2.0) << x << "," << y;
          }
      }
  for (int format : {8 /*RGB565*/, NV12, 12 /*RBGA8888*/, U8}) {
    TestImage src(6, 4, NV12), dst(6, 4, format);
    dst.randomize(5);
    const auto before = dst.snapshot();
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_convertYuv420SemiPlanarToRgb(&ops, dst.get(), src.get()));
    EXPECT_EQ(before, dst.snapshot());
  }
}

}  // namespace
