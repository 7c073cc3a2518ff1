// The index list: a doubly linked list whose nodes live in one growable array
// and link by index, so the whole list can move in memory.
#ifndef KEL_COMMON_BASE_INDEX_LIST_H
#define KEL_COMMON_BASE_INDEX_LIST_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/deque.h"

#ifdef __cplusplus
extern "C" {
#endif

// One array slot: this header, then the data record (8-byte aligned).
typedef struct kel_com_IndexListNode {
  void* list;
  int32_t index;  // the slot's own index; -1 while the slot is free
  int32_t next;   // -1 none
  int32_t prev;   // -1 none
  int32_t reserved;
} kel_com_IndexListNode;

typedef struct kel_com_IndexList {
  kel_com_MemCtx* ctx;  // also the second argument of dataCtor
  int32_t count;
  kel_com_Array nodes;          // node slots; ctorArg = the list
  kel_com_Deque freeIndices;    // int32 indices of free slots, oldest first
  int32_t* ends;                // {head, tail}, -1 = none; made by create
  int32_t dataSize;
  kel_com_ElementCtor dataCtor;
  kel_com_ElementDtor dataDtor;
  kel_com_ElementCopy dataCopy;  // NULL = byte copy
} kel_com_IndexList;

// index -1 stands before the head (and after the tail).
typedef struct kel_com_IndexListIterator {
  kel_com_IndexList* list;
  int32_t index;
} kel_com_IndexListIterator;

kel_com_Status kel_com_IndexList_init(kel_com_IndexList* list, kel_com_MemCtx* ctx, int32_t dataSize);
kel_com_Status kel_com_IndexList_create(kel_com_IndexList* list);
kel_com_Status kel_com_IndexList_setCallbacks(kel_com_IndexList* list, void* ignored, kel_com_ElementCtor dataCtor,
                                              kel_com_ElementDtor dataDtor, kel_com_ElementCopy dataCopy);
kel_com_Status kel_com_IndexList_pushBack(kel_com_IndexList* list, const void* data);
kel_com_Status kel_com_IndexList_insertBefore(kel_com_IndexList* list, kel_com_IndexListIterator* iterator,
                                              const void* data);
kel_com_Status kel_com_IndexList_erase(kel_com_IndexList* list, kel_com_IndexListIterator* iterator);
kel_com_Status kel_com_IndexList_toArray(const kel_com_IndexList* list, void* dst);
kel_com_Status kel_com_IndexList_iteratorInit(kel_com_IndexList* list, kel_com_IndexListIterator* iterator);
int32_t kel_com_IndexList_hasNext(const kel_com_IndexListIterator* iterator);
int32_t kel_com_IndexList_hasPrev(const kel_com_IndexListIterator* iterator);
void* kel_com_IndexList_next(kel_com_IndexListIterator* iterator);
kel_com_Status kel_com_IndexList_clear(kel_com_IndexList* list);
kel_com_Status kel_com_IndexList_destroy(kel_com_IndexList* list);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_INDEX_LIST_H
