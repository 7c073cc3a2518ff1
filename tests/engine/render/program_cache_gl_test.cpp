// kel-test-libs: kel_gles
// The cache blob with real program binaries: Mesa's binaries of two linked
// programs, written into a blob and read back into entries, must load into
// fresh programs with glProgramBinary; the driver is the oracle that the
// bytes, lengths and formats came through intact. Mesa offers program
// binaries only with its shader cache on, so the test switches it on.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <cstdlib>
#include <vector>

#include "engine/render/program_cache.h"
#include "tests/support/mesa_shader_cache.h"

namespace {

const char* kVertex =
    "#version 300 es\n"
    "in vec2 pos;\n"
    "out vec2 uv;\n"
    "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* kFragment[2] = {
    "#version 300 es\nprecision mediump float;\nin vec2 uv;\nout vec4 o;\n"
    "uniform sampler2D t;\nvoid main() { o = vec4(texture(t, uv).r, 0.0, 0.0, 1.0); }\n",
    "#version 300 es\nprecision mediump float;\nin vec2 uv;\nout vec4 o;\n"
    "uniform sampler2D t;\nvoid main() { o = texture(t, uv).rgba; }\n"};

class ProgramCacheGl : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(EGL_NO_DISPLAY, display_);
    ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    ASSERT_TRUE(eglChooseConfig(display_, configAttribs, &config, 1, &n));
    ASSERT_GE(n, 1);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttribs);
    ASSERT_NE(EGL_NO_CONTEXT, context_);
    ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
  }
  void TearDown() override {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }

  static GLuint Build(const char* fragment) {
    const GLuint program = glCreateProgram();
    const char* texts[2] = {kVertex, fragment};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; ++i) {
      const GLuint shader = glCreateShader(types[i]);
      glShaderSource(shader, 1, &texts[i], nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(1, linked);
    return program;
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

TEST_F(ProgramCacheGl, DriverBinariesSurviveTheBlob) {
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  // With the shader cache on, Mesa always offers one: a skip here would count
  // as a pass.
  ASSERT_GE(formats, 1) << "no program binary format with Mesa's shader cache on";

  std::vector<uint8_t> bytes[2];
  kel_vc_ProgramBinary recs[2];
  for (int p = 0; p < 2; ++p) {
    const GLuint program = Build(kFragment[p]);
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    ASSERT_GT(length, 0);
    bytes[p].resize(length);
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(program, length, &written, &format, bytes[p].data());
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    recs[p] = {written, format, bytes[p].data()};
    glDeleteProgram(program);
  }

  const int32_t size = kel_vc_ProgramCache_blobSize(recs, 2);
  EXPECT_EQ(27 + recs[0].length + recs[1].length, size);
  std::vector<uint8_t> blob(size);
  int32_t got = 0;
  ASSERT_EQ(0u, kel_vc_ProgramCache_write(blob.data(), size, &got, recs, 2));

  kel_vc_ProgramBinary entries[KEL_VC_PROGRAM_CACHE_ENTRIES] = {};
  int32_t loaded = 0;
  ASSERT_EQ(0u, kel_vc_ProgramCache_loadEntries(entries, &loaded, nullptr, blob.data(), got));
  EXPECT_EQ(1, loaded);
  for (int p = 0; p < 2; ++p) {
    const GLuint program = glCreateProgram();
    glProgramBinary(program, entries[p].format, entries[p].bytes, entries[p].length);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError()) << p;
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(1, linked) << p;
    // The loaded program is the linked one, uniforms and all.
    EXPECT_GE(glGetUniformLocation(program, "t"), 0) << p;
    glDeleteProgram(program);
  }
  kel_vc_ProgramCache_freeEntries(entries, nullptr);
}

}  // namespace
