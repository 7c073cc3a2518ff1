// Checks that every 3x3 filter family over the shared format table must pass:
// the argument checks in order, every unserved pair of formats refused without
// a byte touched, and scratch allocation failures that leave the image as it
// was.
#ifndef KEL_TESTS_COMMON_FILTER_FILTER3X3_CHECKS_H
#define KEL_TESTS_COMMON_FILTER_FILTER3X3_CHECKS_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/max3x3_testing.h"
#include "tests/support/pools.h"

namespace kel_filter_test {

typedef kel_com_Status (*Filter3x3Fn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

using kel_max_test::allCases;
using kel_max_test::LayoutCase;
using kel_max_test::TestImage;

inline void expectChecksAndUnservedPairs(Filter3x3Fn filter, kel_com_ImageOps* ops) {
  TestImage a(4, 4, KEL_COM_PF_UINT8, 4, 0), b(4, 4, KEL_COM_PF_UINT8, 4, 0);
  struct Case {
    const char* why;
    kel_com_Image* dst;
    kel_com_Image* src;
    int dw, dh, sw, sh;
    kel_com_Status want;
  } cases[] = {
      {"dst NULL", nullptr, &b.img, 4, 4, 4, 4, KEL_COM_ERROR_BAD_ARGUMENT},
      {"src NULL", &a.img, nullptr, 4, 4, 4, 4, KEL_COM_ERROR_BAD_ARGUMENT},
      {"0 wide", &a.img, &b.img, 0, 4, 0, 4, KEL_COM_ERROR_UNSUPPORTED},
      {"0 high", &a.img, &b.img, 4, 0, 4, 0, KEL_COM_ERROR_UNSUPPORTED},
      {"transposed sizes", &a.img, &b.img, 5, 4, 4, 5, KEL_COM_ERROR_UNSUPPORTED},
      {"source a row short", &a.img, &b.img, 4, 4, 4, 3, KEL_COM_ERROR_UNSUPPORTED},
      {"widths differ", &a.img, &b.img, 4, 4, 3, 4, KEL_COM_ERROR_UNSUPPORTED},
  };
  const std::vector<uint8_t> before = a.pixels;
  for (const Case& c : cases) {
    a.img.width = c.dw;
    a.img.height = c.dh;
    b.img.width = c.sw;
    b.img.height = c.sh;
    EXPECT_EQ(c.want, filter(ops, c.dst, c.src)) << c.why;
  }
  a.img.width = a.img.height = b.img.width = b.img.height = 4;
  uint8_t* p = b.img.plane[0];
  b.img.plane[0] = nullptr;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, filter(ops, &a.img, &b.img)) << "no pixels";
  b.img.plane[0] = p;

  for (int d = 0; d < 90; ++d)
    for (int s = 0; s < 90; ++s)
      for (bool inPlace : {false, true}) {
        const bool served = std::any_of(allCases().begin(), allCases().end(), [&](const LayoutCase& c) {
          return c.dstFormat == d && c.srcFormat == s && (inPlace ? c.inPlace : c.outOfPlace);
        });
        if (served) continue;
        // In place: a second record over the same pixels.
        kel_com_Image src = inPlace ? a.img : b.img;
        a.img.format = static_cast<kel_com_PixelFormat>(d);
        src.format = static_cast<kel_com_PixelFormat>(s);
        EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, filter(ops, &a.img, &src))
            << std::hex << (d << 8 | s) << (inPlace ? " in place" : "");
      }
  EXPECT_EQ(before, a.pixels);
}

// Out of memory for either scratch image, or for a band job on the pool,
// returns 0x80000004 and leaves the image as it was (nothing leaks: ASan).
inline void expectFailedAllocationLeavesImageUnchanged(Filter3x3Fn filter, kel_com_ImageOps* ops,
                                                       kel_com_MemCtx* ctx) {
  kel_test::Pool pool(ctx, 2, 4);
  const LayoutCase& c = allCases()[0];
  for (bool banded : {false, true}) {
    kel_com_ImageOps_setThreadPool(ops, banded ? &pool.p : nullptr);
    const int h = banded ? 300 : 9;
    for (int nth = 1; nth <= (banded ? 3 : 2); ++nth) {
      std::mt19937 rng(nth);
      TestImage img(11, h, KEL_COM_PF_UINT8, 11, 1);
      kel_max_test::fillRandom(&img, c, 11, &rng);
      const std::vector<uint8_t> before = img.pixels;
      kel_com_MemTesting_failAfter(nth, 0);
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, filter(ops, &img.img, &img.img)) << nth;
      kel_com_MemTesting_failAfter(0, 0);
      EXPECT_EQ(before, img.pixels) << (banded ? "banded, " : "") << "allocation " << nth;
    }
  }
  // Out of place the first band job is the first allocation.
  kel_com_ImageOps_setThreadPool(ops, &pool.p);
  TestImage src(11, 300, KEL_COM_PF_UINT8, 11, 0), dst(11, 300, KEL_COM_PF_UINT8, 11, 0);
  const std::vector<uint8_t> before = dst.pixels;
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, filter(ops, &dst.img, &src.img));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(before, dst.pixels);
  kel_com_ImageOps_setThreadPool(ops, nullptr);
}

// A foreign job that fails, submitted to the pool and left uncollected; it
// has left the job queue once it has run, so the bands still find room there.
inline kel_com_Status failingJob(void* arg) {
  (*static_cast<std::atomic<int>**>(arg))->store(1);
  return KEL_COM_ERROR_BAD_DATA;
}
inline void submitFailingJob(kel_com_ThreadPool* pool) {
  std::atomic<int> ran{0};
  std::atomic<int>* flag = &ran;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(pool, failingJob, &flag, sizeof flag));
  while (!ran.load()) std::this_thread::yield();
}

// A wait that reports a failure, here a foreign job on the same pool, skips
// the copy-back: in place, the middle rows of every band are filtered while
// the first and last row of each band keep their old bytes, and the wait's
// status is returned. Out of place the bands' rows are filtered all the same.
inline void expectFailingWaitSkipsCopyBack(Filter3x3Fn filter, kel_com_ImageOps* ops, kel_com_MemCtx* ctx) {
  kel_test::Pool pool(ctx, 2, 4);
  const int n = kel_com_ThreadPool_getParallelism(&pool.p);
  ASSERT_EQ(4, n);
  const LayoutCase& c = allCases()[0];
  const int w = 13, h = 301;
  std::mt19937 rng(7);
  TestImage img(w, h, KEL_COM_PF_UINT8, w, 2);
  kel_max_test::fillRandom(&img, c, w, &rng);
  // Copies own their bytes: point each record at its own pixels.
  TestImage before = img, filtered = img;
  before.img.plane[0] = before.pixels.data();
  filtered.img.plane[0] = filtered.pixels.data();
  kel_com_ImageOps_setThreadPool(ops, nullptr);
  ASSERT_EQ(KEL_COM_OK, filter(ops, &filtered.img, &filtered.img));

  kel_com_ImageOps_setThreadPool(ops, &pool.p);
  submitFailingJob(&pool.p);
  EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, filter(ops, &img.img, &img.img));
  std::vector<bool> edge(h, false);
  for (int k = 0; k < n; ++k) {
    edge[(k * h + n / 2) / n] = true;
    edge[((k + 1) * h + n / 2) / n - 1] = true;
  }
  for (int r = 0; r < h; ++r) {
    const TestImage& want = edge[r] ? before : filtered;
    EXPECT_EQ(0, memcmp(want.row(r), img.row(r), w)) << "row " << r << (edge[r] ? " (band edge)" : "");
  }

  TestImage dst(w, h, KEL_COM_PF_UINT8, w, 2);
  submitFailingJob(&pool.p);
  EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, filter(ops, &dst.img, &before.img));
  for (int r = 0; r < h; ++r) EXPECT_EQ(0, memcmp(filtered.row(r), dst.row(r), w)) << "out of place, row " << r;
  kel_com_ImageOps_setThreadPool(ops, nullptr);
}

}  // namespace kel_filter_test

#endif  // KEL_TESTS_COMMON_FILTER_FILTER3X3_CHECKS_H
