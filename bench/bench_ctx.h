// The process-wide memory context the engine benchmarks allocate through, and
// a started scheduler and pool of a chosen size.
#ifndef KEL_BENCH_BENCH_CTX_H
#define KEL_BENCH_BENCH_CTX_H

#include <memory>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

namespace kel_bench {

inline kel_com_MemCtx* Ctx() {
  static kel_com_MemCtx ctx;
  static bool ready = (kel_com_MemCtx_init(&ctx, nullptr, 0), true);
  (void)ready;
  return &ctx;
}

// A UINT8 engine image over caller bytes (tight rows).
struct GreyView {
  kel_com_Image img;
  GreyView(int w, int h, void* data) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, w, h, data, KEL_COM_PF_UINT8);
  }
  ~GreyView() { kel_com_Image_destroy(&img); }
  GreyView(const GreyView&) = delete;
  GreyView& operator=(const GreyView&) = delete;
};

// n workers: a started scheduler (the caller is worker 0) and a started pool
// of n threads, stopped and destroyed with the record. Serial runs pass NULL
// for both instead.
struct Workers {
  std::unique_ptr<kel_com_TaskScheduler> sched;
  kel_com_ThreadPool pool;
  explicit Workers(int n, kel_com_MemCtx* ctx = Ctx()) : sched(new kel_com_TaskScheduler) {
    kel_com_TaskScheduler_init(sched.get(), ctx);
    sched->settings.threads = n;
    kel_com_TaskScheduler_start(sched.get());
    kel_com_ThreadPool_init(&pool, ctx);
    pool.threads = n;
    kel_com_ThreadPool_start(&pool, n, 64);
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
