// Per-frame cost of attach through the internal API over a synthetic sweep
// (a textured strip panned by a fixed step per frame), YVU420_SEMIPLANAR at
// 1280 x 720 and 1920 x 1080, the main pool and scheduler at two threads
// pinned to CPUs 0 and 1; p50, p95 and the slowest frame time as counters. Beside
// it the motion tracker alone on the same frames and a memcpy of one frame.
//
// Attach runs as in a capture: the output and preview images are set before
// the first frame, so that every kept frame is copied into the compositor's
// ring (the slot copy, and any wait for a free slot, are in the figure; the
// counter "queued" is the number of frames kept per sweep), and frames come
// at 30 a second, as a camera delivers them, so that the render thread works
// between them. KEL_BENCH_FLAT_OUT=1 attaches each frame as soon as the last
// one returns: the ring then fills faster than the render thread empties it.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "engine/registration/motion_tracker.h"

namespace {

constexpr int kFrames = 40;
// About 1.3 degrees of yaw per frame at a 60-degree horizontal view.
int stepPixels(int width) { return width / 51; }

// A strip wide enough for the sweep: hashed noise smoothed by a 3x3 box, so
// that corners are everywhere.
std::vector<uint8_t> strip(int width, int height) {
  std::vector<uint8_t> raw((size_t)width * height), out((size_t)width * height);
  uint32_t s = 19u;
  for (uint8_t& v : raw) {
    s = s * 1664525u + 1013904223u;
    v = (uint8_t)(s >> 24);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = std::min(std::max(y + dy, 0), height - 1), xx = std::min(std::max(x + dx, 0), width - 1);
          sum += raw[(size_t)yy * width + xx];
        }
      }
      out[(size_t)y * width + x] = (uint8_t)(sum / 9);
    }
  }
  return out;
}

struct Sweep {
  int width, height;
  std::vector<std::vector<uint8_t>> luma;
  std::vector<uint8_t> chroma;
  Sweep(int w, int h) : width(w), height(h), chroma((size_t)w * (h / 2), 128) {
    const int step = stepPixels(w), sw = w + step * kFrames;
    const std::vector<uint8_t> s = strip(sw, h);
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> f((size_t)w * h);
      for (int y = 0; y < h; ++y) memcpy(&f[(size_t)y * w], &s[(size_t)y * sw + i * step], (size_t)w);
      luma.push_back(std::move(f));
    }
  }
};

const Sweep& sweepOf(int w) {
  static const Sweep a(1280, 720), b(1920, 1080);
  return w == 1280 ? a : b;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[(ms.size() * 95) / 100];
  state.counters["max_ms"] = ms.back();
}

void BM_Attach(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const Sweep& sweep = sweepOf(w);
  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize() + 4096);
  std::vector<double> ms;
  std::vector<uint8_t> output, preview;
  const bool paced = getenv("KEL_BENCH_FLAT_OUT") == nullptr;
  double queued = 0;
  for (auto _ : state) {
    kelvra_Vistacraft_InitParams p;
    memset(&p, 0, sizeof p);
    p.input_format = p.output_format = "YVU420_SEMIPLANAR";
    p.preview_format = "RGBA8888";
    p.direction = 6;
    p.width = w;
    p.height = h;
    p.aovx = 60.0;
    p.aovy = 47.0;
    p.goal_angle = 288.0;
    kelvra_Vistacraft_State* s = nullptr;
    kelvra_Vistacraft_initialize(&s, buffer.data(), (int32_t)buffer.size(), &p);
    kelvra_Vistacraft_setCpuSettings(&s, 2, 0x3);
    kelvra_Vistacraft_start(&s);
    int32_t ow = 0, oh = 0;
    kelvra_Vistacraft_getRecommendedOutputSize(&s, &ow, &oh);
    output.assign((size_t)ow * oh * 3 / 2, 0);
    preview.assign((size_t)(ow / 8) * (oh / 8) * 4, 0);
    const kelvra_Vistacraft_Planes out = {ow, oh, output.data(), output.data() + (size_t)ow * oh, nullptr};
    const kelvra_Vistacraft_Planes pre = {ow / 8, oh / 8, preview.data(), nullptr, nullptr};
    if (ow <= 0 || oh <= 0 || kelvra_Vistacraft_setOutputImage(&s, &out) != KEL_COM_OK ||
        kelvra_Vistacraft_setPreviewImage(&s, &pre) != KEL_COM_OK) {
      kelvra_Vistacraft_finalize(&s);
      state.SkipWithError("the output or preview image was refused");
      return;
    }
    double total = 0;
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      KelvraVistacraft3_Image f = {w, h, (void*)sweep.luma[i].data(), (void*)sweep.chroma.data(), nullptr, w, w, 0};
      int32_t guidance;
      if (paced) std::this_thread::sleep_until(first + std::chrono::microseconds(i * 1000000 / 30));
      const auto t0 = std::chrono::steady_clock::now();
      kelvra_Vistacraft_attach(&s, &f, &guidance);
      const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ms.push_back(t);
      total += t;
    }
    queued += s->core.compositor.queuedCount;
    int32_t endStatus;
    kelvra_Vistacraft_end(&s, 2, &endStatus);
    kelvra_Vistacraft_finalize(&s);
    state.SetIterationTime(total / 1000 / kFrames);
  }
  reportPercentiles(state, ms);
  state.counters["queued"] = queued / (double)state.iterations();
  state.counters["paced"] = paced;
}
// A paced sweep takes 1.3 s whatever attach costs: a fixed number of sweeps.
BENCHMARK(BM_Attach)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The tracker alone as attach drives it with full frames: addFrame, getMotion
// and a rebase every frame, on a pool of two pinned threads.
void BM_TrackerOnly(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const Sweep& sweep = sweepOf(w);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = 2;
  pool.callerJoins = 0;
  pool.affinity = 1;
  pool.cpuMask = 0x3;
  kel_com_ThreadPool_start(&pool, 64, 64);
  std::vector<double> ms;
  for (auto _ : state) {
    kel_vc_MotionTracker t;
    kel_vc_MotionTracker_init(&t, &ctx);
    t.pool = &pool;
    kel_vc_MotionTracker_configure(&t, w, h, 71.6);
    t.registration.minLevel0Area = (w * h) >> 2;
    double total = 0;
    for (int i = 0; i < kFrames; ++i) {
      kel_com_Image f;
      kel_com_Image_init(&f, &ctx);
      void* planes[2] = {(void*)sweep.luma[i].data(), (void*)sweep.chroma.data()};
      kel_com_Image_create(&f, w, h, planes, KEL_COM_PF_YVU420_SEMIPLANAR);
      kel_vc_Transform motion;
      const auto t0 = std::chrono::steady_clock::now();
      kel_vc_MotionTracker_addFrame(&t, &f, nullptr);
      kel_vc_MotionTracker_getMotion(&t, &motion);
      if (i > 0) kel_vc_MotionTracker_rebase(&t, &f, &motion);
      const double dt = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ms.push_back(dt);
      total += dt;
      kel_com_Image_destroy(&f);
    }
    kel_vc_MotionTracker_destroy(&t);
    state.SetIterationTime(total / 1000 / kFrames);
  }
  reportPercentiles(state, ms);
  kel_com_ThreadPool_destroy(&pool);
  kel_com_MemCtx_destroy(&ctx);
}
BENCHMARK(BM_TrackerOnly)->Args({1280, 720})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
  const size_t bytes = (size_t)state.range(0) * state.range(1) * 3 / 2;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_FrameMemcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
