// The 7-tap Gaussian: every member against OpenCV's separable filter with the
// same Q15 taps and a replicated border; narrow images against the exact
// two-stage integer result; in place, no pool and pools of many sizes give the
// same bytes; constants stay constant; tiny sigmas copy; failed allocations.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/gauss7.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_gauss_test::Img;
using Fn = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*, double);

struct Member {
  const char* name;
  Fn fn;
  kel_com_PixelFormat format;
  int cvType;
  int maxValue;  // the 16-bit member is exact only below 16384
  double tolerance;
};
const Member kMembers[] = {
    {"UINT8", kel_com_ImageOps_gaussian7Uint8, KEL_COM_PF_UINT8, CV_8UC1, 255, 1.0},
    {"RGB888", kel_com_ImageOps_gaussian7Rgb888, KEL_COM_PF_RGB888, CV_8UC3, 255, 1.0},
    {"UINT88", kel_com_ImageOps_gaussian7Uint88, KEL_COM_PF_UINT88, CV_8UC2, 255, 1.0},
    {"UINT16", kel_com_ImageOps_gaussian7Uint16, KEL_COM_PF_UINT16, CV_16UC1, 16383, 8.0},
};

class Gauss7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  // The member's output for a random image of the given seed.
  std::vector<uint8_t> blur(const Member& m, int w, int h, double sigma, bool inPlace, uint32_t seed) {
    Img src(w, h, m.format), dst(w, h, m.format);
    fill(src, m, seed);
    Img& out = inPlace ? src : dst;
    EXPECT_EQ(KEL_COM_OK, m.fn(&ops_, &out.img, &src.img, sigma));
    return out.bytes();
  }
  static void fill(Img& img, const Member& m, uint32_t seed) {
    cv::Mat mat = kel_gauss_test::matOf(img.img, m.cvType);
    cv::RNG rng(seed);
    rng.fill(mat, cv::RNG::UNIFORM, 0, m.maxValue + 1);
  }
  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
};

TEST_F(Gauss7Test, MembersMatchSepFilter2D) {
  for (const Member& m : kMembers)
    for (double sigma : {0.5, 1.2, 1.8, 5.0})
      for (cv::Size size : {cv::Size(64, 40), cv::Size(17, 3), cv::Size(5, 9), cv::Size(1, 1), cv::Size(33, 1)}) {
        Img src(size.width, size.height, m.format), dst(size.width, size.height, m.format);
        fill(src, m, 11);
        ASSERT_EQ(KEL_COM_OK, m.fn(&ops_, &dst.img, &src.img, sigma));
        cv::Mat want = kel_gauss_test::sepFilter(kel_gauss_test::matOf(src.img, m.cvType),
                                                 kel_gauss_test::q15Taps(3, sigma));
        EXPECT_LE(kel_gauss_test::maxDiff(kel_gauss_test::matOf(dst.img, m.cvType), want), m.tolerance)
            << m.name << " sigma " << sigma << " " << size.width << "x" << size.height;
      }
}

// Below eight values a row uses only the exact forms: the result is the
// rounded horizontal sum with five fraction bits, then the rounded vertical sum.
TEST_F(Gauss7Test, NarrowUint8IsTheExactTwoStageSum) {
  const int w = 7, h = 12;
  const std::vector<int> t = kel_gauss_test::q15Taps(3, 1.2);
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(5);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussian7Uint8(&ops_, &dst.img, &src.img, 1.2));
  auto cl = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
  int mid[h][w];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = -3; k <= 3; ++k) s += t[k + 3] * src.row(y)[cl(x + k, w)];
      mid[y][x] = (s + 512) >> 10;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int k = -3; k <= 3; ++k) s += t[k + 3] * mid[cl(y + k, h)][x];
      EXPECT_EQ((s + (1 << 19)) >> 20, dst.row(y)[x]) << x << "," << y;
    }
}

// Stripes capture their neighbours first: any number of stripes, in place or
// not, gives the bytes of one stripe out of place; more stripes than rows too.
TEST_F(Gauss7Test, StripesAndInPlaceGiveTheSameBytes) {
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool p1(&ctx_, 1, 1), p3(&ctx_, 3, 3), p16(&ctx_, 3, 16), p40(&ctx_, 3, 40),
      forwarded(&ctx_, 3, 4, sched.s.get());
  kel_com_ThreadPool* pools[] = {&p1.p, &p3.p, &p16.p, &p40.p, &forwarded.p};
  uint32_t seed = 100;
  for (const Member& m : kMembers)
    for (int h : {1, 2, 7, 50}) {
      ++seed;
      kel_com_ImageOps_setThreadPool(&ops_, nullptr);
      const std::vector<uint8_t> want = blur(m, 23, h, 1.2, false, seed);
      EXPECT_EQ(want, blur(m, 23, h, 1.2, true, seed)) << m.name << " h " << h << " in place, no pool";
      for (kel_com_ThreadPool* pool : pools) {
        kel_com_ImageOps_setThreadPool(&ops_, pool);
        EXPECT_EQ(want, blur(m, 23, h, 1.2, true, seed)) << m.name << " h " << h << " in place";
        EXPECT_EQ(want, blur(m, 23, h, 1.2, false, seed)) << m.name << " h " << h;
      }
      kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    }
}

TEST_F(Gauss7Test, ConstantImagesStayConstant) {
  for (int v : {0, 1, 77, 254, 255})
    for (double sigma : {0.6, 1.2, 1.8, 3.0}) {
      Img img(40, 21, KEL_COM_PF_UINT8);
      memset(img.img.plane[0], v, (size_t)img.img.stride[0] * 21);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussian7Uint8(&ops_, &img.img, &img.img, sigma));
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(v, img.row(y)[x]) << v << " sigma " << sigma;
    }
}

// So small a sigma that every outer tap is 0 leaves the samples as they are
// (the centre tap of 1.0 has no 16-bit form).
TEST_F(Gauss7Test, TinySigmaCopies) {
  for (const Member& m : kMembers)
    for (double sigma : {0.0, 0.1}) {
      Img src(19, 6, m.format), dst(19, 6, m.format);
      fill(src, m, 3);
      ASSERT_EQ(KEL_COM_OK, m.fn(&ops_, &dst.img, &src.img, sigma));
      EXPECT_EQ(src.bytes(), dst.bytes()) << m.name << " " << sigma;
    }
}

TEST_F(Gauss7Test, FailedAllocationReportsAndWritesNothing) {
  kel_test::Pool p4(&ctx_, 2, 4);
  for (kel_com_ThreadPool* pool : {(kel_com_ThreadPool*)nullptr, &p4.p})
    for (int nth : {1, 2}) {
      if (pool == nullptr && nth == 2) continue;  // one stripe needs no job array
      kel_com_ImageOps_setThreadPool(&ops_, pool);
      Img src(30, 20, KEL_COM_PF_UINT8), dst(30, 20, KEL_COM_PF_UINT8);
      src.randomize(1);
      memset(dst.img.plane[0], 0x5A, 600);
      const std::vector<uint8_t> before = dst.bytes();
      kel_com_MemTesting_failAfter(nth, 0);
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_gaussian7Uint8(&ops_, &dst.img, &src.img, 1.2));
      kel_com_MemTesting_failAfter(0, 0);
      EXPECT_EQ(before, dst.bytes());
    }
  kel_com_ImageOps_setThreadPool(&ops_, nullptr);
}

}  // namespace
