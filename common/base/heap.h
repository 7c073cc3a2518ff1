// A first-fit boundary-tag allocator that lives entirely inside one buffer
// given by its owner, and the memory context that allocates from it.
#ifndef KEL_COMMON_BASE_HEAP_H
#define KEL_COMMON_BASE_HEAP_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The address handed out for allocations of 0 bytes; never inside a buffer,
// ignored by free. Nothing may be written through it.
extern const unsigned char kel_com_Heap_emptyBlock[16];

kel_com_Status kel_com_Heap_init(kel_com_Heap* heap, void* buffer, uint32_t size);
kel_com_Status kel_com_Heap_destroy(kel_com_Heap* heap);
void* kel_com_Heap_alloc(kel_com_Heap* heap, uint32_t n);
kel_com_Status kel_com_Heap_free(kel_com_Heap* heap, void* pointer);
uint32_t kel_com_Heap_getUsed(const kel_com_Heap* heap);
uint32_t kel_com_Heap_getPeak(const kel_com_Heap* heap);
uint32_t kel_com_Heap_getLargestFree(kel_com_Heap* heap);
int kel_com_Heap_check(kel_com_Heap* heap);
int kel_com_Heap_validate(kel_com_Heap* heap);

// The heap-backed memory context: kel_com_Mem_malloc and kel_com_Mem_free on
// it allocate from the buffer. Buffers beyond 4 GiB use their first 4 GiB.
kel_com_Status kel_com_MemCtx_initHeap(kel_com_MemCtx* ctx, void* buffer, size_t size);
// KEL_COM_ERROR_BAD_STATE when a block is still allocated; the context is
// emptied either way.
kel_com_Status kel_com_MemCtx_destroyHeap(kel_com_MemCtx* ctx);

#ifdef __cplusplus
}

namespace kel_com_heap {

// Working memory for threads other than the caller's: one block taken from
// `owner` on the calling thread, served through a buffer-backed context.
// Taken from the C allocator on a worker instead, it would give that thread
// an arena of its own that keeps what it held after the thread is gone.
struct Lent {
  kel_com_MemCtx heap;
  kel_com_MemCtx* owner;  // NULL while nothing is lent
  void* block;
};

// The context to hand to the workers, NULL when the block cannot be had.
kel_com_MemCtx* lend(Lent* lent, kel_com_MemCtx* owner, size_t bytes);
// Once no worker holds anything of it: the block back to its owner.
void giveBack(Lent* lent);

// Bytes that a buffer heap spends on a block of n bytes, its tags included.
inline size_t blockBytes(size_t n) { return (n + 8 + 15) & ~(size_t)15; }
// Bytes of a buffer whose heap can hold blocks of `payload` bytes in all
// (each counted with blockBytes).
inline size_t bufferBytes(size_t payload) { return payload + 64; }

}  // namespace kel_com_heap
#endif

#endif  // KEL_COMMON_BASE_HEAP_H
