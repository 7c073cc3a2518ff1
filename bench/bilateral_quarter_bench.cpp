// The quarter bilateral filter's expansion job over the interior rows of a
// 1920x1080 plane on one thread, plain (arg 0) and with its vector groups of
// four rows (arg 1), one level per iteration; and the whole quarter filter
// at 1080p on the caller's thread. No library computes this expansion (a
// hat-weighted accumulation of a bilinear quarter-size image at these
// offsets), so there is no peer row.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_ctx.h"
#include "common/filter/bilateral.h"
#include "common/filter/bilateral_quarter_vec.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

namespace {

constexpr int kW = 1920, kH = 1080, kQw = (kW + 3) / 4, kQh = (kH + 3) / 4;

struct FloatImage {
  std::vector<float> px;
  kel_com_Image img;
  FloatImage(int w, int h, std::mt19937& rng, float scale) : px(static_cast<size_t>(w) * h) {
    for (float& v : px) v = static_cast<float>(rng() % 100000) * scale;
    kel_com_Image_init(&img, kel_bench::Ctx());
    kel_com_Image_create(&img, w, h, px.data(), KEL_COM_PF_FLOAT);
  }
  ~FloatImage() { kel_com_Image_destroy(&img); }
};

void BM_BilateralQuarterExpand(benchmark::State& state) {
  const bool vector = state.range(0) != 0;
  std::mt19937 rng(7);
  FloatImage N(kW, kH, rng, 0.001f), D(kW, kH, rng, 0.001f), Q1(kQw, kQh, rng, 0.37f), Q2(kQw, kQh, rng, 0.01f);
  std::vector<uint8_t> g(static_cast<size_t>(kW) * kH);
  for (uint8_t& v : g) v = static_cast<uint8_t>(rng() >> 24);
  kel_bench::GreyView guide(kW, kH, g.data());
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, kel_bench::Ctx());
  int level = 0;
  for (auto _ : state) {
    kel_com_BilateralQuarterExpand job = {&ops,  &N.img, &D.img, &Q1.img, &Q2.img, &guide.img, static_cast<uint8_t>(level),
                                          42, 0,      2,      kW,      kH - 2};
    vector ? kel_com_BilateralQuarter_expandJob(&job) : kel_com_bilateral::expandPlain(&job);
    benchmark::DoNotOptimize(N.px.data());
    level = (level + 42) % 294;
  }
  kel_com_ImageOps_destroy(&ops);
  state.SetItemsProcessed(state.iterations() * kW * (kH - 4));
}
BENCHMARK(BM_BilateralQuarterExpand)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BilateralQuarter1080p(benchmark::State& state) {
  std::mt19937 rng(9);
  std::vector<uint8_t> s(static_cast<size_t>(kW) * kH), d(s.size());
  for (uint8_t& v : s) v = static_cast<uint8_t>(rng() >> 24);
  kel_bench::GreyView src(kW, kH, s.data()), dst(kW, kH, d.data());
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, kel_bench::Ctx());
  for (auto _ : state) {
    kel_com_ImageOps_bilateralLevelsQuarter(&ops, &dst.img, &src.img, &src.img, 3000, 20.0);
    benchmark::DoNotOptimize(d.data());
  }
  kel_com_ImageOps_destroy(&ops);
}
BENCHMARK(BM_BilateralQuarter1080p)->Unit(benchmark::kMillisecond);

}  // namespace
