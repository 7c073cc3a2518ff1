// Channel positions of the interleaved layouts: where B, G, R, A sit in a
// four-byte RGBA pixel, Y0, Y1, U, V in a packed 4:2:2 macro-pixel, Y, U, V in
// a packed 4:4:4 pixel, R, G, B in a three-byte pixel and in a float RGBA pixel.
// Every colour kernel takes its positions from here, so one kernel serves all
// orders of a family.
#ifndef KEL_COMMON_IMAGE_CHANNEL_ORDER_H
#define KEL_COMMON_IMAGE_CHANNEL_ORDER_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// Byte positions of B, G, R, A for formats 11 to 22; 0x80000010 otherwise,
// outputs untouched.
kel_com_Status kel_com_PixelFormat_getRgbaOrder(int32_t* b, int32_t* g, int32_t* r, int32_t* a,
                                                kel_com_PixelFormat format);
// Byte positions of Y0, Y1, U, V in a macro-pixel for formats 36 to 43;
// 0x80000010 otherwise, outputs untouched.
kel_com_Status kel_com_PixelFormat_getYuv422Order(int32_t* y0, int32_t* y1, int32_t* u, int32_t* v,
                                                  kel_com_PixelFormat format);
// Byte positions of Y, U, V for formats 29 to 34; 0x80000010 otherwise,
// outputs untouched.
kel_com_Status kel_com_PixelFormat_getYuv444Order(int32_t* y, int32_t* u, int32_t* v,
                                                  kel_com_PixelFormat format);
// R, G, B byte positions of an RGB888 or BGR888 image; any other format
// stores 0, 0, 0 and returns 0x80000010.
kel_com_Status kel_com_Image_getRgbOrder(const kel_com_Image* img, int32_t* r, int32_t* g,
                                         int32_t* b);
// Float positions of R, G, B, A for formats 25 to 28; any other format stores
// 0s and returns 0x80000010.
kel_com_Status kel_com_PixelFormat_getRgba32fOrder(int32_t* r, int32_t* g, int32_t* b, int32_t* a,
                                                   kel_com_PixelFormat format);

#ifdef __cplusplus
}  // extern "C"

namespace kel_com_image {

struct RgbaOrder {
  int b, g, r, a;
};
struct Yuv422Order {
  int y0, y1, u, v;
};
struct Yuv444Order {
  int y, u, v;
};
struct Rgba32fOrder {
  int r, g, b, a;
};

// Indexed by format minus the first format of the family.
inline constexpr RgbaOrder kRgbaOrders[12] = {
    {2, 1, 0, 3},  // 11 RGBA8888
    {1, 2, 0, 3},  // 12 RBGA8888
    {2, 0, 1, 3},  // 13 GRBA8888
    {1, 0, 2, 3},  // 14 GBRA8888
    {0, 2, 1, 3},  // 15 BRGA8888
    {0, 1, 2, 3},  // 16 BGRA8888
    {3, 2, 1, 0},  // 17 ARGB8888
    {2, 3, 1, 0},  // 18 ARBG8888
    {3, 1, 2, 0},  // 19 AGRB8888
    {2, 1, 3, 0},  // 20 AGBR8888
    {1, 3, 2, 0},  // 21 ABRG8888
    {1, 2, 3, 0},  // 22 ABGR8888
};
inline constexpr Yuv422Order kYuv422Orders[8] = {
    {0, 2, 1, 3},  // 36 YUYV
    {0, 2, 3, 1},  // 37 YVYU
    {1, 3, 0, 2},  // 38 UYVY
    {1, 3, 2, 0},  // 39 VYUY
    {0, 1, 2, 3},  // 40 YYUV
    {0, 1, 3, 2},  // 41 YYVU
    {2, 3, 0, 1},  // 42 UVYY
    {2, 3, 1, 0},  // 43 VUYY
};
inline constexpr Yuv444Order kYuv444Orders[6] = {
    {0, 1, 2},  // 29 YUV
    {0, 2, 1},  // 30 YVU
    {1, 0, 2},  // 31 UYV
    {1, 2, 0},  // 32 VYU
    {2, 0, 1},  // 33 UVY
    {2, 1, 0},  // 34 VUY
};
inline constexpr Rgba32fOrder kRgba32fOrders[4] = {
    {0, 1, 2, 3},  // 25 RGBA32F
    {2, 1, 0, 3},  // 26 BGRA32F
    {1, 2, 3, 0},  // 27 ARGB32F
    {3, 2, 1, 0},  // 28 ABGR32F
};

constexpr bool isRgba8888(int32_t f) { return f >= 11 && f <= 22; }
constexpr bool isYuv422Packed(int32_t f) { return f >= 36 && f <= 43; }
constexpr bool isYuv444Packed(int32_t f) { return f >= 29 && f <= 34; }
constexpr bool isRgba32f(int32_t f) { return f >= 25 && f <= 28; }

// Each order is a permutation of its pixel's positions.
template <typename T, int N>
constexpr bool isPermutation(const T& o) {
  const int p[4] = {o[0], o[1], o[2], N == 4 ? o[3] : -1};
  int seen = 0;
  for (int i = 0; i < N; ++i) {
    if (p[i] < 0 || p[i] >= N || (seen & (1 << p[i])) != 0) return false;
    seen |= 1 << p[i];
  }
  return true;
}
constexpr bool ordersArePermutations() {
  for (const RgbaOrder& o : kRgbaOrders) {
    const int v[4] = {o.b, o.g, o.r, o.a};
    if (!isPermutation<int[4], 4>(v)) return false;
  }
  for (const Yuv422Order& o : kYuv422Orders) {
    const int v[4] = {o.y0, o.y1, o.u, o.v};
    if (!isPermutation<int[4], 4>(v)) return false;
  }
  for (const Yuv444Order& o : kYuv444Orders) {
    const int v[4] = {o.y, o.u, o.v, -1};
    if (!isPermutation<int[4], 3>(v)) return false;
  }
  for (const Rgba32fOrder& o : kRgba32fOrders) {
    const int v[4] = {o.r, o.g, o.b, o.a};
    if (!isPermutation<int[4], 4>(v)) return false;
  }
  return true;
}
static_assert(ordersArePermutations(), "channel orders");

}  // namespace kel_com_image
#endif  // __cplusplus

#endif  // KEL_COMMON_IMAGE_CHANNEL_ORDER_H
