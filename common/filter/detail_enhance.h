// Luma detail enhancement by a difference of two 7-tap Gaussians taken in one
// sweep of per-thread stripes (two rings per stripe), with coring; UINT8, the
// luma plane of planar and semi-planar YUV, and the packed 4:2:2 orders.
#ifndef KEL_COMMON_FILTER_DETAIL_ENHANCE_H
#define KEL_COMMON_FILTER_DETAIL_ENHANCE_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// One stripe; the pool copies it at submission.
typedef struct kel_com_DetailEnhanceJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  int16_t* baseRing;
  int16_t* detailRing;
  const int16_t* baseTaps;    // centre tap; NULL: the identity kernel
  const int16_t* detailTaps;  // centre tap; NULL: the identity kernel
  int32_t amount;             // Q8
  int32_t threshold;          // grey levels
  int32_t firstRow;
  int32_t endRow;  // exclusive
} kel_com_DetailEnhanceJob;

// dst of the source's size and format (else 0x80000001), may be src; sources
// outside the layouts above 0x80000010; 0x80000004 when rings or jobs cannot
// be allocated. Nothing is written on a refusal.
kel_com_Status kel_com_ImageOps_detailEnhance(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                              int32_t threshold, double sigmaBase, double sigmaDetail,
                                              double amount);
// Threshold 0, the UINT8 writer: UINT8 and the planar and semi-planar YUV
// layouts only (else 0x80000010).
kel_com_Status kel_com_ImageOps_detailEnhanceUint8(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                   double sigmaBase, double sigmaDetail, double amount);

kel_com_Status kel_com_DetailEnhance_prime(void* job);
kel_com_Status kel_com_DetailEnhance_runUint8(void* job);
kel_com_Status kel_com_DetailEnhance_runYuyv(void* job);
kel_com_Status kel_com_DetailEnhance_runUyvy(void* job);
kel_com_Status kel_com_DetailEnhance_runYyuv(void* job);
kel_com_Status kel_com_DetailEnhance_runUvyy(void* job);

void kel_com_DetailEnhance_rowYuyv(int16_t* ring, const uint8_t* src, int32_t width, const int16_t* centre);
void kel_com_DetailEnhance_rowUyvy(int16_t* ring, const uint8_t* src, int32_t width, const int16_t* centre);
void kel_com_DetailEnhance_rowYyuv(int16_t* ring, const uint8_t* src, int32_t width, const int16_t* centre);
void kel_com_DetailEnhance_rowUvyy(int16_t* ring, const uint8_t* src, int32_t width, const int16_t* centre);

}  // extern "C"

namespace kel_com_detail {

// The phases with the C forms alone, which define the bytes the vector bodies
// of the row filters and the combination reproduce: phase 1 of any layout,
// phase 2 of the layouts with vector groups.
kel_com_Status primePlain(void* job);
kel_com_Status runPlainUint8(void* job);
kel_com_Status runPlainYuyv(void* job);
kel_com_Status runPlainUyvy(void* job);

}  // namespace kel_com_detail

#endif  // KEL_COMMON_FILTER_DETAIL_ENHANCE_H
