// The Gaussian blur's sigma below 1e-16 or not a number, signalling NaNs of
// both signs among them: each is taken as 1e-16 by every entry point (a copy
// of the image, the taps and the scratch of 1e-16).
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "common/base/float_bits.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_gauss_test::Img;

class GaussianSigmaTest : public kel_test::OpsTest {};

TEST_F(GaussianSigmaTest, TinyAndNaNSigmasAreTakenAs1e16) {
  const uint64_t sigmaBits[] = {
      0x7FF8000000000000u, 0xFFF8000000000000u,  // quiet NaNs
      0x7FF0000000000001u, 0xFFF4000000000000u,  // signalling NaNs
      0x0000000000000000u, 0x8000000000000000u,  // zeros
      0xC000000000000000u,                       // -2
      0x3C7CD2B297D889BCu,                       // 2.5e-17
  };
  float want[102] = {};
  const int32_t wantRadius = kel_com_GaussianBlur_floatTaps(want, 1e-16, 40, 40);
  const size_t wantScratch = kel_com_filter::gaussianBlurScratchBytes(40, 40, KEL_COM_PF_UINT8, 1e-16);
  for (uint64_t bits : sigmaBits) {
    const double sigma = kel_com_bitsDouble(bits);
    float taps[102] = {};
    EXPECT_EQ(wantRadius, kel_com_GaussianBlur_floatTaps(taps, sigma, 40, 40)) << std::hex << bits;
    EXPECT_EQ(0, memcmp(want, taps, sizeof(taps))) << std::hex << bits;
    EXPECT_EQ(wantScratch, kel_com_filter::gaussianBlurScratchBytes(40, 40, KEL_COM_PF_UINT8, sigma)) << std::hex << bits;
    for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_FLOAT}) {
      Img src(40, 40, f), dst(40, 40, f);
      src.randomize(7, f == KEL_COM_PF_FLOAT ? 63 : 255);  // float bytes below 64: no NaN, no infinity
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops_, &dst.img, &src.img, sigma));
      EXPECT_EQ(src.bytes(), dst.bytes()) << "format " << f << " sigma bits " << std::hex << bits;
    }
  }
}

}  // namespace
