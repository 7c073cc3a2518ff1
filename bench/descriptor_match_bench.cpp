// The two descriptor matchers on 2 x 1000 records of 256 bytes beside
// OpenCV's brute-force L1 matcher with cross-check on the same bytes: the
// mutual matcher without a homography (every pair of records compared) and
// with one (the 30-pixel position gate), and the grid matcher with cells of 32.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <random>
#include <vector>

#include "bench/bench_ctx.h"
#include "engine/finish/descriptor_match.h"

namespace {

constexpr int kCount = 1000, kW = 1280, kH = 720;

// Two lists over a 1280 x 720 frame: 600 records of the second are noisy,
// slightly moved copies of first-list records, the rest distractors.
struct Records {
  kel_vc_MatchDescriptorList first, second;
  cv::Mat a, b;  // the same descriptor bytes, one row per record
  Records() : a(kCount, 256, CV_8U), b(kCount, 256, CV_8U) {
    kel_vc_MatchDescriptorList_init(&first, kel_bench::Ctx());
    kel_vc_MatchDescriptorList_init(&second, kel_bench::Ctx());
    kel_vc_MatchDescriptorList_create(&first, kCount);
    kel_vc_MatchDescriptorList_create(&second, kCount);
    std::mt19937 g(17);
    auto fill = [&](kel_vc_MatchDescriptor& r) {
      r.x = g() % kW, r.y = g() % kH, r.orientation = g() % 64, r.scale = 8 + g() % 8;
      for (uint8_t& v : r.descriptor) v = static_cast<uint8_t>(g());
    };
    for (int i = 0; i < kCount; ++i) fill(first.items[i]);
    for (int j = 0; j < kCount; ++j) {
      kel_vc_MatchDescriptor& r = second.items[j];
      if (j % 5 < 3) {
        r = first.items[(j * 7) % kCount];
        r.x += 3, r.y -= 2;
        for (uint8_t& v : r.descriptor) v = static_cast<uint8_t>(std::min(255, std::max(0, int(v) + int(g() % 9) - 4)));
      } else {
        fill(r);
      }
    }
    for (int i = 0; i < kCount; ++i) {
      memcpy(a.ptr(i), first.items[i].descriptor, 256);
      memcpy(b.ptr(i), second.items[i].descriptor, 256);
    }
  }
  ~Records() {
    kel_vc_MatchDescriptorList_destroy(&first);
    kel_vc_MatchDescriptorList_destroy(&second);
  }
};

Records& Lists() {
  static Records r;
  return r;
}

const kel_vc_Transform kShift = {{1, 0, 3, 0, 1, -2, 0, 0, 1}, {0, 0, 0}};

void BM_MatchMutual(benchmark::State& state) {
  Records& r = Lists();
  std::vector<kel_vc_MatchPair> pairs(kCount);
  const kel_vc_Transform* h = state.range(0) != 0 ? &kShift : nullptr;
  int32_t n = 0;
  for (auto _ : state) {
    kel_vc_Matcher_matchMutual(nullptr, nullptr, pairs.data(), &n, &r.first, &r.second, 100, h);
    benchmark::DoNotOptimize(n);
  }
  state.counters["pairs"] = n;
}
BENCHMARK(BM_MatchMutual)->ArgName("homography")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MatchGrid(benchmark::State& state) {
  Records& r = Lists();
  std::vector<kel_vc_MatchPair> pairs(kCount);
  int32_t n = 0;
  for (auto _ : state) {
    kel_vc_Matcher_matchGrid(kel_bench::Ctx(), nullptr, pairs.data(), &n, &r.first, kW, kH, &r.second, kW, kH,
                             &kShift, 32);
    benchmark::DoNotOptimize(n);
  }
  state.counters["pairs"] = n;
}
BENCHMARK(BM_MatchGrid)->Unit(benchmark::kMillisecond);

void BM_OpenCvBfMatcherL1CrossCheck(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  Records& r = Lists();
  cv::BFMatcher matcher(cv::NORM_L1, true);
  std::vector<cv::DMatch> matches;
  for (auto _ : state) {
    matcher.match(r.a, r.b, matches);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["pairs"] = static_cast<double>(matches.size());
}
BENCHMARK(BM_OpenCvBfMatcherL1CrossCheck)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
