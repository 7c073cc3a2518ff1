// The 3x3 maximum and minimum filters: every format key against a plain
// clipped-window maximum or minimum, in place and out of place; bands on pools
// of several sizes against the single-thread bytes; the statuses of the
// checks; scratch failures; and the maximum's worked examples of each sample
// type, float NaN and zero-sign rules included (the minimum's have a file of
// their own).
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/max3x3.h"
#include "common/filter/min3x3.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/filter3x3_checks.h"
#include "tests/common/filter/max3x3_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_max_test::allCases;
using kel_max_test::countMismatches;
using kel_max_test::LayoutCase;
using kel_max_test::outsideUntouched;
using kel_max_test::TestImage;

// A filter of the family with the callbacks of its 8-bit layout.
struct RankOp {
  const char* name;
  kel_com_Status (*filter)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
  bool minimum;
  kel_com_PoolJobFn uint8Band, uint8BandInPlace;
};
const RankOp kMax = {"max", kel_com_ImageOps_max3x3, false, kel_com_ImageOps_max3x3Uint8Band,
                     kel_com_ImageOps_max3x3Uint8BandInPlace};
const RankOp kMin = {"min", kel_com_ImageOps_min3x3, true, kel_com_ImageOps_min3x3Uint8Band,
                     kel_com_ImageOps_min3x3Uint8BandInPlace};
void PrintTo(const RankOp& op, std::ostream* os) { *os << op.name; }

class Rank3x3Test : public ::testing::TestWithParam<RankOp> {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }

  // Filters a random source of the case's layout out of place (pool of ops_)
  // and returns the destination's bytes; checks them against the reference.
  std::vector<uint8_t> runOutOfPlace(const LayoutCase& c, int w, int h, int pad, uint32_t seed) {
    std::mt19937 rng(seed);
    TestImage src(w, h, c.srcFormat, c.srcRowBytes(w), pad);
    TestImage dst(w, h, c.dstFormat, c.dstRowBytes(w), pad + 1);
    kel_max_test::fillRandom(&src, c, c.srcRowBytes(w), &rng);
    const std::vector<uint8_t> srcBefore = src.pixels, dstBefore = dst.pixels;
    EXPECT_EQ(KEL_COM_OK, GetParam().filter(&ops_, &dst.img, &src.img));
    EXPECT_EQ(0, countMismatches(c, dst, src, GetParam().minimum)) << c.name << " " << w << "x" << h;
    EXPECT_EQ(srcBefore, src.pixels) << c.name;
    EXPECT_TRUE(outsideUntouched(dst, dstBefore, w * c.dstStep * c.sampleBytes)) << c.name;
    return dst.pixels;
  }

  // The same in place: the image after the call, checked against the
  // reference over its bytes before.
  std::vector<uint8_t> runInPlace(const LayoutCase& c, int w, int h, int pad, uint32_t seed) {
    std::mt19937 rng(seed);
    TestImage img(w, h, c.srcFormat, c.srcRowBytes(w), pad);
    TestImage before(w, h, c.srcFormat, c.srcRowBytes(w), pad);
    kel_max_test::fillRandom(&img, c, c.srcRowBytes(w), &rng);
    before.pixels = img.pixels;
    EXPECT_EQ(KEL_COM_OK, GetParam().filter(&ops_, &img.img, &img.img));
    EXPECT_EQ(0, countMismatches(c, img, before, GetParam().minimum)) << c.name << " " << w << "x" << h;
    EXPECT_TRUE(outsideUntouched(img, before.pixels, w * c.srcStep * c.sampleBytes)) << c.name;
    return img.pixels;
  }

  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
};

INSTANTIATE_TEST_SUITE_P(Family, Rank3x3Test, ::testing::Values(kMax, kMin),
                         [](const ::testing::TestParamInfo<RankOp>& i) { return std::string(i.param.name); });

// The maximum's own examples.
class Max3x3Test : public Rank3x3Test {};
INSTANTIATE_TEST_SUITE_P(Max, Max3x3Test, ::testing::Values(kMax),
                         [](const ::testing::TestParamInfo<RankOp>& i) { return std::string(i.param.name); });

// Widths around the edge columns and the float filter's four-column blocks;
// heights around the ring of three rows. Row padding and, for odd widths of
// packed 4:2:2, the half pixel pair after the row must stay untouched.
TEST_P(Rank3x3Test, EveryKeyMatchesClippedWindowExtreme) {
  const int widths[] = {1, 2, 3, 5, 6, 7, 17, 18, 33, 34};
  const int heights[] = {1, 2, 3, 4, 5, 7};
  uint32_t seed = 1;
  for (const LayoutCase& c : allCases())
    for (int w : widths)
      for (int h : heights)
        for (int pad : {0, 3}) {
          if (c.outOfPlace) runOutOfPlace(c, w, h, pad, ++seed);
          if (c.inPlace) runInPlace(c, w, h, pad, ++seed);
        }
}

// One case per layout (and the planar luma): bands on pools whose
// parallelism is 2, 3, 8, a scheduler-backed pool (twice its queue), one-row
// bands (n = H), two-row bands (n = H / 2) and more bands than rows give the
// bytes of the single-thread run; 255 rows run inline, 256 and 300 in bands.
TEST_P(Rank3x3Test, BandsGiveTheSingleThreadBytes) {
  const char* names[] = {"UINT8", "YUV420_SEMIPLANAR", "UINT8<-YUV420_SEMIPLANAR", "RGB888", "YUV422_YUYV",
                         "YUV422_UYVY", "YUV444_YUV", "YUV444_UYV", "YUV444_UVY", "UINT16", "INT32", "FLOAT",
                         "UINT8<-YUV422_YVYU", "UINT8<-YUV422_VYUY", "UINT8<-YUV444_YVU",
                         "UINT8<-YUV444_VYU", "UINT8<-YUV444_VUY"};
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool p2(&ctx_, 2, 2), p3(&ctx_, 3, 3), p8(&ctx_, 3, 8), forwarded(&ctx_, 3, 4, sched.s.get());
  kel_test::Pool p128(&ctx_, 3, 128), p256(&ctx_, 3, 256), p512(&ctx_, 3, 512);
  struct PoolCase {
    kel_com_ThreadPool* pool;
    int h;
  } pools[] = {{&p2.p, 255}, {&p2.p, 256}, {&p3.p, 300}, {&p8.p, 300}, {&forwarded.p, 301},
               {&p128.p, 256}, {&p256.p, 256}, {&p512.p, 300}};
  uint32_t seed = 1000;
  for (const char* name : names) {
    const LayoutCase& c = *std::find_if(allCases().begin(), allCases().end(),
                                        [&](const LayoutCase& x) { return strcmp(x.name, name) == 0; });
    for (const PoolCase& pc : pools) {
      const int w = 19;
      ++seed;
      kel_com_ImageOps_setThreadPool(&ops_, nullptr);
      std::vector<uint8_t> single = c.outOfPlace ? runOutOfPlace(c, w, pc.h, 2, seed) : runInPlace(c, w, pc.h, 2, seed);
      kel_com_ImageOps_setThreadPool(&ops_, pc.pool);
      std::vector<uint8_t> banded = c.outOfPlace ? runOutOfPlace(c, w, pc.h, 2, seed) : runInPlace(c, w, pc.h, 2, seed);
      EXPECT_EQ(single, banded) << name << " h " << pc.h;
      if (c.inPlace && c.outOfPlace) {
        // In place and out of place agree row for row.
        std::vector<uint8_t> inPlace = runInPlace(c, w, pc.h, 2, seed);
        kel_com_ImageOps_setThreadPool(&ops_, nullptr);
        std::vector<uint8_t> inPlaceSingle = runInPlace(c, w, pc.h, 2, seed);
        EXPECT_EQ(inPlaceSingle, inPlace) << name << " h " << pc.h;
      }
    }
  }
}

// Bands claimed in reverse order, each callback run on this thread: every
// band still reads unfiltered neighbour rows, in place and out of place.
TEST_P(Rank3x3Test, BandOrderDoesNotMatter) {
  const int w = 7, h = 10, n = 4;
  std::mt19937 rng(5);
  const LayoutCase& c = allCases()[0];
  TestImage src(w, h, c.srcFormat, w, 0), out(w, h, c.dstFormat, w, 0), img(w, h, c.srcFormat, w, 0);
  kel_max_test::fillRandom(&src, c, w, &rng);
  img.pixels = src.pixels;

  kel_com_BandJob job;
  job.dst = &out.img;
  job.src = &src.img;
  job.heldRows = nullptr;
  job.ringRows = nullptr;
  job.bandCount = n;
  kel_com_BandJob* ref = &job;
  for (int k = n - 1; k >= 0; --k) {
    job.nextBand.store(k);
    EXPECT_EQ(KEL_COM_OK, GetParam().uint8Band(&ref));
  }
  EXPECT_EQ(0, countMismatches(c, out, src, GetParam().minimum));

  // In place: held rows 2k, 2k + 1 and ring rows 3k..3k + 2 of each band;
  // afterwards the held rows go back to the first and last row of each band.
  kel_com_Image held, ring;
  kel_com_Image_init(&held, &ctx_);
  kel_com_Image_init(&ring, &ctx_);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&held, w, 2 * n, nullptr, KEL_COM_PF_UINT8));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&ring, w, 3 * n, nullptr, KEL_COM_PF_UINT8));
  job.dst = &img.img;
  job.src = nullptr;
  job.heldRows = &held;
  job.ringRows = &ring;
  for (int k = n - 1; k >= 0; --k) {
    job.nextBand.store(k);
    EXPECT_EQ(KEL_COM_OK, GetParam().uint8BandInPlace(&ref));
  }
  const int starts[] = {0, 3, 5, 8, 10};  // (k * 10 + 2) / 4
  for (int k = 0; k < n; ++k) {
    memcpy(img.row(starts[k]), held.plane[0] + 2 * k * held.stride[0], w);
    memcpy(img.row(starts[k + 1] - 1), held.plane[0] + (2 * k + 1) * held.stride[0], w);
  }
  EXPECT_EQ(out.pixels, img.pixels);
  kel_com_Image_destroy(&held);
  kel_com_Image_destroy(&ring);
}

// Worked rows of each sample type, one row unless said otherwise; floats as
// bit patterns, so NaN payloads and zero signs count.
TEST_P(Max3x3Test, WorkedExamples) {
  const uint32_t qnan = 0x7FC00123u, snan = 0x7F800001u, nsnan = 0xFF8DB01Fu, pz = 0x00000000u, nz = 0x80000000u;
  auto f = [](float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    return u;
  };
  const kel_max_test::WorkedCase cases[] = {
      {"8-bit pair", KEL_COM_PF_UINT8, 2, 1, {10, 20}, {20, 20}},
      {"8-bit triple", KEL_COM_PF_UINT8, 3, 1, {5, 1, 9}, {5, 9, 9}},
      {"8-bit corner peak makes a 2x2 block", KEL_COM_PF_UINT8, 3, 3,
       {200, 0, 0, 0, 0, 0, 0, 0, 0}, {200, 200, 0, 200, 200, 0, 0, 0, 0}},
      {"8-bit unsigned", KEL_COM_PF_UINT8, 2, 1, {0x7F, 0x80}, {0x80, 0x80}},
      {"16-bit unsigned", KEL_COM_PF_UINT16, 3, 1, {0xFFFF, 0x0001, 0x7FFF}, {0xFFFF, 0xFFFF, 0x7FFF}},
      {"16-bit top bit", KEL_COM_PF_UINT16, 2, 1, {0x8000, 0x7FFF}, {0x8000, 0x8000}},
      {"32-bit signed", KEL_COM_PF_INT32, 3, 1, {0xFFFFFFFFu, 1, 0x80000000u}, {1, 1, 1}},
      {"32-bit extremes", KEL_COM_PF_INT32, 2, 1, {0x80000000u, 0x7FFFFFFFu}, {0x7FFFFFFFu, 0x7FFFFFFFu}},
      {"NaN left drops out", KEL_COM_PF_FLOAT, 3, 1, {qnan, f(1), f(2)}, {f(1), f(2), f(2)}},
      {"NaN centre", KEL_COM_PF_FLOAT, 3, 1, {f(1), qnan, f(2)}, {qnan, f(2), f(2)}},
      {"single columns at width 5", KEL_COM_PF_FLOAT, 5, 1, {0, 0, qnan, 0, 0}, {0, qnan, 0, 0, 0}},
      {"lane columns at width 6", KEL_COM_PF_FLOAT, 6, 1, {0, 0, qnan, 0, 0, 0}, {0, qnan, qnan, qnan, 0, 0}},
      {"NaN at column 1, width 6", KEL_COM_PF_FLOAT, 6, 1, {0, qnan, 0, 0, 0, 0}, {qnan, qnan, qnan, 0, 0, 0}},
      {"lanes quieten a signalling NaN", KEL_COM_PF_FLOAT, 6, 1, {0, 0, snan, 0, 0, 0},
       {0, snan | 0x00400000u, snan | 0x00400000u, snan | 0x00400000u, 0, 0}},
      {"single columns keep a signalling NaN", KEL_COM_PF_FLOAT, 3, 1, {f(1), snan, f(2)}, {snan, f(2), f(2)}},
      {"lanes quieten a negative signalling NaN", KEL_COM_PF_FLOAT, 6, 1, {0, 0, nsnan, 0, 0, 0},
       {0, nsnan | 0x00400000u, nsnan | 0x00400000u, nsnan | 0x00400000u, 0, 0}},
      {"single columns keep a negative signalling NaN", KEL_COM_PF_FLOAT, 3, 1, {f(1), nsnan, f(2)}, {nsnan, f(2), f(2)}},
      {"zero signs, single", KEL_COM_PF_FLOAT, 3, 1, {nz, pz, nz}, {nz, nz, pz}},
      {"zero signs, lanes", KEL_COM_PF_FLOAT, 6, 1, {nz, pz, nz, nz, nz, nz}, {nz, pz, pz, nz, nz, nz}},
      {"width 2 zeros", KEL_COM_PF_FLOAT, 2, 1, {nz, pz}, {nz, nz}},
      {"width 2 NaN right", KEL_COM_PF_FLOAT, 2, 1, {f(3), qnan}, {qnan, qnan}},
      {"width 2 NaN left", KEL_COM_PF_FLOAT, 2, 1, {qnan, f(3)}, {f(3), f(3)}},
      {"NaN drops the rows above it", KEL_COM_PF_FLOAT, 2, 3,
       {f(9), f(9), f(1), qnan, f(2), f(2)}, {qnan, qnan, f(2), f(2), f(2), f(2)}},
  };
  for (const kel_max_test::WorkedCase& c : cases)
    for (bool inPlace : {false, true})
      EXPECT_EQ(c.out, kel_max_test::runWorked(kel_com_ImageOps_max3x3, &ops_, c, inPlace)) << c.why << (inPlace ? " in place" : "");
}

// RGB888 takes each channel's own maximum; a lone pixel spreads per channel.
TEST_P(Max3x3Test, Rgb888ChannelsStaySeparate) {
  TestImage pair(2, 1, KEL_COM_PF_RGB888, 6, 0);
  const uint8_t in[6] = {10, 200, 30, 20, 100, 40}, want[6] = {20, 200, 40, 20, 200, 40};
  memcpy(pair.pixels.data(), in, 6);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_max3x3(&ops_, &pair.img, &pair.img));
  EXPECT_EQ(0, memcmp(want, pair.pixels.data(), 6));

  TestImage img(5, 4, KEL_COM_PF_RGB888, 15, 0);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 5; ++x) {
      const bool lone = r == 1 && x == 2;
      img.row(r)[3 * x] = lone ? 255 : 0;
      img.row(r)[3 * x + 1] = 0;
      img.row(r)[3 * x + 2] = 255;
    }
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_max3x3(&ops_, &img.img, &img.img));
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 5; ++x) {
      const bool block = r <= 2 && x >= 1 && x <= 3;
      EXPECT_EQ(block ? 255 : 0, img.row(r)[3 * x]) << r << "," << x;
      EXPECT_EQ(0, img.row(r)[3 * x + 1]);
      EXPECT_EQ(255, img.row(r)[3 * x + 2]);
    }
}

// The checks, in order, and the pairs the filter does not serve; without
// ops the filter refuses the call.
TEST_P(Rank3x3Test, ChecksAndUnservedPairs) {
  kel_filter_test::expectChecksAndUnservedPairs(GetParam().filter, &ops_);
  TestImage a(4, 4, KEL_COM_PF_UINT8, 4, 0), b(4, 4, KEL_COM_PF_UINT8, 4, 0);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, GetParam().filter(nullptr, &a.img, &b.img)) << "no ops";
}

TEST_P(Rank3x3Test, FailedAllocationLeavesImageUnchanged) {
  kel_filter_test::expectFailedAllocationLeavesImageUnchanged(GetParam().filter, &ops_, &ctx_);
}

TEST_P(Rank3x3Test, FailingWaitSkipsTheCopyBack) {
  kel_filter_test::expectFailingWaitSkipsCopyBack(GetParam().filter, &ops_, &ctx_);
}

}  // namespace
