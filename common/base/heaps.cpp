// Array-based binary max-heaps: one sift-up and one sift-down serve all three,
// each heap kind supplying its tie rules and how a value moves.
#include "common/base/heaps.h"

#include <string.h>

#include <type_traits>

#include "common/base/container_util.h"

using kel::container::assign;
using kel::container::slot;

namespace {

// H supplies: Value; parentMovesDown(parent, v); pickRight(right, left);
// childMovesUp(child, m); move(dst, src); put(i, v). Both sifts write the
// moving value once, at its final position, which they return.
template <class H>
int32_t siftUp(H& h, int32_t i, typename H::Value v) {
  while (i > 0) {
    const int32_t p = (i - 1) / 2;
    if (!h.parentMovesDown(p, v)) break;
    h.move(i, p);
    i = p;
  }
  h.put(i, v);
  return i;
}

template <class H>
int32_t siftDown(H& h, int32_t i, int32_t count, typename H::Value m) {
  for (;;) {
    const int64_t l = 2 * int64_t{i} + 1;
    if (l >= count) break;
    int32_t c = static_cast<int32_t>(l);
    if (l + 1 < count && h.pickRight(c + 1, c)) c += 1;
    if (!h.childMovesUp(c, m)) break;
    h.move(i, c);
    i = c;
  }
  h.put(i, m);
  return i;
}

// The element heap: ties stop a rising element and a sinking one, and take
// the right child.
struct ElementOps {
  using Value = const void*;
  kel_com_BinaryHeap* h;
  unsigned char* at(int32_t i) const { return slot(h->array.items, i, h->array.elementSize); }
  int32_t cmp(const void* a, const void* b) const {
    return h->compare ? h->compare(a, b) : kel::container::defaultOrder(a, b, h->array.elementSize);
  }
  bool parentMovesDown(int32_t p, Value v) const { return cmp(at(p), v) < 0; }
  bool pickRight(int32_t r, int32_t l) const { return cmp(at(r), at(l)) >= 0; }
  bool childMovesUp(int32_t c, Value m) const { return cmp(m, at(c)) < 0; }
  void move(int32_t dst, int32_t src) const { assign(at(dst), at(src), h->array.copy, h->array.elementSize); }
  void put(int32_t i, Value v) const {
    if (at(i) != v) assign(at(i), v, h->array.copy, h->array.elementSize);
  }
};

// The integer heaps: an equal value rises above its parent, ties take the
// left child, and an equal child moves up past a sinking value.
template <class T>
struct IntOps {
  using Value = T;
  T* items;
  bool parentMovesDown(int32_t p, T v) const { return items[p] <= v; }
  bool pickRight(int32_t r, int32_t l) const { return items[l] < items[r]; }
  bool childMovesUp(int32_t c, T m) const { return !(items[c] < m); }
  void move(int32_t dst, int32_t src) const { items[dst] = items[src]; }
  void put(int32_t i, T v) const { items[i] = v; }
};

constexpr int32_t kIntHeapStep = 4096;

template <class Heap>
kel_com_Status intInit(Heap* h, kel_com_MemCtx* ctx) {
  h->ctx = ctx;
  h->items = NULL;
  h->count = 0;
  h->capacity = 0;
  return KEL_COM_OK;
}

template <class Heap>
kel_com_Status intClear(Heap* h) {
  kel_com_Mem_free(h->ctx, h->items);
  h->items = NULL;
  h->count = 0;
  h->capacity = 0;
  return KEL_COM_OK;
}

template <class Heap>
kel_com_Status intReserve(Heap* h, int64_t n) {
  if (h->capacity >= n) return KEL_COM_OK;
  using T = typename std::remove_pointer<decltype(h->items)>::type;
  if (n > INT32_MAX || n * int64_t{sizeof(T)} > kel::container::kMaxBytes) return KEL_COM_ERROR_NO_MEMORY;
  T* fresh = static_cast<T*>(kel_com_Mem_malloc(h->ctx, static_cast<size_t>(n) * sizeof(T)));
  if (!fresh) return KEL_COM_ERROR_NO_MEMORY;
  if (h->count > 0) memcpy(fresh, h->items, static_cast<size_t>(h->count) * sizeof(T));
  kel_com_Mem_free(h->ctx, h->items);
  h->items = fresh;
  h->capacity = static_cast<int32_t>(n);
  return KEL_COM_OK;
}

template <class Heap, class T>
kel_com_Status intPush(Heap* h, T value) {
  if (h->count >= h->capacity) {
    kel_com_Status s = intReserve(h, int64_t{h->capacity} + kIntHeapStep);
    if (s != KEL_COM_OK) return s;
  }
  IntOps<T> ops{h->items};
  siftUp(ops, h->count, value);
  h->count += 1;
  return KEL_COM_OK;
}

template <class Heap, class T>
T intPopMax(Heap* h) {
  if (h->count <= 0) return -1;
  const T top = h->items[0];
  h->count -= 1;
  if (h->count > 0) {
    IntOps<T> ops{h->items};
    siftDown(ops, 0, h->count, h->items[h->count]);
  }
  return top;
}

template <class Heap, class T>
kel_com_Status intRemove(Heap* h, T value) {
  if (!h) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t k = 0;
  while (k < h->count && h->items[k] != value) ++k;
  if (k >= h->count) return KEL_COM_ERROR_NOT_FOUND;
  h->count -= 1;
  if (k == h->count) return KEL_COM_OK;  // the last entry: nothing moves
  IntOps<T> ops{h->items};
  const T last = h->items[h->count];
  if (siftDown(ops, k, h->count, last) == k) siftUp(ops, k, last);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_BinaryHeap_init(kel_com_BinaryHeap* heap, kel_com_MemCtx* ctx, int32_t elementSize) {
  kel_com_Array_init(&heap->array, ctx, elementSize);
  heap->compare = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_com_BinaryHeap_setCallbacks(kel_com_BinaryHeap* heap, void* ctorArg, kel_com_ElementCtor ctor,
                                               kel_com_ElementDtor dtor, kel_com_ElementCopy copy,
                                               kel_com_ElementCompare compare) {
  kel_com_Array_setCallbacks(&heap->array, ctorArg, ctor, dtor, copy);
  heap->compare = compare;
  return KEL_COM_OK;
}

kel_com_Status kel_com_BinaryHeap_push(kel_com_BinaryHeap* heap, const void* element) {
  kel_com_Array* a = &heap->array;
  if (!element) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel::container::offsetIn(a->items, int64_t{a->size} * a->elementSize, element) >= 0) {
    // One of our own elements: the sift would overwrite it (and a reallocation
    // free it) before it is stored, so push a copy of it.
    void* copy = kel_com_Mem_malloc(a->ctx, static_cast<size_t>(a->elementSize));
    if (!copy) return KEL_COM_ERROR_NO_MEMORY;
    if (a->ctor) a->ctor(copy, a->ctorArg);
    assign(copy, element, a->copy, a->elementSize);
    kel_com_Status s = kel_com_BinaryHeap_push(heap, copy);
    if (a->dtor) a->dtor(copy);
    kel_com_Mem_free(a->ctx, copy);
    return s;
  }
  kel_com_Status s = kel_com_Array_resize(a, a->size + 1);
  if (s != KEL_COM_OK) return s;
  ElementOps ops{heap};
  siftUp(ops, a->size - 1, element);
  return KEL_COM_OK;
}

void* kel_com_BinaryHeap_top(const kel_com_BinaryHeap* heap) { return heap->array.items; }

kel_com_Status kel_com_BinaryHeap_pop(kel_com_BinaryHeap* heap) {
  kel_com_Array* a = &heap->array;
  if (a->size <= 0) return KEL_COM_ERROR_BAD_STATE;
  const int32_t n = a->size - 1;
  if (n > 0) {
    ElementOps ops{heap};
    siftDown(ops, 0, n, ops.at(n));  // the last element fills the top's hole
  }
  return kel_com_Array_resize(a, n);  // destroys the vacated last slot
}

kel_com_Status kel_com_BinaryHeap_clear(kel_com_BinaryHeap* heap) {
  kel_com_Array_clear(&heap->array);
  return KEL_COM_OK;
}

kel_com_Status kel_com_BinaryHeap_destroy(kel_com_BinaryHeap* heap) {
  kel_com_Array_destroy(&heap->array);
  heap->compare = NULL;
  return KEL_COM_OK;
}

kel_com_Status kel_com_IntHeap_init(kel_com_IntHeap* heap, kel_com_MemCtx* ctx) { return intInit(heap, ctx); }
kel_com_Status kel_com_IntHeap_destroy(kel_com_IntHeap* heap) {
  intClear(heap);
  heap->ctx = NULL;
  return KEL_COM_OK;
}
kel_com_Status kel_com_IntHeap_clear(kel_com_IntHeap* heap) { return intClear(heap); }
kel_com_Status kel_com_IntHeap_reserve(kel_com_IntHeap* heap, int32_t n) { return intReserve(heap, n); }
kel_com_Status kel_com_IntHeap_push(kel_com_IntHeap* heap, int32_t value) { return intPush(heap, value); }
int32_t kel_com_IntHeap_popMax(kel_com_IntHeap* heap) { return intPopMax<kel_com_IntHeap, int32_t>(heap); }
kel_com_Status kel_com_IntHeap_remove(kel_com_IntHeap* heap, int32_t value) { return intRemove(heap, value); }

kel_com_Status kel_com_Int64Heap_init(kel_com_Int64Heap* heap, kel_com_MemCtx* ctx) { return intInit(heap, ctx); }
kel_com_Status kel_com_Int64Heap_destroy(kel_com_Int64Heap* heap) {
  intClear(heap);
  heap->ctx = NULL;
  return KEL_COM_OK;
}
kel_com_Status kel_com_Int64Heap_clear(kel_com_Int64Heap* heap) { return intClear(heap); }
kel_com_Status kel_com_Int64Heap_reserve(kel_com_Int64Heap* heap, int32_t n) { return intReserve(heap, n); }
kel_com_Status kel_com_Int64Heap_push(kel_com_Int64Heap* heap, int64_t value) { return intPush(heap, value); }
int64_t kel_com_Int64Heap_popMax(kel_com_Int64Heap* heap) { return intPopMax<kel_com_Int64Heap, int64_t>(heap); }
kel_com_Status kel_com_Int64Heap_remove(kel_com_Int64Heap* heap, int64_t value) { return intRemove(heap, value); }

}  // extern "C"
