// The memory context's name registry: a height-balanced search tree whose 16
// nodes live inside the context, with each node's balance kept in the two low
// bits of its parent link (0 balanced, 1 right higher, 3 left higher).
#include <stdint.h>

#include "common/base/mem.h"

namespace {

using Node = kel_com_RegistryNode;

int32_t hashName(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h * 33u) ^ *p;
  return static_cast<int32_t>(h);
}

// Order: the hash as a signed number, then the names as unsigned bytes.
int compareKey(int32_t hash, const char* name, const Node* n) {
  if (hash != n->hash) return hash < n->hash ? -1 : 1;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(n->name);
  while (*a && *a == *b) ++a, ++b;
  return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

Node* parentOf(const Node* n) { return reinterpret_cast<Node*>(n->parentLink & ~uintptr_t(3)); }

int balanceOf(const Node* n) {
  uintptr_t bits = n->parentLink & 3u;
  return bits == 0 ? 0 : (bits == 1 ? 1 : -1);
}

void setParent(Node* n, Node* p) { n->parentLink = reinterpret_cast<uintptr_t>(p) | (n->parentLink & 3u); }

void setBalance(Node* n, int b) {
  n->parentLink = (n->parentLink & ~uintptr_t(3)) | (b == 0 ? 0u : (b > 0 ? 1u : 3u));
}

void replaceChild(kel_com_MemCtx* ctx, Node* parent, Node* old, Node* now) {
  if (parent == nullptr)
    ctx->root = now;
  else if (parent->left == old)
    parent->left = now;
  else
    parent->right = now;
  if (now) setParent(now, parent);
}

void rotateLeft(kel_com_MemCtx* ctx, Node* x) {
  Node* y = x->right;
  x->right = y->left;
  if (y->left) setParent(y->left, x);
  replaceChild(ctx, parentOf(x), x, y);
  y->left = x;
  setParent(x, y);
}

void rotateRight(kel_com_MemCtx* ctx, Node* x) {
  Node* y = x->left;
  x->left = y->right;
  if (y->right) setParent(y->right, x);
  replaceChild(ctx, parentOf(x), x, y);
  y->right = x;
  setParent(x, y);
}

// Restores balance at p, which leans by two towards `side` (-1 left, +1
// right). Returns the new root of the subtree and whether its height dropped
// compared with before the change that unbalanced it (removals only).
Node* rotate(kel_com_MemCtx* ctx, Node* p, int side, bool* shorter) {
  Node* c = side < 0 ? p->left : p->right;
  int cb = balanceOf(c);
  if (cb == -side) {  // heavy child leans the other way: double rotation
    Node* g = side < 0 ? c->right : c->left;
    int gb = balanceOf(g);
    if (side < 0) {
      rotateLeft(ctx, c);
      rotateRight(ctx, p);
    } else {
      rotateRight(ctx, c);
      rotateLeft(ctx, p);
    }
    setBalance(p, gb == side ? -side : 0);
    setBalance(c, gb == -side ? side : 0);
    setBalance(g, 0);
    *shorter = true;
    return g;
  }
  if (side < 0)
    rotateRight(ctx, p);
  else
    rotateLeft(ctx, p);
  if (cb == 0) {  // only after a removal: the height stays
    setBalance(p, side);
    setBalance(c, -side);
    *shorter = false;
  } else {
    setBalance(p, 0);
    setBalance(c, 0);
    *shorter = true;
  }
  return c;
}

void rebalanceAfterInsert(kel_com_MemCtx* ctx, Node* child) {
  for (Node* p = parentOf(child); p != nullptr; child = p, p = parentOf(p)) {
    int side = (child == p->left) ? -1 : 1;
    int b = balanceOf(p) + side;
    if (b == 0) {
      setBalance(p, 0);
      return;
    }
    if (b == side && balanceOf(p) == 0) {
      setBalance(p, b);
      continue;
    }
    bool shorter;
    rotate(ctx, p, side, &shorter);
    return;
  }
}

// The subtree on `side` of p has become one lower.
void rebalanceAfterRemove(kel_com_MemCtx* ctx, Node* p, int side) {
  while (p != nullptr) {
    int old = balanceOf(p);
    Node* top = p;
    if (old == 0) {
      setBalance(p, -side);
      return;
    }
    if (old == side) {
      setBalance(p, 0);
    } else {
      bool shorter;
      top = rotate(ctx, p, -side, &shorter);
      if (!shorter) return;
    }
    Node* q = parentOf(top);
    if (q == nullptr) return;
    side = (q->left == top) ? -1 : 1;
    p = q;
  }
}

Node* findNode(const kel_com_MemCtx* ctx, const char* name) {
  int32_t hash = hashName(name);
  Node* n = ctx->root;
  while (n) {
    int c = compareKey(hash, name, n);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void* kel_com_MemCtx_getNamed(const kel_com_MemCtx* ctx, const char* name, void* fallback) {
  if (ctx == nullptr || name == nullptr) return fallback;
  Node* n = findNode(ctx, name);
  return n ? n->value : fallback;
}

kel_com_Status kel_com_MemCtx_setNamed(kel_com_MemCtx* ctx, const char* name, void* value) {
  if (ctx == nullptr || name == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t hash = hashName(name);
  Node* parent = nullptr;
  int c = 0;
  for (Node* n = ctx->root; n;) {
    c = compareKey(hash, name, n);
    if (c == 0) {
      n->value = value;
      return KEL_COM_OK;
    }
    parent = n;
    n = c < 0 ? n->left : n->right;
  }
  Node* node = ctx->freeNodes;
  if (node == nullptr) return KEL_COM_ERROR_BAD_STATE;
  ctx->freeNodes = node->left;
  node->left = nullptr;
  node->right = nullptr;
  node->parentLink = reinterpret_cast<uintptr_t>(parent);
  node->hash = hash;
  node->name = name;
  node->value = value;
  if (parent == nullptr)
    ctx->root = node;
  else if (c < 0)
    parent->left = node;
  else
    parent->right = node;
  rebalanceAfterInsert(ctx, node);
  return KEL_COM_OK;
}

kel_com_Status kel_com_MemCtx_removeNamed(kel_com_MemCtx* ctx, const char* name) {
  if (ctx == nullptr || name == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  Node* z = findNode(ctx, name);
  if (z == nullptr) return KEL_COM_OK;
  Node* fixAt;
  int side;
  if (z->left && z->right) {
    // The leftmost node of the right subtree takes z's place and balance.
    Node* y = z->right;
    while (y->left) y = y->left;
    if (y == z->right) {
      fixAt = y;
      side = 1;
    } else {
      fixAt = parentOf(y);
      side = -1;
      fixAt->left = y->right;
      if (y->right) setParent(y->right, fixAt);
      y->right = z->right;
      setParent(z->right, y);
    }
    y->left = z->left;
    setParent(z->left, y);
    setBalance(y, balanceOf(z));
    replaceChild(ctx, parentOf(z), z, y);
  } else {
    Node* child = z->left ? z->left : z->right;
    Node* p = parentOf(z);
    side = (p && p->left == z) ? -1 : 1;
    replaceChild(ctx, p, z, child);
    fixAt = p;
  }
  rebalanceAfterRemove(ctx, fixAt, side);
  z->right = nullptr;
  z->parentLink = 0;
  z->hash = 0;
  z->name = nullptr;
  z->value = nullptr;
  z->left = ctx->freeNodes;
  ctx->freeNodes = z;
  return KEL_COM_OK;
}

}  // extern "C"
