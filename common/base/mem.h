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

typedef struct kel_com_MemCtx {
  // NULL in the system-heap form; the heap-backed form keeps its heap here.
  void* reserved;
  kel_com_RegistryNode nodes[KEL_COM_MEMCTX_NODES];
  kel_com_RegistryNode* freeNodes;
  kel_com_RegistryNode* root;
} kel_com_MemCtx;

kel_com_Status kel_com_MemCtx_init(kel_com_MemCtx* ctx, void* buffer, size_t size);
kel_com_Status kel_com_MemCtx_destroy(kel_com_MemCtx* ctx);
void kel_com_MemCtx_swap(kel_com_MemCtx* a, kel_com_MemCtx* b);

void* kel_com_Mem_malloc(kel_com_MemCtx* ctx, size_t size);
kel_com_Status kel_com_Mem_free(kel_com_MemCtx* ctx, void* pointer);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_MEM_H
