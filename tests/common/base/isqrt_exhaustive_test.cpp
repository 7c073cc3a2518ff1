// Integer square root over its whole input range; in a program instrumented
// for coverage or a profile, at every boundary and a stride across it; such a
// program fails where the environment says the tree is no coverage build (the
// test command's stages say so; tests/support/profiling_runtime.h).
// kel-test-labels: slow threads
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/base/cpu.h"
#include "tests/support/profiling_runtime.h"

namespace {

// r*r <= n < (r+1)^2.
bool floorOfTheRoot(int64_t n) {
  const int64_t r = kel_com_Math_isqrt((int32_t)n);
  return r * r <= n && (r + 1) * (r + 1) > n;
}

// The square root of the largest int32_t, 2147395600 <= INT32_MAX < 46341^2.
constexpr int64_t kLargestRoot = 46340;
// The step between the values checked between the boundaries when not all are.
constexpr int64_t kStride = 4093;

// Every non-negative 32-bit value, split over a few threads.
int64_t firstWrongOfAll() {
  const int kParts = 8;
  std::atomic<int64_t> firstBad{-1};
  std::vector<std::thread> ts;
  for (int part = 0; part < kParts; ++part)
    ts.emplace_back([&, part] {
      const int64_t lo = (int64_t)part * (INT64_C(1) << 31) / kParts;
      const int64_t hi = (int64_t)(part + 1) * (INT64_C(1) << 31) / kParts;
      for (int64_t n = lo; n < hi; ++n) {
        if (!floorOfTheRoot(n)) {
          int64_t none = -1;
          firstBad.compare_exchange_strong(none, n);
          return;
        }
      }
    });
  for (auto& t : ts) t.join();
  return firstBad.load();
}

// Where the answer moves and where the first guess doubles: r*r - 1, r*r and
// r*r + 1 for every r, every power of two and its neighbours, the top of the
// range; and every kStride-th value between.
int64_t firstWrongOfTheBoundaries(int64_t* checked) {
  int64_t count = 0, firstBad = -1;
  auto check = [&](int64_t n) {
    if (n < 0 || n > INT32_MAX) return;
    ++count;
    if (firstBad < 0 && !floorOfTheRoot(n)) firstBad = n;
  };
  for (int64_t r = 0; r <= kLargestRoot; ++r)
    for (int64_t d = -1; d <= 1; ++d) check(r * r + d);
  for (int k = 0; k <= 31; ++k)
    for (int64_t d = -1; d <= 1; ++d) check((INT64_C(1) << k) + d);
  for (int64_t n = 0; n <= INT32_MAX; n += kStride) check(n);
  check(INT32_MAX);
  *checked = count;
  return firstBad;
}

TEST(Isqrt, FloorOfTheRoot) {
  const std::string found = kel_test::profilingRuntime();
  if (found.empty()) {
    EXPECT_EQ(-1, firstWrongOfAll());
    return;
  }
  ASSERT_FALSE(kel_test::notACoverageTree())
      << "KEL_NOT_COVERAGE_TREE=1 is set, yet the program defines" << found << ": not all 2^31 values would be checked";
  // Counters that every thread updates atomically on every call make the
  // whole range take over ten minutes in a coverage build; the values where
  // a wrong root shows first are checked there, and all of them in every
  // other build.
  int64_t checked = 0;
  EXPECT_EQ(-1, firstWrongOfTheBoundaries(&checked));
  printf("instrumented build: %lld values checked (every r*r-1, r*r, r*r+1, every 2^k-1, 2^k, 2^k+1, every "
         "%lld-th value), not all 2^31\n",
         (long long)checked, (long long)kStride);
}

}  // namespace
