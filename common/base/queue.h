// Bounded blocking FIFO queue of pointers for any number of producers and
// consumers; push and pop never allocate.
#ifndef KEL_COMMON_BASE_QUEUE_H
#define KEL_COMMON_BASE_QUEUE_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/mutex.h"
#include "common/base/status.h"

extern "C" {

typedef struct kel_com_QueueNode {
  void* item;
  struct kel_com_QueueNode* next;
} kel_com_QueueNode;

typedef struct kel_com_Queue {
  kel_com_MemCtx* ctx;
  int32_t capacity;          // 0 until configured
  kel_com_QueueNode* nodes;  // ring of capacity + 2 nodes
  kel_com_QueueNode* head;   // current dummy; the oldest item is in its successor
  kel_com_QueueNode* tail;   // last linked node
  std::atomic<int32_t> count;
  std::atomic<int32_t> ringIndex;  // next ring node a push takes
  kel_com_Mutex pushLock;
  kel_com_Mutex popLock;
  kel_com_Cond notFull;   // bound to pushLock
  kel_com_Cond notEmpty;  // bound to popLock
} kel_com_Queue;

kel_com_Status kel_com_Queue_init(kel_com_Queue* queue, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Queue_configure(kel_com_Queue* queue, int32_t capacity);
kel_com_Status kel_com_Queue_destroy(kel_com_Queue* queue);
kel_com_Status kel_com_Queue_reset(kel_com_Queue* queue);

// Time-out: negative waits without limit, 0 never waits, positive bounds each wait.
int kel_com_Queue_push(kel_com_Queue* queue, void* item, int32_t timeoutMs);
void* kel_com_Queue_pop(kel_com_Queue* queue, int32_t timeoutMs);
int kel_com_Queue_pushWait(kel_com_Queue* queue, void* item);
void* kel_com_Queue_popWait(kel_com_Queue* queue);
int kel_com_Queue_tryPush(kel_com_Queue* queue, void* item);
void* kel_com_Queue_tryPop(kel_com_Queue* queue);
int kel_com_Queue_pushTimed(kel_com_Queue* queue, void* item, int32_t ms);
void* kel_com_Queue_popTimed(kel_com_Queue* queue, int32_t ms);

int32_t kel_com_Queue_getCapacity(const kel_com_Queue* queue);
int32_t kel_com_Queue_getCount(const kel_com_Queue* queue);
// Bytes a queue of this capacity allocates.
int32_t kel_com_Queue_getWorkSize(int32_t capacity);

}  // extern "C"

#endif  // KEL_COMMON_BASE_QUEUE_H
