// Row samplers of the mesh cell warps.
#include "engine/render/row_sampler.h"

#include "common/base/arm_semantics.h"
#include "engine/render/row_sampler_vec.h"
#include "engine/render/sample_kernels.h"

using namespace kel_vc_render;

namespace {

inline const uint8_t* pixelAt(const kel_com_Image* img, int32_t col, int32_t row, int channels) {
  return rowAt(img, row) + static_cast<ptrdiff_t>(col) * channels;
}

// True when the whole row keeps the plain bilinear kernel inside the image
// (integer parts in [0, W - 2] x [0, H - 2]).
inline bool bilinearRowInside(const kel_com_Image* img, int32_t count, int32_t x, int32_t y, int32_t dx,
                              int32_t dy) {
  return spanWithin(x, dx, count, static_cast<int64_t>(img->width) - 2) &&
         spanWithin(y, dy, count, static_cast<int64_t>(img->height) - 2);
}

template <bool Lift>
void lumaPlain(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
               int32_t dy) {
  if (n <= 0) return;
  const bool inside = bilinearRowInside(img, n, x, y, dx, dy);
  const ptrdiff_t stride = img->stride[0];
  int32_t i = 0;
  if (inside) {
    i = lumaBilinearVec(out, n, img->plane[0], stride, img->width, img->height, x, y, dx, dy, Lift);
    x = along(x, dx, i);
    y = along(y, dy, i);
  }
  for (; i < n; ++i) {
    uint8_t v = inside ? bilinear7(pixelAt(img, x >> 15, y >> 15, 1), 1, stride, x, y)
                       : bilinearEdge(img, 1, 0, x, y, false, 0);
    if (Lift && v == 0) v = 1;
    out[i] = v;
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

// Nearest pair at (x >> 15, y >> 15) after the caller's rounding offset.
inline void copyPair(uint8_t* out, const kel_com_Image* img, int32_t col, int32_t row) {
  const uint8_t* p = pixelAt(img, col, row, 2);
  out[0] = p[0];
  out[1] = p[1];
}

inline bool nearestOutside(const kel_com_Image* img, int32_t x, int32_t y) {
  const int32_t xr = addWrap(x, 16384), yr = addWrap(y, 16384);
  return xr < 0 || yr < 0 || (xr >> 15) >= img->width || (yr >> 15) >= img->height;
}

void chromaNearestClipImpl(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                           int32_t dx, int32_t dy) {
  for (int32_t i = 0; i + 1 < n; i += 2) {
    if (nearestOutside(img, x, y)) {
      out[i] = 128;
      out[i + 1] = 128;
    } else {
      copyPair(out + i, img, addWrap(x, 16384) >> 15, addWrap(y, 16384) >> 15);
    }
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

// Ramp weights: g starts at e and steps by (f - e) / steps per output.
struct Ramp {
  int32_t g, step;
  Ramp(int32_t e, int32_t f, int32_t steps) {
    const int32_t e16 = e & 0xffff, f16 = f & 0xffff;
    g = e16;
    step = kel_com_Arm_divInt32(f16 - e16, steps);
  }
  void advance() { g = addWrap(g, step); }
};

inline uint8_t blendQ15(int32_t g, int32_t sample, int32_t old) {
  return static_cast<uint8_t>((g * sample + (32768 - g) * old + 16384) >> 15);
}

inline uint8_t blendLuma7(int32_t g, int32_t sample, int32_t old) {
  const int32_t o = old == 0 ? 128 : (g >> 8);
  return static_cast<uint8_t>((o * sample + (128 - o) * old + 64) >> 7);
}

enum class ChromaKind { kNearestClip, kBilinearClip, kBilinearNoClip, kNearestNoClip };

template <ChromaKind Kind>
void chromaRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                int32_t dy, int32_t e, int32_t f) {
  const int32_t pairs = n / 2;
  if (pairs <= 0) return;
  Ramp ramp(e, f, pairs);
  const ptrdiff_t stride = img->stride[0];
  // The no-clip kinds trust the caller; a row that would read outside is
  // sampled with its indices held at the edge instead.
  bool inside = true;
  if (Kind == ChromaKind::kBilinearNoClip) inside = bilinearRowInside(img, pairs, x, y, dx, dy);
  if (Kind == ChromaKind::kNearestNoClip)
    inside = spanWithin(addWrap(x, 16384), dx, pairs, static_cast<int64_t>(img->width) - 1) &&
             spanWithin(addWrap(y, 16384), dy, pairs, static_cast<int64_t>(img->height) - 1);
  for (int32_t i = 0; i < pairs; ++i) {
    uint8_t* o = out + 2 * i;
    uint8_t s[2];
    bool have = true;
    switch (Kind) {
      case ChromaKind::kNearestClip:
        have = !nearestOutside(img, x, y);
        if (have) copyPair(s, img, addWrap(x, 16384) >> 15, addWrap(y, 16384) >> 15);
        break;
      case ChromaKind::kBilinearClip:
        have = x >= 0 && y >= 0 && (x >> 15) < img->width - 1 && (y >> 15) < img->height - 1;
        if (have)
          for (int c = 0; c < 2; ++c)
            s[c] = bilinear15(pixelAt(img, x >> 15, y >> 15, 2) + c, 2, stride, x, y, 0);
        break;
      case ChromaKind::kBilinearNoClip:
        for (int c = 0; c < 2; ++c)
          s[c] = inside ? bilinear15(pixelAt(img, x >> 15, y >> 15, 2) + c, 2, stride, x, y, 1 << 19)
                        : bilinearEdge(img, 2, c, x, y, true, 1 << 19);
        break;
      case ChromaKind::kNearestNoClip: {
        int32_t col = addWrap(x, 16384) >> 15, row = addWrap(y, 16384) >> 15;
        if (!inside) {
          col = clampIndex(col, img->width);
          row = clampIndex(row, img->height);
        }
        copyPair(s, img, col, row);
        break;
      }
    }
    if (have) {
      o[0] = blendQ15(ramp.g, s[0], o[0]);
      o[1] = blendQ15(ramp.g, s[1], o[1]);
    }
    ramp.advance();
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

template <bool Clip>
void lumaRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
              int32_t dy, int32_t e, int32_t f) {
  if (n <= 0) return;
  Ramp ramp(e, f, n);
  const ptrdiff_t stride = img->stride[0];
  const bool inside = Clip || bilinearRowInside(img, n, x, y, dx, dy);
  for (int32_t i = 0; i < n; ++i) {
    bool have = true;
    uint8_t s = 0;
    if (Clip) {
      have = x >= 0 && y >= 0 && (x >> 15) < img->width - 1 && (y >> 15) < img->height - 1;
      if (have) s = bilinear7(pixelAt(img, x >> 15, y >> 15, 1), 1, stride, x, y);
    } else {
      s = inside ? bilinear7(pixelAt(img, x >> 15, y >> 15, 1), 1, stride, x, y)
                 : bilinearEdge(img, 1, 0, x, y, false, 0);
    }
    if (have) out[i] = blendLuma7(ramp.g, s, out[i]);
    ramp.advance();
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

}  // namespace

extern "C" {

void kel_vc_RowSampler_lumaBilinear(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy) {
  lumaPlain<false>(out, n, img, x, y, dx, dy);
}

void kel_vc_RowSampler_lumaBilinearLift(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                        int32_t y, int32_t dx, int32_t dy) {
  lumaPlain<true>(out, n, img, x, y, dx, dy);
}

void kel_vc_RowSampler_lumaBilinearClamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                         int32_t y, int32_t dx, int32_t dy) {
  const ptrdiff_t stride = img->stride[0];
  const int32_t done = lumaClampVec(out, n, img->plane[0], stride, img->width, img->height, x, y, dx, dy);
  x = along(x, dx, done);
  y = along(y, dy, done);
  for (int32_t i = done; i < n; ++i) {
    const int32_t col = x < 0 ? 0 : x >> 15, row = y < 0 ? 0 : y >> 15;
    out[i] = (col >= img->width - 1 || row >= img->height - 1)
                 ? 0
                 : bilinear7(pixelAt(img, col, row, 1), 1, stride, x, y);
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

void kel_vc_RowSampler_lumaBilinearClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                        int32_t y, int32_t dx, int32_t dy) {
  const ptrdiff_t stride = img->stride[0];
  for (int32_t i = 0; i < n; ++i) {
    out[i] = (x < 0 || y < 0 || (x >> 15) >= img->width - 1 || (y >> 15) >= img->height - 1)
                 ? 0
                 : bilinear7(pixelAt(img, x >> 15, y >> 15, 1), 1, stride, x, y);
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

void kel_vc_RowSampler_chromaBilinear(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                      int32_t y, int32_t dx, int32_t dy) {
  const int32_t pairs = n / 2;
  if (pairs <= 0) return;
  const bool inside = bilinearRowInside(img, pairs, x, y, dx, dy);
  const ptrdiff_t stride = img->stride[0];
  int32_t i = 0;
  if (inside) {
    i = chromaBilinearVec(out, pairs, img->plane[0], stride, img->width, img->height, x, y, dx, dy);
    x = along(x, dx, i);
    y = along(y, dy, i);
  }
  for (; i < pairs; ++i) {
    for (int c = 0; c < 2; ++c)
      out[2 * i + c] = inside ? bilinear15(pixelAt(img, x >> 15, y >> 15, 2) + c, 2, stride, x, y, 0)
                              : bilinearEdge(img, 2, c, x, y, true, 0);
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

void kel_vc_RowSampler_chromaNearestClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                         int32_t y, int32_t dx, int32_t dy) {
  chromaNearestClipImpl(out, n, img, x, y, dx, dy);
}

void kel_vc_RowSampler_chromaNearestClip2(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                          int32_t y, int32_t dx, int32_t dy) {
  chromaNearestClipImpl(out, n, img, x, y, dx, dy);
}

void kel_vc_RowSampler_chromaNearest(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                     int32_t y, int32_t dx, int32_t dy) {
  const int32_t pairs = n / 2;
  if (pairs <= 0) return;
  const bool inside = spanWithin(addWrap(x, 16384), dx, pairs, static_cast<int64_t>(img->width) - 1) &&
                      spanWithin(addWrap(y, 16384), dy, pairs, static_cast<int64_t>(img->height) - 1);
  for (int32_t i = 0; i < pairs; ++i) {
    int32_t col = addWrap(x, 16384) >> 15, row = addWrap(y, 16384) >> 15;
    if (!inside) {
      col = clampIndex(col, img->width);
      row = clampIndex(row, img->height);
    }
    copyPair(out + 2 * i, img, col, row);
    x = addWrap(x, dx);
    y = addWrap(y, dy);
  }
}

void kel_vc_RowSampler_chromaNearestRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                         int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f) {
  chromaRamp<ChromaKind::kNearestClip>(out, n, img, x, y, dx, dy, e, f);
}

void kel_vc_RowSampler_chromaBilinearRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                          int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f) {
  chromaRamp<ChromaKind::kBilinearClip>(out, n, img, x, y, dx, dy, e, f);
}

void kel_vc_RowSampler_chromaBilinearRampNoClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                                int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f) {
  chromaRamp<ChromaKind::kBilinearNoClip>(out, n, img, x, y, dx, dy, e, f);
}

void kel_vc_RowSampler_chromaNearestRampNoClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                               int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f) {
  chromaRamp<ChromaKind::kNearestNoClip>(out, n, img, x, y, dx, dy, e, f);
}

void kel_vc_RowSampler_lumaBilinearRamp(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                        int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f) {
  lumaRamp<true>(out, n, img, x, y, dx, dy, e, f);
}

void kel_vc_RowSampler_lumaBilinearRampNoClip(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x,
                                              int32_t y, int32_t dx, int32_t dy, int32_t e, int32_t f) {
  lumaRamp<false>(out, n, img, x, y, dx, dy, e, f);
}

}  // extern "C"
