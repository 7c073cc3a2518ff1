// The keypoint detector's row kernels, each as a plain scalar body (_C) that
// defines its values and a vector body chosen at run time (the best
// instruction set of the machine on x86, NEON on AArch64) that finishes each
// row's tail through the scalar body.
#ifndef KEL_ENGINE_ALIGNKIT_KEYPOINT_ROWS_VEC_H
#define KEL_ENGINE_ALIGNKIT_KEYPOINT_ROWS_VEC_H

#include <stdint.h>

namespace kel_vc_kp {

// Hessian-determinant response codes of columns x0 <= x < x1 of a row of 16-bit
// level samples c (a the row above, b below; columns x0 - 1 and x1 are read):
// out[x] = the response code of trunc(k * (float(Dxx) float(Dyy) - float(J)
// float(J))), saturated to int32.
void responseRow_C(int16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1,
                   float k);
void responseRow(int16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1,
                 float k);

// Gradient pairs of columns x0 <= x < x1 of a row of 16-bit level samples c
// (a above, b below; columns x0 - 1 and x1 are read): out[2 x] = magnitude
// and out[2 x + 1] = orientation, the alpha-max-plus-beta-min norm and a
// cubic in the octant ratio, all in single precision.
void gradientRow_C(float* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1);
void gradientRow(float* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1);

// The instruction-set target (a HWY_* bit) the vector bodies run on now.
int64_t keypointSimdTarget();

}  // namespace kel_vc_kp

#endif  // KEL_ENGINE_ALIGNKIT_KEYPOINT_ROWS_VEC_H
