// The AVL tree set: caller data pointers in a height-balanced search tree whose
// nodes come from a shared block pool.
#ifndef KEL_COMMON_BASE_AVL_SET_H
#define KEL_COMMON_BASE_AVL_SET_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/block_pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// A leaf has height 1, a missing child counts 0. Nodes are 40-byte pool blocks.
typedef struct kel_com_TreeSetNode {
  void* data;
  int32_t height;
  struct kel_com_TreeSetNode* parent;
  struct kel_com_TreeSetNode* left;
  struct kel_com_TreeSetNode* right;
} kel_com_TreeSetNode;

typedef struct kel_com_TreeSet {
  kel_com_PoolRef nodes;           // must hold a pool before the first insertion
  kel_com_ElementCompare compare;  // order of two data pointers; set after init
  kel_com_TreeSetNode* root;
  int32_t count;
} kel_com_TreeSet;

kel_com_Status kel_com_TreeSet_initPool(kel_com_BlockPool* pool, kel_com_MemCtx* ctx);
kel_com_Status kel_com_TreeSet_init(kel_com_TreeSet* set, kel_com_MemCtx* ctx);
kel_com_TreeSetNode* kel_com_TreeSet_insert(kel_com_TreeSet* set, void* data);
kel_com_TreeSetNode* kel_com_TreeSet_find(const kel_com_TreeSet* set, const void* key);
kel_com_TreeSetNode* kel_com_TreeSet_first(const kel_com_TreeSet* set);
kel_com_TreeSetNode* kel_com_TreeSet_nextNode(const kel_com_TreeSetNode* node);
kel_com_Status kel_com_TreeSet_eraseNode(kel_com_TreeSet* set, kel_com_TreeSetNode* node);
kel_com_Status kel_com_TreeSet_removeAll(kel_com_TreeSet* set);
kel_com_Status kel_com_TreeSet_clear(kel_com_TreeSet* set);
kel_com_Status kel_com_TreeSet_destroy(kel_com_TreeSet* set);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_AVL_SET_H
