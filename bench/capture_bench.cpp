// A whole capture through the public interface on generated sweeps: attach per
// frame (p50, p95, the slowest) and end, beside the floor of attach (a memcpy of one frame)
// and OpenCV's Stitcher in panorama mode on every 20th frame of the same sweep.
// Run by hand, on 2 and on 8 CPUs:
//   taskset -c 0,1 build/release/bench/capture_bench
//   taskset -c 0-7 build/release/bench/capture_bench
// KEL_BENCH_NO_STITCHER=1 leaves the Stitcher out for a quick run. Frames
// reach attach at the sweep's own rate (30 a second), as a camera delivers
// them, so the render thread works between them as it does on a phone;
// KEL_BENCH_FLAT_OUT=1 attaches each frame as soon as it is drawn;
// KEL_BENCH_FRAME_TIMES=1 prints every frame's attach time on stderr with the
// CPU time and minor page faults of the calling thread, to see which frames
// make the tail and why.
// The label ends with a digest of every result of the capture (attach results,
// the panorama, the preview, the clip rectangle and the statuses): a change
// that only makes the engine faster keeps it.
// Goals: attach p95 at most 5.5 ms at these sizes on 2 CPUs; end at least ten
// times faster than the Stitcher at equal or better quality against the truth.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/stitching.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/capture_init.h"
#include "bench/digest.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "tools/sweep/sweep.h"
#include "tools/sweep/yuv.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = std::max<size_t>(1, (size_t)std::ceil(p * v.size()));
  return v[std::min(rank, v.size()) - 1];
}

// The calling thread's minor page faults and CPU time: what one attach costs
// on its own thread, whatever else the machine runs meanwhile.
struct ThreadUse {
  long faults;
  double cpuMs;
};
ThreadUse threadUse() {
  ThreadUse u{0, 0};
#ifdef RUSAGE_THREAD
  struct rusage r;
  if (getrusage(RUSAGE_THREAD, &r) == 0) u.faults = r.ru_minflt;
#endif
  struct timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) u.cpuMs = t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  return u;
}

int cpusAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

using kel_bench::Digest;

// Median of a few copies of one frame's bytes: what attach cannot beat.
double memcpyFloorMs(size_t bytes) {
  std::vector<uint8_t> a(bytes, 0x5A), b(bytes, 0);
  std::vector<double> t;
  for (int i = 0; i < 31; ++i) {
    const auto t0 = Clock::now();
    memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
    t.push_back(ms(Clock::now() - t0));
  }
  return percentile(t, 0.5);
}

cv::Mat toBgr(const kel_tool::Nv21& f) {
  kel_tool::RgbImage rgb;
  kel_tool::nv21ToRgb(f, 0, 0, f.width, f.height, &rgb);
  cv::Mat m(f.height, f.width, CV_8UC3);
  for (size_t i = 0; i < rgb.rgb.size(); i += 3) {
    m.data[i] = rgb.rgb[i + 2];
    m.data[i + 1] = rgb.rgb[i + 1];
    m.data[i + 2] = rgb.rgb[i];
  }
  return m;
}

// args: width, height, swept degrees.
void BM_Capture(benchmark::State& state) {
  kel_tool::SweepSettings settings;
  settings.width = (int)state.range(0);
  settings.height = (int)state.range(1);
  settings.aovx = 60;
  settings.speed = 60;  // 2 degrees a frame at 30 fps: every 20th frame overlaps the next by a third
  settings.frames = (int)(state.range(2) / 2) + 1;
  const kel_tool::Sweep sweep(settings);
  const std::vector<kel_tool::GyroSampleRecord> gyro = sweep.gyroSamples();
  const bool withStitcher = getenv("KEL_BENCH_NO_STITCHER") == nullptr;
  const bool paced = getenv("KEL_BENCH_FLAT_OUT") == nullptr;
  const bool frameTimes = getenv("KEL_BENCH_FRAME_TIMES") != nullptr;

  for (auto _ : state) {
    KelvraVistacraft3_InitParams init =
        kel_bench::nv21SweepInit(settings.width, settings.height, settings.aovx, sweep.aovy(), (double)state.range(2));
    KelvraVistacraft3_Handle h = nullptr;
    uint32_t st = KelvraVistacraft3_init(&h, &init);
    // end with its noise reduction and sharpening, as a camera asks for them.
    KelvraVistacraft3_RuntimeParams params{};
    st |= KelvraVistacraft3_getParams(&h, &params);
    params.nr_strength = 10;
    params.unsharp_strength = 40;
    st |= KelvraVistacraft3_setParams(&h, &params);
    const auto s0 = Clock::now();
    st |= KelvraVistacraft3_start(&h);
    const double startMs = ms(Clock::now() - s0);
    int32_t w = 0, hh = 0;
    st |= KelvraVistacraft3_getRecommendedOutputSize(&h, &w, &hh);
    if (st != 0 || w <= 0 || hh <= 0) {
      KelvraVistacraft3_uninit(&h);
      state.SkipWithError("init, start or the output size was refused");
      return;
    }
    std::vector<uint8_t> out((size_t)w * hh * 3 / 2), preview((size_t)(w / 8) * (hh / 8) * 4);
    KelvraVistacraft3_Image outImg{w, hh, out.data(), out.data() + (size_t)w * hh, nullptr, w, w, 0};
    KelvraVistacraft3_Image preImg{w / 8, hh / 8, preview.data(), nullptr, nullptr, (w / 8) * 4, 0, 0};
    KelvraVistacraft3_setOutputImageAndPreviewImage(&h, &outImg, &preImg);

    std::vector<double> attach;
    Digest digest;
    std::vector<cv::Mat> every20th;
    size_t g = 0;
    kel_tool::Nv21 frame;
    const auto first = Clock::now();
    for (int k = 0; k < settings.frames; ++k) {
      sweep.renderFrame(k, false, &frame);  // not timed
      if (paced)
        std::this_thread::sleep_until(first + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(sweep.frameTime(k))));
      if (withStitcher && k % 20 == 0) every20th.push_back(toBgr(frame));
      std::vector<KelvraVistacraft3_GyroSample> batch;
      for (; g < gyro.size() && gyro[g].timestamp <= sweep.frameTimestamp(k); ++g)
        batch.push_back({gyro[g].timestamp, gyro[g].rate[0], gyro[g].rate[1], gyro[g].rate[2]});
      if (!batch.empty()) KelvraVistacraft3_setGyroscopeData(&h, batch.data(), (int32_t)batch.size());
      KelvraVistacraft3_Image img{frame.width, frame.height, frame.y.data(), frame.vu.data(),
                                  nullptr,     frame.width,  frame.width,    0};
      KelvraVistacraft3_AttachResult r{};
      const ThreadUse u0 = frameTimes ? threadUse() : ThreadUse{0, 0};
      const auto t0 = Clock::now();
      KelvraVistacraft3_attach(&h, &img, &r);
      attach.push_back(ms(Clock::now() - t0));
      if (frameTimes) {
        const ThreadUse u1 = threadUse();
        fprintf(stderr, "frame %3d attach %7.3f ms cpu %7.3f ms faults %5ld\n", k, attach.back(), u1.cpuMs - u0.cpuMs,
                u1.faults - u0.faults);
      }
      digest.add(r.direction);
      digest.add(r.direction_code);
      digest.add(r.position_x);
      digest.add(r.position_y);
      digest.add(r.guidance);
    }
    int32_t clip[4] = {0, 0, 0, 0}, endStatus = -1;
    const auto t0 = Clock::now();
    const uint32_t endResult = KelvraVistacraft3_end(&h, clip, 0, &endStatus);
    const double endMs = ms(Clock::now() - t0);
    KelvraVistacraft3_uninit(&h);
    digest.add(out.data(), out.size());
    digest.add(preview.data(), preview.size());
    digest.add(clip);
    digest.add(endStatus);
    digest.add(endResult);
    bool drawn = false;
    for (size_t i = 0; i < (size_t)w * hh && !drawn; ++i) drawn = out[i] != 0;

    double stitchMs = 0;
    int stitchStatus = -1;
    if (withStitcher) {
      cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
      cv::Mat pano;
      const auto s0 = Clock::now();
      stitchStatus = (int)stitcher->stitch(every20th, pano);
      stitchMs = ms(Clock::now() - s0);
    }

    const double floor = memcpyFloorMs((size_t)settings.width * settings.height * 3 / 2);
    const double p50 = percentile(attach, 0.5), p95 = percentile(attach, 0.95);
    state.SetIterationTime((std::accumulate(attach.begin(), attach.end(), 0.0) + endMs) / 1000.0);
    state.counters["cpus"] = cpusAllowed();
    state.counters["frames"] = settings.frames;
    state.counters["paced"] = paced;
    state.counters["attach_p50_ms"] = p50;
    state.counters["attach_p95_ms"] = p95;
    state.counters["attach_max_ms"] = *std::max_element(attach.begin(), attach.end());
    state.counters["start_ms"] = startMs;
    state.counters["memcpy_ms"] = floor;
    state.counters["attach_p95_over_memcpy"] = floor > 0 ? p95 / floor : 0;
    state.counters["end_ms"] = endMs;
    state.counters["end_status"] = endStatus;
    state.counters["end_failed"] = endResult != 0;
    if (withStitcher) {
      state.counters["stitcher_ms"] = stitchMs;
      state.counters["stitcher_ok"] = stitchStatus == (int)cv::Stitcher::OK;
      state.counters["stitcher_over_end"] = endMs > 0 ? stitchMs / endMs : 0;
    }
    // Say plainly what these figures cannot show.
    std::string label = p95 <= 5.5 ? "attach p95 within 5.5 ms" : "attach p95 above 5.5 ms";
    if (!drawn)
      label +=
          "; engine drew nothing into the output: end composed no panorama, so the end/Stitcher ratio "
          "means nothing";
    label += "; quality against the truth not measured here";
    char hex[40];
    snprintf(hex, sizeof hex, "; digest %016llx", (unsigned long long)digest.h);
    state.SetLabel(label + hex);
  }
}

BENCHMARK(BM_Capture)
    ->ArgNames({"w", "h", "deg"})
    ->Args({1280, 720, 180})
    ->Args({1280, 720, 360})
    ->Args({1920, 1080, 180})
    ->Args({1920, 1080, 360})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
