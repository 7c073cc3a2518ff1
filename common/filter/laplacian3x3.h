// The 8-neighbour Laplacian: eight times the centre minus its neighbours, with
// replicated borders; the magnitude for 8- and 16-bit samples, the signed
// value for FLOAT. Runs on the caller's thread; dst may be src.
#ifndef KEL_COMMON_FILTER_LAPLACIAN3X3_H
#define KEL_COMMON_FILTER_LAPLACIAN3X3_H

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pairs: UINT8 from UINT8 or from the luma of YUV420_SEMIPLANAR and
// YVU420_SEMIPLANAR; those two in kind (luma only, chroma untouched); UINT16
// and FLOAT in kind. ops is not used.
kel_com_Status kel_com_ImageOps_laplacian3x3(kel_com_ImageOps* ops, kel_com_Image* dst,
                                             const kel_com_Image* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_FILTER_LAPLACIAN3X3_H
