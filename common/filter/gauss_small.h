// Small separable smoothers on the stripe scheme of the 7-tap Gaussian: a
// 5-tap and a 3-tap Gaussian for 16-bit planes and a 3x3 mean for 8-bit
// planes; destination may be the source.
#ifndef KEL_COMMON_FILTER_GAUSS_SMALL_H
#define KEL_COMMON_FILTER_GAUSS_SMALL_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/filter/gauss7.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// One stripe of the 3x3 mean; the pool copies it at submission.
typedef struct kel_com_Mean3x3Job {
  kel_com_Image* dst;
  kel_com_Image* src;
  int16_t* ring;
  int32_t firstRow;
  int32_t endRow;  // exclusive
} kel_com_Mean3x3Job;

// Plane 0 as 16-bit samples (read as signed, exact below 16384). 0, or
// 0x80000004 when the ring or the job array cannot be allocated. A sigma so
// small that every outer tap rounds to 0 copies plane 0 unchanged.
kel_com_Status kel_com_ImageOps_gaussian5Uint16(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                double sigma);
kel_com_Status kel_com_ImageOps_gaussian3Uint16(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                double sigma);
// UINT8 from UINT8 or from the luma of a 4:2:0 semi-planar image, or a 4:2:0
// semi-planar image from the same order (luma only). 0x80000010 for any other
// pair, 0x80000004 when the ring cannot be allocated, otherwise the OR of the
// pool's statuses.
kel_com_Status kel_com_ImageOps_mean3x3(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src);

kel_com_Status kel_com_Gauss5_primeUint16(void* job);
kel_com_Status kel_com_Gauss5_runUint16(void* job);
void kel_com_Gauss5_rowUint16(int16_t* ring, const void* src, int32_t width, const int16_t* centre);
kel_com_Status kel_com_Gauss3_primeUint16(void* job);
kel_com_Status kel_com_Gauss3_runUint16(void* job);
void kel_com_Gauss3_rowUint16(int16_t* ring, const void* src, int32_t width, const int16_t* centre);
kel_com_Status kel_com_Mean3x3_prime(void* job);
kel_com_Status kel_com_Mean3x3_run(void* job);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_GAUSS_SMALL_H
