// kel-test-labels: simd
// The float long-kernel pass with its vector interior against the scalar pass
// alone, bit for bit, on every instruction set this machine runs: widths
// around the kernel's span and the vector and chunk sizes, radii 0 to 12,
// samples of mixed magnitudes (where a changed order of additions shows in the
// last bits), a destination with padded rows and bands.
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/filter/gauss_pass.h"
#include "common/image/image.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_gauss_test::Img;

class GaussPassSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(GaussPassSimd);

TEST_P(GaussPassSimd, FloatPassMatchesTheScalarPassBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> small(-1.f, 1.f);
  std::uniform_int_distribution<int> scale(-20, 20);
  for (int r : {0, 1, 5, 12}) {
    std::vector<float> taps(2 * r + 1);
    for (float& t : taps) t = small(rng) * 0.5f + 0.5f;
    const float* k = &taps[r];
    for (int w : {1, 2 * r, 2 * r + 1, 2 * r + 2, 2 * r + 3, 2 * r + 17, 40, 259, 300, 531}) {
      if (w < 1) continue;
      const int h = 19;  // bands of 4 and 15 source rows: whole and partial groups of eight
      Img src(w, h, KEL_COM_PF_FLOAT), got(h + 3, w, KEL_COM_PF_FLOAT), want(h + 3, w, KEL_COM_PF_FLOAT);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The exponent first, as a statement of its own: drawn as two
          // arguments of one call, their order was the compiler's.
          const int e = scale(rng);
          src.row<float>(y)[x] = std::ldexp(small(rng), e);
        }
      got.randomize(5);
      want.setBytes(got.bytes());
      // The destination reaches only h of its h + 3 columns: its rows are padded.
      kel_com_Image gotView = got.img, wantView = want.img;
      gotView.width = wantView.width = h;
      for (int band = 0; band < 2; ++band) {
        kel_com_GaussPassJob a = {&gotView, &src.img, r, k, band * 4, band == 0 ? 4 : h};
        kel_com_GaussPassJob b = {&wantView, &src.img, r, k, band * 4, band == 0 ? 4 : h};
        ASSERT_EQ(KEL_COM_OK, kel_com_GaussPass_float(&a));
        ASSERT_EQ(KEL_COM_OK, kel_com_GaussPass_floatPlain(&b));
      }
      ASSERT_EQ(want.bytes(), got.bytes()) << "w " << w << " r " << r;
    }
  }
}

}  // namespace
