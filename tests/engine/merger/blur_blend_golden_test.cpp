// kel-test-labels: simd
// The merger's seven-tap blur (8-bit planes and chroma pairs) and its blend
// through upsampled maps keep on every instruction set this machine runs the
// bytes their pixel-by-pixel forms gave: one digest per width over several
// heights, sigmas from the identity kernel to a wide one, maps smaller,
// equal to and wider than the destination, with and without a detail map,
// and shares beyond 128 (Mersenne Twister, seeded per case). A width prints
// its digest when it fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <random>

#include "engine/merger/gauss7.h"
#include "engine/merger/map_blend.h"
#include "merger_test_util.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

// Ramps with noise and specks at both ends.
void scene(Img& img, uint32_t seed) {
  std::mt19937 g(seed);
  for (int p = 0; p < img.planes(); ++p)
    img.each(p, [&](uint8_t& v, int32_t x, int32_t y) {
      const uint32_t r = g();
      int32_t s = 40 + (x * 5 + y * 11) % 170 + static_cast<int32_t>(r % 31) - 15;
      if ((r >> 8) % 13 == 0) s = (r >> 16) & 1 ? 255 : 0;
      v = static_cast<uint8_t>(s);
    });
}

uint64_t blurDigest(int32_t w, bool chroma) {
  kel_test::Fnv h;
  const kel_com_PixelFormat f = chroma ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
  for (int32_t H : {1, 2, 3, 7, 19})
    for (double sigma : {0.1, 0.6, 1.2, 2.5}) {
      Img src(w, H, f), dst(w, H, f);
      scene(src, static_cast<uint32_t>(w * 100 + H));
      dst.fill(0, 0x33);
      EXPECT_EQ(KEL_COM_OK, (chroma ? kel_vc_Gauss7_blurUint88 : kel_vc_Gauss7_blurUint8)(nullptr, nullptr, dst.get(),
                                                                                           src.get(), sigma));
      h.add(dst.all());
    }
  return h.h;
}

// Shares 0..128, or (kind 2) any byte.
void sharesOf(Img& m, int kind, uint32_t seed) {
  std::mt19937 g(seed);
  m.each(0, [&](uint8_t& v, int32_t x, int32_t) {
    v = static_cast<uint8_t>(kind == 0 ? g() % 129 : (kind == 1 ? (x * 37) % 129 : g() >> 24));
  });
}

uint64_t blendDigest(int32_t w) {
  kel_test::Fnv h;
  const kel_com_PixelFormat formats[] = {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR,
                                         KEL_COM_PF_UINT8};
  int n = 0;
  for (int32_t H : {1, 2, 5, 16})
    for (int32_t mw : {1, 4, w / 3 + 1, w / 2 + 3, w, w + 5}) {
      const int32_t mh = 1 + (mw + H) % 7;
      if ((static_cast<int64_t>(mw) * 32768) / w == 0) continue;
      for (int detail = 0; detail < 2; ++detail, ++n) {
        const kel_com_PixelFormat f = formats[n % 3];
        const uint32_t seed = static_cast<uint32_t>(w * 1000 + H * 10 + mw);
        Img dst(w, H, f), base(w, H, f), map(mw, mh, KEL_COM_PF_UINT8), det(mw, mh, KEL_COM_PF_UINT8);
        scene(dst, seed), scene(base, seed + 1), scene(det, seed + 2);
        sharesOf(map, n % 3, seed + 3);
        EXPECT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(),
                                                               detail ? det.get() : nullptr));
        h.add(dst.all());
      }
    }
  return h.h;
}

using Golden = kel_test::WidthDigest;
using kel_test::expectWidthDigestsOnEveryTarget;

TEST(BlurBlendGolden, PlaneBlurKeepsItsBytes) {
  const Golden table[] = {
      {7, 0x19f9197887a44466ull}, {8, 0xa1de4a86a939144cull}, {13, 0x99250ae75c221c2eull},
      {16, 0x5d53493692975f0dull}, {23, 0x7eb4a35260620d87ull}, {67, 0x724d0ccd4cbc1432ull},
      {130, 0xa8a2c106b49b447cull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return blurDigest(w, false); });
}

TEST(BlurBlendGolden, PairBlurKeepsItsBytes) {
  const Golden table[] = {
      {10, 0x949277af06074408ull}, {12, 0x3fda46de28d99572ull}, {13, 0xbd1b58f1f97dd39dull},
      {20, 0xd4b922a58c628a61ull}, {21, 0xf9223cdc2f5f7f3aull}, {28, 0x8427018142a6f9a9ull},
      {29, 0xd224ba53e6a7e2b7ull}, {67, 0xfe5d1093de5d2d60ull}, {130, 0x12c1b772f6edc87eull},
  };
  expectWidthDigestsOnEveryTarget(table, [](int32_t w) { return blurDigest(w, true); });
}

TEST(BlurBlendGolden, BlendThroughMapsKeepsItsBytes) {
  const Golden table[] = {
      {1, 0xb87553e7afdb0355ull}, {7, 0x287ebb0f689d2264ull}, {8, 0x11a7c25957a9d812ull},
      {16, 0x024858972159c58full}, {17, 0x922083a66f4eed96ull}, {33, 0xa80e6cc6ac99bbc2ull},
      {67, 0xad466a4acff267b9ull}, {130, 0x5a5c738305eba65full}, {257, 0x4d0e859d884bd517ull},
  };
  expectWidthDigestsOnEveryTarget(table, blendDigest);
}

}  // namespace
