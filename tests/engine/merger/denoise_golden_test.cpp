// kel-test-labels: simd
// The tile noise reduction and the luma row filters keep, on every
// instruction set this machine runs, the bytes their pixel-by-pixel forms
// gave: digests of fixed noisy scenes (Mersenne Twister, seeded per case)
// after a dark-speck pass, luma passes of every window and chroma passes of
// all three sample sets, and after the row selective mean of every window and
// the chroma row filter,
// over strength maps that run from 0 to past the 8-bit threshold limit. A
// case prints its digest when it fails.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "engine/merger/denoise.h"
#include "merger_test_util.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

struct Case {
  int32_t w, h;
  uint32_t seed;
  int32_t speck, centreWeight;
  kel_vc_DenoiseStrengths strengths;
  uint64_t digest, rowsDigest;
};

// Waves with noise of a few levels, a hard step and a few specks, so that
// every threshold test goes both ways; the map from 0 to 255 in patches.
void scene(const Case& c, Img& img, Img& map) {
  std::mt19937 g(c.seed);
  std::normal_distribution<double> n(0.0, 5.0);
  img.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    double s = 110 + 60 * std::sin(0.05 * x) * std::cos(0.04 * y) + (x > c.w / 2 ? 50 : 0) + n(g);
    if (g() % 97 == 0) s = (g() & 1) ? 5 : 250;
    v = static_cast<uint8_t>(std::lround(s < 0 ? 0 : (s > 255 ? 255 : s)));
  });
  img.each(1, [&](uint8_t& v, int32_t x, int32_t y) {
    v = static_cast<uint8_t>(std::lround(128 + 30 * std::sin(0.03 * x + 0.02 * y + (x & 1)) + n(g) / 2));
  });
  map.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    const int32_t patch = ((x / 24) * 7 + (y / 20) * 3) % 5;
    const uint32_t r = g();
    v = static_cast<uint8_t>(patch == 0 ? 0 : (patch == 1 ? r % 8 : (patch == 2 ? 8 + r % 32 : (patch == 3 ? r : 255))));
  });
}

uint64_t digest(Img& img) {
  kel_test::Fnv h;
  h.add(img.all());
  return h.h;
}

uint64_t run(const Case& c) {
  Img img(c.w, c.h, KEL_COM_PF_YUV420_SEMIPLANAR), map(c.w, c.h, KEL_COM_PF_UINT8);
  scene(c, img, map);
  const int32_t modes[6] = {0, 1, 2, 3, 4, 9};
  EXPECT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_tilePasses(nullptr, nullptr, img.get(), map.get(), c.speck, modes, 6,
                                                       c.centreWeight, 3, &c.strengths));
  return digest(img);
}

// The row selective mean of windows 0 to 4 in turn, each from the last
// one's output, then the chroma rows.
uint64_t runRows(const Case& c) {
  Img a(c.w, c.h, KEL_COM_PF_YUV420_SEMIPLANAR), b(c.w, c.h, KEL_COM_PF_YUV420_SEMIPLANAR),
      map(c.w, c.h, KEL_COM_PF_UINT8);
  scene(c, a, map);
  b.random(c.seed);
  for (int32_t mode = 0; mode < 5; ++mode) {
    Img& src = mode % 2 ? b : a;
    Img& dst = mode % 2 ? a : b;
    EXPECT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_lumaRows(nullptr, dst.get(), src.get(), map.get(), mode,
                                                       c.centreWeight, c.strengths.luma));
  }
  // The chroma row filter from a's chroma, guided by a half-size luma.
  Img half(c.w / 2 + 3, (c.h + 1) / 2, KEL_COM_PF_UINT8);
  half.each(0, [&](uint8_t& v, int32_t x, int32_t y) { v = a.at(0, 2 * x < c.w ? 2 * x : c.w - 1, 2 * y); });
  EXPECT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_chromaRows(nullptr, b.get(), a.get(), half.get(), map.get(),
                                                       c.strengths.chromaU, c.strengths.chromaV));
  return digest(b);
}

std::string name(const Case& c, const char* what) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + " seed " + std::to_string(c.seed) + " " + what;
}

TEST(DenoiseGolden, TilePassesKeepTheirBytes) {
  const Case cases[] = {
      {330, 212, 1, 0, 3, {4.0, 4.0, 4.0}, 0x6a049c52250caa05ull,
       0xd6e51cd34c5606a2ull},
      {256, 240, 2, 40, 64, {40.0, 12.0, 30.0}, 0x1553f6e7a54256b9ull,
       0x6eeec91c8334cd7cull},
      {301, 203, 3, 300, 104, {255.0, 255.0, 255.0}, 0xa4752269df1b74a2ull,
       0x8604b229eb9258e9ull},
      {400, 160, 4, 7, 0, {1.0, 0.0, 2.0}, 0xfc700e31d6a11010ull,
       0xbbac60d085c6a67bull},
      {222, 222, 5, 255, 2, {9.5, 100.0, 6.0}, 0xa21c2b9d370d25daull,
       0x3a6d02ca0dbd395eull},
  };
  std::map<std::string, uint64_t> before;
  for (const Case& c : cases) before[name(c, "tiles")] = c.digest, before[name(c, "rows")] = c.rowsDigest;
  kel_test::forEachSimdTarget([&] {
    std::map<std::string, uint64_t> got;
    for (const Case& c : cases) got[name(c, "tiles")] = run(c), got[name(c, "rows")] = runRows(c);
    kel_test::expectDigests(got, before);
  });
}

}  // namespace
