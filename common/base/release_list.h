// Allocations that are given back together: each may carry a destructor for
// its elements, and one release call destroys and frees them, newest first.
// Also the library's two plain byte helpers.
#ifndef KEL_COMMON_BASE_RELEASE_LIST_H
#define KEL_COMMON_BASE_RELEASE_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef kel_com_Status (*kel_com_ReleaseList_InitFn)(void* element, kel_com_MemCtx* ctx);
typedef kel_com_Status (*kel_com_ReleaseList_DestroyFn)(void* element);
typedef kel_com_Status (*kel_com_ReleaseList_CallbackFn)(void* argument);

// The user provides the record zeroed with ctx stored.
typedef struct kel_com_ReleaseList {
  kel_com_MemCtx* ctx;
  int32_t lock;     // spin flag, 0 free, 1 held
  uintptr_t* head;  // the newest entry's link word; NULL when empty
} kel_com_ReleaseList;

// count elements of elementSize bytes, each set up by init(element, ctx) when
// init is given; NULL for count < 0, elementSize < 1, no memory, or an init
// that fails (the block is then freed; elements already set up are not
// destroyed). Returns the first element.
void* kel_com_ReleaseList_alloc(kel_com_ReleaseList* list, kel_com_ReleaseList_InitFn init,
                                kel_com_ReleaseList_DestroyFn destructor, int32_t count, int32_t elementSize);
// Registers callback(argument) to run at release; returns the stored
// {callback, argument} pair, NULL without memory.
void* kel_com_ReleaseList_addCallback(kel_com_ReleaseList* list, kel_com_ReleaseList_CallbackFn callback,
                                      void* argument);
// Releases every entry (elements NULL) or the one whose first element is at
// elements (KEL_COM_ERROR_NOT_FOUND added when none is). Returns the OR of the
// destructor and free statuses. Destructors run under the list's lock and
// must not use the same list.
kel_com_Status kel_com_ReleaseList_release(kel_com_ReleaseList* list, void* elements);

// Copies in ascending address order, so a destination below an overlapping
// source is safe.
kel_com_Status kel_com_Mem_copy(void* dst, const void* src, size_t length);
kel_com_Status kel_com_Mem_set(void* buffer, int value, size_t length);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_RELEASE_LIST_H
