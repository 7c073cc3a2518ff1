// Wide-sample YUV kernels: 16-bit YUV to packed 10-bit RGB (worked cases and
// double-precision BT.601), float YUV to bytes and to float RGBA, fills, the
// packed order lookup, 10-bit luma extraction and refusals. The packings are
// checked against independent encoders in yuv_wide_avtest.cpp.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>

#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"
#include "common/image/yuv_wide.h"
#include "format_test_util.h"
#include "tests/support/float_specials.h"

namespace {

using kel_test::GuardedImage;

uint32_t rgb10Of(int f, uint16_t y, uint16_t u, uint16_t v) {
  GuardedImage s(2, 1, f), d(2, 1, KEL_COM_PF_RGB10B_PACKED_LE_XBGR);
  for (int x = 0; x < 2; ++x) s.set16(0, x, 0, y);
  s.set16(1, 0, 0, u), s.set16(2, 0, 0, v);
  if (f == KEL_COM_PF_YUV16B444_PLANAR) s.set16(1, 1, 0, u), s.set16(2, 1, 0, v);
  const kel_com_Status st = f == KEL_COM_PF_YUV16B444_PLANAR
                                ? kel_com_Image_convertYuv16b444PlanarToRgb10bPacked(&d.img, &s.img)
                                : kel_com_Image_convertYuv16b422PlanarToRgb10bPacked(&d.img, &s.img);
  EXPECT_EQ(KEL_COM_OK, st);
  EXPECT_TRUE(d.allGuardsIntact());
  EXPECT_EQ(d.get32(0, 0, 0), d.get32(0, 1, 0));
  return d.get32(0, 0, 0);
}
uint32_t word(uint32_t r, uint32_t g, uint32_t b) { return b << 2 | g << 12 | r << 22; }

TEST(Yuv16ToRgb10, WorkedCases) {
  for (int f : {KEL_COM_PF_YUV16B422_PLANAR, KEL_COM_PF_YUV16B444_PLANAR}) {
    EXPECT_EQ(word(512, 512, 512), rgb10Of(f, 0x8000, 0x8000, 0x8000));
    EXPECT_EQ(0xFFFFFFFCu, rgb10Of(f, 0xFFFF, 0x8000, 0x8000));
    EXPECT_EQ(word(512, 336, 1023), rgb10Of(f, 0x8000, 0xFFFF, 0x8000));
    EXPECT_EQ(0u, rgb10Of(f, 0, 0x8000, 0x8000));
  }
}

TEST(Yuv16ToRgb10, WithinOneOfDoubleBt601) {
  std::mt19937 rng(601);
  const int32_t w = 9, h = 4;
  for (int f : {KEL_COM_PF_YUV16B422_PLANAR, KEL_COM_PF_YUV16B444_PLANAR}) {
    const int cs = f == KEL_COM_PF_YUV16B422_PLANAR ? 1 : 0;
    GuardedImage s(w, h, f), d(w, h, KEL_COM_PF_RGB10B_PACKED_LE_XBGR);
    for (int p = 0; p < 3; ++p)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < (p == 0 ? w : (w + cs) >> cs); ++x) s.set16(p, x, y, rng() & 0xFFFF);
    ASSERT_EQ(KEL_COM_OK, f == KEL_COM_PF_YUV16B444_PLANAR
                              ? kel_com_Image_convertYuv16b444PlanarToRgb10bPacked(&d.img, &s.img)
                              : kel_com_Image_convertYuv16b422PlanarToRgb10bPacked(&d.img, &s.img));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double Y = s.get16(0, x, y), U = s.get16(1, x >> cs, y) - 32768.0, V = s.get16(2, x >> cs, y) - 32768.0;
        const double ref[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
        const uint32_t wv = d.get32(0, x, y);
        const int got[3] = {int(wv >> 22), int((wv >> 12) & 1023), int((wv >> 2) & 1023)};
        EXPECT_EQ(0u, wv & 3u);
        for (int c = 0; c < 3; ++c) {
          const double r10 = std::min(1023.0, std::max(0.0, ref[c] / 64.0));
          EXPECT_NEAR(r10, got[c], 1.0) << "f " << f << " at " << x << "," << y << " c" << c;
        }
      }
    EXPECT_TRUE(d.allGuardsIntact());
  }
}

TEST(Yuv32f, ToBytesRoundsHalvesToEven) {
  struct Case {
    float y, u, v;
    int Y, U, V;
  } cases[] = {{0.5f, -0.5f, 0.5f, 128, 0, 255},  {1.2f, 0.0f, 0.0f, 255, 128, 128},
               {-0.1f, 0.7f, -0.9f, 0, 255, 0},    {0.0f, 0.002f, -0.002f, 0, 129, 127},
               {NAN, NAN, 0.5f / 255, 0, 0, 128}};
  for (const Case& c : cases) {
    GuardedImage s(3, 2, KEL_COM_PF_YUV32F422_PLANAR), d(3, 2, KEL_COM_PF_YUV422_PLANAR);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillYuv32f422Planar(&s.img, c.y, c.u, c.v));
    EXPECT_TRUE(s.allGuardsIntact());
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv32f422PlanarToYuv422Planar(&d.img, &s.img));
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(c.Y, d.row(0, y)[x]) << c.y;
      for (int32_t x = 0; x < 2; ++x) {
        EXPECT_EQ(c.U, d.row(1, y)[x]) << c.u;
        EXPECT_EQ(c.V, d.row(2, y)[x]) << c.v;
      }
    }
    EXPECT_TRUE(d.allGuardsIntact());
  }
}

// NaNs of every kind, signalling ones of both signs included, among numbers
// in every plane give 0, through the loops the compiler vectorises (rows of
// 67 and 34 samples) and their tails; the numbers (luma 0.5, chroma 0.25 and
// -0.25) give 128, 192 and 64.
TEST(Yuv32f, NansOfEveryKindGiveZeroBytes) {
  const int32_t w = 67, n[3] = {w, (w + 1) / 2, (w + 1) / 2};
  const float numbers[3] = {0.5f, 0.25f, -0.25f};
  const int bytes[3] = {128, 192, 64};
  std::mt19937 rng(32);
  GuardedImage s(w, 2, KEL_COM_PF_YUV32F422_PLANAR), d(w, 2, KEL_COM_PF_YUV422_PLANAR);
  size_t k = 0;
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < n[p]; ++x) {
        const uint32_t u = (x + y + p) % 3 != 0                ? kel_com_floatBits(numbers[p])
                           : k < kel_test::kNanKinds ? kel_test::nanKind(k++)
                                                     : kel_test::signallingNaNBits(rng);
        memcpy(s.row(p, y) + 4 * x, &u, 4);
      }
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv32f422PlanarToYuv422Planar(&d.img, &s.img));
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < n[p]; ++x)
        EXPECT_EQ((x + y + p) % 3 != 0 ? bytes[p] : 0, d.row(p, y)[x])
            << "plane " << p << " at " << x << "," << y << std::hex << " from 0x" << s.get32(p, x, y);
  EXPECT_TRUE(d.allGuardsIntact());
}

TEST(Yuv32f, ToFloatRgbaInEveryOrder) {
  // A 3-pixel row: the third pixel has its own luma and chroma sample 1.
  const float Y[3] = {0.25f, 0.5f, 0.75f}, U[2] = {0.1f, -0.2f}, V[2] = {-0.3f, 0.4f};
  for (int f = KEL_COM_PF_RGBA32F; f <= KEL_COM_PF_ABGR32F; ++f) {
    GuardedImage s(3, 1, KEL_COM_PF_YUV32F422_PLANAR), d(3, 1, f);
    memcpy(s.row(0, 0), Y, 12), memcpy(s.row(1, 0), U, 8), memcpy(s.row(2, 0), V, 8);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv32f422PlanarToRgba32f(&d.img, &s.img));
    int32_t r, g, b, a;
    ASSERT_EQ(KEL_COM_OK, kel_com_PixelFormat_getRgba32fOrder(&r, &g, &b, &a, static_cast<kel_com_PixelFormat>(f)));
    for (int x = 0; x < 3; ++x) {
      float px[4];
      memcpy(px, d.row(0, 0) + 16 * x, 16);
      const double u = U[x >> 1], v = V[x >> 1];
      EXPECT_NEAR(Y[x] + 1.402 * v, px[r], 1e-6) << f;
      EXPECT_NEAR(Y[x] - 0.3441363 * u - 0.7141363 * v, px[g], 1e-6) << f;
      EXPECT_NEAR(Y[x] + 1.772 * u, px[b], 1e-6) << f;
      EXPECT_EQ(1.0f, px[a]) << f;
    }
    EXPECT_TRUE(d.allGuardsIntact());
  }
  GuardedImage s(3, 1, KEL_COM_PF_YUV32F422_PLANAR), d(3, 1, KEL_COM_PF_RGBA8888);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv32f422PlanarToRgba32f(&d.img, &s.img));
  EXPECT_TRUE(d.allGuardsIntact());
}

TEST(YuvWideFill, EveryLayoutWritesItsRowsOnly) {
  {
    GuardedImage g(7, 3, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillYuv10bPacked422(&g.img, 1, 2, 3, 0x404));
    for (int32_t y = 0; y < 3; ++y)
      for (int blk = 0; blk < 2; ++blk) {
        EXPECT_EQ(1u | 2u << 10 | 3u << 20, g.get32(0, 4 * blk + 0, y));
        EXPECT_EQ(4u | 1u << 10 | 2u << 20, g.get32(0, 4 * blk + 1, y));
        EXPECT_EQ(3u | 4u << 10 | 1u << 20, g.get32(0, 4 * blk + 2, y));
        EXPECT_EQ(2u | 3u << 10 | 4u << 20, g.get32(0, 4 * blk + 3, y));
      }
    EXPECT_TRUE(g.allGuardsIntact());
  }
  {
    GuardedImage g(5, 3, KEL_COM_PF_YVU10B420_SEMIPLANAR);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillYuv10b420SemiPlanar(&g.img, 700, 1, 0x10002));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(700, g.get16(0, x, y));
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t m = 0; m < 3; ++m) {
        EXPECT_EQ(1, g.get16(1, 2 * m, y));
        EXPECT_EQ(2, g.get16(1, 2 * m + 1, y));
      }
    EXPECT_TRUE(g.allGuardsIntact());
  }
  for (int f : {KEL_COM_PF_YUV10B422_PLANAR, KEL_COM_PF_YUV16B422_PLANAR, KEL_COM_PF_YUV16B444_PLANAR}) {
    GuardedImage g(5, 2, f);
    const kel_com_Status st = f == KEL_COM_PF_YUV10B422_PLANAR   ? kel_com_Image_fillYuv10b422Planar(&g.img, 9, 8, 7)
                              : f == KEL_COM_PF_YUV16B422_PLANAR ? kel_com_Image_fillYuv16b422Planar(&g.img, 9, 8, 7)
                                                                 : kel_com_Image_fillYuv16b444Planar(&g.img, 9, 8, 7);
    ASSERT_EQ(KEL_COM_OK, st);
    const int nc = f == KEL_COM_PF_YUV16B444_PLANAR ? 5 : 3;
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(9, g.get16(0, x, y));
      for (int32_t x = 0; x < nc; ++x) {
        EXPECT_EQ(8, g.get16(1, x, y));
        EXPECT_EQ(7, g.get16(2, x, y));
      }
    }
    EXPECT_TRUE(g.allGuardsIntact()) << f;
  }
  // An image without the planes of the fill is refused.
  GuardedImage one(4, 2, KEL_COM_PF_UINT16);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_fillYuv16b444Planar(&one.img, 1, 2, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_fillYuv10b420SemiPlanar(&one.img, 1, 2, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_fillYuv10bPacked422(nullptr, 1, 2, 3, 4));
  EXPECT_TRUE(one.allGuardsIntact());
}

TEST(Yuv10PackedOrder, Lookup) {
  int32_t y0 = -1, y1 = -1, u = -1, v = -1;
  ASSERT_EQ(KEL_COM_OK, kel_com_PixelFormat_getYuv10bPacked422Order(&y0, &y1, &u, &v, KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY));
  EXPECT_EQ(1, y0);
  EXPECT_EQ(3, y1);
  EXPECT_EQ(0, u);
  EXPECT_EQ(2, v);
  // The same positions as the 8-bit packed order of the same name.
  for (int f = 53; f <= 60; ++f) {
    int32_t e[4], g[4];
    ASSERT_EQ(KEL_COM_OK, kel_com_PixelFormat_getYuv10bPacked422Order(&g[0], &g[1], &g[2], &g[3], static_cast<kel_com_PixelFormat>(f)));
    ASSERT_EQ(KEL_COM_OK, kel_com_PixelFormat_getYuv422Order(&e[0], &e[1], &e[2], &e[3], static_cast<kel_com_PixelFormat>(f - 17)));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e[k], g[k]) << f;
  }
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_PixelFormat_getYuv10bPacked422Order(&y0, &y1, &u, &v, KEL_COM_PF_YUV10B_PACKED_LE_420S));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_PixelFormat_getYuv10bPacked422Order(&y0, &y1, &u, &v, KEL_COM_PF_YUV422_UYVY));
}

TEST(Yuv10Luma, StepRulesAndSaturation) {
  // Every rule is the rounded quarter of a mean, saturated at 255.
  struct Case {
    uint16_t fill;
    int32_t step;
    int expect;
  } cases[] = {{1, 1, 0},      {2, 1, 1},      {1021, 1, 255}, {1023, 1, 255}, {1017, 2, 254},
               {1018, 2, 255}, {1022, 2, 255}, {1017, 3, 254}, {1018, 4, 255}, {1023, 4, 255},
               {600, 5, 150},  {601, 7, 150},  {602, 2, 151}};
  for (const Case& c : cases) {
    for (int f : {KEL_COM_PF_YUV10B420_SEMIPLANAR, KEL_COM_PF_YVU10B420_SEMIPLANAR}) {
      GuardedImage s(10, 10, f);
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillYuv10b420SemiPlanar(&s.img, c.fill, 0, 0));
      kel_com_Image d;
      kel_com_Image_init(&d, nullptr);
      const kel_com_Rect r{0, 0, 10, 10};
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&d, &s.img, &r, c.step));
      EXPECT_EQ(10 / c.step, d.width);
      EXPECT_EQ(c.expect, d.plane[0][0]) << c.fill << " step " << c.step;
      kel_com_Image_destroy(&d);
    }
  }
  // Step 2 reads the diagonal pair, steps 3 and 4 the corners at offsets 0 and 2.
  GuardedImage s(6, 6, KEL_COM_PF_YUV10B420_SEMIPLANAR);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) s.set16(0, x, y, 40 * y + 4 * x);
  const kel_com_Rect r{1, 1, 6, 6};
  kel_com_Image d;
  kel_com_Image_init(&d, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaYuv10b420SemiPlanar(&d, &s.img, &r, 2));
  EXPECT_EQ((((44 + 88) >> 1) + 2) >> 2, d.plane[0][0]);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaYuv10b420SemiPlanar(&d, &s.img, &r, 3));
  EXPECT_EQ((((44 + 52 + 124 + 132) >> 2) + 2) >> 2, d.plane[0][0]);
  const kel_com_Rect tiny{0, 0, 1, 6};
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_extractLumaYuv10b420SemiPlanar(&d, &s.img, &tiny, 2));
  kel_com_Image_destroy(&d);
}

TEST(YuvWideConvert, Refusals) {
  GuardedImage p10(12, 2, KEL_COM_PF_YUV10B422_PLANAR), yuyv(12, 2, KEL_COM_PF_YUV10B_PACKED_LE_422_YUYV);
  GuardedImage p16(12, 2, KEL_COM_PF_YUV16B422_PLANAR), vyuy(12, 2, KEL_COM_PF_YUV10B_PACKED_LE_422_VYUY);
  // Only the UYVY order has a packing kernel.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422(&yuyv.img, &p10.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422(&yuyv.img, &p16.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar(&p10.img, &vyuy.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar(&p16.img, &vyuy.img));
  EXPECT_TRUE(yuyv.allGuardsIntact() && p10.allGuardsIntact() && p16.allGuardsIntact());
  // Sizes that differ, NULL images, and images without the planes a kernel
  // walks are refused before anything is written.
  GuardedImage small(10, 2, KEL_COM_PF_YUV16B422_PLANAR), nv12(12, 2, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv10b422PlanarToYuv16b422Planar(&small.img, &p10.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv16b422PlanarToRgb10bPacked(nullptr, &p16.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar(&nv12.img, &p10.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv16b422PlanarToYuv422Planar(&nv12.img, &p16.img));
  EXPECT_TRUE(small.allGuardsIntact() && nv12.allGuardsIntact());
}

}  // namespace
