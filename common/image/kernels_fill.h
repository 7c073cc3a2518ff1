// The one shape every fill of the library shares: each row of a plane gets a
// count of copies of a pattern of N bytes, and nothing past them is touched.
#ifndef KEL_COMMON_IMAGE_KERNELS_FILL_H
#define KEL_COMMON_IMAGE_KERNELS_FILL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/image/image.h"
#include "common/image/pixel_format.h"
#include "common/image/prim_simd.h"

namespace kel_com_image {

// Writes count copies of pattern[0..N) at the start of the row. The row is
// built by doubling the part already written, so a wide row takes a few
// memcpy calls whatever N is.
template <int N>
inline void fillRow(uint8_t* row, int64_t count, const uint8_t (&pattern)[N]) {
  if (count <= 0) return;
  if (N == 1) {
    memset(row, pattern[0], static_cast<size_t>(count));
    return;
  }
  const size_t total = static_cast<size_t>(count) * N;
  memcpy(row, pattern, N);
  size_t done = N;
  while (done < total) {
    const size_t chunk = done < total - done ? done : total - done;
    memcpy(row + done, row, chunk);
    done += chunk;
  }
}

// The same row with the 2- and 4-byte patterns stored a vector of copies at a
// time, the rest of the row by fillRow; a byte pattern is a memset already.
template <int N>
inline void fillPatternRow(uint8_t* row, int64_t count, const uint8_t (&pattern)[N]) {
  int64_t done = 0;
  if (N > 1 && count > 0) {
    uint32_t p = 0;
    for (int i = 0; i < N; ++i) p |= static_cast<uint32_t>(pattern[i]) << (8 * i);
    done = fillPatternRowVec(row, count, p, N);
  }
  fillRow<N>(row + done * N, count - done, pattern);
}

// Fills rows [0, rows) of a plane: the first row by pattern, the others by
// copying it.
template <int N>
inline void fillPlane(uint8_t* base, int32_t stride, int32_t rows, int64_t count,
                      const uint8_t (&pattern)[N]) {
  if (base == NULL || rows <= 0 || count <= 0) return;
  fillRow<N>(base, count, pattern);
  const size_t bytes = static_cast<size_t>(count) * N;
  for (int32_t r = 1; r < rows; ++r) {
    uint8_t* row = base + static_cast<ptrdiff_t>(r) * stride;
    if (N == 1)
      memset(row, pattern[0], bytes);
    else
      memcpy(row, base, bytes);
  }
}

// True when plane p of the image can take (or give) `rows` rows of `bytes`
// bytes: present, of a format whose layout rows are at least that wide and
// tall, with a stride that keeps the rows apart. Kernels check this before
// touching a plane, so a kernel handed an image of another family refuses it
// instead of running past its rows.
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
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t load16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t load32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_KERNELS_FILL_H
