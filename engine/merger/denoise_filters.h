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

// The rows y - 3 .. y + 3 of a byte plane as a filter clamps them (rows[3]
// is row y), read with clamped columns: the same bytes as the plane for
// samples up to 3 rows away, with the rows clamped once.
struct RowsAround {
  const uint8_t* rows[7];
  int32_t y, w;
  RowsAround(const uint8_t* base, intptr_t stride, int32_t w_, int32_t h, int32_t y_) : y(y_), w(w_) {
    for (int32_t k = 0; k < 7; ++k) rows[k] = base + clampi(y + k - 3, 0, h - 1) * stride;
  }
  int32_t at(int32_t x, int32_t yy) const { return rows[yy - y + 3][clampi(x, 0, w - 1)]; }
};

inline BytePlane lumaOf(const kel_com_Image* img) { return {img->plane[0], img->stride[0], img->width, img->height, 1, 0}; }

// Windows of the luma selective means: offsets and weights.
struct Sample {
  int8_t dx, dy, w;
};
struct Window {
  const Sample* s;
  int32_t n;
};
enum WindowKind { kBin = 0, kR12 = 1, kR16 = 2, kR24 = 3 };

constexpr Sample kNeighbours[] = {{-1, -1, 1}, {0, -1, 1}, {1, -1, 1}, {-1, 0, 1}, {1, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}};
constexpr Sample kBinomial[] = {{0, 0, 4},   {-1, 0, 2},  {1, 0, 2},  {0, -1, 2}, {0, 1, 2},
                                {-1, -1, 1}, {1, -1, 1},  {-1, 1, 1}, {1, 1, 1}};
// Ring12 is the first twelve of these.
constexpr Sample kRing16[] = {{-1, -1, 1}, {0, -1, 1}, {1, -1, 1}, {-1, 0, 1}, {1, 0, 1}, {-1, 1, 1},
                              {0, 1, 1},   {1, 1, 1},  {-3, -2, 1}, {2, -3, 1}, {-3, 2, 1}, {2, 3, 1},
                              {0, -4, 1},  {0, 4, 1},  {-4, 0, 1},  {4, 0, 1}};
constexpr Sample kRing24[] = {{-1, -1, 1},  {0, -1, 1},  {1, -1, 1},   {-1, 0, 1},  {1, 0, 1},   {-1, 1, 1},
                              {0, 1, 1},    {1, 1, 1},   {-10, 0, 1},  {10, 0, 1},  {0, -10, 1}, {0, 10, 1},
                              {-20, 0, 1},  {20, 0, 1},  {0, -20, 1},  {0, 20, 1},  {-6, -6, 1}, {6, -6, 1},
                              {-6, 6, 1},   {6, 6, 1},   {-14, -14, 1}, {14, -14, 1}, {-14, 14, 1}, {14, 14, 1}};
constexpr Window kWindows[] = {{kBinomial, 9}, {kRing16, 12}, {kRing16, 16}, {kRing24, 24}};

// Blend weight of the binomial mean in a tile's reference, by window.
inline int32_t tileBlend(WindowKind k, int32_t m) {
  switch (k) {
    case kBin:
      return clampi(m - 32, 0, 128);
    case kR12:
      return m < 128 ? m : 128;
    case kR16:
      return m + 64 < 128 ? m + 64 : 128;
    default:
      return m + 96 < 128 ? m + 96 : 128;
  }
}

// Chroma sample sets: the centre, its 8 neighbours and 12 far samples, in
// chroma pixels.
struct Offset {
  int8_t dx, dy;
};
#define KEL_DENOISE_NEAR {0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}
constexpr Offset kSetR[21] = {KEL_DENOISE_NEAR, {-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-9, 0}, {9, 0}, {0, -9},
                              {0, 9},           {-6, -6}, {6, -6}, {-6, 6}, {6, 6}};
constexpr Offset kSetA[21] = {KEL_DENOISE_NEAR, {-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-5, 0}, {5, 0}, {0, -5},
                              {0, 5},           {-8, -8}, {8, -8}, {-8, 8}, {8, 8}};
constexpr Offset kSetB[21] = {KEL_DENOISE_NEAR, {-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-5, 0}, {5, 0}, {0, -5},
                              {0, 5},           {-7, -7}, {7, -7}, {-7, 7}, {7, 7}};
constexpr Offset kSetC[21] = {KEL_DENOISE_NEAR, {-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-9, 0}, {9, 0}, {0, -9},
                              {0, 9},           {-7, -7}, {7, -7}, {-7, 7}, {7, 7}};
#undef KEL_DENOISE_NEAR

}  // namespace kel_vc_merger

#endif  // KEL_ENGINE_MERGER_DENOISE_FILTERS_H
