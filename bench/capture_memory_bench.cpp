// Resident memory of one process that takes capture after capture through the
// public interface, as a camera application does: a 640x360 sweep of 60
// degrees, noise reduction and sharpening on, 100 captures. It prints the
// process's resident size (VmRSS) after every tenth capture; a process that
// keeps taking panoramas must stay flat after the first few, whatever the
// C allocator's per-thread arenas would keep of working memory taken on
// worker threads.
// Run by hand: build/release/bench/capture_memory_bench
// KEL_BENCH_CAPTURES=n changes the number of captures (a multiple of ten);
// KEL_BENCH_ANGLE=360 sweeps a whole turn instead, which the end closes into
// a loop (the canvas then holds the turn and two frames more).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/capture_init.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "tools/sweep/sweep.h"
#include "tools/sweep/yuv.h"

namespace {

// The process's resident set in kilobytes, 0 when /proc cannot say.
long residentKb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
  fclose(f);
  return kb;
}

struct Capture {
  std::vector<kel_tool::Nv21> frames;
  std::vector<std::vector<KelvraVistacraft3_GyroSample>> gyro;  // the samples before each frame
  int width = 0, height = 0;
  double aovx = 0, aovy = 0;
};

// The swept angle in degrees: 60, or KEL_BENCH_ANGLE from 60 to 360.
int sweptAngle() {
  const char* env = getenv("KEL_BENCH_ANGLE");
  const int a = env != nullptr ? atoi(env) : 60;
  return a < 60 ? 60 : a > 360 ? 360 : a;
}

Capture makeCapture() {
  kel_tool::SweepSettings settings;
  settings.width = 640;
  settings.height = 360;
  settings.aovx = 60;
  settings.speed = 60;
  settings.frames = sweptAngle() / 2 + 1;
  const kel_tool::Sweep sweep(settings);
  const std::vector<kel_tool::GyroSampleRecord> samples = sweep.gyroSamples();
  Capture c;
  c.width = settings.width;
  c.height = settings.height;
  c.aovx = settings.aovx;
  c.aovy = sweep.aovy();
  c.frames.resize(settings.frames);
  c.gyro.resize(settings.frames);
  size_t g = 0;
  for (int k = 0; k < settings.frames; ++k) {
    sweep.renderFrame(k, false, &c.frames[k]);
    for (; g < samples.size() && samples[g].timestamp <= sweep.frameTimestamp(k); ++g)
      c.gyro[k].push_back({samples[g].timestamp, samples[g].rate[0], samples[g].rate[1], samples[g].rate[2]});
  }
  return c;
}

// One whole capture; false when the engine refused a step.
bool runCapture(const Capture& c, int32_t* endStatus) {
  KelvraVistacraft3_InitParams init =
      kel_bench::nv21SweepInit(c.width, c.height, c.aovx, c.aovy, sweptAngle() > 60 ? sweptAngle() + 2 * 60 : 60);
  KelvraVistacraft3_Handle h = nullptr;
  uint32_t st = KelvraVistacraft3_init(&h, &init);
  KelvraVistacraft3_RuntimeParams params{};
  st |= KelvraVistacraft3_getParams(&h, &params);
  params.nr_strength = 8;
  params.unsharp_strength = 40;
  st |= KelvraVistacraft3_setParams(&h, &params);
  st |= KelvraVistacraft3_start(&h);
  int32_t w = 0, hh = 0;
  st |= KelvraVistacraft3_getRecommendedOutputSize(&h, &w, &hh);
  if (st != 0 || w <= 0 || hh <= 0) {
    KelvraVistacraft3_uninit(&h);
    return false;
  }
  std::vector<uint8_t> out((size_t)w * hh * 3 / 2), preview((size_t)(w / 8) * (hh / 8) * 4);
  KelvraVistacraft3_Image outImg{w, hh, out.data(), out.data() + (size_t)w * hh, nullptr, w, w, 0};
  KelvraVistacraft3_Image preImg{w / 8, hh / 8, preview.data(), nullptr, nullptr, (w / 8) * 4, 0, 0};
  KelvraVistacraft3_setOutputImageAndPreviewImage(&h, &outImg, &preImg);
  for (size_t k = 0; k < c.frames.size(); ++k) {
    const kel_tool::Nv21& f = c.frames[k];
    if (!c.gyro[k].empty())
      KelvraVistacraft3_setGyroscopeData(&h, c.gyro[k].data(), (int32_t)c.gyro[k].size());
    KelvraVistacraft3_Image img{f.width, f.height, const_cast<uint8_t*>(f.y.data()),
                                const_cast<uint8_t*>(f.vu.data()), nullptr, f.width, f.width, 0};
    KelvraVistacraft3_AttachResult r{};
    KelvraVistacraft3_attach(&h, &img, &r);
  }
  int32_t clip[4] = {0, 0, 0, 0};
  *endStatus = -1;
  const uint32_t endResult = KelvraVistacraft3_end(&h, clip, 0, endStatus);
  KelvraVistacraft3_uninit(&h);
  return endResult == 0;
}

void BM_CaptureMemory(benchmark::State& state) {
  const char* env = getenv("KEL_BENCH_CAPTURES");
  const int captures = env != nullptr && atoi(env) >= 10 ? atoi(env) / 10 * 10 : 100;
  const Capture c = makeCapture();
  for (auto _ : state) {
    std::vector<long> kb;
    int failed = 0;
    int32_t endStatus = -1;
    for (int i = 1; i <= captures; ++i) {
      failed += runCapture(c, &endStatus) ? 0 : 1;
      if (i == 1 || i % 10 == 0) {
        kb.push_back(residentKb());
        fprintf(stderr, "after capture %3d: VmRSS %7.1f MB\n", i, kb.back() / 1024.0);
      }
    }
    // kb[0] is after the first capture, kb[1] after the tenth.
    state.counters["captures"] = captures;
    state.counters["failed"] = failed;
    state.counters["swept_deg"] = sweptAngle();
    state.counters["end_status"] = endStatus;  // of the last capture
    state.counters["rss_first_MB"] = kb.front() / 1024.0;
    state.counters["rss_10th_MB"] = kb[1] / 1024.0;
    state.counters["rss_last_MB"] = kb.back() / 1024.0;
    state.counters["growth_after_10th_MB"] = (kb.back() - kb[1]) / 1024.0;
  }
}

BENCHMARK(BM_CaptureMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
