// Cost of the camera-rotation solver on the road of every frame: one solve
// over 64 correspondences taking two Gauss-Newton iterations, and the whole
// per-level sequence the registration runs (clear, 64 Q15 feeds, prior,
// solve, result).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/registration/camera.h"
#include "engine/registration/solver.h"
#include "engine/registration/solver_rotation.h"

namespace {

const int kW = 320, kH = 240, kPairs = 64;
const double kFov = 60.0;
const double kTruth[3] = {0.05, -0.03, 0.02};

struct Match {
  int32_t x0, y0, x1, y1;  // reference pixels, Q15 matches
};

// Exact matches of a camera turned by kTruth, spread over the reference image.
void makeMatches(Match* m) {
  kel_vc_Transform h;
  kel_vc_Camera_anglesToHomography(&h, kW, kH, 0, -kTruth[0], -kTruth[1], -kTruth[2], kFov);
  for (int k = 0; k < kPairs; ++k) {
    const int32_t x = 16 + (k % 8) * 40, y = 12 + (k / 8) * 30;
    double u, v;
    kel_vc_Transform_mapPoint(&h, &u, &v, x, y);
    m[k] = {x, y, (int32_t)std::lround(u * 32768), (int32_t)std::lround(v * 32768)};
  }
}

// Starting 1e-7 rad off the solution, Gauss-Newton needs two iterations: the
// first lands within about 1e-14, the second confirms convergence.
void startNearTheSolution(kel_vc_SolverRotation* s, const double* solution) {
  for (int k = 0; k < 3; ++k) s->angles[k] = solution[k] + 1e-7;
}

void BM_RotationSolve64(benchmark::State& state) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_SolverRotation s;
  kel_vc_SolverRotation_init(&s, &mem);
  kel_vc_SolverRotation_setup(&s, 2);
  kel_vc_SolverRotation_setGeometry(&s, kW, kH, kFov);
  Match m[kPairs];
  makeMatches(m);
  for (const Match& p : m) {
    kel_vc_SolverRotation_addPairQ15(&s, 0, p.x0 * 32768, p.y0 * 32768, 1, p.x1, p.y1, 100 * 256);
  }
  kel_vc_SolverRotation_solve(&s);
  const double solution[3] = {s.angles[0], s.angles[1], s.angles[2]};

  // Check the two-iteration claim: a threshold that stops after the first
  // iteration must already leave the angles within the real threshold.
  startNearTheSolution(&s, solution);
  s.threshold = 1e300;
  kel_vc_SolverRotation_solve(&s);
  s.threshold = 1e-12;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(s.angles[k] - solution[k]) > 1e-12) state.SkipWithError("the solve would not take two iterations");
  }

  for (auto _ : state) {
    startNearTheSolution(&s, solution);
    kel_vc_SolverRotation_solve(&s);
    benchmark::DoNotOptimize(s.angles[0]);
  }
  if (s.status != 0) state.SkipWithError("solve failed");
  kel_vc_SolverRotation_destroy(&s);
}
BENCHMARK(BM_RotationSolve64);

void BM_RotationLevelSequence64(benchmark::State& state) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, &mem);
  kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION, 2);
  kel_vc_Solver_setGeometry(&solver, kW, kH, kFov);
  Match m[kPairs];
  makeMatches(m);
  kel_vc_Transform prior, out;
  kel_vc_Camera_anglesToHomography(&prior, kW, kH, 0, -kTruth[0] + 1e-3, -kTruth[1], -kTruth[2], kFov);
  int32_t status = 0;
  for (auto _ : state) {
    kel_vc_Solver_clear(&solver);
    for (const Match& p : m) {
      kel_vc_Solver_addPairQ15(&solver, 0, p.x0 * 32768, p.y0 * 32768, 1, p.x1, p.y1, 100 * 256);
    }
    kel_vc_Solver_setPriorTransform(&solver, &prior, 1);
    kel_vc_Solver_solve(&solver);
    kel_vc_Solver_getTransform(&solver, &out, 1);
    kel_vc_Solver_getStatus(&solver, &status);
    benchmark::DoNotOptimize(out.m[0]);
  }
  if (status != 0) state.SkipWithError("solve failed");
  kel_vc_Solver_destroy(&solver);
}
BENCHMARK(BM_RotationLevelSequence64);

}  // namespace
