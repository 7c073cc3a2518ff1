// The ring deque: fixed-size elements in a power-of-two ring, pushed and popped at both ends.
#include "common/base/deque.h"

#include <string.h>

#include "common/base/container_util.h"

using kel::container::assign;
using kel::container::slot;

namespace {

inline unsigned char* at(const kel_com_Deque* d, int64_t position) {
  return slot(d->items, position % d->capacity, d->elementSize);
}

// Moves the elements into a fresh block of c slots (c >= end, so logical
// positions keep their slot numbers). The block is taken before anything is
// touched: without memory the deque stays exactly as it was.
kel_com_Status reallocate(kel_com_Deque* d, int64_t c) {
  if (c == d->capacity) return KEL_COM_OK;
  const int64_t bytes = kel::container::storageBytes(c, d->elementSize);
  void* fresh = bytes < 0 ? NULL : kel_com_Mem_malloc(d->ctx, static_cast<size_t>(bytes > 0 ? bytes : 1));
  if (!fresh) return KEL_COM_ERROR_NO_MEMORY;
  const int32_t es = d->elementSize;
  if (d->ctor)
    for (int64_t p = d->begin; p < d->end; ++p) d->ctor(slot(fresh, p % c, es), d->ctorArg);
  if (d->copy) {
    for (int64_t p = d->begin; p < d->end; ++p) d->copy(slot(fresh, p % c, es), at(d, p));
  } else if (d->end > d->begin && es > 0) {
    // One run up to the old ring's end, and the wrapped part after it.
    const int64_t firstEnd = d->end < d->capacity ? d->end : d->capacity;
    memcpy(slot(fresh, d->begin, es), slot(d->items, d->begin, es), static_cast<size_t>((firstEnd - d->begin) * es));
    if (d->end > d->capacity)
      memcpy(slot(fresh, d->capacity, es), d->items, static_cast<size_t>((d->end - d->capacity) * es));
  }
  if (d->dtor)
    for (int64_t p = d->begin; p < d->end; ++p) d->dtor(at(d, p));
  kel_com_Mem_free(d->ctx, d->items);
  d->items = fresh;
  d->capacity = static_cast<int32_t>(c);
  return KEL_COM_OK;
}

// Grows a full ring; `src` (which may be one of the deque's own elements) is
// followed to its new place.
kel_com_Status growIfFull(kel_com_Deque* d, const void** src) {
  if (d->end - d->begin < d->capacity) return KEL_COM_OK;
  if (d->elementSize < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  int64_t c = kel::container::pow2Above(d->capacity);
  if (c < d->minCapacity) c = d->minCapacity;
  const int64_t offset =
      kel::container::offsetIn(d->items, int64_t{d->capacity} * d->elementSize, *src);
  int64_t position = -1, within = 0;
  if (offset >= 0 && d->elementSize > 0) {
    const int64_t s = offset / d->elementSize;
    within = offset % d->elementSize;
    position = s >= d->begin ? s : s + d->capacity;
  }
  kel_com_Status st = reallocate(d, c);
  if (st == KEL_COM_OK && position >= 0) *src = at(d, position) + within;
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Deque_init(kel_com_Deque* deque, kel_com_MemCtx* ctx, int32_t elementSize) {
  memset(deque, 0, sizeof(*deque));
  deque->ctx = ctx;
  deque->minCapacity = 4;
  deque->elementSize = elementSize;
  deque->ctorArg = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Deque_setCallbacks(kel_com_Deque* deque, void* ctorArg, kel_com_ElementCtor ctor,
                                          kel_com_ElementDtor dtor, kel_com_ElementCopy copy) {
  if (ctorArg) deque->ctorArg = ctorArg;
  deque->ctor = ctor;
  deque->dtor = dtor;
  deque->copy = copy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Deque_pushBack(kel_com_Deque* deque, const void* src) {
  if (!src) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = growIfFull(deque, &src);
  if (s != KEL_COM_OK) return s;
  unsigned char* e = at(deque, deque->end);
  deque->end += 1;
  if (deque->ctor) deque->ctor(e, deque->ctorArg);
  assign(e, src, deque->copy, deque->elementSize);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Deque_pushFront(kel_com_Deque* deque, const void* src) {
  if (!src) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = growIfFull(deque, &src);
  if (s != KEL_COM_OK) return s;
  if (deque->begin == 0) {
    deque->begin += deque->capacity;
    deque->end += deque->capacity;
  }
  deque->begin -= 1;
  unsigned char* e = at(deque, deque->begin);
  if (deque->ctor) deque->ctor(e, deque->ctorArg);
  assign(e, src, deque->copy, deque->elementSize);
  return KEL_COM_OK;
}

void* kel_com_Deque_front(const kel_com_Deque* deque) {
  if (!deque->items || deque->end <= deque->begin) return NULL;
  return at(deque, deque->begin);
}

void* kel_com_Deque_back(const kel_com_Deque* deque) {
  if (!deque->items || deque->end <= deque->begin) return NULL;
  return at(deque, deque->end - 1);
}

kel_com_Status kel_com_Deque_popFront(kel_com_Deque* deque) {
  if (!deque->items || deque->end <= deque->begin) return KEL_COM_ERROR_BAD_STATE;
  if (deque->dtor) deque->dtor(at(deque, deque->begin));
  deque->begin += 1;
  if (deque->begin >= deque->capacity) {
    deque->begin -= deque->capacity;
    deque->end -= deque->capacity;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Deque_popBack(kel_com_Deque* deque) {
  if (!deque->items || deque->end <= deque->begin) return KEL_COM_ERROR_BAD_STATE;
  if (deque->dtor) deque->dtor(at(deque, deque->end - 1));
  deque->end -= 1;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Deque_copy(kel_com_Deque* dst, const kel_com_Deque* src) {
  if (dst->elementSize != src->elementSize || dst->ctorArg != src->ctorArg || dst->ctor != src->ctor ||
      dst->dtor != src->dtor || dst->copy != src->copy)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst == src) return KEL_COM_OK;
  // The new ring is taken first, so a copy that cannot be made leaves dst as it was.
  void* fresh = NULL;
  if (src->capacity > 0) {
    const int64_t bytes = kel::container::storageBytes(src->capacity, src->elementSize);
    fresh = bytes < 0 ? NULL : kel_com_Mem_malloc(dst->ctx, static_cast<size_t>(bytes > 0 ? bytes : 1));
    if (!fresh) return KEL_COM_ERROR_NO_MEMORY;
  }
  dst->minCapacity = src->minCapacity;
  kel_com_Deque_clear(dst);
  dst->items = fresh;
  dst->capacity = src->capacity;
  kel_com_Status s = KEL_COM_OK;
  for (int64_t p = src->begin; p < src->end; ++p) s |= kel_com_Deque_pushBack(dst, at(src, p));
  return s;
}

kel_com_Status kel_com_Deque_clear(kel_com_Deque* deque) {
  if (deque->dtor && deque->items)
    for (int64_t p = deque->begin; p < deque->end; ++p) deque->dtor(at(deque, p));
  kel_com_Mem_free(deque->ctx, deque->items);
  deque->items = NULL;
  deque->begin = 0;
  deque->end = 0;
  deque->capacity = 0;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Deque_destroy(kel_com_Deque* deque) {
  kel_com_Deque_clear(deque);
  memset(deque, 0, sizeof(*deque));
  return KEL_COM_OK;
}

}  // extern "C"
