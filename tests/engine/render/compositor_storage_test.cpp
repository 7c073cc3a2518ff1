// The slots' frame storage that the render thread faults in after start: a
// capture stopped or destroyed at once, with no frame, with one frame, or
// while the thread is held on a slot it is faulting in (a second start then
// refused), ends cleanly, and a frame keeps the same bytes whichever of the
// caller and the thread made its slot's storage.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

using comptest::Frame;
using comptest::Rig;
using comptest::texture;
using comptest::yawPitch;

int32_t countStorage(const Rig& rig, int32_t state) {
  int32_t n = 0;
  for (const kel_vc_FrameSlot& s : rig.c->slots) n += s.frameStorage.load() == state;
  return n;
}

std::vector<uint8_t> bytesOf(const rtest::Img& m) {
  std::vector<uint8_t> v = rtest::Luma(m);
  const std::vector<uint8_t> c = rtest::Chroma(m);
  v.insert(v.end(), c.begin(), c.end());
  return v;
}

// The slot's copy against the frame, row by row.
bool slotHolds(const kel_com_Image& slot, const rtest::Img& frame) {
  if (slot.width != frame.img.width || slot.height != frame.img.height || slot.plane[0] == nullptr) return false;
  for (int y = 0; y < frame.img.height; ++y)
    if (memcmp(slot.plane[0] + (ptrdiff_t)y * slot.stride[0], frame.row(0, y), (size_t)frame.img.width) != 0)
      return false;
  for (int y = 0; y < frame.chromaRows(); ++y)
    if (memcmp(slot.plane[1] + (ptrdiff_t)y * slot.stride[1], frame.row(1, y), (size_t)frame.chromaBytes()) != 0)
      return false;
  return true;
}

// The panorama of one frame queued once every slot's storage is ready.
std::vector<uint8_t> referencePanorama(Frame& f) {
  Rig rig;
  auto out = comptest::makeOutput(rig.c);
  kel_vc_Compositor_setOutputImage(rig.c, &out->img);
  EXPECT_TRUE(rig.waitFor([&] { return countStorage(rig, KEL_VC_FRAME_READY) == KEL_VC_COMPOSITOR_SLOTS; }));
  EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(0), f));
  EXPECT_EQ(KEL_COM_OK, rig.stop());
  return bytesOf(*out);
}

TEST(CompositorStorage, CaptureEndsCleanlyAtAnyPoint) {
  Frame f(texture(320, 240, 5));
  const std::vector<uint8_t> reference = referencePanorama(f);
  const struct Case {
    const char* name;
    bool hold;     // the render thread holds, busy, on slot 0 first
    bool frame;    // one frame queued
    bool destroy;  // destroyed without a stop
  } cases[] = {
      {"no frame, stopped at once", false, false, false},
      {"no frame, destroyed at once", false, false, true},
      // The caller mostly finds slot 0 still pending: the thread makes its
      // GL context first.
      {"one frame at once, stopped", false, true, false},
      {"one frame at once, destroyed", false, true, true},
      {"stopped while a slot is faulted in", true, false, false},
      {"destroyed while a slot is faulted in", true, false, true},
      // The frame waits for the busy slot until the test lets the thread go.
      {"one frame into the busy slot", true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<rtest::Img> out;  // outlives the rig: a destroy reads back into it
    Rig rig(320, 240, 60.0, 0, 80.0, 6, 6, k.hold ? 0 : -1);
    ASSERT_EQ(KEL_COM_OK, rig.startStatus);
    out = comptest::makeOutput(rig.c);
    kel_vc_Compositor_setOutputImage(rig.c, &out->img);
    if (k.hold) {
      ASSERT_TRUE(rig.waitFor([&] { return rig.c->slots[0].frameStorage.load() == KEL_VC_FRAME_BUSY; }));
      // A second start meanwhile is refused and changes nothing.
      EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Compositor_start(rig.c, 320, 240, 60.0));
      EXPECT_EQ(KEL_VC_FRAME_BUSY, rig.c->slots[0].frameStorage.load());
    }
    if (k.frame) {
      std::thread release;
      if (k.hold) {
        release = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          rig.c->storageGate = -1;
        });
      }
      EXPECT_EQ(KEL_COM_OK, rig.queue(yawPitch(0), f));
      if (release.joinable()) release.join();
      EXPECT_TRUE(slotHolds(rig.c->slots[0].frameImage, f.full));
      // The thread, let go, finishes the slot before the stop.
      if (k.hold) {
        ASSERT_TRUE(rig.waitFor([&] { return countStorage(rig, KEL_VC_FRAME_BUSY) == 0; }));
      }
    }
    if (k.destroy) {
      rig.stopped = true;  // the rig's destructor goes straight to destroy
      continue;
    }
    EXPECT_EQ(KEL_COM_OK, rig.stop());
    EXPECT_EQ(KEL_VC_COMPOSITOR_SLOTS, rig.countState(KEL_VC_SLOT_FREE));
    EXPECT_EQ(0, countStorage(rig, KEL_VC_FRAME_BUSY));
    if (k.hold && !k.frame) {
      // Let go by the stop, the thread touched no slot after the held one.
      EXPECT_EQ(KEL_VC_FRAME_READY, rig.c->slots[0].frameStorage.load());
      EXPECT_EQ(KEL_VC_COMPOSITOR_SLOTS - 1, countStorage(rig, KEL_VC_FRAME_PENDING));
    }
    if (k.frame) {
      // Nothing wrote into the frame's copy after it was made.
      EXPECT_TRUE(slotHolds(rig.c->slots[0].frameImage, f.full));
      EXPECT_EQ(reference, bytesOf(*out));
    }
  }
}

}  // namespace
