// kel-test-labels: gpu
// kel-test-libs: kel_properties kel_android_log
// What the engine draws at the far end of the longest canvas start takes
// (524,288 pixels along, whose last pixel is 524,287 x 4096 in the 20.12
// canvas positions of the mesh nodes and tile origins), through the exports.
// That start takes it and refuses one step more: public_api_test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/engine/api/vc3_library.h"

namespace {

using vc3test::library;
using vc3test::Rgba;
using vc3test::Yuv420;

constexpr uint32_t kOk = 0;

// Ends the capture on every path, an assertion that returns early too: its
// canvas, threads and GL context are not left behind for the leak checker.
struct Uninit {
  KelvraVistacraft3_Handle handle = nullptr;
  ~Uninit() {
    if (handle != nullptr) {
      EXPECT_EQ(kOk, library().uninit(&handle));
    }
  }
};

// A sweep toward smaller x begins at the far end of the canvas, so its first
// frame is drawn on the last pixels there; turned by 180 they land at the
// output's origin, and an output of that one tile shows them.
TEST(CanvasLimit, FirstFrameDrawnOnTheLastPixelsOfTheCanvas) {
  auto& vc = library();
  ASSERT_TRUE(vc.error.empty()) << vc.error;
  kel_props_clear();
  KelvraVistacraft3_InitParams p = vc3test::squareSweep(524288 - 30);
  // The images outlive the capture, whichever path ends it: its uninit reads
  // the canvas into the output and preview, and the guard's, after an
  // assertion's early return, runs while every image it was given still exists.
  Yuv420 output(4096, 128, 4096);
  Rgba preview(64, 16);
  // A pattern that no half turn maps onto itself.
  Yuv420 frame(64, 64, 64);
  auto luma = [](int32_t x, int32_t y) { return (uint8_t)(16 + ((7 * x + 3 * y) & 127)); };
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) frame.luma[(size_t)y * 64 + x] = luma(x, y);
  Uninit capture;
  KelvraVistacraft3_Handle& handle = capture.handle;
  ASSERT_EQ(kOk, vc.init(&handle, &p));
  ASSERT_EQ(kOk, vc.start(&handle));
  int32_t w = 0, h = 0;
  ASSERT_EQ(kOk, vc.getRecommendedOutputSize(&handle, &w, &h));
  ASSERT_EQ(524288, w);
  KelvraVistacraft3_Image o = output.image(), pv = preview.image();
  ASSERT_EQ(kOk, vc.setOutputImageAndPreviewImage(&handle, &o, &pv));
  KelvraVistacraft3_Image f = frame.image();
  KelvraVistacraft3_AttachResult r;
  ASSERT_EQ(kOk, vc.attach(&handle, &f, &r));
  int32_t clip[4], endStatus;
  ASSERT_EQ(kOk, vc.end(&handle, clip, 1, &endStatus));
  // The frame covers canvas x from 524,224 and y from 32 (its centre at the
  // start offset, 524,256, and half the height, 64), one to one: output
  // (x, y) holds frame (63 - x, 95 - y). The cells along the frame's edges
  // are left to the blend.
  int32_t wrong = 0;
  for (int32_t y = 36; y < 92; ++y)
    for (int32_t x = 4; x < 60; ++x) wrong += abs(output.luma[(size_t)y * 4096 + x] - luma(63 - x, 95 - y)) > 1;
  EXPECT_EQ(0, wrong);
  // Nothing else of the canvas is in the output.
  EXPECT_EQ(0, output.luma[(size_t)64 * 4096 + 100]);
  EXPECT_EQ(kOk, vc.uninit(&handle));
}

}  // namespace
