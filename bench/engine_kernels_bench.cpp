// The engine's image kernels at the sizes a capture runs them: the seven-tap
// blur of a 480x270 plane, the cell warp of a 1920x1080 frame reduced by 8
// (8-pixel cells of the 64-pixel mesh) and at full size, and the projective
// warp of 1280x720; serial and on a four-thread scheduler.
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <memory>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "engine/render/cell_warp.h"
#include "engine/render/gaussian.h"
#include "engine/render/projective_warp.h"
#include "bench/bench_ctx.h"

namespace {

using kel_bench::Ctx;

struct Image {
  kel_com_Image img;
  Image(int w, int h, kel_com_PixelFormat f) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, w, h, nullptr, f);
    const int64_t bytes = kel_com_PixelFormat_getSize(w, h, f, KEL_COM_SIZE_TOTAL);
    for (int64_t i = 0; i < bytes; ++i) img.plane[0][i] = static_cast<uint8_t>(40 + (i * 7919) % 200);
  }
  ~Image() { kel_com_Image_destroy(&img); }
};

struct SchedulerHolder {
  std::unique_ptr<kel_com_TaskScheduler> s;
  explicit SchedulerHolder(int threads) {
    if (threads <= 0) return;
    s.reset(new kel_com_TaskScheduler);
    kel_com_TaskScheduler_init(s.get(), Ctx());
    s->settings.threads = threads;
    kel_com_TaskScheduler_start(s.get());
  }
  ~SchedulerHolder() {
    if (s) kel_com_TaskScheduler_destroy(s.get());
  }
  kel_com_TaskScheduler* get() { return s.get(); }
};

void BM_GaussBlur7Plane480x270(benchmark::State& state) {
  SchedulerHolder sched(static_cast<int>(state.range(0)));
  Image src(480, 270, KEL_COM_PF_UINT8), dst(480, 270, KEL_COM_PF_UINT8);
  for (auto _ : state) benchmark::DoNotOptimize(kel_vc_ImageOps_gaussBlurUint8(sched.get(), Ctx(), &dst.img, &src.img, 1.2));
  state.SetItemsProcessed(state.iterations() * 480 * 270);
}
BENCHMARK(BM_GaussBlur7Plane480x270)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

kel_vc_CornerQuad Quad(double tl, double tr, double bl, double br) {
  return kel_vc_CornerQuad{{static_cast<int32_t>(lround(tl * 4096)), static_cast<int32_t>(lround(tr * 4096)),
                            static_cast<int32_t>(lround(bl * 4096)), static_cast<int32_t>(lround(br * 4096))}};
}

// A slightly rotated and scaled mesh of `cell`-pixel cells over a frame of
// w x h drawn into a canvas at an offset.
void WarpMesh(kel_com_Image* canvas, const kel_com_Image* frame, const kel_com_Image* weights, int w, int h,
              int cell, bool blend) {
  const double c = 0.995, s = 0.05;
  for (int y = 0; y + cell <= h; y += cell)
    for (int x = 0; x + cell <= w; x += cell) {
      auto sx = [&](double px, double py) { return c * px - s * py + s * h * 0.5 + 2; };
      auto sy = [&](double px, double py) { return s * px + c * py - s * w * 0.25 + 2; };
      const kel_vc_CornerQuad qx = Quad(sx(x, y), sx(x + cell, y), sx(x, y + cell), sx(x + cell, y + cell));
      const kel_vc_CornerQuad qy = Quad(sy(x, y), sy(x + cell, y), sy(x, y + cell), sy(x + cell, y + cell));
      const int X = x + cell, Y = y + cell;
      if (blend) {
        const kel_vc_CornerQuad mx = Quad(x, x + cell, x, x + cell), my = Quad(y, y, y + cell, y + cell);
        kel_vc_ImageOps_warpMeshCellBlend(canvas, X, Y, cell, cell, frame, &qx, &qy, weights, &mx, &my, 0);
      } else {
        const kel_vc_CornerQuad dx = Quad(X, X + cell, X, X + cell), dy = Quad(Y, Y, Y + cell, Y + cell);
        kel_vc_ImageOps_warpMeshCell(canvas, &dx, &dy, frame, &qx, &qy);
      }
    }
}

// 1920x1080 reduced by 8: a 240x134 work image in 8-pixel cells, blended
// with weights into the reduced canvas, as every composed frame is.
void BM_CellWarpBlendShrink8(benchmark::State& state) {
  Image frame(240, 134, KEL_COM_PF_YUV420_SEMIPLANAR), canvas(512, 200, KEL_COM_PF_YUV420_SEMIPLANAR);
  Image weights(240, 134, KEL_COM_PF_UINT8);
  for (auto _ : state) WarpMesh(&canvas.img, &frame.img, &weights.img, 240, 134, 8, true);
  state.SetItemsProcessed(state.iterations() * 240 * 134);
}
BENCHMARK(BM_CellWarpBlendShrink8)->Unit(benchmark::kMicrosecond);

// The plain cell warp of the same reduced frame, and of the full frame in
// 64-pixel cells.
void BM_CellWarpShrink8(benchmark::State& state) {
  Image frame(240, 134, KEL_COM_PF_YUV420_SEMIPLANAR), canvas(512, 200, KEL_COM_PF_YUV420_SEMIPLANAR);
  for (auto _ : state) WarpMesh(&canvas.img, &frame.img, nullptr, 240, 134, 8, false);
  state.SetItemsProcessed(state.iterations() * 240 * 134);
}
BENCHMARK(BM_CellWarpShrink8)->Unit(benchmark::kMicrosecond);

void BM_CellWarpFullFrame64(benchmark::State& state) {
  Image frame(1920, 1080, KEL_COM_PF_YUV420_SEMIPLANAR), canvas(2048, 1152, KEL_COM_PF_YUV420_SEMIPLANAR);
  for (auto _ : state) WarpMesh(&canvas.img, &frame.img, nullptr, 1920, 1080, 64, false);
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_CellWarpFullFrame64)->Unit(benchmark::kMillisecond);

void BM_ProjectiveWarp1280x720(benchmark::State& state) {
  SchedulerHolder sched(static_cast<int>(state.range(0)));
  Image src(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR), dst(1280, 720, KEL_COM_PF_YUV420_SEMIPLANAR);
  const kel_vc_Mat3 t = {{0.98, 0.03, 12.0, -0.02, 1.01, 6.0, 0.00002, -0.00001, 1.0}};
  for (auto _ : state) benchmark::DoNotOptimize(kel_vc_ImageOps_warpHomography(sched.get(), Ctx(), &dst.img, &src.img, &t));
  state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_ProjectiveWarp1280x720)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
