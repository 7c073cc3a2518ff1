// Colour operations on 4:2:0 semi-planar images in bands on the thread pool:
// conversion to packed RGB, to three R, G, B planes, and the colour distance
// of two images.
#ifndef KEL_COMMON_IMAGE_YUV420_OPS_H
#define KEL_COMMON_IMAGE_YUV420_OPS_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// Argument of the RGB-planes band job: rows [y0, y1).
typedef struct kel_com_RgbPlanesBandArg {
  kel_com_Image* r;
  kel_com_Image* g;
  kel_com_Image* b;
  const kel_com_Image* src;
  int32_t y0;
  int32_t y1;
} kel_com_RgbPlanesBandArg;

// Argument of the colour-distance band jobs: rows [y0, y1).
typedef struct kel_com_ColourDistanceBandArg {
  kel_com_ImageOps* ops;
  int32_t y0;
  int32_t y1;
  kel_com_Image* dst;
  const kel_com_Image* a;
  const kel_com_Image* b;
} kel_com_ColourDistanceBandArg;

kel_com_Status kel_com_RgbPlanesBand_yuv420sp(kel_com_RgbPlanesBandArg* arg);
kel_com_Status kel_com_ColourDistanceBand_uFirst(kel_com_ColourDistanceBandArg* arg);
kel_com_Status kel_com_ColourDistanceBand_vFirst(kel_com_ColourDistanceBandArg* arg);

// A YUV420_SEMIPLANAR source (format not consulted) into RGB888, BGR888,
// RGBA8888, BGRA8888 or ARGB8888; 0x80000010 for another destination format.
// Returns the OR of the pool's submit and wait statuses; every row is written.
kel_com_Status kel_com_ImageOps_convertYuv420SemiPlanarToRgb(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                             const kel_com_Image* src);
// A YUV420_SEMIPLANAR source into three UINT8 images at least as large;
// 0x80000010 for another source format. The source's size governs.
kel_com_Status kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(kel_com_ImageOps* ops,
                                                                   kel_com_Image* r, kel_com_Image* g,
                                                                   kel_com_Image* b,
                                                                   const kel_com_Image* src);
// The same for any source, read as YUV420_SEMIPLANAR.
kel_com_Status kel_com_ImageOps_convertToRgbPlanes(kel_com_ImageOps* ops, kel_com_Image* r,
                                                   kel_com_Image* g, kel_com_Image* b,
                                                   const kel_com_Image* src);

}  // extern "C"

namespace kel_com_image {

// The UINT8 map of the largest absolute R, G or B difference of a and b,
// both read in one chroma order (V first when vFirst); dst's size governs.
void colourDistance(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                    const kel_com_Image* b, bool vFirst);

// Band height of the two conversions: an eighth of the height, even, and at
// least 2 rows so that short images still end their submitting.
inline int32_t conversionBandHeight(int32_t h) {
  const int32_t b = ((h + 7) / 8) & ~1;
  return b < 2 ? 2 : b;
}
// Band height of the colour distance: a quarter, rounded up to a multiple of 4.
inline int32_t quarterBandHeight(int32_t h) { return ((h + 3) / 4 + 3) & ~3; }

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_YUV420_OPS_H
