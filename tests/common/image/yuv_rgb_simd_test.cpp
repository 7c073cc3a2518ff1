// kel-test-labels: simd
// The vector 4:2:0 -> RGB rows against the C rows on every instruction set
// this machine runs: each packed layout, both chroma orders, widths 1 to 67,
// row pairs and a last odd row, strided and unaligned buffers; and the whole
// conversion of a strided view.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/image/convert.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/yuv_rgb_rows.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_com_image::RgbLayoutId;
using kel_test::GuardedRows;

constexpr int kBpp[kel_com_image::kRgbLayoutCount] = {3, 3, 4, 4, 4};

class YuvRgbSimd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(YuvRgbSimd);

TEST_P(YuvRgbSimd, RowsMatchTheCRows) {
  std::mt19937 rng(29);
  for (int layout = 0; layout < kel_com_image::kRgbLayoutCount; ++layout) {
    const RgbLayoutId L = static_cast<RgbLayoutId>(layout);
    for (int vu = 0; vu < 2; ++vu) {
      for (int w = 1; w <= 67; ++w) {
        for (int two = 0; two < 2; ++two) {
          // Luma and destination rows padded by a few bytes, chroma as wide
          // as the luma rounded up to whole pairs.
          GuardedRows luma(2, w + 3), chroma(1, (w + 1) & ~1);
          kel_test::randomBytes(rng, luma.data(), luma.bytes());
          kel_test::randomBytes(rng, chroma.data(), chroma.bytes());
          const int32_t dstride = w * kBpp[layout] + 5;
          GuardedRows got(2, dstride), want(2, dstride);
          kel_com_image::yuv420spToRgbRows(L, vu != 0, chroma.data(), luma.row(0), two ? luma.row(1) : nullptr,
                                           got.row(0), two ? got.row(1) : nullptr, w);
          kel_com_image::yuv420spToRgbRowsC(L, vu != 0, chroma.data(), luma.row(0), two ? luma.row(1) : nullptr,
                                            want.row(0), two ? want.row(1) : nullptr, 0, w);
          ASSERT_EQ(got.all(), want.all())
              << "layout " << layout << " vu " << vu << " width " << w << " rows " << (two ? 2 : 1);
          ASSERT_TRUE(got.guardIntact());
        }
      }
    }
  }
}

// The saturating corners: every (U, V) pair with luma 0 and 255 around it,
// where the offsets push hardest past both ends of a byte.
TEST_P(YuvRgbSimd, ExtremeChromaClampsLikeTheCRows) {
  const int w = 2 * 256;
  std::vector<uint8_t> chroma(w), y0(w), y1(w), got(2 * w * 3), want(2 * w * 3);
  for (int u = 0; u < 256; u += 1) {
    for (int v = 0; v < 256; ++v) {
      chroma[2 * v] = static_cast<uint8_t>(u);
      chroma[2 * v + 1] = static_cast<uint8_t>(v);
      y0[2 * v] = 0, y0[2 * v + 1] = 255, y1[2 * v] = 255, y1[2 * v + 1] = static_cast<uint8_t>(v);
    }
    kel_com_image::yuv420spToRgbRows(kel_com_image::kRgbRgb888, false, chroma.data(), y0.data(), y1.data(), got.data(),
                                     got.data() + w * 3, w);
    kel_com_image::yuv420spToRgbRowsC(kel_com_image::kRgbRgb888, false, chroma.data(), y0.data(), y1.data(),
                                      want.data(), want.data() + w * 3, 0, w);
    ASSERT_EQ(got, want) << "u " << u;
  }
}

// A view into a larger frame (padded strides on both sides, odd height) goes
// through the conversion's bands and lands where the C rows put it.
TEST_P(YuvRgbSimd, ConvertOfAStridedViewMatchesTheCRows) {
  std::mt19937 rng(7);
  for (int w : {1, 17, 63, 66, 67, 130}) {
    for (int h : {1, 3, 9}) {
      kel_com_Image frame, view, dst;
      ASSERT_TRUE(
          kel_test::randomFrameView(&frame, &view, &ctx_, KEL_COM_PF_YVU420_SEMIPLANAR, w, h, 2, 2, 10, 4, rng));
      kel_com_Image_init(&dst, &ctx_);
      ASSERT_EQ(kel_com_Image_create(&dst, w, h, nullptr, KEL_COM_PF_RGB888), KEL_COM_OK);
      ASSERT_EQ(kel_com_ImageOps_convert(&ops_, &dst, &view), KEL_COM_OK);
      std::vector<uint8_t> want(static_cast<size_t>(w) * 3 * 2);
      for (int r = 0; r < h; r += 2) {
        const bool two = r + 1 < h;
        kel_com_image::yuv420spToRgbRowsC(kel_com_image::kRgbRgb888, true, view.plane[1] + (r / 2) * view.stride[1],
                                          view.plane[0] + r * view.stride[0],
                                          two ? view.plane[0] + (r + 1) * view.stride[0] : nullptr, want.data(),
                                          want.data() + w * 3, 0, w);
        for (int k = 0; k < (two ? 2 : 1); ++k)
          ASSERT_EQ(memcmp(dst.plane[0] + (r + k) * dst.stride[0], want.data() + k * w * 3, w * 3), 0)
              << "width " << w << " height " << h << " row " << r + k;
      }
      kel_com_Image_destroy(&dst);
      kel_com_Image_destroy(&view);
      kel_com_Image_destroy(&frame);
    }
  }
}

}  // namespace
