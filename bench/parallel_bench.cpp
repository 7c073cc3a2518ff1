// Cost of the parallel entry points on trivial work: one scheduler
// parallel-for over 1080 items (a frame's rows) and one round of 64 pool jobs
// (submit and wait), each against running the same items serially.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <memory>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"

namespace {

constexpr int32_t kRows = 1080;
constexpr int kJobs = 64;

struct Rows {
  int32_t out[kRows];
};

kel_com_Status rowItem(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  static_cast<Rows*>(arg)->out[i] = i * 3 + 1;
  return KEL_COM_OK;
}
const kel_com_TaskDesc kRowDesc = {kel_com_Task_itemBatch<rowItem>, KEL_COM_TASK_SERIAL(rowItem), 1};

struct JobArg {
  int32_t* slot;
  int32_t value;
};
kel_com_Status jobItem(void* arg) {
  JobArg* a = static_cast<JobArg*>(arg);
  *a->slot = a->value * 3 + 1;
  return KEL_COM_OK;
}

void BM_RowsSerial(benchmark::State& state) {
  Rows rows;
  for (auto _ : state) {
    for (int32_t i = 0; i < kRows; ++i) rowItem(&rows, i, nullptr);
    benchmark::DoNotOptimize(rows.out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RowsSerial);

void BM_RowsParallelFor(benchmark::State& state) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::unique_ptr<kel_com_TaskScheduler> sched(new kel_com_TaskScheduler);
  kel_com_TaskScheduler_init(sched.get(), &ctx);
  sched->settings.threads = (int32_t)state.range(0);
  sched->settings.steal = (uint32_t)state.range(1);
  kel_com_TaskScheduler_start(sched.get());
  Rows rows;
  for (auto _ : state) {
    kel_com_Task_parallelFor(sched.get(), &kRowDesc, &rows, kRows);
    benchmark::DoNotOptimize(rows.out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  kel_com_TaskScheduler_destroy(sched.get());
}
BENCHMARK(BM_RowsParallelFor)->ArgNames({"threads", "steal"})->ArgsProduct({{1, 2, 4, 8}, {0, 1}})->UseRealTime();

void BM_JobsSerial(benchmark::State& state) {
  int32_t out[kJobs];
  for (auto _ : state) {
    for (int j = 0; j < kJobs; ++j) {
      JobArg a = {&out[j], j};
      jobItem(&a);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_JobsSerial);

void BM_JobsPool(benchmark::State& state) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = (int32_t)state.range(0);
  pool.callerJoins = (uint32_t)state.range(1);
  kel_com_ThreadPool_start(&pool, 64, 64);
  int32_t out[kJobs];
  for (auto _ : state) {
    for (int j = 0; j < kJobs; ++j) {
      JobArg a = {&out[j], j};
      kel_com_ThreadPool_submit(&pool, jobItem, &a, sizeof(a));
    }
    kel_com_ThreadPool_wait(&pool);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  kel_com_ThreadPool_destroy(&pool);
}
BENCHMARK(BM_JobsPool)->ArgNames({"threads", "callerJoins"})->ArgsProduct({{1, 3, 7}, {0, 1}})->UseRealTime();

// The same jobs forwarded to a scheduler.
void BM_JobsSchedulerBackedPool(benchmark::State& state) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::unique_ptr<kel_com_TaskScheduler> sched(new kel_com_TaskScheduler);
  kel_com_TaskScheduler_init(sched.get(), &ctx);
  sched->settings.threads = (int32_t)state.range(0);
  kel_com_TaskScheduler_start(sched.get());
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.scheduler = sched.get();
  kel_com_ThreadPool_start(&pool, 64, 64);
  int32_t out[kJobs];
  for (auto _ : state) {
    for (int j = 0; j < kJobs; ++j) {
      JobArg a = {&out[j], j};
      kel_com_ThreadPool_submit(&pool, jobItem, &a, sizeof(a));
    }
    kel_com_ThreadPool_wait(&pool);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  kel_com_ThreadPool_destroy(&pool);
  kel_com_TaskScheduler_destroy(sched.get());
}
BENCHMARK(BM_JobsSchedulerBackedPool)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
