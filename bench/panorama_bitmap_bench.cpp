// The panorama binding's bitmap conversion of a 1920 x 1080 NV21 camera frame at
// rotation 90 (two threads, no resize), beside OpenCV's cvtColor to BGRA plus
// cv::rotate on the same frame, and the ratio of the two.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <random>
#include <vector>

#include "bindings/panorama/image_convert.h"

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t>& frame() {
  static std::vector<uint8_t> f = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3 / 2);
    std::mt19937 rng(1);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return f;
}

void binding(std::vector<uint32_t>& pixels) {
  kel_jni_Yuv_toArgbRotated(kW, kH, kH, kW, frame().data(), pixels.data(), 90, 1);
}

void opencv(cv::Mat& bgra, cv::Mat& rotated) {
  cv::Mat yuv(kH * 3 / 2, kW, CV_8UC1, frame().data());
  cv::cvtColor(yuv, bgra, cv::COLOR_YUV2BGRA_NV21);
  cv::rotate(bgra, rotated, cv::ROTATE_90_CLOCKWISE);
}

void BM_BindingNv21Rotate90(benchmark::State& state) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
  for (auto _ : state) {
    binding(pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_BindingNv21Rotate90)->Unit(benchmark::kMillisecond);

void BM_OpenCvNv21Rotate90(benchmark::State& state) {
  cv::Mat bgra, rotated;
  for (auto _ : state) {
    opencv(bgra, rotated);
    benchmark::DoNotOptimize(rotated.data);
  }
}
BENCHMARK(BM_OpenCvNv21Rotate90)->Unit(benchmark::kMillisecond);

// Both in turn in each iteration: the ratio is the binding's time over
// OpenCV's on the same machine state.
void BM_RatioToOpenCv(benchmark::State& state) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
  cv::Mat bgra, rotated;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    binding(pixels);
    auto t1 = std::chrono::steady_clock::now();
    opencv(bgra, rotated);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["binding_ms"] = ours / n;
  state.counters["opencv_ms"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_RatioToOpenCv)->Unit(benchmark::kMillisecond);

}  // namespace
