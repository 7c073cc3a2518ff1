// The compositor's costs against the 33 ms frame interval of a 30 fps
// capture: the render thread's CPU preparation of one slot at 1280 x 720 and
// 1920 x 1080 (normalisation, mesh, warp, seam flow, canvas blend); the
// caller's queueFrame (frame copy beside the reducing task) next to a plain
// memcpy of the frame; and stop on a 10816 x 1536 canvas: drain, compose ten
// 1080p slots on the GPU and read the canvas back (on this host Mesa
// llvmpipe, EGL_PLATFORM=surfaceless).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/base/array.h"
#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "engine/render/compositor.h"
#include "bench/bench_ctx.h"

namespace {

using kel_bench::Ctx;

const bool kSurfaceless = (setenv("EGL_PLATFORM", "surfaceless", 0), true);

// A textured semi-planar frame: a few waves, no period a seam could lock to.
void fillFrame(kel_com_Image* img, double phase) {
  for (int y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + (ptrdiff_t)y * img->stride[0];
    for (int x = 0; x < img->width; ++x)
      row[x] = (uint8_t)(128 + 50 * std::sin(0.031 * (x + phase) + 0.017 * y) + 40 * std::cos(0.013 * y - 0.047 * (x + phase)));
  }
  for (int y = 0; y < img->height / 2; ++y) memset(img->plane[1] + (ptrdiff_t)y * img->stride[1], 128, (size_t)img->width);
}

kel_vc_Transform yaw(double a) {
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  t.m[0] = std::cos(a), t.m[2] = -std::sin(a), t.m[6] = std::sin(a), t.m[8] = std::cos(a);
  return t;
}

struct Bench {
  std::unique_ptr<kel_vc_Compositor> holder{new kel_vc_Compositor};
  kel_vc_Compositor* c = holder.get();
  kel_com_TaskScheduler sched;
  kel_vc_GlContext gl;
  kel_com_Array positions;
  kel_com_Image frame, work, output;
  int32_t w, h;
  Bench(int32_t width, int32_t height, bool gpu, double sweep = 120.0) : w(width), h(height) {
    kel_com_TaskScheduler_init(&sched, Ctx());
    sched.settings.threads = 4;
    kel_com_TaskScheduler_start(&sched);
    kel_vc_GlContext_init(&gl, Ctx());
    kel_com_Array_init(&positions, Ctx(), (int32_t)(6 * sizeof(double)));
    kel_vc_Compositor_init(c, Ctx());
    c->mainScheduler = &sched;
    c->slotFormat = KEL_COM_PF_YUV420_SEMIPLANAR;
    c->glContext = gpu ? &gl : nullptr;  // without a context the thread only frees slots
    c->shrinkRatio = 8.0;
    c->sweepAngle = sweep;
    kel_vc_Compositor_start(c, w, h, 70.0);
    kel_vc_Compositor_setDirection(c, 6, 6);
    for (kel_com_Image* i : {&frame, &work, &output}) kel_com_Image_init(i, Ctx());
    kel_com_Image_create(&frame, w, h, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR);
    kel_com_Image_create(&work, (w >> 3) & ~1, (h >> 3) & ~1, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR);
    fillFrame(&frame, 0);
    fillFrame(&work, 0);
  }
  ~Bench() {
    kel_vc_Compositor_stop(c, nullptr);
    kel_vc_Compositor_destroy(c);
    kel_vc_GlContext_release(&gl);
    for (kel_com_Image* i : {&frame, &work, &output}) kel_com_Image_destroy(i);
    kel_com_Array_destroy(&positions);
    kel_com_TaskScheduler_destroy(&sched);
  }
  void setOutput() {
    kel_com_Image_create(&output, c->canvasWidth, c->canvasHeight, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR);
    kel_vc_Compositor_setOutputImage(c, &output);
  }
  kel_com_Status queue(double angle) {
    const kel_vc_Transform r = yaw(angle);
    double x, y;
    kel_vc_Compositor_projectFrame(c, &x, &y, &r);
    c->previousX = std::trunc(x);
    c->previousY = std::trunc(y);
    const double entry[6] = {x, y, x, y - 400, x, y + 400};
    kel_vc_Compositor_appendPosition(c, &positions, entry);
    return kel_vc_Compositor_queueFrame(c, &frame, &work, &r);
  }
};

// One slot prepared on the CPU, the second frame of a pair 5 degrees apart,
// so that the seam flow runs over the overlap.
void BM_PrepareSlot(benchmark::State& state) {
  Bench b((int32_t)state.range(0), (int32_t)state.range(1), false);
  b.queue(0);  // makes the reduced canvas; no output, so nothing is queued
  kel_vc_FrameSlot* first = &b.c->slots[0];
  kel_vc_FrameSlot* second = &b.c->slots[1];
  const double step = 5.0 * M_PI / 180;
  for (int k = 0; k < 2; ++k) {
    kel_vc_FrameSlot* s = k == 0 ? first : second;
    kel_com_Image_create(&s->workImage, b.c->reducedWidth, b.c->reducedHeight, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR);
    kel_com_Image_create(&s->colourReference, b.c->reducedWidth, b.c->reducedHeight, nullptr,
                         KEL_COM_PF_YUV420_SEMIPLANAR);
    s->rotation = yaw(k * step);
    double x, y;
    kel_vc_Compositor_projectFrame(b.c, &x, &y, &s->rotation);
    s->positionX = std::trunc(x);
    s->positionY = std::trunc(y);
    for (int e = 0; e < 2; ++e) {
      const double entry[6] = {x - e * 40, y, x - e * 40, y - 400, x - e * 40, y + 400};
      memcpy(s->seamEntries[e], entry, sizeof entry);
    }
  }
  kel_com_Image_copy(&first->workImage, &b.work);
  kel_vc_Compositor_prepareSlot(b.c, first);
  for (auto _ : state) {
    kel_com_Image_copy(&second->workImage, &b.work);
    kel_vc_Compositor_prepareSlot(b.c, second);
  }
}
BENCHMARK(BM_PrepareSlot)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The caller's side of queueing a 1080p frame, with a render thread that
// frees every slot at once; beside it a memcpy of the same frame bytes.
void BM_QueueFrame(benchmark::State& state) {
  Bench b(1920, 1080, false, 400.0);
  b.setOutput();
  int i = 0;
  for (auto _ : state) b.queue((i++ % 100) * 0.02);
  state.SetBytesProcessed((int64_t)state.iterations() * 1920 * 1080 * 3 / 2);
}
BENCHMARK(BM_QueueFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameMemcpy(benchmark::State& state) {
  const size_t n = (size_t)1920 * 1080 * 3 / 2;
  std::vector<uint8_t> a(n, 1), b(n, 2);
  for (auto _ : state) {
    memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

// Stop with ten 1080p frames queued on a 10816 x 1536 canvas: the render
// thread prepares, uploads and composes them all and reads the canvas back.
void BM_StopDrainAndReadBack(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Bench> b(new Bench(1920, 1080, true, 400.0));
    b->c->canvasWidth = 10816;
    b->c->canvasHeight = 1536;
    b->setOutput();
    b->c->prepareGate = 0;
    for (int k = 0; k < 10; ++k) b->queue(k * 4.0 * M_PI / 180);
    state.ResumeTiming();
    kel_vc_Compositor_stop(b->c, nullptr);
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopDrainAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
