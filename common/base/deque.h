// The ring deque: fixed-size elements in a power-of-two ring, pushed and popped at both ends.
#ifndef KEL_COMMON_BASE_DEQUE_H
#define KEL_COMMON_BASE_DEQUE_H

#include <stdint.h>

#include "common/base/array.h"

#ifdef __cplusplus
extern "C" {
#endif

// The element at logical position p (begin <= p < end) lives in slot
// p mod capacity; begin stays below capacity, so end stays below 2 * capacity.
typedef struct kel_com_Deque {
  kel_com_MemCtx* ctx;
  void* items;  // capacity * elementSize bytes, NULL while nothing is allocated
  int32_t begin;
  int32_t end;
  int32_t capacity;
  int32_t minCapacity;
  int32_t elementSize;
  void* ctorArg;
  kel_com_ElementCtor ctor;
  kel_com_ElementDtor dtor;
  kel_com_ElementCopy copy;
} kel_com_Deque;

kel_com_Status kel_com_Deque_init(kel_com_Deque* deque, kel_com_MemCtx* ctx, int32_t elementSize);
kel_com_Status kel_com_Deque_setCallbacks(kel_com_Deque* deque, void* ctorArg, kel_com_ElementCtor ctor,
                                          kel_com_ElementDtor dtor, kel_com_ElementCopy copy);
kel_com_Status kel_com_Deque_pushBack(kel_com_Deque* deque, const void* src);
kel_com_Status kel_com_Deque_pushFront(kel_com_Deque* deque, const void* src);
void* kel_com_Deque_front(const kel_com_Deque* deque);
void* kel_com_Deque_back(const kel_com_Deque* deque);
kel_com_Status kel_com_Deque_popFront(kel_com_Deque* deque);
kel_com_Status kel_com_Deque_popBack(kel_com_Deque* deque);
kel_com_Status kel_com_Deque_copy(kel_com_Deque* dst, const kel_com_Deque* src);
kel_com_Status kel_com_Deque_clear(kel_com_Deque* deque);
kel_com_Status kel_com_Deque_destroy(kel_com_Deque* deque);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_DEQUE_H
