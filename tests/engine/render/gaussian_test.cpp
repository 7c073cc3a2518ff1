// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Gaussian filters and reductions: taps from sigma, the seven-tap blur
// against OpenCV's separable filter, constant images, the half-resolution
// path's variance, dispatch by format, failures, and the box reductions.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/base/mem_testing.h"
#include "engine/render/gaussian.h"
#include "tests/engine/render/render_cv_util.h"

namespace {

using rtest::AsMat;
using rtest::Img;

std::vector<int> Taps(double sigma) {
  int32_t t[7];
  kel_vc_ImageOps_gaussTaps7(t, sigma);
  return std::vector<int>(t, t + 7);
}

TEST(Gaussian, TapsFromSigma) {
  EXPECT_EQ((std::vector<int>{480, 2724, 7719, 10922, 7719, 2724, 480}), Taps(1.2));
  EXPECT_EQ((std::vector<int>{1904, 4119, 6544, 7634, 6544, 4119, 1904}), Taps(1.8));
  EXPECT_EQ((std::vector<int>{0, 84, 5424, 21752, 5424, 84, 0}), Taps(0.6));
  // No width at all: the identity kernel (a centre of 32768, which a 16-bit
  // tap would wrap to -32768), never a conversion of NaN.
  EXPECT_EQ((std::vector<int>{0, 0, 0, 32768, 0, 0, 0}), Taps(0.2));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 32768, 0, 0, 0}), Taps(0));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 32768, 0, 0, 0}), Taps(std::nan("")));
  // The C library's exp as an independent oracle over a sweep of sigmas.
  for (int i = 3; i <= 200; ++i) {
    const double s = i / 10.0, v = 2 * s * s;
    double e[4] = {1, std::exp(-1 / v), std::exp(-4 / v), std::exp(-9 / v)};
    const double E = e[0] + 2 * (e[1] + e[2] + e[3]);
    std::vector<int> want(7);
    int side = 0;
    for (int k = 1; k <= 3; ++k) {
      want[3 + k] = want[3 - k] = static_cast<int>(32768 * e[k] / E + 0.5);
      side += want[3 + k];
    }
    want[3] = 32768 - 2 * side;
    ASSERT_EQ(want, Taps(s)) << "sigma " << s;
  }
}

// OpenCV's separable filter with the same taps (as fractions of 32768) and
// replicated borders computes in floating point and rounds once; the Q5
// intermediate and per-term rounding keep the blur within 1 of it.
TEST(Gaussian, SevenTapBlurWithinOneOfOpenCvSepFilter2D) {
  struct Case {
    int w, h;
    double sigma;
  } cases[] = {{97, 61, 1.2}, {97, 61, 1.8}, {64, 64, 0.6}, {40, 3, 1.5}, {3, 40, 1.0}, {1, 9, 1.8}};
  auto ref = [](const cv::Mat& in, double sigma) {
    const std::vector<int> t = Taps(sigma);
    cv::Mat k(7, 1, CV_64F);
    for (int i = 0; i < 7; ++i) k.at<double>(i) = t[i] / 32768.0;
    cv::Mat out;
    cv::sepFilter2D(in, out, CV_8U, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return out;
  };
  rtest::Pool pool = rtest::MakePool(3);
  for (const Case& c : cases) {
    Img src(c.w, c.h, KEL_COM_PF_UINT8), dst(c.w, c.h, KEL_COM_PF_UINT8), onPool(c.w, c.h, KEL_COM_PF_UINT8);
    rtest::FillRandom(src, 0, c.w, c.h, 17);
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlurUint8(nullptr, rtest::Ctx(), &dst, &src, c.sigma));
    EXPECT_LE(rtest::MaxAbsDiff(AsMat(dst, CV_8UC1), ref(AsMat(src, CV_8UC1), c.sigma)), 1) << c.w << "x" << c.h;
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7(pool.get(), rtest::Ctx(), &onPool, &src, c.sigma));
    EXPECT_EQ(rtest::Luma(dst), rtest::Luma(onPool));

    Img src2(c.w, c.h, KEL_COM_PF_UINT88), dst2(c.w, c.h, KEL_COM_PF_UINT88), pool2(c.w, c.h, KEL_COM_PF_UINT88);
    rtest::FillRandom(src2, 0, 2 * c.w, c.h, 18);
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlurUint88(nullptr, rtest::Ctx(), &dst2, &src2, c.sigma));
    EXPECT_LE(rtest::MaxAbsDiff(AsMat(dst2, CV_8UC2), ref(AsMat(src2, CV_8UC2), c.sigma)), 1) << "pairs " << c.w;
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7Uint88(pool.get(), rtest::Ctx(), &pool2, &src2, c.sigma));
    EXPECT_EQ(rtest::Luma(dst2, 2), rtest::Luma(pool2, 2));
  }
}

// Every route: scheduler or pool, any worker count, in place or not.
TEST(Gaussian, SameBytesOnEveryWorkerCount) {
  Img src(150, 90, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 150, 90, 21);
  rtest::FillRandom(src, 1, 150, 45, 22);
  auto run = [&](kel_com_TaskScheduler* sched) {
    Img dst(150, 90, KEL_COM_PF_YUV420_SEMIPLANAR);
    EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur(sched, rtest::Ctx(), &dst, &src, 5.0));
    std::vector<uint8_t> v = rtest::Luma(dst), c = rtest::Chroma(dst);
    v.insert(v.end(), c.begin(), c.end());
    return v;
  };
  const std::vector<uint8_t> reference = run(nullptr);
  for (int threads : {1, 4, 16}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    EXPECT_EQ(reference, run(sched.get())) << threads;
  }
  Img serial(150, 90, KEL_COM_PF_YUV420_SEMIPLANAR), pooled(150, 90, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7SemiPlanar(nullptr, rtest::Ctx(), &serial, &src, 1.4));
  rtest::Pool pool = rtest::MakePool(4);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7SemiPlanar(pool.get(), rtest::Ctx(), &pooled, &src, 1.4));
  EXPECT_EQ(rtest::Luma(serial), rtest::Luma(pooled));
  EXPECT_EQ(rtest::Chroma(serial), rtest::Chroma(pooled));
  // In place equals out of place.
  Img inPlace(150, 90, KEL_COM_PF_YUV420_SEMIPLANAR);
  memcpy(inPlace.row(0, 0), src.row(0, 0), static_cast<size_t>(src.img.stride[0]) * 90);
  memcpy(inPlace.row(1, 0), src.row(1, 0), static_cast<size_t>(src.img.stride[1]) * 45);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7SemiPlanar(pool.get(), rtest::Ctx(), &inPlace, &inPlace, 1.4));
  EXPECT_EQ(rtest::Luma(serial), rtest::Luma(inPlace));
  EXPECT_EQ(rtest::Chroma(serial), rtest::Chroma(inPlace));
}

// Pool blurs large enough to be split into bands, against the serial blur:
// bands of one or two rows whose reach crosses several neighbours, in place
// (every band reads rows that others overwrite) and out of place, and a
// destination one row below its source in the same plane.
TEST(Gaussian, BandedPoolBlursMatchTheSerialBlur) {
  struct Case {
    int w, h, threads, channels;
  } cases[] = {
      {8000, 9, 8, 1},   // bands of one and two rows
      {20000, 4, 8, 1},  // more workers than rows
      {700, 100, 3, 1},  // uneven bands
      {400, 97, 8, 2},   // pairs
      {70000, 1, 4, 1},  // a single row
  };
  for (const Case& c : cases) {
    const kel_com_PixelFormat f = c.channels == 1 ? KEL_COM_PF_UINT8 : KEL_COM_PF_UINT88;
    auto blur = c.channels == 1 ? kel_vc_ImageOps_gaussBlur7 : kel_vc_ImageOps_gaussBlur7Uint88;
    auto serial = c.channels == 1 ? kel_vc_ImageOps_gaussBlurUint8 : kel_vc_ImageOps_gaussBlurUint88;
    Img src(c.w, c.h, f), want(c.w, c.h, f), out(c.w, c.h, f), inPlace(c.w, c.h, f), shifted(c.w, c.h + 1, f);
    rtest::FillRandom(src, 0, c.w * c.channels, c.h, 61);
    rtest::Pool pool = rtest::MakePool(c.threads);
    ASSERT_EQ(KEL_COM_OK, serial(nullptr, rtest::Ctx(), &want, &src, 1.3));
    ASSERT_EQ(KEL_COM_OK, blur(pool.get(), rtest::Ctx(), &out, &src, 1.3));
    EXPECT_EQ(rtest::Luma(want, c.channels), rtest::Luma(out, c.channels)) << c.w << "x" << c.h;
    for (int y = 0; y < c.h; ++y) memcpy(inPlace.row(0, y), src.row(0, y), static_cast<size_t>(c.w) * c.channels);
    ASSERT_EQ(KEL_COM_OK, blur(pool.get(), rtest::Ctx(), &inPlace, &inPlace, 1.3));
    EXPECT_EQ(rtest::Luma(want, c.channels), rtest::Luma(inPlace, c.channels)) << "in place " << c.w << "x" << c.h;
    // Source rows 0 .. h - 1 of `shifted`, the blur written one row lower.
    for (int y = 0; y < c.h; ++y) memcpy(shifted.row(0, y), src.row(0, y), static_cast<size_t>(c.w) * c.channels);
    kel_com_Image top, below;
    kel_com_Image_init(&top, rtest::Ctx());
    kel_com_Image_init(&below, rtest::Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&top, &shifted, 0, 0, c.w, c.h));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&below, &shifted, 0, 1, c.w, c.h));
    ASSERT_EQ(KEL_COM_OK, blur(pool.get(), rtest::Ctx(), &below, &top, 1.3));
    for (int y = 0; y < c.h; ++y)
      ASSERT_EQ(0, memcmp(want.row(0, y), shifted.row(0, y + 1), static_cast<size_t>(c.w) * c.channels))
          << "overlapping " << c.w << "x" << c.h << " row " << y;
    kel_com_Image_destroy(&top);
    kel_com_Image_destroy(&below);
  }
}

// The taps sum to 32768 and the seven rounded vertical terms stay far below
// the final step, so any blur, also through the half-size path, keeps a
// constant image.
TEST(Gaussian, ConstantImagesStayConstant) {
  for (double sigma : {0.6, 1.2, 1.8, 3.0, 8.0, 20.0})
    for (int size : {16, 100})
      for (uint8_t value : {0, 1, 77, 254, 255}) {
        Img y(size, size * 3 / 5 + 1, KEL_COM_PF_UINT8), p(size, size / 2, KEL_COM_PF_UINT88),
            sp(size, size * 3 / 5, KEL_COM_PF_YVU420_SEMIPLANAR);
        for (Img* m : {std::addressof(y), std::addressof(p), std::addressof(sp)}) {
          for (int r = 0; r < m->img.height; ++r) memset(m->row(0, r), value, m->img.stride[0]);
          if (m->img.plane[1]) memset(m->row(1, 0), 255 - value, m->img.stride[1] * m->chromaRows());
          ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), m->get(), m->get(), sigma));
        }
        ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7(nullptr, rtest::Ctx(), y.get(), y.get(), sigma));
        ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7SemiPlanar(nullptr, rtest::Ctx(), sp.get(), sp.get(), sigma));
        const std::vector<uint8_t> ly = rtest::Luma(y), lp = rtest::Luma(p, 2), ls = rtest::Luma(sp),
                                   cs = rtest::Chroma(sp);
        ASSERT_EQ(std::vector<uint8_t>(ly.size(), value), ly) << sigma << " " << size;
        ASSERT_EQ(std::vector<uint8_t>(lp.size(), value), lp) << sigma << " " << size;
        ASSERT_EQ(std::vector<uint8_t>(ls.size(), value), ls) << sigma << " " << size;
        ASSERT_EQ(std::vector<uint8_t>(cs.size(), 255 - value), cs) << sigma << " " << size;
      }
}

// Variances add: a blur of sigma s spreads a thin line to about variance
// s^2, whether done directly or mostly at half resolution.
TEST(Gaussian, WideBlursSpreadAsTheirSigma) {
  for (double sigma : {1.5, 3.0, 8.0}) {
    Img img(256, 40, KEL_COM_PF_UINT8);
    for (int y = 0; y < 40; ++y) {
      memset(img.row(0, y), 0, 256);
      img.at(128, y) = 255;
    }
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &img, &img, sigma));
    double sum = 0, mean = 0, var = 0;
    for (int x = 0; x < 256; ++x) {
      sum += img.at(x, 20);
      mean += img.at(x, 20) * static_cast<double>(x);
    }
    mean /= sum;
    for (int x = 0; x < 256; ++x) var += img.at(x, 20) * (x - mean) * (x - mean);
    var /= sum;
    // Seven taps cut the bell at +-3 samples, so the spread falls a little
    // short of sigma; a wrong level or a missed halving would be far off.
    EXPECT_NEAR(sigma, std::sqrt(var), 0.15 * sigma) << sigma;
    EXPECT_NEAR(255, sum, 20) << "mass kept, sigma " << sigma;
  }
}

TEST(Gaussian, DispatchByFormat) {
  // Too small for the half path: the seven taps at sigma 8 directly.
  Img small(16, 16, KEL_COM_PF_UINT8), direct(16, 16, KEL_COM_PF_UINT8), viaFormat(16, 16, KEL_COM_PF_UINT8);
  rtest::FillRandom(small, 0, 16, 16, 31);
  kel_vc_ImageOps_gaussBlurUint8(nullptr, rtest::Ctx(), &direct, &small, 8.0);
  kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &viaFormat, &small, 8.0);
  EXPECT_EQ(rtest::Luma(direct), rtest::Luma(viaFormat));

  // Semi-planar: luma at sigma, chroma pairs at sigma / 2.
  Img sp(120, 80, KEL_COM_PF_YUV420_SEMIPLANAR), out(120, 80, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(sp, 0, 120, 80, 32);
  rtest::FillRandom(sp, 1, 120, 40, 33);
  Img luma(120, 80, KEL_COM_PF_UINT8), pairs(60, 40, KEL_COM_PF_UINT88);
  memcpy(luma.row(0, 0), sp.row(0, 0), 120 * 80);
  memcpy(pairs.row(0, 0), sp.row(1, 0), 120 * 40);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &out, &sp, 8.0));
  kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &luma, &luma, 8.0);
  kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &pairs, &pairs, 4.0);
  EXPECT_EQ(rtest::Luma(luma), rtest::Luma(out));
  EXPECT_EQ(rtest::Luma(pairs, 2), rtest::Chroma(out));

  // A format the blur does not know: nothing happens, 0.
  Img u16(20, 20, KEL_COM_PF_UINT16);
  rtest::FillRandom(u16, 0, 40, 20, 34);
  const std::vector<uint8_t> before = rtest::Luma(u16, 2);
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &u16, &u16, 2.0));
  EXPECT_EQ(before, rtest::Luma(u16, 2));
}

TEST(Gaussian, FailuresAreReportedAndLeaveTheDestination) {
  Img src(100, 60, KEL_COM_PF_UINT8), dst(100, 60, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, 100, 60, 41);
  memset(dst.row(0, 0), 5, 6000);
  rtest::Pool pool = rtest::MakePool(2);
  for (double sigma : {1.0, 8.0}) {
    kel_com_MemTesting_failAfter(1, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_ImageOps_gaussBlur(nullptr, rtest::Ctx(), &dst, &src, sigma));
    kel_com_MemTesting_failAfter(1, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_ImageOps_gaussBlur7(pool.get(), rtest::Ctx(), &dst, &src, sigma));
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(std::vector<uint8_t>(6000, 5), rtest::Luma(dst));
  }
  // A destination smaller than the source is refused.
  Img tiny(10, 10, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_ImageOps_gaussBlurUint8(nullptr, rtest::Ctx(), &tiny, &src, 1.0));

  // The row kernels refuse rows shorter than seven, writing nothing.
  const uint8_t in[9] = {10, 10, 10, 10, 10, 10, 10, 10, 10};
  int16_t out[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  const int16_t five[5] = {2000, 8000, 12768, 8000, 2000};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_ImageOps_gaussRow5(out, in, 6, five + 2));
  const std::vector<int> seven = Taps(1.2);
  int16_t t7[7];
  for (int i = 0; i < 7; ++i) t7[i] = static_cast<int16_t>(seven[i]);
  kel_vc_ImageOps_gaussRow7(out, in, 6, t7 + 3);
  for (int16_t v : out) EXPECT_EQ(-1, v);
  // Q5 output: a flat row gives 32 times its value.
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussRow5(out, in, 9, five + 2));
  for (int16_t v : out) EXPECT_EQ(320, v);
}

TEST(Gaussian, Reductions) {
  // The worked rows: (10 + 11 + 12 + 13 + 2) >> 2 = 12, (12 + ... + 15 + 2)
  // >> 2 = 14, and a block summing to 6 gives 2 (half rounds up).
  Img src(8, 4, KEL_COM_PF_UINT8), dst(4, 2, KEL_COM_PF_UINT8);
  for (int x = 0; x < 8; x += 2) {
    src.at(x, 0) = 10, src.at(x + 1, 0) = 11, src.at(x, 1) = 12, src.at(x + 1, 1) = 13;
    src.at(x, 2) = 1, src.at(x + 1, 2) = 1, src.at(x, 3) = 2, src.at(x + 1, 3) = 2;
  }
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_reduce2(nullptr, &dst, &src));
  EXPECT_EQ((std::vector<uint8_t>{12, 12, 12, 12, 2, 2, 2, 2}), rtest::Luma(dst));

  // Against OpenCV's area resize (the same block means, rounded its own way).
  rtest::Pool pool = rtest::MakePool(3);
  rtest::Sched sched = rtest::MakeScheduler(4);
  for (int f : {2, 4}) {
    Img big(128, 88, KEL_COM_PF_YVU420_SEMIPLANAR);
    rtest::FillRandom(big, 0, 128, 88, 51);
    rtest::FillRandom(big, 1, 128, 44, 52);
    const int w = 128 / f, h = 88 / f;
    Img a(w, h, KEL_COM_PF_YVU420_SEMIPLANAR), b(w, h, KEL_COM_PF_YVU420_SEMIPLANAR);
    ASSERT_EQ(KEL_COM_OK, f == 2 ? kel_vc_ImageOps_reduce2(sched.get(), &a, &big)
                                 : kel_vc_ImageOps_reduce4(sched.get(), &a, &big));
    ASSERT_EQ(KEL_COM_OK, f == 2 ? kel_vc_ImageOps_reduce2Pool(pool.get(), &b, &big)
                                 : kel_vc_ImageOps_reduce4Pool(pool.get(), &b, &big));
    EXPECT_EQ(rtest::Luma(a), rtest::Luma(b));
    EXPECT_EQ(rtest::Chroma(a), rtest::Chroma(b));
    // Exactly the block mean with halves rounded up, every luma sample and
    // each channel of every chroma pair (f x f blocks of pairs).
    auto roundedMean = [f](int sum) { return static_cast<int>(std::floor(sum / double(f * f) + 0.5)); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int j = 0; j < f; ++j)
          for (int i = 0; i < f; ++i) sum += big.at(f * x + i, f * y + j);
        ASSERT_EQ(roundedMean(sum), a.at(x, y)) << f << "x luma " << x << "," << y;
      }
    for (int y = 0; y < (h + 1) / 2; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x)
        for (int ch = 0; ch < 2; ++ch) {
          int sum = 0;
          for (int j = 0; j < f; ++j)
            for (int i = 0; i < f; ++i) sum += big.c(f * x + i, f * y + j, ch);
          ASSERT_EQ(roundedMean(sum), a.c(x, y, ch)) << f << "x chroma " << x << "," << y << "," << ch;
        }
    cv::Mat ly(88, 128, CV_8UC1, big.row(0, 0), big.img.stride[0]), ry;
    cv::resize(ly(cv::Rect(0, 0, w * f, h * f)), ry, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat d;
    cv::absdiff(AsMat(a, CV_8UC1), ry, d);
    double m = 0;
    cv::minMaxLoc(d, nullptr, &m);
    EXPECT_LE(m, 1) << f;
    // Chroma: pairs of the source's chroma plane reduced by the same factor.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    cv::Mat lc(44, 64, CV_8UC2, big.row(1, 0), big.img.stride[1]), rc;
    cv::resize(lc(cv::Rect(0, 0, cw * f, ch * f)), rc, cv::Size(cw, ch), 0, 0, cv::INTER_AREA);
    cv::Mat ac(ch, cw, CV_8UC2, a.row(1, 0), a.img.stride[1]);
    cv::absdiff(ac, rc, d);
    cv::minMaxLoc(d.reshape(1), nullptr, &m);
    EXPECT_LE(m, 1) << "chroma " << f;
  }

  // Refusals: an unknown format, a destination larger than the reduction.
  Img rgb(16, 16, KEL_COM_PF_RGB888), out(8, 8, KEL_COM_PF_UINT8), tooBig(9, 8, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_ImageOps_reduce2(nullptr, &out, &rgb));
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_reduce2Pool(pool.get(), &out, &rgb));
  Img grey(16, 16, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_ImageOps_reduce2(nullptr, &tooBig, &grey));
}

}  // namespace

namespace {

// The engine's resize wrapper runs the common resize on the pool it is given
// and passes its result on.
TEST(Gaussian, ResizeWrapperRunsTheCommonResizeOnThePool) {
  Img src(161, 93, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillSmoothAll(src);
  rtest::Pool pool = rtest::MakePool(3);
  Img serial(80, 46, KEL_COM_PF_YUV420_SEMIPLANAR), pooled(80, 46, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_resize(nullptr, nullptr, &serial, &src));
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_resize(pool.get(), nullptr, &pooled, &src));
  EXPECT_EQ(rtest::Luma(serial), rtest::Luma(pooled));
  EXPECT_EQ(rtest::Chroma(serial), rtest::Chroma(pooled));
  // Equal sizes copy.
  Img same(161, 93, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_resize(pool.get(), nullptr, &same, &src));
  EXPECT_EQ(rtest::Luma(src), rtest::Luma(same));
  // A destination format without a resize path is reported, not hidden.
  Img hsv(40, 20, KEL_COM_PF_HSV);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_ImageOps_resize(pool.get(), nullptr, &hsv, &src));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_ImageOps_resize(pool.get(), nullptr, nullptr, &src));
}

}  // namespace
