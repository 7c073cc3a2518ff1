// The 3x3 maximum filter on a full-HD plane: the seam masks' case (UINT8 in
// place), out of place, and the wider sample types, on the caller's thread and
// in bands on a pool of four workers.
#include <benchmark/benchmark.h>

#include <string.h>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/max3x3.h"
#include "common/image/image_ops.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Args: format, in place (1) or not, pool workers (0: no pool).
void BM_Max3x3(benchmark::State& state) {
  const auto format = static_cast<kel_com_PixelFormat>(state.range(0));
  const bool inPlace = state.range(1) != 0;
  const int workers = static_cast<int>(state.range(2));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  if (workers > 0) {
    pool.threads = workers;
    if (kel_com_ThreadPool_start(&pool, workers, workers) != KEL_COM_OK) {
      state.SkipWithError("pool did not start");
      return;
    }
    ops.pool = &pool;
  }
  kel_com_Image src, dst;
  kel_com_Image_init(&src, &ctx);
  kel_com_Image_init(&dst, &ctx);
  if (kel_com_Image_create(&src, kW, kH, nullptr, format) != KEL_COM_OK ||
      kel_com_Image_create(&dst, kW, kH, nullptr, format) != KEL_COM_OK) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (int r = 0; r < kH; ++r)
    for (int i = 0; i < src.stride[0]; ++i) src.plane[0][r * src.stride[0] + i] = static_cast<uint8_t>((r * 7 + i * 13) >> 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_com_ImageOps_max3x3(&ops, inPlace ? &src : &dst, &src));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  kel_com_Image_destroy(&src);
  kel_com_Image_destroy(&dst);
  kel_com_ThreadPool_destroy(&pool);
}

BENCHMARK(BM_Max3x3)
    ->Args({KEL_COM_PF_UINT8, 1, 0})
    ->Args({KEL_COM_PF_UINT8, 1, 4})
    ->Args({KEL_COM_PF_UINT8, 0, 0})
    ->Args({KEL_COM_PF_RGB888, 0, 0})
    ->Args({KEL_COM_PF_UINT16, 0, 0})
    ->Args({KEL_COM_PF_FLOAT, 0, 0})
    ->Args({KEL_COM_PF_YUV422_YUYV, 1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
