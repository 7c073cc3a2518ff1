// The frame every luma (or green) extraction follows, as one template over a
// sampler per layout: create the UINT8 destination, then sample the block of
// each output pixel by the step rule.
#ifndef KEL_COMMON_IMAGE_KERNELS_LUMA_H
#define KEL_COMMON_IMAGE_KERNELS_LUMA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/kernels_fill.h"
#include "common/image/row_simd.h"

namespace kel_com_image {

// A sampler gives the luma sample L(x, y) of the source through operator()
// (row pointer, x); kShift is the extra right shift that brings it to 8 bits
// (8 for 16-bit samples, 0 otherwise).

struct LumaPlane8 {
  static constexpr int kShift = 0;
  static constexpr bool kPlainBytes = true;
  int operator()(const uint8_t* row, int32_t x) const { return row[x]; }
};
struct LumaPlane16 {
  static constexpr bool kPlainBytes = false;
  static constexpr int kShift = 8;
  int operator()(const uint8_t* row, int32_t x) const {
    return static_cast<int>(load16(row + 2 * static_cast<ptrdiff_t>(x)));
  }
};
// Packed 4:2:2: Y0 of the macro-pixel for even x, Y1 for odd x.
struct LumaYuv422Packed {
  static constexpr bool kPlainBytes = false;
  static constexpr int kShift = 0;
  int y0, y1;
  int operator()(const uint8_t* row, int32_t x) const {
    return row[4 * static_cast<ptrdiff_t>(x >> 1) + ((x & 1) ? y1 : y0)];
  }
};
// Byte `offset` of each pixel of `Bytes` bytes: packed 4:4:4 luma, the green
// of RGB888, BGR888 and the RGBA orders.
template <int Bytes>
struct LumaByteOf {
  static constexpr bool kPlainBytes = false;
  static constexpr int kShift = 0;
  int offset;
  int operator()(const uint8_t* row, int32_t x) const {
    return row[Bytes * static_cast<ptrdiff_t>(x) + offset];
  }
};
// RGB565 green expanded by shifting (G6 << 2): every step rule then gives the
// exact mean of the expanded greens, which stay multiples of 4.
struct LumaRgb565Green {
  static constexpr bool kPlainBytes = false;
  static constexpr int kShift = 0;
  int operator()(const uint8_t* row, int32_t x) const {
    return static_cast<int>((load16(row + 2 * static_cast<ptrdiff_t>(x)) >> 5) & 63u) << 2;
  }
};

// Step rules: 1 point; 2 the diagonal pair (0,0)+(1,1); 3 and 4 the four
// corners at offsets 0 and 2 (point sampling instead when Basic is set);
// 5 and more point sampling.
template <class Sampler, bool Basic = false>
void lumaRows(kel_com_Image* dst, const kel_com_Image* src, int32_t x0, int32_t y0, int32_t step,
              const Sampler& s) {
  const int sh = Sampler::kShift;
  const ptrdiff_t ss = src->stride[0];
  int rule = step == 1 ? 1 : step == 2 ? 2 : (step <= 4 && !Basic) ? 4 : 1;
  for (int32_t i = 0; i < dst->height; ++i) {
    const uint8_t* r0 = src->plane[0] + static_cast<ptrdiff_t>(y0 + static_cast<int64_t>(step) * i) * ss;
    uint8_t* out = dst->plane[0] + static_cast<ptrdiff_t>(i) * dst->stride[0];
    const int32_t W = dst->width;
    if (step == 1) {
      // The common full-size case, written with a constant step so that the
      // loop vectorises (a plain copy for an 8-bit plane).
      if (Sampler::kPlainBytes)
        memcpy(out, r0 + x0, static_cast<size_t>(W));
      else
        for (int32_t j = 0; j < W; ++j) out[j] = static_cast<uint8_t>(s(r0, x0 + j) >> sh);
    } else if (rule == 1) {
      for (int32_t j = 0; j < W; ++j) out[j] = static_cast<uint8_t>(s(r0, x0 + step * j) >> sh);
    } else if (rule == 2) {
      const uint8_t* r1 = r0 + ss;
      if (Sampler::kPlainBytes) {
        diagonalMeanRow(out, r0 + x0, r1 + x0, W);
        continue;
      }
      for (int32_t j = 0; j < W; ++j) {
        const int32_t x = x0 + 2 * j;
        out[j] = static_cast<uint8_t>((s(r0, x) + s(r1, x + 1)) >> (1 + sh));
      }
    } else {
      const uint8_t* r2 = r0 + 2 * ss;
      for (int32_t j = 0; j < W; ++j) {
        const int32_t x = x0 + step * j;
        out[j] = static_cast<uint8_t>((s(r0, x) + s(r0, x + 2) + s(r2, x) + s(r2, x + 2)) >> (2 + sh));
      }
    }
  }
}

// Checks of every luma kernel before it touches dst: a positive step and a
// rectangle inside the source (the step rules never read past x1 - 1 or
// y1 - 1, so no sample outside the image is read).
inline kel_com_Status lumaCheck(const kel_com_Image* dst, const kel_com_Image* src,
                                const kel_com_Rect* rect, int32_t step) {
  if (dst == NULL || src == NULL || rect == NULL || step <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Creating dst would free the very pixels about to be read.
  if (dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect->x0 < 0 || rect->y0 < 0 || rect->x1 < rect->x0 || rect->y1 < rect->y0 ||
      rect->x1 > src->width || rect->y1 > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect->x1 > rect->x0 && rect->y1 > rect->y0 && src->plane[0] == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

// Creates the (x1 - x0) / step by (y1 - y0) / step UINT8 destination; an
// empty result or a failed allocation leaves it without plane 0.
inline kel_com_Status lumaCreate(kel_com_Image* dst, const kel_com_Rect* rect, int32_t step) {
  const kel_com_Status st = kel_com_Image_create(dst, (rect->x1 - rect->x0) / step,
                                                 (rect->y1 - rect->y0) / step, NULL, KEL_COM_PF_UINT8);
  if (kel_com_Status_isFailure(st) || dst->plane[0] == NULL) return KEL_COM_ERROR_NO_MEMORY;
  return KEL_COM_OK;
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_KERNELS_LUMA_H
