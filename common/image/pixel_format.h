// The 87 pixel layouts of the common library: numbers, names, the layout table
// that sizes every image, and the class predicates the kernels dispatch on.
#ifndef KEL_COMMON_IMAGE_PIXEL_FORMAT_H
#define KEL_COMMON_IMAGE_PIXEL_FORMAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// X(number, name): the one list from which the enumeration and the name table
// are both made, so the two cannot drift apart.
#define KEL_COM_PIXEL_FORMAT_MAP(X)   \
  X(0, NONE)                          \
  X(1, UINT8)                         \
  X(2, INT16)                         \
  X(3, UINT16)                        \
  X(4, INT32)                         \
  X(5, FLOAT)                         \
  X(6, UINT88)                        \
  X(7, UINT1616)                      \
  X(8, RGB565)                        \
  X(9, RGB888)                        \
  X(10, BGR888)                       \
  X(11, RGBA8888)                     \
  X(12, RBGA8888)                     \
  X(13, GRBA8888)                     \
  X(14, GBRA8888)                     \
  X(15, BRGA8888)                     \
  X(16, BGRA8888)                     \
  X(17, ARGB8888)                     \
  X(18, ARBG8888)                     \
  X(19, AGRB8888)                     \
  X(20, AGBR8888)                     \
  X(21, ABRG8888)                     \
  X(22, ABGR8888)                     \
  X(23, RGB10B_PACKED_LE_XBGR)        \
  X(24, RGB161616)                    \
  X(25, RGBA32F)                      \
  X(26, BGRA32F)                      \
  X(27, ARGB32F)                      \
  X(28, ABGR32F)                      \
  X(29, YUV444_YUV)                   \
  X(30, YUV444_YVU)                   \
  X(31, YUV444_UYV)                   \
  X(32, YUV444_VYU)                   \
  X(33, YUV444_UVY)                   \
  X(34, YUV444_VUY)                   \
  X(35, YUV444_PLANAR)                \
  X(36, YUV422_YUYV)                  \
  X(37, YUV422_YVYU)                  \
  X(38, YUV422_UYVY)                  \
  X(39, YUV422_VYUY)                  \
  X(40, YUV422_YYUV)                  \
  X(41, YUV422_YYVU)                  \
  X(42, YUV422_UVYY)                  \
  X(43, YUV422_VUYY)                  \
  X(44, YUV422_PLANAR)                \
  X(45, YUV422_SEMIPLANAR)            \
  X(46, YVU422_SEMIPLANAR)            \
  X(47, YUV420_PLANAR)                \
  X(48, YUV420_SEMIPLANAR)            \
  X(49, YVU420_SEMIPLANAR)            \
  X(50, YUV10B422_PLANAR)             \
  X(51, YUV10B420_SEMIPLANAR)         \
  X(52, YVU10B420_SEMIPLANAR)         \
  X(53, YUV10B_PACKED_LE_422_YUYV)    \
  X(54, YUV10B_PACKED_LE_422_YVYU)    \
  X(55, YUV10B_PACKED_LE_422_UYVY)    \
  X(56, YUV10B_PACKED_LE_422_VYUY)    \
  X(57, YUV10B_PACKED_LE_422_YYUV)    \
  X(58, YUV10B_PACKED_LE_422_YYVU)    \
  X(59, YUV10B_PACKED_LE_422_UVYY)    \
  X(60, YUV10B_PACKED_LE_422_VUYY)    \
  X(61, YUV10B_PACKED_LE_420S)        \
  X(62, YUV16B444_PLANAR)             \
  X(63, YUV16B422_PLANAR)             \
  X(64, YUV32F422_PLANAR)             \
  X(65, BAYER8_RGGB)                  \
  X(66, BAYER8_GRBG)                  \
  X(67, BAYER8_GBRG)                  \
  X(68, BAYER8_BGGR)                  \
  X(69, BAYER10_UNPACKED_RGGB)        \
  X(70, BAYER10_UNPACKED_GRBG)        \
  X(71, BAYER10_UNPACKED_GBRG)        \
  X(72, BAYER10_UNPACKED_BGGR)        \
  X(73, BAYER10_M8L2PACKED_RGGB)      \
  X(74, BAYER10_M8L2PACKED_GRBG)      \
  X(75, BAYER10_M8L2PACKED_GBRG)      \
  X(76, BAYER10_M8L2PACKED_BGGR)      \
  X(77, BAYER12_UNPACKED_RGGB)        \
  X(78, BAYER12_UNPACKED_GRBG)        \
  X(79, BAYER12_UNPACKED_GBRG)        \
  X(80, BAYER12_UNPACKED_BGGR)        \
  X(81, BAYER16_RGGB)                 \
  X(82, BAYER16_GRBG)                 \
  X(83, BAYER16_GBRG)                 \
  X(84, BAYER16_BGGR)                 \
  X(85, HSV)                          \
  X(86, LAB)

// The enumerators carry the table names behind the prefix KEL_COM_PF_
// (KEL_COM_PF_YUV420_SEMIPLANAR is 48): bare names such as FLOAT or NONE would
// collide with everything else a C caller includes.
#define KEL_COM_PIXEL_FORMAT_ENUMERATOR_(n, name) KEL_COM_PF_##name = n,
typedef enum kel_com_PixelFormat {
  KEL_COM_PIXEL_FORMAT_MAP(KEL_COM_PIXEL_FORMAT_ENUMERATOR_)
  KEL_COM_PF_FORCE_INT32_ = 0x7FFFFFFF  // keeps the enumeration 32-bit signed
} kel_com_PixelFormat;
#undef KEL_COM_PIXEL_FORMAT_ENUMERATOR_

// Number of formats (0 to 86).
#define KEL_COM_PIXEL_FORMAT_COUNT 87

// One plane of a layout: `bytes` bytes hold `pixels` pixels of a row; the
// plane has `rows` times the aligned height halved `rowShift` times.
typedef struct kel_com_PixelFormatPlane {
  uint8_t bytes;  // 0: the plane does not exist
  uint8_t pixels;
  uint8_t rows;
  uint8_t rowShift;
} kel_com_PixelFormatPlane;

typedef struct kel_com_PixelFormatLayout {
  kel_com_PixelFormatPlane plane[3];
  uint8_t reserved0;
  uint8_t widthAlign;        // width rounded up to a multiple of this
  uint8_t reserved1;
  uint8_t heightAlignShift;  // height rounded up to a multiple of 1 << this
} kel_com_PixelFormatLayout;

// The layout of every format, indexed by number.
extern const kel_com_PixelFormatLayout kel_com_PixelFormat_layoutTable[KEL_COM_PIXEL_FORMAT_COUNT];

// Selector of kel_com_PixelFormat_getSize.
typedef enum kel_com_SizeQuery {
  KEL_COM_SIZE_TOTAL = 0,          // bytes of all planes
  KEL_COM_SIZE_PLANE0_ROWS = 1,
  KEL_COM_SIZE_PLANE0_BYTES = 2,
  KEL_COM_SIZE_PLANE0_ROWS_ALT = 3,  // same as 1
  KEL_COM_SIZE_PLANE0_ROW_BYTES = 4,
  KEL_COM_SIZE_PLANE1_BYTES = 5,
  KEL_COM_SIZE_PLANE1_ROWS = 6,
  KEL_COM_SIZE_PLANE1_ROW_BYTES = 7,
  KEL_COM_SIZE_PLANE2_BYTES = 8,
  KEL_COM_SIZE_PLANE2_ROWS = 9,
  KEL_COM_SIZE_PLANE2_ROW_BYTES = 10,
  KEL_COM_SIZE_PLANE1_BYTES_ALT = 11,      // same as 5
  KEL_COM_SIZE_PLANE1_ROWS_ALT = 12,       // same as 6
  KEL_COM_SIZE_PLANE1_ROW_BYTES_ALT = 13,  // same as 7
  KEL_COM_SIZE_FORCE_UINT32_ = 0x7FFFFFFF
} kel_com_SizeQuery;

// The largest byte count an image of this library may span: strides, plane
// offsets and sizes are 32-bit signed quantities in every kernel.
#define KEL_COM_IMAGE_MAX_BYTES 0x7FFFFFFFu

// The number whose name equals `name` exactly; 0 (NONE) for NULL or no match.
kel_com_PixelFormat kel_com_PixelFormat_fromName(const char* name);
// The table name; "(unknown)" for a number outside 0..86.
const char* kel_com_PixelFormat_getName(kel_com_PixelFormat format);
// Bytes, rows or row bytes of an image, as the query selects. 0 for a negative
// size, NONE, a format above 86 or a query above 13, and 0 as well when the
// asked quantity exceeds KEL_COM_IMAGE_MAX_BYTES (an image that large cannot
// be addressed, so no caller may size a buffer by it).
uint32_t kel_com_PixelFormat_getSize(int32_t width, int32_t height, kel_com_PixelFormat format,
                                     kel_com_SizeQuery query);
// Number of planes of a format (1 to 3; 0 for NONE or a number outside 0..86).
int kel_com_PixelFormat_getPlaneCount(kel_com_PixelFormat format);

// Class predicates: 1 when the format belongs to the class, else 0.
int kel_com_PixelFormat_isRgb(kel_com_PixelFormat format);
int kel_com_PixelFormat_isRgba8888(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv8(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv444Packed(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv444(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv422Packed(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv422(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYvu422SemiPlanar(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv420(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYvu420SemiPlanar(kel_com_PixelFormat format);
int kel_com_PixelFormat_isPlanar(kel_com_PixelFormat format);
int kel_com_PixelFormat_isSemiPlanarUv(kel_com_PixelFormat format);
int kel_com_PixelFormat_isSemiPlanarVu(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv10SemiPlanar(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv10Packed422(kel_com_PixelFormat format);
int kel_com_PixelFormat_isYuv10Packed420(kel_com_PixelFormat format);
int kel_com_PixelFormat_isBayer8(kel_com_PixelFormat format);
int kel_com_PixelFormat_isBayer10(kel_com_PixelFormat format);
int kel_com_PixelFormat_isBayer10Packed(kel_com_PixelFormat format);
int kel_com_PixelFormat_isBayer12(kel_com_PixelFormat format);
int kel_com_PixelFormat_isBayer16(kel_com_PixelFormat format);
int kel_com_PixelFormat_isBayerWide(kel_com_PixelFormat format);

#ifdef __cplusplus
}  // extern "C"

namespace kel_com_image {

// The layout table as a compile-time constant, for kernels and templates that
// want a format's geometry folded in; kel_com_PixelFormat_layoutTable holds
// the same records.
constexpr kel_com_PixelFormatPlane P(uint8_t bytes, uint8_t pixels, uint8_t rowShift) {
  return kel_com_PixelFormatPlane{bytes, pixels, 1, rowShift};
}
constexpr kel_com_PixelFormatPlane kNoPlane{0, 0, 0, 0};

constexpr kel_com_PixelFormatLayout L(kel_com_PixelFormatPlane p0, kel_com_PixelFormatPlane p1,
                                      kel_com_PixelFormatPlane p2, uint8_t widthAlign,
                                      uint8_t heightAlignShift) {
  return kel_com_PixelFormatLayout{{p0, p1, p2}, 0, widthAlign, 0, heightAlignShift};
}
constexpr kel_com_PixelFormatLayout L1(uint8_t bytes, uint8_t pixels = 1, uint8_t widthAlign = 1) {
  return L(P(bytes, pixels, 0), kNoPlane, kNoPlane, widthAlign, 0);
}

// clang-format off
inline constexpr kel_com_PixelFormatLayout kLayouts[KEL_COM_PIXEL_FORMAT_COUNT] = {
  L(kNoPlane, kNoPlane, kNoPlane, 0, 0),                    // 0 NONE
  L1(1), L1(2), L1(2), L1(4), L1(4),                        // 1 UINT8 .. 5 FLOAT
  L1(2), L1(4),                                             // 6 UINT88, 7 UINT1616
  L1(2), L1(3), L1(3),                                      // 8 RGB565, 9 RGB888, 10 BGR888
  L1(4), L1(4), L1(4), L1(4), L1(4), L1(4),                 // 11 .. 16 RGBA family
  L1(4), L1(4), L1(4), L1(4), L1(4), L1(4),                 // 17 .. 22 ARGB family
  L1(4),                                                    // 23 RGB10B_PACKED_LE_XBGR
  L1(6),                                                    // 24 RGB161616
  L1(16), L1(16), L1(16), L1(16),                           // 25 .. 28 float RGBA
  L1(3), L1(3), L1(3), L1(3), L1(3), L1(3),                 // 29 .. 34 packed 4:4:4
  L(P(1, 1, 0), P(1, 1, 0), P(1, 1, 0), 1, 0),              // 35 YUV444_PLANAR
  L1(4, 2, 2), L1(4, 2, 2), L1(4, 2, 2), L1(4, 2, 2),       // 36 .. 39 packed 4:2:2
  L1(4, 2, 2), L1(4, 2, 2), L1(4, 2, 2), L1(4, 2, 2),       // 40 .. 43 packed 4:2:2
  L(P(1, 1, 0), P(1, 2, 0), P(1, 2, 0), 2, 0),              // 44 YUV422_PLANAR
  L(P(1, 1, 0), P(2, 2, 0), kNoPlane, 2, 0),                // 45 YUV422_SEMIPLANAR
  L(P(1, 1, 0), P(2, 2, 0), kNoPlane, 2, 0),                // 46 YVU422_SEMIPLANAR
  L(P(1, 1, 0), P(1, 2, 1), P(1, 2, 1), 2, 1),              // 47 YUV420_PLANAR
  L(P(1, 1, 0), P(2, 2, 1), kNoPlane, 2, 1),                // 48 YUV420_SEMIPLANAR
  L(P(1, 1, 0), P(2, 2, 1), kNoPlane, 2, 1),                // 49 YVU420_SEMIPLANAR
  L(P(2, 1, 0), P(2, 2, 0), P(2, 2, 0), 2, 0),              // 50 YUV10B422_PLANAR
  L(P(2, 1, 0), P(4, 2, 1), kNoPlane, 2, 1),                // 51 YUV10B420_SEMIPLANAR
  L(P(2, 1, 0), P(4, 2, 1), kNoPlane, 2, 1),                // 52 YVU10B420_SEMIPLANAR
  L1(16, 6, 6), L1(16, 6, 6), L1(16, 6, 6), L1(16, 6, 6),   // 53 .. 56 packed 10-bit 4:2:2
  L1(16, 6, 6), L1(16, 6, 6), L1(16, 6, 6), L1(16, 6, 6),   // 57 .. 60 packed 10-bit 4:2:2
  L(P(4, 3, 0), P(8, 6, 1), kNoPlane, 6, 1),                // 61 YUV10B_PACKED_LE_420S
  L(P(2, 1, 0), P(2, 1, 0), P(2, 1, 0), 1, 0),              // 62 YUV16B444_PLANAR
  L(P(2, 1, 0), P(2, 2, 0), P(2, 2, 0), 2, 0),              // 63 YUV16B422_PLANAR
  L(P(4, 1, 0), P(4, 2, 0), P(4, 2, 0), 2, 0),              // 64 YUV32F422_PLANAR
  L1(1), L1(1), L1(1), L1(1),                               // 65 .. 68 BAYER8
  L1(2), L1(2), L1(2), L1(2),                               // 69 .. 72 BAYER10_UNPACKED
  L1(5, 4, 4), L1(5, 4, 4), L1(5, 4, 4), L1(5, 4, 4),       // 73 .. 76 BAYER10_M8L2PACKED
  L1(2), L1(2), L1(2), L1(2),                               // 77 .. 80 BAYER12_UNPACKED
  L1(2), L1(2), L1(2), L1(2),                               // 81 .. 84 BAYER16
  L1(3),                                                    // 85 HSV
  L1(12),                                                   // 86 LAB
};
// clang-format on

#define KEL_COM_PIXEL_FORMAT_NAME_(n, name) #name,
inline constexpr const char* kNames[KEL_COM_PIXEL_FORMAT_COUNT] = {
    KEL_COM_PIXEL_FORMAT_MAP(KEL_COM_PIXEL_FORMAT_NAME_)};
#undef KEL_COM_PIXEL_FORMAT_NAME_

// True for a number that indexes the tables.
constexpr bool isValidFormat(int32_t format) {
  return static_cast<uint32_t>(format) < KEL_COM_PIXEL_FORMAT_COUNT;
}

constexpr int planeCount(int32_t format) {
  if (!isValidFormat(format)) return 0;
  const kel_com_PixelFormatLayout& l = kLayouts[format];
  return (l.plane[0].bytes != 0) + (l.plane[1].bytes != 0) + (l.plane[2].bytes != 0);
}

// Exact geometry of an image, in 64 bits so that no caller-given size wraps.
struct Geometry {
  uint64_t rowBytes[3];
  uint64_t rows[3];
  uint64_t bytes[3];
  uint64_t total;
};

// Fills g for a non-negative size of a valid format (NONE gives all zeros).
constexpr Geometry computeGeometry(int32_t width, int32_t height, int32_t format) {
  Geometry g{};
  const kel_com_PixelFormatLayout& l = kLayouts[format];
  const uint64_t a = l.widthAlign;
  const unsigned hs = l.heightAlignShift;
  const uint64_t groups = a == 0 ? 0 : (static_cast<uint64_t>(width) + a - 1) / a;
  const uint64_t alignedRows = (static_cast<uint64_t>(height) + (1u << hs) - 1) >> hs;
  for (int p = 0; p < 3; ++p) {
    const kel_com_PixelFormatPlane& pl = l.plane[p];
    uint64_t div = pl.pixels;
    if (div == 0) div = 1;  // absent plane: bytes is 0 as well
    g.rowBytes[p] = pl.bytes * a * groups / div;
    g.rows[p] = (pl.rows * alignedRows) << (hs - pl.rowShift);
    // Row bytes stay below 2^36 and rows below 2^32, but their product can
    // exceed 64 bits: saturate to a value no check can mistake for a size.
    const uint64_t kHuge = uint64_t{1} << 62;
    g.bytes[p] = g.rowBytes[p] != 0 && g.rows[p] > kHuge / g.rowBytes[p]
                     ? kHuge
                     : g.rowBytes[p] * g.rows[p];
    g.total += g.bytes[p];
  }
  return g;
}

// True when every quantity of an image of this size fits the 32-bit signed
// sizes, strides and offsets of the kernels.
// Row bytes and rows are checked apart from the total: with a height of 0 the
// total is 0 whatever the width, yet the stride would still have to fit.
constexpr bool isAddressable(const Geometry& g) {
  if (g.total > KEL_COM_IMAGE_MAX_BYTES) return false;
  for (int p = 0; p < 3; ++p) {
    if (g.rowBytes[p] > KEL_COM_IMAGE_MAX_BYTES || g.rows[p] > KEL_COM_IMAGE_MAX_BYTES) return false;
  }
  return true;
}

}  // namespace kel_com_image
#endif  // __cplusplus

#endif  // KEL_COMMON_IMAGE_PIXEL_FORMAT_H
