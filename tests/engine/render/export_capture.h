// One whole capture through the exported functions, from init to uninit, of a
// camera turning about its vertical axis over a smooth synthetic picture,
// with noise reduction and sharpening on (so that end runs the smoother on
// the panorama): what it returns, every attach result and the preview of the
// last frame.
#ifndef KEL_TESTS_ENGINE_RENDER_EXPORT_CAPTURE_H
#define KEL_TESTS_ENGINE_RENDER_EXPORT_CAPTURE_H

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/api/api.h"
#include "engine/api/kelvra_vistacraft3.h"
#include "engine/api/vistacraft.h"
#include "tests/engine/render/export_frames.h"
#include "tests/support/synthetic_scene.h"

namespace rtest {

struct ExportCapture {
  static constexpr int kW = 256, kH = 192, kPreviewW = 96, kPreviewH = 64;
  static constexpr double kAovx = 50.0;
  static constexpr double kDegree = M_PI / 180;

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

  // A smooth picture over longitudes -90 to 90 and latitudes -45 to 45
  // degrees at 0.2 degrees a pixel; the frames of a camera turned by `step`
  // degrees each, eleven of them.
  cv::Mat pic;
  double f = kW / 2.0 / std::tan(kAovx / 2 * kDegree);
  double step = 2.5;
  std::vector<cv::Mat> frames;
  ExportCapture() {
    pic = kel_test::scenePicture(900, 450, 5);
    cv::GaussianBlur(pic, pic, cv::Size(0, 0), 2.0);
    for (int i = 0; i <= 10; ++i) frames.push_back(kel_test::yawFrame(pic, 5.0, kW, kH, f, i * step * kDegree));
  }

  // The capture; `cpus` > 0 sets the engine's worker count before start, and
  // `started` sees the handle once start has returned.
  Result run(int32_t cpus = 0, const std::function<void(KelvraVistacraft3_Handle)>& started = nullptr) const {
    Result r;
    KelvraVistacraft3_InitParams p;
    memset(&p, 0, sizeof p);
    p.width = kW;
    p.height = kH;
    p.stride = kW;
    p.input_format = p.output_format = p.preview_format = 48;
    p.aovx = kAovx;
    p.aovy = 2 * std::atan(kH / 2.0 / f) / kDegree;
    p.goal_angle = 30.0;
    p.direction = 6;
    KelvraVistacraft3_Handle handle = nullptr;
    EXPECT_EQ(0u, KelvraVistacraft3_init(&handle, &p));
    if (handle == nullptr) return r;
    if (cpus > 0) {
      kel_vc_ApiHandle* h = static_cast<kel_vc_ApiHandle*>(handle);
      int32_t count = 0;
      uint32_t mask = 0;
      EXPECT_EQ(0u, kelvra_Vistacraft_getCpuSettings(&h->state, &count, &mask));
      EXPECT_EQ(0u, kelvra_Vistacraft_setCpuSettings(&h->state, cpus, mask));
    }
    KelvraVistacraft3_RuntimeParams params;
    EXPECT_EQ(0u, KelvraVistacraft3_getParams(&handle, &params));
    params.nr_strength = 8;
    params.unsharp_strength = 4;
    EXPECT_EQ(0u, KelvraVistacraft3_setParams(&handle, &params));
    EXPECT_EQ(0u, KelvraVistacraft3_start(&handle));
    if (started) started(handle);
    int32_t w = 0, h = 0;
    EXPECT_EQ(0u, KelvraVistacraft3_getRecommendedOutputSize(&handle, &w, &h));
    r.output.assign((size_t)w * h * 3 / 2, 77);
    r.preview.assign(kPreviewW * kPreviewH * 3 / 2, 0);
    KelvraVistacraft3_Image o, pv;
    memset(&o, 0, sizeof o);
    memset(&pv, 0, sizeof pv);
    o.width = w, o.height = h, o.plane0 = r.output.data(), o.plane1 = r.output.data() + (size_t)w * h;
    o.stride0 = o.stride1 = w;
    pv.width = kPreviewW, pv.height = kPreviewH, pv.plane0 = r.preview.data();
    pv.plane1 = r.preview.data() + kPreviewW * kPreviewH;
    pv.stride0 = pv.stride1 = kPreviewW;
    EXPECT_EQ(0u, KelvraVistacraft3_setOutputImageAndPreviewImage(&handle, &o, &pv));
    const double rate = step * kDegree * 30.0;
    int64_t t = 0;
    for (const cv::Mat& luma : frames) {
      KelvraVistacraft3_AttachResult result;
      memset(&result, 0, sizeof result);
      EXPECT_EQ(0u, attachGreyFrame(&handle, luma, t, -rate, &result));
      t += 1000000000LL / 30;
      r.attach.push_back({result.direction, result.direction_code, result.position_x, result.position_y,
                          result.guidance});
    }
    r.status = KelvraVistacraft3_end(&handle, r.clip, 1, &r.endStatus);
    EXPECT_EQ(0u, KelvraVistacraft3_uninit(&handle));
    return r;
  }
};

}  // namespace rtest

#endif  // KEL_TESTS_ENGINE_RENDER_EXPORT_CAPTURE_H
