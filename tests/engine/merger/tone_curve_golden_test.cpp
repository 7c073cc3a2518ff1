// kel-test-labels: simd
// The tone operations on NV12 and NV21 keep on every instruction set this
// machine runs the bytes their pixel-by-pixel forms gave: one digest per
// width over heights 2 to 8 and a taller one, curves that brighten, darken,
// clip and saturate, on scenes of ramps, noise and strong colours (Mersenne
// Twister, seeded per case), into a fresh destination and in place. A width
// prints its digest when it fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <random>

#include "engine/merger/tone_curve.h"
#include "merger_test_util.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

// Luma ramps with noise; chroma noise of every strength, from grey to the
// ends of the range.
void scene(Img& img, uint32_t seed) {
  std::mt19937 g(seed);
  img.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    const uint32_t r = g();
    const int32_t s = (x * 9 + y * 23) % 256 + static_cast<int32_t>(r % 31) - 15;
    v = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
  });
  img.each(1, [&](uint8_t& v, int32_t x, int32_t) {
    const uint32_t r = g();
    const int32_t spread = (x / 6) % 4 == 0 ? 128 : 12 << ((x / 6) % 4);
    const int32_t s = 128 + static_cast<int32_t>(r % (2 * spread + 1)) - spread;
    v = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
  });
}

constexpr int32_t kHeights[] = {2, 3, 4, 6, 8, 30};

const kel_vc_ToneCurveParams kTone[] = {{1.0, 1.0, 0.0}, {1.3, 0.6, 4.0}, {0.9, 2.2, -10.0}, {2.0, 0.5, 30.0}};
const kel_vc_RgbCurveParams kRgb[][3] = {
    {{1.0, 1.0, 0.0, 0.0}, {1.0, 1.0, 0.0, 0.0}, {1.0, 1.0, 0.0, 0.0}},
    {{1.2, 0.7, 0.0, 0.02}, {0.9, 1.1, 0.01, 0.0}, {1.1, 0.5, 0.0, -0.05}},
    {{2.0, 2.0, -0.1, 0.0}, {0.5, 0.3, 0.05, 0.1}, {1.0, 3.0, 0.0, 0.2}},
};

// `op` 0: one curve, 1: three curves.
uint64_t digest(int32_t w, int op) {
  kel_test::Fnv h;
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR})
    for (int32_t H : kHeights) {
      const int curves = op == 0 ? 4 : 3;
      for (int c = 0; c < curves; ++c)
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
          const uint32_t seed = static_cast<uint32_t>(w * 1000 + H * 10 + c + 5 * op + (f == KEL_COM_PF_YVU420_SEMIPLANAR));
          Img src(w, H, f), dst(w, H, f);
          scene(src, seed);
          dst.fill(0, 0x33), dst.fill(1, 0x33);
          Img& out = inPlace ? src : dst;
          EXPECT_EQ(KEL_COM_OK, op == 0 ? kel_vc_MergeOps_applyToneCurve(nullptr, out.get(), src.get(), &kTone[c])
                                        : kel_vc_MergeOps_applyRgbCurves(nullptr, out.get(), src.get(), &kRgb[c][0],
                                                                         &kRgb[c][1], &kRgb[c][2]));
          h.add(out.all());
        }
    }
  return h.h;
}

using Golden = kel_test::WidthDigest;

template <size_t N>
void check(const Golden (&table)[N], int op) {
  kel_test::expectWidthDigestsOnEveryTarget(table, [op](int32_t w) { return digest(w, op); });
}

TEST(ToneCurveGolden, OneCurveKeepsItsBytes) {
  const Golden table[] = {
      {2, 0x5cf93496eafcd7eaull},  {8, 0xe8797693f7cda249ull},  {10, 0xfc6b5d1275acb796ull},
      {16, 0xeac09545b8e85f70ull}, {24, 0xb5420c9256390e07ull}, {30, 0x70dbe1100c827eb3ull},
      {66, 0xa4e908c13adcf570ull}, {130, 0xb9a2bc61978a7cd6ull},
  };
  check(table, 0);
}

TEST(ToneCurveGolden, ThreeCurvesKeepTheirBytes) {
  const Golden table[] = {
      {2, 0x7c77473917a74dfbull},  {8, 0x12b918ae22f8c458ull},  {10, 0xcf48566a7ded228cull},
      {16, 0x8afd9b00d2bf90e2ull}, {24, 0x4e8c4c9cce1ff6f2ull}, {30, 0x7605da79013bf58cull},
      {66, 0xd7c14b7c5d48aa08ull}, {130, 0x65fde4c9689b8e36ull},
  };
  check(table, 1);
}

}  // namespace
