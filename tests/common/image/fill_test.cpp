// Fills of every layout family: each row gets exactly its samples (guard
// bytes past odd widths untouched) holding the value pattern the layout
// tables give.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "common/image/format_kernels.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

int64_t full(int32_t n) { return n; }
int64_t half(int32_t n) { return (n + 1) / 2; }

struct PlaneExpect {
  std::vector<uint8_t> pattern;  // repeated along each written row
  int64_t (*count)(int32_t w);   // patterns per row
  int64_t (*rows)(int32_t h);
};

struct FillCase {
  const char* name;
  int format;
  std::function<kel_com_Status(kel_com_Image*)> fill;
  std::vector<PlaneExpect> planes;
};

std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> floats(std::initializer_list<float> fs) {
  std::vector<uint8_t> out;
  for (float f : fs) {
    uint8_t b[4];
    memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

const std::vector<FillCase>& cases() {
  static const std::vector<FillCase> c = {
      // Low 8 bits of the value.
      {"Uint8", 1, [](kel_com_Image* i) { return kel_com_Image_fillUint8(i, 0x1FF); }, {{{0xFF}, full, full}}},
      {"Uint16", 3, [](kel_com_Image* i) { return kel_com_Image_fillUint16(i, 0x12345); }, {{{0x45, 0x23}, full, full}}},
      {"Uint88", 6, [](kel_com_Image* i) { return kel_com_Image_fillUint88(i, 0x101, 2); }, {{{1, 2}, full, full}}},
      {"Uint1616", 7, [](kel_com_Image* i) { return kel_com_Image_fillUint1616(i, 0x11234, 0xABCD); },
       {{{0x34, 0x12, 0xCD, 0xAB}, full, full}}},
      // ARGB32F keeps alpha first: R, G, B, A land at floats 1, 2, 3, 0.
      {"Rgba32f", 27, [](kel_com_Image* i) { return kel_com_Image_fillRgba32f(i, 1, 2, 3, 4); },
       {{floats({4, 1, 2, 3}), full, full}}},
      {"Float", 5, [](kel_com_Image* i) { return kel_com_Image_fillFloat(i, 3.5f); }, {{floats({3.5f}), full, full}}},
      {"Int16", 2, [](kel_com_Image* i) { return kel_com_Image_fillInt16(i, -2); }, {{{0xFE, 0xFF}, full, full}}},
      {"Int32", 4, [](kel_com_Image* i) { return kel_com_Image_fillInt32(i, 0x00100000); }, {{le32(0x00100000), full, full}}},
      {"Rgb10b", 23, [](kel_com_Image* i) { return kel_com_Image_fillRgb10bPacked(i, 1023, 0, 1023); },
       {{le32(1023u << 22 | 1023u << 2), full, full}}},
      // Only the low 10 bits of each channel count: b = 1024 leaves blue 0.
      {"Rgb10bLowBits", 23, [](kel_com_Image* i) { return kel_com_Image_fillRgb10bPacked(i, 1024, 1025, 2); },
       {{le32(2u << 22 | 1u << 12), full, full}}},
      {"Rgb161616", 24, [](kel_com_Image* i) { return kel_com_Image_fillRgb161616(i, 0x1234, 0xFFFF, 0x10001); },
       {{{0x34, 0x12, 0xFF, 0xFF, 0x01, 0x00}, full, full}}},
      {"Rgb565", 8, [](kel_com_Image* i) { return kel_com_Image_fillRgb565(i, 0xF800); }, {{{0x00, 0xF8}, full, full}}},
      {"Rgb888", 9, [](kel_com_Image* i) { return kel_com_Image_fillRgb888(i, 10, 20, 30); }, {{{10, 20, 30}, full, full}}},
      {"Bgr888", 10, [](kel_com_Image* i) { return kel_com_Image_fillRgb888(i, 10, 20, 30); }, {{{30, 20, 10}, full, full}}},
      {"Abgr8888", 22, [](kel_com_Image* i) { return kel_com_Image_fillRgba8888(i, 1, 2, 3, 4); }, {{{4, 1, 2, 3}, full, full}}},
      {"Bgra8888", 16, [](kel_com_Image* i) { return kel_com_Image_fillRgba8888(i, 1, 2, 3, 0x1FF); }, {{{1, 2, 3, 0xFF}, full, full}}},
      // A four-byte layout outside the orders takes the arguments in order.
      {"Rgba8888OnInt32", 4, [](kel_com_Image* i) { return kel_com_Image_fillRgba8888(i, 1, 2, 3, 4); }, {{{1, 2, 3, 4}, full, full}}},
      {"Yuv420Planar", 47, [](kel_com_Image* i) { return kel_com_Image_fillYuv420Planar(i, 16, 100, 200); },
       {{{16}, full, full}, {{100}, half, half}, {{200}, half, half}}},
      // The pair goes in argument order whatever the chroma order.
      {"Yvu420SemiPlanar", 49, [](kel_com_Image* i) { return kel_com_Image_fillYuv420SemiPlanar(i, 16, 100, 200); },
       {{{16}, full, full}, {{100, 200}, half, half}}},
      {"Yuv422Packed", 38, [](kel_com_Image* i) { return kel_com_Image_fillYuv422Packed(i, 1, 2, 3, 4); },
       {{{1, 2, 3, 4}, half, full}}},
      {"Yuv422Planar", 44, [](kel_com_Image* i) { return kel_com_Image_fillYuv422Planar(i, 16, 100, 200); },
       {{{16}, full, full}, {{100}, half, full}, {{200}, half, full}}},
      {"Yvu422SemiPlanar", 46, [](kel_com_Image* i) { return kel_com_Image_fillYuv422SemiPlanar(i, 16, 100, 200); },
       {{{16}, full, full}, {{100, 200}, half, full}}},
      {"Yuv444Packed", 31, [](kel_com_Image* i) { return kel_com_Image_fillYuv444Packed(i, 1, 2, 3); }, {{{1, 2, 3}, full, full}}},
      {"Yuv444Planar", 35, [](kel_com_Image* i) { return kel_com_Image_fillYuv444Planar(i, 16, 100, 200); },
       {{{16}, full, full}, {{100}, full, full}, {{200}, full, full}}},
  };
  return c;
}

TEST(Fill, WritesExactlyItsSamplesWithThePattern) {
  for (const FillCase& c : cases()) {
    for (int32_t w : {1, 3, 17}) {
      for (int32_t h : {1, 3, 4}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << w << "x" << h);
        GuardedImage g(w, h, F(c.format));
        ASSERT_EQ(KEL_COM_OK, c.fill(&g.img));
        for (size_t p = 0; p < c.planes.size(); ++p) {
          const PlaneExpect& e = c.planes[p];
          const int64_t bytes = e.count(w) * static_cast<int64_t>(e.pattern.size());
          const int64_t rows = e.rows(h);
          EXPECT_EQ(0, g.damagedGuards(static_cast<int>(p), bytes, rows)) << "plane " << p;
          int64_t wrong = 0;
          for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < bytes; ++x)
              wrong += g.at(static_cast<int>(p), y, x) != e.pattern[x % e.pattern.size()];
          EXPECT_EQ(0, wrong) << "plane " << p;
        }
      }
    }
  }
}

TEST(Fill, Rgb888OnAnotherThreeByteLayoutKeepsOnlyTheLastValueInByteZero) {
  GuardedImage g(3, 2, F(29));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillRgb888(&g.img, 10, 20, 30));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(30, g.at(0, y, 3 * x));
      EXPECT_EQ(kel_test::kGuard, g.at(0, y, 3 * x + 1));
      EXPECT_EQ(kel_test::kGuard, g.at(0, y, 3 * x + 2));
    }
}

// Fills that would run past the rows of the image's layout, or that need a
// plane the image lacks, are refused and write nothing.
TEST(Fill, RefusesImagesWithoutRoomAndWritesNothing) {
  struct Refused {
    const char* name;
    int format;
    std::function<kel_com_Status(kel_com_Image*)> fill;
    kel_com_Status expected;
  };
  const Refused cases[] = {
      {"Rgb888OnUint8", 1, [](kel_com_Image* i) { return kel_com_Image_fillRgb888(i, 1, 2, 3); }, KEL_COM_ERROR_BAD_ARGUMENT},
      {"Rgba8888OnRgb888", 9, [](kel_com_Image* i) { return kel_com_Image_fillRgba8888(i, 1, 2, 3, 4); }, KEL_COM_ERROR_BAD_ARGUMENT},
      {"FloatOnUint16", 3, [](kel_com_Image* i) { return kel_com_Image_fillFloat(i, 1.0f); }, KEL_COM_ERROR_BAD_ARGUMENT},
      {"Yuv420PlanarOnSemiPlanar", 48, [](kel_com_Image* i) { return kel_com_Image_fillYuv420Planar(i, 1, 2, 3); }, KEL_COM_ERROR_BAD_ARGUMENT},
      {"Yuv420OnUint8", 1, [](kel_com_Image* i) { return kel_com_Image_fillYuv420SemiPlanar(i, 1, 2, 3); }, KEL_COM_ERROR_BAD_ARGUMENT},
      {"Rgba32fOnRgba8888", 11, [](kel_com_Image* i) { return kel_com_Image_fillRgba32f(i, 1, 2, 3, 4); }, KEL_COM_ERROR_UNSUPPORTED},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedImage g(5, 3, F(c.format));
    EXPECT_EQ(c.expected, c.fill(&g.img));
    for (int p = 0; p < 3; ++p) EXPECT_EQ(0, g.damagedGuards(p, 0, 0));
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_fillUint8(nullptr, 0));
}

}  // namespace
