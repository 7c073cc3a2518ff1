// kel-test-labels: simd threads
// The registration's grey reductions with their vector bodies, on every
// instruction set this machine runs, against their weights written as 4x4
// and 2x2 tables: the diagonal halving at every start parity and length from
// 0 to 70 on rows that end at the last byte it may read, the 2x2 luma mean of
// a level 0 cut from inside a frame, and the corner means of the 3x3 and 4x4
// reductions on rows at odd addresses that end at their last corner.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/thread_pool.h"
#include "engine/registration/grey_image.h"
#include "engine/registration/grey_image_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class GreyImageSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(GreyImageSimd);

// The weights of the block whose top-left is column 2k, by the parity of
// k - x0: two diagonals 1, 2, 1 with their centre of mass at the block centre.
const int kEven[4][4] = {{0, 0, 1, 0}, {0, 2, 0, 1}, {1, 0, 2, 0}, {0, 1, 0, 0}};
const int kOdd[4][4] = {{0, 1, 0, 0}, {1, 0, 2, 0}, {0, 2, 0, 1}, {0, 0, 1, 0}};

TEST_P(GreyImageSimd, HalvingEqualsItsWeightTable) {
  std::mt19937 rng(5);
  for (int32_t x0 = 0; x0 <= 3; ++x0) {
    for (int32_t x1 = x0; x1 <= x0 + 70; ++x1) {
      // Each source row ends at the last byte the row reads, 2 * x1 + 1.
      std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>((size_t)(2 * x1 + 2)));
      for (auto& r : rows) kel_test::randomBytes(rng, r.data(), r.size());
      if (x1 % 7 == 0)
        for (auto& r : rows) memset(r.data(), 255, r.size());  // the largest sums
      std::vector<uint8_t> out((size_t)x1 + 1, 0xA5);
      kel_vc_GreyImage_halveRow(out.data(), rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), x0, x1);
      for (int32_t k = 0; k <= x1; ++k) {
        if (k < x0 || k == x1) {
          ASSERT_EQ(out[k], 0xA5) << "written outside [" << x0 << ", " << x1 << ") at " << k;
          continue;
        }
        const int(*w)[4] = ((k - x0) & 1) ? kOdd : kEven;
        int s = 0;
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) s += w[r][c] * rows[r][2 * k + c];
        ASSERT_EQ(out[k], s / 8) << "x0 " << x0 << " x1 " << x1 << " k " << k;
      }
    }
  }
}

TEST_P(GreyImageSimd, CornerMeansOfThreeAndFourBlocks) {
  std::mt19937 rng(7);
  for (int32_t f = 3; f <= 4; ++f) {
    for (int32_t w = 1; w <= 67 + 64; ++w) {
      // Each row ends at the last corner it may read, f (w - 1) + 2.
      const int32_t len = f * (w - 1) + 3;
      kel_test::GuardedRows s0(1, len), s1(1, len), out(1, w);
      kel_test::randomBytes(rng, s0.data(), len);
      kel_test::randomBytes(rng, s1.data(), len);
      if (w % 5 == 0) memset(s0.data(), 255, len), memset(s1.data(), 255, len);  // the largest sums
      const int32_t done = kel_vc_reg::lumaCornersRow(out.data(), s0.data(), s1.data(), w, f);
      ASSERT_LE(done, w);
      // At most a vector of 64 outputs (the widest) left to the C loop: the
      // last of a row of 4 x 4 blocks is, when its vector would read a byte
      // past the last corner.
      if (GetParam() != HWY_SCALAR) {
        EXPECT_LE(w - done, 64) << "f " << f << " w " << w;
      }
      for (int32_t k = 0; k < done; ++k) {
        const uint8_t* a = s0.data() + f * k;
        const uint8_t* b = s1.data() + f * k;
        ASSERT_EQ(out.data()[k], (a[0] + a[2] + b[0] + b[2]) / 4) << "f " << f << " w " << w << " k " << k;
      }
      EXPECT_TRUE(out.guardIntact());
    }
  }
}

TEST_P(GreyImageSimd, LevelZeroLumaIsTheTruncatedMeanOfEachPair) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::mt19937 rng(11);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = 2;
  ASSERT_EQ(kel_com_ThreadPool_start(&pool, 8, 8), KEL_COM_OK);
  for (int32_t w : {1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 129}) {
    const int32_t width = 2 * w + 4, height = 10, stride = width;
    std::vector<uint8_t> y((size_t)stride * height);
    kel_test::randomBytes(rng, y.data(), y.size());
    std::vector<uint8_t> vu((size_t)stride * ((height + 1) / 2), 128);
    kel_com_Image frame, dst;
    kel_com_Image_init(&frame, &ctx);
    kel_com_Image_init(&dst, &ctx);
    void* planes[2] = {y.data(), vu.data()};
    ASSERT_EQ(kel_com_Image_create(&frame, width, height, planes, KEL_COM_PF_YVU420_SEMIPLANAR), KEL_COM_OK);
    const kel_com_Rect crop = {3, 1, 3 + 2 * w, 1 + 8};
    ASSERT_EQ(kel_vc_GreyImage_extractLuma(&dst, &frame, &crop, 2 << 15, &pool), KEL_COM_OK);
    ASSERT_EQ(dst.width, w);
    ASSERT_EQ(dst.height, 4);
    for (int32_t j = 0; j < 4; ++j) {
      for (int32_t k = 0; k < w; ++k) {
        const uint8_t* a = &y[(size_t)(1 + 2 * j) * stride + 3 + 2 * k];
        ASSERT_EQ(dst.plane[0][(size_t)j * dst.stride[0] + k], (a[0] + a[1] + a[stride] + a[stride + 1]) / 4)
            << "width " << w << " at " << k << "," << j;
      }
    }
    kel_com_Image_destroy(&dst);
    kel_com_Image_destroy(&frame);
  }
  kel_com_ThreadPool_destroy(&pool);
  kel_com_MemCtx_destroy(&ctx);
}

}  // namespace
