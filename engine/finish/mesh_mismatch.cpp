// How well a mesh brings a source image onto a reference: the closure asks it
// of the dense flow before trusting it (see loop_closure.cpp).
#include "engine/finish/loop_closure_internal.h"

namespace kel_vc_loop {

namespace {

// Luma of src at (x, y) bilinearly, or -1 where the four pixels around it are
// not all inside and painted (luma above 0).
double sampleLuma(const kel_com_Image& src, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0)) return -1.0;  // also refuses NaN
  const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
  if (ix + 1 >= src.width || iy + 1 >= src.height) return -1.0;
  const uint8_t* r0 = at(&src, 0, ix, iy);
  const uint8_t* r1 = r0 + src.stride[0];
  if (r0[0] == 0 || r0[1] == 0 || r1[0] == 0 || r1[1] == 0) return -1.0;
  const double fx = x - ix, fy = y - iy;
  const double top = r0[0] + fx * (r0[1] - r0[0]);
  const double bottom = r1[0] + fx * (r1[1] - r1[0]);
  return top + fy * (bottom - top);
}

}  // namespace

MeshMismatch compareMeshes(const kel_com_Image& ref, const kel_com_Image& src, const double* dstX,
                           const double* dstY, int32_t cols, int32_t rows, const double* srcX1,
                           const double* srcY1, const double* srcX2, const double* srcY2, int32_t step) {
  MeshMismatch m = {0.0, 0.0, 0};
  if (step < 1) step = 1;
  for (int32_t r = 0; r + 1 < rows; ++r) {
    const double ya = dstY[r * cols], yb = dstY[(r + 1) * cols];
    for (int32_t y = firstOnLattice(ya, step); y < yb && y < ref.height; y += step) {
      const double w = (y - ya) / (yb - ya);
      for (int32_t c = 0; c + 1 < cols; ++c) {
        const int32_t n = r * cols + c;
        const double xa = dstX[n], xb = dstX[n + 1];
        for (int32_t x = firstOnLattice(xa, step); x < xb && x < ref.width; x += step) {
          const uint8_t a = *at(&ref, 0, x, y);
          if (a == 0) continue;
          const double u = (x - xa) / (xb - xa);
          const double s1 = sampleLuma(src, blendNodes(srcX1, n, cols, u, w), blendNodes(srcY1, n, cols, u, w));
          const double s2 = sampleLuma(src, blendNodes(srcX2, n, cols, u, w), blendNodes(srcY2, n, cols, u, w));
          if (s1 < 0.0 || s2 < 0.0) continue;
          m.first += s1 > a ? s1 - a : a - s1;
          m.second += s2 > a ? s2 - a : a - s2;
          m.samples += 1;
        }
      }
    }
  }
  return m;
}

}  // namespace kel_vc_loop
