// The numeric, packed-RGB, Bayer and YUV repacking kernels: their tables and
// worked examples exactly, FLOAT rounding against the hardware's
// round-to-nearest-even, and the 4:2:0 repackings over rectangles.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/image/format_kernels.h"
#include "format_test_util.h"
#include "tests/support/float_specials.h"

namespace {

using kel_test::GuardedImage;

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

void put16(GuardedImage& g, int p, int y, int i, uint32_t v) {
  g.at(p, y, 2 * i) = uint8_t(v), g.at(p, y, 2 * i + 1) = uint8_t(v >> 8);
}
void put32(GuardedImage& g, int p, int y, int i, uint32_t v) {
  for (int k = 0; k < 4; ++k) g.at(p, y, 4 * i + k) = uint8_t(v >> (8 * k));
}
uint32_t get16(GuardedImage& g, int p, int y, int i) { return g.at(p, y, 2 * i) | g.at(p, y, 2 * i + 1) << 8; }
uint32_t get32(GuardedImage& g, int p, int y, int i) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t(g.at(p, y, 4 * i + k)) << (8 * k);
  return v;
}
void putF(GuardedImage& g, int p, int y, int i, float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  put32(g, p, y, i, u);
}
float getF(GuardedImage& g, int p, int y, int i) {
  const uint32_t u = get32(g, p, y, i);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// FLOAT to UINT8: clamp to [0, 255], then round to nearest, ties to even; the
// oracle is the hardware's rint in the default rounding mode, over a dense
// sweep of bit patterns plus the listed cases (NaNs of every kind give 0).
TEST(PixelKernels, FloatToUint8RoundsToNearestEven) {
  std::vector<float> in = {2.5f, 3.5f, -1.0f, 300.0f, 0.5f, 1.5f, 254.5f, 255.49f, 0.49999997f,
                           -0.0f, NAN, INFINITY, -INFINITY};
  for (size_t k = 0; k < kel_test::kNanKinds; ++k) in.push_back(kel_com_bitsFloat(kel_test::nanKind(k)));
  uint32_t bits;
  for (float f = 0.0f; f < 257.0f;) {
    in.push_back(f);
    memcpy(&bits, &f, 4);
    bits += 9973;
    memcpy(&f, &bits, 4);
  }
  for (int k = 0; k <= 512; ++k) in.push_back(k * 0.5f);  // every tie
  const int w = static_cast<int>(in.size());
  GuardedImage src(w, 1, F(5)), dst(w, 1, F(1));
  for (int i = 0; i < w; ++i) putF(src, 0, 0, i, in[i]);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertFloatToUint8(&dst.img, &src.img, 1.0f, 0.0f));
  for (int i = 0; i < w; ++i) {
    const float c = isnan(in[i]) ? 0.0f : fminf(255.0f, fmaxf(0.0f, in[i]));
    EXPECT_EQ(static_cast<int>(rintf(c)), dst.at(0, 0, i)) << in[i] << std::hex << " 0x" << kel_com_floatBits(in[i]);
  }
  EXPECT_EQ(2, dst.at(0, 0, 0));
  EXPECT_EQ(4, dst.at(0, 0, 1));
  EXPECT_EQ(0, dst.damagedGuards(0, w, 1));
  // Scale and offset are applied as two single-precision steps: 0.5 * 255 = 127.5 gives 128.
  GuardedImage half(1, 1, F(5)), out(1, 1, F(1));
  putF(half, 0, 0, 0, 0.5f);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertFloatToUint8(&out.img, &half.img, 255.0f, 0.0f));
  EXPECT_EQ(128, out.at(0, 0, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertFloatToUint8(&out.img, &half.img, 255.0f, 1.0f));
  EXPECT_EQ(128, out.at(0, 0, 0));  // 128.5 ties to even
}

TEST(PixelKernels, IntegerPlaneTables) {
  {
    // INT32 to UINT8, shift 24 and offset 128.
    const int32_t in[] = {0, 127 << 24, INT_MIN, 1 << 24, -1, INT_MAX};
    const int want[] = {128, 255, 0, 129, 127, 255};
    GuardedImage src(6, 1, F(4)), dst(6, 1, F(1));
    for (int i = 0; i < 6; ++i) put32(src, 0, 0, i, static_cast<uint32_t>(in[i]));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertInt32ToUint8(&dst.img, &src.img, 24, 128));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], dst.at(0, 0, i)) << i;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertInt32ToUint8(&dst.img, &src.img, 32, 0));
  }
  {
    // UINT8 to INT32: with shift 24 and offset -128, 0 is the smallest value
    // and 255 is 127 << 24; shift 0 and offset 0 keep the byte.
    GuardedImage src(3, 1, F(1)), dst(3, 1, F(4));
    src.at(0, 0, 0) = 0, src.at(0, 0, 1) = 255, src.at(0, 0, 2) = 129;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertUint8ToInt32(&dst.img, &src.img, 24, -128));
    EXPECT_EQ(static_cast<uint32_t>(INT_MIN), get32(dst, 0, 0, 0));
    EXPECT_EQ(127u << 24, get32(dst, 0, 0, 1));
    EXPECT_EQ(1u << 24, get32(dst, 0, 0, 2));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertUint8ToInt32(&dst.img, &src.img, 0, 0));
    EXPECT_EQ(255u, get32(dst, 0, 0, 1));
    // The clamp keeps the result inside the shifted range: 255 + 200 at shift 30.
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertUint8ToInt32(&dst.img, &src.img, 30, 200));
    EXPECT_EQ(1u << 30, get32(dst, 0, 0, 1));
  }
  {
    GuardedImage s16(2, 1, F(3)), d8(2, 1, F(1)), d16(2, 1, F(3));
    put16(s16, 0, 0, 0, 0xABCD), put16(s16, 0, 0, 1, 0x00FF);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertUint16ToUint8(&d8.img, &s16.img));
    EXPECT_EQ(0xAB, d8.at(0, 0, 0));
    EXPECT_EQ(0x00, d8.at(0, 0, 1));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertUint8ToUint16(&d16.img, &d8.img));
    EXPECT_EQ(0xAB00u, get16(d16, 0, 0, 0));
  }
}

TEST(PixelKernels, PackedRgbTables) {
  {
    // RGB10B to RGB888: min(255, (v + 2) >> 2) per channel.
    const uint32_t ch[] = {1021, 1019, 1018, 1017, 5, 0};
    const int want[] = {255, 255, 255, 254, 1, 0};
    GuardedImage src(6, 1, F(23)), dst(6, 1, F(9));
    for (int i = 0; i < 6; ++i) put32(src, 0, 0, i, ch[i] << 22 | ch[5 - i] << 12 | ch[i] << 2 | 3u);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb10bPackedToRgb888(&dst.img, &src.img));
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(want[i], dst.at(0, 0, 3 * i));
      EXPECT_EQ(want[5 - i], dst.at(0, 0, 3 * i + 1));
      EXPECT_EQ(want[i], dst.at(0, 0, 3 * i + 2));
    }
  }
  {
    // RGB10B to 16-bit YUV: white Y 0xFFC0, black 0, neutral chroma; red by the formulas.
    GuardedImage src(3, 1, F(23)), d444(3, 1, F(62)), d422(3, 1, F(63));
    put32(src, 0, 0, 0, 1023u << 22 | 1023u << 12 | 1023u << 2);
    put32(src, 0, 0, 1, 0);
    put32(src, 0, 0, 2, 1023u << 22);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb10bPackedToYuv16b444Planar(&d444.img, &src.img));
    EXPECT_EQ(0xFFC0u, get16(d444, 0, 0, 0));
    EXPECT_EQ(0x8000u, get16(d444, 1, 0, 0));
    EXPECT_EQ(0x8000u, get16(d444, 2, 0, 0));
    EXPECT_EQ(0u, get16(d444, 0, 0, 1));
    EXPECT_EQ(0x8000u, get16(d444, 1, 0, 1));
    EXPECT_EQ(uint32_t((9798 * 1023 + 256) >> 9), get16(d444, 0, 0, 2));
    EXPECT_EQ(uint32_t(0x8000 + ((-5529 * 1023 + 256) >> 9)), get16(d444, 1, 0, 2));
    EXPECT_EQ(uint32_t(0x8000 + ((16384 * 1023 + 256) >> 9)), get16(d444, 2, 0, 2));  // near the top
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb10bPackedToYuv16b422Planar(&d422.img, &src.img));
    // Pair (white, black): sums 1023 each, shift 10 with its rounding term.
    EXPECT_EQ(0x8000u, get16(d422, 1, 0, 0));
    EXPECT_EQ(uint32_t(0x8000 + ((16384 * 1023 - 13720 * 1023 - 2664 * 1023 + 512) >> 10)), get16(d422, 2, 0, 0));
    // A lone last pixel (odd width) reads nothing past its row.
    EXPECT_EQ(get16(d444, 0, 0, 2), get16(d422, 0, 0, 2));
    EXPECT_EQ(0, d422.damagedGuards(1, 4, 1));
  }
  {
    GuardedImage src(1, 1, F(24)), dst(1, 1, F(9));
    put16(src, 0, 0, 0, 0x1FF), put16(src, 0, 0, 1, 0xFF00), put16(src, 0, 0, 2, 0x00FF);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb161616ToRgb888(&dst.img, &src.img));
    EXPECT_EQ(1, dst.at(0, 0, 0));
    EXPECT_EQ(0xFF, dst.at(0, 0, 1));
    EXPECT_EQ(0, dst.at(0, 0, 2));
  }
  {
    // RGB565 expands by shifting alone; into an RGBA order alpha is 255.
    GuardedImage src(2, 1, F(8)), rgb(2, 1, F(9)), argb(2, 1, F(17));
    put16(src, 0, 0, 0, 0xFFFF), put16(src, 0, 0, 1, 0xF800);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb565ToRgb888(&rgb.img, &src.img));
    const int want[] = {248, 252, 248, 248, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(want[k], rgb.at(0, 0, k));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb565ToRgba8888(&argb.img, &src.img));
    const int wantArgb[] = {255, 248, 252, 248, 255, 248, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(wantArgb[k], argb.at(0, 0, k));
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertRgb565ToRgba8888(&rgb.img, &src.img));
  }
}

TEST(PixelKernels, Rgb888AndRgbaTables) {
  GuardedImage src(3, 1, F(9));
  const uint8_t px[9] = {255, 255, 255, 8, 4, 8, 1, 2, 3};
  memcpy(src.row(0, 0), px, 9);
  GuardedImage r565(3, 1, F(8)), r10(3, 1, F(23)), r16(3, 1, F(24)), argb(3, 1, F(17)), bgra(3, 1, F(16));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToRgb565(&r565.img, &src.img));
  EXPECT_EQ(0xFFFFu, get16(r565, 0, 0, 0));
  EXPECT_EQ(0x0821u, get16(r565, 0, 0, 1));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToRgb10bPacked(&r10.img, &src.img));
  EXPECT_EQ(1u << 24 | 2u << 14 | 3u << 4, get32(r10, 0, 0, 2));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToRgb161616(&r16.img, &src.img));
  EXPECT_EQ(0xFF00u, get16(r16, 0, 0, 0));
  EXPECT_EQ(0x0300u, get16(r16, 0, 0, 8));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToRgba8888(&argb.img, &src.img));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToRgba8888(&bgra.img, &src.img));
  const int wantArgb[] = {255, 1, 2, 3}, wantBgra[] = {3, 2, 1, 255};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(wantArgb[k], argb.at(0, 0, 8 + k));
    EXPECT_EQ(wantBgra[k], bgra.at(0, 0, 8 + k));
  }
  // RGBA (255, 0, 0, 0) to RGB888 and RGB565.
  GuardedImage rgba(1, 1, F(11)), rgb(1, 1, F(9)), o565(1, 1, F(8));
  const uint8_t red[4] = {255, 0, 0, 0};
  memcpy(rgba.row(0, 0), red, 4);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba8888ToRgb888(&rgb.img, &rgba.img));
  EXPECT_TRUE(rgb.at(0, 0, 0) == 255 && rgb.at(0, 0, 1) == 0 && rgb.at(0, 0, 2) == 0);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba8888ToRgb565(&o565.img, &rgba.img));
  EXPECT_EQ(0xF800u, get16(o565, 0, 0, 0));
  // Rectangle form: only the rectangle is written.
  GuardedImage part(3, 1, F(8));
  kel_com_Rect r{1, 0, 2, 1};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectRgb888ToRgb565(&part.img, &src.img, &r));
  EXPECT_EQ(0x0821u, get16(part, 0, 0, 1));
  EXPECT_EQ(kel_test::kGuard, part.at(0, 0, 0));
  EXPECT_EQ(kel_test::kGuard, part.at(0, 0, 4));
}

TEST(PixelKernels, BayerMosaics) {
  GuardedImage src(5, 3, F(9));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) src.at(0, y, 3 * x + c) = static_cast<uint8_t>(100 * c + 10 * y + x);
  auto R = [](int x, int y) { return 10 * y + x; };
  auto G = [](int x, int y) { return 100 + 10 * y + x; };
  auto B = [](int x, int y) { return 200 + 10 * y + x; };
  // The mosaic of 5 x 3 into BAYER8_GRBG: 4 x 2, first row G0, R1, G2, R3.
  for (int variant = 0; variant < 2; ++variant) {
    kel_com_Image dst;
    kel_com_Image_init(&dst, nullptr);
    dst.format = F(66);
    ASSERT_EQ(KEL_COM_OK, variant == 0 ? kel_com_Image_mosaicRgb888ToBayer8(&dst, &src.img)
                                       : kel_com_Image_convertRgb888ToBayer8(&dst, &src.img));
    ASSERT_EQ(4, dst.width);
    ASSERT_EQ(2, dst.height);
    const int row0[] = {G(0, 0), R(1, 0), G(2, 0), R(3, 0)};
    const int row1[] = {B(0, 1), G(1, 1), B(2, 1), G(3, 1)};
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(row0[x], dst.plane[0][x]);
      EXPECT_EQ(row1[x], dst.plane[0][dst.stride[0] + x]);
    }
    kel_com_Image_destroy(&dst);
  }
  // Into BAYER16_GRBG the (0, 0) sample is the green byte unscaled; a
  // 10-bit order is refused with nothing changed.
  kel_com_Image wide;
  kel_com_Image_init(&wide, nullptr);
  wide.format = F(82);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToBayerWide(&wide, &src.img));
  EXPECT_EQ(uint32_t(G(0, 0)), wide.plane[0][0] | wide.plane[0][1] << 8u);
  wide.format = F(69);
  uint8_t* before = wide.plane[0];
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertRgb888ToBayerWide(&wide, &src.img));
  EXPECT_EQ(before, wide.plane[0]);
  wide.format = F(82);
  kel_com_Image_destroy(&wide);
  kel_com_Image none;
  kel_com_Image_init(&none, nullptr);
  none.format = F(9);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_mosaicRgb888ToBayer8(&none, &src.img));
  EXPECT_EQ(nullptr, none.plane[0]);
}

TEST(PixelKernels, FloatRgbaKernels) {
  // 26 BGRA32F: floats B, G, R, A.
  GuardedImage src(3, 1, F(26)), rgb(3, 1, F(9)), f422(3, 1, F(64)), t422(3, 1, F(50));
  const float px[3][4] = {{0.5f, 1.5f, -0.2f, 9}, {1, 1, 1, 0}, {1, 0, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) putF(src, 0, 0, 4 * i + k, px[i][k]);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToRgb888(&rgb.img, &src.img));
  EXPECT_EQ(0, rgb.at(0, 0, 0));    // R -0.2
  EXPECT_EQ(255, rgb.at(0, 0, 1));  // G 1.5
  EXPECT_EQ(128, rgb.at(0, 0, 2));  // B 0.5: 127.5 rounds to even
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToYuv32f422Planar(&f422.img, &src.img));
  // A lone last pixel (pure blue) keeps its chroma without the factor 0.5.
  EXPECT_FLOAT_EQ(0.114f, getF(f422, 0, 0, 2));
  EXPECT_FLOAT_EQ(0.5f, getF(f422, 1, 0, 1));
  EXPECT_NEAR(-0.08131241f, getF(f422, 2, 0, 1), 1e-7);
  // White gives Y 1 and chroma 0 (within float rounding).
  EXPECT_NEAR(1.0f, getF(f422, 0, 0, 1), 1e-6);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToYuv10b422Planar(&t422.img, &src.img));
  EXPECT_EQ(1023u, get16(t422, 0, 0, 1));
  EXPECT_EQ(static_cast<uint32_t>(rintf(0.114f * 1023.0f)), get16(t422, 0, 0, 2));
  EXPECT_EQ(1023u, get16(t422, 1, 0, 1));  // 0.5 + 0.5 = 1
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertRgba32fToRgb888(&rgb.img, &rgb.img));
}

// A float channel into a byte: [0, 1] (NaN 0), times 255, nearest even.
int unitToByte(float f) {
  if (f != f) return 0;
  return static_cast<int>(rintf(fminf(1.0f, fmaxf(0.0f, f)) * 255.0f));
}

// Float RGBA of every channel order into RGB888 and into 10-bit and float
// 4:2:2, where NaNs of every kind (signalling ones of both signs included)
// meet the clamps: 0 in the integer samples, a NaN in the float ones. A row
// of 67 pixels runs the vectorised loops and their tails; each NaN sits in
// one channel of a pixel whose other channels are numbers, so that the
// clamp alone decides, and two pixels apart so that each chroma pair holds
// one.
TEST(PixelKernels, FloatRgbaNansGiveZeroOrNan) {
  const int w = 67;
  std::mt19937 rng(26);
  for (int f = 25; f <= 28; ++f) {
    int32_t ord[4];
    ASSERT_EQ(KEL_COM_OK, kel_com_PixelFormat_getRgba32fOrder(&ord[0], &ord[1], &ord[2], &ord[3], F(f)));
    GuardedImage src(w, 1, F(f)), rgb(w, 1, F(9)), ten(w, 1, F(50)), flt(w, 1, F(64));
    std::vector<uint32_t> px(4 * w);
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 4; ++c) px[4 * i + c] = kel_com_floatBits(static_cast<float>(rng() % 1300) / 1000.0f - 0.15f);
    for (int i = 0; i < w; i += 2) {
      const uint32_t nan = i / 2 < static_cast<int>(kel_test::kNanKinds) ? kel_test::nanKind(i / 2)
                                                                          : kel_test::signallingNaNBits(rng);
      px[4 * i + ord[(i / 2) % 3]] = nan;
    }
    for (int i = 0; i < 4 * w; ++i) put32(src, 0, 0, i, px[i]);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToRgb888(&rgb.img, &src.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToYuv10b422Planar(&ten.img, &src.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba32fToYuv32f422Planar(&flt.img, &src.img));
    for (int i = 0; i < w; ++i) {
      SCOPED_TRACE(testing::Message() << "format " << f << " pixel " << i << std::hex << " R 0x" << px[4 * i + ord[0]]
                                      << " G 0x" << px[4 * i + ord[1]] << " B 0x" << px[4 * i + ord[2]]);
      bool nan = false;
      for (int c = 0; c < 3; ++c) {
        const float v = kel_com_bitsFloat(px[4 * i + ord[c]]);
        nan |= v != v;
        EXPECT_EQ(unitToByte(v), rgb.at(0, 0, 3 * i + c)) << "channel " << c;
      }
      ASSERT_EQ(i % 2 == 0, nan);
      if (nan) {  // the first pixel of its pair, or the lone last one
        EXPECT_EQ(0u, get16(ten, 0, 0, i)) << "10-bit luma";
        EXPECT_EQ(0u, get16(ten, 1, 0, i / 2)) << "10-bit U";
        EXPECT_EQ(0u, get16(ten, 2, 0, i / 2)) << "10-bit V";
        EXPECT_TRUE(kel_test::isNaNBits(get32(flt, 1, 0, i / 2))) << "float U";
        EXPECT_TRUE(kel_test::isNaNBits(get32(flt, 2, 0, i / 2))) << "float V";
      }
      EXPECT_EQ(nan, kel_test::isNaNBits(get32(flt, 0, 0, i))) << "float luma";
    }
    EXPECT_EQ(0, rgb.damagedGuards(0, 3 * w, 1));
  }
}

TEST(PixelKernels, Yuv422Repackings) {
  // 4:2:2 planar to NV12: rounded mean of the row pair's chroma; an odd
  // height copies the last row's samples.
  GuardedImage src(3, 3, F(44)), nv12(3, 3, F(48));
  src.at(1, 0, 0) = 10, src.at(1, 1, 0) = 11, src.at(1, 2, 0) = 77;
  src.at(2, 0, 1) = 200, src.at(2, 1, 1) = 203, src.at(2, 2, 1) = 5;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422PlanarToYuv420SemiPlanar(&nv12.img, &src.img));
  EXPECT_EQ(11, nv12.at(1, 0, 0));
  EXPECT_EQ(202, nv12.at(1, 0, 3));
  EXPECT_EQ(77, nv12.at(1, 1, 0));
  EXPECT_EQ(5, nv12.at(1, 1, 3));
  EXPECT_EQ(0, nv12.damagedGuards(1, 4, 2));

  GuardedImage w16(3, 3, F(63)), w32(3, 3, F(64));
  src.at(0, 0, 0) = 255, src.at(1, 0, 1) = 128;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422PlanarToYuv16b422Planar(&w16.img, &src.img));
  EXPECT_EQ(0xFF00u, get16(w16, 0, 0, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422PlanarToYuv32f422Planar(&w32.img, &src.img));
  EXPECT_EQ(0.0f, getF(w32, 1, 0, 1));
  EXPECT_EQ(static_cast<float>(10 - 128) / 255.0f, getF(w32, 1, 0, 0));
  EXPECT_EQ(1.0f, getF(w32, 0, 0, 0));

  // Packed 4:2:2 (YUYV) to NV12: chroma from even rows only.
  GuardedImage yuyv(4, 2, F(36)), out(4, 2, F(48));
  for (int y = 0; y < 2; ++y)
    for (int k = 0; k < 8; ++k) yuyv.at(0, y, k) = static_cast<uint8_t>(10 * y + k);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422PackedToYuv420SemiPlanar(&out.img, &yuyv.img));
  const int luma1[] = {10, 12, 14, 16}, chroma[] = {1, 3, 5, 7};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(luma1[k], out.at(0, 1, k));
    EXPECT_EQ(chroma[k], out.at(1, 0, k));
  }
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv422PackedToYuv420SemiPlanar(&out.img, &out.img));
}

TEST(PixelKernels, Yuv420Repackings) {
  GuardedImage nv12(5, 3, F(48));
  kel_test::Lcg lcg(11);
  for (int p = 0; p < 2; ++p) lcg.fill(nv12, p, nv12.rowBytes[p], nv12.rows[p]);
  {
    // Into 10-bit words: width 4 gives a full word and a word with its first field only.
    GuardedImage src(4, 2, F(48)), dst(4, 2, F(61));
    for (int k = 0; k < 4; ++k) src.at(0, 0, k) = static_cast<uint8_t>(k + 1);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420(&dst.img, &src.img));
    EXPECT_EQ(4u | 8u << 10 | 12u << 20, get32(dst, 0, 0, 0));
    EXPECT_EQ(16u, get32(dst, 0, 0, 1));
  }
  {
    GuardedImage d10(5, 3, F(51));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(&d10.img, &nv12.img));
    EXPECT_EQ(uint32_t(nv12.at(0, 2, 4)) << 2, get16(d10, 0, 2, 4));
    EXPECT_EQ(uint32_t(nv12.at(1, 1, 5)) << 2, get16(d10, 1, 1, 5));
    EXPECT_EQ(0, d10.damagedGuards(1, 12, 2));
  }
  {
    // NV12 to a packed order and to 4:2:2 planar: chroma row y >> 1 for both rows.
    GuardedImage vyuy(5, 3, F(39)), i422(5, 3, F(44));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(&vyuy.img, &nv12.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv420SemiPlanarToYuv422Planar(&i422.img, &nv12.img));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const uint8_t* m = vyuy.row(0, y) + 4 * (x / 2);
        EXPECT_EQ(nv12.at(0, y, x), m[(x & 1) ? 3 : 1]);
        EXPECT_EQ(nv12.at(1, y / 2, 2 * (x / 2)), m[2]);
        EXPECT_EQ(nv12.at(1, y / 2, 2 * (x / 2) + 1), m[0]);
        EXPECT_EQ(nv12.at(0, y, x), i422.at(0, y, x));
        EXPECT_EQ(nv12.at(1, y / 2, 2 * (x / 2)), i422.at(1, y, x / 2));
        EXPECT_EQ(nv12.at(1, y / 2, 2 * (x / 2) + 1), i422.at(2, y, x / 2));
      }
    EXPECT_EQ(0, vyuy.damagedGuards(0, 12, 3));
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(&i422.img, &nv12.img));
  }
  {
    // NV12 -> I420 -> NV21 over the whole image keeps every sample, the odd
    // right column and bottom row included.
    GuardedImage i420(5, 3, F(47)), nv21(5, 3, F(49));
    kel_com_Rect r{0, 0, 5, 3};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(&i420.img, &nv12.img, &r));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(&nv21.img, &i420.img, &r));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(nv12.at(0, y, x), nv21.at(0, y, x));
    for (int cy = 0; cy < 2; ++cy)
      for (int cx = 0; cx < 3; ++cx) {
        EXPECT_EQ(nv12.at(1, cy, 2 * cx), i420.at(1, cy, cx));
        EXPECT_EQ(nv12.at(1, cy, 2 * cx + 1), i420.at(2, cy, cx));
        EXPECT_EQ(nv12.at(1, cy, 2 * cx), nv21.at(1, cy, 2 * cx + 1));
        EXPECT_EQ(nv12.at(1, cy, 2 * cx + 1), nv21.at(1, cy, 2 * cx));
      }
    for (int p = 0; p < 3; ++p) EXPECT_EQ(0, i420.damagedGuards(p, p == 0 ? 5 : 3, p == 0 ? 3 : 2));
  }
  {
    // A rectangle {1, 1, 5, 3} on 8 x 4 becomes {0, 0, 4, 2}: only its luma
    // and its 2 x 1 chroma samples are written.
    GuardedImage src(8, 4, F(48), 7, 0), dst(8, 4, F(47));
    kel_com_Rect r{1, 1, 5, 3};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(&dst.img, &src.img, &r));
    EXPECT_TRUE(r.x0 == 0 && r.y0 == 0 && r.x1 == 4 && r.y1 == 2);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(x < 4 && y < 2, dst.at(0, y, x) == 0) << x << "," << y;
    for (int cx = 0; cx < 4; ++cx) EXPECT_EQ(cx < 2, dst.at(1, 0, cx) == 0) << cx;
    EXPECT_EQ(kel_test::kGuard, dst.at(1, 1, 0));
    kel_com_Rect outside{0, 0, 8, 5};
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
              kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(&dst.img, &src.img, &outside));
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
              kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(&dst.img, &dst.img, nullptr));
  }
}

}  // namespace
