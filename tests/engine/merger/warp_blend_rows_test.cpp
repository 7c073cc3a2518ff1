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

namespace {

using kel_vc_merger::SrcPlane;

struct Walk {
  int32_t x, y, dx, dy;
};

TEST(WarpBlendRowsTest, VectorGroupsMatchScalarGroupsOnEveryTarget) {
  constexpr int32_t W = 97, H = 6;
  kel_test::GuardedRows plane(H, W);
  std::mt19937 rng(5);
  kel_test::randomBytes(rng, plane.data(), plane.bytes());
  const SrcPlane s{plane.data(), W, W, H, 1};
  const Walk walks[] = {
      {3 << 15 | 0x1234, 1 << 15 | 0x0800, 0x8000 + 77, 0},      // level row: groups
      {2 << 15 | 0x4000, 2 << 15 | 0x7000, 0x8000 - 300, 40},    // rising, leaves the groups' rows
      {5 << 15, 3 << 15 | 0x100, 0x8000 + 333, -97},             // falling: single pixels
      {9 << 15 | 0x2345, 4 << 15, 0x6000 + 11, -1500},           // falling across rows
      {1 << 15, 1 << 15, 2 * 0x8000 + 5, 3},                     // wide steps leave the window
      {40 << 15 | 0x7fff, 4 << 15 | 0x7f00, 0x8000, 0},          // onto the last row
      {60 << 15, 0, 0x8000 + 9, 2},                              // onto the last columns
      {30 << 15, 2 << 15, -0x8000 + 100, 1},                     // leftwards
      {(W - 1) << 15, (H - 1) << 15, 0x4000, -5},                // the plane's last pixel
  };
  kel_test::forEachSimdTarget([&] {
    for (const Walk& wk : walks) {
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
  EXPECT_TRUE(plane.guardIntact());
}

// The chroma rows' 4-pair groups likewise, on a plane of interleaved pairs,
// rows of 1 to 34 pairs, and weight rows one column short of the last pair
// (an odd canvas width), whose missing column takes the last share.
TEST(WarpBlendRowsTest, VectorChromaGroupsMatchScalarGroupsOnEveryTarget) {
  constexpr int32_t W = 49, H = 5;
  kel_test::GuardedRows plane(H, 2 * W);
  std::mt19937 rng(9);
  kel_test::randomBytes(rng, plane.data(), plane.bytes());
  const SrcPlane s{plane.data(), 2 * W, W, H, 2};
  const Walk walks[] = {
      {3 << 15 | 0x1234, 1 << 15 | 0x0800, 0x8000 + 77, 0},     // level row: groups
      {2 << 15 | 0x4000, 2 << 15 | 0x7000, 0x8000 - 300, 600},  // rising across rows: pairs
      {5 << 15, 3 << 15 | 0x100, 0x8000 + 333, -97},            // falling: pairs
      {9 << 15 | 0x2345, 3 << 15, 0x6000 + 11, -1500},          // falling across rows
      {1 << 15, 1 << 15, 2 * 0x8000 + 5, 3},                    // wide steps leave the window
      {30 << 15, 3 << 15 | 0x7f00, 0x8000 + 9, 2},              // onto the last columns and row
      {40 << 15, 2 << 15, -0x8000 + 100, 1},                    // leftwards
  };
  kel_test::forEachSimdTarget([&] {
    for (const Walk& wk : walks) {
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
  EXPECT_TRUE(plane.guardIntact());
}

}  // namespace
