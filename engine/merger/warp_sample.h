// Sampling arithmetic shared by the projective warp and the warp-and-blend:
// clamped plane access, the 15-bit, truncated 7-bit and 8-lane group
// bilinear formulas, and the 256-pixel span walk of a row pair. Internal.
#ifndef KEL_ENGINE_MERGER_WARP_SAMPLE_H
#define KEL_ENGINE_MERGER_WARP_SAMPLE_H

#include <stdint.h>

#include "common/image/image.h"
#include "engine/merger/merge_util.h"
#include "engine/render/src_plane.h"
#include "engine/registration/transform.h"

namespace kel_vc_merger {

// The plane record and the group test live with the warp lanes a floor
// below, where the projective warp reads through them too.
using kel_vc_render::groupFits;
using kel_vc_render::planeOf;
using kel_vc_render::SrcPlane;

inline bool outside(const SrcPlane& s, int64_t x, int64_t y) {
  return x < 0 || y < 0 || (x >> 15) >= s.W || (y >> 15) >= s.H;
}
inline bool lastColumnOrRow(const SrcPlane& s, int64_t x, int64_t y) {
  return (x >> 15) > s.W - 2 || (y >> 15) > s.H - 2;
}
inline uint8_t nearest(const SrcPlane& s, int64_t x, int64_t y, int32_t c) { return s.at(x >> 15, y >> 15, c); }

// The 15-bit formula.
inline int32_t bilinear15(const SrcPlane& s, int64_t x, int64_t y, int32_t c) {
  const int64_t xi = x >> 15, yi = y >> 15;
  const int32_t fx = static_cast<int32_t>(x & 0x7fff), fy = static_cast<int32_t>(y & 0x7fff);
  const int32_t a = s.at(xi, yi, c), b = s.at(xi + 1, yi, c), cc = s.at(xi, yi + 1, c), d = s.at(xi + 1, yi + 1, c);
  const int32_t top = ((0x8000 - fx) * a + fx * b) >> 10, bottom = ((0x8000 - fx) * cc + fx * d) >> 10;
  return (top * (0x8000 - fy) + fy * bottom) >> 20;
}

// The truncated 7-bit formula.
inline int32_t bilinear7(const SrcPlane& s, int64_t x, int64_t y, int32_t c) {
  const int64_t xi = x >> 15, yi = y >> 15;
  const int32_t gx = static_cast<int32_t>((x >> 8) & 127), gy = static_cast<int32_t>((y >> 8) & 127);
  const int32_t a = s.at(xi, yi, c), b = s.at(xi + 1, yi, c), cc = s.at(xi, yi + 1, c), d = s.at(xi + 1, yi + 1, c);
  return (gy * ((128 - gx) * cc + gx * d) + (128 - gy) * ((128 - gx) * a + gx * b) + 8192) >> 14;
}

// The 7-bit group formula for lane k of a group starting at (x, y): the lane
// reads a window of 'window' columns from x >> 15; a column at or past the
// window's end (or before it) reads 0.
inline int32_t groupLane(const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy, int32_t k, int32_t c,
                         int32_t window) {
  const int32_t px = static_cast<int32_t>(((x & 0x7fff) + 128) >> 8) + ((k * dx + 128) >> 8);
  int32_t wy = static_cast<int32_t>(((y & 0x7fff) + 128) >> 8) + ((k * dy + 128) >> 8);
  if (wy < 0) wy = 0;
  const int32_t o = px >> 7, wx = px & 127;
  const int64_t xi = x >> 15, yi = y >> 15;
  auto tap = [&](int32_t col, int64_t row) -> int32_t { return col >= 0 && col < window ? s.at(xi + col, row, c) : 0; };
  const int32_t r0 = (wx * tap(o + 1, yi) + (128 - wx) * tap(o, yi)) >> 7;
  const int32_t r1 = (wx * tap(o + 1, yi + 1) + (128 - wx) * tap(o, yi + 1)) >> 7;
  const int32_t v = (wy * r1 + (128 - wy) * r0 + 64) >> 7;
  return v > 255 ? 255 : (v < 0 ? 0 : v);
}

// Q15 position num * 32768 / den, truncated. A zero denominator or a
// position beyond 32 bits has no place in any image: *valid is cleared.
inline int32_t q15Position(double num, double den, bool* valid) {
  const double v = num * 32768.0 / den;
  if (!(v >= -2147483648.0 && v < 2147483648.0)) {
    *valid = false;
    return INT32_MIN;
  }
  return static_cast<int32_t>(v);
}

inline int32_t spanStep(int32_t end, int32_t start, int32_t L) {
  return L == 0 ? 0 : sat32((static_cast<int64_t>(end) - start) / L);
}

// One span of a row pair: columns [x0, x0 + L), Q15 starts and steps of both
// rows, and whether its start and end are safe for the fast paths.
struct Span {
  int32_t x0, L;
  int32_t xs0, ys0, dx0, dy0, xs1, ys1, dx1, dy1;
  bool safe;   // start and end both inside the margins
  bool valid;  // false: a position of the span has no place in the source
  // Chroma start and steps of the chroma row.
  int32_t cx() const { return static_cast<int32_t>((static_cast<int64_t>(xs0) + xs1 + 2) >> 2); }
  int32_t cy() const { return static_cast<int32_t>((static_cast<int64_t>(ys0) + ys1 + 2) >> 2); }
  int32_t cdx() const { return sat32(((static_cast<int64_t>(dx0) + dx1 + 2) >> 2) * 2); }
  int32_t cdy() const { return sat32(((static_cast<int64_t>(dy0) + dy1 + 2) >> 2) * 2); }
};

// Walks the 256-pixel spans of rows y and y + 1 of a width-wide row pair;
// W x H decide the safe verdict.
template <typename Fn>
void walkSpans(const kel_vc_Transform* T, int32_t y, int32_t width, int32_t W, int32_t H, Fn&& fn) {
  const double* m = T->m;
  double X = m[1] * y + m[2], Y = m[4] * y + m[5], Wd = m[7] * y + m[8];
  Span s{};
  bool startValid = true;
  s.xs0 = q15Position(X, Wd, &startValid);
  s.ys0 = q15Position(Y, Wd, &startValid);
  s.xs1 = q15Position(m[1] + X, m[7] + Wd, &startValid);
  s.ys1 = q15Position(m[4] + Y, m[7] + Wd, &startValid);
  bool startSafe = false;
  for (int32_t x0 = 0; x0 < width; x0 += 256) {
    const int32_t L = width - x0 < 256 ? width - x0 : 256;
    X += m[0] * L;
    Y += m[3] * L;
    Wd += m[6] * L;
    bool endValid = true;
    const int32_t xe0 = q15Position(X, Wd, &endValid), ye0 = q15Position(Y, Wd, &endValid);
    const int32_t xe1 = q15Position(m[1] + X, m[7] + Wd, &endValid);
    const int32_t ye1 = q15Position(m[4] + Y, m[7] + Wd, &endValid);
    s.x0 = x0;
    s.L = L;
    s.dx0 = spanStep(xe0, s.xs0, L);
    s.dy0 = spanStep(ye0, s.ys0, L);
    s.dx1 = spanStep(xe1, s.xs1, L);
    s.dy1 = spanStep(ye1, s.ys1, L);
    const bool endSafe = xe0 >= 0 && ye0 >= 0 && xe1 >= 0 && ye1 >= 0 && (xe0 >> 15) <= W - 8 && (xe1 >> 15) <= W - 8 &&
                         (ye0 >> 15) <= H - 2 && (ye1 >> 15) <= H - 2;
    s.valid = startValid && endValid;
    s.safe = s.valid && startSafe && endSafe;
    fn(s);
    startSafe = endSafe;
    startValid = endValid;
    s.xs0 = xe0;
    s.ys0 = ye0;
    s.xs1 = xe1;
    s.ys1 = ye1;
  }
}

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_WARP_SAMPLE_H
