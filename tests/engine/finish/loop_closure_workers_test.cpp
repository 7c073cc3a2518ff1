// kel-test-labels: threads slow
// kel-test-libs: kel_opencv
// The loop closure gives the same bytes on any number of workers, also with
// random delays at every hand-off of its warp items, seam-blend items and
// block search.
#include <gtest/gtest.h>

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
    const Outcome r = Close(c, kStartRight, kEndRight, sched.get(), pool.get());
    ASSERT_EQ(KEL_COM_OK, r.status) << threads;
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
