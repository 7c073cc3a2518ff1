// Box mean: the mean of a square window centred on every sample, borders
// replicated, by two transposing passes with fixed-point reciprocals; banded
// on the context's pool, or serially with truncation.
#ifndef KEL_COMMON_FILTER_BOX_MEAN_H
#define KEL_COMMON_FILTER_BOX_MEAN_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/filter/box_sum.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Radius (window - 1) >> 1, divided by window. Pairs in kind: UINT8, UINT16,
// INT32, FLOAT, UINT88, RGB888, YUV420_SEMIPLANAR and YVU420_SEMIPLANAR (chroma
// with window ((window >> 1) + 1) | 1); UINT8 from the luma of the two 4:2:0
// semi-planar formats. Destinations are tightly packed; dst may be src.
kel_com_Status kel_com_ImageOps_boxMean(kel_com_ImageOps* ops, kel_com_Image* dst,
                                        const kel_com_Image* src, int32_t window);
// On the caller's thread, truncating: UINT8, UINT16, INT32, FLOAT and the luma
// of the two 4:2:0 semi-planar formats in kind; other pairs are left alone.
kel_com_Status kel_com_ImageOps_boxMeanSerial(kel_com_ImageOps* ops, kel_com_Image* dst,
                                              const kel_com_Image* src, int32_t window);

// Pool jobs; arg points to a kel_com_BoxPassJob.
kel_com_Status kel_com_BoxMean_uint8Pass1(void* arg);
kel_com_Status kel_com_BoxMean_uint8Pass2(void* arg);
kel_com_Status kel_com_BoxMean_uint16Pass(void* arg);
kel_com_Status kel_com_BoxMean_int32Pass(void* arg);
kel_com_Status kel_com_BoxMean_floatPass(void* arg);
kel_com_Status kel_com_BoxMean_uint88Pass1(void* arg);
kel_com_Status kel_com_BoxMean_uint88Pass2(void* arg);
kel_com_Status kel_com_BoxMean_rgb888Pass1(void* arg);
kel_com_Status kel_com_BoxMean_rgb888Pass2(void* arg);
kel_com_Status kel_com_BoxMean_chromaPass1(void* arg);
kel_com_Status kel_com_BoxMean_chromaPass2(void* arg);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_FILTER_BOX_MEAN_H
