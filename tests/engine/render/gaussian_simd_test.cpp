// kel-test-labels: simd
// The engine's seven-tap Gaussian with its vector passes against the C passes
// on every instruction set this machine runs: each pass at widths 1 to 67 on
// unaligned rows (the horizontal one with the blur's taps, the identity and
// arbitrary taps, whose sums the C pass wraps), and the whole blur of planes
// and pairs as strided views, out of place and in place, at odd heights; and
// the five-tap row against its definition.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/image.h"
#include "engine/render/gaussian.h"
#include "engine/render/gaussian_rows.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class EngineGaussSimd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(EngineGaussSimd);

TEST_P(EngineGaussSimd, HorizontalPassMatchesTheCPass) {
  std::mt19937 rng(71);
  std::vector<std::vector<int32_t>> tapSets;
  for (double sigma : {0.0, 0.6, 1.2, 2.5, 40.0}) {
    std::vector<int32_t> t(7);
    kel_vc_ImageOps_gaussTaps7(t.data(), sigma);
    tapSets.push_back(t);
  }
  // Taps a caller of the row kernels may pass: asymmetric, negative, and
  // large enough that the C pass keeps only the low 16 bits of the result.
  tapSets.push_back({-300, 1200, -5000, 32767, 900, -32768, 77});
  tapSets.push_back({32767, 32767, 32767, 32767, 32767, 32767, 32767});
  for (const auto& taps : tapSets) {
    for (int ch = 1; ch <= 2; ++ch) {
      for (int n = 1; n <= 67; ++n) {
        GuardedRows in(1, n * ch), got(1, n * ch * 2, 0xA5, 2), want(1, n * ch * 2, 0xA5, 2);
        kel_test::randomBytes(rng, in.data(), in.bytes());
        kel_vc_render::gaussRowH7(reinterpret_cast<int16_t*>(got.data()), in.data(), n, ch, taps.data() + 3);
        kel_vc_render::gaussRowH7C(reinterpret_cast<int16_t*>(want.data()), in.data(), n, ch, taps.data() + 3);
        ASSERT_EQ(got.all(), want.all()) << "taps " << taps[0] << ".. channels " << ch << " n " << n;
        ASSERT_TRUE(got.guardIntact());
      }
    }
  }
}

TEST_P(EngineGaussSimd, VerticalPassMatchesTheCPass) {
  std::mt19937 rng(72);
  for (double sigma : {0.0, 0.6, 1.2, 2.5, 40.0}) {
    int32_t taps[7];
    kel_vc_ImageOps_gaussTaps7(taps, sigma);
    for (int n = 1; n <= 67; ++n) {
      // Horizontal-pass values span 0..8160; the ends are where rounding and
      // clamping meet.
      std::vector<std::vector<int16_t>> rows(7, std::vector<int16_t>(n + 1));
      for (auto& r : rows)
        for (auto& v : r) {
          const uint32_t pick = rng();
          v = static_cast<int16_t>(pick % 4 == 0 ? 0 : pick % 4 == 1 ? 8160 : (pick >> 8) % 8161);
        }
      const int16_t* p[7];
      for (int k = 0; k < 7; ++k) p[k] = rows[k].data() + 1;  // off the allocation's alignment
      GuardedRows got(1, n), want(1, n);
      kel_vc_render::gaussRowV7(got.data(), p, n, taps);
      kel_vc_render::gaussRowV7C(want.data(), p, n, taps);
      ASSERT_EQ(got.all(), want.all()) << "sigma " << sigma << " n " << n;
    }
  }
}

// The whole blur from the C passes: every row across, then every row down
// with the rows beyond the image replicated.
void referenceBlur(const kel_com_Image* src, int ch, double sigma, std::vector<uint8_t>* out) {
  const int w = src->width, h = src->height, n = w * ch;
  int32_t taps[7];
  kel_vc_ImageOps_gaussTaps7(taps, sigma);
  std::vector<int16_t> mid(static_cast<size_t>(n) * h);
  for (int y = 0; y < h; ++y)
    kel_vc_render::gaussRowH7C(&mid[y * n], src->plane[0] + y * src->stride[0], w, ch, taps + 3);
  out->assign(static_cast<size_t>(n) * h, 0);
  for (int y = 0; y < h; ++y) {
    const int16_t* rows[7];
    for (int k = 0; k < 7; ++k) {
      const int r = y + k - 3;
      rows[k] = &mid[(r < 0 ? 0 : r >= h ? h - 1 : r) * n];
    }
    kel_vc_render::gaussRowV7C(out->data() + y * n, rows, n, taps);
  }
}

TEST_P(EngineGaussSimd, BlurOfStridedViewsMatchesTheCPasses) {
  std::mt19937 rng(73);
  for (int ch = 1; ch <= 2; ++ch) {
    const kel_com_PixelFormat format = ch == 1 ? KEL_COM_PF_UINT8 : KEL_COM_PF_UINT88;
    for (double sigma : {0.8, 1.8}) {
      for (int w = 1; w <= 67; ++w) {
        for (int h : {1, 5, 10}) {
          kel_com_Image frame, view, dstFrame, dst;
          ASSERT_TRUE(kel_test::randomFrameView(&frame, &view, &ctx_, format, w, h, 1, 1, 3, 2, rng));
          ASSERT_TRUE(kel_test::randomFrameView(&dstFrame, &dst, &ctx_, format, w, h, 2, 1, 3, 2, rng));
          std::vector<uint8_t> want,
              around(dstFrame.plane[0], dstFrame.plane[0] + static_cast<size_t>(dstFrame.stride[0]) * (h + 2));
          referenceBlur(&view, ch, sigma, &want);
          auto blur = ch == 1 ? kel_vc_ImageOps_gaussBlur7 : kel_vc_ImageOps_gaussBlur7Uint88;
          ASSERT_EQ(blur(nullptr, &ctx_, &dst, &view, sigma), KEL_COM_OK);
          ASSERT_EQ(blur(nullptr, &ctx_, &view, &view, sigma), KEL_COM_OK);  // in place
          for (int y = 0; y < h; ++y) {
            ASSERT_EQ(memcmp(dst.plane[0] + y * dst.stride[0], &want[y * w * ch], w * ch), 0)
                << "channels " << ch << " sigma " << sigma << " " << w << "x" << h << " row " << y;
            ASSERT_EQ(memcmp(view.plane[0] + y * view.stride[0], &want[y * w * ch], w * ch), 0)
                << "in place, channels " << ch << " sigma " << sigma << " " << w << "x" << h << " row " << y;
            // Nothing outside the destination view moves.
            memcpy(&around[(y + 1) * dstFrame.stride[0] + 2 * ch], &want[y * w * ch], w * ch);
          }
          ASSERT_EQ(memcmp(dstFrame.plane[0], around.data(), around.size()), 0);
          for (kel_com_Image* img : {&dst, &view, &dstFrame, &frame}) kel_com_Image_destroy(img);
        }
      }
    }
  }
}

// The five-tap row against its definition (edges replicated, the low 16 bits
// of the rounded Q10 sum): the sharpening blurs' symmetric taps, an identity,
// symmetric taps large enough to wrap, and lopsided taps.
TEST_P(EngineGaussSimd, FiveTapRowMatchesItsDefinition) {
  std::mt19937 rng(55);
  const int16_t taps[][5] = {
      {2979, 7571, 11668, 7571, 2979}, {0, 0, 1024, 0, 0}, {32767, -32768, 32767, -32768, 32767}, {100, 900, 5000, 300, 20}};
  for (const auto& t : taps) {
    for (int n = 7; n <= 70; ++n) {
      std::vector<uint8_t> in(n + 1);
      kel_test::randomBytes(rng, in.data(), in.size());
      const uint8_t* row = in.data() + 1;  // unaligned
      std::vector<int16_t> got(n + 4, 0x5A5A);
      ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussRow5(got.data(), row, n, t + 2));
      for (int x = 0; x < n; ++x) {
        int32_t s = 0;
        for (int k = -2; k <= 2; ++k) s += t[k + 2] * row[x + k < 0 ? 0 : (x + k >= n ? n - 1 : x + k)];
        ASSERT_EQ(static_cast<int16_t>((s + 512) >> 10), got[x]) << "taps " << t[0] << " n " << n << " x " << x;
      }
      for (int x = n; x < n + 4; ++x) ASSERT_EQ(0x5A5A, got[x]) << "written past the row";
    }
  }
}

}  // namespace
