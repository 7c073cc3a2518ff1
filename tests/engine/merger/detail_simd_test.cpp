// kel-test-labels: simd
// The detail filters' and the band measure's vector groups against the same
// band steps with every group taken pixel by pixel, on every instruction set
// this machine runs: planes 7 to 67 pixels wide and 1 to 9 rows high, each
// plane and each ring in an exact-size buffer at an odd (rings: unaligned)
// address with guard bytes after it, out of place and in place; strengths
// from negative through the edges of what the lanes hold to far past them,
// coring from 0 to past the lanes' range, gain maps of random,
// all-or-nothing and small values, scenes of noise and hard 0/255 edges;
// and the row filters they run on every row.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/merger/detail.h"
#include "engine/merger/detail_vec.h"
#include "engine/merger/warp_rows.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;
using kel_vc_merger::DetailOp;

class DetailSimd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(DetailSimd);

using Plane = kel_test::GuardedPlane;

// Noise of `spread` around 128, one pixel in `edges` a 0 or a 255.
void scene(GuardedRows& p, std::mt19937& rng, int spread, int edges) {
  for (size_t i = 0; i < p.bytes(); ++i) {
    const uint32_t r = rng();
    int32_t v = 128 + static_cast<int32_t>(r % (2 * spread + 1)) - spread;
    if ((r >> 12) % edges == 0) v = (r >> 20) & 1 ? 255 : 0;
    p.data()[i] = static_cast<uint8_t>(v);
  }
}

void mapOf(GuardedRows& m, std::mt19937& rng, int kind) {
  for (size_t i = 0; i < m.bytes(); ++i) {
    const uint32_t r = rng();
    m.data()[i] = static_cast<uint8_t>(kind == 0 ? r >> 24 : (kind == 1 ? ((r >> 9) & 1) * 255 : r % 4));
  }
}

struct Case {
  DetailOp op;
  double sigmaA, sigmaB;
  int32_t strength, coring;
};

// The band steps of one case over the whole plane into dst (dst may be
// src); the rings are exact-size guarded buffers. Returns the measure's sum.
int32_t runBand(const Case& c, kel_com_Image* dst, const kel_com_Image* src, const kel_com_Image* map, bool vector) {
  const bool five = c.op == kel_vc_merger::kDetailMapped5 || c.op == kel_vc_merger::kDetailEnhance5;
  int16_t ka[7], kb[7];
  kel_vc_Detail_makeKernel(ka, c.sigmaA, five);
  kel_vc_Detail_makeKernel(kb, c.sigmaB, five);
  const int32_t w = src->width;
  GuardedRows ringA(10, 2 * w, 0xA5, 2), ringB(10, 2 * w, 0xA5, 6);
  int32_t sum = 0;
  kel_vc_DetailBandJob job = {dst,
                              src,
                              map,
                              reinterpret_cast<int16_t*>(ringA.data()),
                              reinterpret_cast<int16_t*>(ringB.data()),
                              ka + 3,
                              kb + 3,
                              c.strength,
                              c.coring,
                              0,
                              src->height,
                              &sum};
  EXPECT_EQ(KEL_COM_OK, five ? kel_vc_Detail_prime5(&job) : kel_vc_Detail_prime7(&job));
  EXPECT_EQ(KEL_COM_OK, kel_vc_merger::detailBandRows(&job, c.op, vector));
  EXPECT_TRUE(ringA.guardIntact() && ringB.guardIntact());
  return sum;
}

constexpr Case kCases[] = {
    {kel_vc_merger::kDetailEnhance7, 0.6, 1.1, 300, 0},
    {kel_vc_merger::kDetailEnhance7, 2.5, 0.1, -70000, 0},
    {kel_vc_merger::kDetailEnhance7, 0.3, 3.0, 4096, 0},
    {kel_vc_merger::kDetailMapped5, 0.2, 0.6, 900, 8},
    {kel_vc_merger::kDetailMapped5, 1.5, 0.1, -4096, 0},
    {kel_vc_merger::kDetailMapped5, 0.9, 0.5, -4097, 3},
    {kel_vc_merger::kDetailMapped5, 0.6, 2.0, (1 << 20) + 5, 16383},
    {kel_vc_merger::kDetailMapped5, 0.6, 2.0, 256, 16384},
    {kel_vc_merger::kDetailEnhance5, 0.6, 0.1, 256, 32},
    {kel_vc_merger::kDetailEnhance5, 2.0, 0.7, -300, 0},
    {kel_vc_merger::kDetailEnhance5, 0.4, 1.2, 100000, 16383},
    {kel_vc_merger::kDetailEnhance5, 0.4, 1.2, 700, -5},
    {kel_vc_merger::kDetailEnergy, 0.99, 0.7, 0, 0},
    {kel_vc_merger::kDetailEnergy, 3.0, 0.1, 0, 0},
};

TEST_P(DetailSimd, GroupsMatchTheirPixelForm) {
  std::mt19937 rng(113);
  for (int32_t w = 7; w <= 67; ++w) {
    const int32_t h = 1 + w % 9;
    for (const Case& c : kCases) {
      Plane src(w, h), map(w, h), want(w, h), got(w, h), inPlace(w, h);
      scene(src.rows, rng, w % 2 ? 100 : 8, w % 3 ? 7 : 1000);
      mapOf(map.rows, rng, w % 3);
      memcpy(inPlace.rows.data(), src.rows.data(), src.rows.bytes());
      const std::vector<uint8_t> before = src.bytes();
      const int32_t sumWant = runBand(c, &want.img, &src.img, &map.img, false);
      const int32_t sumGot = runBand(c, &got.img, &src.img, &map.img, true);
      SCOPED_TRACE(testing::Message() << "op " << c.op << " strength " << c.strength << " coring " << c.coring
                                      << " w " << w << " h " << h);
      EXPECT_EQ(sumWant, sumGot);
      EXPECT_TRUE(want.bytes() == got.bytes());
      EXPECT_TRUE(src.bytes() == before);
      if (c.op == kel_vc_merger::kDetailEnergy) continue;
      runBand(c, &inPlace.img, &inPlace.img, &map.img, true);
      EXPECT_TRUE(inPlace.bytes() == want.bytes());
    }
  }
}

// The row filters: kernels of a few sigmas and random taps large enough to
// saturate (some with the centre -32768), rows of noise or hard edges at an
// odd address, samples into an unaligned exact-size buffer; narrower rows
// refused with nothing written.
TEST_P(DetailSimd, RowFiltersMatchTheirPositionForm) {
  std::mt19937 rng(106);
  for (int32_t w = 1; w <= 67; ++w)
    for (int trial = 0; trial < 12; ++trial) {
      GuardedRows in(1, w), want(1, 2 * w, 0xA5, 2), got(1, 2 * w, 0xA5, 2);
      scene(in, rng, 127, trial % 3 ? 1000 : 1);
      int16_t t[7];
      if (trial < 4) {
        kel_vc_Detail_makeKernel(t, (const double[]){0.1, 0.7, 1.5, 4.0}[trial], trial & 1);
      } else {
        for (int16_t& v : t) v = static_cast<int16_t>(rng() >> 16);
        if (trial % 4 == 0) t[3] = -32768;
      }
      const std::vector<uint8_t> before = in.all();
      for (int32_t radius : {2, 3}) {
        int16_t* pw = reinterpret_cast<int16_t*>(want.data());
        int16_t* pg = reinterpret_cast<int16_t*>(got.data());
        const kel_com_Status sw = kel_vc_merger::rowFilter(pw, in.data(), w, t + 3, radius, false);
        const kel_com_Status sg = kel_vc_merger::rowFilter(pg, in.data(), w, t + 3, radius, true);
        EXPECT_EQ(w < 7 ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_OK, sg);
        EXPECT_EQ(sw, sg);
        EXPECT_TRUE(want.all() == got.all()) << "w " << w << " trial " << trial << " radius " << radius;
        EXPECT_TRUE(got.guardIntact());
        EXPECT_TRUE(in.all() == before);
      }
    }
}

// Narrower planes are refused, before any byte is written.
TEST(DetailNarrow, PlanesAreRefused) {
  for (int32_t w = 1; w < 7; ++w) {
    Plane src(w, 3, 77), dst(w, 3, 9);
    int32_t sum = 5;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Detail_enhance5(nullptr, nullptr, &dst.img, &src.img, 0.6, 1, 256, 0));
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Detail_bandEnergy(nullptr, nullptr, &sum, &src.img, 0.6, 1));
    EXPECT_EQ(0, sum);
    EXPECT_TRUE(dst.bytes() == Plane(w, 3, 9).bytes());
  }
}

}  // namespace
