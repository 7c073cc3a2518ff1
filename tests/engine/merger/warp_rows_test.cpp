// kel-test-labels: simd
// The warp's group kernels, vector body against scalar body on every
// instruction set: the fast luma sampler's 8-pixel groups on rows of 1 to 67
// pixels and the chroma sampler's 4-pair groups on rows of 1 to 34 pairs,
// from planes of exactly their bytes at odd addresses (guard bytes after
// them) into rows at odd addresses; and the row filters' inner positions on
// rows of 7 to 67 bytes under taps that reach the 16-bit bounds.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/merger/warp_rows.h"
#include "tests/support/simd_testing.h"
#include "warp_walks.h"

namespace {

using kel_test::GuardedRows;
using kel_test::Walk;
using kel_vc_merger::SrcPlane;

TEST(WarpRowsTest, LumaGroupsMatchScalarGroupsOnEveryTarget) {
  kel_test::WalkPlane plane(1, 15);
  const SrcPlane& s = plane.s;
  kel_test::forEachSimdTarget([&] {
    for (const Walk& wk : kel_test::kLumaWalks) {
      for (int32_t n = 1; n <= 67; ++n) {
        SCOPED_TRACE(testing::Message() << "walk " << wk.x << "," << wk.y << " step " << wk.dx << "," << wk.dy
                                        << " n " << n);
        GuardedRows outV(1, n), outS(1, n);
        const int32_t dv = kel_vc_merger::sampleLumaGroups(outV.data(), n, s, wk.x, wk.y, wk.dx, wk.dy);
        const int32_t ds = kel_vc_merger::sampleLumaGroups_C(outS.data(), n, s, wk.x, wk.y, wk.dx, wk.dy);
        ASSERT_EQ(dv, n & ~7);
        ASSERT_EQ(ds, dv);
        ASSERT_EQ(outV.all(), outS.all());
        ASSERT_TRUE(outV.guardIntact());
      }
    }
  });
  EXPECT_TRUE(plane.rows.guardIntact());
}

TEST(WarpRowsTest, ChromaGroupsMatchScalarGroupsOnEveryTarget) {
  kel_test::WalkPlane plane(2, 19);
  const SrcPlane& s = plane.s;
  kel_test::forEachSimdTarget([&] {
    for (const Walk& wk : kel_test::kChromaWalks) {
      for (int32_t pairs = 1; pairs <= 34; ++pairs) {
        SCOPED_TRACE(testing::Message() << "walk " << wk.x << "," << wk.y << " step " << wk.dx << "," << wk.dy
                                        << " pairs " << pairs);
        GuardedRows outV(1, 2 * pairs), outS(1, 2 * pairs);
        const int32_t dv = kel_vc_merger::sampleChromaGroups(outV.data(), pairs, s, wk.x, wk.y, wk.dx, wk.dy);
        const int32_t ds = kel_vc_merger::sampleChromaGroups_C(outS.data(), pairs, s, wk.x, wk.y, wk.dx, wk.dy);
        ASSERT_EQ(dv, pairs & ~3);
        ASSERT_EQ(ds, dv);
        ASSERT_EQ(outV.all(), outS.all());
        ASSERT_TRUE(outV.guardIntact());
      }
    }
  });
  EXPECT_TRUE(plane.rows.guardIntact());
}

// Inner positions R + 1 .. n - R - 2 from an input of exactly n bytes at an
// odd address; positions outside them keep their fill.
TEST(WarpRowsTest, FilterInnerMatchesScalarOnEveryTarget) {
  const int16_t kernels[][4] = {
      {13000, 4500, 1200, 100},          // a Gaussian's centre and right half
      {1024, 0, 0, 0},                   // identity
      {32767, 32767, 32767, 32767},      // past +32767: saturates
      {-32768, -32768, -32768, -32768},  // past -32768: saturates
      {-7, 300, -2900, 32767},           // mixed signs, odd rounding
  };
  std::mt19937 rng(23);
  kel_test::forEachSimdTarget([&] {
    for (const auto& t : kernels) {
      for (int32_t R : {2, 3}) {
        for (int32_t n = 7; n <= 67; ++n) {
          SCOPED_TRACE(testing::Message() << "taps " << t[0] << " R " << R << " n " << n);
          GuardedRows in(1, n);
          kel_test::randomBytes(rng, in.data(), n);
          if (n % 5 == 0) memset(in.data(), 255, n);  // the largest sums
          GuardedRows outV(1, 2 * n, 0xA5, 2), outS(1, 2 * n, 0xA5, 2);
          int16_t* v = reinterpret_cast<int16_t*>(outV.data());
          int16_t* sc = reinterpret_cast<int16_t*>(outS.data());
          kel_vc_merger::filterInner(v, in.data(), R + 1, n - R - 1, t, R);
          kel_vc_merger::filterInner_C(sc, in.data(), R + 1, n - R - 1, t, R);
          ASSERT_EQ(outV.all(), outS.all());
          ASSERT_TRUE(outV.guardIntact() && in.guardIntact());
        }
      }
    }
  });
}

}  // namespace
