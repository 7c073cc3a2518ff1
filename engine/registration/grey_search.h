// The costs of a 7x7 grey patch's search: the zero-mean sum of absolute
// differences in Q16 at every centre of a square, as a vector body across
// neighbouring centres, and the single cost that remains its reference.
// Internal to the registration.
#ifndef KEL_ENGINE_REGISTRATION_GREY_SEARCH_H
#define KEL_ENGINE_REGISTRATION_GREY_SEARCH_H

#include <stdint.h>

namespace kel_vc_reg {

// Lanes the vector body may read past a row of centres: a window handed to
// greyPatchCosts has at least side + 6 + kGreyCostOverread bytes a row.
constexpr int32_t kGreyCostOverread = 16;

// S * 65536 / 49 in fixed point, S the sum of a patch's 49 values.
inline int32_t greyPatchMean(int32_t sum) { return sum * 1337 + ((sum * 15381) >> 15); }

// The cost of the patch `pixels` (49 values row by row, mean `mean`) against
// the 7x7 values whose top-left is `at`, rows `stride` bytes apart. Each term
// is below 2 * 255 * 65536, so 49 of them stay below 2^31.
inline int32_t greyPatchCost(const uint8_t* pixels, int32_t mean, const uint8_t* at, int32_t stride) {
  int32_t sum = 0;
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t k = 0; k < 7; ++k) sum += at[r * stride + k];
  const int32_t meanDiff = greyPatchMean(sum) - mean;
  int32_t cost = 0;
  for (int32_t r = 0; r < 7; ++r) {
    for (int32_t k = 0; k < 7; ++k) {
      const int32_t d = ((int32_t)pixels[7 * r + k] - (int32_t)at[r * stride + k]) * 65536 + meanDiff;
      cost += d < 0 ? -d : d;
    }
  }
  return cost;
}

// costs[j * side + i] = greyPatchCost at the centre whose window's top-left
// is window + j * stride + i, for i and j in [0, side). The window holds
// side + 6 rows; what lies past column side + 5 is read but never counts.
void greyPatchCosts(const uint8_t* pixels, int32_t mean, const uint8_t* window, int32_t stride, int32_t side,
                    int32_t* costs);

}  // namespace kel_vc_reg

#endif  // KEL_ENGINE_REGISTRATION_GREY_SEARCH_H
