// The compositor's frame ring and render thread on the real GL renderer: ring
// states made reproducible by holding the render thread (its prepare gate),
// the drain of stop, the read-back, the single-frame planar case, a failed
// thread start and a machine whose context cannot be made.
// kel-test-labels: threads gpu
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/base/mem_testing.h"
#include "engine/render/compositor_testing.h"
#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

using comptest::Frame;
using comptest::Rig;
using comptest::texture;
using comptest::yawPitch;

constexpr double kDegree = M_PI / 180;

TEST(CompositorRing, QueueingWithoutOutputDropsTheFrame) {
  Rig rig;
  ASSERT_EQ(KEL_COM_OK, rig.startStatus);
  Frame f(comptest::flatLuma(320, 240, 90));
  EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(0), f));
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE));
  EXPECT_EQ(0, rig.c->writeIndex);
  EXPECT_EQ(0, rig.c->queuedCount);
  // The reduced canvas exists all the same, cleared.
  ASSERT_NE(nullptr, rig.c->reducedCanvas);
  EXPECT_EQ((rig.c->canvasWidth >> 3) & ~1, rig.c->reducedCanvas->width);
  EXPECT_EQ(0, rig.c->reducedCanvas->plane[0][0]);
  EXPECT_EQ(128, rig.c->reducedCanvas->plane[1][1]);
}

// Ten frames fill the ring while the thread prepares nothing; the eleventh
// waits until slot 0 is composed and then goes into slot 0 again.
TEST(CompositorRing, EleventhFrameWaitsForSlotZero) {
  Rig rig;
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  rig.c->prepareGate = 0;
  Frame f(texture(320, 240, 1));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(KEL_COM_OK, rig.queue(yawPitch(3 * i * kDegree), f));
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_QUEUED));
  EXPECT_EQ(0, rig.c->writeIndex);

  std::atomic<int> done{0};
  std::thread caller([&] {
    EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(30 * kDegree), f));
    done = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, done.load());
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_QUEUED));

  rig.c->prepareGate = -1;
  caller.join();
  EXPECT_EQ(1, done.load());
  EXPECT_EQ(1, rig.c->writeIndex);
  EXPECT_EQ(11, rig.c->queuedCount);
  double x, y;
  kel_vc_Compositor_projectFrame(rig.c, &x, &y, &rig.c->slots[0].rotation);
  EXPECT_NEAR(rig.c->slots[0].positionX, std::trunc(x), 0.5);
  const kel_vc_Transform r30 = yawPitch(30 * kDegree);
  EXPECT_EQ(0, memcmp(r30.m, rig.c->slots[0].rotation.m, sizeof r30.m));
  EXPECT_EQ(KEL_COM_OK, rig.stop());
  EXPECT_EQ(11, rig.c->composedCount);
}

// Stop with four slots uploaded and six queued composes all ten, then reads
// the canvas back: the frames' span of the canvas holds their content.
TEST(CompositorRing, StopComposesUploadedAndQueuedSlots) {
  Rig rig;
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  rig.c->prepareGate = 4;
  Frame f(comptest::flatLuma(320, 240, 150));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(KEL_COM_OK, rig.queue(yawPitch(2 * i * kDegree), f));
  ASSERT_TRUE(rig.waitFor([&] { return rig.countState(KEL_VC_SLOT_UPLOADED) == 4; }));
  EXPECT_EQ(6, rig.countState(KEL_VC_SLOT_QUEUED));
  EXPECT_EQ(0, rig.c->composedCount);

  kel_com_Rect bounds = {-1, -1, -1, -1};
  EXPECT_EQ(KEL_COM_OK, rig.stop(&bounds));
  EXPECT_EQ(10, rig.c->composedCount);
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE));
  // The last frame sits 18 degrees along the sweep from the first.
  const double x0 = rig.c->slots[0].positionX, x9 = rig.c->slots[9].positionX;
  ASSERT_GT(x9, x0 + 100);
  const int row = rig.c->canvasHeight / 2;
  for (double x : {x0, (x0 + x9) / 2, x9}) EXPECT_NEAR(150, out->at((int)x, row), 2) << x;
  EXPECT_EQ(128, out->c((int)x0 / 2, row / 2, 0));
  // Nothing is drawn far beyond the last frame.
  EXPECT_EQ(0, out->at(rig.c->canvasWidth - 8, row));
  // The content bounds of the read-back output: inside what was drawn and
  // around the frames' centres.
  EXPECT_LE(bounds.x0, (int)x0);
  EXPECT_GE(bounds.x1, (int)x9);
  EXPECT_LT(bounds.x1, rig.c->canvasWidth - 8);
  EXPECT_LT(bounds.y0, row);
  EXPECT_GT(bounds.y1, row);
  for (int x = bounds.x0; x < bounds.x1; x += 4) ASSERT_NE(0, out->at(x, (bounds.y0 + bounds.y1) / 2)) << x;
}

// Whether the output has the canvas size (tiles cleared one by one) or is
// larger (cleared as a whole), every byte ends cleared, margins included.
TEST(CompositorRing, StopWithoutFramesReadsBackNothingDrawn) {
  for (int extra : {0, 6}) {
    SCOPED_TRACE(extra);
    Rig rig;
    rtest::Img out(rig.c->canvasWidth + extra, rig.c->canvasHeight + extra, KEL_COM_PF_YUV420_SEMIPLANAR);
    memset(out.row(0, 0), 77, static_cast<size_t>(out.img.stride[0]) * out.img.height);
    memset(out.row(1, 0), 77, static_cast<size_t>(out.img.stride[1]) * out.chromaRows());
    kel_vc_Compositor_setOutputImage(rig.c, &out.img);
    EXPECT_EQ(KEL_COM_OK, rig.stop());
    EXPECT_EQ(0, rig.c->composedCount);
    for (int y = 0; y < out.img.height; ++y)
      for (int x = 0; x < out.img.width; ++x) ASSERT_EQ(0, out.at(x, y)) << x << "," << y;
    for (int y = 0; y < out.chromaRows(); ++y)
      for (int b = 0; b < out.chromaBytes(); ++b) ASSERT_EQ(128, out.row(1, y)[b]) << b << "," << y;
  }
}

// One queued frame is drawn through the planar projection, which the
// compositor keeps afterwards: an edge at frame x = 240 lands at canvas x =
// 240 (the spherical canvas would put it 4 pixels further, at 244), and the
// frame ends at canvas x = 320.
TEST(CompositorRing, SingleFrameEndsPlanar) {
  Rig rig;
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  cv::Mat luma = comptest::flatLuma(320, 240, 50);
  luma.colRange(240, 320).setTo(200);
  Frame f(luma);
  ASSERT_EQ(KEL_COM_OK, rig.queue(yawPitch(0), f));
  EXPECT_EQ(KEL_COM_OK, rig.stop());
  EXPECT_EQ(3, rig.c->projectionMode.load());
  ASSERT_EQ(160, rig.c->startOffset);
  const int row = rig.c->canvasHeight / 2;
  EXPECT_NEAR(50, out->at(100, row), 2);
  EXPECT_NEAR(50, out->at(238, row), 2);
  EXPECT_NEAR(200, out->at(242, row), 2);
  EXPECT_NEAR(200, out->at(318, row), 2);
  EXPECT_EQ(0, out->at(335, row));
}

// The read-back rectangles of the tiles by output rotation, on the canvas of
// 5000 x 1200 (two tiles along x).
TEST(CompositorRing, TileOutputRectangles) {
  struct Case {
    int32_t rotation, r, col;
    kel_com_Rect expected;
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0, 4096, 1200}},      {0, 0, 1, {4096, 0, 5000, 1200}},
      {180, 0, 0, {904, 0, 5000, 1200}},  {180, 0, 1, {0, 0, 904, 1200}},
      {90, 0, 0, {0, 0, 1200, 4096}},     {90, 0, 1, {0, 4096, 1200, 5000}},  // 1200 x 904 at (0, 4096)
      {270, 0, 0, {0, 904, 1200, 5000}},  {270, 0, 1, {0, 0, 1200, 904}},
  };
  std::unique_ptr<kel_vc_Compositor> c(new kel_vc_Compositor);
  kel_vc_Compositor_init(c.get(), nullptr);
  c->canvasWidth = 5000;
  c->canvasHeight = 1200;
  for (const Case& k : cases) {
    c->outputRotation = k.rotation;
    const kel_com_Rect r = kel_vc_Compositor_tileOutputRect(c.get(), k.r, k.col);
    EXPECT_EQ(k.expected.x0, r.x0) << k.rotation << " tile " << k.col;
    EXPECT_EQ(k.expected.y0, r.y0) << k.rotation << " tile " << k.col;
    EXPECT_EQ(k.expected.x1, r.x1) << k.rotation << " tile " << k.col;
    EXPECT_EQ(k.expected.y1, r.y1) << k.rotation << " tile " << k.col;
  }
  kel_vc_Compositor_destroy(c.get());
}

// The seam of each slot comes from its own position entries: the canvas is
// the same bytes whether the render thread keeps up or is held until every
// frame is queued.
TEST(CompositorRing, CanvasDoesNotDependOnTheRenderThreadsLag) {
  const cv::Mat scene = texture(320, 240, 7);
  std::vector<std::vector<uint8_t>> results;
  for (bool held : {false, true}) {
    Rig rig;
    auto out = comptest::makeOutput(rig.c);
    kel_vc_Compositor_setOutputImage(rig.c, &out->img);
    if (held) rig.c->prepareGate = 0;
    for (int i = 0; i < 9; ++i) {
      cv::Mat luma;
      cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, -20.0 * i, 0, 1, 0);
      cv::warpAffine(scene, luma, shift, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
      Frame f(luma);
      ASSERT_EQ(KEL_COM_OK, rig.queue(yawPitch(4 * i * kDegree), f));
      // Keeping up: each slot is prepared before the next frame comes.
      if (!held) {
        ASSERT_TRUE(rig.waitFor([&] { return rig.countState(KEL_VC_SLOT_QUEUED) == 0; }));
      }
    }
    if (held) { EXPECT_EQ(9, rig.countState(KEL_VC_SLOT_QUEUED)); }
    rig.c->prepareGate = -1;
    ASSERT_TRUE(rig.waitFor([&] { return rig.countState(KEL_VC_SLOT_QUEUED) == 0; }));
    EXPECT_EQ(KEL_COM_OK, rig.stop());
    results.push_back(rtest::Luma(*out));
  }
  EXPECT_TRUE(results[0] == results[1]);
}

// A thread that cannot start fails the start; queueing then refuses at once
// instead of waiting for slots that nobody frees.
TEST(CompositorRing, FailedThreadStartIsReported) {
  kel_vc_CompositorTesting_setThreadStart([](kel_com_Thread*, kel_com_ThreadFn, void*) { return KEL_COM_ERROR_SYSTEM; });
  Rig rig;
  kel_vc_CompositorTesting_setThreadStart(nullptr);
  EXPECT_EQ(KEL_COM_ERROR_SYSTEM, rig.startStatus);
  EXPECT_EQ(0, rig.c->threadRunning);
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  Frame f(comptest::flatLuma(320, 240, 90));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, rig.queue(yawPitch(i * kDegree), f));
  EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE));
  EXPECT_EQ(KEL_COM_OK, rig.stop());
}

// A compositor whose start went on to fail in its caller is destroyed
// without a stop; destroy ends the thread instead of joining it forever.
TEST(CompositorRing, DestroyEndsARunningThread) {
  Rig rig;
  rig.stopped = true;  // the rig's destructor goes straight to destroy
  EXPECT_EQ(1, rig.c->threadRunning);
}

}  // namespace

namespace {

// Each allocation of the first queued frame's way through the ring failing in
// turn (its copy, the reduced canvases, the slot's images, the preparation's
// nodes, masks and aligner): the capture goes on, a frame that could not be
// kept leaves the ring as it was, and stop still drains and reads back. The
// render thread allocates meanwhile, so which allocation fails varies; none
// may crash or leak (the sanitizer runs).
TEST(CompositorRing, AllocationFailuresOnTheWay) {
  // Every one of the caller's allocations, then a few of the render thread's.
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 20, 30, 40}) {
    SCOPED_TRACE(n);
    Rig rig;
    auto out = comptest::makeOutput(rig.c);
    kel_vc_Compositor_setOutputImage(rig.c, &out->img);
    Frame a(texture(320, 240, 2)), b(texture(320, 240, 3));
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status first = rig.queue(yawPitch(0), a);
    EXPECT_TRUE(first == KEL_COM_OK || first == KEL_COM_ERROR_NO_MEMORY) << first;
    if (first != KEL_COM_OK) { EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE)); }
    ASSERT_TRUE(rig.waitFor([&] { return rig.countState(KEL_VC_SLOT_QUEUED) == 0; }));
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(6 * kDegree), b));
    // A context or renderer that could not get its memory is the render
    // thread's failure: latched and reported by stop.
    const kel_com_Status stopped = rig.stop();
    EXPECT_TRUE(stopped == KEL_COM_OK || stopped == KEL_COM_ERROR_NO_MEMORY || stopped == KEL_COM_ERROR_FAILED)
        << stopped;
    EXPECT_EQ(10, rig.countState(KEL_VC_SLOT_FREE));
  }
}

}  // namespace
