// The 360-degree loop closure of a 12000 x 2400 canvas with 1200-pixel strips
// (a full turn of 10800 columns with a drift that grows along the sweep), on
// 8 and on 2 workers: the whole closure, and apart from it the pyramid build
// of the dense aligner, the strip registration, the seam blend and the mesh
// warp of the gap.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/finish/loop_closure.h"
#include "engine/render/dense_align.h"

namespace {

constexpr int kW = 12000, kH = 2400, kStrip = 1200, kPeriod = kW - kStrip;
constexpr kel_com_Rect kStart = {0, 0, kStrip, kH};
constexpr kel_com_Rect kEnd = {kPeriod, 0, kPeriod + kStrip, kH};

// Value noise on a 6-pixel grid, periodic across one turn, bilinearly
// interpolated: a texture with corners at every scale the registration uses.
struct Texture {
  int period, rows, cell;
  std::vector<uint8_t> grid;
  Texture(int p, int h, int c, uint32_t seed) : period(p), rows(h / c + 3), cell(c), grid((p / c) * (h / c + 3)) {
    std::mt19937 rng(seed);
    for (auto& g : grid) g = static_cast<uint8_t>(30 + rng() % 200);
  }
  uint8_t at(double x, double y) const {
    const int gw = period / cell;
    double gx = x / cell, gy = y / cell;
    int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    const double fx = gx - ix, fy = gy - iy;
    auto g = [&](int cx, int cy) { return grid[((cy < 0 ? 0 : cy) % rows) * gw + ((cx % gw) + gw) % gw]; };
    const double v = (1 - fy) * ((1 - fx) * g(ix, iy) + fx * g(ix + 1, iy)) + fy * ((1 - fx) * g(ix, iy + 1) + fx * g(ix + 1, iy + 1));
    return static_cast<uint8_t>(v + 0.5);
  }
};

struct Fixture {
  kel_com_MemCtx ctx;
  kel_com_Image canvas, work;
  std::unique_ptr<kel_com_TaskScheduler> sched;
  kel_com_ThreadPool pool;

  explicit Fixture(int threads) : sched(new kel_com_TaskScheduler) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&canvas, &ctx);
    kel_com_Image_init(&work, &ctx);
    kel_com_Image_create(&canvas, kW, kH, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    kel_com_Image_create(&work, kW, kH, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    const Texture luma(kPeriod, kH + 64, 6, 1), chroma(kPeriod / 2, kH / 2 + 32, 6, 2);
    // The drift grows to (9, 5) pixels at the end of the canvas.
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = canvas.plane[0] + static_cast<size_t>(y) * canvas.stride[0];
      for (int x = 0; x < kW; ++x) row[x] = luma.at(x - 9.0 * x / kW, y + 16 - 5.0 * x / kW);
    }
    for (int y = 0; y < kH / 2; ++y) {
      uint8_t* row = canvas.plane[1] + static_cast<size_t>(y) * canvas.stride[1];
      for (int x = 0; x < kW / 2; ++x) {
        row[2 * x] = static_cast<uint8_t>(100 + chroma.at(x - 4.5 * x / (kW / 2), y + 8) / 4);
        row[2 * x + 1] = static_cast<uint8_t>(100 + chroma.at(x + 77 - 4.5 * x / (kW / 2), y + 8) / 4);
      }
    }
    kel_com_TaskScheduler_init(sched.get(), &ctx);
    sched->settings.threads = threads;
    kel_com_TaskScheduler_start(sched.get());
    kel_com_ThreadPool_init(&pool, &ctx);
    pool.threads = threads;
    kel_com_ThreadPool_start(&pool, 64, 64);
  }
  ~Fixture() {
    kel_com_ThreadPool_destroy(&pool);
    kel_com_TaskScheduler_destroy(sched.get());
    kel_com_Image_destroy(&work);
    kel_com_Image_destroy(&canvas);
  }
  void reset() { kel_com_Image_copy(&work, &canvas); }
};

Fixture& Get(int threads) {
  static std::unique_ptr<Fixture> f8, f2;
  auto& f = threads == 8 ? f8 : f2;
  if (!f) f.reset(new Fixture(threads));
  return *f;
}

void BM_Closure(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    kel_com_Rect a = kStart, b = kEnd, span;
    int32_t score = 0;
    const kel_com_Status st =
        kel_vc_LoopClosure_run(&f.ctx, &f.pool, f.sched.get(), &f.work, &a, &b, 250, 0, &score, &span);
    if (st != KEL_COM_OK) state.SkipWithError("closure failed");
  }
}

void BM_RegisterStrips(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kel_vc_Transform t;
    int32_t score = 0;
    if (kel_vc_LoopClosure_registerStrips(&f.ctx, &f.pool, f.sched.get(), &t, &f.canvas, &kStart, &kEnd, 250,
                                          &score) != KEL_COM_OK) {
      state.SkipWithError("registration failed");
    }
  }
}

void BM_DensePyramid(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  kel_com_Image strip;
  kel_com_Image_init(&strip, &f.ctx);
  // The strip, or the whole canvas as wide as the closure's end region can be.
  kel_com_Image_viewRect(&strip, &f.canvas, 0, 0, static_cast<int32_t>(state.range(1)), kH);
  std::unique_ptr<kel_vc_DenseAlign> da(new kel_vc_DenseAlign);
  kel_vc_DenseAlign_init(da.get(), &f.ctx);
  da->scheduler = f.sched.get();
  da->pool = &f.pool;
  kel_vc_DenseAlign_configure(da.get(), kStrip, kH, nullptr, 2);
  for (auto _ : state) kel_vc_DenseAlign_setFirstImage(da.get(), &strip);
  kel_vc_DenseAlign_destroy(da.get());
}

void BM_BlendSeam(benchmark::State& state) {
  // The start strip an image of its own, the end strip a view inside a wider
  // image (as end's closure hands them over), of the given size.
  Fixture& f = Get(static_cast<int>(state.range(0)));
  const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
  kel_com_Image a, wide, b;
  kel_com_Image_init(&a, &f.ctx);
  kel_com_Image_init(&wide, &f.ctx);
  kel_com_Image_init(&b, &f.ctx);
  kel_com_Image_create(&a, w, h, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
  kel_com_Image_create(&wide, 3 * w, h, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
  kel_com_Image_viewRect(&b, &wide, w, 0, w, h);
  const kel_com_Rect sa = {0, 0, w, h}, sb = {kPeriod, 0, kPeriod + w, h};
  for (auto _ : state) {
    state.PauseTiming();
    kel_com_Image_copyRect(&a, &f.canvas, 0, 0, &sa);
    kel_com_Image_copyRect(&b, &f.canvas, 0, 0, &sb);
    state.ResumeTiming();
    kel_vc_LoopClosure_blendSeam(&f.ctx, &f.pool, f.sched.get(), &b, &a, &b, 0);
  }
  kel_com_Image_destroy(&b);
  kel_com_Image_destroy(&wide);
  kel_com_Image_destroy(&a);
}

void BM_GapWarp(benchmark::State& state) {
  // The second mesh: 256 x 64-pixel cells over the whole gap between the strips.
  Fixture& f = Get(static_cast<int>(state.range(0)));
  const int gap = kPeriod - kStrip, cols = (gap + 255) / 256 + 1, rows = (kH + 63) / 64 + 1;
  kel_vc_MeshGrid mesh;
  kel_vc_MeshGrid_create(&mesh, &f.ctx, cols, rows);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const int n = i * cols + j;
      mesh.dstX[n] = kStrip + (256 * j < gap ? 256 * j : gap);
      mesh.dstY[n] = 64 * i < kH ? 64 * i : kH;
      mesh.srcX[n] = mesh.dstX[n] + 9.0 * (mesh.dstX[n] - kStrip) / gap;
      mesh.srcY[n] = mesh.dstY[n] + 5.0 * (mesh.dstX[n] - kStrip) / gap;
    }
  kel_vc_LoopClosure_warpJob job = {&mesh, &f.work, &f.canvas};
  for (auto _ : state) kel_com_Task_parallelFor(f.sched.get(), &kel_vc_LoopClosure_warpTask, &job, rows - 1);
  kel_vc_MeshGrid_release(&mesh);
}

BENCHMARK(BM_Closure)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DensePyramid)->ArgNames({"threads", "width"})->ArgsProduct({{8, 2}, {kStrip, kW}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegisterStrips)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendSeam)
    ->ArgNames({"threads", "width", "height"})
    ->ArgsProduct({{8, 2}, {kStrip}, {kH}})
    ->Args({8, 1280, 1024})
    ->Args({2, 1280, 1024})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GapWarp)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
