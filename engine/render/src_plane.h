// A source plane as the warp lanes read it: W x H samples of C interleaved
// bytes with every read clamped into the plane, and the test that keeps a
// group of samples between two source rows. Shared by the projective warp
// and the still merger's warps. Internal to the engine.
#ifndef KEL_ENGINE_RENDER_SRC_PLANE_H
#define KEL_ENGINE_RENDER_SRC_PLANE_H

#include <stdint.h>

#include "common/image/image.h"

namespace kel_vc_render {

// A source plane of W x H pixels of C interleaved bytes. Every read is
// clamped into the plane, so no path (the 8-lane groups included) leaves it.
struct SrcPlane {
  const uint8_t* p;
  int32_t stride, W, H, C;
  uint8_t at(int64_t col, int64_t row, int32_t c) const {
    const int64_t x = col < 0 ? 0 : (col >= W ? W - 1 : col), y = row < 0 ? 0 : (row >= H ? H - 1 : row);
    return p[y * stride + x * C + c];
  }
};

inline SrcPlane planeOf(const kel_com_Image* img, int32_t channels) {
  return SrcPlane{img->plane[0], img->stride[0], img->width, img->height, channels};
}

// Whether 'lanes' steps of dy keep a group between the same two source rows
// (compared unsigned, so a falling row never qualifies).
inline bool groupFits(int64_t y, int32_t dy, int32_t lanes) {
  return static_cast<uint32_t>(lanes * static_cast<uint32_t>(dy) + static_cast<uint32_t>(y & 0x7fff)) < 0x8000u;
}

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_SRC_PLANE_H
