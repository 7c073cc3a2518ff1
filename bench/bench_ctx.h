// The process-wide memory context the engine benchmarks allocate through.
#ifndef KEL_BENCH_BENCH_CTX_H
#define KEL_BENCH_BENCH_CTX_H

#include <memory>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"

namespace kel_bench {

inline kel_com_MemCtx* Ctx() {
  static kel_com_MemCtx ctx;
  static bool ready = (kel_com_MemCtx_init(&ctx, nullptr, 0), true);
  (void)ready;
  return &ctx;
}

// A started scheduler and pool of `threads` workers each, stopped and
// destroyed with the record.
struct Workers {
  std::unique_ptr<kel_com_TaskScheduler> sched;
  kel_com_ThreadPool pool;
  Workers(kel_com_MemCtx* ctx, int threads) : sched(new kel_com_TaskScheduler) {
    kel_com_TaskScheduler_init(sched.get(), ctx);
    sched->settings.threads = threads;
    kel_com_TaskScheduler_start(sched.get());
    kel_com_ThreadPool_init(&pool, ctx);
    pool.threads = threads;
    kel_com_ThreadPool_start(&pool, 64, 64);
  }
  ~Workers() {
    kel_com_ThreadPool_destroy(&pool);
    kel_com_TaskScheduler_destroy(sched.get());
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
};

}  // namespace kel_bench

#endif  // KEL_BENCH_BENCH_CTX_H
