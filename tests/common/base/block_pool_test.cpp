// The block pool, pool handles and the pooled list: block layout and growth,
// shared pools, and a std::list model over random operation sequences.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <random>
#include <set>
#include <vector>

#include "common/base/block_pool.h"
#include "common/base/mem_testing.h"

namespace {

struct BlockPoolTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override { kel_com_MemCtx_init(&ctx, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(BlockPoolTest, BlocksComeLastFirstFromRoundedChunks) {
  kel_com_BlockPool pool;
  kel_com_BlockPool_init(&pool, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_BlockPool_configure(&pool, 0, 20, 5));
  EXPECT_EQ(24, pool.blockSize);
  EXPECT_EQ(5, pool.total);
  // The chunk's first block address is in its header; its last block comes out first.
  const uintptr_t first = addr(static_cast<void**>(pool.chunks)[0]);
  std::vector<void*> got;
  for (int i = 0; i < 5; ++i) got.push_back(kel_com_BlockPool_alloc(&pool));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first + (4 - i) * 24, addr(got[i])) << i;
  EXPECT_EQ(nullptr, kel_com_BlockPool_alloc(&pool));  // not growable
  EXPECT_EQ(5, pool.inUse);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_BlockPool_configure(&pool, 1, 8, 0));
  EXPECT_EQ(24, pool.blockSize);
  EXPECT_EQ(KEL_COM_OK, kel_com_BlockPool_free(&pool, nullptr));
  EXPECT_EQ(5, pool.inUse);
  kel_com_BlockPool_free(&pool, got[2]);
  EXPECT_EQ(got[2], kel_com_BlockPool_alloc(&pool));  // a freed block is the next one out
  for (void* b : got) kel_com_BlockPool_free(&pool, b);
  EXPECT_EQ(0, pool.inUse);
  // Block sizes that cannot hold anything are refused.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_BlockPool_configure(&pool, 1, 0, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_BlockPool_configure(&pool, 0, -8, 4));
  EXPECT_EQ(KEL_COM_OK, kel_com_BlockPool_destroy(&pool));
}

TEST_F(BlockPoolTest, GrowableChunksGrowEightEightThenDouble) {
  kel_com_BlockPool pool;
  kel_com_BlockPool_init(&pool, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_BlockPool_configure(&pool, 1, 8, 0));
  EXPECT_EQ(nullptr, pool.chunks);
  // {blocks handed out, total held afterwards}
  const int totals[][2] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}, {65, 128}};
  std::set<void*> distinct;
  int out = 0;
  for (const auto& t : totals) {
    while (out < t[0]) {
      void* b = kel_com_BlockPool_alloc(&pool);
      ASSERT_NE(nullptr, b);
      ASSERT_TRUE(distinct.insert(b).second);
      ++out;
    }
    EXPECT_EQ(t[1], pool.total) << "after " << t[0];
  }
  // A chunk that cannot be had: NULL, nothing counted.
  while (out < 128) {
    kel_com_BlockPool_alloc(&pool);
    ++out;
  }
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(nullptr, kel_com_BlockPool_alloc(&pool));
  EXPECT_EQ(128, pool.inUse);
  EXPECT_EQ(128, pool.total);
  EXPECT_NE(nullptr, kel_com_BlockPool_alloc(&pool));
  EXPECT_EQ(256, pool.total);
  EXPECT_EQ(KEL_COM_OK, kel_com_BlockPool_destroy(&pool));  // blocks go with their chunks
}

TEST_F(BlockPoolTest, SharedPoolOutlivesItsOwnerHandle) {
  kel_com_PoolRef owner, user;
  kel_com_PoolRef_init(&owner, &ctx);
  kel_com_PoolRef_init(&user, &ctx);
  // Nothing to create: a fixed pool of no blocks.
  EXPECT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&owner, 0, 24, 0));
  EXPECT_EQ(nullptr, owner.pool);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PoolRef_create(&owner, 1, 0, 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&owner, 1, 24, 4));
  ASSERT_NE(nullptr, owner.pool);
  EXPECT_EQ(1, owner.owned);
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_attach(&user, owner.pool));
  EXPECT_EQ(2, owner.pool->refCount);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_BlockPool_destroy(owner.pool));
  EXPECT_EQ(KEL_COM_OK, kel_com_PoolRef_attach(&owner, owner.pool));  // already held: no change
  EXPECT_EQ(2, owner.pool->refCount);
  EXPECT_EQ(1, owner.owned);

  // The owner lets go first: the other handle keeps a working pool, and its
  // release frees it (ASan reports a leak or a use after free otherwise).
  kel_com_List list;
  kel_com_List_init(&list, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_attach(&list.nodes, user.pool));
  int data[3];
  for (int& d : data) ASSERT_NE(nullptr, kel_com_List_insertBefore(&list, &d, nullptr));
  kel_com_PoolRef_destroy(&owner);
  EXPECT_EQ(nullptr, owner.ctx);
  EXPECT_EQ(2, user.pool->refCount);
  EXPECT_EQ(3, user.pool->inUse);
  ASSERT_NE(nullptr, kel_com_List_insertBefore(&list, &data[0], list.head));
  kel_com_PoolRef_release(&user);
  EXPECT_EQ(&ctx, user.ctx);
  EXPECT_EQ(4, list.count);
  kel_com_List_destroy(&list);

  // A pool created without memory for its first chunk starts empty and grows later.
  kel_com_PoolRef ref;
  kel_com_PoolRef_init(&ref, &ctx);
  kel_com_MemTesting_failAfter(2, 0);
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&ref, 1, 24, 16));
  EXPECT_EQ(0, ref.pool->total);
  EXPECT_NE(nullptr, kel_com_BlockPool_alloc(ref.pool));
  EXPECT_EQ(8, ref.pool->total);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_PoolRef_create(&ref, 1, 24, 16));
  EXPECT_EQ(nullptr, ref.pool);
  kel_com_PoolRef_destroy(&ref);
}

void expectListEquals(const kel_com_List& list, const std::list<int*>& model) {
  ASSERT_EQ(static_cast<int32_t>(model.size()), list.count);
  const kel_com_ListNode* n = list.head;
  const kel_com_ListNode* prev = nullptr;
  for (int* d : model) {
    ASSERT_NE(nullptr, n);
    ASSERT_EQ(d, n->data);
    ASSERT_EQ(prev, n->prev);
    prev = n;
    n = n->next;
  }
  ASSERT_EQ(nullptr, n);
  ASSERT_EQ(prev, list.tail);
}

TEST_F(BlockPoolTest, ListMatchesStdListOverRandomOperations) {
  std::mt19937 rng(3);
  kel_com_BlockPool pool;
  kel_com_List_initPool(&pool, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_BlockPool_configure(&pool, 1, sizeof(kel_com_ListNode), 0));
  kel_com_List a, b;
  for (kel_com_List* l : {&a, &b}) {
    kel_com_List_init(l, &ctx);
    kel_com_PoolRef_attach(&l->nodes, &pool);
  }
  std::vector<int> data(64);
  std::list<int*> ma, mb;
  for (int step = 0; step < 100000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    int* d = &data[rng() % data.size()];
    if (op < 45) {
      // Insert before a random element (or at the tail).
      size_t at = rng() % (ma.size() + 1);
      kel_com_ListNode* before = a.head;
      for (size_t i = 0; i < at; ++i) before = before->next;
      kel_com_ListNode* n = kel_com_List_insertBefore(&a, d, before);
      ASSERT_NE(nullptr, n);
      ASSERT_EQ(d, n->data);
      ma.insert(std::next(ma.begin(), static_cast<long>(at)), d);
    } else if (op < 90) {
      kel_com_ListNode* n = kel_com_List_find(&a, d);
      auto it = std::find(ma.begin(), ma.end(), d);
      ASSERT_EQ(it != ma.end(), n != nullptr);
      if (n) {
        ASSERT_EQ(KEL_COM_OK, kel_com_List_unlink(&a, n));
        ma.erase(it);
      }
    } else if (op < 98) {
      ASSERT_EQ(KEL_COM_OK, kel_com_List_swap(&a, &b));
      ma.swap(mb);
    } else {
      ASSERT_EQ(KEL_COM_OK, kel_com_List_removeAll(&a));
      ma.clear();
    }
    ASSERT_NO_FATAL_FAILURE(expectListEquals(a, ma)) << step;
    ASSERT_EQ(a.count + b.count, pool.inUse);
  }
  ASSERT_NO_FATAL_FAILURE(expectListEquals(b, mb));
  kel_com_List_destroy(&a);
  kel_com_List_clear(&b);
  EXPECT_EQ(0, pool.inUse);
  EXPECT_EQ(0, pool.refCount);
  EXPECT_EQ(KEL_COM_OK, kel_com_BlockPool_destroy(&pool));
}

TEST_F(BlockPoolTest, ListEdgesAndExhaustion) {
  kel_com_List list;
  kel_com_List_init(&list, &ctx);
  int x, y, z;
  EXPECT_EQ(nullptr, kel_com_List_insertBefore(&list, &x, nullptr));  // no pool yet
  // A pool with blocks too small for a node is refused rather than overrun.
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&list.nodes, 1, 16, 2));
  EXPECT_EQ(nullptr, kel_com_List_insertBefore(&list, &x, nullptr));
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&list.nodes, 0, 24, 2));
  kel_com_ListNode* nx = kel_com_List_insertBefore(&list, &x, nullptr);
  ASSERT_NE(nullptr, nx);
  kel_com_ListNode* ny = kel_com_List_insertBefore(&list, &y, nx);  // before the head: new head
  EXPECT_EQ(ny, list.head);
  EXPECT_EQ(nullptr, ny->prev);
  EXPECT_EQ(nx, list.tail);
  EXPECT_EQ(nullptr, kel_com_List_insertBefore(&list, &z, nullptr));  // exhausted
  EXPECT_EQ(2, list.count);
  EXPECT_EQ(ny, list.head);
  EXPECT_EQ(nx, list.tail);
  EXPECT_EQ(nullptr, nx->next);
  kel_com_List_unlink(&list, ny);
  kel_com_List_unlink(&list, nx);
  EXPECT_EQ(nullptr, list.head);
  EXPECT_EQ(nullptr, list.tail);
  EXPECT_EQ(0, list.count);

  // Swapping lists on different pools keeps every node with its own pool.
  kel_com_List other;
  kel_com_List_init(&other, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&other.nodes, 1, 24, 0));
  ASSERT_NE(nullptr, kel_com_List_insertBefore(&other, &z, nullptr));
  ASSERT_NE(nullptr, kel_com_List_insertBefore(&list, &x, nullptr));
  kel_com_BlockPool* listPool = list.nodes.pool;
  kel_com_List_swap(&list, &other);
  EXPECT_EQ(&z, list.head->data);
  EXPECT_EQ(listPool, other.nodes.pool);
  EXPECT_EQ(1, listPool->inUse);
  kel_com_List_destroy(&list);
  kel_com_List_destroy(&other);
}

}  // namespace
