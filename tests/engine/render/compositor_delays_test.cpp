// A whole capture through the exported functions (noise reduction and
// sharpening on, so the end runs the smoother on a panorama one tile tall)
// gives the same panorama, attach results, clip and statuses with random delays at
// every hand-off between the caller's attach and the render thread (slot
// queued, prepared, uploaded, composed and freed, frame storage made ready)
// and at every pool and scheduler hand-off as without them.
// kel-test-labels: threads gpu slow
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <vector>

#include "engine/api/kelvra_vistacraft3.h"
#include "tests/engine/render/export_frames.h"
#include "tests/engine/render/tsan_gl_driver.h"
#include "tests/support/gl_driver_pin.h"
#include "tests/support/handoff_delays.h"
#include "tests/support/opencv_serial.h"
#include "tests/support/synthetic_scene.h"

namespace {

constexpr int kW = 256, kH = 192;
constexpr double kAovx = 50.0;
constexpr double kDegree = M_PI / 180;

// A smooth picture over longitudes -90 to 90 and latitudes -45 to 45 degrees
// at 0.2 degrees a pixel, and the frame of a camera turned by a yaw.
struct Scene {
  cv::Mat pic;
  double f = kW / 2.0 / std::tan(kAovx / 2 * kDegree);
  Scene() {
    pic = kel_test::scenePicture(900, 450, 5);
    cv::GaussianBlur(pic, pic, cv::Size(0, 0), 2.0);
  }
  cv::Mat frame(double yaw) const { return kel_test::yawFrame(pic, 5.0, kW, kH, f, yaw); }
};

struct Attached {
  int32_t direction, code;
  double x, y;
  int32_t guidance;
  bool operator==(const Attached& o) const {
    return direction == o.direction && code == o.code && x == o.x && y == o.y && guidance == o.guidance;
  }
};

struct Result {
  std::vector<uint8_t> output, preview;
  std::vector<Attached> attach;
  int32_t clip[4] = {0, 0, 0, 0}, endStatus = -1;
  uint32_t status = 1;
};

Result capture(const std::vector<cv::Mat>& frames, double step) {
  Result r;
  KelvraVistacraft3_InitParams p;
  memset(&p, 0, sizeof p);
  p.width = kW;
  p.height = kH;
  p.stride = kW;
  p.input_format = p.output_format = p.preview_format = 48;
  p.aovx = kAovx;
  p.aovy = 2 * std::atan(kH / 2.0 / Scene().f) / kDegree;
  p.goal_angle = 30.0;
  p.direction = 6;
  KelvraVistacraft3_Handle handle = nullptr;
  EXPECT_EQ(0u, KelvraVistacraft3_init(&handle, &p));
  KelvraVistacraft3_RuntimeParams params;
  EXPECT_EQ(0u, KelvraVistacraft3_getParams(&handle, &params));
  params.nr_strength = 8;
  params.unsharp_strength = 4;
  EXPECT_EQ(0u, KelvraVistacraft3_setParams(&handle, &params));
  EXPECT_EQ(0u, KelvraVistacraft3_start(&handle));
  int32_t w = 0, h = 0;
  EXPECT_EQ(0u, KelvraVistacraft3_getRecommendedOutputSize(&handle, &w, &h));
  r.output.assign((size_t)w * h * 3 / 2, 77);
  r.preview.assign(96 * 64 * 3 / 2, 0);
  KelvraVistacraft3_Image o, pv;
  memset(&o, 0, sizeof o);
  memset(&pv, 0, sizeof pv);
  o.width = w, o.height = h, o.plane0 = r.output.data(), o.plane1 = r.output.data() + (size_t)w * h;
  o.stride0 = o.stride1 = w;
  pv.width = 96, pv.height = 64, pv.plane0 = r.preview.data(), pv.plane1 = r.preview.data() + 96 * 64;
  pv.stride0 = pv.stride1 = 96;
  EXPECT_EQ(0u, KelvraVistacraft3_setOutputImageAndPreviewImage(&handle, &o, &pv));
  const double rate = step * kDegree * 30.0;
  int64_t t = 0;
  for (const cv::Mat& luma : frames) {
    KelvraVistacraft3_AttachResult result;
    memset(&result, 0, sizeof result);
    EXPECT_EQ(0u, rtest::attachGreyFrame(&handle, luma, t, -rate, &result));
    t += 1000000000LL / 30;
    r.attach.push_back({result.direction, result.direction_code, result.position_x, result.position_y,
                        result.guidance});
  }
  r.status = KelvraVistacraft3_end(&handle, r.clip, 1, &r.endStatus);
  EXPECT_EQ(0u, KelvraVistacraft3_uninit(&handle));
  return r;
}

TEST(CompositorDelays, CaptureThroughTheExportsGivesTheSameBytesUnderHandOffDelays) {
  const Scene scene;
  const double step = 2.5;
  std::vector<cv::Mat> frames;
  for (int i = 0; i <= 10; ++i) frames.push_back(scene.frame(i * step * kDegree));
  const Result plain = capture(frames, step);
  ASSERT_EQ(0u, plain.status);
  for (uint64_t seed : {1u, 2u}) {
    Result delayed;
    uint64_t handOffs = 0;
    {
      kel_test::HandoffDelays delays(seed);
      delayed = capture(frames, step);
      handOffs = kel_test::HandoffDelays::count();
    }
    EXPECT_GT(handOffs, 100u);
    EXPECT_EQ(plain.status, delayed.status) << "seed " << seed;
    EXPECT_EQ(plain.endStatus, delayed.endStatus) << "seed " << seed;
    EXPECT_EQ(0, memcmp(plain.clip, delayed.clip, sizeof plain.clip)) << "seed " << seed;
    EXPECT_TRUE(plain.attach == delayed.attach) << "seed " << seed;
    EXPECT_TRUE(plain.output == delayed.output) << "seed " << seed;
  }
}

}  // namespace
