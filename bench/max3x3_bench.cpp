// The 3x3 maximum and minimum filters on a full-HD plane: the seam masks' case
// (UINT8 in place), out of place, and the wider sample types, on the caller's
// thread and in bands on a pool of four workers; beside them the separable
// 3x3 maximum and minimum and the separable 5x5 maximum.
#include <benchmark/benchmark.h>

#include <string.h>

#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/filter/max3x3.h"
#include "common/filter/min3x3.h"
#include "common/filter/separable_rank.h"
#include "common/image/image_ops.h"

namespace {

constexpr int kW = 1920, kH = 1080;

typedef kel_com_Status (*FilterFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
const FilterFn kFilters[] = {kel_com_ImageOps_max3x3, kel_com_ImageOps_min3x3, kel_com_ImageOps_max3x3Separable,
                             kel_com_ImageOps_min3x3Separable, kel_com_ImageOps_max5x5Separable};
enum { kMax, kMin, kMaxSeparable, kMinSeparable, kMax5x5Separable };

// Args: filter, format, in place (1) or not, pool workers (0: no pool).
void BM_Rank(benchmark::State& state) {
  const FilterFn filter = kFilters[state.range(0)];
  const auto format = static_cast<kel_com_PixelFormat>(state.range(1));
  const bool inPlace = state.range(2) != 0;
  const int workers = static_cast<int>(state.range(3));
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
    benchmark::DoNotOptimize(filter(&ops, inPlace ? &src : &dst, &src));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  kel_com_Image_destroy(&src);
  kel_com_Image_destroy(&dst);
  kel_com_ThreadPool_destroy(&pool);
}

BENCHMARK(BM_Rank)
    ->Args({kMax, KEL_COM_PF_UINT8, 1, 0})
    ->Args({kMax, KEL_COM_PF_UINT8, 1, 4})
    ->Args({kMax, KEL_COM_PF_UINT8, 0, 0})
    ->Args({kMax, KEL_COM_PF_RGB888, 0, 0})
    ->Args({kMax, KEL_COM_PF_UINT16, 0, 0})
    ->Args({kMax, KEL_COM_PF_FLOAT, 0, 0})
    ->Args({kMax, KEL_COM_PF_YUV422_YUYV, 1, 0})
    ->Args({kMin, KEL_COM_PF_UINT8, 1, 0})
    ->Args({kMin, KEL_COM_PF_UINT8, 1, 4})
    ->Args({kMaxSeparable, KEL_COM_PF_UINT8, 0, 0})
    ->Args({kMaxSeparable, KEL_COM_PF_UINT8, 1, 4})
    ->Args({kMinSeparable, KEL_COM_PF_UINT8, 1, 0})
    ->Args({kMaxSeparable, KEL_COM_PF_FLOAT, 0, 0})
    ->Args({kMaxSeparable, KEL_COM_PF_FLOAT, 0, 4})
    ->Args({kMax5x5Separable, KEL_COM_PF_UINT8, 0, 0})
    ->Args({kMax5x5Separable, KEL_COM_PF_FLOAT, 0, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
