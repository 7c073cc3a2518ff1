// The memory context: every allocation of the common library and the engine
// names one, and every object stores a pointer to one.
#ifndef KEL_COMMON_BASE_MEM_H
#define KEL_COMMON_BASE_MEM_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// A node of the context's name registry; the nodes live inside the context so
// that registering a name never allocates.
typedef struct kel_com_RegistryNode {
  struct kel_com_RegistryNode* left;  // also the link of the free-node list
  struct kel_com_RegistryNode* right;
  uintptr_t parentLink;  // parent address, balance in the two low bits
  int32_t hash;
  const char* name;
  void* value;
} kel_com_RegistryNode;

#define KEL_COM_MEMCTX_NODES 16

// Node of the circular doubly linked free list; a free block keeps it in its
// payload, the heap header keeps the sentinel.
typedef struct kel_com_HeapNode {
  struct kel_com_HeapNode* next;
  struct kel_com_HeapNode* prev;
} kel_com_HeapNode;

// Every block starts at B with B + 8 a multiple of 16: B + 0 holds the
// previous block's tag (its footer), B + 4 this block's size with bit 0 set
// while allocated, B + 8 the payload.
typedef struct kel_com_Heap {
  int32_t lock;  // spin flag, 0 free, 1 held
  uint8_t* first;
  uint8_t* end;  // the end marker block (allocated, size 0)
  kel_com_HeapNode freeHead;
  uint32_t used;  // bytes in allocated blocks, tags included
  uint32_t peak;
} kel_com_Heap;

typedef struct kel_com_MemCtx {
  // NULL in the system-heap form; the heap-backed form points it at its heap.
  kel_com_Heap* reserved;
  kel_com_RegistryNode nodes[KEL_COM_MEMCTX_NODES];
  kel_com_RegistryNode* freeNodes;
  kel_com_RegistryNode* root;
  // Storage of the heap-backed form's heap (kel_com_MemCtx_initHeap); zero
  // and unused in the system-heap form.
  kel_com_Heap heap;
} kel_com_MemCtx;

kel_com_Status kel_com_MemCtx_init(kel_com_MemCtx* ctx, void* buffer, size_t size);
kel_com_Status kel_com_MemCtx_destroy(kel_com_MemCtx* ctx);
void kel_com_MemCtx_swap(kel_com_MemCtx* a, kel_com_MemCtx* b);

void* kel_com_Mem_malloc(kel_com_MemCtx* ctx, size_t size);
kel_com_Status kel_com_Mem_free(kel_com_MemCtx* ctx, void* pointer);

// The context's name registry: up to 16 names, each bound to one pointer. The
// name strings are not copied and must outlive their entries. One thread at a
// time may change a context's names.
void* kel_com_MemCtx_getNamed(const kel_com_MemCtx* ctx, const char* name, void* fallback);
kel_com_Status kel_com_MemCtx_setNamed(kel_com_MemCtx* ctx, const char* name, void* value);
kel_com_Status kel_com_MemCtx_removeNamed(kel_com_MemCtx* ctx, const char* name);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_MEM_H
