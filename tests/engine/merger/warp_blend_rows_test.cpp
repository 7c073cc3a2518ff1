// kel-test-labels: simd
// The fast luma blender's 8-pixel groups: the vector body against the scalar
// body on every instruction set, for rows of 1 to 67 pixels, from a source
// plane of exactly its bytes at an odd address (guard bytes after it) and
// canvas and weight rows at odd addresses, under steps that take the group
// formula, single pixels, the window's edge and the plane's last columns and
// rows (where the scalar reads clamp).
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "engine/merger/warp_blend_rows.h"
#include "tests/support/simd_testing.h"
#include "warp_walks.h"

namespace {

using kel_test::Walk;
using kel_vc_merger::SrcPlane;

TEST(WarpBlendRowsTest, VectorGroupsMatchScalarGroupsOnEveryTarget) {
  kel_test::WalkPlane plane(1, 5);
  const SrcPlane& s = plane.s;
  std::mt19937 rng(5);
  kel_test::forEachSimdTarget([&] {
    for (const Walk& wk : kel_test::kLumaWalks) {
      for (int32_t n = 1; n <= 67; ++n) {
        SCOPED_TRACE(testing::Message() << "walk " << wk.x << "," << wk.y << " step " << wk.dx << "," << wk.dy
                                        << " n " << n);
        kel_test::GuardedRows w0(1, n), w1(1, n), outV(1, n), outS(1, n);
        for (int32_t i = 0; i < n; ++i) {
          w0.data()[i] = static_cast<uint8_t>(rng() % 129);
          w1.data()[i] = static_cast<uint8_t>(rng() % 129);
          outV.data()[i] = outS.data()[i] = static_cast<uint8_t>(rng());
        }
        for (int32_t a : {0, 37, 128}) {
          const int32_t dv = kel_vc_merger::blendLumaGroups(outV.data(), n, s, wk.x, wk.y, wk.dx, wk.dy, w0.data(),
                                                            w1.data(), a);
          const int32_t ds = kel_vc_merger::blendLumaGroups_C(outS.data(), n, s, wk.x, wk.y, wk.dx, wk.dy,
                                                              w0.data(), w1.data(), a);
          ASSERT_EQ(dv, n & ~7);
          ASSERT_EQ(ds, dv);
          ASSERT_EQ(outV.all(), outS.all()) << "a " << a;
          ASSERT_TRUE(outV.guardIntact());
        }
      }
    }
  });
  EXPECT_TRUE(plane.rows.guardIntact());
}

// The chroma rows' 4-pair groups likewise, on a plane of interleaved pairs,
// rows of 1 to 34 pairs, and weight rows one column short of the last pair
// (an odd canvas width), whose missing column takes the last share.
TEST(WarpBlendRowsTest, VectorChromaGroupsMatchScalarGroupsOnEveryTarget) {
  kel_test::WalkPlane plane(2, 9);
  const SrcPlane& s = plane.s;
  std::mt19937 rng(9);
  kel_test::forEachSimdTarget([&] {
    for (const Walk& wk : kel_test::kChromaWalks) {
      for (int32_t pairs = 1; pairs <= 34; ++pairs) {
        for (int32_t columns : {2 * pairs, 2 * pairs - 1}) {
          SCOPED_TRACE(testing::Message() << "walk " << wk.x << "," << wk.y << " step " << wk.dx << "," << wk.dy
                                          << " pairs " << pairs << " columns " << columns);
          kel_test::GuardedRows w0(1, columns), w1(1, columns), outV(1, 2 * pairs), outS(1, 2 * pairs);
          for (int32_t i = 0; i < columns; ++i) {
            w0.data()[i] = static_cast<uint8_t>(rng() % 129);
            w1.data()[i] = static_cast<uint8_t>(rng() % 129);
          }
          for (int32_t i = 0; i < 2 * pairs; ++i) outV.data()[i] = outS.data()[i] = static_cast<uint8_t>(rng());
          for (int32_t a : {0, 53, 128}) {
            const int32_t dv = kel_vc_merger::blendChromaGroups(outV.data(), pairs, s, wk.x, wk.y, wk.dx, wk.dy,
                                                                w0.data(), w1.data(), a, columns);
            const int32_t ds = kel_vc_merger::blendChromaGroups_C(outS.data(), pairs, s, wk.x, wk.y, wk.dx, wk.dy,
                                                                  w0.data(), w1.data(), a, columns);
            ASSERT_EQ(dv, pairs & ~3);
            ASSERT_EQ(ds, dv);
            ASSERT_EQ(outV.all(), outS.all()) << "a " << a;
            ASSERT_TRUE(outV.guardIntact() && w0.guardIntact());
          }
        }
      }
    }
  });
  EXPECT_TRUE(plane.rows.guardIntact());
}

}  // namespace
