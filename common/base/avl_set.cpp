// The AVL tree set: caller data pointers in a height-balanced search tree whose
// nodes come from a shared block pool.
#include "common/base/avl_set.h"

#include <string.h>

#include "common/base/bst_links.h"

using Node = kel_com_TreeSetNode;

namespace {

static_assert(sizeof(Node) == 40, "tree set nodes are 40-byte pool blocks");

inline int32_t heightOf(const Node* n) { return n ? n->height : 0; }

inline void updateHeight(Node* n) {
  const int32_t l = heightOf(n->left), r = heightOf(n->right);
  n->height = 1 + (l > r ? l : r);
}

// Repairs an imbalance at n and returns the root of its subtree afterwards.
Node* repair(Node*& root, Node* n) {
  const int32_t l = heightOf(n->left), r = heightOf(n->right);
  if (l - r > 1) {
    Node* c = n->left;
    if (heightOf(c->right) > heightOf(c->left)) {
      kel::bst::rotateLeft(root, c);
      updateHeight(c);
    }
    Node* top = kel::bst::rotateRight(root, n);
    updateHeight(n);
    if (top->left) updateHeight(top->left);
    updateHeight(top);
    return top;
  }
  if (r - l > 1) {
    // The mirror image of the left case. A right child whose subtrees are of
    // equal height (possible after an erasure) takes the single rotation: the
    // double one would leave that child two levels out of balance.
    Node* c = n->right;
    if (heightOf(c->left) > heightOf(c->right)) {
      kel::bst::rotateRight(root, c);
      updateHeight(c);
    }
    Node* top = kel::bst::rotateLeft(root, n);
    updateHeight(n);
    if (top->right) updateHeight(top->right);
    updateHeight(top);
    return top;
  }
  updateHeight(n);
  return n;
}

// Walks from n towards the root, stopping at the first subtree whose height
// came out as before.
void rebalance(Node*& root, Node* n) {
  while (n) {
    const int32_t before = n->height;
    Node* top = repair(root, n);
    if (top->height == before) break;
    n = top->parent;
  }
}

}  // namespace

extern "C" {

kel_com_Status kel_com_TreeSet_initPool(kel_com_BlockPool* pool, kel_com_MemCtx* ctx) {
  return kel_com_BlockPool_init(pool, ctx);
}

kel_com_Status kel_com_TreeSet_init(kel_com_TreeSet* set, kel_com_MemCtx* ctx) {
  kel_com_PoolRef_init(&set->nodes, ctx);
  set->compare = NULL;
  set->root = NULL;
  set->count = 0;
  return KEL_COM_OK;
}

kel_com_TreeSetNode* kel_com_TreeSet_insert(kel_com_TreeSet* set, void* data) {
  if (!set->compare) return NULL;
  Node* parent = NULL;
  int32_t c = 0;
  for (Node* n = set->root; n;) {
    c = set->compare(data, n->data);
    if (c == 0) {
      n->data = data;
      return n;
    }
    parent = n;
    n = c < 0 ? n->left : n->right;
  }
  kel_com_BlockPool* pool = set->nodes.pool;
  // Blocks too small for a node would be overrun.
  if (!pool || pool->blockSize < static_cast<int32_t>(sizeof(Node))) return NULL;
  Node* z = static_cast<Node*>(kel_com_BlockPool_alloc(pool));
  if (!z) return NULL;
  memset(z, 0, sizeof(*z));
  z->data = data;
  z->parent = parent;
  if (!parent)
    set->root = z;
  else if (c < 0)
    parent->left = z;
  else
    parent->right = z;
  rebalance(set->root, z);
  set->count += 1;
  return z;
}

kel_com_TreeSetNode* kel_com_TreeSet_find(const kel_com_TreeSet* set, const void* key) {
  if (!set->compare) return NULL;
  Node* n = set->root;
  while (n) {
    const int32_t c = set->compare(key, n->data);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return NULL;
}

kel_com_TreeSetNode* kel_com_TreeSet_first(const kel_com_TreeSet* set) { return kel::bst::leftmost(set->root); }

kel_com_TreeSetNode* kel_com_TreeSet_nextNode(const kel_com_TreeSetNode* node) {
  return node ? kel::bst::successor(const_cast<Node*>(node)) : NULL;
}

kel_com_Status kel_com_TreeSet_eraseNode(kel_com_TreeSet* set, kel_com_TreeSetNode* node) {
  if (!node) return KEL_COM_ERROR_BAD_ARGUMENT;
  Node* start;
  if (!node->left || !node->right) {
    start = node->parent;
    kel::bst::replaceChild(set->root, node, node->left ? node->left : node->right);
  } else {
    // The in-order successor (no left child) is relinked into the node's place.
    Node* s = kel::bst::leftmost(node->right);
    if (s->parent != node) {
      start = s->parent;
      kel::bst::replaceChild(set->root, s, s->right);
      s->right = node->right;
      s->right->parent = s;
    } else {
      start = s;
    }
    s->left = node->left;
    s->left->parent = s;
    kel::bst::replaceChild(set->root, node, s);
    s->height = node->height;
  }
  rebalance(set->root, start);
  set->count -= 1;
  if (set->nodes.pool) kel_com_BlockPool_free(set->nodes.pool, node);
  return KEL_COM_OK;
}

kel_com_Status kel_com_TreeSet_removeAll(kel_com_TreeSet* set) {
  Node* n = kel::bst::leftmost(set->root);
  while (n) {
    Node* next = kel::bst::successor(n);
    kel_com_TreeSet_eraseNode(set, n);
    n = next;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_TreeSet_clear(kel_com_TreeSet* set) {
  kel_com_TreeSet_removeAll(set);
  return kel_com_PoolRef_release(&set->nodes);
}

kel_com_Status kel_com_TreeSet_destroy(kel_com_TreeSet* set) {
  kel_com_TreeSet_removeAll(set);
  kel_com_PoolRef_release(&set->nodes);
  memset(set, 0, sizeof(*set));
  return KEL_COM_OK;
}

}  // extern "C"
