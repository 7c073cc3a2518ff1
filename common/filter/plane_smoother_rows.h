// Pieces shared by the plane smoother's kernels: row access that can take the
// other band's rows from a copy, the order of work inside a row (blocks whose
// reads all come before their writes, then one pixel at a time), the packed
// luma byte positions and the weighted-mean rule of the level stage.
#ifndef KEL_COMMON_FILTER_PLANE_SMOOTHER_ROWS_H
#define KEL_COMMON_FILTER_PLANE_SMOOTHER_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "common/filter/plane_smoother.h"
#include "common/image/channel_order.h"

namespace kel_com_smoother {

struct Rows {
  uint8_t* base;
  int32_t stride;
  const kel_com_PlaneSmootherSeam* seam;

  const uint8_t* read(int32_t y) const {
    if (seam != NULL && y >= seam->y0 && y < seam->y1 && (y < seam->ownY0 || y >= seam->ownY1))
      return seam->rows + (ptrdiff_t)(y - seam->y0) * seam->stride;
    return base + (ptrdiff_t)y * stride;
  }
  uint8_t* write(int32_t y) const { return base + (ptrdiff_t)y * stride; }
};

// Walks the units [0, count) of a row in groups: blocks of `block` while at
// least `block` remain (more than `block` when strict), then single units.
// fn(first, size) computes a whole group before writing any of it.
template <typename Fn>
inline void forGroups(int32_t count, int32_t block, bool strict, Fn fn) {
  int32_t i = 0;
  while (i < count) {
    const int32_t left = count - i;
    const int32_t g = (strict ? left > block : left >= block) ? block : 1;
    fn(i, g);
    i += g;
  }
}

inline uint8_t saturate255(int32_t v) { return v > 255 ? (uint8_t)255 : (uint8_t)(v < 0 ? 0 : v); }

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Luma of a row: byte x for 4:2:0; for packed 4:2:2 the first or second luma
// byte of macro-pixel x / 2.
struct LumaBytes {
  int32_t first;
  int32_t second;
  bool packed;
  ptrdiff_t at(int32_t x) const { return packed ? 4 * (ptrdiff_t)(x >> 1) + ((x & 1) ? second : first) : x; }
};

// The packed orders that the interior kernels serve: luma at byte 0 or 1 of
// the macro-pixel (YUYV, YVYU, UYVY, VYUY).
inline bool servedPackedOrder(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_YUV422_YUYV || f == KEL_COM_PF_YUV422_YVYU || f == KEL_COM_PF_YUV422_UYVY ||
         f == KEL_COM_PF_YUV422_VYUY;
}

inline bool isPacked422(kel_com_PixelFormat f) { return f >= KEL_COM_PF_YUV422_YUYV && f <= KEL_COM_PF_YUV422_VUYY; }

inline LumaBytes packedLuma(kel_com_PixelFormat f) {
  int32_t y0 = 0, y1 = 2, u = 1, v = 3;
  kel_com_PixelFormat_getYuv422Order(&y0, &y1, &u, &v, f);
  return LumaBytes{y0, y1, true};
}

// Level-stage output: the centre with weight 3 and n neighbours weighed by
// the map against the reference.
inline uint8_t levelMean(const kel_com_PlaneSmootherJob* job, int32_t c, int32_t ref, const int32_t* n, int32_t count) {
  int32_t wsum = 3;
  int32_t sum = 3 * c;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t w = job->weightMap[absDiff(n[k], ref)];
    wsum += w;
    sum += w * n[k];
  }
  return saturate255((job->reciprocals[wsum] * sum + 16384) >> 15);
}

inline Rows lumaRows(const kel_com_PlaneSmootherJob* job) {
  return Rows{job->dst->plane[0], job->dst->stride[0], job->seam};
}

}  // namespace kel_com_smoother

#endif  // KEL_COMMON_FILTER_PLANE_SMOOTHER_ROWS_H
