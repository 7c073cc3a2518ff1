// The projective warp's group kernels: 8-pixel groups of the fast luma
// sampler, 4-pair groups of the chroma sampler on a row lying inside, and
// the inner positions of the seven- and five-tap row filters. Each has a
// vector body chosen at run time beside the scalar body (_C) that defines
// its bytes. Internal.
#ifndef KEL_ENGINE_MERGER_WARP_ROWS_H
#define KEL_ENGINE_MERGER_WARP_ROWS_H

#include <stdint.h>

#include "common/base/status.h"
#include "engine/merger/warp_sample.h"

namespace kel_vc_merger {

// One group of 8 luma pixels from (x, y) by steps (dx, dy): the 7-bit group
// formula when the group stays between two source rows, else 8 single
// pixels by the truncated 7-bit formula.
inline void sampleGroup8(uint8_t* out, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  if (groupFits(y, dy, 8)) {
    for (int32_t k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(groupLane(s, x, y, dx, dy, k, 0, 16));
  } else {
    for (int32_t k = 0; k < 8; ++k)
      out[k] = static_cast<uint8_t>(bilinear7(s, x + static_cast<int64_t>(k) * dx, y + static_cast<int64_t>(k) * dy, 0));
  }
}

// One group of 4 chroma pairs (8 bytes): the 7-bit group formula per byte
// when the group stays between two source rows, else the 15-bit formula.
inline void sampleChromaGroup4(uint8_t* out, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  const bool group = groupFits(y, dy, 4);
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t c = 0; c < 2; ++c)
      out[2 * k + c] = static_cast<uint8_t>(
          group ? groupLane(s, x, y, dx, dy, k, c, 8)
                : bilinear15(s, x + static_cast<int64_t>(k) * dx, y + static_cast<int64_t>(k) * dy, c));
}

// Whole groups of 8 of a luma row of n pixels; returns n rounded down to 8.
int32_t sampleLumaGroups_C(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy);
int32_t sampleLumaGroups(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy);

// Whole groups of 4 pairs of a chroma row of `pairs` pairs lying inside the
// plane; returns pairs rounded down to 4.
int32_t sampleChromaGroups_C(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                             int32_t dy);
int32_t sampleChromaGroups(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                           int32_t dy);

// Inner positions [from, to) of a row filter of radius R (3: seven taps, 2:
// five), taps t[0] .. t[R] taken as symmetric; in[from - R .. to + R - 1]
// are read.
void filterInner_C(int16_t* out, const uint8_t* in, int32_t from, int32_t to, const int16_t* t, int32_t R);
void filterInner(int16_t* out, const uint8_t* in, int32_t from, int32_t to, const int16_t* t, int32_t R);

// The whole row filter of `radius` 3 or 2 (taps[-radius] .. taps[radius])
// with its inner positions in vector lanes or one by one: the second gives
// the samples the first must give.
kel_com_Status rowFilter(int16_t* out, const uint8_t* in, int32_t n, const int16_t* taps, int32_t radius,
                         bool vector);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_WARP_ROWS_H
