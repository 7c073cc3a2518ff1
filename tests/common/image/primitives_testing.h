// Test images for the whole-image primitives: each plane a heap block of
// exactly its rows times its stride (a kernel that reads or writes a row or a
// column past the image lands in a sanitizer's red zone), optional row
// padding, random fills, and a pool or scheduler to run the band paths on.
#ifndef KEL_TESTS_COMMON_IMAGE_PRIMITIVES_TESTING_H
#define KEL_TESTS_COMMON_IMAGE_PRIMITIVES_TESTING_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/float_specials.h"

namespace kel_prim_test {

inline kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

inline int bytesPerSample(int format) {
  switch (format) {
    case KEL_COM_PF_UINT16: return 2;
    case KEL_COM_PF_INT32:
    case KEL_COM_PF_FLOAT: return 4;
    case KEL_COM_PF_RGB888:
    case KEL_COM_PF_BGR888: return 3;
    case KEL_COM_PF_RGBA8888:
    case KEL_COM_PF_BGRA8888:
    case KEL_COM_PF_ARGB8888: return 4;
    default: return 1;  // UINT8 and the luma of the 4:2:0 formats
  }
}

inline bool isNv(int format) {
  return format == KEL_COM_PF_YUV420_SEMIPLANAR || format == KEL_COM_PF_YVU420_SEMIPLANAR;
}

class TestImage {
 public:
  // pad: bytes after each row's samples.
  TestImage(int w, int h, int format, int pad = 0) {
    memset(&img_, 0, sizeof(img_));
    img_.width = w;
    img_.height = h;
    img_.format = F(format);
    img_.external = 1;
    rowBytes_[0] = w * bytesPerSample(format);
    rows_[0] = h;
    if (isNv(format)) {
      rowBytes_[1] = (w + 1) & ~1;
      rows_[1] = (h + 1) / 2;
    }
    for (int p = 0; p < 2; ++p) {
      if (rowBytes_[p] == 0 && p > 0) continue;
      stride_[p] = rowBytes_[p] + pad;
      buf_[p].reset(new uint8_t[bytes(p) ? bytes(p) : 1]);
      memset(buf_[p].get(), 0xA5, bytes(p));
      img_.plane[p] = buf_[p].get();
      img_.stride[p] = stride_[p];
    }
  }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  kel_com_Image* get() { return &img_; }
  kel_com_Image* operator->() { return &img_; }
  size_t bytes(int p) const { return static_cast<size_t>(stride_[p]) * rows_[p]; }
  uint8_t* row(int p, int y) { return buf_[p].get() + static_cast<size_t>(y) * stride_[p]; }
  template <typename T>
  T at(int x, int y, int p = 0) {
    T v;
    memcpy(&v, row(p, y) + sizeof(T) * x, sizeof(T));
    return v;
  }
  template <typename T>
  void set(int x, int y, T v, int p = 0) {
    memcpy(row(p, y) + sizeof(T) * x, &v, sizeof(T));
  }
  void randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int p = 0; p < 2; ++p)
      for (size_t i = 0; i < bytes(p); ++i) buf_[p][i] = static_cast<uint8_t>(rng());
  }
  // Random floats, a few of them NaNs (quiet and signalling, of both signs),
  // infinite, signed zeros or subnormal.
  void randomizeFloats(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7FC00000u, 0xFFC00000u,
                                 0x7F800000u, 0xFF800000u, kel_com_floatBits(1e-40f)};
    for (int y = 0; y < img_.height; ++y)
      for (int x = 0; x < img_.width; ++x) {
        const uint32_t r = rng() % 16;
        const uint32_t u = r == 0   ? specials[rng() % 7]
                           : r == 1 ? kel_test::signallingNaNBits(rng)
                                    : kel_com_floatBits(d(rng));
        set<uint32_t>(x, y, u);
      }
  }
  // All bytes of every plane, padding included.
  std::vector<uint8_t> snapshot() const {
    std::vector<uint8_t> all;
    for (int p = 0; p < 2; ++p)
      if (buf_[p]) all.insert(all.end(), buf_[p].get(), buf_[p].get() + bytes(p));
    return all;
  }
  void restore(const std::vector<uint8_t>& all) {
    size_t o = 0;
    for (int p = 0; p < 2; ++p)
      if (buf_[p]) {
        memcpy(buf_[p].get(), all.data() + o, bytes(p));
        o += bytes(p);
      }
  }
  // Only the samples (no padding), plane by plane.
  std::vector<uint8_t> samples(int planes = 2) {
    std::vector<uint8_t> all;
    for (int p = 0; p < planes; ++p)
      for (int y = 0; buf_[p] && y < rows_[p]; ++y) all.insert(all.end(), row(p, y), row(p, y) + rowBytes_[p]);
    return all;
  }

 private:
  kel_com_Image img_;
  std::unique_ptr<uint8_t[]> buf_[2];
  int rowBytes_[2] = {0, 0};
  int rows_[2] = {0, 0};
  int stride_[2] = {0, 0};
};

// A started pool of `threads` workers (the waiting caller joins in).
class Pool {
 public:
  explicit Pool(int threads, int queue = 64) {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ThreadPool_init(&pool_, &ctx_);
    kel_com_ThreadPool_start(&pool_, threads, queue);
  }
  ~Pool() { kel_com_ThreadPool_destroy(&pool_); }
  kel_com_ThreadPool* get() { return &pool_; }

 private:
  kel_com_MemCtx ctx_;
  kel_com_ThreadPool pool_;
};

// A started scheduler whose caller works as position 0.
class Scheduler {
 public:
  explicit Scheduler(int threads) : s_(new kel_com_TaskScheduler) {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_TaskScheduler_init(s_.get(), &ctx_);
    s_->settings.threads = threads;
    s_->settings.callerIsWorker = 1;
    kel_com_TaskScheduler_start(s_.get());
  }
  ~Scheduler() {
    kel_com_TaskScheduler_stop(s_.get());
    kel_com_TaskScheduler_destroy(s_.get());
  }
  kel_com_TaskScheduler* get() { return s_.get(); }

 private:
  kel_com_MemCtx ctx_;
  std::unique_ptr<kel_com_TaskScheduler> s_;
};

}  // namespace kel_prim_test

#endif  // KEL_TESTS_COMMON_IMAGE_PRIMITIVES_TESTING_H
