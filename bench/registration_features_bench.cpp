// Registration features: corner detection and patch descriptors (extraction
// and search) on a 240 x 135 work image and on a 2000 x 1500 full-frame level,
// and the pyramid steps that prepare such a level.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "common/base/thread_pool.h"
#include "engine/registration/corners.h"
#include "engine/registration/descriptor.h"
#include "engine/registration/feature_list.h"
#include "engine/registration/grey_image.h"

namespace {

// A smooth random texture (noise under two box blurs), shifted by whole
// pixels for the current image of a search.
std::vector<uint8_t> texture(int w, int h, int dx, int dy) {
  std::mt19937 rng(1234u);
  const int pw = w + 16, ph = h + 16;
  std::vector<int> noise((size_t)pw * ph), tmp((size_t)pw * ph);
  for (int& v : noise) v = (int)(rng() >> 24);
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < ph; ++y)
      for (int x = 2; x < pw - 2; ++x) {
        int s = 0;
        for (int k = -2; k <= 2; ++k) s += noise[(size_t)y * pw + x + k];
        tmp[(size_t)y * pw + x] = s / 5;
      }
    for (int y = 2; y < ph - 2; ++y)
      for (int x = 0; x < pw; ++x) {
        int s = 0;
        for (int k = -2; k <= 2; ++k) s += tmp[(size_t)(y + k) * pw + x];
        noise[(size_t)y * pw + x] = s / 5;
      }
  }
  std::vector<uint8_t> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = (noise[(size_t)(y + 8 - dy) * pw + x + 8 - dx] - 128) * 4 + 128;
      out[(size_t)y * w + x] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return out;
}

struct Level {
  Level(int w, int h, int dx = 0, int dy = 0) : pixels(texture(w, h, dx, dy)) {
    kel_com_Image_init(&img, nullptr);
    kel_com_Image_create(&img, w, h, pixels.data(), KEL_COM_PF_UINT8);
  }
  std::vector<uint8_t> pixels;
  kel_com_Image img;
};

void BM_HarrisDetect(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), n = (int)state.range(2);
  Level level(w, h);
  kel_vc_FeatureList list;
  kel_vc_FeatureList_init(&list, n, nullptr);
  for (auto _ : state) {
    kel_vc_Harris_detect(&list, &level.img, n, 7, 0, 0x4000, KEL_COM_PF_INT32);
    benchmark::DoNotOptimize(list.count);
  }
  state.counters["features"] = list.count;
  kel_vc_FeatureList_destroy(&list);
}
BENCHMARK(BM_HarrisDetect)->Args({240, 135, 64})->Args({2000, 1500, 64})->Args({2000, 1500, 256});

void BM_HarrisDetectPooled(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), n = (int)state.range(2);
  Level level(w, h);
  kel_vc_FeatureList list;
  kel_vc_FeatureList_init(&list, n, nullptr);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, nullptr);
  pool.threads = 4;
  kel_com_ThreadPool_start(&pool, 64, 64);
  for (auto _ : state) {
    kel_vc_Harris_detectPooled(&list, &level.img, n, 7, 0, 0x4000, KEL_COM_PF_INT32, &pool);
    benchmark::DoNotOptimize(list.count);
  }
  kel_com_ThreadPool_destroy(&pool);
  kel_vc_FeatureList_destroy(&list);
}
BENCHMARK(BM_HarrisDetectPooled)->Args({2000, 1500, 256})->UseRealTime();

// Extraction of every detected corner's descriptor, then the search of each in
// an image moved by (2, 1) pixels from its reference position.
void BM_Descriptors(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1), kind = (int)state.range(2);
  Level ref(w, h), cur(w, h, 2, 1);
  kel_vc_FeatureList list;
  kel_vc_FeatureList_init(&list, 256, nullptr);
  kel_vc_Harris_detect(&list, &ref.img, 256, 7, 0, 0x4000, KEL_COM_PF_INT32);
  kel_vc_DescriptorOps ops;
  kel_vc_DescriptorOps_init(&ops, (uint32_t)kind);
  std::vector<kel_vc_DescriptorSlot> slots((size_t)list.count);
  const int32_t radii[2] = {3, 3};
  int64_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < list.count; ++i) {
      const kel_vc_Feature& f = list.items[i];
      if (f.x < 4 || f.y < 4 || f.x > w - 5 || f.y > h - 5) continue;
      if (ops.extract(&slots[(size_t)i], &ref.img, f.x, f.y, f.strength) != KEL_COM_OK) continue;
      int32_t x = f.x << 15, y = f.y << 15, confidence = 0;
      ops.search(&slots[(size_t)i], &cur.img, &x, &y, radii, &confidence);
      found += x >= 0;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["features"] = list.count;
  kel_vc_FeatureList_destroy(&list);
}
BENCHMARK(BM_Descriptors)
    ->Args({240, 135, 0})
    ->Args({240, 135, 3})
    ->Args({240, 135, 4})
    ->Args({2000, 1500, 0})
    ->Args({2000, 1500, 3})
    ->Args({2000, 1500, 4});

// Preparing a 2000 x 1500 level: standardisation in place, then one halving.
void BM_PyramidLevel(benchmark::State& state) {
  Level level(2000, 1500);
  kel_com_Image half;
  kel_com_Image_init(&half, nullptr);
  for (auto _ : state) {
    kel_vc_GreyImage_standardize(&level.img, &level.img, nullptr, nullptr, 16, nullptr);
    kel_vc_GreyImage_halve(&half, &level.img);
    benchmark::DoNotOptimize(half.plane[0]);
  }
  kel_com_Image_destroy(&half);
}
BENCHMARK(BM_PyramidLevel);

}  // namespace
