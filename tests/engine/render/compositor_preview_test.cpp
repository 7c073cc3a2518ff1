// The preview: RGBA colours against OpenCV's YCrCb to RGB conversion over a
// grid of Y, Cb and Cr, the chroma order of a semi-planar preview, the strip
// geometry of the 1920 x 1080 example, and semi-planar previews at every
// output rotation reading only inside the work image (planes in buffers of
// their exact size, so that the address sanitizer sees any overrun), and strips
// far off the preview.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/image/pixel_format.h"
#include "engine/render/compositor.h"
#include "tests/engine/render/render_test_util.h"

namespace {

// A compositor with what the preview reads, as the engine core sets it.
struct Preview {
  std::unique_ptr<kel_vc_Compositor> c{new kel_vc_Compositor};
  std::unique_ptr<rtest::Img> output, preview;
  Preview(int code, int rotation, int outW, int outH, int pw, int ph, kel_com_PixelFormat format) {
    kel_vc_Compositor_init(c.get(), rtest::Ctx());
    c->directionCode = code;
    c->outputRotation = rotation;
    c->shrinkRatio = 8.0;
    kel_vc_Transform_setRotationZ(&c->outputRotationTransform, -rotation * M_PI / 180);
    output.reset(new rtest::Img(outW, outH, KEL_COM_PF_YUV420_SEMIPLANAR));
    preview.reset(new rtest::Img(pw, ph, format));
    kel_vc_Compositor_setOutputImage(c.get(), &output->img);
    kel_vc_Compositor_setPreviewImage(c.get(), &preview->img);
  }
  ~Preview() { kel_vc_Compositor_destroy(c.get()); }
};

// A semi-planar work image with each plane in a buffer of its own size.
struct Work {
  std::vector<uint8_t> luma, chroma;
  kel_com_Image img{};
  Work(int w, int h, kel_com_PixelFormat format, int y, int c0, int c1) : luma((size_t)w * h, (uint8_t)y), chroma((size_t)w * h / 2) {
    for (size_t i = 0; i < chroma.size(); i += 2) chroma[i] = (uint8_t)c0, chroma[i + 1] = (uint8_t)c1;
    img.width = w;
    img.height = h;
    img.format = format;
    img.external = 1;
    img.plane[0] = luma.data();
    img.plane[1] = chroma.data();
    img.stride[0] = img.stride[1] = w;
  }
};

TEST(CompositorPreview, RefusedCalls) {
  Preview p(6, 0, 640, 336, 160, 120, KEL_COM_PF_RGBA8888);
  Work w(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR, 100, 128, 128);
  p.c->directionCode = 0;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, 100, 100));
  p.c->directionCode = 6;
  rtest::Img empty(0, 0, KEL_COM_PF_RGBA8888);
  kel_vc_Compositor_setPreviewImage(p.c.get(), &empty.img);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, 100, 100));
  kel_vc_Compositor_setPreviewImage(p.c.get(), nullptr);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, 100, 100));
  EXPECT_EQ(1, p.c->previewGeometry);
}

TEST(CompositorPreview, RgbaMatchesOpenCvWithinOne) {
  const int levels[] = {0, 16, 60, 128, 190, 235, 255};
  int maxDiff = 0, painted = 0;
  for (int y : levels)
    for (int cb : levels)
      for (int cr : levels) {
        Preview p(6, 0, 640, 336, 160, 120, KEL_COM_PF_RGBA8888);
        Work w(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR, y, cb, cr);
        ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, 100, 168));
        cv::Mat ycrcb(1, 1, CV_8UC3, cv::Scalar(y, cr, cb)), rgb;
        cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
        const cv::Vec3b e = rgb.at<cv::Vec3b>(0, 0);
        for (int v = 0; v < 120; ++v)
          for (int u = 0; u < 160; ++u) {
            const uint8_t* px = p.preview->row(0, v) + 4 * u;
            if (px[3] != 255) continue;
            ++painted;
            for (int k = 0; k < 3; ++k) maxDiff = std::max(maxDiff, std::abs(px[k] - e[k]));
          }
      }
  EXPECT_LE(maxDiff, 1);
  EXPECT_GT(painted, 343 * 100 * 100);
}

TEST(CompositorPreview, SemiPlanarChromaOrder) {
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Preview p(6, 0, 640, 336, 160, 120, f);
    Work w(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR, 77, 50, 200);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, 100, 168));
    const bool swapped = f == KEL_COM_PF_YVU420_SEMIPLANAR;
    EXPECT_EQ(77, p.preview->at(40, 60));
    EXPECT_EQ(swapped ? 200 : 50, p.preview->c(20, 30, 0));
    EXPECT_EQ(swapped ? 50 : 200, p.preview->c(20, 30, 1));
    // Beyond the strip the preview keeps its clear.
    EXPECT_EQ(0, p.preview->at(150, 60));
    EXPECT_EQ(128, p.preview->c(75, 30, 0));
  }
}

// 1920 x 1080 frames at output rotation 0 and a preview 960 high.
TEST(CompositorPreview, StripGeometryOfTheExample) {
  const double sp = 960.0 / 1080;
  Work w(240, 134, KEL_COM_PF_YUV420_SEMIPLANAR, 100, 128, 128);
  {
    Preview p(6, 0, 6000, 1536, 4000, 960, KEL_COM_PF_RGBA8888);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 1920, 1080, &w.img, 501 / sp, 768));
    EXPECT_DOUBLE_EQ(sp, p.c->previewScale);
    EXPECT_NEAR(853.333333, p.c->previewHalfX, 1e-5);
    EXPECT_DOUBLE_EQ(480, p.c->previewHalfY);
    EXPECT_EQ(0, p.c->previewRect[0]);
    EXPECT_EQ(1354, p.c->previewRect[2]);  // ((int)(500 + 853.33) + 1) & ~1
    EXPECT_EQ(0, p.c->previewRect[1]);
    EXPECT_EQ(960, p.c->previewRect[3]);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 1920, 1080, &w.img, 531 / sp, 768));
    EXPECT_EQ(1350, p.c->previewRect[0]);  // the last x1 - 4
    EXPECT_EQ(1384, p.c->previewRect[2]);
    EXPECT_EQ(255, p.preview->row(0, 500)[4 * 1370 + 3]);
  }
  {
    // Code 5 paints toward smaller x: the next strip ends at the last x0 + 4.
    Preview p(5, 0, 6000, 1536, 4000, 960, KEL_COM_PF_RGBA8888);
    auto xAt = [&](double px) { return 5999 - (4000 - px) / sp; };
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 1920, 1080, &w.img, xAt(3500), 768));
    EXPECT_EQ(2646, p.c->previewRect[0]);
    EXPECT_EQ(4000, p.c->previewRect[2]);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 1920, 1080, &w.img, xAt(3470), 768));
    EXPECT_EQ(2616, p.c->previewRect[0]);
    EXPECT_EQ(2650, p.c->previewRect[2]);
  }
}

// Positions across the whole output at every rotation, for horizontal and
// vertical codes: every painted pair comes from inside the work image.
TEST(CompositorPreview, SemiPlanarReadsStayInsideAtEveryRotation) {
  for (int rotation : {0, 90, 180, 270}) {
    for (int code : {3, 4, 5, 6}) {
      SCOPED_TRACE(::testing::Message() << rotation << " code " << code);
      const bool vertical = code == 3 || code == 4;
      const int outW = vertical ? 336 : 1280, outH = vertical ? 1280 : 336;
      const int pw = vertical ? 120 : 400, ph = vertical ? 400 : 120;
      for (double along = 0; along <= 1.0; along += 0.05) {
        Preview p(code, rotation, outW, outH, pw, ph, KEL_COM_PF_YVU420_SEMIPLANAR);
        Work w(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR, 99, 60, 190);
        for (double across : {0.0, 0.5, 1.0}) {
          const double x = vertical ? across * (outW - 1) : along * (outW - 1);
          const double y = vertical ? along * (outH - 1) : across * (outH - 1);
          ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, x, y));
        }
        for (int v = 0; v < ph; ++v)
          for (int u = 0; u < pw; ++u) ASSERT_TRUE(p.preview->at(u, v) == 0 || p.preview->at(u, v) == 99);
      }
    }
  }
}

// A frame the motion put far off the canvas: its strip lies far outside the
// preview. Twice in a row, so that the next rectangle is built from the last
// one; under the undefined-behaviour sanitizer any int32 overflow fails.
TEST(CompositorPreview, StripsFarOffThePreviewPaintNothing) {
  for (int code : {3, 4, 5, 6}) {
    for (double far : {1e12, -1e12, 1e300, -1e300}) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " at " << far);
      Preview p(code, 0, 1280, 1280, 400, 400, KEL_COM_PF_YVU420_SEMIPLANAR);
      Work w(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR, 99, 60, 190);
      const std::vector<uint8_t> luma = rtest::Plane(*p.preview, 0, 400, 400);
      const std::vector<uint8_t> chroma = rtest::Plane(*p.preview, 1, 400, 200);
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(KEL_COM_OK, kel_vc_Compositor_renderPreview(p.c.get(), 320, 240, &w.img, far, far));
      }
      EXPECT_TRUE(luma == rtest::Plane(*p.preview, 0, 400, 400));
      EXPECT_TRUE(chroma == rtest::Plane(*p.preview, 1, 400, 200));
    }
  }
}

}  // namespace
