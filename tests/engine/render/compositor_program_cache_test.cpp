// The internal API's program-cache load: a blob saved on this driver goes
// into the compositor's renderer of an engine that has not started, whose
// render thread then builds its programs from it and composes a frame; after
// start, or without a state, the load is refused.
// kel-test-labels: threads gpu
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_program_cache.h"
#include "engine/api/vistacraft_state.h"
#include "tests/engine/render/compositor_rig.h"
#include "tests/engine/render/tsan_gl_driver.h"

namespace {

TEST(CompositorProgramCache, LoadsBeforeStartOnly) {
  int32_t size = 0;
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_getProgramCacheSize(&size));
  std::vector<uint8_t> blob((size_t)size);
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_saveProgramCache(blob.data(), size, &size));

  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize() + 4096);
  kelvra_Vistacraft_InitParams p;
  memset(&p, 0, sizeof p);
  p.input_format = p.output_format = "YUV420_SEMIPLANAR";
  p.preview_format = "RGBA8888";
  p.direction = 6;
  p.width = 320;
  p.height = 240;
  p.aovx = 50;
  p.aovy = 38;
  p.goal_angle = 80;
  kelvra_Vistacraft_State* state = nullptr;
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kelvra_Vistacraft_loadProgramCache(nullptr, blob.data(), size));
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_loadProgramCache(&state, blob.data(), size));
  EXPECT_EQ(1, state->core.compositor.renderer.binariesLoaded);

  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_start(&state));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kelvra_Vistacraft_loadProgramCache(&state, blob.data(), size));
  int32_t w = 0, h = 0;
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_getRecommendedOutputSize(&state, &w, &h));
  std::vector<uint8_t> out((size_t)w * h * 3 / 2, 77);
  kelvra_Vistacraft_Planes o;
  memset(&o, 0, sizeof o);
  o.width = w, o.height = h, o.plane0 = out.data(), o.plane1 = out.data() + (size_t)w * h;
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_setOutputImage(&state, &o));
  std::vector<uint8_t> frame(320 * 240 * 3 / 2, 128);
  memset(frame.data(), 150, 320 * 240);
  kelvra_Vistacraft_Planes f;
  memset(&f, 0, sizeof f);
  f.width = 320, f.height = 240, f.plane0 = frame.data(), f.plane1 = frame.data() + 320 * 240;
  int32_t guidance = 0;
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_attachImage(&state, &f, &guidance));
  int32_t endStatus = -1;
  ASSERT_EQ(KEL_COM_OK, kelvra_Vistacraft_end(&state, 2, &endStatus));
  // The frame was drawn by programs made from the blob.
  const int32_t start = 320 / 2;
  EXPECT_NEAR(150, out[(size_t)(h / 2) * w + start], 2);
  kelvra_Vistacraft_finalize(&state);
}

}  // namespace
