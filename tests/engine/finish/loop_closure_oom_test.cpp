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
  int failures = 0, solverStates = 0;
  for (int n = 1; n < 5000; ++n) {
    Canvas c(period, W, H, 5.0, 2.0, false);
    kel_com_MemTesting_failAfter(n, 0);
    const Outcome r = Close(c, A0, B0);
    kel_com_MemTesting_failAfter(0, 0);
    if (r.status == KEL_COM_OK) break;
    ++failures;
    // The allocation's own status; only where a registration level's solver
    // cannot get its state does the registration's set-up, which ORs all its
    // steps, add the refusal of that solver's geometry.
    if (r.status == (KEL_COM_ERROR_NO_MEMORY | KEL_COM_ERROR_BAD_STATE))
      ++solverStates;
    else
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, r.status) << "allocation " << n;
    ASSERT_TRUE(original == c.bytes()) << "allocation " << n << " status " << std::hex << r.status;
  }
  EXPECT_GT(failures, 10);
  EXPECT_EQ(2, solverStates);  // one per level of the strips' registration
}

}  // namespace
