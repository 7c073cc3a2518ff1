// Allocation paths of the runtime base: the buffer heap against the system
// heap through the same memory-context calls, the lock-free index pool, and
// the lock-free queue with one and with several threads.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "common/base/heap.h"
#include "common/base/index_pool.h"
#include "common/base/lockfree_queue.h"
#include "common/base/mem.h"

namespace {

// A working set of live blocks replaced one at a time, so that the heap's
// free list holds fragments as it would in use.
void churn(benchmark::State& state, kel_com_MemCtx* ctx) {
  constexpr int kLive = 64;
  std::vector<void*> live(kLive, nullptr);
  uint32_t x = 12345;
  for (auto _ : state) {
    x = x * 1664525u + 1013904223u;
    int k = static_cast<int>(x >> 26);
    kel_com_Mem_free(ctx, live[k]);
    live[k] = kel_com_Mem_malloc(ctx, 16 + (x >> 8) % 512);
    benchmark::DoNotOptimize(live[k]);
  }
  for (void* p : live) kel_com_Mem_free(ctx, p);
}

void BM_SystemHeapChurn(benchmark::State& state) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  churn(state, &ctx);
}
BENCHMARK(BM_SystemHeapChurn);

void BM_BufferHeapChurn(benchmark::State& state) {
  static std::vector<uint8_t> buffer(1 << 20);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_initHeap(&ctx, buffer.data(), buffer.size());
  churn(state, &ctx);
  kel_com_MemCtx_destroyHeap(&ctx);
}
BENCHMARK(BM_BufferHeapChurn);

void BM_IndexPoolAllocFree(benchmark::State& state) {
  static kel_com_IndexPool pool;
  static kel_com_MemCtx ctx;
  if (state.thread_index() == 0) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_IndexPool_init(&pool, &ctx);
    kel_com_IndexPool_create(&pool, 64, 1024);
  }
  for (auto _ : state) {
    void* r = kel_com_IndexPool_alloc(&pool);
    benchmark::DoNotOptimize(r);
    if (r) kel_com_IndexPool_free(&pool, r);
  }
  if (state.thread_index() == 0) kel_com_IndexPool_destroy(&pool);
}
BENCHMARK(BM_IndexPoolAllocFree)->Threads(1)->Threads(4);

void BM_LockFreeQueuePushPop(benchmark::State& state) {
  static kel_com_LockFreeQueue queue;
  static kel_com_MemCtx ctx;
  if (state.thread_index() == 0) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_LockFreeQueue_init(&queue, &ctx);
    kel_com_LockFreeQueue_configure(&queue, 1024);
  }
  int token = 0;
  for (auto _ : state) {
    kel_com_LockFreeQueue_push(&queue, &token);
    benchmark::DoNotOptimize(kel_com_LockFreeQueue_pop(&queue));
  }
  if (state.thread_index() == 0) kel_com_LockFreeQueue_destroy(&queue);
}
BENCHMARK(BM_LockFreeQueuePushPop)->Threads(1)->Threads(4);

}  // namespace
