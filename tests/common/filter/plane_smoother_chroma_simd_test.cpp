// kel-test-labels: simd
// The semi-planar chroma pass with its vector blocks (one a vector, or two
// where the second's first sample takes the first's last as written) against
// the plain sample-by-sample reference on every instruction set this machine
// runs:
// both chroma orders, the four offset tables, thresholds from below 1 (takes
// nothing) past 256 (takes everything), noise narrow enough that decisions
// mix and full-range samples whose sums reach the largest products, rows with
// full blocks and tails, reciprocal tables on both sides of 16 bits, and the
// border job whose right strip reaches the rows' ends.
#include "common/filter/plane_smoother.h"
#include "tests/common/filter/plane_smoother_testing.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_smoother_test::Records;
using kel_smoother_test::Yuv;

class PlaneSmootherChromaSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(PlaneSmootherChromaSimd);

const kel_com_PixelFormat kOrders[] = {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR};

TEST_P(PlaneSmootherChromaSimd, SemiPlanarPassMatchesReference) {
  const kel_com_Rect rects[] = {{20, 20, 140, 60}, {21, 23, 139, 59}, {24, 20, 58, 24}};
  for (kel_com_PixelFormat f : kOrders)
    for (int table = 0; table < 4; ++table)
      for (int t : {-3, 0, 1, 6, 20, 256, 100000})
        for (int high : {124, 255}) {
          SCOPED_TRACE(testing::Message() << "format " << f << " table " << table << " T " << t << " high " << high);
          Yuv got(160, 80, f), want(160, 80, f);
          got.randomize(500u + table * 11u + (uint32_t)(t & 0xFFF), high == 255 ? 0 : 96, high);
          Records rec(&got.img, 20, 8, 1, t, table);
          for (const kel_com_Rect& r : rects) {
            want.setBytes(got.bytes());
            ASSERT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_chromaPassSemiPlanar(&rec.pass, r.x0, r.y0, r.x1, r.y1));
            kel_smoother_test::refChromaPass(want, kel_smoother_test::kPass[table], t, r.x0, r.y0, r.x1, r.y1);
            ASSERT_TRUE(want.bytes() == got.bytes()) << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
          }
        }
}

// A caller's job may carry any reciprocals: where those of 5 to 12 do not
// all fit 16 bits, the vector blocks still decide in lanes but scale each
// sample on its own, in 32 bits.
TEST_P(PlaneSmootherChromaSimd, SemiPlanarPassTakesReciprocalsOfAnySize) {
  struct Table {
    const char* name;
    int32_t first, last;  // reciprocals 5 and 12, the others between them
  };
  const Table tables[] = {
      {"32767 for every count: the largest that fit", 32767, 32767},
      {"32768 for every count: one past them", 32768, 32768},
      {"from 3 / 2 down to 5 / 8, the first entries past 16 bits", 49152, 20480},
  };
  for (const Table& tb : tables)
    for (int t : {20, 256}) {
      SCOPED_TRACE(testing::Message() << tb.name << " T " << t);
      Yuv got(160, 80, KEL_COM_PF_YUV420_SEMIPLANAR), want(160, 80, KEL_COM_PF_YUV420_SEMIPLANAR);
      // Dark samples: gains of 1 and more still leave most sums below 255.
      got.randomize(77u + (uint32_t)t, 0, 30);
      want.setBytes(got.bytes());
      Records rec(&got.img, 20, 8, 1, t);
      for (int n = 5; n <= 12; ++n) rec.reciprocals[n] = tb.first + (tb.last - tb.first) * (n - 5) / 7;
      ASSERT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_chromaPassSemiPlanar(&rec.pass, 20, 20, 140, 60));
      kel_smoother_test::refChromaPass(want, kel_smoother_test::kPass[0], t, 20, 20, 140, 60, rec.reciprocals);
      ASSERT_TRUE(want.bytes() == got.bytes());
    }
}

TEST_P(PlaneSmootherChromaSimd, SemiPlanarBorderMatchesReference) {
  for (kel_com_PixelFormat f : kOrders)
    for (const auto& sz : {std::make_pair(160, 80), std::make_pair(118, 61)}) {
      SCOPED_TRACE(testing::Message() << "format " << f << " " << sz.first << "x" << sz.second);
      Yuv got(sz.first, sz.second, f), want(sz.first, sz.second, f);
      got.randomize(91u + (uint32_t)sz.first, 96, 120);
      want.setBytes(got.bytes());
      Records rec(&got.img, 20, 8, 1, 7);
      ASSERT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_chromaBorderSemiPlanar(&rec.pass));
      kel_smoother_test::refChromaBorder(want, 7);
      EXPECT_TRUE(want.bytes() == got.bytes());
    }
}

}  // namespace
