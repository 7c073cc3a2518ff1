// kel-test-labels: gpu
// kel-test-libs: kel_gles
// The program-binary cache with the renderer's own programs on Mesa: size and
// save agree, a saved blob makes a new renderer load its programs instead of
// compiling (proved by texts that would not compile) and composite the same
// bytes, a damaged binary falls back to compiling, and a buffer one byte short
// is refused untouched with the caller's binding kept. Mesa offers program
// binaries only with its shader cache on, so the test switches it on.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "engine/api/vistacraft_program_cache.h"
#include "engine/render/gl_renderer_testing.h"
#include "engine/render/shader_texts.h"
#include "tests/engine/render/gl_renderer_util.h"
#include "tests/support/mesa_shader_cache.h"

namespace {

using rendertest::StridedImage;
using rtest::Ctx;

// The host's own context, current around the calls under test.
struct Host {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLContext context = EGL_NO_CONTEXT;
  Host() {
    EXPECT_TRUE(eglInitialize(display, nullptr, nullptr));
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    EXPECT_TRUE(eglChooseConfig(display, configAttribs, &config, 1, &n));
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  }
  ~Host() {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
  }
  bool current() const { return eglGetCurrentContext() == context && eglGetCurrentDisplay() == display; }
};

// Building the programs is the slow part: the blob is saved once per run.
std::vector<uint8_t> SaveBlobOnce() {
  int32_t size = 0;
  EXPECT_EQ(KEL_COM_OK, kelvra_Vistacraft_getProgramCacheSize(&size));
  std::vector<uint8_t> blob(static_cast<size_t>(size));
  int32_t written = 0;
  EXPECT_EQ(KEL_COM_OK, kelvra_Vistacraft_saveProgramCache(blob.data(), size, &written));
  EXPECT_EQ(size, written);
  return blob;
}
const std::vector<uint8_t>& SaveBlob() {
  static const std::vector<uint8_t> blob = SaveBlobOnce();
  return blob;
}

TEST(ProgramCacheRenderer, SizeAndSaveAgreeAndAShortBufferIsRefusedUntouched) {
  const Host host;
  const std::vector<uint8_t>& blob = SaveBlob();
  ASSERT_GE(blob.size(), 27u);
  EXPECT_TRUE(host.current());
  EXPECT_EQ(0, memcmp(blob.data(), "KELVRAVC3", 9));
  EXPECT_EQ(1, blob[9]);
  EXPECT_EQ(2, blob[10]);
  int32_t l1 = 0, l2 = 0;
  memcpy(&l1, &blob[15], 4);
  ASSERT_LE(27u + l1, blob.size());
  memcpy(&l2, &blob[23 + l1], 4);
  EXPECT_EQ(blob.size(), 27u + l1 + l2);

  std::vector<uint8_t> buffer(blob.size(), 0xAB);
  int32_t written = -1;
  EXPECT_EQ(KEL_COM_ERROR_FAILED,
            kelvra_Vistacraft_saveProgramCache(buffer.data(), static_cast<int32_t>(blob.size()) - 1, &written));
  EXPECT_EQ(-1, written);
  for (uint8_t b : buffer) ASSERT_EQ(0xAB, b);
  EXPECT_TRUE(host.current());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kelvra_Vistacraft_getProgramCacheSize(nullptr));
}

// One slot drawn into a tile and read back, by a renderer given the blob
// (or none).
struct Composite {
  GLint attached = -1;
  std::vector<uint8_t> bytes;
};
Composite Render(const std::vector<uint8_t>* blob, const char* brokenText) {
  Composite result;
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  kel_vc_GlRenderer r;
  kel_vc_GlRenderer_init(&r, Ctx());
  if (blob != nullptr) {
    EXPECT_EQ(KEL_COM_OK, kel_vc_ProgramCache_load(&r, blob->data(), static_cast<int32_t>(blob->size())));
  }
  kel_vc_GlRendererTesting_setShaderText(KEL_VC_SHADER_MESH_LUMA, brokenText);
  kel_vc_GlRendererTesting_setShaderText(KEL_VC_SHADER_MESH_CHROMA, brokenText);
  const kel_com_Status created = kel_vc_GlRenderer_create(&r, &ctx, rendertest::kImages);
  kel_vc_GlRendererTesting_setShaderText(KEL_VC_SHADER_MESH_LUMA, nullptr);
  kel_vc_GlRendererTesting_setShaderText(KEL_VC_SHADER_MESH_CHROMA, nullptr);
  EXPECT_EQ(KEL_COM_OK, created);
  if (created == KEL_COM_OK) {
    StridedImage frame(32, 16, 32, 32);
    for (size_t i = 0; i < frame.bytes.size(); ++i) frame.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&r, &frame.img, 0));
    kel_vc_MeshNode nodes[4] = {{0, 0, 0, 0, 255, 8}, {32 << 12, 0, 32 << 12, 0, 255, 8},
                                {0, 16 << 12, 0, 16 << 12, 255, 8}, {32 << 12, 16 << 12, 32 << 12, 16 << 12, 128, 8}};
    kel_vc_Transform id;
    kel_vc_Transform_setIdentity(&id);
    for (int pass = 0; pass < 2; ++pass)
      EXPECT_EQ(KEL_COM_OK,
                kel_vc_GlRenderer_drawMeshBlend(&r, 30, 32, 16, 0, nodes, &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0));
    rtest::Img out(32, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&r, &out.img, 30, nullptr));
    result.bytes = rtest::Luma(out);
    const std::vector<uint8_t> chroma = rtest::Chroma(out);
    result.bytes.insert(result.bytes.end(), chroma.begin(), chroma.end());
    kel_vc_GlContext_saveCurrent(&ctx);
    kel_vc_GlContext_makeCurrent(&ctx);
    glGetProgramiv(r.program1, GL_ATTACHED_SHADERS, &result.attached);
    kel_vc_GlContext_restoreCurrent(&ctx);
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_destroy(&r));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
  return result;
}

TEST(ProgramCacheRenderer, ASavedBlobLoadsInsteadOfCompilingAndDrawsTheSame) {
  const std::vector<uint8_t>& blob = SaveBlob();
  // With the shader cache on, Mesa always offers a binary format: a blob of
  // the header alone would make the rest prove nothing.
  ASSERT_GT(blob.size(), 27u) << "no program binaries with Mesa's shader cache on";
  const Composite compiled = Render(nullptr, nullptr);
  EXPECT_EQ(2, compiled.attached);
  // Texts that cannot compile: create succeeds only through the binaries.
  const Composite loaded = Render(&blob, "#version 300 es\nnot a shader\n");
  EXPECT_EQ(0, loaded.attached);
  EXPECT_EQ(compiled.bytes, loaded.bytes);

  // A damaged binary is refused by the driver and the programs are compiled.
  std::vector<uint8_t> damaged = blob;
  int32_t l1 = 0;
  memcpy(&l1, &damaged[15], 4);
  for (int32_t i = 0; i < l1; i += 7) damaged[19 + i] ^= 0x5A;
  const Composite fallback = Render(&damaged, nullptr);
  EXPECT_EQ(2, fallback.attached);
  EXPECT_EQ(compiled.bytes, fallback.bytes);
}

}  // namespace
