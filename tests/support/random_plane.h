// A plane of random bytes (8-bit samples, or interleaved 8-bit pairs) over a
// test-owned buffer with a padded stride, wrapped as an image: the padding
// shows any write past a row.
#ifndef KEL_TESTS_SUPPORT_RANDOM_PLANE_H
#define KEL_TESTS_SUPPORT_RANDOM_PLANE_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"

namespace kel_test {

struct RandomPlane {
  int32_t w, h, channels, stride;
  std::vector<uint8_t> bytes;
  kel_com_Image img;
  RandomPlane(kel_com_MemCtx* ctx, int32_t width, int32_t height, int32_t pad, uint32_t seed,
              kel_com_PixelFormat format = KEL_COM_PF_UINT8)
      : w(width),
        h(height),
        channels(format == KEL_COM_PF_UINT88 ? 2 : 1),
        stride(width * channels + pad),
        bytes(static_cast<size_t>(stride) * height) {
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    kel_com_Image_init(&img, ctx);
    kel_com_ImagePlanes p{};
    p.one.plane[0] = bytes.data();
    p.one.stride[0] = stride;
    EXPECT_EQ(kel_com_Image_configure(&img, w, h, &p, format), KEL_COM_OK);
  }
  ~RandomPlane() { kel_com_Image_destroy(&img); }
  RandomPlane(const RandomPlane&) = delete;
  RandomPlane& operator=(const RandomPlane&) = delete;
  // Sample c of pixel x in row y.
  int32_t at(int32_t x, int32_t y, int32_t c = 0) const {
    return bytes[static_cast<size_t>(y) * stride + x * channels + c];
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_RANDOM_PLANE_H
