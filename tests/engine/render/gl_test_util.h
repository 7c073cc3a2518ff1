// Helpers of the GL tests: the engine's surfaceless context made current for
// the length of a scope, with the caller's binding put back afterwards.
#ifndef KEL_TESTS_ENGINE_RENDER_GL_TEST_UTIL_H
#define KEL_TESTS_ENGINE_RENDER_GL_TEST_UTIL_H

#include <EGL/egl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <string.h>

#include "common/base/mem.h"
#include "engine/render/gl_context.h"
#include "tests/engine/render/render_test_util.h"

namespace gltest {

using rtest::Ctx;

// Mesa unloads its driver when a display is terminated, while blocks that
// the driver keeps for the life of the process are still held by globals of
// the unloaded module: the leak checker would report them. Kept loaded, the
// driver's globals still reach them.
inline int PinDriverModule(struct dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name != nullptr && strstr(info->dlpi_name, "_dri.so") != nullptr)
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}
struct PinDriver : ::testing::Environment {
  void SetUp() override {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    dl_iterate_phdr(&PinDriverModule, nullptr);
    eglTerminate(display);
  }
};
inline ::testing::Environment* const kPinDriver = ::testing::AddGlobalTestEnvironment(new PinDriver);

// The engine's bracket around a test body: create, save, make current;
// restore and destroy at the end.
struct GlScope {
  kel_vc_GlContext ctx;
  GlScope() {
    kel_vc_GlContext_init(&ctx, Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_saveCurrent(&ctx));
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
  }
  ~GlScope() {
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_restoreCurrent(&ctx));
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
  }
  GlScope(const GlScope&) = delete;
  GlScope& operator=(const GlScope&) = delete;
};

}  // namespace gltest

#endif  // KEL_TESTS_ENGINE_RENDER_GL_TEST_UTIL_H
