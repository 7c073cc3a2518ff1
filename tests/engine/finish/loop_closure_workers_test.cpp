// kel-test-labels: threads
// kel-test-libs: kel_opencv
// The loop closure gives the same bytes on any number of workers.
#include <gtest/gtest.h>

#include "tests/engine/finish/loop_closure_canvas.h"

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

}  // namespace
