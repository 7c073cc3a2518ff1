// The merger's Gaussian filters: the 7-tap blur through 16 bits against
// OpenCV's sepFilter2D, identity kernels, the unsharp mask of enhance5
// against a double model, the coring arithmetic, band-count and in-place
// independence, and the band measure against a double sum.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/merger/detail.h"
#include "engine/merger/gauss7.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

// A textured scene: smooth waves plus a little fixed noise.
void texture(Img& img, uint32_t seed) {
  std::mt19937 g(seed);
  img.each(0, [&](uint8_t& v, int x, int y) {
    v = static_cast<uint8_t>(128 + 70 * std::sin(0.3 * x + 0.1 * y) * std::cos(0.21 * y) + (g() % 31) - 15);
  });
}

cv::Mat asMat(Img& img) {
  cv::Mat m(img.im.height, img.bytes(0), CV_8U);
  for (int y = 0; y < m.rows; ++y) memcpy(m.ptr(y), img.row(0, y), m.cols);
  return m;
}

cv::Mat kernelOf(double sigma, bool five) {
  int16_t t[7];
  kel_vc_Detail_makeKernel(t, sigma, five);
  cv::Mat k(1, five ? 5 : 7, CV_64F);
  for (int i = 0; i < k.cols; ++i) k.at<double>(0, i) = t[i + (five ? 1 : 0)] / 32768.0;
  return k;
}

TEST(MergerGauss7, BlurFollowsSepFilter2dForPlanesAndPairs) {
  for (double sigma : {0.8, 1.5}) {
    for (bool pairs : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << (pairs ? " pairs" : " plane"));
      const kel_com_PixelFormat f = pairs ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
      Img src(37, 23, f), dst(37, 23, f);
      texture(src, 3);
      ASSERT_EQ(0u, pairs ? kel_vc_Gauss7_blurUint88(nullptr, nullptr, dst.get(), src.get(), sigma)
                          : kel_vc_Gauss7_blurUint8(nullptr, nullptr, dst.get(), src.get(), sigma));
      cv::Mat in = asMat(src).reshape(pairs ? 2 : 1), want;
      const cv::Mat k = kernelOf(sigma, false);
      cv::sepFilter2D(in, want, CV_64F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
      want = want.reshape(1);
      for (int y = 0; y < want.rows; ++y)
        for (int x = 0; x < want.cols; ++x) ASSERT_NEAR(want.at<double>(y, x), dst.at(0, x, y), 1) << x << "," << y;
    }
  }
}

TEST(MergerGauss7, SmallSigmaIsTheIdentityAndBandsAndInPlaceAgree) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  for (bool pairs : {false, true}) {
    const kel_com_PixelFormat f = pairs ? KEL_COM_PF_UINT88 : KEL_COM_PF_UINT8;
    auto blur = pairs ? kel_vc_Gauss7_blurUint88 : kel_vc_Gauss7_blurUint8;
    Img src(41, 50, f), same(41, 50, f), serial(41, 50, f);
    texture(src, 8);
    ASSERT_EQ(0u, blur(nullptr, &ctx, same.get(), src.get(), 0.1));
    EXPECT_EQ(src.all(), same.all());
    ASSERT_EQ(0u, blur(nullptr, &ctx, serial.get(), src.get(), 1.2));
    for (int bands : {3, 16, 64}) {
      kel_test::Pool pool(&ctx, 2, bands);
      Img out(41, 50, f), inPlace(41, 50, f);
      ASSERT_EQ(0u, blur(&pool.p, &ctx, out.get(), src.get(), 1.2));
      EXPECT_EQ(serial.all(), out.all()) << bands;
      memcpy(inPlace.im.plane[0], src.im.plane[0], src.bytes(0) * 50);
      ASSERT_EQ(0u, blur(&pool.p, &ctx, inPlace.get(), inPlace.get(), 1.2));
      EXPECT_EQ(serial.all(), inPlace.all()) << bands;
    }
  }
  kel_com_MemCtx_destroy(&ctx);
}

TEST(MergerGauss7, NarrowPlanesAreRefusedUntouched) {
  // Below 7 pixels the row filter refuses; the column pass would read an
  // intermediate nothing wrote. Chroma needs 10 pairs.
  struct Case {
    int w;
    kel_com_PixelFormat f;
  } cases[] = {{6, KEL_COM_PF_UINT8}, {9, KEL_COM_PF_UINT88}, {1, KEL_COM_PF_UINT8}};
  for (const Case& c : cases) {
    Img src(c.w, 12, c.f), dst(c.w, 12, c.f);
    src.random(1), dst.random(2);
    const std::vector<uint8_t> before = dst.all();
    auto blur = c.f == KEL_COM_PF_UINT88 ? kel_vc_Gauss7_blurUint88 : kel_vc_Gauss7_blurUint8;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, blur(nullptr, nullptr, dst.get(), src.get(), 1.0)) << c.w;
    EXPECT_EQ(before, dst.all());
  }
  Img ten(10, 12, KEL_COM_PF_UINT88), out(10, 12, KEL_COM_PF_UINT88);
  EXPECT_EQ(0u, kel_vc_Gauss7_blurUint88(nullptr, nullptr, out.get(), ten.get(), 1.0));
}

TEST(MergerDetail, Enhance5WithAnIdentityFinerKernelIsAnUnsharpMask) {
  int16_t id[7];
  kel_vc_Detail_makeKernel(id, 0.1, 1);
  EXPECT_EQ(-32768, id[3]);  // centre of an identity kernel, stored in 16 bits
  EXPECT_EQ(0, id[2]);
  Img src(45, 31, KEL_COM_PF_UINT8);
  texture(src, 5);
  const cv::Mat P = asMat(src);
  cv::Mat blurA;
  const cv::Mat k = kernelOf(0.6, true);
  cv::sepFilter2D(P, blurA, CV_64F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  for (double strength : {256.0, 600.0}) {
    Img dst(45, 31, KEL_COM_PF_UINT8);
    ASSERT_EQ(0u, kel_vc_Detail_enhance5(nullptr, nullptr, dst.get(), src.get(), 0.6, 0.1, strength, 0.0));
    for (int y = 0; y < P.rows; ++y)
      for (int x = 0; x < P.cols; ++x) {
        const double p = P.at<uint8_t>(y, x);
        const double want = std::min(255.0, std::max(0.0, p + strength / 256.0 * (p - blurA.at<double>(y, x))));
        ASSERT_NEAR(want, dst.at(0, x, y), 1) << x << "," << y << " strength " << strength;
      }
  }
  // Strength 0 returns the source.
  Img same(45, 31, KEL_COM_PF_UINT8);
  ASSERT_EQ(0u, kel_vc_Detail_enhance5(nullptr, nullptr, same.get(), src.get(), 0.6, 0.2, 0.0, 0.0));
  EXPECT_EQ(src.all(), same.all());
}

// Worked examples of three detail filters on a 9 x 3 plane with edges in
// both directions: columns 0..7 are a group of eight, column 8 a single pixel,
// and every row reads rows clamped into the plane. The numbers follow the
// steps by hand (here with a few lines of Python over Python's own exp):
// taps trunc(e_k 32768 / S + 0.5), t0 = 32768 - 2 (t1 + t2 + t3); the row
// filter (sum t_k in[clamped] + 512) >> 10; the single pixels' column sum
// (sum t_k ring + 16384) >> 15; the groups' pair terms sat((2 t_k (r[-k] +
// r[k]) + 32768) >> 16) and centre sat((2 t0 r) >> 16); then each filter's
// detail d and clamp((base + d + 16) >> 5). For instance mapped5's pixel
// (5, 0), a 60 beside the 200s, with gain 200 and coring c = 16: GA = 3196,
// GB = 2399, D = core(-797) = -781, m = (200 * 300 + 16) >> 5 = 1875,
// d = (2 * (32 * -781) * 1875 + 32768) >> 16 = -1430, and
// (32 * 60 - 1430 + 16) >> 5 = 15: the dark side of the edge darkens.
TEST(MergerDetail, WorkedExamplesWithRealKernels) {
  const uint8_t P[3][9] = {
      {40, 40, 40, 200, 200, 60, 60, 60, 250}, {40, 40, 40, 200, 200, 60, 60, 60, 250}, {90, 90, 90, 90, 90, 220, 10, 10, 250}};
  const uint8_t G[3][9] = {
      {128, 255, 0, 64, 128, 200, 128, 32, 128}, {128, 128, 128, 128, 128, 128, 128, 128, 128}, {255, 255, 255, 255, 255, 255, 255, 255, 255}};
  Img src(9, 3, KEL_COM_PF_UINT8), gain(9, 3, KEL_COM_PF_UINT8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) src.at(0, x, y) = P[y][x], gain.at(0, x, y) = G[y][x];
  struct Case {
    const char* name;
    double sigmaA, sigmaB;
    bool five;
    int16_t a[4], b[4];  // t0 .. t3 of kernels A and B
    uint8_t want[3][9];
  };
  const Case cases[] = {
      {"enhance7 strength 300", 1.2, 0.6, false, {10922, 7719, 2724, 480}, {21752, 5424, 84, 0},
       {{32, 19, 38, 223, 224, 56, 24, 54, 255}, {37, 27, 47, 202, 207, 84, 19, 44, 255}, {90, 85, 80, 97, 124, 197, 0, 0, 250}}},
      {"mapped7 strength 300 coring 0.5", 1.2, 0.6, false, {10922, 7719, 2724, 480}, {21752, 5424, 84, 0},
       {{32, 0, 40, 225, 247, 17, 24, 51, 255}, {29, 19, 16, 243, 241, 47, 21, 20, 255}, {107, 97, 78, 75, 92, 255, 0, 0, 255}}},
      {"mapped5 strength 300 coring 0.5", 0.9, 0.5, true, {14576, 7862, 1234, 0}, {25774, 3488, 9, 0},
       {{38, 23, 40, 219, 236, 15, 46, 51, 255}, {31, 26, 11, 238, 236, 37, 43, 26, 255}, {109, 105, 87, 67, 54, 255, 0, 0, 255}}},
  };
  for (int which = 0; which < 3; ++which) {
    const Case& c = cases[which];
    SCOPED_TRACE(c.name);
    int16_t ta[7], tb[7];
    kel_vc_Detail_makeKernel(ta, c.sigmaA, c.five);
    kel_vc_Detail_makeKernel(tb, c.sigmaB, c.five);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(c.a[k], ta[3 + k]) << "tap " << k;
      EXPECT_EQ(c.b[k], tb[3 + k]) << "tap " << k;
    }
    Img dst(9, 3, KEL_COM_PF_UINT8);
    const kel_com_Status st =
        which == 0   ? kel_vc_Detail_enhance7(nullptr, nullptr, dst.get(), src.get(), c.sigmaA, c.sigmaB, 300)
        : which == 1 ? kel_vc_Detail_enhanceMapped7(nullptr, nullptr, dst.get(), src.get(), gain.get(), c.sigmaA,
                                                    c.sigmaB, 300, 0.5)
                     : kel_vc_Detail_enhanceMapped5(nullptr, nullptr, dst.get(), src.get(), gain.get(), c.sigmaA,
                                                    c.sigmaB, 300, 0.5);
    ASSERT_EQ(KEL_COM_OK, st);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(c.want[y][x], dst.at(0, x, y)) << x << "," << y;
  }
}

TEST(MergerDetail, CoringDropsSmallDifferencesAndHalvesALargerOne) {
  // Identity kernels over hand-filled rings: GA = 32 P = 3200 and GB = GA + D
  // in every column, 8-pixel groups (columns 0..7) and single pixels (8..11).
  int16_t id[7];
  kel_vc_Detail_makeKernel(id, 0.0, 1);
  Img src(12, 1, KEL_COM_PF_UINT8), gain(12, 1, KEL_COM_PF_UINT8);
  src.fill(0, 100), gain.fill(0, 128);
  for (int D : {32, 48, -48, 16}) {
    std::vector<int16_t> ringA(10 * 12, -3200), ringB(10 * 12, static_cast<int16_t>(-(3200 + D)));
    Img dst(12, 1, KEL_COM_PF_UINT8);
    kel_vc_DetailBandJob job = {dst.get(), src.get(), gain.get(), ringA.data(), ringB.data(), id + 3, id + 3, 256,
                                32,        0,         1,          nullptr};
    ASSERT_EQ(0u, kel_vc_Detail_enhanceMappedRows5(&job));
    const int want = (3200 + (D > 0 ? std::max(D - 32, 0) : std::min(D + 32, 0)) + 16) >> 5;
    for (int x = 0; x < 12; ++x) EXPECT_EQ(want, dst.at(0, x, 0)) << "D " << D << " column " << x;
  }
}

TEST(MergerDetail, OutputsDoNotDependOnBandsOrInPlace) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  Img src(53, 67, KEL_COM_PF_UINT8), gain(53, 67, KEL_COM_PF_UINT8);
  texture(src, 9);
  gain.each(0, [](uint8_t& v, int x, int y) { v = static_cast<uint8_t>((x * 7 + y * 3) % 200); });
  auto run = [&](int which, kel_com_ThreadPool* pool, Img& dst, const kel_com_Image* s) {
    switch (which) {
      case 0:
        return kel_vc_Detail_enhance7(pool, &ctx, dst.get(), s, 0.6, 1.1, 300);
      case 1:
        return kel_vc_Detail_enhanceMapped7(pool, &ctx, dst.get(), s, gain.get(), 0.6, 1.1, 700, 0.5);
      case 2:
        return kel_vc_Detail_enhanceMapped5(pool, &ctx, dst.get(), s, gain.get(), 0.2, 0.6, 900, 0.25);
      default:
        return kel_vc_Detail_enhance5(pool, &ctx, dst.get(), s, 0.2, 0.6, 500, 0.0);
    }
  };
  for (int which = 0; which < 4; ++which) {
    Img serial(53, 67, KEL_COM_PF_UINT8);
    ASSERT_EQ(0u, run(which, nullptr, serial, src.get()));
    EXPECT_NE(src.all(), serial.all());
    for (int bands : {1, 3, 16, 64}) {
      SCOPED_TRACE(testing::Message() << "filter " << which << " bands " << bands);
      kel_test::Pool pool(&ctx, 2, bands);
      Img out(53, 67, KEL_COM_PF_UINT8), inPlace(53, 67, KEL_COM_PF_UINT8);
      ASSERT_EQ(0u, run(which, &pool.p, out, src.get()));
      EXPECT_EQ(serial.all(), out.all());
      memcpy(inPlace.im.plane[0], src.im.plane[0], 53 * 67);
      ASSERT_EQ(0u, run(which, &pool.p, inPlace, inPlace.get()));
      EXPECT_EQ(serial.all(), inPlace.all());
    }
  }
  kel_com_MemCtx_destroy(&ctx);
}

TEST(MergerDetail, BandMeasureIsTheSumOfBlurDifferences) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  Img src(120, 90, KEL_COM_PF_UINT8);
  texture(src, 12);
  const double sigma = 0.7, sigmaA = sigma * std::sqrt(2.0);
  cv::Mat ga, gb;
  const cv::Mat P = asMat(src), ka = kernelOf(sigmaA, false), kb = kernelOf(sigma, false);
  cv::sepFilter2D(P, ga, CV_64F, ka, ka, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::sepFilter2D(P, gb, CV_64F, kb, kb, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  const double want = 32.0 * cv::sum(cv::abs(ga - gb))[0];
  int32_t serial = -1;
  ASSERT_EQ(0u, kel_vc_Detail_bandEnergy(nullptr, &ctx, &serial, src.get(), sigmaA, sigma));
  EXPECT_NEAR(want, serial, want * 0.005);
  // The same total for any band count; a scheduler-backed pool of capacity
  // 64 reports 128 bands, more than the 64 sum slots.
  kel_test::Scheduler sched(&ctx, 3);
  kel_test::Pool plain(&ctx, 2, 7), backed(&ctx, 2, 64, sched.s.get());
  for (kel_com_ThreadPool* pool : {&plain.p, &backed.p}) {
    int32_t sum = -1;
    ASSERT_EQ(0u, kel_vc_Detail_bandEnergy(pool, &ctx, &sum, src.get(), sigmaA, sigma));
    EXPECT_EQ(serial, sum);
  }
  kel_com_MemCtx_destroy(&ctx);
}

TEST(MergerDetail, NarrowOrMismatchedPlanesAreRefusedUntouched) {
  Img src(6, 20, KEL_COM_PF_UINT8), dst(6, 20, KEL_COM_PF_UINT8), gain(6, 20, KEL_COM_PF_UINT8);
  src.random(1), dst.random(2), gain.fill(0, 128);
  const std::vector<uint8_t> before = dst.all();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Detail_enhance5(nullptr, nullptr, dst.get(), src.get(), 0.2, 0.6, 256, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Detail_enhanceMapped5(nullptr, nullptr, dst.get(), src.get(), gain.get(), 0.2, 0.6, 256, 0));
  EXPECT_EQ(0u, kel_vc_Detail_enhance7(nullptr, nullptr, dst.get(), src.get(), 0.2, 0.6, 256));
  int32_t sum = 5;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Detail_bandEnergy(nullptr, nullptr, &sum, src.get(), 1.0, 0.7));
  EXPECT_EQ(0, sum);
  EXPECT_EQ(before, dst.all());
  Img wide(20, 20, KEL_COM_PF_UINT8), other(21, 20, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Detail_enhance5(nullptr, nullptr, other.get(), wide.get(), 0.2, 0.6, 256, 0));
}

}  // namespace
