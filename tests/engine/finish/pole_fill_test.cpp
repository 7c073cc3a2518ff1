// kel-test-labels: gpu threads
// kel-test-libs: kel_opencv kel_gles
// The pole border fill through Mesa's GLES: the row stretch and the fade and
// copy jobs against their formulas, the reduction factors, the pole view
// against OpenCV's remap with maps from the documented geometry, the whole
// fill on a panorama sampled from a smooth function on the sphere (no step
// at the band, the band's far side untouched, the caller's EGL context still
// current and usable), refusals, and the stand-alone entry with its own
// scheduler and pool.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "engine/api/vistacraft.h"
#include "engine/finish/border_fill.h"
#include "tests/engine/render/gl_test_util.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

using rtest::Img;
constexpr kel_com_PixelFormat kNV21 = KEL_COM_PF_YVU420_SEMIPLANAR;
constexpr double kPi = 3.141592653589793;

std::vector<uint8_t> Bytes(const Img& m) {
  std::vector<uint8_t> v = rtest::Luma(m);
  const std::vector<uint8_t> c = rtest::Chroma(m);
  v.insert(v.end(), c.begin(), c.end());
  return v;
}

// A smooth function on the sphere (linear in the direction vector), so that
// every view of it is smooth too, the poles included. Channel 0 luma, 1 and 2
// the chroma bytes.
double Sphere(int channel, double sinLon, double cosLon, double sinLat, double cosLat) {
  const double dx = cosLat * sinLon, dy = sinLat, dz = cosLat * cosLon;
  switch (channel) {
    case 0: return 128 + 40 * dx + 35 * dy + 25 * dz;
    case 1: return 128 + 30 * dx - 25 * dz;
    default: return 128 - 28 * dy + 20 * dx;
  }
}

// One plane of the panorama of the sphere function (longitude across,
// latitude down, at pixel centres) over w x h samples.
template <typename Put>
void SpherePlane(int w, int h, Put put) {
  std::vector<double> sinLon(w), cosLon(w);
  for (int x = 0; x < w; ++x) {
    const double lon = ((x + 0.5) / w * 2 - 1) * kPi;
    sinLon[x] = std::sin(lon);
    cosLon[x] = std::cos(lon);
  }
  for (int y = 0; y < h; ++y) {
    const double lat = ((y + 0.5) / h * 2 - 1) * kPi / 2, sl = std::sin(lat), cl = std::cos(lat);
    for (int x = 0; x < w; ++x) put(x, y, sinLon[x], cosLon[x], sl, cl);
  }
}

// The panorama with rows outside [y0, y1) empty.
void Panorama(const Img& m, int y0, int y1) {
  const int W = m.img.width, H = m.img.height;
  SpherePlane(W, H, [&](int x, int y, double a, double b, double c, double d) {
    m.at(x, y) = (y >= y0 && y < y1) ? static_cast<uint8_t>(std::lround(Sphere(0, a, b, c, d))) : 0;
  });
  SpherePlane(W / 2, H / 2, [&](int x, int y, double a, double b, double c, double d) {
    const bool inside = 2 * y + 1 >= y0 && 2 * y < y1;
    for (int k = 0; k < 2; ++k) m.c(x, y, k) = inside ? static_cast<uint8_t>(std::lround(Sphere(1 + k, a, b, c, d))) : 128;
  });
}

TEST(PoleFillStretch, RowsKeepTheirEndsAndInterpolateInBetween) {
  // 512 to 2048: positions start at -0.375, so the first samples repeat
  // source[0] and the last ones source[511].
  std::vector<uint8_t> src(512), dst(2048);
  for (int i = 0; i < 512; ++i) src[i] = static_cast<uint8_t>((i * 37) % 251);
  kel_vc_BorderFill_stretchRow(dst.data(), 2048, src.data(), 512);
  EXPECT_EQ(src[0], dst[0]);
  EXPECT_EQ(src[0], dst[1]);
  EXPECT_EQ(src[511], dst[2046]);
  EXPECT_EQ(src[511], dst[2047]);
  // A linear ramp stays linear (to rounding) at the aligned sample centres.
  struct Case {
    int n, m;
  };
  for (const Case& k : {Case{300, 100}, Case{64, 256}, Case{100, 100}, Case{7, 3}}) {
    std::vector<uint8_t> ramp(2 * k.m), out(2 * k.n);
    for (int i = 0; i < k.m; ++i) {
      ramp[2 * i] = static_cast<uint8_t>(10 + (200 * i) / std::max(k.m - 1, 1));
      ramp[2 * i + 1] = static_cast<uint8_t>(240 - (200 * i) / std::max(k.m - 1, 1));
    }
    std::vector<uint8_t> luma(k.m), row(k.n);
    for (int i = 0; i < k.m; ++i) luma[i] = ramp[2 * i];
    kel_vc_BorderFill_stretchRow(row.data(), k.n, luma.data(), k.m);
    kel_vc_BorderFill_stretchPairs(out.data(), k.n, ramp.data(), k.m);
    for (int i = 0; i < k.n; ++i) {
      const double pos = std::min(std::max((i + 0.5) * k.m / k.n - 0.5, 0.0), k.m - 1.0);
      const int lo = static_cast<int>(pos);
      const int hi = std::min(lo + 1, k.m - 1);
      for (int b = 0; b < 2; ++b) {
        const double want = ramp[2 * lo + b] + (pos - lo) * (ramp[2 * hi + b] - ramp[2 * lo + b]);
        EXPECT_NEAR(want, out[2 * i + b], 1.0) << k.n << " from " << k.m << " at " << i;
      }
      EXPECT_EQ(out[2 * i], row[i]) << k.n << " from " << k.m << " at " << i;
    }
  }
}

TEST(PoleFillStretch, ReductionFactors) {
  struct Case {
    int width, factor;
  };
  // 2049 / 2 = 1024 by integer division; 2050 needs 3.
  for (const Case& k : {Case{2, 1}, Case{1024, 1}, Case{1026, 2}, Case{2049, 2}, Case{2050, 3}, Case{8192, 8}})
    EXPECT_EQ(k.factor, kel_vc_BorderFill_reductionFactor(k.width)) << k.width;
}

TEST(PoleFillJobs, FadesWeighTheRenderAgainstTheImage) {
  // Render rows are flat (so their stretch is exact) and differ from row to
  // row; image rows too. Row y1 must be pure render, row y1 - 127 (fade
  // length 128) 127/128 image; the copies are pure render.
  const int W = 64, H = 500, y0 = 100, y1 = 400;
  for (int fadeLength : {128, 256}) {
    Img image(W, H, kNV21), render(16, H, kNV21);
    auto renderValue = [](int r, int b) { return static_cast<uint8_t>(20 + (r * 7 + 50 * b) % 200); };
    auto imageValue = [](int r, int b) { return static_cast<uint8_t>(235 - (r * 3 + 40 * b) % 180); };
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) image.at(x, y) = imageValue(y, 0);
      for (int x = 0; x < 16; ++x) render.at(x, y) = renderValue(y, 0);
    }
    for (int y = 0; y < H / 2; ++y) {
      for (int x = 0; x < W / 2; ++x)
        for (int b = 0; b < 2; ++b) image.c(x, y, b) = imageValue(2 * y, b + 1);
      for (int x = 0; x < 8; ++x)
        for (int b = 0; b < 2; ++b) render.c(x, y, b) = renderValue(2 * y, b + 1);
    }
    std::vector<uint8_t> scratch(2 * W);
    kel_vc_BorderFadeJob job = {&image.img, &render.img, {0, y0, W, y1}, fadeLength, scratch.data(), 1};
    for (int a = 0; a < 128; ++a) {
      ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_fadeBottom(&job, a, nullptr));
      ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_fadeTop(&job, a, nullptr));
    }
    for (int a = 0; a < H - y1; ++a) ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_copyBottom(&job, a, nullptr));
    for (int a = 0; a < y0; ++a) ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_copyTop(&job, a, nullptr));

    auto expected = [&](int r, int b) {
      int a = -1;
      if (r > y1 - 128 && r <= y1) a = y1 - r;
      if (r >= y0 && r < y0 + 128) a = r - y0;
      if (r > y1 || r < y0) return static_cast<int>(renderValue(r, b));
      if (a < 0) return static_cast<int>(imageValue(r, b));
      const int w = a * 128 / fadeLength;
      return ((128 - w) * renderValue(r, b) + w * imageValue(r, b) + 64) >> 7;
    };
    for (int y = 0; y < H; ++y) {
      ASSERT_EQ(expected(y, 0), image.at(W - 1, y)) << "row " << y << " fade " << fadeLength;
      ASSERT_EQ(expected(y, 0), image.at(0, y)) << "row " << y << " fade " << fadeLength;
      if (y % 2 == 0) {
        for (int b = 0; b < 2; ++b) ASSERT_EQ(expected(y, b + 1), image.c(W / 2 - 1, y / 2, b)) << "row " << y;
      }
    }
    if (fadeLength == 128) {
      EXPECT_EQ(renderValue(y1, 0), image.at(5, y1));
      EXPECT_EQ((renderValue(y1 - 127, 0) + 127 * imageValue(y1 - 127, 0) + 64) >> 7, image.at(5, y1 - 127));
    }
    // A worker beyond the scratch rows is refused, not let loose on another's.
    kel_com_TaskThreadCtx tctx = {nullptr, 1, 128, 0};
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_BorderFill_fadeBottom(&job, 3, &tctx));
  }
}

TEST(PoleFillGpu, PoleViewMatchesRemapThroughTheDocumentedGeometry) {
  const int sw = 256, sh = 128;
  Img pano(sw, sh, kNV21);
  Panorama(pano, 0, sh);
  kel_vc_GlContext ctx;
  kel_vc_GlContext_init(&ctx, rtest::Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlContext_create(&ctx, 0, 0, EGL_NO_CONTEXT));
  kel_vc_GlRenderer r;
  kel_vc_GlRenderer_init(&r, rtest::Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_create(&r, &ctx, 4));
  ASSERT_EQ(KEL_COM_OK, kel_vc_GlRenderer_uploadImage(&r, &pano.img, 0));

  const float span = 3.0f;
  for (double degrees : {90.0, -90.0}) {
    SCOPED_TRACE(degrees > 0 ? "bottom pole" : "top pole");
    // Rotation about x with rows (1 0 0) (0 c s) (0 -s c).
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    kel_vc_Transform M = {{1, 0, 0, 0, c, s, 0, -s, c}, {0, 0, 0}};
    const int w = 128, h = 96;
    Img view(w, h, kNV21);
    ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_poleView(&r, nullptr, &view.img, &M, span));
    int worst = 0;
    for (int plane = 0; plane < 2; ++plane) {
      const int vw = plane ? w / 2 : w, vh = plane ? h / 2 : h, pw = plane ? sw / 2 : sw, ph = plane ? sh / 2 : sh;
      cv::Mat mapX(vh, vw, CV_32F), mapY(vh, vw, CV_32F);
      for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
          const double u = ((x + 0.5) * 2 / vw - 1) * span / 2 * w / h, v = ((y + 0.5) * 2 / vh - 1) * span / 2;
          const double d[3] = {M.m[0] * u + M.m[1] * v + M.m[2], M.m[3] * u + M.m[4] * v + M.m[5],
                               M.m[6] * u + M.m[7] * v + M.m[8]};
          const double lon = std::atan2(d[0], d[2]), lat = std::atan2(d[1], std::hypot(d[0], d[2]));
          mapX.at<float>(y, x) = static_cast<float>((lon / (2 * kPi) + 0.5) * pw - 0.5);
          mapY.at<float>(y, x) = static_cast<float>((lat / kPi + 0.5) * ph - 0.5);
        }
      for (int b = 0; b < (plane ? 2 : 1); ++b) {
        cv::Mat src(ph, pw, CV_8U), want;
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) src.at<uint8_t>(y, x) = plane ? pano.c(x, y, b) : pano.at(x, y);
        cv::remap(src, want, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        for (int y = 0; y < vh; ++y)
          for (int x = 0; x < vw; ++x) {
            const int got = plane ? view.c(x, y, b) : view.at(x, y);
            worst = std::max(worst, std::abs(got - want.at<uint8_t>(y, x)));
          }
      }
    }
    EXPECT_LE(worst, 2);
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlRenderer_destroy(&r));
  EXPECT_EQ(KEL_COM_OK, kel_vc_GlContext_destroy(&ctx));
}

// Mean absolute luma step between rows y and y + 1.
double RowStep(const Img& m, int y) {
  double s = 0;
  for (int x = 0; x < m.img.width; ++x) s += std::abs(m.at(x, y + 1) - m.at(x, y));
  return s / m.img.width;
}

TEST(PoleFillGpu, FillsBothPolesWithoutAStepAndKeepsTheCallersContext) {
  // Tall enough that the 128 fade rows lie within the pole views' reach
  // (the views reach about twice as far from the pole as the empty caps).
  const int W = 1024, H = 2048, y0 = 400, y1 = 1648;
  Img m(W, H, kNV21), truth(W, H, kNV21);
  Panorama(m, y0, y1);
  Panorama(truth, 0, H);
  double bandStep = 0;
  for (int y = y0; y + 1 < y1; ++y) bandStep = std::max(bandStep, RowStep(truth, y));

  // The caller has a context of its own bound; it must be bound again after.
  gltest::GlScope caller;
  rtest::Sched sched = rtest::MakeScheduler(4);
  rtest::Pool pool = rtest::MakePool(2);
  ASSERT_EQ(KEL_COM_OK,
            kel_vc_Finish_fillBorders(pool.get(), sched.get(), rtest::Ctx(), nullptr, &m.img, 128, 15.0, 25.0));
  EXPECT_EQ(caller.ctx.egl->context, eglGetCurrentContext());
  GLuint texture = 0, fb = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t px[4] = {0, 0, 0, 0};
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  EXPECT_EQ(255, px[1]);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fb);
  glDeleteTextures(1, &texture);

  // Every empty row is painted, and no row-to-row step, at the band's edges
  // or where the fades end, is much above the content's own.
  double worst = 0;
  int worstRow = -1;
  for (int y = 0; y + 1 < H; ++y) {
    int painted = 0;
    for (int x = 0; x < W; ++x) painted += m.at(x, y) != 0;
    ASSERT_EQ(W, painted) << "row " << y;
    if (RowStep(m, y) > worst) worst = RowStep(m, y), worstRow = y;
  }
  EXPECT_LT(worst, bandStep + 1.5) << "row " << worstRow << "; content steps up to " << bandStep;
  // Beyond the 128 fade rows the band is the image itself.
  for (int y = y0 + 128; y <= y1 - 128; ++y)
    ASSERT_TRUE(std::equal(m.row(0, y), m.row(0, y) + W, truth.row(0, y))) << "row " << y;
}

TEST(PoleFillGpu, BandsReachingAnEdgeFadeOnlyOnTheOtherSide) {
  const int W = 256, H = 320;
  struct Case {
    const char* name;
    int y0, y1;
    int firstKept, endKept;  // rows that must come out unchanged
  };
  const Case cases[] = {
      {"band from the first row", 0, 250, 0, 250 - 127},
      {"band to the last row", 60, H, 60 + 128, H},
      // Wider than the GPU takes: reduced by 3 first.
      {"wide panorama", 60, 330, 60 + 128, 330 - 127},
  };
  for (const Case& k : cases) {
    const int w = k.name[0] == 'w' ? 2050 : W, h = k.name[0] == 'w' ? 384 : H;
    Img m(w, h, kNV21), truth(w, h, kNV21);
    Panorama(m, k.y0, k.y1);
    Panorama(truth, k.y0, k.y1);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_fillBorders(nullptr, nullptr, rtest::Ctx(), nullptr, &m.img, 128, 15.0, 25.0))
        << k.name;
    for (int y = k.firstKept; y < k.endKept; ++y)
      ASSERT_TRUE(std::equal(m.row(0, y), m.row(0, y) + w, truth.row(0, y))) << k.name << " row " << y;
    for (int y = 0; y < h; ++y) ASSERT_NE(0, m.at(w / 3, y)) << k.name << " row " << y;
  }
}

TEST(PoleFillGpu, RefusalsLeaveTheImageAsItWas) {
  const int W = 128, H = 96;
  Img m(W, H, kNV21);
  Panorama(m, 20, 70);
  const std::vector<uint8_t> before = Bytes(m);
  struct Case {
    const char* name;
    const kel_com_Rect* rows;
    int fadeLength;
    kel_com_Status want;
  };
  const kel_com_Rect noEnd = {0, 20, W, 0}, below = {0, H, W, H + 1};
  const Case cases[] = {
      // Weights would pass 128 (and 0 divides by zero).
      {"fade length 127", nullptr, 127, KEL_COM_ERROR_BAD_ARGUMENT},
      {"fade length 0", nullptr, 0, KEL_COM_ERROR_BAD_ARGUMENT},
      {"band ending before row 1", &noEnd, 128, KEL_COM_ERROR_BAD_ARGUMENT},
      {"upper edge row below the image", &below, 128, KEL_COM_ERROR_BAD_ARGUMENT},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.want, kel_vc_Finish_fillBorders(nullptr, nullptr, rtest::Ctx(), k.rows, &m.img, k.fadeLength, 15, 25))
        << k.name;
    ASSERT_TRUE(before == Bytes(m)) << k.name;
  }
  Img planar(W, H, KEL_COM_PF_YUV420_PLANAR);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_vc_Finish_fillBorders(nullptr, nullptr, rtest::Ctx(), nullptr, &planar.img, 128, 15, 25));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Finish_fillBorders(nullptr, nullptr, rtest::Ctx(), nullptr, nullptr, 128, 15, 25));
}

TEST(PoleFillEntry, RunsOnItsOwnSchedulerAndPoolAndClearsItsBuffer) {
  const int W = 256, H = 192;
  Img m(W, H, kNV21), reference(W, H, kNV21);
  Panorama(m, 40, 150);
  Panorama(reference, 40, 150);
  ASSERT_EQ(KEL_COM_OK,
            kel_vc_Finish_fillBorders(nullptr, nullptr, rtest::Ctx(), nullptr, &reference.img, 128, 15.0, 25.0));

  const int32_t size = kelvra_Vistacraft_getBorderFillBufferSize(W, H, "YVU420_SEMIPLANAR");
  EXPECT_EQ(1447168, size);
  std::vector<uint8_t> buffer(size, 0xA5);
  KelvraVistacraft3_Image image = {};
  image.width = W;
  image.height = H;
  image.plane0 = m.row(0, 0);
  image.plane1 = m.row(1, 0);
  ASSERT_EQ(W, m.img.stride[0]);
  EXPECT_EQ(KEL_COM_ERROR_SYSTEM,
            kelvra_Vistacraft_fillBorders(&image, nullptr, "YVU420_SEMIPLANAR", buffer.data(), size - 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kelvra_Vistacraft_fillBorders(&image, nullptr, nullptr, buffer.data(), size));
  EXPECT_EQ(KEL_COM_OK, kelvra_Vistacraft_fillBorders(&image, nullptr, "YVU420_SEMIPLANAR", buffer.data(), size));
  EXPECT_TRUE(Bytes(reference) == Bytes(m));
  size_t nonZero = 0;
  for (uint8_t b : buffer) nonZero += b != 0;
  EXPECT_EQ(0u, nonZero);
  // An image that cannot be taken in the format is refused.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kelvra_Vistacraft_fillBorders(&image, nullptr, "UINT8", buffer.data(), size));
}

}  // namespace
