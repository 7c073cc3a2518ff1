// The heaps: priority-queue models over random operation sequences, the tie
// orders of the element heap, the integer heaps' growth, removal and failures.
#include <gtest/gtest.h>

#include <queue>
#include <random>
#include <set>
#include <vector>

#include "common/base/heaps.h"
#include "common/base/mem_testing.h"
#include "tests/common/base/tracked_element.h"

using kel_test::Tracked;
using kel_test::tracker;
using kel_test::Value;
using kel_test::valueOf;

namespace {

struct HeapsTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    tracker().reset();
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  void initTracked(kel_com_BinaryHeap* h) {
    kel_com_BinaryHeap_init(h, &ctx, sizeof(Tracked));
    kel_com_BinaryHeap_setCallbacks(h, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy,
                                    nullptr);
  }
};

const Tracked* at(const kel_com_BinaryHeap& h, int i) { return static_cast<const Tracked*>(h.array.items) + i; }

TEST_F(HeapsTest, BinaryHeapMatchesPriorityQueueWithBalancedCallbacks) {
  std::mt19937 rng(17);
  kel_com_BinaryHeap h;
  initTracked(&h);
  std::priority_queue<int32_t> model;
  for (int step = 0; step < 100000; ++step) {
    const bool push = (step / 2000) % 2 == 0 ? rng() % 100 < 60 : rng() % 100 < 40;
    if (push) {
      const int32_t key = static_cast<int32_t>(rng() % 1000) - 500;
      Value v(key, key * 3);
      ASSERT_EQ(KEL_COM_OK, kel_com_BinaryHeap_push(&h, &v.element));
      model.push(key);
    } else {
      ASSERT_EQ(model.empty() ? KEL_COM_ERROR_BAD_STATE : KEL_COM_OK, kel_com_BinaryHeap_pop(&h));
      if (!model.empty()) model.pop();
    }
    ASSERT_EQ(static_cast<int32_t>(model.size()), h.array.size);
    if (!model.empty()) {
      const Tracked* top = static_cast<const Tracked*>(kel_com_BinaryHeap_top(&h));
      ASSERT_EQ(model.top(), top->key) << step;
      ASSERT_EQ(model.top() * 3, *top->value);
    }
    ASSERT_EQ(static_cast<size_t>(h.array.size), tracker().live.size());
  }
  for (int i = 1; i < h.array.size; ++i) ASSERT_GE(at(h, (i - 1) / 2)->key, at(h, i)->key);
  kel_com_BinaryHeap_destroy(&h);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(HeapsTest, BinaryHeapTieOrder) {
  // Equal keys, told apart by their values. Rising and sinking elements stop at
  // an equal one; a sinking element goes to the right child when both are equal.
  struct Case {
    const char* why;
    std::vector<std::pair<int32_t, int64_t>> pushes;
    std::vector<int64_t> popOrder;  // values as their elements reach the top
  };
  const Case cases[] = {
      {"an equal parent stops the rise; an equal child stops the sink", {{5, 1}, {5, 2}, {5, 3}}, {1, 3, 2}},
      {"equal children: the right one moves up", {{9, 0}, {5, 1}, {5, 2}, {1, 3}}, {0, 2, 1, 3}},
      {"no compare callback orders by the first int32", {{3, 1}, {3, 2}, {1, 3}}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    kel_com_BinaryHeap h;
    initTracked(&h);
    for (const auto& p : c.pushes) {
      Value v(p.first, p.second);
      ASSERT_EQ(KEL_COM_OK, kel_com_BinaryHeap_push(&h, &v.element));
    }
    std::vector<int64_t> got;
    while (h.array.size > 0) {
      got.push_back(valueOf(kel_com_BinaryHeap_top(&h)));
      ASSERT_EQ(KEL_COM_OK, kel_com_BinaryHeap_pop(&h));
    }
    EXPECT_EQ(c.popOrder, got) << c.why;
    kel_com_BinaryHeap_destroy(&h);
  }
  EXPECT_TRUE(tracker().live.empty());
}

int32_t reverseOrder(const void* a, const void* b) {
  return *static_cast<const int32_t*>(b) - *static_cast<const int32_t*>(a);
}

TEST_F(HeapsTest, BinaryHeapCompareFailuresAndOwnElement) {
  kel_com_BinaryHeap h;
  kel_com_BinaryHeap_init(&h, &ctx, 4);
  kel_com_BinaryHeap_setCallbacks(&h, nullptr, nullptr, nullptr, nullptr, reverseOrder);  // a min-heap
  for (int32_t v : {4, 9, 1, 7}) ASSERT_EQ(KEL_COM_OK, kel_com_BinaryHeap_push(&h, &v));
  EXPECT_EQ(1, *static_cast<int32_t*>(kel_com_BinaryHeap_top(&h)));
  // Pushing the top itself while the array grows from 4 to 8 slots.
  ASSERT_EQ(KEL_COM_OK, kel_com_BinaryHeap_push(&h, kel_com_BinaryHeap_top(&h)));
  std::vector<int32_t> got;
  while (h.array.size > 0) {
    got.push_back(*static_cast<int32_t*>(kel_com_BinaryHeap_top(&h)));
    kel_com_BinaryHeap_pop(&h);
  }
  EXPECT_EQ((std::vector<int32_t>{1, 1, 4, 7, 9}), got);
  // A push that cannot grow the array leaves the heap as it was.
  for (int32_t v : {5, 6, 2, 8}) ASSERT_EQ(KEL_COM_OK, kel_com_BinaryHeap_push(&h, &v));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_BinaryHeap_push(&h, nullptr));
  int32_t v = 0;
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_BinaryHeap_push(&h, &v));
  EXPECT_EQ(4, h.array.size);
  EXPECT_EQ(2, *static_cast<int32_t*>(kel_com_BinaryHeap_top(&h)));
  kel_com_BinaryHeap_destroy(&h);
}

// The two integer heaps through one set of adapters.
template <class Heap, class T>
struct IntApi;
template <>
struct IntApi<kel_com_IntHeap, int32_t> {
  static constexpr auto init = kel_com_IntHeap_init;
  static constexpr auto destroy = kel_com_IntHeap_destroy;
  static constexpr auto clear = kel_com_IntHeap_clear;
  static constexpr auto reserve = kel_com_IntHeap_reserve;
  static constexpr auto push = kel_com_IntHeap_push;
  static constexpr auto popMax = kel_com_IntHeap_popMax;
  static constexpr auto remove = kel_com_IntHeap_remove;
};
template <>
struct IntApi<kel_com_Int64Heap, int64_t> {
  static constexpr auto init = kel_com_Int64Heap_init;
  static constexpr auto destroy = kel_com_Int64Heap_destroy;
  static constexpr auto clear = kel_com_Int64Heap_clear;
  static constexpr auto reserve = kel_com_Int64Heap_reserve;
  static constexpr auto push = kel_com_Int64Heap_push;
  static constexpr auto popMax = kel_com_Int64Heap_popMax;
  static constexpr auto remove = kel_com_Int64Heap_remove;
};

template <class Heap, class T>
void runIntHeapModel(kel_com_MemCtx* ctx, T scale) {
  using Api = IntApi<Heap, T>;
  std::mt19937 rng(23);
  Heap h;
  Api::init(&h, ctx);
  std::multiset<T> model;
  for (int step = 0; step < 100000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const bool filling = (step / 1000) % 2 == 0;
    const T v = static_cast<T>(static_cast<int32_t>(rng() % 400) - 200) * scale;
    if (op < (filling ? 55 : 35)) {
      ASSERT_EQ(KEL_COM_OK, Api::push(&h, v));
      model.insert(v);
    } else if (op < 80) {
      const T got = Api::popMax(&h);
      if (model.empty()) {
        ASSERT_EQ(T(-1), got);
      } else {
        ASSERT_EQ(*model.rbegin(), got) << step;
        model.erase(std::prev(model.end()));
      }
    } else {
      auto it = model.find(v);
      ASSERT_EQ(it == model.end() ? KEL_COM_ERROR_NOT_FOUND : KEL_COM_OK, Api::remove(&h, v));
      if (it != model.end()) model.erase(it);
    }
    ASSERT_EQ(static_cast<int32_t>(model.size()), h.count);
    if (step % 8 == 0) {
      for (int32_t i = 1; i < h.count; ++i) ASSERT_GE(h.items[(i - 1) / 2], h.items[i]) << "step " << step;
    }
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, Api::remove(nullptr, 0));
  Api::destroy(&h);
  EXPECT_EQ(nullptr, h.items);
  EXPECT_EQ(nullptr, h.ctx);
}

TEST_F(HeapsTest, IntHeapsMatchMultiset) {
  runIntHeapModel<kel_com_IntHeap, int32_t>(&ctx, 1);
  runIntHeapModel<kel_com_Int64Heap, int64_t>(&ctx, int64_t{1} << 33);  // values beyond 32 bits
}

template <class Heap, class T>
void checkIntHeapEdges(kel_com_MemCtx* ctx) {
  using Api = IntApi<Heap, T>;
  Heap h;
  Api::init(&h, ctx);
  EXPECT_EQ(T(-1), Api::popMax(&h));
  EXPECT_EQ(KEL_COM_ERROR_NOT_FOUND, Api::remove(&h, 3));
  ASSERT_EQ(KEL_COM_OK, Api::push(&h, 5));
  EXPECT_EQ(4096, h.capacity);  // the first push allocates one step
  // {3, 3, 1} pops as 3, 3, 1.
  Api::clear(&h);
  for (T v : {T(3), T(1), T(3)}) ASSERT_EQ(KEL_COM_OK, Api::push(&h, v));
  EXPECT_EQ(T(3), Api::popMax(&h));
  EXPECT_EQ(T(3), Api::popMax(&h));
  EXPECT_EQ(T(1), Api::popMax(&h));
  EXPECT_EQ(0, h.count);
  // Removing the last entry in storage order only drops the count.
  for (T v : {T(9), T(4), T(8), T(2)}) ASSERT_EQ(KEL_COM_OK, Api::push(&h, v));
  const std::vector<T> before(h.items, h.items + 4);
  ASSERT_EQ(KEL_COM_OK, Api::remove(&h, before[3]));
  EXPECT_EQ(std::vector<T>(before.begin(), before.begin() + 3), std::vector<T>(h.items, h.items + 3));
  EXPECT_EQ(KEL_COM_ERROR_NOT_FOUND, Api::remove(&h, 77));
  EXPECT_EQ(3, h.count);
  // Growth by 4096 entries; without memory the heap stays as it was.
  while (h.count < 4096) ASSERT_EQ(KEL_COM_OK, Api::push(&h, 1));
  T* items = h.items;
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, Api::push(&h, 100));
  EXPECT_EQ(items, h.items);
  EXPECT_EQ(4096, h.count);
  EXPECT_EQ(T(9), h.items[0]);
  ASSERT_EQ(KEL_COM_OK, Api::push(&h, 100));
  EXPECT_EQ(8192, h.capacity);
  EXPECT_EQ(T(100), h.items[0]);
  // reserve only ever grows.
  ASSERT_EQ(KEL_COM_OK, Api::reserve(&h, 10));
  EXPECT_EQ(8192, h.capacity);
  ASSERT_EQ(KEL_COM_OK, Api::reserve(&h, 10000));
  EXPECT_EQ(10000, h.capacity);
  EXPECT_EQ(T(100), Api::popMax(&h));
  EXPECT_EQ(T(9), Api::popMax(&h));
  Api::destroy(&h);
}

// Equal values are interchangeable, but which of two equal children moves up
// decides where the rest of the heap ends up: the integer heaps take the left
// one (the element heap takes the right). A removal whose replacement does not
// sink rises instead. Storage after each sequence, written out by hand.
template <class Heap, class T>
void checkIntHeapLayouts(kel_com_MemCtx* ctx) {
  using Api = IntApi<Heap, T>;
  struct Case {
    const char* why;
    std::vector<T> pushes;
    bool pop;  // popMax, else remove `removed`
    T removed;
    std::vector<T> after;
  };
  const Case cases[] = {
      {"equal children: the left one moves up", {9, 5, 5, 1, 2, 3, 0}, true, 0, {5, 2, 5, 1, 0, 3}},
      {"removal: the last entry rises from the hole", {9, 5, 8, 1, 2, 7, 6}, false, 1, {9, 6, 8, 5, 2, 7}},
      {"removal: the last entry sinks from the hole", {9, 8, 7, 6, 5, 4, 1}, false, 8, {9, 6, 7, 1, 5, 4}},
  };
  for (const Case& c : cases) {
    Heap h;
    Api::init(&h, ctx);
    for (T v : c.pushes) ASSERT_EQ(KEL_COM_OK, Api::push(&h, v));
    if (c.pop) {
      EXPECT_EQ(T(9), Api::popMax(&h)) << c.why;
    } else {
      ASSERT_EQ(KEL_COM_OK, Api::remove(&h, c.removed)) << c.why;
    }
    EXPECT_EQ(c.after, std::vector<T>(h.items, h.items + h.count)) << c.why;
    Api::destroy(&h);
  }
}

TEST_F(HeapsTest, IntHeapTieAndRemovalLayouts) {
  checkIntHeapLayouts<kel_com_IntHeap, int32_t>(&ctx);
  checkIntHeapLayouts<kel_com_Int64Heap, int64_t>(&ctx);
}

TEST_F(HeapsTest, IntHeapEdges) {
  checkIntHeapEdges<kel_com_IntHeap, int32_t>(&ctx);
  checkIntHeapEdges<kel_com_Int64Heap, int64_t>(&ctx);
}

}  // namespace
