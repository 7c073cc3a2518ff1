// Channel-order lookups: every table entry equals the position its letter has
// in the format's name, and formats outside a family are refused.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/image/channel_order.h"

namespace {

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

// Position of the k-th (0-based) occurrence of c in s, or -1.
int posOf(const std::string& s, char c, int k = 0) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == c && k-- == 0) return static_cast<int>(i);
  return -1;
}

// The channel letters of a name: the four letters before "8888" / "32F", or
// the letters after the underscore of the packed YUV names.
std::string letters(int f) {
  const std::string name = kel_com_PixelFormat_getName(F(f));
  const size_t us = name.find('_');
  if (us != std::string::npos) return name.substr(us + 1);
  return name.substr(0, 4);
}

TEST(ChannelOrder, RgbaPositionsFollowTheName) {
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT + 2; ++f) {
    int32_t b = -7, g = -7, r = -7, a = -7;
    const kel_com_Status st = kel_com_PixelFormat_getRgbaOrder(&b, &g, &r, &a, F(f));
    if (f < 11 || f > 22) {
      EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << f;
      EXPECT_TRUE(b == -7 && g == -7 && r == -7 && a == -7) << "outputs untouched " << f;
      continue;
    }
    ASSERT_EQ(KEL_COM_OK, st);
    const std::string l = letters(f);
    EXPECT_EQ(posOf(l, 'B'), b) << l;
    EXPECT_EQ(posOf(l, 'G'), g) << l;
    EXPECT_EQ(posOf(l, 'R'), r) << l;
    EXPECT_EQ(posOf(l, 'A'), a) << l;
  }
}

TEST(ChannelOrder, Yuv422PositionsFollowTheName) {
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    int32_t y0 = -7, y1 = -7, u = -7, v = -7;
    const kel_com_Status st = kel_com_PixelFormat_getYuv422Order(&y0, &y1, &u, &v, F(f));
    if (f < 36 || f > 43) {
      EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << f;
      EXPECT_TRUE(y0 == -7 && y1 == -7 && u == -7 && v == -7);
      continue;
    }
    ASSERT_EQ(KEL_COM_OK, st);
    const std::string l = letters(f);
    ASSERT_EQ(4u, l.size()) << l;
    EXPECT_EQ(posOf(l, 'Y', 0), y0) << l;
    EXPECT_EQ(posOf(l, 'Y', 1), y1) << l;
    EXPECT_EQ(posOf(l, 'U'), u) << l;
    EXPECT_EQ(posOf(l, 'V'), v) << l;
  }
}

TEST(ChannelOrder, Yuv444PositionsFollowTheName) {
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    int32_t y = -7, u = -7, v = -7;
    const kel_com_Status st = kel_com_PixelFormat_getYuv444Order(&y, &u, &v, F(f));
    if (f < 29 || f > 34) {
      EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << f;
      EXPECT_TRUE(y == -7 && u == -7 && v == -7);
      continue;
    }
    ASSERT_EQ(KEL_COM_OK, st);
    const std::string l = letters(f);
    ASSERT_EQ(3u, l.size()) << l;
    EXPECT_EQ(posOf(l, 'Y'), y) << l;
    EXPECT_EQ(posOf(l, 'U'), u) << l;
    EXPECT_EQ(posOf(l, 'V'), v) << l;
  }
}

TEST(ChannelOrder, Rgba32fPositionsFollowTheName) {
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    int32_t r = -7, g = -7, b = -7, a = -7;
    const kel_com_Status st = kel_com_PixelFormat_getRgba32fOrder(&r, &g, &b, &a, F(f));
    if (f < 25 || f > 28) {
      EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << f;
      EXPECT_TRUE(r == 0 && g == 0 && b == 0 && a == 0) << "positions zeroed " << f;
      continue;
    }
    ASSERT_EQ(KEL_COM_OK, st);
    const std::string l = letters(f);
    EXPECT_EQ(posOf(l, 'R'), r) << l;
    EXPECT_EQ(posOf(l, 'G'), g) << l;
    EXPECT_EQ(posOf(l, 'B'), b) << l;
    EXPECT_EQ(posOf(l, 'A'), a) << l;
  }
}

TEST(ChannelOrder, RgbOrderOfImages) {
  for (int f = 0; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    kel_com_Image img;
    kel_com_Image_init(&img, nullptr);
    img.format = F(f);
    int32_t r = -7, g = -7, b = -7;
    const kel_com_Status st = kel_com_Image_getRgbOrder(&img, &r, &g, &b);
    if (f != 9 && f != 10) {
      EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << f;
      EXPECT_TRUE(r == 0 && g == 0 && b == 0) << f;
      continue;
    }
    ASSERT_EQ(KEL_COM_OK, st);
    const std::string l = kel_com_PixelFormat_getName(F(f));  // "RGB888" / "BGR888"
    EXPECT_EQ(posOf(l, 'R'), r);
    EXPECT_EQ(posOf(l, 'G'), g);
    EXPECT_EQ(posOf(l, 'B'), b);
  }
}

}  // namespace
