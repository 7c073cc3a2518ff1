// Area-average reduction, halving of 4:2:0 semi-planar images, and the size
// arithmetic callers use to pick a destination size.
#ifndef KEL_COMMON_IMAGE_RESIZE_AREA_H
#define KEL_COMMON_IMAGE_RESIZE_AREA_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Argument of an area-average band job (the pool copies it).
typedef struct kel_com_AreaBandArg {
  kel_com_ImageOps* ops;
  kel_com_Image* dst;
  const kel_com_Image* src;
  kel_com_Rect band;  // {0, first destination row, destination width, end row}
} kel_com_AreaBandArg;

// Argument of a halving band job: destination rows [y0, y1).
typedef struct kel_com_HalveBandArg {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t y0;
  int32_t y1;
} kel_com_HalveBandArg;

// The size of w x h's aspect, scaled by the smallest Q15 factor up to 32
// whose pixel count reaches target (an exact hit ends the search early).
// 0x80000000 when w, h or target is not positive; 0x80000001 when the result
// would not fit 32 bits; outputs untouched on failure.
kel_com_Status kel_com_Size_fitToArea(int32_t* outW, int32_t* outH, int32_t w, int32_t h, int32_t target);
// The aspect w x h fitted inside, or around, a box; 0x80000000 for a size
// that is not positive.
kel_com_Status kel_com_Size_fitInside(int32_t* outW, int32_t* outH, int32_t w, int32_t h, int32_t boxW,
                                      int32_t boxH);
kel_com_Status kel_com_Size_fitOutside(int32_t* outW, int32_t* outH, int32_t w, int32_t h, int32_t boxW,
                                       int32_t boxH);

// Band jobs; each returns 0.
kel_com_Status kel_com_AreaBand_uint8(kel_com_AreaBandArg* arg);
kel_com_Status kel_com_AreaBand_uint16(kel_com_AreaBandArg* arg);
kel_com_Status kel_com_AreaBand_int32(kel_com_AreaBandArg* arg);
kel_com_Status kel_com_AreaBand_float(kel_com_AreaBandArg* arg);
kel_com_Status kel_com_AreaBand_chromaPairs(kel_com_AreaBandArg* arg);
kel_com_Status kel_com_HalveBand_yuv420sp(kel_com_HalveBandArg* arg);

// Reduces (or enlarges) src into dst's size by coverage-weighted averages:
// UINT8, UINT16, INT32, FLOAT, 4:2:0 semi-planar (luma and chroma pairs) and
// UINT8 from a 4:2:0 image's luma in bands on the pool; RGB888 and BGR888 by
// whole-number factors on the caller's thread. 0x80000000 for any other
// format or pair; an empty side writes nothing and returns 0.
kel_com_Status kel_com_ImageOps_resizeArea(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src);
// dst at half src's size: truncated 2 x 2 luma means, every other chroma
// pair. A source that is not 4:2:0 semi-planar is left alone; returns 0.
kel_com_Status kel_com_ImageOps_halveYuv420SemiPlanar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                      const kel_com_Image* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_RESIZE_AREA_H
