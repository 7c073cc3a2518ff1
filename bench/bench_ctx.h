// The process-wide memory context the engine benchmarks allocate through.
#ifndef KEL_BENCH_BENCH_CTX_H
#define KEL_BENCH_BENCH_CTX_H

#include "common/base/mem.h"

namespace kel_bench {

inline kel_com_MemCtx* Ctx() {
  static kel_com_MemCtx ctx;
  static bool ready = (kel_com_MemCtx_init(&ctx, nullptr, 0), true);
  (void)ready;
  return &ctx;
}

}  // namespace kel_bench

#endif  // KEL_BENCH_BENCH_CTX_H
