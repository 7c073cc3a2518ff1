// Seam flow and dense aligner beside OpenCV: the seam refinement of one
// 512x384 region (serial and on 4 workers) against DpSeamFinder on the same
// pair, the loop-closure run of a 1200x2400 reference against a 12000x2400
// image (pyramid builds timed apart) against DIS optical flow, and the run as
// the closure of a 1280x720 sweep makes it, fresh each time; and the per-cell
// row kernels alone.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/resource.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench/bench_ctx.h"
#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "engine/render/dense_align.h"
#include "engine/render/seam_flow.h"

namespace {

using kel_bench::Ctx;

cv::Mat Texture(int w, int h, double shift) {
  cv::Mat noise(h + 16, w + 16, CV_32F);
  cv::theRNG().state = 7;
  cv::randu(noise, 0, 1);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
  cv::normalize(noise, noise, 20, 235, cv::NORM_MINMAX);
  cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, shift, 0, 1, -shift), moved, out;
  cv::warpAffine(noise, moved, m, noise.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  moved(cv::Rect(8, 8, w, h)).convertTo(out, CV_8U);
  return out;
}

// An engine image that borrows a matrix's bytes.
struct View {
  kel_com_Image img;
  explicit View(cv::Mat& m) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, m.cols, m.rows, m.data, KEL_COM_PF_UINT8);
  }
  ~View() { kel_com_Image_destroy(&img); }
};

using kel_bench::Workers;

void BM_SeamFlow(benchmark::State& state) {
  const int w = 512, h = 384, workers = static_cast<int>(state.range(0));
  cv::Mat canvas = Texture(w, h, 0), frame = Texture(w, h, 0.6), mask(h, w, CV_8U);
  View c(canvas), f(frame), m(mask);
  std::unique_ptr<Workers> pool(workers > 1 ? new Workers(workers) : nullptr);
  kel_com_Image path;
  kel_com_Image_init(&path, Ctx());
  for (auto _ : state) {
    kel_vc_SeamFlow sf;
    kel_vc_SeamFlow_init(&sf, Ctx());
    sf.scheduler = pool ? pool->sched.get() : nullptr;
    sf.pool = pool ? &pool->pool : nullptr;
    sf.direction = 6;
    sf.seamPath = &path;
    sf.p1x = 240;
    sf.p1y = 0;
    sf.p2x = 270;
    sf.p2y = h;
    kel_vc_SeamFlow_configure(&sf, w, h, nullptr, 2);
    kel_vc_FlowGrid grid;
    kel_vc_FlowGrid_init(&grid, Ctx());
    kel_vc_FlowGrid_create(&grid, w / 8 + 1, h / 8 + 1);
    benchmark::DoNotOptimize(kel_vc_SeamFlow_compute(&sf, &grid, &m.img, &c.img, &f.img));
    kel_vc_FlowGrid_destroy(&grid);
    kel_vc_SeamFlow_destroy(&sf);
  }
  kel_com_Image_destroy(&path);
}
BENCHMARK(BM_SeamFlow)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvDpSeamFinder(benchmark::State& state) {
  const int w = 512, h = 384;
  cv::Mat a, b;
  cv::cvtColor(Texture(w, h, 0), a, cv::COLOR_GRAY2BGR);
  cv::cvtColor(Texture(w, h, 0.6), b, cv::COLOR_GRAY2BGR);
  a.convertTo(a, CV_32FC3);
  b.convertTo(b, CV_32FC3);
  for (auto _ : state) {
    std::vector<cv::UMat> images{a.getUMat(cv::ACCESS_READ), b.getUMat(cv::ACCESS_READ)};
    std::vector<cv::UMat> masks{cv::UMat(h, w, CV_8U, cv::Scalar(255)), cv::UMat(h, w, CV_8U, cv::Scalar(255))};
    std::vector<cv::Point> corners{cv::Point(0, 0), cv::Point(w / 4, 0)};
    cv::detail::DpSeamFinder finder(cv::detail::DpSeamFinder::COLOR);
    finder.find(images, corners, masks);
    benchmark::DoNotOptimize(masks[0]);
  }
}
BENCHMARK(BM_OpenCvDpSeamFinder)->Unit(benchmark::kMillisecond)->UseRealTime();

struct DensePair {
  cv::Mat ref, mov;
  DensePair() {
    ref = Texture(1200, 2400, 0);
    mov = Texture(12000, 2400, 0.4);
  }
};
DensePair& Pair() {
  static DensePair p;
  return p;
}

// An aligner configured as the loop closure configures it, on 4 workers.
struct LoopAligner {
  Workers workers{4};
  kel_vc_DenseAlign da;
  LoopAligner() {
    kel_vc_DenseAlign_init(&da, Ctx());
    da.scheduler = workers.sched.get();
    da.pool = &workers.pool;
    kel_vc_DenseAlign_configure(&da, 1200, 2400, nullptr, 2);
  }
  ~LoopAligner() { kel_vc_DenseAlign_destroy(&da); }
};

void BM_DensePyramids(benchmark::State& state) {
  View r(Pair().ref), m(Pair().mov);
  LoopAligner a;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_vc_DenseAlign_setFirstImage(&a.da, &r.img));
    benchmark::DoNotOptimize(kel_vc_DenseAlign_setSecondImage(&a.da, &m.img));
  }
}
BENCHMARK(BM_DensePyramids)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_DenseRun(benchmark::State& state) {
  View r(Pair().ref), m(Pair().mov);
  LoopAligner a;
  const kel_vc_Transform id = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  for (auto _ : state) {
    kel_vc_FlowGrid grid;
    kel_vc_FlowGrid_init(&grid, Ctx());
    kel_vc_FlowGrid_create(&grid, 1200 / 64 + 1, 2400 / 64 + 1);
    benchmark::DoNotOptimize(kel_vc_DenseAlign_run(&a.da, &grid, &r.img, &m.img, &id));
    kel_vc_FlowGrid_destroy(&grid);
  }
}
BENCHMARK(BM_DenseRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The loop closure's call as it comes at the end of a 1280x720 360-degree
// sweep: a fresh aligner each time, a 1280x1024 strip of a semi-planar canvas
// against a 9664-wide end region of the same canvas, on 8 and on 2 workers.
// Page faults per run are a counter: a closure runs once, so its first
// touches of fresh memory are part of its cost.
void BM_ClosureRun(benchmark::State& state) {
  constexpr int kStrip = 1280, kRegion = 9664, kRows = 1024, kGap = 400;
  static kel_com_Image canvas;
  static bool made = false;
  if (!made) {
    const cv::Mat luma = Texture(kStrip + kGap + kRegion, kRows, 0);
    kel_com_Image_init(&canvas, Ctx());
    kel_com_Image_create(&canvas, luma.cols, kRows, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    for (int y = 0; y < kRows; ++y) memcpy(canvas.plane[0] + static_cast<size_t>(y) * canvas.stride[0], luma.ptr(y), luma.cols);
    memset(canvas.plane[1], 128, static_cast<size_t>(canvas.stride[1]) * (kRows / 2));
    made = true;
  }
  kel_com_Image ref, mov;
  kel_com_Image_init(&ref, Ctx());
  kel_com_Image_init(&mov, Ctx());
  kel_com_Image_viewRect(&ref, &canvas, 0, 0, kStrip, kRows);
  kel_com_Image_viewRect(&mov, &canvas, kStrip + kGap, 0, kRegion, kRows);
  Workers workers(static_cast<int>(state.range(0)));
  // The strip lies a fifth of the way into the region, a little off the
  // texture's own place, so that the flow has something to find.
  const kel_vc_Transform hom = {{1, 0, 1933.6, 0, 1, 0.4, 0, 0, 1}, {0, 0, 0}};
  double faults = 0;
  for (auto _ : state) {
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    kel_vc_DenseAlign da;
    kel_vc_DenseAlign_init(&da, Ctx());
    da.scheduler = workers.sched.get();
    da.pool = &workers.pool;
    kel_vc_DenseAlign_configure(&da, kStrip, kRows, nullptr, 2);
    kel_vc_FlowGrid grid;
    kel_vc_FlowGrid_init(&grid, Ctx());
    kel_vc_FlowGrid_create(&grid, kStrip / 64 + 1, kRows / 64 + 1);
    if (kel_vc_DenseAlign_run(&da, &grid, &ref, &mov, &hom) != KEL_COM_OK) state.SkipWithError("run failed");
    kel_vc_FlowGrid_destroy(&grid);
    kel_vc_DenseAlign_destroy(&da);
    getrusage(RUSAGE_SELF, &after);
    faults += static_cast<double>(after.ru_minflt - before.ru_minflt);
  }
  state.counters["page_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  kel_com_Image_destroy(&ref);
  kel_com_Image_destroy(&mov);
}
BENCHMARK(BM_ClosureRun)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-cell row kernels alone, single-threaded, over every cell row of a
// 1024x1024 level crop: 0 the tensor sums, 1 the mismatch sums, 2 the
// matching error (its rows mostly in the grouped form). Cells per second.
void BM_DenseCellKernel(benchmark::State& state) {
  constexpr int kSide = 1024, kCells = (kSide - 4) >> 2;
  static cv::Mat a = Texture(kSide, kSide, 0), b = Texture(kSide, kSide, 0.6);
  View A(a), B(b);
  kel_com_Image T, P, F, E;
  for (kel_com_Image* img : {&T, &P, &F, &E}) kel_com_Image_init(img, Ctx());
  kel_com_Image_create(&T, 3 * kCells, kCells, nullptr, KEL_COM_PF_INT32);
  kel_com_Image_create(&P, 2 * kCells, kCells, nullptr, KEL_COM_PF_INT32);
  kel_com_Image_create(&F, kCells, kCells, nullptr, KEL_COM_PF_UINT88);
  kel_com_Image_create(&E, kCells, kCells, nullptr, KEL_COM_PF_UINT8);
  for (int y = 0; y < kCells; ++y)
    for (int x = 0; x < 2 * kCells; ++x) F.plane[0][static_cast<size_t>(y) * F.stride[0] + x] = static_cast<uint8_t>(118 + (x * 7 + y) % 21);
  kel_vc_DenseTensorArgs ta = {&T, &A.img};
  kel_vc_DenseMismatchArgs ma = {&P, &A.img, &B.img};
  kel_vc_DenseErrorArgs ea = {&E, &A.img, &B.img, &F, 16};
  const int kernel = static_cast<int>(state.range(0));
  for (auto _ : state)
    for (int j = 0; j < kCells; ++j) {
      if (kernel == 0) kel_vc_DenseAlign_tensorRow(&ta, j, nullptr);
      if (kernel == 1) kel_vc_DenseAlign_mismatchRow(&ma, j, nullptr);
      if (kernel == 2) kel_vc_DenseAlign_errorRow(&ea, j, nullptr);
    }
  state.SetItemsProcessed(state.iterations() * kCells * kCells);
  for (kel_com_Image* img : {&T, &P, &F, &E}) kel_com_Image_destroy(img);
}
BENCHMARK(BM_DenseCellKernel)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_OpenCvDisUltrafast(benchmark::State& state) {
  cv::Mat mov = Pair().mov(cv::Rect(0, 0, 1200, 2400)).clone(), flow;
  cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  for (auto _ : state) {
    dis->calc(Pair().ref, mov, flow);
    benchmark::DoNotOptimize(flow.data);
  }
}
BENCHMARK(BM_OpenCvDisUltrafast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
