// The small-sigma Gaussian blur: a separable 7-tap Q15 kernel applied in one
// sweep by per-thread stripes with private rings, destination may be the
// source. Four members by the layout of plane 0.
#ifndef KEL_COMMON_FILTER_GAUSS7_H
#define KEL_COMMON_FILTER_GAUSS7_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// One stripe; the pool copies it at submission.
typedef struct kel_com_Gauss7Job {
  kel_com_Image* dst;
  kel_com_Image* src;
  int16_t* ring;          // this job's ring rows
  const int16_t* centre;  // centre tap; offset k at centre + k
  int32_t firstRow;
  int32_t endRow;  // exclusive
} kel_com_Gauss7Job;

// 0, or 0x80000004 when the ring or the job array cannot be allocated. A sigma
// so small that every outer tap rounds to 0 copies plane 0 unchanged.
kel_com_Status kel_com_ImageOps_gaussian7Uint8(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                               double sigma);
// Samples must stay below 16384.
kel_com_Status kel_com_ImageOps_gaussian7Uint16(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                double sigma);
kel_com_Status kel_com_ImageOps_gaussian7Rgb888(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                double sigma);
kel_com_Status kel_com_ImageOps_gaussian7Uint88(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                                double sigma);

#define KEL_COM_GAUSS7_DECLARE_(Layout)                                                              \
  kel_com_Status kel_com_Gauss7_prime##Layout(void* job);                                            \
  kel_com_Status kel_com_Gauss7_run##Layout(void* job);                                              \
  void kel_com_Gauss7_row##Layout(int16_t* ring, const void* src, int32_t width, const int16_t* centre);

KEL_COM_GAUSS7_DECLARE_(Uint8)
KEL_COM_GAUSS7_DECLARE_(Uint16)
KEL_COM_GAUSS7_DECLARE_(Rgb888)
KEL_COM_GAUSS7_DECLARE_(Uint88)

#undef KEL_COM_GAUSS7_DECLARE_

}  // extern "C"

#endif  // KEL_COMMON_FILTER_GAUSS7_H
