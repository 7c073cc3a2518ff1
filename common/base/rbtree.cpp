// The red-black tree of fixed-size records, and the tree map and sorted set over it.
#include "common/base/rbtree.h"

#include <string.h>

#include "common/base/bst_links.h"
#include "common/base/container_util.h"

using kel::container::assign;
using kel::container::defaultOrder;
using Node = kel_com_RBNode;

namespace {

inline void* rec(Node* n) { return kel_com_RBNode_record(n); }
inline bool isRed(const Node* n) { return n && n->colour == KEL_COM_RB_RED; }
inline bool isBlack(const Node* n) { return !isRed(n); }

inline int32_t order(const kel_com_RBTree* t, const void* a, const void* b) {
  return t->compare ? t->compare(a, b) : defaultOrder(a, b, t->recordSize);
}

Node* newNode(const kel_com_RBTree* t) {
  // Room for at least the four bytes the default order reads.
  const size_t recordBytes = t->recordSize > 4 ? static_cast<size_t>(t->recordSize) : 4;
  Node* n = static_cast<Node*>(kel_com_Mem_malloc(t->ctx, sizeof(Node) + recordBytes));
  if (n) memset(n, 0, sizeof(Node));
  return n;
}

void insertFixup(kel_com_RBTree* t, Node* z) {
  while (isRed(z->parent)) {
    Node* p = z->parent;
    Node* g = p->parent;  // exists: a red node is never the root
    if (p == g->left) {
      Node* u = g->right;
      if (isRed(u)) {
        p->colour = u->colour = KEL_COM_RB_BLACK;
        g->colour = KEL_COM_RB_RED;
        z = g;
        continue;
      }
      if (z == p->right) {
        z = p;
        kel::bst::rotateLeft(t->root, z);
        p = z->parent;
      }
      p->colour = KEL_COM_RB_BLACK;
      g->colour = KEL_COM_RB_RED;
      kel::bst::rotateRight(t->root, g);
    } else {
      Node* u = g->left;
      if (isRed(u)) {
        p->colour = u->colour = KEL_COM_RB_BLACK;
        g->colour = KEL_COM_RB_RED;
        z = g;
        continue;
      }
      if (z == p->left) {
        z = p;
        kel::bst::rotateRight(t->root, z);
        p = z->parent;
      }
      p->colour = KEL_COM_RB_BLACK;
      g->colour = KEL_COM_RB_RED;
      kel::bst::rotateLeft(t->root, g);
    }
  }
  t->root->colour = KEL_COM_RB_BLACK;
}

// Restores the colours after a black node was removed; x (possibly NULL) took
// its place under xParent.
void eraseFixup(kel_com_RBTree* t, Node* x, Node* xParent) {
  while (x != t->root && isBlack(x)) {
    if (x == xParent->left) {
      Node* w = xParent->right;
      if (isRed(w)) {
        w->colour = KEL_COM_RB_BLACK;
        xParent->colour = KEL_COM_RB_RED;
        kel::bst::rotateLeft(t->root, xParent);
        w = xParent->right;
      }
      if (isBlack(w->left) && isBlack(w->right)) {
        w->colour = KEL_COM_RB_RED;
        x = xParent;
        xParent = x->parent;
      } else {
        if (isBlack(w->right)) {
          w->left->colour = KEL_COM_RB_BLACK;
          w->colour = KEL_COM_RB_RED;
          kel::bst::rotateRight(t->root, w);
          w = xParent->right;
        }
        w->colour = xParent->colour;
        xParent->colour = KEL_COM_RB_BLACK;
        w->right->colour = KEL_COM_RB_BLACK;
        kel::bst::rotateLeft(t->root, xParent);
        x = t->root;
      }
    } else {
      Node* w = xParent->left;
      if (isRed(w)) {
        w->colour = KEL_COM_RB_BLACK;
        xParent->colour = KEL_COM_RB_RED;
        kel::bst::rotateRight(t->root, xParent);
        w = xParent->left;
      }
      if (isBlack(w->left) && isBlack(w->right)) {
        w->colour = KEL_COM_RB_RED;
        x = xParent;
        xParent = x->parent;
      } else {
        if (isBlack(w->left)) {
          w->right->colour = KEL_COM_RB_BLACK;
          w->colour = KEL_COM_RB_RED;
          kel::bst::rotateLeft(t->root, w);
          w = xParent->left;
        }
        w->colour = xParent->colour;
        xParent->colour = KEL_COM_RB_BLACK;
        w->left->colour = KEL_COM_RB_BLACK;
        kel::bst::rotateRight(t->root, xParent);
        x = t->root;
      }
    }
  }
  if (x) x->colour = KEL_COM_RB_BLACK;
}

Node* findNode(const kel_com_RBTree* t, const void* key) {
  if (!key) return NULL;
  Node* n = t->root;
  while (n) {
    int32_t c = order(t, key, rec(n));
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return NULL;
}

// Post-order release of a subtree (left, right, then the node's record and
// the node); the depth is the tree's height, at most twice the binary log.
kel_com_Status releaseSubtree(const kel_com_RBTree* t, Node* n) {
  if (!n) return KEL_COM_OK;
  kel_com_Status s = releaseSubtree(t, n->left);
  s |= releaseSubtree(t, n->right);
  if (t->dtor) s |= t->dtor(rec(n));
  kel_com_Mem_free(t->ctx, n);
  return s;
}

// Builds a node for every node of the source subtree at the same place, with
// the same colour; each record is constructed and then assigned. On a failed
// allocation what was built of this subtree is released and NULL returned.
Node* cloneSubtree(const kel_com_RBTree* t, const Node* from, Node* parent, kel_com_Status* s, bool* failed) {
  Node* n = newNode(t);
  if (!n) {
    *failed = true;
    return NULL;
  }
  n->parent = parent;
  n->colour = from->colour;
  if (t->ctor) *s |= t->ctor(rec(n), t->ctorArg);
  *s |= assign(rec(n), kel_com_RBNode_record(const_cast<Node*>(from)), t->copy, t->recordSize);
  if (from->left) n->left = cloneSubtree(t, from->left, n, s, failed);
  if (!*failed && from->right) n->right = cloneSubtree(t, from->right, n, s, failed);
  if (*failed) {
    releaseSubtree(t, n);
    return NULL;
  }
  return n;
}

int32_t countNodes(const Node* n) { return n ? 1 + countNodes(n->left) + countNodes(n->right) : 0; }

// Copies src's nodes into a tree with the given settings (ctx from `settings`);
// dst is replaced only once the whole copy exists, so a failed copy leaves it
// as it was. `clearDst` releases dst's old records.
kel_com_Status copyInto(kel_com_RBTree* dst, const kel_com_RBTree* src, const kel_com_RBTree& settings,
                        kel_com_Status (*clearDst)(kel_com_RBTree*, void*), void* clearArg, bool* failed) {
  kel_com_RBTree built = settings;
  built.root = NULL;
  built.count = 0;
  kel_com_Status s = KEL_COM_OK;
  *failed = false;
  if (src->root) built.root = cloneSubtree(&built, src->root, NULL, &s, failed);
  if (*failed) return KEL_COM_ERROR_NO_MEMORY;
  built.count = countNodes(built.root);
  s |= clearDst(dst, clearArg);
  *dst = built;
  return s;
}

kel_com_Status clearTree(kel_com_RBTree* t, void*) { return kel_com_RBTree_clear(t); }

}  // namespace

extern "C" {

kel_com_Status kel_com_RBTree_init(kel_com_RBTree* tree, kel_com_MemCtx* ctx, int32_t recordSize) {
  memset(tree, 0, sizeof(*tree));
  tree->ctx = ctx;
  tree->recordSize = recordSize;
  tree->ctorArg = ctx;
  return KEL_COM_OK;
}

kel_com_Status kel_com_RBTree_setCallbacks(kel_com_RBTree* tree, void* ctorArg, kel_com_ElementCtor ctor,
                                           kel_com_ElementDtor dtor, kel_com_ElementCopy copy,
                                           kel_com_ElementCompare compare) {
  if (ctorArg) tree->ctorArg = ctorArg;
  tree->ctor = ctor;
  tree->dtor = dtor;
  tree->copy = copy;
  tree->compare = compare;
  return KEL_COM_OK;
}

kel_com_Status kel_com_RBTree_insert(kel_com_RBTree* tree, const void* record, int32_t overwrite) {
  if (!record || tree->recordSize < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  Node* parent = NULL;
  int32_t last = 0;
  for (Node* n = tree->root; n;) {
    last = order(tree, record, rec(n));
    if (last == 0) return overwrite ? assign(rec(n), record, tree->copy, tree->recordSize) : KEL_COM_OK;
    parent = n;
    n = last < 0 ? n->left : n->right;
  }
  Node* z = newNode(tree);
  if (!z) return KEL_COM_ERROR_NO_MEMORY;
  z->parent = parent;
  kel_com_Status s = KEL_COM_OK;
  if (tree->ctor) s |= tree->ctor(rec(z), tree->ctorArg);
  s |= assign(rec(z), record, tree->copy, tree->recordSize);
  if (!parent)
    tree->root = z;
  else if (last < 0)
    parent->left = z;
  else
    parent->right = z;
  tree->count += 1;
  z->colour = KEL_COM_RB_RED;
  insertFixup(tree, z);
  return s;
}

void* kel_com_RBTree_find(const kel_com_RBTree* tree, const void* key) {
  Node* n = findNode(tree, key);
  return n ? rec(n) : NULL;
}

kel_com_Status kel_com_RBTree_erase(kel_com_RBTree* tree, const void* key) {
  Node* z = findNode(tree, key);
  if (!z) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status s = KEL_COM_OK;
  if (z->left && z->right) {
    // The in-order predecessor's record moves up; its node is the one removed.
    Node* pred = kel::bst::rightmost(z->left);
    s |= assign(rec(z), rec(pred), tree->copy, tree->recordSize);
    z = pred;
  }
  Node* child = z->left ? z->left : z->right;
  Node* parent = z->parent;
  kel::bst::replaceChild(tree->root, z, child);
  if (z->colour == KEL_COM_RB_BLACK) eraseFixup(tree, child, parent);
  if (tree->dtor) s |= tree->dtor(rec(z));
  kel_com_Mem_free(tree->ctx, z);
  tree->count -= 1;
  return s;
}

kel_com_Status kel_com_RBTree_clear(kel_com_RBTree* tree) {
  kel_com_Status s = releaseSubtree(tree, tree->root);
  tree->root = NULL;
  tree->count = 0;
  return s;
}

kel_com_Status kel_com_RBTree_copy(kel_com_RBTree* dst, const kel_com_RBTree* src) {
  if (dst == src) return KEL_COM_OK;
  kel_com_RBTree settings = *src;
  settings.ctx = dst->ctx;
  bool failed;
  return copyInto(dst, src, settings, clearTree, NULL, &failed);
}

kel_com_Status kel_com_RBTree_begin(kel_com_RBTree* tree, kel_com_RBTreeIterator* iterator) {
  iterator->tree = tree;
  iterator->node = kel::bst::leftmost(tree->root);
  return KEL_COM_OK;
}

int32_t kel_com_RBTree_hasNext(const kel_com_RBTreeIterator* iterator) { return iterator->node != NULL; }

kel_com_RBNode* kel_com_RBTree_next(kel_com_RBTreeIterator* iterator) {
  Node* n = iterator->node;
  if (n) iterator->node = kel::bst::successor(n);
  return n;
}

}  // extern "C"

// ---- Tree map ------------------------------------------------------------

namespace {

using Map = kel_com_TreeMap;

inline Map*& ownerOf(void* entry) { return *static_cast<Map**>(entry); }
inline unsigned char* keyOf(void* entry) { return static_cast<unsigned char*>(entry) + sizeof(Map*); }
inline unsigned char* valueOf(void* entry, const Map* m) { return keyOf(entry) + m->keySize; }
inline const unsigned char* keyOf(const void* entry) {
  return static_cast<const unsigned char*>(entry) + sizeof(Map*);
}

kel_com_Status entryCtor(void* entry, void* arg) {
  Map* m = static_cast<Map*>(arg);
  ownerOf(entry) = m;
  kel_com_Status s = KEL_COM_OK;
  if (m->keyCtor) s |= m->keyCtor(keyOf(entry), m->keyCtorArg);
  if (m->valueCtor) s |= m->valueCtor(valueOf(entry, m), m->valueCtorArg);
  return s;
}

kel_com_Status entryDtor(void* entry) {
  Map* m = ownerOf(entry);
  kel_com_Status s = KEL_COM_OK;
  if (m->keyDtor) s |= m->keyDtor(keyOf(entry));
  if (m->valueDtor) s |= m->valueDtor(valueOf(entry, m));
  return s;
}

kel_com_Status entryCopy(void* dst, const void* src) {
  Map* m = ownerOf(dst);
  void* s = const_cast<void*>(src);
  return assign(keyOf(dst), keyOf(s), m->keyCopy, m->keySize) |
         assign(valueOf(dst, m), valueOf(s, m), m->valueCopy, m->valueSize);
}

int32_t entryCompare(const void* a, const void* b) {
  const Map* m = *static_cast<Map* const*>(a);
  return m->keyCompare ? m->keyCompare(keyOf(a), keyOf(b)) : defaultOrder(keyOf(a), keyOf(b), m->keySize);
}

// The key and value callbacks of a map, saved and restored as one.
struct MapCallbacks {
  void* keyCtorArg;
  kel_com_ElementCtor keyCtor;
  kel_com_ElementDtor keyDtor;
  kel_com_ElementCopy keyCopy;
  kel_com_ElementCompare keyCompare;
  void* valueCtorArg;
  kel_com_ElementCtor valueCtor;
  kel_com_ElementDtor valueDtor;
  kel_com_ElementCopy valueCopy;
};

MapCallbacks callbacksOf(const Map* m) {
  return {m->keyCtorArg, m->keyCtor,      m->keyDtor,   m->keyCopy,  m->keyCompare,
          m->valueCtorArg, m->valueCtor, m->valueDtor, m->valueCopy};
}

void install(Map* m, const MapCallbacks& c) {
  m->keyCtorArg = c.keyCtorArg;
  m->keyCtor = c.keyCtor;
  m->keyDtor = c.keyDtor;
  m->keyCopy = c.keyCopy;
  m->keyCompare = c.keyCompare;
  m->valueCtorArg = c.valueCtorArg;
  m->valueCtor = c.valueCtor;
  m->valueDtor = c.valueDtor;
  m->valueCopy = c.valueCopy;
}

// Releases dst's old entries with the callbacks they were made with.
kel_com_Status clearWithOldCallbacks(kel_com_RBTree* tree, void* arg) {
  Map* m = reinterpret_cast<Map*>(tree);
  const MapCallbacks* old = static_cast<const MapCallbacks*>(arg);
  const MapCallbacks fresh = callbacksOf(m);
  install(m, *old);
  kel_com_Status s = kel_com_RBTree_clear(tree);
  install(m, fresh);
  return s;
}

// Key bytes of the scratch probe: at least the four the default order reads.
inline size_t keyBytes(const Map* m) { return m->keySize > 4 ? static_cast<size_t>(m->keySize) : 4; }

// Puts a key into the probe entry: owner, constructed key, assigned key.
void* makeProbe(Map* m, const void* key) {
  if (!key || m->tree.recordSize < 0 || kel_com_TreeMap_reserveScratch(m) != KEL_COM_OK) return NULL;
  void* e = m->keyScratch;
  memset(e, 0, sizeof(Map*) + keyBytes(m));
  ownerOf(e) = m;
  if (m->keyCtor) m->keyCtor(keyOf(e), m->keyCtorArg);
  assign(keyOf(e), key, m->keyCopy, m->keySize);
  return e;
}

void dropProbe(Map* m, void* e) {
  if (m->keyDtor) m->keyDtor(keyOf(e));
}

}  // namespace

extern "C" {

kel_com_Status kel_com_TreeMap_init(kel_com_TreeMap* map, kel_com_MemCtx* ctx, int32_t keySize, int32_t valueSize) {
  memset(map, 0, sizeof(*map));
  const int64_t recordSize = int64_t{static_cast<int32_t>(sizeof(Map*))} + keySize + valueSize;
  const bool bad = keySize < 0 || valueSize < 0 || recordSize > kel::container::kMaxBytes;
  // A map with impossible sizes refuses every insertion (negative record size).
  kel_com_Status s = kel_com_RBTree_init(&map->tree, ctx, bad ? -1 : static_cast<int32_t>(recordSize));
  if (bad) s |= KEL_COM_ERROR_BAD_ARGUMENT;
  s |= kel_com_RBTree_setCallbacks(&map->tree, map, entryCtor, entryDtor, entryCopy, entryCompare);
  map->keySize = keySize;
  map->valueSize = valueSize;
  map->keyCtorArg = ctx;
  map->valueCtorArg = ctx;
  return s;
}

kel_com_Status kel_com_TreeMap_setKeyCallbacks(kel_com_TreeMap* map, void* keyCtorArg, kel_com_ElementCtor keyCtor,
                                               kel_com_ElementDtor keyDtor, kel_com_ElementCopy keyCopy,
                                               kel_com_ElementCompare keyCompare) {
  if (keyCtorArg) map->keyCtorArg = keyCtorArg;
  map->keyCtor = keyCtor;
  map->keyDtor = keyDtor;
  map->keyCopy = keyCopy;
  map->keyCompare = keyCompare;
  return KEL_COM_OK;
}

kel_com_Status kel_com_TreeMap_setValueCallbacks(kel_com_TreeMap* map, void* valueCtorArg,
                                                 kel_com_ElementCtor valueCtor, kel_com_ElementDtor valueDtor,
                                                 kel_com_ElementCopy valueCopy) {
  if (valueCtorArg) map->valueCtorArg = valueCtorArg;
  map->valueCtor = valueCtor;
  map->valueDtor = valueDtor;
  map->valueCopy = valueCopy;
  return KEL_COM_OK;
}

kel_com_Status kel_com_TreeMap_reserveScratch(kel_com_TreeMap* map) {
  kel_com_MemCtx* ctx = map->tree.ctx;
  if (!map->keyScratch) map->keyScratch = kel_com_Mem_malloc(ctx, sizeof(Map*) + keyBytes(map));
  if (!map->entryScratch)
    map->entryScratch = kel_com_Mem_malloc(ctx, sizeof(Map*) + keyBytes(map) + static_cast<size_t>(map->valueSize));
  return map->keyScratch && map->entryScratch ? KEL_COM_OK : KEL_COM_ERROR_NO_MEMORY;
}

kel_com_Status kel_com_TreeMap_set(kel_com_TreeMap* map, const void* key, const void* value) {
  if (!key || !value || map->tree.recordSize < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_TreeMap_reserveScratch(map) != KEL_COM_OK) return KEL_COM_ERROR_NO_MEMORY;
  void* e = map->entryScratch;
  memset(e, 0, sizeof(Map*) + keyBytes(map));
  ownerOf(e) = map;
  if (map->keyCtor) map->keyCtor(keyOf(e), map->keyCtorArg);
  assign(keyOf(e), key, map->keyCopy, map->keySize);
  if (map->valueCtor) map->valueCtor(valueOf(e, map), map->valueCtorArg);
  assign(valueOf(e, map), value, map->valueCopy, map->valueSize);
  kel_com_Status s = kel_com_RBTree_insert(&map->tree, e, 1);
  if (map->keyDtor) map->keyDtor(keyOf(e));
  if (map->valueDtor) map->valueDtor(valueOf(e, map));
  return s;
}

void* kel_com_TreeMap_find(kel_com_TreeMap* map, const void* key) {
  void* probe = makeProbe(map, key);
  if (!probe) return NULL;
  void* entry = kel_com_RBTree_find(&map->tree, probe);
  dropProbe(map, probe);
  return entry ? valueOf(entry, map) : NULL;
}

kel_com_Status kel_com_TreeMap_erase(kel_com_TreeMap* map, const void* key) {
  if (!key) return KEL_COM_ERROR_BAD_ARGUMENT;
  void* probe = makeProbe(map, key);
  if (!probe) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_Status s = kel_com_RBTree_erase(&map->tree, probe);
  dropProbe(map, probe);
  return s;
}

kel_com_Status kel_com_TreeMap_clear(kel_com_TreeMap* map) { return kel_com_RBTree_clear(&map->tree); }

kel_com_Status kel_com_TreeMap_release(kel_com_TreeMap* map) {
  kel_com_Status s = kel_com_RBTree_clear(&map->tree);
  if (s == KEL_COM_OK) {
    kel_com_Mem_free(map->tree.ctx, map->keyScratch);
    kel_com_Mem_free(map->tree.ctx, map->entryScratch);
    map->keyScratch = NULL;
    map->entryScratch = NULL;
  }
  return s;
}

kel_com_Status kel_com_TreeMap_destroy(kel_com_TreeMap* map) {
  kel_com_Status s = kel_com_RBTree_clear(&map->tree);
  // The record is zeroed whatever the callbacks reported, so the scratch goes too.
  kel_com_Mem_free(map->tree.ctx, map->keyScratch);
  kel_com_Mem_free(map->tree.ctx, map->entryScratch);
  memset(map, 0, sizeof(*map));
  return s;
}

kel_com_Status kel_com_TreeMap_copy(kel_com_TreeMap* dst, const kel_com_TreeMap* src) {
  if (dst == src) return KEL_COM_OK;
  // Entries are laid out by the key and value sizes: maps that differ in them
  // cannot share entries.
  if (dst->keySize != src->keySize || dst->valueSize != src->valueSize) return KEL_COM_ERROR_BAD_ARGUMENT;
  const MapCallbacks old = callbacksOf(dst);
  // The copied entries belong to dst and are made with src's callbacks.
  install(dst, callbacksOf(src));
  kel_com_RBTree settings = dst->tree;
  settings.ctorArg = dst;
  bool failed;
  kel_com_Status s =
      copyInto(&dst->tree, &src->tree, settings, clearWithOldCallbacks, const_cast<MapCallbacks*>(&old), &failed);
  if (failed) install(dst, old);  // nothing changed
  return s;
}

kel_com_Status kel_com_TreeMap_begin(kel_com_TreeMap* map, kel_com_TreeMapIterator* iterator) {
  iterator->tree = &map->tree;
  iterator->node = kel::bst::leftmost(map->tree.root);
  iterator->map = map;
  return KEL_COM_OK;
}

int32_t kel_com_TreeMap_hasNext(const kel_com_TreeMapIterator* iterator) { return iterator->node != NULL; }

kel_com_Status kel_com_TreeMap_next(kel_com_TreeMapIterator* iterator, void** keyOut, void** valueOut) {
  if (keyOut) *keyOut = NULL;
  if (valueOut) *valueOut = NULL;
  Node* n = iterator->node;
  if (!n) return KEL_COM_ERROR_BAD_STATE;
  if (keyOut) *keyOut = keyOf(rec(n));
  if (valueOut) *valueOut = valueOf(rec(n), iterator->map);
  iterator->node = kel::bst::successor(n);
  return KEL_COM_OK;
}

// ---- Sorted set ----------------------------------------------------------

kel_com_Status kel_com_SortedSet_init(kel_com_SortedSet* set, kel_com_MemCtx* ctx, int32_t recordSize) {
  return kel_com_RBTree_init(&set->tree, ctx, recordSize);
}

kel_com_Status kel_com_SortedSet_destroy(kel_com_SortedSet* set) {
  kel_com_Status s = kel_com_RBTree_clear(&set->tree);
  memset(set, 0, sizeof(*set));
  return s;
}

kel_com_Status kel_com_SortedSet_clear(kel_com_SortedSet* set) { return kel_com_RBTree_clear(&set->tree); }

kel_com_Status kel_com_SortedSet_setCallbacks(kel_com_SortedSet* set, void* ctorArg, kel_com_ElementCtor ctor,
                                              kel_com_ElementDtor dtor, kel_com_ElementCopy copy,
                                              kel_com_ElementCompare compare) {
  return kel_com_RBTree_setCallbacks(&set->tree, ctorArg, ctor, dtor, copy, compare);
}

kel_com_Status kel_com_SortedSet_copy(kel_com_SortedSet* dst, const kel_com_SortedSet* src) {
  return kel_com_RBTree_copy(&dst->tree, &src->tree);
}

kel_com_Status kel_com_SortedSet_insert(kel_com_SortedSet* set, const void* record) {
  return kel_com_RBTree_insert(&set->tree, record, 0);
}

int32_t kel_com_SortedSet_contains(const kel_com_SortedSet* set, const void* key) {
  return kel_com_RBTree_find(&set->tree, key) != NULL;
}

kel_com_Status kel_com_SortedSet_erase(kel_com_SortedSet* set, const void* key) {
  return kel_com_RBTree_erase(&set->tree, key);
}

kel_com_Status kel_com_SortedSet_begin(kel_com_SortedSet* set, kel_com_RBTreeIterator* iterator) {
  return kel_com_RBTree_begin(&set->tree, iterator);
}

int32_t kel_com_SortedSet_hasNext(const kel_com_RBTreeIterator* iterator) {
  return kel_com_RBTree_hasNext(iterator);
}

void* kel_com_SortedSet_next(kel_com_RBTreeIterator* iterator) {
  Node* n = kel_com_RBTree_next(iterator);
  return n ? rec(n) : NULL;
}

}  // extern "C"
