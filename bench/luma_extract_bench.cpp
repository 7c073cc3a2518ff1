// Luma extraction of a full-HD NV21 frame at steps 1 and 2, the reductions
// registration asks for, against a memcpy of the luma plane.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/base/mem.h"
#include "common/image/format_kernels.h"

namespace {

constexpr int kW = 1920, kH = 1080;

void BM_ExtractLumaNv21(benchmark::State& state) {
  const int step = static_cast<int>(state.range(0));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_Image src, dst;
  kel_com_Image_init(&src, &ctx);
  kel_com_Image_init(&dst, &ctx);
  if (kel_com_Image_configure(&src, kW, kH, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR) != KEL_COM_OK) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) src.plane[0][y * src.stride[0] + x] = static_cast<uint8_t>(x * 7 + y * 3);
  const kel_com_Rect rect{0, 0, kW, kH};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_com_Image_extractLuma(&dst, &src, &rect, step));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW / step} * (kH / step));
  kel_com_Image_destroy(&src);
  kel_com_Image_destroy(&dst);
}
BENCHMARK(BM_ExtractLumaNv21)->Arg(1)->Arg(2);

void BM_MemcpyLumaPlane(benchmark::State& state) {
  std::vector<uint8_t> src(size_t{kW} * kH, 0x3C), dst(size_t{kW} * kH, 0);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_MemcpyLumaPlane);

}  // namespace
