// The tiled homography warp of a 1200 x 1200 NV21 strip from a 1600 x 1300
// source on one thread (no pool), as the homography loop closure rewarps its
// end strip: a slight rotation and perspective with a sub-pixel shift,
// bilinear luma with point-sampled chroma and fill (the closure's options),
// the same with bilinear chroma, and point sampling throughout. All spend most
// of their time in the luma blocks of eight; the second also in the chroma
// blocks of four pairs.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/registration/quad_warp.h"

namespace {

constexpr int kSrcW = 1600, kSrcH = 1300, kDst = 1200;

struct Fixture {
  kel_com_MemCtx ctx;
  kel_com_Image src, dst;
  kel_com_ImageOps ops;
  kel_vc_Transform h = {{0.99995, -0.0052, 200.37, 0.0052, 0.99995, 50.21, 2e-7, -1e-7, 1.0}, {0, 0, 0}};
  Fixture() {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&src, &ctx);
    kel_com_Image_init(&dst, &ctx);
    kel_com_Image_create(&src, kSrcW, kSrcH, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    kel_com_Image_create(&dst, kDst, kDst, nullptr, KEL_COM_PF_YVU420_SEMIPLANAR);
    std::mt19937 rng(3);
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < (p ? kSrcH / 2 : kSrcH); ++y)
        for (int x = 0; x < kSrcW; ++x) src.plane[p][static_cast<size_t>(y) * src.stride[p] + x] = static_cast<uint8_t>(rng());
    ops = {&ctx, nullptr, nullptr};
  }
  ~Fixture() {
    kel_com_Image_destroy(&dst);
    kel_com_Image_destroy(&src);
    kel_com_MemCtx_destroy(&ctx);
  }
};

void run(benchmark::State& state, const int32_t options[4]) {
  Fixture f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kel_vc_Warp_homographyWithOptions(&f.ops, options, &f.dst, &f.src, &f.h));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDst * kDst);
}

void BM_HomographyBilinear(benchmark::State& state) {
  static const int32_t kOptions[4] = {1, 1, 0, 0};
  run(state, kOptions);
}
BENCHMARK(BM_HomographyBilinear)->Unit(benchmark::kMicrosecond);

void BM_HomographyChromaBilinear(benchmark::State& state) {
  static const int32_t kOptions[4] = {1, 1, 1, 0};
  run(state, kOptions);
}
BENCHMARK(BM_HomographyChromaBilinear)->Unit(benchmark::kMicrosecond);

void BM_HomographyPoint(benchmark::State& state) {
  static const int32_t kOptions[4] = {1, 0, 0, 0};
  run(state, kOptions);
}
BENCHMARK(BM_HomographyPoint)->Unit(benchmark::kMicrosecond);

}  // namespace
