// YUV tone and colour tables: copy mode, gamma curves against std::pow, the
// levels of a ramp at chosen percentiles, the luma ratio on chroma, odd 4:2:0
// heights with canary rows below the image, refusals and failed allocations.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <cmath>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/tone.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_gauss_test::Img;

kel_com_ToneParams params(int yP, int gammaP, uint32_t yGain = 32768, uint32_t uGain = 32768, uint32_t vGain = 32768,
                          uint8_t black = 0, uint8_t white = 100) {
  kel_com_ToneParams p = {yP, 100, 100, gammaP, yGain, uGain, vGain, black, white};
  return p;
}

using ToneTest = kel_test::OpsTest;

TEST_F(ToneTest, CopyModeIsExactWhateverTheGains) {
  kel_test::Pool pool(&ctx_, 2, 4);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_VUYY, KEL_COM_PF_YUV420_PLANAR,
                                KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Img src(30, 11, f), dst(30, 11, f);
    src.randomize(f);
    const kel_com_ToneParams p = params(100, 0, 50000, 10000, 70000);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_adjustTone(&ops_, &dst.img, &src.img, &p));
    for (int plane = 0; plane < 3; ++plane) {
      if (src.img.plane[plane] == nullptr) continue;
      EXPECT_EQ(src.bytes(plane), dst.bytes(plane)) << "format " << f << " plane " << plane;
    }
  }
}

// Every luma value once: the curve read off the output against std::pow.
TEST_F(ToneTest, GammaCurvesFollowPow) {
  for (int gamma : {50, 100, 200}) {
    Img src(256, 2, KEL_COM_PF_YUV420_SEMIPLANAR), dst(256, 2, KEL_COM_PF_YUV420_SEMIPLANAR);
    src.randomize(1);
    for (int x = 0; x < 256; ++x) src.row(0)[x] = src.row(1)[x] = (uint8_t)x;
    const kel_com_ToneParams p = params(100, gamma);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_adjustTone(&ops_, &dst.img, &src.img, &p));
    int worst = 0;
    for (int x = 0; x < 256; ++x)
      worst = std::max(worst, std::abs(dst.row(0)[x] - (int)std::lround(std::pow(x / 255.0, 100.0 / gamma) * 255)));
    EXPECT_LE(worst, 1) << "gamma " << gamma;
  }
}

// A ramp holding every value ten times: with 5 % black and 95 % white clips
// the black point is the last value whose running count stays below 128
// pixels (11) and the white point the first reaching 2432 (243).
TEST_F(ToneTest, RampLevelsAtThePercentiles) {
  Img src(256, 10, KEL_COM_PF_YUV422_YUYV), dst(256, 10, KEL_COM_PF_YUV422_YUYV);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 256; ++x) src.row(y)[2 * x] = (uint8_t)x, src.row(y)[2 * x + 1] = 128;
  const kel_com_ToneParams p = params(100, 100, 32768, 32768, 32768, 5, 95);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_adjustTone(&ops_, &dst.img, &src.img, &p));
  const int lo = 11, hi = 243;
  for (int x = 0; x < 256; ++x) {
    const int want = x <= lo ? 0 : x >= hi ? 255 : (int)std::lround((x - lo) * 255.0 / (hi - lo));
    ASSERT_NEAR(want, dst.row(3)[2 * x], 1) << "luma " << x;
  }
  EXPECT_EQ(0, dst.row(0)[2 * lo]);
  EXPECT_LT(0, dst.row(0)[2 * (lo + 1)]);
  EXPECT_EQ(255, dst.row(0)[2 * hi]);
  EXPECT_GT(255, dst.row(0)[2 * (hi - 1)]);
}

// Full mode with unit gains: luma kept, chroma kept except over black luma,
// where the ratio of new to old luma is 0 and the chroma turns neutral.
TEST_F(ToneTest, ChromaFollowsTheLumaRatio) {
  Img src(16, 4, KEL_COM_PF_YUV422_UYVY), dst(16, 4, KEL_COM_PF_YUV422_UYVY);
  src.randomize(4);
  for (int y = 0; y < 4; ++y) src.row(y)[1] = 0;  // Y0 of the first macro-pixel
  const kel_com_ToneParams p = params(101, 0);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_adjustTone(&ops_, &dst.img, &src.img, &p));
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 8; ++i) {
      const uint8_t* s = src.row(y) + 4 * i;
      const uint8_t* d = dst.row(y) + 4 * i;
      EXPECT_EQ(s[1], d[1]);
      EXPECT_EQ(s[3], d[3]);
      EXPECT_EQ(i == 0 ? 128 : s[0], d[0]) << "U " << i;
      EXPECT_EQ(i == 0 ? 128 : s[2], d[2]) << "V " << i;
    }
}

// An odd height writes its last luma row and that row's chroma row, and
// nothing below: the destination is a view over a taller image.
TEST_F(ToneTest, OddHeightsWriteEveryRowAndNothingBelow) {
  kel_test::Pool pool(&ctx_, 2, 4);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_YUV420_SEMIPLANAR})
    for (int h : {1, 3, 7})
      for (int full = 0; full < 2; ++full) {
        SCOPED_TRACE(testing::Message() << "format " << f << " height " << h << (full ? " full" : " copy"));
        Img src(14, h, f), canvas(14, h + 3, f);
        src.randomize(h);
        memset(canvas.img.plane[0], 0xA5, (size_t)canvas.img.stride[0] * (h + 3));
        for (int p = 1; p < 3; ++p)
          if (canvas.img.plane[p]) memset(canvas.img.plane[p], 0xA5, (size_t)canvas.img.stride[p] * ((h + 4) / 2));
        kel_com_Image view;
        kel_com_Image_init(&view, nullptr);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &canvas.img, 0, 0, 14, h));
        // Luma 100 and more everywhere, gain 2: every written byte changes.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < 14; ++x) src.row(y)[x] = (uint8_t)(100 + x);
        const kel_com_ToneParams p = params(full ? 120 : 100, 0, full ? 40000 : 32768);
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_adjustTone(&ops_, &view, &src.img, &p));
        for (int y = 0; y < h + 3; ++y)
          for (int x = 0; x < 14; ++x) {
            if (y >= h) {
              ASSERT_EQ(0xA5, canvas.row(y)[x]) << "below, row " << y;
            } else {
              const int want = full ? std::min(255, (40000 * src.row(y)[x] + 16384) >> 15) : src.row(y)[x];
              ASSERT_EQ(want, canvas.row(y)[x]) << "row " << y;
            }
          }
        const int chromaRows = (h + 1) / 2;
        for (int pl = 1; pl < 3; ++pl) {
          if (!canvas.img.plane[pl]) continue;
          const int bytes = f == KEL_COM_PF_YUV420_PLANAR ? 7 : 14;
          for (int x = 0; x < bytes; ++x) {
            ASSERT_EQ(0xA5, canvas.row(chromaRows, pl)[x]) << "chroma below";
            if (!full) {
              ASSERT_EQ(src.row(chromaRows - 1, pl)[x], canvas.row(chromaRows - 1, pl)[x]) << "last chroma";
            } else {
              ASSERT_NE(0xA5, canvas.row(chromaRows - 1, pl)[x]) << "last chroma written";
            }
          }
        }
        kel_com_Image_destroy(&view);
      }
}

TEST_F(ToneTest, RefusalsAndFailuresLeaveTheDestination) {
  Img src(20, 8, KEL_COM_PF_YUV420_SEMIPLANAR), dst(20, 8, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img other(20, 8, KEL_COM_PF_YVU420_SEMIPLANAR), wide(22, 8, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.randomize(2);
  memset(dst.img.plane[0], 1, (size_t)dst.img.stride[0] * 8);
  const std::vector<uint8_t> before = dst.bytes();
  const kel_com_ToneParams p = params(100, 80, 32768, 32768, 32768, 3, 97);
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV422_PLANAR, KEL_COM_PF_YUV422_SEMIPLANAR, KEL_COM_PF_YVU422_SEMIPLANAR,
                                KEL_COM_PF_RGB888}) {
    Img bad(20, 8, f);
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_adjustTone(&ops_, &bad.img, &bad.img, &p)) << f;
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_adjustTone(&ops_, &other.img, &src.img, &p));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_adjustTone(&ops_, &wide.img, &src.img, &p));
  for (int n = 1;; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st = kel_com_ImageOps_adjustTone(&ops_, &dst.img, &src.img, &p);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) break;
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "allocation " << n;
    EXPECT_EQ(before, dst.bytes()) << "allocation " << n;
    ASSERT_LT(n, 20);
  }
}

}  // namespace
