// kel-test-labels: threads
// The release list and the byte helpers.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/base/release_list.h"

namespace {

// Destructors record what they saw, in the order they ran.
std::vector<int>* g_log;

kel_com_Status logElement(void* element) {
  g_log->push_back(*static_cast<int*>(element));
  return KEL_COM_OK;
}

kel_com_Status failingDestructor(void* element) {
  g_log->push_back(*static_cast<int*>(element));
  return KEL_COM_ERROR_FAILED;
}

int g_nextValue;
kel_com_Status numberElement(void* element, kel_com_MemCtx*) {
  *static_cast<int*>(element) = g_nextValue++;
  return KEL_COM_OK;
}

kel_com_Status failThird(void* element, kel_com_MemCtx* ctx) {
  if (g_nextValue == 3) return KEL_COM_ERROR_NO_MEMORY;
  return numberElement(element, ctx);
}

kel_com_Status logArgument(void* argument) {
  g_log->push_back(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
  return KEL_COM_OK;
}

struct ListFixture : ::testing::Test {
  kel_com_MemCtx ctx;
  kel_com_ReleaseList list;
  std::vector<int> log;
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    memset(&list, 0, sizeof(list));
    list.ctx = &ctx;
    g_log = &log;
    g_nextValue = 0;
  }
  void TearDown() override {
    kel_com_ReleaseList_release(&list, nullptr);
    g_log = nullptr;
  }
  int* alloc(int count, kel_com_ReleaseList_DestroyFn d = logElement) {
    return static_cast<int*>(kel_com_ReleaseList_alloc(&list, numberElement, d, count, sizeof(int)));
  }
};

}  // namespace

TEST_F(ListFixture, ReleasesNewestFirstEachElementInOrder) {
  ASSERT_NE(nullptr, alloc(1));  // 0
  ASSERT_NE(nullptr, alloc(3));  // 1 2 3
  ASSERT_NE(nullptr, kel_com_ReleaseList_addCallback(&list, logArgument, reinterpret_cast<void*>(100)));
  ASSERT_NE(nullptr, alloc(2, nullptr));  // 4 5, no destructor
  ASSERT_NE(nullptr, alloc(0));           // count 0: no destructor call
  ASSERT_NE(nullptr, alloc(2));           // 6 7
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, nullptr));
  EXPECT_EQ((std::vector<int>{6, 7, 100, 1, 2, 3, 0}), log);
  EXPECT_EQ(nullptr, list.head);
  log.clear();
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, nullptr));  // nothing left, nothing runs twice
  EXPECT_TRUE(log.empty());
}

TEST_F(ListFixture, ReleasesOneChosenEntry) {
  int* a = alloc(2);  // 0 1
  int* b = alloc(1);  // 2
  void* pair = kel_com_ReleaseList_addCallback(&list, logArgument, reinterpret_cast<void*>(7));
  int* c = alloc(3);  // 3 4 5
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, b));
  EXPECT_EQ((std::vector<int>{2}), log);
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, c));  // the newest
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, pair));
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 7}), log);
  // An unknown address releases nothing.
  EXPECT_EQ(KEL_COM_ERROR_NOT_FOUND, kel_com_ReleaseList_release(&list, b));
  EXPECT_EQ(KEL_COM_ERROR_NOT_FOUND, kel_com_ReleaseList_release(&list, a + 1));
  EXPECT_EQ(5u, log.size());
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, a));
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 7, 0, 1}), log);
}

TEST_F(ListFixture, DestructorStatusesAreCombined) {
  alloc(2, failingDestructor);
  alloc(1);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ReleaseList_release(&list, nullptr));
  EXPECT_EQ((std::vector<int>{2, 0, 1}), log);  // a failure does not stop the rest
}

TEST_F(ListFixture, RefusalsAndFailedInitialisers) {
  EXPECT_EQ(nullptr, kel_com_ReleaseList_alloc(&list, nullptr, logElement, -1, 4));
  EXPECT_EQ(nullptr, kel_com_ReleaseList_alloc(&list, nullptr, logElement, 1, 0));
  EXPECT_EQ(nullptr, kel_com_ReleaseList_alloc(nullptr, nullptr, logElement, 1, 4));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(nullptr, alloc(1));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(nullptr, kel_com_ReleaseList_addCallback(&list, logArgument, nullptr));
  // The third element's initialiser fails: nothing is linked (ASan sees the
  // block freed) and the two set up are not destroyed.
  EXPECT_EQ(nullptr, kel_com_ReleaseList_alloc(&list, failThird, logElement, 5, sizeof(int)));
  EXPECT_EQ(nullptr, list.head);
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, nullptr));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ReleaseList_release(nullptr, nullptr));
}

TEST_F(ListFixture, ElementsAreUsableMemory) {
  // Large elements of odd size: every byte is the caller's.
  auto* p = static_cast<uint8_t*>(kel_com_ReleaseList_alloc(&list, nullptr, nullptr, 3, 1001));
  ASSERT_NE(nullptr, p);
  memset(p, 0xEE, 3003);
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, p));
}

TEST_F(ListFixture, AllocationsFromSeveralThreadsAllArrive) {
  constexpr int kThreads = 6, kEach = 2000;
  auto worker = [&](int id) {
    for (int i = 0; i < kEach; ++i) {
      int* e = static_cast<int*>(kel_com_ReleaseList_alloc(&list, nullptr, logElement, 1, sizeof(int)));
      ASSERT_NE(nullptr, e);
      *e = id * kEach + i;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(KEL_COM_OK, kel_com_ReleaseList_release(&list, nullptr));
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach), log.size());
  // Every element once; each thread's own entries newest first.
  std::vector<int> last(kThreads, kEach), seen(kThreads * kEach, 0);
  for (int v : log) {
    ++seen[v];
    int t = v / kEach;
    EXPECT_LT(v % kEach, last[t]);
    last[t] = v % kEach;
  }
  for (int n : seen) EXPECT_EQ(1, n);
}

TEST(MemHelpers, CopyAscendsAndSetFills) {
  struct Case {
    const char* name;
    int dst, src, length;
    const char* expected;  // the buffer "abcdefghij" afterwards
  } cases[] = {
      {"apart", 6, 0, 3, "abcdefabcj"},
      {"destination below an overlapping source", 0, 2, 6, "cdefghghij"},
      {"destination above: ascending copy repeats", 2, 0, 6, "ababababij"},
      {"same place", 3, 3, 4, "abcdefghij"},
      {"nothing", 0, 5, 0, "abcdefghij"},
  };
  for (const Case& c : cases) {
    char buf[11] = "abcdefghij";
    EXPECT_EQ(KEL_COM_OK, kel_com_Mem_copy(buf + c.dst, buf + c.src, c.length)) << c.name;
    EXPECT_STREQ(c.expected, buf) << c.name;
  }
  char buf[8] = "1234567";
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_set(buf + 2, 'x', 3));
  EXPECT_STREQ("12xxx67", buf);
  EXPECT_EQ(KEL_COM_OK, kel_com_Mem_set(buf, 'y', 0));
  EXPECT_STREQ("12xxx67", buf);
}
