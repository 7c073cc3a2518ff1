// One transposing float pass of the long-kernel Gaussian over a 1280x720
// plane on one thread, scalar alone (arg 0) and with its vector interior
// (arg 1), at the dense aligner's radius 5 and the seam ramp's radius 101.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_ctx.h"
#include "common/filter/gauss_pass.h"
#include "common/image/image.h"

namespace {

void BM_GaussPassFloat(benchmark::State& state) {
  const bool vector = state.range(0) != 0;
  const int r = (int)state.range(1), w = 1280, h = 720;
  std::vector<float> taps(2 * r + 1, 1.0f / (2 * r + 1)), in((size_t)w * h), out((size_t)w * h);
  std::mt19937 rng(1);
  for (float& v : in) v = (float)(rng() % 256);
  kel_com_Image src, dst;
  kel_com_Image_init(&src, kel_bench::Ctx());
  kel_com_Image_init(&dst, kel_bench::Ctx());
  kel_com_Image_create(&src, w, h, in.data(), KEL_COM_PF_FLOAT);
  kel_com_Image_create(&dst, h, w, out.data(), KEL_COM_PF_FLOAT);
  kel_com_GaussPassJob job = {&dst, &src, r, &taps[r], 0, h};
  for (auto _ : state) {
    vector ? kel_com_GaussPass_float(&job) : kel_com_GaussPass_floatPlain(&job);
    benchmark::DoNotOptimize(out.data());
  }
  kel_com_Image_destroy(&src);
  kel_com_Image_destroy(&dst);
}
BENCHMARK(BM_GaussPassFloat)->ArgNames({"vector", "r"})->ArgsProduct({{0, 1}, {5, 101}})->Unit(benchmark::kMillisecond);

}  // namespace
