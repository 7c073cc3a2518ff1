// kel-test-labels: simd
// The Harris response grid with its vector body, on every instruction set
// this machine runs, against the single-sample response at every grid point:
// steps 1 to 9 and a step past the chunk of column sums, levels of odd sizes
// whose last row ends at the last byte read, random texture and the
// checkerboard whose response saturates.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "engine/registration/corners.h"
#include "tests/support/simd_testing.h"

namespace {

class CornersSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(CornersSimd);

void expectGridMatches(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int32_t step, const char* what) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_Image level, response;
  kel_com_Image_init(&level, &ctx);
  kel_com_Image_init(&response, &ctx);
  ASSERT_EQ(kel_com_Image_create(&level, w, h, const_cast<uint8_t*>(pixels.data()), KEL_COM_PF_UINT8), KEL_COM_OK);
  const int32_t margin = 7;
  ASSERT_EQ(kel_vc_Harris_computeResponse(&response, &level, step, margin, KEL_COM_PF_INT32), KEL_COM_OK);
  const kel_vc_HarrisArea a = kel_vc_Harris_area(w, h, step, margin);
  int32_t saturated = 0;
  for (int32_t i = 0; i < response.height; ++i) {
    const int32_t* row = reinterpret_cast<const int32_t*>(response.plane[0] + (ptrdiff_t)i * response.stride[0]);
    for (int32_t j = 0; j < response.width; ++j) {
      const bool inside = i >= a.rowFirst && i < a.rowEnd && j >= a.colFirst && j < a.colEnd;
      const int32_t want = inside ? kel_vc_Harris_responseAt(&level, step * j, step * i, 4) : 0;
      ASSERT_EQ(row[j], want) << what << " " << w << "x" << h << " step " << step << " at " << j << "," << i;
      saturated += row[j] == 0x7FFFFFFF;
    }
  }
  if (strcmp(what, "checkerboard") == 0 && a.rowEnd > a.rowFirst && a.colEnd > a.colFirst) {
    EXPECT_GT(saturated, 0) << "the checkerboard should reach the clamp";
  }
  kel_com_Image_destroy(&response);
  kel_com_Image_destroy(&level);
  kel_com_MemCtx_destroy(&ctx);
}

TEST_P(CornersSimd, GridEqualsTheSingleSampleResponse) {
  std::mt19937 rng(42);
  for (int32_t step : {1, 2, 3, 4, 5, 7, 8, 9, 600}) {
    for (int32_t w : {23, 40, 67, 131, 1250}) {
      const int32_t h = 29 + step % 5;
      std::vector<uint8_t> pixels((size_t)w * h);
      kel_test::randomBytes(rng, pixels.data(), pixels.size());
      expectGridMatches(pixels, w, h, step, "random");
      // Squares of 2 by 2 pixels at 0 and 255: the largest gradients both ways.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) pixels[(size_t)y * w + x] = ((x / 2 + y / 2) & 1) ? 255 : 0;
      expectGridMatches(pixels, w, h, step, "checkerboard");
    }
  }
}

}  // namespace
