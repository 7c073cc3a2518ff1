// The index list: a doubly linked list whose nodes live in one growable array
// and link by index; erased slots wait in a deque of free indices.
//
// A slot's data is alive exactly while the slot is linked: it is constructed
// when the slot is taken (new or reused) and destroyed when the element is
// erased, so free slots hold destroyed data, which moves between storage
// blocks without being copied.
#include "common/base/index_list.h"

#include <string.h>

#include "common/base/container_util.h"

using kel::container::assign;
using Node = kel_com_IndexListNode;

namespace {

static_assert(sizeof(Node) == 24, "the data record starts 24 bytes into a node");

inline unsigned char* dataOf(Node* n) { return reinterpret_cast<unsigned char*>(n + 1); }
inline const unsigned char* dataOf(const Node* n) { return reinterpret_cast<const unsigned char*>(n + 1); }

inline Node* slotAt(const kel_com_IndexList* l, int32_t i) {
  return reinterpret_cast<Node*>(kel::container::slot(l->nodes.items, i, l->nodes.elementSize));
}

// The node of a linked element, or NULL for an index that names none.
inline Node* linked(const kel_com_IndexList* l, int32_t i) {
  if (i < 0 || i >= l->nodes.size) return NULL;
  Node* n = slotAt(l, i);
  return n->index == i ? n : NULL;
}

kel_com_Status nodeCtor(void* node, void* arg) {
  kel_com_IndexList* l = static_cast<kel_com_IndexList*>(arg);
  Node* n = static_cast<Node*>(node);
  memset(n, 0, sizeof(*n));
  n->list = l;
  n->index = -1;
  n->next = n->prev = -1;
  if (l->dataCtor) l->dataCtor(dataOf(n), l->ctx);
  return KEL_COM_OK;
}

kel_com_Status nodeDtor(void* node) {
  Node* n = static_cast<Node*>(node);
  kel_com_IndexList* l = static_cast<kel_com_IndexList*>(n->list);
  if (n->index != -1 && l->dataDtor) return l->dataDtor(dataOf(n));
  return KEL_COM_OK;
}

// Moves a slot into new storage (dst freshly constructed): a free slot's data
// was destroyed, so dst's is destroyed too instead of being assigned from it.
kel_com_Status nodeCopy(void* dst, const void* src) {
  Node* d = static_cast<Node*>(dst);
  const Node* s = static_cast<const Node*>(src);
  kel_com_IndexList* l = static_cast<kel_com_IndexList*>(s->list);
  d->list = s->list;
  d->index = s->index;
  d->next = s->next;
  d->prev = s->prev;
  if (s->index == -1) return l->dataDtor ? l->dataDtor(dataOf(d)) : KEL_COM_OK;
  return assign(dataOf(d), dataOf(s), l->dataCopy, l->dataSize);
}

// Takes a slot for a new element (a free one first) with constructed data and
// no links; -1 when none can be had.
int32_t takeNode(kel_com_IndexList* l) {
  int32_t i;
  if (const int32_t* front = static_cast<const int32_t*>(kel_com_Deque_front(&l->freeIndices))) {
    i = *front;
    if (kel_com_Deque_popFront(&l->freeIndices) != KEL_COM_OK) return -1;
    Node* n = slotAt(l, i);
    if (l->dataCtor) l->dataCtor(dataOf(n), l->ctx);
  } else {
    i = l->nodes.size;
    if (kel_com_Array_resize(&l->nodes, i + 1) != KEL_COM_OK) return -1;  // constructs the slot
  }
  Node* n = slotAt(l, i);
  n->list = l;
  n->index = i;
  n->next = n->prev = -1;
  return i;
}

// Takes a node and assigns the data to it; `data` may lie in the list's own
// storage, which taking a node can move.
int32_t takeNodeWith(kel_com_IndexList* l, const void* data) {
  const int64_t offset =
      kel::container::offsetIn(l->nodes.items, int64_t{l->nodes.size} * l->nodes.elementSize, data);
  const int32_t i = takeNode(l);
  if (i < 0) return -1;
  if (offset >= 0) data = static_cast<unsigned char*>(l->nodes.items) + offset;
  assign(dataOf(slotAt(l, i)), data, l->dataCopy, l->dataSize);
  return i;
}

void linkAfterTail(kel_com_IndexList* l, int32_t i) {
  Node* n = slotAt(l, i);
  n->prev = l->ends[1];
  n->next = -1;
  if (l->ends[1] != -1)
    slotAt(l, l->ends[1])->next = i;
  else
    l->ends[0] = i;
  l->ends[1] = i;
}

// Runs dataDtor on every linked element (the array's node dtor) and empties the slots.
kel_com_Status clearNodes(kel_com_IndexList* l) {
  kel_com_Status s = kel_com_Array_clear(&l->nodes);
  s |= kel_com_Deque_clear(&l->freeIndices);
  l->count = 0;
  if (l->ends) l->ends[0] = l->ends[1] = -1;
  return s;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_IndexList_init(kel_com_IndexList* list, kel_com_MemCtx* ctx, int32_t dataSize) {
  memset(list, 0, sizeof(*list));
  list->ctx = ctx;
  list->dataSize = dataSize;
  // Slots are rounded to 8 bytes so that every data record stays 8-byte aligned.
  const int64_t stride = int64_t{sizeof(Node)} + ((int64_t{dataSize} + 7) & ~int64_t{7});
  if (dataSize < 0 || stride > kel::container::kMaxBytes) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = kel_com_Array_init(&list->nodes, ctx, static_cast<int32_t>(stride));
  s |= kel_com_Deque_init(&list->freeIndices, ctx, sizeof(int32_t));
  if (s == KEL_COM_OK) kel_com_Array_setCallbacks(&list->nodes, list, nodeCtor, nodeDtor, nodeCopy);
  return s;
}

kel_com_Status kel_com_IndexList_create(kel_com_IndexList* list) {
  // Elements still linked are destroyed before the data callbacks are dropped.
  kel_com_Status s = clearNodes(list);
  list->dataCtor = NULL;
  list->dataDtor = NULL;
  list->dataCopy = NULL;
  if (s != KEL_COM_OK) return s;
  if (!list->ends) {
    list->ends = static_cast<int32_t*>(kel_com_Mem_malloc(list->ctx, 2 * sizeof(int32_t)));
    if (!list->ends) return KEL_COM_ERROR_NO_MEMORY;
  }
  list->ends[0] = list->ends[1] = -1;
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexList_setCallbacks(kel_com_IndexList* list, void* ignored, kel_com_ElementCtor dataCtor,
                                              kel_com_ElementDtor dataDtor, kel_com_ElementCopy dataCopy) {
  (void)ignored;
  list->dataCtor = dataCtor;
  list->dataDtor = dataDtor;
  list->dataCopy = dataCopy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexList_pushBack(kel_com_IndexList* list, const void* data) {
  if (!list->ends) return KEL_COM_ERROR_BAD_STATE;
  if (!data) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t i = takeNodeWith(list, data);
  if (i < 0) return KEL_COM_ERROR_NO_MEMORY;
  linkAfterTail(list, i);
  list->count += 1;
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexList_insertBefore(kel_com_IndexList* list, kel_com_IndexListIterator* iterator,
                                              const void* data) {
  if (!list->ends) return KEL_COM_ERROR_BAD_STATE;
  if (!iterator || !data) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Before the head position -1 there is nothing: append, so that no linked
  // element becomes unreachable.
  if (iterator->index == -1) return kel_com_IndexList_pushBack(list, data);
  const int32_t p = iterator->index;
  if (!linked(list, p)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t i = takeNodeWith(list, data);
  if (i < 0) return KEL_COM_ERROR_NO_MEMORY;
  Node* n = slotAt(list, i);
  Node* at = slotAt(list, p);
  n->prev = at->prev;
  n->next = p;
  if (at->prev != -1)
    slotAt(list, at->prev)->next = i;
  else
    list->ends[0] = i;
  at->prev = i;
  list->count += 1;
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexList_erase(kel_com_IndexList* list, kel_com_IndexListIterator* iterator) {
  if (!iterator || iterator->index == -1 || !list->ends) return KEL_COM_ERROR_BAD_STATE;
  const int32_t i = iterator->index;
  Node* n = linked(list, i);
  if (!n) return KEL_COM_ERROR_BAD_ARGUMENT;
  // The slot's index goes to the free list first: if that cannot grow, the
  // element stays where it is.
  kel_com_Status s = kel_com_Deque_pushBack(&list->freeIndices, &i);
  if (s != KEL_COM_OK) return s;
  n = slotAt(list, i);
  if (n->prev != -1)
    slotAt(list, n->prev)->next = n->next;
  else
    list->ends[0] = n->next;
  if (n->next != -1)
    slotAt(list, n->next)->prev = n->prev;
  else
    list->ends[1] = n->prev;
  // The element is gone whatever its dtor reports; the status is passed on.
  if (list->dataDtor) s = list->dataDtor(dataOf(n));
  iterator->index = n->prev;
  n->index = -1;
  n->next = n->prev = -1;
  list->count -= 1;
  return s;
}

kel_com_Status kel_com_IndexList_toArray(const kel_com_IndexList* list, void* dst) {
  if (!list->ends || list->ends[0] == -1) return KEL_COM_ERROR_BAD_STATE;
  if (!dst) return KEL_COM_ERROR_BAD_ARGUMENT;
  unsigned char* out = static_cast<unsigned char*>(dst);
  for (int32_t i = list->ends[0]; i != -1;) {
    Node* n = slotAt(list, i);
    assign(out, dataOf(n), list->dataCopy, list->dataSize);
    out += list->dataSize;
    i = n->next;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_IndexList_iteratorInit(kel_com_IndexList* list, kel_com_IndexListIterator* iterator) {
  if (!iterator) return KEL_COM_ERROR_BAD_ARGUMENT;
  iterator->list = list;
  iterator->index = -1;
  return KEL_COM_OK;
}

int32_t kel_com_IndexList_hasNext(const kel_com_IndexListIterator* iterator) {
  const kel_com_IndexList* l = iterator->list;
  if (iterator->index == -1) return l->ends && l->ends[0] != -1;
  const Node* n = linked(l, iterator->index);
  return n && n->next != -1;
}

int32_t kel_com_IndexList_hasPrev(const kel_com_IndexListIterator* iterator) {
  const kel_com_IndexList* l = iterator->list;
  if (iterator->index == -1) return l->ends && l->ends[1] != -1;
  const Node* n = linked(l, iterator->index);
  return n && n->prev != -1;
}

void* kel_com_IndexList_next(kel_com_IndexListIterator* iterator) {
  const kel_com_IndexList* l = iterator->list;
  int32_t target = -1;
  if (iterator->index == -1) {
    if (l->ends) target = l->ends[0];
  } else if (const Node* n = linked(l, iterator->index)) {
    target = n->next;
  }
  if (target == -1) return NULL;
  iterator->index = target;
  return dataOf(slotAt(l, target));
}

kel_com_Status kel_com_IndexList_clear(kel_com_IndexList* list) {
  kel_com_Status s = clearNodes(list);
  list->dataCtor = NULL;
  list->dataDtor = NULL;
  list->dataCopy = NULL;
  if (s == KEL_COM_OK) {
    kel_com_Mem_free(list->ctx, list->ends);
    list->ends = NULL;
  }
  return s;
}

kel_com_Status kel_com_IndexList_destroy(kel_com_IndexList* list) {
  kel_com_Status s = clearNodes(list);
  if (s == KEL_COM_OK) {
    kel_com_Mem_free(list->ctx, list->ends);
    memset(list, 0, sizeof(*list));
  }
  return s;
}

}  // extern "C"
