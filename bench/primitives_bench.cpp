// Whole-image primitives on frame-sized images: the FLOAT multiply-accumulate
// and the 4:2:0 blend on the caller's thread and on a pool of 4, the INT32
// division, the colour distance, and the area-average reduction of a full-HD
// luma plane by 4.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/image/arith.h"
#include "common/image/blend.h"
#include "common/image/resize_area.h"

namespace {

struct Frame {
  Frame(int w, int h, kel_com_PixelFormat f) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&img, &ctx);
    kel_com_Image_create(&img, w, h, nullptr, f);
    std::mt19937 rng(w + h);
    const uint32_t bytes = kel_com_PixelFormat_getSize(w, h, f, KEL_COM_SIZE_TOTAL);
    for (uint32_t i = 0; i < bytes; ++i) img.plane[0][i] = static_cast<uint8_t>(rng() & 0x3f);
  }
  ~Frame() { kel_com_Image_destroy(&img); }
  kel_com_MemCtx ctx;
  kel_com_Image img;
};

struct Workers {
  explicit Workers(int threads) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_ImageOps_init(&ops, &ctx);
    if (threads > 0) {
      kel_com_ThreadPool_init(&pool, &ctx);
      kel_com_ThreadPool_start(&pool, threads, 64);
      ops.pool = &pool;
    }
  }
  ~Workers() {
    if (ops.pool) kel_com_ThreadPool_destroy(&pool);
  }
  kel_com_MemCtx ctx;
  kel_com_ThreadPool pool;
  kel_com_ImageOps ops;
};

void BM_MultiplyAccumulateFloat(benchmark::State& state) {
  Workers w(static_cast<int>(state.range(0)));
  Frame a(1280, 720, KEL_COM_PF_FLOAT), b(1280, 720, KEL_COM_PF_FLOAT), d(1280, 720, KEL_COM_PF_FLOAT);
  for (auto _ : state) kel_com_ImageOps_multiplyAccumulate(&w.ops, &d.img, &a.img, &b.img);
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_MultiplyAccumulateFloat)->Arg(0)->Arg(4)->UseRealTime();

// INT32 division of a full-HD plane on the caller's thread: dividends over
// the whole range, divisors of every size with zeros and -1 among them.
void BM_DivideInt32(benchmark::State& state) {
  Workers w(0);
  Frame a(1920, 1080, KEL_COM_PF_INT32), b(1920, 1080, KEL_COM_PF_INT32), d(1920, 1080, KEL_COM_PF_INT32);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < 1080; ++y)
    for (int32_t x = 0; x < 1920; ++x) {
      const int32_t va = static_cast<int32_t>(rng());
      const int32_t vb = rng() % 16 == 0 ? static_cast<int32_t>(rng() % 2) - 1 : static_cast<int32_t>(rng()) >> (rng() % 31);
      memcpy(a.img.plane[0] + static_cast<size_t>(y) * a.img.stride[0] + 4 * x, &va, 4);
      memcpy(b.img.plane[0] + static_cast<size_t>(y) * b.img.stride[0] + 4 * x, &vb, 4);
    }
  for (auto _ : state) kel_com_ImageOps_divide(&w.ops, &d.img, &a.img, &b.img);
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_DivideInt32)->UseRealTime();

void BM_BlendYuv420(benchmark::State& state) {
  Workers w(static_cast<int>(state.range(0)));
  Frame a(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR), b(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR),
      d(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR), wt(1280, 720, KEL_COM_PF_UINT8);
  for (auto _ : state) kel_com_ImageOps_blend(&w.ops, &d.img, &a.img, &b.img, &wt.img);
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_BlendYuv420)->Arg(0)->Arg(4)->UseRealTime();

void BM_ColourDistance(benchmark::State& state) {
  Workers w(static_cast<int>(state.range(0)));
  Frame a(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR), b(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR),
      d(1280, 720, KEL_COM_PF_UINT8);
  for (auto _ : state) kel_com_ImageOps_absDiff(&w.ops, &d.img, &a.img, &b.img);
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_ColourDistance)->Arg(0)->Arg(4)->UseRealTime();

void BM_ResizeAreaLumaBy4(benchmark::State& state) {
  Workers w(static_cast<int>(state.range(0)));
  Frame s(1920, 1080, KEL_COM_PF_UINT8), d(480, 270, KEL_COM_PF_UINT8);
  for (auto _ : state) kel_com_ImageOps_resizeArea(&w.ops, &d.img, &s.img);
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_ResizeAreaLumaBy4)->Arg(0)->Arg(4)->UseRealTime();

}  // namespace
