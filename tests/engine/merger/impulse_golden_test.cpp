// kel-test-labels: simd
// The two impulse suppressions, the noise reduction's row filter and the
// post-filter's pre-pass, keep on every instruction set this machine runs
// the bytes their pixel-by-pixel forms gave: one digest per width over
// heights 1 to 7 and a taller one, strengths from 0 to 255 and maps of
// random, all-or-nothing and small values, on scenes of ramps, noise and
// bright and dark specks (Mersenne Twister, seeded per case). A width prints
// its digest when it fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <random>

#include "engine/merger/denoise.h"
#include "engine/merger/post_filter.h"
#include "merger_test_util.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

// Ramps with noise, specks one pixel in about eleven.
void scene(Img& img, int plane, uint32_t seed) {
  std::mt19937 g(seed);
  img.each(plane, [&](uint8_t& v, int32_t x, int32_t y) {
    const uint32_t r = g();
    int32_t s = 50 + (x * 7 + y * 13) % 120 + static_cast<int32_t>(r % 21) - 10;
    if ((r >> 8) % 11 == 0) s = (r >> 16) & 1 ? 250 - static_cast<int32_t>((r >> 20) % 8) : (r >> 20) % 8;
    v = static_cast<uint8_t>(s);
  });
}

// 0: random, 1: patches of 0 and 255, 2: small values.
void mapOf(Img& map, int kind, uint32_t seed) {
  std::mt19937 g(seed);
  map.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    const uint32_t r = g();
    v = static_cast<uint8_t>(kind == 0 ? r >> 24 : (kind == 1 ? (((x / 5) + (y / 3)) % 2 ? 255 : 0) : r % 4));
  });
}

constexpr int32_t kHeights[] = {1, 2, 3, 4, 5, 6, 7, 29};

uint64_t mergeDigest(int32_t w) {
  kel_test::Fnv h;
  for (int32_t H : kHeights)
    for (double strength : {0.0, 1.0, 3.0, 255.0})
      for (int kind = 0; kind < 3; ++kind) {
        const uint32_t seed = static_cast<uint32_t>(w * 1000 + H * 10 + kind);
        Img src(w, H, KEL_COM_PF_UINT8), dst(w, H, KEL_COM_PF_UINT8), map(w, H, KEL_COM_PF_UINT8);
        scene(src, 0, seed);
        dst.fill(0, 0x33);
        mapOf(map, kind, seed + 1);
        EXPECT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_impulseRows(nullptr, dst.get(), src.get(), map.get(), strength));
        h.add(dst.all());
      }
  return h.h;
}

// The pre-pass alone: no passes, no detail, chroma unchanged. Gain 256 runs
// the pre-pass with gain 0.
uint64_t postDigest(int32_t w) {
  kel_test::Fnv h;
  kel_vc_PostFilter f;
  kel_vc_PostFilter_init(&f, nullptr);
  for (int32_t H : {2, 4, 6, 30})
    for (int32_t gain : {256, 1, 7, 255})
      for (int kind = 0; kind < 3; ++kind) {
        const uint32_t seed = static_cast<uint32_t>(w * 1000 + H * 10 + kind);
        Img src(w, H, KEL_COM_PF_YUV420_SEMIPLANAR), dst(w, H, KEL_COM_PF_YUV420_SEMIPLANAR),
            map((w >> 3) + 1, (H >> 3) + 1, KEL_COM_PF_UINT8);
        scene(src, 0, seed);
        src.fill(1, 128), dst.fill(0, 0x33), dst.fill(1, 0x33);
        mapOf(map, kind, seed + 1);
        kel_vc_PostFilterParams p = {};
        p.impulseGain = gain, p.chromaGain = 1024;
        EXPECT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&f, dst.get(), src.get(), map.get(), &p));
        h.add(dst.bytesOf(0));
      }
  return h.h;
}

using Golden = kel_test::WidthDigest;
using kel_test::expectWidthDigestsOnEveryTarget;

TEST(ImpulseGolden, NoiseReductionRowsKeepTheirBytes) {
  const Golden table[] = {
      {5, 0x23cd1da863ed43eeull},  {12, 0x59f5727ddc5672f4ull}, {13, 0xcc5a0f3aeb33a16cull},
      {20, 0xf0ffb6df50e5525aull}, {21, 0xb8afe1acfbfd4c76ull}, {28, 0xf52fd1f42fa62874ull},
      {67, 0x3cdae92844314ab7ull}, {130, 0x84486263cecc489bull},
  };
  expectWidthDigestsOnEveryTarget(table, mergeDigest);
}

TEST(ImpulseGolden, PostFilterPrePassKeepsItsBytes) {
  const Golden table[] = {
      {6, 0xb9872fd66868aa06ull},  {12, 0x6e728cf6972113beull}, {14, 0x2c855a4d25082261ull},
      {20, 0x328e6e0ce43ae729ull}, {22, 0xcca7e5b54d778614ull}, {28, 0x50cecd7713768c92ull},
      {68, 0x40e67f9921f48859ull}, {130, 0xb92acce5d8628c52ull},
  };
  expectWidthDigestsOnEveryTarget(table, postDigest);
}

}  // namespace
