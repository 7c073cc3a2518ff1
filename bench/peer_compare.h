// Timing ours beside peer libraries in one process: each iteration runs ours
// and the peers in turn (alternating, so a change of load hits all of them);
// the counters give the medians and "ratio", our median over the faster
// peer's. The reported time is ours.
#ifndef KEL_BENCH_PEER_COMPARE_H
#define KEL_BENCH_PEER_COMPARE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace kel_bench {

inline double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Ours and the peers (either may be empty) in turn each iteration.
inline void compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& yuv,
             const std::function<void()>& cvPeer) {
  cv::setNumThreads(1);
  std::vector<double> a, b, c;
  // One untimed round: first-touch page faults and lazy initialisation.
  ours();
  if (yuv) yuv();
  if (cvPeer) cvPeer();
  for (auto _ : state) {
    const double t = seconds(ours);
    a.push_back(t);
    if (yuv) b.push_back(seconds(yuv));
    if (cvPeer) c.push_back(seconds(cvPeer));
    state.SetIterationTime(t);
  }
  const double ma = median(a), mb = yuv ? median(b) : 0, mc = cvPeer ? median(c) : 0;
  double best = 0;
  if (yuv) best = mb;
  if (cvPeer && (best == 0 || mc < best)) best = mc;
  state.counters["ours_us"] = ma * 1e6;
  if (yuv) state.counters["libyuv_us"] = mb * 1e6;
  if (cvPeer) state.counters["opencv_us"] = mc * 1e6;
  state.counters["ratio"] = best > 0 ? ma / best : 0;
}

}  // namespace kel_bench

#endif  // KEL_BENCH_PEER_COMPARE_H
