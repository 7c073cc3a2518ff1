// The global-solve variant of the dense aligner on a 1280x720 pair under a
// small perspective motion: estimateTransformImages (both pyramids, every
// level, a projective fit per level), serial and on 4 workers.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "engine/render/dense_align.h"

namespace {

using kel_bench::Ctx;

// The pair's width and height; the aligner is configured for the same size, so no cropping happens
// between the images and the solver.
constexpr int kW = 1280, kH = 720;

// Built once by the static in the benchmark, so both worker counts align the same bytes and the
// build stays outside timing.
struct Pair {
  cv::Mat ref, mov;
  Pair() {
    cv::Mat noise(kH, kW, CV_32F), warped;
    // A fixed seed makes the noise identical on every run.
    cv::theRNG().state = 11;
    cv::randu(noise, 0, 1);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    cv::normalize(noise, noise, 20, 235, cv::NORM_MINMAX);
    noise.convertTo(ref, CV_8U);
    const cv::Matx33d h(1.004, 0.003, 2.5, -0.003, 0.998, -1.5, 4e-6, -3e-6, 1.0);
    // Reflected borders keep the moved image textured up to its edges.
    cv::warpPerspective(ref, mov, cv::Mat(h), ref.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  }
};

void BM_EstimateTransformImages(benchmark::State& state) {
  static Pair pair;
  kel_bench::GreyView r(kW, kH, pair.ref.data), m(kW, kH, pair.mov.data);
  const int workers = static_cast<int>(state.range(0));
  // An argument of 1 leaves w empty, so scheduler and pool stay null and the solve runs serially.
  std::unique_ptr<kel_bench::Workers> w(workers > 1 ? new kel_bench::Workers(workers) : nullptr);
  kel_vc_DenseAlign da;
  kel_vc_DenseAlign_init(&da, Ctx());
  da.scheduler = w ? w->sched.get() : nullptr;
  da.pool = w ? &w->pool : nullptr;
  da.solverType = 2;
  kel_vc_DenseAlign_configure(&da, kW, kH, nullptr, 2);
  kel_vc_Transform t;
  // Each iteration overwrites t with its fit.
  for (auto _ : state) benchmark::DoNotOptimize(kel_vc_DenseAlign_estimateTransformImages(&da, &t, &r.img, &m.img));
  kel_vc_DenseAlign_destroy(&da);
}
BENCHMARK(BM_EstimateTransformImages)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
