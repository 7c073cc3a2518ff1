// kel-test-labels: simd threads
// The plane smoother's luma stages keep, on every instruction set this
// machine runs, the bytes their pixel-by-pixel form gave: digests of fixed
// noisy scenes (Mersenne Twister, seeded per case) after runs with the
// pre-pass and each level, on 4:2:0 and packed 4:2:2 frames, with the level
// constants and with overrides. A case prints its digest when it fails.
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "common/filter/plane_smoother.h"
#include "tests/common/filter/plane_smoother_testing.h"
#include "tests/support/pools.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_smoother_test::Yuv;

struct Case {
  kel_com_PixelFormat format;
  int w, h;
  uint32_t seed;
  int prepass, level, thresholdOverride, shiftOverride;
  uint64_t digest;
};

uint64_t run(const Case& c, kel_com_ThreadPool* pool) {
  Yuv img(c.w, c.h, c.format);
  std::mt19937 g(c.seed);
  std::normal_distribution<double> n(0.0, 4.0);
  img.randomize(c.seed);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      double v = 100 + 70 * std::sin(0.09 * x) * std::cos(0.07 * y) + (x > c.w / 2 ? 40 : 0) + n(g);
      if (g() % 53 == 0) v = (g() & 1) ? 0 : 255;
      img.Y(x, y) = static_cast<uint8_t>(std::lround(v < 0 ? 0 : (v > 255 ? 255 : v)));
    }
  kel_com_PlaneSmoother sm;
  kel_com_PlaneSmoother_init(&sm, nullptr);
  sm.pool = pool;
  sm.prepass = c.prepass, sm.level = c.level, sm.passes = 0;
  sm.thresholdOverride = c.thresholdOverride, sm.shiftOverride = c.shiftOverride;
  EXPECT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_run(&sm, &img.img, &img.img));
  kel_com_PlaneSmoother_destroy(&sm);
  kel_test::Fnv h;
  h.add(img.bytes());
  return h.h;
}

TEST(PlaneSmootherLumaGolden, LumaStagesKeepTheirBytes) {
  constexpr kel_com_PixelFormat kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR, kNv21 = KEL_COM_PF_YVU420_SEMIPLANAR,
                                kYuyv = KEL_COM_PF_YUV422_YUYV, kUyvy = KEL_COM_PF_YUV422_UYVY;
  const Case cases[] = {
      {kNv12, 203, 97, 1, 1, 0, 0, 0, 0x6fc641e4c2a86370ull},    {kNv21, 160, 120, 2, 0, 2, 0, 0, 0xfacd53d228caa6dbull},
      {kNv12, 131, 77, 3, 0, 3, 0, 0, 0xf490ccb0ef26de0aull},    {kNv12, 250, 66, 4, 1, 4, 0, 0, 0xa88c31be6cb788b6ull},
      {kNv12, 97, 61, 5, 1, 0, 0, 0, 0x33f1e05729c9edcfull},     {kNv12, 150, 90, 6, 0, 2, 200, 1, 0x1b977eb3a713f10eull},
      {kNv12, 150, 90, 7, 1, 4, 255, 0, 0xb1891be2cc626cc0ull},  {kYuyv, 170, 64, 8, 1, 1, 0, 0, 0xfc664843cbf352bdull},
      {kUyvy, 139, 70, 9, 0, 2, 0, 0, 0x9323cb19a171a470ull},    {kYuyv, 122, 81, 10, 1, 3, 0, 0, 0x67c95e165f3ba324ull},
      {kUyvy, 181, 55, 11, 1, 4, 40, 3, 0x409854178c71a5c4ull},  {kYuyv, 90, 40, 12, 1, 0, 0, 0, 0x6db04bdf4b1668edull},
  };
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  {
    kel_test::Pool pool(&ctx, 2, 64);
    std::map<std::string, uint64_t> before;
    for (const Case& c : cases) before["seed " + std::to_string(c.seed)] = c.digest;
    kel_test::forEachSimdTarget([&] {
      std::map<std::string, uint64_t> got;
      for (const Case& c : cases) got["seed " + std::to_string(c.seed)] = run(c, &pool.p);
      kel_test::expectDigests(got, before);
    });
  }
  kel_com_MemCtx_destroy(&ctx);
}

}  // namespace
