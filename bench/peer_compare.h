// Ours beside peers in one process: each iteration runs ours and then each
// peer in turn (alternating, so a change of load hits all of them); the
// benchmark reports the medians and "ratio", our median over the faster
// peer's. The reported time is ours (use UseManualTime). Ours on a pool
// runs apart from peers on threads of their own (compareThreaded).
#ifndef KEL_BENCH_PEER_COMPARE_H
#define KEL_BENCH_PEER_COMPARE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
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

// A peer under the name of its counter ("opencv_us", say). A peer timed for
// reference only (a cheaper operation than ours, say) stays out of "ratio"
// and gets a ratio counter of its own, its name with "_ratio" for "_us".
struct Peer {
  const char* counter;
  std::function<void()> run;
  bool reference = false;
};

// The medians of ours (a) and of each peer (p) as counters, and "ratio" ours
// over the fastest peer that is not for reference only.
inline void report(benchmark::State& state, const std::vector<double>& a, const std::vector<std::vector<double>>& p,
                   const std::vector<Peer>& peers) {
  const double ma = median(a);
  double best = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    const double m = median(p[i]);
    const std::string name = peers[i].counter;
    state.counters[name] = m * 1e6;
    if (peers[i].reference)
      state.counters[name.substr(0, name.size() - 3) + "_ratio"] = m > 0 ? ma / m : 0;
    else if (best == 0 || m < best)
      best = m;
  }
  state.counters["ours_us"] = ma * 1e6;
  state.counters["ratio"] = best > 0 ? ma / best : 0;
}

// Ours and the peers in turn each iteration, OpenCV on one thread.
inline void compare(benchmark::State& state, const std::function<void()>& ours, const std::vector<Peer>& peers) {
  cv::setNumThreads(1);
  std::vector<double> a;
  std::vector<std::vector<double>> p(peers.size());
  // One untimed round: first-touch page faults and lazy initialisation.
  ours();
  for (const Peer& q : peers) q.run();
  for (auto _ : state) {
    const double t = seconds(ours);
    a.push_back(t);
    for (size_t i = 0; i < peers.size(); ++i) p[i].push_back(seconds(peers[i].run));
    state.SetIterationTime(t);
  }
  report(state, a, p, peers);
}

// Ours on a pool beside peers on threads of their own (OpenCV on `threads`):
// ours every iteration, then each peer as many times. Not in turn, since a
// multi-threaded peer's idle threads spin for a while after each call and
// would take the cores from the next one. Restores OpenCV's thread count.
inline void compareThreaded(benchmark::State& state, const std::function<void()>& ours,
                            const std::vector<Peer>& peers, int threads) {
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  std::vector<double> a;
  std::vector<std::vector<double>> p(peers.size());
  ours();
  for (auto _ : state) {
    const double t = seconds(ours);
    a.push_back(t);
    state.SetIterationTime(t);
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    peers[i].run();
    for (size_t k = 0; k < a.size(); ++k) p[i].push_back(seconds(peers[i].run));
  }
  report(state, a, p, peers);
  cv::setNumThreads(before);
}

// Ours beside libyuv and OpenCV (either may be empty).
inline void compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& yuv,
                    const std::function<void()>& cvPeer) {
  std::vector<Peer> peers;
  if (yuv) peers.push_back({"libyuv_us", yuv});
  if (cvPeer) peers.push_back({"opencv_us", cvPeer});
  compare(state, ours, peers);
}

}  // namespace kel_bench

#define KEL_PEER_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5)

#endif  // KEL_BENCH_PEER_COMPARE_H
