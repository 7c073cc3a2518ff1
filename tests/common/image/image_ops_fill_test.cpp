// Whole-image fills of the image-operation context, without a scheduler and
// on a running one: values per format, the black 4:2:0 fast path against the
// general kernel, padding and odd sizes, refused formats.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "common/base/task.h"
#include "common/image/format_kernels.h"
#include "common/image/image_ops_fill.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

struct SchedDeleter {
  void operator()(kel_com_TaskScheduler* s) const {
    kel_com_TaskScheduler_destroy(s);
    delete s;
  }
};
using SchedPtr = std::unique_ptr<kel_com_TaskScheduler, SchedDeleter>;

kel_com_MemCtx g_ctx;

SchedPtr makeScheduler(int threads, bool start) {
  kel_com_MemCtx_init(&g_ctx, nullptr, 0);
  SchedPtr s(new kel_com_TaskScheduler);
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_init(s.get(), &g_ctx));
  s->settings.threads = threads;
  s->settings.callerIsWorker = 1;
  if (start) {
    EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  }
  return s;
}

// Runs the body once without a scheduler and once on a running one of four threads.
class ImageOpsFill : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&g_ctx, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &g_ctx);
    if (GetParam() > 0) {
      sched_ = makeScheduler(GetParam(), true);
      ops_.scheduler = sched_.get();
    }
  }
  void TearDown() override {
    if (sched_) kel_com_TaskScheduler_stop(sched_.get());
    kel_com_ImageOps_destroy(&ops_);
  }
  kel_com_ImageOps ops_;
  SchedPtr sched_;
};

bool allBytes(GuardedImage& g, int p, int64_t bytes, int64_t rows, const std::vector<uint8_t>& pattern) {
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < bytes; ++x)
      if (g.at(p, y, x) != pattern[x % pattern.size()]) return false;
  return true;
}

TEST_P(ImageOpsFill, NumericFormatsTakeTheLowBitsOfTheValue) {
  struct Case {
    int format;
    int32_t value;
    std::vector<uint8_t> pattern;
  };
  float three = 3.0f;
  std::vector<uint8_t> threeBytes(4);
  memcpy(threeBytes.data(), &three, 4);
  const Case cases[] = {
      {4, 0x00100000, {0x00, 0x00, 0x10, 0x00}},
      {4, 0, {0, 0, 0, 0}},
      {5, 3, threeBytes},
      {5, 0, {0, 0, 0, 0}},
      {1, 0x1FF, {0xFF}},
      {1, 0, {0}},
      {3, 0x12345, {0x45, 0x23}},
      {3, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    for (int32_t w : {1, 3, 17, 64}) {
      SCOPED_TRACE(testing::Message() << c.format << " " << c.value << " w " << w);
      GuardedImage g(w, 5, F(c.format));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_fill(&ops_, &g.img, c.value));
      const int64_t bytes = w * static_cast<int64_t>(c.pattern.size());
      EXPECT_TRUE(allBytes(g, 0, bytes, 5, c.pattern));
      EXPECT_EQ(0, g.damagedGuards(0, bytes, 5));
    }
  }
  // fillFloat stores the float's bit pattern into FLOAT or INT32 samples.
  GuardedImage i32(3, 2, F(4));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_fillFloat(&ops_, &i32.img, 3.0f));
  EXPECT_TRUE(allBytes(i32, 0, 12, 2, threeBytes));
  GuardedImage u8(3, 2, F(1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_fillFloat(&ops_, &u8.img, 3.0f));
  EXPECT_EQ(0, u8.damagedGuards(0, 0, 0));
}

// The black fast path (on the scheduler) writes exactly what the general
// single-threaded kernel writes, for tight and padded chroma rows and for odd
// widths and heights.
TEST_P(ImageOpsFill, BlackFastPathEqualsTheGeneralKernel) {
  for (int f : {47, 48, 49}) {
    for (int32_t w : {1, 2, 3, 16, 17}) {
      for (int32_t h : {1, 2, 3, 5}) {
        for (int32_t pad : {0, 5}) {
          SCOPED_TRACE(testing::Message() << f << " " << w << "x" << h << " pad " << pad);
          GuardedImage fast(w, h, F(f), pad), general(w, h, F(f), pad);
          ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_fillYuv(&ops_, &fast.img, 0, 128, 128));
          ASSERT_EQ(KEL_COM_OK, f == 47 ? kel_com_Image_fillYuv420Planar(&general.img, 0, 128, 128)
                                        : kel_com_Image_fillYuv420SemiPlanar(&general.img, 0, 128, 128));
          for (int p = 0; p < 3; ++p) EXPECT_EQ(general.block[p], fast.block[p]) << "plane " << p;
          EXPECT_TRUE(allBytes(fast, 0, w, h, {0}));
          EXPECT_TRUE(allBytes(fast, 1, (f == 47 ? 1 : 2) * ((w + 1) / 2), (h + 1) / 2, {0x80}));
        }
      }
    }
  }
}

TEST_P(ImageOpsFill, OtherValuesTakeTheSingleThreadedKernels) {
  struct Case {
    int format;
    int32_t y, u, v;
    std::vector<uint8_t> luma, c1, c2;
  };
  const Case cases[] = {
      {48, 0, 128, 129, {0}, {128, 129}, {}},
      {47, 1, 128, 128, {1}, {128}, {128}},
      {49, 16, 100, 200, {16}, {100, 200}, {}},  // the pair lands in memory order
  };
  for (const Case& c : cases) {
    GuardedImage g(5, 3, F(c.format));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_fillYuv(&ops_, &g.img, c.y, c.u, c.v));
    EXPECT_TRUE(allBytes(g, 0, 5, 3, c.luma));
    EXPECT_TRUE(allBytes(g, 1, 3 * static_cast<int64_t>(c.c1.size()), 2, c.c1));
    if (!c.c2.empty()) {
      EXPECT_TRUE(allBytes(g, 2, 3, 2, c.c2));
    }
  }
  // fill of a semi-planar image: luma the value, chroma 128.
  GuardedImage nv21(4, 2, F(49));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_fill(&ops_, &nv21.img, 16));
  EXPECT_TRUE(allBytes(nv21, 0, 4, 2, {16}));
  EXPECT_TRUE(allBytes(nv21, 1, 4, 1, {128}));
  // Numeric formats in fillYuv take y.
  GuardedImage u16(3, 1, F(3));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_fillYuv(&ops_, &u16.img, 0x1234, 0, 0));
  EXPECT_TRUE(allBytes(u16, 0, 6, 1, {0x34, 0x12}));
}

TEST_P(ImageOpsFill, RefusedFormatsStayUntouched) {
  GuardedImage i420(4, 2, F(47)), rgb(4, 2, F(9));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_fill(&ops_, &i420.img, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_fill(&ops_, &rgb.img, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_fillYuv(&ops_, &rgb.img, 0, 128, 128));
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(0, i420.damagedGuards(p, 0, 0));
    EXPECT_EQ(0, rgb.damagedGuards(p, 0, 0));
  }
  // An image of height 0 runs nothing and succeeds.
  GuardedImage empty(4, 0, F(1));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_fill(&ops_, &empty.img, 7));
}

INSTANTIATE_TEST_SUITE_P(Schedulers, ImageOpsFill, testing::Values(0, 4),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Serial") : "Threads" + std::to_string(i.param);
                         });

// A scheduler that exists but is not running runs no task: the fill does its
// rows on the caller's thread.
TEST(ImageOpsFillStopped, FillsOnTheCaller) {
  SchedPtr s = makeScheduler(2, false);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &g_ctx);
  ops.scheduler = s.get();
  GuardedImage g(8, 4, F(1));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_fill(&ops, &g.img, 9));
  EXPECT_TRUE(allBytes(g, 0, 8, 4, {9}));
}

}  // namespace
