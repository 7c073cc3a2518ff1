// The 5-tap and 3-tap Gaussians against OpenCV's separable filter with the
// same Q15 taps; the 3x3 mean against the exact rounding of OpenCV's
// unnormalised 3x3 box sums; constants, thin images, the luma-only write, the
// format statuses; stripes, pools and in place against one thread.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/gauss_small.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_gauss_test::Img;
using kel_gauss_test::matOf;

class GaussSmallTest : public kel_test::OpsTest {};

using GaussFn = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*, double);

TEST_F(GaussSmallTest, GaussiansMatchSepFilter2D) {
  struct Member {
    const char* name;
    GaussFn fn;
    int radius;
  } members[] = {{"5-tap", kel_com_ImageOps_gaussian5Uint16, 2}, {"3-tap", kel_com_ImageOps_gaussian3Uint16, 1}};
  for (const Member& m : members)
    for (double sigma : {0.6, 1.0, 2.0})
      for (cv::Size size : {cv::Size(48, 30), cv::Size(16, 4), cv::Size(15, 15), cv::Size(3, 7), cv::Size(1, 1)}) {
        Img src(size.width, size.height, KEL_COM_PF_UINT16), dst(size.width, size.height, KEL_COM_PF_UINT16);
        cv::Mat in = matOf(src.img, CV_16U);
        cv::randu(in, 0, 16384);
        ASSERT_EQ(KEL_COM_OK, m.fn(&ops_, &dst.img, &src.img, sigma));
        cv::Mat want = kel_gauss_test::sepFilter(in, kel_gauss_test::q15Taps(m.radius, sigma));
        // Each truncated term of the fast forms loses under one unit.
        EXPECT_LE(kel_gauss_test::maxDiff(matOf(dst.img, CV_16U), want), 2.0 * m.radius + 2)
            << m.name << " sigma " << sigma << " " << size.width << "x" << size.height;
      }
}

// (S x 3640 + 2^14) >> 15 of the replicated-border 3x3 sum S.
cv::Mat meanOracle(const cv::Mat& in) {
  cv::Mat sums;
  cv::boxFilter(in, sums, CV_32S, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  cv::Mat out(in.size(), CV_8U);
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) out.at<uint8_t>(y, x) = (uint8_t)((sums.at<int>(y, x) * 3640 + 16384) >> 15);
  return out;
}

TEST_F(GaussSmallTest, MeanIsTheRoundedBoxSum) {
  for (cv::Size size : {cv::Size(37, 23), cv::Size(1, 9), cv::Size(9, 1), cv::Size(1, 1), cv::Size(2, 2)}) {
    Img src(size.width, size.height, KEL_COM_PF_UINT8), dst(size.width, size.height, KEL_COM_PF_UINT8);
    src.randomize(17);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_mean3x3(&ops_, &dst.img, &src.img));
    cv::Mat diff;
    cv::absdiff(matOf(dst.img, CV_8U), meanOracle(matOf(src.img, CV_8U)), diff);
    EXPECT_EQ(0, cv::countNonZero(diff)) << size.width << "x" << size.height;
    // And within one unit of OpenCV's own rounded mean.
    cv::Mat blurred;
    cv::blur(matOf(src.img, CV_8U), blurred, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    EXPECT_LE(kel_gauss_test::maxDiff(matOf(dst.img, CV_8U), blurred), 1.0);
  }
}

TEST_F(GaussSmallTest, ConstantsStayConstant) {
  for (int v : {0, 1, 128, 254, 255}) {
    Img img(20, 11, KEL_COM_PF_UINT8);
    memset(img.img.plane[0], v, 220);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_mean3x3(&ops_, &img.img, &img.img));
    for (int i = 0; i < 220; ++i) ASSERT_EQ(v, img.img.plane[0][i]) << v;
  }
  for (GaussFn fn : {kel_com_ImageOps_gaussian5Uint16, kel_com_ImageOps_gaussian3Uint16}) {
    Img img(33, 9, KEL_COM_PF_UINT16);
    for (int i = 0; i < 33 * 9; ++i) reinterpret_cast<uint16_t*>(img.img.plane[0])[i] = 1000;
    ASSERT_EQ(KEL_COM_OK, fn(&ops_, &img.img, &img.img, 1.0));
    // The fast forms truncate each of their terms: a few units low at most.
    for (int i = 0; i < 33 * 9; ++i) EXPECT_NEAR(1000, reinterpret_cast<uint16_t*>(img.img.plane[0])[i], 6);
  }
}

TEST_F(GaussSmallTest, MeanFormatPairs) {
  // Luma only: the destination's chroma plane keeps its bytes.
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Img src(18, 10, f), dst(18, 10, f), luma(18, 10, KEL_COM_PF_UINT8);
    src.randomize(1);
    dst.randomize(2);
    const std::vector<uint8_t> chroma = dst.bytes(1);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_mean3x3(&ops_, &dst.img, &src.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_mean3x3(&ops_, &luma.img, &src.img));
    EXPECT_EQ(chroma, dst.bytes(1));
    EXPECT_EQ(luma.bytes(), dst.bytes(0));
  }
  const kel_com_PixelFormat refused[][2] = {{KEL_COM_PF_UINT16, KEL_COM_PF_UINT16},
                                            {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR},
                                            {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_UINT8},
                                            {KEL_COM_PF_RGB888, KEL_COM_PF_RGB888}};
  for (const auto& p : refused) {
    Img dst(8, 6, p[0]), src(8, 6, p[1]);
    dst.randomize(3);
    const std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_mean3x3(&ops_, &dst.img, &src.img));
    EXPECT_EQ(before, dst.bytes());
  }
}

TEST_F(GaussSmallTest, StripesAndInPlaceGiveTheSameBytes) {
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool p2(&ctx_, 2, 2), p7(&ctx_, 3, 7), p40(&ctx_, 3, 40), forwarded(&ctx_, 3, 4, sched.s.get());
  kel_com_ThreadPool* pools[] = {&p2.p, &p7.p, &p40.p, &forwarded.p};
  auto run = [&](int which, kel_com_ThreadPool* pool, bool inPlace, int h) {
    kel_com_ImageOps_setThreadPool(&ops_, pool);
    const kel_com_PixelFormat f = which == 2 ? KEL_COM_PF_UINT8 : KEL_COM_PF_UINT16;
    Img src(21, h, f), dst(21, h, f);
    src.randomize(5, which == 2 ? 255 : 63);
    Img& out = inPlace ? src : dst;
    kel_com_Status st = which == 0   ? kel_com_ImageOps_gaussian5Uint16(&ops_, &out.img, &src.img, 1.1)
                        : which == 1 ? kel_com_ImageOps_gaussian3Uint16(&ops_, &out.img, &src.img, 0.9)
                                     : kel_com_ImageOps_mean3x3(&ops_, &out.img, &src.img);
    EXPECT_EQ(KEL_COM_OK, st);
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    return out.bytes();
  };
  for (int which = 0; which < 3; ++which)
    for (int h : {1, 2, 5, 33}) {
      const std::vector<uint8_t> want = run(which, nullptr, false, h);
      EXPECT_EQ(want, run(which, nullptr, true, h)) << which << " h " << h;
      for (kel_com_ThreadPool* pool : pools) {
        EXPECT_EQ(want, run(which, pool, true, h)) << which << " h " << h;
        EXPECT_EQ(want, run(which, pool, false, h)) << which << " h " << h;
      }
    }
}

TEST_F(GaussSmallTest, FailedAllocationReportsAndWritesNothing) {
  kel_test::Pool p4(&ctx_, 2, 4);
  kel_com_ImageOps_setThreadPool(&ops_, &p4.p);
  for (int nth : {1, 2}) {
    Img src(30, 20, KEL_COM_PF_UINT16), dst(30, 20, KEL_COM_PF_UINT16);
    src.randomize(1, 63);
    dst.randomize(2);
    const std::vector<uint8_t> before = dst.bytes();
    kel_com_MemTesting_failAfter(nth, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_gaussian5Uint16(&ops_, &dst.img, &src.img, 1.0));
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(before, dst.bytes());
  }
  Img src(30, 20, KEL_COM_PF_UINT8), dst(30, 20, KEL_COM_PF_UINT8);
  dst.randomize(2);
  const std::vector<uint8_t> before = dst.bytes();
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_mean3x3(&ops_, &dst.img, &src.img));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(before, dst.bytes());
  kel_com_ImageOps_setThreadPool(&ops_, nullptr);
}

}  // namespace
