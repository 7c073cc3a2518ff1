// End after the stop on the output of a full turn at 1280 x 720 (one turn of
// 7200 columns at 20 canvas pixels per degree, plus one frame, 1008 rows):
// closure decision and loop closure, content bounds, noise reduction and
// sharpening, on 8 and on 2 workers, the whole end and its steps apart.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/api/core.h"
#include "engine/api/end.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "engine/finish/finish.h"
#include "engine/finish/loop_closure.h"

namespace {

// kW is one turn of 7200 columns plus a frame of 1280, 8480 in all, so the last frame's content
// repeats the turn's start at the right-hand end.
constexpr int kFrameW = 1280, kFrameH = 720, kPeriod = 7200, kW = kPeriod + kFrameW, kH = 1008;

// Value noise on a 6-pixel grid, periodic across one turn.
uint8_t texture(const std::vector<uint8_t>& grid, int gw, int gh, double x, double y) {
  const double gx = x / 6, gy = y / 6;
  const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
  const double fx = gx - ix, fy = gy - iy;
  // Columns wrap modulo gw, so x and x + 7200 read the same cell: gw is 7200 / 6 = 1200, and x =
  // 7206 gives gx = 1201, which wraps to 1.
  auto g = [&](int cx, int cy) { return grid[(cy % gh) * gw + ((cx % gw) + gw) % gw]; };
  return static_cast<uint8_t>((1 - fy) * ((1 - fx) * g(ix, iy) + fx * g(ix + 1, iy)) +
                              fy * ((1 - fx) * g(ix, iy + 1) + fx * g(ix + 1, iy + 1)) + 0.5);
}

struct Fixture {
  std::vector<uint8_t> buffer, canvas, work;
  kelvra_Vistacraft_State* s = nullptr;

  explicit Fixture(int threads) : buffer((size_t)kelvra_Vistacraft_getBufferSize() + 4096) {
    canvas.resize((size_t)kW * kH * 3 / 2);
    std::mt19937 rng(3);
    // gh leaves 4 rows of cells beyond the frame, since rows are read up to y + 8.
    const int gw = kPeriod / 6, gh = kH / 6 + 4;
    std::vector<uint8_t> grid((size_t)gw * gh);
    for (auto& g : grid) g = static_cast<uint8_t>(30 + rng() % 200);
    // A drift that grows to (9, 5) pixels over the turn, as a tracker's would;
    // black bands above and below as a sweep leaves them.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The top edge falls from row 24 to row 33 across the canvas and the bottom from row 968
        // to 975.
        const bool painted = y >= 24 + x / 900 && y < kH - 40 + x / 1200;
        canvas[(size_t)y * kW + x] = painted ? texture(grid, gw, gh, x - 9.0 * x / kW, y + 8 - 5.0 * x / kW) : 0;
      }
    // The interleaved chroma plane, kW * kH / 2 bytes, is set to 128 throughout.
    memset(canvas.data() + (size_t)kW * kH, 128, (size_t)kW * kH / 2);
    // The engine writes into work, while canvas keeps the original for reset.
    work = canvas;

    kelvra_Vistacraft_InitParams p;
    memset(&p, 0, sizeof p);
    p.input_format = "YVU420_SEMIPLANAR";
    p.output_format = "YVU420_SEMIPLANAR";
    p.preview_format = "RGBA8888";
    p.direction = 6;
    p.width = kFrameW;
    p.height = kFrameH;
    p.aovx = 60.0;
    p.aovy = 36.0;
    p.goal_angle = 384.0;
    kelvra_Vistacraft_initialize(&s, buffer.data(), (int32_t)buffer.size(), &p);
    kelvra_Vistacraft_setCpuSettings(&s, threads, 0);
    kelvra_Vistacraft_start(&s);
    // The core is stopped and destroyed straight after start, so the state keeps its pool,
    // scheduler and memory context but no capture runs.
    kel_vc_Core_stop(&s->core);
    kel_vc_Core_destroy(&s->core);
    kel_com_ImagePlanes planes;
    memset(&planes, 0, sizeof planes);
    planes.two.plane[0] = work.data();
    planes.two.plane[1] = work.data() + (size_t)kW * kH;
    planes.two.stride[0] = kW;
    planes.two.stride[1] = kW;
    // The output image points at work at the full canvas size.
    kel_com_Image_configure(&s->outputImage, kW, kH, &planes, KEL_COM_PF_YVU420_SEMIPLANAR);
    s->nrStrength = 10;
    s->unsharpStrength = 40;
  }
  ~Fixture() { kelvra_Vistacraft_finalize(&s); }
  // Restores the pixels, the ended flag and the swept angle, so every timed run starts from the
  // same state.
  void reset() {
    memcpy(work.data(), canvas.data(), canvas.size());
    s->flags &= ~KEL_VC_STATE_ENDED;
    s->sweptAngle = 365;
  }
  // The clip covers the first turn, with rows 32 to kH - 48 lying inside the band painted at every
  // column below kPeriod.
  kel_com_Rect clip() const { return kel_com_Rect{0, 32, kPeriod, kH - 48}; }
};

Fixture& Get(int threads) {
  // One fixture per worker count, built on first use and kept; any count other than 8 shares f2.
  static std::unique_ptr<Fixture> f8, f2;
  auto& f = threads == 8 ? f8 : f2;
  if (!f) f.reset(new Fixture(threads));
  return *f;
}

void BM_EndAfterStop(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The reset and the content-bounds search are left out of the timing.
    state.PauseTiming();
    f.reset();
    kel_com_Rect bounds;
    kel_vc_Finish_findContentBounds(&f.s->memCtx, &f.s->scheduler, &bounds, &f.s->outputImage);
    state.ResumeTiming();
    int32_t endStatus = 2;
    // The last frame's centre one turn and a frame on: a full turn of 365.
    const double px = kFrameW / 2.0 + kPeriod * 365.0 / 360;
    kel_vc_End_finish(f.s, 0, px, &bounds, &endStatus);
    // An endStatus of 0 marks the closed turn; any other value marks the row as failed.
    if (endStatus != 0) state.SkipWithError("the turn did not close");
  }
}

void BM_ContentBounds(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  // Reset only once, before the loop, unlike the other steps.
  f.reset();
  for (auto _ : state) {
    kel_com_Rect bounds;
    kel_vc_Finish_findContentBounds(&f.s->memCtx, &f.s->scheduler, &bounds, &f.s->outputImage);
    benchmark::DoNotOptimize(bounds);
  }
}

void BM_Denoise(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  const kel_com_Rect r = f.clip();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    kel_vc_Finish_denoise(&f.s->pool, &f.s->scheduler, &f.s->memCtx, &r, &f.s->outputImage, 41, 10.0);
  }
}

void BM_Sharpen(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)));
  const kel_com_Rect r = f.clip();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    kel_vc_Finish_sharpen(&f.s->pool, &f.s->memCtx, &r, &f.s->outputImage, 1.8, 1.2, 40.0);
  }
}

}  // namespace

// The argument is the worker count passed to Get; real time is used because the work runs on the
// workers.
BENCHMARK(BM_EndAfterStop)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContentBounds)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Denoise)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sharpen)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
