// Table post-filter: copies and gains, the centre estimate of a pass that
// accepts nothing, the pattern's quarter turns, noise cut on a flat scene
// with the working configuration, scheduler rows against serial rows, the
// same image as source and destination, and the parameters it refuses.
// kel-test-labels: threads

#include <gtest/gtest.h>

#include <cmath>

#include "engine/merger/post_filter.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
constexpr kel_com_PixelFormat kGrey = KEL_COM_PF_UINT8;

kel_vc_PostFilterParams nothing() {
  kel_vc_PostFilterParams p = {};
  p.chromaGain = 1024;
  return p;
}

// The working configuration: one luma and one chroma pass of 16 samples.
kel_vc_PostFilterParams working() {
  kel_vc_PostFilterParams p = nothing();
  p.lumaPasses = 1, p.lumaRadius[0] = 7, p.lumaSamples[0] = 16, p.lumaCentreWeight[0] = 16, p.lumaBlendBase[0] = 32;
  p.lumaThreshold[0] = 4.0;
  p.chromaPasses = 1, p.chromaRadius[0] = 10, p.chromaSamples[0] = 16, p.chromaCentreWeight[0] = 16;
  p.chromaThreshold[0] = 5.0;
  p.detailSigmaFine = 0.1, p.detailSigmaCoarse = 0.6;
  return p;
}

struct Fixture {
  kel_vc_PostFilter f;
  kel_com_MemCtx ctx;
  Fixture() {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_vc_PostFilter_init(&f, &ctx);
  }
  ~Fixture() { kel_com_MemCtx_destroy(&ctx); }
};

void copyInto(Img& dst, Img& src) {
  memcpy(dst.im.plane[0], src.im.plane[0], static_cast<size_t>(src.im.stride[0]) * src.im.height);
  memcpy(dst.im.plane[1], src.im.plane[1], static_cast<size_t>(src.im.stride[1]) * src.im.height / 2);
}

TEST(PostFilter, CopiesAndChromaGains) {
  Fixture fx;
  Img src(64, 48, kNv12), dst(64, 48, kNv12), map(9, 7, kGrey);
  src.random(1), map.fill(0, 16);
  const auto before = src.all();
  kel_vc_PostFilterParams p = nothing();
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  EXPECT_EQ(before, dst.all());
  p.chromaGain = 0;
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  dst.each(1, [](uint8_t& v, int32_t, int32_t) { ASSERT_EQ(128, v); });
  EXPECT_EQ(src.bytesOf(0), dst.bytesOf(0));
  p.chromaGain = 2048;
  kel_test::Pool pool(&fx.ctx, 3, 5);
  fx.f.pool = &pool.p;
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  const auto s = src.bytesOf(1), d = dst.bytesOf(1);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(std::clamp(2 * (s[i] - 128) + 128, 0, 255), d[i]) << i;
}

TEST(PostFilter, AThresholdOfZeroOutputsTheCentreEstimate) {
  // Blend base 200 on level 16: the estimate is the local smooth value in
  // every region (weight 16 gives ((16 E + 8) 2048) >> 15 = E).
  Fixture fx;
  const int W = 128, H = 96;
  Img src(W, H, kNv12), dst(W, H, kNv12), map(17, 13, kGrey);
  src.random(2), map.fill(0, 16);
  kel_vc_PostFilterParams p = nothing();
  p.lumaPasses = 1, p.lumaRadius[0] = 5, p.lumaSamples[0] = 8, p.lumaCentreWeight[0] = 16, p.lumaBlendBase[0] = 200;
  p.lumaThreshold[0] = 0.0;
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  auto I = [&](int x, int y) { return static_cast<int>(src.at(0, std::clamp(x, 0, W - 1), std::clamp(y, 0, H - 1))); };
  auto mean8 = [&](int x, int y) {
    return (I(x - 1, y - 1) + I(x, y - 1) + I(x + 1, y - 1) + I(x - 1, y) + I(x + 1, y) + I(x - 1, y + 1) + I(x, y + 1) +
            I(x + 1, y + 1) + 4) >> 3;
  };
  auto inner = [&](int x, int y) {
    return (2 * (I(x - 1, y) + I(x + 1, y) + I(x, y - 1) + I(x, y + 1)) + I(x - 1, y - 1) + I(x + 1, y - 1) +
            I(x - 1, y + 1) + I(x + 1, y + 1) + I(x - 2, y) + I(x + 2, y) + I(x, y - 2) + I(x, y + 2) + 8) >> 4;
  };
  auto binomial = [&](int x, int y) {
    return (I(x - 1, y - 1) + I(x + 1, y - 1) + I(x - 1, y + 1) + I(x + 1, y + 1) +
            2 * (I(x - 1, y) + I(x + 1, y) + I(x, y - 1) + I(x, y + 1)) + 4 * I(x, y) + 8) >> 4;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool edge = y < 32 || y >= H - 32 || x < 32;
      const int want = edge ? mean8(x, y) : (x < 32 + ((W - 64) & ~7) ? inner(x, y) : binomial(x, y));
      ASSERT_EQ(want, dst.at(0, x, y)) << x << "," << y;
    }
}

// The impulse pre-pass alone (gain 5, no passes) on a flat 100 with two
// specks, worked by hand. Columns 4..11 are one group of eight, the others
// single pixels. The bright 180 at (9, 3) has a 120 two rows above and a 130
// three below: margin (min(120, 130) - 100) >> 2 = 5, excess 180 - 130 - 5 =
// 45; the group takes the level of its first column's cell (3, not the 40 of
// column 9's cell) and rounds, k = (3 * 5 + 8) >> 4 = 1, so w = 45 and the
// pixel becomes (45 * 100 + 83 * 180 + 64) >> 7 = 152. The dark 30 at
// (17, 4), a single pixel with a 60 two rows above: margin 0, excess
// 60 - 30 = 30, k = (5 * 5) >> 4 = 1, w = 30, (30 * 100 + 98 * 30 + 64) >> 7
// = 46. No other pixel stands out of its crosses.
TEST(PostFilter, ImpulsePrePassWorkedExample) {
  Fixture fx;
  Img src(24, 8, kNv12), dst(24, 8, kNv12), map(4, 2, kGrey);
  src.fill(0, 100), src.fill(1, 128);
  src.at(0, 9, 3) = 180, src.at(0, 9, 1) = 120, src.at(0, 9, 6) = 130;
  src.at(0, 17, 4) = 30, src.at(0, 17, 2) = 60;
  const uint8_t levels[2][4] = {{3, 40, 5, 9}, {7, 7, 7, 7}};
  map.each(0, [&](uint8_t& v, int32_t x, int32_t y) { v = levels[y][x]; });
  const std::vector<uint8_t> luma = src.bytesOf(0);
  kel_vc_PostFilterParams p = nothing();
  p.impulseGain = 256 + 5;  // only the low 8 bits are the gain
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x) {
      const int want = x == 9 && y == 3 ? 152 : (x == 17 && y == 4 ? 46 : luma[y * 24 + x]);
      EXPECT_EQ(want, dst.at(0, x, y)) << x << "," << y;
    }
}

TEST(PostFilter, PatternsVisitTheQuarterTurns) {
  kel_vc_SamplePattern pat;
  kel_vc_SamplePattern_init(&pat, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_vc_SamplePattern_reset(&pat, 1));
  kel_vc_SamplePattern_place(&pat, 10, 4);
  const int want[4][2] = {{10, 0}, {0, 10}, {-10, 0}, {0, -10}};
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE(d);
    EXPECT_LE(std::abs(pat.offsets[5 + d].dx - want[d][0]) + std::abs(pat.offsets[5 + d].dy - want[d][1]), 4);
  }
  // The first sample meets empty tables: every candidate costs the same but
  // for its distance, so the circle point itself wins.
  EXPECT_EQ(10, pat.offsets[5].dx);
  EXPECT_EQ(0, pat.offsets[5].dy);
  EXPECT_EQ(1, pat.passIndex);
  kel_vc_SamplePattern_place(&pat, 10, 0);  // no samples still counts a pass
  EXPECT_EQ(2, pat.passIndex);
  kel_vc_SamplePattern_destroy(&pat);
}

TEST(PostFilter, WorkingConfigurationCutsNoiseOnAFlatScene) {
  Fixture fx;
  const int W = 128, H = 96;
  Img src(W, H, kNv12), dst(W, H, kNv12), map(17, 13, kGrey);
  std::mt19937 g(3);
  std::normal_distribution<double> n(0.0, 3.0);
  src.each(0, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(std::lround(120 + n(g))); });
  src.each(1, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(std::lround(128 + n(g))); });
  map.fill(0, 16);
  auto spread = [](const std::vector<uint8_t>& v, double c) {
    double s = 0;
    for (uint8_t b : v) s += (b - c) * (b - c);
    return std::sqrt(s / v.size());
  };
  const double luma = spread(src.bytesOf(0), 120), chroma = spread(src.bytesOf(1), 128);
  kel_vc_PostFilterParams p = working();
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  EXPECT_LT(spread(dst.bytesOf(0), 120), luma / 1.5);
  EXPECT_LT(spread(dst.bytesOf(1), 128), chroma / 2);
}

TEST(PostFilter, SchedulerRowsAndTheSameImageTwiceMatchSerialRuns) {
  Fixture fx;
  kel_test::Scheduler sched(&fx.ctx, 4);
  const int W = 160, H = 112;
  Img orig(W, H, kNv12), src(W, H, kNv12), a(W, H, kNv12), b(W, H, kNv12), map(21, 15, kGrey);
  orig.random(4), map.random(5);
  kel_vc_PostFilterParams p = working();
  p.impulseGain = 20, p.lumaPasses = 2, p.lumaRadius[1] = 12, p.lumaSamples[1] = 8, p.lumaCentreWeight[1] = 3;
  p.lumaThreshold[1] = 2.5, p.lumaBlendBase[1] = 10;
  p.chromaPasses = 2, p.chromaRadius[1] = 4, p.chromaSamples[1] = 4, p.chromaCentreWeight[1] = 224;
  p.chromaThreshold[1] = 3.0, p.chromaGain = 900, p.detailStrength = 200;
  copyInto(src, orig);
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, a.get(), src.get(), map.get(), &p));
  copyInto(src, orig);
  kel_vc_PostFilter_setScheduler(&fx.f, sched.s.get());
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, b.get(), src.get(), map.get(), &p));
  EXPECT_TRUE(a.all() == b.all());
  copyInto(b, orig);
  ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_run(&fx.f, b.get(), b.get(), map.get(), &p));
  EXPECT_TRUE(a.all() == b.all());
}

TEST(PostFilter, RefusesParametersOutsideItsTables) {
  Fixture fx;
  Img src(64, 48, kNv12), dst(64, 48, kNv12), odd(63, 48, kNv12), oddDst(63, 48, kNv12), map(9, 7, kGrey),
      shortMap(7, 6, kGrey);
  src.random(6), dst.fill(0, 1), dst.fill(1, 2), map.fill(0, 16);
  const auto before = dst.all();
  struct Case {
    const char* name;
    void (*edit)(kel_vc_PostFilterParams&);
  } cases[] = {
      {"radius 22", [](kel_vc_PostFilterParams& p) { p.lumaRadius[0] = 22; }},
      {"6 samples", [](kel_vc_PostFilterParams& p) { p.lumaSamples[0] = 6; }},
      {"28 samples", [](kel_vc_PostFilterParams& p) { p.chromaSamples[0] = 28; }},
      {"centre weight 1", [](kel_vc_PostFilterParams& p) { p.chromaCentreWeight[0] = 1; }},
      {"centre weight 225", [](kel_vc_PostFilterParams& p) { p.lumaCentreWeight[0] = 225; }},
      {"11 passes", [](kel_vc_PostFilterParams& p) { p.lumaPasses = 11; }},
      {"negative passes", [](kel_vc_PostFilterParams& p) { p.chromaPasses = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kel_vc_PostFilterParams p = working();
    c.edit(p);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), map.get(), &p));
  }
  kel_vc_PostFilterParams p = working();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_PostFilter_run(&fx.f, dst.get(), src.get(), shortMap.get(), &p));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_PostFilter_run(&fx.f, oddDst.get(), odd.get(), map.get(), &p));
  EXPECT_EQ(before, dst.all());
}

}  // namespace
