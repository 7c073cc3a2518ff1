// The block pool (fixed-size blocks from chunks through a free list), the
// reference-counted pool handle, and the doubly linked list whose nodes come from a pool.
#ifndef KEL_COMMON_BASE_BLOCK_POOL_H
#define KEL_COMMON_BASE_BLOCK_POOL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_BlockPool {
  int32_t growable;   // non-zero: an empty free list makes the pool add a chunk
  int32_t blockSize;  // a multiple of 8
  void* chunks;       // newest first; each {first block, next chunk} then its blocks
  int32_t inUse;
  int32_t total;
  void* freeList;     // a free block holds the next free block's address
  int32_t refCount;   // handles that refer to the pool
  kel_com_MemCtx* ctx;
  // Set when the owning handle let go while other handles still referred to
  // the pool: the last of them frees it.
  int32_t orphaned;
} kel_com_BlockPool;

typedef struct kel_com_PoolRef {
  kel_com_BlockPool* pool;
  int32_t owned;  // 1 when this handle created the pool
  kel_com_MemCtx* ctx;
} kel_com_PoolRef;

kel_com_Status kel_com_BlockPool_init(kel_com_BlockPool* pool, kel_com_MemCtx* ctx);
kel_com_Status kel_com_BlockPool_configure(kel_com_BlockPool* pool, int32_t growable, int32_t blockSize,
                                           int32_t count);
void* kel_com_BlockPool_alloc(kel_com_BlockPool* pool);
kel_com_Status kel_com_BlockPool_free(kel_com_BlockPool* pool, void* block);
kel_com_Status kel_com_BlockPool_destroy(kel_com_BlockPool* pool);

kel_com_Status kel_com_PoolRef_init(kel_com_PoolRef* ref, kel_com_MemCtx* ctx);
kel_com_Status kel_com_PoolRef_release(kel_com_PoolRef* ref);
kel_com_Status kel_com_PoolRef_destroy(kel_com_PoolRef* ref);
kel_com_Status kel_com_PoolRef_attach(kel_com_PoolRef* ref, kel_com_BlockPool* pool);
kel_com_Status kel_com_PoolRef_create(kel_com_PoolRef* ref, int32_t growable, int32_t blockSize, int32_t count);

typedef struct kel_com_ListNode {
  void* data;
  struct kel_com_ListNode* prev;
  struct kel_com_ListNode* next;
} kel_com_ListNode;

// A list of caller data pointers (never freed by the list); nodes are pool blocks.
typedef struct kel_com_List {
  kel_com_PoolRef nodes;
  kel_com_ListNode* head;
  kel_com_ListNode* tail;
  int32_t count;
} kel_com_List;

kel_com_Status kel_com_List_initPool(kel_com_BlockPool* pool, kel_com_MemCtx* ctx);
kel_com_Status kel_com_List_init(kel_com_List* list, kel_com_MemCtx* ctx);
kel_com_ListNode* kel_com_List_insertBefore(kel_com_List* list, void* data, kel_com_ListNode* before);
kel_com_Status kel_com_List_unlink(kel_com_List* list, kel_com_ListNode* node);
kel_com_ListNode* kel_com_List_find(const kel_com_List* list, const void* data);
kel_com_Status kel_com_List_swap(kel_com_List* a, kel_com_List* b);
kel_com_Status kel_com_List_removeAll(kel_com_List* list);
kel_com_Status kel_com_List_clear(kel_com_List* list);
kel_com_Status kel_com_List_destroy(kel_com_List* list);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_BLOCK_POOL_H
