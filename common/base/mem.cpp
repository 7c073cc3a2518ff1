// The memory context and the library's two allocation calls, which draw from
// the system heap or from the context's own buffer heap.
#include "common/base/mem.h"

#include "common/base/heap.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "common/base/mem_testing.h"
#include "common/base/thread.h"

namespace {
// Fault injection for tests: countdown to the allocation that fails.
std::atomic<int> g_failCountdown{0};
std::atomic<int> g_failSticky{0};
std::atomic<long> g_allocCount{0};
std::atomic<int> g_watchOffThread{0};
std::atomic<long> g_offThreadCount{0};
// The home thread is named by the address of its own copy of a thread-local
// byte: one thread at a time is home, so a thread that switched the watch on
// earlier counts as any other once another thread has taken its place.
thread_local char t_threadMark;
std::atomic<const void*> g_homeThread{nullptr};

// The threads the watch counted, each with its own count: a slot is claimed
// by the first use of a thread; uses beyond the table's threads are counted
// in the total only.
constexpr int kWatchedThreads = 32;
struct ThreadUse {
  std::atomic<kel_com_ThreadId> thread{0};
  std::atomic<long> count{0};
};
ThreadUse g_threadUses[kWatchedThreads];

void noteThreadUse() {
  const kel_com_ThreadId self = kel_com_Thread_self();
  for (ThreadUse& u : g_threadUses) {
    kel_com_ThreadId seen = u.thread.load(std::memory_order_relaxed);
    if (seen == 0 && u.thread.compare_exchange_strong(seen, self, std::memory_order_relaxed)) seen = self;
    if (seen == self) {
      u.count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

inline void noteSystemHeapUse() {
  if (g_watchOffThread.load(std::memory_order_relaxed) != 0 &&
      g_homeThread.load(std::memory_order_relaxed) != &t_threadMark) {
    g_offThreadCount.fetch_add(1, std::memory_order_relaxed);
    noteThreadUse();
  }
}

// A context is heap-backed when its reserved word names its own heap; a
// context that was never initialised (or was copied elsewhere) never matches,
// so it falls back to the system heap instead of a stray heap pointer.
inline kel_com_Heap* heapOf(kel_com_MemCtx* ctx) {
  return (ctx != NULL && ctx->reserved == &ctx->heap) ? ctx->reserved : NULL;
}

template <typename T>
T* rebase(T* p, const void* from, const void* to, size_t length) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), f = reinterpret_cast<uintptr_t>(from);
  if (a < f || a >= f + length) return p;
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(to) + (a - f));
}

// After a byte-wise exchange every pointer that named the other record's
// registry nodes or heap header must name this record's own again.
void repointAfterSwap(kel_com_MemCtx* self, kel_com_MemCtx* other) {
  const size_t span = sizeof(self->nodes);
  self->freeNodes = rebase(self->freeNodes, other->nodes, self->nodes, span);
  self->root = rebase(self->root, other->nodes, self->nodes, span);
  for (kel_com_RegistryNode& n : self->nodes) {
    n.left = rebase(n.left, other->nodes, self->nodes, span);
    n.right = rebase(n.right, other->nodes, self->nodes, span);
    uintptr_t bits = n.parentLink & 3u;
    auto* parent = reinterpret_cast<kel_com_RegistryNode*>(n.parentLink & ~uintptr_t(3));
    n.parentLink = reinterpret_cast<uintptr_t>(rebase(parent, other->nodes, self->nodes, span)) | bits;
  }
  if (self->reserved == &other->heap) self->reserved = &self->heap;
  kel_com_Heap* h = &self->heap;
  if (h->freeHead.next == &other->heap.freeHead) {
    h->freeHead.next = h->freeHead.prev = &h->freeHead;  // empty free list
  } else if (h->first != NULL) {
    h->freeHead.next->prev = &h->freeHead;
    h->freeHead.prev->next = &h->freeHead;
  }
}

bool injectFailure() {
  int n = g_failCountdown.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  if (n == 1) {
    if (!g_failSticky.load(std::memory_order_relaxed)) g_failCountdown.store(0, std::memory_order_relaxed);
    return true;
  }
  g_failCountdown.compare_exchange_strong(n, n - 1, std::memory_order_relaxed);
  return false;
}
}  // namespace

extern "C" {

kel_com_Status kel_com_MemCtx_init(kel_com_MemCtx* ctx, void* buffer, size_t size) {
  (void)buffer;
  (void)size;
  memset(ctx, 0, sizeof(*ctx));
  for (int i = 0; i + 1 < KEL_COM_MEMCTX_NODES; ++i) ctx->nodes[i].left = &ctx->nodes[i + 1];
  ctx->freeNodes = &ctx->nodes[0];
  return KEL_COM_OK;
}

kel_com_Status kel_com_MemCtx_destroy(kel_com_MemCtx* ctx) {
  (void)ctx;
  return KEL_COM_OK;
}

void kel_com_MemCtx_swap(kel_com_MemCtx* a, kel_com_MemCtx* b) {
  if (a == b) return;
  kel_com_MemCtx t;
  memcpy(&t, a, sizeof(t));
  memcpy(a, b, sizeof(t));
  memcpy(b, &t, sizeof(t));
  repointAfterSwap(a, b);
  repointAfterSwap(b, a);
}

void* kel_com_Mem_malloc(kel_com_MemCtx* ctx, size_t size) {
  g_allocCount.fetch_add(1, std::memory_order_relaxed);
  if (injectFailure()) return NULL;
  if (kel_com_Heap* heap = heapOf(ctx)) {
    if (size > 0xFFFFFFFFu) return NULL;
    return kel_com_Heap_alloc(heap, static_cast<uint32_t>(size));
  }
  noteSystemHeapUse();
  return malloc(size);
}

kel_com_Status kel_com_Mem_free(kel_com_MemCtx* ctx, void* pointer) {
  if (kel_com_Heap* heap = heapOf(ctx)) return kel_com_Heap_free(heap, pointer);
  if (pointer != NULL) noteSystemHeapUse();
  free(pointer);
  return KEL_COM_OK;
}

void kel_com_MemTesting_failAfter(int n, int sticky) {
  g_failSticky.store(sticky ? 1 : 0, std::memory_order_relaxed);
  g_failCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

long kel_com_MemTesting_allocCount(void) { return g_allocCount.load(std::memory_order_relaxed); }

void kel_com_MemTesting_watchOffThread(int on) {
  g_watchOffThread.store(0, std::memory_order_relaxed);
  g_offThreadCount.store(0, std::memory_order_relaxed);
  for (ThreadUse& u : g_threadUses) {
    u.thread.store(0, std::memory_order_relaxed);
    u.count.store(0, std::memory_order_relaxed);
  }
  g_homeThread.store(&t_threadMark, std::memory_order_relaxed);
  if (on) g_watchOffThread.store(1, std::memory_order_relaxed);
}

long kel_com_MemTesting_offThreadCount(void) { return g_offThreadCount.load(std::memory_order_relaxed); }

int kel_com_MemTesting_offThreadUsers(uint64_t* threads, long* counts, int capacity) {
  int n = 0;
  for (const ThreadUse& u : g_threadUses) {
    const kel_com_ThreadId t = u.thread.load(std::memory_order_relaxed);
    if (t == 0) break;
    if (n < capacity) {
      threads[n] = t;
      counts[n] = u.count.load(std::memory_order_relaxed);
    }
    ++n;
  }
  return n;
}

}  // extern "C"
