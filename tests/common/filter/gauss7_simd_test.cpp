// kel-test-labels: simd
// The seven-tap Gaussian's vector bodies against its plain C kernels on every
// instruction set this machine runs: the 8-bit members (plane, pairs, RGB) at
// widths 1 to 67 and odd heights, source and destination as views into larger
// frames, out of place and in place, and the frame around the destination
// untouched.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/gauss7.h"
#include "common/filter/gauss_stripe.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_com_stripe::GaussKernel;

typedef kel_com_Status (*Gauss7Fn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*, double);

// The C kernels alone, one stripe over the whole image.
template <class F>
void reference(kel_com_Image* dst, kel_com_Image* src, double sigma) {
  int16_t taps[7];
  ASSERT_TRUE(kel_com_stripe::buildTaps<3>(sigma, taps));
  std::vector<int16_t> ring(static_cast<size_t>(kel_com_stripe::ringSlots<3>()) * dst->width * F::kChannels);
  kel_com_stripe::prime<F>(dst, src, ring.data(), taps + 3, 0, dst->height);
  kel_com_stripe::run<F>(dst, src, ring.data(), taps + 3, 0, dst->height);
}

struct Member {
  const char* name;
  kel_com_PixelFormat format;
  int channels;
  Gauss7Fn fn;
  void (*ref)(kel_com_Image*, kel_com_Image*, double);
};
const Member kMembers[] = {
    {"Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_gaussian7Uint8, reference<GaussKernel<3, uint8_t, 1, true, false>>},
    {"Uint88", KEL_COM_PF_UINT88, 2, kel_com_ImageOps_gaussian7Uint88,
     reference<GaussKernel<3, uint8_t, 2, true, false>>},
    {"Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_gaussian7Rgb888,
     reference<GaussKernel<3, uint8_t, 3, false, false>>},
};

class Gauss7Simd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {
 protected:
  // A random frame 4 pixels wider and taller than the view at (2, 1).
  void frame(kel_com_Image* img, kel_com_Image* view, const Member& m, int w, int h, std::mt19937& rng) {
    ASSERT_TRUE(kel_test::randomFrameView(img, view, &ctx_, m.format, w, h, 2, 1, 4, 4, rng));
  }
};
KEL_SIMD_TARGET_SUITE(Gauss7Simd);

TEST_P(Gauss7Simd, MatchesTheCKernelsOnViewsAndInPlace) {
  std::mt19937 rng(2929);
  for (const Member& m : kMembers) {
    for (double sigma : {0.7, 1.3, 3.0}) {
      for (int w = 1; w <= 67; ++w) {
        for (int h : {1, 3, 8, 11}) {
          kel_com_Image srcFrame, src, gotFrame, got, wantFrame, want;
          frame(&srcFrame, &src, m, w, h, rng);
          frame(&gotFrame, &got, m, w, h, rng);
          frame(&wantFrame, &want, m, w, h, rng);
          memcpy(wantFrame.plane[0], gotFrame.plane[0], static_cast<size_t>(gotFrame.stride[0]) * gotFrame.height);
          ASSERT_EQ(m.fn(&ops_, &got, &src, sigma), KEL_COM_OK);
          m.ref(&want, &src, sigma);
          ASSERT_EQ(
              memcmp(gotFrame.plane[0], wantFrame.plane[0], static_cast<size_t>(gotFrame.stride[0]) * gotFrame.height),
              0)
              << m.name << " sigma " << sigma << " " << w << "x" << h;
          // In place: the source view filtered onto itself.
          ASSERT_EQ(m.fn(&ops_, &src, &src, sigma), KEL_COM_OK);
          for (int y = 0; y < h; ++y)
            ASSERT_EQ(memcmp(src.plane[0] + y * src.stride[0], want.plane[0] + y * want.stride[0],
                             static_cast<size_t>(w) * m.channels),
                      0)
                << m.name << " in place, sigma " << sigma << " " << w << "x" << h << " row " << y;
          for (kel_com_Image* img : {&src, &srcFrame, &got, &gotFrame, &want, &wantFrame}) kel_com_Image_destroy(img);
        }
      }
    }
  }
}

// Flat and extreme content: all 0, all 255, and a 0/255 checkerboard, where
// the 16-bit fast forms sit closest to their limits.
TEST_P(Gauss7Simd, ExtremeSamplesMatchTheCKernels) {
  const Member& m = kMembers[0];
  for (int pattern = 0; pattern < 3; ++pattern) {
    kel_com_Image src, got, want;
    for (kel_com_Image* img : {&src, &got, &want}) {
      kel_com_Image_init(img, &ctx_);
      ASSERT_EQ(kel_com_Image_create(img, 67, 9, nullptr, m.format), KEL_COM_OK);
    }
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 67; ++x)
        src.plane[0][y * src.stride[0] + x] = pattern == 0 ? 0 : pattern == 1 ? 255 : ((x + y) & 1) * 255;
    for (double sigma : {0.5, 1.0, 100.0}) {
      ASSERT_EQ(m.fn(&ops_, &got, &src, sigma), KEL_COM_OK);
      m.ref(&want, &src, sigma);
      for (int y = 0; y < 9; ++y)
        ASSERT_EQ(memcmp(got.plane[0] + y * got.stride[0], want.plane[0] + y * want.stride[0], 67), 0)
            << "pattern " << pattern << " sigma " << sigma << " row " << y;
    }
    for (kel_com_Image* img : {&src, &got, &want}) kel_com_Image_destroy(img);
  }
}

}  // namespace
