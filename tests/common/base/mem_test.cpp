// Status codes and the system-heap memory context.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <string.h>

#include <thread>

#include "common/base/heap.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/base/status.h"
#include "common/base/thread.h"

TEST(Status, FailureBitAndConditions) {
  EXPECT_FALSE(kel_com_Status_isFailure(KEL_COM_OK));
  EXPECT_FALSE(kel_com_Status_isFailure(KEL_COM_CANCELLED));
  EXPECT_FALSE(kel_com_Status_isFailure(KEL_COM_NOT_DONE));
  EXPECT_TRUE(kel_com_Status_isFailure(KEL_COM_ERROR_SYSTEM));
  // A combination with a failure code stays a failure.
  EXPECT_TRUE(kel_com_Status_isFailure(KEL_COM_ERROR_TIMEOUT | KEL_COM_CANCELLED));
  // A queue push of a NULL item reports both bits.
  EXPECT_EQ(0x80000003u, KEL_COM_ERROR_BAD_ARGUMENT | KEL_COM_ERROR_BAD_STATE);
}

TEST(Status, NamesOfSingleCodes) {
  EXPECT_STREQ("KEL_COM_OK", kel_com_Status_name(0));
  EXPECT_STREQ("KEL_COM_ERROR_SYSTEM", kel_com_Status_name(0xC0000000u));
  EXPECT_STREQ("KEL_COM_NOT_DONE", kel_com_Status_name(0x10000u));
  EXPECT_EQ(nullptr, kel_com_Status_name(0x80000003u));
}

TEST(MemCtx, InitChainsAllNodesInAddressOrder) {
  kel_com_MemCtx ctx;
  memset(&ctx, 0xA5, sizeof(ctx));
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_init(&ctx, nullptr, 0));
  EXPECT_EQ(nullptr, ctx.reserved);
  EXPECT_EQ(nullptr, ctx.root);
  int n = 0;
  for (kel_com_RegistryNode* p = ctx.freeNodes; p; p = p->left, ++n) {
    ASSERT_LT(n, KEL_COM_MEMCTX_NODES);
    EXPECT_EQ(&ctx.nodes[n], p);
    EXPECT_EQ(nullptr, p->right);
  }
  EXPECT_EQ(KEL_COM_MEMCTX_NODES, n);
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_destroy(&ctx));
}

TEST(MemCtx, SwapExchangesWholeRecords) {
  kel_com_MemCtx a, b;
  kel_com_MemCtx_init(&a, nullptr, 0);
  kel_com_MemCtx_init(&b, nullptr, 0);
  b.root = &b.nodes[3];
  b.freeNodes = &b.nodes[1];
  kel_com_MemCtx_swap(&a, &b);
  // The contents move; links into the registry nodes follow them, so each
  // context only ever names its own nodes.
  EXPECT_EQ(&a.nodes[3], a.root);
  EXPECT_EQ(nullptr, b.root);
  EXPECT_EQ(&a.nodes[1], a.freeNodes);
  EXPECT_EQ(&b.nodes[0], b.freeNodes);
  EXPECT_EQ(&a.nodes[2], a.nodes[1].left);
}

TEST(Mem, MallocFreeAndInjectedFailure) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&ctx, nullptr));
  void* p = kel_com_Mem_malloc(&ctx, 100);
  ASSERT_NE(nullptr, p);
  memset(p, 1, 100);
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_free(&ctx, p));

  kel_com_MemTesting_failAfter(2, 0);
  void* first = kel_com_Mem_malloc(&ctx, 8);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, kel_com_Mem_malloc(&ctx, 8));
  void* third = kel_com_Mem_malloc(&ctx, 8);  // not sticky: allocation works again
  EXPECT_NE(nullptr, third);
  kel_com_Mem_free(&ctx, first);
  kel_com_Mem_free(&ctx, third);
}

// The watch the threaded tests rely on: only the thread that switched it on
// is home; a system-heap allocation or free on any other thread counts, one
// from a heap-backed context or made while the watch is off does not.
TEST(Mem, OffThreadWatchCountsOnlyOtherThreads) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  auto allocFree = [&ctx] { kel_com_Mem_free(&ctx, kel_com_Mem_malloc(&ctx, 32)); };

  kel_com_MemTesting_watchOffThread(1);
  allocFree();
  EXPECT_EQ(0, kel_com_MemTesting_offThreadCount());
  uint64_t other = 0;
  std::thread([&] {
    other = kel_com_Thread_self();
    allocFree();
  }).join();
  EXPECT_EQ(2, kel_com_MemTesting_offThreadCount());  // the malloc and the free
  uint64_t threads[2] = {0, 0};
  long counts[2] = {0, 0};
  ASSERT_EQ(1, kel_com_MemTesting_offThreadUsers(threads, counts, 2));
  EXPECT_EQ(other, threads[0]);
  EXPECT_EQ(2, counts[0]);
  // A block taken on the home thread and given back on another: the free counts.
  void* p = kel_com_Mem_malloc(&ctx, 16);
  std::thread([&] { kel_com_Mem_free(&ctx, p); }).join();
  EXPECT_EQ(3, kel_com_MemTesting_offThreadCount());

  // A heap-backed context never reaches the C allocator.
  alignas(16) static uint8_t buffer[4096];
  kel_com_MemCtx heapCtx;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&heapCtx, buffer, sizeof buffer));
  std::thread([&heapCtx] { kel_com_Mem_free(&heapCtx, kel_com_Mem_malloc(&heapCtx, 32)); }).join();
  EXPECT_EQ(3, kel_com_MemTesting_offThreadCount());

  // Another thread takes the watch over: the former home thread now counts.
  std::thread([] { kel_com_MemTesting_watchOffThread(1); }).join();
  EXPECT_EQ(0, kel_com_MemTesting_offThreadCount());
  allocFree();
  EXPECT_EQ(2, kel_com_MemTesting_offThreadCount());

  kel_com_MemTesting_watchOffThread(0);
  std::thread(allocFree).join();
  EXPECT_EQ(0, kel_com_MemTesting_offThreadCount());
}
