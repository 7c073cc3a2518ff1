// Fixed-point BT.601 full-range colour forms shared by the format kernels.
// Each path of the library keeps its own exact integer form (they differ in
// coefficient width and rounding), so each has its own function here.
#ifndef KEL_COMMON_IMAGE_COLOR_H
#define KEL_COMMON_IMAGE_COLOR_H

#include <stdint.h>

namespace kel_com_image {

constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
constexpr uint8_t clampByte(int v) { return static_cast<uint8_t>(clampInt(v, 0, 255)); }

// Right shifts of negative values are arithmetic (towards minus infinity) on
// every compiler this library is built with; the formulas depend on it.
static_assert((-3 >> 1) == -2, "arithmetic right shift");

struct Rgb8 {
  uint8_t r, g, b;
};

// YUV to RGB, 7-bit coefficients with rounding: the 4:2:0 kernels.
struct YuvToRgb7 {
  static constexpr Rgb8 convert(int y, int u, int v) {
    const int d = u - 128, e = v - 128;
    return Rgb8{clampByte(y + ((179 * e + 64) >> 7)), clampByte(y + ((64 - 91 * e - 44 * d) >> 7)),
                clampByte(y + ((227 * d + 64) >> 7))};
  }
};

// YUV to RGB, 15-bit coefficients without rounding: the 4:2:2 and 4:4:4 kernels.
struct YuvToRgb15 {
  static constexpr Rgb8 convert(int y, int u, int v) {
    const int d = u - 128, e = v - 128;
    return Rgb8{clampByte(y + ((45941 * e) >> 15)), clampByte(y - ((11272 * d + 23396 * e) >> 15)),
                clampByte(y + ((58065 * d) >> 15))};
  }
};

// RGB to YUV, Q15 form without rounding (4:2:2 and 4:4:4 destinations).
constexpr int lumaQ15(int r, int g, int b) {
  const int y = (9798 * r + 19235 * g + 3735 * b) >> 15;
  return y > 255 ? 255 : y;
}
// U and V of sums of n pixels (n 1 or 2: shift 15 or 16).
constexpr int chromaUQ15(int rs, int gs, int bs, int shift) {
  return clampInt((16384 * bs - 5538 * rs - 10846 * gs) >> shift, -128, 127) + 128;
}
constexpr int chromaVQ15(int rs, int gs, int bs, int shift) {
  return clampInt((16384 * rs - 13730 * gs - 2654 * bs) >> shift, -128, 127) + 128;
}

// RGB to YUV, 8-bit form with rounding on rounded means (RGB888 into 4:2:0).
constexpr int luma8(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
constexpr int chromaU8(int rm, int gm, int bm) {
  return clampInt((128 * bm - 85 * gm - 43 * rm + 128) >> 8, -128, 127) + 128;
}
constexpr int chromaV8(int rm, int gm, int bm) {
  return clampInt((128 * rm - 107 * gm - 21 * bm + 128) >> 8, -128, 127) + 128;
}

static_assert(YuvToRgb7::convert(255, 128, 128).g == 255, "white");
static_assert(YuvToRgb7::convert(0, 0, 0).g == 135, "7-bit green of (0, 0, 0)");
static_assert(YuvToRgb15::convert(100, 0, 128).g == 145, "15-bit green subtracts the shifted sum");
static_assert(lumaQ15(255, 255, 255) == 255 && chromaUQ15(255, 0, 0, 15) == 84, "Q15 red");
static_assert(luma8(255, 0, 0) == 77 && chromaU8(255, 0, 0) == 85, "8-bit red");

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_COLOR_H
