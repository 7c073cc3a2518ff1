// Job thread pool: own workers, a joining caller, and scheduler backing.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/cpu_testing.h"
#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "tests/common/base/system_blocks.h"

namespace {

// Reads the status from the pool's own copy of the argument block, whose size the submit call
// gives.
kel_com_Status returnStatus(void* arg) { return *static_cast<kel_com_Status*>(arg); }

// A job that records its argument copy and may block on a gate.
struct Probe {
  // Shared with the fixture. Each job adds one at its id, so ids must be below 64.
  std::atomic<int>* runs;  // indexed by id
  int id;
  // When the block a job receives is at this address, the job was handed the caller's block and
  // not its own copy.
  const Probe* callerCopy;  // the caller's block, which the job must not see
  std::atomic<int>* sawCallerBlock;
  std::atomic<bool>* gate;     // NULL: no gate
  std::atomic<bool>* entered;  // set as the job starts
  kel_com_Status status;
};
// Marks entry, records whether the caller's block was seen, spins on the gate if there is one,
// then counts the run and returns the chosen status.
kel_com_Status probeJob(void* arg) {
  Probe* p = static_cast<Probe*>(arg);
  if (p->entered) p->entered->store(true);
  if (p == p->callerCopy) p->sawCallerBlock->fetch_add(1);
  if (p->gate)
    while (!p->gate->load()) std::this_thread::yield();
  p->runs[p->id].fetch_add(1);
  return p->status;
}

class PoolTest : public ::testing::Test {
 protected:
  // Each test gets a fresh memory context and pool. The tests change the pool's fields before
  // calling start.
  void SetUp() override {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_ThreadPool_init(&pool, &ctx);
  }
  void TearDown() override {
    // Turns off failure injection and clears the affinity hook before destroy, so the next test
    // starts without them even when this one stopped early.
    kel_com_MemTesting_failAfter(0, 0);
    kel_com_CpuTesting_setAffinityHook(nullptr);
    kel_com_ThreadPool_destroy(&pool);
  }
  // callerCopy is left null, so the check in probeJob is off unless a test sets it.
  Probe probe(int id, std::atomic<bool>* gate = nullptr, std::atomic<bool>* entered = nullptr,
              kel_com_Status status = KEL_COM_OK) {
    return Probe{runs, id, nullptr, &sawCallerBlock, gate, entered, status};
  }
  kel_com_MemCtx ctx;
  kel_com_ThreadPool pool;
  // Zeroed for each test by the default member initialiser.
  std::atomic<int> runs[64] = {};
  std::atomic<int> sawCallerBlock{0};
};

TEST_F(PoolTest, NullPoolRunsOnTheCaller) {
  kel_com_Status s = KEL_COM_ERROR_NO_MEMORY;
  // With no pool the job runs on the caller and its status comes straight back.
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ThreadPool_submit(nullptr, returnStatus, &s, sizeof(s)));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(nullptr));
  EXPECT_EQ(1, kel_com_ThreadPool_getParallelism(nullptr));
  // A null function, and a null argument with a nonzero size, are both rejected.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_submit(nullptr, nullptr, &s, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_submit(&pool, returnStatus, nullptr, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_init(nullptr, &ctx));
  // A null pool reports -1 pending and creates no job.
  EXPECT_EQ(-1, kel_com_ThreadPool_getPendingCount(nullptr));
  EXPECT_EQ(nullptr, kel_com_ThreadPool_newJob(nullptr, returnStatus, 4));
}

TEST_F(PoolTest, FiguresOfWorkSizeAndParallelism) {
  // A zero thread count, a zero queue size and a negative third figure are each rejected.
  EXPECT_EQ(-1, kel_com_ThreadPool_getWorkSize(0, 64, 0, 0));
  EXPECT_EQ(-1, kel_com_ThreadPool_getWorkSize(1, 0, 0, 0));
  EXPECT_EQ(-1, kel_com_ThreadPool_getWorkSize(1, 64, -1, 0));
  // Each queue takes 16 bytes per slot plus two mutexes, two condition variables and 32 bytes; the
  // full figure adds 48 per thread and 32 per unit of the last argument.
  const int queue64 = 16 * 64 + 2 * (kel_system_blocks::kMutexBytes + kel_system_blocks::kCondBytes) + 32;
  EXPECT_EQ(48 * 4 + 32 * 10 + 2 * queue64, kel_com_ThreadPool_getWorkSize(4, 64, 16, 10));  // 2976 on the phone
  pool.threads = 2;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 64, 64));
  // With the same start arguments, the pool backed by a two-thread scheduler below reports twice
  // this figure: 128 against 64.
  EXPECT_EQ(64, kel_com_ThreadPool_getParallelism(&pool));

  std::unique_ptr<kel_com_TaskScheduler> sched(new kel_com_TaskScheduler);
  kel_com_TaskScheduler_init(sched.get(), &ctx);
  sched->settings.threads = 2;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(sched.get()));
  kel_com_ThreadPool backed;
  kel_com_ThreadPool_init(&backed, &ctx);
  backed.scheduler = sched.get();
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&backed, 64, 64));
  EXPECT_EQ(128, kel_com_ThreadPool_getParallelism(&backed));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_destroy(&backed));
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_destroy(sched.get()));
}

TEST_F(PoolTest, StartArguments) {
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_start(nullptr, 4, 4));
  // Both queue sizes must be positive.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_start(&pool, 0, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_start(&pool, 4, 0));
  pool.threads = 0;
  pool.callerJoins = 0;  // nobody would run the jobs
  // With no workers and no joining caller, nothing would run the jobs, so start is rejected.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_start(&pool, 4, 4));
}

// Three jobs with different statuses, run by workers, a joining caller, or
// the caller alone: the wait returns the OR of them all.
TEST_F(PoolTest, WaitReturnsTheOrOfTheJobStatuses) {
  struct Case {
    int32_t threads;
    uint32_t callerJoins;
  } cases[] = {{2, 0}, {2, 1}, {0, 1}};
  for (const Case& c : cases) {
    pool.threads = c.threads;
    pool.callerJoins = c.callerJoins;
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 4, 8));
    for (int round = 0; round < 3; ++round) {
      kel_com_Status statuses[] = {KEL_COM_ERROR_BAD_ARGUMENT, KEL_COM_ERROR_NO_MEMORY, KEL_COM_OK};
      for (kel_com_Status& s : statuses)
        ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, returnStatus, &s, sizeof(s)));
      // The three statuses combined give this value in every mode and every round, and nothing is
      // left pending after the wait.
      EXPECT_EQ(0x80000005u, kel_com_ThreadPool_wait(&pool)) << c.threads << "/" << c.callerJoins;
      EXPECT_EQ(0, kel_com_ThreadPool_getPendingCount(&pool));
    }
    uint32_t results = 7;
    // With nothing left to collect, waitResult writes 0 over the 7 and returns OK.
    EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_waitResult(&pool, &results));
    EXPECT_EQ(0u, results);
    EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_destroy(&pool));
    // Destroy and init again, so the next case can start with other thread settings.
    kel_com_ThreadPool_init(&pool, &ctx);
  }
}

// The caller reuses one argument block for every submission: each job must
// still see the value it was submitted with, in a block of its own.
TEST_F(PoolTest, EachJobGetsItsOwnCopyOfTheArguments) {
  pool.threads = 3;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 8, 64));
  Probe block = probe(0);
  // The same block is rewritten before each of the 64 submissions, so each job has to work from a
  // copy taken at submit time.
  for (int id = 0; id < 64; ++id) {
    block.id = id;
    block.callerCopy = &block;
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &block, sizeof(block)));
  }
  block.id = 0;  // changing it after submission must not matter
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  int wrong = 0;
  for (auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(0, wrong);
  // No job saw the caller's address, and every id ran exactly once.
  EXPECT_EQ(0, sawCallerBlock.load());
}

TEST_F(PoolTest, FullQueueRefusesAJobThatThenNeverRuns) {
  pool.threads = 1;
  pool.callerJoins = 0;
  // One worker and a job queue of 4 slots; the caller does not join.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 1, 4));
  std::atomic<bool> gate{false}, entered{false};
  Probe first = probe(0, &gate, &entered);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &first, sizeof(first)));
  while (!entered.load()) std::this_thread::yield();
  for (int id = 1; id <= 4; ++id) {
    Probe p = probe(id);
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &p, sizeof(p)));
  }
  EXPECT_EQ(4, kel_com_ThreadPool_getQueuedCount(&pool));
  Probe refused = probe(5);
  // A fifth queued job is refused, and it must never run later.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_ThreadPool_submit(&pool, probeJob, &refused, sizeof(refused)));
  gate.store(true);
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  for (int id = 0; id <= 4; ++id) EXPECT_EQ(1, runs[id].load()) << id;
  EXPECT_EQ(0, runs[5].load());
}

TEST_F(PoolTest, StoppedPoolCancels) {
  pool.threads = 1;
  pool.callerJoins = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 1, 8));
  std::atomic<bool> gate{false}, entered{false};
  Probe first = probe(0, &gate, &entered);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &first, sizeof(first)));
  while (!entered.load()) std::this_thread::yield();
  Probe queued = probe(1);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &queued, sizeof(queued)));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_stop(&pool));
  // After stop, new jobs are refused with CANCELLED.
  EXPECT_EQ(KEL_COM_CANCELLED, kel_com_ThreadPool_submit(&pool, probeJob, &queued, sizeof(queued)));
  gate.store(true);
  // The wait reports the cancellation of the queued job, while the job already running completes.
  EXPECT_EQ(KEL_COM_CANCELLED, kel_com_ThreadPool_wait(&pool));
  EXPECT_EQ(1, runs[0].load());  // already running: it finishes
  EXPECT_EQ(0, runs[1].load());  // queued: cancelled
  // A new start accepts jobs again.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 1, 8));
  // The block is submitted again after the new start, and its id is counted exactly once.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &queued, sizeof(queued)));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  EXPECT_EQ(1, runs[1].load());
}

TEST_F(PoolTest, DestroyCancelsQueuedJobs) {
  pool.threads = 1;
  pool.callerJoins = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 1, 8));
  std::atomic<bool> gate{false}, entered{false};
  Probe first = probe(0, &gate, &entered);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &first, sizeof(first)));
  while (!entered.load()) std::this_thread::yield();
  for (int id = 1; id <= 3; ++id) {
    Probe p = probe(id);
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &p, sizeof(p)));
  }
  // The running job may finish only once destroy has raised the stop flag:
  // otherwise a slow destroy would let the worker run the queued jobs first.
  std::thread opener([&] {
    while (!pool.stop.load()) std::this_thread::yield();
    gate.store(true);
  });
  // Destroy returns CANCELLED because three queued jobs were dropped. It also clears ctx, so the
  // pool is initialised again for TearDown.
  EXPECT_EQ(KEL_COM_CANCELLED, kel_com_ThreadPool_destroy(&pool));
  opener.join();
  EXPECT_EQ(1, runs[0].load());
  EXPECT_EQ(0, runs[1].load() + runs[2].load() + runs[3].load());
  EXPECT_EQ(nullptr, pool.ctx);
  kel_com_ThreadPool_init(&pool, &ctx);
}

// The workers fill the done queue while the joining caller still runs jobs:
// the caller's hand-backs are refused, and the wait must still collect every
// job and return, with each job's status in the OR.
TEST_F(PoolTest, JoiningCallerWhoseHandBackIsRefusedStillCollectsEverything) {
  pool.threads = 1;
  pool.callerJoins = 1;
  // One worker, a joining caller and queues of 3 slots.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 1, 3));
  std::atomic<bool> gate{false}, gateEntered{false};
  Probe a = probe(0, nullptr, nullptr, 0x1), b = probe(1, nullptr, nullptr, 0x2);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &a, sizeof(a)));
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &b, sizeof(b)));
  while (kel_com_ThreadPool_getDoneCount(&pool) < 2) std::this_thread::yield();
  Probe g = probe(2, &gate, &gateEntered, 0x4);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &g, sizeof(g)));
  while (!gateEntered.load()) std::this_thread::yield();
  // The worker is held in g; three more jobs fill the job queue. The last one
  // opens the gate, so the worker ends up pushing g into the full done queue.
  Probe j1 = probe(3, nullptr, nullptr, 0x8), j2 = probe(4, nullptr, nullptr, 0x10);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &j1, sizeof(j1)));
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &j2, sizeof(j2)));
  // The job runs on a copy of this block; the copy still holds the pointer, so the job reaches the
  // test's own gate.
  struct Opener {
    std::atomic<bool>* gate;
  } opener{&gate};
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(
                            &pool,
                            [](void* arg) -> kel_com_Status {
                              static_cast<Opener*>(arg)->gate->store(true);
                              return 0x20;
                            },
                            &opener, sizeof(opener)));
  // Each job has its own bit, 0x1 to 0x20, so 0x3F shows that all six were collected and combined
  // despite the refused hand-backs.
  EXPECT_EQ(0x3Fu, kel_com_ThreadPool_wait(&pool));
  EXPECT_EQ(0, kel_com_ThreadPool_getPendingCount(&pool));
  // And the next round is not blocked by anything left behind.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &a, sizeof(a)));
  // Only a runs now, so the result is its bit alone. Nothing from the last round leaked into this
  // one.
  EXPECT_EQ(0x1u, kel_com_ThreadPool_wait(&pool));
}

// ---- CPU assignment ----

std::mutex g_pinMutex;
// Each thread's masks are kept in order, so a thread's first pin can be found.
std::map<kel_com_ThreadId, std::vector<uint32_t>> g_pins;
void recordPin(uint32_t mask) {
  std::lock_guard<std::mutex> lock(g_pinMutex);
  g_pins[kel_com_Thread_self()].push_back(mask);
}

// Polls, with up to one million yields, until at least want threads other than the caller have
// pinned. It then returns each such thread's first mask, sorted. If the wait runs out, fewer masks
// come back and the test's comparison fails.
std::vector<uint32_t> firstMasksOfOtherThreads(size_t want) {
  for (int spins = 0; spins < 1000000; ++spins) {
    {
      std::lock_guard<std::mutex> lock(g_pinMutex);
      size_t n = 0;
      for (auto& kv : g_pins) n += kv.first != kel_com_Thread_self();
      if (n >= want) break;
    }
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> lock(g_pinMutex);
  std::vector<uint32_t> v;
  for (auto& kv : g_pins)
    if (kv.first != kel_com_Thread_self()) v.push_back(kv.second.front());
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(PoolTest, WorkersArePinnedToSingleCpusOfTheMaskInTurn) {
  g_pins.clear();
  kel_com_CpuTesting_setAffinityHook(recordPin);
  pool.threads = 5;
  pool.callerJoins = 0;
  // affinity set to 1 turns on pinning to single CPUs of cpuMask, here CPUs 4 to 7.
  pool.affinity = 1;
  pool.cpuMask = 0xF0;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 8, 64));
  // Workers 0..3 on CPUs 4..7, the fifth again on CPU 4.
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x10, 0x20, 0x40, 0x80}), firstMasksOfOtherThreads(5));
}

TEST_F(PoolTest, JoiningCallerTakesTheFirstCpuAndGetsItsMaskBack) {
  g_pins.clear();
  kel_com_CpuTesting_setAffinityHook(recordPin);
  pool.threads = 3;
  pool.callerJoins = 1;
  pool.affinity = 1;
  pool.cpuMask = 0xF0;
  // The caller's mask to restore after it has joined.
  pool.callerDefaultMask = 0x0F;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 8, 64));
  // Worker indices start at 1: CPUs 5, 6 and 7.
  EXPECT_EQ((std::vector<uint32_t>{0x20, 0x40, 0x80}), firstMasksOfOtherThreads(3));
  kel_com_Status s = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, returnStatus, &s, sizeof(s)));
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  std::lock_guard<std::mutex> lock(g_pinMutex);
  // The caller pins exactly twice: to CPU 4 (0x10) to run the job in wait, then back to 0x0F.
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x0F}), g_pins[kel_com_Thread_self()]);
}

// Real pinning to a CPU this machine does not have: refused by the kernel,
// harmless to the jobs.
TEST_F(PoolTest, PinningToAMissingCpuStillRunsEveryJob) {
  pool.threads = 2;
  pool.callerJoins = 1;
  pool.affinity = 1;
  // Only CPU 31 is in the mask, and real pinning is used.
  pool.cpuMask = 0x80000000u;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 4, 64));
  for (int id = 0; id < 64; ++id) {
    Probe p = probe(id);
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &p, sizeof(p)));
  }
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  int wrong = 0;
  for (auto& r : runs) wrong += r.load() != 1;
  EXPECT_EQ(0, wrong);
}

// ---- scheduler-backed pool and the pool's parallel-for ----

struct ForItems {
  // Item counters. Item indices and counts must stay below 200.
  std::atomic<int> runs[200];
  std::atomic<int> badN{0};
  int32_t expectN;
};
kel_com_Status forItem(void* user, int32_t i, int32_t n) {
  ForItems* f = static_cast<ForItems*>(user);
  f->runs[i].fetch_add(1);
  // Every call must see the same item count the test expects.
  if (n != f->expectN) f->badN.fetch_add(1);
  // Only item 3 fails, so a combined result of NO_MEMORY shows that item statuses were gathered.
  return i == 3 ? KEL_COM_ERROR_NO_MEMORY : KEL_COM_OK;
}

int wrongRuns(ForItems& f, int n) {
  int wrong = 0;
  // Items below n must have run once and all others never, so an item run past the end also counts
  // as wrong.
  for (int i = 0; i < 200; ++i) wrong += f.runs[i].load() != (i < n ? 1 : 0);
  return wrong;
}

TEST_F(PoolTest, SchedulerBackedPoolForwardsJobs) {
  std::unique_ptr<kel_com_TaskScheduler> sched(new kel_com_TaskScheduler);
  kel_com_TaskScheduler_init(sched.get(), &ctx);
  sched->settings.threads = 3;
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(sched.get()));
  pool.scheduler = sched.get();
  // The backing scheduler is running before the pool starts.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 4, 8));
  Probe block = probe(0, nullptr, nullptr, KEL_COM_OK);
  for (int round = 0; round < 2; ++round) {
    for (int id = 0; id < 16; ++id) {  // the slot capacity: twice the queue
      block.id = id;
      block.callerCopy = &block;
      block.status = id == 5 ? KEL_COM_ERROR_UNSUPPORTED : KEL_COM_OK;
      ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &block, sizeof(block)));
    }
    // The 16 slots are all taken, so the 17th submission is refused.
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_ThreadPool_submit(&pool, probeJob, &block, sizeof(block)));
    // Job 5 alone fails, so its status is the whole result. Over two rounds every id runs twice.
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ThreadPool_wait(&pool));
  }
  for (int id = 0; id < 16; ++id) EXPECT_EQ(2, runs[id].load()) << id;
  EXPECT_EQ(0, sawCallerBlock.load());
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ThreadPool_freeJob(&pool, (kel_com_PoolJob*)&block));

  ForItems f = {};
  f.expectN = 150;
  uint32_t results = 0;
  // Every one of the 150 calls must receive n equal to 150.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_parallelFor(&pool, forItem, &f, 150, &results));
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, results);
  EXPECT_EQ(0, wrongRuns(f, 150));
  EXPECT_EQ(0, f.badN.load());
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_destroy(&pool));
  kel_com_ThreadPool_init(&pool, &ctx);
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_destroy(sched.get()));
}

// A scheduler that is not running would take tasks without running them: the
// backed pool refuses jobs and parallel-fors instead of reporting success.
TEST_F(PoolTest, PoolBackedByIdleSchedulerRefusesWork) {
  std::unique_ptr<kel_com_TaskScheduler> sched(new kel_com_TaskScheduler);
  kel_com_TaskScheduler_init(sched.get(), &ctx);
  sched->settings.threads = 3;
  pool.scheduler = sched.get();
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 4, 8));
  Probe block = probe(0, nullptr, nullptr, KEL_COM_OK);
  block.callerCopy = &block;
  // The scheduler was never started, so the pool refuses the job rather than letting it sit
  // without running.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_ThreadPool_submit(&pool, probeJob, &block, sizeof(block)));
  ForItems f = {};
  f.expectN = 3;
  uint32_t results = 0;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_ThreadPool_parallelFor(&pool, forItem, &f, 10, &results));
  // Nothing was queued, so the wait returns OK, and no job or item has run.
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  EXPECT_EQ(0, runs[0].load());
  EXPECT_EQ(0, wrongRuns(f, 0));

  // Once the scheduler runs, the same pool forwards as usual.
  ASSERT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(sched.get()));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, probeJob, &block, sizeof(block)));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  EXPECT_EQ(1, runs[0].load());
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_destroy(&pool));
  kel_com_ThreadPool_init(&pool, &ctx);
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_destroy(sched.get()));
}

TEST_F(PoolTest, ParallelForRunsEveryItemOnce) {
  ForItems serial = {};
  serial.expectN = 1;
  uint32_t results = 0;
  // No pool: at least one item, in order on the caller.
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_parallelFor(nullptr, forItem, &serial, 0, &results));
  EXPECT_EQ(0, wrongRuns(serial, 1));
  // A null item function is rejected.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_parallelFor(nullptr, nullptr, &serial, 3, &results));

  for (uint32_t joins : {0u, 1u}) {
    pool.threads = 3;
    pool.callerJoins = joins;
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 4, 64));
    ForItems f = {};
    f.expectN = 40;
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_parallelFor(&pool, forItem, &f, 40, &results));
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, results);
    EXPECT_EQ(0, wrongRuns(f, 40)) << joins;
    EXPECT_EQ(0, f.badN.load());
    // Afterwards ordinary jobs run as before.
    kel_com_Status s = KEL_COM_ERROR_TIMEOUT;
    ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, returnStatus, &s, sizeof(s)));
    // The job's TIMEOUT status comes through on its own, with nothing left over from the
    // parallelFor.
    EXPECT_EQ(KEL_COM_ERROR_TIMEOUT, kel_com_ThreadPool_wait(&pool));
    EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_destroy(&pool));
    kel_com_ThreadPool_init(&pool, &ctx);
  }
}

TEST_F(PoolTest, LowerLevelJobInterface) {
  pool.threads = 1;
  pool.callerJoins = 0;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 1, 2));
  // The job is allocated with room for one status as its argument, written through
  // kel_com_ThreadPool_jobArg.
  kel_com_PoolJob* job = kel_com_ThreadPool_newJob(&pool, returnStatus, sizeof(kel_com_Status));
  ASSERT_NE(nullptr, job);
  *static_cast<kel_com_Status*>(kel_com_ThreadPool_jobArg(job)) = KEL_COM_ERROR_NOT_FOUND;
  // A return of 1 means the job was posted; it counts as pending until it is retrieved.
  ASSERT_EQ(1, kel_com_ThreadPool_postWait(&pool, job));
  EXPECT_EQ(1, kel_com_ThreadPool_getPendingCount(&pool));
  // The finished job comes back with the status its function returned, and after that nothing is
  // pending or left to retrieve.
  kel_com_PoolJob* done = kel_com_ThreadPool_retrieveTimed(&pool, 60000);
  ASSERT_EQ(job, done);
  EXPECT_EQ(KEL_COM_ERROR_NOT_FOUND, done->result);
  EXPECT_EQ(0, kel_com_ThreadPool_getPendingCount(&pool));
  EXPECT_EQ(nullptr, kel_com_ThreadPool_tryRetrieve(&pool));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_freeJob(&pool, done));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ThreadPool_freeJob(&pool, nullptr));
  // Posting a null job returns 0.
  EXPECT_EQ(0, kel_com_ThreadPool_tryPost(&pool, nullptr));
}

TEST_F(PoolTest, OutOfMemoryQueuesNothing) {
  pool.threads = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 2, 4));
  kel_com_Status s = KEL_COM_ERROR_FAILED;
  // Makes the next allocation fail, so the submit returns NO_MEMORY and leaves nothing pending.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ThreadPool_submit(&pool, returnStatus, &s, sizeof(s)));
  EXPECT_EQ(0, kel_com_ThreadPool_getPendingCount(&pool));
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_wait(&pool));
  // Every allocation of start failing in turn: a clean error, nothing leaks.
  for (int n = 1;; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    kel_com_Status st = kel_com_ThreadPool_start(&pool, 2, 4);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) break;
    ASSERT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << n;
    EXPECT_EQ(1, pool.threads);  // the settings survive
    ASSERT_LT(n, 30);
  }
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&pool, returnStatus, &s, sizeof(s)));
  // The pool that finally started runs the job, and its FAILED status comes back from the wait.
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ThreadPool_wait(&pool));
}

}  // namespace
