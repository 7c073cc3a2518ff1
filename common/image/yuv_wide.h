// Kernels of the YUV layouts with samples wider than 8 bits: 10-bit samples in
// 16-bit containers (50, 51, 52), the packed 10-bit layouts (53 to 61), the
// 16-bit planar layouts (62, 63) and single-precision planar 4:2:2 (64).
#ifndef KEL_COMMON_IMAGE_YUV_WIDE_H
#define KEL_COMMON_IMAGE_YUV_WIDE_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Fills: every sample of each row of each plane; integer values store
// their low 16 bits (10 bits in the packed layouts). 0, or 0x80000001 for an
// image without the planes the fill writes.
// Plane 0 y; the chroma plane pairs (c0, c1) in argument order whatever the
// layout's chroma order.
kel_com_Status kel_com_Image_fillYuv10b420SemiPlanar(kel_com_Image* img, int32_t y, int32_t c0,
                                                     int32_t c1);
kel_com_Status kel_com_Image_fillYuv10b422Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v);
kel_com_Status kel_com_Image_fillYuv16b422Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v);
kel_com_Status kel_com_Image_fillYuv16b444Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v);
kel_com_Status kel_com_Image_fillYuv32f422Planar(kel_com_Image* img, float y, float u, float v);
// Each block of six pixels gets c0, c1, c2, c3 three times in packing order;
// the caller places Y, U and V by kel_com_PixelFormat_getYuv10bPacked422Order.
kel_com_Status kel_com_Image_fillYuv10bPacked422(kel_com_Image* img, int32_t c0, int32_t c1,
                                                 int32_t c2, int32_t c3);

// Positions of Y0, Y1, U and V inside the four-sample pair of a packed 10-bit
// 4:2:2 order (53 to 60); 0x80000010 for other formats, outputs untouched.
kel_com_Status kel_com_PixelFormat_getYuv10bPacked422Order(int32_t* y0, int32_t* y1, int32_t* u,
                                                           int32_t* v, kel_com_PixelFormat format);

// Luma of YUV10B420_SEMIPLANAR or YVU10B420_SEMIPLANAR, rounded to 8 bits,
// with the arguments and statuses of kel_com_Image_extractLuma.
kel_com_Status kel_com_Image_extractLumaYuv10b420SemiPlanar(kel_com_Image* dst,
                                                            const kel_com_Image* src,
                                                            const kel_com_Rect* rect, int32_t step);

// ---- Conversions (dst, src): dst set up with its format and src's size.
// Each returns 0, or 0x80000001 for NULL images, different sizes or planes
// that cannot hold the rows; the kernels bound to the UYVY order (55) answer
// 0x80000010 for another packed order. Odd widths convert whole chroma pairs.
// 51 or 52 into 48 or 49; the chroma pairs follow the destination's order.
kel_com_Status kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar(kel_com_Image* dst,
                                                                          const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10b420SemiPlanarToYuv10bPacked420(kel_com_Image* dst,
                                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar(kel_com_Image* dst,
                                                                         const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10bPacked420ToYuv420SemiPlanar(kel_com_Image* dst,
                                                                      const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422(kel_com_Image* dst,
                                                                     const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10b422PlanarToYuv16b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv16b422PlanarToRgb10bPacked(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv16b422PlanarToYuv422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv16b422PlanarToYuv10b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422(kel_com_Image* dst,
                                                                     const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv16b444PlanarToYuv444Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv16b444PlanarToRgb10bPacked(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYuv32f422PlanarToYuv422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src);
// Into the float RGBA order of dst (25 to 28); 0x80000010 for another format.
kel_com_Status kel_com_Image_convertYuv32f422PlanarToRgba32f(kel_com_Image* dst,
                                                             const kel_com_Image* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_YUV_WIDE_H
