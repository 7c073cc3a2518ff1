// The growable array and the element callback scheme shared by the containers.
#ifndef KEL_COMMON_BASE_ARRAY_H
#define KEL_COMMON_BASE_ARRAY_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Element callbacks of every container of fixed-size elements. ctor constructs
// an element in place, dtor releases what it owns, copy assigns src to an
// already constructed dst (a missing copy means a byte copy). Containers that
// collect callback statuses OR them into their results; the array and the deque
// ignore them.
typedef kel_com_Status (*kel_com_ElementCtor)(void* element, void* ctorArg);
typedef kel_com_Status (*kel_com_ElementDtor)(void* element);
typedef kel_com_Status (*kel_com_ElementCopy)(void* dst, const void* src);
// Negative, 0 or positive; ordered containers without one compare the first
// signed 32-bit integer of the two elements.
typedef int32_t (*kel_com_ElementCompare)(const void* a, const void* b);

typedef struct kel_com_Array {
  kel_com_MemCtx* ctx;
  void* items;  // capacity * elementSize bytes, NULL while nothing is allocated
  int32_t size;
  int32_t capacity;
  int32_t minCapacity;
  int32_t elementSize;
  void* ctorArg;
  kel_com_ElementCtor ctor;
  kel_com_ElementDtor dtor;
  kel_com_ElementCopy copy;
} kel_com_Array;

kel_com_Status kel_com_Array_init(kel_com_Array* array, kel_com_MemCtx* ctx, int32_t elementSize);
kel_com_Status kel_com_Array_setCallbacks(kel_com_Array* array, void* ctorArg, kel_com_ElementCtor ctor,
                                          kel_com_ElementDtor dtor, kel_com_ElementCopy copy);
kel_com_Status kel_com_Array_resize(kel_com_Array* array, int32_t n);
kel_com_Status kel_com_Array_pushBack(kel_com_Array* array, const void* src);
kel_com_Status kel_com_Array_insert(kel_com_Array* array, int32_t index, const void* src);
kel_com_Status kel_com_Array_erase(kel_com_Array* array, int32_t index);
kel_com_Status kel_com_Array_copy(kel_com_Array* dst, const kel_com_Array* src);
kel_com_Status kel_com_Array_clear(kel_com_Array* array);
kel_com_Status kel_com_Array_destroy(kel_com_Array* array);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_ARRAY_H
