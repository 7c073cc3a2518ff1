// Integer square root over its whole input range.
// kel-test-labels: slow threads
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/cpu.h"

namespace {

// Every non-negative 32-bit value, split over a few threads: r*r <= n < (r+1)^2.
TEST(Isqrt, ExhaustiveFloorOfTheRoot) {
  const int kParts = 8;
  std::atomic<int64_t> firstBad{-1};
  std::vector<std::thread> ts;
  for (int part = 0; part < kParts; ++part)
    ts.emplace_back([&, part] {
      const int64_t lo = (int64_t)part * (INT64_C(1) << 31) / kParts;
      const int64_t hi = (int64_t)(part + 1) * (INT64_C(1) << 31) / kParts;
      for (int64_t n = lo; n < hi; ++n) {
        int64_t r = kel_com_Math_isqrt((int32_t)n);
        if (r * r > n || (r + 1) * (r + 1) <= n) {
          int64_t none = -1;
          firstBad.compare_exchange_strong(none, n);
          return;
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(-1, firstBad.load());
}

}  // namespace
