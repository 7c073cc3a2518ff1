// The multi-image aligner: one run per image of a 640 x 480 sequence with a
// known motion, windows of 4 and 16, the affine (6) and homography (8) types,
// in the caller and on a 2-thread scheduler; the 2:1 half kernel on a
// 1920 x 1080 plane beside OpenCV's INTER_AREA resize; and tracking 256
// features with a search radius of 3 and 7 x 7 patches.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

#include "common/base/task.h"
#include "engine/alignkit/downscale.h"
#include "engine/alignkit/multi_aligner.h"
#include "engine/alignkit/patch_tracker.h"
#include "tests/engine/alignkit/aligner_scene.h"

namespace {

using namespace kel_test;

struct Ctx {
  kel_com_MemCtx m;
  Ctx() { kel_com_MemCtx_init(&m, nullptr, 0); }
  ~Ctx() { kel_com_MemCtx_destroy(&m); }
};

const Sequence& sequence() {
  static const Sequence s = [] {
    std::vector<M3> t;
    for (int k = 0; k < 24; ++k) {
      const double c = std::cos(0.004 * k), sn = std::sin(0.004 * k);
      const M3 A = {c, -sn, 0, sn, c, 0, 0, 0, 1};
      t.push_back(mul(translation(320 + 2.3 * k, 240 - 1.1 * k), mul(A, translation(-320, -240))));
    }
    return makeSequence(640, 480, t);
  }();
  return s;
}

// Arguments: window n, model type, threads (0: no scheduler).
void BM_AlignerRun(benchmark::State& state) {
  Ctx ctx;
  const int n = (int)state.range(0), type = (int)state.range(1), threads = (int)state.range(2);
  std::unique_ptr<kel_com_TaskScheduler> sched;
  if (threads > 0) {
    sched.reset(new kel_com_TaskScheduler);
    kel_com_TaskScheduler_init(sched.get(), &ctx.m);
    sched->settings.threads = threads;
    kel_com_TaskScheduler_start(sched.get());
  }
  kel_vc_MultiAligner a;
  kel_vc_MultiAligner_init(&a, &ctx.m);
  kel_vc_MultiAligner_setModelType(&a, type);
  kel_vc_MultiAligner_setScheduler(&a, sched.get());
  if (kel_vc_MultiAligner_setup(&a, 640, 480, n) != 0) state.SkipWithError("setup failed");
  const Sequence& s = sequence();
  std::vector<kel_com_Image> frames;
  for (const cv::Mat& f : s.frames) frames.push_back(greyFrame(f));
  size_t k = 0;
  for (auto _ : state) {
    if (kel_vc_MultiAligner_run(&a, &frames[k % frames.size()]) != 0) state.SkipWithError("run failed");
    ++k;
  }
  kel_vc_MultiAligner_reset(&a);
  if (sched) kel_com_TaskScheduler_destroy(sched.get());
}
BENCHMARK(BM_AlignerRun)
    ->ArgNames({"n", "type", "threads"})
    ->Args({4, 6, 0})
    ->Args({4, 6, 2})
    ->Args({4, 8, 0})
    ->Args({4, 8, 2})
    ->Args({16, 6, 0})
    ->Args({16, 6, 2})
    ->Args({16, 8, 0})
    ->Args({16, 8, 2})
    ->Unit(benchmark::kMillisecond);

cv::Mat plane1080() {
  static const cv::Mat p = scenePicture(1920, 1080, 3);
  return p;
}

void BM_HalfKernel(benchmark::State& state) {
  const cv::Mat src = plane1080();
  cv::Mat dst(540, 960, CV_8U);
  const kel_com_Image s = greyFrame(src);
  kel_com_Image d = greyFrame(dst);
  const kel_com_Rect r = {0, 0, 1920, 1080};
  for (auto _ : state) {
    kel_vc_IntDownscale_run(&d, &s, 2, &r, nullptr);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_HalfKernel)->Unit(benchmark::kMicrosecond);

void BM_OpenCvResizeArea(benchmark::State& state) {
  const cv::Mat src = plane1080();
  cv::Mat dst;
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(960, 540), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_OpenCvResizeArea)->Unit(benchmark::kMicrosecond);

void BM_Track256(benchmark::State& state) {
  Ctx ctx;
  const cv::Mat a = scenePicture(640, 480, 9);
  cv::Mat b;
  const cv::Mat t = (cv::Mat_<double>(2, 3) << 1, 0, 1.4, 0, 1, -0.8);
  cv::warpAffine(a, b, t, a.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  kel_vc_AlignerSettings s{};
  s.searchRadius = 3;
  s.patchRadius = 3;
  s.subpixel = 1;
  s.featuresPerLevel = 256;
  kel_vc_TemplateSet set;
  kel_vc_TemplateSet_init(&set, &ctx.m);
  kel_vc_TemplateSet_setup(&set, &s);
  kel_vc_PatchTracker tr;
  kel_vc_PatchTracker_init(&tr, &ctx.m);
  kel_vc_PatchTracker_setup(&tr, &s);
  std::vector<kel_vc_Feature> items(256);
  const kel_com_Image ia = greyFrame(a), ib = greyFrame(b);
  for (int k = 0; k < 256; ++k) {
    items[k] = kel_vc_Feature{};
    items[k].x = (20 + (k % 16) * 37) << 15;
    items[k].y = (20 + (k / 16) * 27) << 15;
    kel_vc_PatchTemplate_extract(&set.templates[k], &ia, &items[k]);
  }
  kel_vc_PatchTracker_bindImage(&tr, &ib);
  for (auto _ : state) {
    for (int k = 0; k < 256; ++k) {
      items[k].reserved0[0] = items[k].x;
      items[k].reserved0[1] = items[k].y;
      kel_vc_PatchTracker_track(&tr, &set.templates[k], &items[k]);
    }
    benchmark::DoNotOptimize(items.data());
  }
  kel_vc_PatchTracker_destroy(&tr);
  kel_vc_TemplateSet_destroy(&set);
}
BENCHMARK(BM_Track256)->Unit(benchmark::kMicrosecond);

}  // namespace
