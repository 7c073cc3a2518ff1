// Cost of the projective solver models: folding one correspondence into its
// pair record (the per-match cost, allocation-free), the two-node closed form,
// and a Gauss-Newton solve of four nodes, plain and with the prior.
#include <benchmark/benchmark.h>

#include "common/base/mem_testing.h"
#include "engine/registration/solver.h"

namespace {

// G(p) for a homography near the identity: node k's points mapped into node 0.
void mapNode(int k, double x, double y, double* ox, double* oy) {
  const double h[8] = {1 + 0.01 * k, 0.005 * k, 3.0 * k, -0.004 * k, 1 - 0.01 * k, -2.0 * k, 1e-5 * k, -1e-5 * k};
  const double d = h[6] * x + h[7] * y + 1;
  *ox = (h[0] * x + h[1] * y + h[2]) / d;
  *oy = (h[3] * x + h[4] * y + h[5]) / d;
}

// 64 correspondences per pair of nodes, all pairs (nearly exact: every node
// sees the same scene points of node 0's frame through its own homography).
void feedScene(kel_vc_Solver* s, int n) {
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      for (int k = 0; k < 64; ++k) {
        const double x = 10 + (k % 8) * 37, y = 8 + (k / 8) * 29;
        double xa, ya, xb, yb;
        mapNode(a, x, y, &xa, &ya);
        mapNode(b, x, y, &xb, &yb);
        kel_vc_Solver_addPairDouble(s, a, b, xa, ya, xb, yb, 1.0);
      }
    }
  }
}

void BM_ProjectiveAddPair(benchmark::State& state) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver s;
  kel_vc_Solver_init(&s, &mem);
  kel_vc_Solver_setType(&s, KEL_VC_SOLVER_PROJECTIVE, 2);
  const long before = kel_com_MemTesting_allocCount();
  double x = 1.0;
  for (auto _ : state) {
    kel_vc_Solver_addPairDouble(&s, 0, 1, x, 2.0, 3.0, x, 1.0);
    x += 0.25;
  }
  if (kel_com_MemTesting_allocCount() != before) state.SkipWithError("accumulation allocated");
  kel_vc_Solver_destroy(&s);
}
BENCHMARK(BM_ProjectiveAddPair);

void BM_ProjectiveSolve(benchmark::State& state) {
  const uint32_t type = (uint32_t)state.range(0);
  const int n = (int)state.range(1);
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver s;
  kel_vc_Solver_init(&s, &mem);
  kel_vc_Solver_setType(&s, type, (uint32_t)n);
  feedScene(&s, n);
  kel_vc_Solver other;
  kel_vc_Solver_init(&other, &mem);
  for (auto _ : state) {
    // Every round from the same start: the sums and the default parameters.
    state.PauseTiming();
    kel_vc_Solver_copy(&other, &s);
    state.ResumeTiming();
    kel_vc_Solver_solve(&other);
  }
  int32_t status = -1;
  kel_vc_Solver_getStatus(&other, &status);
  if (status != KEL_VC_SOLVER_SOLVED) state.SkipWithError("did not converge");
  kel_vc_Solver_destroy(&other);
  kel_vc_Solver_destroy(&s);
}
BENCHMARK(BM_ProjectiveSolve)->Args({KEL_VC_SOLVER_PROJECTIVE, 2})->Args({KEL_VC_SOLVER_PROJECTIVE, 4})
    ->Args({KEL_VC_SOLVER_PROJECTIVE_PRIOR, 2})->Args({KEL_VC_SOLVER_PROJECTIVE_PRIOR, 4});

}  // namespace
