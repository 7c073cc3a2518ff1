// The release list and the byte helpers.
#include "common/base/release_list.h"

#include <stddef.h>
#include <string.h>

namespace {

// Entry headers; each ends in the link word (next entry's link address with
// this entry's kind in the two low bits), and the elements follow it.
struct Kind0 {
  uintptr_t link;
};
struct Kind1 {
  kel_com_ReleaseList_DestroyFn destructor;
  uintptr_t link;
};
struct Kind2 {
  int32_t count;
  int32_t elementSize;
  kel_com_ReleaseList_DestroyFn destructor;
  uintptr_t link;
};
struct CallbackEntry {
  Kind1 header;
  kel_com_ReleaseList_CallbackFn callback;
  void* argument;
};
static_assert(sizeof(void*) != 8 || (sizeof(Kind0) == 8 && sizeof(Kind1) == 16 && sizeof(Kind2) == 24),
              "entry headers of 8, 16 and 24 bytes");
static_assert(sizeof(void*) != 8 || sizeof(CallbackEntry) == 32, "a callback entry is 32 bytes");
static_assert(offsetof(Kind2, link) + sizeof(uintptr_t) == sizeof(Kind2), "the link word ends the header");

constexpr uintptr_t kKindBits = 3;

void lockList(kel_com_ReleaseList* list) {
  for (;;) {
    while (__atomic_load_n(&list->lock, __ATOMIC_RELAXED) != 0) {
    }
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&list->lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  }
}

void unlockList(kel_com_ReleaseList* list) { __atomic_store_n(&list->lock, 0, __ATOMIC_RELEASE); }

void linkFront(kel_com_ReleaseList* list, uintptr_t* link, uintptr_t kind) {
  lockList(list);
  *link = reinterpret_cast<uintptr_t>(list->head) | kind;
  list->head = link;
  unlockList(list);
}

kel_com_Status runCallback(void* pair) {
  CallbackEntry* e = reinterpret_cast<CallbackEntry*>(static_cast<uint8_t*>(pair) - sizeof(Kind1));
  return e->callback(e->argument);
}

}  // namespace

extern "C" {

void* kel_com_ReleaseList_alloc(kel_com_ReleaseList* list, kel_com_ReleaseList_InitFn init,
                                kel_com_ReleaseList_DestroyFn destructor, int32_t count, int32_t elementSize) {
  if (list == NULL || count < 0 || elementSize < 1) return NULL;
  uintptr_t kind = (destructor == NULL || count == 0) ? 0 : (count == 1 ? 1 : 2);
  size_t header = kind == 0 ? sizeof(Kind0) : (kind == 1 ? sizeof(Kind1) : sizeof(Kind2));
  uint64_t bytes = uint64_t(count) * uint64_t(elementSize);
  if (bytes > SIZE_MAX / 2) return NULL;
  uint8_t* block = static_cast<uint8_t*>(kel_com_Mem_malloc(list->ctx, header + static_cast<size_t>(bytes)));
  if (block == NULL) return NULL;
  uint8_t* elements = block + header;
  if (init != NULL) {
    for (int32_t i = 0; i < count; ++i) {
      if (init(elements + size_t(i) * elementSize, list->ctx) != KEL_COM_OK) {
        // Nothing is linked yet: a failed entry must not be left behind.
        kel_com_Mem_free(list->ctx, block);
        return NULL;
      }
    }
  }
  uintptr_t* link;
  if (kind == 0) {
    link = &reinterpret_cast<Kind0*>(block)->link;
  } else if (kind == 1) {
    Kind1* h = reinterpret_cast<Kind1*>(block);
    h->destructor = destructor;
    link = &h->link;
  } else {
    Kind2* h = reinterpret_cast<Kind2*>(block);
    h->count = count;
    h->elementSize = elementSize;
    h->destructor = destructor;
    link = &h->link;
  }
  linkFront(list, link, kind);
  return elements;
}

void* kel_com_ReleaseList_addCallback(kel_com_ReleaseList* list, kel_com_ReleaseList_CallbackFn callback,
                                      void* argument) {
  if (list == NULL) return NULL;
  CallbackEntry* e = static_cast<CallbackEntry*>(kel_com_Mem_malloc(list->ctx, sizeof(CallbackEntry)));
  if (e == NULL) return NULL;
  e->header.destructor = runCallback;
  e->callback = callback;
  e->argument = argument;
  linkFront(list, &e->header.link, 1);
  return &e->callback;
}

kel_com_Status kel_com_ReleaseList_release(kel_com_ReleaseList* list, void* elements) {
  if (list == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status status = KEL_COM_OK;
  bool found = false;
  lockList(list);
  uintptr_t* prev = NULL;
  for (uintptr_t* link = list->head; link != NULL;) {
    uintptr_t word = *link;
    uintptr_t* next = reinterpret_cast<uintptr_t*>(word & ~kKindBits);
    uint8_t* first = reinterpret_cast<uint8_t*>(link + 1);
    if (elements != NULL && first != elements) {
      prev = link;
      link = next;
      continue;
    }
    if (prev == NULL)
      list->head = next;
    else
      *prev = reinterpret_cast<uintptr_t>(next) | (*prev & kKindBits);
    switch (word & kKindBits) {
      case 0:
        status |= kel_com_Mem_free(list->ctx, first - sizeof(Kind0));
        break;
      case 1: {
        Kind1* h = reinterpret_cast<Kind1*>(first - sizeof(Kind1));
        status |= h->destructor(first);
        status |= kel_com_Mem_free(list->ctx, h);
        break;
      }
      case 2: {
        Kind2* h = reinterpret_cast<Kind2*>(first - sizeof(Kind2));
        for (int32_t i = 0; i < h->count; ++i) status |= h->destructor(first + size_t(i) * h->elementSize);
        status |= kel_com_Mem_free(list->ctx, h);
        break;
      }
      default:  // not a kind this list writes: unlinked, but nothing is trusted enough to free
        status |= KEL_COM_ERROR_BAD_STATE;
        break;
    }
    if (elements != NULL) {
      found = true;
      break;
    }
    link = next;
  }
  unlockList(list);
  if (elements != NULL && !found) status |= KEL_COM_ERROR_NOT_FOUND;
  return status;
}

kel_com_Status kel_com_Mem_copy(void* dst, const void* src, size_t length) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uintptr_t da = reinterpret_cast<uintptr_t>(d), sa = reinterpret_cast<uintptr_t>(s);
  if (da <= sa || da >= sa + length) {
    // No overlap, or the destination below the source: ascending order and
    // memmove give the same bytes.
    if (length) memmove(d, s, length);
  } else {
    // The destination starts inside the source: an ascending copy repeats
    // the first (da - sa) bytes, as it always has.
    for (size_t i = 0; i < length; ++i) d[i] = s[i];
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Mem_set(void* buffer, int value, size_t length) {
  if (length) memset(buffer, value, length);
  return KEL_COM_OK;
}

}  // extern "C"
