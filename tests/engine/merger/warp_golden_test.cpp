// kel-test-labels: simd
// The projective warp and the row filters keep, on every instruction set
// this machine runs, the bytes their scalar rows gave: digests of fixed
// pseudo-random UINT8 and NV12 frames warped under transforms that take
// every path (8-pixel groups with a level or slightly rising row, single
// pixels for a falling one, wide and narrow steps, the borders and a
// perspective), of the samplers called directly, and of rows filtered by
// seven- and five-tap kernels (symmetric and not, large taps that reach the
// 16-bit bounds).
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "engine/merger/warp.h"
#include "merger_test_util.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

uint64_t warpDigest(kel_com_PixelFormat f) {
  const double transforms[][9] = {
      {1, 0, 2.3, 0, 1, 1.7, 0, 0, 1},                         // level rows: groups
      {1.002, 0.003, -2.5, -0.003, 1.001, 1.75, 1e-7, 0, 1},   // falling rows: single pixels
      {0.999, -0.004, 1.5, 0.004, 1.0, -0.5, 0, 0, 1},         // rising rows
      {1.6, 0.05, -3, -0.02, 1.4, 2, 0, 0, 1},                 // wide steps
      {0.7, 0.01, 9, 0.0, 0.72, 3, 0, 0, 1},                   // narrow steps
      {1.01, 0.02, -20, 0.01, 0.98, -4, 2e-4, 1e-4, 1},        // perspective past the borders
      {1, 0, 0, 0, 1, 0, 0, 0, 1},                             // identity
  };
  const int sizes[][2] = {{67, 10}, {130, 8}, {333, 12}, {600, 20}};
  kel_test::Fnv h;
  uint32_t seed = 1;
  for (const auto& sz : sizes) {
    for (const auto& m : transforms) {
      Img dst(sz[0], sz[1], f), src(sz[0], sz[1], f);
      dst.random(seed++);
      src.random(seed++);
      kel_vc_Transform T;
      kel_vc_Transform_setIdentity(&T);
      for (int i = 0; i < 9; ++i) T.m[i] = m[i];
      EXPECT_EQ(0u, kel_vc_Warp_projectiveScheduled(nullptr, nullptr, dst.get(), src.get(), &T));
      h.add(dst.all());
    }
  }
  return h.h;
}

// The samplers alone, from starts and steps of every kind, rows of 1 to 67.
uint64_t samplerDigest() {
  struct Walk {
    int32_t x, y, dx, dy;
  };
  const Walk walks[] = {
      {3 << 15 | 0x1234, 1 << 15 | 0x0800, 0x8000 + 77, 0},    {2 << 15 | 0x4000, 2 << 15 | 0x7000, 0x8000 - 300, 40},
      {5 << 15, 3 << 15 | 0x100, 0x8000 + 333, -97},           {9 << 15 | 0x2345, 4 << 15, 0x6000 + 11, -1500},
      {1 << 15, 1 << 15, 2 * 0x8000 + 5, 3},                   {1 << 15, 1 << 15 | 0x10, 0x4000 + 5, 600},
      {0, 0, 0x8000, 0},                                       {2 << 15 | 0x7fff, 2 << 15 | 0x7f80, 0x7fff, 1},
  };
  Img luma(97, 7, KEL_COM_PF_UINT8), chroma(49, 7, KEL_COM_PF_UINT88);
  luma.random(77);
  chroma.random(78);
  kel_test::Fnv h;
  std::vector<uint8_t> out(140);
  for (const Walk& w : walks) {
    for (int32_t n = 1; n <= 67; ++n) {
      kel_vc_Warp_sampleRowFast(out.data(), n, luma.get(), w.x, w.y, w.dx, w.dy);
      h.add(out.data(), n);
      kel_vc_Warp_sampleRowBounded(out.data(), n, luma.get(), w.x, w.y, w.dx, w.dy);
      h.add(out.data(), n);
      kel_vc_Warp_sampleChromaRow(out.data(), 2 * (n / 2 + 1), chroma.get(), w.x, w.y, w.dx, w.dy);
      h.add(out.data(), 2 * (n / 2 + 1));
    }
  }
  return h.h;
}

uint64_t filterDigest() {
  const int16_t kernels[][7] = {
      {100, 1200, 4500, 13000, 4500, 1200, 100},    // a Gaussian in Q15
      {0, 0, 0, 1024, 0, 0, 0},                     // identity in Q5
      {-3000, 7000, -12000, 32767, 9000, -200, 5},  // not symmetric: the edges read every tap
      {32767, 32767, 32767, 32767, 32767, 32767, 32767},  // saturates
      {-32768, -32768, -32768, -32768, -32768, -32768, -32768},
  };
  std::mt19937 g(91);
  std::vector<uint8_t> in(300);
  for (uint8_t& v : in) v = static_cast<uint8_t>(g());
  std::vector<int16_t> out(300);
  kel_test::Fnv h;
  for (const auto& k : kernels) {
    for (int32_t n : {7, 8, 9, 10, 11, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 63, 64, 67, 255, 300}) {
      EXPECT_EQ(0u, kel_vc_Rows_filter7(out.data(), in.data(), n, k + 3));
      h.add(out.data(), 2 * n);
      EXPECT_EQ(0u, kel_vc_Rows_filter5(out.data(), in.data(), n, k + 3));
      h.add(out.data(), 2 * n);
    }
  }
  return h.h;
}

TEST(WarpGolden, SameBytesAsTheScalarRowsGave) {
  kel_test::forEachSimdTarget([&] {
    EXPECT_EQ(warpDigest(KEL_COM_PF_UINT8), 0x821f158ddb56a88cull);
    EXPECT_EQ(warpDigest(KEL_COM_PF_YUV420_SEMIPLANAR), 0xd1ab396cacd06506ull);
    EXPECT_EQ(samplerDigest(), 0x41b563eb82648b2eull);
    EXPECT_EQ(filterDigest(), 0xc85c9f9e7807a55bull);
  });
}

}  // namespace
