// Shared fixtures of the box, sharpening and Laplacian filter tests: owned test
// images filled from a seed, an operation context with or without a pool, and
// a byte comparison of whole planes.
#ifndef KEL_TESTS_COMMON_FILTER_BOX_TESTING_H
#define KEL_TESTS_COMMON_FILTER_BOX_TESTING_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/pools.h"

namespace kel_box_test {

struct Img {
  explicit Img(kel_com_MemCtx* ctx) { kel_com_Image_init(&i, ctx); }
  Img(kel_com_MemCtx* ctx, int w, int h, int format) : Img(ctx) {
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&i, w, h, nullptr, static_cast<kel_com_PixelFormat>(format)));
  }
  ~Img() { kel_com_Image_destroy(&i); }
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  // Bytes of every plane, row by row without padding.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    const uint32_t size = kel_com_PixelFormat_getSize(i.width, i.height, i.format, KEL_COM_SIZE_TOTAL);
    out.assign(i.plane[0], i.plane[0] + size);  // owned images are one tight block
    return out;
  }
  kel_com_Image i;
};

inline void fillRandom(kel_com_Image* img, uint32_t seed) {
  std::mt19937 gen(seed);
  const uint32_t size = kel_com_PixelFormat_getSize(img->width, img->height, img->format, KEL_COM_SIZE_TOTAL);
  for (uint32_t k = 0; k < size; ++k) img->plane[0][k] = static_cast<uint8_t>(gen());
}

// The context of a test: no pool, or a started pool of three workers.
struct Ops {
  explicit Ops(bool withPool) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_ImageOps_init(&ops, &ctx);
    if (withPool) {
      pool.reset(new kel_test::Pool(&ctx, 3, 16));
      kel_com_ImageOps_setThreadPool(&ops, &pool->p);
    }
  }
  ~Ops() { kel_com_ImageOps_destroy(&ops); }
  kel_com_MemCtx ctx;
  kel_com_ImageOps ops;
  std::unique_ptr<kel_test::Pool> pool;
};

}  // namespace kel_box_test

#endif  // KEL_TESTS_COMMON_FILTER_BOX_TESTING_H
