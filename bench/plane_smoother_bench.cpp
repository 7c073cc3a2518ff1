// The plane smoother with the finishing settings (one chroma pass, threshold
// 5) on YVU420 semi-planar frames of panorama size, on pools of 1, 2 and 8
// workers, each with its speed-up over the single-worker run; its luma
// stages alone (pre-pass, narrow and wide level) on one worker, semi-planar
// and packed; and a copy of the chroma plane as the floor of what a pass
// over it can cost.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/plane_smoother.h"
#include "common/image/image.h"

namespace {

struct Frame {
  kel_com_Image img;
  Frame(int w, int h, kel_com_PixelFormat f = KEL_COM_PF_YVU420_SEMIPLANAR) {
    kel_com_Image_init(&img, nullptr);
    kel_com_Image_create(&img, w, h, nullptr, f);
    std::mt19937 rng(5);
    const size_t luma = (size_t)img.stride[0] * h;
    for (size_t i = 0; i < luma; ++i) img.plane[0][i] = (uint8_t)(100 + rng() % 8);
    if (img.plane[1] == nullptr) return;
    const size_t chroma = (size_t)img.stride[1] * ((h + 1) / 2);
    for (size_t i = 0; i < chroma; ++i) img.plane[1][i] = (uint8_t)(120 + rng() % 8);
  }
  ~Frame() { kel_com_Image_destroy(&img); }
};

// Seconds per run of the single-worker pool, by frame size.
std::map<std::pair<int, int>, double>& singleWorker() {
  static std::map<std::pair<int, int>, double> t;
  return t;
}

void BM_LiveSmoother(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), workers = (int)state.range(2);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = workers;
  pool.callerJoins = 0;
  kel_com_ThreadPool_start(&pool, workers, 256);
  Frame f(w, h);
  kel_com_PlaneSmoother sm;
  kel_com_PlaneSmoother_init(&sm, &ctx);
  sm.pool = &pool;
  sm.prepass = 0;
  sm.level = 0;
  sm.passes = 1;
  sm.chromaThreshold = 5;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (kel_com_PlaneSmoother_run(&sm, &f.img, &f.img) != KEL_COM_OK) state.SkipWithError("run failed");
    benchmark::ClobberMemory();
  }
  const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     (double)state.iterations();
  if (workers == 1) singleWorker()[{w, h}] = per;
  const auto one = singleWorker().find({w, h});
  if (one != singleWorker().end()) state.counters["speedup"] = one->second / per;
  state.SetBytesProcessed(state.iterations() * (int64_t)f.img.stride[1] * ((h + 1) / 2));
  kel_com_PlaneSmoother_destroy(&sm);
  kel_com_ThreadPool_destroy(&pool);
}
BENCHMARK(BM_LiveSmoother)
    ->Args({8000, 1600, 1})
    ->Args({8000, 1600, 2})
    ->Args({8000, 1600, 8})
    ->Args({4000, 2000, 1})
    ->Args({4000, 2000, 2})
    ->Args({4000, 2000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Luma stages only, one worker: pre-pass, level 2 (narrow) or level 4 (wide),
// on a 4000 x 2000 frame, YVU420 semi-planar or packed YUYV.
void BM_LumaStages(benchmark::State& state) {
  const int prepass = (int)state.range(0), level = (int)state.range(1);
  const kel_com_PixelFormat f = state.range(2) != 0 ? KEL_COM_PF_YUV422_YUYV : KEL_COM_PF_YVU420_SEMIPLANAR;
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = 1;
  pool.callerJoins = 0;
  kel_com_ThreadPool_start(&pool, 1, 256);
  Frame fr(4000, 2000, f);
  kel_com_PlaneSmoother sm;
  kel_com_PlaneSmoother_init(&sm, &ctx);
  sm.pool = &pool;
  sm.prepass = prepass;
  sm.level = level;
  sm.passes = 0;
  for (auto _ : state) {
    if (kel_com_PlaneSmoother_run(&sm, &fr.img, &fr.img) != KEL_COM_OK) state.SkipWithError("run failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 2000);
  kel_com_PlaneSmoother_destroy(&sm);
  kel_com_ThreadPool_destroy(&pool);
}
BENCHMARK(BM_LumaStages)
    ->ArgNames({"prepass", "level", "packed"})
    ->Args({1, 0, 0})
    ->Args({0, 2, 0})
    ->Args({0, 4, 0})
    ->Args({1, 0, 1})
    ->Args({0, 2, 1})
    ->Args({0, 4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChromaPlaneCopy(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  Frame f(w, h);
  const size_t bytes = (size_t)f.img.stride[1] * ((h + 1) / 2);
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    memcpy(out.data(), f.img.plane[1], bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_ChromaPlaneCopy)->Args({8000, 1600})->Args({4000, 2000})->Unit(benchmark::kMillisecond);

}  // namespace
