// The 3x3 minimum filter's own cases: its worked examples of each sample type
// (float NaN and zero-sign rules included), an opening of a mask, and the
// in-place band jobs of the luma-to-UINT8 layouts, which the operation never
// picks but the layout workers run when given a UINT8 record over the packed
// pixels. What it shares with the maximum is tested with it (max3x3_test).
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/filter/min3x3.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/max3x3_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_max_test::LayoutCase;
using kel_max_test::TestImage;

class Min3x3Test : public kel_test::OpsTest {};

uint32_t bitsOf(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return u;
}

// Worked rows of each sample type, one row unless said otherwise; floats as
// bit patterns, so NaN payloads and zero signs count. Columns 1 to 4 of a row
// 6 wide are the float filter's vector columns; a row 5 wide has none.
TEST_F(Min3x3Test, WorkedExamples) {
  const uint32_t qnan = 0x7FC00123u, snan = 0x7F800001u, nsnan = 0xFF8DB01Fu, pz = 0x00000000u, nz = 0x80000000u;
  const uint32_t one = bitsOf(1), two = bitsOf(2), three = bitsOf(3);
  const kel_max_test::WorkedCase cases[] = {
      {"8-bit triple", KEL_COM_PF_UINT8, 3, 1, {5, 1, 9}, {1, 1, 1}},
      {"8-bit pair", KEL_COM_PF_UINT8, 2, 1, {10, 20}, {10, 10}},
      {"8-bit interior dark sample makes a 3x3 block", KEL_COM_PF_UINT8, 5, 5,
       {90, 90, 90, 90, 90,  //
        90, 90, 90, 90, 90,  //
        90, 90, 3, 90, 90,   //
        90, 90, 90, 90, 90,  //
        90, 90, 90, 90, 90},
       {90, 90, 90, 90, 90,  //
        90, 3, 3, 3, 90,     //
        90, 3, 3, 3, 90,     //
        90, 3, 3, 3, 90,     //
        90, 90, 90, 90, 90}},
      {"8-bit unsigned", KEL_COM_PF_UINT8, 2, 1, {0x7F, 0x80}, {0x7F, 0x7F}},
      {"16-bit unsigned", KEL_COM_PF_UINT16, 3, 1, {0xFFFF, 0x8000, 0x7FFF}, {0x8000, 0x7FFF, 0x7FFF}},
      {"32-bit signed", KEL_COM_PF_INT32, 3, 1, {0xFFFFFFFFu, 1, 0x80000000u}, {0xFFFFFFFFu, 0x80000000u, 0x80000000u}},
      {"32-bit extremes", KEL_COM_PF_INT32, 2, 1, {0x7FFFFFFFu, 0x80000000u}, {0x80000000u, 0x80000000u}},
      {"NaN left drops out", KEL_COM_PF_FLOAT, 3, 1, {qnan, one, two}, {one, one, one}},
      {"NaN centre", KEL_COM_PF_FLOAT, 3, 1, {one, qnan, two}, {qnan, two, two}},
      {"lane columns at width 6", KEL_COM_PF_FLOAT, 6, 1, {0, 0, qnan, 0, 0, 0}, {0, qnan, qnan, qnan, 0, 0}},
      {"lanes quieten a signalling NaN", KEL_COM_PF_FLOAT, 6, 1, {0, 0, snan, 0, 0, 0},
       {0, snan | 0x00400000u, snan | 0x00400000u, snan | 0x00400000u, 0, 0}},
      {"single columns keep a signalling NaN", KEL_COM_PF_FLOAT, 3, 1, {one, snan, two}, {snan, two, two}},
      {"lanes quieten a negative signalling NaN", KEL_COM_PF_FLOAT, 6, 1, {0, 0, nsnan, 0, 0, 0},
       {0, nsnan | 0x00400000u, nsnan | 0x00400000u, nsnan | 0x00400000u, 0, 0}},
      {"single columns keep a negative signalling NaN", KEL_COM_PF_FLOAT, 3, 1, {one, nsnan, two}, {nsnan, two, two}},
      {"zero signs, single", KEL_COM_PF_FLOAT, 5, 1, {pz, nz, pz, pz, pz}, {pz, pz, nz, pz, pz}},
      {"zero signs, lanes", KEL_COM_PF_FLOAT, 6, 1, {pz, nz, pz, pz, pz, pz}, {pz, nz, nz, pz, pz, pz}},
      {"width 2 NaN right", KEL_COM_PF_FLOAT, 2, 1, {three, qnan}, {qnan, qnan}},
      {"width 2 NaN left", KEL_COM_PF_FLOAT, 2, 1, {qnan, three}, {three, three}},
      {"NaN drops the rows above it", KEL_COM_PF_FLOAT, 2, 3,
       {bitsOf(-9), bitsOf(-9), one, qnan, two, two}, {qnan, qnan, two, two, two, two}},
  };
  for (const kel_max_test::WorkedCase& c : cases)
    for (bool inPlace : {false, true})
      EXPECT_EQ(c.out, kel_max_test::runWorked(kel_com_ImageOps_min3x3, &ops_, c, inPlace)) << c.why << (inPlace ? " in place" : "");
}

// The opening that seam refinement makes of a mask, in place: the minimum and
// then the maximum remove an isolated bright sample and keep a bright 3x3
// block; a constant image stays as it is, banded or not.
TEST_F(Min3x3Test, OpeningOfAMask) {
  kel_test::Pool pool(&ctx_, 3, 8);
  for (kel_com_ThreadPool* p : {static_cast<kel_com_ThreadPool*>(nullptr), &pool.p}) {
    kel_com_ImageOps_setThreadPool(&ops_, p);
    const int w = 12, h = 300;
    TestImage mask(w, h, KEL_COM_PF_UINT8, w, 1);
    for (int r = 0; r < h; ++r) memset(mask.row(r), 0, w);
    mask.row(2)[2] = 255;  // isolated
    for (int r = 150; r < 153; ++r) memset(mask.row(r) + 6, 255, 3);
    std::vector<uint8_t> want(mask.pixels);
    want[2 * (w + 1) + 2] = 0;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3(&ops_, &mask.img, &mask.img));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_max3x3(&ops_, &mask.img, &mask.img));
    EXPECT_EQ(want, mask.pixels) << (p ? "banded" : "");

    TestImage flat(w, h, KEL_COM_PF_UINT8, w, 0), out(w, h, KEL_COM_PF_UINT8, w, 0);
    std::fill(flat.pixels.begin(), flat.pixels.end(), 77);
    const std::vector<uint8_t> before = flat.pixels;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3(&ops_, &out.img, &flat.img));
    EXPECT_EQ(before, out.pixels);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3(&ops_, &flat.img, &flat.img));
    EXPECT_EQ(before, flat.pixels);
  }
}

// The five luma-to-UINT8 layouts, each with both orders of its chroma.
struct LumaLayout {
  const char* name;
  int srcFormat;
  kel_com_Status (*worker)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
  kel_com_PoolJobFn bandInPlace;
};
const LumaLayout kLuma[] = {
    {"YUYV", KEL_COM_PF_YUV422_YUYV, kel_com_ImageOps_min3x3Uint8FromYuyv, kel_com_ImageOps_min3x3Uint8FromYuyvBandInPlace},
    {"YVYU", KEL_COM_PF_YUV422_YVYU, kel_com_ImageOps_min3x3Uint8FromYuyv, kel_com_ImageOps_min3x3Uint8FromYuyvBandInPlace},
    {"UYVY", KEL_COM_PF_YUV422_UYVY, kel_com_ImageOps_min3x3Uint8FromUyvy, kel_com_ImageOps_min3x3Uint8FromUyvyBandInPlace},
    {"VYUY", KEL_COM_PF_YUV422_VYUY, kel_com_ImageOps_min3x3Uint8FromUyvy, kel_com_ImageOps_min3x3Uint8FromUyvyBandInPlace},
    {"YUV", KEL_COM_PF_YUV444_YUV, kel_com_ImageOps_min3x3Uint8FromYuv444Yuv,
     kel_com_ImageOps_min3x3Uint8FromYuv444YuvBandInPlace},
    {"YVU", KEL_COM_PF_YUV444_YVU, kel_com_ImageOps_min3x3Uint8FromYuv444Yuv,
     kel_com_ImageOps_min3x3Uint8FromYuv444YuvBandInPlace},
    {"UYV", KEL_COM_PF_YUV444_UYV, kel_com_ImageOps_min3x3Uint8FromYuv444Uyv,
     kel_com_ImageOps_min3x3Uint8FromYuv444UyvBandInPlace},
    {"VYU", KEL_COM_PF_YUV444_VYU, kel_com_ImageOps_min3x3Uint8FromYuv444Uyv,
     kel_com_ImageOps_min3x3Uint8FromYuv444UyvBandInPlace},
    {"UVY", KEL_COM_PF_YUV444_UVY, kel_com_ImageOps_min3x3Uint8FromYuv444Uvy,
     kel_com_ImageOps_min3x3Uint8FromYuv444UvyBandInPlace},
    {"VUY", KEL_COM_PF_YUV444_VUY, kel_com_ImageOps_min3x3Uint8FromYuv444Uvy,
     kel_com_ImageOps_min3x3Uint8FromYuv444UvyBandInPlace},
};

const LayoutCase& caseOf(int srcFormat) {
  return *std::find_if(kel_max_test::allCases().begin(), kel_max_test::allCases().end(), [&](const LayoutCase& c) {
    return c.dstFormat == KEL_COM_PF_UINT8 && c.srcFormat == srcFormat;
  });
}

// A UINT8 record over the packed pixels of src, with its stride: the luma
// layouts' in-place case.
kel_com_Image lumaOver(const TestImage& src) {
  kel_com_Image dst = src.img;
  dst.format = KEL_COM_PF_UINT8;
  return dst;
}

// In place, each row's first w bytes become the minimum of the luma of the
// unfiltered rows, the rest of the row keeps its packed bytes: on the calling
// thread, and in bands (two to three rows each, and one row each when the
// pool runs more jobs than there are rows).
TEST_F(Min3x3Test, LumaLayoutsInPlace) {
  kel_test::Pool p3(&ctx_, 3, 3), p128(&ctx_, 3, 128), p512(&ctx_, 3, 512);
  struct Run {
    kel_com_ThreadPool* pool;
    int w, h;
  } runs[] = {{nullptr, 1, 1}, {nullptr, 1, 4}, {nullptr, 2, 3}, {nullptr, 3, 1}, {nullptr, 18, 5},
              {nullptr, 35, 7}, {&p3.p, 19, 256}, {&p128.p, 2, 300}, {&p512.p, 17, 300}};
  uint32_t seed = 7;
  for (const LumaLayout& l : kLuma)
    for (const Run& run : runs) {
      const LayoutCase& c = caseOf(l.srcFormat);
      kel_com_ImageOps_setThreadPool(&ops_, run.pool);
      std::mt19937 rng(++seed);
      const int rowBytes = c.srcRowBytes(run.w);
      TestImage img(run.w, run.h, l.srcFormat, rowBytes, 2), before(run.w, run.h, l.srcFormat, rowBytes, 2),
          want(run.w, run.h, KEL_COM_PF_UINT8, run.w, 0);
      kel_max_test::fillRandom(&img, c, rowBytes, &rng);
      before.pixels = img.pixels;
      kel_com_Image dst = lumaOver(img);
      ASSERT_EQ(KEL_COM_OK, l.worker(&ops_, &dst, &img.img)) << l.name;
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3(&ops_, &want.img, &before.img)) << l.name;
      EXPECT_EQ(0, kel_max_test::countMismatches(c, want, before, true)) << l.name;
      int bad = 0;
      for (int r = 0; r < run.h; ++r) {
        bad += memcmp(img.row(r), want.row(r), run.w) != 0;
        bad += memcmp(img.row(r) + run.w, before.row(r) + run.w, img.img.stride[0] - run.w) != 0;
      }
      EXPECT_EQ(0, bad) << l.name << " " << run.w << "x" << run.h;
    }
}

// The in-place band job run band by band on this thread over a 2-wide UYVY
// image of 3 rows in 4 bands, (k * 3 + 2) / 4: [0, 1), [1, 2), [2, 2) and
// [2, 3). The one-row bands leave their result in held row 1 and held row 0
// untouched, the empty band touches neither, and no result reaches the image
// before the copy-back. A band whose held rows the scratch lacks fails with
// the view's status and writes nothing, not even its middle rows.
TEST_F(Min3x3Test, LumaBandJobsInPlace) {
  const int w = 2, h = 3, n = 4;
  TestImage img(w, h, KEL_COM_PF_YUV422_UYVY, 4, 0);
  const uint8_t packed[3][4] = {{128, 50, 128, 60}, {128, 70, 128, 200}, {128, 90, 128, 80}};
  for (int r = 0; r < h; ++r) memcpy(img.row(r), packed[r], 4);
  const std::vector<uint8_t> before = img.pixels;
  kel_com_Image dst = lumaOver(img);
  kel_com_Image held, ring;
  kel_com_Image_init(&held, &ctx_);
  kel_com_Image_init(&ring, &ctx_);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&held, w, 2 * n, nullptr, KEL_COM_PF_UINT8));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&ring, w, 3 * n, nullptr, KEL_COM_PF_YUV422_UYVY));
  memset(held.plane[0], 0xEE, static_cast<size_t>(2 * n) * held.stride[0]);

  kel_com_BandJob job;
  job.dst = &dst;
  job.src = nullptr;
  job.heldRows = &held;
  job.ringRows = &ring;
  job.bandCount = n;
  job.nextBand.store(0);
  kel_com_BandJob* ref = &job;
  for (int k = 0; k < n; ++k) EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3LumaBandInPlace(&ref));
  EXPECT_EQ(before, img.pixels);
  const uint8_t untouched[2] = {0xEE, 0xEE}, fifty[2] = {50, 50}, seventy[2] = {70, 70};
  const uint8_t* wantHeld[4][2] = {
      {untouched, fifty}, {untouched, fifty}, {untouched, untouched}, {untouched, seventy}};
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(0, memcmp(wantHeld[k][i], held.plane[0] + (2 * k + i) * held.stride[0], w)) << k << " " << i;

  // Two bands of three rows over six: band 1's held rows lie beyond a
  // scratch of two rows.
  TestImage tall(w, 6, KEL_COM_PF_YUV422_UYVY, 4, 0);
  for (size_t i = 0; i < tall.pixels.size(); ++i) tall.pixels[i] = static_cast<uint8_t>(i * 37);
  const std::vector<uint8_t> tallBefore = tall.pixels;
  kel_com_Image tallDst = lumaOver(tall);
  kel_com_Image small;
  kel_com_Image_init(&small, &ctx_);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&small, w, 2, nullptr, KEL_COM_PF_UINT8));
  job.dst = &tallDst;
  job.heldRows = &small;
  job.bandCount = 2;
  job.nextBand.store(1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_min3x3LumaBandInPlace(&ref));
  EXPECT_EQ(tallBefore, tall.pixels);
  kel_com_Image_destroy(&small);
  kel_com_Image_destroy(&held);
  kel_com_Image_destroy(&ring);
}

// Out of place with more bands than rows: the empty bands write nothing and
// the others fill their rows, whatever the order they are claimed in.
TEST_F(Min3x3Test, LumaBandJobsOutOfPlaceWithEmptyBands) {
  const int w = 5, h = 2, n = 5;
  const LayoutCase& c = caseOf(KEL_COM_PF_YUV444_VUY);
  std::mt19937 rng(3);
  TestImage src(w, h, c.srcFormat, c.srcRowBytes(w), 1), dst(w, h, KEL_COM_PF_UINT8, w, 1);
  kel_max_test::fillRandom(&src, c, c.srcRowBytes(w), &rng);
  kel_com_BandJob job;
  job.dst = &dst.img;
  job.src = &src.img;
  job.heldRows = nullptr;
  job.ringRows = nullptr;
  job.bandCount = n;
  kel_com_BandJob* ref = &job;
  // (k * 2 + 2) / 5: bands 0, 2 and 4 are empty.
  for (int k : {0, 2, 4}) {
    job.nextBand.store(k);
    EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3LumaBand(&ref));
  }
  EXPECT_TRUE(std::all_of(dst.pixels.begin(), dst.pixels.end(), [](uint8_t b) { return b == 0xA5; }));
  for (int k : {3, 1}) {
    job.nextBand.store(k);
    EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_min3x3LumaBand(&ref));
  }
  EXPECT_EQ(0, kel_max_test::countMismatches(c, dst, src, true));
}

}  // namespace
