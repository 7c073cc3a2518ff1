// The 5-point cross median filter: every format key against a plain median
// of the replicated cross (std::nth_element), in place and out of place;
// bands on pools of several sizes and the call without ops against the
// single-thread bytes; worked crosses of each sample type, the float NaN and
// zero-sign rules of both column classes; the band jobs claimed in any order
// and with empty bands; the statuses of the checks; scratch failures.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/cross_median5.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/filter3x3_checks.h"
#include "tests/common/filter/median3x3_testing.h"
#include "tests/support/float_specials.h"

namespace {

using kel_max_test::TestImage;

class CrossMedian5Test : public kel_median_test::FilterFixture {};

TEST_F(CrossMedian5Test, EveryKeyMatchesReplicatedCrossMedian) {
  kel_median_test::expectEveryKeyMatches(kel_com_ImageOps_crossMedian5, true, &ops_);
}

TEST_F(CrossMedian5Test, BandsAndNoOpsGiveTheSingleThreadBytes) {
  kel_median_test::expectBandsGiveSingleThreadBytes(kel_com_ImageOps_crossMedian5, true, &ctx_);
}

TEST_F(CrossMedian5Test, BandJobsInAnyOrderAndEmptyBands) {
  kel_median_test::expectBandJobsInAnyOrder(
      {{"UINT8", kel_com_BandJob_crossMedian5Uint8},
       {"UINT8<-YUV422_YVYU", kel_com_BandJob_crossMedian5Uint8FromYuv422Yuyv},
       {"UINT8<-YUV422_VYUY", kel_com_BandJob_crossMedian5Uint8FromYuv422Uyvy},
       {"UINT8<-YUV444_YUV", kel_com_BandJob_crossMedian5Uint8FromYuv444Yuv},
       {"UINT8<-YUV444_UYV", kel_com_BandJob_crossMedian5Uint8FromYuv444Uyv},
       {"UINT8<-YUV444_UVY", kel_com_BandJob_crossMedian5Uint8FromYuv444Uvy},
       {"FLOAT", kel_com_BandJob_crossMedian5Float},
       {"RGB888", kel_com_BandJob_crossMedian5Rgb888}},
      kel_com_BandJob_crossMedian5Uint16InPlace, true, &ctx_);
}

// Writes up, left, centre, right, down around sample (1, x) of a 3-row image
// of w samples, all others `fill`, filters it in place and out of place and
// returns the two results at (1, x) as bit patterns.
std::vector<uint32_t> crossAt(kel_com_ImageOps* ops, int format, int bytes, int w, int x,
                              const uint32_t v[5], uint32_t fill) {
  std::vector<uint32_t> got;
  for (bool inPlace : {false, true}) {
    TestImage src(w, 3, format, w * bytes, 0), dst(w, 3, format, w * bytes, 0);
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < w; ++i) memcpy(src.row(r) + i * bytes, &fill, bytes);
    const int at[5][2] = {{0, x}, {1, x - 1}, {1, x}, {1, x + 1}, {2, x}};
    for (int k = 0; k < 5; ++k) memcpy(src.row(at[k][0]) + at[k][1] * bytes, &v[k], bytes);
    TestImage& out = inPlace ? src : dst;
    EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(ops, &out.img, &src.img));
    uint32_t g = 0;
    memcpy(&g, out.row(1) + x * bytes, bytes);
    got.push_back(g);
  }
  return got;
}

uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// (up, left, centre, right, down) in each type's order.
TEST_F(CrossMedian5Test, WorkedCrosses) {
  const uint32_t inf = 0x7F800000u;
  struct Case {
    const char* why;
    int format, bytes;
    uint32_t v[5];
    uint32_t want;
  } cases[] = {
      {"spread bytes", KEL_COM_PF_UINT8, 1, {0, 255, 128, 1, 254}, 128},
      {"ties low", KEL_COM_PF_UINT8, 1, {200, 10, 10, 10, 200}, 10},
      {"ties both sides", KEL_COM_PF_UINT8, 1, {5, 5, 7, 9, 9}, 7},
      {"unsigned 16-bit", KEL_COM_PF_UINT16, 2, {1, 2, 0, 32768, 65535}, 2},
      {"signed 32-bit", KEL_COM_PF_INT32, 4, {0xFFFFFFFFu, 1, 0, 2, 3}, 1},
      {"32-bit extremes", KEL_COM_PF_INT32, 4, {0xFFFFFFFBu, 3, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}, 0xFFFFFFFFu},
      {"float with infinity", KEL_COM_PF_FLOAT, 4, {bitsOf(1.5f), bitsOf(-2.0f), bitsOf(0.25f), inf, bitsOf(3.0f)},
       bitsOf(1.5f)},
  };
  for (const Case& c : cases)
    for (uint32_t g : crossAt(&ops_, c.format, c.bytes, 5, 2, c.v, 0)) EXPECT_EQ(c.want, g) << c.why;

  // RGB888: a pixel whose red alone stands out changes only its red.
  TestImage rgb(3, 3, KEL_COM_PF_RGB888, 9, 0);
  for (int i = 0; i < 27; ++i) rgb.pixels[i] = static_cast<uint8_t>(40 + i % 3);
  rgb.row(1)[3] = 250;
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(&ops_, &rgb.img, &rgb.img));
  for (int i = 0; i < 27; ++i) EXPECT_EQ(40 + i % 3, rgb.pixels[i]) << i;
}

// Floats: a column filtered alone (column 6 of width 8) hands on what its
// compares select, a NaN's bits as they are; a column of a four-wide step
// (column 2) gives any NaN quietened and orders -0 below +0. NaNs of every
// kind, signalling ones of both signs included.
TEST_F(CrossMedian5Test, FloatNanAndZeroSigns) {
  const uint32_t pz = 0, nz = 0x80000000u;
  const uint32_t base[5] = {bitsOf(5), bitsOf(1), bitsOf(3), bitsOf(2), bitsOf(4)};  // U L C R D
  for (size_t k = 0; k < kel_test::kNanKinds; ++k) {
    const uint32_t nan = kel_test::nanKind(k);
    // With the NaN at U, L, C, R, D: U acts as a second L, L leaves the median
    // of R, C, D, C leaves the larger pair minimum, R acts as a second D, D
    // gives NaN.
    const uint32_t alone[5] = {bitsOf(2), bitsOf(3), bitsOf(2), bitsOf(4), nan};
    for (int p = 0; p < 5; ++p) {
      uint32_t v[5];
      memcpy(v, base, sizeof(v));
      v[p] = nan;
      for (uint32_t g : crossAt(&ops_, KEL_COM_PF_FLOAT, 4, 8, 6, v, bitsOf(9)))
        EXPECT_EQ(alone[p], g) << std::hex << "alone, NaN 0x" << nan << " at " << p;
      for (uint32_t g : crossAt(&ops_, KEL_COM_PF_FLOAT, 4, 8, 2, v, bitsOf(9)))
        EXPECT_EQ(kel_test::quietedBits(nan), g) << std::hex << "step, NaN 0x" << nan << " at " << p;
    }
  }
  const uint32_t zeros[5] = {nz, pz, pz, pz, pz};
  for (uint32_t g : crossAt(&ops_, KEL_COM_PF_FLOAT, 4, 8, 6, zeros, pz)) EXPECT_EQ(nz, g);
  for (uint32_t g : crossAt(&ops_, KEL_COM_PF_FLOAT, 4, 8, 2, zeros, pz)) EXPECT_EQ(pz, g);
}

// Lines one sample wide on a flat background: straight ones keep their inner
// samples, a diagonal vanishes but for the image's corners.
TEST_F(CrossMedian5Test, LinesOnAFlatBackground) {
  const int w = 6, h = 6;
  TestImage v(w, h, KEL_COM_PF_UINT8, w, 0), d(w, h, KEL_COM_PF_UINT8, w, 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      v.row(r)[x] = x == 2 ? 200 : 10;
      d.row(r)[x] = x == r ? 200 : 10;
    }
  const std::vector<uint8_t> vBefore = v.pixels;
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(nullptr, &v.img, &v.img));
  EXPECT_EQ(vBefore, v.pixels);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(&ops_, &d.img, &d.img));
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const bool corner = (r == 0 && x == 0) || (r == h - 1 && x == w - 1);
      EXPECT_EQ(corner ? 200 : 10, d.row(r)[x]) << r << "," << x;
    }
}

TEST_F(CrossMedian5Test, ChecksAndUnservedPairs) {
  kel_filter_test::expectChecksAndUnservedPairs(kel_com_ImageOps_crossMedian5, &ops_);
  kel_filter_test::expectChecksAndUnservedPairs(kel_com_ImageOps_crossMedian5, nullptr);
}

TEST_F(CrossMedian5Test, FailedAllocationLeavesImageUnchanged) {
  kel_filter_test::expectFailedAllocationLeavesImageUnchanged(kel_com_ImageOps_crossMedian5, &ops_, &ctx_);
}

TEST_F(CrossMedian5Test, FailingWaitSkipsTheCopyBack) {
  kel_filter_test::expectFailingWaitSkipsCopyBack(kel_com_ImageOps_crossMedian5, &ops_, &ctx_);
}

// A pool that was never started has no job queue: the call runs on the
// calling thread, submits nothing and gives the single-thread bytes.
TEST_F(CrossMedian5Test, UnstartedPoolRunsOnTheCaller) {
  kel_com_ThreadPool idle;
  kel_com_ThreadPool_init(&idle, &ctx_);
  std::mt19937 rng(3);
  TestImage img(17, 300, KEL_COM_PF_UINT8, 17, 1), dst(17, 300, KEL_COM_PF_UINT8, 17, 1);
  kel_max_test::fillRandom(&img, kel_max_test::allCases()[0], 17, &rng);
  TestImage want = img;
  want.img.plane[0] = want.pixels.data();
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(nullptr, &want.img, &want.img));
  kel_com_ImageOps_setThreadPool(&ops_, &idle);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(&ops_, &dst.img, &img.img));
  EXPECT_EQ(want.pixels, dst.pixels);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_crossMedian5(&ops_, &img.img, &img.img));
  EXPECT_EQ(want.pixels, img.pixels);
  EXPECT_EQ(0, idle.pending.load());
  kel_com_ImageOps_setThreadPool(&ops_, nullptr);
  kel_com_ThreadPool_destroy(&idle);
}

}  // namespace
