// The luma-guided chroma filter: gain 0, a flat image, chroma that is a
// linear function of luma plus noise, per-cell coefficients against OpenCV's
// solver on the same regularised system, worker counts and refusals.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/chroma_guided.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_gauss_test::Img;

class ChromaGuidedTest : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  kel_com_Status run(Img& img, kel_com_TaskScheduler* sched, int window, float eps, float gain, float scale,
                     kel_com_Image* map = nullptr) {
    return kel_com_ChromaGuided_filter(nullptr, sched, &ctx_, &img.img, &img.img, map, window, eps, eps, eps, gain,
                                       scale);
  }
  kel_com_MemCtx ctx_;
};

TEST_F(ChromaGuidedTest, GainZeroGivesNeutralChroma) {
  Img img(64, 48, KEL_COM_PF_YVU420_SEMIPLANAR);
  img.randomize(1);
  const std::vector<uint8_t> luma = img.bytes(0);
  ASSERT_EQ(KEL_COM_OK, run(img, nullptr, 5, 0.1f, 0.0f, 2.0f));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(128, img.row(y, 1)[x]) << x << "," << y;
  EXPECT_EQ(luma, img.bytes(0));
}

TEST_F(ChromaGuidedTest, FlatImageUnchangedAtGainOne) {
  for (float scale : {1.0f, 2.0f, 3.0f}) {
    Img img(60, 44, KEL_COM_PF_YUV420_SEMIPLANAR);
    memset(img.img.plane[0], 120, (size_t)img.img.stride[0] * 44);
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 30; ++x) img.row(y, 1)[2 * x] = 90, img.row(y, 1)[2 * x + 1] = 170;
    const std::vector<uint8_t> chroma = img.bytes(1);
    ASSERT_EQ(KEL_COM_OK, run(img, nullptr, 3, 0.2f, 1.0f, scale));
    EXPECT_EQ(chroma, img.bytes(1)) << "scale " << scale;
  }
}

// Chroma that is a linear function of (box-reduced) luma plus noise: the
// filter removes most of the noise and keeps the relation.
TEST_F(ChromaGuidedTest, LinearChromaLosesItsNoise) {
  kel_test::Scheduler sched(&ctx_, 4);
  const int w = 128, h = 96;
  Img img(w, h, KEL_COM_PF_YUV420_SEMIPLANAR);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.row(y)[x] = (uint8_t)(40 + x + 30 * std::sin(y * 0.2) + (x / 16 % 2) * 20);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<double> lumaMean(w / 2 * h / 2);
  double before = 0;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      const double Y = (img.row(2 * y)[2 * x] + img.row(2 * y)[2 * x + 1] + img.row(2 * y + 1)[2 * x] +
                        img.row(2 * y + 1)[2 * x + 1] + 2) / 4;
      lumaMean[y * w / 2 + x] = Y;
      const double u = 0.5 * Y + 40 + noise(rng), v = -0.3 * Y + 180 + noise(rng);
      img.row(y, 1)[2 * x] = (uint8_t)std::clamp((int)std::lround(u), 0, 255);
      img.row(y, 1)[2 * x + 1] = (uint8_t)std::clamp((int)std::lround(v), 0, 255);
      before += std::pow(img.row(y, 1)[2 * x] - (0.5 * Y + 40), 2);
    }
  // A small luma factor lets the fit follow Y; large chroma factors keep it
  // from explaining the chroma by its own noise.
  ASSERT_EQ(KEL_COM_OK, kel_com_ChromaGuided_filter(nullptr, sched.s.get(), &ctx_, &img.img, &img.img, nullptr, 5,
                                                    0.02f, 1.0f, 1.0f, 1.0f, 2.0f));
  double after = 0, afterV = 0;
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      const double Y = lumaMean[y * w / 2 + x];
      after += std::pow(img.row(y, 1)[2 * x] - (0.5 * Y + 40), 2);
      afterV += std::pow(img.row(y, 1)[2 * x + 1] - (-0.3 * Y + 180), 2);
    }
  const double n = w / 2 * h / 2;
  EXPECT_LT(std::sqrt(after / n), 0.5 * std::sqrt(before / n)) << "U residual";
  EXPECT_LT(std::sqrt(afterV / n), 3.0) << "V residual";
}

// The coefficient step on crafted cell sums against OpenCV's solver of the
// same regularised 3x3 system.
TEST_F(ChromaGuidedTest, CellCoefficientsSolveTheRegularisedSystem) {
  const int K = 6, Kr = 3, window = 3;
  Img stats(K * KEL_COM_CHROMA_GUIDED_STATS, Kr, KEL_COM_PF_INT32), coeffs(K * KEL_COM_CHROMA_GUIDED_COEFFS, Kr,
                                                                           KEL_COM_PF_FLOAT);
  Img noise(2 * K, 2 * Kr, KEL_COM_PF_UINT8);
  noise.randomize(4, 60);
  const float eY = 0.05f, eU = 0.08f, eV = 0.03f;
  const double N = 4.0 * window * window;
  std::mt19937 rng(11);
  // Sums of N random pixels with correlated channels, as the box sums hold them.
  for (int k = 0; k < Kr; ++k)
    for (int j = 0; j < K; ++j) {
      long s[9] = {0};
      for (int p = 0; p < (int)N; ++p) {
        const int Y = rng() % 200 + 20, U = (Y / 2 + rng() % 40) % 256, V = (255 - Y / 3 + rng() % 30) % 256;
        s[0] += Y, s[1] += U, s[2] += V, s[3] += Y * Y, s[4] += U * U, s[5] += V * V;
        s[6] += Y * U, s[7] += Y * V, s[8] += U * V;
      }
      for (int e = 0; e < 9; ++e) stats.row<int32_t>(k)[j * 9 + e] = (int32_t)s[e];
    }
  kel_com_ChromaGuidedStep step = {};
  step.stats = &stats.img, step.coeffs = &coeffs.img, step.noise = &noise.img;
  step.cells = K, step.cellRows = Kr, step.radius = window >> 1, step.window = window;
  step.epsY = eY, step.epsU = eU, step.epsV = eV;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(nullptr, &kel_com_ChromaGuided_coefficientsDesc, &step, Kr));
  double worst = 0;
  for (int k = 0; k < Kr; ++k)
    for (int j = 0; j < K; ++j) {
      const int32_t* s = stats.row<int32_t>(k) + j * 9;
      const double g = 1.0 / N, SY = s[0], SU = s[1], SV = s[2];
      const double v = noise.row(2 * k)[2 * j];
      const double cYU = s[6] - g * SY * SU, cYV = s[7] - g * SY * SV, cUV = s[8] - g * SU * SV;
      const double vU = s[4] - g * SU * SU, vV = s[5] - g * SV * SV;
      // The system as the filter forms it in single precision; the solve in double.
      const float fg = 1.0f / (float)N, fY = (float)SY, fU = (float)SU, fV = (float)SV, fN = (float)N;
      const float fcYU = (float)s[6] - fg * fY * fU, fcYV = (float)s[7] - fg * fY * fV, fcUV = (float)s[8] - fg * fU * fV;
      const float fvU = (float)s[4] - fg * fU * fU, fvV = (float)s[5] - fg * fV * fV;
      const float fv = (float)v, ey = eY * fv, eu = eU * fv, ev = eV * fv;
      const float mYY = (float)s[3] - fg * fY * fY + fN * (ey * ey), mUU = fvU + fN * (eu * eu), mVV = fvV + fN * (ev * ev);
      cv::Matx33d M(mYY, fcYU, fcYV, fcYU, mUU, fcUV, fcYV, fcUV, mVV);
      (void)cYU, (void)cYV, (void)cUV, (void)vU, (void)vV;
      const cv::Vec3d rhs[2] = {{fcYU, fvU, fcUV}, {fcYV, fcUV, fvV}};
      for (int q = 0; q < 2; ++q) {
        cv::Vec3d a;
        ASSERT_TRUE(cv::solve(M, rhs[q], a, cv::DECOMP_LU));
        const double b = g * ((q == 0 ? SU : SV) - (a[0] * SY + a[1] * SU + a[2] * SV));
        const double want[4] = {a[0], a[1], a[2], b};
        const float* got = coeffs.row<float>(k) + j * 8 + 4 * q;
        for (int e = 0; e < 4; ++e)
          // The offset is a difference of terms of the channel mean's size: its
          // error is relative to that mean.
          worst = std::max(worst, std::abs(got[e] - want[e]) /
                                      std::max(std::abs(want[e]), e == 3 ? g * (q == 0 ? SU : SV) : 1e-2));
      }
    }
  EXPECT_LT(worst, 1e-4);
}

// A singular cell (no regularisation, flat window) takes the flat answer.
TEST_F(ChromaGuidedTest, SingularCellGivesTheMeans) {
  Img img(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
  memset(img.img.plane[0], 80, (size_t)img.img.stride[0] * 32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) img.row(y, 1)[2 * x] = 100, img.row(y, 1)[2 * x + 1] = 150;
  const std::vector<uint8_t> chroma = img.bytes(1);
  ASSERT_EQ(KEL_COM_OK, run(img, nullptr, 3, 0.0f, 1.0f, 1.0f));
  EXPECT_EQ(chroma, img.bytes(1));
}

TEST_F(ChromaGuidedTest, WorkersDoNotChangeBytes) {
  kel_test::Scheduler sched(&ctx_, 4);
  kel_test::Pool pool(&ctx_, 4, 16);
  Img a(150, 110, KEL_COM_PF_YUV420_SEMIPLANAR), b(150, 110, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img map(150, 110, KEL_COM_PF_UINT8);
  a.randomize(3);
  b.setBytes(a.bytes(0), 0);
  b.setBytes(a.bytes(1), 1);
  map.randomize(5, 50);
  for (int window : {5, 7}) {
    ASSERT_EQ(KEL_COM_OK, kel_com_ChromaGuided_filter(nullptr, nullptr, &ctx_, &a.img, &a.img, &map.img, window,
                                                      0.1f, 0.1f, 0.1f, 1.2f, 2.0f));
    ASSERT_EQ(KEL_COM_OK, kel_com_ChromaGuided_filter(&pool.p, sched.s.get(), &ctx_, &b.img, &b.img, &map.img,
                                                      window, 0.1f, 0.1f, 0.1f, 1.2f, 2.0f));
    EXPECT_EQ(a.bytes(1), b.bytes(1)) << "window " << window;
  }
}

TEST_F(ChromaGuidedTest, RefusalsAndFailuresLeaveTheChroma) {
  kel_test::Scheduler idle(&ctx_, 2, false);
  Img img(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR), grey(40, 30, KEL_COM_PF_UINT8);
  img.randomize(9);
  const std::vector<uint8_t> chroma = img.bytes(1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, run(img, nullptr, 3, 0.1f, 1.0f, 0.5f)) << "scale below 1";
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, run(img, nullptr, 21, 0.1f, 1.0f, 2.0f)) << "radius past the cells";
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, run(img, idle.s.get(), 3, 0.1f, 1.0f, 2.0f)) << "idle scheduler";
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, run(grey, nullptr, 3, 0.1f, 1.0f, 2.0f)) << "no chroma plane";
  EXPECT_EQ(chroma, img.bytes(1));
  for (int n = 1;; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st = run(img, nullptr, 3, 0.1f, 1.0f, 3.0f);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) break;
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "allocation " << n;
    EXPECT_EQ(chroma, img.bytes(1)) << "allocation " << n;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
