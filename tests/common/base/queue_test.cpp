// Bounded blocking queue.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/base/mutex_testing.h"
#include "common/base/queue.h"
#include "tests/common/base/system_blocks.h"

namespace {

void* item(uintptr_t v) { return (void*)(v + 1); }  // never NULL
uintptr_t value(void* p) { return (uintptr_t)p - 1; }

int fakeClock(struct timespec* now) {
  now->tv_sec = 100;
  now->tv_nsec = 0;
  return 0;
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Queue_init(&q, &ctx);
  }
  void TearDown() override {
    kel_com_MemTesting_failAfter(0, 0);
    kel_com_CondTesting_setClock(nullptr);
    while (kel_com_Queue_tryPop(&q)) {
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_Queue_destroy(&q));
  }
  kel_com_MemCtx ctx;
  kel_com_Queue q;
};

TEST_F(QueueTest, ArgumentsFiguresAndUnconfiguredQueue) {
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Queue_configure(&q, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Queue_configure(nullptr, 4));
  // 1232 on the phone: the ring and the two lock pairs of its ends.
  EXPECT_EQ(16 * 64 + 2 * (kel_system_blocks::kMutexBytes + kel_system_blocks::kCondBytes) + 32,
            kel_com_Queue_getWorkSize(64));
  EXPECT_EQ(-1, kel_com_Queue_getCapacity(nullptr));
  EXPECT_EQ(-1, kel_com_Queue_getCount(nullptr));
  EXPECT_EQ(0, kel_com_Queue_pushWait(nullptr, item(1)));
  EXPECT_EQ(nullptr, kel_com_Queue_popWait(nullptr));
  EXPECT_EQ(0, kel_com_Queue_tryPush(nullptr, item(1)));
  EXPECT_EQ(nullptr, kel_com_Queue_popTimed(nullptr, 5));
  // Only initialised: nothing goes in or out, even when asked to wait.
  EXPECT_EQ(0, kel_com_Queue_getCapacity(&q));
  EXPECT_EQ(0, kel_com_Queue_pushWait(&q, item(1)));
  EXPECT_EQ(nullptr, kel_com_Queue_popWait(&q));
}

TEST_F(QueueTest, FifoAcrossRingWraps) {
  const int kCap = 3;
  ASSERT_EQ(KEL_COM_OK, kel_com_Queue_configure(&q, kCap));
  EXPECT_EQ(kCap, kel_com_Queue_getCapacity(&q));
  uintptr_t pushed = 0, popped = 0;
  // Varying fill levels, over many more pushes than the ring has nodes.
  for (int round = 0; round < 40; ++round) {
    int n = 1 + round % kCap;
    for (int i = 0; i < n; ++i) ASSERT_EQ(1, kel_com_Queue_tryPush(&q, item(pushed++)));
    EXPECT_EQ(n, kel_com_Queue_getCount(&q));
    for (int i = 0; i < n; ++i) {
      void* p = kel_com_Queue_tryPop(&q);
      ASSERT_NE(nullptr, p);
      ASSERT_EQ(popped++, value(p));
    }
  }
  EXPECT_EQ(0, kel_com_Queue_getCount(&q));
}

TEST_F(QueueTest, FullEmptyNullAndTimeouts) {
  ASSERT_EQ(KEL_COM_OK, kel_com_Queue_configure(&q, 1));
  EXPECT_EQ(nullptr, kel_com_Queue_tryPop(&q));
  EXPECT_EQ(0, kel_com_Queue_tryPush(&q, nullptr));
  EXPECT_EQ(0, kel_com_Queue_getCount(&q));
  EXPECT_EQ(1, kel_com_Queue_tryPush(&q, item(1)));
  EXPECT_EQ(0, kel_com_Queue_tryPush(&q, item(2)));
  EXPECT_EQ(0, kel_com_Queue_pushTimed(&q, item(2), 5));
  EXPECT_EQ(0, kel_com_Queue_pushTimed(&q, item(2), -3));  // negative: no wait
  // Destroy refuses while an item remains, and changes nothing.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Queue_destroy(&q));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Queue_configure(&q, 4));
  EXPECT_EQ(1, kel_com_Queue_getCount(&q));
  EXPECT_EQ(1u, value(kel_com_Queue_popTimed(&q, 5)));
  EXPECT_EQ(1, kel_com_Queue_tryPush(&q, item(3)));
  EXPECT_EQ(3u, value(kel_com_Queue_popWait(&q)));


  // Timed waits sleep until the clock reading plus the time-out. The test
  // clock reads 1970, so each deadline has long passed and the call gives up
  // at once; the deadline it waited for shows the time-out was applied.
  kel_com_CondTesting_setClock(fakeClock);
  EXPECT_EQ(nullptr, kel_com_Queue_popTimed(&q, 20));
  struct timespec d = kel_com_CondTesting_lastDeadline();
  EXPECT_EQ(100, (long)d.tv_sec);
  EXPECT_EQ(20000000L, (long)d.tv_nsec);
  ASSERT_EQ(1, kel_com_Queue_tryPush(&q, item(4)));
  EXPECT_EQ(0, kel_com_Queue_pushTimed(&q, item(5), 1500));
  d = kel_com_CondTesting_lastDeadline();
  EXPECT_EQ(101, (long)d.tv_sec);
  EXPECT_EQ(500000000L, (long)d.tv_nsec);
  EXPECT_EQ(4u, value(kel_com_Queue_tryPop(&q)));
}

// A waiting push is released by a pop on another thread, and a waiting pop by
// a push.
TEST_F(QueueTest, WaitingPushAndPopAreWoken) {
  ASSERT_EQ(KEL_COM_OK, kel_com_Queue_configure(&q, 1));
  ASSERT_EQ(1, kel_com_Queue_tryPush(&q, item(1)));
  int pushed = -1;
  std::thread pusher([&] { pushed = kel_com_Queue_pushWait(&q, item(2)); });
  EXPECT_EQ(1u, value(kel_com_Queue_popWait(&q)));
  EXPECT_EQ(2u, value(kel_com_Queue_popWait(&q)));
  pusher.join();
  EXPECT_EQ(1, pushed);

  void* got = nullptr;
  std::thread popper([&] { got = kel_com_Queue_popTimed(&q, 60000); });
  EXPECT_EQ(1, kel_com_Queue_pushTimed(&q, item(9), 60000));
  popper.join();
  EXPECT_EQ(9u, value(got));
}

// Producers and consumers hammer a small queue with every kind of wait: every
// item arrives exactly once, and each consumer sees each producer's items in
// the order they were pushed.
TEST_F(QueueTest, ManyProducersManyConsumers) {
  const int kProducers = 4, kConsumers = 4, kItems = 5000, kCap = 4;
  ASSERT_EQ(KEL_COM_OK, kel_com_Queue_configure(&q, kCap));
  std::vector<std::atomic<int>> seen(kProducers * kItems);
  for (auto& s : seen) s.store(0);
  std::atomic<int> remaining{kProducers * kItems};
  std::atomic<int> orderErrors{0};
  std::vector<std::thread> ts;
  for (int p = 0; p < kProducers; ++p)
    ts.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        void* it = item((uintptr_t)p * kItems + i);
        switch (i % 3) {
          case 0: kel_com_Queue_pushWait(&q, it); break;
          case 1: while (!kel_com_Queue_tryPush(&q, it)) std::this_thread::yield(); break;
          default: while (!kel_com_Queue_pushTimed(&q, it, 1)) {} break;
        }
      }
    });
  for (int c = 0; c < kConsumers; ++c)
    ts.emplace_back([&, c] {
      std::vector<int> last(kProducers, -1);
      for (int n = 0;; ++n) {
        // Stop once every item is taken; a bounded wait lets a consumer notice.
        if (remaining.load() <= 0) break;
        void* it = (n + c) % 2 ? kel_com_Queue_popTimed(&q, 2) : kel_com_Queue_tryPop(&q);
        if (!it) continue;
        remaining.fetch_sub(1);
        uintptr_t v = value(it);
        int p = (int)(v / kItems), i = (int)(v % kItems);
        seen[v].fetch_add(1);
        if (i <= last[p]) orderErrors.fetch_add(1);
        last[p] = i;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(0, orderErrors.load());
  int wrong = 0;
  for (auto& s : seen) wrong += s.load() != 1;
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(0, kel_com_Queue_getCount(&q));
}

// Blocking waits without limit on both sides: all of them must wake.
TEST_F(QueueTest, BlockingWaitersAllWake) {
  const int kThreads = 4, kItems = 2000;
  ASSERT_EQ(KEL_COM_OK, kel_com_Queue_configure(&q, 2));
  std::atomic<long> sum{0};
  std::vector<std::thread> ts;
  for (int p = 0; p < kThreads; ++p)
    ts.emplace_back([&] {
      for (int i = 0; i < kItems; ++i) kel_com_Queue_pushWait(&q, item(i));
    });
  for (int c = 0; c < kThreads; ++c)
    ts.emplace_back([&] {
      for (int i = 0; i < kItems; ++i) sum.fetch_add((long)value(kel_com_Queue_popWait(&q)));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ((long)kThreads * kItems * (kItems - 1) / 2, sum.load());
}

TEST_F(QueueTest, OutOfMemoryAtConfigureLeavesItUnconfigured) {
  for (int n = 1;; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    kel_com_Status s = kel_com_Queue_configure(&q, 8);
    kel_com_MemTesting_failAfter(0, 0);
    if (s == KEL_COM_OK) break;
    ASSERT_EQ(KEL_COM_ERROR_NO_MEMORY, s) << n;
    EXPECT_EQ(0, kel_com_Queue_getCapacity(&q));
    EXPECT_EQ(0, kel_com_Queue_tryPush(&q, item(1)));
    ASSERT_LT(n, 20);
  }
  EXPECT_EQ(8, kel_com_Queue_getCapacity(&q));
  // Reconfiguring an empty queue rebuilds it.
  ASSERT_EQ(KEL_COM_OK, kel_com_Queue_configure(&q, 2));
  EXPECT_EQ(1, kel_com_Queue_tryPush(&q, item(5)));
  EXPECT_EQ(5u, value(kel_com_Queue_tryPop(&q)));
  EXPECT_EQ(KEL_COM_OK, kel_com_Queue_reset(&q));
  EXPECT_EQ(0, kel_com_Queue_getCapacity(&q));
}

}  // namespace
