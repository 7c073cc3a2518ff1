// Self-guided smoothing against a double-precision evaluation of its
// formulas (window 3 on row tasks, window 5 on column bands, with and without
// a noise map, images taller than the 256-row rings); the three drivers on
// constants, keep 1, scale 1; worker counts; refusals and failed allocations.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/self_guided.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_gauss_test::Img;

// A ramp with an edge and noise: flat, textured and edge areas at once.
void scene(Img& img, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < img.img.height; ++y)
    for (int x = 0; x < img.img.width; ++x) {
      int v = 60 + x + (x > img.img.width / 2 ? 80 : 0) + (int)(rng() % 13) - 6;
      img.row(y)[x] = (uint8_t)std::min(255, std::max(0, v));
    }
}

struct Model {
  std::vector<int> A, M, q;
};

// The formulas in double precision with replicated borders.
Model model(Img& src, int window, Img* map, double s) {
  const int W = src.img.width, H = src.img.height, r = window >> 1, n = (2 * r + 1) * (2 * r + 1);
  auto I = [&](int x, int y) { return (double)src.row(std::clamp(y, 0, H - 1))[std::clamp(x, 0, W - 1)]; };
  std::vector<int> a(W * H), m(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double t1 = 0, t2 = 0;
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) t1 += I(x + i, y + j), t2 += I(x + i, y + j) * I(x + i, y + j);
      const double mean = t1 / n, var = t2 / n - mean * mean;
      const double e = map ? s * map->row(y)[x] / 8.0 : s;
      const double eps = e * e;
      m[y * W + x] = (int)std::floor(mean + 0.5);
      a[y * W + x] = var + eps == 0 ? 0 : (int)std::floor(128 * var / (var + eps) + 0.5);
    }
  Model out{std::vector<int>(W * H), std::vector<int>(W * H), std::vector<int>(W * H)};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      long sw = 0, sa = 0, sm = 0;
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) {
          const int k = std::clamp(y + j, 0, H - 1) * W + std::clamp(x + i, 0, W - 1);
          const int w = std::max(128 - a[k], 8);
          sw += w, sa += (long)a[k] * w, sm += (long)m[k] * w;
        }
      const int A = (int)(sa / sw), Mv = (int)(sm / sw);
      out.A[y * W + x] = A, out.M[y * W + x] = Mv;
      out.q[y * W + x] = ((128 - A) * Mv + A * src.row(y)[x] + 64) >> 7;
    }
  return out;
}

class SelfGuidedTest : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  kel_com_MemCtx ctx_;
};

TEST_F(SelfGuidedTest, MatchesTheFormulasWithinOne) {
  kel_test::Scheduler sched(&ctx_, 4);
  struct Case {
    const char* name;
    int w, h, window;
    bool map;
  } cases[] = {
      {"window 3, row tasks", 70, 50, 3, false},
      {"window 5, column bands", 70, 50, 5, false},
      {"window 3 with a noise map", 61, 40, 3, true},
      {"window 5 with a noise map, taller than the rings", 37, 300, 5, true},
      {"window 9, last band partly filled", 60, 290, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Img src(c.w, c.h, KEL_COM_PF_UINT8), map(c.w, c.h, KEL_COM_PF_UINT8), coeff(c.w, c.h, KEL_COM_PF_UINT88);
    Img direct(c.w, c.h, KEL_COM_PF_UINT8);
    scene(src, c.w + c.h);
    map.randomize(c.h, 64);
    const float s = 9.0f;
    const Model want = model(src, c.window, c.map ? &map : nullptr, s);
    ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_computeCoefficients(nullptr, sched.s.get(), &ctx_, &coeff.img, &src.img,
                                                                 c.window, c.map ? &map.img : nullptr, s));
    ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_filterDirect(nullptr, sched.s.get(), &ctx_, &direct.img, &src.img,
                                                          c.window, c.map ? &map.img : nullptr, s));
    int worstA = 0, worstM = 0, worstQ = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int k = y * c.w + x;
        worstA = std::max(worstA, std::abs(coeff.row(y)[2 * x] - want.A[k]));
        worstM = std::max(worstM, std::abs(coeff.row(y)[2 * x + 1] - want.M[k]));
        worstQ = std::max(worstQ, std::abs(direct.row(y)[x] - want.q[k]));
      }
    EXPECT_LE(worstA, 1);
    EXPECT_LE(worstM, 1);
    EXPECT_LE(worstQ, 1);
  }
}

TEST_F(SelfGuidedTest, ConstantImageUnchangedByAllDrivers) {
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool pool(&ctx_, 3, 8);
  const int w = 48, h = 36;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  memset(src.img.plane[0], 97, (size_t)src.img.stride[0] * h);
  const std::vector<uint8_t> want = src.bytes();
  EXPECT_EQ(KEL_COM_OK, kel_com_SelfGuided_filter(nullptr, sched.s.get(), &ctx_, &dst.img, &src.img, 3, 4.0f));
  EXPECT_EQ(want, dst.bytes()) << "filter";
  memset(dst.img.plane[0], 0, (size_t)dst.img.stride[0] * h);
  EXPECT_EQ(KEL_COM_OK,
            kel_com_SelfGuided_filterScaled(&pool.p, sched.s.get(), &ctx_, &dst.img, &src.img, 3, 4.0f, 2.0f));
  EXPECT_EQ(want, dst.bytes()) << "filterScaled";
  memset(dst.img.plane[0], 0, (size_t)dst.img.stride[0] * h);
  EXPECT_EQ(KEL_COM_OK, kel_com_SelfGuided_filterScaledBlend(&pool.p, sched.s.get(), &ctx_, &dst.img, &src.img, 3,
                                                             nullptr, 4.0f, 3.0f, 0.0f));
  EXPECT_EQ(want, dst.bytes()) << "filterScaledBlend";
}

TEST_F(SelfGuidedTest, KeepOneReturnsTheSource) {
  const int w = 64, h = 40;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8), map(w, h, KEL_COM_PF_UINT8);
  scene(src, 4);
  map.randomize(3, 64);
  EXPECT_EQ(KEL_COM_OK, kel_com_SelfGuided_filterScaledBlend(nullptr, nullptr, &ctx_, &dst.img, &src.img, 5,
                                                             &map.img, 20.0f, 2.0f, 1.0f));
  EXPECT_EQ(src.bytes(), dst.bytes());
}

TEST_F(SelfGuidedTest, ScaleOneIsTheFullResolutionFilter) {
  const int w = 53, h = 41;
  Img src(w, h, KEL_COM_PF_UINT8), a(w, h, KEL_COM_PF_UINT8), b(w, h, KEL_COM_PF_UINT8);
  scene(src, 8);
  ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_filter(nullptr, nullptr, &ctx_, &a.img, &src.img, 5, 12.0f));
  ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_filterScaled(nullptr, nullptr, &ctx_, &b.img, &src.img, 5, 12.0f, 1.0f));
  EXPECT_EQ(a.bytes(), b.bytes());
  // The filter did something: the edge-free noise was smoothed.
  EXPECT_NE(src.bytes(), a.bytes());
}

TEST_F(SelfGuidedTest, WorkersDoNotChangeBytes) {
  kel_test::Scheduler sched(&ctx_, 4);
  kel_test::Pool pool(&ctx_, 4, 16);
  const int w = 90, h = 300;
  Img src(w, h, KEL_COM_PF_UINT8), map(w, h, KEL_COM_PF_UINT8);
  scene(src, 12);
  map.randomize(1, 40);
  for (int window : {3, 7}) {
    Img a(w, h, KEL_COM_PF_UINT88), b(w, h, KEL_COM_PF_UINT88), c(w, h, KEL_COM_PF_UINT8), d(w, h, KEL_COM_PF_UINT8);
    ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_computeCoefficients(nullptr, nullptr, &ctx_, &a.img, &src.img, window,
                                                                 &map.img, 6.0f));
    ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_computeCoefficients(nullptr, sched.s.get(), &ctx_, &b.img, &src.img,
                                                                 window, &map.img, 6.0f));
    EXPECT_EQ(a.bytes(), b.bytes()) << "window " << window;
    ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_filterScaledBlend(nullptr, nullptr, &ctx_, &c.img, &src.img, window,
                                                               &map.img, 6.0f, 2.5f, 0.25f));
    ASSERT_EQ(KEL_COM_OK, kel_com_SelfGuided_filterScaledBlend(&pool.p, sched.s.get(), &ctx_, &d.img, &src.img,
                                                               window, &map.img, 6.0f, 2.5f, 0.25f));
    EXPECT_EQ(c.bytes(), d.bytes()) << "window " << window;
  }
}

TEST_F(SelfGuidedTest, RefusalsLeaveTheDestination) {
  kel_test::Scheduler idle(&ctx_, 2, false);
  const int w = 40, h = 30;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8), coeff(w, h, KEL_COM_PF_UINT88);
  Img narrow(6, 30, KEL_COM_PF_UINT8), narrowCoeff(6, 30, KEL_COM_PF_UINT88), small(20, 30, KEL_COM_PF_UINT8);
  scene(src, 2);
  memset(dst.img.plane[0], 5, (size_t)dst.img.stride[0] * h);
  const std::vector<uint8_t> before = dst.bytes();
  struct Case {
    const char* name;
    kel_com_Status want, got;
  } cases[] = {
      {"radius 33: past the ring lag", KEL_COM_ERROR_BAD_ARGUMENT,
       kel_com_SelfGuided_computeCoefficients(nullptr, nullptr, &ctx_, &coeff.img, &src.img, 67, nullptr, 1.0f)},
      {"radius not below the width", KEL_COM_ERROR_BAD_ARGUMENT,
       kel_com_SelfGuided_computeCoefficients(nullptr, nullptr, &ctx_, &narrowCoeff.img, &narrow.img, 13, nullptr,
                                              1.0f)},
      {"noise map of another size", KEL_COM_ERROR_BAD_ARGUMENT,
       kel_com_SelfGuided_filterDirect(nullptr, nullptr, &ctx_, &dst.img, &src.img, 3, &small.img, 1.0f)},
      {"idle scheduler", KEL_COM_ERROR_BAD_STATE,
       kel_com_SelfGuided_filter(nullptr, idle.s.get(), &ctx_, &dst.img, &src.img, 3, 1.0f)},
      {"idle scheduler, scaled", KEL_COM_ERROR_BAD_STATE,
       kel_com_SelfGuided_filterScaled(nullptr, idle.s.get(), &ctx_, &dst.img, &src.img, 3, 1.0f, 2.0f)},
      {"scale below 1", KEL_COM_ERROR_BAD_ARGUMENT,
       kel_com_SelfGuided_filterScaled(nullptr, nullptr, &ctx_, &dst.img, &src.img, 3, 1.0f, 0.5f)},
      {"keep above 1", KEL_COM_ERROR_BAD_ARGUMENT,
       kel_com_SelfGuided_filterScaledBlend(nullptr, nullptr, &ctx_, &dst.img, &src.img, 3, nullptr, 1.0f, 2.0f,
                                            1.5f)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
  EXPECT_EQ(before, dst.bytes());
}

// A failed scratch allocation stops every driver with its status before the
// apply: coefficients that were never computed are not applied.
TEST_F(SelfGuidedTest, FailedAllocationsStopBeforeTheApply) {
  const int w = 40, h = 30;
  Img src(w, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT8);
  scene(src, 6);
  memset(dst.img.plane[0], 5, (size_t)dst.img.stride[0] * h);
  const std::vector<uint8_t> before = dst.bytes();
  for (int n = 1;; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st =
        kel_com_SelfGuided_filterScaled(nullptr, nullptr, &ctx_, &dst.img, &src.img, 5, 3.0f, 2.0f);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) break;
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "allocation " << n;
    EXPECT_EQ(before, dst.bytes()) << "allocation " << n;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
