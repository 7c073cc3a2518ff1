// Bounded blocking queue: a linked list with a dummy node whose nodes come
// from a ring allocated once; pushers and poppers have separate locks and
// meet only in the atomic count.
#include "common/base/queue.h"

#include <string.h>

namespace {

static_assert(sizeof(kel_com_QueueNode) == 16, "a node is two pointers");

kel_com_QueueNode* takeRingNode(kel_com_Queue* q) {
  int32_t i = q->ringIndex.load(std::memory_order_relaxed);
  for (;;) {
    int32_t nextIndex = i > q->capacity ? 0 : i + 1;
    if (q->ringIndex.compare_exchange_weak(i, nextIndex, std::memory_order_relaxed)) break;
  }
  return &q->nodes[i];
}

// Waits on cond by the time-out rules; false when the caller gives up.
bool waitFor(kel_com_Cond* cond, int32_t timeoutMs) {
  if (timeoutMs == 0) return false;
  kel_com_Status s = timeoutMs > 0 ? kel_com_Cond_timedWait(cond, timeoutMs) : kel_com_Cond_wait(cond);
  return s == KEL_COM_OK;
}

void initParts(kel_com_Queue* q, kel_com_MemCtx* ctx) {
  memset(static_cast<void*>(q), 0, sizeof(*q));
  q->ctx = ctx;
  kel_com_Mutex_init(&q->pushLock, ctx);
  kel_com_Mutex_init(&q->popLock, ctx);
  kel_com_Cond_init(&q->notFull, ctx);
  kel_com_Cond_init(&q->notEmpty, ctx);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Queue_init(kel_com_Queue* queue, kel_com_MemCtx* ctx) {
  if (queue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  initParts(queue, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Queue_configure(kel_com_Queue* queue, int32_t capacity) {
  if (queue == NULL || capacity < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx* ctx = queue->ctx;
  kel_com_Status s = kel_com_Queue_destroy(queue);
  if (s != KEL_COM_OK) return s;
  initParts(queue, ctx);
  if ((s = kel_com_Mutex_create(&queue->pushLock, KEL_COM_MUTEX_RECURSIVE)) != KEL_COM_OK ||
      (s = kel_com_Mutex_create(&queue->popLock, KEL_COM_MUTEX_RECURSIVE)) != KEL_COM_OK ||
      (s = kel_com_Cond_create(&queue->notFull, &queue->pushLock)) != KEL_COM_OK ||
      (s = kel_com_Cond_create(&queue->notEmpty, &queue->popLock)) != KEL_COM_OK) {
    kel_com_Queue_destroy(queue);
    initParts(queue, ctx);
    return s;
  }
  size_t bytes = 16 * (size_t)capacity + 32;
  queue->nodes = static_cast<kel_com_QueueNode*>(kel_com_Mem_malloc(ctx, bytes));
  if (queue->nodes == NULL) {
    kel_com_Queue_destroy(queue);
    initParts(queue, ctx);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  memset(queue->nodes, 0, bytes);
  queue->capacity = capacity;
  kel_com_QueueNode* dummy = takeRingNode(queue);
  queue->head = queue->tail = dummy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Queue_destroy(kel_com_Queue* queue) {
  if (queue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (queue->head != queue->tail) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Status s;
  if ((s = kel_com_Cond_destroy(&queue->notFull)) != KEL_COM_OK ||
      (s = kel_com_Cond_destroy(&queue->notEmpty)) != KEL_COM_OK ||
      (s = kel_com_Mutex_destroy(&queue->pushLock)) != KEL_COM_OK ||
      (s = kel_com_Mutex_destroy(&queue->popLock)) != KEL_COM_OK)
    return s;
  kel_com_Mem_free(queue->ctx, queue->nodes);
  memset(static_cast<void*>(queue), 0, sizeof(*queue));
  return KEL_COM_OK;
}

kel_com_Status kel_com_Queue_reset(kel_com_Queue* queue) {
  if (queue == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx* ctx = queue->ctx;
  kel_com_Status s = kel_com_Queue_destroy(queue);
  if (s != KEL_COM_OK) return s;
  initParts(queue, ctx);
  return KEL_COM_OK;
}

int kel_com_Queue_push(kel_com_Queue* queue, void* item, int32_t timeoutMs) {
  if (queue == NULL || item == NULL) return 0;
  if (kel_com_Mutex_lock(&queue->pushLock) != KEL_COM_OK) return 0;
  bool linked = false, ok = true;
  int32_t old = -1;
  // An unconfigured queue has capacity 0 and so is always full.
  while (queue->count.load() >= queue->capacity) {
    if (queue->capacity == 0 || !waitFor(&queue->notFull, timeoutMs)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    kel_com_QueueNode* node = takeRingNode(queue);
    node->item = item;
    node->next = NULL;
    queue->tail->next = node;
    queue->tail = node;
    linked = true;
    old = queue->count.fetch_add(1);
    // Cascade: wake one further pusher while there is room.
    if (old + 1 < queue->capacity && kel_com_Cond_signal(&queue->notFull) != KEL_COM_OK) ok = false;
  }
  if (kel_com_Mutex_unlock(&queue->pushLock) != KEL_COM_OK) ok = false;
  if (linked && old == 0) {
    if (kel_com_Mutex_lock(&queue->popLock) != KEL_COM_OK) return 0;
    if (kel_com_Cond_signal(&queue->notEmpty) != KEL_COM_OK) ok = false;
    if (kel_com_Mutex_unlock(&queue->popLock) != KEL_COM_OK) ok = false;
  }
  return linked && ok ? 1 : 0;
}

void* kel_com_Queue_pop(kel_com_Queue* queue, int32_t timeoutMs) {
  if (queue == NULL) return NULL;
  if (kel_com_Mutex_lock(&queue->popLock) != KEL_COM_OK) return NULL;
  void* item = NULL;
  bool ok = true;
  int32_t old = -1;
  while (queue->count.load() <= 0) {
    if (queue->capacity == 0 || !waitFor(&queue->notEmpty, timeoutMs)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    kel_com_QueueNode* node = queue->head->next;
    queue->head = node;
    item = node->item;
    node->item = NULL;
    old = queue->count.fetch_sub(1);
    // Cascade: wake one further popper while items remain.
    if (old >= 2) kel_com_Cond_signal(&queue->notEmpty);
  }
  kel_com_Mutex_unlock(&queue->popLock);
  if (item != NULL && old == queue->capacity) {
    if (kel_com_Mutex_lock(&queue->pushLock) == KEL_COM_OK) {
      kel_com_Cond_signal(&queue->notFull);
      kel_com_Mutex_unlock(&queue->pushLock);
    }
  }
  return item;
}

int kel_com_Queue_pushWait(kel_com_Queue* queue, void* item) { return kel_com_Queue_push(queue, item, -1); }
void* kel_com_Queue_popWait(kel_com_Queue* queue) { return kel_com_Queue_pop(queue, -1); }
int kel_com_Queue_tryPush(kel_com_Queue* queue, void* item) { return kel_com_Queue_push(queue, item, 0); }
void* kel_com_Queue_tryPop(kel_com_Queue* queue) { return kel_com_Queue_pop(queue, 0); }

int kel_com_Queue_pushTimed(kel_com_Queue* queue, void* item, int32_t ms) {
  return kel_com_Queue_push(queue, item, ms < 0 ? 0 : ms);
}

void* kel_com_Queue_popTimed(kel_com_Queue* queue, int32_t ms) {
  return kel_com_Queue_pop(queue, ms < 0 ? 0 : ms);
}

int32_t kel_com_Queue_getCapacity(const kel_com_Queue* queue) {
  return queue == NULL ? -1 : queue->capacity;
}

int32_t kel_com_Queue_getCount(const kel_com_Queue* queue) {
  return queue == NULL ? -1 : queue->count.load();
}

int32_t kel_com_Queue_getWorkSize(int32_t capacity) {
  return 16 * capacity + 2 * (kel_com_Mutex_getSize(KEL_COM_MUTEX_RECURSIVE) + kel_com_Cond_getSize()) + 32;
}

}  // extern "C"
