// kel_com_Image_copy of full-size semi-planar 4:2:0 frames against a plain
// memcpy of the same bytes: the copy should cost no more than the memcpy.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"

namespace {

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080});
  b->Args({4000, 3000});
}

int64_t Nv12Bytes(int w, int h) {
  return kel_com_PixelFormat_getSize(w, h, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_SIZE_TOTAL);
}

void BM_ImageCopyNv12(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_Image src, dst;
  kel_com_Image_init(&src, &ctx);
  kel_com_Image_init(&dst, &ctx);
  if (kel_com_Image_configure(&src, w, h, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR) != KEL_COM_OK ||
      kel_com_Image_configure(&dst, w, h, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR) != KEL_COM_OK) {
    state.SkipWithError("allocation failed");
    return;
  }
  memset(src.plane[0], 0x3C, Nv12Bytes(w, h));
  memset(dst.plane[0], 0, Nv12Bytes(w, h));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_com_Image_copy(&dst, &src));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Nv12Bytes(w, h));
  kel_com_Image_destroy(&src);
  kel_com_Image_destroy(&dst);
}
BENCHMARK(BM_ImageCopyNv12)->Apply(Sizes);

void BM_MemcpyNv12Bytes(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = static_cast<size_t>(Nv12Bytes(w, h));
  std::vector<uint8_t> src(n, 0x3C), dst(n, 0);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_MemcpyNv12Bytes)->Apply(Sizes);

}  // namespace
