// Area-average resize, 4:2:0 halving and size fitting: the worked values,
// uniform images at every ratio, agreement of the sample types with each
// other, odd 4:2:0 sizes, and size fitting against a brute-force search.
#include <gtest/gtest.h>

#include <math.h>

#include "common/image/resize_area.h"
#include "primitives_testing.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_prim_test::TestImage;

constexpr int U8 = 1, U16 = 3, I32 = 4, F32 = 5, RGB = 9, BGR = 10, NV12 = 48, NV21 = 49;

class ResizeArea : public kel_test::OpsTest {};

uint64_t up(uint64_t v) { return (v + 0x7fff) >> 15; }

TEST(SizeFit, WorkedValues) {
  int32_t w = -1, h = -1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Size_fitToArea(&w, &h, 1920, 1080, 921600));
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  w = h = -7;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Size_fitToArea(&w, &h, 0, 1080, 921600));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Size_fitToArea(&w, &h, 10, 0, 921600));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Size_fitToArea(&w, &h, 10, 10, 0));
  EXPECT_EQ(-7, w);
  EXPECT_EQ(-7, h);
  ASSERT_EQ(KEL_COM_OK, kel_com_Size_fitInside(&w, &h, 4, 3, 16, 9));
  EXPECT_EQ(12, w);
  EXPECT_EQ(9, h);
  ASSERT_EQ(KEL_COM_OK, kel_com_Size_fitOutside(&w, &h, 4, 3, 16, 9));
  EXPECT_EQ(16, w);
  EXPECT_EQ(12, h);
  w = h = -7;
  for (int i = 0; i < 4; ++i) {
    int32_t s[4] = {4, 3, 16, 9};
    s[i] = 0;
    EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Size_fitInside(&w, &h, s[0], s[1], s[2], s[3]));
    EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Size_fitOutside(&w, &h, s[0], s[1], s[2], s[3]));
  }
  EXPECT_EQ(-7, w);
  // Sizes whose products leave 32 bits.
  ASSERT_EQ(KEL_COM_OK, kel_com_Size_fitInside(&w, &h, 100000, 50000, 60000, 60000));
  EXPECT_EQ(60000, w);
  EXPECT_EQ(30000, h);
}

// The result is the size at the smallest Q15 scale whose area reaches the
// target, found here by walking every scale; beyond 32 times the area the
// search ends at 32 w x 32 h.
TEST(SizeFit, FitToAreaIsMinimal) {
  std::mt19937 rng(5);
  struct Case {
    int32_t w, h, target;
  };
  std::vector<Case> cases = {{1920, 1080, 921600}, {1, 1, 1}, {3, 7, 1000}, {4000, 3000, 921600},
                             {17, 5, 100000},      {640, 480, 307201}, {9, 9, 81},
                             {3, 7, 1000000}};  // beyond 32 times the area: 96 x 224
  for (int i = 0; i < 12; ++i)
    cases.push_back({static_cast<int32_t>(1 + rng() % 3000), static_cast<int32_t>(1 + rng() % 3000),
                     static_cast<int32_t>(1 + rng() % 3000000)});
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    ASSERT_EQ(KEL_COM_OK, kel_com_Size_fitToArea(&w, &h, c.w, c.h, c.target));
    uint64_t s = 0;
    while (s <= 0x100000 && up(c.w * s) * up(c.h * s) < static_cast<uint64_t>(c.target)) ++s;
    if (s > 0x100000) s = 0x100000;
    EXPECT_EQ(up(c.w * s), static_cast<uint64_t>(w)) << c.w << "x" << c.h << " to " << c.target;
    EXPECT_EQ(up(c.h * s), static_cast<uint64_t>(h)) << c.w << "x" << c.h << " to " << c.target;
  }
}

TEST_F(ResizeArea, WorkedValues) {
  TestImage src(4, 4, U8, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.row(0, y)[x] = static_cast<uint8_t>(10 + 10 * (4 * y + x));
  TestImage half(2, 2, U8, 1);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, half.get(), src.get()));
  EXPECT_EQ(35, half.row(0, 0)[0]);
  EXPECT_EQ(55, half.row(0, 0)[1]);
  EXPECT_EQ(115, half.row(0, 1)[0]);
  EXPECT_EQ(135, half.row(0, 1)[1]);
  TestImage same(4, 4, U8);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, same.get(), src.get()));
  EXPECT_EQ(src.samples(), same.samples());

  // A reduction to one row weighs the first source row fully (its footprint
  // starts at 0, not one unit before it): (255, 0, 0, 0) and (0, 0, 0, 255)
  // both average to 64, not to 0 and 85.
  for (int last = 0; last < 2; ++last) {
    TestImage column(1, 4, U8), one(1, 1, U8);
    memset(column.row(0, 0), 0, 4);
    column.row(0, last ? 3 : 0)[0] = 255;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, one.get(), column.get()));
    EXPECT_EQ(64, one.row(0, 0)[0]) << last;
  }

  // RGB888 6 x 6 to 2 x 2: rounded means of 3 x 3 blocks.
  TestImage rgb(6, 6, RGB, 2), rgbOut(2, 2, RGB);
  rgb.randomize(3);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, rgbOut.get(), rgb.get()));
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int r = 0; r < 3; ++r)
          for (int q = 0; q < 3; ++q) s += rgb.row(0, 3 * i + r)[(3 * j + q) * 3 + c];
        EXPECT_EQ((s + 4) / 9, rgbOut.row(0, i)[j * 3 + c]);
      }
}

// A uniform image stays uniform, for every sample type, at whole and broken
// ratios up to 16 per side (and when enlarged).
TEST_F(ResizeArea, UniformStaysUniform) {
  for (int fmt : {U8, U16, I32, F32, RGB, NV12})
    for (int dw : {1, 2, 3, 5}) {
      for (int ratio : {1, 2, 3, 7, 9, 11, 16}) {
        for (int extra : {0, 1}) {
          const int sw = dw * ratio + extra, sh = 2 * ratio + extra, dh = 2;
          TestImage src(sw, sh, fmt), dst(dw, dh, fmt);
          for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
              if (fmt == U8 || fmt == NV12) src.set<uint8_t>(x, y, 255);
              if (fmt == U16) src.set<uint16_t>(x, y, 65535);
              if (fmt == I32) src.set<int32_t>(x, y, -2000000000);
              if (fmt == F32) src.set<float>(x, y, 0.1f);
              if (fmt == RGB) memset(src.row(0, y), 200, sw * 3);
            }
          if (fmt == NV12) memset(src.row(1, 0), 77, src.bytes(1));
          ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, dst.get(), src.get()));
          for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
              SCOPED_TRACE(testing::Message() << fmt << " " << sw << "x" << sh << " to " << dw << "x" << dh);
              if (fmt == U8 || fmt == NV12) {
                ASSERT_EQ(255, dst.at<uint8_t>(x, y));
              } else if (fmt == U16) {
                ASSERT_EQ(65535, dst.at<uint16_t>(x, y));
              } else if (fmt == I32) {
                ASSERT_EQ(-2000000000, dst.at<int32_t>(x, y));
              } else if (fmt == F32) {
                ASSERT_FLOAT_EQ(0.1f, dst.at<float>(x, y));
              } else {
                ASSERT_EQ(200, dst.row(0, y)[3 * x]);
              }
            }
          if (fmt == NV12) {
            for (int j = 0; j < ((dw + 1) & ~1); ++j) ASSERT_EQ(77, dst.row(1, 0)[j]);
          }
        }
      }
    }
}

// The same samples through UINT8, UINT16, INT32 (negated too) and FLOAT give
// the same averages: the 16-bit and 32-bit paths agree exactly, FLOAT before
// its rounding within half a level.
TEST_F(ResizeArea, SampleTypesAgree) {
  const int sizes[][4] = {{23, 17, 5, 4}, {40, 30, 8, 6}, {7, 9, 3, 2}, {5, 5, 7, 6}};
  for (const auto& s : sizes) {
    TestImage u8(s[0], s[1], U8, 2), u16(s[0], s[1], U16, 1), i32(s[0], s[1], I32), neg(s[0], s[1], I32),
        f32(s[0], s[1], F32, 3);
    u8.randomize(s[0]);
    for (int y = 0; y < s[1]; ++y)
      for (int x = 0; x < s[0]; ++x) {
        const int v = u8.row(0, y)[x];
        u16.set<uint16_t>(x, y, static_cast<uint16_t>(v));
        i32.set<int32_t>(x, y, v);
        neg.set<int32_t>(x, y, -v);
        f32.set<float>(x, y, static_cast<float>(v));
      }
    TestImage o8(s[2], s[3], U8), o16(s[2], s[3], U16), o32(s[2], s[3], I32), oneg(s[2], s[3], I32),
        of(s[2], s[3], F32);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, o8.get(), u8.get()));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, o16.get(), u16.get()));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, o32.get(), i32.get()));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, oneg.get(), neg.get()));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, of.get(), f32.get()));
    for (int y = 0; y < s[3]; ++y)
      for (int x = 0; x < s[2]; ++x) {
        const int v = o8.row(0, y)[x];
        EXPECT_EQ(v, o16.at<uint16_t>(x, y));
        EXPECT_EQ(v, o32.at<int32_t>(x, y));
        // Halves round upward: -v, or -v + 1 when the mean ends in one half.
        EXPECT_GE(oneg.at<int32_t>(x, y), -v);
        EXPECT_LE(oneg.at<int32_t>(x, y), -v + 1);
        EXPECT_LE(fabsf(of.at<float>(x, y) - v), 0.5f + 1e-4f);
      }
  }
}

// 4:2:0: luma as a UINT8 image, each chroma channel as one, odd sizes keep
// their last chroma pair and row; UINT8 from a 4:2:0 luma.
TEST_F(ResizeArea, Yuv420PlanesFollowTheUint8Path) {
  const int sizes[][4] = {{9, 7, 5, 3}, {16, 12, 4, 3}, {12, 10, 7, 5}};
  for (int fmt : {NV12, NV21})
    for (const auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << fmt << " " << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3]);
      TestImage src(s[0], s[1], fmt, 2), dst(s[2], s[3], fmt, 1), luma(s[2], s[3], U8);
      src.randomize(s[0] + fmt);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, dst.get(), src.get()));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, luma.get(), src.get()));
      TestImage lumaAlone(s[0], s[1], U8), lumaOut(s[2], s[3], U8);
      for (int y = 0; y < s[1]; ++y) memcpy(lumaAlone.row(0, y), src.row(0, y), s[0]);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, lumaOut.get(), lumaAlone.get()));
      EXPECT_EQ(lumaOut.samples(), dst.samples(1));
      EXPECT_EQ(lumaOut.samples(), luma.samples());
      const int scw = (s[0] + 1) / 2, sch = (s[1] + 1) / 2, dcw = (s[2] + 1) / 2, dch = (s[3] + 1) / 2;
      for (int c = 0; c < 2; ++c) {
        TestImage ch(scw, sch, U8), chOut(dcw, dch, U8);
        for (int y = 0; y < sch; ++y)
          for (int x = 0; x < scw; ++x) ch.row(0, y)[x] = src.row(1, y)[2 * x + c];
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, chOut.get(), ch.get()));
        for (int y = 0; y < dch; ++y)
          for (int x = 0; x < dcw; ++x) ASSERT_EQ(chOut.row(0, y)[x], dst.row(1, y)[2 * x + c]) << x << "," << y;
      }
    }
}

TEST_F(ResizeArea, PairsWithoutAPathAndEmptySides) {
  const int pairs[][2] = {{U8, U16}, {U16, U8}, {RGB, BGR}, {11, 11}, {47, 47}, {NV12, U8}, {U16, NV12}, {2, 2}};
  for (const auto& p : pairs) {
    TestImage dst(3, 3, p[0]), src(6, 6, p[1]);
    dst.randomize(1);
    const auto before = dst.snapshot();
    EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ImageOps_resizeArea(&ops_, dst.get(), src.get())) << p[0] << " " << p[1];
    EXPECT_EQ(before, dst.snapshot());
  }
  TestImage dst(3, 3, U8), empty(0, 4, U8), flat(4, 0, U8);
  dst.randomize(2);
  const auto before = dst.snapshot();
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, dst.get(), empty.get()));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, dst.get(), flat.get()));
  EXPECT_EQ(before, dst.snapshot());
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops_, empty.get(), dst.get()));
}

TEST_F(ResizeArea, HalvingYuv420) {
  for (int fmt : {NV12, NV21})
    for (const auto& s : {std::make_pair(4, 4), std::make_pair(16, 10), std::make_pair(9, 7), std::make_pair(2, 2)}) {
      const int sw = s.first, sh = s.second, dw = (sw + 1) / 2, dh = (sh + 1) / 2;
      SCOPED_TRACE(testing::Message() << fmt << " " << sw << "x" << sh);
      TestImage src(sw, sh, fmt, 3), dst(dw, dh, fmt, 1);
      src.randomize(sw * sh);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_halveYuv420SemiPlanar(&ops_, dst.get(), src.get()));
      auto px = [&](int x, int y) { return src.row(0, std::min(y, sh - 1))[std::min(x, sw - 1)]; };
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
          ASSERT_EQ((px(2 * x, 2 * y) + px(2 * x + 1, 2 * y) + px(2 * x, 2 * y + 1) + px(2 * x + 1, 2 * y + 1)) >> 2,
                    dst.row(0, y)[x]);
      for (int r = 0; r < (dh + 1) / 2; ++r)
        for (int k = 0; k < (dw + 1) / 2; ++k) {
          const int pair = std::min(2 * k, (sw + 1) / 2 - 1);
          const int row = std::min(2 * r, (sh + 1) / 2 - 1);
          ASSERT_EQ(src.row(1, row)[2 * pair], dst.row(1, r)[2 * k]);
          ASSERT_EQ(src.row(1, row)[2 * pair + 1], dst.row(1, r)[2 * k + 1]);
        }
    }
  TestImage notYuv(8, 8, U8), dst(4, 4, U8);
  dst.randomize(4);
  const auto before = dst.snapshot();
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_halveYuv420SemiPlanar(&ops_, dst.get(), notYuv.get()));
  EXPECT_EQ(before, dst.snapshot());
}

}  // namespace
