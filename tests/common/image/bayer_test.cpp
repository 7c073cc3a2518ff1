// kel-test-libs: kel_opencv
// Bayer kernels: M8L2 packing examples and round trips, green extraction by
// step, both demosaics (worked cases, linear ramps, OpenCV's bilinear Bayer
// conversion as an independent oracle), mosaic and fill.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "common/image/bayer.h"
#include "common/image/format_kernels.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

kel_com_Image Empty() {
  kel_com_Image img;
  kel_com_Image_init(&img, nullptr);
  return img;
}

struct Owned {
  kel_com_Image img = Empty();
  ~Owned() { kel_com_Image_destroy(&img); }
  uint8_t at(int32_t x, int32_t y, int c = 0, int bytes = 1) const {
    return img.plane[0][static_cast<ptrdiff_t>(y) * img.stride[0] + bytes * x + c];
  }
};

// Colour (0 R, 1 G, 2 B) of pixel (x, y) of an order, read off the order's name.
int colourAt(const char* order, int32_t x, int32_t y) {
  const char c = order[2 * (y & 1) + (x & 1)];
  return c == 'R' ? 0 : c == 'G' ? 1 : 2;
}
const char* const kOrders[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};

// ---- M8L2 packing ---------------------------------------------------------

TEST(BayerPacking, WorkedGroup) {
  GuardedImage packed(4, 1, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB);
  GuardedImage unpacked(4, 1, KEL_COM_PF_BAYER10_UNPACKED_RGGB);
  const uint8_t bytes[5] = {0xFF, 0x00, 0x80, 0x01, 0xE4};
  memcpy(packed.row(0, 0), bytes, 5);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer10PackedToUnpacked(&unpacked.img, &packed.img));
  const uint16_t expect[4] = {1020, 1, 514, 7};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(expect[k], unpacked.get16(0, k, 0)) << k;
  GuardedImage again(4, 1, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer10UnpackedToPacked(&again.img, &unpacked.img));
  EXPECT_EQ(0, memcmp(bytes, again.row(0, 0), 5));
  EXPECT_TRUE(unpacked.allGuardsIntact());
  EXPECT_TRUE(again.allGuardsIntact());
}

TEST(BayerPacking, RoundTripsOnEveryWidthKeepGuards) {
  std::mt19937 rng(7);
  for (int32_t w = 1; w <= 13; ++w) {
    const int32_t h = 3;
    GuardedImage src(w, h, KEL_COM_PF_BAYER10_UNPACKED_GBRG);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) src.set16(0, x, y, rng() & 1023);
    GuardedImage packed(w, h, KEL_COM_PF_BAYER10_M8L2PACKED_GBRG);
    GuardedImage back(w, h, KEL_COM_PF_BAYER10_UNPACKED_GBRG);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer10UnpackedToPacked(&packed.img, &src.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer10PackedToUnpacked(&back.img, &packed.img));
    for (int32_t y = 0; y < h; ++y) {
      // Independent packing of the row by the M8L2 definition.
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t s = src.get16(0, x, y);
        EXPECT_EQ(s, back.get16(0, x, y)) << "w " << w << " x " << x;
        const uint8_t* g = packed.row(0, y) + 5 * (x / 4);
        EXPECT_EQ(s >> 2, g[x % 4]);
        EXPECT_EQ(s & 3, (g[4] >> (2 * (x % 4))) & 3u);
      }
    }
    EXPECT_TRUE(packed.allGuardsIntact()) << w;
    EXPECT_TRUE(back.allGuardsIntact()) << w;
  }
}

TEST(BayerPacking, RefusesMismatchedImages) {
  GuardedImage a(8, 2, KEL_COM_PF_BAYER10_UNPACKED_RGGB), b(8, 3, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer10UnpackedToPacked(&b.img, &a.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer10PackedToUnpacked(&a.img, &b.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer10PackedToUnpacked(nullptr, &b.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer10UnpackedToPacked(&b.img, nullptr));
  // A destination too narrow for the unpacked samples (an 8-bit image of the
  // same size) is refused instead of overrun.
  GuardedImage narrow(8, 3, KEL_COM_PF_BAYER8_RGGB);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer10PackedToUnpacked(&narrow.img, &b.img));
  EXPECT_TRUE(narrow.allGuardsIntact());
  GuardedImage e1(8, 0, KEL_COM_PF_BAYER10_UNPACKED_RGGB), e2(8, 0, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_convertBayer10UnpackedToPacked(&e2.img, &e1.img));
}

// ---- Green extraction -----------------------------------------------------

std::vector<uint8_t> rowOf(const Owned& o, int32_t y) {
  return std::vector<uint8_t>(o.img.plane[0] + y * o.img.stride[0],
                              o.img.plane[0] + y * o.img.stride[0] + o.img.width);
}

TEST(BayerGreen, StepOneExamples) {
  {
    GuardedImage s(6, 4, KEL_COM_PF_BAYER16_GRBG);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillBayerWide(&s.img, 18 * 256 + 52));
    EXPECT_TRUE(s.allGuardsIntact());
    Owned d;
    const kel_com_Rect r{0, 0, 6, 4};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer16(&d.img, &s.img, &r, 1));
    ASSERT_EQ(6, d.img.width);
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(std::vector<uint8_t>(6, 18), rowOf(d, y));
  }
  {
    GuardedImage s(4, 2, KEL_COM_PF_BAYER10_UNPACKED_RGGB);
    const uint16_t row0[4] = {100, 200, 300, 400};
    for (int x = 0; x < 4; ++x) s.set16(0, x, 0, row0[x]), s.set16(0, x, 1, 0);
    Owned d;
    const kel_com_Rect r{0, 0, 4, 1};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer10Unpacked(&d.img, &s.img, &r, 1));
    EXPECT_EQ((std::vector<uint8_t>{50, 50, 100, 100}), rowOf(d, 0));
  }
  {
    // Packed RGGB, 8 wide: row 0 greens at odd x, row 1 at even x.
    GuardedImage s(8, 2, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB);
    const uint8_t r0[10] = {10, 20, 30, 40, 0, 50, 60, 70, 80, 0};
    const uint8_t r1[10] = {5, 6, 7, 8, 0xFF, 9, 11, 12, 13, 0};
    memcpy(s.row(0, 0), r0, 10), memcpy(s.row(0, 1), r1, 10);
    Owned d;
    const kel_com_Rect r{0, 0, 4, 2};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer10Packed(&d.img, &s.img, &r, 1));
    EXPECT_EQ((std::vector<uint8_t>{20, 20, 40, 40}), rowOf(d, 0));
    EXPECT_EQ((std::vector<uint8_t>{5, 7, 7, 9}), rowOf(d, 1));
  }
}

TEST(BayerGreen, PackedStepOneStaysInsideTheRow) {
  // 4 x 2 packed RGGB in an owned block of exactly its size (so a read past
  // it is caught by the address sanitizer): pixel 3 of row 1 is not green and
  // has no right neighbour; it takes the green to its left instead of the
  // byte after the plane.
  Owned s;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&s.img, 4, 2, nullptr, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB));
  const uint8_t rows[2][5] = {{10, 20, 30, 40, 0}, {5, 6, 7, 8, 0}};
  memcpy(s.img.plane[0], rows[0], 5), memcpy(s.img.plane[0] + s.img.stride[0], rows[1], 5);
  Owned d;
  const kel_com_Rect r{0, 0, 4, 2};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer10Packed(&d.img, &s.img, &r, 1));
  EXPECT_EQ((std::vector<uint8_t>{20, 20, 40, 40}), rowOf(d, 0));
  EXPECT_EQ((std::vector<uint8_t>{5, 7, 7, 7}), rowOf(d, 1));
  // The same for the 8-bit and 16-bit pair rule with an odd width: the lone
  // last pixel of GRBG row 1 (green at odd x) has its pair green past the row.
  Owned b8;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&b8.img, 5, 2, nullptr, KEL_COM_PF_BAYER8_GRBG));
  const uint8_t p8[2][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  memcpy(b8.img.plane[0], p8[0], 5), memcpy(b8.img.plane[0] + b8.img.stride[0], p8[1], 5);
  Owned d8;
  const kel_com_Rect r8{0, 0, 5, 2};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer8(&d8.img, &b8.img, &r8, 1));
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 3, 3, 5}), rowOf(d8, 0));
  EXPECT_EQ((std::vector<uint8_t>{7, 7, 9, 9, 9}), rowOf(d8, 1));
}

// Mean of the greens of a block, by the colour names: the reference for the
// larger steps.
int greenMean(const std::vector<int>& v, int32_t w, const char* order, int32_t xs, int32_t ys,
              int32_t step, int shift) {
  int64_t sum = 0, n = 0;
  for (int32_t y = ys; y < ys + step; ++y)
    for (int32_t x = xs; x < xs + step; ++x)
      if (colourAt(order, x, y) == 1) sum += v[y * w + x], ++n;
  return static_cast<int>((sum >> shift) / n);
}

TEST(BayerGreen, LargeStepsAverageEveryGreenOfTheBlock) {
  std::mt19937 rng(3);
  const int32_t w = 23, h = 19;
  for (int o = 0; o < 4; ++o) {
    GuardedImage b8(w, h, KEL_COM_PF_BAYER8_RGGB + o);
    GuardedImage b12(w, h, KEL_COM_PF_BAYER12_UNPACKED_RGGB + o);
    std::vector<int> v8(w * h), v12(w * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        v8[y * w + x] = b8.row(0, y)[x] = static_cast<uint8_t>(rng());
        v12[y * w + x] = rng() & 4095;
        b12.set16(0, x, y, v12[y * w + x]);
      }
    for (int32_t step : {6, 7, 8}) {
      // Rectangles starting on both parities.
      for (kel_com_Rect r : {kel_com_Rect{0, 0, w, h}, kel_com_Rect{1, 2, w, h}, kel_com_Rect{3, 1, 20, 18}}) {
        Owned d8, d12;
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer8(&d8.img, &b8.img, &r, step));
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer12(&d12.img, &b12.img, &r, step));
        ASSERT_EQ((r.x1 - r.x0) / step, d8.img.width);
        ASSERT_EQ((r.y1 - r.y0) / step, d8.img.height);
        for (int32_t i = 0; i < d8.img.height; ++i)
          for (int32_t j = 0; j < d8.img.width; ++j) {
            const int32_t xs = r.x0 + step * j, ys = r.y0 + step * i;
            EXPECT_EQ(greenMean(v8, w, kOrders[o], xs, ys, step, 0), d8.at(j, i));
            EXPECT_EQ(greenMean(v12, w, kOrders[o], xs, ys, step, 4), d12.at(j, i));
          }
      }
    }
  }
}

TEST(BayerGreen, SmallStepRules) {
  // RGGB 8-bit, values v(x, y) = 10 * y + x so every sample is recognisable.
  const int32_t w = 12, h = 10;
  GuardedImage s(w, h, KEL_COM_PF_BAYER8_RGGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) s.row(0, y)[x] = static_cast<uint8_t>(10 * y + x);
  auto v = [](int32_t x, int32_t y) { return 10 * y + x; };
  struct Case {
    int32_t step, x0, y0;
    int expect;  // output (0, 0)
  } cases[] = {
      // Step 2: the two greens of the block, one per row.
      {2, 0, 0, (v(1, 0) + v(0, 1)) >> 1},
      {2, 1, 0, (v(1, 0) + v(2, 1)) >> 1},
      // Step 3: top-left green: the four corners; else the cross around the centre.
      {3, 1, 0, (v(1, 0) + v(3, 0) + v(1, 2) + v(3, 2)) >> 2},
      {3, 0, 0, (v(1, 0) + v(0, 1) + v(2, 1) + v(1, 2)) >> 2},
      // Step 4: the corners of the 3 x 3 starting at the first green.
      {4, 0, 0, (v(1, 0) + v(3, 0) + v(1, 2) + v(3, 2)) >> 2},
      {4, 1, 0, (v(1, 0) + v(3, 0) + v(1, 2) + v(3, 2)) >> 2},
      // Step 5 (8-bit): rows 1 and 3 of the block.
      {5, 0, 0, (v(0, 1) + v(2, 1) + v(2, 3) + v(4, 3)) >> 2},
      {5, 1, 0, (v(2, 1) + v(4, 1) + v(2, 3) + v(4, 3)) >> 2},
  };
  for (const Case& c : cases) {
    Owned d;
    const kel_com_Rect r{c.x0, c.y0, w, h};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer8(&d.img, &s.img, &r, c.step));
    EXPECT_EQ(c.expect, d.at(0, 0)) << "step " << c.step << " x0 " << c.x0;
  }
  // Step 2 of greens 10 and 11 gives 10 (truncation).
  GuardedImage g(2, 2, KEL_COM_PF_BAYER8_GRBG);
  g.row(0, 0)[0] = 10, g.row(0, 1)[1] = 11;
  Owned d;
  const kel_com_Rect r{0, 0, 2, 2};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer8(&d.img, &g.img, &r, 2));
  EXPECT_EQ(10, d.at(0, 0));
  // Packed, step 5 and more: point sampling from the row's parity alone.
  GuardedImage p(12, 11, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB);
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 12; ++x) p.row(0, y)[x + x / 4] = static_cast<uint8_t>(10 * y + x);
  Owned dp;
  const kel_com_Rect rp{1, 0, 12, 11};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaBayer10Packed(&dp.img, &p.img, &rp, 5));
  ASSERT_EQ(2, dp.img.height);
  EXPECT_EQ(v(2, 0), dp.at(0, 0));   // column x0 + 1 on row 0
  EXPECT_EQ(v(7, 0), dp.at(1, 0));
  EXPECT_EQ(v(1, 5), dp.at(0, 1));   // column x0 on row 5 (odd row, parity 1)
}

TEST(BayerGreen, Failures) {
  GuardedImage s(8, 8, KEL_COM_PF_BAYER8_RGGB);
  Owned d;
  const kel_com_Rect narrow{0, 0, 1, 8};
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_extractLumaBayer8(&d.img, &s.img, &narrow, 2));
  const kel_com_Rect whole{0, 0, 8, 8}, outside{0, 0, 9, 8};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer8(&d.img, &s.img, &outside, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer8(&d.img, &s.img, &whole, 0));
  // Wrong family: the 8-bit and packed kernels create dst first, the
  // forwarders refuse at once.
  GuardedImage wide(8, 8, KEL_COM_PF_BAYER16_RGGB);
  Owned d2;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer8(&d2.img, &wide.img, &whole, 1));
  EXPECT_EQ(8, d2.img.width);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer10Packed(&d2.img, &wide.img, &whole, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer12(&d2.img, &wide.img, &whole, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer10Unpacked(&d2.img, &s.img, &whole, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaBayer16(nullptr, &wide.img, &whole, 1));
  // The wide kernel checks no format, but an 8-bit plane is too narrow for it.
  Owned d3;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_com_Image_extractLumaBayerWide(&d3.img, &s.img, &whole, 1, 1, 8));
}

// ---- Demosaics ------------------------------------------------------------

// An RGB888 image from per-pixel colour functions, mosaicked by colour name
// into an 8-bit or 16-bit (value << shift) Bayer image.
template <class Fn>
void mosaicInto(GuardedImage& b, const char* order, bool wide, int shift, Fn rgb) {
  for (int32_t y = 0; y < b.img.height; ++y)
    for (int32_t x = 0; x < b.img.width; ++x) {
      const int v = rgb(x, y, colourAt(order, x, y));
      if (wide)
        b.set16(0, x, y, static_cast<uint32_t>(v) << shift);
      else
        b.row(0, y)[x] = static_cast<uint8_t>(v);
    }
}

TEST(BayerDemosaic, LinearRampsAreReproducedInTheInterior) {
  // Bilinear interpolation is exact on planes: every interior pixel gets its
  // ramp values back, in both demosaics.
  auto ramp = [](int32_t x, int32_t y, int c) { return c == 0 ? 4 * x + 2 * y + 10 : c == 1 ? 200 - 2 * x + 4 * y : 30 + 6 * x + 6 * y; };
  const int32_t w = 16, h = 12;
  for (int o = 0; o < 4; ++o) {
    GuardedImage b8(w, h, KEL_COM_PF_BAYER8_RGGB + o), b16(w, h, KEL_COM_PF_BAYER16_RGGB + o);
    mosaicInto(b8, kOrders[o], false, 0, ramp);
    mosaicInto(b16, kOrders[o], true, 8, ramp);
    Owned plain, wide;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer8ToRgb888(&plain.img, &b8.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayerWideToRgb888(&wide.img, &b16.img));
    ASSERT_EQ(KEL_COM_PF_RGB888, plain.img.format);
    for (int32_t y = 1; y < h - 1; ++y)
      for (int32_t x = 1; x < w - 1; ++x)
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(ramp(x, y, c), plain.at(x, y, c, 3)) << kOrders[o] << " " << x << "," << y << " c" << c;
          EXPECT_EQ(ramp(x, y, c), wide.at(x, y, c, 3)) << kOrders[o] << " " << x << "," << y << " c" << c;
        }
  }
}

// The edges mirror the image about its first and last row and column
// (index -1 reads 1, index n reads n - 2). That mirror keeps the colour
// pattern, so OpenCV's bilinear demosaic of the frame padded that way
// (BORDER_REFLECT_101) is an oracle for every pixel, edges included.
TEST(BayerDemosaic, WithinOneOfOpenCvBilinear) {
  // OpenCV names a pattern by the second row's second and third pixels, so
  // its BG pattern is the RGGB tile here, and so on.
  const int codes[4] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGR2RGB,
                        cv::COLOR_BayerRG2RGB};
  std::mt19937 rng(11);
  for (auto wh : {std::pair<int32_t, int32_t>{40, 30}, {7, 5}}) {
    const int32_t w = wh.first, h = wh.second;
    for (int o = 0; o < 4; ++o) {
      GuardedImage b(w, h, KEL_COM_PF_BAYER8_RGGB + o);
      cv::Mat raw(h, w, CV_8UC1);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) raw.at<uint8_t>(y, x) = b.row(0, y)[x] = static_cast<uint8_t>(rng());
      cv::Mat padded, rgb;
      cv::copyMakeBorder(raw, padded, 2, 2, 2, 2, cv::BORDER_REFLECT_101);
      cv::cvtColor(padded, rgb, codes[o]);
      Owned d;
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer8ToRgb888(&d.img, &b.img));
      int worst = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(d.at(x, y, c, 3)) - int(rgb.at<cv::Vec3b>(y + 2, x + 2)[c])));
      EXPECT_LE(worst, 1) << kOrders[o] << " " << w << "x" << h;
      // The worked corners: in RGGB the first red pixel takes green from
      // (N + S + 2E + 2) >> 2 with N = S = row 1; in GRBG the left-most green
      // of the red row takes red from E alone.
      auto v = [&](int32_t x, int32_t y) { return int(b.row(0, y)[x]); };
      if (o == 0) {
        EXPECT_EQ((2 * v(0, 1) + 2 * v(1, 0) + 2) >> 2, d.at(0, 0, 1, 3));
      }
      if (o == 1) {
        EXPECT_EQ(v(1, 0), d.at(0, 0, 0, 3));
      }
    }
  }
}

TEST(BayerDemosaic, WideWorkedCases) {
  {
    GuardedImage b(6, 4, KEL_COM_PF_BAYER16_RGGB);
    Owned d;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillBayerWide(&b.img, 32768));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_demosaicBayerWide(&d.img, &b.img, nullptr));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 18; ++x) EXPECT_EQ(128, d.at(x, y));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillBayerWide(&b.img, 65535));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_demosaicBayerWide(&d.img, &b.img, nullptr));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 18; ++x) EXPECT_EQ(255, d.at(x, y));
  }
  {
    // 10-bit RGGB, reds at 100 and 101 elsewhere: a red offset of 100 maps
    // red samples up to 100 to 0 and 101 to (1 << 10) / 1024 -> byte 0 too;
    // a gain makes the step visible.
    GuardedImage b(4, 4, KEL_COM_PF_BAYER10_UNPACKED_RGGB);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillBayerWide(&b.img, 600));
    b.set16(0, 0, 0, 100), b.set16(0, 2, 0, 100), b.set16(0, 0, 2, 100), b.set16(0, 2, 2, 100);
    kel_com_BayerDemosaicParams p;
    ASSERT_EQ(KEL_COM_OK, kel_com_BayerDemosaicParams_init(&p));
    p.offset[0] = 100 << 15;
    Owned d;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_demosaicBayerWide(&d.img, &b.img, &p));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(0, d.at(x, y, 0, 3)) << x << "," << y;  // red: every red sample is 100
        EXPECT_EQ(600 >> 2, d.at(x, y, 1, 3));
        EXPECT_EQ(600 >> 2, d.at(x, y, 2, 3));
      }
    // A matrix row with a negative result gives 0, never a wrapped value; a
    // large one saturates at 255.
    ASSERT_EQ(KEL_COM_OK, kel_com_BayerDemosaicParams_init(&p));
    p.matrix[0] = -0x8000;               // R' = -R
    p.matrix[4] = 0x7FFFFFFF / 2048;     // G' huge
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_demosaicBayerWide(&d.img, &b.img, &p));
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(0, d.at(x, 1, 0, 3));
      EXPECT_EQ(255, d.at(x, 1, 1, 3));
    }
  }
}

TEST(BayerDemosaic, PlainKeepsGreensWideSmoothsThem) {
  // A single bright green sample in RGGB at (3, 2): the plain demosaic keeps
  // it, the wide one blends it with its diagonal greens (4C + diagonals) / 8.
  GuardedImage b8(8, 6, KEL_COM_PF_BAYER8_RGGB), b16(8, 6, KEL_COM_PF_BAYER16_RGGB);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) b8.row(0, y)[x] = 40, b16.set16(0, x, y, 40 << 8);
  b8.row(0, 2)[3] = 200, b16.set16(0, 3, 2, 200 << 8);
  Owned plain, wide;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer8ToRgb888(&plain.img, &b8.img));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayerWideToRgb888(&wide.img, &b16.img));
  EXPECT_EQ(200, plain.at(3, 2, 1, 3));
  EXPECT_EQ((4 * 200 + 4 * 40 + 4) >> 3, wide.at(3, 2, 1, 3));
  // A diagonal green neighbour sees a quarter of it... an eighth in the wide form.
  EXPECT_EQ(40, plain.at(2, 1, 1, 3));
  EXPECT_EQ((((4 * 40 + 3 * 40 + 200) << 8) + 4 * 256) >> 3 >> 8, wide.at(2, 1, 1, 3));
}

TEST(BayerDemosaic, SmallAndBadImages) {
  // One row, one column: the mirror stays inside the image (the guards
  // around each plane would show a read outside as a wrong colour).
  for (auto wh : {std::pair<int, int>{1, 1}, {1, 5}, {5, 1}, {3, 3}}) {
    GuardedImage b(wh.first, wh.second, KEL_COM_PF_BAYER8_GBRG);
    GuardedImage w16(wh.first, wh.second, KEL_COM_PF_BAYER12_UNPACKED_BGGR);
    for (int32_t y = 0; y < wh.second; ++y)
      for (int32_t x = 0; x < wh.first; ++x) b.row(0, y)[x] = 77, w16.set16(0, x, y, 77 << 4);
    Owned d, e;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayer8ToRgb888(&d.img, &b.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayerWideToRgb888(&e.img, &w16.img));
    for (int32_t y = 0; y < wh.second; ++y)
      for (int32_t x = 0; x < 3 * wh.first; ++x) {
        EXPECT_EQ(77, d.at(x, y));
        EXPECT_EQ((77 << 4) * 1024 / 4096 >> 2, e.at(x, y));
      }
  }
  GuardedImage b(4, 4, KEL_COM_PF_BAYER16_RGGB);
  Owned d;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer8ToRgb888(&d.img, &b.img));
  GuardedImage b8(4, 4, KEL_COM_PF_BAYER8_RGGB);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayerWideToRgb888(&d.img, &b8.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayerWideToRgb888(&d.img, nullptr));
  // A destination of the source's size that cannot take RGB is refused, not overrun.
  GuardedImage small(4, 4, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertBayer8ToRgb888(&small.img, &b8.img));
  EXPECT_TRUE(small.allGuardsIntact());
}

// ---- Mosaic and fill --------------------------------------------------------

TEST(BayerMosaic, IntoEveryOrderAtEvenSize) {
  GuardedImage rgb(5, 3, KEL_COM_PF_RGB888);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 15; ++x) rgb.row(0, y)[x] = static_cast<uint8_t>(16 * y + x);
  for (int o = 0; o < 4; ++o) {
    Owned d;
    d.img.format = static_cast<kel_com_PixelFormat>(KEL_COM_PF_BAYER16_RGGB + o);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_mosaicRgb888ToBayer16(&d.img, &rgb.img));
    ASSERT_EQ(4, d.img.width);
    ASSERT_EQ(2, d.img.height);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const uint8_t* q = d.img.plane[0] + y * d.img.stride[0] + 2 * x;
        EXPECT_EQ(rgb.row(0, y)[3 * x + colourAt(kOrders[o], x, y)] << 8, q[0] | q[1] << 8);
      }
  }
  Owned d;
  d.img.format = KEL_COM_PF_BAYER16_BGGR;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_mosaicRgb888ToBayer16(&d.img, &rgb.img));
  EXPECT_EQ(rgb.row(0, 0)[2] << 8, d.img.plane[0][0] | d.img.plane[0][1] << 8);
  Owned bad;
  bad.img.format = KEL_COM_PF_BAYER12_UNPACKED_RGGB;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_mosaicRgb888ToBayer16(&bad.img, &rgb.img));
  EXPECT_EQ(0, bad.img.width);
}

TEST(BayerMosaic, FlatColoursSurviveMosaicAndWideDemosaic) {
  GuardedImage rgb(6, 4, KEL_COM_PF_RGB888);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) rgb.row(0, y)[3 * x] = 201, rgb.row(0, y)[3 * x + 1] = 7, rgb.row(0, y)[3 * x + 2] = 99;
  for (int o = 0; o < 4; ++o) {
    Owned m, back;
    m.img.format = static_cast<kel_com_PixelFormat>(KEL_COM_PF_BAYER16_RGGB + o);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_mosaicRgb888ToBayer16(&m.img, &rgb.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertBayerWideToRgb888(&back.img, &m.img));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 18; ++x) EXPECT_EQ(rgb.row(0, y)[x], back.at(x, y)) << kOrders[o];
  }
}

TEST(BayerFill, WritesEverySampleAndNothingElse) {
  for (int32_t w : {1, 5, 16}) {
    GuardedImage b(w, 3, KEL_COM_PF_BAYER12_UNPACKED_GRBG);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_fillBayerWide(&b.img, 0x12345));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < w; ++x) EXPECT_EQ(0x2345, b.get16(0, x, y));
    EXPECT_TRUE(b.allGuardsIntact());
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_fillBayerWide(nullptr, 1));
  kel_com_BayerDemosaicParams p;
  ASSERT_EQ(KEL_COM_OK, kel_com_BayerDemosaicParams_init(&p));
  EXPECT_EQ(0x8000, p.gain[1]);
  EXPECT_EQ(0x8000, p.extra[2]);
  EXPECT_EQ(0x8000, p.matrix[8]);
  EXPECT_EQ(0, p.matrix[1]);
  EXPECT_EQ(0, p.offset[0]);
}

}  // namespace

namespace {

TEST(BayerGreen, LumaDispatcherRoutesEveryBayerFormat) {
  using Kernel = kel_com_Status (*)(kel_com_Image*, const kel_com_Image*, const kel_com_Rect*, int32_t);
  const struct {
    int lo, hi;
    Kernel k;
  } families[] = {{65, 68, kel_com_Image_extractLumaBayer8},
                  {69, 72, kel_com_Image_extractLumaBayer10Unpacked},
                  {73, 76, kel_com_Image_extractLumaBayer10Packed},
                  {77, 80, kel_com_Image_extractLumaBayer12},
                  {81, 84, kel_com_Image_extractLumaBayer16}};
  for (const auto& fam : families)
    for (int f = fam.lo; f <= fam.hi; ++f) {
      GuardedImage s(12, 9, f);
      kel_test::Lcg(f).fill(s, 0, s.rowBytes[0], s.rows[0]);
      for (int32_t step : {1, 2, 3, 4, 5, 6}) {
        Owned a, b;
        const kel_com_Rect r{1, 1, 12, 9};
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&a.img, &s.img, &r, step)) << f;
        ASSERT_EQ(KEL_COM_OK, fam.k(&b.img, &s.img, &r, step)) << f;
        ASSERT_EQ(a.img.width, b.img.width);
        for (int32_t y = 0; y < a.img.height; ++y) EXPECT_EQ(rowOf(a, y), rowOf(b, y)) << f << " step " << step;
      }
    }
}

}  // namespace
