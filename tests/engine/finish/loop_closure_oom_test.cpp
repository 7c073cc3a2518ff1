// kel-test-labels: slow
// kel-test-libs: kel_opencv
// The loop closure under failing allocations: each one in turn gives a
// failure status, no crash and the image exactly as it was.
#include <gtest/gtest.h>

#include "common/base/mem_testing.h"
#include "tests/engine/finish/loop_closure_canvas.h"

namespace {

using namespace lctest;

TEST(LoopClosure, EveryFailedAllocationLeavesTheImageAsItWas) {
  // A small turn keeps the sweep over every allocation short.
  constexpr int period = 512, W = 640, H = 128;
  const kel_com_Rect A0 = {32, 0, 96, H}, B0 = {32 + period, 0, 96 + period, H};
  Canvas ref(period, W, H, 5.0, 2.0, false);
  const std::vector<uint8_t> original = ref.bytes();
  int failures = 0;
  for (int n = 1; n < 5000; ++n) {
    Canvas c(period, W, H, 5.0, 2.0, false);
    kel_com_MemTesting_failAfter(n, 0);
    const Outcome r = Close(c, A0, B0);
    kel_com_MemTesting_failAfter(0, 0);
    if (r.status == KEL_COM_OK) break;
    ++failures;
    EXPECT_NE(0u, r.status & 0x80000000u) << "allocation " << n;
    ASSERT_TRUE(original == c.bytes()) << "allocation " << n << " status " << std::hex << r.status;
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
