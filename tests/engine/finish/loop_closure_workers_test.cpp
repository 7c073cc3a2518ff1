// kel-test-labels: threads slow
// kel-test-libs: kel_opencv
// The loop closure gives the same bytes on any number of workers, also with
// random delays at every hand-off of its warp items, seam-blend items and
// block search, and its workers take no memory of their own.
#include <gtest/gtest.h>

#include "common/base/mem_testing.h"
#include "tests/engine/finish/loop_closure_canvas.h"
#include "tests/support/handoff_delays.h"

namespace {

using namespace lctest;

TEST(LoopClosure, WorkersGiveTheSameBytes) {
  Canvas serial(kPeriod, kW, kH, 7.0, 4.0, false);
  const Outcome r0 = Close(serial, kStartRight, kEndRight);
  ASSERT_EQ(KEL_COM_OK, r0.status);
  for (int threads : {2, 8}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    rtest::Pool pool = rtest::MakePool(threads);
    Canvas c(kPeriod, kW, kH, 7.0, 4.0, false);
    // The workers take no memory of their own: what they work in was taken
    // on this thread, or it would stay in their arenas after the capture.
    kel_com_MemTesting_watchOffThread(1);
    const Outcome r = Close(c, kStartRight, kEndRight, sched.get(), pool.get());
    const long offThread = kel_com_MemTesting_offThreadCount();
    kel_com_MemTesting_watchOffThread(0);
    ASSERT_EQ(KEL_COM_OK, r.status) << threads;
    EXPECT_EQ(0, offThread) << threads << " workers";
    EXPECT_EQ(r0.score, r.score) << threads;
    EXPECT_EQ(r0.span.x0, r.span.x0);
    EXPECT_EQ(r0.span.x1, r.span.x1);
    EXPECT_TRUE(serial.bytes() == c.bytes()) << threads << " workers";
  }
}

TEST(LoopClosure, HandOffDelaysGiveTheSerialBytes) {
  Canvas serial(kPeriod, kW, kH, 7.0, 4.0, false);
  const Outcome r0 = Close(serial, kStartRight, kEndRight);
  ASSERT_EQ(KEL_COM_OK, r0.status);
  for (int threads : {1, 2, 3, 4, 8}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    rtest::Pool pool = rtest::MakePool(threads);
    // One seed per pool: a closure is long enough to pass thousands of
    // hand-offs.
    {
      SCOPED_TRACE(testing::Message() << threads << " workers");
      Canvas c(kPeriod, kW, kH, 7.0, 4.0, false);
      Outcome r;
      {
        kel_test::HandoffDelays delays((uint64_t)threads * 101u);
        r = Close(c, kStartRight, kEndRight, sched.get(), pool.get());
        EXPECT_TRUE(kel_test::HandoffDelays::ranUnits(KEL_COM_HANDOFF_AT_SCHEDULER));
        EXPECT_TRUE(kel_test::HandoffDelays::reachedEveryKind(KEL_COM_HANDOFF_AT_POOL));
      }
      ASSERT_EQ(KEL_COM_OK, r.status);
      EXPECT_EQ(r0.score, r.score);
      EXPECT_EQ(r0.span.x0, r.span.x0);
      EXPECT_EQ(r0.span.x1, r.span.x1);
      EXPECT_TRUE(serial.bytes() == c.bytes());
    }
  }
}

}  // namespace
