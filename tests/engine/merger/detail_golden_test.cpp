// kel-test-labels: simd
// The difference-of-Gaussians detail filters and the band measure keep on
// every instruction set this machine runs the bytes their pixel-by-pixel
// forms gave: one digest per width over heights 1, 2, 5 and 19, sigma pairs
// from the identity kernel to wide blurs, strengths from negative to far past
// the 16-bit lanes' range, coring and gain maps of random, all-or-nothing and
// small values, on scenes of ramps, noise and hard 0/255 edges (Mersenne
// Twister, seeded per case). A width prints its digest when it fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <random>

#include "engine/merger/detail.h"
#include "engine/merger/warp.h"
#include "merger_test_util.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

// Ramps with noise; every fifth column band a hard edge of 0 and 255, so
// that differences of blurs reach the lanes' saturation.
void scene(Img &img, uint32_t seed) {
  std::mt19937 g(seed);
  img.each(0, [&](uint8_t &v, int32_t x, int32_t y) {
    const uint32_t r = g();
    int32_t s = 40 + (x * 9 + y * 5) % 160 + static_cast<int32_t>(r % 31) - 15;
    if ((x / 3 + y / 2) % 5 == 0) s = ((x + y) & 1) ? 255 : 0;
    v = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
  });
}

// 0: random, 1: patches of 0 and 255, 2: small values.
void mapOf(Img &map, int kind, uint32_t seed) {
  std::mt19937 g(seed);
  map.each(0, [&](uint8_t &v, int32_t x, int32_t y) {
    const uint32_t r = g();
    v = static_cast<uint8_t>(kind == 0 ? r >> 24 : (kind == 1 ? (((x / 5) + (y / 3)) % 2 ? 255 : 0) : r % 4));
  });
}

struct Params {
  double sigmaA, sigmaB, strength, coring;
};
// Identity kernel B, the finishing's and the intake's kinds of pair, a wide
// one, negative and huge strengths.
constexpr Params kParams[] = {
    {0.6, 0.1, 256, 0.0},  {0.6, 0.1, 256, 1.0}, {0.99, 0.7, 37, 0.3},    {2.5, 0.7, 5000, 0.5},
    {0.7, 1.8, -100, 0.0}, {1.2, 3.0, 700, 2.0}, {0.2, 0.6, 100000, 0.0}, {3.0, 0.4, 1, 0.1},
};
constexpr int32_t kHeights[] = {1, 2, 5, 19};

enum Op { kEnhance7, kMapped7, kMapped5, kEnhance5, kEnergy };

uint64_t digest(Op op, int32_t w) {
  kel_test::Fnv h;
  for (int32_t H : kHeights)
    for (size_t p = 0; p < sizeof(kParams) / sizeof(kParams[0]); ++p) {
      const Params &q = kParams[p];
      const uint32_t seed = static_cast<uint32_t>(w * 1000 + H * 10 + p);
      Img src(w, H, KEL_COM_PF_UINT8), dst(w, H, KEL_COM_PF_UINT8), map(w, H, KEL_COM_PF_UINT8);
      scene(src, seed);
      dst.fill(0, 0x33);
      mapOf(map, static_cast<int>(p % 3), seed + 1);
      kel_com_Status st = KEL_COM_OK;
      int32_t sum = 0;
      switch (op) {
        case kEnhance7:
          st = kel_vc_Detail_enhance7(nullptr, nullptr, dst.get(), src.get(), q.sigmaA, q.sigmaB, q.strength);
          break;
        case kMapped7:
          st = kel_vc_Detail_enhanceMapped7(nullptr, nullptr, dst.get(), src.get(), map.get(), q.sigmaA, q.sigmaB,
                                            q.strength, q.coring);
          break;
        case kMapped5:
          st = kel_vc_Detail_enhanceMapped5(nullptr, nullptr, dst.get(), src.get(), map.get(), q.sigmaA, q.sigmaB,
                                            q.strength, q.coring);
          break;
        case kEnhance5:
          st = kel_vc_Detail_enhance5(nullptr, nullptr, dst.get(), src.get(), q.sigmaA, q.sigmaB, q.strength, q.coring);
          break;
        case kEnergy:
          st = kel_vc_Detail_bandEnergy(nullptr, nullptr, &sum, src.get(), q.sigmaA, q.sigmaB);
          break;
      }
      EXPECT_EQ(KEL_COM_OK, st);
      if (op == kEnergy) {
        for (int b = 0; b < 4; ++b) h.word((static_cast<uint32_t>(sum) >> (8 * b)) & 0xFF);
      } else {
        h.add(dst.all());
      }
    }
  return h.h;
}

using Golden = kel_test::WidthDigest;
using kel_test::expectWidthDigestsOnEveryTarget;

// The seven- and five-tap row filters the detail filters run on every row:
// the kernels of a few sigmas (the identity's centre stored as -32768) and
// random taps large enough to saturate, over rows of noise and hard edges.
uint64_t rowDigest(int32_t w) {
  kel_test::Fnv h;
  std::mt19937 g(static_cast<uint32_t>(w));
  std::vector<uint8_t> in(w);
  std::vector<int16_t> out(w);
  for (int trial = 0; trial < 24; ++trial) {
    for (int32_t x = 0; x < w; ++x) in[x] = static_cast<uint8_t>(trial % 3 == 0 ? ((g() >> 8) & 1) * 255 : g() >> 24);
    int16_t t[7];
    if (trial < 8) {
      kel_vc_Detail_makeKernel(t, (const double[]){0.1, 0.6, 0.99, 3.0}[trial % 4], trial >= 4);
    } else {
      for (int16_t& v : t) v = static_cast<int16_t>(g() >> 16);
      if (trial % 4 == 0) t[3] = -32768;
    }
    for (int five = 0; five < 2; ++five) {
      EXPECT_EQ(KEL_COM_OK, (five ? kel_vc_Rows_filter5 : kel_vc_Rows_filter7)(out.data(), in.data(), w, t + 3));
      for (int16_t v : out) h.word(static_cast<uint16_t>(v));
    }
  }
  return h.h;
}

TEST(DetailGolden, RowFiltersKeepTheirSamples) {
  const Golden table[] = {
      {7, 0x71abe014d5c8465aull}, {8, 0x7e449dba6a44d8a0ull}, {9, 0x5f500f9d7a14b7d5ull},
      {16, 0x8c357e9d43677701ull}, {23, 0xd249aaace4b9838dull}, {33, 0xe98378e9f80e0677ull},
      {67, 0x94bd53feaee96b54ull}, {130, 0x058b916977a2bcfcull},
  };
  expectWidthDigestsOnEveryTarget(table, rowDigest);
}

TEST(DetailGolden, Enhance7KeepsItsBytes) {
  const Golden table[] = {
      {7, 0xe0a3feb117751c9dull},  {8, 0x7e56511c338cba99ull},   {9, 0x6487496220d260daull},
      {16, 0x86a4c6e52f01bbf7ull}, {23, 0xc3ea0638ec013710ull},  {33, 0x89884a7fe82e86c3ull},
      {67, 0x01fc3171501ce670ull}, {130, 0x8ebeaeedb9f795f7ull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return digest(kEnhance7, w); });
}

TEST(DetailGolden, Mapped7KeepsItsBytes) {
  const Golden table[] = {
      {7, 0x01a95bf4c3deecfcull},  {8, 0xb5e26c6ce1874b13ull},   {9, 0x4ab75fe94ef0888aull},
      {16, 0xffa293f586b1b749ull}, {23, 0x988464c46574319dull},  {33, 0x58d6719a06cdbd33ull},
      {67, 0xec48ea25a14d93beull}, {130, 0x1c533115362240a8ull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return digest(kMapped7, w); });
}

TEST(DetailGolden, Mapped5KeepsItsBytes) {
  const Golden table[] = {
      {7, 0x9a421875590a113cull},  {8, 0xc82b80df4690ef54ull},   {9, 0xaef195ddd0fad84cull},
      {16, 0x8ade13182b56f568ull}, {23, 0x2b22b6d67fe14b96ull},  {33, 0x002c71d2d43c3995ull},
      {67, 0xebe32f8f6b0662b6ull}, {130, 0xbb40f08e9ae92dc8ull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return digest(kMapped5, w); });
}

TEST(DetailGolden, Enhance5KeepsItsBytes) {
  const Golden table[] = {
      {7, 0xa819275f50eb19f5ull},  {8, 0xbcfc87cf25d1f9bfull},   {9, 0x7585a37eac5b7843ull},
      {16, 0x37c75866976a22d2ull}, {23, 0xc3e57405474a35a7ull},  {33, 0x2335b728a89a3becull},
      {67, 0x66f5ab4458a618d9ull}, {130, 0x932f8b290b8ae247ull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return digest(kEnhance5, w); });
}

TEST(DetailGolden, BandEnergyKeepsItsSums) {
  const Golden table[] = {
      {7, 0x4718510a09f5049aull},  {8, 0x6667784c2e9e47dcull},   {9, 0xfccbdf5ae2242d7aull},
      {16, 0xb7de19c3699ef7abull}, {23, 0xf519f9c271479891ull},  {33, 0xabfe6cd0712aa56dull},
      {67, 0x55f70a0b4e6a2f4dull}, {130, 0x74649ced69f58263ull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return digest(kEnergy, w); });
}

}  // namespace
