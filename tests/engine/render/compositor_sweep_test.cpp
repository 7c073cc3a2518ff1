

// A synthetic sweep whose true camera motion is known: OpenCV's remap cuts
// pinhole frames out of an equirectangular picture at known yaw steps. The
// truth is the same picture remapped at the canvas's angle scales (the
// canvas of projection mode 0 is linear in both angles), and the canvas must
// match it at a PSNR of at least 28 dB inside the swept region, with the
// rotations fed straight into the compositor and with a capture through the
// exported functions (its frames registered by the tracker, gyroscope
// samples of the same motion beside them).
// kel-test-labels: threads gpu slow
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include "engine/api/api.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "engine/api/vistacraft_state.h"
#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/export_frames.h"
#include "tests/engine/render/tsan_gl_driver.h"
#include "tests/support/synthetic_scene.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr double kAovx = 50.0;
constexpr double kDegree = M_PI / 180;
constexpr double kStep = 5.0;  // degrees of yaw between frames
constexpr int kFrames = 9;

// The picture covers longitude -90 to 90 degrees and latitude -45 to 45 at
// 0.1 degree per pixel, smoothed at 0.45 degrees: the tracker's positions are
// a few pixels off after 40 degrees, and a smooth scene keeps that from
// dominating what the compositor itself adds.
struct Scene {
  cv::Mat pic;
  double f = kW / 2.0 / std::tan(kAovx / 2 * kDegree);
  Scene() {
    pic = kel_test::scenePicture(1800, 900, 11);
    cv::GaussianBlur(pic, pic, cv::Size(0, 0), 4.5);
  }
  static float u(double lon) { return (float)((lon / kDegree + 90.0) * 10.0); }
  static float v(double lat) { return (float)((lat / kDegree + 45.0) * 10.0); }

  // The frame of a camera turned by yaw toward positive longitude.
  cv::Mat frame(double yaw) const { return kel_test::yawFrame(pic, 10.0, kW, kH, f, yaw); }

  // The picture at the canvas's scales: longitude (x - start) along, latitude
  // (y - H / 2) across.
  cv::Mat truth(const kel_vc_Compositor* c) const {
    cv::Mat mx(c->canvasHeight, c->canvasWidth, CV_32F), my(c->canvasHeight, c->canvasWidth, CV_32F);
    for (int y = 0; y < c->canvasHeight; ++y)
      for (int x = 0; x < c->canvasWidth; ++x) {
        mx.at<float>(y, x) = u((x - c->startOffset) * c->alongRadiansPerPixel) - 0.5f;
        my.at<float>(y, x) = v((y - 0.5 * c->canvasHeight) * c->acrossRadiansPerPixel) - 0.5f;
      }
    cv::Mat out;
    cv::remap(pic, out, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
  }
};

const Scene& scene() {
  static Scene s;
  return s;
}

// PSNR over the swept region: longitudes from the first frame's centre to
// the last one's, latitudes within 14 degrees (every frame covers 18 there),
// where the canvas has content.
double psnr(const cv::Mat& canvas, const kel_vc_Compositor* c, int* counted) {
  const cv::Mat truth = scene().truth(c);
  double sum = 0;
  int n = 0;
  for (int y = 0; y < c->canvasHeight; ++y) {
    const double lat = (y - 0.5 * c->canvasHeight) * c->acrossRadiansPerPixel;
    if (std::fabs(lat) > 14 * kDegree) continue;
    for (int x = 0; x < c->canvasWidth; ++x) {
      const double lon = (x - c->startOffset) * c->alongRadiansPerPixel;
      if (lon < 0 || lon > (kFrames - 1) * kStep * kDegree) continue;
      const int a = canvas.at<uint8_t>(y, x);
      if (a == 0) continue;
      const double d = a - truth.at<uint8_t>(y, x);
      sum += d * d;
      ++n;
    }
  }
  *counted = n;
  return n == 0 ? 0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// The swept region has this many canvas pixels, about.
int sweptPixels(const kel_vc_Compositor* c) {
  const double along = (kFrames - 1) * kStep * kDegree / c->alongRadiansPerPixel;
  const double across = 28 * kDegree / c->acrossRadiansPerPixel;
  return (int)(along * across);
}

// Fed directly: on a canvas of one tile, on one where the sweep crosses the
// edge between two tiles of 4096 pixels, and read back at output rotation 90
// (the output turned back a quarter turn is the canvas).
TEST(CompositorSweep, KnownRotationsFedDirectly) {
  struct Case {
    const char* name;
    bool acrossTiles;
    int32_t rotation;
  };
  for (const Case& k : {Case{"one tile", false, 0}, Case{"across tiles", true, 0}, Case{"rotation 90", false, 90}}) {
    SCOPED_TRACE(k.name);
    const bool acrossTiles = k.acrossTiles;
    const double diagonal = 2 * std::atan(std::hypot(kW, kH) / 2 / scene().f) / kDegree;
    comptest::Rig rig(kW, kH, diagonal, k.rotation, 80.0, 6, 6);
    if (acrossTiles) {
      rig.c->canvasWidth = 6144;
      rig.c->startOffset = KEL_VC_COMPOSITOR_TILE - 300;
    }
    auto out = comptest::makeOutput(rig.c);
    kel_vc_Compositor_setOutputImage(rig.c, &out->img);
    for (int i = 0; i < kFrames; ++i) {
      comptest::Frame f(scene().frame(i * kStep * kDegree));
      ASSERT_EQ(KEL_COM_OK, rig.queue(comptest::yawPitch(i * kStep * kDegree), f));
    }
    ASSERT_EQ(KEL_COM_OK, rig.stop());
    int n = 0;
    cv::Mat canvas = comptest::lumaOf(*out);
    if (k.rotation == 90) cv::rotate(canvas.clone(), canvas, cv::ROTATE_90_COUNTERCLOCKWISE);
    ASSERT_EQ(rig.c->canvasWidth, canvas.cols);
    const double p = psnr(canvas, rig.c, &n);
    EXPECT_GT(n, sweptPixels(rig.c) * 9 / 10);
    EXPECT_GE(p, 28.0);
    printf("direct, %s: PSNR %.2f dB over %d pixels\n", k.name, p, n);
  }
}

TEST(CompositorSweep, CaptureThroughTheExports) {
  KelvraVistacraft3_InitParams p;
  memset(&p, 0, sizeof p);
  p.width = kW;
  p.height = kH;
  p.stride = kW;
  p.input_format = 48;
  p.output_format = 48;
  p.preview_format = 48;
  p.aovx = kAovx;
  p.aovy = 2 * std::atan(kH / 2.0 / scene().f) / kDegree;
  p.goal_angle = 50.0;  // a canvas of 80 degrees
  p.direction = 6;
  KelvraVistacraft3_Handle handle = nullptr;
  ASSERT_EQ(0u, KelvraVistacraft3_init(&handle, &p));
  ASSERT_EQ(0u, KelvraVistacraft3_start(&handle));
  int32_t w = 0, h = 0;
  ASSERT_EQ(0u, KelvraVistacraft3_getRecommendedOutputSize(&handle, &w, &h));
  std::vector<uint8_t> output((size_t)w * h * 3 / 2, 77), preview(160 * 120 * 3 / 2, 0);
  KelvraVistacraft3_Image o, pv;
  memset(&o, 0, sizeof o);
  memset(&pv, 0, sizeof pv);
  o.width = w, o.height = h, o.plane0 = output.data(), o.plane1 = output.data() + (size_t)w * h, o.stride0 = o.stride1 = w;
  pv.width = 160, pv.height = 120, pv.plane0 = preview.data(), pv.plane1 = preview.data() + 160 * 120;
  pv.stride0 = pv.stride1 = 160;
  ASSERT_EQ(0u, KelvraVistacraft3_setOutputImageAndPreviewImage(&handle, &o, &pv));

  // The geometry of the canvas, read before end releases the core.
  std::unique_ptr<kel_vc_Compositor> geometry(new kel_vc_Compositor);
  const kel_vc_Compositor& live = static_cast<kel_vc_ApiHandle*>(handle)->state->core.compositor;
  geometry->canvasWidth = live.canvasWidth;
  geometry->canvasHeight = live.canvasHeight;
  geometry->startOffset = live.startOffset;
  geometry->alongRadiansPerPixel = live.alongRadiansPerPixel;
  geometry->acrossRadiansPerPixel = live.acrossRadiansPerPixel;
  ASSERT_EQ(w, geometry->canvasWidth);

  // Frames every 1.25 degrees (the tracker registers neighbours), gyroscope
  // samples at 30 frames a second: the camera turns about its y axis.
  const int perStep = 4;
  const double rate = kStep / perStep * kDegree * 30.0;
  int64_t t = 0;
  for (int i = 0; i <= (kFrames - 1) * perStep; ++i) {
    KelvraVistacraft3_AttachResult result;
    ASSERT_EQ(0u, rtest::attachGreyFrame(&handle, scene().frame(i * kStep / perStep * kDegree), t, -rate, &result))
        << i;
    t += 1000000000LL / 30;
  }
  int32_t clip[4], endStatus = -1;
  ASSERT_EQ(0u, KelvraVistacraft3_end(&handle, clip, 1, &endStatus));
  EXPECT_EQ(0u, KelvraVistacraft3_uninit(&handle));

  cv::Mat canvas(h, w, CV_8U, output.data());
  int n = 0;
  const double q = psnr(canvas, geometry.get(), &n);
  EXPECT_GT(n, sweptPixels(geometry.get()) * 9 / 10);
  EXPECT_GE(q, 28.0);
  printf("exports: PSNR %.2f dB over %d pixels\n", q, n);
}

}  // namespace
