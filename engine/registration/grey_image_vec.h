// Vector bodies of the registration's grey reductions. Each returns how far
// it got; the C loop in grey_image.cpp finishes the row and remains the
// reference. Internal to the registration.
#ifndef KEL_ENGINE_REGISTRATION_GREY_IMAGE_VEC_H
#define KEL_ENGINE_REGISTRATION_GREY_IMAGE_VEC_H

#include <stdint.h>

namespace kel_vc_reg {

// out[k] = (s0[2k] + s0[2k + 1] + s1[2k] + s1[2k + 1]) >> 2 for k in [0, w).
int32_t lumaHalfRow(uint8_t* out, const uint8_t* s0, const uint8_t* s1, int32_t w);

// out[k] = (s0[f k] + s0[f k + 2] + s1[f k] + s1[f k + 2]) >> 2 for k in a
// prefix of [0, w), f 3 or 4 (the corners of each block); returns its
// length. Reads no byte past s0[f (w - 1) + 2] and s1[f (w - 1) + 2].
int32_t lumaCornersRow(uint8_t* out, const uint8_t* s0, const uint8_t* s1, int32_t w, int32_t f);

// The diagonal halving of kel_vc_GreyImage_halveRow for k in [x0, x1).
int32_t halveRowVec(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    int32_t x0, int32_t x1);

}  // namespace kel_vc_reg

#endif  // KEL_ENGINE_REGISTRATION_GREY_IMAGE_VEC_H
