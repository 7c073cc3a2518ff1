// Helpers of the GPU renderer tests: a renderer inside the engine's context
// (current for the test body), the test's own view of a texture through its
// own framebuffer, and images with chosen strides.
#ifndef KEL_TESTS_ENGINE_RENDER_GL_RENDERER_UTIL_H
#define KEL_TESTS_ENGINE_RENDER_GL_RENDERER_UTIL_H

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/render/gl_renderer.h"
#include "tests/engine/render/gl_test_util.h"

namespace rendertest {

using rtest::Ctx;

// Slots 0-9, masks 10-19, references 20-29 and ten tiles.
constexpr int kImages = 40;

// The engine's context is bound plainly (not through its own bracket, whose
// single saved binding the renderer's operations use) for the test body and
// unbound at the end.
struct RendererScope {
  kel_vc_GlContext ctx;
  kel_vc_GlRenderer r;
  explicit RendererScope(int images = kImages) {
    kel_vc_GlContext_init(&ctx, Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglMakeCurrent(ctx.egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx.egl->context));
    kel_vc_GlRenderer_init(&r, Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_create(&r, &ctx, images));
  }
  ~RendererScope() {
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_destroy(&r));
    EXPECT_EQ(ctx.egl->context, eglGetCurrentContext());
    eglMakeCurrent(ctx.egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
  }
  RendererScope(const RendererScope&) = delete;
  RendererScope& operator=(const RendererScope&) = delete;
  GLuint tex(int image, int plane) const { return r.textures[2 * image + plane]; }
};

// A texture's texels as RGBA bytes, read through a framebuffer of the test's
// own (the renderer's context must be current).
inline std::vector<uint8_t> ReadTexture(GLuint texture, int w, int h) {
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fb);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  return rgba;
}

// Storage and texels of a texture set by the test, recorded in the size cache
// as the renderer would.
inline void FillTexture(kel_vc_GlRenderer* r, int index, GLenum internal, GLenum format, int w, int h,
                        const uint8_t* data) {
  glBindTexture(GL_TEXTURE_2D, r->textures[index]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
  glBindTexture(GL_TEXTURE_2D, 0);
  ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  r->sizes[index] = {w, h};
}

// A semi-planar image over a buffer of chosen strides.
struct StridedImage {
  std::vector<uint8_t> bytes;
  kel_com_Image img;
  StridedImage(int w, int h, int lumaStride, int chromaStride, kel_com_PixelFormat format = KEL_COM_PF_YUV420_SEMIPLANAR) {
    const int chromaRows = (h + 1) / 2;
    bytes.resize(static_cast<size_t>(lumaStride) * h + static_cast<size_t>(chromaStride) * chromaRows);
    kel_com_Image_init(&img, Ctx());
    img.width = w;
    img.height = h;
    img.format = format;
    img.external = 1;
    img.plane[0] = bytes.data();
    img.stride[0] = lumaStride;
    if (chromaStride > 0) {
      img.plane[1] = bytes.data() + static_cast<size_t>(lumaStride) * h;
      img.stride[1] = chromaStride;
    }
  }
  uint8_t& y(int x, int row) { return img.plane[0][row * img.stride[0] + x]; }
  uint8_t& c(int x, int row) { return img.plane[1][row * img.stride[1] + x]; }
};

}  // namespace rendertest

#endif  // KEL_TESTS_ENGINE_RENDER_GL_RENDERER_UTIL_H
