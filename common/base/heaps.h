// Array-based binary max-heaps: one for fixed-size elements over the growable
// array, and two plain integer heaps (32- and 64-bit).
#ifndef KEL_COMMON_BASE_HEAPS_H
#define KEL_COMMON_BASE_HEAPS_H

#include <stdint.h>

#include "common/base/array.h"

#ifdef __cplusplus
extern "C" {
#endif

// Element i of the array is heap position i; the largest element is on top.
typedef struct kel_com_BinaryHeap {
  kel_com_Array array;             // first field
  kel_com_ElementCompare compare;  // NULL = first int32 of each element
} kel_com_BinaryHeap;

kel_com_Status kel_com_BinaryHeap_init(kel_com_BinaryHeap* heap, kel_com_MemCtx* ctx, int32_t elementSize);
kel_com_Status kel_com_BinaryHeap_setCallbacks(kel_com_BinaryHeap* heap, void* ctorArg, kel_com_ElementCtor ctor,
                                               kel_com_ElementDtor dtor, kel_com_ElementCopy copy,
                                               kel_com_ElementCompare compare);
kel_com_Status kel_com_BinaryHeap_push(kel_com_BinaryHeap* heap, const void* element);
// The top element's address (the array's storage); check the size first.
void* kel_com_BinaryHeap_top(const kel_com_BinaryHeap* heap);
kel_com_Status kel_com_BinaryHeap_pop(kel_com_BinaryHeap* heap);
kel_com_Status kel_com_BinaryHeap_clear(kel_com_BinaryHeap* heap);
kel_com_Status kel_com_BinaryHeap_destroy(kel_com_BinaryHeap* heap);

// Integer heaps: storage grows by 4096 entries and shrinks only at clear.
typedef struct kel_com_IntHeap {
  kel_com_MemCtx* ctx;
  int32_t* items;
  int32_t count;
  int32_t capacity;
} kel_com_IntHeap;

typedef struct kel_com_Int64Heap {
  kel_com_MemCtx* ctx;
  int64_t* items;
  int32_t count;
  int32_t capacity;
} kel_com_Int64Heap;

kel_com_Status kel_com_IntHeap_init(kel_com_IntHeap* heap, kel_com_MemCtx* ctx);
kel_com_Status kel_com_IntHeap_destroy(kel_com_IntHeap* heap);
kel_com_Status kel_com_IntHeap_clear(kel_com_IntHeap* heap);
kel_com_Status kel_com_IntHeap_reserve(kel_com_IntHeap* heap, int32_t n);
kel_com_Status kel_com_IntHeap_push(kel_com_IntHeap* heap, int32_t value);
// The largest value, removed; -1 when empty (tell a stored -1 apart by the count).
int32_t kel_com_IntHeap_popMax(kel_com_IntHeap* heap);
kel_com_Status kel_com_IntHeap_remove(kel_com_IntHeap* heap, int32_t value);

kel_com_Status kel_com_Int64Heap_init(kel_com_Int64Heap* heap, kel_com_MemCtx* ctx);
kel_com_Status kel_com_Int64Heap_destroy(kel_com_Int64Heap* heap);
kel_com_Status kel_com_Int64Heap_clear(kel_com_Int64Heap* heap);
kel_com_Status kel_com_Int64Heap_reserve(kel_com_Int64Heap* heap, int32_t n);
kel_com_Status kel_com_Int64Heap_push(kel_com_Int64Heap* heap, int64_t value);
int64_t kel_com_Int64Heap_popMax(kel_com_Int64Heap* heap);
kel_com_Status kel_com_Int64Heap_remove(kel_com_Int64Heap* heap, int64_t value);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_HEAPS_H
