// A machine without a display: the render thread cannot make its context. It
// latches the failure and keeps freeing slots, so that the caller never waits
// forever, and stop returns the failure over a cleared output.
// kel-test-labels: threads gpu
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

TEST(CompositorNoDisplay, StopReportsTheContextFailure) {
  // Before the first EGL call of the process: the X11 platform with no
  // display to connect to.
  setenv("EGL_PLATFORM", "x11", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  comptest::Rig rig;
  ASSERT_EQ(KEL_COM_OK, rig.startStatus);
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  comptest::Frame f(comptest::flatLuma(320, 240, 150));
  // More frames than the ring holds: each needs a slot the thread freed.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(KEL_COM_OK, rig.queue(comptest::yawPitch(i * M_PI / 90), f));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, rig.stop());
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE));
  for (int y = 0; y < out->img.height; y += 5)
    for (int x = 0; x < out->img.width; x += 3) ASSERT_EQ(0, out->at(x, y));
  EXPECT_EQ(128, out->c(10, 10, 0));
  EXPECT_EQ(128, out->c(10, 10, 1));
}

}  // namespace
