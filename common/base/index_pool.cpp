// The lock-free index pool.
#include "common/base/index_pool.h"

#include <string.h>

namespace {

constexpr int32_t kMaxCount = 262144;
constexpr uint32_t kNone = 0xFFFFFu;
constexpr uint32_t kEmptyHead = kNone << 12;

inline int32_t* linkOf(uint8_t* record) { return reinterpret_cast<int32_t*>(record); }

inline uint32_t indexOf(const kel_com_IndexPool* pool, const uint8_t* record) {
  uint64_t offset = static_cast<uint64_t>(record - pool->items);
  return static_cast<uint32_t>((offset * pool->reciprocal + 0xFFFFFFFFull) >> 32);
}

void push(kel_com_IndexPool* pool, uint8_t* record) {
  uint32_t index = indexOf(pool, record);
  int32_t h = __atomic_load_n(&pool->head, __ATOMIC_RELAXED);
  for (;;) {
    __atomic_store_n(linkOf(record), h >> 12, __ATOMIC_RELAXED);  // -1 when the list was empty
    int32_t next = static_cast<int32_t>((index << 12) | ((static_cast<uint32_t>(h) + 1) & 0xFFFu));
    // Release: the link must be visible before the head that names the record.
    if (__atomic_compare_exchange_n(&pool->head, &h, next, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return;
  }
}

}  // namespace

extern "C" {

int32_t kel_com_IndexPool_getWorkSize(int32_t elementSize, int32_t count) {
  if (elementSize < 1 || count < 1 || count > kMaxCount) return -1;
  int64_t bytes = int64_t(count) * (elementSize < 4 ? 4 : elementSize);
  return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

kel_com_Status kel_com_IndexPool_init(kel_com_IndexPool* pool, kel_com_MemCtx* ctx) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(pool, 0, sizeof(*pool));
  pool->ctx = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexPool_create(kel_com_IndexPool* pool, int32_t elementSize, int32_t count) {
  if (pool == NULL || elementSize < 1 || count < 1 || count > kMaxCount) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Indices come from 32-bit offsets: the block must stay below 2^31 bytes.
  int32_t bytes = kel_com_IndexPool_getWorkSize(elementSize, count);
  if (bytes < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (pool->items != NULL) {
    kel_com_Status s = kel_com_Mem_free(pool->ctx, pool->items);
    if (kel_com_Status_isFailure(s)) return s;
    pool->items = NULL;
    pool->count = 0;
  }
  if (elementSize < 4) elementSize = 4;
  uint8_t* items = static_cast<uint8_t*>(kel_com_Mem_malloc(pool->ctx, static_cast<size_t>(bytes)));
  if (items == NULL) {
    pool->head = static_cast<int32_t>(kEmptyHead);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  pool->items = items;
  pool->count = count;
  pool->head = static_cast<int32_t>(kEmptyHead);
  pool->elementSize = elementSize;
  pool->reciprocal = 0xFFFFFFFFu / static_cast<uint32_t>(elementSize);
  for (int32_t i = count - 1; i >= 0; --i) push(pool, items + static_cast<size_t>(i) * elementSize);
  return KEL_COM_OK;
}

void* kel_com_IndexPool_alloc(kel_com_IndexPool* pool) {
  if (pool == NULL || pool->items == NULL) return NULL;
  int32_t h = __atomic_load_n(&pool->head, __ATOMIC_ACQUIRE);
  while ((static_cast<uint32_t>(h) >> 12) != kNone) {
    uint8_t* record = pool->items + static_cast<size_t>(static_cast<uint32_t>(h) >> 12) * pool->elementSize;
    // The record may be taken and reused by another thread meanwhile; then the
    // tag has moved on and the exchange below fails, discarding this link.
    uint32_t link = static_cast<uint32_t>(__atomic_load_n(linkOf(record), __ATOMIC_RELAXED)) & kNone;
    int32_t next = static_cast<int32_t>((link << 12) | ((static_cast<uint32_t>(h) + 1) & 0xFFFu));
    if (__atomic_compare_exchange_n(&pool->head, &h, next, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) return record;
  }
  return NULL;
}

kel_com_Status kel_com_IndexPool_free(kel_com_IndexPool* pool, void* record) {
  if (pool == NULL || record == NULL || pool->items == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t* r = static_cast<uint8_t*>(record);
  uintptr_t offset = reinterpret_cast<uintptr_t>(r) - reinterpret_cast<uintptr_t>(pool->items);
  if (reinterpret_cast<uintptr_t>(r) < reinterpret_cast<uintptr_t>(pool->items) ||
      offset >= static_cast<uintptr_t>(pool->count) * pool->elementSize || offset % pool->elementSize != 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  push(pool, r);
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexPool_release(kel_com_IndexPool* pool) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = kel_com_Mem_free(pool->ctx, pool->items);
  if (kel_com_Status_isFailure(s)) return s;
  pool->items = NULL;
  pool->count = 0;
  pool->head = static_cast<int32_t>(kEmptyHead);
  return s;
}

kel_com_Status kel_com_IndexPool_destroy(kel_com_IndexPool* pool) {
  if (pool == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = kel_com_Mem_free(pool->ctx, pool->items);
  if (kel_com_Status_isFailure(s)) return s;
  memset(pool, 0, sizeof(*pool));
  return KEL_COM_OK;
}

}  // extern "C"
