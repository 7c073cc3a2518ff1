// The red-black tree, tree map and sorted set: std::map / std::set models over
// random operation sequences, the red-black invariants after every step,
// balanced element callbacks, copies and failed allocations.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/base/rbtree.h"
#include "tests/common/base/tracked_element.h"

using kel_test::Tracked;
using kel_test::tracker;
using kel_test::Value;
using kel_test::valueOf;

namespace {

struct RBTreeTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    tracker().reset();
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
};

// Where the Tracked key sits in a record: at 0 in the sets, after the owner
// pointer in the map's entries.
size_t g_keyOffset = 0;

int32_t keyOf(kel_com_RBNode* n) {
  return reinterpret_cast<Tracked*>(static_cast<unsigned char*>(kel_com_RBNode_record(n)) + g_keyOffset)->key;
}

// Black height of the subtree, or -1 after reporting a broken invariant.
int checkSubtree(kel_com_RBNode* n, kel_com_RBNode* parent, const int32_t* lo, const int32_t* hi, int* count) {
  if (!n) return 1;
  ++*count;
  EXPECT_EQ(parent, n->parent) << "parent link of " << keyOf(n);
  if (lo) {
    EXPECT_LT(*lo, keyOf(n));
  }
  if (hi) {
    EXPECT_GT(*hi, keyOf(n));
  }
  EXPECT_TRUE(n->colour == KEL_COM_RB_RED || n->colour == KEL_COM_RB_BLACK);
  if (n->colour == KEL_COM_RB_RED) {
    EXPECT_FALSE(n->left && n->left->colour == KEL_COM_RB_RED) << "red-red at " << keyOf(n);
    EXPECT_FALSE(n->right && n->right->colour == KEL_COM_RB_RED) << "red-red at " << keyOf(n);
  }
  int32_t k = keyOf(n);
  int l = checkSubtree(n->left, n, lo, &k, count);
  int r = checkSubtree(n->right, n, &k, hi, count);
  EXPECT_EQ(l, r) << "black heights differ below " << k;
  return l + (n->colour == KEL_COM_RB_BLACK ? 1 : 0);
}

// Keys of the records are their first int32 (Tracked::key).
void checkRedBlack(const kel_com_RBTree& t, size_t keyOffset = 0) {
  g_keyOffset = keyOffset;
  if (t.root) {
    EXPECT_EQ(KEL_COM_RB_BLACK, t.root->colour);
  }
  int count = 0;
  checkSubtree(t.root, nullptr, nullptr, nullptr, &count);
  EXPECT_EQ(t.count, count);
}

template <class Model>
void expectSetEquals(kel_com_SortedSet* set, const Model& model) {
  kel_com_RBTreeIterator it;
  kel_com_SortedSet_begin(set, &it);
  for (const auto& kv : model) {
    ASSERT_TRUE(kel_com_SortedSet_hasNext(&it));
    const void* r = kel_com_SortedSet_next(&it);
    ASSERT_EQ(kv.first, static_cast<const Tracked*>(r)->key);
    ASSERT_EQ(kv.second, valueOf(r));
  }
  EXPECT_FALSE(kel_com_SortedSet_hasNext(&it));
  EXPECT_EQ(nullptr, kel_com_SortedSet_next(&it));
}

TEST_F(RBTreeTest, RandomOperationsMatchStdMapWithInvariants) {
  std::mt19937 rng(11);
  kel_com_SortedSet set, other;
  for (kel_com_SortedSet* s : {&set, &other}) {
    kel_com_SortedSet_init(s, &ctx, sizeof(Tracked));
    kel_com_SortedSet_setCallbacks(s, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy,
                                   nullptr);
  }
  std::map<int32_t, int64_t> model;
  for (int step = 0; step < 60000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    // Keys cluster in a small range (many hits) with negative ones mixed in.
    const int32_t key = static_cast<int32_t>(rng() % 700) - 200;
    Value v(key, step);
    if (op < 35) {
      ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_insert(&set, &v.element));
      model.emplace(key, step);  // an existing key keeps its record
    } else if (op < 45) {
      ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_insert(&set.tree, &v.element, 1));
      model[key] = step;
    } else if (op < 80) {
      kel_com_Status want = model.erase(key) ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT;
      ASSERT_EQ(want, kel_com_SortedSet_erase(&set, &v.element));
    } else if (op < 99) {
      auto it = model.find(key);
      const void* found = kel_com_RBTree_find(&set.tree, &v.element);
      ASSERT_EQ(it != model.end(), found != nullptr);
      ASSERT_EQ(it != model.end(), kel_com_SortedSet_contains(&set, &v.element) == 1);
      if (found) {
        ASSERT_EQ(it->second, valueOf(found));
      }
    } else if (step % 3) {
      ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_copy(&other, &set));
      checkRedBlack(other.tree);
      ASSERT_NO_FATAL_FAILURE(expectSetEquals(&other, model));
      ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_clear(&set));
      ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_copy(&set, &other));
    } else {
      ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_clear(&set));
      model.clear();
    }
    checkRedBlack(set.tree);
    if (HasFailure()) FAIL() << "step " << step;
    if (step % 64 == 0) {
      ASSERT_NO_FATAL_FAILURE(expectSetEquals(&set, model));
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectSetEquals(&set, model));
  EXPECT_EQ(static_cast<size_t>(set.tree.count + other.tree.count), tracker().live.size());
  kel_com_SortedSet_destroy(&set);
  kel_com_SortedSet_destroy(&other);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(RBTreeTest, DefaultOrderAndOverwrite) {
  kel_com_RBTree t;
  kel_com_RBTree_init(&t, &ctx, 8);
  const int32_t recs[][2] = {{5, 50}, {-3, -30}, {5, 51}};
  ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_insert(&t, recs[0], 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_insert(&t, recs[1], 0));
  ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_insert(&t, recs[2], 0));  // exists: kept
  EXPECT_EQ(50, static_cast<int32_t*>(kel_com_RBTree_find(&t, recs[2]))[1]);
  ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_insert(&t, recs[2], 1));  // reassigned
  EXPECT_EQ(51, static_cast<int32_t*>(kel_com_RBTree_find(&t, recs[0]))[1]);
  kel_com_RBTreeIterator it;
  kel_com_RBTree_begin(&t, &it);
  EXPECT_EQ(-3, *static_cast<int32_t*>(kel_com_RBNode_record(kel_com_RBTree_next(&it))));
  EXPECT_EQ(5, *static_cast<int32_t*>(kel_com_RBNode_record(kel_com_RBTree_next(&it))));
  EXPECT_FALSE(kel_com_RBTree_hasNext(&it));
  EXPECT_EQ(nullptr, kel_com_RBTree_next(&it));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_RBTree_erase(&t, &recs[0][1]));  // key 50 absent
  EXPECT_EQ(2, t.count);
  // Missing records are refused, not read.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_RBTree_insert(&t, nullptr, 1));
  EXPECT_EQ(nullptr, kel_com_RBTree_find(&t, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_RBTree_erase(&t, nullptr));
  EXPECT_EQ(2, t.count);
  kel_com_RBTree_clear(&t);
}

// A node with two children keeps its place and takes its in-order
// predecessor's record; the predecessor's node is the one that goes.
TEST_F(RBTreeTest, ErasingANodeWithTwoChildrenMovesThePredecessorUp) {
  kel_com_RBTree t;
  kel_com_RBTree_init(&t, &ctx, 4);
  for (int32_t k : {20, 10, 30, 5, 15, 25, 35}) ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_insert(&t, &k, 0));
  const int32_t twenty = 20, fifteen = 15;
  void* rootRecord = kel_com_RBTree_find(&t, &twenty);
  ASSERT_EQ(kel_com_RBNode_record(t.root), rootRecord);
  ASSERT_EQ(KEL_COM_OK, kel_com_RBTree_erase(&t, &twenty));
  EXPECT_EQ(rootRecord, kel_com_RBTree_find(&t, &fifteen));
  EXPECT_EQ(15, *static_cast<int32_t*>(rootRecord));
  checkRedBlack(t);
  std::vector<int32_t> order;
  kel_com_RBTreeIterator it;
  kel_com_RBTree_begin(&t, &it);
  while (kel_com_RBNode* n = kel_com_RBTree_next(&it))
    order.push_back(*static_cast<int32_t*>(kel_com_RBNode_record(n)));
  EXPECT_EQ((std::vector<int32_t>{5, 10, 15, 25, 30, 35}), order);
  kel_com_RBTree_clear(&t);
}

kel_com_Status failingDtor(void*) { return KEL_COM_ERROR_BAD_DATA; }
kel_com_Status failingCtor(void*, void*) { return KEL_COM_ERROR_UNSUPPORTED; }

TEST_F(RBTreeTest, CallbackStatusesAreCollected) {
  kel_com_RBTree t;
  kel_com_RBTree_init(&t, &ctx, 4);
  kel_com_RBTree_setCallbacks(&t, nullptr, failingCtor, failingDtor, nullptr, nullptr);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_RBTree_insert(&t, &k, 0));
  EXPECT_EQ(3, t.count);  // acted upon all the same
  int32_t k = 1;
  EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, kel_com_RBTree_erase(&t, &k));
  EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, kel_com_RBTree_clear(&t));
  EXPECT_EQ(0, t.count);
}

TEST_F(RBTreeTest, FailedAllocationsChangeNothing) {
  kel_com_SortedSet set, copy;
  for (kel_com_SortedSet* s : {&set, &copy}) {
    kel_com_SortedSet_init(s, &ctx, sizeof(Tracked));
    kel_com_SortedSet_setCallbacks(s, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy,
                                   nullptr);
  }
  std::map<int32_t, int64_t> model, copyModel;
  for (int32_t k = 0; k < 20; ++k) {
    Value v(k * 7 % 20, k);
    ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_insert(&set, &v.element));
    model.emplace(k * 7 % 20, k);
  }
  Value c(100, 1);
  ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_insert(&copy, &c.element));
  copyModel.emplace(100, 1);

  Value extra(50, 5);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_SortedSet_insert(&set, &extra.element));
  ASSERT_NO_FATAL_FAILURE(expectSetEquals(&set, model));
  // A copy whose n-th node cannot be had leaves the destination as it was.
  for (int n = 1; n <= 20; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    ASSERT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_SortedSet_copy(&copy, &set)) << n;
    ASSERT_NO_FATAL_FAILURE(expectSetEquals(&copy, copyModel));
    checkRedBlack(copy.tree);
  }
  kel_com_MemTesting_failAfter(0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_com_SortedSet_copy(&copy, &set));
  ASSERT_NO_FATAL_FAILURE(expectSetEquals(&copy, model));
  kel_com_SortedSet_destroy(&set);
  kel_com_SortedSet_destroy(&copy);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

// ---- Tree map --------------------------------------------------------------

void expectMapEquals(kel_com_TreeMap* map, const std::map<int32_t, int64_t>& model) {
  kel_com_TreeMapIterator it;
  kel_com_TreeMap_begin(map, &it);
  for (const auto& kv : model) {
    void *k, *v;
    ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_next(&it, &k, &v));
    ASSERT_EQ(kv.first, static_cast<Tracked*>(k)->key);
    ASSERT_EQ(kv.first, static_cast<int32_t>(*static_cast<Tracked*>(k)->value));
    ASSERT_EQ(kv.second, valueOf(v));
  }
  void* k = &it;
  void* v = &it;
  EXPECT_FALSE(kel_com_TreeMap_hasNext(&it));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_TreeMap_next(&it, &k, &v));
  EXPECT_EQ(nullptr, k);
  EXPECT_EQ(nullptr, v);
}

void initTrackedMap(kel_com_TreeMap* map, kel_com_MemCtx* ctx) {
  ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_init(map, ctx, sizeof(Tracked), sizeof(Tracked)));
  kel_com_TreeMap_setKeyCallbacks(map, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy,
                                  nullptr);
  kel_com_TreeMap_setValueCallbacks(map, nullptr, kel_test::trackedCtor, kel_test::trackedDtor,
                                    kel_test::trackedCopy);
}

TEST_F(RBTreeTest, TreeMapMatchesStdMapWithBalancedCallbacks) {
  std::mt19937 rng(5);
  kel_com_TreeMap map, other;
  initTrackedMap(&map, &ctx);
  std::map<int32_t, int64_t> model;
  for (int step = 0; step < 40000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int32_t key = static_cast<int32_t>(rng() % 500) - 250;
    Value k(key, key);
    Value v(step, step);
    if (op < 45) {
      ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_set(&map, &k.element, &v.element));
      model[key] = step;
    } else if (op < 80) {
      kel_com_Status want = model.erase(key) ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT;
      ASSERT_EQ(want, kel_com_TreeMap_erase(&map, &k.element));
    } else if (op < 99) {
      void* found = kel_com_TreeMap_find(&map, &k.element);
      auto it = model.find(key);
      ASSERT_EQ(it != model.end(), found != nullptr);
      if (found) {
        ASSERT_EQ(it->second, valueOf(found));
      }
    } else {
      // Copy out, drop the original, copy back: the copied entries belong to
      // the map they were copied into.
      initTrackedMap(&other, &ctx);
      ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_copy(&other, &map));
      checkRedBlack(other.tree, sizeof(void*));
      kel_com_RBTreeIterator it;
      kel_com_RBTree_begin(&other.tree, &it);
      while (kel_com_RBNode* n = kel_com_RBTree_next(&it))
        ASSERT_EQ(&other, *static_cast<kel_com_TreeMap**>(kel_com_RBNode_record(n)));
      ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_destroy(&map));
      initTrackedMap(&map, &ctx);
      ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_copy(&map, &other));
      ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_destroy(&other));
      ASSERT_NO_FATAL_FAILURE(expectMapEquals(&map, model));
    }
    checkRedBlack(map.tree, sizeof(void*));
    if (HasFailure()) FAIL() << "step " << step;
    ASSERT_EQ(static_cast<size_t>(2 * map.tree.count), tracker().live.size());
  }
  ASSERT_NO_FATAL_FAILURE(expectMapEquals(&map, model));
  kel_com_TreeMap_destroy(&map);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(RBTreeTest, TreeMapCopyRulesAndFailures) {
  kel_com_TreeMap a, b, narrow;
  initTrackedMap(&a, &ctx);
  initTrackedMap(&b, &ctx);
  for (int32_t i = 0; i < 10; ++i) {
    Value k(i, i), v(i, 100 + i);
    ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_set(&a, &k.element, &v.element));
  }
  Value k(-1, -1), v(-1, 7);
  ASSERT_EQ(KEL_COM_OK, kel_com_TreeMap_set(&b, &k.element, &v.element));
  // Differing key or value sizes cannot share entries.
  kel_com_TreeMap_init(&narrow, &ctx, 4, sizeof(Tracked));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_TreeMap_copy(&narrow, &a));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_TreeMap_set(&a, &k.element, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_TreeMap_set(&a, nullptr, &v.element));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_TreeMap_erase(&a, nullptr));
  EXPECT_EQ(nullptr, kel_com_TreeMap_find(&a, nullptr));
  EXPECT_EQ(10, a.tree.count);
  // Failed node allocations in the middle of a copy: b stays as it was, with its own callbacks.
  for (int n = 1; n <= 10; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    ASSERT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_TreeMap_copy(&b, &a));
    ASSERT_NO_FATAL_FAILURE(expectMapEquals(&b, {{-1, 7}}));
  }
  kel_com_MemTesting_failAfter(0, 0);
  // Scratch records that cannot be had: set fails, find finds nothing.
  kel_com_TreeMap fresh;
  initTrackedMap(&fresh, &ctx);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_TreeMap_set(&fresh, &k.element, &v.element));
  EXPECT_EQ(0, fresh.tree.count);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(nullptr, kel_com_TreeMap_find(&a, &k.element));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(KEL_COM_OK, kel_com_TreeMap_reserveScratch(&fresh));
  EXPECT_EQ(KEL_COM_OK, kel_com_TreeMap_release(&fresh));
  EXPECT_EQ(nullptr, fresh.keyScratch);
  kel_com_TreeMap_destroy(&fresh);
  kel_com_TreeMap_destroy(&a);
  kel_com_TreeMap_destroy(&b);
  kel_com_TreeMap_destroy(&narrow);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

}  // namespace
