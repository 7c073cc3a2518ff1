// kel-test-labels: simd threads
// The bilateral filter by levels streamed in vector records against its
// banded form on every instruction set this machine runs: widths 1 to 67
// with heights and windows that vary with the width (from window 1 to the
// largest the image holds), source, guide and destination each exactly
// their size at an odd address with guard bytes after, and in place over the
// source and over the guide, in one pass on the caller's thread and as two
// chains on a pool. Windows too large for the image are refused by both
// alike. Then pools of one to four workers against no pool on sizes whose
// row bands come out uneven.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/filter/bilateral.h"
#include "common/filter/bilateral_levels_vec.h"
#include "common/image/image.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/pools.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

// An 8-bit image over rows that are exactly w bytes apart.
struct Plane {
  GuardedRows rows;
  kel_com_Image img;
  Plane(kel_com_MemCtx* ctx, int32_t w, int32_t h, std::mt19937& rng) : rows(h, w) {
    kel_test::randomBytes(rng, rows.data(), rows.bytes());
    kel_com_Image_init(&img, ctx);
    EXPECT_EQ(kel_com_Image_create(&img, w, h, rows.data(), KEL_COM_PF_UINT8), KEL_COM_OK);
  }
  ~Plane() { kel_com_Image_destroy(&img); }
  std::vector<uint8_t> bytes() const { return rows.all(); }
  // The image's bytes alone, to start another image from.
  std::vector<uint8_t> image() { return std::vector<uint8_t>(rows.data(), rows.data() + rows.bytes()); }
};

using BilateralLevelsSimd = kel_test::OpsTestOf<kel_test::SimdTargetTest>;
KEL_SIMD_TARGET_SUITE(BilateralLevelsSimd);

TEST_P(BilateralLevelsSimd, StreamedEqualsBanded) {
  kel_test::Pool pool(&ctx_, 2, 8);
  const int32_t q15s[] = {0, 4000, 12000, 30000};
  const double sigmas[] = {2.5, 18.0, 90.0};
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t h = 1 + (w * 7) % 23;
    const int32_t q15 = q15s[w % 4];
    const double sigma = sigmas[w % 3];
    std::mt19937 rng(w);
    Plane src(&ctx_, w, h, rng), guide(&ctx_, w, h, rng), want(&ctx_, w, h, rng);
    // Every value of the guide somewhere when the image is large enough.
    for (int32_t i = 0; i < w * h && i < 256; ++i) guide.rows.data()[i * 97 % (w * h)] = (uint8_t)i;
    const std::vector<uint8_t> before = want.image();
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    const kel_com_Status st =
        kel_com_filter::bilateralLevelsBanded(&ops_, &want.img, &src.img, &guide.img, q15, sigma);
    Plane selfSrc(&ctx_, w, h, rng), selfWant(&ctx_, w, h, rng);
    if (st == KEL_COM_OK) {
      ASSERT_EQ(kel_com_filter::bilateralLevelsBanded(&ops_, &selfWant.img, &selfSrc.img, &selfSrc.img, q15, sigma),
                KEL_COM_OK);
    }
    for (int pooled = 0; pooled < 2; ++pooled) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(q15) +
                   (pooled ? " pool" : ""));
      kel_com_ImageOps_setThreadPool(&ops_, pooled ? &pool.p : nullptr);
      Plane got(&ctx_, w, h, rng);
      memcpy(got.rows.data(), before.data(), before.size());  // kept alike where refused
      ASSERT_EQ(kel_com_ImageOps_bilateralLevels(&ops_, &got.img, &src.img, &guide.img, q15, sigma), st);
      EXPECT_EQ(want.bytes(), got.bytes());
      ASSERT_TRUE(got.rows.guardIntact());
      if (st != KEL_COM_OK) continue;
      // In place over the guide (the source apart), then over a source that
      // is its own guide.
      Plane g2(&ctx_, w, h, rng);
      memcpy(g2.rows.data(), guide.rows.data(), guide.rows.bytes());
      ASSERT_EQ(kel_com_ImageOps_bilateralLevels(&ops_, &g2.img, &src.img, &g2.img, q15, sigma), KEL_COM_OK);
      EXPECT_EQ(want.bytes(), g2.bytes());
      Plane self(&ctx_, w, h, rng);
      memcpy(self.rows.data(), selfSrc.rows.data(), selfSrc.rows.bytes());
      ASSERT_EQ(kel_com_ImageOps_bilateralLevels(&ops_, &self.img, &self.img, &self.img, q15, sigma), KEL_COM_OK);
      EXPECT_EQ(selfWant.bytes(), self.bytes());
      ASSERT_TRUE(self.rows.guardIntact());
    }
  }
}

// Pools of 1 to 4 workers give the bytes of the call without a pool: sizes
// whose bands of rows come out uneven, the smallest images, images taller
// than several stretches of rows with windows from a few rows to more than
// a stretch, a window as large as the image holds and one larger (refused
// alike), and a failed allocation, which leaves the destination as it was.
TEST_P(BilateralLevelsSimd, PoolsEqualNoPool) {
  struct Case {
    int32_t w, h, q15;
    double sigma;
  };
  const Case cases[] = {{97, 61, 3000, 20.0},  {61, 97, 9000, 6.0},   {1, 1, 0, 20.0},     {2, 1, 0, 20.0},
                        {3, 3, 20000, 20.0},   {1, 7, 0, 1e6},        {13, 9, 30000, 20.0}, {40, 11, 14000, 40.0},
                        {70, 300, 12000, 9.0}, {90, 200, 19600, 30.0}, {33, 129, 0, 20.0}};
  std::vector<std::unique_ptr<kel_test::Pool>> pools;
  for (int workers = 1; workers <= 4; ++workers) pools.emplace_back(new kel_test::Pool(&ctx_, workers, workers + 1));
  for (const Case& c : cases) {
    std::mt19937 rng(c.w * 131 + c.h);
    Plane src(&ctx_, c.w, c.h, rng), guide(&ctx_, c.w, c.h, rng), want(&ctx_, c.w, c.h, rng);
    const std::vector<uint8_t> before = want.image();
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    const kel_com_Status st = kel_com_ImageOps_bilateralLevels(&ops_, &want.img, &src.img, &guide.img, c.q15, c.sigma);
    for (auto& pool : pools) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.q15) + " workers " +
                   std::to_string(pool->p.threads));
      kel_com_ImageOps_setThreadPool(&ops_, &pool->p);
      Plane got(&ctx_, c.w, c.h, rng);
      memcpy(got.rows.data(), before.data(), before.size());
      EXPECT_EQ(kel_com_ImageOps_bilateralLevels(&ops_, &got.img, &src.img, &guide.img, c.q15, c.sigma), st);
      EXPECT_EQ(want.bytes(), got.bytes());
      EXPECT_TRUE(got.rows.guardIntact());
    }
  }
  kel_com_ImageOps_setThreadPool(&ops_, &pools[3]->p);
  std::mt19937 rng(5);
  Plane src(&ctx_, 97, 61, rng), dst(&ctx_, 97, 61, rng);
  const std::vector<uint8_t> before = dst.bytes();
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_NE(0u, kel_com_ImageOps_bilateralLevels(&ops_, &dst.img, &src.img, &src.img, 3000, 20.0) &
                    KEL_COM_ERROR_NO_MEMORY);
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(before, dst.bytes());
}

}  // namespace
