// Cost of the planar solver models (rigid, similarity) through the solver
// record: the sequence a registration level runs (clear, 64 Q15 feeds, solve,
// result) with two nodes, and one solve of a chain of 16 nodes.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/registration/solver.h"

namespace {

const int kPairs = 64;

// Node k sees the reference point x at R(-0.01 k) x - (3 k, -2 k), so that
// every model type has an exact solution.
void nodePoint(int k, double x, double y, double* u, double* v) {
  const double c = std::cos(0.01 * k), s = std::sin(0.01 * k);
  *u = c * x + s * y - 3.0 * k;
  *v = -s * x + c * y + 2.0 * k;
}

void BM_PlanarLevelSequence64(benchmark::State& state) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, &mem);
  kel_vc_Solver_setType(&solver, (uint32_t)state.range(0), 2);
  int32_t q[kPairs][4];
  for (int k = 0; k < kPairs; ++k) {
    const double x = 16 + (k % 8) * 40, y = 12 + (k / 8) * 30;
    double u, v;
    nodePoint(5, x, y, &u, &v);
    q[k][0] = (int32_t)x * 32768;
    q[k][1] = (int32_t)y * 32768;
    q[k][2] = (int32_t)std::lround(u * 32768);
    q[k][3] = (int32_t)std::lround(v * 32768);
  }
  kel_vc_Transform out;
  int32_t status = 0;
  for (auto _ : state) {
    kel_vc_Solver_clear(&solver);
    for (const auto& p : q) kel_vc_Solver_addPairQ15(&solver, 0, p[0], p[1], 1, p[2], p[3], 100 * 256);
    kel_vc_Solver_solve(&solver);
    kel_vc_Solver_getTransform(&solver, &out, 1);
    kel_vc_Solver_getStatus(&solver, &status);
    benchmark::DoNotOptimize(out.m[0]);
  }
  if (status != 0) state.SkipWithError("solve failed");
  kel_vc_Solver_destroy(&solver);
}
BENCHMARK(BM_PlanarLevelSequence64)->ArgName("type")->Arg(0)->Arg(1);

// A chain of 16 nodes, each matched with its neighbour and with node 0.
void BM_PlanarChainSolve16(benchmark::State& state) {
  const int n = 16;
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, &mem);
  kel_vc_Solver_setType(&solver, (uint32_t)state.range(0), n);
  for (int k = 1; k < n; ++k) {
    for (int m = 0; m < 16; ++m) {
      const double x = 20 + (m % 4) * 60, y = 15 + (m / 4) * 50;
      double a, b, c, d, e, f;
      nodePoint(k - 1, x, y, &a, &b);
      nodePoint(k, x, y, &c, &d);
      nodePoint(0, x, y, &e, &f);
      kel_vc_Solver_addPairDouble(&solver, k - 1, k, a, b, c, d, 1.0);
      kel_vc_Solver_addPairDouble(&solver, 0, k, e, f, c, d, 0.5);
    }
  }
  int32_t status = 0;
  for (auto _ : state) {
    kel_vc_Solver_solve(&solver);
    kel_vc_Solver_getStatus(&solver, &status);
  }
  if (status != 0) state.SkipWithError("solve failed");
  kel_vc_Solver_destroy(&solver);
}
BENCHMARK(BM_PlanarChainSolve16)->ArgName("type")->Arg(0)->Arg(1);

}  // namespace
