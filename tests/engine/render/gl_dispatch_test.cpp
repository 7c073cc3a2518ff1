// kel-test-labels: gpu
// The GL dispatch table: every command of the list is a real OpenGL ES 3.2
// command of this machine's GLES library, a stub looks its command up once on
// the first call and forwards the arguments unchanged, commands never called
// are never looked up, a command the driver lacks answers through the error
// check, and the engine's commands draw and read back for real on llvmpipe.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "engine/render/gl_context.h"
#include "engine/render/gl_dispatch.h"
#include "engine/render/gl_testing.h"
#include "tests/engine/render/gl_test_util.h"

namespace {

std::vector<std::string> g_lookups;
std::map<std::string, void*> g_fakes;

// Records every lookup; a fake stands in where a test put one, a name mapped
// to nullptr is missing, anything else is the real lookup.
void* RecordingLookup(const char* name) {
  g_lookups.push_back(name);
  auto it = g_fakes.find(name);
  if (it != g_fakes.end()) return it->second;
  return kel_vc_Gl_getProcAddress(name);
}

class GlDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lookups.clear();
    g_fakes.clear();
    kel_vc_GlTesting_resetTable();
    kel_vc_GlTesting_setLookup(&RecordingLookup);
  }
  void TearDown() override {
    kel_vc_GlTesting_setLookup(nullptr);
    kel_vc_GlTesting_resetTable();
  }
  static int Count(const char* name) {
    int n = 0;
    for (const auto& s : g_lookups) n += s == name;
    return n;
  }
};

// What the fakes received.
struct Received {
  float f[4];
  int i[4];
  const void* p;
  int calls;
} g_got;

void FakeClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  g_got = {{r, g, b, a}, {}, nullptr, g_got.calls + 1};
}
void FakeUniform2f(GLint location, GLfloat x, GLfloat y) {
  g_got = {{x, y}, {location}, nullptr, g_got.calls + 1};
}
// Nine arguments: integers in registers and on the stack, a pointer last.
void FakeTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                    GLint border, GLenum format, GLenum type, const void* pixels) {
  g_got = {{}, {int(target), level, internalformat, width}, pixels, g_got.calls + 1};
  g_got.f[0] = float(height);
  g_got.f[1] = float(border);
  g_got.f[2] = float(format);
  g_got.f[3] = float(type);
}
// 64-bit offset and length, and a pointer result.
void* FakeMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
  g_got = {{}, {int(target), int(offset >> 32), int(length >> 32), int(access)}, nullptr, g_got.calls + 1};
  return reinterpret_cast<void*>(uintptr_t(0x1234560));
}
GLuint FakeCreateShader(GLenum type) {
  g_got = {{}, {int(type)}, nullptr, g_got.calls + 1};
  return 77;
}

TEST_F(GlDispatch, StubsForwardEveryKindOfArgumentAndResultOnTheFirstCallAsLater) {
  g_fakes["glClearColor"] = reinterpret_cast<void*>(&FakeClearColor);
  g_fakes["glUniform2f"] = reinterpret_cast<void*>(&FakeUniform2f);
  g_fakes["glTexImage2D"] = reinterpret_cast<void*>(&FakeTexImage2D);
  g_fakes["glMapBufferRange"] = reinterpret_cast<void*>(&FakeMapBufferRange);
  g_fakes["glCreateShader"] = reinterpret_cast<void*>(&FakeCreateShader);
  const char pixels[4] = {};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "through the stub" : "direct");
    g_got = {};
    kel_vc_gl->glClearColor(0.25f, -1.5f, 3e-7f, 1e30f);
    EXPECT_EQ(0.25f, g_got.f[0]);
    EXPECT_EQ(-1.5f, g_got.f[1]);
    EXPECT_EQ(3e-7f, g_got.f[2]);
    EXPECT_EQ(1e30f, g_got.f[3]);
    kel_vc_gl->glUniform2f(-7, 0.5f, 640.0f);
    EXPECT_EQ(-7, g_got.i[0]);
    EXPECT_EQ(0.5f, g_got.f[0]);
    EXPECT_EQ(640.0f, g_got.f[1]);
    kel_vc_gl->glTexImage2D(GL_TEXTURE_2D, 3, GL_RG8, 4097, 2049, 0, GL_RG, GL_UNSIGNED_BYTE, pixels);
    EXPECT_EQ(int(GL_TEXTURE_2D), g_got.i[0]);
    EXPECT_EQ(3, g_got.i[1]);
    EXPECT_EQ(int(GL_RG8), g_got.i[2]);
    EXPECT_EQ(4097, g_got.i[3]);
    EXPECT_EQ(2049.0f, g_got.f[0]);
    EXPECT_EQ(0.0f, g_got.f[1]);
    EXPECT_EQ(float(GL_RG), g_got.f[2]);
    EXPECT_EQ(float(GL_UNSIGNED_BYTE), g_got.f[3]);
    EXPECT_EQ(pixels, g_got.p);
    void* mapped = kel_vc_gl->glMapBufferRange(GL_PIXEL_PACK_BUFFER, GLintptr(5) << 32, GLsizeiptr(9) << 32,
                                               GL_MAP_READ_BIT);
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(0x1234560)), mapped);
    EXPECT_EQ(5, g_got.i[1]);
    EXPECT_EQ(9, g_got.i[2]);
    EXPECT_EQ(int(GL_MAP_READ_BIT), g_got.i[3]);
    EXPECT_EQ(77u, kel_vc_gl->glCreateShader(GL_FRAGMENT_SHADER));
    EXPECT_EQ(int(GL_FRAGMENT_SHADER), g_got.i[0]);
    EXPECT_EQ(5, g_got.calls);
  }
  // One lookup each, all on the first round.
  EXPECT_EQ((std::vector<std::string>{"glClearColor", "glUniform2f", "glTexImage2D", "glMapBufferRange",
                                      "glCreateShader"}),
            g_lookups);
  EXPECT_EQ(reinterpret_cast<void*>(&FakeTexImage2D), reinterpret_cast<void*>(kel_vc_gl->glTexImage2D));
}

TEST_F(GlDispatch, FirstCallLooksUpOnceAndStoresTheDriverAddress) {
  gltest::GlScope scope;
  kel_vc_gl->glBindTexture(0x1234, 0);  // an invalid target, so the result shows
  EXPECT_EQ(GLenum(GL_INVALID_ENUM), kel_vc_gl->glGetError());
  EXPECT_EQ(GLenum(GL_NO_ERROR), kel_vc_gl->glGetError());
  EXPECT_EQ(1, Count("glGetError"));
  EXPECT_EQ(1, Count("glBindTexture"));
  EXPECT_EQ(2u, g_lookups.size());  // nothing else, nothing ahead of time
  EXPECT_EQ(reinterpret_cast<void*>(eglGetProcAddress("glGetError")), reinterpret_cast<void*>(kel_vc_gl->glGetError));
}

TEST_F(GlDispatch, MissingCommandAnswersZeroAndFailsTheErrorCheckInsteadOfCrashing) {
  g_fakes["glCreateShader"] = nullptr;
  g_fakes["glGenTextures"] = nullptr;
  gltest::GlScope scope;
  static const GLchar* const kSource[] = {"#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n", nullptr};
  const GLuint program = kel_vc_gl->glCreateProgram();
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_compileShaderList(program, GL_VERTEX_SHADER, kSource));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_compileShaderList(program, GL_VERTEX_SHADER, kSource));
  EXPECT_EQ(1, Count("glCreateShader"));  // looked up once, even missing
  GLuint texture = 5;
  kel_vc_gl->glGenTextures(1, &texture);
  EXPECT_EQ(5u, texture);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_checkError());
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
  kel_vc_gl->glDeleteProgram(program);
}

// Three errors pending: the check drains them all and reports one failure.
int g_pendingErrors;
int g_getErrorCalls;
GLenum FakeGetError() {
  g_getErrorCalls++;
  return g_pendingErrors > 0 ? GLenum(GL_INVALID_ENUM + --g_pendingErrors) : GLenum(GL_NO_ERROR);
}

TEST_F(GlDispatch, CheckErrorDrainsEveryPendingError) {
  g_fakes["glGetError"] = reinterpret_cast<void*>(&FakeGetError);
  g_pendingErrors = 3;
  g_getErrorCalls = 0;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_Gl_checkError());
  EXPECT_EQ(4, g_getErrorCalls);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
  EXPECT_EQ(5, g_getErrorCalls);
}

TEST(GlDispatchList, EveryCommandIsAnOpenGlEs32CommandOfThisMachine) {
  // The GLES library exports exactly the core commands: an independent
  // check of every name in the list.
  void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, gles) << dlerror();
  gltest::GlScope scope;
  for (int slot = 0; slot < KEL_GL_COMMAND_COUNT; slot++) {
    const char* name = kel_vc_GlDispatch_commandName(slot);
    ASSERT_NE(nullptr, name) << slot;
    EXPECT_NE(nullptr, dlsym(gles, name)) << slot << " " << name;
    EXPECT_NE(nullptr, kel_vc_Gl_getProcAddress(name)) << name;
  }
  EXPECT_EQ(nullptr, kel_vc_GlDispatch_commandName(-1));
  EXPECT_EQ(nullptr, kel_vc_GlDispatch_commandName(KEL_GL_COMMAND_COUNT));
  EXPECT_STREQ("glReadBuffer", kel_vc_GlDispatch_commandName(142));
  EXPECT_STREQ("glTexStorage3DMultisample", kel_vc_GlDispatch_commandName(357));
  dlclose(gles);
}

// A textured quad drawn into a framebuffer texture and read back, directly
// and through a pixel-pack buffer: the engine's commands reach the driver.
TEST_F(GlDispatch, EngineCommandsDrawAndReadBackOnTheDriver) {
  gltest::GlScope scope;
  const kel_vc_GlDispatch* gl = kel_vc_gl;
  static const GLchar* const kVertex[] = {"#version 300 es\n", "in vec2 pos;\nuniform vec2 shift;\n",
                                          "void main() { gl_Position = vec4(pos + shift, 0.0, 1.0); }\n",
                                          nullptr};
  static const GLchar* const kFragment[] = {
      "#version 300 es\nprecision mediump float;\nuniform sampler2D tex;\nuniform float gain;\n",
      "uniform int flip;\nuniform mat3 m;\nout vec4 colour;\n",
      "void main() { colour = texture(tex, vec2(0.5)) * gain * m[0][0] + vec4(float(flip) * 0.0); }\n", nullptr};
  const GLuint program = kel_vc_Gl_createProgramFromLists(kVertex, kFragment);
  ASSERT_NE(0u, program);
  GLuint textures[2];
  gl->glGenTextures(2, textures);
  // Source: one RGBA texel (200, 100, 50, 255).
  const uint8_t texel[4] = {200, 100, 50, 255};
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, textures[0]);
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Target: 4 x 2, cleared to blue; the quad covers its left half.
  gl->glBindTexture(GL_TEXTURE_2D, textures[1]);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint fbo;
  gl->glGenFramebuffers(1, &fbo);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
  gl->glViewport(0, 0, 4, 2);
  gl->glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  gl->glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());

  gl->glUseProgram(program);
  gl->glBindTexture(GL_TEXTURE_2D, textures[0]);
  gl->glUniform1i(gl->glGetUniformLocation(program, "tex"), 0);
  gl->glUniform1f(gl->glGetUniformLocation(program, "gain"), 0.5f);
  gl->glUniform1i(gl->glGetUniformLocation(program, "flip"), 1);
  gl->glUniform2f(gl->glGetUniformLocation(program, "shift"), -1.0f, 0.0f);
  const GLfloat identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  gl->glUniformMatrix3fv(gl->glGetUniformLocation(program, "m"), 1, GL_FALSE, identity);
  // A strip covering x in [-1, 0] after the shift of -1.
  const GLfloat quad[8] = {0, -1, 1, -1, 0, 1, 1, 1};
  GLuint vbo;
  gl->glGenBuffers(1, &vbo);
  gl->glBindBuffer(GL_ARRAY_BUFFER, vbo);
  gl->glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  const GLint pos = gl->glGetAttribLocation(program, "pos");
  ASSERT_GE(pos, 0);
  gl->glEnableVertexAttribArray(GLuint(pos));
  gl->glVertexAttribPointer(GLuint(pos), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  const GLushort indices[4] = {0, 1, 2, 3};
  gl->glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, indices);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());

  gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
  uint8_t direct[4 * 2 * 4];
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl->glReadPixels(0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, direct);
  GLuint pbo;
  gl->glGenBuffers(1, &pbo);
  gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
  gl->glBufferData(GL_PIXEL_PACK_BUFFER, sizeof(direct), nullptr, GL_STREAM_READ);
  gl->glReadPixels(0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  const void* mapped = gl->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, sizeof(direct), GL_MAP_READ_BIT);
  ASSERT_NE(nullptr, mapped);
  uint8_t packed[sizeof(direct)];
  memcpy(packed, mapped, sizeof(packed));
  EXPECT_EQ(GLboolean(GL_TRUE), gl->glUnmapBuffer(GL_PIXEL_PACK_BUFFER));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) {
      const uint8_t* px = direct + (y * 4 + x) * 4;
      // Half of the texel on the left half (within one step of rounding), blue on the right.
      const int want[4] = {x < 2 ? 100 : 0, x < 2 ? 50 : 0, x < 2 ? 25 : 255, x < 2 ? 128 : 255};
      for (int c = 0; c < 4; c++) EXPECT_NEAR(want[c], px[c], 1) << x << "," << y << " channel " << c;
    }
  EXPECT_EQ(0, memcmp(direct, packed, sizeof(direct)));

  gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLuint buffers[2] = {vbo, pbo};
  gl->glDeleteBuffers(2, buffers);
  gl->glDeleteFramebuffers(1, &fbo);
  GLuint rbo;
  gl->glGenRenderbuffers(1, &rbo);
  gl->glDeleteRenderbuffers(1, &rbo);
  gl->glDeleteTextures(2, textures);
  gl->glUseProgram(0);
  EXPECT_EQ(GLboolean(GL_TRUE), gl->glIsProgram(program));
  gl->glDeleteProgram(program);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Gl_checkError());
  EXPECT_EQ(GLboolean(GL_FALSE), gl->glIsProgram(program));
  // Only commands that were called were looked up, each once.
  std::map<std::string, int> seen;
  for (const auto& s : g_lookups) EXPECT_EQ(1, ++seen[s]) << s;
  EXPECT_EQ(0, Count("glDrawArrays"));
}

}  // namespace
