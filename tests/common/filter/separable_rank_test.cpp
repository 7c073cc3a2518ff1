// The separable 3x3 maximum and minimum and the separable 5x5 maximum: every
// accepted pair against a plain clipped-window extreme at small sizes, in
// place and out of place, on the calling thread and in bands (more bands than
// rows included); a bright sample spread into a square; the NaN rule; refused
// pairs and bad arguments; scratch shortages.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/separable_rank.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/max3x3_testing.h"
#include "tests/support/float_specials.h"
#include "tests/support/pools.h"

namespace {

using kel_max_test::TestImage;

typedef kel_com_Status (*FilterFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

struct Filter {
  const char* name;
  FilterFn fn;
  bool minimum;
  int radius;
};
const Filter kFilters[] = {{"max3x3", kel_com_ImageOps_max3x3Separable, false, 1},
                           {"min3x3", kel_com_ImageOps_min3x3Separable, true, 1},
                           {"max5x5", kel_com_ImageOps_max5x5Separable, false, 2}};

struct Pair {
  int dstFormat, srcFormat;
  bool isFloat;
};
const Pair kPairs[] = {{KEL_COM_PF_UINT8, KEL_COM_PF_UINT8, false},
                       {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR, false},
                       {KEL_COM_PF_UINT8, KEL_COM_PF_YVU420_SEMIPLANAR, false},
                       {KEL_COM_PF_FLOAT, KEL_COM_PF_FLOAT, true}};

float floatAt(const uint8_t* row, int x) {
  float f;
  memcpy(&f, row + 4 * x, 4);
  return f;
}

// Samples of plane 0 as doubles, row by row.
std::vector<double> samples(const TestImage& t, bool isFloat) {
  std::vector<double> v;
  for (int r = 0; r < t.img.height; ++r)
    for (int x = 0; x < t.img.width; ++x) v.push_back(isFloat ? floatAt(t.row(r), x) : t.row(r)[x]);
  return v;
}

// The extreme of each sample's (2 radius + 1)-square window clipped to the image.
std::vector<double> reference(const std::vector<double>& in, int w, int h, int radius, bool minimum) {
  std::vector<double> out(in.size());
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      double m = minimum ? 1e300 : -1e300;
      for (int rr = std::max(r - radius, 0); rr <= std::min(r + radius, h - 1); ++rr)
        for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, w - 1); ++xx)
          m = minimum ? std::min(m, in[rr * w + xx]) : std::max(m, in[rr * w + xx]);
      out[r * w + x] = m;
    }
  return out;
}

class SeparableRankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }

  // Random samples in the first rowBytes of every row; floats are whole
  // numbers of both signs without zero.
  static void fill(TestImage* t, bool isFloat, std::mt19937* rng) {
    for (int r = 0; r < t->img.height; ++r)
      for (int x = 0; x < t->img.width; ++x) {
        if (isFloat) {
          const float f = static_cast<float>(static_cast<int>((*rng)() % 2001) - 1000) + 0.5f;
          memcpy(t->row(r) + 4 * x, &f, 4);
        } else {
          t->row(r)[x] = static_cast<uint8_t>((*rng)());
        }
      }
  }

  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
};

// Every filter and pair at widths and heights around the windows' reach,
// with padded rows (whose padding stays), in place for the pairs of one
// format, on the calling thread and in bands: one band, more bands than
// rows, and as many as a scheduler-backed pool holds.
TEST_F(SeparableRankTest, EveryPairMatchesClippedWindowExtreme) {
  kel_test::Scheduler sched(&ctx_, 2);
  kel_test::Pool p1(&ctx_, 1, 1), p3(&ctx_, 3, 3), p16(&ctx_, 3, 16), forwarded(&ctx_, 2, 2, sched.s.get());
  kel_com_ThreadPool* pools[] = {nullptr, &p1.p, &p3.p, &p16.p, &forwarded.p};
  uint32_t seed = 0;
  for (const Filter& f : kFilters)
    for (const Pair& p : kPairs)
      for (kel_com_ThreadPool* pool : pools)
        for (int w : {1, 2, 3, 4, 5, 6, 17, 33})
          for (int h : {1, 2, 3, 4, 5, 7, 18}) {
            kel_com_ImageOps_setThreadPool(&ops_, pool);
            const int bytes = p.isFloat ? 4 : 1;
            std::mt19937 rng(++seed);
            TestImage src(w, h, p.srcFormat, w * bytes, 3), dst(w, h, p.dstFormat, w * bytes, 1);
            fill(&src, p.isFloat, &rng);
            const std::vector<uint8_t> srcBefore = src.pixels, dstBefore = dst.pixels;
            const std::vector<double> want = reference(samples(src, p.isFloat), w, h, f.radius, f.minimum);
            ASSERT_EQ(KEL_COM_OK, f.fn(&ops_, &dst.img, &src.img)) << f.name;
            EXPECT_EQ(want, samples(dst, p.isFloat)) << f.name << " " << std::hex << (p.dstFormat << 8 | p.srcFormat)
                                                     << std::dec << " " << w << "x" << h << (pool ? " pool" : "");
            EXPECT_EQ(srcBefore, src.pixels);
            EXPECT_TRUE(kel_max_test::outsideUntouched(dst, dstBefore, w * bytes));
            if (p.dstFormat != p.srcFormat) continue;
            const std::vector<uint8_t> outOfPlace = dst.pixels;
            ASSERT_EQ(KEL_COM_OK, f.fn(&ops_, &src.img, &src.img));
            EXPECT_EQ(want, samples(src, p.isFloat)) << f.name << " in place " << w << "x" << h;
            EXPECT_TRUE(kel_max_test::outsideUntouched(src, srcBefore, w * bytes));
          }
}

// A bright sample in a dark plane becomes a square of the window's size, cut
// at the edges: the 5x5 maximum makes a 3x3 square at a corner; the 3x3
// minimum turns a dark sample into a dark 3x3 square.
TEST_F(SeparableRankTest, SampleSpreadsIntoSquare) {
  struct Case {
    FilterFn fn;
    int radius, x, y;
    uint8_t background, spot;
  } cases[] = {{kel_com_ImageOps_max5x5Separable, 2, 6, 5, 0, 255},
               {kel_com_ImageOps_max5x5Separable, 2, 0, 0, 0, 255},
               {kel_com_ImageOps_max5x5Separable, 2, 11, 9, 3, 200},
               {kel_com_ImageOps_max3x3Separable, 1, 6, 5, 0, 255},
               {kel_com_ImageOps_min3x3Separable, 1, 6, 5, 255, 0},
               {kel_com_ImageOps_min3x3Separable, 1, 11, 0, 255, 0}};
  const int w = 12, h = 10;
  for (const Case& c : cases) {
    TestImage img(w, h, KEL_COM_PF_UINT8, w, 0);
    std::fill(img.pixels.begin(), img.pixels.end(), c.background);
    img.row(c.y)[c.x] = c.spot;
    ASSERT_EQ(KEL_COM_OK, c.fn(&ops_, &img.img, &img.img));
    int bad = 0;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const bool inSquare = std::abs(r - c.y) <= c.radius && std::abs(x - c.x) <= c.radius;
        bad += img.row(r)[x] != (inSquare ? c.spot : c.background);
      }
    EXPECT_EQ(0, bad) << c.x << "," << c.y << " radius " << c.radius;
  }
}

// A NaN sample counts only where its whole window is NaN, wherever it sits,
// on the calling thread and in bands; there it stays as it is. NaNs of every
// kind, signalling ones of both signs included.
TEST_F(SeparableRankTest, NanCountsOnlyWhereTheWholeWindowIsNan) {
  kel_test::Pool pool(&ctx_, 2, 2);
  for (size_t k = 0; k < kel_test::kNanKinds; ++k)
    for (kel_com_ThreadPool* p : {static_cast<kel_com_ThreadPool*>(nullptr), &pool.p})
      for (const Filter& f : kFilters) {
        const uint32_t nan = kel_test::nanKind(k);
        kel_com_ImageOps_setThreadPool(&ops_, p);
        // One row: NaN, 4, NaN, NaN, NaN, NaN, NaN, NaN.
        const int w = 8;
        TestImage img(w, 1, KEL_COM_PF_FLOAT, 4 * w, 0);
        for (int x = 0; x < w; ++x) {
          const uint32_t v = x == 1 ? kel_com_floatBits(4.0f) : nan;
          memcpy(img.row(0) + 4 * x, &v, 4);
        }
        ASSERT_EQ(KEL_COM_OK, f.fn(&ops_, &img.img, &img.img));
        for (int x = 0; x < w; ++x) {
          const bool reaches = x <= 1 + f.radius;
          uint32_t got;
          memcpy(&got, img.row(0) + 4 * x, 4);
          EXPECT_EQ(reaches ? kel_com_floatBits(4.0f) : nan, got)
              << std::hex << f.name << " column " << x << " NaN 0x" << nan;
        }
      }
}

// Every pair of format numbers but the four, and bad arguments: 0x80000001
// with the destination untouched.
TEST_F(SeparableRankTest, RefusedPairsAndArguments) {
  kel_test::Pool pool(&ctx_, 2, 2);
  TestImage a(4, 3, KEL_COM_PF_UINT8, 16, 0), b(4, 3, KEL_COM_PF_UINT8, 16, 0);
  const std::vector<uint8_t> before = a.pixels;
  for (kel_com_ThreadPool* p : {static_cast<kel_com_ThreadPool*>(nullptr), &pool.p}) {
    kel_com_ImageOps_setThreadPool(&ops_, p);
    for (const Filter& f : kFilters) {
      for (int d = 0; d < 90; ++d)
        for (int s = 0; s < 90; ++s) {
          const bool accepted = std::any_of(std::begin(kPairs), std::end(kPairs),
                                            [&](const Pair& x) { return x.dstFormat == d && x.srcFormat == s; });
          if (accepted) continue;
          a.img.format = static_cast<kel_com_PixelFormat>(d);
          b.img.format = static_cast<kel_com_PixelFormat>(s);
          ASSERT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, f.fn(&ops_, &a.img, &b.img)) << f.name << std::hex << " " << (d << 8 | s);
        }
      a.img.format = b.img.format = KEL_COM_PF_UINT8;
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, f.fn(&ops_, nullptr, &b.img)) << f.name;
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, f.fn(&ops_, &a.img, nullptr)) << f.name;
      struct Size {
        int dw, dh, sw, sh;
      } sizes[] = {{4, 2, 4, 3}, {3, 3, 4, 3}, {0, 3, 0, 3}, {4, 0, 4, 0}};
      for (const Size& z : sizes) {
        a.img.width = z.dw;
        a.img.height = z.dh;
        b.img.width = z.sw;
        b.img.height = z.sh;
        EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, f.fn(&ops_, &a.img, &b.img)) << f.name << " " << z.dw << "x" << z.dh;
      }
      a.img.width = b.img.width = 4;
      a.img.height = b.img.height = 3;
      uint8_t* plane = b.img.plane[0];
      b.img.plane[0] = nullptr;
      EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, f.fn(&ops_, &a.img, &b.img)) << f.name << " no pixels";
      b.img.plane[0] = plane;
    }
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_max3x3Separable(nullptr, &a.img, &b.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_min3x3Separable(nullptr, &a.img, &b.img));
  EXPECT_EQ(before, a.pixels);
  // The 5x5 filter needs no context.
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_max5x5Separable(nullptr, &a.img, &b.img));
}

// Each allocation failing in turn: on the calling thread the ring; in bands
// the source copy, the band records, each band's ring and the first job on
// the pool. 0x80000004, and the destination keeps its bytes.
TEST_F(SeparableRankTest, ScratchShortageLeavesDestinationUntouched) {
  kel_test::Pool pool(&ctx_, 2, 3);
  for (const Filter& f : kFilters)
    for (bool banded : {false, true}) {
      kel_com_ImageOps_setThreadPool(&ops_, banded ? &pool.p : nullptr);
      const int allocations = banded && f.radius == 1 ? 1 + 1 + 3 + 1 : 1;
      for (int nth = 1; nth <= allocations; ++nth) {
        std::mt19937 rng(nth);
        TestImage src(9, 11, KEL_COM_PF_UINT8, 9, 0), dst(9, 11, KEL_COM_PF_UINT8, 9, 0);
        fill(&src, false, &rng);
        const std::vector<uint8_t> before = dst.pixels;
        kel_com_MemTesting_failAfter(nth, 0);
        EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, f.fn(&ops_, &dst.img, &src.img)) << f.name << " allocation " << nth;
        kel_com_MemTesting_failAfter(0, 0);
        EXPECT_EQ(before, dst.pixels) << f.name << (banded ? " banded" : "") << " allocation " << nth;
      }
    }
}

}  // namespace
