// kel-test-labels: threads
// The lock-free index pool.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/base/index_pool.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"

namespace {
struct PoolFixture : ::testing::Test {
  kel_com_MemCtx ctx;
  kel_com_IndexPool pool;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_init(&pool, &ctx));
  }
  void TearDown() override { EXPECT_EQ(KEL_COM_OK, kel_com_IndexPool_destroy(&pool)); }
};
}  // namespace

TEST(IndexPool, WorkSizes) {
  struct Case {
    int32_t elementSize, count, expected;
  } cases[] = {
      {1, 10, 40},         {4, 1, 4},        {24, 3, 72},          {8, 262144, 8 * 262144},
      {0, 10, -1},         {-4, 10, -1},     {4, 0, -1},           {4, 262145, -1},
      {16384, 131072, -1},  // 2^31 bytes: beyond a signed 32-bit size
      {8191, 262144, 8191 * 262144},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, kel_com_IndexPool_getWorkSize(c.elementSize, c.count)) << c.elementSize << " x " << c.count;
}

TEST_F(PoolFixture, RecordsComeInAddressOrderAndAFreedOneComesBack) {
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_create(&pool, 1, 5));
  EXPECT_EQ(4, pool.elementSize);  // raised to hold the link
  uint8_t* r[5];
  for (int i = 0; i < 5; ++i) {
    r[i] = static_cast<uint8_t*>(kel_com_IndexPool_alloc(&pool));
    ASSERT_EQ(pool.items + 4 * i, r[i]);
  }
  EXPECT_EQ(nullptr, kel_com_IndexPool_alloc(&pool));
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexPool_free(&pool, r[1]));
  EXPECT_EQ(r[1], kel_com_IndexPool_alloc(&pool));
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexPool_free(&pool, r[3]));
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexPool_free(&pool, r[0]));
  EXPECT_EQ(r[0], kel_com_IndexPool_alloc(&pool));  // last in, first out
  EXPECT_EQ(r[3], kel_com_IndexPool_alloc(&pool));
}

TEST_F(PoolFixture, IndicesOfOddElementSizes) {
  // The reciprocal turns every record's offset back into its index.
  for (int32_t size : {3, 5, 7, 12, 24, 100, 4095, 65537}) {
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_create(&pool, size, 300));
    std::vector<void*> taken;
    for (int i = 0; i < 300; ++i) taken.push_back(kel_com_IndexPool_alloc(&pool));
    for (int i = 299; i >= 0; --i) ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_free(&pool, taken[i]));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(taken[i], kel_com_IndexPool_alloc(&pool)) << size << " #" << i;
  }
}

TEST_F(PoolFixture, BadArgumentsAndForeignRecords) {
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_create(&pool, 4, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_create(&pool, 4, 262145));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_create(&pool, 0, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_create(nullptr, 4, 4));
  EXPECT_EQ(nullptr, kel_com_IndexPool_alloc(&pool));  // never created
  EXPECT_EQ(nullptr, kel_com_IndexPool_alloc(nullptr));
  int outside;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_free(&pool, &outside));
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_create(&pool, 8, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_free(&pool, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_free(nullptr, pool.items));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_free(&pool, &outside));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_free(&pool, pool.items + 4));   // inside a record
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_free(&pool, pool.items + 32));  // one past the end
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_init(nullptr, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_release(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexPool_destroy(nullptr));
}

TEST_F(PoolFixture, LargestCountAndOutOfMemory) {
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_create(&pool, 4, 262144));
  void* last = nullptr;
  for (int i = 0; i < 262144; ++i) last = kel_com_IndexPool_alloc(&pool);
  EXPECT_EQ(pool.items + 4 * 262143, last);
  EXPECT_EQ(nullptr, kel_com_IndexPool_alloc(&pool));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_IndexPool_create(&pool, 4, 16));
  EXPECT_EQ(nullptr, kel_com_IndexPool_alloc(&pool));
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_create(&pool, 4, 16));
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexPool_release(&pool));
  EXPECT_EQ(nullptr, pool.items);
  EXPECT_EQ(&ctx, pool.ctx);
  EXPECT_EQ(nullptr, kel_com_IndexPool_alloc(&pool));
}

// Threads take and give back records as fast as they can; each record carries
// an owner word that a taker claims with an exchange. Two holders of one
// record at once would find it already claimed.
TEST_F(PoolFixture, NeverHandsOneRecordToTwoThreads) {
  constexpr int kRecords = 6, kThreads = 8, kRounds = 20000;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_create(&pool, 16, kRecords));
  for (int i = 0; i < kRecords; ++i) memset(pool.items + 16 * i + 8, 0, 4);
  std::atomic<int> doubleOwned{0}, taken{0};
  auto worker = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      uint8_t* r = static_cast<uint8_t*>(kel_com_IndexPool_alloc(&pool));
      if (r == nullptr) continue;
      // Bytes 0-3 belong to the pool while the record is free; 8-11 are ours.
      int32_t* owner = reinterpret_cast<int32_t*>(r + 8);
      if (__atomic_exchange_n(owner, id + 1, __ATOMIC_ACQ_REL) != 0) doubleOwned.fetch_add(1);
      taken.fetch_add(1, std::memory_order_relaxed);
      if (__atomic_exchange_n(owner, 0, __ATOMIC_ACQ_REL) != id + 1) doubleOwned.fetch_add(1);
      ASSERT_EQ(KEL_COM_OK, kel_com_IndexPool_free(&pool, r));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, doubleOwned.load());
  EXPECT_GT(taken.load(), kRounds);
  // Every record is back exactly once.
  std::vector<void*> all;
  for (void* r; (r = kel_com_IndexPool_alloc(&pool)) != nullptr;) all.push_back(r);
  ASSERT_EQ(static_cast<size_t>(kRecords), all.size());
  std::sort(all.begin(), all.end());
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(pool.items + 16 * i, all[i]);
}
