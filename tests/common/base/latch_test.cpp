// kel-test-labels: threads
// The count-down latch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/latch.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "tests/common/base/system_blocks.h"

namespace {
struct LatchFixture : ::testing::Test {
  kel_com_MemCtx ctx;
  kel_com_Latch latch;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    ASSERT_EQ(KEL_COM_OK, kel_com_Latch_init(&latch, &ctx));
  }
  void TearDown() override { EXPECT_EQ(KEL_COM_OK, kel_com_Latch_destroy(&latch)); }
  int count() {
    int c = -99;
    EXPECT_EQ(KEL_COM_OK, kel_com_Latch_getCount(&latch, &c));
    return c;
  }
};
}  // namespace

TEST(Latch, WorkSizeIsTheMutexAndTheCondition) {
  EXPECT_EQ(kel_system_blocks::kMutexBytes + kel_system_blocks::kCondBytes, kel_com_Latch_getWorkSize());  // 88 on the phone
}

// Waiters come back only once the count reaches 0, and then all of them.
TEST_F(LatchFixture, ReleasesExactlyAtZero) {
  ASSERT_EQ(KEL_COM_OK, kel_com_Latch_configure(&latch, 2));
  std::atomic<int> released{0}, countSeen{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(KEL_COM_OK, kel_com_Latch_wait(&latch));
      int c = -1;
      kel_com_Latch_getCount(&latch, &c);
      if (c != 0) countSeen.fetch_add(1);
      released.fetch_add(1);
    });
  EXPECT_EQ(KEL_COM_ERROR_TIMEOUT, kel_com_Latch_timedWait(&latch, 5));
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_countDown(&latch));
  EXPECT_EQ(1, count());
  EXPECT_EQ(KEL_COM_ERROR_TIMEOUT, kel_com_Latch_timedWait(&latch, 5));
  EXPECT_EQ(0, released.load());
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_countDown(&latch));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(3, released.load());
  EXPECT_EQ(0, countSeen.load());
  // A third count-down changes nothing.
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_countDown(&latch));
  EXPECT_EQ(0, count());
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_wait(&latch));
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_timedWait(&latch, 0));
}

TEST_F(LatchFixture, ZeroNeverBlocks) {
  ASSERT_EQ(KEL_COM_OK, kel_com_Latch_configure(&latch, 0));
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_wait(&latch));
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_countDown(&latch));
  EXPECT_EQ(0, count());
}

// Many threads count down at once: the count ends at 0, never below, and the
// waiter is released.
TEST_F(LatchFixture, ConcurrentCountDowns) {
  constexpr int kThreads = 8, kEach = 500;
  ASSERT_EQ(KEL_COM_OK, kel_com_Latch_configure(&latch, kThreads * kEach - 100));
  std::thread waiter([&] { EXPECT_EQ(KEL_COM_OK, kel_com_Latch_wait(&latch)); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(KEL_COM_OK, kel_com_Latch_countDown(&latch));
    });
  for (auto& t : threads) t.join();
  waiter.join();
  EXPECT_EQ(0, count());
}

TEST_F(LatchFixture, RefusalsAndReconfiguring) {
  int c;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_configure(&latch, -1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_configure(nullptr, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_init(nullptr, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_getCount(nullptr, &c));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_getCount(&latch, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_wait(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_countDown(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_reset(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Latch_destroy(nullptr));
  // Out of memory for the system mutex: a status, and the latch stays usable.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Latch_configure(&latch, 1));
  ASSERT_EQ(KEL_COM_OK, kel_com_Latch_configure(&latch, 3));
  EXPECT_EQ(3, count());
  // Configuring again replaces the count and the system objects (ASan: no leak).
  ASSERT_EQ(KEL_COM_OK, kel_com_Latch_configure(&latch, 1));
  EXPECT_EQ(1, count());
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_reset(&latch));
  EXPECT_EQ(&ctx, latch.ctx);
  EXPECT_EQ(0, count());
  EXPECT_EQ(KEL_COM_OK, kel_com_Latch_wait(&latch));
}
