// The system-heap memory context and the library's two allocation calls.
#include "common/base/mem.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "common/base/mem_testing.h"

namespace {
// Fault injection for tests: countdown to the allocation that fails.
std::atomic<int> g_failCountdown{0};
std::atomic<int> g_failSticky{0};
std::atomic<long> g_allocCount{0};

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
  kel_com_MemCtx t;
  memcpy(&t, a, sizeof(t));
  memcpy(a, b, sizeof(t));
  memcpy(b, &t, sizeof(t));
}

void* kel_com_Mem_malloc(kel_com_MemCtx* ctx, size_t size) {
  (void)ctx;
  g_allocCount.fetch_add(1, std::memory_order_relaxed);
  if (injectFailure()) return NULL;
  return malloc(size);
}

kel_com_Status kel_com_Mem_free(kel_com_MemCtx* ctx, void* pointer) {
  (void)ctx;
  free(pointer);
  return KEL_COM_OK;
}

void kel_com_MemTesting_failAfter(int n, int sticky) {
  g_failSticky.store(sticky ? 1 : 0, std::memory_order_relaxed);
  g_failCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

long kel_com_MemTesting_allocCount(void) { return g_allocCount.load(std::memory_order_relaxed); }

}  // extern "C"
