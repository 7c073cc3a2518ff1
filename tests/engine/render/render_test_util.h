// Helpers of the engine image-kernel tests: owned images with patterned
// content, schedulers and pools of a chosen size, plane comparisons.
#ifndef KEL_TESTS_ENGINE_RENDER_RENDER_TEST_UTIL_H
#define KEL_TESTS_ENGINE_RENDER_RENDER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

namespace rtest {

inline kel_com_MemCtx* Ctx() {
  static kel_com_MemCtx ctx;
  static bool ready = (kel_com_MemCtx_init(&ctx, nullptr, 0), true);
  (void)ready;
  return &ctx;
}

// An owned image destroyed with the holder.
struct Img {
  kel_com_Image img;
  Img(int w, int h, kel_com_PixelFormat f) {
    kel_com_Image_init(&img, Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, f));
  }
  ~Img() { kel_com_Image_destroy(&img); }
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  kel_com_Image* operator&() { return &img; }
  kel_com_Image* get() { return &img; }
  uint8_t* row(int plane, int y) const { return img.plane[plane] + static_cast<ptrdiff_t>(y) * img.stride[plane]; }
  uint8_t& at(int x, int y) const { return row(0, y)[x]; }
  // Chroma byte b (0 first, 1 second of the pair) of pair x on chroma row y.
  uint8_t& c(int x, int y, int b) const { return row(1, y)[2 * x + b]; }
  int chromaRows() const { return (img.height + 1) / 2; }
  int chromaBytes() const { return (img.width + 1) & ~1; }
};

// Bytes of every row of one plane, row by row (strides left out).
inline std::vector<uint8_t> Plane(const Img& m, int plane, int rowBytes, int rows) {
  std::vector<uint8_t> v;
  for (int y = 0; y < rows; ++y) v.insert(v.end(), m.row(plane, y), m.row(plane, y) + rowBytes);
  return v;
}
inline std::vector<uint8_t> Luma(const Img& m, int bytesPerPixel = 1) {
  return Plane(m, 0, m.img.width * bytesPerPixel, m.img.height);
}
inline std::vector<uint8_t> Chroma(const Img& m) { return Plane(m, 1, m.chromaBytes(), m.chromaRows()); }

// Smooth content: low-frequency waves that a camera frame resembles.
inline void FillSmooth(const Img& m, int plane, int rowBytes, int rows, double phase = 0) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < rowBytes; ++x)
      m.row(plane, y)[x] = static_cast<uint8_t>(
          std::lround(127.5 + 60 * std::sin(0.11 * x + 0.07 * y + phase) + 55 * std::cos(0.05 * x - 0.13 * y)));
}
inline void FillRandom(const Img& m, int plane, int rowBytes, int rows, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < rowBytes; ++x) m.row(plane, y)[x] = static_cast<uint8_t>(d(rng));
}
inline void FillSmoothAll(const Img& m) {
  FillSmooth(m, 0, m.img.width * (m.img.format == KEL_COM_PF_UINT88 ? 2 : 1), m.img.height);
  if (m.img.plane[1] != nullptr) FillSmooth(m, 1, m.chromaBytes(), m.chromaRows(), 1.0);
}

struct SchedDeleter {
  void operator()(kel_com_TaskScheduler* s) const {
    kel_com_TaskScheduler_destroy(s);
    delete s;
  }
};
using Sched = std::unique_ptr<kel_com_TaskScheduler, SchedDeleter>;

// A running scheduler of `threads` threads, the caller being one of them.
inline Sched MakeScheduler(int threads) {
  Sched s(new kel_com_TaskScheduler);
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_init(s.get(), Ctx()));
  s->settings.threads = threads;
  EXPECT_EQ(KEL_COM_OK, kel_com_TaskScheduler_start(s.get()));
  return s;
}

struct PoolDeleter {
  void operator()(kel_com_ThreadPool* p) const {
    kel_com_ThreadPool_destroy(p);
    delete p;
  }
};
using Pool = std::unique_ptr<kel_com_ThreadPool, PoolDeleter>;

inline Pool MakePool(int threads, int queue = 64) {
  Pool p(new kel_com_ThreadPool);
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_init(p.get(), Ctx()));
  p->threads = threads;
  EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(p.get(), 64, queue));
  return p;
}

inline int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int m = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

}  // namespace rtest

#endif  // KEL_TESTS_ENGINE_RENDER_RENDER_TEST_UTIL_H
