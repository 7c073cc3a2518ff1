// The any-to-any converter: a constant table of destination classes, each
// with its source routes in the order they are tried, and one switch that
// runs the kernel a route names.
#include "common/image/convert_any.h"

#include <stddef.h>

#include "common/image/bayer.h"
#include "common/image/format_kernels.h"
#include "common/image/yuv_wide.h"
#include "common/image/yvu_semiplanar.h"

using kel_com_image::ConvertKernel;

namespace {

using K = ConvertKernel;

enum Class {
#define KEL_CLASS_ENUM_(name) k##name,
  KEL_COM_CONVERT_CLASSES(KEL_CLASS_ENUM_)
#undef KEL_CLASS_ENUM_
  kClassCount
};

struct Route {
  uint8_t lo, hi;  // source formats
  K kernel;
};

constexpr int kMaxRoutes = 16;

// Destination formats of a class (one or two ranges) and its routes.
struct ClassDef {
  uint8_t lo1, hi1, lo2, hi2;
  uint8_t count;
  Route routes[kMaxRoutes];
};

// clang-format off
constexpr ClassDef kClasses[kClassCount] = {
  /* Uint8 */ {1, 1, 0, 0, 3, {{3, 3, K::kUint16ToUint8}, {4, 4, K::kInt32ToUint8}, {5, 5, K::kFloatToUint8}}},
  /* Uint16 */ {3, 3, 0, 0, 1, {{1, 1, K::kUint8ToUint16}}},
  /* Int32 */ {4, 4, 0, 0, 1, {{1, 1, K::kUint8ToInt32}}},
  /* Rgb565 */ {8, 8, 0, 0, 2, {{9, 9, K::kRgb888ToRgb565}, {11, 22, K::kRgbaToRgb565}}},
  /* Rgb888 */ {9, 9, 0, 0, 16,
      {{11, 22, K::kRgbaToRgb888}, {8, 8, K::kRgb565ToRgb888}, {36, 43, K::kYuv422PackedToRgb888},
       {23, 23, K::kRgb10bToRgb888}, {25, 28, K::kRgba32fToRgb888}, {29, 29, K::kYuv444PackedToRgb888},
       {35, 35, K::kYuv444PlanarToRgb888}, {44, 44, K::kYuv422PlanarToRgb888},
       {45, 45, K::kYuv422SemiToRgb888}, {46, 46, K::kYvu422SemiToRgb888},
       {47, 47, K::kYuv420PlanarToRgb888}, {48, 48, K::kYuv420SemiToRgb888},
       {49, 49, K::kYvu420SemiToRgb888}, {65, 68, K::kBayer8ToRgb888},
       {81, 84, K::kBayerWideToRgb888}, {24, 24, K::kRgb161616ToRgb888}}},
  /* Rgba8888 */ {11, 22, 0, 0, 9,
      {{8, 8, K::kRgb565ToRgba}, {9, 9, K::kRgb888ToRgba}, {36, 43, K::kYuv422PackedToRgba},
       {44, 44, K::kYuv422PlanarToRgba}, {45, 45, K::kYuv422SemiToRgba}, {46, 46, K::kYvu422SemiToRgba},
       {47, 47, K::kYuv420PlanarToRgba}, {48, 48, K::kYuv420SemiToRgba}, {49, 49, K::kYvu420SemiToRgba}}},
  /* Rgb10bPacked */ {23, 23, 0, 0, 3,
      {{9, 9, K::kRgb888ToRgb10b}, {62, 62, K::kYuv16b444ToRgb10b}, {63, 63, K::kYuv16b422ToRgb10b}}},
  /* Rgb161616 */ {24, 24, 0, 0, 1, {{9, 9, K::kRgb888ToRgb161616}}},
  /* Rgba32f */ {25, 28, 0, 0, 1, {{64, 64, K::kYuv32fToRgba32f}}},
  /* Yuv444Planar */ {35, 35, 0, 0, 2, {{9, 9, K::kRgb888ToYuv444Planar}, {62, 62, K::kYuv16b444ToYuv444Planar}}},
  /* Yuv422Packed */ {36, 43, 0, 0, 4,
      {{8, 8, K::kRgb565ToYuv422Packed}, {9, 9, K::kRgb888ToYuv422Packed}, {11, 22, K::kRgbaToYuv422Packed},
       {48, 48, K::kYuv420SemiToYuv422Packed}}},
  /* Yuv422Planar */ {44, 44, 0, 0, 5,
      {{9, 9, K::kRgb888ToYuv422Planar}, {11, 22, K::kRgbaToYuv422Planar}, {48, 48, K::kYuv420SemiToYuv422Planar},
       {63, 63, K::kYuv16b422ToYuv422Planar}, {64, 64, K::kYuv32fToYuv422Planar}}},
  /* Yuv422SemiPlanar */ {45, 45, 0, 0, 2, {{9, 9, K::kRgb888ToYuv422Semi}, {11, 22, K::kRgbaToYuv422Semi}}},
  /* Yvu422SemiPlanar */ {46, 46, 0, 0, 2, {{9, 9, K::kRgb888ToYvu422Semi}, {11, 22, K::kRgbaToYvu422Semi}}},
  /* Yuv420Planar */ {47, 47, 0, 0, 4,
      {{9, 9, K::kRgb888ToYuv420Planar}, {11, 22, K::kRgbaToYuv420Planar},
       {49, 49, K::kYvu420SemiToYuv420Planar}, {48, 48, K::kYuv420SemiToYuv420Planar}}},
  /* Yuv420SemiPlanar */ {48, 48, 0, 0, 7,
      {{9, 9, K::kRgb888ToYuv420Semi}, {11, 22, K::kRgbaToYuv420Semi}, {44, 44, K::kYuv422PlanarToYuv420Semi},
       {36, 36, K::kYuv422PackedToYuv420Semi}, {51, 52, K::kYuv10b420ToYuv420Semi},
       {61, 61, K::kYuv10bPacked420ToYuv420Semi}, {47, 47, K::kYuv420PlanarToYuv420Semi}}},
  /* Yvu420SemiPlanar */ {49, 49, 0, 0, 4,
      {{9, 9, K::kRgb888ToYvu420Semi}, {11, 22, K::kRgbaToYvu420Semi}, {51, 52, K::kYuv10b420ToYuv420Semi},
       {47, 47, K::kYuv420PlanarToYuv420Semi}}},
  /* Yuv10b422Planar */ {50, 50, 0, 0, 2,
      {{53, 60, K::kYuv10bPacked422ToYuv10b422}, {63, 63, K::kYuv16b422ToYuv10b422}}},
  /* Yuv10b420SemiPlanar */ {51, 51, 0, 0, 2,
      {{48, 48, K::kYuv420SemiToYuv10b420}, {61, 61, K::kYuv10bPacked420ToYuv10b420}}},
  /* Yvu10b420SemiPlanar */ {52, 52, 0, 0, 1, {{49, 49, K::kYuv420SemiToYuv10b420}}},
  /* Yuv10bPacked422 */ {53, 60, 0, 0, 2,
      {{63, 63, K::kYuv16b422ToYuv10bPacked422}, {50, 50, K::kYuv10b422ToYuv10bPacked422}}},
  /* Yuv10bPacked420 */ {61, 61, 0, 0, 2,
      {{48, 48, K::kYuv420SemiToYuv10bPacked420}, {51, 51, K::kYuv10b420ToYuv10bPacked420}}},
  /* Yuv16b444Planar */ {62, 62, 0, 0, 2, {{23, 23, K::kRgb10bToYuv16b444}, {35, 35, K::kYuv444PlanarToYuv16b444}}},
  /* Yuv16b422Planar */ {63, 63, 0, 0, 4,
      {{23, 23, K::kRgb10bToYuv16b422}, {44, 44, K::kYuv422PlanarToYuv16b422}, {50, 50, K::kYuv10b422ToYuv16b422},
       {53, 60, K::kYuv10bPacked422ToYuv16b422}}},
  /* Yuv32f422Planar */ {64, 64, 0, 0, 2, {{25, 28, K::kRgba32fToYuv32f}, {44, 44, K::kYuv422PlanarToYuv32f}}},
  /* Bayer8 */ {65, 68, 0, 0, 1, {{9, 9, K::kRgb888ToBayer8}}},
  /* Bayer10Unpacked */ {69, 72, 0, 0, 1, {{73, 76, K::kBayer10Unpack}}},
  /* Bayer10Packed */ {73, 76, 0, 0, 1, {{69, 72, K::kBayer10Pack}}},
  /* BayerWide */ {69, 72, 77, 84, 1, {{9, 9, K::kRgb888ToBayerWide}}},
};
// clang-format on

constexpr bool routesAreSound() {
  for (const ClassDef& c : kClasses) {
    if (c.count > kMaxRoutes || c.lo1 == 0 || c.lo1 > c.hi1 || c.lo2 > c.hi2) return false;
    for (int i = 0; i < c.count; ++i) {
      const Route& r = c.routes[i];
      if (r.lo > r.hi || r.hi > 86 || r.kernel == K::kNone || r.kernel == K::kMismatch || r.kernel == K::kCopy)
        return false;
      // Routes of a class never overlap, so their order cannot hide one.
      for (int j = 0; j < i; ++j)
        if (!(r.hi < c.routes[j].lo || r.lo > c.routes[j].hi)) return false;
    }
  }
  return true;
}
static_assert(routesAreSound(), "converter routes");

bool inClass(int cls, int32_t f) {
  const ClassDef& c = kClasses[cls];
  return (f >= c.lo1 && f <= c.hi1) || (c.lo2 != 0 && f >= c.lo2 && f <= c.hi2);
}

// The class the any-to-any entry uses for a destination, -1 for none: the
// RGBA orders, 8-bit Bayer and the 12- and 16-bit Bayer layouts are reached
// only through their own entries.
int anyToAnyClass(int32_t f) {
  if ((f >= 11 && f <= 22) || (f >= 65 && f <= 68) || (f >= 77 && f <= 84)) return -1;
  for (int c = 0; c < kClassCount; ++c)
    if (c != kBayerWide && inClass(c, f)) return c;
  return -1;
}

K routeIn(int cls, int32_t d, int32_t s) {
  if (d == s) return K::kCopy;
  const ClassDef& c = kClasses[cls];
  for (int i = 0; i < c.count; ++i) {
    const Route& r = c.routes[i];
    if (s < r.lo || s > r.hi) continue;
    // Packing and unpacking keep the colour order: packed = unpacked + 4.
    if (r.kernel == K::kBayer10Unpack && s != d + 4) return K::kMismatch;
    if (r.kernel == K::kBayer10Pack && d != s + 4) return K::kMismatch;
    return r.kernel;
  }
  return K::kNone;
}

kel_com_Status run(K k, kel_com_Image* d, const kel_com_Image* s, kel_com_Rect* r) {
  switch (k) {
    case K::kNone: return KEL_COM_ERROR_UNSUPPORTED;
    case K::kMismatch: return KEL_COM_ERROR_BAD_ARGUMENT;
    case K::kCopy: return kel_com_Image_copy(d, s);
    case K::kUint16ToUint8: return kel_com_Image_convertUint16ToUint8(d, s);
    case K::kInt32ToUint8: return kel_com_Image_convertInt32ToUint8(d, s, 24, 128);
    case K::kFloatToUint8: return kel_com_Image_convertFloatToUint8(d, s, 255.0f, 0.0f);
    case K::kUint8ToUint16: return kel_com_Image_convertUint8ToUint16(d, s);
    case K::kUint8ToInt32: return kel_com_Image_convertUint8ToInt32(d, s, 24, -128);
    case K::kRgb888ToRgb565: return kel_com_Image_convertRectRgb888ToRgb565(d, s, r);
    case K::kRgbaToRgb565: return kel_com_Image_convertRgba8888ToRgb565(d, s);
    case K::kRgbaToRgb888: return kel_com_Image_convertRgba8888ToRgb888(d, s);
    case K::kRgb565ToRgb888: return kel_com_Image_convertRgb565ToRgb888(d, s);
    case K::kYuv422PackedToRgb888: return kel_com_Image_convertYuv422PackedToRgb888(d, s);
    case K::kRgb10bToRgb888: return kel_com_Image_convertRgb10bPackedToRgb888(d, s);
    case K::kRgba32fToRgb888: return kel_com_Image_convertRgba32fToRgb888(d, s);
    case K::kYuv444PackedToRgb888: return kel_com_Image_convertYuv444PackedToRgb888(d, s);
    case K::kYuv444PlanarToRgb888: return kel_com_Image_convertYuv444PlanarToRgb888(d, s);
    case K::kYuv422PlanarToRgb888: return kel_com_Image_convertYuv422PlanarToRgb888(d, s);
    case K::kYuv422SemiToRgb888: return kel_com_Image_convertYuv422SemiPlanarToRgb888(d, s);
    case K::kYvu422SemiToRgb888: return kel_com_Image_convertYvu422SemiPlanarToRgb888(d, s);
    case K::kYuv420PlanarToRgb888: return kel_com_Image_convertRectYuv420PlanarToRgb888(d, s, r);
    case K::kYuv420SemiToRgb888: return kel_com_Image_convertRectYuv420SemiPlanarToRgb888(d, s, r);
    case K::kYvu420SemiToRgb888: return kel_com_Image_convertRectYvu420SemiPlanarToRgb888(d, s, r);
    case K::kBayer8ToRgb888: return kel_com_Image_convertBayer8ToRgb888(d, s);
    case K::kBayerWideToRgb888: return kel_com_Image_convertBayerWideToRgb888(d, s);
    case K::kRgb161616ToRgb888: return kel_com_Image_convertRgb161616ToRgb888(d, s);
    case K::kRgb565ToRgba: return kel_com_Image_convertRgb565ToRgba8888(d, s);
    case K::kRgb888ToRgba: return kel_com_Image_convertRectRgb888ToRgba8888(d, s, r);
    case K::kYuv422PackedToRgba: return kel_com_Image_convertYuv422PackedToRgba8888(d, s);
    case K::kYuv422PlanarToRgba: return kel_com_Image_convertYuv422PlanarToRgba8888(d, s);
    case K::kYuv422SemiToRgba: return kel_com_Image_convertYuv422SemiPlanarToRgba8888(d, s);
    case K::kYvu422SemiToRgba: return kel_com_Image_convertYvu422SemiPlanarToRgba8888(d, s);
    case K::kYuv420PlanarToRgba: return kel_com_Image_convertYuv420PlanarToRgba8888(d, s);
    case K::kYuv420SemiToRgba: return kel_com_Image_convertYuv420SemiPlanarToRgba8888(d, s);
    case K::kYvu420SemiToRgba: return kel_com_Image_convertYvu420SemiPlanarToRgba8888(d, s);
    case K::kRgb888ToRgb10b: return kel_com_Image_convertRgb888ToRgb10bPacked(d, s);
    case K::kYuv16b444ToRgb10b: return kel_com_Image_convertYuv16b444PlanarToRgb10bPacked(d, s);
    case K::kYuv16b422ToRgb10b: return kel_com_Image_convertYuv16b422PlanarToRgb10bPacked(d, s);
    case K::kRgb888ToRgb161616: return kel_com_Image_convertRgb888ToRgb161616(d, s);
    case K::kYuv32fToRgba32f: return kel_com_Image_convertYuv32f422PlanarToRgba32f(d, s);
    case K::kRgb888ToYuv444Planar: return kel_com_Image_convertRgb888ToYuv444Planar(d, s);
    case K::kYuv16b444ToYuv444Planar: return kel_com_Image_convertYuv16b444PlanarToYuv444Planar(d, s);
    case K::kRgb565ToYuv422Packed: return kel_com_Image_convertRgb565ToYuv422Packed(d, s, NULL);
    case K::kRgb888ToYuv422Packed: return kel_com_Image_convertRectRgb888ToYuv422Packed(d, s, r);
    case K::kRgbaToYuv422Packed: return kel_com_Image_convertRgba8888ToYuv422Packed(d, s, NULL);
    case K::kYuv420SemiToYuv422Packed: return kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(d, s);
    case K::kRgb888ToYuv422Planar: return kel_com_Image_convertRectRgb888ToYuv422Planar(d, s, r);
    case K::kRgbaToYuv422Planar: return kel_com_Image_convertRgba8888ToYuv422Planar(d, s);
    case K::kYuv420SemiToYuv422Planar: return kel_com_Image_convertYuv420SemiPlanarToYuv422Planar(d, s);
    case K::kYuv16b422ToYuv422Planar: return kel_com_Image_convertYuv16b422PlanarToYuv422Planar(d, s);
    case K::kYuv32fToYuv422Planar: return kel_com_Image_convertYuv32f422PlanarToYuv422Planar(d, s);
    case K::kRgb888ToYuv422Semi: return kel_com_Image_convertRectRgb888ToYuv422SemiPlanar(d, s, r);
    case K::kRgbaToYuv422Semi: return kel_com_Image_convertRgba8888ToYuv422SemiPlanar(d, s);
    case K::kRgb888ToYvu422Semi: return kel_com_Image_convertRectRgb888ToYvu422SemiPlanar(d, s, r);
    case K::kRgbaToYvu422Semi: return kel_com_Image_convertRgba8888ToYvu422SemiPlanar(d, s);
    case K::kRgb888ToYuv420Planar: return kel_com_Image_convertRectRgb888ToYuv420Planar(d, s, r);
    case K::kRgbaToYuv420Planar: return kel_com_Image_convertRgba8888ToYuv420Planar(d, s);
    case K::kYvu420SemiToYuv420Planar: return kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(d, s, r);
    case K::kYuv420SemiToYuv420Planar: return kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(d, s, r);
    case K::kRgb888ToYuv420Semi: return kel_com_Image_convertRectRgb888ToYuv420SemiPlanar(d, s, r);
    case K::kRgbaToYuv420Semi: return kel_com_Image_convertRgba8888ToYuv420SemiPlanar(d, s);
    case K::kYuv422PlanarToYuv420Semi: return kel_com_Image_convertYuv422PlanarToYuv420SemiPlanar(d, s);
    case K::kYuv422PackedToYuv420Semi: return kel_com_Image_convertYuv422PackedToYuv420SemiPlanar(d, s);
    case K::kYuv10b420ToYuv420Semi: return kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar(d, s);
    case K::kYuv10bPacked420ToYuv420Semi: return kel_com_Image_convertYuv10bPacked420ToYuv420SemiPlanar(d, s);
    case K::kYuv420PlanarToYuv420Semi: return kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(d, s, r);
    case K::kRgb888ToYvu420Semi: return kel_com_Image_convertRectRgb888ToYvu420SemiPlanar(d, s, r);
    case K::kRgbaToYvu420Semi: return kel_com_Image_convertRgba8888ToYvu420SemiPlanar(d, s);
    case K::kYuv10bPacked422ToYuv10b422: return kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar(d, s);
    case K::kYuv16b422ToYuv10b422: return kel_com_Image_convertYuv16b422PlanarToYuv10b422Planar(d, s);
    case K::kYuv420SemiToYuv10b420: return kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(d, s);
    case K::kYuv10bPacked420ToYuv10b420: return kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar(d, s);
    case K::kYuv16b422ToYuv10bPacked422: return kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422(d, s);
    case K::kYuv10b422ToYuv10bPacked422: return kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422(d, s);
    case K::kYuv420SemiToYuv10bPacked420: return kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420(d, s);
    case K::kYuv10b420ToYuv10bPacked420: return kel_com_Image_convertYuv10b420SemiPlanarToYuv10bPacked420(d, s);
    case K::kRgb10bToYuv16b444: return kel_com_Image_convertRgb10bPackedToYuv16b444Planar(d, s);
    case K::kYuv444PlanarToYuv16b444: return kel_com_Image_convertYuv444PlanarToYuv16b444Planar(d, s);
    case K::kRgb10bToYuv16b422: return kel_com_Image_convertRgb10bPackedToYuv16b422Planar(d, s);
    case K::kYuv422PlanarToYuv16b422: return kel_com_Image_convertYuv422PlanarToYuv16b422Planar(d, s);
    case K::kYuv10b422ToYuv16b422: return kel_com_Image_convertYuv10b422PlanarToYuv16b422Planar(d, s);
    case K::kYuv10bPacked422ToYuv16b422: return kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar(d, s);
    case K::kRgba32fToYuv32f: return kel_com_Image_convertRgba32fToYuv32f422Planar(d, s);
    case K::kYuv422PlanarToYuv32f: return kel_com_Image_convertYuv422PlanarToYuv32f422Planar(d, s);
    case K::kRgb888ToBayer8: return kel_com_Image_convertRgb888ToBayer8(d, s);
    case K::kBayer10Unpack: return kel_com_Image_convertBayer10PackedToUnpacked(d, s);
    case K::kBayer10Pack: return kel_com_Image_convertBayer10UnpackedToPacked(d, s);
    case K::kRgb888ToBayerWide: return kel_com_Image_convertRgb888ToBayerWide(d, s);
    case K::kCount: break;
  }
  return KEL_COM_ERROR_UNSUPPORTED;
}

// One dispatch of a class; rect NULL means the whole source.
kel_com_Status dispatch(int cls, kel_com_Image* dst, const kel_com_Image* src, kel_com_Rect* rect) {
  kel_com_Rect whole = {0, 0, src->width, src->height};
  return run(routeIn(cls, dst->format, src->format), dst, src, rect != NULL ? rect : &whole);
}

kel_com_Status classEntry(int cls, kel_com_Image* dst, const kel_com_Image* src, kel_com_Rect* rect) {
  if (dst == NULL || src == NULL || !inClass(cls, dst->format)) return KEL_COM_ERROR_BAD_ARGUMENT;
  return dispatch(cls, dst, src, rect);
}

}  // namespace

namespace kel_com_image {

ConvertKernel convertRoute(int32_t dstFormat, int32_t srcFormat) {
  const int cls = anyToAnyClass(dstFormat);
  return cls < 0 ? K::kNone : routeIn(cls, dstFormat, srcFormat);
}

}  // namespace kel_com_image

extern "C" {

kel_com_Status kel_com_Image_convertFormat(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int cls = anyToAnyClass(dst->format);
  if (cls < 0) return KEL_COM_ERROR_UNSUPPORTED;
  return dispatch(cls, dst, src, NULL);
}

#define KEL_CONVERT_TO_DEF_(name)                                                             \
  kel_com_Status kel_com_Image_convertTo##name(kel_com_Image* dst, const kel_com_Image* src) { \
    return classEntry(k##name, dst, src, NULL);                                               \
  }
KEL_COM_CONVERT_CLASSES(KEL_CONVERT_TO_DEF_)
#undef KEL_CONVERT_TO_DEF_

#define KEL_CONVERT_RECT_TO_DEF_(name)                                                        \
  kel_com_Status kel_com_Image_convertRectTo##name(kel_com_Image* dst, const kel_com_Image* src, \
                                                   kel_com_Rect* rect) {                     \
    return classEntry(k##name, dst, src, rect);                                               \
  }
KEL_COM_CONVERT_RECT_CLASSES(KEL_CONVERT_RECT_TO_DEF_)
#undef KEL_CONVERT_RECT_TO_DEF_

}  // extern "C"
