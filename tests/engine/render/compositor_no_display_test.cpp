// A machine without a display: the render thread cannot make its context.
// Start waits for that context and refuses without it, with the EGL call and
// error that stopped it; nothing runs afterwards and queueing refuses at once,
// so that no caller waits for slots nobody frees.
// kel-test-labels: threads
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

TEST(CompositorNoDisplay, StartRefusesAndSaysWhy) {
  // Before the first EGL call of the process: the X11 platform with no
  // display to connect to.
  setenv("EGL_PLATFORM", "x11", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  comptest::Rig rig;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, rig.startStatus);
  EXPECT_EQ(0, rig.c->threadRunning);
  EXPECT_EQ(KEL_VC_CONTEXT_FAILED, rig.c->contextState.load());
  ASSERT_NE(nullptr, rig.c->contextFailure.call);
  EXPECT_EQ(0, strncmp(rig.c->contextFailure.call, "egl", 3)) << rig.c->contextFailure.call;
  EXPECT_EQ(0, strncmp(kel_vc_Gl_eglErrorName(rig.c->contextFailure.error), "EGL_", 4));
  // Nothing half made stays behind.
  EXPECT_EQ(nullptr, rig.gl.egl);

  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  comptest::Frame f(320, 240, 150);
  // More frames than the ring holds: none is taken, none waits.
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(KEL_COM_ERROR_BAD_STATE, rig.queue(comptest::yawPitch(i * M_PI / 90), f));
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE));
}

}  // namespace
