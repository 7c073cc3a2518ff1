// The GPU renderer on the machine's EGL driver (on this host Mesa llvmpipe,
// run with EGL_PLATFORM=surfaceless): uploads of 1080p and 12 MP NV12 frames,
// one mesh blend of a 1080p slot into a 4096 x 4096 tile, and the read-back of
// that tile on 1 and 4 threads, each beside a memcpy of the same bytes. The
// slot benchmark is what the render thread spends per slot (three uploads
// and the draw) against the 33 ms of a 30 fps capture.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "engine/render/gl_dispatch.h"
#include "engine/render/gl_renderer.h"
#include "bench/bench_ctx.h"

namespace {

using kel_bench::Ctx;

const bool kContext = [] {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  const char* lp = getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", lp != nullptr ? lp : "(unset)");
  cpu_set_t set;
  std::string mask;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    for (int cpu = 0; cpu < 64; ++cpu)
      if (CPU_ISSET(cpu, &set)) mask += (mask.empty() ? "" : ",") + std::to_string(cpu);
  benchmark::AddCustomContext("cpus", mask);
  return true;
}();

// One context and renderer for the whole run, as the render thread has.
struct Gpu {
  kel_vc_GlContext ctx;
  kel_vc_GlRenderer r;
  bool ok = false;
  Gpu() {
    kel_vc_GlContext_init(&ctx, Ctx());
    kel_vc_GlRenderer_init(&r, Ctx());
    ok = kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT) == KEL_COM_OK &&
         kel_vc_GlRenderer_create(&r, &ctx, KEL_VC_RENDERER_IMAGES) == KEL_COM_OK;
  }
  // Waits for the driver inside the engine's bracket.
  void finish() {
    kel_vc_GlContext_saveCurrent(&ctx);
    kel_vc_GlContext_makeCurrent(&ctx);
    kel_vc_gl->glFinish();
    kel_vc_GlContext_restoreCurrent(&ctx);
  }
};
Gpu& GpuOnce() {
  static Gpu gpu;
  return gpu;
}

struct Frame {
  kel_com_Image img;
  Frame(int w, int h, kel_com_PixelFormat f = KEL_COM_PF_YUV420_SEMIPLANAR) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, w, h, nullptr, f);
    const size_t luma = static_cast<size_t>(img.stride[0]) * h;
    for (size_t i = 0; i < luma; ++i) img.plane[0][i] = static_cast<uint8_t>(i * 7);
    if (img.plane[1] != nullptr) memset(img.plane[1], 128, static_cast<size_t>(img.stride[1]) * ((h + 1) / 2));
  }
  ~Frame() { kel_com_Image_destroy(&img); }
  size_t bytes() const { return static_cast<size_t>(img.width) * img.height * (img.plane[1] ? 3 : 2) / 2; }
};

void FrameSizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080});
  b->Args({4000, 3000});
}

void BM_UploadNv12(benchmark::State& state) {
  Gpu& gpu = GpuOnce();
  if (!gpu.ok) return state.SkipWithError("no GPU context");
  Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    if (kel_vc_GlRenderer_uploadImage(&gpu.r, &frame.img, 0) != KEL_COM_OK) return state.SkipWithError("upload");
    gpu.finish();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.bytes()));
}
BENCHMARK(BM_UploadNv12)->Apply(FrameSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyBytes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) * state.range(1) * 3 / 2;
  std::vector<uint8_t> src(n, 1), dst(n);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_MemcpyBytes)->Apply(FrameSizes)->Args({4096, 4096})->Unit(benchmark::kMillisecond);

// An identity-like mesh on a 64-pixel grid: the 1080p slot at (1000, 1000)
// in a 4096 x 4096 tile.
std::vector<kel_vc_MeshNode> SlotMesh(int cols, int rows) {
  std::vector<kel_vc_MeshNode> nodes(static_cast<size_t>(cols) * rows);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const int cx = 64 * i, cy = 64 * j, sx = cx - 1000, sy = cy - 1000;
      const bool inside = sx >= 0 && sy >= 0 && sx <= 1920 && sy <= 1080;
      nodes[static_cast<size_t>(j) * cols + i] = {sx << 12, sy << 12, cx << 12, cy << 12, inside ? 255 : -1, 8};
    }
  return nodes;
}

kel_com_Status DrawSlot(Gpu& gpu, const std::vector<kel_vc_MeshNode>& nodes) {
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  return kel_vc_GlRenderer_drawMeshBlend(&gpu.r, 30, 4096, 4096, 0, nodes.data(), &id, &id, 0.0, 65, 65, 0, 0, 15, 47,
                                         15, 32, 0);
}

void BM_MeshBlend1080pInto4096Tile(benchmark::State& state) {
  Gpu& gpu = GpuOnce();
  if (!gpu.ok) return state.SkipWithError("no GPU context");
  Frame frame(1920, 1080), mask(240, 136, KEL_COM_PF_UINT8), reference(240, 136);
  kel_vc_GlRenderer_uploadImage(&gpu.r, &frame.img, 0);
  kel_vc_GlRenderer_uploadImage(&gpu.r, &mask.img, 10);
  kel_vc_GlRenderer_uploadImage(&gpu.r, &reference.img, 20);
  const std::vector<kel_vc_MeshNode> nodes = SlotMesh(65, 65);
  for (auto _ : state) {
    if (DrawSlot(gpu, nodes) != KEL_COM_OK) return state.SkipWithError("draw");
    gpu.finish();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.bytes()));
}
BENCHMARK(BM_MeshBlend1080pInto4096Tile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBack4096Tile(benchmark::State& state) {
  Gpu& gpu = GpuOnce();
  if (!gpu.ok) return state.SkipWithError("no GPU context");
  if (gpu.r.sizes[60].width == 0) {
    Frame frame(1920, 1080);
    kel_vc_GlRenderer_uploadImage(&gpu.r, &frame.img, 0);
    DrawSlot(gpu, SlotMesh(65, 65));
  }
  kel_com_TaskScheduler sched;
  kel_com_TaskScheduler_init(&sched, Ctx());
  sched.settings.threads = static_cast<int32_t>(state.range(0));
  kel_com_TaskScheduler_start(&sched);
  Frame out(4096, 4096);
  for (auto _ : state)
    if (kel_vc_GlRenderer_readImage(&gpu.r, &out.img, 30, &sched) != KEL_COM_OK) return state.SkipWithError("read");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.bytes()));
  kel_com_TaskScheduler_destroy(&sched);
}
BENCHMARK(BM_ReadBack4096Tile)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the render thread spends per slot on the GPU: frame, mask and colour
// reference uploads and the draw; "of33ms" is the share of a 30 fps frame.
void BM_SlotUploadAndDraw(benchmark::State& state) {
  Gpu& gpu = GpuOnce();
  if (!gpu.ok) return state.SkipWithError("no GPU context");
  Frame frame(1920, 1080), mask(240, 136, KEL_COM_PF_UINT8), reference(240, 136);
  const std::vector<kel_vc_MeshNode> nodes = SlotMesh(65, 65);
  for (auto _ : state) {
    kel_vc_GlRenderer_uploadImage(&gpu.r, &frame.img, 0);
    kel_vc_GlRenderer_uploadImage(&gpu.r, &mask.img, 10);
    kel_vc_GlRenderer_uploadImage(&gpu.r, &reference.img, 20);
    if (DrawSlot(gpu, nodes) != KEL_COM_OK) return state.SkipWithError("draw");
    gpu.finish();
  }
  state.counters["of33ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.033,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SlotUploadAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
