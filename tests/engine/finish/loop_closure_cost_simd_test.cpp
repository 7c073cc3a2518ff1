// kel-test-labels: simd
// The block search's row sums in vectors on every instruction set this
// machine runs, against the sums written out pixel by pixel: bytes 0 (not
// painted) on either side or both, differences beyond the clamp both ways,
// every row length around the vector widths, and totals that add to what the
// caller already holds.
#include <stdint.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "engine/finish/loop_closure_cost_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class LoopClosureCostSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(LoopClosureCostSimd);

TEST_P(LoopClosureCostSimd, PrefixSumsAreThePixelSums) {
  std::mt19937 rng(5);
  for (int32_t n = 0; n <= 70; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> s(n), t(n);
      for (int32_t x = 0; x < n; ++x) {
        // Mostly near each other, some far apart, some unpainted.
        s[x] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        t[x] = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : (rng() % 3 == 0 ? rng() : s[x] + static_cast<int>(rng() % 41) - 20));
      }
      const int32_t mean = static_cast<int32_t>(rng() % 8193) - 4096;
      int32_t count = 7, sum = -3, dev = 11;
      const int32_t a = kel_vc_loop::pairSumsVec(s.data(), t.data(), n, &count, &sum);
      const int32_t b = kel_vc_loop::pairDeviationVec(s.data(), t.data(), n, mean, &dev);
      ASSERT_LE(a, n);
      ASSERT_LE(b, n);
      int32_t wantCount = 7, wantSum = -3, wantDev = 11;
      for (int32_t x = 0; x < a; ++x) {
        if (s[x] == 0 || t[x] == 0) continue;
        const int d = s[x] - t[x];
        ++wantCount;
        wantSum += d < -16 ? -16 : (d > 16 ? 16 : d);
      }
      for (int32_t x = 0; x < b; ++x)
        if (s[x] != 0 && t[x] != 0) wantDev += abs(256 * (s[x] - t[x]) - mean);
      EXPECT_EQ(wantCount, count) << n;
      EXPECT_EQ(wantSum, sum) << n;
      EXPECT_EQ(wantDev, dev) << n;
    }
  }
}

}  // namespace
