// Where a whole capture through the exported functions allocates: every
// kel_com_Mem_malloc and free of the system heap happens on the caller's
// thread or on the compositor's render thread, which owns the GL context and
// prepares the slots (their mesh nodes are allocated there); none on a worker
// of a scheduler or a pool, whose allocator arenas would outlive the capture.
// kel-test-labels: threads slow
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include "common/base/mem_testing.h"
#include "engine/api/api.h"
#include "engine/api/vistacraft_state.h"
#include "tests/engine/render/export_capture.h"
#include "tests/engine/render/tsan_gl_driver.h"
#include "tests/support/opencv_serial.h"

namespace {

TEST(CaptureAllocations, OnlyTheCallerAndTheRenderThreadUseTheHeap) {
  const rtest::ExportCapture capture;
  uint64_t renderThread = 0;
  kel_com_MemTesting_watchOffThread(1);
  const rtest::ExportCapture::Result r = capture.run(0, [&](KelvraVistacraft3_Handle handle) {
    renderThread = static_cast<kel_vc_ApiHandle*>(handle)->state->core.compositor.renderThread.id;
  });
  const long total = kel_com_MemTesting_offThreadCount();
  uint64_t threads[32];
  long counts[32];
  const int n = kel_com_MemTesting_offThreadUsers(threads, counts, 32);
  kel_com_MemTesting_watchOffThread(0);
  ASSERT_EQ(0u, r.status);
  ASSERT_NE(0u, renderThread);
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 32);
  long onRenderThread = 0;
  for (int i = 0; i < n; ++i) {
    if (threads[i] == renderThread) onRenderThread += counts[i];
    else ADD_FAILURE() << counts[i] << " allocations and frees on a thread that is not the render thread";
  }
  // The render thread's own are seen: the watch covered the whole capture.
  EXPECT_GT(onRenderThread, 0);
  EXPECT_EQ(total, onRenderThread);
}

}  // namespace
