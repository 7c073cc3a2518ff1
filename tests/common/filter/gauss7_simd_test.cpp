// kel-test-labels: simd
// The stripe Gaussians' vector bodies against their plain C kernels on every
// instruction set this machine runs: the seven-tap 8-bit members (plane,
// pairs, RGB) and the seven-, five- and three-tap 16-bit members at widths 1
// to 67 and odd heights, source and destination as views into larger frames,
// out of place and in place, and the frame around the destination untouched;
// the detail enhancement's phases the same way for the layouts with vector
// groups; and the counts the kernels report.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/detail_enhance.h"
#include "common/filter/gauss7.h"
#include "common/filter/gauss_small.h"
#include "common/filter/gauss_stripe.h"
#include "common/filter/gauss_stripe_vec.h"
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
  int16_t taps[2 * F::K + 1];
  ASSERT_TRUE(kel_com_stripe::buildTaps<F::K>(sigma, taps));
  std::vector<int16_t> ring(static_cast<size_t>(kel_com_stripe::ringSlots<F::K>()) * dst->width * F::kChannels);
  kel_com_stripe::prime<F>(dst, src, ring.data(), taps + F::K, 0, dst->height);
  kel_com_stripe::run<F>(dst, src, ring.data(), taps + F::K, 0, dst->height);
}

struct Member {
  const char* name;
  kel_com_PixelFormat format;
  int bytes;  // per pixel
  Gauss7Fn fn;
  void (*ref)(kel_com_Image*, kel_com_Image*, double);
};
// The 16-bit members take samples of the whole 16-bit range, where their
// fast forms wrap and saturate.
const Member kMembers[] = {
    {"Uint8", KEL_COM_PF_UINT8, 1, kel_com_ImageOps_gaussian7Uint8, reference<GaussKernel<3, uint8_t, 1, true, false>>},
    {"Uint88", KEL_COM_PF_UINT88, 2, kel_com_ImageOps_gaussian7Uint88,
     reference<GaussKernel<3, uint8_t, 2, true, false>>},
    {"Rgb888", KEL_COM_PF_RGB888, 3, kel_com_ImageOps_gaussian7Rgb888,
     reference<GaussKernel<3, uint8_t, 3, false, false>>},
    {"Uint16", KEL_COM_PF_UINT16, 2, kel_com_ImageOps_gaussian7Uint16,
     reference<GaussKernel<3, int16_t, 1, true, false>>},
    {"Gauss5Uint16", KEL_COM_PF_UINT16, 2, kel_com_ImageOps_gaussian5Uint16,
     reference<GaussKernel<2, int16_t, 1, true, false>>},
    {"Gauss3Uint16", KEL_COM_PF_UINT16, 2, kel_com_ImageOps_gaussian3Uint16,
     reference<GaussKernel<1, int16_t, 1, true, false>>},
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
                             static_cast<size_t>(w) * m.bytes),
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

// The detail enhancement's phases against their plain forms, for every
// layout with vector groups, out of place (the destination's other bytes
// kept) and in place, at widths 1 to 67, with coring, the identity kernel and
// amounts whose 16-bit products saturate.
TEST_P(Gauss7Simd, DetailEnhancementMatchesItsPlainPhases) {
  struct Layout {
    kel_com_PixelFormat f;
    int step, luma;  // pixel x's luma at byte step x + luma
    kel_com_PoolJobFn run, plain;
  } layouts[] = {{KEL_COM_PF_UINT8, 1, 0, kel_com_DetailEnhance_runUint8, kel_com_detail::runPlainUint8},
                 {KEL_COM_PF_YUV420_SEMIPLANAR, 1, 0, kel_com_DetailEnhance_runUint8, kel_com_detail::runPlainUint8},
                 {KEL_COM_PF_YUV422_YVYU, 2, 0, kel_com_DetailEnhance_runYuyv, kel_com_detail::runPlainYuyv},
                 {KEL_COM_PF_YUV422_UYVY, 2, 1, kel_com_DetailEnhance_runUyvy, kel_com_detail::runPlainUyvy}};
  struct Params {
    double sigmaBase, sigmaDetail;
    int32_t amount, threshold;  // Q8, grey levels
  } params[] = {{2.0, 0.8, 384, 0}, {1.2, 0.1, 700, 3}, {0.1, 1.5, -4096, -2}, {0.9, 2.5, 4095, 40}};
  std::mt19937 rng(77);
  for (const Layout& l : layouts)
    for (const Params& q : params) {
      int16_t base[7], detail[7];
      const bool baseSmooths = kel_com_stripe::buildTaps<3>(q.sigmaBase, base);
      const bool detailSmooths = kel_com_stripe::buildTaps<3>(q.sigmaDetail, detail);
      for (int w = 1; w <= 67; ++w)
        for (int h : {1, 6, 11}) {
          kel_com_Image srcFrame, src, gotFrame, got, wantFrame, want;
          ASSERT_TRUE(kel_test::randomFrameView(&srcFrame, &src, &ctx_, l.f, w, h, 2, 1, 4, 4, rng));
          ASSERT_TRUE(kel_test::randomFrameView(&gotFrame, &got, &ctx_, l.f, w, h, 2, 1, 4, 4, rng));
          ASSERT_TRUE(kel_test::randomFrameView(&wantFrame, &want, &ctx_, l.f, w, h, 2, 1, 4, 4, rng));
          const size_t frameBytes = static_cast<size_t>(gotFrame.stride[0]) * gotFrame.height;
          memcpy(wantFrame.plane[0], gotFrame.plane[0], frameBytes);
          std::vector<int16_t> rings(static_cast<size_t>(20) * w);
          auto job = [&](kel_com_Image* dst, kel_com_Image* s) {
            return kel_com_DetailEnhanceJob{dst, s, rings.data(), rings.data() + 10 * w, baseSmooths ? base + 3 : nullptr,
                                            detailSmooths ? detail + 3 : nullptr, q.amount, q.threshold, 0, h};
          };
          kel_com_DetailEnhanceJob j = job(&got, &src);
          kel_com_DetailEnhance_prime(&j);
          l.run(&j);
          j = job(&want, &src);
          kel_com_detail::primePlain(&j);
          l.plain(&j);
          ASSERT_EQ(memcmp(gotFrame.plane[0], wantFrame.plane[0], frameBytes), 0)
              << l.f << " amount " << q.amount << " " << w << "x" << h;
          j = job(&src, &src);
          kel_com_DetailEnhance_prime(&j);
          l.run(&j);
          // Only the luma: the chroma stays the source's.
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              ASSERT_EQ(src.plane[0][y * src.stride[0] + l.step * x + l.luma],
                        want.plane[0][y * want.stride[0] + l.step * x + l.luma])
                  << l.f << " in place, amount " << q.amount << " " << w << "x" << h << " at " << x << ", " << y;
          for (kel_com_Image* img : {&src, &srcFrame, &got, &gotFrame, &want, &wantFrame}) kel_com_Image_destroy(img);
        }
    }
}

// Each kernel covers its whole span on every instruction set (whole vectors,
// then groups of eight; the exact RGB rows leave fewer than eight values), and
// leaves it all to the C forms where a tap or the gain is -32768.
TEST_P(Gauss7Simd, KernelsReportTheirSpans) {
  std::vector<uint8_t> bytes(600, 7);
  std::vector<int16_t> samples(300, 5), out(600);
  std::vector<uint8_t> dst(600);
  const int16_t taps[7] = {900, 4000, 7000, 8504, 7000, 4000, 900};
  const int16_t* c = taps + 3;
  const int16_t* rows[7];
  for (int k = 0; k < 7; ++k) rows[k] = samples.data() + 10 * k;
  for (int32_t n = 8; n <= 200; n += 8) {
    EXPECT_EQ(n + 4, kel_com_stripe::gaussRow7Fast8(out.data(), bytes.data(), 4, n + 4, 1, c)) << n;
    EXPECT_EQ(n + 4, kel_com_stripe::gaussRow7Fast8Luma(out.data(), bytes.data(), 4, n + 4, 1, c)) << n;
    EXPECT_EQ(n, kel_com_stripe::gaussCol7Fast8(dst.data(), rows, n, c)) << n;
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(n + 3, kel_com_stripe::gaussRowFast16(out.data(), samples.data(), 3, n + 3, k, c)) << n << " " << k;
      EXPECT_EQ(n, kel_com_stripe::gaussColFast16(out.data(), rows, n, k, c)) << n << " " << k;
    }
    EXPECT_EQ(n, kel_com_stripe::detailCombineFast(dst.data(), -1, rows, rows, n, c, nullptr, 3000, 64)) << n;
    EXPECT_EQ(n, kel_com_stripe::detailCombineFast(dst.data(), 1, rows, rows, n, nullptr, c, -3000, 64)) << n;
    const int32_t e = kel_com_stripe::gaussRow7Exact8(out.data(), bytes.data(), 9, 9 + n + 5, 3, c);
    EXPECT_GT(e, 9 + n + 5 - 8) << n;
    EXPECT_LE(e, 9 + n + 5) << n;
  }
  const int16_t wide[7] = {900, 4000, 7000, -32768, 7000, 4000, 900};
  EXPECT_EQ(3, kel_com_stripe::gaussRowFast16(out.data(), samples.data(), 3, 67, 3, wide + 3));
  EXPECT_EQ(0, kel_com_stripe::gaussColFast16(out.data(), rows, 64, 3, wide + 3));
  EXPECT_EQ(0, kel_com_stripe::detailCombineFast(dst.data(), -1, rows, rows, 64, c, c, -32768, 64));
  EXPECT_EQ(0, kel_com_stripe::detailCombineFast(dst.data(), -1, rows, rows, 64, wide + 3, c, 100, 64));
  const int16_t skew[7] = {901, 4000, 7000, 8504, 7000, 4000, 900};
  EXPECT_EQ(9, kel_com_stripe::gaussRow7Exact8(out.data(), bytes.data(), 9, 100, 3, skew + 3));
}

}  // namespace
