// A whole capture through the exported functions (noise reduction and
// sharpening on, so the end runs the smoother on a panorama one tile tall)
// gives the same panorama, preview, attach results, clip and statuses with
// random delays at every hand-off between the caller's attach and the render
// thread (slot queued, prepared, uploaded, composed and freed, frame storage
// made ready) and at every pool and scheduler hand-off as the same capture
// without delays on one worker.
//   KEL_DELAY_SEEDS=7,9 <this program>    replays the seeds named
// kel-test-labels: threads gpu slow
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/render/export_capture.h"
#include "tests/engine/render/tsan_gl_driver.h"
#include "tests/support/handoff_delays.h"
#include "tests/support/opencv_serial.h"

namespace {

std::vector<uint64_t> seeds() {
  std::vector<uint64_t> v;
  const char* named = getenv("KEL_DELAY_SEEDS");
  if (named != nullptr && named[0] != '\0') {
    std::stringstream in(named);
    std::string part;
    while (std::getline(in, part, ',')) v.push_back(strtoull(part.c_str(), nullptr, 10));
    return v;
  }
  return {1, 2, 3, 4, 5};
}

TEST(CompositorDelays, CaptureThroughTheExportsGivesTheSameBytesUnderHandOffDelays) {
  const rtest::ExportCapture capture;
  const rtest::ExportCapture::Result plain = capture.run(1);
  ASSERT_EQ(0u, plain.status);
  for (uint64_t seed : seeds()) {
    const std::string replay = "seed " + std::to_string(seed) + "; replay: KEL_DELAY_SEEDS=" + std::to_string(seed) +
                               " " + testing::internal::GetArgvs()[0] +
                               " --gtest_filter=CompositorDelays.CaptureThroughTheExportsGivesTheSameBytesUnderHandOffDelays";
    SCOPED_TRACE(replay);
    rtest::ExportCapture::Result delayed;
    {
      kel_test::HandoffDelays delays(seed);
      delayed = capture.run();
    }
    // Every kind of hand-off of the ring, the pools and the schedulers was
    // passed under the delays.
    EXPECT_TRUE(kel_test::HandoffDelays::reachedEveryKind(KEL_COM_HANDOFF_AT_RING));
    EXPECT_TRUE(kel_test::HandoffDelays::reachedEveryKind(KEL_COM_HANDOFF_AT_POOL));
    EXPECT_TRUE(kel_test::HandoffDelays::ranUnits(KEL_COM_HANDOFF_AT_SCHEDULER));
    EXPECT_EQ(plain.status, delayed.status);
    EXPECT_EQ(plain.endStatus, delayed.endStatus);
    EXPECT_EQ(0, memcmp(plain.clip, delayed.clip, sizeof plain.clip));
    EXPECT_TRUE(plain.attach == delayed.attach);
    EXPECT_TRUE(plain.preview == delayed.preview);
    EXPECT_TRUE(plain.output == delayed.output);
  }
}

}  // namespace
