// Conversions out of the V-first semi-planar layouts: YVU420_SEMIPLANAR into
// RGB888 / BGR888, the RGBA orders and YUV420_PLANAR over a rectangle, and
// YVU422_SEMIPLANAR into RGB888 and the RGBA orders.
#ifndef KEL_COMMON_IMAGE_YVU_SEMIPLANAR_H
#define KEL_COMMON_IMAGE_YVU_SEMIPLANAR_H

#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// The rectangle forms first align the rectangle in place: x0 and y0 down to
// even, x1 and y1 down to even unless they are dst's right or bottom edge.
// dst has src's size and is set up by the caller. All return 0, or
// 0x80000001 for NULL images, a source of another layout, different sizes, a
// rectangle outside the image or planes that cannot hold the rows, or
// 0x80000010 for a destination of another layout; nothing is written then.

// Into RGB888 or BGR888 (R, G, B at the positions of dst's format).
kel_com_Status kel_com_Image_convertRectYvu420SemiPlanarToRgb888(kel_com_Image* dst,
                                                                 const kel_com_Image* src,
                                                                 kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYvu420SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src);
// Into the RGBA order of dst (11 to 22), alpha 255.
kel_com_Status kel_com_Image_convertRectYvu420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                                   const kel_com_Image* src,
                                                                   kel_com_Rect* rect);
kel_com_Status kel_com_Image_convertYvu420SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src);
// Luma copied (unless dst and src share plane 0), chroma de-interleaved, the
// odd right column and bottom row of the rectangle included. Failures of the
// plane views are returned OR-ed with the release statuses of the views.
kel_com_Status kel_com_Image_convertRectYvu420SemiPlanarToYuv420Planar(kel_com_Image* dst,
                                                                       const kel_com_Image* src,
                                                                       kel_com_Rect* rect);
// YVU422_SEMIPLANAR, whole image, 15-bit colour form.
kel_com_Status kel_com_Image_convertYvu422SemiPlanarToRgb888(kel_com_Image* dst,
                                                             const kel_com_Image* src);
kel_com_Status kel_com_Image_convertYvu422SemiPlanarToRgba8888(kel_com_Image* dst,
                                                               const kel_com_Image* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_YVU_SEMIPLANAR_H
