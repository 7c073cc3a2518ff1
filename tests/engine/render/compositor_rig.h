// A compositor set up as the engine core sets it up (main scheduler, slot
// format, GL context record, sweep angle, direction), with the core's
// position list and the queueing step of attach: the position of a camera
// rotation, its two reference directions, the list entry and queueFrame.
// Frames are semi-planar images of a luma picture (flat, or an OpenCV one
// where the test links OpenCV) with neutral or given chroma, and their 1/8
// work images.
#ifndef KEL_TESTS_ENGINE_RENDER_COMPOSITOR_RIG_H
#define KEL_TESTS_ENGINE_RENDER_COMPOSITOR_RIG_H

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

// The OpenCV pictures are there only where the test links OpenCV: a test of
// the compositor that needs no picture runs where OpenCV is not installed.
#if __has_include(<opencv2/core.hpp>)
#define KEL_COMPOSITOR_RIG_OPENCV 1
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "common/base/array.h"
#include "engine/render/compositor.h"
#include "tests/engine/render/gl_test_util.h"
#include "tests/engine/render/render_test_util.h"

namespace comptest {

using rtest::Ctx;

#if KEL_COMPOSITOR_RIG_OPENCV
// OpenCV stays on the test's own thread: its thread backend is not
// instrumented for the thread sanitizer.
inline const bool kSerialOpenCv = (cv::setNumThreads(0), true);
#endif

inline kel_vc_Transform fromRows(const double m[9]) {
  kel_vc_Transform t;
  memcpy(t.m, m, sizeof t.m);
  t.angles[0] = t.angles[1] = t.angles[2] = 0;
  return t;
}

// World-to-camera rotation of a camera turned by yaw radians toward larger
// canvas x (its axis at (sin yaw, 0, cos yaw)) and by pitch toward larger y.
inline kel_vc_Transform yawPitch(double yaw, double pitch = 0) {
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // (Ry(yaw) Rx(-pitch))^T with Ry(a) = [c 0 s; 0 1 0; -s 0 c], Rx(a) = [1 0 0; 0 c -s; 0 s c].
  const double rt[9] = {cy, sy * sp, sy * cp, 0, cp, -sp, -sy, cy * sp, cy * cp};
  const double r[9] = {rt[0], rt[3], rt[6], rt[1], rt[4], rt[7], rt[2], rt[5], rt[8]};
  return fromRows(r);
}

// A semi-planar 4:2:0 frame over the luma of a picture, chroma (cb, cr), and
// its work image at 1/8.
struct Frame {
  rtest::Img full;
  rtest::Img work;
  // A flat picture of luma v: its work image is as flat.
  Frame(int w, int h, int v, int cb = 128, int cr = 128)
      : full(w, h, KEL_COM_PF_YUV420_SEMIPLANAR), work((w >> 3) & ~1, (h >> 3) & ~1, KEL_COM_PF_YUV420_SEMIPLANAR) {
    for (int y = 0; y < full.img.height; ++y) memset(full.row(0, y), v, (size_t)full.img.width);
    for (int y = 0; y < work.img.height; ++y) memset(work.row(0, y), v, (size_t)work.img.width);
    setChroma(cb, cr);
  }
#if KEL_COMPOSITOR_RIG_OPENCV
  Frame(const cv::Mat& luma, int cb = 128, int cr = 128)
      : full(luma.cols, luma.rows, KEL_COM_PF_YUV420_SEMIPLANAR),
        work((luma.cols >> 3) & ~1, (luma.rows >> 3) & ~1, KEL_COM_PF_YUV420_SEMIPLANAR) {
    for (int y = 0; y < luma.rows; ++y) memcpy(full.row(0, y), luma.ptr<uint8_t>(y), (size_t)luma.cols);
    cv::Mat small;
    cv::resize(luma, small, cv::Size(work.img.width, work.img.height), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < small.rows; ++y) memcpy(work.row(0, y), small.ptr<uint8_t>(y), (size_t)small.cols);
    setChroma(cb, cr);
  }
#endif

 private:
  void setChroma(int cb, int cr) {
    fillChroma(full, cb, cr);
    fillChroma(work, cb, cr);
  }
  static void fillChroma(rtest::Img& m, int cb, int cr) {
    for (int y = 0; y < m.chromaRows(); ++y)
      for (int x = 0; x < m.chromaBytes() / 2; ++x) m.c(x, y, 0) = (uint8_t)cb, m.c(x, y, 1) = (uint8_t)cr;
  }
};

#if KEL_COMPOSITOR_RIG_OPENCV
inline cv::Mat flatLuma(int w, int h, int v) { return cv::Mat(h, w, CV_8U, cv::Scalar(v)); }

// Smooth random luma: uniform noise in [30, 220) blurred, a new picture per seed.
inline cv::Mat texture(int w, int h, int seed) {
  cv::Mat m(h, w, CV_8U);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 30, 220);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 3);
  return m;
}
#endif

struct Rig {
  std::unique_ptr<kel_vc_Compositor> holder{new kel_vc_Compositor};
  kel_vc_Compositor* c = holder.get();
  kel_vc_GlContext gl;
  rtest::Sched sched;
  kel_com_Array positions;
  int32_t frameW, frameH;
  bool stopped = false;
  kel_com_Status startStatus = KEL_COM_OK;

  // direction 6 sweeps toward larger canvas x; sweep is the canvas's angle;
  // storageGate is the compositor's from its start on.
  Rig(int32_t w = 320, int32_t h = 240, double diagonal = 60.0, int32_t rotation = 0, double sweep = 80.0,
      int32_t direction = 6, int32_t code = 6, int32_t storageGate = -1)
      : sched(rtest::MakeScheduler(2)), frameW(w), frameH(h) {
    kel_vc_Compositor_init(c, Ctx());
    kel_vc_GlContext_init(&gl, Ctx());
    kel_com_Array_init(&positions, Ctx(), (int32_t)(6 * sizeof(double)));
    c->mainScheduler = sched.get();
    c->slotFormat = KEL_COM_PF_YUV420_SEMIPLANAR;
    c->glContext = &gl;
    c->shrinkRatio = 8.0;
    c->outputRotation = rotation;
    c->sweepAngle = sweep;
    c->storageGate = storageGate;
    startStatus = kel_vc_Compositor_start(c, w, h, diagonal);
    kel_vc_Compositor_setDirection(c, direction, code);
  }
  ~Rig() {
    if (!stopped) kel_vc_Compositor_stop(c, nullptr);
    kel_vc_Compositor_destroy(c);
    kel_vc_GlContext_release(&gl);
    kel_com_Array_destroy(&positions);
  }
  kel_com_Status stop(kel_com_Rect* bounds = nullptr) {
    stopped = true;
    return kel_vc_Compositor_stop(c, bounds);
  }

  // The queueing step of the engine core's attach for a camera at r.
  kel_com_Status queue(const kel_vc_Transform& r, Frame& f) {
    double x, y;
    kel_vc_Compositor_projectFrame(c, &x, &y, &r);
    c->previousX = std::trunc(x);
    c->previousY = std::trunc(y);
    double entry[6] = {x, y, 0, 0, 0, 0};
    const bool horizontal = c->direction == 5 || c->direction == 6;
    const double a = 30 * M_PI / 180;
    for (int k = 0; k < 2; ++k) {
      // Rotations about the canvas's cross axis by +-30 degrees, then r.
      const double s = k == 0 ? std::sin(a) : -std::sin(a), co = std::cos(a);
      const double rx[9] = {1, 0, 0, 0, co, -s, 0, s, co};
      const double ry[9] = {co, 0, s, 0, 1, 0, -s, 0, co};
      const kel_vc_Transform start = fromRows(horizontal ? rx : ry);
      kel_vc_Transform p;
      kel_vc_Transform_multiply(&p, &start, &r);
      const double px = c->previousX, py = c->previousY;
      kel_vc_Compositor_projectFrame(c, &entry[2 + 2 * k], &entry[3 + 2 * k], &p);
      c->previousX = px;
      c->previousY = py;
    }
    kel_vc_Compositor_appendPosition(c, &positions, entry);
    return kel_vc_Compositor_queueFrame(c, &f.full.img, &f.work.img, &r);
  }

  int32_t countState(int32_t state) const {
    int32_t n = 0;
    for (const kel_vc_FrameSlot& s : c->slots) n += s.state.load() == state;
    return n;
  }
  // Waits (at most 20 s) until pred holds.
  template <typename Pred>
  bool waitFor(Pred pred) const {
    for (int i = 0; i < 20000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }
};

// An output image of the recommended size (canvas size, exchanged at 90 and
// 270), filled with a value nothing writes.
inline std::unique_ptr<rtest::Img> makeOutput(const kel_vc_Compositor* c, uint8_t fill = 77) {
  const bool upright = c->outputRotation == 0 || c->outputRotation == 180;
  std::unique_ptr<rtest::Img> out(new rtest::Img(upright ? c->canvasWidth : c->canvasHeight,
                                                 upright ? c->canvasHeight : c->canvasWidth,
                                                 KEL_COM_PF_YUV420_SEMIPLANAR));
  for (int y = 0; y < out->img.height; ++y) memset(out->row(0, y), fill, (size_t)out->img.width);
  for (int y = 0; y < out->chromaRows(); ++y) memset(out->row(1, y), fill, (size_t)out->chromaBytes());
  return out;
}

#if KEL_COMPOSITOR_RIG_OPENCV
inline cv::Mat lumaOf(const rtest::Img& m) {
  cv::Mat out(m.img.height, m.img.width, CV_8U);
  for (int y = 0; y < m.img.height; ++y) memcpy(out.ptr<uint8_t>(y), m.row(0, y), (size_t)m.img.width);
  return out;
}
#endif

}  // namespace comptest

#endif  // KEL_TESTS_ENGINE_RENDER_COMPOSITOR_RIG_H
