// Vector body of the Harris response: the gradient products of a window's
// four rows summed down each column, so that a grid sample adds four column
// sums instead of sixteen products. Internal to the registration.
#ifndef KEL_ENGINE_REGISTRATION_CORNERS_VEC_H
#define KEL_ENGINE_REGISTRATION_CORNERS_VEC_H

#include <stddef.h>
#include <stdint.h>

namespace kel_vc_reg {

// For c in [0, count), with ix and iy the central differences at column
// x0 + c of rows top to top + 3 (`top` points at column 0 of the first,
// rows `stride` bytes apart): xx[c] = sum of ix * ix, yy[c] of iy * iy,
// xy[c] of ix * iy. Reads one column and one row beyond on each side.
void harrisColumnSums(const uint8_t* top, ptrdiff_t stride, int32_t x0, int32_t count, int32_t* xx, int32_t* yy,
                      int32_t* xy);

}  // namespace kel_vc_reg

#endif  // KEL_ENGINE_REGISTRATION_CORNERS_VEC_H
