// Small pixel helpers shared by the loop closure's strip steps. Internal.
#ifndef KEL_ENGINE_FINISH_LOOP_CLOSURE_INTERNAL_H
#define KEL_ENGINE_FINISH_LOOP_CLOSURE_INTERNAL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/image/image.h"

namespace kel_vc_loop {

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

inline int32_t roundUp8(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 7) & ~int64_t{7}); }
inline int32_t roundDown8(int32_t v) { return v & ~7; }

// Snaps a rectangle to the 8-pixel grid: the origin moves up to the next
// multiple of 8 and the size (taken before the move) down to a multiple of 8.
inline void snapTo8(kel_com_Rect* r) {
  const int32_t w = r->x1 - r->x0, h = r->y1 - r->y0;
  r->x0 = roundUp8(r->x0);
  r->y0 = roundUp8(r->y0);
  r->x1 = r->x0 + roundDown8(w);
  r->y1 = r->y0 + roundDown8(h);
}

inline uint8_t* at(const kel_com_Image* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane] + static_cast<intptr_t>(y) * img->stride[plane] + x;
}

inline bool isSemiPlanar420(const kel_com_Image* img) {
  return img != NULL && (img->format == KEL_COM_PF_YUV420_SEMIPLANAR || img->format == KEL_COM_PF_YVU420_SEMIPLANAR);
}

// The registration windows of the strip registration: the central 800/1024
// of the strip, at the block match's position (px, py) on the end side and at
// the start strip on the other, clipped to the image (the start-side window
// moves as far as the clipping moved the end-side one). False when the
// clipped window is 60 percent or less of the nominal one in either direction.
struct StripWindows {
  int32_t endX, endY, startX, startY, width, height;
};
inline bool clipWindows(const kel_com_Rect& A, int32_t px, int32_t py, int32_t W, int32_t H, StripWindows* out) {
  const int32_t Aw = A.x1 - A.x0, Ah = A.y1 - A.y0;
  const int32_t iw = (Aw * 800) >> 10, ih = (Ah * 800) >> 10;
  const int32_t mx = (Aw - iw) >> 1, my = (Ah - ih) >> 1;
  const int32_t ex = px + mx, ey = py + my;
  const int32_t cx0 = maxI(ex, 0), cy0 = maxI(ey, 0);
  const int32_t cw = minI(ex + iw, W) - cx0, ch = minI(ey + ih, H) - cy0;
  *out = StripWindows{cx0, cy0, A.x0 + mx + (cx0 - ex), A.y0 + my + (cy0 - ey), cw, ch};
  return 10 * static_cast<int64_t>(cw) > 6 * static_cast<int64_t>(iw) &&
         10 * static_cast<int64_t>(ch) > 6 * static_cast<int64_t>(ih);
}

// The first multiple of step at or after a (a non-negative, finite).
inline int32_t firstOnLattice(double a, int32_t step) {
  int32_t v = static_cast<int32_t>(a);
  v += (step - v % step) % step;
  return v < a ? v + step : v;
}

// A source position of a mesh inside the cell whose top-left node is n, at
// the fractions (u, w) of the cell's width and height.
inline double blendNodes(const double* v, int32_t n, int32_t cols, double u, double w) {
  const double top = v[n] + u * (v[n + 1] - v[n]);
  const double bottom = v[n + cols] + u * (v[n + cols + 1] - v[n + cols]);
  return top + w * (bottom - top);
}

// Two meshes that share their destination nodes (dstX, dstY: cols x rows,
// each cell an axis-aligned rectangle) compared by the absolute luma
// difference between the reference at every step-th pixel of the grid and the
// source sampled bilinearly through each mesh (source positions interpolated
// bilinearly inside the cell). A sample counts only where the reference is
// painted (luma above 0) and both meshes land on painted source pixels, so
// the two sums cover the same samples.
struct MeshMismatch {
  double first, second;  // summed absolute differences through each mesh
  int64_t samples;
};
MeshMismatch compareMeshes(const kel_com_Image& ref, const kel_com_Image& src, const double* dstX,
                           const double* dstY, int32_t cols, int32_t rows, const double* srcX1,
                           const double* srcY1, const double* srcX2, const double* srcY2, int32_t step);
// The same with the grid rows sampled on the scheduler (the sums still taken
// in the serial order, so they are the same to the last bit); serially when
// the scheduler is NULL or the rows' scratch cannot be had.
MeshMismatch compareMeshesOn(kel_com_MemCtx* memCtx, kel_com_TaskScheduler* scheduler, const kel_com_Image& ref,
                             const kel_com_Image& src, const double* dstX, const double* dstY, int32_t cols,
                             int32_t rows, const double* srcX1, const double* srcY1, const double* srcX2,
                             const double* srcY2, int32_t step);

}  // namespace kel_vc_loop

#endif  // KEL_ENGINE_FINISH_LOOP_CLOSURE_INTERNAL_H
