// Plane access and the reciprocal look-up shared by the merger's luma and
// chroma noise filters. Internal.
#ifndef KEL_ENGINE_MERGER_DENOISE_FILTERS_H
#define KEL_ENGINE_MERGER_DENOISE_FILTERS_H

#include <stdint.h>

#include "common/base/arm_semantics.h"
#include "engine/merger/denoise.h"
#include "engine/merger/merge_util.h"

namespace kel_vc_merger {

inline int32_t recip(int32_t n) {
  return kel_vc_Denoise_reciprocal[n] | (kel_vc_Denoise_reciprocal[256 + n] << 8);
}

// Clamped to 0..255 and truncated; negative values and NaN give 0.
inline int32_t byteStrength(double v) {
  if (!(v > 0.0)) return 0;
  return v > 255.0 ? 255 : kel_com_Arm_doubleToInt32(v);
}

// One byte plane read with clamped coordinates (columns in bytes of a
// pixel step `step` from byte `lane`).
struct BytePlane {
  uint8_t* base;
  int32_t stride;
  int32_t w, h;  // pixels
  int32_t step, lane;
  int32_t at(int32_t x, int32_t y) const {
    return base[static_cast<intptr_t>(clampi(y, 0, h - 1)) * stride + clampi(x, 0, w - 1) * step + lane];
  }
  uint8_t& ref(int32_t x, int32_t y) { return base[static_cast<intptr_t>(y) * stride + x * step + lane]; }
};

inline BytePlane lumaOf(const kel_com_Image* img) { return {img->plane[0], img->stride[0], img->width, img->height, 1, 0}; }

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_DENOISE_FILTERS_H
