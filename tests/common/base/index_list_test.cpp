// The index list: a std::list model over random iterator-driven operations with
// balanced data callbacks, slot reuse, iterator edges and failed allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <random>
#include <utility>
#include <vector>

#include "common/base/index_list.h"
#include "common/base/mem_testing.h"
#include "tests/common/base/tracked_element.h"

using kel_test::Tracked;
using kel_test::tracker;
using kel_test::Value;
using kel_test::valueOf;

namespace {

using Model = std::list<std::pair<int32_t, int64_t>>;

struct IndexListTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    tracker().reset();
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  void makeTracked(kel_com_IndexList* l) {
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_init(l, &ctx, sizeof(Tracked)));
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_create(l));
    kel_com_IndexList_setCallbacks(l, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy);
  }
};

// Walks the list forwards with the iterator and backwards through the links.
void expectListEquals(kel_com_IndexList* l, const Model& model) {
  ASSERT_EQ(static_cast<int32_t>(model.size()), l->count);
  kel_com_IndexListIterator it;
  kel_com_IndexList_iteratorInit(l, &it);
  std::vector<int32_t> order;
  for (const auto& kv : model) {
    ASSERT_TRUE(kel_com_IndexList_hasNext(&it));
    const Tracked* d = static_cast<const Tracked*>(kel_com_IndexList_next(&it));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(kv.first, d->key);
    ASSERT_EQ(kv.second, *d->value);
    order.push_back(it.index);
  }
  EXPECT_FALSE(kel_com_IndexList_hasNext(&it));
  EXPECT_EQ(nullptr, kel_com_IndexList_next(&it));
  int32_t i = l->ends[1];
  for (auto r = order.rbegin(); r != order.rend(); ++r) {
    ASSERT_EQ(*r, i);
    i = reinterpret_cast<const kel_com_IndexListNode*>(static_cast<const unsigned char*>(l->nodes.items) +
                                                         int64_t{i} * l->nodes.elementSize)
            ->prev;
  }
  ASSERT_EQ(-1, i);
}

TEST_F(IndexListTest, RandomOperationsMatchStdListWithBalancedCallbacks) {
  std::mt19937 rng(31);
  kel_com_IndexList l;
  makeTracked(&l);
  Model model;
  int32_t maxCount = 0;
  for (int step = 0; step < 60000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int32_t key = static_cast<int32_t>(rng());
    Value v(key, step);
    const bool growing = (step / 1500) % 2 == 0;
    if (op < (growing ? 30 : 20)) {
      ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, &v.element));
      model.emplace_back(key, step);
    } else if (op < (growing ? 60 : 40) || model.empty()) {
      // Insert before the k-th element (k = 0: before the head; the position
      // before the head appends).
      const size_t k = rng() % (model.size() + 1);
      kel_com_IndexListIterator it;
      kel_com_IndexList_iteratorInit(&l, &it);
      if (k < model.size())
        for (size_t j = 0; j <= k; ++j) kel_com_IndexList_next(&it);
      ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_insertBefore(&l, &it, &v.element));
      if (k < model.size())
        model.insert(std::next(model.begin(), static_cast<long>(k)), {key, step});
      else
        model.emplace_back(key, step);
    } else if (op < 99 || step % 8 != 0) {
      const size_t k = rng() % model.size();
      kel_com_IndexListIterator it;
      kel_com_IndexList_iteratorInit(&l, &it);
      for (size_t j = 0; j <= k; ++j) kel_com_IndexList_next(&it);
      ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_erase(&l, &it));
      auto at = model.erase(std::next(model.begin(), static_cast<long>(k)));
      // The iterator now stands on the previous element: next gives the one after the erased.
      const Tracked* d = static_cast<const Tracked*>(kel_com_IndexList_next(&it));
      ASSERT_EQ(at == model.end(), d == nullptr);
      if (d) {
        ASSERT_EQ(at->second, *d->value);
      }
    } else {
      // Clear and start again: the elements still linked are destroyed.
      ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_create(&l));
      kel_com_IndexList_setCallbacks(&l, nullptr, kel_test::trackedCtor, kel_test::trackedDtor,
                                     kel_test::trackedCopy);
      model.clear();
      ASSERT_TRUE(tracker().live.empty());
    }
    maxCount = std::max(maxCount, l.count);
    // Slots are reused before the array grows.
    ASSERT_EQ(l.nodes.size, l.count + (l.freeIndices.end - l.freeIndices.begin));
    ASSERT_EQ(static_cast<size_t>(l.count), tracker().live.size()) << step;
    if (step % 16 == 0) {
      ASSERT_NO_FATAL_FAILURE(expectListEquals(&l, model)) << step;
    }
  }
  EXPECT_GT(maxCount, 100);
  ASSERT_NO_FATAL_FAILURE(expectListEquals(&l, model));
  // toArray assigns into the caller's (constructed) records in list order.
  std::vector<Tracked> out(model.size());
  for (Tracked& t : out) kel_test::trackedCtor(&t, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_toArray(&l, out.data()));
  size_t i = 0;
  for (const auto& kv : model) {
    EXPECT_EQ(kv.first, out[i].key);
    EXPECT_EQ(kv.second, *out[i].value);
    ++i;
  }
  for (Tracked& t : out) kel_test::trackedDtor(&t);
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexList_destroy(&l));
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
  EXPECT_EQ(tracker().ctors, tracker().dtors);
}

TEST_F(IndexListTest, IteratorEdgesAndSlotReuse) {
  kel_com_IndexList l;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_init(&l, &ctx, sizeof(int32_t)));
  kel_com_IndexListIterator it;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexList_iteratorInit(&l, nullptr));
  kel_com_IndexList_iteratorInit(&l, &it);
  EXPECT_FALSE(kel_com_IndexList_hasNext(&it));  // not created: no ends block
  int32_t v = 1;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_IndexList_pushBack(&l, &v));
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_create(&l));
  int32_t out[16];
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_IndexList_toArray(&l, out));
  for (v = 1; v <= 3; ++v) ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, &v));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexList_toArray(&l, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexList_pushBack(&l, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_IndexList_insertBefore(&l, &it, nullptr));
  EXPECT_EQ(3, l.count);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_IndexList_erase(&l, &it));  // at -1
  // Erase the second of three: next on the same iterator yields the third.
  kel_com_IndexList_next(&it);
  kel_com_IndexList_next(&it);
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_erase(&l, &it));
  EXPECT_EQ(0, it.index);
  EXPECT_EQ(3, *static_cast<int32_t*>(kel_com_IndexList_next(&it)));
  EXPECT_TRUE(kel_com_IndexList_hasPrev(&it));
  EXPECT_FALSE(kel_com_IndexList_hasNext(&it));
  // The erased slot is the first one reused; the array does not grow.
  v = 4;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, &v));
  EXPECT_EQ(3, l.nodes.size);
  EXPECT_EQ(1, l.ends[1]);
  // Inserting before the head makes a new head without a previous element.
  kel_com_IndexList_iteratorInit(&l, &it);
  kel_com_IndexList_next(&it);
  v = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_insertBefore(&l, &it, &v));
  kel_com_IndexList_iteratorInit(&l, &it);
  EXPECT_EQ(0, *static_cast<int32_t*>(kel_com_IndexList_next(&it)));
  EXPECT_FALSE(kel_com_IndexList_hasPrev(&it));
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_toArray(&l, out));
  const int32_t want[] = {0, 1, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], out[i]);
  // Inserting at -1 on a non-empty list appends.
  kel_com_IndexList_iteratorInit(&l, &it);
  v = 5;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_insertBefore(&l, &it, &v));
  EXPECT_EQ(5, l.count);
  // Emptied by erasures, then one push: an element without neighbours.
  while (l.count > 0) {
    kel_com_IndexList_iteratorInit(&l, &it);
    kel_com_IndexList_next(&it);
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_erase(&l, &it));
    EXPECT_EQ(-1, it.index);
  }
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, &v));
  kel_com_IndexList_iteratorInit(&l, &it);
  kel_com_IndexList_next(&it);
  EXPECT_FALSE(kel_com_IndexList_hasNext(&it));
  EXPECT_FALSE(kel_com_IndexList_hasPrev(&it));
  EXPECT_EQ(l.ends[0], l.ends[1]);
  // Pushing an element's own data while the array grows.
  for (int i = 0; i < 8; ++i) {
    kel_com_IndexList_iteratorInit(&l, &it);
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, kel_com_IndexList_next(&it)));
  }
  ASSERT_EQ(9, l.count);
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_toArray(&l, out));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(5, out[i]);
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexList_clear(&l));
  EXPECT_EQ(nullptr, l.ends);
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexList_destroy(&l));
}

TEST_F(IndexListTest, FailedAllocationsChangeNothing) {
  kel_com_IndexList l;
  makeTracked(&l);
  for (int i = 0; i < 4; ++i) {
    Value v(i, i);
    ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, &v.element));
  }
  Model model{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  Value extra(9, 9);
  // The node array cannot grow from 4 slots.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_IndexList_pushBack(&l, &extra.element));
  kel_com_IndexListIterator it;
  kel_com_IndexList_iteratorInit(&l, &it);
  kel_com_IndexList_next(&it);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_IndexList_insertBefore(&l, &it, &extra.element));
  ASSERT_NO_FATAL_FAILURE(expectListEquals(&l, model));
  // The free-index deque cannot get its first block: the element stays linked.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_IndexList_erase(&l, &it));
  ASSERT_NO_FATAL_FAILURE(expectListEquals(&l, model));
  EXPECT_EQ(0, it.index);
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexList_erase(&l, &it));
  model.pop_front();
  ASSERT_NO_FATAL_FAILURE(expectListEquals(&l, model));
  EXPECT_EQ(KEL_COM_OK, kel_com_IndexList_destroy(&l));
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

kel_com_Status failingDtor(void*) { return KEL_COM_ERROR_BAD_DATA; }

TEST_F(IndexListTest, FailingDtorStillErases) {
  kel_com_IndexList l;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_init(&l, &ctx, 4));
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_create(&l));
  kel_com_IndexList_setCallbacks(&l, nullptr, nullptr, failingDtor, nullptr);
  int32_t v = 7;
  ASSERT_EQ(KEL_COM_OK, kel_com_IndexList_pushBack(&l, &v));
  kel_com_IndexListIterator it;
  kel_com_IndexList_iteratorInit(&l, &it);
  kel_com_IndexList_next(&it);
  EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, kel_com_IndexList_erase(&l, &it));
  // The element is gone and its slot free: count and links agree.
  EXPECT_EQ(0, l.count);
  EXPECT_EQ(-1, l.ends[0]);
  EXPECT_EQ(1, l.freeIndices.end - l.freeIndices.begin);
  kel_com_IndexList_destroy(&l);
}

}  // namespace
