// Mutex, condition and thread objects.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/base/mutex.h"
#include "common/base/mutex_testing.h"
#include "common/base/thread.h"
#include "tests/common/base/system_blocks.h"

namespace {

class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx, nullptr, 0); }
  void TearDown() override {
    kel_com_MemTesting_failAfter(0, 0);
    kel_com_CondTesting_setClock(nullptr);
  }
  kel_com_MemCtx ctx;
};

TEST_F(MutexTest, UncreatedObjectsAnswerWithoutTouchingTheSystem) {
  kel_com_Mutex m;
  kel_com_Mutex_init(&m, &ctx);
  int acquired = 7;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Mutex_lock(&m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Mutex_unlock(&m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Mutex_tryLock(&m, &acquired));
  EXPECT_EQ(7, acquired);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Mutex_lock(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Mutex_tryLock(&m, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Mutex_create(nullptr, 0));

  kel_com_Cond c;
  kel_com_Cond_init(&c, &ctx);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_signal(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_broadcast(&c));  // unlike signal
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_wait(&c));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_timedWait(&c, 5));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Cond_create(&c, nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_destroy(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

TEST_F(MutexTest, SizesOfTheSystemBlocks) {
  EXPECT_EQ(kel_system_blocks::kMutexBytes, kel_com_Mutex_getSize(0));
  EXPECT_EQ(0, kel_com_Mutex_getSize(1));
  EXPECT_EQ(-1, kel_com_Mutex_getSize(2));
  EXPECT_EQ(-1, kel_com_Mutex_getSize(-1));
  EXPECT_EQ(kel_system_blocks::kCondBytes, kel_com_Cond_getSize());
  EXPECT_EQ(0, kel_com_Thread_getSize());
}

TEST_F(MutexTest, RecursiveMutexRelocksByOwnerAndIsBusyForOthers) {
  kel_com_Mutex m;
  kel_com_Mutex_init(&m, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_lock(&m));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_lock(&m));
  int acquired = -1;
  kel_com_Status s = 0;
  std::thread([&] { s = kel_com_Mutex_tryLock(&m, &acquired); }).join();
  EXPECT_EQ(KEL_COM_OK, s);
  EXPECT_EQ(0, acquired);
  // One unlock still leaves it held.
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  std::thread([&] { s = kel_com_Mutex_tryLock(&m, &acquired); }).join();
  EXPECT_EQ(0, acquired);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  std::thread([&] {
    s = kel_com_Mutex_tryLock(&m, &acquired);
    if (acquired) kel_com_Mutex_unlock(&m);
  }).join();
  EXPECT_EQ(KEL_COM_OK, s);
  EXPECT_EQ(1, acquired);
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
  EXPECT_EQ(nullptr, m.ctx);  // destroy clears the memory context too
}

TEST_F(MutexTest, SpinMutexTryLockAndRelease) {
  kel_com_Mutex m;
  kel_com_Mutex_init(&m, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 1));
  EXPECT_EQ(nullptr, m.destroy);
  int acquired = -1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_tryLock(&m, &acquired));
  EXPECT_EQ(1, acquired);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_tryLock(&m, &acquired));
  EXPECT_EQ(0, acquired);  // not recursive
  // Release leaves a spin mutex as it was: still held, still usable.
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_release(&m));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_tryLock(&m, &acquired));
  EXPECT_EQ(0, acquired);
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_tryLock(&m, &acquired));
  EXPECT_EQ(1, acquired);
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

TEST_F(MutexTest, UnsupportedKindDestroysTheOldObjectAndLeavesItUncreated) {
  kel_com_Mutex m;
  kel_com_Mutex_init(&m, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Mutex_create(&m, 2));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Mutex_lock(&m));
  EXPECT_EQ(&ctx, m.ctx);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Mutex_create(&m, -1));
  // Release keeps the memory context, so create may follow at once.
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_release(&m));
  EXPECT_EQ(&ctx, m.ctx);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Mutex_lock(&m));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

TEST_F(MutexTest, OutOfMemoryLeavesObjectsUncreated) {
  kel_com_Mutex m;
  kel_com_Mutex_init(&m, &ctx);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Mutex_create(&m, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Mutex_lock(&m));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  kel_com_Cond c;
  kel_com_Cond_init(&c, &ctx);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Cond_create(&c, &m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_signal(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_destroy(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

// Many threads increment one plain counter under the lock: any lost update
// shows as a wrong total (and as a race under ThreadSanitizer).
TEST_F(MutexTest, ExactCounterUnderContention) {
  for (int kind : {0, 1}) {
    kel_com_Mutex m;
    kel_com_Mutex_init(&m, &ctx);
    ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, kind));
    const int kThreads = 8, kIters = 5000;
    long counter = 0;
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < kIters; ++i) {
          if (kel_com_Mutex_lock(&m) != KEL_COM_OK) ++failures;
          ++counter;
          if (kel_com_Mutex_unlock(&m) != KEL_COM_OK) ++failures;
        }
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(0, failures.load()) << "kind " << kind;
    EXPECT_EQ((long)kThreads * kIters, counter) << "kind " << kind;
    EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
  }
}

// ---- condition ----

struct timespec g_fakeNow;
int fakeClock(struct timespec* now) {
  *now = g_fakeNow;
  return 0;
}
int failingClock(struct timespec*) { return -1; }

TEST_F(MutexTest, TimedWaitDeadlineFromTheClockReading) {
  kel_com_Mutex m;
  kel_com_Cond c;
  kel_com_Mutex_init(&m, &ctx);
  kel_com_Cond_init(&c, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_Cond_create(&c, &m));
  struct Case {
    long nowSec, nowNsec;
    int32_t ms;
    long wantSec, wantNsec;
  } cases[] = {
      {5, 900000000, 1500, 7, 400000000},  // carry out of the nanoseconds
      {5, 900000000, -5, 5, 900000000},    // negative taken as 0
      {5, 999999999, 1, 6, 999999},        // carry of a single millisecond
      {10, 0, 999, 10, 999000000},         // no carry
      {10, 0, 2000000000, 2000010, 0},     // whole seconds only
  };
  kel_com_CondTesting_setClock(fakeClock);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_lock(&m));
  for (const Case& k : cases) {
    g_fakeNow.tv_sec = k.nowSec;
    g_fakeNow.tv_nsec = k.nowNsec;
    // A deadline in 1970 has long passed on the real-time clock: the wait
    // expires at once, whatever the milliseconds.
    EXPECT_EQ(KEL_COM_ERROR_TIMEOUT, kel_com_Cond_timedWait(&c, k.ms)) << k.ms;
    struct timespec d = kel_com_CondTesting_lastDeadline();
    EXPECT_EQ(k.wantSec, (long)d.tv_sec) << k.ms;
    EXPECT_EQ(k.wantNsec, (long)d.tv_nsec) << k.ms;
  }
  kel_com_CondTesting_setClock(failingClock);
  EXPECT_EQ(KEL_COM_ERROR_SYSTEM, kel_com_Cond_timedWait(&c, 10));
  kel_com_CondTesting_setClock(nullptr);
  // The real clock: -5 ms expires at once when nobody signals.
  EXPECT_EQ(KEL_COM_ERROR_TIMEOUT, kel_com_Cond_timedWait(&c, -5));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_destroy(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

TEST_F(MutexTest, SignalWakesAWaiter) {
  kel_com_Mutex m;
  kel_com_Cond c;
  kel_com_Mutex_init(&m, &ctx);
  kel_com_Cond_init(&c, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_Cond_create(&c, &m));
  bool ready = false;  // guarded by m
  std::atomic<int> failures{0};
  std::thread waiter([&] {
    if (kel_com_Mutex_lock(&m) != KEL_COM_OK) ++failures;
    while (!ready)
      if (kel_com_Cond_wait(&c) != KEL_COM_OK) ++failures;
    if (kel_com_Mutex_unlock(&m) != KEL_COM_OK) ++failures;
  });
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_lock(&m));
  ready = true;
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_signal(&c));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  waiter.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_broadcast(&c));
  // Recreating first destroys the old system object (no leak under ASan).
  ASSERT_EQ(KEL_COM_OK, kel_com_Cond_create(&c, &m));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_release(&c));
  EXPECT_EQ(&ctx, c.ctx);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_signal(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_destroy(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

// A spin flag is no system mutex: waiting on a condition bound to one must be
// refused rather than hand garbage to the system.
TEST_F(MutexTest, ConditionBoundToSpinMutexRefusesToWait) {
  kel_com_Mutex m;
  kel_com_Cond c;
  kel_com_Mutex_init(&m, &ctx);
  kel_com_Cond_init(&c, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_create(&m, 1));
  ASSERT_EQ(KEL_COM_OK, kel_com_Cond_create(&c, &m));
  ASSERT_EQ(KEL_COM_OK, kel_com_Mutex_lock(&m));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_wait(&c));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Cond_timedWait(&c, 1));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_unlock(&m));
  EXPECT_EQ(KEL_COM_OK, kel_com_Cond_destroy(&c));
  EXPECT_EQ(KEL_COM_OK, kel_com_Mutex_destroy(&m));
}

// ---- thread ----

kel_com_Status returnArg(void* arg) { return (kel_com_Status)(uintptr_t)arg; }

TEST_F(MutexTest, ThreadJoinHandsBackTheFunctionStatus) {
  kel_com_Thread t;
  kel_com_Thread_init(&t, &ctx);
  void* noMemory = (void*)(uintptr_t)KEL_COM_ERROR_NO_MEMORY;

  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Thread_start(&t, nullptr, nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_com_Thread_join(&t));  // nothing started

  ASSERT_EQ(KEL_COM_OK, kel_com_Thread_start(&t, returnArg, noMemory));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Thread_start(&t, returnArg, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Thread_join(&t));

  // After a join the object starts again.
  ASSERT_EQ(KEL_COM_OK, kel_com_Thread_start(&t, returnArg, noMemory));
  int result = 0;
  EXPECT_EQ(KEL_COM_OK, kel_com_Thread_joinResult(&t, &result));
  EXPECT_EQ((int)KEL_COM_ERROR_NO_MEMORY, result);

  // Destroy joins; a failing function leaves the record uncleared.
  ASSERT_EQ(KEL_COM_OK, kel_com_Thread_start(&t, returnArg, noMemory));
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Thread_destroy(&t));
  EXPECT_EQ(&ctx, t.ctx);
  EXPECT_EQ(0u, t.id);
  ASSERT_EQ(KEL_COM_OK, kel_com_Thread_start(&t, returnArg, nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_com_Thread_destroy(&t));
  EXPECT_EQ(nullptr, t.ctx);
  EXPECT_NE(0u, kel_com_Thread_self());
}

}  // namespace
