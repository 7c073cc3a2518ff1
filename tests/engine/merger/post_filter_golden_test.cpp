// kel-test-labels: simd
// The table post-filter keeps, on every instruction set this machine runs,
// the bytes its pixel-by-pixel passes gave: digests of fixed noisy scenes
// (Mersenne Twister, seeded per case) after the working configuration, the
// finishing step's and the merger's, and passes that take the centre weight,
// threshold, radius and pattern size to both ends of their ranges, on sizes
// with no luma interior, a narrow one and a wide one, into another image and
// in place; over noise maps that run from 0 to 255. A case prints its digest
// when it fails.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "engine/finish/table_filter.h"
#include "engine/merger/post_filter.h"
#include "merger_test_util.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

enum Config { kWorking, kFinishing, kMerger, kExtremes, kLowEnds };

struct Case {
  int32_t w, h;
  uint32_t seed;
  Config config;
  bool inPlace;
  uint64_t digest;
};

kel_vc_PostFilterParams params(Config c) {
  kel_vc_PostFilterParams p = {};
  p.chromaGain = 1024;
  if (c == kFinishing) {
    kel_vc_Finish_tableFilterParams(&p, 6, 40.0);
    return p;
  }
  if (c == kMerger) {
    // Impulse pre-pass, three luma passes with falling thresholds, one
    // chroma pass, detail.
    p.impulseGain = 300, p.lumaPasses = 3, p.chromaPasses = 1;
    for (int i = 0; i < 3; ++i) {
      p.lumaRadius[i] = i == 0 ? 2 : 4, p.lumaSamples[i] = 16, p.lumaCentreWeight[i] = 12;
      p.lumaThreshold[i] = 6.0 * std::pow(0.8, i), p.lumaBlendBase[i] = i == 0 ? 128 : 96;
    }
    p.chromaRadius[0] = 8, p.chromaSamples[0] = 16, p.chromaCentreWeight[0] = 4, p.chromaThreshold[0] = 9.0;
    p.detailStrength = 40, p.detailSigmaFine = 0.8, p.detailSigmaCoarse = 2.0, p.detailCoring = 1.0;
    p.chromaGain = 1100;
    return p;
  }
  if (c == kWorking) {
    p.lumaPasses = 1, p.lumaRadius[0] = 7, p.lumaSamples[0] = 16, p.lumaCentreWeight[0] = 16;
    p.lumaBlendBase[0] = 32, p.lumaThreshold[0] = 4.0;
    p.chromaPasses = 1, p.chromaRadius[0] = 10, p.chromaSamples[0] = 16, p.chromaCentreWeight[0] = 16;
    p.chromaThreshold[0] = 5.0;
    return p;
  }
  // Weight 224 with 24 samples fills the 16-bit sums to their top; weight 2
  // with nothing accepted divides by 2; thresholds 255 and 0; blend bases
  // below 0 and past 255.
  const bool hi = c == kExtremes;
  p.lumaPasses = 3;
  const int32_t lr[3] = {21, 0, 5}, ls[3] = {24, 0, 8}, lw[3] = {224, 2, 33}, lb[3] = {-20, 300, 48};
  const double lt[3] = {255.0, 0.0, 17.3};
  for (int i = 0; i < 3; ++i) {
    p.lumaRadius[i] = lr[i], p.lumaSamples[i] = ls[i], p.lumaCentreWeight[i] = hi ? lw[i] : lw[2 - i];
    p.lumaThreshold[i] = hi ? lt[i] : lt[2 - i], p.lumaBlendBase[i] = lb[i];
  }
  p.chromaPasses = 2;
  p.chromaRadius[0] = 21, p.chromaSamples[0] = 24, p.chromaCentreWeight[0] = hi ? 224 : 2;
  p.chromaThreshold[0] = hi ? 255.0 : 1.0;
  p.chromaRadius[1] = 3, p.chromaSamples[1] = 4, p.chromaCentreWeight[1] = hi ? 2 : 224;
  p.chromaThreshold[1] = hi ? 0.0 : 300.0;
  return p;
}

// Waves with noise, a hard step and a few specks, so that every threshold
// test goes both ways; the map from 0 to 255 in patches.
void scene(const Case& c, Img& img, Img& map) {
  std::mt19937 g(c.seed);
  std::normal_distribution<double> n(0.0, 6.0);
  img.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    double s = 110 + 60 * std::sin(0.05 * x) * std::cos(0.04 * y) + (x > c.w / 2 ? 50 : 0) + n(g);
    if (g() % 97 == 0) s = (g() & 1) ? 5 : 250;
    v = static_cast<uint8_t>(std::lround(s < 0 ? 0 : (s > 255 ? 255 : s)));
  });
  img.each(1, [&](uint8_t& v, int32_t x, int32_t y) {
    double s = 128 + 40 * std::sin(0.03 * x + 0.02 * y + (x & 1)) + (y > c.h / 4 ? 30 : 0) + n(g);
    if (g() % 89 == 0) s = (g() & 1) ? 0 : 255;
    v = static_cast<uint8_t>(std::lround(s < 0 ? 0 : (s > 255 ? 255 : s)));
  });
  map.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    const int32_t patch = (x * 7 + y * 3) % 5;
    const uint32_t r = g();
    v = static_cast<uint8_t>(patch == 0 ? 0
                                        : (patch == 1 ? r % 8 : (patch == 2 ? 8 + r % 40 : (patch == 3 ? r : 255))));
  });
}

uint64_t digest(Img& img) {
  kel_test::Fnv h;
  h.add(img.all());
  return h.h;
}

uint64_t run(const Case& c, kel_com_MemCtx* ctx) {
  Img src(c.w, c.h, KEL_COM_PF_YUV420_SEMIPLANAR), dst(c.w, c.h, KEL_COM_PF_YUV420_SEMIPLANAR),
      map(((c.w - 1) >> 3) + 1, ((c.h - 1) >> 3) + 1, KEL_COM_PF_UINT8);
  scene(c, src, map);
  dst.random(c.seed + 1);
  kel_vc_PostFilter f;
  kel_vc_PostFilter_init(&f, ctx);
  const kel_vc_PostFilterParams p = params(c.config);
  Img& out = c.inPlace ? src : dst;
  EXPECT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&f, out.get(), src.get(), map.get(), &p));
  return digest(out);
}

class PostFilterGolden : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(PostFilterGolden);

TEST_P(PostFilterGolden, PassesKeepTheirBytes) {
  const Case cases[] = {
      {130, 98, 1, kWorking, false, 0xd5b1259ae2f850feull},    {70, 38, 2, kWorking, false, 0xbf2fb2a7dade260eull},
      {322, 266, 3, kWorking, true, 0x23a655693dc73bfcull},    {130, 98, 4, kFinishing, true, 0xbc527313b2e2f9a1ull},
      {202, 140, 5, kFinishing, false, 0xd522765ea2758e67ull}, {70, 38, 6, kExtremes, false, 0xeeff95a5befac073ull},
      {130, 98, 7, kExtremes, false, 0xad2a3e33d410afbcull},   {322, 266, 8, kExtremes, true, 0x68ac43882b8b8239ull},
      {146, 110, 9, kLowEnds, false, 0x06b94fc0e6121e3cull},   {96, 72, 10, kLowEnds, true, 0xde718cee2be9518cull},
      {258, 170, 11, kMerger, false, 0x84cbd19f0b8eb626ull},   {640, 200, 12, kMerger, true, 0x77a3b6002049cd4bull},
  };
  std::map<std::string, uint64_t> got, before;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " seed " + std::to_string(c.seed);
    got[name] = run(c, &ctx_), before[name] = c.digest;
  }
  kel_test::expectDigests(got, before);
}

}  // namespace
