// A machine where no GL context can be made: the pole fill reports the
// failure, keeps the repeated edge rows and paints no render into the image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "engine/finish/border_fill.h"
#include "tests/engine/render/render_test_util.h"

namespace {

TEST(PoleFillNoDisplay, FailsWithTheEdgeRowsRepeatedAndNoFades) {
  // Before the first EGL call of the process: the X11 platform with no
  // display to connect to.
  setenv("EGL_PLATFORM", "x11", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const int W = 96, H = 64, y0 = 10, y1 = 50;
  rtest::Img m(W, H, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(m, 0, W, H, 4, 1, 255);
  rtest::FillRandom(m, 1, W, H / 2, 5);
  for (int y = 0; y < H; ++y)
    if (y < y0 || y >= y1) std::fill(m.row(0, y), m.row(0, y) + W, 0);
  const std::vector<uint8_t> luma = rtest::Luma(m), chroma = rtest::Chroma(m);

  EXPECT_EQ(KEL_COM_ERROR_FAILED,
            kel_vc_Finish_fillBorders(nullptr, nullptr, rtest::Ctx(), nullptr, &m.img, 128, 15.0, 25.0));
  for (int y = 0; y < H; ++y) {
    const int from = y < y0 ? y0 : (y >= y1 ? y1 - 1 : y);
    ASSERT_TRUE(std::equal(m.row(0, y), m.row(0, y) + W, luma.begin() + from * W)) << "row " << y;
    const int chromaFrom = y < y0 ? y0 / 2 : (y >= y1 ? (y1 - 1) / 2 : y / 2);
    if (y % 2 == 0 && (y < y0 || y >= y1)) {
      ASSERT_TRUE(std::equal(m.row(1, y / 2), m.row(1, y / 2) + W, chroma.begin() + chromaFrom * W)) << "row " << y;
    }
  }
}

}  // namespace
