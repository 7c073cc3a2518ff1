// The block pool, the reference-counted pool handle, and the pooled list.
#include "common/base/block_pool.h"

#include <string.h>

#include "common/base/container_util.h"

namespace {

constexpr size_t kChunkHeader = 2 * sizeof(void*);  // {first block, next chunk}

inline void*& link(void* block) { return *static_cast<void**>(block); }

void freeChunks(kel_com_BlockPool* pool) {
  void* c = pool->chunks;
  while (c) {
    void* next = static_cast<void**>(c)[1];
    kel_com_Mem_free(pool->ctx, c);
    c = next;
  }
  pool->chunks = NULL;
  pool->freeList = NULL;
  pool->inUse = 0;
  pool->total = 0;
}

// One chunk of n blocks, threaded onto the free list in address order, so the
// chunk's last block is handed out first.
bool addChunk(kel_com_BlockPool* pool, int64_t n) {
  if (n <= 0 || pool->blockSize <= 0 || int64_t{pool->total} + n > INT32_MAX) return false;
  const int64_t bytes = n * pool->blockSize;
  if (bytes > kel::container::kMaxBytes) return false;
  unsigned char* chunk = static_cast<unsigned char*>(kel_com_Mem_malloc(pool->ctx, kChunkHeader + bytes));
  if (!chunk) return false;
  unsigned char* first = chunk + kChunkHeader;
  static_cast<void**>(static_cast<void*>(chunk))[0] = first;
  static_cast<void**>(static_cast<void*>(chunk))[1] = pool->chunks;
  pool->chunks = chunk;
  for (int64_t i = 0; i < n; ++i) {
    void* b = first + i * pool->blockSize;
    link(b) = pool->freeList;
    pool->freeList = b;
  }
  pool->total += static_cast<int32_t>(n);
  return true;
}

void freePoolRecord(kel_com_BlockPool* pool) {
  freeChunks(pool);
  kel_com_Mem_free(pool->ctx, pool);
}

}  // namespace

extern "C" {

kel_com_Status kel_com_BlockPool_init(kel_com_BlockPool* pool, kel_com_MemCtx* ctx) {
  memset(pool, 0, sizeof(*pool));
  pool->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_BlockPool_configure(kel_com_BlockPool* pool, int32_t growable, int32_t blockSize,
                                           int32_t count) {
  if (pool->inUse != 0) return KEL_COM_ERROR_BAD_STATE;
  const int64_t rounded = (int64_t{blockSize} + 7) & ~int64_t{7};
  // A pool that could hand out blocks needs a usable block size: one that
  // rounds to 0 would make a growable pool add empty chunks for ever.
  if ((growable || count > 0) && (rounded <= 0 || rounded > INT32_MAX)) return KEL_COM_ERROR_BAD_ARGUMENT;
  pool->growable = growable;
  pool->blockSize = rounded > 0 ? static_cast<int32_t>(rounded) : 0;
  freeChunks(pool);
  if (count > 0 && !addChunk(pool, count)) return KEL_COM_ERROR_NO_MEMORY;
  return KEL_COM_OK;
}

void* kel_com_BlockPool_alloc(kel_com_BlockPool* pool) {
  if (!pool->freeList) {
    // Chunks grow geometrically: 8 blocks while the pool holds at most 8, then its total.
    if (!pool->growable || !addChunk(pool, pool->total > 8 ? pool->total : 8)) return NULL;
  }
  void* b = pool->freeList;
  pool->freeList = link(b);
  pool->inUse += 1;
  return b;
}

kel_com_Status kel_com_BlockPool_free(kel_com_BlockPool* pool, void* block) {
  if (!block) return KEL_COM_OK;
  link(block) = pool->freeList;
  pool->freeList = block;
  pool->inUse -= 1;
  return KEL_COM_OK;
}

kel_com_Status kel_com_BlockPool_destroy(kel_com_BlockPool* pool) {
  if (pool->refCount != 0) return KEL_COM_ERROR_BAD_STATE;
  freeChunks(pool);
  memset(pool, 0, sizeof(*pool));
  return KEL_COM_OK;
}

kel_com_Status kel_com_PoolRef_init(kel_com_PoolRef* ref, kel_com_MemCtx* ctx) {
  ref->pool = NULL;
  ref->owned = 0;
  ref->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_PoolRef_release(kel_com_PoolRef* ref) {
  kel_com_BlockPool* pool = ref->pool;
  if (pool) {
    pool->refCount -= 1;
    if (pool->refCount <= 0 && (ref->owned || pool->orphaned)) {
      freePoolRecord(pool);
    } else if (ref->owned) {
      // Other handles still use the pool: the last of them frees it.
      pool->orphaned = 1;
    }
  }
  ref->pool = NULL;
  ref->owned = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_com_PoolRef_destroy(kel_com_PoolRef* ref) {
  kel_com_PoolRef_release(ref);
  ref->ctx = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_com_PoolRef_attach(kel_com_PoolRef* ref, kel_com_BlockPool* pool) {
  if (pool && pool == ref->pool) return KEL_COM_OK;  // already held (releasing first could free it)
  kel_com_PoolRef_release(ref);
  if (pool) {
    pool->refCount += 1;
    ref->pool = pool;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_PoolRef_create(kel_com_PoolRef* ref, int32_t growable, int32_t blockSize, int32_t count) {
  if (blockSize < 0 || (growable && blockSize == 0)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_PoolRef_release(ref);
  if (!growable && (blockSize == 0 || count == 0)) return KEL_COM_OK;
  kel_com_BlockPool* pool = static_cast<kel_com_BlockPool*>(kel_com_Mem_malloc(ref->ctx, sizeof(kel_com_BlockPool)));
  if (!pool) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_BlockPool_init(pool, ref->ctx);
  // A pool whose first chunk cannot be had starts empty.
  kel_com_BlockPool_configure(pool, growable, blockSize, count);
  pool->refCount = 1;
  ref->pool = pool;
  ref->owned = 1;
  return KEL_COM_OK;
}

// ---- Pooled list ---------------------------------------------------------

kel_com_Status kel_com_List_initPool(kel_com_BlockPool* pool, kel_com_MemCtx* ctx) {
  return kel_com_BlockPool_init(pool, ctx);
}

kel_com_Status kel_com_List_init(kel_com_List* list, kel_com_MemCtx* ctx) {
  kel_com_PoolRef_init(&list->nodes, ctx);
  list->head = NULL;
  list->tail = NULL;
  list->count = 0;
  return KEL_COM_OK;
}

kel_com_ListNode* kel_com_List_insertBefore(kel_com_List* list, void* data, kel_com_ListNode* before) {
  kel_com_BlockPool* pool = list->nodes.pool;
  // Blocks too small for a node would be overrun.
  if (!pool || pool->blockSize < static_cast<int32_t>(sizeof(kel_com_ListNode))) return NULL;
  kel_com_ListNode* n = static_cast<kel_com_ListNode*>(kel_com_BlockPool_alloc(pool));
  if (!n) return NULL;
  n->data = data;
  n->next = before;
  n->prev = before ? before->prev : list->tail;
  if (n->prev)
    n->prev->next = n;
  else
    list->head = n;
  if (before)
    before->prev = n;
  else
    list->tail = n;
  list->count += 1;
  return n;
}

kel_com_Status kel_com_List_unlink(kel_com_List* list, kel_com_ListNode* node) {
  if (!node) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (node->prev)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  list->count -= 1;
  if (list->nodes.pool) kel_com_BlockPool_free(list->nodes.pool, node);
  return KEL_COM_OK;
}

kel_com_ListNode* kel_com_List_find(const kel_com_List* list, const void* data) {
  for (kel_com_ListNode* n = list->head; n; n = n->next)
    if (n->data == data) return n;
  return NULL;
}

kel_com_Status kel_com_List_swap(kel_com_List* a, kel_com_List* b) {
  if (a->nodes.pool == b->nodes.pool) {
    kel_com_ListNode* h = a->head;
    kel_com_ListNode* t = a->tail;
    int32_t c = a->count;
    a->head = b->head;
    a->tail = b->tail;
    a->count = b->count;
    b->head = h;
    b->tail = t;
    b->count = c;
  } else {
    // Nodes must go back to the pool they came from: lists on different pools
    // exchange their handles with their nodes.
    kel_com_List t = *a;
    *a = *b;
    *b = t;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_List_removeAll(kel_com_List* list) {
  kel_com_ListNode* n = list->head;
  while (n) {
    kel_com_ListNode* next = n->next;
    if (list->nodes.pool) kel_com_BlockPool_free(list->nodes.pool, n);
    n = next;
  }
  list->head = NULL;
  list->tail = NULL;
  list->count = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_com_List_clear(kel_com_List* list) {
  kel_com_List_removeAll(list);
  return kel_com_PoolRef_release(&list->nodes);
}

kel_com_Status kel_com_List_destroy(kel_com_List* list) {
  kel_com_List_removeAll(list);
  kel_com_PoolRef_release(&list->nodes);
  memset(list, 0, sizeof(*list));
  return KEL_COM_OK;
}

}  // extern "C"
