// kel-test-labels: gpu threads
// kel-test-libs: kel_gles
// The GPU renderer on Mesa: uploads land in the textures exactly (read through
// the test's own framebuffer), tiles filled by the test read back by the
// encoding's decode rules, and every failure comes back as a status with the
// caller's binding put back.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <thread>

#include "common/base/mem_testing.h"
#include "engine/render/gl_dispatch.h"
#include "engine/render/gl_renderer_testing.h"
#include "engine/render/gl_testing.h"
#include "engine/render/shader_texts.h"
#include "tests/engine/render/gl_renderer_util.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

using rendertest::ReadTexture;
using rendertest::RendererScope;
using rendertest::StridedImage;
using rtest::Ctx;

void FillPattern(StridedImage& m, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : m.bytes) b = static_cast<uint8_t>(rng());
}

TEST(GlRenderer, UploadsLandExactlyWhateverTheStrides) {
  RendererScope s;
  struct Case {
    const char* name;
    int w, h, lumaStride, chromaStride;
    kel_com_PixelFormat format;
  } cases[] = {
      {"NV12 padded", 10, 6, 16, 14, KEL_COM_PF_YUV420_SEMIPLANAR},
      {"NV21 padded", 14, 8, 20, 18, KEL_COM_PF_YVU420_SEMIPLANAR},
      // After padded uploads no row length may be left over.
      {"NV12 tight", 12, 4, 12, 12, KEL_COM_PF_YUV420_SEMIPLANAR},
  };
  int image = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StridedImage m(c.w, c.h, c.lumaStride, c.chromaStride, c.format);
    FillPattern(m, 7 + image);
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &m.img, image));
    EXPECT_EQ(c.w, s.r.sizes[2 * image].width);
    EXPECT_EQ(c.h / 2, s.r.sizes[2 * image + 1].height);
    const std::vector<uint8_t> luma = ReadTexture(s.tex(image, 0), c.w, c.h);
    const std::vector<uint8_t> chroma = ReadTexture(s.tex(image, 1), c.w / 2, c.h / 2);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) wrong += luma[4 * (y * c.w + x)] != m.y(x, y);
    // The chroma pair keeps its memory order: the renderer never swaps it.
    for (int y = 0; y < c.h / 2; ++y)
      for (int x = 0; x < c.w / 2; ++x)
        for (int b = 0; b < 2; ++b) wrong += chroma[4 * (y * (c.w / 2) + x) + b] != m.c(2 * x + b, y);
    EXPECT_EQ(0, wrong);
    ++image;
  }
  // One-plane images fill the luma only; the chroma keeps what it had.
  StridedImage grey(6, 4, 8, 0, KEL_COM_PF_UINT8);
  FillPattern(grey, 99);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &grey.img, 0));
  EXPECT_EQ(6, s.r.sizes[0].width);
  EXPECT_EQ(5, s.r.sizes[1].width);
  const std::vector<uint8_t> luma = ReadTexture(s.tex(0, 0), 6, 4);
  EXPECT_EQ(grey.y(5, 3), luma[4 * (3 * 6 + 5)]);
}

TEST(GlRenderer, UploadRefusesWhatItCannotHoldWithoutTouchingTheTextures) {
  RendererScope s;
  StridedImage ok(8, 4, 8, 8);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &ok.img, 3));
  StridedImage planar(8, 4, 8, 4, KEL_COM_PF_YUV420_PLANAR);
  planar.img.plane[2] = planar.img.plane[1];
  planar.img.stride[2] = 4;
  StridedImage noChroma(8, 4, 8, 0);
  struct Case {
    const char* name;
    const kel_com_Image* image;
    int index;
    kel_com_Status expected;
  } cases[] = {
      {"planar 4:2:0 would lose its chroma", &planar.img, 3, KEL_COM_ERROR_UNSUPPORTED},
      {"semi-planar without a chroma plane", &noChroma.img, 3, KEL_COM_ERROR_BAD_ARGUMENT},
      {"image beyond the renderer", &ok.img, rendertest::kImages, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative image", &ok.img, -1, KEL_COM_ERROR_BAD_ARGUMENT},
      {"no image", nullptr, 3, KEL_COM_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, kel_vc_GlRenderer_uploadImage(&s.r, c.image, c.index)) << c.name;
    EXPECT_EQ(8, s.r.sizes[6].width) << c.name;
  }
}

// Luma texel pairs and chroma texels of the decode rules, then random ones.
TEST(GlRenderer, TilesReadBackByTheDecodeRulesIntoAStridedView) {
  RendererScope s;
  const int w = 40, h = 34, tile = 31;  // 34 rows: bands of 2 and 3 rows, odd ones included
  std::vector<uint8_t> luma(static_cast<size_t>(w) * h * 2), chroma(static_cast<size_t>(w / 2) * (h / 2) * 4);
  std::mt19937 rng(5);
  for (auto& b : luma) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
  for (auto& b : chroma) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
  const uint8_t lumaExamples[][3] = {{0, 200, 0}, {1, 100, 1}, {200, 200, 255}, {100, 128, 100}};
  for (int i = 0; i < 4; ++i) {
    luma[2 * i] = lumaExamples[i][0];
    luma[2 * i + 1] = lumaExamples[i][1];
  }
  const uint8_t chromaExamples[][6] = {{0, 90, 30, 250, 0, 0}, {120, 140, 128, 128, 120, 140}};
  for (int i = 0; i < 2; ++i) memcpy(&chroma[4 * i], chromaExamples[i], 4);
  rendertest::FillTexture(&s.r, 2 * tile, GL_RG8, GL_RG, w, h, luma.data());
  rendertest::FillTexture(&s.r, 2 * tile + 1, GL_RGBA8, GL_RGBA, w / 2, h / 2, chroma.data());

  auto decode = [](int a, int b) { return a == 0 ? 0 : std::min(std::max(a + b - 128, 1), 255); };
  // A corner first: the pack storage the renderer keeps must grow for the
  // whole tile below, and serve the smaller chroma read after it.
  rtest::Img corner(4, 2, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &corner.img, tile, nullptr));
  EXPECT_EQ(100, corner.at(3, 0));
  EXPECT_EQ(decode(luma[2 * (w + 1)], luma[2 * (w + 1) + 1]), corner.at(1, 1));
  rtest::Sched sched = rtest::MakeScheduler(4);
  for (kel_com_TaskScheduler* scheduler : {static_cast<kel_com_TaskScheduler*>(nullptr), sched.get()}) {
    SCOPED_TRACE(scheduler ? "scheduler" : "no scheduler");
    // A view into a larger, pre-filled image: strides wider than the rows.
    rtest::Img big(w + 6, h + 4, KEL_COM_PF_YUV420_SEMIPLANAR);
    memset(big.row(0, 0), 0x5A, static_cast<size_t>(big.img.stride[0]) * big.img.height);
    memset(big.row(1, 0), 0x5A, static_cast<size_t>(big.img.stride[1]) * big.chromaRows());
    kel_com_Image view;
    kel_com_Image_init(&view, Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &big.img, 2, 2, w, h));
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &view, tile, scheduler));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* t = &luma[2 * (y * w + x)];
        wrong += view.plane[0][y * view.stride[0] + x] != decode(t[0], t[1]);
      }
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        const uint8_t* t = &chroma[4 * (y * (w / 2) + x)];
        const uint8_t* out = view.plane[1] + y * view.stride[1] + 2 * x;
        wrong += out[0] != (t[0] == 0 ? 0 : decode(t[0], t[2]));
        // R decides coverage for both bytes of the pair.
        wrong += out[1] != (t[0] == 0 ? 0 : std::min(std::max(t[1] + t[3] - 128, 1), 255));
      }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(0, view.plane[0][0]);
    EXPECT_EQ(1, view.plane[0][1]);
    EXPECT_EQ(255, view.plane[0][2]);
    EXPECT_EQ(100, view.plane[0][3]);
    EXPECT_EQ(0, view.plane[1][0]);
    EXPECT_EQ(0, view.plane[1][1]);
    EXPECT_EQ(120, view.plane[1][2]);
    EXPECT_EQ(140, view.plane[1][3]);
    // Nothing outside the view was written.
    EXPECT_EQ(0x5A, big.at(1, 2));
    EXPECT_EQ(0x5A, big.at(w + 2, 2));
    EXPECT_EQ(0x5A, big.at(2, h + 2));
  }

  // A tile no frame ever touched: 0, the destination as it was.
  rtest::Img untouched(8, 4, KEL_COM_PF_YUV420_SEMIPLANAR);
  memset(untouched.row(0, 0), 77, 8 * 4);
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &untouched.img, 32, sched.get()));
  EXPECT_EQ(77, untouched.at(7, 3));

  // Destinations the read cannot fill are refused.
  rtest::Img odd(7, 4, KEL_COM_PF_YUV420_SEMIPLANAR), large(w + 2, h, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_readImage(&s.r, &odd.img, tile, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_readImage(&s.r, &large.img, tile, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GlRenderer_readImage(&s.r, &untouched.img, rendertest::kImages, nullptr));
}

// --- Failures ----------------------------------------------------------------

// Every allocation of create and of a draw failing in turn: a failure status,
// nothing leaked (the sanitizer build checks), destroy still safe.
TEST(GlRendererFailure, EachAllocationFailingGivesAFailureAndLeavesDestroySafe) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  kel_vc_MeshNode nodes[4] = {{0, 0, 0, 0, 255, 8}, {4096, 0, 4096, 0, 255, 8}, {0, 4096, 0, 4096, 255, 8},
                              {4096, 4096, 4096, 4096, 255, 8}};
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  for (int n = 1;; ++n) {
    kel_vc_GlRenderer r;
    kel_vc_GlRenderer_init(&r, Ctx());
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status created = kel_vc_GlRenderer_create(&r, &ctx, 31);
    kel_com_Status drawn = KEL_COM_OK;
    StridedImage frame(8, 8, 8, 8);
    if (created == KEL_COM_OK) drawn = kel_vc_GlRenderer_uploadImage(&r, &frame.img, 0);
    if (created == KEL_COM_OK && drawn == KEL_COM_OK)
      drawn = kel_vc_GlRenderer_drawMeshBlend(&r, 30, 8, 8, 0, nodes, &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0);
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_destroy(&r)) << n;
    if (created == KEL_COM_OK && drawn == KEL_COM_OK) break;
    EXPECT_TRUE(kel_com_Status_isFailure(created | drawn)) << n;
    ASSERT_LT(n, 64);
  }
  EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

// The binding a host thread had, compared after each failing call.
struct Binding {
  EGLContext context = eglGetCurrentContext();
  EGLDisplay display = eglGetCurrentDisplay();
  bool same() const { return context == eglGetCurrentContext() && display == eglGetCurrentDisplay(); }
};

TEST(GlRendererFailure, AShaderThatDoesNotCompileFailsCreateAndLeavesItSafe) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  kel_vc_GlRendererTesting_setShaderText(KEL_VC_SHADER_MESH_CHROMA, "#version 300 es\nthis is not GLSL\n");
  kel_vc_GlRenderer r;
  kel_vc_GlRenderer_init(&r, Ctx());
  const Binding before;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_create(&r, &ctx, rendertest::kImages));
  kel_vc_GlRendererTesting_setShaderText(KEL_VC_SHADER_MESH_CHROMA, nullptr);
  EXPECT_TRUE(before.same());
  EXPECT_NE(0u, r.program1);
  EXPECT_EQ(0u, r.program2);
  // Every other object was made; a draw without the program fails cleanly.
  EXPECT_NE(0u, r.textures[2 * rendertest::kImages - 1]);
  StridedImage frame(8, 8, 8, 8);
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&r, &frame.img, 0));
  kel_vc_MeshNode nodes[4] = {{0, 0, 0, 0, 255, 8}, {4096, 0, 4096, 0, 255, 8}, {0, 4096, 0, 4096, 255, 8},
                              {4096, 4096, 4096, 4096, 255, 8}};
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  EXPECT_EQ(KEL_COM_ERROR_FAILED,
            kel_vc_GlRenderer_drawMeshBlend(&r, 30, 8, 8, 0, nodes, &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0));
  EXPECT_TRUE(before.same());
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_destroy(&r));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

TEST(GlRendererFailure, ARendererWhoseContextIsGoneFailsEveryOperation) {
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  kel_vc_GlRenderer r;
  kel_vc_GlRenderer_init(&r, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_create(&r, &ctx, rendertest::kImages));
  StridedImage frame(8, 4, 8, 8);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&r, &frame.img, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_release(&ctx));

  const Binding before;
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_uploadImage(&r, &frame.img, 0));
  rtest::Img out(8, 4, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_readImage(&r, &out.img, 0, nullptr));
  kel_vc_MeshNode nodes[4] = {{0, 0, 0, 0, 255, 8}, {4096, 0, 4096, 0, 255, 8}, {0, 4096, 0, 4096, 255, 8},
                              {4096, 4096, 4096, 4096, 255, 8}};
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  EXPECT_EQ(KEL_COM_ERROR_FAILED,
            kel_vc_GlRenderer_drawMeshBlend(&r, 30, 8, 8, 0, nodes, &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_drawRotation(&r, 1, 0, &id, 8, 8, 2.0f));
  EXPECT_TRUE(before.same());
  // The objects went with the context: destroy says so and frees the rest.
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_destroy(&r));
  EXPECT_EQ(nullptr, r.textures);
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_destroy(&r));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

// Another thread holds the engine's context: EGL refuses to bind it here, and
// with no context GL commands would do nothing and report nothing.
TEST(GlRendererFailure, AContextThatCannotBeBoundIsAFailureNotASilentSuccess) {
  RendererScope s;
  StridedImage frame(8, 4, 8, 8);
  kel_vc_GlEglState* egl = s.ctx.egl;
  ASSERT_TRUE(eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  std::atomic<int> phase{0};
  std::thread holder([&] {
    EXPECT_TRUE(eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context));
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglReleaseThread();
  });
  while (phase != 1) std::this_thread::yield();
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, 0));
  EXPECT_EQ(0, s.r.sizes[0].width);
  EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
  phase = 2;
  holder.join();
  ASSERT_TRUE(eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&s.r, &frame.img, 0));
}

const char* g_missingCommand = nullptr;
void* LookupWithout(const char* name) {
  return strcmp(name, g_missingCommand) == 0 ? nullptr : kel_vc_Gl_getProcAddress(name);
}

TEST(GlRendererFailure, ACommandTheDriverLacksFailsTheOperation) {
  RendererScope s;
  rtest::Img out(8, 4, KEL_COM_PF_YUV420_SEMIPLANAR);
  std::vector<uint8_t> luma(8 * 4 * 2, 200);
  rendertest::FillTexture(&s.r, 2 * 30, GL_RG8, GL_RG, 8, 4, luma.data());
  rendertest::FillTexture(&s.r, 2 * 30 + 1, GL_RGBA8, GL_RGBA, 4, 2, luma.data());
  struct Case {
    const char* command;
  } cases[] = {{"glMapBufferRange"}, {"glReadPixels"}};
  for (const Case& c : cases) {
    g_missingCommand = c.command;
    kel_vc_GlTesting_resetTable();
    kel_vc_GlTesting_setLookup(&LookupWithout);
    const Binding before;
    memset(out.row(0, 0), 9, 8);
    EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_vc_GlRenderer_readImage(&s.r, &out.img, 30, nullptr)) << c.command;
    EXPECT_EQ(9, out.at(0, 0)) << c.command;  // no mapping, no decode
    EXPECT_TRUE(before.same());
    kel_vc_GlTesting_setLookup(nullptr);
    kel_vc_GlTesting_resetTable();
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&s.r, &out.img, 30, nullptr));
  EXPECT_EQ(255, out.at(0, 0));
}

// Two engine contexts on the shared default display: releasing one must not
// terminate the display under the other.
TEST(GlContextCounting, ReleasingOneContextLeavesTheOtherDrawing) {
  rendertest::RendererScope running;
  kel_vc_GlContext other;
  kel_vc_GlContext_init(&other, Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&other, 0, 0, EGL_NO_CONTEXT));
  ASSERT_EQ(running.ctx.egl->display, other.egl->display);
  // As on the render thread, the running context is bound only inside the
  // renderer's own brackets.
  kel_vc_GlEglState* egl = running.ctx.egl;
  ASSERT_TRUE(eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&other));

  StridedImage frame(8, 4, 8, 8);
  for (auto& b : frame.bytes) b = 60;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&running.r, &frame.img, 0));
  kel_vc_MeshNode nodes[4] = {{0, 0, 0, 0, 255, 8}, {8 << 12, 0, 8 << 12, 0, 255, 8}, {0, 4 << 12, 0, 4 << 12, 255, 8},
                              {8 << 12, 4 << 12, 8 << 12, 4 << 12, 255, 8}};
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  ASSERT_EQ(KEL_COM_OK,
            kel_vc_GlRenderer_drawMeshBlend(&running.r, 30, 8, 4, 0, nodes, &id, &id, 0, 2, 2, 0, 0, 0, 1, 0, 1, 0));
  rtest::Img out(8, 4, KEL_COM_PF_YUV420_SEMIPLANAR);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_readImage(&running.r, &out.img, 30, nullptr));
  EXPECT_EQ(60, out.at(7, 3));
  EXPECT_EQ(60, out.c(3, 1, 1));
  EXPECT_EQ(EGL_NO_CONTEXT, eglGetCurrentContext());
  ASSERT_TRUE(eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context));
}

// A display the host initialised before the engine came is the host's: the
// engine's last release leaves it initialised.
TEST(GlContextCounting, AHostsDisplayIsNeverTerminated) {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  for (int round = 0; round < 2; ++round) {
    kel_vc_GlContext ctx;
    kel_vc_GlContext_init(&ctx, Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
    ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
    EXPECT_NE(nullptr, eglQueryString(display, EGL_VERSION)) << "round " << round;
  }
}

}  // namespace
