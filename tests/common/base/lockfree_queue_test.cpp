// kel-test-labels: threads
// The lock-free queue.
#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/base/lockfree_queue.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"

namespace {
void* item(uintptr_t v) { return reinterpret_cast<void*>(v); }

struct QueueFixture : ::testing::Test {
  kel_com_MemCtx ctx;
  kel_com_LockFreeQueue q;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_init(&q, &ctx));
  }
  void TearDown() override { EXPECT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_destroy(&q)); }
};
}  // namespace

TEST(LockFreeQueue, WorkSizes) {
  EXPECT_EQ(12 * 262144 + 12, kel_com_LockFreeQueue_getWorkSize(262144));
  EXPECT_EQ(24, kel_com_LockFreeQueue_getWorkSize(1));
  EXPECT_EQ(-1, kel_com_LockFreeQueue_getWorkSize(0));
  EXPECT_EQ(-1, kel_com_LockFreeQueue_getWorkSize(262145));
}

TEST_F(QueueFixture, CapacityOne) {
  ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_configure(&q, 1));
  EXPECT_EQ(1, kel_com_LockFreeQueue_getCapacity(&q));
  EXPECT_EQ(nullptr, kel_com_LockFreeQueue_pop(&q));
  EXPECT_EQ(1, kel_com_LockFreeQueue_push(&q, item(1)));
  EXPECT_EQ(0, kel_com_LockFreeQueue_push(&q, item(2)));
  EXPECT_EQ(1, kel_com_LockFreeQueue_getCount(&q));
  EXPECT_EQ(item(1), kel_com_LockFreeQueue_pop(&q));
  EXPECT_EQ(1, kel_com_LockFreeQueue_push(&q, item(2)));
  EXPECT_EQ(item(2), kel_com_LockFreeQueue_pop(&q));
  EXPECT_EQ(nullptr, kel_com_LockFreeQueue_pop(&q));
  EXPECT_EQ(0, kel_com_LockFreeQueue_getCount(&q));
}

TEST_F(QueueFixture, OrderKeptWhileNodesAreRecycled) {
  ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_configure(&q, 5));
  uintptr_t pushed = 1, popped = 1;
  // Uneven bursts, so the dummy wanders through every node many times over.
  for (int round = 0; round < 3000; ++round) {
    int pushes = 1 + round % 5, pops = 1 + (round * 7) % 5;
    for (int i = 0; i < pushes; ++i)
      if (kel_com_LockFreeQueue_push(&q, item(pushed))) ++pushed;
    for (int i = 0; i < pops; ++i) {
      void* v = kel_com_LockFreeQueue_pop(&q);
      if (v == nullptr) break;
      ASSERT_EQ(item(popped), v);
      ++popped;
    }
    ASSERT_EQ(static_cast<int32_t>(pushed - popped), kel_com_LockFreeQueue_getCount(&q));
    ASSERT_LE(pushed - popped, 5u);
  }
  EXPECT_GT(pushed, 6000u);
}

TEST_F(QueueFixture, RefusalsAndLifecycle) {
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LockFreeQueue_configure(&q, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LockFreeQueue_configure(&q, 262145));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LockFreeQueue_configure(nullptr, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LockFreeQueue_init(nullptr, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LockFreeQueue_destroy(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_LockFreeQueue_reset(nullptr));
  EXPECT_EQ(-1, kel_com_LockFreeQueue_getCapacity(nullptr));
  EXPECT_EQ(-1, kel_com_LockFreeQueue_getCount(nullptr));
  EXPECT_EQ(0, kel_com_LockFreeQueue_push(nullptr, item(1)));
  EXPECT_EQ(nullptr, kel_com_LockFreeQueue_pop(nullptr));
  // Not configured yet: nothing to push into, nothing to pop.
  EXPECT_EQ(0, kel_com_LockFreeQueue_push(&q, item(1)));
  EXPECT_EQ(nullptr, kel_com_LockFreeQueue_pop(&q));

  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_LockFreeQueue_configure(&q, 4));
  EXPECT_EQ(0, kel_com_LockFreeQueue_push(&q, item(1)));

  ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_configure(&q, 3));
  EXPECT_EQ(0, kel_com_LockFreeQueue_push(&q, nullptr));
  EXPECT_EQ(1, kel_com_LockFreeQueue_push(&q, item(9)));
  // Reconfiguring drops what was queued and frees the old storage (ASan).
  ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_configure(&q, 2));
  EXPECT_EQ(0, kel_com_LockFreeQueue_getCount(&q));
  EXPECT_EQ(nullptr, kel_com_LockFreeQueue_pop(&q));
  EXPECT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_reset(&q));
  EXPECT_EQ(&ctx, q.ctx);
  EXPECT_EQ(0, kel_com_LockFreeQueue_getCapacity(&q));
  ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_configure(&q, 2));
  EXPECT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_destroy(&q));
  EXPECT_EQ(nullptr, q.ctx);
}

// Several producers and consumers through a small queue: every item arrives
// exactly once, and every consumer sees each producer's items in the order
// that producer pushed them.
TEST_F(QueueFixture, ManyProducersAndConsumers) {
  constexpr int kProducers = 4, kConsumers = 4, kEach = 10000;
  ASSERT_EQ(KEL_COM_OK, kel_com_LockFreeQueue_configure(&q, 8));
  std::vector<std::atomic<int>> arrivals(kProducers * kEach);
  std::atomic<int> received{0}, outOfOrder{0};
  auto producer = [&](int p) {
    for (int i = 0; i < kEach; ++i) {
      void* v = item((uintptr_t(p) << 20 | uintptr_t(i)) + 1);
      while (!kel_com_LockFreeQueue_push(&q, v)) std::this_thread::yield();
    }
  };
  auto consumer = [&]() {
    std::vector<int> last(kProducers, -1);
    while (received.load() < kProducers * kEach) {
      void* v = kel_com_LockFreeQueue_pop(&q);
      if (v == nullptr) {
        std::this_thread::yield();
        continue;
      }
      uintptr_t code = reinterpret_cast<uintptr_t>(v) - 1;
      int p = static_cast<int>(code >> 20), i = static_cast<int>(code & 0xFFFFF);
      if (i <= last[p]) outOfOrder.fetch_add(1);
      last[p] = i;
      arrivals[p * kEach + i].fetch_add(1);
      received.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) threads.emplace_back(consumer);
  for (int p = 0; p < kProducers; ++p) threads.emplace_back(producer, p);
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, outOfOrder.load());
  int wrong = 0;
  for (auto& a : arrivals) wrong += a.load() != 1;
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(0, kel_com_LockFreeQueue_getCount(&q));
  EXPECT_EQ(nullptr, kel_com_LockFreeQueue_pop(&q));
}
