// The bilateral filter by levels compiled for a coverage report (-O1
// --coverage) gives one result however many threads run it, on every
// instruction set: on a pool whose three workers stream the three groups of
// lanes at once, and streamed by several threads at once. Its groups of value
// and weight lanes run the same functions together, so a counter of one of
// them that the optimiser reads twice while another thread updates it would
// shift a sample's address between the two reads. The program is also the
// one here known to link a profiling runtime: the detector that decides how
// much the exhaustive square root test checks must name it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral.h"
#include "common/filter/bilateral_levels_vec.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/pools.h"
#include "tests/support/profiling_runtime.h"
#include "tests/support/simd_testing.h"

namespace {

std::vector<uint8_t> bytesOf(const kel_com_Image& img) {
  std::vector<uint8_t> b;
  for (int32_t y = 0; y < img.height; ++y)
    b.insert(b.end(), img.plane[0] + (size_t)y * img.stride[0], img.plane[0] + (size_t)y * img.stride[0] + img.width);
  return b;
}

TEST(CoveragePooledKernels, GroupJobsGiveTheCallersBytes) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  {
    kel_test::Pool pool(&ctx, 3, 8);
    kel_test::forEachSimdTarget([&] {
      // A window of radius 8 (3000/32768 of the root of 130 x 250 pixels, 180,
      // gives a box of 17), and rows enough for the jobs to overlap long.
      const int32_t w = 130, h = 250;
      std::mt19937 rng(11);
      kel_com_Image frame[3], view[3];
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(kel_test::randomFrameView(&frame[i], &view[i], &ctx, KEL_COM_PF_UINT8, w, h, 1, 1, 3, 2, rng));
      kel_com_ImageOps_setThreadPool(&ops, nullptr);
      ASSERT_EQ(kel_com_ImageOps_bilateralLevels(&ops, &view[2], &view[0], &view[1], 3000, 20.0), KEL_COM_OK);
      const std::vector<uint8_t> want = bytesOf(view[2]);
      kel_com_ImageOps_setThreadPool(&ops, &pool.p);
      int differing = 0;
      const int calls = 10;
      for (int i = 0; i < calls; ++i) {
        memset(view[2].plane[0], 0, (size_t)view[2].stride[0] * h);
        ASSERT_EQ(kel_com_ImageOps_bilateralLevels(&ops, &view[2], &view[0], &view[1], 3000, 20.0), KEL_COM_OK);
        differing += bytesOf(view[2]) != want;
      }
      kel_com_ImageOps_setThreadPool(&ops, nullptr);
      EXPECT_EQ(differing, 0) << w << "x" << h << ": " << differing << " of " << calls
                              << " pooled calls differ from the call on the caller's thread";
      for (int i = 2; i >= 0; --i) kel_com_Image_destroy(&view[i]), kel_com_Image_destroy(&frame[i]);
    });
  }
  kel_com_ImageOps_destroy(&ops);
  kel_com_MemCtx_destroy(&ctx);
}

// Streams of the value and weight groups on six threads at once, each with
// its scratch and planes, against the same streams on one thread. Rows as
// narrow as the window (radius 4) allows, so that most of a row's work is the
// start of a call, where the counters are read; many of them, on more
// threads than a small machine has CPUs: the threads meet in the same
// functions thousands of times a stream.
TEST(CoveragePooledKernels, GroupStreamsOnThreadsAtOnce) {
  const int32_t w = 9, h = 4000, r = 4;
  std::mt19937 rng(7);
  std::vector<uint8_t> src((size_t)w * h), guide((size_t)w * h);
  kel_test::randomBytes(rng, src.data(), src.size());
  kel_test::randomBytes(rng, guide.data(), guide.size());
  // Any tables will do: the streams are compared with each other.
  std::vector<float> range(9 * 256), hat(9 * 256);
  for (size_t i = 0; i < range.size(); ++i) {
    range[i] = 1.0f + (float)(i * 37 % 251);
    hat[i] = (float)(i * 11 % 33);
  }
  kel_test::forEachSimdTarget([&] {
    auto stream = [&](int32_t group, std::vector<float>* planes) {
      std::vector<float> scratch(kel_com_filter::bilateralGroupFloats(group, w, r));
      planes->assign(2 * (size_t)w * h, 0.0f);
      kel_com_filter::bilateralLevelsGroup(group, planes->data(), planes->data() + (size_t)w * h, h, src.data(), w,
                                           guide.data(), w, w, h, r, range.data(), hat.data(), scratch.data(), 0,
                                           h);
    };
    std::vector<float> want[2];
    stream(0, &want[0]);
    stream(1, &want[1]);
    const int threads = 6, streams = 3;
    std::atomic<int> differing{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        std::vector<float> got;
        for (int i = 0; i < streams; ++i) {
          const int32_t group = (t + i) % 2;
          stream(group, &got);
          if (memcmp(got.data(), want[group].data(), got.size() * sizeof(float)) != 0) differing.fetch_add(1);
        }
      });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(differing.load(), 0) << differing.load() << " of " << threads * streams
                                   << " streams on threads at once differ from the same stream on one thread";
  });
}

// This file is compiled without instrumentation and the program linked with
// --coverage, as a coverage tree's test program whose own file the flags
// missed would be: if the detector names nothing here, the exhaustive square
// root test would take a real coverage program for an ordinary one and run
// for ten minutes and more.
TEST(CoveragePooledKernels, DetectorNamesTheProfilingRuntime) {
  const std::string found = kel_test::profilingRuntime();
  EXPECT_FALSE(found.empty()) << "linked with --coverage, yet none of the profiling runtime's symbols is defined";
  printf("profiling runtime's symbols defined:%s\n", found.c_str());
}

// Only KEL_NOT_COVERAGE_TREE=1 says that the tree is no coverage build.
TEST(CoveragePooledKernels, OnlyOneSaysNoCoverageTree) {
  const char* was = getenv("KEL_NOT_COVERAGE_TREE");
  const std::string saved = was ? was : "";
  const struct {
    const char* value;  // nullptr: unset
    bool says;
  } cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"0", false}, {"no", false}, {"11", false}, {"1 ", false}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("KEL_NOT_COVERAGE_TREE", c.value, 1);
    else
      unsetenv("KEL_NOT_COVERAGE_TREE");
    EXPECT_EQ(c.says, kel_test::notACoverageTree())
        << "KEL_NOT_COVERAGE_TREE" << (c.value ? std::string("=\"") + c.value + "\"" : std::string(" unset"));
  }
  if (was)
    setenv("KEL_NOT_COVERAGE_TREE", saved.c_str(), 1);
  else
    unsetenv("KEL_NOT_COVERAGE_TREE");
}

}  // namespace
