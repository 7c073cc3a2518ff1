// A plain reference for the median filters over the test layouts of the rank
// filters: every filtered sample the median of its 3x3 window (or of the
// five samples of its cross), rows and columns outside the image replaced by
// the nearest ones; and runs of a filter on random images checked against it.
#ifndef KEL_TESTS_COMMON_FILTER_MEDIAN3X3_TESTING_H
#define KEL_TESTS_COMMON_FILTER_MEDIAN3X3_TESTING_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/max3x3.h"
#include "common/image/image_ops.h"
#include "tests/support/pools.h"

#include "tests/common/filter/max3x3_testing.h"
#include "tests/support/ops_fixture.h"

namespace kel_median_test {

using kel_max_test::LayoutCase;
using kel_max_test::sampleAt;
using kel_max_test::TestImage;

// Samples of dst that differ from the median of their replicated 3x3 window
// (cross: up, left, centre, right, down) in src, plus carried samples of a
// packed pixel that differ from the centre's.
inline int medianMismatches(const LayoutCase& c, const TestImage& dst, const TestImage& src, bool cross = false) {
  const int w = src.img.width, h = src.img.height;
  int bad = 0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      for (int j = 0; j < c.channels; ++j) {
        double v[9];
        int n = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dx = -1; dx <= 1; ++dx) {
            if (cross && dr != 0 && dx != 0) continue;
            const int rr = std::min(std::max(r + dr, 0), h - 1), xx = std::min(std::max(x + dx, 0), w - 1);
            v[n++] = sampleAt(src.row(rr), xx * c.srcStep + c.offset + j, c.kind, c.sampleBytes);
          }
        std::nth_element(v, v + n / 2, v + n);
        if (sampleAt(dst.row(r), x * c.dstStep + c.dstIndex(j), c.kind, c.sampleBytes) != v[n / 2]) ++bad;
      }
      if (c.dstStep == c.srcStep)
        for (int i = 0; i < c.srcStep; ++i) {
          if (i >= c.offset && i < c.offset + c.channels) continue;
          const int at = x * c.srcStep + i;
          if (sampleAt(dst.row(r), at, c.kind, c.sampleBytes) != sampleAt(src.row(r), at, c.kind, c.sampleBytes)) ++bad;
        }
    }
  return bad;
}

class FilterFixture : public kel_test::OpsTest {};

typedef kel_com_Status (*FilterFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

// Filters a random source of the case's layout out of place and returns the
// destination's bytes, checked against the reference; the source unchanged,
// the destination's bytes past its rows too.
inline std::vector<uint8_t> runOutOfPlace(FilterFn filter, bool cross, const LayoutCase& c, int w, int h, int pad,
                                          uint32_t seed, kel_com_ImageOps* ops) {
  std::mt19937 rng(seed);
  TestImage src(w, h, c.srcFormat, c.srcRowBytes(w), pad);
  TestImage dst(w, h, c.dstFormat, c.dstRowBytes(w), pad + 1);
  kel_max_test::fillRandom(&src, c, c.srcRowBytes(w), &rng);
  const std::vector<uint8_t> srcBefore = src.pixels, dstBefore = dst.pixels;
  EXPECT_EQ(KEL_COM_OK, filter(ops, &dst.img, &src.img));
  EXPECT_EQ(0, medianMismatches(c, dst, src, cross)) << c.name << " " << w << "x" << h;
  EXPECT_EQ(srcBefore, src.pixels) << c.name;
  EXPECT_TRUE(kel_max_test::outsideUntouched(dst, dstBefore, w * c.dstStep * c.sampleBytes)) << c.name;
  return dst.pixels;
}

// The same in place: the image after the call, checked against the
// reference over its bytes before.
inline std::vector<uint8_t> runInPlace(FilterFn filter, bool cross, const LayoutCase& c, int w, int h, int pad,
                                       uint32_t seed, kel_com_ImageOps* ops) {
  std::mt19937 rng(seed);
  TestImage img(w, h, c.srcFormat, c.srcRowBytes(w), pad);
  TestImage before(w, h, c.srcFormat, c.srcRowBytes(w), pad);
  kel_max_test::fillRandom(&img, c, c.srcRowBytes(w), &rng);
  before.pixels = img.pixels;
  EXPECT_EQ(KEL_COM_OK, filter(ops, &img.img, &img.img));
  EXPECT_EQ(0, medianMismatches(c, img, before, cross)) << c.name << " " << w << "x" << h;
  EXPECT_TRUE(kel_max_test::outsideUntouched(img, before.pixels, w * c.srcStep * c.sampleBytes)) << c.name;
  return img.pixels;
}

// Every key at widths around the edge columns and the vector blocks and
// heights around the ring of three rows, with and without row padding.
inline void expectEveryKeyMatches(FilterFn filter, bool cross, kel_com_ImageOps* ops) {
  const int widths[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 17, 18, 33, 34};
  const int heights[] = {1, 2, 3, 4, 5, 7};
  uint32_t seed = 1;
  for (const LayoutCase& c : kel_max_test::allCases())
    for (int w : widths)
      for (int h : heights)
        for (int pad : {0, 3}) {
          if (c.outOfPlace) runOutOfPlace(filter, cross, c, w, h, pad, ++seed, ops);
          if (c.inPlace) runInPlace(filter, cross, c, w, h, pad, ++seed, ops);
        }
}

inline const LayoutCase& caseNamed(const char* name) {
  return *std::find_if(kel_max_test::allCases().begin(), kel_max_test::allCases().end(),
                       [&](const LayoutCase& x) { return strcmp(x.name, name) == 0; });
}

// One case per slot (and the planar luma): bands on pools whose parallelism
// is 2, 3, 7, 64, a scheduler-backed pool and more bands than a pool has
// threads give the bytes of the single-thread run and of the call without
// ops; 255 rows run inline, 256 and 300 in bands. Where both cases are
// served, in place equals out of place.
inline void expectBandsGiveSingleThreadBytes(FilterFn filter, bool cross, kel_com_MemCtx* ctx) {
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  auto run = [&](const LayoutCase& c, int w, int h, uint32_t seed, kel_com_ImageOps* o) {
    return c.outOfPlace ? runOutOfPlace(filter, cross, c, w, h, 2, seed, o) : runInPlace(filter, cross, c, w, h, 2, seed, o);
  };
  const char* names[] = {"UINT8", "YUV420_SEMIPLANAR", "UINT8<-YUV420_PLANAR", "RGB888", "YUV422_YVYU",
                         "YUV422_VYUY", "YUV444_YVU", "YUV444_VYU", "YUV444_VUY", "UINT16", "INT32", "FLOAT",
                         "UINT8<-YUV422_YUYV", "UINT8<-YUV422_UYVY", "UINT8<-YUV444_YUV",
                         "UINT8<-YUV444_UYV", "UINT8<-YUV444_UVY"};
  kel_test::Scheduler sched(ctx, 3);
  kel_test::Pool p2(ctx, 2, 2), p3(ctx, 3, 3), p7(ctx, 3, 7), p64(ctx, 3, 64),
      forwarded(ctx, 3, 4, sched.s.get());
  struct PoolCase {
    kel_com_ThreadPool* pool;
    int h;
  } pools[] = {{&p2.p, 255}, {&p3.p, 256}, {&p7.p, 300}, {&p64.p, 256}, {&p64.p, 300}, {&forwarded.p, 301}};
  uint32_t seed = 1000;
  for (const char* name : names) {
    const LayoutCase& c = caseNamed(name);
    for (const PoolCase& pc : pools) {
      const int w = 37;  // two byte blocks, eight float blocks and a tail
      ++seed;
      kel_com_ImageOps_setThreadPool(&ops, nullptr);
      const std::vector<uint8_t> single = run(c, w, pc.h, seed, &ops);
      EXPECT_EQ(single, run(c, w, pc.h, seed, nullptr)) << name << " without ops";
      kel_com_ImageOps_setThreadPool(&ops, pc.pool);
      EXPECT_EQ(single, run(c, w, pc.h, seed, &ops)) << name << " h " << pc.h;
      if (c.inPlace && c.outOfPlace) {
        // Out of place the destination rows are 3 bytes longer than in place.
        const std::vector<uint8_t> inPlace =
            runInPlace(filter, cross, c, w, pc.h, 2, seed, &ops);
        const size_t bytes = c.dstRowBytes(w), inStride = bytes + 2, outStride = bytes + 3;
        for (int r = 0; r < pc.h; ++r)
          EXPECT_EQ(0, memcmp(&inPlace[r * inStride], &single[r * outStride], bytes)) << name << " row " << r;
      }
    }
  }
}

struct LayoutJob {
  const char* layout;
  kel_com_PoolJobFn fn;
};

// Out-of-place band jobs and a UINT16 in-place one run on this thread with the
// bands claimed in reverse order, more bands than rows included: every band
// reads unfiltered neighbour rows, an empty band writes nothing.
inline void expectBandJobsInAnyOrder(const std::vector<LayoutJob>& jobs, kel_com_PoolJobFn uint16InPlace, bool cross,
                                     kel_com_MemCtx* ctx) {
  struct Split {
    int h, n;
  } splits[] = {{10, 4}, {2, 4}, {1, 3}, {5, 5}, {7, 2}};
  uint32_t seed = 77;
  for (const LayoutJob& j : jobs)
    for (const Split& s : splits) {
      const LayoutCase& c = caseNamed(j.layout);
      const int w = 35;
      std::mt19937 rng(++seed);
      TestImage src(w, s.h, c.srcFormat, c.srcRowBytes(w), 1), dst(w, s.h, c.dstFormat, c.dstRowBytes(w), 2);
      kel_max_test::fillRandom(&src, c, c.srcRowBytes(w), &rng);
      const std::vector<uint8_t> before = dst.pixels;
      kel_com_BandJob job;
      job.dst = &dst.img;
      job.src = &src.img;
      job.heldRows = nullptr;
      job.ringRows = nullptr;
      job.bandCount = s.n;
      kel_com_BandJob* ref = &job;
      for (int k = s.n - 1; k >= 0; --k) {
        job.nextBand.store(k);
        EXPECT_EQ(KEL_COM_OK, j.fn(&ref));
      }
      EXPECT_EQ(0, medianMismatches(c, dst, src, cross)) << j.layout << " h " << s.h << " n " << s.n;
      EXPECT_TRUE(kel_max_test::outsideUntouched(dst, before, c.dstRowBytes(w))) << j.layout;
    }

  // In place: held rows 2k, 2k + 1 and ring rows 3k..3k + 2 of each band;
  // afterwards the held rows go back to the first and last row of each band.
  const int w = 7, h = 10, n = 4;
  const LayoutCase& c = caseNamed("UINT16");
  std::mt19937 rng(5);
  TestImage img(w, h, c.srcFormat, 2 * w, 0), orig(w, h, c.srcFormat, 2 * w, 0);
  kel_max_test::fillRandom(&img, c, 2 * w, &rng);
  orig.pixels = img.pixels;
  kel_com_Image held, ring;
  kel_com_Image_init(&held, ctx);
  kel_com_Image_init(&ring, ctx);
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&held, w, 2 * n, nullptr, KEL_COM_PF_UINT16));
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&ring, w, 3 * n, nullptr, KEL_COM_PF_UINT16));
  kel_com_BandJob job;
  job.dst = &img.img;
  job.src = nullptr;
  job.heldRows = &held;
  job.ringRows = &ring;
  job.bandCount = n;
  kel_com_BandJob* ref = &job;
  for (int k = n - 1; k >= 0; --k) {
    job.nextBand.store(k);
    EXPECT_EQ(KEL_COM_OK, uint16InPlace(&ref));
  }
  const int starts[] = {0, 3, 5, 8, 10};  // (2 + k * 10) / 4
  for (int k = 0; k < n; ++k) {
    memcpy(img.row(starts[k]), held.plane[0] + 2 * k * held.stride[0], 2 * w);
    memcpy(img.row(starts[k + 1] - 1), held.plane[0] + (2 * k + 1) * held.stride[0], 2 * w);
  }
  EXPECT_EQ(0, medianMismatches(c, img, orig, cross));
  kel_com_Image_destroy(&held);
  kel_com_Image_destroy(&ring);
}

}  // namespace kel_median_test

#endif  // KEL_TESTS_COMMON_FILTER_MEDIAN3X3_TESTING_H
