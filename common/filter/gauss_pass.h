// Transposing row passes of the long-kernel Gaussian: each band job filters
// its source rows with a symmetric kernel and writes them as columns of its
// destination, so two passes make the separable blur with row reads only.
#ifndef KEL_COMMON_FILTER_GAUSS_PASS_H
#define KEL_COMMON_FILTER_GAUSS_PASS_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"

extern "C" {

// One band of one pass. The pool copies it at submission.
typedef struct kel_com_GaussPassJob {
  kel_com_Image* dst;    // width = source height, height = source width; its row stride is honoured
  kel_com_Image* src;    // its row stride is honoured
  int32_t radius;        // taps at offsets -radius..+radius
  const void* kernel;    // centre tap: int32_t Q15 taps, float taps for the float member
  int32_t firstRow;
  int32_t endRow;        // exclusive
} kel_com_GaussPassJob;

// Pool job functions over a kel_com_GaussPassJob; always 0.
kel_com_Status kel_com_GaussPass_float(void* job);
// The float pass without its vector body: the reference it must match bit for bit.
kel_com_Status kel_com_GaussPass_floatPlain(void* job);
kel_com_Status kel_com_GaussPass_uint8ToUint16(void* job);
kel_com_Status kel_com_GaussPass_uint16ToUint8(void* job);
kel_com_Status kel_com_GaussPass_uint16(void* job);
kel_com_Status kel_com_GaussPass_uint88ToInt32(void* job);
kel_com_Status kel_com_GaussPass_int32ToUint88(void* job);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_GAUSS_PASS_H
