// Test images with guard bytes: every plane row is followed by padding and the
// whole block framed, all pre-filled with a marker, so a test can tell exactly
// which bytes a kernel wrote.
#ifndef KEL_TESTS_COMMON_IMAGE_FORMAT_TEST_UTIL_H
#define KEL_TESTS_COMMON_IMAGE_FORMAT_TEST_UTIL_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/image/image.h"
#include "common/image/pixel_format.h"

namespace kel_test {

constexpr uint8_t kGuard = 0xA5;

// An image of a format with caller planes: each row of plane p has the
// layout's row bytes plus `pad` guard bytes, and `frame` guard bytes sit before
// and after each plane.
struct GuardedImage {
  kel_com_Image img;
  std::vector<uint8_t> block[3];
  int64_t rowBytes[3] = {0, 0, 0};
  int64_t rows[3] = {0, 0, 0};
  int32_t pad = 0;
  static constexpr int kFrame = 64;

  GuardedImage(int32_t w, int32_t h, kel_com_PixelFormat f, int32_t padBytes = 7,
               uint8_t fill = kGuard)
      : pad(padBytes) {
    kel_com_Image_init(&img, nullptr);
    const kel_com_image::Geometry g = kel_com_image::computeGeometry(w, h, f);
    const int n = kel_com_image::planeCount(f);
    kel_com_ImagePlanes d;
    memset(&d, 0, sizeof(d));
    void* ptr[3] = {nullptr, nullptr, nullptr};
    int32_t stride[3] = {0, 0, 0};
    for (int p = 0; p < n; ++p) {
      rowBytes[p] = static_cast<int64_t>(g.rowBytes[p]);
      rows[p] = static_cast<int64_t>(g.rows[p]);
      stride[p] = static_cast<int32_t>(rowBytes[p] + pad);
      block[p].assign(static_cast<size_t>(2 * kFrame + stride[p] * rows[p]), fill);
      ptr[p] = block[p].data() + kFrame;
    }
    if (n == 1) d.one.plane[0] = ptr[0], d.one.stride[0] = stride[0];
    if (n == 2)
      for (int p = 0; p < 2; ++p) d.two.plane[p] = ptr[p], d.two.stride[p] = stride[p];
    if (n == 3)
      for (int p = 0; p < 3; ++p) d.three.plane[p] = ptr[p], d.three.stride[p] = stride[p];
    kel_com_Image_configure(&img, w, h, &d, f);
  }
  ~GuardedImage() { kel_com_Image_destroy(&img); }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  uint8_t* row(int p, int64_t y) { return img.plane[p] + y * img.stride[p]; }
  const uint8_t* row(int p, int64_t y) const { return img.plane[p] + y * img.stride[p]; }
  uint8_t& at(int p, int64_t y, int64_t byte) { return row(p, y)[byte]; }

  // Number of bytes outside [0, bytes) of rows [0, usedRows) of plane p that
  // no longer hold the guard marker.
  int64_t damagedGuards(int p, int64_t bytes, int64_t usedRows) const {
    int64_t bad = 0;
    const int64_t stride = img.stride[p];
    for (int64_t i = 0; i < static_cast<int64_t>(block[p].size()); ++i) {
      const int64_t off = i - kFrame;
      bool inside = false;
      if (off >= 0 && stride > 0) {
        const int64_t r = off / stride, c = off % stride;
        inside = r < usedRows && c < bytes;
      }
      if (!inside && block[p][static_cast<size_t>(i)] != kGuard) ++bad;
    }
    return bad;
  }
};

// Deterministic bytes for test images (a 32-bit LCG).
struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed) {}
  uint8_t next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  }
  void fill(GuardedImage& g, int p, int64_t bytes, int64_t rows) {
    for (int64_t y = 0; y < rows; ++y)
      for (int64_t x = 0; x < bytes; ++x) g.at(p, y, x) = next();
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_COMMON_IMAGE_FORMAT_TEST_UTIL_H
