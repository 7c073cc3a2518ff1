// The merger's finishing on a 4000 x 3000 still: one luma and one chroma
// tile pass in the caller and on 4 workers, and the two finishing calls
// (noise reduction by pass counts, or the table post-filter) on a merged
// canvas of 8 frames; the table post-filter's passes alone, in the caller.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <random>

#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "engine/merger/denoise.h"
#include "engine/merger/finish.h"
#include "engine/merger/post_filter.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;

struct Image {
  kel_com_Image im;
  Image(int32_t w, int32_t h, kel_com_PixelFormat f, uint32_t seed) {
    kel_com_Image_init(&im, nullptr);
    kel_com_Image_create(&im, w, h, nullptr, f);
    std::mt19937 g(seed);
    const int32_t rows = f == KEL_COM_PF_YUV420_SEMIPLANAR ? h + h / 2 : h;
    for (int32_t y = 0; y < (rows < h ? rows : h); ++y)
      for (int32_t x = 0; x < im.stride[0]; ++x) im.plane[0][y * im.stride[0] + x] = static_cast<uint8_t>(100 + g() % 40);
    if (im.plane[1] != nullptr)
      for (int32_t y = 0; y < h / 2; ++y) memset(im.plane[1] + y * im.stride[1], 128 + y % 7, im.stride[1]);
  }
  ~Image() { kel_com_Image_destroy(&im); }
};

struct Sched {
  std::unique_ptr<kel_com_TaskScheduler> s{new kel_com_TaskScheduler};
  explicit Sched(int threads) {
    kel_com_TaskScheduler_init(s.get(), nullptr);
    s->settings.threads = threads;
    kel_com_TaskScheduler_start(s.get());
  }
  ~Sched() { kel_com_TaskScheduler_destroy(s.get()); }
};

void BM_TilePass(benchmark::State& state) {
  const bool luma = state.range(0) == 0;
  const int threads = static_cast<int>(state.range(1));
  std::unique_ptr<Sched> sched(threads > 1 ? new Sched(threads) : nullptr);
  Image img(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 1), map(kW, kH, KEL_COM_PF_UINT8, 2);
  const int32_t modes[1] = {2};
  const kel_vc_DenoiseStrengths s = {4.0, 4.0, 4.0};
  for (auto _ : state)
    kel_vc_MergeDenoise_tilePasses(sched ? sched->s.get() : nullptr, nullptr, &img.im, &map.im, 0, modes,
                                   luma ? 1 : 0, 3, luma ? 0 : 1, &s);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_TilePass)->ArgNames({"chroma", "threads"})->Args({0, 1})->Args({0, 4})->Args({1, 1})->Args({1, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Finish(benchmark::State& state) {
  const bool post = state.range(0) != 0;
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, nullptr);
  kel_com_ThreadPool_start(&pool, 4, 8);
  std::unique_ptr<kel_vc_StillMerger> m(new kel_vc_StillMerger());
  kel_vc_StillMerger_init(m.get(), nullptr);
  kel_vc_StillMergerParams p;
  kel_vc_StillMergerParams_setDefaults(&p, kW, kH);
  p.lumaPasses = 1, p.chromaPasses = 1, p.lumaPassMode[0] = 2;
  kel_vc_StillMerger_start(m.get(), kW, kH, 8, &p);
  kel_vc_StillMerger_setThreadPool(m.get(), &pool);
  m->examinedCount = 8;
  for (int32_t y = 0; y < m->weightSum.height; ++y)
    for (int32_t x = 0; x < m->weightSum.width; ++x)
      reinterpret_cast<uint16_t*>(m->weightSum.plane[0] + y * m->weightSum.stride[0])[x] =
          static_cast<uint16_t>(128 * (1 + (x / 16 + y / 16) % 8));
  Image canvas(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 3), out(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 4);
  m->canvas = &canvas.im, m->output = &out.im;
  for (auto _ : state) {
    if (post) {
      kel_vc_StillMerger_finishWithPostFilter(m.get(), nullptr);
    } else {
      kel_vc_StillMerger_finish(m.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  kel_vc_StillMerger_destroy(m.get());
  kel_com_ThreadPool_destroy(&pool);
}
BENCHMARK(BM_Finish)->ArgName("postFilter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The passes the merger's finishing runs with one luma pass of mode 2 and one
// chroma pass on its default strengths (detail left out: it is timed with
// the detail filters), over a noise map of low levels.
void BM_PostFilter(benchmark::State& state) {
  const bool luma = state.range(0) != 0, chroma = state.range(1) != 0;
  Image src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 5), dst(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 6);
  Image map((kW >> 3) + 1, (kH >> 3) + 1, KEL_COM_PF_UINT8, 7);
  std::mt19937 g(8);
  for (int32_t y = 0; y < map.im.height; ++y)
    for (int32_t x = 0; x < map.im.width; ++x) map.im.plane[0][y * map.im.stride[0] + x] = static_cast<uint8_t>(4 + g() % 16);
  kel_vc_PostFilterParams p = {};
  p.chromaGain = 1024;
  p.lumaPasses = luma ? 1 : 0, p.lumaRadius[0] = 2, p.lumaSamples[0] = 16, p.lumaCentreWeight[0] = 3;
  p.lumaThreshold[0] = 4.0, p.lumaBlendBase[0] = 128;
  p.chromaPasses = chroma ? 1 : 0, p.chromaRadius[0] = 8, p.chromaSamples[0] = 16, p.chromaCentreWeight[0] = 4;
  p.chromaThreshold[0] = 2.0;
  kel_vc_PostFilter f;
  kel_vc_PostFilter_init(&f, nullptr);
  for (auto _ : state) kel_vc_PostFilter_run(&f, &dst.im, &src.im, &map.im, &p);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_PostFilter)->ArgNames({"luma", "chroma"})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
