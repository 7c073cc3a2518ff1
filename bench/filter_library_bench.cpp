// The remaining filters of the library beside their nearest peers: the 4x box
// reduction of a 4000x3000 plane and the 2x enlargement of 2000x1500 beside
// libyuv's scaler; self-guided smoothing at scale 2 and the luma-guided
// chroma filter at scale 2 on a 4000x3000 semi-planar frame on 1 and 4
// workers; the bilateral level filter and the guided histogram smoother on
// 1920x1080 beside OpenCV's bilateralFilter (d 9). Each peer's time per
// iteration is reported as the counter "peer_ms" for the ratio, except for
// the bilateral level filter on 4 workers, timed as often as the peer on 4
// threads, with "ratio" ours over the peer. The two smoothers
// also run single-threaded beside the same peer on one thread, alternating
// within each iteration, with "ratio" ours over the peer, as do the float box
// sums and the 3x3 mean, sharpening and Laplacian beside their nearest
// OpenCV filters.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/peer_compare.h"
#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/filter/bilateral.h"
#include "common/filter/box_sum.h"
#include "common/filter/chroma_guided.h"
#include "common/filter/gauss_small.h"
#include "common/filter/hist_smooth.h"
#include "common/filter/laplacian3x3.h"
#include "common/filter/resample.h"
#include "common/filter/self_guided.h"
#include "common/filter/sharpen3x3.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

#ifdef KEL_BENCH_LIBYUV
#include <libyuv/scale.h>
#endif
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

struct Images {
  kel_com_MemCtx ctx;
  Images() { kel_com_MemCtx_init(&ctx, nullptr, 0); }
  kel_com_Image* make(int w, int h, kel_com_PixelFormat f) {
    imgs.emplace_back(new kel_com_Image);
    kel_com_Image* img = imgs.back().get();
    kel_com_Image_init(img, &ctx);
    kel_com_Image_create(img, w, h, nullptr, f);
    for (int p = 0; p < 3; ++p) {
      if (img->plane[p] == nullptr) continue;
      const int rows = p == 0 ? h : (h + 1) / 2;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < img->stride[p]; ++x) {
          const uint32_t v = (uint32_t)(y * 7919 + x) * 2654435761u;
          img->plane[p][(size_t)y * img->stride[p] + x] = (uint8_t)(60 + (x / 40 % 2) * 90 + (v >> 28));
        }
    }
    return img;
  }
  ~Images() {
    for (auto& i : imgs) kel_com_Image_destroy(i.get());
  }
  std::vector<std::unique_ptr<kel_com_Image>> imgs;
};

struct Workers {
  std::unique_ptr<kel_com_TaskScheduler> sched;
  kel_com_ThreadPool pool;
  Workers(kel_com_MemCtx* ctx, int n) : sched(new kel_com_TaskScheduler) {
    kel_com_TaskScheduler_init(sched.get(), ctx);
    sched->settings.threads = n;
    kel_com_TaskScheduler_start(sched.get());
    kel_com_ThreadPool_init(&pool, ctx);
    pool.threads = n;
    pool.callerJoins = 0;
    kel_com_ThreadPool_start(&pool, n, 2 * n);
  }
  ~Workers() {
    kel_com_ThreadPool_destroy(&pool);
    kel_com_TaskScheduler_destroy(sched.get());
  }
};

template <typename F>
double millis(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Quarter4000x3000(benchmark::State& state) {
  Images im;
  kel_com_Image* src = im.make(4000, 3000, KEL_COM_PF_UINT8);
  kel_com_Image* dst = im.make(1000, 750, KEL_COM_PF_UINT8);
  double peer = 0;
  for (auto _ : state) kel_com_Resample_quarter(nullptr, dst, src);
#ifdef KEL_BENCH_LIBYUV
  peer = millis([&] {
    libyuv::ScalePlane(src->plane[0], src->stride[0], 4000, 3000, dst->plane[0], dst->stride[0], 1000, 750,
                       libyuv::kFilterBox);
  });
#endif
  state.counters["peer_ms"] = peer;
}
BENCHMARK(BM_Quarter4000x3000)->Unit(benchmark::kMillisecond);

void BM_Expand2x2000x1500(benchmark::State& state) {
  Images im;
  kel_com_Image* src = im.make(2000, 1500, KEL_COM_PF_UINT8);
  kel_com_Image* dst = im.make(4000, 3000, KEL_COM_PF_UINT8);
  double peer = 0;
  for (auto _ : state) kel_com_Resample_expand(&im.ctx, nullptr, nullptr, dst, src);
#ifdef KEL_BENCH_LIBYUV
  peer = millis([&] {
    libyuv::ScalePlane(src->plane[0], src->stride[0], 2000, 1500, dst->plane[0], dst->stride[0], 4000, 3000,
                       libyuv::kFilterBilinear);
  });
#endif
  state.counters["peer_ms"] = peer;
}
BENCHMARK(BM_Expand2x2000x1500)->Unit(benchmark::kMillisecond);

void BM_SelfGuidedScale2(benchmark::State& state) {
  Images im;
  Workers w(&im.ctx, (int)state.range(0));
  kel_com_Image* frame = im.make(4000, 3000, KEL_COM_PF_YVU420_SEMIPLANAR);
  kel_com_Image* out = im.make(4000, 3000, KEL_COM_PF_UINT8);
  for (auto _ : state) kel_com_SelfGuided_filterScaled(&w.pool, w.sched.get(), &im.ctx, out, frame, 5, 8.0f, 2.0f);
}
BENCHMARK(BM_SelfGuidedScale2)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChromaGuidedScale2(benchmark::State& state) {
  Images im;
  Workers w(&im.ctx, (int)state.range(0));
  kel_com_Image* frame = im.make(4000, 3000, KEL_COM_PF_YVU420_SEMIPLANAR);
  for (auto _ : state)
    kel_com_ChromaGuided_filter(&w.pool, w.sched.get(), &im.ctx, frame, frame, nullptr, 5, 0.05f, 0.5f, 0.5f, 1.0f,
                                2.0f);
}
BENCHMARK(BM_ChromaGuidedScale2)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

double opencvBilateral(kel_com_Image* src, kel_com_Image* dst) {
  cv::Mat in(src->height, src->width, CV_8UC1, src->plane[0], src->stride[0]);
  cv::Mat out(dst->height, dst->width, CV_8UC1, dst->plane[0], dst->stride[0]);
  return millis([&] { cv::bilateralFilter(in, out, 9, 20.0, 4.0); });
}

// On a pool of 4 workers beside bilateralFilter on 4 threads.
void BM_BilateralLevels1080p(benchmark::State& state) {
  Images im;
  Workers w(&im.ctx, 4);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &im.ctx);
  kel_com_ImageOps_setThreadPool(&ops, &w.pool);
  kel_com_Image* src = im.make(1920, 1080, KEL_COM_PF_UINT8);
  kel_com_Image* dst = im.make(1920, 1080, KEL_COM_PF_UINT8);
  cv::Mat in(src->height, src->width, CV_8UC1, src->plane[0], src->stride[0]);
  cv::Mat out(dst->height, dst->width, CV_8UC1);
  kel_bench::compareThreaded(
      state, [&] { kel_com_ImageOps_bilateralLevels(&ops, dst, src, src, 200, 20.0); },
      {{"opencv_us", [&] { cv::bilateralFilter(in, out, 9, 20.0, 4.0); }}}, 4);
}
BENCHMARK(BM_BilateralLevels1080p)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HistSmoothGuided1080p(benchmark::State& state) {
  Images im;
  Workers w(&im.ctx, 4);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &im.ctx);
  kel_com_ImageOps_setThreadPool(&ops, &w.pool);
  kel_com_Image* src = im.make(1920, 1080, KEL_COM_PF_UINT8);
  kel_com_Image* dst = im.make(1920, 1080, KEL_COM_PF_UINT8);
  // Radius 4 on the 2202-pixel diagonal, as bilateralFilter's d 9.
  for (auto _ : state) kel_com_ImageOps_histSmoothGuided(&ops, dst, src, src, 20 * 32768, 2);
  state.counters["peer_ms"] = opencvBilateral(src, dst);
}
BENCHMARK(BM_HistSmoothGuided1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours on the caller's thread (no pool) on a 1080p grey plane beside peers
// on one thread that read it as `in` and write `out`.
template <class Ours, class Peers>
void singleBesidePeers(benchmark::State& state, const Ours& ours, const Peers& peers) {
  Images im;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &im.ctx);
  kel_com_Image* src = im.make(1920, 1080, KEL_COM_PF_UINT8);
  kel_com_Image* dst = im.make(1920, 1080, KEL_COM_PF_UINT8);
  cv::Mat in(src->height, src->width, CV_8UC1, src->plane[0], src->stride[0]);
  cv::Mat out(dst->height, dst->width, CV_8UC1);
  kel_bench::compare(state, [&] { ours(&ops, dst, src); }, peers(in, out));
}

// Ours beside bilateralFilter on one thread.
template <class Ours>
void singleBesideBilateral(benchmark::State& state, const Ours& ours) {
  singleBesidePeers(state, ours, [](cv::Mat& in, cv::Mat& out) {
    return std::vector<kel_bench::Peer>{{"opencv_us", [&in, &out] { cv::bilateralFilter(in, out, 9, 20.0, 4.0); }}};
  });
}

void BM_BilateralLevels1080pSingle(benchmark::State& state) {
  singleBesideBilateral(state, [](kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
    kel_com_ImageOps_bilateralLevels(ops, dst, src, src, 200, 20.0);
  });
}
KEL_PEER_BENCH(BM_BilateralLevels1080pSingle);

void BM_HistSmoothGuided1080pSingle(benchmark::State& state) {
  singleBesideBilateral(state, [](kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
    kel_com_ImageOps_histSmoothGuided(ops, dst, src, src, 20 * 32768, 2);
  });
}
KEL_PEER_BENCH(BM_HistSmoothGuided1080pSingle);

// The 3x3 mean, the 3x3 sharpening (strength 1024) and the 3x3 Laplacian of
// a 1080p grey plane, no pool, beside blur, filter2D with the sharpening's
// kernel (the centre 17/9, the neighbours -1/9) and filter2D with the
// Laplacian's kernel on one thread, borders replicated. No peer stores the
// Laplacian's clamped magnitude: filter2D is timed for reference only
// (filter2d_ratio).
enum class Small3x3 { kMean, kSharpen, kLaplacian };

void small3x3BesidePeer(benchmark::State& state, Small3x3 op) {
  auto ours = [op](kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src) {
    if (op == Small3x3::kMean) kel_com_ImageOps_mean3x3(ops, dst, src);
    if (op == Small3x3::kSharpen) kel_com_ImageOps_sharpen3x3(ops, dst, src, 1024);
    if (op == Small3x3::kLaplacian) kel_com_ImageOps_laplacian3x3(ops, dst, src);
  };
  cv::Mat kernel(3, 3, CV_32F, cv::Scalar(op == Small3x3::kSharpen ? -1.0f / 9 : -1.0f));
  kernel.at<float>(1, 1) = op == Small3x3::kSharpen ? 17.0f / 9 : 8.0f;
  singleBesidePeers(state, ours, [&](cv::Mat& in, cv::Mat& out) {
    auto filter2d = [&] { cv::filter2D(in, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); };
    if (op == Small3x3::kMean)
      return std::vector<kel_bench::Peer>{
          {"opencv_us", [&] { cv::blur(in, out, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE); }}};
    if (op == Small3x3::kSharpen) return std::vector<kel_bench::Peer>{{"opencv_us", filter2d}};
    return std::vector<kel_bench::Peer>{{"filter2d_us", filter2d, true}};
  });
}

void BM_Mean3x3Uint8_1080pSingle(benchmark::State& state) { small3x3BesidePeer(state, Small3x3::kMean); }
KEL_PEER_BENCH(BM_Mean3x3Uint8_1080pSingle);
void BM_Sharpen3x3Uint8_1080pSingle(benchmark::State& state) { small3x3BesidePeer(state, Small3x3::kSharpen); }
KEL_PEER_BENCH(BM_Sharpen3x3Uint8_1080pSingle);
void BM_Laplacian3x3Uint8_1080pSingle(benchmark::State& state) { small3x3BesidePeer(state, Small3x3::kLaplacian); }
KEL_PEER_BENCH(BM_Laplacian3x3Uint8_1080pSingle);

// Float box sums of 15 at 1080p, no pool, beside OpenCV's unnormalised
// boxFilter with a replicated border on one thread (the same sums).
void BM_BoxSumFloat1080pSingle(benchmark::State& state) {
  Images im;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &im.ctx);
  kel_com_Image* src = im.make(1920, 1080, KEL_COM_PF_FLOAT);
  kel_com_Image* dst = im.make(1920, 1080, KEL_COM_PF_FLOAT);
  cv::Mat in(src->height, src->width, CV_32FC1, src->plane[0], src->stride[0]);
  cv::randu(in, 0.0, 255.0);
  cv::Mat out(dst->height, dst->width, CV_32FC1);
  kel_bench::compare(state, [&] { kel_com_ImageOps_boxSum(&ops, dst, src, 15); }, nullptr,
                     [&] { cv::boxFilter(in, out, CV_32F, cv::Size(15, 15), cv::Point(-1, -1), false,
                                         cv::BORDER_REPLICATE); });
}
KEL_PEER_BENCH(BM_BoxSumFloat1080pSingle);

}  // namespace
