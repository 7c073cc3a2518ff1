// The AVL tree set: a std::set model over random operation sequences with the
// AVL invariants checked after every step, data-pointer replacement, erasure
// shapes and pool exhaustion.
#include <gtest/gtest.h>

#include <limits.h>

#include <map>
#include <random>
#include <vector>

#include "common/base/avl_set.h"
#include "common/base/mem_testing.h"

namespace {

// Data are ints; only the sign of the comparison may matter, so answer with
// extreme magnitudes.
int32_t compareInts(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? INT32_MIN : x > y ? INT32_MAX : 0;
}

int value(const kel_com_TreeSetNode* n) { return *static_cast<const int*>(n->data); }

// Height of the subtree after checking links, stored heights, balance and order.
int32_t checkSubtree(const kel_com_TreeSetNode* n, const kel_com_TreeSetNode* parent, const int* lo, const int* hi,
                     int* count) {
  if (!n) return 0;
  ++*count;
  EXPECT_EQ(parent, n->parent) << "parent link of " << value(n);
  if (lo) {
    EXPECT_LT(*lo, value(n));
  }
  if (hi) {
    EXPECT_GT(*hi, value(n));
  }
  const int v = value(n);
  const int32_t l = checkSubtree(n->left, n, lo, &v, count);
  const int32_t r = checkSubtree(n->right, n, &v, hi, count);
  EXPECT_LE(l - r, 1) << "left-heavy at " << v;
  EXPECT_LE(r - l, 1) << "right-heavy at " << v;
  const int32_t h = 1 + (l > r ? l : r);
  EXPECT_EQ(h, n->height) << "stored height at " << v;
  return h;
}

void checkAvl(const kel_com_TreeSet& set) {
  int count = 0;
  if (set.root) {
    EXPECT_EQ(nullptr, set.root->parent);
  }
  checkSubtree(set.root, nullptr, nullptr, nullptr, &count);
  EXPECT_EQ(set.count, count);
}

struct AvlSetTest : ::testing::Test {
  kel_com_MemCtx ctx;
  kel_com_BlockPool pool;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_TreeSet_initPool(&pool, &ctx);
    ASSERT_EQ(KEL_COM_OK, kel_com_BlockPool_configure(&pool, 1, sizeof(kel_com_TreeSetNode), 0));
  }
  void TearDown() override {
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(0, pool.inUse);
    EXPECT_EQ(KEL_COM_OK, kel_com_BlockPool_destroy(&pool));
  }
  void initSet(kel_com_TreeSet* set) {
    kel_com_TreeSet_init(set, &ctx);
    kel_com_PoolRef_attach(&set->nodes, &pool);
    set->compare = compareInts;
  }
};

TEST_F(AvlSetTest, RandomOperationsMatchStdSetWithInvariants) {
  std::mt19937 rng(29);
  // Two copies of every value: inserting the twin of a stored value must
  // replace the stored pointer, so the model remembers which copy is stored.
  std::vector<int> first(800), second(800);
  for (int i = 0; i < 800; ++i) first[i] = second[i] = i - 300;
  kel_com_TreeSet set;
  initSet(&set);
  std::map<int, const int*> model;
  for (int step = 0; step < 100000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int i = static_cast<int>(rng() % 800);
    const bool growing = (step / 4000) % 2 == 0;
    if (op < (growing ? 55 : 40)) {
      int* d = rng() % 2 ? &first[i] : &second[i];
      kel_com_TreeSetNode* n = kel_com_TreeSet_insert(&set, d);
      ASSERT_NE(nullptr, n);
      ASSERT_EQ(d, n->data);
      model[first[i]] = d;
    } else if (op < 90) {
      kel_com_TreeSetNode* n = kel_com_TreeSet_find(&set, &first[i]);
      auto it = model.find(first[i]);
      ASSERT_EQ(it != model.end(), n != nullptr);
      if (n) {
        ASSERT_EQ(it->second, n->data);
        ASSERT_EQ(KEL_COM_OK, kel_com_TreeSet_eraseNode(&set, n));
        model.erase(it);
      }
    } else if (op < 99) {
      // In-order walk.
      const kel_com_TreeSetNode* n = kel_com_TreeSet_first(&set);
      for (const auto& kv : model) {
        ASSERT_NE(nullptr, n);
        ASSERT_EQ(kv.second, n->data);
        n = kel_com_TreeSet_nextNode(n);
      }
      ASSERT_EQ(nullptr, n);
    } else {
      ASSERT_EQ(KEL_COM_OK, kel_com_TreeSet_removeAll(&set));
      model.clear();
    }
    checkAvl(set);
    if (HasFailure()) FAIL() << "step " << step;
    ASSERT_EQ(set.count, pool.inUse);
  }
  kel_com_TreeSet_destroy(&set);
  EXPECT_EQ(0, pool.refCount);
}

TEST_F(AvlSetTest, ErasureShapes) {
  struct Case {
    const char* why;
    std::vector<int> inserts;
    int erase;
    int rootAfter;
  };
  const Case cases[] = {
      {"root of three: the successor becomes the root", {2, 1, 3}, 2, 3},
      {"leaf whose removal unbalances the root to the left", {5, 3, 8, 1}, 8, 3},
      // 10 / (5 / 3) and (20 / (15 / 12) and (25 / - 30)): erasing 3 leaves the
      // root right-heavy by two with a right child of equal subtrees, which the
      // single rotation repairs.
      {"right child with equal subtrees", {10, 5, 20, 3, 15, 25, 12, 30}, 3, 20},
      {"mirror: left child with equal subtrees", {30, 35, 20, 37, 25, 15, 28, 10}, 37, 20},
      {"two children, successor deep in the right subtree", {50, 30, 70, 20, 40, 60, 80, 65}, 50, 60},
  };
  for (const Case& c : cases) {
    kel_com_TreeSet set;
    initSet(&set);
    std::vector<int> data = c.inserts;
    for (int& d : data) ASSERT_NE(nullptr, kel_com_TreeSet_insert(&set, &d));
    checkAvl(set);
    ASSERT_EQ(KEL_COM_OK, kel_com_TreeSet_eraseNode(&set, kel_com_TreeSet_find(&set, &c.erase))) << c.why;
    checkAvl(set);
    EXPECT_EQ(c.rootAfter, value(set.root)) << c.why;
    EXPECT_EQ(nullptr, kel_com_TreeSet_find(&set, &c.erase)) << c.why;
    EXPECT_EQ(static_cast<int32_t>(data.size()) - 1, set.count);
    if (HasFailure()) FAIL() << c.why;
    kel_com_TreeSet_destroy(&set);
  }
}

TEST_F(AvlSetTest, MissingPoolCompareOrBlocks) {
  kel_com_TreeSet set;
  kel_com_TreeSet_init(&set, &ctx);
  int x = 1, y = 2, z = 3;
  set.compare = compareInts;
  EXPECT_EQ(nullptr, kel_com_TreeSet_insert(&set, &x));  // no pool
  set.compare = nullptr;
  kel_com_PoolRef_attach(&set.nodes, &pool);
  EXPECT_EQ(nullptr, kel_com_TreeSet_insert(&set, &x));  // no compare
  EXPECT_EQ(nullptr, kel_com_TreeSet_find(&set, &x));
  set.compare = compareInts;
  // A fixed pool of two blocks: the third insertion finds none and changes nothing.
  kel_com_TreeSet small;
  kel_com_TreeSet_init(&small, &ctx);
  small.compare = compareInts;
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&small.nodes, 0, sizeof(kel_com_TreeSetNode), 2));
  ASSERT_NE(nullptr, kel_com_TreeSet_insert(&small, &x));
  ASSERT_NE(nullptr, kel_com_TreeSet_insert(&small, &y));
  EXPECT_EQ(nullptr, kel_com_TreeSet_insert(&small, &z));
  EXPECT_EQ(2, small.count);
  checkAvl(small);
  // Blocks too small for a node are refused rather than overrun.
  kel_com_TreeSet tiny;
  kel_com_TreeSet_init(&tiny, &ctx);
  tiny.compare = compareInts;
  ASSERT_EQ(KEL_COM_OK, kel_com_PoolRef_create(&tiny.nodes, 1, 24, 0));
  EXPECT_EQ(nullptr, kel_com_TreeSet_insert(&tiny, &x));
  // A growable pool that cannot get a chunk.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(nullptr, kel_com_TreeSet_insert(&set, &x));
  EXPECT_EQ(0, set.count);
  EXPECT_EQ(KEL_COM_OK, kel_com_TreeSet_clear(&small));
  EXPECT_EQ(nullptr, small.nodes.pool);
  kel_com_TreeSet_destroy(&small);
  kel_com_TreeSet_destroy(&tiny);
  kel_com_TreeSet_destroy(&set);
}

}  // namespace
