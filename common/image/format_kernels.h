// Per-layout fills, conversions and luma extraction of the image model. All
// run on the caller's thread, destination first; a conversion expects the
// destination configured with its format and the source's size.
#ifndef KEL_COMMON_IMAGE_FORMAT_KERNELS_H
#define KEL_COMMON_IMAGE_FORMAT_KERNELS_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/channel_order.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Fills: plane by plane, exactly the samples of each row, every row.
// Integer values store their low bits that fit the sample. Each returns 0, or
// 0x80000001 for an image without the planes it writes.
kel_com_Status kel_com_Image_fillUint8(kel_com_Image* img, int32_t value);
kel_com_Status kel_com_Image_fillUint16(kel_com_Image* img, int32_t value);
kel_com_Status kel_com_Image_fillUint88(kel_com_Image* img, int32_t a, int32_t b);
kel_com_Status kel_com_Image_fillUint1616(kel_com_Image* img, int32_t a, int32_t b);
// Formats 25 to 28 only (0x80000010 for others, nothing written).
kel_com_Status kel_com_Image_fillRgba32f(kel_com_Image* img, float r, float g, float b, float a);
kel_com_Status kel_com_Image_fillFloat(kel_com_Image* img, float value);
kel_com_Status kel_com_Image_fillInt16(kel_com_Image* img, int32_t value);
kel_com_Status kel_com_Image_fillInt32(kel_com_Image* img, int32_t value);
kel_com_Status kel_com_Image_fillRgb10bPacked(kel_com_Image* img, int32_t b, int32_t g, int32_t r);
kel_com_Status kel_com_Image_fillRgb161616(kel_com_Image* img, int32_t r, int32_t g, int32_t b);
kel_com_Status kel_com_Image_fillRgb565(kel_com_Image* img, int32_t value);
// r, g, b at the positions of RGB888 or BGR888; other formats get the three
// values one after another into byte 0 of each pixel.
kel_com_Status kel_com_Image_fillRgb888(kel_com_Image* img, int32_t r, int32_t g, int32_t b);
// b, g, r, a at the positions of the image's RGBA order; bytes 0..3 in
// argument order for other formats.
kel_com_Status kel_com_Image_fillRgba8888(kel_com_Image* img, int32_t b, int32_t g, int32_t r,
                                          int32_t a);
kel_com_Status kel_com_Image_fillYuv420Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v);
// Chroma pairs (c0, c1) in argument order, whatever the format's chroma order.
kel_com_Status kel_com_Image_fillYuv420SemiPlanar(kel_com_Image* img, int32_t y, int32_t c0,
                                                  int32_t c1);
// Macro-pixels of four bytes in memory order.
kel_com_Status kel_com_Image_fillYuv422Packed(kel_com_Image* img, int32_t b0, int32_t b1, int32_t b2,
                                              int32_t b3);
kel_com_Status kel_com_Image_fillYuv422Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v);
kel_com_Status kel_com_Image_fillYuv422SemiPlanar(kel_com_Image* img, int32_t y, int32_t c0,
                                                  int32_t c1);
kel_com_Status kel_com_Image_fillYuv444Packed(kel_com_Image* img, int32_t b0, int32_t b1,
                                              int32_t b2);
kel_com_Status kel_com_Image_fillYuv444Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v);

// ---- Luma extraction: dst becomes a (x1 - x0) / step by (y1 - y0) / step
// UINT8 image. 0x80000001 for a step below 1 or a rectangle outside the
// source; 0x80000010 for a source without a luma kernel; 0x80000004 when dst
// has no pixels after creation.
kel_com_Status kel_com_Image_extractLuma(kel_com_Image* dst, const kel_com_Image* src,
                                         const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaRgb565(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaRgb888(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaRgba8888(kel_com_Image* dst, const kel_com_Image* src,
                                                 const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaYuv422Packed(kel_com_Image* dst, const kel_com_Image* src,
                                                     const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaPlane8(kel_com_Image* dst, const kel_com_Image* src,
                                               const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaYuv444Packed(kel_com_Image* dst, const kel_com_Image* src,
                                                     const kel_com_Rect* rect, int32_t step);
kel_com_Status kel_com_Image_extractLumaPlane8Basic(kel_com_Image* dst, const kel_com_Image* src,
                                                    const kel_com_Rect* rect, int32_t step);

// ---- Numeric planes.
kel_com_Status kel_com_Image_convertUint16ToUint8(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertUint8ToUint16(kel_com_Image* dst, const kel_com_Image* src);
// clamp(s + offset, -b, b - 1) << shift with b = 2^31 >> shift; shift 0..31.
kel_com_Status kel_com_Image_convertUint8ToInt32(kel_com_Image* dst, const kel_com_Image* src,
                                                 int32_t shift, int32_t offset);
kel_com_Status kel_com_Image_convertRgba32fToRgb888(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba32fToYuv32f422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba32fToYuv10b422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertFloatToUint8(kel_com_Image* dst, const kel_com_Image* src,
                                                 float scale, float offset);
kel_com_Status kel_com_Image_convertInt32ToUint8(kel_com_Image* dst, const kel_com_Image* src,
                                                 int32_t shift, int32_t offset);

// ---- Packed RGB sources.
kel_com_Status kel_com_Image_convertRgb10bPackedToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb10bPackedToYuv16b444Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb10bPackedToYuv16b422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb161616ToRgb888(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb565ToRgb888(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb565ToRgba8888(kel_com_Image* dst, const kel_com_Image* src);
// rect NULL: the whole source, pairs up to the width rounded down to even and,
// for an odd width, one more macro-pixel repeating the last one.
kel_com_Status kel_com_Image_convertRgb565ToYuv422Packed(kel_com_Image* dst,
                                                         const kel_com_Image* src,
                                                         const kel_com_Rect* rect);

// ---- RGB888 / BGR888 sources. The Rect forms align their rectangle and store
// it back where the kernel says so; a NULL rect means the whole source.
kel_com_Status kel_com_Image_convertRgb888ToRgb565(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToRgb565(kel_com_Image* dst, const kel_com_Image* src,
                                                       kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToRgba8888(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToRgba8888(kel_com_Image* dst,
                                                         const kel_com_Image* src,
                                                         kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToBayer8(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb888ToBayerWide(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb888ToRgb161616(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb888ToRgb10bPacked(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb888ToYuv422Packed(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYuv422Packed(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYuv422Planar(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYuv422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYuv422SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYuv422SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYvu422SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYvu422SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYuv420Planar(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYuv420Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYuv420SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYuv420SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYvu420SemiPlanar(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectRgb888ToYvu420SemiPlanar(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgb888ToYuv444Packed(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgb888ToYuv444Planar(kel_com_Image* dst,
                                                         const kel_com_Image* src);

// ---- RGBA orders 11 to 22 (other source formats are read as BGRA8888).
kel_com_Status kel_com_Image_convertRgba8888ToRgb888(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToRgb565(kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYuv422Packed(kel_com_Image* dst,
                                                           const kel_com_Image* src,
                                                           const kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRgba8888ToYuv422Planar(kel_com_Image* dst,
                                                           const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYuv422SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYvu422SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYuv420Planar(kel_com_Image* dst,
                                                           const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYuv420SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYvu420SemiPlanar(kel_com_Image* dst,
                                                               const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYuv444Packed(kel_com_Image* dst,
                                                           const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRgba8888ToYuv444Planar(kel_com_Image* dst,
                                                           const kel_com_Image* src);

// ---- YUV 4:2:0 sources (7-bit colour form).
kel_com_Status kel_com_Image_convertYuv420PlanarToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectYuv420PlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYuv420PlanarToRgba8888(kel_com_Image* dst,
                                                           const kel_com_Image* src);
// dst YUV420_SEMIPLANAR or YVU420_SEMIPLANAR.
kel_com_Status kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(kel_com_Image* dst,
                                                                       const kel_com_Image* src,
                                                                       kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectYuv420SemiPlanarToRgb888(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src);
kel_com_Status kel_com_Image_convertRectYuv420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                                   const kel_com_Image* src,
                                                                   kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(kel_com_Image* dst,
                                                                       const kel_com_Image* src,
                                                                       kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(kel_com_Image* dst,
                                                                   const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv422Planar(kel_com_Image* dst,
                                                                   const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420(kel_com_Image* dst,
                                                                      const kel_com_Image* src);
// YUV420_SEMIPLANAR to YUV10B420_SEMIPLANAR, YVU420_SEMIPLANAR to YVU10B420_SEMIPLANAR.
kel_com_Status kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(kel_com_Image* dst,
                                                                          const kel_com_Image* src);

// ---- YUV 4:2:2 and 4:4:4 sources (15-bit colour form).
kel_com_Status kel_com_Image_convertYuv422PackedToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PackedToRgba8888(kel_com_Image* dst,
                                                           const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PackedToYuv420SemiPlanar(kel_com_Image* dst,
                                                                   const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PlanarToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PlanarToRgba8888(kel_com_Image* dst,
                                                           const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PlanarToYuv420SemiPlanar(kel_com_Image* dst,
                                                                   const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PlanarToYuv16b422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422PlanarToYuv32f422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv422SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv444PackedToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src);
// Scales the source onto a destination of W x H (dst's size, or the
// rectangle's when dst's is 0); 0x80000000 for an empty target.
kel_com_Status kel_com_Image_convertRectYuv444PackedToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src,
                                                             const kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYuv444PlanarToRgb888(kel_com_Image* dst,
                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv444PlanarToYuv16b444Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
// Creates dst (its format set before the call, 65 to 68) at the source size
// rounded down to even; bytes 0, 1, 2 of each source pixel read as R, G, B.
kel_com_Status kel_com_Image_mosaicRgb888ToBayer8(kel_com_Image* dst, const kel_com_Image* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_FORMAT_KERNELS_H
