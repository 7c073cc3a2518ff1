// V-first semi-planar kernels: worked colour cases of both colour forms, the
// result from NV21 equal to the U-first kernels' result from NV12 with its
// chroma swapped, rectangle alignment, edges and refusals.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "common/image/format_kernels.h"
#include "common/image/yvu_semiplanar.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;
using kel_test::Lcg;

// An NV21 (or YVU 4:2:2) image and its U-first twin with the same samples.
struct Twins {
  GuardedImage vu, uv;
  Twins(int32_t w, int32_t h, bool is420, uint32_t seed)
      : vu(w, h, is420 ? KEL_COM_PF_YVU420_SEMIPLANAR : KEL_COM_PF_YVU422_SEMIPLANAR),
        uv(w, h, is420 ? KEL_COM_PF_YUV420_SEMIPLANAR : KEL_COM_PF_YUV422_SEMIPLANAR) {
    Lcg rng(seed);
    rng.fill(vu, 0, vu.rowBytes[0], vu.rows[0]);
    rng.fill(vu, 1, vu.rowBytes[1], vu.rows[1]);
    for (int64_t y = 0; y < vu.rows[0]; ++y) memcpy(uv.row(0, y), vu.row(0, y), vu.rowBytes[0]);
    for (int64_t y = 0; y < vu.rows[1]; ++y)
      for (int64_t b = 0; b < vu.rowBytes[1]; b += 2) uv.at(1, y, b) = vu.at(1, y, b + 1), uv.at(1, y, b + 1) = vu.at(1, y, b);
  }
};

bool sameRows(const GuardedImage& a, const GuardedImage& b, int p) {
  for (int64_t y = 0; y < a.rows[p]; ++y)
    if (memcmp(a.row(p, y), b.row(p, y), a.rowBytes[p]) != 0) return false;
  return true;
}

uint8_t convertOne(bool is420, int y, int u, int v, int channel) {
  GuardedImage s(2, 2, is420 ? KEL_COM_PF_YVU420_SEMIPLANAR : KEL_COM_PF_YVU422_SEMIPLANAR);
  GuardedImage d(2, 2, KEL_COM_PF_RGB888);
  for (int64_t r = 0; r < s.rows[0]; ++r) s.at(0, r, 0) = s.at(0, r, 1) = static_cast<uint8_t>(y);
  for (int64_t r = 0; r < s.rows[1]; ++r) s.at(1, r, 0) = static_cast<uint8_t>(v), s.at(1, r, 1) = static_cast<uint8_t>(u);
  EXPECT_EQ(KEL_COM_OK, is420 ? kel_com_Image_convertYvu420SemiPlanarToRgb888(&d.img, &s.img)
                              : kel_com_Image_convertYvu422SemiPlanarToRgb888(&d.img, &s.img));
  return d.at(0, 1, 3 + channel);
}

TEST(YvuSemiPlanar, WorkedColours) {
  EXPECT_EQ(144, convertOne(true, 100, 0, 128, 1));
  EXPECT_EQ(145, convertOne(false, 100, 0, 128, 1));
  const uint8_t from420[3] = {17, 15, 16}, from422[3] = {17, 16, 16};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(from420[c], convertOne(true, 16, 128, 129, c)) << c;
    EXPECT_EQ(from422[c], convertOne(false, 16, 128, 129, c)) << c;
  }
}

TEST(YvuSemiPlanar, EqualsUFirstKernelsOnSwappedChroma) {
  for (int32_t w : {1, 2, 7, 16, 33})
    for (int32_t h : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      Twins t420(w, h, true, 17 * w + h), t422(w, h, false, 31 * w + h);
      for (int f : {KEL_COM_PF_RGB888, KEL_COM_PF_BGR888}) {
        GuardedImage a(w, h, f), b(w, h, f);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYvu420SemiPlanarToRgb888(&a.img, &t420.vu.img));
        // The U-first kernel writes RGB888 order: compare through the positions.
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToRgb888(&b.img, &t420.uv.img));
        for (int64_t y = 0; y < h; ++y)
          for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
              ASSERT_EQ(b.at(0, y, 3 * x + c), a.at(0, y, 3 * x + (f == KEL_COM_PF_BGR888 ? 2 - c : c)));
        EXPECT_TRUE(a.allGuardsIntact());
      }
      {
        GuardedImage a(w, h, KEL_COM_PF_RGB888), b(w, h, KEL_COM_PF_RGB888);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYvu422SemiPlanarToRgb888(&a.img, &t422.vu.img));
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422SemiPlanarToRgb888(&b.img, &t422.uv.img));
        EXPECT_TRUE(sameRows(a, b, 0));
        EXPECT_TRUE(a.allGuardsIntact());
      }
      for (int f = KEL_COM_PF_RGBA8888; f <= KEL_COM_PF_ABGR8888; ++f) {
        GuardedImage a(w, h, f), b(w, h, f), c(w, h, f), d(w, h, f);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYvu420SemiPlanarToRgba8888(&a.img, &t420.vu.img));
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToRgba8888(&b.img, &t420.uv.img));
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYvu422SemiPlanarToRgba8888(&c.img, &t422.vu.img));
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422SemiPlanarToRgba8888(&d.img, &t422.uv.img));
        EXPECT_TRUE(sameRows(a, b, 0)) << f;
        EXPECT_TRUE(sameRows(c, d, 0)) << f;
        EXPECT_TRUE(a.allGuardsIntact() && c.allGuardsIntact());
      }
      {
        GuardedImage a(w, h, KEL_COM_PF_YUV420_PLANAR), b(w, h, KEL_COM_PF_YUV420_PLANAR);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(&a.img, &t420.vu.img, nullptr));
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(&b.img, &t420.uv.img, nullptr));
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(sameRows(a, b, p)) << p;
        EXPECT_TRUE(a.allGuardsIntact());
      }
    }
}

TEST(YvuSemiPlanar, RectanglesAlignAndConvertOnlyTheirPixels) {
  Twins t(10, 8, true, 5);
  GuardedImage a(10, 8, KEL_COM_PF_RGBA8888, 7, 0), b(10, 8, KEL_COM_PF_RGBA8888, 7, 0);
  kel_com_Rect r{3, 1, 7, 5}, q{3, 1, 7, 5};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYvu420SemiPlanarToRgba8888(&a.img, &t.vu.img, &r));
  EXPECT_TRUE(r.x0 == 2 && r.y0 == 0 && r.x1 == 6 && r.y1 == 4);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv420SemiPlanarToRgba8888(&b.img, &t.uv.img, &q));
  EXPECT_TRUE(sameRows(a, b, 0));
  for (int64_t y = 0; y < 8; ++y)
    for (int64_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 6 && y < 4;
      EXPECT_EQ(inside ? 255 : 0, a.at(0, y, 4 * x + 3)) << x << "," << y;
    }
  // A rectangle ending on an odd image edge keeps its ends and converts the
  // last column and row with chroma column 4 and row 3.
  Twins odd(9, 7, true, 9);
  GuardedImage c(9, 7, KEL_COM_PF_RGB888), d(9, 7, KEL_COM_PF_RGB888);
  kel_com_Rect whole{0, 0, 9, 7};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYvu420SemiPlanarToRgb888(&c.img, &odd.vu.img, &whole));
  EXPECT_TRUE(whole.x0 == 0 && whole.y0 == 0 && whole.x1 == 9 && whole.y1 == 7);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToRgb888(&d.img, &odd.uv.img));
  EXPECT_TRUE(sameRows(c, d, 0));
  // Planar: a 5 x 3 image fills all 3 x 2 samples of each chroma plane; U
  // takes the odd bytes of the source pairs.
  Twins small(5, 3, true, 2);
  GuardedImage p(5, 3, KEL_COM_PF_YUV420_PLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(&p.img, &small.vu.img, nullptr));
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t m = 0; m < 3; ++m) {
      EXPECT_EQ(small.vu.at(1, y, 2 * m + 1), p.at(1, y, m));
      EXPECT_EQ(small.vu.at(1, y, 2 * m), p.at(2, y, m));
    }
  EXPECT_TRUE(p.allGuardsIntact());
  // A planar sub-rectangle writes only its own luma and chroma.
  GuardedImage sub(10, 8, KEL_COM_PF_YUV420_PLANAR);
  kel_com_Rect sr{3, 1, 7, 5};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(&sub.img, &t.vu.img, &sr));
  EXPECT_EQ(0, sub.damagedGuards(0, 10, 8));
  for (int64_t y = 0; y < 8; ++y)
    for (int64_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 6 && y < 4;
      EXPECT_EQ(inside ? t.vu.at(0, y, x) : kel_test::kGuard, sub.at(0, y, x));
    }
  for (int64_t y = 0; y < 4; ++y)
    for (int64_t m = 0; m < 5; ++m) {
      const bool inside = m >= 1 && m < 3 && y < 2;
      EXPECT_EQ(inside ? t.vu.at(1, y, 2 * m + 1) : kel_test::kGuard, sub.at(1, y, m)) << m << "," << y;
    }
}

TEST(YvuSemiPlanar, SharedLumaPlaneIsLeftAlone) {
  Twins t(6, 4, true, 3);
  GuardedImage planar(6, 4, KEL_COM_PF_YUV420_PLANAR);
  kel_com_Image dst = planar.img;
  dst.plane[0] = t.vu.img.plane[0];
  dst.stride[0] = t.vu.img.stride[0];
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(&dst, &t.vu.img, nullptr));
  EXPECT_TRUE(sameRows(t.vu, t.uv, 0));  // the luma rows are as they were
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t m = 0; m < 3; ++m) EXPECT_EQ(t.uv.at(1, y, 2 * m), planar.at(1, y, m));
}

TEST(YvuSemiPlanar, NarrowYvu422Rows) {
  // Three pixels: the third uses the second pair; one pixel: the first pair.
  for (int32_t w : {3, 1}) {
    Twins t(w, 2, false, 11);
    GuardedImage a(w, 2, KEL_COM_PF_RGB888), b(w, 2, KEL_COM_PF_RGB888);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYvu422SemiPlanarToRgb888(&a.img, &t.vu.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422SemiPlanarToRgb888(&b.img, &t.uv.img));
    EXPECT_TRUE(sameRows(a, b, 0));
    EXPECT_TRUE(a.allGuardsIntact());
  }
}

TEST(YvuSemiPlanar, Refusals) {
  Twins t(8, 4, true, 1);
  GuardedImage rgb(8, 4, KEL_COM_PF_RGB888), nv12(8, 4, KEL_COM_PF_YUV420_SEMIPLANAR), uint8(8, 4, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYvu420SemiPlanarToRgba8888(&rgb.img, &t.vu.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYvu420SemiPlanarToRgb888(&uint8.img, &t.vu.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(&nv12.img, &t.vu.img, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYvu422SemiPlanarToRgba8888(&rgb.img, &t.vu.img));
  kel_com_Rect outside{0, 0, 9, 4};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertRectYvu420SemiPlanarToRgb888(&rgb.img, &t.vu.img, &outside));
  EXPECT_EQ(9, outside.x1);
  // A U-first source or one of another size is refused.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYvu420SemiPlanarToRgb888(&rgb.img, &t.uv.img));
  GuardedImage other(6, 4, KEL_COM_PF_RGB888);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYvu420SemiPlanarToRgb888(&other.img, &t.vu.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYvu422SemiPlanarToRgb888(&rgb.img, &t.vu.img));
  EXPECT_TRUE(rgb.allGuardsIntact() && nv12.allGuardsIntact() && uint8.allGuardsIntact() && other.allGuardsIntact());
}

}  // namespace
