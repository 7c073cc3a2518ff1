// Unsharp masking of 8-bit luma against the 3x3 mean, borders replicated, in
// horizontal bands on the context's pool; dst may be src.
#ifndef KEL_COMMON_FILTER_SHARPEN3X3_H
#define KEL_COMMON_FILTER_SHARPEN3X3_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Argument of both band phases: rows y0..y1-1, with four rows of W 3-tap row
// sums (a ring of three and the fixed row below the band).
typedef struct kel_com_SharpenJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  uint16_t* rowSums;
  int32_t strength;
  int32_t y0;
  int32_t y1;
} kel_com_SharpenJob;

// strength in 1/1024 (1024 adds the full difference from the mean, negative
// values soften). Pairs: UINT8 from UINT8 or from the luma of YUV420_SEMIPLANAR
// and YVU420_SEMIPLANAR; YUV420_PLANAR, YUV420_SEMIPLANAR and YVU420_SEMIPLANAR
// in kind, luma only.
kel_com_Status kel_com_ImageOps_sharpen3x3(kel_com_ImageOps* ops, kel_com_Image* dst,
                                           const kel_com_Image* src, int32_t strength);

// Pool jobs; arg points to a kel_com_SharpenJob. The prepare phase sums the
// rows a band needs from outside itself, before any band writes.
kel_com_Status kel_com_Sharpen_prepareBand(void* arg);
kel_com_Status kel_com_Sharpen_band(void* arg);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_FILTER_SHARPEN3X3_H
