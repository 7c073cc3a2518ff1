// Blend through upsampled weight and detail maps: the map-sampling positions
// of a 4-row map on 8 rows and of a 4x4 map on 16 columns, the identities of
// shares 128 and 0 and of a flat detail map, a double-precision bilinear
// model, pool bands against one band, and the inputs it refuses.
// kel-test-labels: threads

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/merger/map_blend.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR;
constexpr kel_com_PixelFormat kGrey = KEL_COM_PF_UINT8;

// Fills plane 0 with shares from 0 to 128 inclusive, the range a weight out of 128 can take. The
// seed fixes the map, so a test sees the same shares on every run.
void randomShares(Img& m, uint32_t seed) {
  std::mt19937 g(seed);
  m.each(0, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(g() % 129); });
}

// The first argument is nullptr here and &pool.p in the pool test, so these calls blend in one
// band. Each of the three layouts is checked, including chroma for the two-plane ones.
TEST(MapBlend, FullSharesKeepTheDestinationAndZeroSharesCopyTheBase) {
  for (kel_com_PixelFormat f : {kNv12, KEL_COM_PF_YVU420_SEMIPLANAR, kGrey}) {
    SCOPED_TRACE(f);
    Img dst(40, 30, f), base(40, 30, f), map(5, 4, kGrey);
    dst.random(1), base.random(2);
    const auto before = dst.all();
    // A share of 128 gives the destination all of the weight, so each byte must come back
    // unchanged.
    map.fill(0, 128);
    ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(), nullptr));
    EXPECT_EQ(before, dst.all());
    // A share of 0 gives the base all of the weight, so the destination becomes a byte copy of the
    // base.
    map.fill(0, 0);
    ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(), nullptr));
    EXPECT_EQ(base.all(), dst.all());  // chroma included for the two-plane layouts
  }
}

TEST(MapBlend, AFlatDetailMapChangesNothingAndOneMapPixelIsAConstantShare) {
  Img dst(64, 48, kNv12), base(64, 48, kNv12), map(9, 7, kGrey), flat(9, 7, kGrey);
  dst.random(3), base.random(4);
  randomShares(map, 5);
  // A detail map adds its value minus 128 to the base, so a map of 128 everywhere adds nothing.
  flat.fill(0, 128);
  // again is a byte copy of dst in both planes. NV12 at height 48 has 24 chroma rows. The second
  // blend must then match the first one exactly.
  Img again(64, 48, kNv12);
  memcpy(again.im.plane[0], dst.im.plane[0], static_cast<size_t>(dst.im.stride[0]) * 48);
  memcpy(again.im.plane[1], dst.im.plane[1], static_cast<size_t>(dst.im.stride[1]) * 24);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(), nullptr));
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, again.get(), base.get(), map.get(), flat.get()));
  EXPECT_EQ(dst.all(), again.all());

  // A 1x1 map gives share 32 to every pixel. (32*200 + 96*8 + 64) >> 7 = 7232 >> 7 = 56, where the
  // 64 rounds to nearest.
  Img one(1, 1, kGrey), d2(33, 20, kGrey), b2(33, 20, kGrey);
  one.fill(0, 32);
  d2.fill(0, 200), b2.fill(0, 8);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, d2.get(), b2.get(), one.get(), nullptr));
  // ASSERT works inside this lambda because it returns void.
  d2.each(0, [](uint8_t& v, int32_t, int32_t) { ASSERT_EQ((32 * 200 + 96 * 8 + 64) >> 7, v); });
}

// Destination 0 and base 128 leave 128 - share in every pixel.
TEST(MapBlend, MapPositionsPutPixelCentresOnPixelCentres) {
  {
    // Rows 0..7 sample -0.25, 0.25, 0.75 ... 3.25 of a 4-row map.
    Img dst(16, 8, kGrey), base(16, 8, kGrey), map(16, 4, kGrey);
    dst.fill(0, 0), base.fill(0, 128);
    const uint8_t rows[4] = {16, 112, 40, 96};
    map.each(0, [&](uint8_t& v, int32_t, int32_t y) { v = rows[y]; });
    ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(), nullptr));
    // Row 1 samples 0.25: (32*112 + 96*16 + 64) >> 7 = 40. Row 2 samples 0.75: (96*112 + 32*16 +
    // 64) >> 7 = 88. Rows 0 and 7 sample -0.25 and 3.25, which fall outside the map and clamp to
    // its end rows.
    const int expected[4][2] = {{0, 16},  // map row 0 alone
                                {1, (32 * 112 + 96 * 16 + 64) >> 7},
                                {2, (96 * 112 + 32 * 16 + 64) >> 7},
                                {7, 96}};  // map row 3 alone
    for (const auto& e : expected) {
      SCOPED_TRACE(e[0]);
      // Base 128 and destination 0 turn a share s into 128 - s, so each column of the row must
      // show the expected share.
      for (int x = 0; x < 16; ++x) EXPECT_EQ(128 - e[1], dst.at(0, x, e[0]));
    }
  }
  {
    // Step 8192 and start -12288: two columns at each end take the end map column.
    Img dst(16, 16, kGrey), base(16, 16, kGrey), map(4, 4, kGrey);
    dst.fill(0, 0), base.fill(0, 128);
    const uint8_t cols[4] = {10, 50, 90, 120};
    map.each(0, [&](uint8_t& v, int32_t x, int32_t) { v = cols[x]; });
    ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(), nullptr));
    for (int y = 0; y < 16; ++y) {
      // Columns 0 and 1 sample -0.375 and -0.125, both left of column 0's centre. Columns 14 and
      // 15 sample 3.125 and 3.375, both past column 3's centre. All four clamp to the end column.
      EXPECT_EQ(128 - 10, dst.at(0, 0, y));
      EXPECT_EQ(128 - 10, dst.at(0, 1, y));
      EXPECT_EQ(128 - 120, dst.at(0, 14, y));
      EXPECT_EQ(128 - 120, dst.at(0, 15, y));
    }
  }
}

// A model in doubles: bilinear shares at pixel centres, detail added to the
// base, the blend rounded. Q15 positions, 7-bit phases and 1/128 row weights
// keep the merger within a few levels of it.
TEST(MapBlend, FollowsABilinearModelInDoubles) {
  // 100/13 and 70/9 are not whole numbers, so most pixels sample between map pixels.
  const int W = 100, H = 70, mw = 13, mh = 9;
  Img dst(W, H, kNv12), base(W, H, kNv12), map(mw, mh, kGrey), detail(mw, mh, kGrey);
  dst.random(6), base.random(7);
  randomShares(map, 8);
  std::mt19937 g(9);
  detail.each(0, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(96 + g() % 64); });
  // The destination is blended in place, so the model takes its bytes from before the blend.
  // bytesOf packs rows of W bytes. Chroma rows are (100 + 1) & ~1 = 100 = W bytes, so y*W + x and
  // (y/2)*W + x index both copies.
  const auto d0 = dst.bytesOf(0);
  const auto c0 = dst.bytesOf(1);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, dst.get(), base.get(), map.get(), detail.get()));
  auto sample = [&](Img& m, int x, int y) {
    // The merger's pixel-centre mapping, clamped to the map: pixel x of W sits at (x + 0.5)*mw/W -
    // 0.5 in map pixels.
    const double px = std::clamp((x + 0.5) * mw / W - 0.5, 0.0, mw - 1.0);
    const double py = std::clamp((y + 0.5) * mh / H - 0.5, 0.0, mh - 1.0);
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    // At the clamped last index x0 + 1 would leave the map, so both neighbours become the last
    // column or row.
    const int x1 = std::min(x0 + 1, mw - 1), y1 = std::min(y0 + 1, mh - 1);
    const double fx = px - x0, fy = py - y0;
    auto row = [&](int r) { return (1 - fx) * m.at(0, x0, r) + fx * m.at(0, x1, r); };
    return (1 - fy) * row(y0) + fy * row(y1);
  };
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double a = sample(map, x, y);
      // Detail shifts the base by its value minus 128, clamped to a byte, before the blend.
      const double t = std::clamp(base.at(0, x, y) + sample(detail, x, y) - 128.0, 0.0, 255.0);
      const double want = (a * d0[y * W + x] + (128 - a) * t) / 128;
      worst = std::max(worst, static_cast<int>(std::lround(std::fabs(want - dst.at(0, x, y)))));
      // The model compares chroma only on odd luma rows. It uses the share of that row and column
      // and applies no detail to chroma.
      if (y & 1) {
        const double wc = (a * c0[(y / 2) * W + x] + (128 - a) * base.at(1, x, y / 2)) / 128;
        worst = std::max(worst, static_cast<int>(std::lround(std::fabs(wc - dst.at(1, x, y / 2)))));
      }
    }
  // Three levels allow for the merger's Q15 positions, 7-bit phases and 1/128 weights against
  // exact doubles.
  EXPECT_LE(worst, 3);
}

TEST(MapBlend, PoolBandsMatchOneBandAndAnOddLastRowStays) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Pool pool(&ctx, 4, 7);
  const int W = 90, H = 61;
  Img a(W, H, kNv12), b(W, H, kNv12), base(W, H, kNv12), map(11, 8, kGrey), detail(11, 8, kGrey);
  a.random(10), base.random(11), detail.random(12);
  randomShares(map, 13);
  // b starts as a byte copy of a in both planes, so one band and pool bands blend the same input.
  memcpy(b.im.plane[0], a.im.plane[0], static_cast<size_t>(a.im.stride[0]) * H);
  memcpy(b.im.plane[1], a.im.plane[1], static_cast<size_t>(a.im.stride[1]) * ((H + 1) / 2));
  // H is 61, so the last luma row has no partner row. It is saved to show that the blend leaves it
  // as it was.
  const auto lastRow = std::vector<uint8_t>(a.row(0, H - 1), a.row(0, H - 1) + W);
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(nullptr, a.get(), base.get(), map.get(), detail.get()));
  ASSERT_EQ(KEL_COM_OK, kel_vc_MergeOps_blendThroughMaps(&pool.p, b.get(), base.get(), map.get(), detail.get()));
  EXPECT_EQ(a.all(), b.all());
  EXPECT_EQ(lastRow, std::vector<uint8_t>(a.row(0, H - 1), a.row(0, H - 1) + W));
}

TEST(MapBlend, RefusesInputsItCannotSample) {
  // One map pixel over 32770 columns gives a Q15 step of 32768/32770, which is 0. A map that
  // narrow against its destination is refused.
  Img dst(32, 8, kNv12), base(32, 8, kNv12), map(4, 4, kGrey), other(4, 3, kGrey), wide(32770, 2, kGrey),
      wideBase(32770, 2, kGrey), pixel(1, 1, kGrey), small(16, 8, kNv12), grey(32, 8, kGrey);
  dst.random(14);
  const auto before = dst.all();
  // dst and wide are compared after the loop, so every refusal must leave the destination
  // unwritten.
  map.fill(0, 0), other.fill(0, 128), pixel.fill(0, 0);
  wide.fill(0, 7);
  const auto wideBefore = wide.all();
  struct Case {
    const char* name;
    kel_com_Image *dst, *base, *map, *detail;
  } cases[] = {
      {"detail map of another size", dst.get(), base.get(), map.get(), other.get()},
      {"base of another size", dst.get(), small.get(), map.get(), nullptr},
      {"base of another format", dst.get(), grey.get(), map.get(), nullptr},
      {"one map pixel over 32768 columns", wide.get(), wideBase.get(), pixel.get(), nullptr},
      {"no weight map", dst.get(), base.get(), nullptr, nullptr},
      {"a two-plane map", dst.get(), base.get(), base.get(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeOps_blendThroughMaps(nullptr, c.dst, c.base, c.map, c.detail));
  }
  EXPECT_EQ(before, dst.all());
  EXPECT_EQ(wideBefore, wide.all());
}

}  // namespace
