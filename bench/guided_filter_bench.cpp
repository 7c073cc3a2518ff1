// The guided filter in its live configuration (8-bit, shift 2, radius 41,
// eps = strength x 0.5, in place) on an 8000x1600 luma plane, on a running
// task scheduler of 1, 2 and 8 workers; the serial window sums of the
// coefficient stage timed apart (four directions on the 2000x400 reduced
// guide and its squares); and OpenCV's ximgproc guided filter (radius 41,
// the same eps, float plane) on the same plane, whose time each run of ours
// is also given against as the counter "vs_opencv" (ours / OpenCV).
// Self-guided smoothing of a 1920x1080 grey frame at windows 5 and 9 on the
// caller's thread beside guided filters of the same radius and eps guided by
// their own input, on one thread, alternating within each iteration: the
// ximgproc guided filter on the 8-bit frame and on the frame as floats
// (converted beforehand), and the same filter composed of boxFilter and
// per-element operations on the floats; "ratio" is ours over the fastest.
// The byte-output coefficient kernels (window coefficients from 32-bit sums,
// block coefficients) on the reduced plane of the live configuration on the
// calling thread with their vector bodies, beside their scalar bodies alone
// and, with OpenCV, the same per-element arithmetic composed of OpenCV's
// operations on float planes from the same sums to the same two byte planes,
// single-threaded, in turn each iteration ("ratio" = ours / OpenCV).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <memory>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/filter/guided_filter.h"
#include "common/filter/guided_kernels.h"
#include "common/filter/line_sum.h"
#include "common/image/image.h"
#include "hwy/targets.h"

#ifdef KEL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "bench/peer_compare.h"
#include "common/filter/self_guided.h"
#endif

namespace {

constexpr int kW = 8000, kH = 1600, kRadius = 41;
constexpr float kEps = 40.0f * 0.5f;

struct Plane {
  kel_com_MemCtx ctx;
  kel_com_Image src, work;
  Plane() {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&src, &ctx);
    kel_com_Image_init(&work, &ctx);
    kel_com_Image_create(&src, kW, kH, nullptr, KEL_COM_PF_UINT8);
    kel_com_Image_create(&work, kW, kH, nullptr, KEL_COM_PF_UINT8);
    // Ramps, a few steps and hashed noise.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t h = (static_cast<uint32_t>(y) * 8000u + x) * 2654435761u;
        int v = 40 + (x % 1000) / 8 + y / 32 + static_cast<int>(h >> 28) - 8;
        if ((x / 700 + y / 400) % 2) v += 60;
        src.plane[0][y * src.stride[0] + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
  }
  ~Plane() {
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&work);
  }
};

Plane& plane() {
  static Plane p;
  return p;
}

struct Sched {
  explicit Sched(int threads) : s(new kel_com_TaskScheduler) {
    kel_com_TaskScheduler_init(s.get(), &plane().ctx);
    s->settings.threads = threads;
    kel_com_TaskScheduler_start(s.get());
  }
  ~Sched() { kel_com_TaskScheduler_destroy(s.get()); }
  std::unique_ptr<kel_com_TaskScheduler> s;
};

#ifdef KEL_BENCH_OPENCV
// Seconds per OpenCV guided filter with `threads` threads (best of three).
double openCvSeconds(int threads) {
  static double cached[9] = {0};
  if (cached[threads] > 0) return cached[threads];
  cv::setNumThreads(threads);
  cv::Mat in(kH, kW, CV_8UC1, plane().src.plane[0], plane().src.stride[0]), inF, out;
  in.convertTo(inF, CV_32F);
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    cv::ximgproc::guidedFilter(inF, inF, out, kRadius, kEps);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return cached[threads] = best;
}
#endif

void BM_GuidedFilterLive(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Plane& p = plane();
  Sched sched(threads);
  kel_com_GuidedFilter gf;
  kel_com_GuidedFilter_init(&gf, &p.ctx);
  kel_com_GuidedFilter_setScheduler(&gf, sched.s.get());
  kel_com_GuidedFilterConfig c;
  kel_com_GuidedFilterConfig_init(&c);
  kel_com_GuidedFilter_configure(&gf, kW, kH, KEL_COM_PF_UINT8, &c);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(p.work.plane[0], p.src.plane[0], static_cast<size_t>(kW) * kH);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (kel_com_GuidedFilter_apply(&gf, nullptr, &p.work, kRadius, kEps) != KEL_COM_OK) state.SkipWithError("apply");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  kel_com_GuidedFilter_destroy(&gf);
  state.SetItemsProcessed(state.iterations() * kW * kH);
#ifdef KEL_BENCH_OPENCV
  if (state.iterations() > 0) state.counters["vs_opencv"] = seconds / state.iterations() / openCvSeconds(threads);
#endif
}
BENCHMARK(BM_GuidedFilterLive)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window sums of the coefficient stage, which always run on the calling
// thread: four directions of the reduced guide (UINT16) and squares (INT32).
void BM_GuidedWindowSumsSerial(benchmark::State& state) {
  Plane& p = plane();
  const int w = kW >> 2, h = kH >> 2, r = ((kRadius >> 2) | 1) >> 2;
  kel_com_Image g, q, gs, qs;
  for (kel_com_Image* img : {&g, &q, &gs, &qs}) kel_com_Image_init(img, &p.ctx);
  kel_com_Image_create(&g, w, h, nullptr, KEL_COM_PF_UINT16);
  kel_com_Image_create(&q, w, h, nullptr, KEL_COM_PF_INT32);
  kel_com_Image_create(&gs, w, h, nullptr, KEL_COM_PF_UINT16);
  kel_com_Image_create(&qs, w, h, nullptr, KEL_COM_PF_INT32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t v = p.src.plane[0][(4 * y) * p.src.stride[0] + 4 * x] * 16u;
      const int32_t v2 = v * 255;
      memcpy(g.plane[0] + y * g.stride[0] + 2 * x, &v, 2);
      memcpy(q.plane[0] + y * q.stride[0] + 4 * x, &v2, 4);
    }
  for (auto _ : state) {
    kel_com_LineSum_rows(&gs, &g, r, nullptr);
    kel_com_LineSum_rows(&qs, &q, r, nullptr);
    kel_com_LineSum_columns(&gs, &g, r, nullptr);
    kel_com_LineSum_columns(&qs, &q, r, nullptr);
    kel_com_LineSum_diagonal(&gs, &g, r);
    kel_com_LineSum_diagonal(&qs, &q, r);
    kel_com_LineSum_antiDiagonal(&gs, &g, r);
    kel_com_LineSum_antiDiagonal(&qs, &q, r);
    benchmark::ClobberMemory();
  }
  for (kel_com_Image* img : {&g, &q, &gs, &qs}) kel_com_Image_destroy(img);
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_GuidedWindowSumsSerial)->Unit(benchmark::kMillisecond);

// Sums on the reduced plane (2000x400): windows of 11 reduced samples at
// shift 2 (176 pixels) as 32-bit sums, and blocks of 16 pixels; means from
// ramps and hashed noise, variances from flat to strong.
struct CoefPlanes {
  static constexpr int kRw = kW >> 2, kRh = kH >> 2, kLength = 11, kShift = 2;
  kel_com_Image sum32, sumSq32, sum16, sumSq16, a, b;
  CoefPlanes() {
    kel_com_Image* all[] = {&sum32, &sumSq32, &sum16, &sumSq16, &a, &b};
    const kel_com_PixelFormat f[] = {KEL_COM_PF_INT32, KEL_COM_PF_INT32, KEL_COM_PF_UINT16,
                                     KEL_COM_PF_INT32, KEL_COM_PF_UINT8, KEL_COM_PF_UINT8};
    for (int i = 0; i < 6; ++i) {
      kel_com_Image_init(all[i], &plane().ctx);
      kel_com_Image_create(all[i], kRw, kRh, nullptr, f[i]);
    }
    const uint32_t n = kLength << (2 * kShift);
    for (int y = 0; y < kRh; ++y)
      for (int x = 0; x < kRw; ++x) {
        const uint32_t h = (static_cast<uint32_t>(y) * 2000u + x) * 2654435761u;
        const uint32_t mean = (x / 4 + y / 2 + (h >> 29)) % 256, var = ((x / 200 + y / 100) % 3) * ((h >> 20) % 450);
        const uint32_t s32 = n * mean, q32 = n * (mean * mean + var);
        const uint16_t s16 = static_cast<uint16_t>(16 * mean);
        const uint32_t q16 = 16 * (mean * mean + var);
        memcpy(sum32.plane[0] + y * sum32.stride[0] + 4 * x, &s32, 4);
        memcpy(sumSq32.plane[0] + y * sumSq32.stride[0] + 4 * x, &q32, 4);
        memcpy(sum16.plane[0] + y * sum16.stride[0] + 2 * x, &s16, 2);
        memcpy(sumSq16.plane[0] + y * sumSq16.stride[0] + 4 * x, &q16, 4);
      }
  }
  ~CoefPlanes() {
    for (kel_com_Image* img : {&sum32, &sumSq32, &sum16, &sumSq16, &a, &b}) kel_com_Image_destroy(img);
  }
};

CoefPlanes& coefPlanes() {
  static CoefPlanes p;
  return p;
}

// One coefficient kernel over the reduced plane on the calling thread; with
// `plain`, the dispatch held to the plain target: the scalar bodies alone.
void runCoef(int task, void* job, bool plain) {
  if (plain) hwy::SetSupportedTargetsForTest(HWY_SCALAR);
  kel_com_Task_parallelFor(nullptr, &kel_com_GuidedKernel_tasks[task], job, CoefPlanes::kRh);
  if (plain) hwy::SetSupportedTargetsForTest(0);
  benchmark::ClobberMemory();
}

#ifdef KEL_BENCH_OPENCV
// The coefficients from the same sums composed of OpenCV's per-element
// operations in float, into two byte planes; its planes persist, as our
// images do.
struct OpenCvCoef {
  cv::Mat m, v, mm, d, a, b, a8, b8;
  void window(const cv::Mat& s, const cv::Mat& q, float k, float eps) {
    s.convertTo(m, CV_32F, k);
    q.convertTo(v, CV_32F, k);
    cv::multiply(m, m, mm);
    cv::subtract(v, mm, v);
    cv::max(v, 0.0, v);
    cv::add(v, eps, d);
    cv::divide(v, d, a);
    cv::subtract(cv::Scalar(1.0), a, d);
    cv::multiply(m, d, b);
    a.convertTo(a8, CV_8U, 128.0);
    b.convertTo(b8, CV_8U);
  }
  void block(const cv::Mat& s, const cv::Mat& q, float n, float epsNN) {
    s.convertTo(m, CV_32F);
    q.convertTo(v, CV_32F, n);
    cv::multiply(m, m, mm);
    cv::subtract(v, mm, v);
    cv::add(v, epsNN, d);
    cv::divide(v, d, a);
    a.convertTo(a8, CV_8U, 128.0);
    cv::subtract(cv::Scalar(1.0), a, d);
    cv::multiply(m, d, b, 1.0 / n);
    b.convertTo(b8, CV_8U);
  }
};

// Ours, the scalar bodies alone ("scalar_us", "scalar_ratio") and OpenCV
// ("opencv_us", "ratio") in turn each iteration.
void coefKernel(benchmark::State& state, int task, void* job) {
  CoefPlanes& p = coefPlanes();
  const bool block = task == KEL_COM_GUIDED_BLOCK_COEF;
  const kel_com_Image& s = block ? p.sum16 : p.sum32;
  const kel_com_Image& q = block ? p.sumSq16 : p.sumSq32;
  const cv::Mat sm(s.height, s.width, block ? CV_16UC1 : CV_32SC1, s.plane[0], s.stride[0]);
  const cv::Mat qm(q.height, q.width, CV_32SC1, q.plane[0], q.stride[0]);
  const float k = 1.0f / static_cast<float>(CoefPlanes::kLength << (2 * CoefPlanes::kShift));
  OpenCvCoef c;
  kel_bench::compare(state, [&] { runCoef(task, job, false); },
                     {{"scalar_us", [&] { runCoef(task, job, true); }, true},
                      {"opencv_us", [&] { block ? c.block(sm, qm, 16.0f, kEps * 256.0f) : c.window(sm, qm, k, kEps); }}});
  state.SetItemsProcessed(state.iterations() * CoefPlanes::kRw * CoefPlanes::kRh);
}
#define KEL_COEF_BENCH(fn) KEL_PEER_BENCH(fn)
#else
// Without OpenCV: the scalar bodies alone (arg 0) and with the vector ones.
void coefKernel(benchmark::State& state, int task, void* job) {
  for (auto _ : state) runCoef(task, job, state.range(0) == 0);
  state.SetItemsProcessed(state.iterations() * CoefPlanes::kRw * CoefPlanes::kRh);
}
#define KEL_COEF_BENCH(fn) BENCHMARK(fn)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)
#endif

void BM_GuidedCoefSums32(benchmark::State& state) {
  CoefPlanes& p = coefPlanes();
  kel_com_GuidedCoefJob job = {&p.a, &p.b, &p.sum32, &p.sumSq32, CoefPlanes::kLength, kEps, CoefPlanes::kShift};
  coefKernel(state, KEL_COM_GUIDED_COEF_SUMS32, &job);
}
KEL_COEF_BENCH(BM_GuidedCoefSums32);

void BM_GuidedBlockCoef(benchmark::State& state) {
  CoefPlanes& p = coefPlanes();
  kel_com_GuidedBlockCoefJob job = {&p.a, &p.b, &p.sum16, &p.sumSq16, kEps, CoefPlanes::kShift};
  coefKernel(state, KEL_COM_GUIDED_BLOCK_COEF, &job);
}
KEL_COEF_BENCH(BM_GuidedBlockCoef);

#ifdef KEL_BENCH_OPENCV
void BM_OpenCvGuidedFilter(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  cv::setNumThreads(threads);
  cv::Mat in(kH, kW, CV_8UC1, plane().src.plane[0], plane().src.stride[0]), inF, out;
  in.convertTo(inF, CV_32F);
  for (auto _ : state) cv::ximgproc::guidedFilter(inF, inF, out, kRadius, kEps);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_OpenCvGuidedFilter)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef KEL_BENCH_OPENCV
// The guided filter guided by its own float plane as it is usually composed
// of OpenCV's primitives: box means of I and I*I, a = var / (var + eps), b =
// mean (1 - a), and the box means of a and b applied to I. Its temporaries
// live for one call, as ximgproc's and ours do.
struct BoxGuidedScratch {
  cv::Mat mean, sq, corr, var, a, b, meanA, meanB;
};
void boxGuided(const cv::Mat& in, cv::Mat& out, int window, float eps) {
  BoxGuidedScratch t;
  const cv::Size k(window, window);
  cv::boxFilter(in, t.mean, CV_32F, k);
  cv::multiply(in, in, t.sq);
  cv::boxFilter(t.sq, t.corr, CV_32F, k);
  cv::multiply(t.mean, t.mean, t.var);
  cv::subtract(t.corr, t.var, t.var);
  cv::add(t.var, eps, t.a);
  cv::divide(t.var, t.a, t.a);
  cv::multiply(t.a, t.mean, t.b);
  cv::subtract(t.mean, t.b, t.b);
  cv::boxFilter(t.a, t.meanA, CV_32F, k);
  cv::boxFilter(t.b, t.meanB, CV_32F, k);
  cv::multiply(t.meanA, in, out);
  cv::add(out, t.meanB, out);
}

// One grey 1920x1080 frame: a ramp with steps and hashed noise.
void selfGuided(benchmark::State& state, int window) {
  constexpr int w = 1920, h = 1080;
  const float strength = 8.0f;
  kel_com_Image src, dst;
  kel_com_Image_init(&src, &plane().ctx);
  kel_com_Image_init(&dst, &plane().ctx);
  kel_com_Image_create(&src, w, h, nullptr, KEL_COM_PF_UINT8);
  kel_com_Image_create(&dst, w, h, nullptr, KEL_COM_PF_UINT8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t hsh = (static_cast<uint32_t>(y) * 1920u + x) * 2654435761u;
      int v = 40 + x / 16 + y / 16 + static_cast<int>(hsh >> 28) - 8 + ((x / 300 + y / 200) % 2) * 60;
      src.plane[0][y * src.stride[0] + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  const cv::Mat in(h, w, CV_8UC1, src.plane[0], src.stride[0]);
  cv::Mat out, inF, outF;
  in.convertTo(inF, CV_32F);
  kel_bench::compare(
      state,
      [&] {
        if (kel_com_SelfGuided_filter(nullptr, nullptr, &plane().ctx, &dst, &src, window, strength) != KEL_COM_OK)
          state.SkipWithError("self-guided");
      },
      {{"opencv_us", [&] { cv::ximgproc::guidedFilter(in, in, out, window / 2, strength * strength, -1); }},
       {"opencv_float_us", [&] { cv::ximgproc::guidedFilter(inF, inF, outF, window / 2, strength * strength, -1); }},
       {"opencv_box_us", [&] { boxGuided(inF, outF, window, strength * strength); }}});
  kel_com_Image_destroy(&dst);
  kel_com_Image_destroy(&src);
}
void BM_SelfGuidedWindow5(benchmark::State& state) { selfGuided(state, 5); }
KEL_PEER_BENCH(BM_SelfGuidedWindow5);
void BM_SelfGuidedWindow9(benchmark::State& state) { selfGuided(state, 9); }
KEL_PEER_BENCH(BM_SelfGuidedWindow9);
#endif

}  // namespace
