// The red-black tree of fixed-size records, and the tree map and sorted set over it.
#ifndef KEL_COMMON_BASE_RBTREE_H
#define KEL_COMMON_BASE_RBTREE_H

#include <stdint.h>

#include "common/base/array.h"

#ifdef __cplusplus
extern "C" {
#endif

// One allocation per node: this header, then the record (8-byte aligned).
typedef struct kel_com_RBNode {
  struct kel_com_RBNode* parent;
  struct kel_com_RBNode* left;
  struct kel_com_RBNode* right;
  int32_t colour;  // 1 red, 0 black
  int32_t reserved;
} kel_com_RBNode;

#define KEL_COM_RB_RED 1
#define KEL_COM_RB_BLACK 0

// The record stored in a node.
static inline void* kel_com_RBNode_record(kel_com_RBNode* node) { return (void*)(node + 1); }

// Callback statuses are collected: each operation ORs the statuses of the
// callbacks it ran into its result.
typedef struct kel_com_RBTree {
  kel_com_MemCtx* ctx;
  int32_t count;
  kel_com_RBNode* root;
  int32_t recordSize;
  void* ctorArg;
  kel_com_ElementCtor ctor;
  kel_com_ElementDtor dtor;
  kel_com_ElementCopy copy;
  kel_com_ElementCompare compare;  // compare(a, b); NULL = first int32, a - b with wrap-around
} kel_com_RBTree;

typedef struct kel_com_RBTreeIterator {
  kel_com_RBTree* tree;
  kel_com_RBNode* node;
} kel_com_RBTreeIterator;

kel_com_Status kel_com_RBTree_init(kel_com_RBTree* tree, kel_com_MemCtx* ctx, int32_t recordSize);
kel_com_Status kel_com_RBTree_setCallbacks(kel_com_RBTree* tree, void* ctorArg, kel_com_ElementCtor ctor,
                                           kel_com_ElementDtor dtor, kel_com_ElementCopy copy,
                                           kel_com_ElementCompare compare);
kel_com_Status kel_com_RBTree_insert(kel_com_RBTree* tree, const void* record, int32_t overwrite);
void* kel_com_RBTree_find(const kel_com_RBTree* tree, const void* key);
kel_com_Status kel_com_RBTree_erase(kel_com_RBTree* tree, const void* key);
kel_com_Status kel_com_RBTree_clear(kel_com_RBTree* tree);
kel_com_Status kel_com_RBTree_copy(kel_com_RBTree* dst, const kel_com_RBTree* src);
kel_com_Status kel_com_RBTree_begin(kel_com_RBTree* tree, kel_com_RBTreeIterator* iterator);
int32_t kel_com_RBTree_hasNext(const kel_com_RBTreeIterator* iterator);
kel_com_RBNode* kel_com_RBTree_next(kel_com_RBTreeIterator* iterator);

// A map from fixed-size keys to fixed-size values. The tree's records are
// entries {owner map, key, value}, packed: the value follows the key directly.
typedef struct kel_com_TreeMap {
  kel_com_RBTree tree;  // first: the map's address is the tree's
  int32_t keySize;
  void* keyCtorArg;
  kel_com_ElementCtor keyCtor;
  kel_com_ElementDtor keyDtor;
  kel_com_ElementCopy keyCopy;
  kel_com_ElementCompare keyCompare;
  int32_t valueSize;
  void* valueCtorArg;
  kel_com_ElementCtor valueCtor;
  kel_com_ElementDtor valueDtor;
  kel_com_ElementCopy valueCopy;
  void* keyScratch;    // {owner, key}: the probe of find and erase
  void* entryScratch;  // {owner, key, value}: the temporary entry of set
} kel_com_TreeMap;

typedef struct kel_com_TreeMapIterator {
  kel_com_RBTree* tree;
  kel_com_RBNode* node;
  kel_com_TreeMap* map;
} kel_com_TreeMapIterator;

kel_com_Status kel_com_TreeMap_init(kel_com_TreeMap* map, kel_com_MemCtx* ctx, int32_t keySize, int32_t valueSize);
kel_com_Status kel_com_TreeMap_setKeyCallbacks(kel_com_TreeMap* map, void* keyCtorArg, kel_com_ElementCtor keyCtor,
                                               kel_com_ElementDtor keyDtor, kel_com_ElementCopy keyCopy,
                                               kel_com_ElementCompare keyCompare);
kel_com_Status kel_com_TreeMap_setValueCallbacks(kel_com_TreeMap* map, void* valueCtorArg,
                                                 kel_com_ElementCtor valueCtor, kel_com_ElementDtor valueDtor,
                                                 kel_com_ElementCopy valueCopy);
kel_com_Status kel_com_TreeMap_reserveScratch(kel_com_TreeMap* map);
kel_com_Status kel_com_TreeMap_set(kel_com_TreeMap* map, const void* key, const void* value);
void* kel_com_TreeMap_find(kel_com_TreeMap* map, const void* key);
kel_com_Status kel_com_TreeMap_erase(kel_com_TreeMap* map, const void* key);
kel_com_Status kel_com_TreeMap_clear(kel_com_TreeMap* map);
kel_com_Status kel_com_TreeMap_release(kel_com_TreeMap* map);
kel_com_Status kel_com_TreeMap_destroy(kel_com_TreeMap* map);
kel_com_Status kel_com_TreeMap_copy(kel_com_TreeMap* dst, const kel_com_TreeMap* src);
kel_com_Status kel_com_TreeMap_begin(kel_com_TreeMap* map, kel_com_TreeMapIterator* iterator);
int32_t kel_com_TreeMap_hasNext(const kel_com_TreeMapIterator* iterator);
kel_com_Status kel_com_TreeMap_next(kel_com_TreeMapIterator* iterator, void** keyOut, void** valueOut);

// A set of records ordered by the tree's comparison.
typedef struct kel_com_SortedSet {
  kel_com_RBTree tree;
} kel_com_SortedSet;

kel_com_Status kel_com_SortedSet_init(kel_com_SortedSet* set, kel_com_MemCtx* ctx, int32_t recordSize);
kel_com_Status kel_com_SortedSet_destroy(kel_com_SortedSet* set);
kel_com_Status kel_com_SortedSet_clear(kel_com_SortedSet* set);
kel_com_Status kel_com_SortedSet_setCallbacks(kel_com_SortedSet* set, void* ctorArg, kel_com_ElementCtor ctor,
                                              kel_com_ElementDtor dtor, kel_com_ElementCopy copy,
                                              kel_com_ElementCompare compare);
kel_com_Status kel_com_SortedSet_copy(kel_com_SortedSet* dst, const kel_com_SortedSet* src);
kel_com_Status kel_com_SortedSet_insert(kel_com_SortedSet* set, const void* record);
int32_t kel_com_SortedSet_contains(const kel_com_SortedSet* set, const void* key);
kel_com_Status kel_com_SortedSet_erase(kel_com_SortedSet* set, const void* key);
kel_com_Status kel_com_SortedSet_begin(kel_com_SortedSet* set, kel_com_RBTreeIterator* iterator);
int32_t kel_com_SortedSet_hasNext(const kel_com_RBTreeIterator* iterator);
void* kel_com_SortedSet_next(kel_com_RBTreeIterator* iterator);

#ifdef __cplusplus
}
#endif

#endif  // KEL_COMMON_BASE_RBTREE_H
