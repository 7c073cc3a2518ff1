// Sampling geometry of the bilinear resize, shared by its band kernels and its
// single-threaded 4-byte path.
#ifndef KEL_COMMON_IMAGE_RESIZE_GEOMETRY_H
#define KEL_COMMON_IMAGE_RESIZE_GEOMETRY_H

#include <stdint.h>

namespace kel_com_image {

// Horizontal: destination column j samples the source at
// startX + j * stepX (Q15, from the left edge of the row).
struct ResizeGeometry {
  int32_t sw, dw;
  int32_t stepX;   // (sw << 15) / dw
  int32_t startX;  // ((sw - dw) << 15) / (2 * dw); negative when widening
  bool blocks;     // the 7-bit blocks run (widening or equal width)
  int32_t lane[8];  // block lane offsets (k * stepX + 128) >> 8, in 1/128 pixel
};

// Sides must lie in 1..65535.
inline ResizeGeometry resizeGeometry(int32_t sw, int32_t dw) {
  ResizeGeometry g;
  g.sw = sw;
  g.dw = dw;
  g.stepX = static_cast<int32_t>((static_cast<int64_t>(sw) << 15) / dw);
  g.startX = ((sw - dw) * 32768) / (2 * dw);
  g.blocks = sw <= dw && g.stepX > 0;
  for (int k = 0; k < 8; ++k) g.lane[k] = g.blocks ? (k * g.stepX + 128) >> 8 : 0;
  return g;
}

// Vertical: destination row i samples the source at
// ((2 i sh + sh - dh) << 15) / (2 dh), clamped to the edge rows.
struct ResizeRow {
  int32_t row0, row1;
  int32_t fy;  // Q15 weight of row1
};

inline int64_t resizeRowPosition(int32_t i, int32_t sh, int32_t dh) {
  return ((2 * static_cast<int64_t>(i) * sh + sh - dh) * 32768) / (2 * static_cast<int64_t>(dh));
}

inline ResizeRow resizeRow(int32_t i, int32_t sh, int32_t dh) {
  const int64_t y = resizeRowPosition(i, sh, dh);
  ResizeRow r;
  if (y < 0) {
    r.row0 = 0;
    r.fy = 0;
  } else {
    const int64_t whole = y >> 15;
    r.row0 = whole > sh - 1 ? sh - 1 : static_cast<int32_t>(whole);
    r.fy = static_cast<int32_t>(y & 0x7fff);
  }
  r.row1 = r.row0 + 1 < sh ? r.row0 + 1 : sh - 1;
  return r;
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_RESIZE_GEOMETRY_H
