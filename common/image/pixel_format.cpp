// Name and layout tables of the pixel formats, size queries and class predicates.
#include "common/image/pixel_format.h"

#include <string.h>

using kel_com_image::computeGeometry;
using kel_com_image::Geometry;
using kel_com_image::isAddressable;
using kel_com_image::isValidFormat;
using kel_com_image::kLayouts;
using kel_com_image::kNames;

namespace {

static_assert(sizeof(kel_com_PixelFormatLayout) == 16, "sixteen 8-bit fields");
static_assert(sizeof(kel_com_PixelFormat) == 4, "32-bit enumeration");
static_assert(KEL_COM_PF_LAB == 86 && KEL_COM_PF_YUV420_SEMIPLANAR == 48, "numbering");

// Rules every record obeys and that the size formulas and views rely on.
constexpr bool layoutsAreSound() {
  for (int f = 1; f < KEL_COM_PIXEL_FORMAT_COUNT; ++f) {
    const kel_com_PixelFormatLayout& l = kLayouts[f];
    if (l.widthAlign == 0 || l.plane[0].bytes == 0) return false;
    if (l.reserved0 != 0 || l.reserved1 != 0) return false;
    for (int p = 0; p < 3; ++p) {
      const kel_com_PixelFormatPlane& pl = l.plane[p];
      if (pl.bytes == 0) {
        if (pl.pixels || pl.rows || pl.rowShift) return false;
        // Planes exist from the first one on, without gaps.
        for (int q = p + 1; q < 3; ++q)
          if (l.plane[q].bytes != 0) return false;
        continue;
      }
      if (pl.pixels == 0 || pl.rows != 1 || pl.rowShift > l.heightAlignShift) return false;
      // A row of aligned width holds whole groups of every plane.
      if (l.widthAlign % pl.pixels != 0) return false;
    }
  }
  const kel_com_PixelFormatLayout& none = kLayouts[0];
  return none.widthAlign == 0 && none.plane[0].bytes == 0 && none.plane[1].bytes == 0 &&
         none.plane[2].bytes == 0;
}
static_assert(layoutsAreSound(), "layout table");

// Worked examples the size rules must reproduce.
constexpr Geometry kNv12Odd = computeGeometry(641, 481, KEL_COM_PF_YUV420_SEMIPLANAR);
static_assert(kNv12Odd.rowBytes[0] == 642 && kNv12Odd.rowBytes[1] == 642, "NV12 row bytes");
static_assert(kNv12Odd.rows[0] == 482 && kNv12Odd.rows[1] == 241, "NV12 rows");
static_assert(kNv12Odd.total == 642u * 482 + 642u * 241, "NV12 total");
static_assert(computeGeometry(10, 1, KEL_COM_PF_BAYER10_M8L2PACKED_RGGB).rowBytes[0] == 15,
              "packed Bayer row bytes");
static_assert(computeGeometry(7, 1, KEL_COM_PF_YUV10B_PACKED_LE_420S).rowBytes[0] == 16 &&
                  computeGeometry(7, 1, KEL_COM_PF_YUV10B_PACKED_LE_420S).rowBytes[1] == 16,
              "packed 4:2:0 row bytes");

constexpr bool namesAreUnique() {
  for (int i = 0; i < KEL_COM_PIXEL_FORMAT_COUNT; ++i)
    for (int j = i + 1; j < KEL_COM_PIXEL_FORMAT_COUNT; ++j) {
      const char* a = kNames[i];
      const char* b = kNames[j];
      while (*a && *a == *b) ++a, ++b;
      if (*a == *b) return false;
    }
  return true;
}
static_assert(namesAreUnique(), "name table");

bool inRange(kel_com_PixelFormat f, int lo, int hi) {
  return static_cast<int32_t>(f) >= lo && static_cast<int32_t>(f) <= hi;
}

}  // namespace

extern "C" {

const kel_com_PixelFormatLayout kel_com_PixelFormat_layoutTable[KEL_COM_PIXEL_FORMAT_COUNT] = {
#define KEL_COM_LAYOUT_ROW_(n, name) kLayouts[n],
    KEL_COM_PIXEL_FORMAT_MAP(KEL_COM_LAYOUT_ROW_)
#undef KEL_COM_LAYOUT_ROW_
};

kel_com_PixelFormat kel_com_PixelFormat_fromName(const char* name) {
  if (name == NULL) return KEL_COM_PF_NONE;
  for (int i = 0; i < KEL_COM_PIXEL_FORMAT_COUNT; ++i) {
    if (strcmp(kNames[i], name) == 0) return static_cast<kel_com_PixelFormat>(i);
  }
  return KEL_COM_PF_NONE;
}

const char* kel_com_PixelFormat_getName(kel_com_PixelFormat format) {
  return isValidFormat(format) ? kNames[format] : "(unknown)";
}

uint32_t kel_com_PixelFormat_getSize(int32_t width, int32_t height, kel_com_PixelFormat format,
                                     kel_com_SizeQuery query) {
  if (width < 0 || height < 0 || !isValidFormat(format) || format == KEL_COM_PF_NONE) return 0;
  const Geometry g = computeGeometry(width, height, format);
  uint64_t v = 0;
  switch (static_cast<uint32_t>(query)) {
    case 0: v = g.total; break;
    case 1: case 3: v = g.rows[0]; break;
    case 2: v = g.bytes[0]; break;
    case 4: v = g.rowBytes[0]; break;
    case 5: case 11: v = g.bytes[1]; break;
    case 6: case 12: v = g.rows[1]; break;
    case 7: case 13: v = g.rowBytes[1]; break;
    case 8: v = g.bytes[2]; break;
    case 9: v = g.rows[2]; break;
    case 10: v = g.rowBytes[2]; break;
    default: return 0;
  }
  return v <= KEL_COM_IMAGE_MAX_BYTES ? static_cast<uint32_t>(v) : 0;
}

int kel_com_PixelFormat_getPlaneCount(kel_com_PixelFormat format) {
  return kel_com_image::planeCount(format);
}

int kel_com_PixelFormat_isRgb(kel_com_PixelFormat f) { return inRange(f, 8, 10); }
int kel_com_PixelFormat_isRgba8888(kel_com_PixelFormat f) { return inRange(f, 11, 22); }
int kel_com_PixelFormat_isYuv8(kel_com_PixelFormat f) { return inRange(f, 29, 49); }
int kel_com_PixelFormat_isYuv444Packed(kel_com_PixelFormat f) { return inRange(f, 29, 34); }
int kel_com_PixelFormat_isYuv444(kel_com_PixelFormat f) { return inRange(f, 29, 35); }
int kel_com_PixelFormat_isYuv422Packed(kel_com_PixelFormat f) { return inRange(f, 36, 43); }
int kel_com_PixelFormat_isYuv422(kel_com_PixelFormat f) { return inRange(f, 36, 45); }
int kel_com_PixelFormat_isYvu422SemiPlanar(kel_com_PixelFormat f) { return f == 46; }
int kel_com_PixelFormat_isYuv420(kel_com_PixelFormat f) { return inRange(f, 47, 48); }
int kel_com_PixelFormat_isYvu420SemiPlanar(kel_com_PixelFormat f) { return f == 49; }
int kel_com_PixelFormat_isPlanar(kel_com_PixelFormat f) {
  return f == 35 || f == 44 || f == 47 || f == 50 || inRange(f, 62, 64);
}
int kel_com_PixelFormat_isSemiPlanarUv(kel_com_PixelFormat f) { return f == 45 || f == 48; }
int kel_com_PixelFormat_isSemiPlanarVu(kel_com_PixelFormat f) { return f == 46 || f == 49; }
int kel_com_PixelFormat_isYuv10SemiPlanar(kel_com_PixelFormat f) { return inRange(f, 51, 52); }
int kel_com_PixelFormat_isYuv10Packed422(kel_com_PixelFormat f) { return inRange(f, 53, 60); }
int kel_com_PixelFormat_isYuv10Packed420(kel_com_PixelFormat f) { return f == 61; }
int kel_com_PixelFormat_isBayer8(kel_com_PixelFormat f) { return inRange(f, 65, 68); }
int kel_com_PixelFormat_isBayer10(kel_com_PixelFormat f) { return inRange(f, 69, 72); }
int kel_com_PixelFormat_isBayer10Packed(kel_com_PixelFormat f) { return inRange(f, 73, 76); }
int kel_com_PixelFormat_isBayer12(kel_com_PixelFormat f) { return inRange(f, 77, 80); }
int kel_com_PixelFormat_isBayer16(kel_com_PixelFormat f) { return inRange(f, 81, 84); }
int kel_com_PixelFormat_isBayerWide(kel_com_PixelFormat f) {
  return inRange(f, 69, 72) || inRange(f, 77, 84);
}

}  // extern "C"
