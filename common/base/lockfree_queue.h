// A bounded first-in first-out queue of pointers for any number of producers
// and consumers that takes no lock: a linked queue with a dummy node whose
// nodes come from a fixed pool and are named by index. Every link word holds
// a 20-bit node index and a 12-bit tag against ABA.
#ifndef KEL_COMMON_BASE_LOCKFREE_QUEUE_H
#define KEL_COMMON_BASE_LOCKFREE_QUEUE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_LockFreeQueue {
  kel_com_MemCtx* ctx;
  int32_t capacity;  // 1 to 262144 once configured
  void* storage;     // one block of 12 * (capacity + 1) bytes
  void** slots;      // capacity + 1 item pointers, at the start of storage
  uint32_t* next;    // capacity + 1 link words, after the slots
  uint32_t freeTop;  // link word: top of the stack of free nodes
  uint32_t head;     // link word: the dummy node; the oldest item is in its successor
  uint32_t tail;     // link word: the last node, or one behind while a push completes
  int32_t count;     // items in the queue
} kel_com_LockFreeQueue;

// 12 * capacity + 12 for 1 <= capacity <= 262144, else -1.
int32_t kel_com_LockFreeQueue_getWorkSize(int32_t capacity);
kel_com_Status kel_com_LockFreeQueue_init(kel_com_LockFreeQueue* queue, kel_com_MemCtx* ctx);
kel_com_Status kel_com_LockFreeQueue_configure(kel_com_LockFreeQueue* queue, int32_t capacity);
kel_com_Status kel_com_LockFreeQueue_destroy(kel_com_LockFreeQueue* queue);
kel_com_Status kel_com_LockFreeQueue_reset(kel_com_LockFreeQueue* queue);
int32_t kel_com_LockFreeQueue_getCapacity(const kel_com_LockFreeQueue* queue);
int32_t kel_com_LockFreeQueue_getCount(const kel_com_LockFreeQueue* queue);
// 1 when queued; 0 for a NULL queue or item, or when the queue is full.
int kel_com_LockFreeQueue_push(kel_com_LockFreeQueue* queue, void* item);
// The oldest item, or NULL when the queue is empty.
void* kel_com_LockFreeQueue_pop(kel_com_LockFreeQueue* queue);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_LOCKFREE_QUEUE_H
