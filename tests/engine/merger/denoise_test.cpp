// The merger's noise reduction: the worked examples of the luma and chroma
// filters exact, strength conversions and tile bounds as tables, the tile
// passes in the caller against four workers, the noise they remove from a
// ramp while a step keeps its height, and the inputs they refuse.
// kel-test-labels: threads

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/merger/denoise.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
constexpr kel_com_PixelFormat kGrey = KEL_COM_PF_UINT8;

// A grid whose tile (0, 0) covers the whole image.
kel_vc_DenoiseTileGrid wholeImage(Img& img, Img& map) {
  kel_vc_DenoiseTileGrid g = {};
  g.image = img.get(), g.map = map.get();
  for (int k = 1; k <= 20; ++k) g.xBounds[k] = img.im.width, g.yBounds[k] = img.im.height;
  return g;
}

TEST(Denoise, ReciprocalTableHalves) {
  auto recip = [](int n) { return kel_vc_Denoise_reciprocal[n] | (kel_vc_Denoise_reciprocal[256 + n] << 8); };
  for (int n = 1; n < 256; ++n) ASSERT_EQ(32768 / n, recip(n)) << n;
  EXPECT_EQ(0, recip(0));
}

TEST(Denoise, ADarkSpeckInAFlatAreaIsFilledByBothFilters) {
  // Value 10 in 100, strength 255, map 8: the speck's g = 91 and the
  // impulse's e2 = 90 both saturate the pull at 128.
  Img img(24, 24, kNv12), out(24, 24, kNv12), map(24, 24, kGrey);
  img.fill(0, 100), img.fill(1, 128), map.fill(0, 8);
  img.at(0, 12, 12) = 10;
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_impulseRows(nullptr, out.get(), img.get(), map.get(), 255.0));
  out.each(0, [](uint8_t& v, int32_t x, int32_t y) { ASSERT_EQ(100, v) << x << "," << y; });
  // Flat pixels next to a speck are no brighter than their crosses either:
  // the map steers the pull to the speck alone, so its neighbours keep 100.
  Img spot(24, 24, kGrey);
  spot.fill(0, 0);
  spot.at(0, 12, 12) = 8;
  for (int border : {1, 0}) {
    SCOPED_TRACE(border);
    Img tile(24, 24, kNv12);
    tile.fill(0, 100), tile.fill(1, 128);
    tile.at(0, 12, 12) = 10;
    kel_vc_DenoiseTileGrid g = wholeImage(tile, spot);
    kel_vc_DenoiseSpeckJob job = {0, 0, 255, border, &g};
    kel_vc_MergeDenoise_speckTile(&job, 0, nullptr);
    tile.each(0, [](uint8_t& v, int32_t x, int32_t y) { ASSERT_EQ(100, v) << x << "," << y; });
  }
  // A bright speck is no dark speck.
  Img bright(24, 24, kNv12);
  bright.fill(0, 100), bright.fill(1, 128);
  bright.at(0, 12, 12) = 200;
  kel_vc_DenoiseTileGrid g = wholeImage(bright, map);
  kel_vc_DenoiseSpeckJob job = {0, 0, 255, 1, &g};
  kel_vc_MergeDenoise_speckTile(&job, 0, nullptr);
  EXPECT_EQ(200, bright.at(0, 12, 12));
}

TEST(Denoise, ImpulseCrossesThatDoNotOverlapBorderAndGroup) {
  // Cross at distance 3 all 200, at distance 2 all 50, centre 210, the ring
  // around it 100: the border arithmetic spreads t = -38 (excess 48), the
  // groups from column 4 floor t at 0 (excess 10). Strength 1, map 1.
  Img img(32, 24, kNv12), out(32, 24, kNv12), map(32, 24, kGrey);
  img.fill(0, 100), map.fill(0, 1);
  auto cross = [&](int x, int y) {
    img.at(0, x, y) = 210;
    for (int d : {-2, 2}) img.at(0, x + d, y) = 50, img.at(0, x, y + d) = 50;
    for (int d : {-3, 3}) img.at(0, x + d, y) = 200, img.at(0, x, y + d) = 200;
  };
  cross(3, 5);    // column 3: pixel by pixel
  cross(10, 15);  // column 10: inside the groups (4 up to 20)
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_impulseRows(nullptr, out.get(), img.get(), map.get(), 1.0));
  EXPECT_EQ(210 + ((48 * (100 - 210) + 64) >> 7), out.at(0, 3, 5));
  EXPECT_EQ(210 + ((10 * (100 - 210) + 64) >> 7), out.at(0, 10, 15));
}

TEST(Denoise, ChromaStrengthZeroGivesFivePointMeans) {
  Img img(40, 24, kNv12), out(40, 24, kNv12), map(40, 24, kGrey), half(20, 12, kGrey);
  img.random(1), map.random(2), half.random(3);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_chromaRows(nullptr, out.get(), img.get(), half.get(), map.get(), 0, 0));
  auto u = [&](Img& im, int x, int y, int c) { return im.at(1, 2 * std::clamp(x, 0, 19) + c, std::clamp(y, 0, 11)); };
  auto weighted = [&](int x, int y, int c) {
    return (4 * u(img, x, y, c) + u(img, x - 1, y, c) + u(img, x + 1, y, c) + u(img, x, y - 1, c) + u(img, x, y + 1, c) + 4) >> 3;
  };
  // The first group reads its left neighbours as a block from column 0.
  for (int y = 0; y < 12; ++y)
    for (int x = 8; x < 20; ++x)
      for (int c = 0; c < 2; ++c) ASSERT_EQ(weighted(x, y, c), out.at(1, 2 * x + c, y)) << x << "," << y;

  Img tile(40, 24, kNv12);
  memcpy(tile.im.plane[1], img.im.plane[1], static_cast<size_t>(img.im.stride[1]) * 12);
  memcpy(tile.im.plane[0], img.im.plane[0], static_cast<size_t>(img.im.stride[0]) * 24);
  kel_vc_DenoiseTileGrid g = wholeImage(tile, map);
  kel_vc_DenoiseChromaTileJob job = {0, 0, 1, 0, 0, &g};
  // In place: the mean reads the new values to the left and above.
  Img ref(40, 24, kNv12);
  memcpy(ref.im.plane[1], img.im.plane[1], static_cast<size_t>(img.im.stride[1]) * 12);
  kel_vc_MergeDenoise_chromaTileC(&job, 0, nullptr);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 2; ++c) {
        const int s = u(ref, x, y, c) + u(ref, x - 1, y, c) + u(ref, x + 1, y, c) + u(ref, x, y - 1, c) + u(ref, x, y + 1, c);
        const int want = ((s + 2) * 6553) >> 15;
        ref.at(1, 2 * x + c, y) = static_cast<uint8_t>(want);
        ASSERT_EQ(want, tile.at(1, 2 * x + c, y)) << x << "," << y;
      }
}

TEST(Denoise, ChromaTilesAAndBTakeTheirOwnSamples) {
  // One pixel P at chroma (12, 12) with luma 200 on a background of luma 100
  // and chroma (128, 128). Map 0 gives m1 = 10, so the luma tolerance is
  // 10 >> 1 = 5; strength 255 gives TU = TV = (255 * 10 + 32) >> 6 = 40.
  // Marked samples carry P's luma (give or take), so the background, whose
  // luma is 100, refuses them all and stays as it is: P's five-point base is
  // 5 * 128 for U and V, and the centre is accepted.
  struct Mark {
    int dx, dy, luma, u, v;
  } marks[] = {
      {2, 0, 204, 160, 128},   // A: luma 4 apart, accepted
      {0, 2, 200, 128, 100},   // A: accepted
      {8, 8, 200, 150, 150},   // A: accepted
      {-8, 8, 205, 160, 160},  // A: luma 5 apart, refused
      {3, 0, 200, 100, 128},   // B: accepted
      {0, 3, 196, 128, 160},   // B: accepted
      {7, 7, 200, 168, 128},   // B: U 40 apart, refused
      {-7, 7, 200, 110, 110},  // B: accepted
      {5, 0, 200, 140, 120},   // both: accepted
      {0, 5, 200, 128, 88},    // both: V 40 apart, refused
      {9, 0, 200, 150, 150},   // neither
  };
  auto mean = [](int sum, int n) { return ((sum + n / 2) * (32768 / n)) >> 15; };
  struct Case {
    const char* name;
    kel_com_Status (*filter)(void*, int32_t, kel_com_TaskThreadCtx*);
    int u, v;
  } cases[] = {
      {"A", kel_vc_MergeDenoise_chromaTileA, mean(5 * 128 + 128 + 160 + 128 + 150 + 140, 10),
       mean(5 * 128 + 128 + 128 + 100 + 150 + 120, 10)},
      {"B", kel_vc_MergeDenoise_chromaTileB, mean(5 * 128 + 128 + 100 + 128 + 110 + 140, 10),
       mean(5 * 128 + 128 + 128 + 160 + 110 + 120, 10)},
  };
  for (const Case& c : cases)
    for (int border : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (border ? " border" : " inner"));
      Img img(64, 64, kNv12), map(64, 64, kGrey);
      img.fill(0, 100), img.fill(1, 128), map.fill(0, 0);
      img.at(0, 24, 24) = 200;
      for (const Mark& m : marks) {
        img.at(0, 2 * (12 + m.dx), 2 * (12 + m.dy)) = static_cast<uint8_t>(m.luma);
        img.at(1, 2 * (12 + m.dx), 12 + m.dy) = static_cast<uint8_t>(m.u);
        img.at(1, 2 * (12 + m.dx) + 1, 12 + m.dy) = static_cast<uint8_t>(m.v);
      }
      kel_vc_DenoiseTileGrid g = wholeImage(img, map);
      kel_vc_DenoiseChromaTileJob job = {0, 0, border, 255, 255, &g};
      EXPECT_EQ(KEL_COM_OK, c.filter(&job, 0, nullptr));
      EXPECT_EQ(c.u, img.at(1, 24, 12));
      EXPECT_EQ(c.v, img.at(1, 25, 12));
    }
}

TEST(Denoise, FlatAreasKeepTheirValue) {
  Img img(48, 40, kNv12), out(48, 40, kNv12), map(48, 40, kGrey), half(24, 20, kGrey);
  img.fill(0, 77), img.fill(1, 140), map.fill(0, 30), half.fill(0, 77);
  for (int mode : {0, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    out.fill(0, 0);
    ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), map.get(), mode, 3, 4.0));
    EXPECT_EQ(img.bytesOf(0), out.bytesOf(0));
  }
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_chromaRows(nullptr, out.get(), img.get(), half.get(), map.get(), 1, 1));
  EXPECT_EQ(img.bytesOf(1), out.bytesOf(1));
  // centreWeight 0 and nothing accepted: N = 0 and recip[0] = 0.
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), map.get(), 2, 0, 0.0));
  out.each(0, [](uint8_t& v, int32_t, int32_t) { ASSERT_EQ(0, v); });
}

// The binomial row selective mean (strength 40, centre weight 3) on a flat
// 100 with a few pixels that stand out, worked by hand. T = (40 m) >> 3: 20
// on map 4, 40 on map 8, 60 on map 12 and 0 on map 0. At (8, 5), a 130 among
// 100, 100, 90, 112 and four diagonal 100s: R = (4 * 130 + 2 * 402 + 400 + 8)
// >> 4 = 108; the centre (|108 - 130| = 22) is refused, the rest accepted:
// S = 3 * 130 + 2 * 402 + 400 = 1594, N = 3 + 8 + 4 = 15, and
// ((1594 + 7) * 2184) >> 15 = 106. The 160 at (2, 1) on map 0 accepts
// nothing and stays. Rows 4..7 and columns 4..19 are the groups of eight; the
// top-left corner is done pixel by pixel with clamped samples.
TEST(Denoise, LumaRowMeansWorkedExample) {
  Img img(24, 12, kNv12), out(24, 12, kNv12), map(24, 12, kGrey);
  img.fill(0, 100), map.fill(0, 4);
  img.at(0, 8, 5) = 130, img.at(0, 9, 5) = 90, img.at(0, 8, 6) = 112, img.at(0, 2, 1) = 160, img.at(0, 1, 0) = 95;
  map.at(0, 9, 5) = 8, map.at(0, 2, 1) = 0, map.at(0, 8, 6) = 12;
  struct Px {
    int x, y, want;
  };
  const Px changed[] = {{0, 0, 99},  {1, 0, 97},  {2, 0, 99},  {1, 1, 99},  {8, 4, 99},   {9, 4, 99},
                        {10, 4, 99}, {7, 5, 101}, {8, 5, 106}, {9, 5, 100}, {10, 5, 99},  {7, 6, 101},
                        {8, 6, 107}, {10, 6, 99}, {7, 7, 101}, {8, 7, 101}, {9, 7, 101}};
  std::vector<int> want(24 * 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) want[y * 24 + x] = img.at(0, x, y);
  for (const Px& p : changed) want[p.y * 24 + p.x] = p.want;
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), map.get(), 0, 3, 40.0));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(want[y * 24 + x], out.at(0, x, y)) << x << "," << y;
}

TEST(Denoise, TileBoundsBySize) {
  struct Case {
    int32_t size;
    std::vector<int32_t> first, last;  // bounds 0..4 and 17..20
  } cases[] = {
      {960, {0, 48, 96, 144, 192}, {816, 864, 912, 960}},
      {1080, {0, 48, 96, 144, 208}, {912, 976, 1024, 1080}},
      {640, {16, 48, 64, 96, 128}, {528, 560, 592, 640}},
      {96, {48, 48, 48, 48, 48}, {48, 48, 48, 96}},
      {64, {48, 48, 32, 32, 32}, {16, 16, 16, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    int32_t b[21];
    kel_vc_MergeDenoise_tileBounds(b, c.size);
    EXPECT_EQ(c.first, std::vector<int32_t>(b, b + 5));
    EXPECT_EQ(c.last, std::vector<int32_t>(b + 17, b + 21));
  }
}

// Strengths that must convert to the same job value give the same output;
// the last pair differs, so the comparison sees the strength at all.
TEST(Denoise, StrengthConversions) {
  Img img(48, 40, kNv12), a(48, 40, kNv12), b(48, 40, kNv12), map(48, 40, kGrey), half(24, 20, kGrey);
  img.random(4), half.random(5);
  map.fill(0, 6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int kind;  // 0 luma rows, 1 impulse, 2 chroma rows
    double x, y;
    bool same;
  } cases[] = {
      {"luma 255 and 1000", 0, 255, 1000, true}, {"luma -1 and NaN", 0, -1, nan, true},
      {"luma 0 and 0.9", 0, 0, 0.9, true},        {"luma 4 and 8", 0, 4, 8, false},
      {"impulse 300 and 44", 1, 300, 44, true},   {"impulse 44.7 and 44", 1, 44.7, 44, true},
      {"impulse -1 and NaN", 1, -1, nan, true},   {"impulse 3 and 44", 1, 3, 44, false},
      {"chroma 40 and 1e9", 2, 40, 1e9, true},   {"chroma 4.0 and 4.1 (32 and 32)", 2, 4.0, 4.1, true},
      {"chroma -1 and NaN", 2, -1, nan, true},   {"chroma 4.0 and 4.2 (32 and 33)", 2, 4.0, 4.2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](Img& out, double s) {
      switch (c.kind) {
        case 0:
          return kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), map.get(), 3, 3, s);
        case 1:
          return kel_vc_MergeDenoise_impulseRows(nullptr, out.get(), img.get(), map.get(), s);
        default:
          return kel_vc_MergeDenoise_chromaRows(nullptr, out.get(), img.get(), half.get(), map.get(), s, s);
      }
    };
    a.fill(0, 0), a.fill(1, 0), b.fill(0, 0), b.fill(1, 0);
    ASSERT_EQ(KEL_COM_OK, run(a, c.x));
    ASSERT_EQ(KEL_COM_OK, run(b, c.y));
    EXPECT_EQ(c.same, a.all() == b.all());
  }
}

double noiseAgainst(Img& img, const std::vector<double>& clean, int x0, int x1) {
  double s = 0;
  int n = 0;
  for (int y = 0; y < img.im.height; ++y)
    for (int x = x0; x < x1; ++x, ++n) s += std::pow(img.at(0, x, y) - clean[x], 2);
  return std::sqrt(s / n);
}

TEST(Denoise, LumaRowsCutRampNoiseAndKeepAStep) {
  const int W = 128, H = 96;
  std::vector<double> clean(W);
  for (int x = 0; x < W; ++x) clean[x] = 40 + 0.3 * x + (x >= 64 ? 90 : 0);
  Img noisy(W, H, kNv12), out(W, H, kNv12), map(W, H, kGrey);
  std::mt19937 g(6);
  std::normal_distribution<double> n(0.0, 4.0);
  noisy.each(0, [&](uint8_t& v, int32_t x, int32_t) { v = static_cast<uint8_t>(std::lround(clean[x] + n(g))); });
  map.fill(0, 16);  // strength 4: threshold 8
  const double before = noiseAgainst(noisy, clean, 0, 56);
  for (int mode : {0, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), noisy.get(), map.get(), mode, 2, 4.0));
    EXPECT_LT(noiseAgainst(out, clean, 24, 56), before / 1.5);
    EXPECT_LT(noiseAgainst(out, clean, 62, 66), 4.0) << "the step is smeared";
  }
}

TEST(Denoise, TilePassesInTheCallerEqualFourWorkers) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 4);
  const int S = 960;
  std::vector<double> clean(S);
  for (int x = 0; x < S; ++x) clean[x] = 60 + 0.1 * x;
  Img a(S, S, kNv12), b(S, S, kNv12), map(S, S, kGrey);
  std::mt19937 g(7);
  std::normal_distribution<double> n(0.0, 4.0);
  a.each(0, [&](uint8_t& v, int32_t x, int32_t) { v = static_cast<uint8_t>(std::lround(clean[x] + n(g))); });
  a.each(1, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(128 + n(g)); });
  memcpy(b.im.plane[0], a.im.plane[0], static_cast<size_t>(a.im.stride[0]) * S);
  memcpy(b.im.plane[1], a.im.plane[1], static_cast<size_t>(a.im.stride[1]) * S / 2);
  map.fill(0, 16);
  const int32_t modes[3] = {2, 7, 0};  // the middle pass is skipped
  const kel_vc_DenoiseStrengths st = {4.0, 4.0, 4.0};
  const double before = noiseAgainst(a, clean, 0, S);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_tilePasses(nullptr, &ctx, a.get(), map.get(), 2, modes, 3, 3, 1, &st));
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_tilePasses(sched.s.get(), &ctx, b.get(), map.get(), 2, modes, 3, 3, 1, &st));
  EXPECT_TRUE(a.all() == b.all());
  EXPECT_LT(noiseAgainst(a, clean, 48, S - 48), before / 1.5);
}

TEST(Denoise, SmallImagesRunTheirTilesInTheCaller) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 4);
  Img a(200, 150, kNv12), b(200, 150, kNv12), map(200, 150, kGrey);
  a.random(8), map.random(9);
  memcpy(b.im.plane[0], a.im.plane[0], static_cast<size_t>(a.im.stride[0]) * 150);
  memcpy(b.im.plane[1], a.im.plane[1], static_cast<size_t>(a.im.stride[1]) * 75);
  const int32_t modes[2] = {0, 3};
  const kel_vc_DenoiseStrengths st = {6.0, 3.0, 5.0};
  const auto before = a.all();
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_tilePasses(nullptr, &ctx, a.get(), map.get(), 0, modes, 2, 3, 3, &st));
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_tilePasses(sched.s.get(), &ctx, b.get(), map.get(), 0, modes, 2, 3, 3, &st));
  EXPECT_TRUE(a.all() == b.all());
  EXPECT_FALSE(a.all() == before);
  // Nothing to do: unchanged.
  const auto now = a.all();
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_tilePasses(sched.s.get(), &ctx, a.get(), map.get(), 0, modes, 0, 3, -2, &st));
  EXPECT_TRUE(now == a.all());
}

TEST(Denoise, RefusesWhatWouldReadPastItsTables) {
  Img img(40, 24, kNv12), out(40, 24, kNv12), map(40, 24, kGrey), shortMap(40, 23, kGrey), half(20, 12, kGrey),
      halfShort(20, 11, kGrey);
  img.random(10), out.fill(0, 1), out.fill(1, 2);
  const auto before = out.all();
  const auto image = img.all();
  const int32_t modes[1] = {2};
  const kel_vc_DenoiseStrengths st = {4, 4, 4};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), map.get(), 2, 105, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), map.get(), 2, -1, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_MergeDenoise_lumaRows(nullptr, out.get(), img.get(), shortMap.get(), 2, 3, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeDenoise_lumaRows(nullptr, img.get(), img.get(), map.get(), 2, 3, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_MergeDenoise_chromaRows(nullptr, out.get(), img.get(), halfShort.get(), map.get(), 4, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_MergeDenoise_tilePasses(nullptr, nullptr, img.get(), map.get(), 0, modes, 1, 105, 0, &st));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_MergeDenoise_tilePasses(nullptr, nullptr, img.get(), shortMap.get(), 0, modes, 1, 3, 0, &st));
  EXPECT_EQ(before, out.all());
  EXPECT_EQ(image, img.all());
}

}  // namespace
