// kel-test-labels: simd
// Warp-and-blend keeps, on every instruction set this machine runs, the bytes
// its scalar rows gave: digests of fixed pseudo-random canvases, frames and
// weight maps blended under transforms that take every path (8-pixel groups
// with a level or slightly rising row, single pixels for a falling one, wide
// steps, the frame's borders and a perspective).
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>

#include "engine/merger/warp_blend.h"
#include "merger_test_util.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

uint64_t blendDigest(bool scalarVariant) {
  const double transforms[][9] = {
      {1, 0, 2.3, 0, 1, 1.7, 0, 0, 1},                  // level rows: groups
      {1.002, 0.003, -2.5, -0.003, 1.001, 1.75, 1e-7, 0, 1},  // falling rows: single pixels
      {0.999, -0.004, 1.5, 0.004, 1.0, -0.5, 0, 0, 1},  // rising rows
      {1.6, 0.05, -3, -0.02, 1.4, 2, 0, 0, 1},          // wide steps
      {0.7, 0.01, 9, 0.0, 0.72, 3, 0, 0, 1},            // narrow steps
      {1.01, 0.02, -20, 0.01, 0.98, -4, 2e-4, 1e-4, 1}, // perspective past the borders
  };
  const int sizes[][2] = {{67, 10}, {130, 8}, {333, 12}, {600, 20}};
  kel_test::Fnv h;
  uint32_t seed = 1;
  for (const auto& sz : sizes) {
    for (const auto& m : transforms) {
      Img canvas(sz[0], sz[1], KEL_COM_PF_YUV420_SEMIPLANAR), frame(sz[0] + 3, sz[1] + 2, KEL_COM_PF_YUV420_SEMIPLANAR);
      Img map(sz[0] / 4 + 1, sz[1] / 4 + 1, KEL_COM_PF_UINT8);
      canvas.random(seed++);
      frame.random(seed++);
      std::mt19937 g(seed++);
      map.each(0, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(g() % 129); });
      kel_vc_Transform T;
      kel_vc_Transform_setIdentity(&T);
      for (int i = 0; i < 9; ++i) T.m[i] = m[i];
      const kel_com_Status st =
          (scalarVariant ? kel_vc_Warp_blendIntoCanvasScalar : kel_vc_Warp_blendIntoCanvas)(
              nullptr, nullptr, canvas.get(), frame.get(), &T, map.get());
      EXPECT_EQ(0u, st);
      h.add(canvas.all());
    }
  }
  return h.h;
}

TEST(WarpBlendGolden, SameBytesAsTheScalarRowsGave) {
  kel_test::forEachSimdTarget([&] {
    EXPECT_EQ(blendDigest(false), 0x9ac53a2ca565b5ddull);
    EXPECT_EQ(blendDigest(true), 0x75f14234c36297fcull);
  });
}

}  // namespace
