// The black 4:2:0 fill of a full-HD frame: serially, on a running task
// scheduler, and a plain memset of the same bytes for comparison.
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/image/image_ops_fill.h"

namespace {

constexpr int kW = 1920, kH = 1080;

size_t frameBytes() {
  return kel_com_PixelFormat_getSize(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_SIZE_TOTAL);
}

// Arg: scheduler threads (0: no scheduler, rows on the caller).
void BM_BlackFillNv12(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  std::unique_ptr<kel_com_TaskScheduler> sched;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  if (threads > 0) {
    sched.reset(new kel_com_TaskScheduler);
    kel_com_TaskScheduler_init(sched.get(), &ctx);
    sched->settings.threads = threads;
    sched->settings.callerIsWorker = 1;
    if (kel_com_TaskScheduler_start(sched.get()) != KEL_COM_OK) {
      state.SkipWithError("scheduler did not start");
      return;
    }
    ops.scheduler = sched.get();
  }
  kel_com_Image img;
  kel_com_Image_init(&img, &ctx);
  if (kel_com_Image_configure(&img, kW, kH, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR) != KEL_COM_OK) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_com_ImageOps_fillYuv(&ops, &img, 0, 128, 128));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frameBytes()));
  kel_com_Image_destroy(&img);
  if (sched) {
    kel_com_TaskScheduler_stop(sched.get());
    kel_com_TaskScheduler_destroy(sched.get());
  }
}
BENCHMARK(BM_BlackFillNv12)->Arg(0)->Arg(2)->Arg(4)->UseRealTime();

void BM_MemsetNv12Bytes(benchmark::State& state) {
  std::vector<uint8_t> frame(frameBytes());
  const size_t luma = size_t{kW} * kH;
  for (auto _ : state) {
    memset(frame.data(), 0, luma);
    memset(frame.data() + luma, 0x80, frame.size() - luma);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_MemsetNv12Bytes)->UseRealTime();

}  // namespace
