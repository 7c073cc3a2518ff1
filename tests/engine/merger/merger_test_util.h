// Owned test images and fills shared by the merger's tests.
#ifndef KEL_TESTS_ENGINE_MERGER_MERGER_TEST_UTIL_H
#define KEL_TESTS_ENGINE_MERGER_MERGER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include <memory>

#include "common/base/mem_testing.h"
#include "common/image/image.h"
#include "engine/merger/still_merger.h"
#include "common/image/pixel_format.h"

namespace kel_test {

// An image owning its pixels, freed with the object.
struct Img {
  kel_com_Image im;
  Img(int32_t w, int32_t h, kel_com_PixelFormat f) {
    kel_com_Image_init(&im, nullptr);
    // EXPECT rather than ASSERT, because a constructor cannot return early from the test. A failed
    // create is reported and the test goes on.
    EXPECT_EQ(0u, kel_com_Image_create(&im, w, h, nullptr, f));
  }
  ~Img() { kel_com_Image_destroy(&im); }
  // The destructor frees the pixels, so a copy would destroy the same image twice.
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  kel_com_Image* get() { return &im; }
  // y is widened to pointer width before the multiply, so large y*stride products do not overflow
  // int32.
  uint8_t* row(int plane, int32_t y) { return im.plane[plane] + static_cast<intptr_t>(y) * im.stride[plane]; }
  uint8_t& at(int plane, int32_t x, int32_t y) { return row(plane, y)[x]; }
  // Rows and bytes per row of a plane that hold pixels.
  int32_t rows(int plane) const { return plane == 0 ? im.height : (im.height + 1) / 2; }
  // UINT88 and INT16 hold two bytes per pixel. Any plane after the first is an interleaved chroma
  // plane, so an odd width rounds up to the next even byte count.
  int32_t bytes(int plane) const {
    if (plane == 0)
      return im.format == KEL_COM_PF_UINT88 ? 2 * im.width : (im.format == KEL_COM_PF_INT16 ? 2 * im.width : im.width);
    return (im.width + 1) & ~1;
  }
  int planes() const {
    return im.format == KEL_COM_PF_YUV420_SEMIPLANAR || im.format == KEL_COM_PF_YVU420_SEMIPLANAR ? 2 : 1;
  }
  // Visits only bytes that hold pixels, row by row. Stride padding is skipped, and x counts bytes,
  // not pixels.
  template <typename Fn>
  void each(int plane, Fn&& fn) {
    for (int32_t y = 0; y < rows(plane); ++y)
      for (int32_t x = 0; x < bytes(plane); ++x) fn(row(plane, y)[x], x, y);
  }
  void fill(int plane, uint8_t v) {
    each(plane, [&](uint8_t& p, int32_t, int32_t) { p = v; });
  }
  void random(uint32_t seed) {
    std::mt19937 g(seed);
    for (int p = 0; p < planes(); ++p) each(p, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(g()); });
  }
  // A smooth scene: low-frequency waves, so bilinear models agree closely.
  void smooth(double phase = 0.0) {
    for (int p = 0; p < planes(); ++p)
      each(p, [&](uint8_t& v, int32_t x, int32_t y) {
        // In chroma, x/2 + 7*(x & 1) gives the two bytes of each interleaved pair their own wave
        // position.
        const double u = p == 0 ? x : x / 2 + 7 * (x & 1);
        const double s = 128 + 90 * std::sin(0.07 * u + phase) * std::cos(0.05 * y + 0.3 * p);
        // s stays within 128 ± 90, so the cast never wraps.
        v = static_cast<uint8_t>(s);
      });
  }
  // Rows are packed without stride padding, so images of equal size compare equal whatever their
  // strides.
  std::vector<uint8_t> bytesOf(int plane) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < rows(plane); ++y) out.insert(out.end(), row(plane, y), row(plane, y) + bytes(plane));
    return out;
  }
  // Luma comes first, then chroma for the two-plane layouts.
  std::vector<uint8_t> all() {
    std::vector<uint8_t> out = bytesOf(0);
    if (planes() == 2) {
      std::vector<uint8_t> c = bytesOf(1);
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  }
};

// A merger context on a fresh allocator, destroyed after each test.
class MergerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh allocator context, and the merger is initialised on it.
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    m_.reset(new kel_vc_StillMerger());
    ASSERT_EQ(0u, kel_vc_StillMerger_init(m_.get(), &ctx_));
  }
  void TearDown() override {
    // Clears any failure a test set with failAfter before the merger frees its memory. The merger
    // is destroyed before the context it was initialised on.
    kel_com_MemTesting_failAfter(0, 0);
    kel_vc_StillMerger_destroy(m_.get());
    kel_com_MemCtx_destroy(&ctx_);
  }
  kel_vc_StillMergerParams params(int32_t w, int32_t h) {
    // Starts from the library's defaults for a w x h frame, which tests then adjust field by
    // field.
    kel_vc_StillMergerParams p;
    kel_vc_StillMergerParams_setDefaults(&p, w, h);
    return p;
  }
  kel_com_MemCtx ctx_;
  std::unique_ptr<kel_vc_StillMerger> m_;
};

}  // namespace kel_test

#endif  // KEL_TESTS_ENGINE_MERGER_MERGER_TEST_UTIL_H
