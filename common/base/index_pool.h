// A pool of equal-sized records in one block, taken and given back from any
// number of threads without a lock: the free list is a stack whose head is
// one 32-bit word, a 20-bit record index and a 12-bit tag against ABA.
#ifndef KEL_COMMON_BASE_INDEX_POOL_H
#define KEL_COMMON_BASE_INDEX_POOL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_IndexPool {
  kel_com_MemCtx* ctx;
  uint8_t* items;        // count records of elementSize bytes
  int32_t elementSize;   // at least 4: a free record holds the next free index
  uint32_t reciprocal;   // 0xFFFFFFFF / elementSize, turns an offset into an index
  int32_t head;          // (first free index << 12) | tag; index 0xFFFFF: none
  int32_t count;         // records in the block, so that foreign pointers are refused
} kel_com_IndexPool;

// count * max(elementSize, 4), or -1 for elementSize < 1, a count outside
// 1..262144, or a block beyond 2^31 - 1 bytes.
int32_t kel_com_IndexPool_getWorkSize(int32_t elementSize, int32_t count);
kel_com_Status kel_com_IndexPool_init(kel_com_IndexPool* pool, kel_com_MemCtx* ctx);
kel_com_Status kel_com_IndexPool_create(kel_com_IndexPool* pool, int32_t elementSize, int32_t count);
// The first free record, NULL when none is left (or the pool was not created).
void* kel_com_IndexPool_alloc(kel_com_IndexPool* pool);
// KEL_COM_ERROR_BAD_ARGUMENT for a record that is not one of the pool's.
kel_com_Status kel_com_IndexPool_free(kel_com_IndexPool* pool, void* record);
kel_com_Status kel_com_IndexPool_release(kel_com_IndexPool* pool);
kel_com_Status kel_com_IndexPool_destroy(kel_com_IndexPool* pool);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_INDEX_POOL_H
