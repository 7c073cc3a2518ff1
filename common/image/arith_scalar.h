// Arithmetic of an image with one scalar operand: add, subtract, subtract
// from the operand, multiply, maximum and minimum, on the caller's thread.
#ifndef KEL_COMMON_IMAGE_ARITH_SCALAR_H
#define KEL_COMMON_IMAGE_ARITH_SCALAR_H

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each dispatches on dst.format << 8 | src.format (keys 0x101, 0x303, 0x401,
// 0x404, 0x505 as each operation lists them) and answers 0x80000001 with the
// destination untouched for any other. Integer pairs use k, the operand plus
// a small epsilon truncated toward zero (saturating, NaN gives 0); FLOAT uses
// the operand itself. dst may be src. ops is not consulted.
kel_com_Status kel_com_ImageOps_addScalar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                          const kel_com_Image* src, float value);
kel_com_Status kel_com_ImageOps_subtractScalar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                               const kel_com_Image* src, float value);
kel_com_Status kel_com_ImageOps_subtractFromScalar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                   const kel_com_Image* src, float value);
kel_com_Status kel_com_ImageOps_multiplyScalar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                               const kel_com_Image* src, float value);
kel_com_Status kel_com_ImageOps_maxScalar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                          const kel_com_Image* src, float value);
kel_com_Status kel_com_ImageOps_minScalar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                          const kel_com_Image* src, float value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_ARITH_SCALAR_H
