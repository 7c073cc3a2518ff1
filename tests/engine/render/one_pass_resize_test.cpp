// The engine's one-pass bilinear resize on every instruction set built here:
// rows of an exact even reduction take the rounded 2x2 block mean, which must
// be the very bytes of the four-tap 7-bit formula that every other row uses.
// kel-test-labels: simd
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "engine/render/image_ops_parallel.h"
#include "tests/support/random_plane.h"
#include "tests/support/simd_testing.h"

namespace {

using Plane = kel_test::RandomPlane;

// The one-pass formula pixel by pixel: Q15 positions, edge columns blended
// vertically in Q15, inner pixels from four taps with 7-bit weights.
uint8_t onePassPixel(const Plane& s, int32_t D, int32_t Dh, int32_t i, int32_t j) {
  const int64_t step = static_cast<int64_t>(s.w) * 32768 / D;
  const int64_t start = static_cast<int64_t>(s.w - D) * 32768 / (2 * static_cast<int64_t>(D));
  const int64_t p = start + j * step;
  const int64_t pv = ((2 * static_cast<int64_t>(i) + 1) * s.h - Dh) * 32768 / (2 * static_cast<int64_t>(Dh));
  const int64_t ip = pv >> 15;
  const int32_t upper = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(ip, 0), s.h - 1));
  const int32_t lower = static_cast<int32_t>(std::min<int64_t>(pv < -32768 ? 0 : ip + 1, s.h - 1));
  const int32_t f = static_cast<int32_t>(pv & 0x7fff), fy = f >> 8;
  if (p < 0 || p >= (static_cast<int64_t>(s.w) - 1) * 32768) {
    const int32_t x = p < 0 ? 0 : s.w - 1;
    return static_cast<uint8_t>((f * s.at(x, lower) + (32768 - f) * s.at(x, upper) + 16384) >> 15);
  }
  const int32_t x = static_cast<int32_t>(p >> 15), fx = static_cast<int32_t>((p >> 8) & 127);
  const int32_t L = (128 - fx) * s.at(x, lower) + fx * s.at(x + 1, lower);
  const int32_t U = (128 - fx) * s.at(x, upper) + fx * s.at(x + 1, upper);
  return static_cast<uint8_t>((fy * L + (128 - fy) * U + 8192) >> 14);
}

// Exact even reductions both ways (the block-mean rows), across only, odd
// and wider factors, a non-integer ratio and an enlargement, on strided
// views of odd heights, without a scheduler.
TEST(OnePassResizeTest, BlockMeanRowsGiveTheFourTapBytes) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  struct Case {
    int32_t kx, ky;  // exact factors, 0: the size below plus the destination's
    int32_t sw, sh;
  };
  const Case cases[] = {{2, 2, 0, 0}, {4, 4, 0, 0}, {6, 6, 0, 0}, {8, 8, 0, 0}, {8, 3, 0, 0},
                        {3, 2, 0, 0}, {10, 10, 0, 0}, {0, 0, 101, 37}, {0, 0, -1, 1}};
  kel_test::forEachSimdTarget([&] {
    for (const Case& c : cases) {
      for (int32_t dw = 1; dw <= 67; dw += (dw < 20 ? 1 : 7)) {
        for (int32_t dh : {1, 3, 5}) {
          const int32_t sw = c.kx ? c.kx * dw : c.sw + dw, sh = c.ky ? c.ky * dh : c.sh + dh;
          if (sw < 1 || sh < 1) continue;
          SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
          Plane src(&ctx, sw, sh, 3, static_cast<uint32_t>(sw * 131 + sh));
          Plane dst(&ctx, dw, dh, 5, 1);
          const std::vector<uint8_t> before = dst.bytes;
          ASSERT_EQ(kel_vc_ImageOps_resizeUint8OnePass(nullptr, &dst.img, &src.img), KEL_COM_OK);
          for (int32_t i = 0; i < dh; ++i) {
            for (int32_t j = 0; j < dw; ++j) ASSERT_EQ(dst.at(j, i), onePassPixel(src, dw, dh, i, j)) << j << "," << i;
            for (int32_t j = dw; j < dst.stride; ++j) ASSERT_EQ(dst.at(j, i), before[static_cast<size_t>(i) * dst.stride + j]);
          }
        }
      }
    }
  });
}

}  // namespace
