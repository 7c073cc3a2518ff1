// The per-frame reduction of an attached frame to the engine's work image:
// NV12 1920x1080 -> 240x135 and 4000x3000 -> 500x375 (shrink 8), on a pool
// of the engine's shape (four workers pinned to CPUs 4 to 7, the caller not
// joining, started with (64, 64): 64 bands) and without a pool; and the 4:2:0 -> RGBA conversion
// of a full frame on the same pool.
#include <benchmark/benchmark.h>

#include <string.h>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/image/convert.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"

namespace {

struct Frames {
  kel_com_MemCtx ctx;
  kel_com_Image src, dst;
  kel_com_ThreadPool pool;
  bool withPool;

  Frames(int sw, int sh, int dw, int dh, kel_com_PixelFormat dstFormat, bool usePool) : withPool(usePool) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&src, &ctx);
    kel_com_Image_init(&dst, &ctx);
    kel_com_Image_configure(&src, sw, sh, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR);
    kel_com_Image_configure(&dst, dw, dh, nullptr, dstFormat);
    const uint32_t bytes = kel_com_PixelFormat_getSize(sw, sh, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_SIZE_TOTAL);
    for (uint32_t i = 0; i < bytes; ++i) src.plane[0][i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    // Touch the destination once, so no iteration pays for its first page faults.
    memset(dst.plane[0], 0, kel_com_PixelFormat_getSize(dw, dh, dstFormat, KEL_COM_SIZE_TOTAL));
    kel_com_ThreadPool_init(&pool, &ctx);
    if (withPool) {
      // The engine's main pool: one worker per CPU of the default mask 0xF0
      // (CPUs 4 to 7), each pinned to its own CPU, the caller not joining.
      pool.threads = 4;
      pool.callerJoins = 0;
      pool.affinity = 1;
      pool.cpuMask = 0xF0;
      kel_com_ThreadPool_start(&pool, 64, 64);
    }
  }
  ~Frames() {
    kel_com_ThreadPool_destroy(&pool);
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&dst);
  }
  void ops(kel_com_ImageOps* o) {
    kel_com_ImageOps_init(o, &ctx);
    if (withPool) kel_com_ImageOps_setThreadPool(o, &pool);
  }
};

void Sizes(benchmark::internal::Benchmark* b) {
  for (int pool : {0, 1}) {
    b->Args({1920, 1080, pool});
    b->Args({4000, 3000, pool});
  }
  b->ArgNames({"w", "h", "pool"});
  b->UseRealTime();
}

void BM_ResizeNv12Shrink8(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Frames f(w, h, w / 8, h / 8, KEL_COM_PF_YUV420_SEMIPLANAR, state.range(2) != 0);
  kel_com_ImageOps ops;
  f.ops(&ops);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_com_ImageOps_resize(&ops, &f.dst, &f.src));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResizeNv12Shrink8)->Apply(Sizes);

void BM_ConvertNv12ToRgba(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Frames f(w, h, w, h, KEL_COM_PF_RGBA8888, state.range(2) != 0);
  kel_com_ImageOps ops;
  f.ops(&ops);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_com_ImageOps_convert(&ops, &f.dst, &f.src));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 4);
}
BENCHMARK(BM_ConvertNv12ToRgba)->Apply(Sizes);

}  // namespace
