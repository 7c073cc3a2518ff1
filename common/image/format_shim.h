// TEMPORARY stand-in for the shared kernel helpers (kernels_fill.h,
// kernels_color.h, kernels_luma.h) until they land; removed on merge.
#ifndef KEL_COMMON_IMAGE_FORMAT_SHIM_H
#define KEL_COMMON_IMAGE_FORMAT_SHIM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"

namespace kel_com_image {

constexpr int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

template <int N>
inline void fillRow(uint8_t* row, int64_t count, const uint8_t (&pattern)[N]) {
  if (count <= 0) return;
  const size_t total = static_cast<size_t>(count) * N;
  memcpy(row, pattern, N);
  size_t done = N;
  while (done < total) {
    const size_t chunk = done < total - done ? done : total - done;
    memcpy(row + done, row, chunk);
    done += chunk;
  }
}
template <int N>
inline void fillPlane(uint8_t* base, int32_t stride, int32_t rows, int64_t count,
                      const uint8_t (&pattern)[N]) {
  if (base == NULL || rows <= 0 || count <= 0) return;
  fillRow<N>(base, count, pattern);
  const size_t bytes = static_cast<size_t>(count) * N;
  for (int32_t r = 1; r < rows; ++r) memcpy(base + static_cast<ptrdiff_t>(r) * stride, base, bytes);
}
inline bool planeHolds(const kel_com_Image* img, int p, uint64_t bytes, int64_t rows) {
  if (img == NULL || img->width < 0 || img->height < 0 || !isValidFormat(img->format)) return false;
  if (bytes == 0 || rows <= 0) return true;
  if (img->plane[p] == NULL) return false;
  const Geometry g = computeGeometry(img->width, img->height, img->format);
  if (g.rowBytes[p] < bytes || g.rows[p] < static_cast<uint64_t>(rows)) return false;
  return rows == 1 || img->stride[p] >= static_cast<int64_t>(bytes);
}
inline void store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t load16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t load32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint8_t* rowOf(const kel_com_Image* img, int p, int32_t y) {
  return img->plane[p] + static_cast<ptrdiff_t>(y) * img->stride[p];
}
inline kel_com_Status checkPair(const kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL || src->width < 0 || src->height < 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width != src->width || dst->height != src->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}
inline kel_com_Status lumaCheck(const kel_com_Image* dst, const kel_com_Image* src,
                                const kel_com_Rect* rect, int32_t step) {
  if (dst == NULL || src == NULL || rect == NULL || step <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect->x0 < 0 || rect->y0 < 0 || rect->x1 < rect->x0 || rect->y1 < rect->y0 ||
      rect->x1 > src->width || rect->y1 > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect->x1 > rect->x0 && rect->y1 > rect->y0 && src->plane[0] == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}
inline kel_com_Status lumaCreate(kel_com_Image* dst, const kel_com_Rect* rect, int32_t step) {
  const kel_com_Status st = kel_com_Image_create(dst, (rect->x1 - rect->x0) / step,
                                                 (rect->y1 - rect->y0) / step, NULL, KEL_COM_PF_UINT8);
  if (kel_com_Status_isFailure(st) || dst->plane[0] == NULL) return KEL_COM_ERROR_NO_MEMORY;
  return KEL_COM_OK;
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_FORMAT_SHIM_H
