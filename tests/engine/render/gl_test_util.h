// Helpers of the GL tests: the engine's surfaceless context made current for
// the length of a scope, with the caller's binding put back afterwards.
#ifndef KEL_TESTS_ENGINE_RENDER_GL_TEST_UTIL_H
#define KEL_TESTS_ENGINE_RENDER_GL_TEST_UTIL_H

#include <EGL/egl.h>
#include <gtest/gtest.h>
#include <string.h>

#include "common/base/mem.h"
#include "engine/render/gl_context.h"
#include "tests/engine/render/render_test_util.h"

namespace gltest {

using rtest::Ctx;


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
