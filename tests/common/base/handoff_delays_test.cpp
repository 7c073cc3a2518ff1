// The pool and the scheduler under random delays at every submit, start and
// release: every pool job and parallel-for item runs once and the wait
// returns only after all of them, and a chain of dependent item tasks, each
// reading its predecessor's neighbouring items, gives the serial bytes.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "tests/support/handoff_delays.h"
#include "tests/support/pools.h"

namespace {

const int kWorkers[] = {1, 2, 3, 4, 8};
constexpr int kSeeds = 5;

struct JobArg {
  std::atomic<int>* runs;
  int id;
};
kel_com_Status countJob(void* arg) {
  const JobArg* a = static_cast<const JobArg*>(arg);
  a->runs[a->id].fetch_add(1);
  // A status per job, so that the wait's OR shows every job was collected.
  return (kel_com_Status)(1u << (a->id % 16));
}

kel_com_Status countItem(void* user, int32_t i, int32_t) {
  static_cast<std::atomic<int>*>(user)[i].fetch_add(1);
  return KEL_COM_OK;
}

int wrongRuns(const std::atomic<int>* runs, int n) {
  int bad = 0;
  for (int i = 0; i < n; ++i) bad += runs[i].load() != 1;
  return bad;
}

TEST(HandoffDelays, PoolJobsAndParallelForRunOnceAndAreAllCollected) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 3);
  for (int workers : kWorkers)
    for (int backed : {0, 1}) {
      kel_test::Pool pool(&ctx, workers, 64, backed ? sched.s.get() : nullptr);
      for (int seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << workers << " workers, scheduler " << backed << ", seed " << seed);
        kel_test::HandoffDelays delays((uint64_t)seed);
        const int jobs = 1 + (seed * 7) % 32;
        std::atomic<int> runs[64] = {};
        for (int j = 0; j < jobs; ++j) {
          const JobArg a = {runs, j};
          ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool.p, countJob, &a, (int32_t)sizeof(a)));
        }
        uint32_t want = 0;
        for (int j = 0; j < jobs; ++j) want |= 1u << (j % 16);
        EXPECT_EQ(want, (uint32_t)kel_com_ThreadPool_wait(&pool.p));
        EXPECT_EQ(0, wrongRuns(runs, jobs));
        std::atomic<int> items[64] = {};
        const int n = 1 + (seed * 13) % 40;
        uint32_t results = 1;
        ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_parallelFor(&pool.p, countItem, items, n, &results));
        EXPECT_EQ(0u, results);
        EXPECT_EQ(0, wrongRuns(items, n));
        // The jobs were handed to the pool and run by its workers, or, when
        // it is backed, by the scheduler's.
        EXPECT_GT(kel_test::HandoffDelays::count(KEL_COM_HANDOFF_SUBMIT | KEL_COM_HANDOFF_AT_POOL), 0u);
        EXPECT_TRUE(kel_test::HandoffDelays::ranUnits(backed ? KEL_COM_HANDOFF_AT_SCHEDULER : KEL_COM_HANDOFF_AT_POOL));
      }
    }
}

// Task k of the chain writes item i from items i - 1, i and i + 1 of task
// k - 1: a task that started before its dependency ended, or an item that ran
// twice or not at all, changes the values.
constexpr int kItems = 61, kTasks = 6;
struct ChainTask {
  uint32_t* rows;  // kTasks + 1 rows of kItems; row 0 the input
  int k;
};
inline uint32_t stepOf(const uint32_t* prev, int i, int k) {
  const uint32_t l = prev[(i + kItems - 1) % kItems], c = prev[i], r = prev[(i + 1) % kItems];
  return c * 2654435761u + (l ^ (r << 7)) + (uint32_t)k;
}
kel_com_Status chainItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const ChainTask* t = static_cast<const ChainTask*>(arg);
  uint32_t* row = t->rows + (size_t)t->k * kItems;
  row[i] = stepOf(row - kItems, i, t->k);
  return KEL_COM_OK;
}
const kel_com_TaskDesc kChainDesc = {kel_com_Task_itemBatch<chainItem>, KEL_COM_TASK_SERIAL(chainItem), 1};

TEST(HandoffDelays, DependentTaskChainAndParallelForGiveTheSerialResult) {
  std::vector<uint32_t> serial((size_t)(kTasks + 1) * kItems, 0);
  for (int i = 0; i < kItems; ++i) serial[i] = (uint32_t)i * 40503u + 1u;
  for (int k = 1; k <= kTasks; ++k) {
    const ChainTask t = {serial.data(), k};
    for (int i = 0; i < kItems; ++i) chainItem(const_cast<ChainTask*>(&t), i, nullptr);
  }
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  for (int workers : kWorkers)
    for (int steal : {0, 1}) {
      kel_test::Scheduler sched(&ctx, workers, false);
      sched.s->settings.steal = (uint32_t)steal;
      ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(sched.s.get()));
      for (int seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << workers << " workers, steal " << steal << ", seed " << seed);
        kel_test::HandoffDelays delays((uint64_t)seed + 1000u);
        std::vector<uint32_t> v(serial.size(), 0);
        std::copy(serial.begin(), serial.begin() + kItems, v.begin());
        std::vector<ChainTask> tasks(kTasks + 1);
        std::vector<kel_com_TaskHandle> handles(kTasks + 1, 0);
        for (int k = 1; k <= kTasks; ++k) {
          tasks[k] = {v.data(), k};
          ASSERT_EQ(KEL_COM_OK, kel_com_Task_submit(sched.s.get(), &kChainDesc, &tasks[k], kItems, k > 1 ? 1 : 0,
                                                    k > 1 ? &handles[k - 1] : nullptr, &handles[k]));
        }
        ASSERT_EQ(KEL_COM_OK, kel_com_Task_wait(sched.s.get(), kTasks, &handles[1]));
        for (int k = 1; k <= kTasks; ++k) EXPECT_EQ(KEL_COM_OK, kel_com_Task_release(sched.s.get(), handles[k]));
        EXPECT_TRUE(v == serial);
        // The same rows again as parallel-fors one after another.
        std::fill(v.begin() + kItems, v.end(), 0u);
        for (int k = 1; k <= kTasks; ++k)
          ASSERT_EQ(KEL_COM_OK, kel_com_Task_parallelFor(sched.s.get(), &kChainDesc, &tasks[k], kItems));
        EXPECT_TRUE(v == serial);
        EXPECT_TRUE(kel_test::HandoffDelays::reachedEveryKind(KEL_COM_HANDOFF_AT_SCHEDULER));
      }
    }
}

}  // namespace
