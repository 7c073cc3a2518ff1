// Containers, digests and the random generator: appends stay amortised
// constant, pooled nodes avoid a heap call each, and the throughput of the
// digests and draws.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "common/base/array.h"
#include "common/base/avl_set.h"
#include "common/base/block_pool.h"
#include "common/base/deque.h"
#include "common/base/digest.h"
#include "common/base/heaps.h"
#include "common/base/random.h"
#include "common/base/rbtree.h"

namespace {

kel_com_MemCtx* context() {
  static kel_com_MemCtx ctx;
  static bool ready = (kel_com_MemCtx_init(&ctx, nullptr, 0), true);
  (void)ready;
  return &ctx;
}

// n appends of 48-byte records (the engine core's element size); time per
// append should not grow with n.
void BM_ArrayPushBack(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  unsigned char record[48] = {};
  for (auto _ : state) {
    kel_com_Array a;
    kel_com_Array_init(&a, context(), sizeof(record));
    for (int32_t i = 0; i < n; ++i) kel_com_Array_pushBack(&a, record);
    benchmark::DoNotOptimize(a.items);
    kel_com_Array_destroy(&a);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArrayPushBack)->Range(64, 1 << 16);

void BM_DequeQueue(benchmark::State& state) {
  kel_com_Deque d;
  kel_com_Deque_init(&d, context(), sizeof(int32_t));
  int32_t v = 0;
  for (int i = 0; i < 100; ++i) kel_com_Deque_pushBack(&d, &v);
  for (auto _ : state) {
    kel_com_Deque_pushBack(&d, &v);
    kel_com_Deque_popFront(&d);
  }
  kel_com_Deque_destroy(&d);
}
BENCHMARK(BM_DequeQueue);

void BM_IntHeapPushPop(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  kel_com_Random rng;
  kel_com_Random_init(&rng, context());
  kel_com_Random_seed(&rng, 1);
  std::vector<int32_t> values(n);
  for (int32_t& v : values) v = static_cast<int32_t>(kel_com_Random_nextU32(&rng));
  kel_com_IntHeap h;
  kel_com_IntHeap_init(&h, context());
  for (auto _ : state) {
    for (int32_t v : values) kel_com_IntHeap_push(&h, v);
    while (h.count > 0) benchmark::DoNotOptimize(kel_com_IntHeap_popMax(&h));
  }
  kel_com_IntHeap_destroy(&h);
  kel_com_Random_destroy(&rng);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IntHeapPushPop)->Range(1 << 10, 1 << 16);

void BM_SortedSetInsertErase(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  kel_com_SortedSet set;
  kel_com_SortedSet_init(&set, context(), sizeof(int32_t));
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) {
      int32_t k = (i * 7919) % n;
      kel_com_SortedSet_insert(&set, &k);
    }
    for (int32_t i = 0; i < n; ++i) kel_com_SortedSet_erase(&set, &i);
  }
  kel_com_SortedSet_destroy(&set);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortedSetInsertErase)->Range(1 << 10, 1 << 14);

// Tree-set nodes come from one growing pool: a heap call per chunk only.
void BM_TreeSetInsertErase(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<int32_t> keys(n);
  for (int32_t i = 0; i < n; ++i) keys[i] = (i * 7919) % n;
  kel_com_TreeSet set;
  kel_com_TreeSet_init(&set, context());
  kel_com_PoolRef_create(&set.nodes, 1, sizeof(kel_com_TreeSetNode), 0);
  set.compare = [](const void* a, const void* b) -> int32_t {
    return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
  };
  for (auto _ : state) {
    for (int32_t& k : keys) kel_com_TreeSet_insert(&set, &k);
    kel_com_TreeSet_removeAll(&set);
  }
  kel_com_TreeSet_destroy(&set);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TreeSetInsertErase)->Range(1 << 10, 1 << 14);

void BM_Digest(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  std::vector<unsigned char> data(1 << 16, 0x5A);
  unsigned char out[64];
  for (auto _ : state) {
    kel_com_Digest_compute(context(), nullptr, type, out, 64, data.data(), data.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Digest)->DenseRange(0, 7);

void BM_RandomNextU32(benchmark::State& state) {
  kel_com_Random rng;
  kel_com_Random_init(&rng, context());
  kel_com_Random_seed(&rng, 1);
  for (auto _ : state) benchmark::DoNotOptimize(kel_com_Random_nextU32(&rng));
  kel_com_Random_destroy(&rng);
}
BENCHMARK(BM_RandomNextU32);

}  // namespace
