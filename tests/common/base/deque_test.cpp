// The ring deque: a std::deque model over random operation sequences with
// balanced element callbacks, the ring positions, and failed growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <utility>

#include "common/base/deque.h"
#include "common/base/mem_testing.h"
#include "tests/common/base/tracked_element.h"

using kel_test::Tracked;
using kel_test::tracker;
using kel_test::Value;
using kel_test::valueOf;

namespace {

struct DequeTest : ::testing::Test {
  kel_com_MemCtx ctx;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    tracker().reset();
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  void initTracked(kel_com_Deque* d) {
    kel_com_Deque_init(d, &ctx, sizeof(Tracked));
    kel_com_Deque_setCallbacks(d, nullptr, kel_test::trackedCtor, kel_test::trackedDtor, kel_test::trackedCopy);
  }
};

const Tracked* elementAt(const kel_com_Deque& d, int64_t i) {
  return static_cast<const Tracked*>(d.items) + (d.begin + i) % d.capacity;
}

void expectSame(const kel_com_Deque& d, const std::deque<std::pair<int32_t, int64_t>>& model, int step) {
  ASSERT_EQ(static_cast<int64_t>(model.size()), d.end - d.begin) << step;
  ASSERT_LE(d.end - d.begin, d.capacity);
  ASSERT_GE(d.begin, 0);
  if (d.capacity) {
    ASSERT_LT(d.begin, d.capacity);
  }
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(model[i].first, elementAt(d, i)->key) << "step " << step << " i " << i;
    ASSERT_EQ(model[i].second, valueOf(elementAt(d, i))) << "step " << step << " i " << i;
  }
}

TEST_F(DequeTest, RandomOperationsMatchStdDequeWithBalancedCallbacks) {
  std::mt19937 rng(7);
  kel_com_Deque d, other;
  initTracked(&d);
  initTracked(&other);
  std::deque<std::pair<int32_t, int64_t>> model;
  size_t maxSize = 0;
  for (int step = 0; step < 100000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int32_t key = static_cast<int32_t>(rng());
    Value v(key, step);
    // Sizes drift up and down so the ring wraps, grows and empties often.
    const bool growPhase = (step / 1000) % 2 == 0;
    if (op < (growPhase ? 30 : 22)) {
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&d, &v.element));
      model.emplace_back(key, step);
    } else if (op < (growPhase ? 60 : 44)) {
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushFront(&d, &v.element));
      model.emplace_front(key, step);
    } else if (op < 72) {
      ASSERT_EQ(model.empty() ? KEL_COM_ERROR_BAD_STATE : KEL_COM_OK, kel_com_Deque_popFront(&d));
      if (!model.empty()) model.pop_front();
    } else if (op < 98) {
      ASSERT_EQ(model.empty() ? KEL_COM_ERROR_BAD_STATE : KEL_COM_OK, kel_com_Deque_popBack(&d));
      if (!model.empty()) model.pop_back();
    } else if (op < 99) {
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_copy(&other, &d));
      ASSERT_NO_FATAL_FAILURE(expectSame(other, model, step));
      ASSERT_EQ(d.capacity, other.capacity);
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_clear(&d));
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_copy(&d, &other));
    } else {
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_clear(&d));
      model.clear();
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(d, model, step));
    maxSize = std::max(maxSize, model.size());
    if (model.empty()) {
      EXPECT_EQ(nullptr, kel_com_Deque_front(&d));
      EXPECT_EQ(nullptr, kel_com_Deque_back(&d));
    } else {
      EXPECT_EQ(model.front().second, valueOf(kel_com_Deque_front(&d)));
      EXPECT_EQ(model.back().second, valueOf(kel_com_Deque_back(&d)));
    }
    ASSERT_EQ(static_cast<size_t>(d.end - d.begin + other.end - other.begin), tracker().live.size());
  }
  EXPECT_GT(maxSize, 100u);  // the ring really grew and wrapped
  kel_com_Deque_destroy(&d);
  kel_com_Deque_destroy(&other);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(DequeTest, RingPositionsAndGrowth) {
  kel_com_Deque d;
  kel_com_Deque_init(&d, &ctx, 4);
  EXPECT_EQ(nullptr, kel_com_Deque_front(&d));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Deque_popFront(&d));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Deque_popBack(&d));
  int32_t v = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&d, &v));  // first push: 4 slots
  EXPECT_EQ(4, d.capacity);
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_popBack(&d));
  // pushFront with begin 0 lands in the last slot.
  v = 2;
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushFront(&d, &v));
  EXPECT_EQ(3, d.begin);
  EXPECT_EQ(4, d.end);
  EXPECT_EQ(2, static_cast<int32_t*>(d.items)[3]);
  // Fill the wrapped ring, then grow it: order survives, capacity doubles.
  for (int32_t i = 3; i <= 5; ++i) ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&d, &i));
  ASSERT_EQ(4, d.capacity);
  v = 6;
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&d, &v));
  EXPECT_EQ(8, d.capacity);
  for (int32_t want = 2; want <= 6; ++want) {
    EXPECT_EQ(want, *static_cast<int32_t*>(kel_com_Deque_front(&d)));
    ASSERT_EQ(KEL_COM_OK, kel_com_Deque_popFront(&d));
  }
  kel_com_Deque_destroy(&d);

  // A queue that never holds more than 3 stays at 4 slots and keeps begin in range.
  kel_com_Deque_init(&d, &ctx, 4);
  for (int32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&d, &i));
    if (i >= 2) {
      EXPECT_EQ(i - 2, *static_cast<int32_t*>(kel_com_Deque_front(&d)));
      ASSERT_EQ(KEL_COM_OK, kel_com_Deque_popFront(&d));
    }
    ASSERT_LT(d.begin, d.capacity);
  }
  EXPECT_EQ(4, d.capacity);
  kel_com_Deque_destroy(&d);
}

TEST_F(DequeTest, FailedGrowthKeepsContents) {
  kel_com_Deque d;
  initTracked(&d);
  for (int i = 0; i < 4; ++i) {
    Value v(i, 10 + i);
    ASSERT_EQ(KEL_COM_OK, i % 2 ? kel_com_Deque_pushFront(&d, &v.element) : kel_com_Deque_pushBack(&d, &v.element));
  }
  ASSERT_EQ(4, d.capacity);
  const int64_t want[] = {13, 11, 10, 12};
  Value extra(9, 99);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Deque_pushBack(&d, &extra.element));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Deque_pushFront(&d, &extra.element));
  ASSERT_EQ(4, d.end - d.begin);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], valueOf(elementAt(d, i)));

  // A copy that cannot get its ring leaves the destination as it was.
  kel_com_Deque dst;
  initTracked(&dst);
  Value one(1, 1);
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&dst, &one.element));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Deque_copy(&dst, &d));
  ASSERT_EQ(1, dst.end - dst.begin);
  EXPECT_EQ(1, valueOf(kel_com_Deque_front(&dst)));

  // Pushing the deque's own front while it grows.
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&d, kel_com_Deque_front(&d)));
  EXPECT_EQ(8, d.capacity);
  EXPECT_EQ(13, valueOf(kel_com_Deque_back(&d)));
  kel_com_Deque_destroy(&d);
  kel_com_Deque_destroy(&dst);
  EXPECT_EQ(0, tracker().faults);
  EXPECT_TRUE(tracker().live.empty());
}

TEST_F(DequeTest, CopyNeedsSameSettings) {
  kel_com_Deque a, b;
  initTracked(&a);
  kel_com_Deque_init(&b, &ctx, sizeof(Tracked));
  Value v(1, 5);
  ASSERT_EQ(KEL_COM_OK, kel_com_Deque_pushBack(&a, &v.element));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Deque_copy(&b, &a));
  EXPECT_EQ(nullptr, b.items);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Deque_pushBack(&a, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Deque_pushFront(&a, nullptr));
  EXPECT_EQ(1, a.end - a.begin);
  kel_com_Deque_destroy(&a);
  kel_com_Deque_destroy(&b);
}

}  // namespace
