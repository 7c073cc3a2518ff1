// The Gaussian blur: the long path against OpenCV's GaussianBlur with the
// kernel size that the cut rule gives (radius 5 at sigma 1.6, radius capped
// at half the smaller side), tiny and invalid sigmas as copies, in place and
// pool against out of place and no pool on every path, constants through the
// reduction, the format-pair statuses, and odd-width 4:2:0 chroma.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>

#include <limits>
#include <vector>

#include "common/base/heap.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/gauss7.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_gauss_test::Img;
using kel_gauss_test::matOf;
using kel_gauss_test::maxDiff;

class GaussianBlurTest : public kel_test::OpsTest {};

cv::Mat cvGauss(const cv::Mat& in, int radius, double sigma) {
  cv::Mat in64, out;
  in.convertTo(in64, CV_64F);
  cv::GaussianBlur(in64, out, cv::Size(2 * radius + 1, 2 * radius + 1), sigma, sigma, cv::BORDER_REPLICATE);
  return out;
}

// The direct form's kernel radius shows in the result: one tap more or less
// moves it well past the tolerance.
TEST_F(GaussianBlurTest, LongPathMatchesOpenCvWithTheCutRadius) {
  struct Case {
    kel_com_PixelFormat format;
    int cvType, w, h;
    double sigma;
    int radius;
    double tolerance;
  } cases[] = {
      {KEL_COM_PF_FLOAT, CV_32F, 64, 48, 1.6, 5, 1e-3},   // eleven taps
      {KEL_COM_PF_FLOAT, CV_32F, 57, 20, 40.0, 10, 1e-3}, // capped at half of 20
      {KEL_COM_PF_FLOAT, CV_32F, 230, 205, 40.0, 101, 1e-3},
      {KEL_COM_PF_UINT8, CV_8U, 30, 28, 3.0, 10, 1.0},
      {KEL_COM_PF_UINT16, CV_16U, 31, 29, 2.5, 8, 2.0},
      {KEL_COM_PF_UINT88, CV_8UC2, 30, 26, 3.0, 10, 1.0},
  };
  for (const Case& c : cases) {
    Img src(c.w, c.h, c.format), dst(c.w, c.h, c.format);
    if (c.format == KEL_COM_PF_FLOAT) {
      cv::Mat m = matOf(src.img, CV_32F);
      cv::randu(m, -100.0, 100.0);
    } else if (c.format == KEL_COM_PF_UINT16) {
      cv::Mat m = matOf(src.img, CV_16U);
      cv::randu(m, 0, 4096);  // the Q15 taps' rounding stays below one unit
    } else {
      src.randomize(9);
    }
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &dst.img, &src.img, c.sigma));
    const double d = maxDiff(matOf(dst.img, c.cvType), cvGauss(matOf(src.img, c.cvType), c.radius, c.sigma));
    EXPECT_LE(d, c.tolerance) << c.format << " " << c.w << "x" << c.h << " sigma " << c.sigma;
  }
}

TEST_F(GaussianBlurTest, DegenerateSigmaCopiesFloat) {
  for (double sigma : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    Img src(13, 9, KEL_COM_PF_FLOAT), dst(13, 9, KEL_COM_PF_FLOAT);
    cv::Mat m = matOf(src.img, CV_32F);
    cv::randu(m, -5.0, 5.0);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops_, &dst.img, &src.img, sigma));
    EXPECT_EQ(src.bytes(), dst.bytes()) << sigma;
  }
}

TEST_F(GaussianBlurTest, UnlistedPairsAreRefusedUntouched) {
  const kel_com_PixelFormat pairs[][2] = {
      {KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YUV420_SEMIPLANAR},
      {KEL_COM_PF_UINT16, KEL_COM_PF_UINT8},
      {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_UINT8},
      {KEL_COM_PF_INT32, KEL_COM_PF_INT32},
  };
  for (const auto& p : pairs) {
    Img dst(16, 8, p[0]), src(16, 8, p[1]);
    src.randomize(1);
    dst.randomize(2);
    const std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_gaussianBlurDirect(&ops_, &dst.img, &src.img, 1.0));
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_gaussianBlurDirect(&ops_, &dst.img, &src.img, 3.0));
    EXPECT_EQ(before, dst.bytes());
  }
}

// Every path, in place and on pools, gives the bytes of one thread out of place.
TEST_F(GaussianBlurTest, InPlaceAndPoolsGiveTheSameBytes) {
  kel_test::Pool p3(&ctx_, 3, 3), p8(&ctx_, 3, 8);
  struct Case {
    kel_com_PixelFormat format;
    int w, h;
    double sigma;
    bool general;
  } cases[] = {
      {KEL_COM_PF_UINT8, 30, 27, 1.2, false},  {KEL_COM_PF_UINT8, 30, 27, 3.0, false},
      {KEL_COM_PF_UINT16, 21, 17, 1.0, false}, {KEL_COM_PF_UINT16, 21, 17, 4.0, false},
      {KEL_COM_PF_FLOAT, 19, 23, 1.6, false},  {KEL_COM_PF_UINT88, 20, 18, 1.5, false},
      {KEL_COM_PF_UINT88, 20, 18, 2.5, false}, {KEL_COM_PF_RGB888, 25, 14, 5.0, false},
      {KEL_COM_PF_YUV420_SEMIPLANAR, 26, 20, 1.2, false}, {KEL_COM_PF_YVU420_SEMIPLANAR, 27, 21, 3.5, false},
      {KEL_COM_PF_UINT8, 70, 66, 5.0, true},   {KEL_COM_PF_YUV420_SEMIPLANAR, 80, 70, 7.0, true},
      {KEL_COM_PF_YUV420_PLANAR, 40, 30, 2.0, true}, {KEL_COM_PF_YUV422_PLANAR, 40, 30, 1.4, true},
  };
  auto run = [&](const Case& c, kel_com_ThreadPool* pool, bool inPlace) {
    kel_com_ImageOps_setThreadPool(&ops_, pool);
    Img src(c.w, c.h, c.format), dst(c.w, c.h, c.format);
    src.randomize(21);
    dst.randomize(21);  // bytes a path leaves alone agree either way
    Img& out = inPlace ? src : dst;
    auto fn = c.general ? kel_com_ImageOps_gaussianBlur : kel_com_ImageOps_gaussianBlurDirect;
    EXPECT_EQ(KEL_COM_OK, fn(&ops_, &out.img, &src.img, c.sigma));
    std::vector<uint8_t> all;
    for (int p = 0; p < 3; ++p)
      if (out.img.plane[p] != nullptr) {
        std::vector<uint8_t> b = out.bytes(p);
        all.insert(all.end(), b.begin(), b.end());
      }
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    return all;
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> want = run(c, nullptr, false);
    EXPECT_EQ(want, run(c, nullptr, true)) << c.format << " sigma " << c.sigma;
    EXPECT_EQ(want, run(c, &p3.p, true)) << c.format << " sigma " << c.sigma;
    EXPECT_EQ(want, run(c, &p8.p, false)) << c.format << " sigma " << c.sigma;
  }
}

// Sigma 40 goes through five half-size levels; a constant image comes back
// constant, luma and both chroma channels.
TEST_F(GaussianBlurTest, ReductionKeepsConstants) {
  Img img(640, 400, KEL_COM_PF_YUV420_SEMIPLANAR);
  memset(img.img.plane[0], 200, (size_t)img.img.stride[0] * 400);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      img.row(y, 1)[2 * x] = 90;
      img.row(y, 1)[2 * x + 1] = 160;
    }
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops_, &img.img, &img.img, 40.0));
  int bad = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) bad += img.row(y)[x] != 200;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) bad += img.row(y, 1)[2 * x] != 90 || img.row(y, 1)[2 * x + 1] != 160;
  EXPECT_EQ(0, bad);
}

// The reduced blur of a large image stays close to the full-resolution one.
TEST_F(GaussianBlurTest, ReductionApproximatesTheFullBlur) {
  Img src(160, 120, KEL_COM_PF_FLOAT), dst(160, 120, KEL_COM_PF_FLOAT);
  cv::Mat m = matOf(src.img, CV_32F);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) m.at<float>(y, x) = (float)(100.0 * std::sin(x / 9.0) * std::cos(y / 7.0));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops_, &dst.img, &src.img, 4.0));
  cv::Mat want = cvGauss(m, 16, 4.0);
  cv::Mat got = matOf(dst.img, CV_32F), got64;
  got.convertTo(got64, CV_64F);
  // Away from the borders, where the half-size resampling's edge rules differ.
  const cv::Rect inner(20, 20, 120, 80);
  EXPECT_LT(cv::norm(got64(inner), want(inner), cv::NORM_INF), 3.0);
}

// Which road the general entry takes: sigma 1.8 and sides of 32 stay direct,
// 33 by 33 above 1.8 is reduced; RGB888 always takes the 7-tap kernel of its
// sigma; a side of 1 sets no radius limit.
TEST_F(GaussianBlurTest, RoadsOfTheGeneralEntry) {
  using Fn = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*, double);
  struct Case {
    kel_com_PixelFormat format;
    int w, h;
    double sigma;
    Fn same;     // gives the general entry's bytes
    bool equal;  // false: the general entry must differ (it reduced)
  } cases[] = {
      {KEL_COM_PF_UINT8, 40, 40, 1.8, kel_com_ImageOps_gaussian7Uint8, true},
      {KEL_COM_PF_UINT8, 32, 90, 3.0, kel_com_ImageOps_gaussianBlurDirect, true},
      {KEL_COM_PF_UINT8, 33, 33, 3.0, kel_com_ImageOps_gaussianBlurDirect, false},
      {KEL_COM_PF_RGB888, 30, 30, 5.0, kel_com_ImageOps_gaussian7Rgb888, true},
  };
  for (const Case& c : cases) {
    Img src(c.w, c.h, c.format), a(c.w, c.h, c.format), b(c.w, c.h, c.format);
    src.randomize(31);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops_, &a.img, &src.img, c.sigma));
    ASSERT_EQ(KEL_COM_OK, c.same(&ops_, &b.img, &src.img, c.sigma));
    EXPECT_EQ(c.equal, a.bytes() == b.bytes()) << c.w << "x" << c.h << " sigma " << c.sigma;
  }
  // A 1-pixel-high row: no limit, radius 13 at sigma 4 (2^-12 cut), as OpenCV's
  // 27-tap row filter.
  Img src(60, 1, KEL_COM_PF_FLOAT), dst(60, 1, KEL_COM_PF_FLOAT);
  cv::Mat m = matOf(src.img, CV_32F);
  cv::randu(m, 0.0, 100.0);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &dst.img, &src.img, 4.0));
  EXPECT_LE(maxDiff(matOf(dst.img, CV_32F), cvGauss(m, 13, 4.0)), 1e-3);
}

// A scratch image or ring that cannot be allocated is reported, not passed
// off as a blur.
TEST_F(GaussianBlurTest, FailedAllocationIsReported) {
  for (double sigma : {1.2, 3.0})
    for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_FLOAT, KEL_COM_PF_UINT88}) {
      Img src(20, 20, f), dst(20, 20, f);
      src.randomize(1);
      kel_com_MemTesting_failAfter(1, 0);
      const kel_com_Status st = kel_com_ImageOps_gaussianBlurDirect(&ops_, &dst.img, &src.img, sigma);
      kel_com_MemTesting_failAfter(0, 0);
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << f << " sigma " << sigma;
    }
  // A 1-pixel-wide 4:2:0 image has no chroma pair to blur: still 0.
  Img one(1, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
  one.randomize(2);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &one.img, &one.img, 3.0));
}

// The luma-from-4:2:0 pair writes the blurred luma and leaves the source alone.
TEST_F(GaussianBlurTest, LumaFromSemiPlanar) {
  for (double sigma : {1.2, 3.0}) {
    Img src(24, 18, KEL_COM_PF_YUV420_SEMIPLANAR), dst(24, 18, KEL_COM_PF_UINT8), luma(24, 18, KEL_COM_PF_UINT8),
        want(24, 18, KEL_COM_PF_UINT8);
    src.randomize(4);
    const std::vector<uint8_t> y0 = src.bytes(0), uv0 = src.bytes(1);
    for (int y = 0; y < 18; ++y) memcpy(luma.row(y), src.row(y), 24);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &dst.img, &src.img, sigma));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &want.img, &luma.img, sigma));
    EXPECT_EQ(want.bytes(), dst.bytes());
    EXPECT_EQ(y0, src.bytes(0));
    EXPECT_EQ(uv0, src.bytes(1));
  }
}

// An odd width pads every chroma row by one pair; the long path steps by the
// plane's stride, so the chroma of a 41-wide image equals that of the same
// chroma in a 40-wide one.
TEST_F(GaussianBlurTest, OddWidthChromaFollowsThePlaneStride) {
  Img odd(41, 30, KEL_COM_PF_YUV420_SEMIPLANAR), even(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR);
  odd.randomize(8);
  even.randomize(9);
  for (int y = 0; y < 15; ++y) memcpy(even.row(y, 1), odd.row(y, 1), 40);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &odd.img, &odd.img, 6.0));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops_, &even.img, &even.img, 6.0));
  for (int y = 0; y < 15; ++y) EXPECT_EQ(0, memcmp(even.row(y, 1), odd.row(y, 1), 40)) << "chroma row " << y;
}

// The scratch the blur declares is enough: a buffer-backed context of exactly
// that size serves every call without a pool (the reduction's levels, both
// direct paths, sizes around the reduction's threshold, odd sides) and the
// bytes are those of the system heap. Formats it does not size say so.
TEST_F(GaussianBlurTest, DeclaredScratchServesTheCall) {
  struct Case {
    kel_com_PixelFormat format;
    int w, h;
    double sigma;
  } cases[] = {
      {KEL_COM_PF_UINT8, 640, 400, 40.0}, {KEL_COM_PF_UINT88, 320, 200, 20.0}, {KEL_COM_PF_UINT8, 33, 33, 3.0},
      {KEL_COM_PF_UINT8, 32, 90, 5.0},    {KEL_COM_PF_UINT88, 45, 37, 7.0},    {KEL_COM_PF_UINT8, 301, 157, 40.0},
      {KEL_COM_PF_UINT88, 150, 78, 20.0}, {KEL_COM_PF_UINT8, 50, 40, 1.2},     {KEL_COM_PF_UINT88, 50, 40, 0.0},
  };
  for (const Case& c : cases) {
    Img want(c.w, c.h, c.format), got(c.w, c.h, c.format);
    want.randomize(c.w + c.h);
    got.randomize(c.w + c.h);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops_, &want.img, &want.img, c.sigma));

    const size_t payload = kel_com_filter::gaussianBlurScratchBytes(c.w, c.h, c.format, c.sigma);
    ASSERT_NE(SIZE_MAX, payload);
    std::vector<uint64_t> buffer((kel_com_heap::bufferBytes(payload) + 7) / 8);
    kel_com_MemCtx heap;
    ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&heap, buffer.data(), buffer.size() * 8));
    kel_com_ImageOps inHeap = {&heap, nullptr, nullptr};
    EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&inHeap, &got.img, &got.img, c.sigma))
        << c.format << " " << c.w << "x" << c.h << " sigma " << c.sigma;
    EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_destroyHeap(&heap));  // nothing left behind
    EXPECT_EQ(want.bytes(0), got.bytes(0)) << c.format << " " << c.w << "x" << c.h << " sigma " << c.sigma;
  }
  EXPECT_EQ(SIZE_MAX, kel_com_filter::gaussianBlurScratchBytes(40, 40, KEL_COM_PF_FLOAT, 3.0));
  EXPECT_EQ(SIZE_MAX, kel_com_filter::gaussianBlurScratchBytes(40, 40, KEL_COM_PF_YUV420_SEMIPLANAR, 3.0));
}

}  // namespace
