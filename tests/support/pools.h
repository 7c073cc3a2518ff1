// Owning wrappers for a task scheduler and a job thread pool in tests.
#ifndef KEL_TESTS_SUPPORT_POOLS_H
#define KEL_TESTS_SUPPORT_POOLS_H

#include <gtest/gtest.h>

#include <memory>

#include "common/base/task.h"
#include "common/base/thread_pool.h"

namespace kel_test {

// A scheduler of `threads` positions; `start` false leaves it idle, so that
// work handed to it runs on the caller.
struct Scheduler {
  Scheduler(kel_com_MemCtx* ctx, int threads, bool start = true) : s(new kel_com_TaskScheduler) {
    kel_com_TaskScheduler_init(s.get(), ctx);
    s->settings.threads = threads;
    if (start) {
      EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
    }
  }
  ~Scheduler() { kel_com_TaskScheduler_destroy(s.get()); }
  std::unique_ptr<kel_com_TaskScheduler> s;
};

// A started pool whose caller does not join, optionally backed by a scheduler.
struct Pool {
  Pool(kel_com_MemCtx* ctx, int threads, int capacity, kel_com_TaskScheduler* backend = nullptr) {
    kel_com_ThreadPool_init(&p, ctx);
    p.threads = threads;
    p.callerJoins = 0;
    p.scheduler = backend;
    EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&p, threads, capacity));
  }
  ~Pool() { kel_com_ThreadPool_destroy(&p); }
  kel_com_ThreadPool p;
};

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_POOLS_H
