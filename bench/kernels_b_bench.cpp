// Single-threaded 1080p timings of the conversion and smoothing kernels on the
// attach path beside the libraries camera code already uses: 4:2:0 (V first)
// to RGB888, the two seven-tap Gaussians, the box mean and the 3x3
// maximum, each next to its OpenCV (one thread) and, where it has one, libyuv
// counterpart on the same input.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/bench_ctx.h"
#include "common/filter/box_mean.h"
#include "common/filter/gauss7.h"
#include "common/filter/max3x3.h"
#include "common/image/convert.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/render/gaussian.h"
#include "hwy/targets.h"

namespace {

// KEL_BENCH_NO_AVX3=1 times the 256-bit bodies on a machine that has 512-bit
// ones, as most x86 machines would run them.
const bool kNoAvx3 = [] {
  // Runs once during static initialisation, before any benchmark calls a kernel, so every dispatch
  // already sees the reduced target set; only a value starting with '1' disables targets, while
  // the returned flag records only that the variable is set.
  const char* v = getenv("KEL_BENCH_NO_AVX3");
  if (v != nullptr && v[0] == '1') hwy::DisableTargets(HWY_AVX3 | HWY_AVX3_DL);
  return v != nullptr;
}();

// Every timed call covers one full frame, so each iteration adds kW * kH = 2,073,600 items to the
// reported rate.
constexpr int kW = 1920, kH = 1080;
// Shared by our Gaussians and OpenCV's, which is given it for both axes, so the two compute
// kernels of the same width.
constexpr double kSigma = 1.2;

// Pseudo-random bytes with some local structure, the same for every run.
void fillBytes(uint8_t* p, size_t n) {
  // The fixed seed makes the bytes identical on every run, so ours and the peers see the same
  // input across processes.
  uint32_t s = 0x12345678u;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    // The top byte divided by 4 gives noise of 0..63, and (i % 1920) / 12 adds a ramp of 0..159
    // repeating every 1920 bytes; the largest sum, 63 + 159 = 222, fits a byte without wrapping.
    p[i] = static_cast<uint8_t>((s >> 24) / 4 + (i % 1920) / 12);
  }
}

// Owns one kW x kH source and destination; the images are initialised before creation so the
// destructor can destroy both even when creation fails, and callers must check ok before touching
// the planes.
struct Frame {
  kel_com_Image src, dst;
  kel_com_ImageOps ops;
  bool ok = false;
  Frame(kel_com_PixelFormat sf, kel_com_PixelFormat df) {
    kel_com_ImageOps_init(&ops, kel_bench::Ctx());
    kel_com_Image_init(&src, kel_bench::Ctx());
    kel_com_Image_init(&dst, kel_bench::Ctx());
    ok = kel_com_Image_create(&src, kW, kH, nullptr, sf) == KEL_COM_OK &&
         kel_com_Image_create(&dst, kW, kH, nullptr, df) == KEL_COM_OK;
    if (!ok) return;
    // Fills stride * rows bytes, so any row padding is deterministic too; a second plane gets (kH
    // + 1) / 2 = 540 rows.
    fillBytes(src.plane[0], static_cast<size_t>(src.stride[0]) * kH);
    if (src.plane[1] != nullptr) fillBytes(src.plane[1], static_cast<size_t>(src.stride[1]) * ((kH + 1) / 2));
  }
  ~Frame() {
    kel_com_Image_destroy(&src);
    kel_com_Image_destroy(&dst);
  }
  // Wraps the luma plane in place with the image's stride as its step, so OpenCV reads exactly the
  // bytes ours reads.
  cv::Mat srcMat() const { return cv::Mat(kH, kW, CV_8UC1, src.plane[0], src.stride[0]); }
};

template <class Fn>
void timeLoop(benchmark::State& state, Fn fn) {
  for (auto _ : state) {
    fn();
    // Forces the destination writes to count as observed, so the compiler cannot drop a call whose
    // result is never read.
    benchmark::ClobberMemory();
  }
  // Items are pixels, which puts ours and every peer on the same per-pixel scale regardless of
  // output format.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Nv21ToRgb_Ours(benchmark::State& state) {
  Frame f(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_RGB888);
  if (!f.ok) return state.SkipWithError("allocation failed");
  timeLoop(state, [&] { benchmark::DoNotOptimize(kel_com_ImageOps_convert(&f.ops, &f.dst, &f.src)); });
}
void BM_Nv21ToRgb_Libyuv(benchmark::State& state) {
  Frame f(KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_RGB888);
  if (!f.ok) return state.SkipWithError("allocation failed");
  timeLoop(state, [&] {
    libyuv::NV21ToRGB24(f.src.plane[0], f.src.stride[0], f.src.plane[1], f.src.stride[1], f.dst.plane[0],
                        f.dst.stride[0], kW, kH);
  });
}
void BM_Nv21ToRgb_OpenCV(benchmark::State& state) {
  // Holds OpenCV to one thread so it is compared with our single-threaded kernels.
  cv::setNumThreads(1);
  // One contiguous buffer of 1920 * 1080 * 3 / 2 = 3,110,400 bytes, luma rows followed by the
  // interleaved chroma rows, which is why the Mat has 1620 rows of 1920.
  std::vector<uint8_t> yuv(kW * kH * 3 / 2);
  fillBytes(yuv.data(), yuv.size());
  cv::Mat in(kH * 3 / 2, kW, CV_8UC1, yuv.data()), out;
  timeLoop(state, [&] { cv::cvtColor(in, out, cv::COLOR_YUV2RGB_NV21); });
}

void BM_Gaussian7_Ours(benchmark::State& state) {
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  if (!f.ok) return state.SkipWithError("allocation failed");
  timeLoop(state, [&] { benchmark::DoNotOptimize(kel_com_ImageOps_gaussian7Uint8(&f.ops, &f.dst, &f.src, kSigma)); });
}
void BM_GaussBlur7Engine_Ours(benchmark::State& state) {
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  if (!f.ok) return state.SkipWithError("allocation failed");
  timeLoop(state, [&] {
    benchmark::DoNotOptimize(kel_vc_ImageOps_gaussBlur7(nullptr, kel_bench::Ctx(), &f.dst, &f.src, kSigma));
  });
}
void BM_Gaussian7_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  cv::Mat in = f.srcMat(), out;
  timeLoop(state, [&] { cv::GaussianBlur(in, out, cv::Size(7, 7), kSigma, kSigma, cv::BORDER_REPLICATE); });
}

// Arg: the window.
void BM_BoxMean_Ours(benchmark::State& state) {
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  if (!f.ok) return state.SkipWithError("allocation failed");
  // The window comes from the registered Args: 5, 15 and 41.
  const int32_t window = static_cast<int32_t>(state.range(0));
  timeLoop(state, [&] { benchmark::DoNotOptimize(kel_com_ImageOps_boxMean(&f.ops, &f.dst, &f.src, window)); });
}
void BM_BoxMean_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  cv::Mat in = f.srcMat(), out;
  const int window = static_cast<int>(state.range(0));
  timeLoop(state, [&] { cv::blur(in, out, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE); });
}

void BM_Max3x3_Ours(benchmark::State& state) {
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  if (!f.ok) return state.SkipWithError("allocation failed");
  timeLoop(state, [&] { benchmark::DoNotOptimize(kel_com_ImageOps_max3x3(&f.ops, &f.dst, &f.src)); });
}
void BM_Max3x3_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  Frame f(KEL_COM_PF_UINT8, KEL_COM_PF_UINT8);
  cv::Mat in = f.srcMat(), out;
  // A 3x3 rectangular element with one iteration makes dilate the 3x3 maximum, replicating edge
  // pixels.
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  timeLoop(state, [&] { cv::dilate(in, out, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); });
}

BENCHMARK(BM_Nv21ToRgb_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nv21ToRgb_Libyuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nv21ToRgb_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gaussian7_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GaussBlur7Engine_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gaussian7_OpenCV)->Unit(benchmark::kMicrosecond);
// Both box means take the same three windows, so each of ours pairs with an OpenCV run of equal
// size.
BENCHMARK(BM_BoxMean_Ours)->Arg(5)->Arg(15)->Arg(41)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoxMean_OpenCV)->Arg(5)->Arg(15)->Arg(41)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Max3x3_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Max3x3_OpenCV)->Unit(benchmark::kMicrosecond);

}  // namespace
