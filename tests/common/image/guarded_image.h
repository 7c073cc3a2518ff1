// Test images over caller memory whose rows are followed by guard bytes, so a
// kernel that writes past a row (or a plane) is caught by content, and reads
// past a plane by the address sanitizer (the buffer ends at the last row).
#ifndef KEL_TESTS_COMMON_IMAGE_GUARDED_IMAGE_H
#define KEL_TESTS_COMMON_IMAGE_GUARDED_IMAGE_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "common/image/image.h"
#include "common/image/pixel_format.h"

namespace kel_test {

constexpr uint8_t kGuard = 0xA5;

struct GuardedImage {
  kel_com_Image img;
  std::vector<std::unique_ptr<uint8_t[]>> planes;
  int64_t rowBytes[3] = {0, 0, 0};
  int64_t rows[3] = {0, 0, 0};
  int32_t pad;

  // pad extra bytes after each row; every byte starts as kGuard.
  GuardedImage(int32_t w, int32_t h, int format, int32_t pad_ = 3) : pad(pad_) {
    memset(&img, 0, sizeof img);
    const kel_com_PixelFormat f = static_cast<kel_com_PixelFormat>(format);
    img.width = w, img.height = h, img.format = f, img.external = 1;
    const int n = kel_com_PixelFormat_getPlaneCount(f);
    const kel_com_SizeQuery rb[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                     KEL_COM_SIZE_PLANE2_ROW_BYTES};
    const kel_com_SizeQuery rq[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS,
                                     KEL_COM_SIZE_PLANE2_ROWS};
    for (int p = 0; p < n; ++p) {
      rowBytes[p] = kel_com_PixelFormat_getSize(w, h, f, rb[p]);
      rows[p] = kel_com_PixelFormat_getSize(w, h, f, rq[p]);
      const size_t size = static_cast<size_t>((rowBytes[p] + pad) * rows[p]);
      planes.emplace_back(new uint8_t[size == 0 ? 1 : size]);
      memset(planes.back().get(), kGuard, size == 0 ? 1 : size);
      img.plane[p] = planes.back().get();
      img.stride[p] = static_cast<int32_t>(rowBytes[p] + pad);
    }
  }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  uint8_t* row(int p, int32_t y) { return img.plane[p] + static_cast<ptrdiff_t>(y) * img.stride[p]; }
  uint16_t get16(int p, int32_t x, int32_t y) {
    const uint8_t* q = row(p, y) + 2 * x;
    return static_cast<uint16_t>(q[0] | q[1] << 8);
  }
  void set16(int p, int32_t x, int32_t y, uint32_t v) {
    uint8_t* q = row(p, y) + 2 * x;
    q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t get32(int p, int32_t word, int32_t y) {
    const uint8_t* q = row(p, y) + 4 * word;
    return q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
  }
  // Bytes from `from` to the end of each row of plane p (the padding when
  // from is the row width) still hold the guard.
  bool guardsIntact(int p, int64_t from = -1) {
    if (from < 0) from = rowBytes[p];
    for (int64_t y = 0; y < rows[p]; ++y)
      for (int64_t b = from; b < img.stride[p]; ++b)
        if (row(p, static_cast<int32_t>(y))[b] != kGuard) return false;
    return true;
  }
  // Zeroes the row bytes of every plane (the guards after them stay), for
  // writers that OR samples into place.
  void zeroRows() {
    for (size_t p = 0; p < planes.size(); ++p)
      for (int64_t y = 0; y < rows[p]; ++y) memset(row(static_cast<int>(p), static_cast<int32_t>(y)), 0, static_cast<size_t>(rowBytes[p]));
  }
  bool allGuardsIntact() {
    for (size_t p = 0; p < planes.size(); ++p)
      if (!guardsIntact(static_cast<int>(p))) return false;
    return true;
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_COMMON_IMAGE_GUARDED_IMAGE_H
