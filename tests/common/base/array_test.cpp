// The growable array: capacity rules, a std::vector model over random operation
// sequences with balanced element callbacks, errors and failed allocations.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <utility>
#include <vector>

#include "common/base/array.h"
#include "common/base/mem_testing.h"
#include "tests/common/base/tracked_element.h"

using kel_test::Tracked;
using kel_test::Tracker;
using kel_test::tracker;
using kel_test::Value;
using kel_test::valueOf;

namespace {

struct ArrayTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    tracker().reset();
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  void initTracked(kel_com_Array* a) {
    kel_com_Array_init(a, &ctx, sizeof(Tracked));
    kel_com_Array_setCallbacks(a, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy);
  }
};

int32_t intAt(const kel_com_Array& a, int i) { return static_cast<const int32_t*>(a.items)[i]; }

TEST_F(ArrayTest, CapacityFollowsPowersOfTwoWithShrinkHysteresis) {
  // {resize to, capacity afterwards}: the growth and shrink examples of the array's rules.
  struct Step {
    int32_t n, capacity;
  };
  const Step steps[] = {
      {1, 4}, {4, 4}, {5, 8}, {7, 8}, {8, 8}, {9, 16},  // growth
      {4, 16},                                          // 16 <= 4 * 4: stays
      {3, 4},                                           // 12 < 16: shrinks
      {63, 64}, {16, 64},                               // 64 <= 4 * 16: stays
      {15, 16},                                         // 60 < 64: shrinks to 16
      {0, 4},                                           // never below minCapacity
  };
  kel_com_Array a;
  kel_com_Array_init(&a, &ctx, 4);
  for (const Step& s : steps) {
    ASSERT_EQ(KEL_COM_OK, kel_com_Array_resize(&a, s.n)) << s.n;
    EXPECT_EQ(s.n, a.size);
    EXPECT_EQ(s.capacity, a.capacity) << "after resize to " << s.n;
  }
  kel_com_Array_destroy(&a);

  // Init, then one push: capacity 4 at once.
  kel_com_Array_init(&a, &ctx, 4);
  int32_t v = 7;
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &v));
  EXPECT_EQ(4, a.capacity);
  EXPECT_EQ(7, intAt(a, 0));
  kel_com_Array_destroy(&a);

  // Resizing an empty array to 0 allocates nothing.
  kel_com_Array_init(&a, &ctx, 4);
  long before = kel_com_MemTesting_allocCount();
  EXPECT_EQ(KEL_COM_OK, kel_com_Array_resize(&a, 0));
  EXPECT_EQ(before, kel_com_MemTesting_allocCount());
  EXPECT_EQ(nullptr, a.items);
  kel_com_Array_destroy(&a);
}

TEST_F(ArrayTest, ResizeToSameSizeRunsNoCallback) {
  kel_com_Array a;
  initTracked(&a);
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_resize(&a, 6));
  const Tracker snapshot = tracker();
  void* items = a.items;
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_resize(&a, 6));
  EXPECT_EQ(items, a.items);
  EXPECT_EQ(snapshot.ctors, tracker().ctors);
  EXPECT_EQ(snapshot.dtors, tracker().dtors);
  EXPECT_EQ(snapshot.copies, tracker().copies);

  // Erasing the last element destroys that one slot and copies nothing.
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_erase(&a, 5));
  EXPECT_EQ(snapshot.dtors + 1, tracker().dtors);
  EXPECT_EQ(snapshot.copies, tracker().copies);
  kel_com_Array_destroy(&a);
  EXPECT_TRUE(tracker().live.empty());
  EXPECT_EQ(0, tracker().faults);
}

// A vector of (key, value) pairs as the model; the array holds tracked elements
// (or plain 16-byte records moved by byte copies when tracked is false).
void runRandomModel(kel_com_MemCtx* ctx, bool tracked, uint32_t seed) {
  tracker().reset();
  std::mt19937 rng(seed);
  kel_com_Array a, b;
  kel_com_Array_init(&a, ctx, sizeof(Tracked));
  kel_com_Array_init(&b, ctx, sizeof(Tracked));
  if (tracked) {
    kel_com_Array_setCallbacks(&a, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy);
    kel_com_Array_setCallbacks(&b, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy);
  }
  // Untracked elements carry their value in place of the pointer.
  auto valueAt = [&](int i) {
    const Tracked* e = static_cast<const Tracked*>(a.items) + i;
    return tracked ? *e->value : reinterpret_cast<intptr_t>(e->value);
  };
  std::vector<std::pair<int32_t, int64_t>> model;
  int64_t next = 1;
  for (int step = 0; step < 100000; ++step) {
    const int32_t size = static_cast<int32_t>(model.size());
    const int op = static_cast<int>(rng() % 100);
    const int32_t key = static_cast<int32_t>(rng());
    const int64_t v = next++;
    Value val(key, v);
    Tracked plain{key, 0, reinterpret_cast<int64_t*>(static_cast<intptr_t>(v))};
    const void* src = tracked ? static_cast<const void*>(&val.element) : &plain;
    if (op < 35) {
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, src));
      model.emplace_back(key, v);
    } else if (op < 55) {
      int32_t at = static_cast<int32_t>(rng() % (size + 1));
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_insert(&a, at, src));
      model.insert(model.begin() + at, {key, v});
    } else if (op < 88) {
      if (size == 0) continue;
      int32_t at = static_cast<int32_t>(rng() % size);
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_erase(&a, at));
      model.erase(model.begin() + at);
    } else if (op < 94) {
      // Resize up or down; new elements are constructed (tracked: value 0).
      int32_t n = static_cast<int32_t>(rng() % 200);
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_resize(&a, n));
      if (!tracked)
        for (int32_t i = size; i < n; ++i) static_cast<Tracked*>(a.items)[i] = Tracked{i, 0, nullptr};
      std::vector<std::pair<int32_t, int64_t>> grown(model.begin(), model.begin() + std::min(size, n));
      for (int32_t i = size; i < n; ++i)
        grown.emplace_back(tracked ? 0 : i, 0);
      model.swap(grown);
    } else if (op < 98) {
      // Copy out and back: both directions go through the copy rules.
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_copy(&b, &a));
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_resize(&a, static_cast<int32_t>(rng() % 40)));
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_copy(&a, &b));
    } else {
      ASSERT_EQ(KEL_COM_OK, kel_com_Array_clear(&a));
      model.clear();
    }
    ASSERT_EQ(static_cast<int32_t>(model.size()), a.size);
    ASSERT_LE(a.size, a.capacity);
    for (int32_t i = 0; i < a.size; ++i) {
      ASSERT_EQ(model[i].first, static_cast<const Tracked*>(a.items)[i].key) << "step " << step << " i " << i;
      ASSERT_EQ(model[i].second, valueAt(i)) << "step " << step << " i " << i;
    }
    if (tracked) {
      ASSERT_EQ(static_cast<size_t>(a.size + b.size), tracker().live.size());
    }
  }
  kel_com_Array_destroy(&a);
  kel_com_Array_destroy(&b);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
  EXPECT_EQ(tracker().ctors, tracker().dtors);
}

TEST_F(ArrayTest, RandomOperationsMatchVectorWithBalancedCallbacks) { runRandomModel(&ctx, true, 1); }

TEST_F(ArrayTest, RandomOperationsMatchVectorWithByteCopies) { runRandomModel(&ctx, false, 2); }

TEST_F(ArrayTest, BadArgumentsChangeNothing) {
  kel_com_Array a, other;
  initTracked(&a);
  Value v(3, 30);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &v.element));
  const Tracker snapshot = tracker();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_resize(&a, -1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_insert(&a, 4, &v.element));  // size + 1
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_insert(&a, -1, &v.element));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_erase(&a, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_erase(&a, -1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_pushBack(&a, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_insert(&a, 0, nullptr));
  // Copies between arrays whose element size or callbacks differ.
  kel_com_Array_init(&other, &ctx, sizeof(Tracked));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_copy(&other, &a));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_copy(&a, &other));
  kel_com_Array_setCallbacks(&other, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, nullptr);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_copy(&a, &other));
  kel_com_Array_setCallbacks(&other, &other, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Array_copy(&a, &other));  // ctorArg differs
  EXPECT_EQ(3, a.size);
  EXPECT_EQ(snapshot.ctors, tracker().ctors);
  EXPECT_EQ(snapshot.dtors, tracker().dtors);
  EXPECT_EQ(snapshot.copies, tracker().copies);
  // Sizes beyond the 32-bit data model are refused, not wrapped.
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Array_resize(&a, 1 << 30));
  EXPECT_EQ(3, a.size);
  kel_com_Array_destroy(&a);
  kel_com_Array_destroy(&other);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(ArrayTest, FailedGrowthLeavesArrayAsItWas) {
  kel_com_Array a;
  initTracked(&a);
  for (int i = 0; i < 4; ++i) {
    Value v(i, 100 + i);
    ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &v.element));
  }
  ASSERT_EQ(4, a.capacity);
  void* items = a.items;
  const Tracker snapshot = tracker();
  Value extra(9, 900);
  // Every growing operation: the first allocation fails.
  for (int op = 0; op < 3; ++op) {
    kel_com_MemTesting_failAfter(1, 0);
    kel_com_Status s = op == 0   ? kel_com_Array_pushBack(&a, &extra.element)
                       : op == 1 ? kel_com_Array_insert(&a, 1, &extra.element)
                                 : kel_com_Array_resize(&a, 20);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, s) << op;
    EXPECT_EQ(items, a.items);
    EXPECT_EQ(4, a.size);
    EXPECT_EQ(4, a.capacity);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(100 + i, valueOf(static_cast<Tracked*>(a.items) + i));
    EXPECT_EQ(snapshot.ctors, tracker().ctors);
    EXPECT_EQ(snapshot.dtors, tracker().dtors);
  }
  // A failed copy into it keeps the destination too.
  kel_com_Array big;
  initTracked(&big);
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_resize(&big, 10));
  big.minCapacity = 32;
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Array_copy(&a, &big));
  EXPECT_EQ(4, a.size);
  EXPECT_EQ(4, a.minCapacity);
  EXPECT_EQ(100, valueOf(a.items));
  // And the array goes on working.
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &extra.element));
  EXPECT_EQ(900, valueOf(static_cast<Tracked*>(a.items) + 4));
  kel_com_Array_destroy(&a);
  kel_com_Array_destroy(&big);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(ArrayTest, FailedShrinkKeepsLargerStorage) {
  kel_com_Array a;
  initTracked(&a);
  for (int i = 0; i < 17; ++i) {
    Value v(i, i);
    ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &v.element));
  }
  ASSERT_EQ(32, a.capacity);
  // Erasing down to 7 elements would shrink to 8 slots; without memory the erase
  // still happens and the larger block stays.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(KEL_COM_OK, kel_com_Array_erase(&a, 0));
  ASSERT_EQ(32, a.capacity);
  kel_com_MemTesting_failAfter(1, 1);
  EXPECT_EQ(KEL_COM_OK, kel_com_Array_erase(&a, 0));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(7, a.size);
  EXPECT_EQ(32, a.capacity);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(10 + i, valueOf(static_cast<Tracked*>(a.items) + i));
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_erase(&a, 0));  // now it shrinks
  EXPECT_EQ(8, a.capacity);
  kel_com_Array_destroy(&a);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(ArrayTest, OwnElementAsSourceSurvivesReallocation) {
  // Appending or inserting an element of the array itself while the storage moves.
  kel_com_Array a;
  kel_com_Array_init(&a, &ctx, 4);
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &i));
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, static_cast<int32_t*>(a.items) + 2));  // grows to 8
  EXPECT_EQ(2, intAt(a, 4));
  for (int32_t i = 5; i < 8; ++i) ASSERT_EQ(KEL_COM_OK, kel_com_Array_pushBack(&a, &i));
  // {0 1 2 3 2 5 6 7}: insert element 6 (value 6) at 1, growing to 16.
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_insert(&a, 1, static_cast<int32_t*>(a.items) + 6));
  const int32_t want[] = {0, 6, 1, 2, 3, 2, 5, 6, 7};
  ASSERT_EQ(9, a.size);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(want[i], intAt(a, i));
  // Inserting an element that lies below the insertion point.
  ASSERT_EQ(KEL_COM_OK, kel_com_Array_insert(&a, 5, static_cast<int32_t*>(a.items) + 0));
  EXPECT_EQ(0, intAt(a, 5));
  EXPECT_EQ(2, intAt(a, 6));
  kel_com_Array_destroy(&a);
}

}  // namespace
