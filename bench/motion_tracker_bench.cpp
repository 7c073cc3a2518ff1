// Tracking per frame (addFrame + getMotion) of the motion tracker in its
// full-frame setting on NV21 frames of a synthetic 1-degree-per-frame sweep,
// on the caller's thread with a 2-thread pool, everything pinned to CPUs 0
// and 1; key-frame renewals every 5 frames are left out of the timing. p50
// and p95 are reported as counters. Beside it, on the same frame pairs: a
// memcpy of the frame (the floor) and OpenCV's ORB detect and compute,
// Hamming matching against cached reference descriptors and a RANSAC
// homography.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include "common/base/thread_pool.h"
#include "engine/registration/motion_tracker.h"
#include "tests/support/synthetic_scene.h"

namespace {

using namespace kel_test;

const double kFov = 61.0;
const int kFrames = 30;
const int kRenewEvery = 5;

void pinToTwoCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  sched_setaffinity(0, sizeof set, &set);
}

struct Sweep {
  int w, h;
  std::vector<cv::Mat> grey;
  std::vector<Nv21Frame> nv21;
  Sweep(int w_, int h_) : w(w_), h(h_) {
    const cv::Mat pic = scenePicture(w * 2, h * 3 / 2, 99);
    for (int k = 0; k < kFrames; ++k) grey.push_back(renderView(pic, w, h, kFov, rotY(k * M_PI / 180.0)));
    for (const cv::Mat& m : grey) nv21.emplace_back(m);
  }
};

const Sweep& sweepOf(int w) {
  static const Sweep hd(1280, 720), fhd(1920, 1080);
  return w == 1280 ? hd : fhd;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_TrackFrame(benchmark::State& state) {
  pinToTwoCpus();
  const Sweep& s = sweepOf((int)state.range(0));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = 2;
  pool.callerJoins = 0;
  pool.affinity = 1;
  pool.cpuMask = 0x3;
  kel_com_ThreadPool_start(&pool, 2, 64);
  kel_vc_MotionTracker t;
  kel_vc_MotionTracker_init(&t, &ctx);
  t.pool = &pool;
  std::vector<double> ms;
  int k = 0, failures = 0;
  for (auto _ : state) {
    if (k % kFrames == 0) {
      state.PauseTiming();
      kel_vc_MotionTracker_configure(&t, s.w, s.h, kFov);
      t.registration.minLevel0Area = (s.w * s.h) >> 2;
      kel_vc_Transform out = {};
      kel_vc_MotionTracker_addFrame(&t, &s.nv21[0].img, nullptr);
      kel_vc_MotionTracker_getMotion(&t, &out);
      k = 1;
      state.ResumeTiming();
    }
    const auto start = std::chrono::steady_clock::now();
    kel_vc_Transform out = {};
    kel_vc_MotionTracker_addFrame(&t, &s.nv21[k].img, nullptr);
    kel_vc_MotionTracker_getMotion(&t, &out);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    failures += t.status != 0;
    if (k % kRenewEvery == 0) {
      state.PauseTiming();
      kel_vc_MotionTracker_rebase(&t, nullptr, &out);
      state.ResumeTiming();
    }
    ++k;
  }
  reportPercentiles(state, ms);
  state.counters["failed_frames"] = failures;
  kel_vc_MotionTracker_destroy(&t);
  kel_com_ThreadPool_destroy(&pool);
}
BENCHMARK(BM_TrackFrame)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->Iterations(290);

void BM_FrameCopyFloor(benchmark::State& state) {
  pinToTwoCpus();
  const Sweep& s = sweepOf((int)state.range(0));
  std::vector<uint8_t> dst(s.nv21[0].bytes.size());
  int k = 0;
  for (auto _ : state) {
    memcpy(dst.data(), s.nv21[k % kFrames].bytes.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    ++k;
  }
}
BENCHMARK(BM_FrameCopyFloor)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

void BM_OpenCvOrbHomography(benchmark::State& state) {
  pinToTwoCpus();
  cv::setNumThreads(2);
  const Sweep& s = sweepOf((int)state.range(0));
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
  cv::BFMatcher matcher(cv::NORM_HAMMING, true);
  std::vector<cv::KeyPoint> refKeys;
  cv::Mat refDesc;
  orb->detectAndCompute(s.grey[0], cv::noArray(), refKeys, refDesc);
  std::vector<double> ms;
  int k = 1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<cv::KeyPoint> keys;
    cv::Mat desc;
    orb->detectAndCompute(s.grey[k], cv::noArray(), keys, desc);
    std::vector<cv::DMatch> matches;
    matcher.match(refDesc, desc, matches);
    std::vector<cv::Point2f> a, b;
    for (const cv::DMatch& m : matches) {
      a.push_back(refKeys[m.queryIdx].pt);
      b.push_back(keys[m.trainIdx].pt);
    }
    cv::Mat hom = a.size() >= 4 ? cv::findHomography(a, b, cv::RANSAC, 3.0) : cv::Mat();
    benchmark::DoNotOptimize(hom.data);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    k = k % (kRenewEvery) + 1;  // pairs within one key frame's reach
  }
  reportPercentiles(state, ms);
}
BENCHMARK(BM_OpenCvOrbHomography)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

}  // namespace
