// The growable array: contiguous fixed-size elements, storage by powers of two.
#include "common/base/array.h"

#include <string.h>

#include "common/base/container_util.h"

using kel::container::assign;
using kel::container::offsetIn;
using kel::container::slot;

namespace {

inline unsigned char* at(kel_com_Array* a, int64_t i) { return slot(a->items, i, a->elementSize); }

inline int64_t liveBytes(const kel_com_Array* a) { return int64_t{a->size} * a->elementSize; }

}  // namespace

extern "C" {

kel_com_Status kel_com_Array_init(kel_com_Array* array, kel_com_MemCtx* ctx, int32_t elementSize) {
  memset(array, 0, sizeof(*array));
  array->ctx = ctx;
  array->minCapacity = 4;
  array->elementSize = elementSize;
  array->ctorArg = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_setCallbacks(kel_com_Array* array, void* ctorArg, kel_com_ElementCtor ctor,
                                          kel_com_ElementDtor dtor, kel_com_ElementCopy copy) {
  if (ctorArg) array->ctorArg = ctorArg;
  array->ctor = ctor;
  array->dtor = dtor;
  array->copy = copy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_resize(kel_com_Array* a, int32_t n) {
  if (n < 0 || a->elementSize < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t oldSize = a->size;
  const bool grow = n > a->capacity;

  // Take the new block before anything is touched: a failed growth leaves the
  // array exactly as it was. Shrinking only saves memory, so when its block
  // cannot be had the array keeps the larger one and the resize still succeeds.
  void* fresh = NULL;
  int64_t freshCapacity = a->capacity;
  if (grow || int64_t{4} * n < a->capacity) {
    int64_t c = kel::container::pow2Above(n);
    if (c < a->minCapacity) c = a->minCapacity;
    if (c != a->capacity) {
      int64_t bytes = kel::container::storageBytes(c, a->elementSize);
      if (bytes >= 0) fresh = kel_com_Mem_malloc(a->ctx, static_cast<size_t>(bytes > 0 ? bytes : 1));
      if (!fresh && grow) return KEL_COM_ERROR_NO_MEMORY;
      if (fresh) freshCapacity = c;
    }
  }

  if (a->dtor)
    for (int32_t i = n; i < oldSize; ++i) a->dtor(at(a, i));

  if (fresh) {
    const int32_t k = oldSize < n ? oldSize : n;
    if (a->ctor)
      for (int32_t i = 0; i < k; ++i) a->ctor(slot(fresh, i, a->elementSize), a->ctorArg);
    if (a->copy) {
      for (int32_t i = 0; i < k; ++i) a->copy(slot(fresh, i, a->elementSize), at(a, i));
    } else if (k > 0 && a->elementSize > 0) {
      memcpy(fresh, a->items, static_cast<size_t>(k) * static_cast<size_t>(a->elementSize));
    }
    if (a->dtor)
      for (int32_t i = 0; i < k; ++i) a->dtor(at(a, i));
    kel_com_Mem_free(a->ctx, a->items);
    a->items = fresh;
    a->capacity = static_cast<int32_t>(freshCapacity);
  }

  if (a->ctor)
    for (int32_t i = oldSize; i < n; ++i) a->ctor(at(a, i), a->ctorArg);
  a->size = n;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_pushBack(kel_com_Array* array, const void* src) {
  if (!src) return KEL_COM_ERROR_BAD_ARGUMENT;
  // src may be one of our own elements; find it again after a reallocation.
  const int64_t offset = offsetIn(array->items, liveBytes(array), src);
  kel_com_Status s = kel_com_Array_resize(array, array->size + 1);
  if (s != KEL_COM_OK) return s;
  if (offset >= 0) src = slot(array->items, 0, 0) + offset;
  assign(at(array, array->size - 1), src, array->copy, array->elementSize);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_insert(kel_com_Array* array, int32_t index, const void* src) {
  if (!src || index < 0 || index > array->size) return KEL_COM_ERROR_BAD_ARGUMENT;
  int64_t offset = offsetIn(array->items, liveBytes(array), src);
  kel_com_Status s = kel_com_Array_resize(array, array->size + 1);
  if (s != KEL_COM_OK) return s;
  const int32_t es = array->elementSize;
  const int32_t last = array->size - 1;
  if (array->copy) {
    for (int32_t i = last; i > index; --i) array->copy(at(array, i), at(array, i - 1));
  } else if (last > index && es > 0) {
    memmove(at(array, index + 1), at(array, index), static_cast<size_t>(last - index) * static_cast<size_t>(es));
  }
  if (offset >= 0) {
    // The source moved with the elements at and above the insertion point.
    if (es > 0 && offset / es >= index) offset += es;
    src = slot(array->items, 0, 0) + offset;
  }
  assign(at(array, index), src, array->copy, es);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_erase(kel_com_Array* array, int32_t index) {
  if (index < 0 || index >= array->size) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t es = array->elementSize;
  const int32_t last = array->size - 1;
  if (array->copy) {
    for (int32_t i = index; i < last; ++i) array->copy(at(array, i), at(array, i + 1));
  } else if (last > index && es > 0) {
    memmove(at(array, index), at(array, index + 1), static_cast<size_t>(last - index) * static_cast<size_t>(es));
  }
  return kel_com_Array_resize(array, last);
}

kel_com_Status kel_com_Array_copy(kel_com_Array* dst, const kel_com_Array* src) {
  if (dst->elementSize != src->elementSize || dst->ctorArg != src->ctorArg || dst->ctor != src->ctor ||
      dst->dtor != src->dtor || dst->copy != src->copy)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst == src) return KEL_COM_OK;
  const int32_t keptMin = dst->minCapacity;
  dst->minCapacity = src->minCapacity;
  kel_com_Status s = kel_com_Array_resize(dst, src->size);
  if (s != KEL_COM_OK) {
    dst->minCapacity = keptMin;  // a failed copy leaves dst as it was
    return s;
  }
  const int32_t es = src->elementSize;
  if (src->copy) {
    for (int32_t i = 0; i < src->size; ++i) src->copy(at(dst, i), slot(src->items, i, es));
  } else if (src->size > 0 && es > 0) {
    memcpy(dst->items, src->items, static_cast<size_t>(src->size) * static_cast<size_t>(es));
  }
  dst->size = src->size;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_clear(kel_com_Array* array) {
  if (array->dtor)
    for (int32_t i = 0; i < array->size; ++i) array->dtor(at(array, i));
  kel_com_Mem_free(array->ctx, array->items);
  array->items = NULL;
  array->size = 0;
  array->capacity = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Array_destroy(kel_com_Array* array) {
  kel_com_Array_clear(array);
  memset(array, 0, sizeof(*array));
  return KEL_COM_OK;
}

}  // extern "C"
