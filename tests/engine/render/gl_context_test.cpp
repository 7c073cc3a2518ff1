// The engine's EGL context on Mesa: surfaceless and pbuffer creation, the
// save / make-current / restore bracket around a host's binding or none,
// release and destroy, the failure statuses, the GL error check on a
// provoked error, and shader and program building from source lists.
#include <gtest/gtest.h>
#include <string.h>

#include "common/base/mem_testing.h"
#include "engine/render/gl_context.h"
#include "engine/render/gl_dispatch.h"
#include "tests/engine/render/gl_test_util.h"

namespace {

using gltest::Ctx;

bool IsZero(const kel_vc_GlContext& ctx) {
  static const kel_vc_GlContext zero = {};
  return memcmp(&ctx, &zero, sizeof(ctx)) == 0;
}

TEST(GlContext, SurfacelessContextOfTheRecordsVersionBindsOnlyInsideTheBracket) {
  kel_vc_GlContext ctx;
  memset(&ctx, 0xA5, sizeof(ctx));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_init(&ctx, Ctx()));
  EXPECT_EQ(3, ctx.clientVersion);
  EXPECT_EQ(Ctx(), ctx.userData);
  EXPECT_EQ(nullptr, ctx.egl);

  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  ASSERT_NE(nullptr, ctx.egl);
  const kel_vc_GlEglState* egl = ctx.egl;
  EXPECT_EQ(EGL_NO_SURFACE, egl->surface);
  ASSERT_NE(EGL_NO_CONTEXT, egl->context);
  EXPECT_EQ(egl->context, kel_vc_GlContext_getEglContext(&ctx));
  EGLint version = 0;
  EXPECT_TRUE(eglQueryContext(egl->display, egl->context, EGL_CONTEXT_CLIENT_VERSION, &version));
  EXPECT_EQ(3, version);
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_Gl_getCurrentContext());  // create binds nothing

  // A thread with no context: the bracket binds the engine's and then none.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_saveCurrent(&ctx));
  EXPECT_EQ(1, egl->saved);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_EQ(egl->context, kel_vc_Gl_getCurrentContext());
  EXPECT_EQ(EGL_NO_SURFACE, eglGetCurrentSurface(EGL_DRAW));
  const char* glVersion = reinterpret_cast<const char*>(kel_vc_gl->glGetString(GL_VERSION));
  ASSERT_NE(nullptr, glVersion);
  EXPECT_EQ(0, strncmp(glVersion, "OpenGL ES 3.", 12)) << glVersion;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_restoreCurrent(&ctx));
  EXPECT_EQ(0, egl->saved);
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_Gl_getCurrentContext());
  EXPECT_EQ(EGL_NO_DISPLAY, eglGetCurrentDisplay());

  // Restore without a save changes nothing.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_restoreCurrent(&ctx));
  EXPECT_EQ(egl->context, kel_vc_Gl_getCurrentContext());
  ASSERT_TRUE(eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
  EXPECT_TRUE(IsZero(ctx));
}

TEST(GlContext, PbufferOfTheAskedSizeInRgba8888) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 640, 480, EGL_NO_CONTEXT));
  const kel_vc_GlEglState* egl = ctx.egl;
  ASSERT_NE(EGL_NO_SURFACE, egl->surface);
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_Gl_getCurrentContext());
  EGLint width = 0, height = 0, configId = 0;
  EXPECT_TRUE(eglQuerySurface(egl->display, egl->surface, EGL_WIDTH, &width));
  EXPECT_TRUE(eglQuerySurface(egl->display, egl->surface, EGL_HEIGHT, &height));
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  EXPECT_TRUE(eglQuerySurface(egl->display, egl->surface, EGL_CONFIG_ID, &configId));
  const EGLint byId[] = {EGL_CONFIG_ID, configId, EGL_NONE};
  EGLConfig config;
  EGLint found = 0;
  ASSERT_TRUE(eglChooseConfig(egl->display, byId, &config, 1, &found));
  ASSERT_EQ(1, found);
  for (EGLint attribute : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}) {
    EGLint size = 0;
    EXPECT_TRUE(eglGetConfigAttrib(egl->display, config, attribute, &size));
    EXPECT_EQ(8, size) << std::hex << attribute;
  }
  // The pbuffer is both draw and read surface inside the bracket.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_saveCurrent(&ctx));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_EQ(egl->surface, eglGetCurrentSurface(EGL_DRAW));
  EXPECT_EQ(egl->surface, eglGetCurrentSurface(EGL_READ));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_restoreCurrent(&ctx));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

TEST(GlContext, BracketPutsTheHostsBindingBack) {
  // The host's own pbuffer context on the same display.
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_NONE};
  EGLConfig config;
  EGLint found = 0;
  ASSERT_TRUE(eglChooseConfig(display, configAttribs, &config, 1, &found));
  ASSERT_EQ(1, found);
  const EGLint surfaceAttribs[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
  EGLSurface hostSurface = eglCreatePbufferSurface(display, config, surfaceAttribs);
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext hostContext = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  ASSERT_NE(EGL_NO_CONTEXT, hostContext);
  ASSERT_TRUE(eglMakeCurrent(display, hostSurface, hostSurface, hostContext));

  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  // Sharing with the host's context is passed through.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, hostContext));
  EXPECT_EQ(hostContext, kel_vc_Gl_getCurrentContext());
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_saveCurrent(&ctx));
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
    EXPECT_EQ(ctx.egl->context, kel_vc_Gl_getCurrentContext());
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_restoreCurrent(&ctx));
    EXPECT_EQ(hostContext, kel_vc_Gl_getCurrentContext());
    EXPECT_EQ(hostSurface, eglGetCurrentSurface(EGL_DRAW));
    EXPECT_EQ(hostSurface, eglGetCurrentSurface(EGL_READ));
    EXPECT_EQ(display, eglGetCurrentDisplay());
  }
  // The host lets go of its context before the engine's release ends the
  // display connection they share.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_TRUE(eglDestroyContext(display, hostContext));
  EXPECT_TRUE(eglDestroySurface(display, hostSurface));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_Gl_getCurrentContext());
}

TEST(GlContext, ReleaseInsideTheBracketLeavesTheThreadAsItWas) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_saveCurrent(&ctx));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_release(&ctx));
  EXPECT_EQ(nullptr, ctx.egl);
  EXPECT_EQ(3, ctx.clientVersion);  // release keeps the record
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_Gl_getCurrentContext());
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_release(&ctx));
  // and it can be created again.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

TEST(GlContext, CreateOverAnExistingContextReleasesItFirst) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 16, 16, EGL_NO_CONTEXT));
  const long before = kel_com_MemTesting_allocCount();
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(before + 1, kel_com_MemTesting_allocCount());  // a new state; ASan sees the old one freed
  EXPECT_EQ(EGL_NO_SURFACE, ctx.egl->surface);
  // The new context works.
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_saveCurrent(&ctx));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_NE(nullptr, kel_vc_gl->glGetString(GL_RENDERER));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_restoreCurrent(&ctx));

  // A negative size is refused and also ends the context the record held.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_create(&ctx, -1, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(nullptr, ctx.egl);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_create(&ctx, 0, -5, EGL_NO_CONTEXT));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

TEST(GlContext, FailedCreateLeavesNoContextBehind) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  // No memory for the EGL state.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(nullptr, ctx.egl);
  // A client version the driver does not offer: the context fails, and what
  // was made before it is undone.
  ctx.clientVersion = 99;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(nullptr, ctx.egl);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlContext_create(&ctx, 32, 32, EGL_NO_CONTEXT));
  EXPECT_EQ(nullptr, ctx.egl);
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_Gl_getCurrentContext());
  ctx.clientVersion = 3;
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

TEST(GlContext, StatusesWithoutARecordOrAContext) {
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_init(nullptr, Ctx()));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_create(nullptr, 0, 0, EGL_NO_CONTEXT));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_saveCurrent(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_makeCurrent(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_restoreCurrent(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_release(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_destroy(nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlContext_getDefaults(nullptr));
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_GlContext_getEglContext(nullptr));

  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_GlContext_saveCurrent(&ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_GlContext_makeCurrent(&ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_GlContext_restoreCurrent(&ctx));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_release(&ctx));
  EXPECT_EQ(EGL_NO_CONTEXT, kel_vc_GlContext_getEglContext(&ctx));
  // Never created: destroy answers 0 and zeroes the record.
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
  EXPECT_TRUE(IsZero(ctx));

  int32_t version = 0;
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_getDefaults(&version));
  EXPECT_EQ(3, version);
  EXPECT_EQ(64, kel_vc_GlContext_getStateSize());
}

TEST(GlError, ProvokedErrorIsReportedOnceByTheFirstCheck) {
  gltest::GlScope scope;
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
  kel_vc_gl->glBindTexture(0x1234, 0);  // GL_INVALID_ENUM
  kel_vc_gl->glTexParameteri(GL_TEXTURE_2D, 0x1234, 0);  // GL_INVALID_ENUM
  kel_vc_gl->glViewport(0, 0, -1, -1);  // GL_INVALID_VALUE
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_checkError());
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
}

TEST(GlShaders, ProgramsFromSourceLists) {
  gltest::GlScope scope;
  static const GLchar* const kVertex[] = {"#version 300 es\n", "in vec4 p;\n", "void main() { gl_Position = p; }\n",
                                          nullptr};
  static const GLchar* const kFragment[] = {"#version 300 es\nprecision mediump float;\nout vec4 c;\n",
                                            "void main() { c = vec4(1.0); }\n", nullptr};
  static const GLchar* const kBroken[] = {"#version 300 es\n", "void main() { undefined_thing; }\n", nullptr};
  static const GLchar* const kCompute[] = {"#version 310 es\nlayout(local_size_x = 1) in;\n",
                                           "void main() {}\n", nullptr};
  static const GLchar* const kEmpty[] = {nullptr};
  const kel_vc_GlDispatch* gl = kel_vc_gl;

  const GLuint program = kel_vc_Gl_createProgramFromLists(kVertex, kFragment);
  ASSERT_NE(0u, program);
  GLint linked = 0, attached = 0;
  gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
  gl->glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(GL_TRUE, linked);
  EXPECT_EQ(2, attached);
  gl->glDeleteProgram(program);

  EXPECT_EQ(0u, kel_vc_Gl_createProgramFromLists(kVertex, kBroken));
  EXPECT_EQ(0u, kel_vc_Gl_createProgramFromLists(kEmpty, kFragment));
  // One shader alone links only where the type allows it: compute.
  const GLuint compute = kel_vc_Gl_createProgramFromList(GL_COMPUTE_SHADER, kCompute);
  EXPECT_NE(0u, compute);
  gl->glDeleteProgram(compute);
  EXPECT_EQ(0u, kel_vc_Gl_createProgramFromList(GL_FRAGMENT_SHADER, kFragment));
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());

  // The list operations on their own: a failed compile attaches nothing, an
  // empty program does not link, and shader objects never outlive the call.
  const GLuint bare = gl->glCreateProgram();
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_compileShaderList(bare, GL_FRAGMENT_SHADER, kBroken));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_compileShaderList(bare, GL_FRAGMENT_SHADER, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_compileShaderList(bare, 0x1234, kFragment));
  gl->glGetProgramiv(bare, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(0, attached);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_linkProgram(bare));
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_compileShaderList(bare, GL_VERTEX_SHADER, kVertex));
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_compileShaderList(bare, GL_FRAGMENT_SHADER, kFragment));
  GLuint shaders[4] = {};
  GLsizei count = 0;
  gl->glGetAttachedShaders(bare, 4, &count, shaders);
  ASSERT_EQ(2, count);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_linkProgram(bare));
  gl->glDeleteProgram(bare);
  EXPECT_EQ(GLboolean(GL_FALSE), gl->glIsShader(shaders[0]));  // went with the program
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
}

}  // namespace
