// kel-test-labels: simd
// The block matcher's patch sums in vectors on every instruction set this
// machine runs, against the scalar bodies: every side from 1 to 16, patches
// whose rows are exactly the 16 bytes the vector bodies read (guard bytes
// after the last) or sit inside wider rows, odd addresses, the whole range of
// mean offsets, bytes at both extremes, and limits below, at and above the
// running sums, with and without the early exit.
#include <stdint.h>

#include <random>
#include <vector>

#include "engine/alignkit/block_matcher.h"
#include "engine/alignkit/block_patch_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using namespace kel_vc_block;

class BlockPatchSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(BlockPatchSimd);

void fill(std::mt19937& g, kel_test::GuardedRows* r, int kind) {
  uint8_t* p = r->data();
  for (size_t i = 0; i < r->bytes(); ++i)
    p[i] = kind == 0 ? static_cast<uint8_t>(g()) : kind == 1 ? ((g() & 1) ? 255 : 0) : static_cast<uint8_t>(100 + g() % 9);
}

TEST_P(BlockPatchSimd, PatchSumsEqualTheScalarBodies) {
  ASSERT_EQ(GetParam(), blockPatchSimdTarget());
  std::mt19937 g(61);
  for (int32_t size = 1; size <= 16; ++size)
    for (int variant = 0; variant < 24; ++variant) {
      const int32_t stride = variant % 2 ? 16 : 16 + 1 + static_cast<int32_t>(g() % 40);
      kel_test::GuardedRows a(size, stride, 0, 1 + variant % 3), b(size, stride, 0, 3);
      fill(g, &a, variant % 3);
      fill(g, &b, (variant / 3) % 3);
      ASSERT_EQ(patchSum_C(a.data(), stride, size), patchSum(a.data(), stride, size, true)) << size;
      const int32_t gs[] = {0, 255, -255, static_cast<int32_t>(g() % 511) - 255};
      const int32_t gOff = gs[variant % 4];
      const int32_t full = patchAbsDiff_C(a.data(), stride, b.data(), stride, gOff, size, false, 0);
      ASSERT_EQ(full, patchAbsDiff(a.data(), stride, b.data(), stride, gOff, size, false, 0, true)) << size;
      for (const int32_t limit : {-1, 0, full / 3, full / 2, full - 1, full, full + 1, 0x40000000}) {
        ASSERT_EQ(patchAbsDiff_C(a.data(), stride, b.data(), stride, gOff, size, true, limit),
                  patchAbsDiff(a.data(), stride, b.data(), stride, gOff, size, true, limit, true))
            << size << " limit " << limit;
      }
      ASSERT_TRUE(a.guardIntact() && b.guardIntact());
    }
}

// Through the matcher's own functions: patches against the right edge of an
// image (where the vector bodies would read past the row) and inside it, on
// an image whose rows are exactly its width.
TEST_P(BlockPatchSimd, MatcherPatchesAtEveryColumn) {
  ASSERT_EQ(GetParam(), blockPatchSimdTarget());
  std::mt19937 g(67);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  for (const int32_t w : {16, 17, 31, 40}) {
    kel_com_Image im;
    kel_com_Image_init(&im, &ctx);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&im, w, 20, nullptr, KEL_COM_PF_UINT8));
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < w; ++x) im.plane[0][y * im.stride[0] + x] = static_cast<uint8_t>(g());
    for (const int32_t size : {4, 5, 7, 15})
      for (int32_t x = size >> 1; x + size - (size >> 1) <= w; ++x) {
        const int32_t y = size >> 1;
        int32_t sum = 0;
        for (int32_t j = 0; j < size; ++j)
          for (int32_t i = 0; i < size; ++i) sum += im.plane[0][(y - (size >> 1) + j) * im.stride[0] + x - (size >> 1) + i];
        const int32_t mean = kel_vc_BlockMatcher_patchMean(&im, x, y, size);
        const int32_t want = size == 4 ? (sum + 8) >> 4 : size == 5 ? (sum * 2621) >> 16 : size == 7 ? (sum * 1337) >> 16 : (sum * 291) >> 16;
        ASSERT_EQ(want, mean) << w << " " << size << " " << x;
        // Against itself moved by one row: the scalar body is the oracle.
        const int32_t h = size >> 1;
        if (y + 1 + size - h <= 20) {
          const int32_t gOff = kel_vc_BlockMatcher_patchMean(&im, x, y + 1, size) - 17;
          const uint8_t* a = im.plane[0] + (y - h) * im.stride[0] + x - h;
          const int32_t c = patchAbsDiff_C(a, im.stride[0], a + im.stride[0], im.stride[0], gOff, size, size == 15, 1500);
          ASSERT_EQ(c, kel_vc_BlockMatcher_patchSad(&im, x, y, 17, &im, x, y + 1, 1500, size)) << w << " " << size << " " << x;
        }
      }
    kel_com_Image_destroy(&im);
  }
}

}  // namespace
