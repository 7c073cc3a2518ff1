// A burst of 8 NV12 frames of 4000 x 3000 through intake (registered on
// arrival), reference choice and merge on a pool of 4, the scheduler unset
// and set, beside OpenCV's warpPerspective plus accumulateWeighted over the
// same frames and transforms (a plain average: the ratio of the two).
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <random>
#include <vector>

#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "engine/merger/frame_intake.h"
#include "engine/merger/merge.h"
#include "engine/merger/merge_order.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000, kFrames = 8;

// Smoothed noise shifted by a few pixels per frame, with its own noise.
struct Burst {
  std::vector<cv::Mat> luma;
  std::vector<kel_com_Image> frames;
  Burst() {
    cv::Mat base(kH + 16, kW + 16, CV_8U);
    cv::randu(base, 0, 255);
    cv::GaussianBlur(base, base, cv::Size(0, 0), 10.0);
    cv::normalize(base, base, 0, 255, cv::NORM_MINMAX);
    for (int k = 0; k < kFrames; ++k) {
      cv::Mat nv(kH * 3 / 2, kW, CV_8U, cv::Scalar(128));
      base(cv::Rect(k % 4, k / 4, kW, kH)).copyTo(nv(cv::Rect(0, 0, kW, kH)));
      cv::Mat noise(kH, kW, CV_8S);
      cv::randn(noise, 0, 6);
      cv::Mat y = nv(cv::Rect(0, 0, kW, kH));
      cv::add(y, noise, y, cv::noArray(), CV_8U);
      luma.push_back(nv);
      kel_com_Image im;
      kel_com_Image_init(&im, nullptr);
      kel_com_ImagePlanes planes = {};
      planes.two.plane[0] = nv.data, planes.two.plane[1] = nv.data + kW * kH;
      planes.two.stride[0] = kW, planes.two.stride[1] = kW;
      kel_com_Image_configure(&im, kW, kH, &planes, KEL_COM_PF_YUV420_SEMIPLANAR);
      frames.push_back(im);
    }
  }
};

Burst& burst() {
  static Burst b;
  return b;
}

void BM_MergeBurst(benchmark::State& state) {
  Burst& b = burst();
  std::unique_ptr<kel_com_TaskScheduler> sched;
  if (state.range(0) != 0) {
    sched.reset(new kel_com_TaskScheduler);
    kel_com_TaskScheduler_init(sched.get(), nullptr);
    sched->settings.threads = 4;
    kel_com_TaskScheduler_start(sched.get());
  }
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, nullptr);
  kel_com_ThreadPool_start(&pool, 4, 8);
  std::unique_ptr<kel_vc_StillMerger> m(new kel_vc_StillMerger());
  kel_vc_StillMerger_init(m.get(), nullptr);
  kel_vc_StillMerger_setThreadPool(m.get(), &pool);
  m->scheduler = sched.get();
  kel_vc_StillMergerParams p;
  kel_vc_StillMergerParams_setDefaults(&p, kW, kH);
  p.scoreRatio = 0.0;
  for (auto _ : state) {
    kel_vc_StillMerger_start(m.get(), kW, kH, kFrames, &p);
    for (kel_com_Image& f : b.frames) kel_vc_StillMerger_addAndRegisterFrame(m.get(), &f);
    int32_t base = 0, order[kFrames];
    kel_vc_StillMerger_chooseReference(m.get(), &base);
    kel_vc_StillMerger_setReference(m.get(), base);
    kel_vc_StillMerger_getOrder(m.get(), order, nullptr);
    kel_vc_StillMerger_merge(m.get(), b.frames.data(), order, kFrames);
  }
  state.counters["merged"] = m->mergedCount;
  kel_vc_StillMerger_destroy(m.get());
  kel_com_ThreadPool_destroy(&pool);
  if (sched) kel_com_TaskScheduler_destroy(sched.get());
}
BENCHMARK(BM_MergeBurst)->ArgName("scheduler")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

void BM_OpenCvWarpAccumulate(benchmark::State& state) {
  Burst& b = burst();
  cv::setNumThreads(4);
  cv::Mat acc(kH, kW, CV_32F), warped;
  for (auto _ : state) {
    acc.setTo(0);
    for (int k = 0; k < kFrames; ++k) {
      const cv::Mat h = (cv::Mat_<double>(3, 3) << 1, 0, -(k % 4), 0, 1, -(k / 4), 0, 0, 1);
      cv::warpPerspective(b.luma[k](cv::Rect(0, 0, kW, kH)), warped, h, cv::Size(kW, kH));
      cv::accumulateWeighted(warped, acc, 1.0 / (k + 1));
    }
    benchmark::DoNotOptimize(acc.data);
  }
}
BENCHMARK(BM_OpenCvWarpAccumulate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
