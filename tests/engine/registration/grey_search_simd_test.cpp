// kel-test-labels: simd
// The grey patch's costs over a square of centres, vector body against the
// single cost, on every instruction set this machine runs: every side from 1
// to the widest square, random patches and windows, and the extremes where
// each term is largest (the sum comes within 2^31 and must not saturate).
#include <stdint.h>

#include <random>
#include <vector>

#include "engine/registration/grey_search.h"
#include "tests/support/simd_testing.h"

namespace {

class GreySearchSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(GreySearchSimd);

// A window of exactly the bytes the vector body may read, so that ASan sees
// any read past them.
void expectCostsMatch(const uint8_t* pixels, int32_t mean, const std::vector<uint8_t>& window, int32_t stride,
                      int32_t side, const char* what) {
  std::vector<int32_t> costs((size_t)side * side, -1);
  kel_vc_reg::greyPatchCosts(pixels, mean, window.data(), stride, side, costs.data());
  for (int32_t j = 0; j < side; ++j)
    for (int32_t i = 0; i < side; ++i)
      ASSERT_EQ(costs[(size_t)j * side + i], kel_vc_reg::greyPatchCost(pixels, mean, &window[(size_t)j * stride + i], stride))
          << what << " side " << side << " at " << i << "," << j;
}

TEST_P(GreySearchSimd, EveryCentreEqualsTheSingleCost) {
  std::mt19937 rng(27);
  for (int32_t side = 1; side <= 33; ++side) {
    const int32_t stride = side + 6 + kel_vc_reg::kGreyCostOverread + (int32_t)(rng() % 3);
    std::vector<uint8_t> window((size_t)(side + 6) * stride);
    kel_test::randomBytes(rng, window.data(), window.size());
    uint8_t pixels[49];
    kel_test::randomBytes(rng, pixels, sizeof pixels);
    int32_t sum = 0;
    for (uint8_t v : pixels) sum += v;
    expectCostsMatch(pixels, kel_vc_reg::greyPatchMean(sum), window, stride, side, "random");
    // A stored mean unrelated to the pixels, as a record read back may hold.
    expectCostsMatch(pixels, (int32_t)(rng() >> 8) - (1 << 23), window, stride, side, "any mean");
  }
}

TEST_P(GreySearchSimd, ExtremeContrastKeepsTheFullSum) {
  const int32_t side = 19, stride = side + 6 + kel_vc_reg::kGreyCostOverread;
  struct Case {
    uint8_t patch, window;
  } cases[] = {{255, 0}, {0, 255}, {255, 255}, {0, 0}};
  for (const Case& c : cases) {
    uint8_t pixels[49];
    for (uint8_t& v : pixels) v = c.patch;
    // Alternating extremes in the window's columns keep the patch mean away
    // from the window mean, so terms stay near 255 * 65536.
    std::vector<uint8_t> window((size_t)(side + 6) * stride, c.window);
    for (size_t i = 0; i < window.size(); i += 2) window[i] = (uint8_t)(255 - c.window);
    expectCostsMatch(pixels, kel_vc_reg::greyPatchMean(49 * c.patch), window, stride, side, "extreme");
    std::vector<uint8_t> flat((size_t)(side + 6) * stride, c.window);
    expectCostsMatch(pixels, kel_vc_reg::greyPatchMean(49 * c.patch), flat, stride, side, "flat");
    // The largest mean difference in the other direction from a stored mean.
    expectCostsMatch(pixels, c.patch ? 0 : 255 * 65536, flat, stride, side, "far mean");
  }
}

}  // namespace
