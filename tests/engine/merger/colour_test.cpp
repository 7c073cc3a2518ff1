// The colour-difference map (its worked examples, a double BT.601 model,
// bands and refusals) and the tone operations (flat curves, identity curves,
// the last pair of a width 8n + 2, bands and refusals) and the luma table
// (in place on a scheduler; every width 1 to 67 over exact-size rows).
// kel-test-labels: threads

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/merger/colour_diff.h"
#include "engine/merger/tone_curve.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR, kNv21 = KEL_COM_PF_YVU420_SEMIPLANAR;

uint8_t diffOf(kel_com_PixelFormat f, int dY, int dU, int dV, kel_vc_ColourDiffWeights w) {
  Img a(8, 4, f), b(8, 4, f), map(8, 4, KEL_COM_PF_UINT8);
  a.fill(0, 100 + dY), b.fill(0, 100);
  const int u = f == kNv12 ? 0 : 1;
  a.each(1, [&](uint8_t& v, int x, int) { v = static_cast<uint8_t>(128 + ((x & 1) == u ? dU : dV)); });
  b.fill(1, 128);
  EXPECT_EQ(0u, kel_vc_MergeOps_colourDifferenceMap(nullptr, map.get(), a.get(), b.get(), &w));
  const std::vector<uint8_t> all = map.all();
  for (uint8_t v : all) EXPECT_EQ(all[0], v);
  return all[0];
}

TEST(MergerColourDiff, WorkedExamples) {
  const kel_vc_ColourDiffWeights merger = {16383, 32767, 16383}, unit = {8192, 8192, 8192};
  EXPECT_EQ(0, diffOf(kNv12, 0, 0, 0, merger));
  EXPECT_EQ(8, diffOf(kNv12, 10, 0, 0, merger));  // 10 * 900 >> 10; weights unused
  EXPECT_EQ(75, diffOf(kNv21, 10, 0, 0, merger));
  EXPECT_EQ(10, diffOf(kNv21, 10, 0, 0, unit));
  EXPECT_EQ(24, diffOf(kNv12, 0, 0, 20, merger));  // rd 28, gd -14, bd 0
}

TEST(MergerColourDiff, Nv12FollowsADoubleBt601Model) {
  Img a(64, 40, kNv12), b(64, 40, kNv12), map(64, 40, KEL_COM_PF_UINT8);
  a.random(1), b.random(2);
  const kel_vc_ColourDiffWeights w = {16383, 32767, 16383};
  ASSERT_EQ(0u, kel_vc_MergeOps_colourDifferenceMap(nullptr, map.get(), a.get(), b.get(), &w));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      const double dY = a.at(0, x, y) - b.at(0, x, y);
      const int p = (x & ~1);
      const double dU = a.at(1, p, y / 2) - b.at(1, p, y / 2), dV = a.at(1, p + 1, y / 2) - b.at(1, p + 1, y / 2);
      const double r = dY + 1.402 * dV, g = dY - 0.714136 * dV - 0.344136 * dU, bl = dY + 1.772 * dU;
      const double want =
          std::min(255.0, std::floor(std::max({std::fabs(r), std::fabs(g), std::fabs(bl)}) * 900 / 1024));
      ASSERT_NEAR(want, map.at(0, x, y), 1) << x << "," << y;
    }
}

TEST(MergerColourDiff, OddWidthRepeatsAndBandsCoverTheRows) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Pool pool(&ctx, 3, 8);
  const kel_vc_ColourDiffWeights w = {16383, 32767, 16383};
  {  // Width 5: column 4 copies column 3.
    Img a(6, 2, kNv12), b(6, 2, kNv12), map(5, 2, KEL_COM_PF_UINT8);
    a.fill(1, 128), b.fill(1, 128), b.fill(0, 0);
    for (int x = 0; x < 6; ++x) a.at(0, x, 0) = a.at(0, x, 1) = static_cast<uint8_t>(10 * x);
    ASSERT_EQ(0u, kel_vc_MergeOps_colourDifferenceMap(&pool.p, map.get(), a.get(), b.get(), &w));
    EXPECT_EQ(26, map.at(0, 3, 0));  // 30 * 900 >> 10
    EXPECT_EQ(26, map.at(0, 4, 0));
    EXPECT_EQ(26, map.at(0, 4, 1));
  }
  // 1080 rows: bands of 272, the last one ending at 1079 still writes 1079;
  // an odd height leaves its last row.
  for (int h : {1080, 1081, 2}) {
    SCOPED_TRACE(h);
    Img a(16, h, kNv21), b(16, h, kNv21), map(16, h, KEL_COM_PF_UINT8), serial(16, h, KEL_COM_PF_UINT8);
    a.random(h), b.random(h + 1);
    map.fill(0, 250), serial.fill(0, 250);
    ASSERT_EQ(0u, kel_vc_MergeOps_colourDifferenceMap(&pool.p, map.get(), a.get(), b.get(), &w));
    ASSERT_EQ(0u, kel_vc_MergeOps_colourDifferenceMap(nullptr, serial.get(), a.get(), b.get(), &w));
    EXPECT_EQ(serial.all(), map.all());
    int unwritten = 0;
    for (int y = 0; y < h; ++y)
      if (std::all_of(map.row(0, y), map.row(0, y) + 16, [](uint8_t v) { return v == 250; })) ++unwritten;
    EXPECT_EQ(h & 1, unwritten);
    if (h & 1) {
      EXPECT_EQ(250, map.at(0, 0, h - 1));
    }
  }
  kel_com_MemCtx_destroy(&ctx);
}

TEST(MergerColourDiff, UnfitMapsAndFramesAreRefusedUnchanged) {
  const kel_vc_ColourDiffWeights w = {8192, 8192, 8192};
  Img a(16, 16, kNv12), b(16, 16, kNv12), grey(16, 16, KEL_COM_PF_UINT8), small(8, 8, kNv12);
  Img one(1, 16, KEL_COM_PF_UINT8), flat(16, 0, KEL_COM_PF_UINT8), map(16, 16, KEL_COM_PF_UINT8);
  one.fill(0, 9), map.fill(0, 9);
  // Width 1 has no pair to copy from; height 0 had no end to its bands.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeOps_colourDifferenceMap(nullptr, one.get(), a.get(), b.get(), &w));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeOps_colourDifferenceMap(nullptr, flat.get(), a.get(), b.get(), &w));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_vc_MergeOps_colourDifferenceMap(nullptr, map.get(), grey.get(), b.get(), &w));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_MergeOps_colourDifferenceMap(nullptr, map.get(), a.get(), small.get(), &w));
  for (uint8_t v : one.all()) EXPECT_EQ(9, v);
  for (uint8_t v : map.all()) EXPECT_EQ(9, v);
}

kel_com_Status tone(Img& dst, Img& src, double gain, double exponent, double offset,
                    kel_com_ThreadPool* pool = nullptr) {
  const kel_vc_ToneCurveParams p = {gain, exponent, offset};
  return kel_vc_MergeOps_applyToneCurve(pool, dst.get(), src.get(), &p);
}

TEST(MergerToneCurve, FlatCurvesGiveBlackOrWhiteWithNeutralChroma) {
  for (kel_com_PixelFormat f : {kNv12, kNv21}) {
    for (int w : {16, 34}) {  // 8n and 8n + 2
      Img src(w, 6, f);
      src.random(w);
      for (double offset : {0.0, 255.0}) {
        Img dst(w, 6, f);
        ASSERT_EQ(0u, tone(dst, src, 0.0, 1.0, offset));
        for (uint8_t v : dst.bytesOf(0)) ASSERT_EQ(offset, v);
        for (uint8_t v : dst.bytesOf(1)) ASSERT_EQ(128, v);
        const kel_vc_RgbCurveParams flat = {0.0, 1.0, 0.0, offset / 255.0};
        ASSERT_EQ(0u, kel_vc_MergeOps_applyRgbCurves(nullptr, dst.get(), src.get(), &flat, &flat, &flat));
        for (uint8_t v : dst.bytesOf(0)) ASSERT_EQ(offset, v);
        for (uint8_t v : dst.bytesOf(1)) ASSERT_EQ(128, v);
      }
    }
  }
}

TEST(MergerToneCurve, IdentityCurvesKeepModerateColours) {
  for (kel_com_PixelFormat f : {kNv12, kNv21}) {
    Img src(42, 12, f), dst(42, 12, f), dst3(42, 12, f);
    std::mt19937 g(7);
    src.each(0, [&](uint8_t& v, int, int) { v = static_cast<uint8_t>(60 + g() % 130); });
    src.each(1, [&](uint8_t& v, int, int) { v = static_cast<uint8_t>(110 + g() % 36); });
    // The neutral grey maps to itself.
    src.at(0, 0, 0) = src.at(0, 1, 0) = src.at(0, 0, 1) = src.at(0, 1, 1) = 128;
    src.at(1, 0, 0) = src.at(1, 1, 0) = 128;
    ASSERT_EQ(0u, tone(dst, src, 1.0, 1.0, 0.0));
    const kel_vc_RgbCurveParams id = {1.0, 1.0, 0.0, 0.0};
    ASSERT_EQ(0u, kel_vc_MergeOps_applyRgbCurves(nullptr, dst3.get(), src.get(), &id, &id, &id));
    for (Img* d : {&dst, &dst3}) {
      EXPECT_EQ(128, d->at(0, 0, 0));
      EXPECT_EQ(128, d->at(1, 0, 0));
      EXPECT_EQ(128, d->at(1, 1, 0));
      const std::vector<uint8_t> a = src.all(), b = d->all();
      for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2) << i;
    }
  }
}

// Worked examples on one row pair of width 10: columns 0..7 are one group of
// eight (each pair's chroma from the combined luma 2 (Y00 + Y10 + 2 Y11)),
// the pair at columns 8, 9 is a trailing pair (chroma from its top-left
// sample, the green term rounded once). The values follow the fixed-point
// steps by hand; for instance the knot curve of gain 1.3, exponent 0.6 and
// offset 4 has knots 4, 45, 66, 84, 99, ... (4 + 331.5 (8k / 255)^0.6,
// truncated), and pixel (0, 0) (Y 30, U = V = 128) has R = G = B =
// clip(8 * 30) = 30, curved ((8 - 6) * 84 + 6 * 99 + 4) >> 3 = 95, and luma
// clip(mul(1520, 4898) + mul(1520, 9617) + mul(1520, 1867)) =
// clip(227 + 446 + 87) = 95. The chroma pair 90, 170 gives rC = mul(672,
// 22970) = 471, gC = mul(672, -11698) + mul(-608, -5636) = -240 + 105 = -135,
// bC = mul(-608, 29032) = -539; and so on for every sample.
TEST(MergerToneCurve, WorkedExamplesOfAKnotCurveAndThreeTables) {
  const uint8_t Y[2][10] = {{30, 200, 90, 91, 128, 140, 250, 5, 60, 180}, {70, 110, 95, 100, 128, 20, 240, 9, 200, 61}};
  const uint8_t C[10] = {128, 128, 90, 170, 200, 60, 128, 160, 100, 150};  // U, V pairs
  struct Want {
    uint8_t y[2][10], c[10];
  };
  // knots of (1.3, 0.6, 4.0)
  const Want knot = {{{95, 255, 176, 178, 204, 215, 255, 44, 139, 252}, {156, 204, 183, 189, 204, 99, 255, 48, 254, 141}},
                     {128, 128, 77, 175, 192, 30, 131, 155, 78, 159}};
  // red (1.2, 0.7, 0, 0.02), green (0.9, 1.1, 0.01, 0), blue (1.1, 0.5, 0, -0.05): at 0, 64, 128 and 255
  // the tables hold 5, 121, 193, 255; 1, 52, 109, 232; 0, 127, 185, 255.
  const Want tables = {{{45, 208, 108, 109, 130, 141, 225, 34, 76, 187}, {87, 126, 113, 118, 130, 45, 219, 37, 200, 77}},
                       {154, 159, 110, 205, 218, 77, 152, 195, 109, 183}};
  const kel_vc_RgbCurveParams red = {1.2, 0.7, 0.0, 0.02}, green = {0.9, 1.1, 0.01, 0.0}, blue = {1.1, 0.5, 0.0, -0.05};
  for (kel_com_PixelFormat f : {kNv12, kNv21}) {
    const int u = f == kNv12 ? 0 : 1;  // NV21 holds each pair as V, U
    Img src(10, 2, f);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 10; ++x) src.at(0, x, y) = Y[y][x];
    for (int x = 0; x < 10; ++x) src.at(1, x ^ u, 0) = C[x];
    for (int op = 0; op < 2; ++op) {
      SCOPED_TRACE(testing::Message() << (op ? "tables" : "knots") << (u ? " NV21" : " NV12"));
      Img dst(10, 2, f);
      ASSERT_EQ(0u, op ? kel_vc_MergeOps_applyRgbCurves(nullptr, dst.get(), src.get(), &red, &green, &blue)
                       : tone(dst, src, 1.3, 0.6, 4.0));
      const Want& w = op ? tables : knot;
      for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(w.y[0][x], dst.at(0, x, 0)) << "luma " << x << ",0";
        EXPECT_EQ(w.y[1][x], dst.at(0, x, 1)) << "luma " << x << ",1";
        EXPECT_EQ(w.c[x], dst.at(1, x ^ u, 0)) << "chroma " << x;
      }
    }
  }
}

TEST(MergerToneCurve, LastPairOfWidth8nPlus2TakesItsColourFromItsTopLeftSample) {
  // Changing the three other samples of a 2 x 2 block changes the chroma of a
  // pair inside the 8-column groups, not that of the trailing pair.
  Img a(10, 2, kNv12), b(10, 2, kNv12), outA(10, 2, kNv12), outB(10, 2, kNv12);
  a.fill(0, 60), a.fill(1, 128);
  for (int x = 0; x < 10; x += 2) a.at(1, x + 1, 0) = 190;  // a red cast
  memcpy(b.im.plane[0], a.im.plane[0], 20);
  memcpy(b.im.plane[1], a.im.plane[1], 10);
  for (int x : {2, 8}) b.at(0, x + 1, 0) = b.at(0, x, 1) = b.at(0, x + 1, 1) = 200;
  ASSERT_EQ(0u, tone(outA, a, 1.0, 0.8, 0.0));
  ASSERT_EQ(0u, tone(outB, b, 1.0, 0.8, 0.0));
  EXPECT_TRUE(outA.at(1, 2, 0) != outB.at(1, 2, 0) || outA.at(1, 3, 0) != outB.at(1, 3, 0));
  EXPECT_EQ(outA.at(1, 8, 0), outB.at(1, 8, 0));
  EXPECT_EQ(outA.at(1, 9, 0), outB.at(1, 9, 0));
}

TEST(MergerToneCurve, BandsAreClippedToTheHeightAndAgreeWithTheSerialRun) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool joined;
  kel_com_ThreadPool_init(&joined, &ctx);
  joined.callerJoins = 1;
  ASSERT_EQ(0u, kel_com_ThreadPool_start(&joined, 3, 16));
  for (int h : {30, 31, 1080}) {
    SCOPED_TRACE(h);
    Img src(24, h, kNv21), serial(24, h, kNv21), pooled(24, h, kNv21);
    src.random(h);
    for (int p = 0; p < 2; ++p) serial.fill(p, 3), pooled.fill(p, 3);
    ASSERT_EQ(0u, tone(serial, src, 1.2, 0.7, 5.0));
    ASSERT_EQ(0u, tone(pooled, src, 1.2, 0.7, 5.0, &joined));
    EXPECT_EQ(serial.all(), pooled.all());
    // An odd last row is left as it was.
    if (h & 1) {
      for (int x = 0; x < 24; ++x) EXPECT_EQ(3, pooled.at(0, x, h - 1));
    }
    // In place gives the same.
    ASSERT_EQ(0u, tone(src, src, 1.2, 0.7, 5.0, &joined));
    EXPECT_EQ(serial.bytesOf(0).size(), src.bytesOf(0).size());
    for (int y = 0; y < (h & ~1); ++y) ASSERT_EQ(0, memcmp(serial.row(0, y), src.row(0, y), 24));
  }
  kel_com_ThreadPool_destroy(&joined);
  kel_com_MemCtx_destroy(&ctx);
}

TEST(MergerToneCurve, UnfitImagesAreRefusedUnchanged) {
  Img nv(16, 16, kNv12), grey(16, 16, KEL_COM_PF_UINT8), odd(15, 16, kNv12), big(18, 16, kNv12), dst(16, 16, kNv12);
  dst.random(3), odd.random(4), big.random(5);
  const std::vector<uint8_t> before = dst.all(), oddBefore = odd.all(), bigBefore = big.all();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, tone(dst, grey, 1, 1, 0));  // no chroma
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, tone(odd, nv, 1, 1, 0));    // last pair past the row
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, tone(big, nv, 1, 1, 0));    // source smaller
  EXPECT_EQ(before, dst.all());
  EXPECT_EQ(oddBefore, odd.all());
  EXPECT_EQ(bigBefore, big.all());
}

TEST(MergerLumaLut, MapsLumaInPlaceOnTheSchedulerAndLeavesChroma) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 3);
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(255 - i);
  Img img(40, 30, kNv12);
  img.random(6);
  const std::vector<uint8_t> luma = img.bytesOf(0), chroma = img.bytesOf(1);
  ASSERT_EQ(0u, kel_vc_MergeOps_applyLumaLut(sched.s.get(), img.get(), img.get(), lut));
  const std::vector<uint8_t> mapped = img.bytesOf(0);
  for (size_t i = 0; i < luma.size(); ++i) ASSERT_EQ(255 - luma[i], mapped[i]);
  EXPECT_EQ(chroma, img.bytesOf(1));
  ASSERT_EQ(0u, kel_vc_MergeOps_applyLumaLut(nullptr, img.get(), img.get(), lut));
  EXPECT_EQ(luma, img.bytesOf(0));
  kel_com_MemCtx_destroy(&ctx);
}

// Rows of every width from 1 to 67 at an odd address with guard bytes after
// them, into another plane and in place: each byte is its table entry.
TEST(MergerLumaLut, EveryWidthMapsEachByteAndNothingPastTheRow) {
  std::mt19937 rng(18);
  uint8_t lut[256];
  kel_test::randomBytes(rng, lut, 256);
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t h = 1 + w % 3;
    kel_test::GuardedRows src(h, w), dst(h, w), same(h, w);
    kel_test::randomBytes(rng, src.data(), src.bytes());
    std::copy(src.data(), src.data() + src.bytes(), same.data());
    kel_com_Image s, d, p;
    kel_com_Image_init(&s, nullptr), kel_com_Image_init(&d, nullptr), kel_com_Image_init(&p, nullptr);
    ASSERT_EQ(0u, kel_com_Image_create(&s, w, h, src.data(), KEL_COM_PF_UINT8));
    ASSERT_EQ(0u, kel_com_Image_create(&d, w, h, dst.data(), KEL_COM_PF_UINT8));
    ASSERT_EQ(0u, kel_com_Image_create(&p, w, h, same.data(), KEL_COM_PF_UINT8));
    ASSERT_EQ(w, d.stride[0]);
    ASSERT_EQ(0u, kel_vc_MergeOps_applyLumaLut(nullptr, &d, &s, lut));
    ASSERT_EQ(0u, kel_vc_MergeOps_applyLumaLut(nullptr, &p, &p, lut));
    for (size_t i = 0; i < src.bytes(); ++i) {
      ASSERT_EQ(lut[src.data()[i]], dst.data()[i]) << "width " << w << " byte " << i;
      ASSERT_EQ(lut[src.data()[i]], same.data()[i]) << "width " << w << " byte " << i << " in place";
    }
    EXPECT_TRUE(dst.guardIntact() && same.guardIntact()) << "width " << w;
    kel_com_Image_destroy(&s), kel_com_Image_destroy(&d), kel_com_Image_destroy(&p);
  }
}

}  // namespace
