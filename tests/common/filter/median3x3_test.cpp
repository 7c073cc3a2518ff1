// The 3x3 median filter: every format key against a plain median of the
// replicated window (std::nth_element), in place and out of place; bands on
// pools of several sizes and the call without ops against the single-thread
// bytes; worked windows of each sample type, the float NaN rules of both
// column classes included; the grey-output band jobs claimed in any order and
// with empty bands; the statuses of the checks; scratch failures.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/median3x3.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/filter3x3_checks.h"
#include "tests/common/filter/median3x3_testing.h"
#include "tests/support/float_specials.h"
#include "tests/support/pools.h"

namespace {

using kel_max_test::allCases;
using kel_max_test::LayoutCase;
using kel_max_test::outsideUntouched;
using kel_max_test::TestImage;
using kel_median_test::medianMismatches;

using kel_median_test::caseNamed;

uint32_t bitsOf(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return u;
}

class Median3x3Test : public kel_median_test::FilterFixture {};

TEST_F(Median3x3Test, EveryKeyMatchesReplicatedWindowMedian) {
  kel_median_test::expectEveryKeyMatches(kel_com_ImageOps_median3x3, false, &ops_);
}

// One case per slot (and the planar luma): bands on pools whose parallelism
// is 2, 3, 7, 64, a scheduler-backed pool and more bands than a pool has
// threads give the bytes of the single-thread run and of the call without
// ops; 255 rows run inline, 256 and 300 in bands. Where both cases are
// served, in place equals out of place.
TEST_F(Median3x3Test, BandsAndNoOpsGiveTheSingleThreadBytes) {
  kel_median_test::expectBandsGiveSingleThreadBytes(kel_com_ImageOps_median3x3, false, &ctx_);
}

// The grey-output band jobs under both names, and others.
TEST_F(Median3x3Test, BandJobsInAnyOrderAndEmptyBands) {
  kel_median_test::expectBandJobsInAnyOrder(
      {{"UINT8<-YUV422_YUYV", kel_com_BandJob_median3x3Uint8FromYuv422Yuyv},
       {"UINT8<-YUV422_UYVY", kel_com_BandJob_median3x3Uint8FromYuv422Uyvy},
       {"UINT8<-YUV444_YVU", kel_com_BandJob_median3x3Uint8FromYuv444Yuv},
       {"UINT8<-YUV444_VYU", kel_com_BandJob_median3x3Uint8FromYuv444Uyv},
       {"UINT8<-YUV444_VUY", kel_com_BandJob_median3x3Uint8FromYuv444Uvy},
       {"UINT8<-YUV422_YUYV", kel_com_ImageOps_median3x3YuyvToUint8Band},
       {"FLOAT", kel_com_ImageOps_median3x3FloatBand},
       {"RGB888", kel_com_ImageOps_median3x3Rgb888Band}},
      kel_com_ImageOps_median3x3Uint16BandInPlace, false, &ctx_);
}

// The RGB888 row walk by itself over a band of a larger image.
TEST_F(Median3x3Test, Rgb888RowWalk) {
  const LayoutCase& c = caseNamed("RGB888");
  const int w = 9, h = 8, s = 2, e = 6;
  std::mt19937 rng(9);
  TestImage img(w, h, c.srcFormat, 3 * w, 0), orig(w, h, c.srcFormat, 3 * w, 0), want(w, h, c.srcFormat, 3 * w, 0);
  kel_max_test::fillRandom(&img, c, 3 * w, &rng);
  orig.pixels = img.pixels;
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(nullptr, &want.img, &orig.img));
  kel_com_Image held, ring;
  kel_com_Image_init(&held, &ctx_);
  kel_com_Image_init(&ring, &ctx_);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&held, w, 2, nullptr, KEL_COM_PF_RGB888));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&ring, w, 3, nullptr, KEL_COM_PF_RGB888));
  kel_com_ImageOps_median3x3Rgb888Rows(&img.img, &held, &ring, s, e);
  EXPECT_EQ(0, memcmp(held.plane[0], want.row(s), 3 * w));
  EXPECT_EQ(0, memcmp(held.plane[0] + held.stride[0], want.row(e - 1), 3 * w));
  for (int r = 0; r < h; ++r)
    EXPECT_EQ(0, memcmp(img.row(r), (r > s && r < e - 1 ? want : orig).row(r), 3 * w)) << r;
  kel_com_Image_destroy(&held);
  kel_com_Image_destroy(&ring);
}

// Windows of nine samples at the centre of a 3x3 image, each type's order.
TEST_F(Median3x3Test, WorkedWindows) {
  struct Case {
    const char* why;
    int format;
    std::vector<uint32_t> in;
    uint32_t centre;
  } cases[] = {
      {"0 to 8 shuffled", KEL_COM_PF_UINT8, {7, 2, 5, 0, 8, 3, 6, 1, 4}, 4},
      {"eight 255 and a 0", KEL_COM_PF_UINT8, {255, 255, 255, 255, 0, 255, 255, 255, 255}, 255},
      {"five 0 and four 255", KEL_COM_PF_UINT8, {0, 255, 0, 255, 0, 255, 0, 255, 0}, 0},
      {"unsigned bytes", KEL_COM_PF_UINT8, {200, 200, 200, 10, 10, 10, 10, 130, 130}, 130},
      {"unsigned 16-bit", KEL_COM_PF_UINT16, {32767, 32768, 32767, 32768, 1, 32768, 32767, 32768, 32767}, 32767},
      {"signed 32-bit", KEL_COM_PF_INT32,
       {0xFFFFFFFBu, 3, 0xFFFFFFFBu, 3, 0, 3, 0xFFFFFFFBu, 3, 0xFFFFFFFBu}, 0},
      {"floats 1 to 9", KEL_COM_PF_FLOAT,
       {bitsOf(9), bitsOf(1), bitsOf(8), bitsOf(2), bitsOf(7), bitsOf(3), bitsOf(6), bitsOf(4), bitsOf(5)},
       bitsOf(5)},
  };
  for (const Case& c : cases) {
    const int bytes = c.format == KEL_COM_PF_UINT8 ? 1 : c.format == KEL_COM_PF_UINT16 ? 2 : 4;
    for (bool inPlace : {false, true}) {
      TestImage src(3, 3, c.format, 3 * bytes, 0), dst(3, 3, c.format, 3 * bytes, 0);
      for (int i = 0; i < 9; ++i) memcpy(src.pixels.data() + i * bytes, &c.in[i], bytes);
      TestImage& out = inPlace ? src : dst;
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(&ops_, &out.img, &src.img)) << c.why;
      uint32_t got = 0;
      memcpy(&got, out.pixels.data() + 4 * bytes, bytes);
      EXPECT_EQ(c.centre, got) << c.why << (inPlace ? " in place" : "");
    }
  }

  // RGB888: each channel on its own gives a colour none of the pixels has.
  TestImage rgb(3, 3, KEL_COM_PF_RGB888, 9, 0);
  for (int i = 0; i < 9; ++i) {
    rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = 0;
    rgb.pixels[3 * i + i / 3] = 255;
  }
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(&ops_, &rgb.img, &rgb.img));
  EXPECT_EQ(0, rgb.row(1)[3] | rgb.row(1)[4] | rgb.row(1)[5]);
}

// Packed 4:2:2 in place: luma filtered, chroma bytes as they were.
TEST_F(Median3x3Test, PackedLumaWorkedImage) {
  const uint8_t before[24] = {10, 1, 20, 2, 30, 3, 40, 4, 50, 5, 60, 6, 70, 7, 80, 8, 90, 9, 100, 10, 110, 11, 120, 12};
  const uint8_t after[24] = {20, 1, 30, 2, 40, 3, 40, 4, 50, 5, 60, 6, 70, 7, 80, 8, 90, 9, 90, 10, 100, 11, 110, 12};
  for (int format : {KEL_COM_PF_YUV422_YUYV, KEL_COM_PF_YUV422_YVYU}) {
    TestImage img(4, 3, format, 8, 0);
    memcpy(img.pixels.data(), before, 24);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(&ops_, &img.img, &img.img));
    EXPECT_EQ(0, memcmp(after, img.pixels.data(), 24)) << format;
  }
  // The same luma at the odd bytes of UYVY.
  for (int format : {KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_YUV422_VYUY}) {
    TestImage img(4, 3, format, 8, 0);
    for (int i = 0; i < 24; i += 2) {
      img.pixels[i] = before[i + 1];
      img.pixels[i + 1] = before[i];
    }
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(&ops_, &img.img, &img.img));
    for (int i = 0; i < 24; i += 2) {
      EXPECT_EQ(after[i], img.pixels[i + 1]) << i;
      EXPECT_EQ(before[i + 1], img.pixels[i]) << i;
    }
  }
}

// Floats: the value 1 to 9 in reading order with the one at position p a
// NaN; the scalar columns (width 3) hand on whichever operand the compares
// select, a NaN's bits as they are, the vector columns (column 1 of width 6)
// give the NaN quietened. NaNs of every kind, signalling ones of both signs
// included.
TEST_F(Median3x3Test, FloatNanInEitherColumnClass) {
  for (size_t k = 0; k < kel_test::kNanKinds; ++k) {
    const uint32_t nan = kel_test::nanKind(k), quiet = kel_test::quietedBits(nan);
    SCOPED_TRACE(testing::Message() << "NaN 0x" << std::hex << nan);
    const uint32_t scalarWant[9] = {bitsOf(5), bitsOf(5), bitsOf(6), bitsOf(5), bitsOf(6),
                                    bitsOf(8), bitsOf(5), bitsOf(5), nan};
    for (int w : {3, 6})
      for (int p = 0; p < 9; ++p)
        for (bool ones : {false, true}) {
          TestImage img(w, 3, KEL_COM_PF_FLOAT, 4 * w, 0);
          for (int r = 0; r < 3; ++r)
            for (int x = 0; x < w; ++x) {
              const int at = 3 * r + x;
              const float number = ones ? 1.0f : x < 3 ? static_cast<float>(at + 1) : 0.0f;
              const uint32_t v = x < 3 && at == p ? nan : bitsOf(number);
              memcpy(img.row(r) + 4 * x, &v, 4);
            }
          ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(&ops_, &img.img, &img.img));
          uint32_t got;
          memcpy(&got, img.row(1) + 4, 4);
          const uint32_t want = w == 6 ? quiet : ones ? (p == 8 ? nan : bitsOf(1.0f)) : scalarWant[p];
          EXPECT_EQ(want, got) << std::hex << "w " << w << " p " << p << (ones ? " ones" : "");
        }

    // Three rows of 1.0 with a NaN at row 2, column 2.
    for (int w : {5, 6}) {
      TestImage img(w, 3, KEL_COM_PF_FLOAT, 4 * w, 0);
      for (int r = 0; r < 3; ++r)
        for (int x = 0; x < w; ++x) {
          const uint32_t v = r == 2 && x == 2 ? nan : bitsOf(1.0f);
          memcpy(img.row(r) + 4 * x, &v, 4);
        }
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_median3x3(nullptr, &img.img, &img.img));
      for (int r = 0; r < 3; ++r)
        for (int x = 0; x < w; ++x) {
          uint32_t got;
          memcpy(&got, img.row(r) + 4 * x, 4);
          const bool nanWanted = r > 0 && (w == 5 ? x == 1 : x >= 1 && x <= 3);
          EXPECT_EQ(nanWanted ? (w == 5 ? nan : quiet) : bitsOf(1.0f), got)
              << std::hex << "w " << w << " at " << r << "," << x;
        }
    }
  }
}

// The checks, in order, and the pairs the filter does not serve.
TEST_F(Median3x3Test, ChecksAndUnservedPairs) {
  kel_filter_test::expectChecksAndUnservedPairs(kel_com_ImageOps_median3x3, &ops_);
  kel_filter_test::expectChecksAndUnservedPairs(kel_com_ImageOps_median3x3, nullptr);

  // A UINT8 record over the luma plane of a semi-planar image, with the
  // image as source, is an in-place call of a key served out of place only.
  kel_com_Image yuv, luma;
  kel_com_Image_init(&yuv, &ctx_);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&yuv, 6, 4, nullptr, KEL_COM_PF_YUV420_SEMIPLANAR));
  luma = yuv;
  luma.external = 1;
  luma.format = KEL_COM_PF_UINT8;
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_median3x3(&ops_, &luma, &yuv));
  kel_com_Image_destroy(&yuv);
}

TEST_F(Median3x3Test, FailedAllocationLeavesImageUnchanged) {
  kel_filter_test::expectFailedAllocationLeavesImageUnchanged(kel_com_ImageOps_median3x3, &ops_, &ctx_);
}

}  // namespace
