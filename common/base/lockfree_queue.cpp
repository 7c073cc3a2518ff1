// The lock-free queue (the Michael-Scott scheme over an index-named node pool).
// Every shared word is read and written atomically, sequentially consistent.
#include "common/base/lockfree_queue.h"

#include <string.h>

namespace {

constexpr int32_t kMaxCapacity = 262144;
constexpr uint32_t kNilIndex = 0xFFFFFu;

inline uint32_t indexOf(uint32_t link) { return link >> 12; }
inline bool isNil(uint32_t link) { return link >= 0xFFFFF000u; }
// A link word naming `index`, its tag one past the word it replaces.
inline uint32_t successor(uint32_t replaced, uint32_t index) { return (index << 12) | ((replaced + 1) & 0xFFFu); }

inline uint32_t load(const uint32_t* w) { return __atomic_load_n(w, __ATOMIC_SEQ_CST); }
inline void store(uint32_t* w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_SEQ_CST); }
inline bool cas(uint32_t* w, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n(w, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Pops a node from the free stack; kNilIndex when none is left.
uint32_t popFree(kel_com_LockFreeQueue* q) {
  for (;;) {
    uint32_t top = load(&q->freeTop);
    if (isNil(top)) return kNilIndex;
    uint32_t below = indexOf(load(&q->next[indexOf(top)]));
    if (cas(&q->freeTop, top, successor(top, below))) return indexOf(top);
  }
}

void pushFree(kel_com_LockFreeQueue* q, uint32_t n) {
  for (;;) {
    uint32_t top = load(&q->freeTop);
    store(&q->next[n], (indexOf(top) << 12) | (load(&q->next[n]) & 0xFFFu));
    if (cas(&q->freeTop, top, successor(top, n))) return;
  }
}

void releaseStorage(kel_com_LockFreeQueue* q) {
  if (q->storage != NULL) kel_com_Mem_free(q->ctx, q->storage);
  kel_com_MemCtx* ctx = q->ctx;
  memset(q, 0, sizeof(*q));
  q->ctx = ctx;
}

}  // namespace

extern "C" {

int32_t kel_com_LockFreeQueue_getWorkSize(int32_t capacity) {
  if (capacity < 1 || capacity > kMaxCapacity) return -1;
  return 12 * capacity + 12;
}

kel_com_Status kel_com_LockFreeQueue_init(kel_com_LockFreeQueue* queue, kel_com_MemCtx* ctx) {
  if (queue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(queue, 0, sizeof(*queue));
  queue->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_LockFreeQueue_configure(kel_com_LockFreeQueue* queue, int32_t capacity) {
  if (queue == NULL || capacity < 1 || capacity > kMaxCapacity) return KEL_COM_ERROR_BAD_ARGUMENT;
  releaseStorage(queue);
  const size_t nodes = static_cast<size_t>(capacity) + 1;
  const size_t bytes = nodes * (sizeof(void*) + sizeof(uint32_t));
  void* storage = kel_com_Mem_malloc(queue->ctx, bytes);
  if (storage == NULL) return KEL_COM_ERROR_NO_MEMORY;
  memset(storage, 0, bytes);
  queue->capacity = capacity;
  queue->storage = storage;
  queue->slots = static_cast<void**>(storage);
  queue->next = reinterpret_cast<uint32_t*>(queue->slots + nodes);
  store(&queue->freeTop, kNilIndex << 12);
  for (uint32_t n = static_cast<uint32_t>(capacity) + 1; n-- > 0;) pushFree(queue, n);  // node 0 ends on top
  uint32_t dummy = popFree(queue);
  if (dummy == kNilIndex) return KEL_COM_ERROR_BAD_STATE;
  __atomic_store_n(&queue->slots[dummy], nullptr, __ATOMIC_SEQ_CST);
  store(&queue->next[dummy], (kNilIndex << 12) | (load(&queue->next[dummy]) & 0xFFFu));
  store(&queue->head, (dummy << 12) | (load(&queue->head) & 0xFFFu));
  store(&queue->tail, (dummy << 12) | (load(&queue->tail) & 0xFFFu));
  return KEL_COM_OK;
}

kel_com_Status kel_com_LockFreeQueue_destroy(kel_com_LockFreeQueue* queue) {
  if (queue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  releaseStorage(queue);
  queue->ctx = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_com_LockFreeQueue_reset(kel_com_LockFreeQueue* queue) {
  if (queue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  releaseStorage(queue);
  return KEL_COM_OK;
}

int32_t kel_com_LockFreeQueue_getCapacity(const kel_com_LockFreeQueue* queue) {
  return queue == NULL ? -1 : queue->capacity;
}

int32_t kel_com_LockFreeQueue_getCount(const kel_com_LockFreeQueue* queue) {
  return queue == NULL ? -1 : __atomic_load_n(&queue->count, __ATOMIC_SEQ_CST);
}

int kel_com_LockFreeQueue_push(kel_com_LockFreeQueue* queue, void* item) {
  if (queue == NULL || item == NULL || queue->storage == NULL) return 0;
  uint32_t n = popFree(queue);
  if (n == kNilIndex) return 0;
  __atomic_store_n(&queue->slots[n], item, __ATOMIC_SEQ_CST);
  store(&queue->next[n], (kNilIndex << 12) | (load(&queue->next[n]) & 0xFFFu));
  uint32_t t;
  for (;;) {
    t = load(&queue->tail);
    uint32_t f = load(&queue->next[indexOf(t)]);
    if (t != load(&queue->tail)) continue;
    if (!isNil(f)) {  // the tail lags behind: help it on
      cas(&queue->tail, t, successor(t, indexOf(f)));
      continue;
    }
    if (cas(&queue->next[indexOf(t)], f, successor(f, n))) break;
  }
  __atomic_fetch_add(&queue->count, 1, __ATOMIC_SEQ_CST);
  cas(&queue->tail, t, successor(t, n));  // another thread may have moved it already
  return 1;
}

void* kel_com_LockFreeQueue_pop(kel_com_LockFreeQueue* queue) {
  if (queue == NULL || queue->storage == NULL) return NULL;
  uint32_t h;
  void* item;
  for (;;) {
    h = load(&queue->head);
    uint32_t t = load(&queue->tail);
    uint32_t f = load(&queue->next[indexOf(h)]);
    if (h != load(&queue->head)) continue;
    if (isNil(f)) return NULL;
    if (indexOf(h) == indexOf(t)) {  // the tail lags behind: help it on
      cas(&queue->tail, t, successor(t, indexOf(f)));
      continue;
    }
    item = __atomic_load_n(&queue->slots[indexOf(f)], __ATOMIC_SEQ_CST);
    if (cas(&queue->head, h, successor(h, indexOf(f)))) break;
  }
  __atomic_fetch_sub(&queue->count, 1, __ATOMIC_SEQ_CST);
  pushFree(queue, indexOf(h));
  return item;
}

}  // extern "C"
