// Bilinear and nearest sampling kernels in Q15 positions, shared by the row
// samplers, the cell warps and the projective warp. Internal to the engine.
#ifndef KEL_ENGINE_RENDER_SAMPLE_KERNELS_H
#define KEL_ENGINE_RENDER_SAMPLE_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "common/image/image.h"

namespace kel_vc_render {

// Positions wrap like the 32-bit registers they come from instead of being
// undefined on overflow.
inline int32_t addWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t subWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t shlWrap(int32_t a, int s) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}

inline const uint8_t* rowAt(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
}

// 7-bit bilinear: weights (p >> 8) & 127 of both axes. p00 points at the top
// left sample, `next` is the byte distance to the right neighbour (1 for
// luma, 2 for an interleaved pair) and `down` the row stride.
inline uint8_t bilinear7(const uint8_t* p00, ptrdiff_t next, ptrdiff_t down, int32_t x, int32_t y) {
  const int fx = (x >> 8) & 127, fy = (y >> 8) & 127;
  const int top = (128 - fx) * p00[0] + fx * p00[next];
  const int bottom = (128 - fx) * p00[down] + fx * p00[down + next];
  return static_cast<uint8_t>((fy * bottom + (128 - fy) * top + 8192) >> 14);
}

// 15-bit bilinear: each row interpolated and cut to Q5 before the vertical step.
inline uint8_t bilinear15(const uint8_t* p00, ptrdiff_t next, ptrdiff_t down, int32_t x, int32_t y,
                          int32_t round) {
  const int32_t fx = x & 0x7fff, fy = y & 0x7fff;
  const int32_t top = ((32768 - fx) * p00[0] + fx * p00[next]) >> 10;
  const int32_t bottom = ((32768 - fx) * p00[down] + fx * p00[down + next]) >> 10;
  return static_cast<uint8_t>((top * (32768 - fy) + fy * bottom + round) >> 20);
}

// True when every position start + k * step, k < n, has its integer part in
// [0, limit]: the kernels that read one neighbour further stay inside.
inline bool spanWithin(int32_t start, int32_t step, int32_t n, int64_t limit) {
  if (n <= 0) return true;
  const int64_t end = static_cast<int64_t>(start) + static_cast<int64_t>(n - 1) * step;
  const int64_t lo = start < end ? start : end, hi = start < end ? end : start;
  return lo >= 0 && (hi >> 15) <= limit;
}

inline int32_t clampIndex(int32_t v, int32_t size) { return v < 0 ? 0 : v >= size ? size - 1 : v; }

// The 7-bit or 15-bit kernel with every index held inside the image: the edge
// sample stands in for a neighbour beyond it. The samplers that do not test
// their positions fall back to this on a row whose positions would otherwise
// read outside the image; where the plain kernel stays inside, both agree.
inline uint8_t bilinearEdge(const kel_com_Image* img, int channels, int channel, int32_t x, int32_t y,
                            bool bits15, int32_t round) {
  const int32_t w = img->width, h = img->height;
  const int32_t x0 = clampIndex(x >> 15, w), y0 = clampIndex(y >> 15, h);
  const int32_t x1 = clampIndex((x >> 15) + 1, w), y1 = clampIndex((y >> 15) + 1, h);
  const uint8_t* r0 = rowAt(img, y0);
  const uint8_t* r1 = rowAt(img, y1);
  const int p00 = r0[x0 * channels + channel], p01 = r0[x1 * channels + channel];
  const int p10 = r1[x0 * channels + channel], p11 = r1[x1 * channels + channel];
  if (bits15) {
    const int32_t fx = x & 0x7fff, fy = y & 0x7fff;
    const int32_t top = ((32768 - fx) * p00 + fx * p01) >> 10;
    const int32_t bottom = ((32768 - fx) * p10 + fx * p11) >> 10;
    return static_cast<uint8_t>((top * (32768 - fy) + fy * bottom + round) >> 20);
  }
  const int fx = (x >> 8) & 127, fy = (y >> 8) & 127;
  const int top = (128 - fx) * p00 + fx * p01;
  const int bottom = (128 - fx) * p10 + fx * p11;
  return static_cast<uint8_t>((fy * bottom + (128 - fy) * top + 8192) >> 14);
}

// Rounded run of eight (or of four pairs): sample k of a run starting at
// (x, y) with steps (dx, dy) takes its column from q_k = ((k dx + 128) >> 8) +
// ((fx + 128) >> 8) and its row weight from ((k dy + 128) >> 8) + ((fy + 128)
// >> 8); each row is interpolated and truncated, then the rows are blended and
// rounded. `next` is 1 for luma, 2 for pairs (channel bytes interleaved).
inline void roundedRun(uint8_t* out, int count, int channels, const uint8_t* top, ptrdiff_t down,
                       int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const int32_t fx = x & 0x7fff, fy = y & 0x7fff;
  const uint8_t* base = top + static_cast<ptrdiff_t>(x >> 15) * channels;
  for (int k = 0; k < count; ++k) {
    const int32_t q = ((k * dx + 128) >> 8) + ((fx + 128) >> 8);
    const int32_t o = q >> 7, w = q & 127;
    const int32_t wy = ((k * dy + 128) >> 8) + ((fy + 128) >> 8);
    for (int c = 0; c < channels; ++c) {
      const uint8_t* p = base + static_cast<ptrdiff_t>(o) * channels + c;
      const int32_t t = (w * p[channels] + (128 - w) * p[0]) >> 7;
      const int32_t b = (w * p[down + channels] + (128 - w) * p[down]) >> 7;
      out[k * channels + c] = static_cast<uint8_t>((wy * b + (128 - wy) * t + 64) >> 7);
    }
  }
}

// A rounded run of `count` (8 luma samples or 4 chroma pairs) needs 0 <=
// count dx below 0x70000, respectively 0x40000 (its window), and all samples
// on the same two source rows.
inline bool runFits(int32_t y, int32_t dx, int32_t dy, int32_t count) {
  const int64_t sx = static_cast<int64_t>(count) * dx, sy = static_cast<int64_t>(count) * dy;
  return sx >= 0 && sx < (count == 8 ? 458752 : 262144) && dy >= 0 && (y & 0x7fff) + sy < 32768;
}

// A group of `count` samples (8 luma samples, or 4 chroma pairs) of a row
// inside the plane: a rounded run where it fits, else each byte by the
// single-sample kernel `single(p00, next, down, x, y)`.
template <class Single>
inline void runGroup(uint8_t* out, int count, int channels, const kel_com_Image* img, int32_t x, int32_t y,
                     int32_t dx, int32_t dy, const Single& single) {
  const ptrdiff_t stride = img->stride[0];
  if (runFits(y, dx, dy, count)) {
    roundedRun(out, count, channels, rowAt(img, y >> 15), stride, x, y, dx, dy);
    return;
  }
  for (int k = 0; k < count; ++k, x = addWrap(x, dx), y = addWrap(y, dy))
    for (int c = 0; c < channels; ++c)
      out[k * channels + c] =
          single(rowAt(img, y >> 15) + static_cast<ptrdiff_t>(x >> 15) * channels + c, channels, stride, x, y);
}

// The fast luma sampler's group: 8 samples of the 7-bit kernel where no run fits.
inline void lumaRun8(uint8_t* out, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  runGroup(out, 8, 1, img, x, y, dx, dy, [](const uint8_t* p, ptrdiff_t next, ptrdiff_t down, int32_t px, int32_t py) {
    return bilinear7(p, next, down, px, py);
  });
}

// The chroma sampler's group: 4 pairs of the 15-bit kernel where no run fits.
inline void chromaRun4(uint8_t* out, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  runGroup(out, 4, 2, img, x, y, dx, dy, [](const uint8_t* p, ptrdiff_t next, ptrdiff_t down, int32_t px, int32_t py) {
    return bilinear15(p, next, down, px, py, 0);
  });
}

inline bool isSemiPlanar420(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
}

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_SAMPLE_KERNELS_H
