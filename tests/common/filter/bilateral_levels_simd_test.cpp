// kel-test-labels: simd threads
// The bilateral filter by levels streamed in vector records against its
// banded form on every instruction set this machine runs: widths 1 to 67
// with heights and windows that vary with the width (from window 1 to the
// largest the image holds), source, guide and destination each exactly
// their size at an odd address with guard bytes after, and in place over the
// source and over the guide, in one pass on the caller's thread and as
// groups of lanes on a pool. Windows too large for the image are refused by
// both alike. (Pools of several sizes, and their races, are the threaded
// bilateral test's.)
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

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

}  // namespace
