// Pixel formats: names, the layout table, size queries and class predicates.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>

#include <set>
#include <vector>

#include "common/image/pixel_format.h"

namespace {

// The name table transcribed a second time, independently of the list the
// library is built from.
const char* const kExpectedNames[87] = {
    "NONE", "UINT8", "INT16", "UINT16", "INT32", "FLOAT", "UINT88", "UINT1616", "RGB565",
    "RGB888", "BGR888", "RGBA8888", "RBGA8888", "GRBA8888", "GBRA8888", "BRGA8888", "BGRA8888",
    "ARGB8888", "ARBG8888", "AGRB8888", "AGBR8888", "ABRG8888", "ABGR8888",
    "RGB10B_PACKED_LE_XBGR", "RGB161616", "RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F",
    "YUV444_YUV", "YUV444_YVU", "YUV444_UYV", "YUV444_VYU", "YUV444_UVY", "YUV444_VUY",
    "YUV444_PLANAR", "YUV422_YUYV", "YUV422_YVYU", "YUV422_UYVY", "YUV422_VYUY", "YUV422_YYUV",
    "YUV422_YYVU", "YUV422_UVYY", "YUV422_VUYY", "YUV422_PLANAR", "YUV422_SEMIPLANAR",
    "YVU422_SEMIPLANAR", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR",
    "YUV10B422_PLANAR", "YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR",
    "YUV10B_PACKED_LE_422_YUYV", "YUV10B_PACKED_LE_422_YVYU", "YUV10B_PACKED_LE_422_UYVY",
    "YUV10B_PACKED_LE_422_VYUY", "YUV10B_PACKED_LE_422_YYUV", "YUV10B_PACKED_LE_422_YYVU",
    "YUV10B_PACKED_LE_422_UVYY", "YUV10B_PACKED_LE_422_VUYY", "YUV10B_PACKED_LE_420S",
    "YUV16B444_PLANAR", "YUV16B422_PLANAR", "YUV32F422_PLANAR", "BAYER8_RGGB", "BAYER8_GRBG",
    "BAYER8_GBRG", "BAYER8_BGGR", "BAYER10_UNPACKED_RGGB", "BAYER10_UNPACKED_GRBG",
    "BAYER10_UNPACKED_GBRG", "BAYER10_UNPACKED_BGGR", "BAYER10_M8L2PACKED_RGGB",
    "BAYER10_M8L2PACKED_GRBG", "BAYER10_M8L2PACKED_GBRG", "BAYER10_M8L2PACKED_BGGR",
    "BAYER12_UNPACKED_RGGB", "BAYER12_UNPACKED_GRBG", "BAYER12_UNPACKED_GBRG",
    "BAYER12_UNPACKED_BGGR", "BAYER16_RGGB", "BAYER16_GRBG", "BAYER16_GBRG", "BAYER16_BGGR",
    "HSV", "LAB"};

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }
kel_com_SizeQuery Q(unsigned n) { return static_cast<kel_com_SizeQuery>(n); }

TEST(PixelFormat, EveryNameMapsToItsNumberAndBack) {
  for (int i = 0; i < 87; ++i) {
    SCOPED_TRACE(kExpectedNames[i]);
    EXPECT_STREQ(kExpectedNames[i], kel_com_PixelFormat_getName(F(i)));
    EXPECT_EQ(i, kel_com_PixelFormat_fromName(kExpectedNames[i]));
  }
  EXPECT_EQ(KEL_COM_PF_YUV420_SEMIPLANAR, 48);
  EXPECT_EQ(KEL_COM_PF_LAB, 86);
}

TEST(PixelFormat, UnknownNamesAndNumbers) {
  // Case-sensitive, whole-string: prefixes, extensions and other cases miss.
  for (const char* name : {"uint8", "YUV420_PLANA", "YUV420_PLANAR ", "", "(unknown)", "NV12"})
    EXPECT_EQ(KEL_COM_PF_NONE, kel_com_PixelFormat_fromName(name)) << name;
  EXPECT_EQ(KEL_COM_PF_NONE, kel_com_PixelFormat_fromName(nullptr));
  EXPECT_EQ(KEL_COM_PF_UINT8, kel_com_PixelFormat_fromName("UINT8"));
  for (int n : {87, 255, -1, INT_MIN, INT_MAX})
    EXPECT_STREQ("(unknown)", kel_com_PixelFormat_getName(F(n))) << n;
}

// The layout table written out a second time, one row per family of formats.
struct LayoutRow {
  int first, last;
  int plane[3][4];  // bytes, pixels, rows, rowShift
  int widthAlign, heightAlignShift;
};
const LayoutRow kLayoutRows[] = {
    {0, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0, 0},
    {1, 1, {{1, 1, 1, 0}, {}, {}}, 1, 0},
    {2, 3, {{2, 1, 1, 0}, {}, {}}, 1, 0},
    {4, 5, {{4, 1, 1, 0}, {}, {}}, 1, 0},
    {6, 6, {{2, 1, 1, 0}, {}, {}}, 1, 0},
    {7, 7, {{4, 1, 1, 0}, {}, {}}, 1, 0},
    {8, 8, {{2, 1, 1, 0}, {}, {}}, 1, 0},
    {9, 10, {{3, 1, 1, 0}, {}, {}}, 1, 0},
    {11, 22, {{4, 1, 1, 0}, {}, {}}, 1, 0},
    {23, 23, {{4, 1, 1, 0}, {}, {}}, 1, 0},
    {24, 24, {{6, 1, 1, 0}, {}, {}}, 1, 0},
    {25, 28, {{16, 1, 1, 0}, {}, {}}, 1, 0},
    {29, 34, {{3, 1, 1, 0}, {}, {}}, 1, 0},
    {35, 35, {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}}, 1, 0},
    {36, 43, {{4, 2, 1, 0}, {}, {}}, 2, 0},
    {44, 44, {{1, 1, 1, 0}, {1, 2, 1, 0}, {1, 2, 1, 0}}, 2, 0},
    {45, 46, {{1, 1, 1, 0}, {2, 2, 1, 0}, {}}, 2, 0},
    {47, 47, {{1, 1, 1, 0}, {1, 2, 1, 1}, {1, 2, 1, 1}}, 2, 1},
    {48, 49, {{1, 1, 1, 0}, {2, 2, 1, 1}, {}}, 2, 1},
    {50, 50, {{2, 1, 1, 0}, {2, 2, 1, 0}, {2, 2, 1, 0}}, 2, 0},
    {51, 52, {{2, 1, 1, 0}, {4, 2, 1, 1}, {}}, 2, 1},
    {53, 60, {{16, 6, 1, 0}, {}, {}}, 6, 0},
    {61, 61, {{4, 3, 1, 0}, {8, 6, 1, 1}, {}}, 6, 1},
    {62, 62, {{2, 1, 1, 0}, {2, 1, 1, 0}, {2, 1, 1, 0}}, 1, 0},
    {63, 63, {{2, 1, 1, 0}, {2, 2, 1, 0}, {2, 2, 1, 0}}, 2, 0},
    {64, 64, {{4, 1, 1, 0}, {4, 2, 1, 0}, {4, 2, 1, 0}}, 2, 0},
    {65, 68, {{1, 1, 1, 0}, {}, {}}, 1, 0},
    {69, 72, {{2, 1, 1, 0}, {}, {}}, 1, 0},
    {77, 84, {{2, 1, 1, 0}, {}, {}}, 1, 0},
    {73, 76, {{5, 4, 1, 0}, {}, {}}, 4, 0},
    {85, 85, {{3, 1, 1, 0}, {}, {}}, 1, 0},
    {86, 86, {{12, 1, 1, 0}, {}, {}}, 1, 0},
};

TEST(PixelFormat, LayoutTableMatchesASecondTranscription) {
  std::set<int> seen;
  for (const LayoutRow& r : kLayoutRows) {
    for (int f = r.first; f <= r.last; ++f) {
      SCOPED_TRACE(kExpectedNames[f]);
      seen.insert(f);
      const kel_com_PixelFormatLayout& l = kel_com_PixelFormat_layoutTable[f];
      int planes = 0;
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(r.plane[p][0], l.plane[p].bytes) << "plane " << p;
        EXPECT_EQ(r.plane[p][1], l.plane[p].pixels) << "plane " << p;
        EXPECT_EQ(r.plane[p][2], l.plane[p].rows) << "plane " << p;
        EXPECT_EQ(r.plane[p][3], l.plane[p].rowShift) << "plane " << p;
        planes += r.plane[p][0] != 0;
      }
      EXPECT_EQ(r.widthAlign, l.widthAlign);
      EXPECT_EQ(r.heightAlignShift, l.heightAlignShift);
      EXPECT_EQ(0, l.reserved0);
      EXPECT_EQ(0, l.reserved1);
      EXPECT_EQ(planes, kel_com_PixelFormat_getPlaneCount(F(f)));
    }
  }
  EXPECT_EQ(87u, seen.size());
  EXPECT_EQ(0, kel_com_PixelFormat_getPlaneCount(F(87)));
}

TEST(PixelFormat, GetSizeWorkedExamples) {
  const kel_com_PixelFormat nv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
  // 641 x 481: row bytes 642 for both planes, 482 luma and 241 chroma rows.
  EXPECT_EQ(642u * 482 + 642u * 241, kel_com_PixelFormat_getSize(641, 481, nv12, Q(0)));
  EXPECT_EQ(482u, kel_com_PixelFormat_getSize(641, 481, nv12, Q(1)));
  EXPECT_EQ(482u, kel_com_PixelFormat_getSize(641, 481, nv12, Q(3)));
  EXPECT_EQ(642u * 482, kel_com_PixelFormat_getSize(641, 481, nv12, Q(2)));
  EXPECT_EQ(642u, kel_com_PixelFormat_getSize(641, 481, nv12, Q(4)));
  EXPECT_EQ(642u * 241, kel_com_PixelFormat_getSize(641, 481, nv12, Q(5)));
  EXPECT_EQ(241u, kel_com_PixelFormat_getSize(641, 481, nv12, Q(6)));
  EXPECT_EQ(642u, kel_com_PixelFormat_getSize(641, 481, nv12, Q(7)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(641, 481, nv12, Q(8)));
  // 4 pixels in 5 bytes, width rounded up to 12: 5 * 12 / 4.
  EXPECT_EQ(15u, kel_com_PixelFormat_getSize(10, 1, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB, Q(4)));
  // Width 7 rounds up to 12: 4 * 12 / 3 and 8 * 12 / 6.
  EXPECT_EQ(16u, kel_com_PixelFormat_getSize(7, 3, KEL_COM_PF_YUV10B_PACKED_LE_420S, Q(4)));
  EXPECT_EQ(16u, kel_com_PixelFormat_getSize(7, 3, KEL_COM_PF_YUV10B_PACKED_LE_420S, Q(7)));
  EXPECT_EQ(2u, kel_com_PixelFormat_getSize(7, 3, KEL_COM_PF_YUV10B_PACKED_LE_420S, Q(6)));
  // Three planes of I420 at 7 x 5: 8 x 6, then 4 x 3 twice.
  EXPECT_EQ(48u + 12 + 12, kel_com_PixelFormat_getSize(7, 5, KEL_COM_PF_YUV420_PLANAR, Q(0)));
  EXPECT_EQ(4u, kel_com_PixelFormat_getSize(7, 5, KEL_COM_PF_YUV420_PLANAR, Q(10)));
  EXPECT_EQ(3u, kel_com_PixelFormat_getSize(7, 5, KEL_COM_PF_YUV420_PLANAR, Q(9)));
  EXPECT_EQ(12u, kel_com_PixelFormat_getSize(7, 5, KEL_COM_PF_YUV420_PLANAR, Q(8)));
}

TEST(PixelFormat, GetSizeRefusals) {
  const kel_com_PixelFormat rgba = KEL_COM_PF_RGBA8888;
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(-1, 4, rgba, Q(0)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(4, -1, rgba, Q(1)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(4, 4, F(87), Q(0)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(4, 4, F(-1), Q(0)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(4, 4, rgba, Q(14)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(4, 4, rgba, Q(0xFFFFFFFFu)));
  for (unsigned q = 0; q <= 13; ++q) EXPECT_EQ(0u, kel_com_PixelFormat_getSize(4, 4, KEL_COM_PF_NONE, Q(q)));
  // Width 0: every byte count is 0, while the row counts follow the height.
  for (int f = 1; f < 87; ++f) {
    SCOPED_TRACE(kExpectedNames[f]);
    for (unsigned q : {0u, 2u, 4u, 5u, 7u, 8u, 10u})
      EXPECT_EQ(0u, kel_com_PixelFormat_getSize(0, 9, F(f), Q(q))) << "query " << q;
    const unsigned shift = kel_com_PixelFormat_layoutTable[f].heightAlignShift;
    EXPECT_EQ(shift ? 10u : 9u, kel_com_PixelFormat_getSize(0, 9, F(f), Q(1)));
  }
}

TEST(PixelFormat, QueriesElevenToThirteenRepeatFiveToSeven) {
  for (int f = 0; f < 87; ++f)
    for (int w : {1, 7, 641})
      for (int h : {1, 5, 481})
        for (unsigned q = 5; q <= 7; ++q)
          EXPECT_EQ(kel_com_PixelFormat_getSize(w, h, F(f), Q(q)),
                    kel_com_PixelFormat_getSize(w, h, F(f), Q(q + 6)))
              << kExpectedNames[f] << " " << w << "x" << h << " query " << q;
}

// Sizes that 32-bit arithmetic would wrap into small, plausible numbers
// answer 0: no buffer may be sized by them.
TEST(PixelFormat, SizesBeyondTheAddressableRangeAreZero) {
  // 4 * 65536 * 65537 = 2^34 + 2^18 would wrap to 262144.
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(65536, 65537, KEL_COM_PF_RGBA8888, Q(0)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(65536, 65537, KEL_COM_PF_RGBA8888, Q(2)));
  EXPECT_EQ(262144u, kel_com_PixelFormat_getSize(65536, 65537, KEL_COM_PF_RGBA8888, Q(4)));
  EXPECT_EQ(65537u, kel_com_PixelFormat_getSize(65536, 65537, KEL_COM_PF_RGBA8888, Q(1)));
  // The largest widths: aligned width 2^31 overflows a signed 32-bit sum.
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(INT_MAX, 1, KEL_COM_PF_YUV422_YUYV, Q(4)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(INT_MAX, 1, KEL_COM_PF_RGBA32F, Q(4)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(INT_MAX, INT_MAX, KEL_COM_PF_LAB, Q(0)));
  EXPECT_EQ(uint32_t{INT_MAX}, kel_com_PixelFormat_getSize(INT_MAX, 1, KEL_COM_PF_UINT8, Q(0)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(INT_MAX, INT_MAX, KEL_COM_PF_YUV420_SEMIPLANAR, Q(1)));
  // Exactly at the limit, and one byte past it.
  EXPECT_EQ(0x7FFFFFFEu, kel_com_PixelFormat_getSize(0x3FFFFFFF, 1, KEL_COM_PF_UINT16, Q(0)));
  EXPECT_EQ(0u, kel_com_PixelFormat_getSize(0x40000000, 1, KEL_COM_PF_UINT16, Q(0)));
}

TEST(PixelFormat, ClassPredicates) {
  struct Case {
    const char* name;
    int (*pred)(kel_com_PixelFormat);
    std::vector<int> members;
  };
  auto range = [](int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"isRgb", kel_com_PixelFormat_isRgb, range(8, 10)},
      {"isRgba8888", kel_com_PixelFormat_isRgba8888, range(11, 22)},
      {"isYuv8", kel_com_PixelFormat_isYuv8, range(29, 49)},
      {"isYuv444Packed", kel_com_PixelFormat_isYuv444Packed, range(29, 34)},
      {"isYuv444", kel_com_PixelFormat_isYuv444, range(29, 35)},
      {"isYuv422Packed", kel_com_PixelFormat_isYuv422Packed, range(36, 43)},
      {"isYuv422", kel_com_PixelFormat_isYuv422, range(36, 45)},
      {"isYvu422SemiPlanar", kel_com_PixelFormat_isYvu422SemiPlanar, {46}},
      {"isYuv420", kel_com_PixelFormat_isYuv420, {47, 48}},
      {"isYvu420SemiPlanar", kel_com_PixelFormat_isYvu420SemiPlanar, {49}},
      {"isPlanar", kel_com_PixelFormat_isPlanar, {35, 44, 47, 50, 62, 63, 64}},
      {"isSemiPlanarUv", kel_com_PixelFormat_isSemiPlanarUv, {45, 48}},
      {"isSemiPlanarVu", kel_com_PixelFormat_isSemiPlanarVu, {46, 49}},
      {"isYuv10SemiPlanar", kel_com_PixelFormat_isYuv10SemiPlanar, {51, 52}},
      {"isYuv10Packed422", kel_com_PixelFormat_isYuv10Packed422, range(53, 60)},
      {"isYuv10Packed420", kel_com_PixelFormat_isYuv10Packed420, {61}},
      {"isBayer8", kel_com_PixelFormat_isBayer8, range(65, 68)},
      {"isBayer10", kel_com_PixelFormat_isBayer10, range(69, 72)},
      {"isBayer10Packed", kel_com_PixelFormat_isBayer10Packed, range(73, 76)},
      {"isBayer12", kel_com_PixelFormat_isBayer12, range(77, 80)},
      {"isBayer16", kel_com_PixelFormat_isBayer16, range(81, 84)},
      {"isBayerWide", kel_com_PixelFormat_isBayerWide, join(range(69, 72), range(77, 84))},
  };
  for (const Case& c : cases) {
    const std::set<int> members(c.members.begin(), c.members.end());
    for (int f = -2; f <= 88; ++f)
      EXPECT_EQ(members.count(f) ? 1 : 0, c.pred(F(f))) << c.name << "(" << f << ")";
  }
}

}  // namespace
