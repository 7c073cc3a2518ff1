// Task scheduler and parallel-for.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/cpu_testing.h"
#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/task_internal.h"
#include "tests/common/base/system_blocks.h"

namespace {

// ---- descriptors used by the tests ----

// Counts how often each item ran and remembers the range end it was claimed
// from; items may return a status chosen by the test.
struct Items {
  // One counter per item index, so items passed in must be below the count given to the
  // constructor; the counters are reset to zero one by one below.
  std::vector<std::atomic<int>> runs;
  // Holds the range end that the batch path handed over when the item ran. It stays -1 for an item
  // that never ran through countBatch, and the serial path never writes it.
  std::vector<std::atomic<int32_t>> ends;
  // Returned by every item. The scheduler tests set it to an error to show that parallelFor does
  // not pass item statuses back.
  kel_com_Status itemStatus = KEL_COM_OK;
  explicit Items(int n) : runs(n), ends(n) {
    for (auto& r : runs) r.store(0);
    for (auto& e : ends) e.store(-1);
  }
  // Counts the items that did not run exactly once, so a missed item and an item that ran twice
  // both add one. Zero means every item ran once.
  int wrongCounts() const {
    int bad = 0;
    for (auto& r : runs) bad += r.load() != 1;
    return bad;
  }
};

// Serial entry: counts the run but leaves ends untouched, because there is no range end on this
// path.
kel_com_Status countSerial(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  Items* it = static_cast<Items*>(arg);
  it->runs[i].fetch_add(1);
  return it->itemStatus;
}

// Batch entry. kel_com_Task_runItems claims indices from the shared next counter up to end,
// passing mask and pinned through, and calls the lambda once per claimed index. Storing end lets
// the even-split test tell which range each item came from.
kel_com_Status countBatch(kel_com_TaskThreadCtx*, void* arg, std::atomic<int32_t>* next, int32_t end,
                          uint32_t mask, int32_t* pinned) {
  Items* it = static_cast<Items*>(arg);
  return kel_com_Task_runItems(next, end, mask, pinned, [&](int32_t i) {
    it->ends[i].store(end);
    it->runs[i].fetch_add(1);
    return it->itemStatus;
  });
}

// Kind 1 means one call per item, as the serial test shows with kRec1 producing one pair per
// index.
const kel_com_TaskDesc kCountDesc = {countBatch, KEL_COM_TASK_SERIAL(countSerial), 1};

// Serial calls recorded in order, for the runs without a scheduler.
struct Calls {
  // Each entry is a pair of first index and end, or -1 and the count for a kind-0 call.
  std::vector<std::pair<int32_t, int32_t>> seen;
  kel_com_Status status = KEL_COM_OK;
};
// Records the count carried in the thread context, so the kind-0 cases can check that it equals
// the count given to parallelFor (0 or 4).
kel_com_Status rec0(void* a, kel_com_TaskThreadCtx* t) {
  static_cast<Calls*>(a)->seen.push_back({-1, t->count});
  return static_cast<Calls*>(a)->status;
}
// Each item returns its own bit. Three items give bits 0x1, 0x2 and 0x4, so the caller's result of
// 0x7 shows that every item's status was combined.
kel_com_Status rec1(void* a, int32_t i, kel_com_TaskThreadCtx*) {
  static_cast<Calls*>(a)->seen.push_back({i, i + 1});
  return (kel_com_Status)(1u << i);
}
// Records the whole range of a kind-2 call; with 5 items the test expects the single pair 0 and 5.
kel_com_Status rec2(void* a, int32_t first, int32_t end, kel_com_TaskThreadCtx*) {
  static_cast<Calls*>(a)->seen.push_back({first, end});
  return KEL_COM_OK;
}
const kel_com_TaskDesc kRec0 = {kel_com_Task_singleBatch<rec0>, KEL_COM_TASK_SERIAL(rec0), 0};
const kel_com_TaskDesc kRec1 = {kel_com_Task_itemBatch<rec1>, KEL_COM_TASK_SERIAL(rec1), 1};
const kel_com_TaskDesc kRec2 = {countBatch, KEL_COM_TASK_SERIAL(rec2), 2};

// A single call that blocks until the test opens its gate.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  // A snapshot of the predecessor's finished flag, taken as this call is entered. True proves that
  // the dependency completed before the dependant started.
  std::atomic<bool> sawPredecessorDone{false};
  Gate* predecessor = nullptr;
  kel_com_Status status = KEL_COM_OK;
};
kel_com_Status gateCall(void* a, kel_com_TaskThreadCtx*) {
  Gate* g = static_cast<Gate*>(a);
  g->entered.store(true);
  // The snapshot is taken before the spin, so it reflects the moment the call started and not the
  // moment the gate opened.
  if (g->predecessor) g->sawPredecessorDone.store(g->predecessor->finished.load());
  while (!g->open.load()) std::this_thread::yield();
  g->finished.store(true);
  return g->status;
}
const kel_com_TaskDesc kGateDesc = {kel_com_Task_singleBatch<gateCall>, KEL_COM_TASK_SERIAL(gateCall), 0};

// ---- scheduler fixture: the record is large, so it lives on the heap ----

struct SchedDeleter {
  // Runs when the pointer goes out of scope, so every test also checks that destroy reports OK
  // before the record is freed.
  void operator()(kel_com_TaskScheduler* s) const {
    EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_destroy(s));
    delete s;
  }
};
using SchedPtr = std::unique_ptr<kel_com_TaskScheduler, SchedDeleter>;

// Every call to makeScheduler initialises this context again, so all schedulers built by the
// helper share it.
kel_com_MemCtx g_ctx;

// The settings are written after init and before start. Passing start as false lets a test change
// more settings (masks, pinning) before starting by hand.
SchedPtr makeScheduler(int threads, int steal, int callerIsWorker = 1, bool start = true) {
  kel_com_MemCtx_init(&g_ctx, nullptr, 0);
  SchedPtr s(new kel_com_TaskScheduler);
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_init(s.get(), &g_ctx));
  s->settings.threads = threads;
  s->settings.steal = (uint32_t)steal;
  s->settings.callerIsWorker = (uint32_t)callerIsWorker;
  if (start) {
    EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  }
  return s;
}

// ---- without a scheduler ----

TEST(TaskSerial, RunsTheSerialFunctionOnTheCaller) {
  Calls c;
  // Without a scheduler each item runs in order on the caller, and the statuses 0x1, 0x2 and 0x4
  // come back combined as 0x7.
  EXPECT_EQ(0x7u, kel_com_Task_parallelFor(nullptr, &kRec1, &c, 3));
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 2}, {2, 3}}), c.seen);

  struct Case {
    const kel_com_TaskDesc* desc;
    int32_t count;
    std::vector<std::pair<int32_t, int32_t>> want;
  } cases[] = {
      {&kRec0, 0, {{-1, 0}}},  // kind 0 runs once, even for no items
      {&kRec0, 4, {{-1, 4}}},
      {&kRec1, 0, {}},
      {&kRec2, 0, {}},
      {&kRec2, 5, {{0, 5}}},  // kind 2: one call for the whole range
  };
  for (const Case& k : cases) {
    Calls cc;
    EXPECT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(nullptr, k.desc, &cc, k.count));
    EXPECT_EQ(k.want, cc.seen) << "kind " << k.desc->kind << " count " << k.count;
  }
  Calls failing;
  failing.status = KEL_COM_ERROR_NO_MEMORY;
  // Without a scheduler, submitSingle runs the call at once and returns its status.
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Task_submitSingle(nullptr, &kRec0, &failing, 0, nullptr, nullptr));
  // A negative count is rejected before anything runs.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_parallelFor(nullptr, &kRec1, &c, -1));
  const kel_com_TaskDesc noBatch = {nullptr, KEL_COM_TASK_SERIAL(rec1), 1};
  // A descriptor with no batch function is rejected even on the serial path.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_parallelFor(nullptr, &noBatch, &c, 1));
  // A null descriptor is accepted and does nothing.
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(nullptr, nullptr, &c, 3));
  const kel_com_TaskHandle one = 1;
  // With no scheduler there is nothing pending, so waiting on any handle, or on everything,
  // succeeds at once.
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_wait(nullptr, 1, &one));
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_waitAll(nullptr));
}

TEST(TaskScheduler, NotStartedRunsNothing) {
  // A scheduler that was initialised but never started.
  SchedPtr s = makeScheduler(4, 0, 1, false);
  Items it(3);
  // Both calls report OK, yet no item runs and the handle keeps its old value of 77.
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(s.get(), &kCountDesc, &it, 3));
  kel_com_TaskHandle h = 77;
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_submit(s.get(), &kCountDesc, &it, 3, 0, nullptr, &h));
  EXPECT_EQ(77u, h);
  EXPECT_EQ(0, it.runs[0].load());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_parallelFor(s.get(), &kCountDesc, &it, -1));
  // One thread is reported both before start and for a null scheduler.
  EXPECT_EQ(1, kel_com_TaskScheduler_getThreadCount(s.get()));
  EXPECT_EQ(1, kel_com_TaskScheduler_getThreadCount(nullptr));
  // getSettings fills in the scheduler fields but leaves user alone. The defaults read back are 1
  // thread and 3000 ms of idle wait.
  kel_com_TaskSettings st;
  st.user = &it;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_getSettings(s.get(), &st));
  EXPECT_EQ(1, st.threads);
  EXPECT_EQ(3000u, st.idleWaitMs);
  EXPECT_EQ(&it, st.user);  // left as it was
  // The work area holds four mutexes and two condition variables.
  EXPECT_EQ(4 * kel_system_blocks::kMutexBytes + 2 * kel_system_blocks::kCondBytes,
            kel_com_TaskScheduler_getWorkSize());  // 256 on the phone
  // The stat is set to 0 even before start. Index 3 is the last one accepted and index 4 is
  // rejected.
  uint64_t stat = 9;
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_getStat(s.get(), 0, 3, &stat));
  EXPECT_EQ(0u, stat);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_TaskScheduler_getStat(s.get(), 0, 4, &stat));
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_stop(s.get()));
}

TEST(TaskScheduler, StartClampsTheThreadCount) {
  // Asks for 20 threads with pinning fields set.
  SchedPtr s = makeScheduler(20, 0, 1, false);
  s->settings.cpuMask = 0xF0;
  s->settings.callerDefaultMask = 0x3;
  s->settings.pinEach = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  kel_com_TaskSettings st;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_getSettings(s.get(), &st));
  // After start the thread count reads back as 16. The three pinning fields read back as zero,
  // though the owner's settings were not zero.
  EXPECT_EQ(16, st.threads);
  EXPECT_EQ(0u, st.cpuMask);
  EXPECT_EQ(0u, st.callerDefaultMask);
  EXPECT_EQ(0u, st.pinEach);
  EXPECT_EQ(16, kel_com_TaskScheduler_getThreadCount(s.get()));
  // Starting again restarts with the owner's settings.
  s->settings.threads = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  int32_t cpus = kel_com_Cpu_getCount();
  EXPECT_EQ(cpus > 16 ? 16 : cpus, kel_com_TaskScheduler_getThreadCount(s.get()));
}

// ---- splitting and stealing ----

TEST(TaskRanges, EvenSplitSpreadsTheRemainder) {
  kel_com_TaskRange t[16];
  struct Case {
    int32_t count, threads;
    std::vector<int32_t> ends;
  } cases[] = {
      {10, 4, {2, 5, 7, 10}},
      {3, 4, {0, 1, 2, 3}},   // fewer items than positions
      {8, 4, {2, 4, 6, 8}},
      {7, 1, {7}},
      {17, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}},
  };
  for (const Case& k : cases) {
    kel_com_task::splitEven(t, k.threads, k.count);
    // Each range must begin where the previous one ended, starting at 0, so the ranges are
    // contiguous and cover every item.
    int32_t start = 0;
    for (int32_t p = 0; p < k.threads; ++p) {
      EXPECT_EQ(start, t[p].next.load()) << k.count << "/" << k.threads << " position " << p;
      EXPECT_EQ(k.ends[p], t[p].end.load()) << k.count << "/" << k.threads << " position " << p;
      start = t[p].end.load();
    }
  }
  // With stealing, position 0 gets the whole range and the other positions start empty (next
  // equals end); position 1 is checked here.
  kel_com_task::splitSteal(t, 3, 10);
  EXPECT_EQ(0, t[0].next.load());
  EXPECT_EQ(10, t[0].end.load());
  EXPECT_EQ(t[1].next.load(), t[1].end.load());
}

TEST(TaskRanges, ThiefTakesTheLowerHalfOfTheFullestRange) {
  kel_com_TaskRange t[4];
  auto set = [&](int p, int32_t next, int32_t end) {
    t[p].next.store(next);
    t[p].end.store(end);
  };
  set(0, 3, 10);
  set(1, 5, 5);
  set(2, 0, 0);
  set(3, 1, 8);
  // Positions 0 and 3 both have 7 items left: from position 1 the scan meets
  // 3 first; from position 2 it meets 3 first too; from 3 it takes 0.
  EXPECT_EQ(3, kel_com_task::chooseVictim(t, 4, 1));
  EXPECT_EQ(3, kel_com_task::chooseVictim(t, 4, 2));
  EXPECT_EQ(0, kel_com_task::chooseVictim(t, 4, 3));
  // Position 0 holds 3..10, which is 7 items. The thief takes the lower 4 (3..7) and the victim
  // keeps the upper 3 (7..10). A return of 1 means something was stolen.
  ASSERT_EQ(1, kel_com_task::stealHalf(&t[1], &t[0]));
  EXPECT_EQ(3, t[1].next.load());
  EXPECT_EQ(7, t[1].end.load());
  EXPECT_EQ(7, t[0].next.load());  // the victim continues at 7
  EXPECT_EQ(10, t[0].end.load());
  // One item left: the thief takes it.
  set(0, 9, 10);
  ASSERT_EQ(1, kel_com_task::stealHalf(&t[2], &t[0]));
  EXPECT_EQ(9, t[2].next.load());
  EXPECT_EQ(10, t[2].end.load());
  // An empty victim gives nothing and returns 0.
  EXPECT_EQ(0, kel_com_task::stealHalf(&t[2], &t[0]));
  set(0, 10, 10);
  set(3, 8, 8);
  set(1, 7, 7);
  set(2, 10, 10);
  // Every range is empty, so no victim is found and -1 is returned.
  EXPECT_EQ(-1, kel_com_task::chooseVictim(t, 4, 0));
}

// ---- running tasks ----

int32_t evenEndOf(int32_t item, int32_t count, int32_t threads) {
  kel_com_TaskRange t[16];
  kel_com_task::splitEven(t, threads, count);
  for (int p = 0; p < threads; ++p)
    if (item < t[p].end.load()) return t[p].end.load();
  return -1;
}

TEST(TaskScheduler, EveryItemRunsExactlyOnce) {
  // The counts run below, at and above the thread counts, up to a large count.
  const int32_t counts[] = {1, 2, 3, 5, 16, 17, 100, 1081, 100000};
  for (int threads : {1, 2, 3, 4, 8, 16}) {
    for (int steal : {0, 1}) {
      SchedPtr s = makeScheduler(threads, steal);
      for (int32_t count : counts) {
        Items it(count);
        // The scheduler path returns OK whatever the items return.
        it.itemStatus = KEL_COM_ERROR_NO_MEMORY;  // not reported by parallelFor
        ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(s.get(), &kCountDesc, &it, count));
        ASSERT_EQ(0, it.wrongCounts()) << threads << " threads, steal " << steal << ", " << count;
        // Without stealing, each item must have been claimed from its own even-split range, so the
        // end recorded for the item must match evenEndOf. Under stealing the ends can differ, so
        // they are not checked.
        if (!steal) {
          int wrongEnds = 0;
          for (int32_t i = 0; i < count; ++i) wrongEnds += it.ends[i].load() != evenEndOf(i, count, threads);
          EXPECT_EQ(0, wrongEnds) << threads << " threads, " << count << " items";
        }
      }
    }
  }
}

struct Nest {
  kel_com_TaskScheduler* sched;
  Items* inner;
  int32_t innerCount;
  // Counts inner parallelFor calls that did not return OK. It is checked on the test thread after
  // the outer call returns.
  std::atomic<int> failures{0};
};
// Runs one parallelFor from inside an item, so each inner call starts while a worker, or the
// caller, is already busy with the outer task.
kel_com_Status nestOuter(void* a, int32_t i, kel_com_TaskThreadCtx*) {
  Nest* n = static_cast<Nest*>(a);
  // Each outer item runs its own slice of the inner items as a parallel-for.
  struct Slice {
    Items* items;
    int32_t base;
  };
  // Static, so the descriptor is built once and shared by every outer item. Its serial entry is
  // null.
  static const kel_com_TaskDesc kSlice = {
      [](kel_com_TaskThreadCtx*, void* arg, std::atomic<int32_t>* next, int32_t end, uint32_t mask,
         int32_t* pinned) {
        Slice* sl = static_cast<Slice*>(arg);
        return kel_com_Task_runItems(next, end, mask, pinned, [&](int32_t j) {
          sl->items->runs[sl->base + j].fetch_add(1);
          return KEL_COM_OK;
        });
      },
      nullptr, 1};
  // Outer item i covers inner indices from i*37 for 37 items. The 24 slices are disjoint and
  // together cover all 888 inner counters, so each must end at exactly one.
  Slice sl = {n->inner, i * n->innerCount};
  if (kel_com_Task_parallelFor(n->sched, &kSlice, &sl, n->innerCount) != KEL_COM_OK) n->failures++;
  return KEL_COM_OK;
}
const kel_com_TaskDesc kNestDesc = {kel_com_Task_itemBatch<nestOuter>, KEL_COM_TASK_SERIAL(nestOuter), 1};

TEST(TaskScheduler, NestedParallelForFinishes) {
  for (int threads : {1, 2, 4, 16}) {
    for (int steal : {0, 1}) {
      SchedPtr s = makeScheduler(threads, steal);
      const int32_t outer = 24, innerCount = 37;
      Items inner(outer * innerCount);
      Nest n;
      n.sched = s.get();
      n.inner = &inner;
      n.innerCount = innerCount;
      ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(s.get(), &kNestDesc, &n, outer));
      EXPECT_EQ(0, n.failures.load());
      EXPECT_EQ(0, inner.wrongCounts()) << threads << " threads, steal " << steal;
    }
  }
}

// Threads that did not start the scheduler call parallelFor at the same time
// as the one that did: they share position 0 (or have none) and all finish.
TEST(TaskScheduler, CallsFromOtherThreadsFinish) {
  for (int callerIsWorker : {1, 0}) {
    // Each mode runs with stealing on, and every round is checked to run each item once.
    SchedPtr s = makeScheduler(3, 1, callerIsWorker);
    s->active.idleWaitMs = 20;  // keeps a thread waiting for position 0 short
    const int kCallers = 4, kRounds = 20, kCount = 300;
    std::vector<Items> items;
    items.reserve(kCallers * kRounds);
    for (int i = 0; i < kCallers * kRounds; ++i) items.emplace_back(kCount);
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < kCallers; ++c)
      ts.emplace_back([&, c] {
        for (int r = 0; r < kRounds; ++r)
          if (kel_com_Task_parallelFor(s.get(), &kCountDesc, &items[c * kRounds + r], kCount) != KEL_COM_OK)
            failures++;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(0, failures.load());
    int wrong = 0;
    for (auto& it : items) wrong += it.wrongCounts();
    EXPECT_EQ(0, wrong) << "callerIsWorker " << callerIsWorker;
  }
}

// ---- dependencies, results and handles ----

TEST(TaskScheduler, DependantRunsAfterItsDependency) {
  SchedPtr s = makeScheduler(3, 0);
  Gate a, b;
  b.predecessor = &a;
  b.open.store(true);
  kel_com_TaskHandle ha = 0, hb = 0;
  // a takes no dependencies. The first handle after start is 1.
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &a, 0, nullptr, &ha));
  EXPECT_EQ(1u, ha);  // the first handle after start
  // b depends on a and cannot start before a has finished.
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &b, 1, &ha, &hb));
  int32_t result = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hb, 0, &result));
  // Index 0 of an unfinished task reads NOT_DONE.
  EXPECT_EQ((int32_t)KEL_COM_NOT_DONE, result);
  while (!a.entered.load()) std::this_thread::yield();
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), ha, 0, &result));
  EXPECT_EQ((int32_t)KEL_COM_NOT_DONE, result);
  EXPECT_FALSE(b.entered.load());
  a.open.store(true);
  kel_com_TaskHandle both[] = {ha, hb};
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_wait(s.get(), 2, both));
  // b had already seen a finished when it started.
  EXPECT_TRUE(b.sawPredecessorDone.load());
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hb, 0, &result));
  EXPECT_EQ(0, result);
  // Index 0 is valid for this single call and index 1 is rejected.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_getResult(s.get(), hb, 1, &result));
  // Releasing after completion recycles each record. The handles then go stale: getResult, release
  // and retain report BAD_STATE, while wait treats a stale handle as done.
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_release(s.get(), ha));
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_release(s.get(), hb));
  // Released after completing: recycled, so the handles are stale.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Task_getResult(s.get(), ha, 0, &result));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Task_release(s.get(), ha));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Task_retain(s.get(), hb));
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_wait(s.get(), 1, &ha));  // stale counts as done
}

TEST(TaskScheduler, FailingDependencyCancelsItsDependants) {
  SchedPtr s = makeScheduler(2, 0);
  Gate a, b, c;
  // Only a fails. b depends on a, and c depends only on b.
  a.status = KEL_COM_ERROR_UNSUPPORTED;
  a.open.store(true);
  b.open.store(true);
  c.open.store(true);
  kel_com_TaskHandle ha = 0, hb = 0, hc = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &a, 0, nullptr, &ha));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &b, 1, &ha, &hb));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &c, 1, &hb, &hc));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_waitAll(s.get()));
  int32_t rb = 0, rc = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hb, 0, &rb));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hc, 0, &rc));
  // The failure travels down the chain. b and c never run, and their results carry a's status with
  // the cancelled flag.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED | KEL_COM_CANCELLED, (kel_com_Status)rb);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED | KEL_COM_CANCELLED, (kel_com_Status)rc);
  EXPECT_TRUE(a.finished.load());
  EXPECT_FALSE(b.entered.load());
  EXPECT_FALSE(c.entered.load());
  // A dependency that failed before the dependant was even submitted cancels
  // it just the same.
  Gate d;
  d.open.store(true);
  kel_com_TaskHandle hd = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &d, 1, &ha, &hd));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_wait(s.get(), 1, &hd));
  int32_t rd = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hd, 0, &rd));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED | KEL_COM_CANCELLED, (kel_com_Status)rd);
  EXPECT_FALSE(d.entered.load());
}

TEST(TaskScheduler, EventsCompleteOnlyBySignal) {
  SchedPtr s = makeScheduler(2, 0);
  kel_com_TaskHandle ev = 0, hb = 0, hj = 0;
  // An event has no work. It completes only when signalled, and its handle is never 0.
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_createEvent(s.get(), &ev));
  ASSERT_NE(0u, ev);
  Gate b;
  b.open.store(true);
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &b, 1, &ev, &hb));
  // A kind-1 descriptor without items is a join node: no work, completes
  // after its dependencies.
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kCountDesc, nullptr, 1, &hb, &hj));
  int32_t r = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hj, 0, &r));
  EXPECT_EQ((int32_t)KEL_COM_NOT_DONE, r);
  // NOT_DONE is rejected as a signal status, and only events can be signalled: b has work, and hj
  // is a join node.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_signalEvent(s.get(), ev, KEL_COM_NOT_DONE));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_signalEvent(s.get(), hb, 0));  // has work
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Task_signalEvent(s.get(), hj, 0));  // join node
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_signalEvent(s.get(), ev, 0));
  // A second signal on a completed event returns OK but has no effect: hj still reads 0, the
  // status of the first signal, and not 5.
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_signalEvent(s.get(), ev, 5));  // already completed
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_wait(s.get(), 1, &hj));
  EXPECT_TRUE(b.finished.load());
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_getResult(s.get(), hj, 0, &r));
  EXPECT_EQ(0, r);
}

// Submitting one task at a time walks the handle counter through every
// record: handle 1 names record 1 and, once recycled, turns stale; the next
// handle naming record 1 is 16385.
TEST(TaskScheduler, HandlesTurnStaleAfterRecycling) {
  // One thread. Each task is submitted, waited on and released before the next, so each step
  // advances the handle counter by exactly one.
  SchedPtr s = makeScheduler(1, 0);
  Gate g;
  g.open.store(true);
  kel_com_TaskHandle prev = 0, h = 0;
  do {
    ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &g, 0, nullptr, &h));
    ASSERT_EQ(prev + 1, h);
    ASSERT_EQ(KEL_COM_OK, kel_com_Task_wait(s.get(), 1, &h));
    ASSERT_EQ(KEL_COM_OK, kel_com_Task_release(s.get(), h));
    int32_t r;
    ASSERT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_Task_getResult(s.get(), h, 0, &r));
    prev = h;
  } while (h < 16385);
  EXPECT_EQ(16385u, h);
  EXPECT_EQ(1u, h & KEL_COM_TASK_HANDLE_MASK);
}

// All 16384 records held through handles: creation waits for one to come
// free, and gives up with a time-out when none does.
TEST(TaskScheduler, FullTaskTableWaitsForARecord) {
  // With a 10 ms idle wait, a submission into a full table gives up quickly.
  SchedPtr s = makeScheduler(2, 0);
  s->active.idleWaitMs = 10;
  Gate g;
  g.open.store(true);
  std::vector<kel_com_TaskHandle> hs(KEL_COM_TASK_RECORDS);
  // Every record ends up held: the tasks complete, but their handles are never released.
  for (auto& h : hs) ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &g, 0, nullptr, &h));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_waitAll(s.get()));
  kel_com_TaskHandle extra = 0;
  // No record comes free within 10 ms, so the submission times out and leaves the handle at 0.
  EXPECT_EQ(KEL_COM_ERROR_TIMEOUT, kel_com_Task_submitSingle(s.get(), &kGateDesc, &g, 0, nullptr, &extra));
  EXPECT_EQ(0u, extra);
  // A release on another thread frees a record while the creator waits.
  s->active.idleWaitMs = 60000;
  // Frees one record 5 ms later, while the submission below is already waiting under the 60 s
  // limit.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kel_com_Task_release(s.get(), hs[100]);
  });
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &g, 0, nullptr, &extra));
  releaser.join();
  // The new task takes the record that was just freed, so both handles name the same record once
  // masked.
  EXPECT_EQ(hs[100] & KEL_COM_TASK_HANDLE_MASK, extra & KEL_COM_TASK_HANDLE_MASK);
  EXPECT_EQ(KEL_COM_OK, kel_com_Task_wait(s.get(), 1, &extra));
}

// ---- pinning ----

std::mutex g_pinMutex;
std::vector<std::pair<kel_com_ThreadId, uint32_t>> g_pins;
// Workers call the hook at the same time, so each record is made under the lock with the calling
// thread's ID.
void recordPin(uint32_t mask) {
  std::lock_guard<std::mutex> lock(g_pinMutex);
  g_pins.push_back({kel_com_Thread_self(), mask});
}

TEST(TaskScheduler, PinEachPutsPositionsOnTheCpuListHighestFirst) {
  g_pins.clear();
  kel_com_CpuTesting_setAffinityHook(recordPin);
  {
    // Five threads with the caller as position 0, pinning each position to one CPU of 0xF0.
    SchedPtr s = makeScheduler(5, 0, 1, false);
    s->settings.cpuMask = 0xF0;
    s->settings.pinEach = 1;
    s->settings.callerDefaultMask = 0x3;
    ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
    // Every worker pins itself as its run loop starts; keep them all busy so
    // that the caller has to run the next task itself.
    Gate gates[4];
    // Four gated tasks keep all four workers busy, so the single item of the parallelFor below has
    // to run on the caller.
    for (Gate& g : gates)
      ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &g, 0, nullptr, nullptr));
    for (Gate& g : gates)
      while (!g.entered.load()) std::this_thread::yield();
    Items it(1);
    // Here the caller pins itself as position 0, runs the item, then restores its default mask.
    ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(s.get(), &kCountDesc, &it, 1));
    for (Gate& g : gates) g.open.store(true);
    ASSERT_EQ(KEL_COM_OK, kel_com_Task_waitAll(s.get()));

    std::map<kel_com_ThreadId, std::vector<uint32_t>> byThread;
    {
      std::lock_guard<std::mutex> lock(g_pinMutex);
      for (auto& p : g_pins) byThread[p.first].push_back(p.second);
    }
    std::vector<uint32_t> workerFirst;
    for (auto& kv : byThread)
      if (kv.first != kel_com_Thread_self()) workerFirst.push_back(kv.second.front());
    std::sort(workerFirst.begin(), workerFirst.end());
    // Positions 1..4 over the list 7, 6, 5, 4, 7, ...: worker 4 is on CPU 7 again.
    EXPECT_EQ((std::vector<uint32_t>{1u << 4, 1u << 5, 1u << 6, 1u << 7}), workerFirst);
    // The caller works as position 0 on CPU 7, then gets its default mask back.
    const std::vector<uint32_t>& caller = byThread[kel_com_Thread_self()];
    // The caller must have pinned at least twice: once to CPU 7 as position 0, once back to its
    // default 0x3.
    ASSERT_GE(caller.size(), 2u);
    EXPECT_EQ(1u << 7, caller.front());
    EXPECT_EQ(0x3u, caller.back());
  }
  // The hook is cleared only after the inner scope has destroyed the scheduler, so no worker can
  // still call recordPin.
  kel_com_CpuTesting_setAffinityHook(nullptr);
}

// Real pinning to a CPU this machine does not have: the kernel refuses it,
// the threads stay where they were and every item still runs.
TEST(TaskScheduler, PinningToAMissingCpuStillRunsEverything) {
  // Pinning is real here, with stealing on.
  SchedPtr s = makeScheduler(4, 1, 1, false);
  s->settings.cpuMask = 0x80000000u;
  s->settings.pinEach = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  Items it(1000);
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(s.get(), &kCountDesc, &it, 1000));
  EXPECT_EQ(0, it.wrongCounts());
}

TEST(TaskScheduler, StopAbandonsQueuedTasksAndStartsAgain) {
  SchedPtr s = makeScheduler(2, 0);
  Gate a, b;
  b.open.store(true);
  kel_com_TaskHandle ha = 0, hb = 0;
  // a is held by its gate, and b depends on a, so b is still queued.
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &a, 0, nullptr, &ha));
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_submitSingle(s.get(), &kGateDesc, &b, 1, &ha, &hb));
  while (!a.entered.load()) std::this_thread::yield();
  // Opens a's gate 5 ms after stop has begun, so stop has to wait for the running call to finish.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.open.store(true);
  });
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_stop(s.get()));
  opener.join();
  // After stop the count reads 1 again, as before the first start.
  EXPECT_EQ(1, kel_com_TaskScheduler_getThreadCount(s.get()));
  // The same record starts again and runs a full parallelFor correctly.
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  Items it(50);
  ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(s.get(), &kCountDesc, &it, 50));
  EXPECT_EQ(0, it.wrongCounts());
}

}  // namespace
