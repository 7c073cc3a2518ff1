// The 8-pixel groups of the fast luma blender: a vector body chosen at run
// time beside the scalar body that defines its bytes. Internal.
#ifndef KEL_ENGINE_MERGER_WARP_BLEND_ROWS_H
#define KEL_ENGINE_MERGER_WARP_BLEND_ROWS_H

#include <stdint.h>

#include "engine/merger/warp_sample.h"

namespace kel_vc_merger {

inline uint8_t blendMix(int32_t m, int32_t canvas, int32_t sample) {
  return static_cast<uint8_t>((m * canvas + (128 - m) * sample + 64) >> 7);
}

// The canvas's share at a column from the two weight rows and the vertical
// weight a (0..128).
inline int32_t blendShare(const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t col) {
  return (a * w1[col] + (128 - a) * w0[col] + 64) >> 7;
}

// One group of 8 canvas pixels from (x, y) by steps (dx, dy): the 7-bit group
// formula when the group stays between two source rows, else 8 single pixels
// by the truncated 7-bit formula; w0, w1 are the group's own weight columns.
inline void blendGroup8(uint8_t* out, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                        const uint8_t* w0, const uint8_t* w1, int32_t a) {
  const bool group = groupFits(y, dy, 8);
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t sample = group ? groupLane(s, x, y, dx, dy, k, 0, 16)
                                 : bilinear7(s, x + static_cast<int64_t>(k) * dx, y + static_cast<int64_t>(k) * dy, 0);
    out[k] = blendMix(blendShare(w0, w1, a, k), out[k], sample);
  }
}

// One group of 4 chroma pairs (8 bytes) of a row lying inside the plane: the
// 7-bit group formula per byte with each byte's own share column when the
// group stays between two source rows, else 4 pairs by the 15-bit formula
// with the share of each pair's first column. share(col) clamps the column.
template <class Share>
inline void blendChromaGroup4(uint8_t* out, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                              const Share& share) {
  const bool group = groupFits(y, dy, 4);
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t col = 2 * k;
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t sample = group ? groupLane(s, x, y, dx, dy, k, c, 8)
                                   : bilinear15(s, x + static_cast<int64_t>(k) * dx, y + static_cast<int64_t>(k) * dy, c);
      out[col + c] = blendMix(share(group ? col + c : col), out[col + c], sample);
    }
  }
}

// Whole groups of 4 pairs of a chroma row of `pairs` pairs lying inside the
// plane; the weight rows have `columns` columns from the row's first byte
// (later ones take the last). Returns the pairs done, pairs rounded down to 4.
int32_t blendChromaGroups_C(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                            int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns);
int32_t blendChromaGroups(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                          const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns);

// Whole groups of 8 of a row of n canvas pixels (the fast blender's loop);
// returns the pixels done, n rounded down to 8. The vector body gives the
// scalar body's bytes.
int32_t blendLumaGroups_C(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                          const uint8_t* w0, const uint8_t* w1, int32_t a);
int32_t blendLumaGroups(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                        const uint8_t* w0, const uint8_t* w1, int32_t a);

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_WARP_BLEND_ROWS_H
