// The border fills of an 8192 x 4096 NV21 panorama whose upper and lower
// sixths are empty (a third of the rows), on 2 and 8 workers: the smear fill,
// the whole pole fill on llvmpipe, and apart from it the GPU passes of one
// pole (rotation pass, read-back, upload, projective pass, read-back of the
// reduced 1024 x 512 panorama's view).
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "bench/bench_ctx.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/finish/border_fill.h"
#include "engine/render/gl_renderer.h"

namespace {

constexpr int kW = 8192, kH = 4096, kY0 = kH / 6, kY1 = kH - kH / 6;

struct Fixture {
  kel_com_Image source, work;
  kel_bench::Workers workers;

  explicit Fixture(int threads) : workers(threads) {
    kel_com_MemCtx* ctx = kel_bench::Ctx();
    kel_com_Image_init(&source, ctx);
    kel_com_Image_init(&work, ctx);
    kel_com_Image_create(&source, kW, kH, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    kel_com_Image_create(&work, kW, kH, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = source.plane[0] + static_cast<size_t>(y) * source.stride[0];
      for (int x = 0; x < kW; ++x)
        row[x] = (y >= kY0 && y < kY1) ? static_cast<uint8_t>(40 + ((x * 7 + y * 3) ^ (x >> 4)) % 170) : 0;
    }
    for (int y = 0; y < kH / 2; ++y) {
      uint8_t* row = source.plane[1] + static_cast<size_t>(y) * source.stride[1];
      for (int x = 0; x < kW; ++x)
        row[x] = (2 * y >= kY0 && 2 * y < kY1) ? static_cast<uint8_t>(100 + (x * 5 + y) % 56) : 128;
    }
  }
  ~Fixture() {
    kel_com_Image_destroy(&work);
    kel_com_Image_destroy(&source);
  }
  void reset() { kel_com_Image_copy(&work, &source); }
};

void BM_SmearFill(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    if (kel_vc_Finish_fillBordersSmear(nullptr, f.workers.sched.get(), kel_bench::Ctx(), nullptr, &f.work) != KEL_COM_OK) {
      state.SkipWithError("smear fill failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (kY0 + (kH - kY1)));
}
BENCHMARK(BM_SmearFill)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PoleFill(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    if (kel_vc_Finish_fillBorders(&f.workers.pool, f.workers.sched.get(), kel_bench::Ctx(), nullptr, &f.work, 128, 15.0, 25.0) !=
        KEL_COM_OK) {
      state.SkipWithError("pole fill failed");
      break;
    }
  }
}
BENCHMARK(BM_PoleFill)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GPU passes of one pole, in a context and renderer made once.
void BM_PoleGpuPasses(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  kel_com_MemCtx* ctx = kel_bench::Ctx();
  const int k = kel_vc_BorderFill_reductionFactor(kW);
  kel_com_Image reduced, view;
  kel_com_Image_init(&reduced, ctx);
  kel_com_Image_init(&view, ctx);
  kel_com_Image_create(&reduced, (kW / k) & ~1, (kH / k) & ~1, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
  kel_com_Image_create(&view, 512, 512, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
  kel_vc_GlContext gl;
  kel_vc_GlContext_init(&gl, ctx);
  kel_vc_GlRenderer r;
  kel_vc_GlRenderer_init(&r, ctx);
  kel_vc_Transform m = {{1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, 0, 0}};
  if (kel_vc_GlContext_create(&gl, 32, 32, EGL_NO_CONTEXT) != KEL_COM_OK ||
      kel_vc_GlRenderer_create(&r, &gl, 4) != KEL_COM_OK ||
      kel_vc_GlRenderer_uploadImage(&r, &reduced, 0) != KEL_COM_OK) {
    state.SkipWithError("no GPU context");
  } else {
    for (auto _ : state) {
      kel_com_Status st = kel_vc_BorderFill_poleView(&r, f.workers.sched.get(), &view, &m, 2.5f);
      st |= kel_vc_GlRenderer_uploadImage(&r, &view, 1);
      st |= kel_vc_GlRenderer_drawProjective(&r, 2, 1, &m, 512, 512, 2.5f);
      st |= kel_vc_GlRenderer_readImage(&r, &view, 2, f.workers.sched.get());
      if (st != KEL_COM_OK) {
        state.SkipWithError("GPU pass failed");
        break;
      }
    }
  }
  kel_vc_GlRenderer_destroy(&r);
  kel_vc_GlContext_destroy(&gl);
  kel_com_Image_destroy(&view);
  kel_com_Image_destroy(&reduced);
}
BENCHMARK(BM_PoleGpuPasses)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
