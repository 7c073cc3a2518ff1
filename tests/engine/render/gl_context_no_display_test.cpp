// A machine without a display server: the engine's context cannot be
// created, create answers the EGL failure and leaves no context behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/render/gl_context.h"
#include "tests/engine/render/render_test_util.h"

namespace {

TEST(GlContextNoDisplay, CreateFailsAndLeavesNothing) {
  // Before the first EGL call of the process: the X11 platform with no
  // display to connect to.
  setenv("EGL_PLATFORM", "x11", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, rtest::Ctx());
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(nullptr, ctx.egl);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlContext_create(&ctx, 64, 64, EGL_NO_CONTEXT));
  EXPECT_EQ(nullptr, ctx.egl);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_GlContext_saveCurrent(&ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

}  // namespace
