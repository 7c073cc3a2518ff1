// kel-test-labels: threads slow
// kel-test-libs: kel_opencv
// End of capture through the internal API with scripted positions, direction
// codes and swept angles: which captures are closed into a full turn, with
// which strips, what becomes the clip rectangle, when a nearly complete turn
// is trimmed and when noise reduction and sharpening run. The output is a
// synthetic canvas whose end repeats its start one turn further on, so a
// closure that runs really closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/api/end.h"
#include "engine/api/end_testing.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "tests/engine/api/core_fixture.h"
#include "tests/engine/finish/loop_closure_canvas.h"
#include "tests/engine/render/tsan_gl_driver.h"
#include "tests/support/rect_compare.h"

namespace {

using coretest::Engine;

constexpr uint32_t kOk = 0;
// OpenCV draws the canvases on this thread: its own workers are not what
// these tests look at.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);

// ---- The decision alone ---------------------------------------------------

TEST(EndPlan, StripsAndSweptAngleByDirectionCode) {
  struct Case {
    const char* name;
    kel_vc_EndInput in;  // mode, code, W, H, o, px, M, S, canvas degrees per pixel
    int considered, closure;
    double S;
    kel_com_Rect A, B;
  };
  const double kExampleS = 288.0 * 7260 / 8000;  // 261.36
  const std::vector<Case> cases = {
      {"mode 1: nothing considered", {1, 6, 1344, 192, 192, 1106, 288, 355, 0}, 0, 0, 355, {}, {}},
      {"code 3", {0, 3, 1344, 192, 192, 1106, 288, 355, 0}, 0, 0, 355, {}, {}},
      {"code 4", {0, 4, 1344, 192, 192, 1106, 288, 355, 0}, 0, 0, 355, {}, {}},
      {"code 6, caller's 355", {0, 6, 1344, 192, 192, 1105.8, 288, 355, 0}, 1, 1, 355,
       {0, 0, 192, 192}, {1024, 0, 1216, 192}},
      {"code 6, B held inside the output", {0, 6, 1344, 192, 192, 1300, 288, 360, 0}, 1, 1, 360,
       {0, 0, 192, 192}, {1152, 0, 1344, 192}},
      {"code 6, estimated from the position", {0, 6, 1000, 64, 100, 1000, 400, 0, 0}, 1, 1, 380,
       {0, 0, 100, 64}, {900, 0, 1000, 64}},
      {"code 5, the example: 261.36, no closure", {0, 5, 8000, 64, 1280, 100, 288, 0, 0}, 1, 0, kExampleS,
       {6720, 0, 8000, 64}, {}},
      {"code 5, caller's 360", {0, 5, 1344, 192, 192, 200, 288, 360, 0}, 1, 1, 360,
       {1152, 0, 1344, 192}, {296, 0, 488, 192}},
      {"code 5, the turn starts left of the output", {0, 5, 1344, 192, 192, -200, 288, 360, 0}, 1, 1, 360,
       {1152, 0, 1344, 192}, {0, 0, 192, 192}},
      {"undecided, no angle", {0, 0, 1344, 192, 192, 0, 288, 0, 0}, 1, 0, 0, {0, 0, 192, 192}, {}},
      {"undecided with a caller's 355: no strip B, no closure", {0, 0, 1344, 192, 192, 0, 288, 355, 0}, 1, 0, 355,
       {0, 0, 192, 192}, {}},
      {"axis-only code 2 with 355", {0, 2, 1344, 192, 191, 0, 288, 355, 0}, 1, 0, 355, {0, 0, 192, 192}, {}},
      {"still capture, code 6: no movement, S 0", {0, 6, 1344, 192, 192, 96, 288, 0, 0}, 1, 0, 0,
       {0, 0, 192, 192}, {}},
      {"backward capture, code 6: negative S", {0, 6, 1344, 192, 192, 40, 288, 0, 0}, 1, 0, 288.0 * -56 / 1344,
       {0, 0, 192, 192}, {}},
      {"empty output: S not estimated", {0, 6, 0, 0, 192, 500, 288, 0, 0}, 1, 0, 0, {0, 0, 192, 0}, {}},
      // A 1280 x 720 capture with aovx 60 (20.0093 canvas pixels per degree,
      // one turn 7203.3 pixels) on the canvas of goal 300: 480 degrees need
      // 9604.5 pixels, rounded up to 9664. M / W would put strip B at 7248, 45
      // pixels past the turn; the canvas's own scale puts it on the turn.
      {"code 6, the canvas's own scale", {0, 6, 9664, 1024, 1280, 7850, 480, 0, 180 / (720 * 180 / 35.9774)}, 1, 1,
       7210 * 35.9774 / 720, {0, 0, 1280, 1024}, {7204, 0, 8484, 1024}},
      {"code 6, M / W when the scale is unknown", {0, 6, 9664, 1024, 1280, 7850, 480, 0, 0}, 1, 1,
       480.0 * 7210 / 9664, {0, 0, 1280, 1024}, {7248, 0, 8528, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kel_vc_EndPlan p;
    kel_vc_End_plan(&c.in, &p);
    EXPECT_EQ(c.considered, p.considered);
    EXPECT_EQ(c.closure, p.closure);
    EXPECT_NEAR(c.S, p.sweptAngle, 1e-9);
    if (c.considered) { EXPECT_EQ(c.A, p.startStrip); }
    EXPECT_EQ(c.B, p.endStrip);
  }
}

TEST(EndPlan, TrimToOneTurn) {
  struct Case {
    double S, aovy;
    kel_com_Rect in, out;
    double S2;
  };
  const std::vector<Case> cases = {
      {261.36, 47, {0, 0, 8000, 64}, {0, 0, 8000, 64}, 261.36},    // t = 291.91
      {261.36, 160, {0, 0, 8000, 64}, {0, 0, 7882, 64}, 360},      // t = 365.36
      {355, 47, {16, 8, 1336, 184}, {16, 8, 16 + 1232, 184}, 360},  // 1320 / 385.55 * 360
      {0, 47, {0, 0, 640, 64}, {0, 0, 640, 64}, 0},
  };
  for (const Case& c : cases) {
    kel_com_Rect r = c.in;
    double S = c.S;
    kel_vc_End_trim(&r, &S, c.aovy);
    EXPECT_EQ(c.out, r) << c.S << " " << c.aovy;
    EXPECT_EQ(c.S2, S);
  }
}

// ---- End after the stop, on a real engine state ---------------------------

struct Capture {
  Engine e;
  lctest::Canvas canvas;
  std::vector<uint8_t> before;
  Capture(int32_t frameWidth, int32_t frameHeight, int W, int H)
      : e(6, 0, frameWidth, frameHeight), canvas(lctest::kPeriod, W, H, 7.0, 4.0, false) {
    EXPECT_EQ(kOk, kelvra_Vistacraft_setCpuSettings(&e.state, 4, 0));
    EXPECT_EQ(kOk, kelvra_Vistacraft_start(&e.state));
    before = canvas.bytes();
    // The output as the compositor's stop leaves it.
    kel_com_Image* out = &e.state->outputImage;
    kel_com_ImagePlanes planes;
    memset(&planes, 0, sizeof planes);
    planes.two.plane[0] = canvas.img.img.plane[0];
    planes.two.plane[1] = canvas.img.img.plane[1];
    planes.two.stride[0] = canvas.img.img.stride[0];
    planes.two.stride[1] = canvas.img.img.stride[1];
    EXPECT_EQ(kOk, kel_com_Image_configure(out, W, H, &planes, KEL_COM_PF_YVU420_SEMIPLANAR));
    kel_vc_Core_stop(&e.state->core);
    kel_vc_Core_destroy(&e.state->core);
  }
  kelvra_Vistacraft_State* s() { return e.state; }
};

TEST(End, CasesAfterTheStop) {
  struct Case {
    const char* name;
    int32_t mode, code;
    double S, px;
    int32_t nr, unsharp;
    // Expected.
    kel_com_Status status;
    int32_t endStatus;
    bool closed, trimmed, imageChanged;
    double sweptOut;
  };
  const double kNoOut = -7;  // untouched
  const std::vector<Case> cases = {
      {"mode 2: the compositor's bounds, nothing else", 2, 6, 355, 1105.8, 10, 40, kOk, 2, false, false, false,
       kNoOut},
      {"mode 1: no closure, no trim, finishing as set", 1, 6, 355, 1105.8, 10, 40, kOk, 1, false, false, true,
       355},
      {"code 3 in mode 0", 0, 3, 355, 1105.8, 0, 0, kOk, 1, false, false, false, 355},
      {"code 4 in mode 0", 0, 4, 355, 1105.8, 0, 0, kOk, 1, false, false, false, 355},
      {"code 6 with a caller's 355: closed", 0, 6, 355, 1105.8, 0, 0, kOk, 0, true, false, true, 355},
      {"code 6, closed, then finished", 0, 6, 355, 1105.8, 10, 40, kOk, 0, true, false, true, 355},
      {"undecided, S 0: no closure, no trim", 0, 0, 0, 0, 0, 0, kOk, 1, false, false, false, 0},
      {"undecided with a caller's 355: no closure, trimmed", 0, 0, 355, 0, 0, 0, kOk, 1, false, true, false,
       355},
      {"still capture: S 0, no closure", 0, 6, 0, 96, 0, 0, kOk, 1, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture cap(192, 144, lctest::kW, lctest::kH);
    kelvra_Vistacraft_State* s = cap.s();
    s->directionCode = c.code;
    s->sweptAngle = c.S;
    s->sweptAngleOut = kNoOut;
    s->nrStrength = c.nr;
    s->unsharpStrength = c.unsharp;
    s->closureOffsetCopy = -99;
    const kel_com_Rect bounds = {0, 0, lctest::kW, lctest::kH};
    int32_t endStatus = 2;
    EXPECT_EQ(c.status, kel_vc_End_finish(s, c.mode, c.px, &bounds, &endStatus));
    EXPECT_EQ(c.endStatus, endStatus);
    EXPECT_EQ(c.endStatus, s->endStatus);
    EXPECT_NE(0u, s->flags & KEL_VC_STATE_ENDED);
    int32_t clip[4];
    ASSERT_EQ(kOk, kelvra_Vistacraft_getClippingRect(&cap.e.state, clip));
    const kel_com_Rect r = {clip[0], clip[1], clip[2], clip[3]};
    EXPECT_NEAR(c.sweptOut, s->sweptAngleOut, 1e-9);
    if (c.closed) {
      // One turn of the canvas within a few pixels; the strips snapped to 8.
      EXPECT_NEAR(lctest::kPeriod, r.x1 - r.x0, 8) << r;
      EXPECT_NE(-99, s->closureOffsetCopy);
      EXPECT_EQ(0, s->closureRectA.x0 % 8);
      EXPECT_EQ(0, s->closureRectB.x0 % 8);
      EXPECT_TRUE(cap.canvas.blackOutside(r));
    } else if (c.trimmed) {
      EXPECT_EQ((kel_com_Rect{0, 0, (int32_t)(lctest::kW / (c.S + 0.65 * 47) * 360), lctest::kH}), r);
      EXPECT_EQ(360.0, s->sweptAngle);
      EXPECT_EQ(-99, s->closureOffsetCopy);
    } else {
      EXPECT_EQ(bounds, r);
      EXPECT_EQ(-99, s->closureOffsetCopy);
    }
    EXPECT_EQ(c.imageChanged, cap.before != cap.canvas.bytes());
  }
}

TEST(End, CodeFiveExampleTrimsBySweptAngleAndViewAngle) {
  // D 7260 of an 8000-pixel output, M 288: S 261.36, far from a turn. With a
  // tall view (aovy 160) t = 365.36 trims the clip to 360 / t of its width.
  for (double aovy : {47.0, 160.0}) {
    SCOPED_TRACE(aovy);
    Capture cap(1280, 720, 8000, 64);
    kelvra_Vistacraft_State* s = cap.s();
    s->directionCode = 5;
    s->sweptAngle = 0;
    s->maxSweep = 288;
    s->aovy = aovy;
    const kel_com_Rect bounds = {0, 0, 8000, 64};
    int32_t endStatus = 2;
    EXPECT_EQ(kOk, kel_vc_End_finish(s, 0, 100, &bounds, &endStatus));
    EXPECT_EQ(1, endStatus);
    EXPECT_NEAR(261.36, s->sweptAngleOut, 1e-9);
    EXPECT_EQ((kel_com_Rect{6720, 0, 8000, 64}), s->closureRectA);
    if (aovy > 100) {
      EXPECT_EQ((kel_com_Rect{0, 0, 7882, 64}), s->clipRect);
      EXPECT_EQ(360.0, s->sweptAngle);
    } else {
      EXPECT_EQ(bounds, s->clipRect);
      EXPECT_NEAR(261.36, s->sweptAngle, 1e-9);
    }
    EXPECT_EQ(cap.before, cap.canvas.bytes());
  }
}

TEST(End, FailedClosureIsReturnedAndTheCaptureFinishedAsAnOpenSweep) {
  // The caller's angle makes the closure run whatever the position: here the
  // strip one turn on overlaps the first frame's, which the closure refuses.
  Capture cap(192, 144, lctest::kW, lctest::kH);
  kelvra_Vistacraft_State* s = cap.s();
  s->directionCode = 6;
  s->sweptAngle = 355;
  s->closureOffsetCopy = -99;
  const kel_com_Rect bounds = {0, 0, lctest::kW, lctest::kH};
  int32_t endStatus = 2;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_End_finish(s, 0, 150, &bounds, &endStatus));
  EXPECT_EQ(1, endStatus);
  EXPECT_EQ(s->closureOffset, s->closureOffsetCopy);
  // Trimmed: t = 355 + 0.65 x 47.
  EXPECT_EQ((kel_com_Rect{0, 0, (int32_t)(lctest::kW / (355 + 0.65 * 47) * 360), lctest::kH}), s->clipRect);
  EXPECT_EQ(cap.before, cap.canvas.bytes());
}

// ---- Real ends through the internal API -----------------------------------

TEST(End, StillCaptureEndsNormallyAndTheGalleryKeepsTheViewAngle) {
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    Engine e(6, 0, 320, 240);
    ASSERT_EQ(kOk, kelvra_Vistacraft_setCpuSettings(&e.state, 2, 0));
    ASSERT_EQ(kOk, kelvra_Vistacraft_start(&e.state));
    int32_t w = 0, h = 0;
    ASSERT_EQ(kOk, kelvra_Vistacraft_getRecommendedOutputSize(&e.state, &w, &h));
    std::vector<uint8_t> out((size_t)w * h * 3 / 2, 77);
    kelvra_Vistacraft_Planes planes = {w, h, out.data(), out.data() + (size_t)w * h, nullptr};
    ASSERT_EQ(kOk, kelvra_Vistacraft_setOutputImage(&e.state, &planes));
    ASSERT_EQ(kOk, e.attach());
    ASSERT_EQ(kOk, e.attach());
    const double diagonal = e.state->diagonalAngle;
    int32_t endStatus = -1;
    EXPECT_EQ(kOk, kelvra_Vistacraft_end(&e.state, mode, &endStatus));
    EXPECT_EQ(mode == 2 ? 2 : 1, endStatus);
    EXPECT_TRUE(std::isfinite(e.state->sweptAngleOut));
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kelvra_Vistacraft_end(&e.state, mode, &endStatus));
    EXPECT_EQ(2, endStatus);

    // The gallery geometry after end comes from the state's diagonal angle.
    // The core (and its tracker) is gone; with ASan a read of it would show.
    std::vector<uint8_t> app1(4096);
    int32_t length = 4096;
    const int32_t clip[4] = {0, 0, 300, 200};
    KelvraVistacraft3_GalleryInfo info;
    ASSERT_EQ(kOk, kelvra_Vistacraft_getGalleryData(&e.state, app1.data(), &length, clip, "a", "b", &info));
    const double perHalfTurn = std::sqrt(320.0 * 320 + 240.0 * 240) / (diagonal * M_PI / 180) * M_PI;
    EXPECT_EQ(static_cast<int>(2 * perHalfTurn) & ~1, info.full_width);
    EXPECT_EQ(static_cast<int>(perHalfTurn) & ~1, info.full_height);
  }
}

// The core's content bounds after a real stop: those the stop found on the
// output, and on a painted output the painted block.
TEST(End, ContentBoundsOfTheCoreAfterTheStop) {
  std::vector<uint8_t> out;  // outlives the engine, whose finalize reads it
  Engine e(6, 0, 320, 240);
  ASSERT_EQ(kOk, kelvra_Vistacraft_setCpuSettings(&e.state, 2, 0));
  ASSERT_EQ(kOk, kelvra_Vistacraft_start(&e.state));
  int32_t w = 0, h = 0;
  ASSERT_EQ(kOk, kelvra_Vistacraft_getRecommendedOutputSize(&e.state, &w, &h));
  out.assign((size_t)w * h * 3 / 2, 0);
  kelvra_Vistacraft_Planes planes = {w, h, out.data(), out.data() + (size_t)w * h, nullptr};
  ASSERT_EQ(kOk, kelvra_Vistacraft_setOutputImage(&e.state, &planes));
  ASSERT_EQ(kOk, e.attach());
  ASSERT_EQ(kOk, e.attach());
  kel_vc_Core* core = &e.state->core;
  ASSERT_EQ(kOk, kel_vc_Core_stop(core));
  const kel_com_Image* image = &e.state->outputImage;
  kel_com_Rect r = {-1, -1, -1, -1};
  ASSERT_EQ(kOk, kel_vc_Core_getContentBounds(core, &r, image));
  EXPECT_EQ(core->contentBounds, r);

  memset(out.data(), 0, (size_t)w * h);
  const kel_com_Rect block = {24, 16, 104, 64};
  for (int y = block.y0; y < block.y1; ++y) memset(out.data() + (size_t)y * w + block.x0, 50, block.x1 - block.x0);
  ASSERT_EQ(kOk, kel_vc_Core_getContentBounds(core, &r, image));
  EXPECT_EQ(block, r);

  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Core_getContentBounds(core, nullptr, image));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Core_getContentBounds(core, &r, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Core_getContentBounds(nullptr, &r, image));
}

// ---- The core's release beside the finishing -------------------------------

// How the release ran: refused a thread (in line), or on a thread held back
// until the finishing must be long over, which then has to wait for it.
std::atomic<bool> gReleaseDone{false};
kel_com_ThreadFn gReleaseFn = nullptr;

kel_com_Status refuseThread(kel_com_Thread*, kel_com_ThreadFn, void*) { return KEL_COM_ERROR_SYSTEM; }

kel_com_Status heldRelease(void* core) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const kel_com_Status st = gReleaseFn(core);
  gReleaseDone = true;
  return st;
}

kel_com_Status startHeld(kel_com_Thread* thread, kel_com_ThreadFn fn, void*arg) {
  gReleaseFn = fn;
  return kel_com_Thread_start(thread, &heldRelease, arg);
}

struct EndResult {
  kel_com_Status status = 1;
  int32_t endStatus = -1;
  kel_com_Rect clip = {};
  std::vector<uint8_t> out;
};

// A still capture of a textured frame, finished with noise reduction and
// sharpening.
EndResult endStill(int32_t mode) {
  EndResult r;
  Engine e(6, 0, 320, 240);
  uint32_t seed = 7;
  for (uint8_t& v : e.frame.y) v = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
  EXPECT_EQ(kOk, kelvra_Vistacraft_setCpuSettings(&e.state, 2, 0));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setNrStrength(&e.state, 10));
  EXPECT_EQ(kOk, kelvra_Vistacraft_setUnsharpStrength(&e.state, 40));
  EXPECT_EQ(kOk, kelvra_Vistacraft_start(&e.state));
  int32_t w = 0, h = 0;
  EXPECT_EQ(kOk, kelvra_Vistacraft_getRecommendedOutputSize(&e.state, &w, &h));
  r.out.assign((size_t)w * h * 3 / 2, 77);
  kelvra_Vistacraft_Planes planes = {w, h, r.out.data(), r.out.data() + (size_t)w * h, nullptr};
  EXPECT_EQ(kOk, kelvra_Vistacraft_setOutputImage(&e.state, &planes));
  EXPECT_EQ(kOk, e.attach());
  EXPECT_EQ(kOk, e.attach());
  r.status = kelvra_Vistacraft_end(&e.state, mode, &r.endStatus);
  // The core is gone when end returns, whichever thread released it.
  EXPECT_EQ(1, e.state->core.destroyed);
  EXPECT_EQ(nullptr, e.state->coreRelease.join);
  r.clip = e.state->clipRect;
  return r;
}

TEST(End, CoreReleasedBesideTheFinishingGivesTheSameEnd) {
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    kel_vc_EndTesting_setThreadStart(&refuseThread);
    const EndResult inLine = endStill(mode);
    kel_vc_EndTesting_setThreadStart(&startHeld);
    gReleaseDone = false;
    const EndResult beside = endStill(mode);
    EXPECT_TRUE(gReleaseDone);  // end waited for the held release
    kel_vc_EndTesting_setThreadStart(nullptr);

    EXPECT_EQ(kOk, inLine.status);
    EXPECT_EQ(mode == 2 ? 2 : 1, inLine.endStatus);
    EXPECT_EQ(inLine.status, beside.status);
    EXPECT_EQ(inLine.endStatus, beside.endStatus);
    EXPECT_EQ(inLine.clip, beside.clip);
    EXPECT_TRUE(inLine.out == beside.out);
  }
}

}  // namespace
