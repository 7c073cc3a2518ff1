// kel-test-labels: threads
// The buffer heap shared by several threads through a heap-backed context.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <thread>
#include <vector>

#include "common/base/heap.h"
#include "common/base/mem.h"

// Each thread keeps a few blocks of its own filled with its own byte; the
// spin flag must keep the tags and the free list whole, and no block may be
// handed to two threads (the fill would then be overwritten).
TEST(HeapThreads, ConcurrentAllocAndFreeKeepTheHeapWhole) {
  constexpr uint32_t kSize = 256 * 1024;
  constexpr int kThreads = 6, kSteps = 3000;
  static uint8_t storage[kSize + 16];
  uint8_t* buffer = storage + (16 - reinterpret_cast<uintptr_t>(storage) % 16) % 16;
  kel_com_MemCtx ctx;
  ASSERT_EQ(KEL_COM_OK, kel_com_MemCtx_initHeap(&ctx, buffer, kSize));
  const uint32_t largest0 = kel_com_Heap_getLargestFree(ctx.reserved);
  std::vector<int> corrupted(kThreads, 0);
  auto worker = [&](int id) {
    std::mt19937 rng(id + 1);
    struct Held {
      uint8_t* p;
      uint32_t n;
    };
    std::vector<Held> held;
    auto intact = [&](const Held& h) {
      for (uint32_t i = 0; i < h.n; ++i)
        if (h.p[i] != id + 1) return false;
      return true;
    };
    for (int step = 0; step < kSteps; ++step) {
      if (held.size() < 8 && rng() % 2 == 0) {
        uint32_t n = 1 + rng() % 600;
        uint8_t* p = static_cast<uint8_t*>(kel_com_Mem_malloc(&ctx, n));
        if (p == nullptr) continue;
        memset(p, id + 1, n);
        held.push_back({p, n});
      } else if (!held.empty()) {
        size_t k = rng() % held.size();
        if (!intact(held[k])) ++corrupted[id];
        kel_com_Mem_free(&ctx, held[k].p);
        held.erase(held.begin() + k);
      }
    }
    for (const Held& h : held) {
      if (!intact(h)) ++corrupted[id];
      kel_com_Mem_free(&ctx, h.p);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, corrupted[t]) << "thread " << t;
  EXPECT_EQ(1, kel_com_Heap_check(ctx.reserved));
  EXPECT_EQ(0u, kel_com_Heap_getUsed(ctx.reserved));
  EXPECT_EQ(largest0, kel_com_Heap_getLargestFree(ctx.reserved));
  EXPECT_EQ(KEL_COM_OK, kel_com_MemCtx_destroyHeap(&ctx));
}
