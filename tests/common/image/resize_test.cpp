// Bilinear resize: equal sizes, constant images on every path, the halving
// and doubling formulas, FLOAT against a double-precision bilinear reference,
// identical bytes with and without a pool or scheduler, bands that cover every
// row once, and the statuses of input it cannot serve.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/convert.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "tests/common/image/image_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_test::Get;
using kel_test::PlaneImage;
using kel_test::Put;

enum Fmt : int {
  U8 = 1, I16 = 2, U16 = 3, I32 = 4, F32 = 5, U88 = 6, RGB = 9, BGR = 10, RGBA = 11, ARGB = 17,
  ABGR = 22, P422 = 44, P420 = 47, NV12 = 48, NV21 = 49,
};

class ResizeTest : public kel_test::OpsTest {};

// Bytes of the pixels an image has (each plane's rows over the bytes its
// width needs), so padding never enters a comparison.
std::vector<uint8_t> Pixels(PlaneImage& img) {
  const kel_com_Image* im = img.get();
  const kel_com_PixelFormatLayout& l = kel_com_PixelFormat_layoutTable[im->format];
  std::vector<uint8_t> out;
  for (int p = 0; p < 3 && l.plane[p].bytes; ++p) {
    const int rows = (im->height + (1 << l.plane[p].rowShift) - 1) >> l.plane[p].rowShift;
    const int bytes = l.plane[p].bytes * ((im->width + l.plane[p].pixels - 1) / l.plane[p].pixels);
    for (int r = 0; r < rows; ++r) out.insert(out.end(), img.row(p, r), img.row(p, r) + bytes);
  }
  return out;
}

TEST_F(ResizeTest, EqualSizesCopyOrConvert) {
  PlaneImage src(7, 5, NV12), same(7, 5, NV12), rgb(7, 5, RGB), viaConvert(7, 5, RGB), swapped(7, 5, NV21);
  src.randomize(1);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, same.get(), src.get()));
  EXPECT_EQ(Pixels(src), Pixels(same));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, rgb.get(), src.get()));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, viaConvert.get(), src.get()));
  EXPECT_EQ(viaConvert.snapshot(), rgb.snapshot());
  // The conversion's status passes through unchanged.
  const std::vector<uint8_t> before = swapped.snapshot();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_resize(&ops_, swapped.get(), src.get()));
  EXPECT_EQ(before, swapped.snapshot());
}

// Writes the constant pattern of a format into every pixel: channel c of a
// pixel gets value[c], samples of the wider types get their typed constant.
void FillConstant(PlaneImage& img, int format) {
  const kel_com_Image* im = img.get();
  for (int r = 0; r < im->height; ++r) {
    uint8_t* row = img.row(0, r);
    for (int x = 0; x < im->width; ++x) {
      switch (format) {
        case U16: Put<uint16_t>(row, x, 65535); break;
        case I32: Put<int32_t>(row, x, -40000); break;
        case F32: Put<float>(row, x, 3.25f); break;
        case U88: row[2 * x] = 17, row[2 * x + 1] = 240; break;
        case RGB: case BGR: row[3 * x] = 0, row[3 * x + 1] = 128, row[3 * x + 2] = 255; break;
        default:
          if (format == RGBA || (format >= 12 && format <= 22)) {
            row[4 * x] = 1, row[4 * x + 1] = 254, row[4 * x + 2] = 99, row[4 * x + 3] = 255;
          } else {
            row[x] = 201;  // luma and UINT8
          }
      }
    }
  }
  const kel_com_PixelFormatLayout& l = kel_com_PixelFormat_layoutTable[format];
  for (int p = 1; p < 3 && l.plane[p].bytes; ++p) {
    const int rows = (im->height + (1 << l.plane[p].rowShift) - 1) >> l.plane[p].rowShift;
    const int bytes = l.plane[p].bytes * ((im->width + l.plane[p].pixels - 1) / l.plane[p].pixels);
    for (int r = 0; r < rows; ++r)
      for (int b = 0; b < bytes; ++b)
        img.row(p, r)[b] = format == NV12 || format == NV21 ? (b % 2 ? 30 : 220) : (p == 1 ? 66 : 180);
  }
}

TEST_F(ResizeTest, ConstantImageStaysConstantOnEveryPath) {
  std::vector<int> formats = {U8, U16, I32, F32, U88, RGB, BGR, RGBA, P422, P420, NV12, NV21};
  for (int f = 12; f <= 22; ++f) formats.push_back(f);  // the single-threaded 4-byte path
  const int sizes[][4] = {
      {16, 12, 5, 3},   {5, 3, 16, 12},  {1920 / 8, 9, 1920 / 64, 9}, {13, 7, 13, 20},
      {1, 1, 9, 4},     {9, 4, 1, 1},    {40, 8, 17, 135 / 27},       {3, 17, 64, 2},
  };
  for (int f : formats) {
    for (const auto& s : sizes) {
      PlaneImage src(s[0], s[1], f), dst(s[2], s[3], f), expect(s[2], s[3], f);
      FillConstant(src, f);
      FillConstant(expect, f);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()))
          << f << ": " << s[0] << "x" << s[1] << " -> " << s[2] << "x" << s[3];
      // Every plane, chroma of odd sizes included, holds the constant.
      ASSERT_EQ(Pixels(expect), Pixels(dst)) << f << ": " << s[0] << "x" << s[1] << " -> " << s[2]
                                              << "x" << s[3];
    }
  }
}

// Halving: start_x = 0x4000 and fy = 0x4000, so each pixel is the rounded
// mean across, then down; the widths 16 -> 8 run the 8-pixel vertical blocks
// and 10 -> 5 the Q15 remainder.
TEST_F(ResizeTest, HalvingIsTheRoundedMeanOfRoundedMeans) {
  for (int sw : {16, 10}) {
    PlaneImage src(sw, 6, U8), dst(sw / 2, 3, U8);
    src.randomize(static_cast<uint32_t>(sw));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < sw / 2; ++x) {
        const uint8_t* a = src.row(0, 2 * y) + 2 * x;
        const uint8_t* b = src.row(0, 2 * y + 1) + 2 * x;
        const int top = (a[0] + a[1] + 1) >> 1, bottom = (b[0] + b[1] + 1) >> 1;
        EXPECT_EQ((top + bottom + 1) >> 1, dst.row(0, y)[x]) << sw << " (" << x << "," << y << ")";
      }
  }
  // Equal widths, halved height: the 7-bit blocks of the horizontal pass land
  // on whole pixels with weight 0, so only the vertical mean remains.
  PlaneImage src(19, 8, U8), dst(19, 4, U8);
  src.randomize(77);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 19; ++x)
      EXPECT_EQ((src.row(0, 2 * y)[x] + src.row(0, 2 * y + 1)[x] + 1) >> 1, dst.row(0, y)[x])
          << "(" << x << "," << y << ")";
}

// Halving chroma pairs (UINT88): each channel is the mean of its 2x2 block,
// rounded, exactly on the bytes past the 8-byte blocks and within one level
// on the blocks, whose 14-bit vertical weights split 0x4000 as 0x1fff : 0x2001.
TEST_F(ResizeTest, HalvingChromaPairsAveragesEachChannel) {
  PlaneImage src(14, 4, U88), dst(7, 2, U88);
  src.randomize(21);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
  for (int y = 0; y < 2; ++y)
    for (int b = 0; b < 14; ++b) {  // byte b of the row: pixel b / 2, channel b % 2
      const int x = b / 2, c = b % 2;
      const uint8_t* a = src.row(0, 2 * y);
      const uint8_t* d = src.row(0, 2 * y + 1);
      const int sum = a[4 * x + c] + a[4 * x + 2 + c] + d[4 * x + c] + d[4 * x + 2 + c];
      const int got = dst.row(0, y)[b];
      if (b >= 8) {
        EXPECT_EQ((sum + 2) >> 2, got) << "byte " << b << " row " << y;
      } else {
        EXPECT_NEAR(sum / 4.0, got, 1.0) << "byte " << b << " row " << y;
      }
    }
  // Pairs are resized as stored: a YVU source gives a YUV destination its
  // bytes in the source's order.
  PlaneImage nv21(8, 8, NV21), nv12(4, 4, NV12);
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 8; ++b) nv21.row(1, r)[b] = b % 2 ? 30 : 220;
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, nv12.get(), nv21.get()));
  for (int r = 0; r < 2; ++r)
    for (int b = 0; b < 4; ++b) EXPECT_EQ(b % 2 ? 30 : 220, nv12.row(1, r)[b]);
}

// Bilinear interpolation reproduces a linear function exactly, so a ramp
// 4x + 3y must come back as 4X + 3Y at the exact pixel-centre positions
// (X = (j + 0.5) sw / dw - 0.5, clamped to the edge pixels), within the
// rounding of the fixed-point weights: this pins the 7-bit block lanes and
// the pointer walks to the right positions, not just to plausible values.
TEST_F(ResizeTest, LinearRampIsReproduced) {
  const int sw = 32, sh = 20;
  for (int format : {U8, U88, RGB, ARGB}) {
    const int channels = format == U8 ? 1 : format == U88 ? 2 : format == RGB ? 3 : 4;
    PlaneImage src(sw, sh, format);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x)
        for (int c = 0; c < channels; ++c) src.row(0, y)[channels * x + c] = static_cast<uint8_t>(4 * x + 3 * y);
    for (int dw : {7, 13, 31, 33, 64, 101, 128})
      for (int dh : {5, 19, 21, 80}) {
        PlaneImage dst(dw, dh, format);
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
        for (int i = 0; i < dh; ++i)
          for (int j = 0; j < dw; ++j) {
            const double X = std::min<double>(sw - 1, std::max(0.0, (j + 0.5) * sw / dw - 0.5));
            const double Y = std::min<double>(sh - 1, std::max(0.0, (i + 0.5) * sh / dh - 0.5));
            // The 4-byte orders other than RGBA8888 truncate at every step:
            // never above the ramp, at most a level (and 1/32 of the five
            // fractional bits) below it. The other paths round.
            const double want = 4 * X + 3 * Y;
            const double below = format == ARGB ? 1.05 : 1.0, above = format == ARGB ? 0.05 : 1.0;
            for (int c = 0; c < channels; ++c)
              ASSERT_TRUE(dst.row(0, i)[channels * j + c] >= want - below &&
                          dst.row(0, i)[channels * j + c] <= want + above)
                  << "format " << format << " " << dw << "x" << dh << " at (" << j << "," << i
                  << "): " << int(dst.row(0, i)[channels * j + c]) << " for " << want;
          }
      }
  }
}

// Doubling a row of width 4: start_x = -0x2000, step 0x4000; columns 0 and 7
// are the edge pixels, column j between samples j/2 - 1/4 apart.
TEST_F(ResizeTest, DoublingFollowsTheQuarterPixelGrid) {
  PlaneImage src(4, 1, U8), dst(8, 1, U8);
  const uint8_t s[4] = {10, 50, 90, 250};
  memcpy(src.plane(0), s, 4);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
  // Column j samples x = j / 2 - 1/4; weights 1/4 and 3/4, halves rounded up.
  auto mix = [](int a, int b, int wb) { return (a * (0x8000 - wb) + b * wb + 0x4000) >> 15; };
  const int want[8] = {10,
                       mix(10, 50, 0x2000),
                       mix(10, 50, 0x6000),
                       mix(50, 90, 0x2000),
                       mix(50, 90, 0x6000),
                       mix(90, 250, 0x2000),
                       mix(90, 250, 0x6000),
                       250};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(want[j], dst.plane(0)[j]) << j;
  EXPECT_EQ(20, want[1]);  // 10 + 40/4 = 20: the grid, not only the formula
  EXPECT_EQ(210, want[6]);
}

// Small cases from the operation's description, one line each.
TEST_F(ResizeTest, EdgeSamples) {
  // A single source column gives every destination column its value.
  {
    PlaneImage src(1, 3, U8), dst(7, 5, U8);
    src.plane(0)[0] = 9, src.plane(0)[1] = 9, src.plane(0)[2] = 9;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
    for (int i = 0; i < 35; ++i) EXPECT_EQ(9, dst.plane(0)[i]);
  }
  // 2x2 RGBA widened to 8x8: edge columns copy, the rest rise monotonically
  // between the two source columns.
  {
    PlaneImage src(2, 2, RGBA), dst(8, 8, RGBA);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c) src.row(0, r)[c] = 0, src.row(0, r)[4 + c] = 160;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
    for (int r = 0; r < 8; ++r) {
      const uint8_t* row = dst.row(0, r);
      // Columns sample x = -3/8 + j/4: 0 and 1 lie left of pixel 0, 6 and 7
      // right of pixel 1; between, 1/8, 3/8, 5/8, 7/8 of the way.
      const int want[8] = {0, 0, 20, 60, 100, 140, 160, 160};
      for (int j = 0; j < 8; ++j)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(want[j], row[4 * j + c]) << r << " " << j;
    }
  }
}

// ---- FLOAT against double precision on the same sample grid ----

double RefSample(const PlaneImage& src, int sw, int sh, int64_t x, int64_t y) {
  auto at = [&](int c, int r) {
    return static_cast<double>(Get<float>(const_cast<PlaneImage&>(src).row(0, r), c));
  };
  auto horiz = [&](int r) {
    if (x < 0) return at(0, r);
    if (x >= static_cast<int64_t>(sw - 1) << 15) return at(sw - 1, r);
    const int c = static_cast<int>(x >> 15);
    const double f = static_cast<double>(x & 0x7fff) / 32768.0;
    return at(c, r) * (1 - f) + at(c + 1, r) * f;
  };
  const int r0 = y < 0 ? 0 : static_cast<int>(std::min<int64_t>(y >> 15, sh - 1));
  const int r1 = std::min(r0 + 1, sh - 1);
  const double fy = y < 0 ? 0 : static_cast<double>(y & 0x7fff) / 32768.0;
  return horiz(r0) * (1 - fy) + horiz(r1) * fy;
}

TEST_F(ResizeTest, FloatWithinOneTenThousandthOfDoubleBilinear) {
  const int sizes[][4] = {{64, 48, 8, 6}, {17, 13, 68, 52}, {30, 30, 11, 47}, {5, 40, 21, 3}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-255.0f, 255.0f);
  for (const auto& s : sizes) {
    const int sw = s[0], sh = s[1], dw = s[2], dh = s[3];
    PlaneImage src(sw, sh, F32), dst(dw, dh, F32);
    for (int r = 0; r < sh; ++r)
      for (int c = 0; c < sw; ++c) Put<float>(src.row(0, r), c, dist(rng));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
    // The sample grid as the resize defines it, in exact integer arithmetic.
    const int64_t step = (static_cast<int64_t>(sw) << 15) / dw;
    const int64_t start = (static_cast<int64_t>(sw - dw) * 32768) / (2 * dw);
    double worst = 0;
    for (int i = 0; i < dh; ++i) {
      const int64_t y = ((2 * static_cast<int64_t>(i) * sh + sh - dh) * 32768) / (2 * dh);
      for (int j = 0; j < dw; ++j) {
        const double want = RefSample(src, sw, sh, start + j * step, y);
        worst = std::max(worst, fabs(Get<float>(dst.row(0, i), j) - want));
      }
    }
    EXPECT_LE(worst, 1e-4) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

// ---- bands ----

TEST_F(ResizeTest, BandsCoverEveryRowOnce) {
  // 64 bands over 10 rows: band 0 is row 0, bands 1..5 are empty, band 6 is row 1.
  int32_t y0, y1;
  kel_com_image::resizeBandRows(0, 64, 10, &y0, &y1);
  EXPECT_EQ(0, y0);
  EXPECT_EQ(1, y1);
  for (int i = 1; i <= 5; ++i) {
    kel_com_image::resizeBandRows(i, 64, 10, &y0, &y1);
    EXPECT_EQ(y0, y1) << i;
  }
  kel_com_image::resizeBandRows(6, 64, 10, &y0, &y1);
  EXPECT_EQ(1, y0);
  EXPECT_EQ(2, y1);
  for (int n : {1, 2, 3, 64, 128}) {
    for (int dh = 1; dh <= 300; ++dh) {
      int32_t next = 0;
      for (int i = 0; i < n; ++i) {
        kel_com_image::resizeBandRows(i, n, dh, &y0, &y1);
        ASSERT_EQ(next, y0) << n << " " << dh << " " << i;
        ASSERT_LE(y0, y1);
        next = y1;
      }
      ASSERT_EQ(dh, next);
    }
  }
}

// A band kernel writes exactly its own rows, and writes them as the whole
// image would have them.
TEST_F(ResizeTest, BandKernelWritesOnlyItsRows) {
  PlaneImage src(37, 29, U8), whole(23, 41, U8), part(23, 41, U8);
  src.randomize(3);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, whole.get(), src.get()));
  std::vector<uint8_t> lines(2 * 23);
  for (int y0 = 0; y0 < 41; y0 += 7) {
    part.fill(0, 0xA5);
    kel_com_ResizeBandArg arg{part.get(), src.get(), lines.data(), lines.data() + 23, {0, y0, 23, y0 + 7}};
    ASSERT_EQ(KEL_COM_OK, kel_com_ResizeBand_uint8(&arg));
    for (int r = 0; r < 41; ++r) {
      const bool mine = r >= y0 && r < y0 + 7;
      for (int x = 0; x < 23; ++x)
        ASSERT_EQ(mine ? whole.row(0, r)[x] : 0xA5, part.row(0, r)[x]) << "band " << y0 << " row " << r;
    }
  }
  // An empty image makes a kernel write nothing and say so.
  PlaneImage empty(0, 5, U8);
  kel_com_ResizeBandArg arg{part.get(), empty.get(), lines.data(), lines.data() + 23, {0, 0, 23, 41}};
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ResizeBand_uint8(&arg));
}

using kel_test::Pool;
using kel_test::Scheduler;

struct PathCase {
  int format, sw, sh, dw, dh;
};
const PathCase kPathCases[] = {
    {U8, 97, 61, 30, 10},   {U8, 30, 10, 97, 61}, {NV12, 160, 90, 20, 11}, {NV21, 33, 9, 70, 71},
    {RGB, 41, 33, 12, 130}, {F32, 50, 64, 64, 3}, {U88, 20, 20, 7, 65},    {P420, 31, 31, 9, 5},
    {U16, 64, 2, 3, 1},     {ABGR, 9, 9, 20, 20}, {I32, 8, 200, 8, 63},
};

void RunCase(kel_com_ImageOps* ops, const PathCase& c, PlaneImage& src, PlaneImage& dst) {
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(ops, dst.get(), src.get()))
      << c.format << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
}

TEST_F(ResizeTest, SameBytesWithoutPoolWith64BandsAndOnScheduler) {
  Pool pool(&ctx_, 4, 64);
  Scheduler sched(&ctx_, 4);
  Pool backed(&ctx_, 4, 64, sched.s.get());
  ASSERT_EQ(64, kel_com_ThreadPool_getParallelism(&pool.p));
  ASSERT_EQ(128, kel_com_ThreadPool_getParallelism(&backed.p));
  kel_com_ImageOps withPool = ops_, withBacked = ops_;
  withPool.pool = &pool.p;
  withBacked.pool = &backed.p;
  for (const PathCase& c : kPathCases) {
    PlaneImage src(c.sw, c.sh, c.format), serial(c.dw, c.dh, c.format), a(c.dw, c.dh, c.format),
        b(c.dw, c.dh, c.format);
    src.randomize(static_cast<uint32_t>(c.sw * c.dh));
    if (c.format == F32 || c.format == I32) FillConstant(src, c.format), src.row(0, 1)[0] = 0;
    RunCase(&ops_, c, src, serial);
    RunCase(&withPool, c, src, a);
    RunCase(&withBacked, c, src, b);
    EXPECT_EQ(Pixels(serial), Pixels(a)) << c.format << " pool";
    EXPECT_EQ(Pixels(serial), Pixels(b)) << c.format << " scheduler-backed pool";
  }
}

// Pools that refuse bands: a stopped pool cancels every submission, and a
// scheduler-backed pool with a slot already taken refuses the last band. The
// refused bands run on the caller's thread, so every row is still written.
TEST_F(ResizeTest, RefusedBandsAreStillResized) {
  Pool stopped(&ctx_, 2, 16);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_stop(&stopped.p));
  Scheduler sched(&ctx_, 3);
  Pool backed(&ctx_, 2, 8, sched.s.get());
  for (int which = 0; which < 2; ++which) {
    kel_com_ImageOps ops = ops_;
    ops.pool = which == 0 ? &stopped.p : &backed.p;
    if (which == 1) {
      static uint8_t token = 0;
      ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_submit(&backed.p, [](void*) { return KEL_COM_OK; }, &token, 1));
    }
    PlaneImage src(64, 48, NV12), serial(20, 19, NV12), pooled(20, 19, NV12);
    src.randomize(9);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, serial.get(), src.get()));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops, pooled.get(), src.get()));
    EXPECT_EQ(Pixels(serial), Pixels(pooled)) << (which == 0 ? "stopped pool" : "slots taken");
  }
}

// ---- statuses ----

TEST_F(ResizeTest, StatusesOfInputItCannotServe) {
  PlaneImage u8(8, 8, U8), small(3, 3, U8), i16(3, 3, I16), i16src(8, 8, I16), empty(0, 4, U8);
  u8.randomize(2);
  // No path for INT16.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_resize(&ops_, i16.get(), i16src.get()));
  // Rows that cannot be written are reported, not passed over.
  std::vector<uint8_t> before = small.snapshot();
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ImageOps_resize(&ops_, small.get(), empty.get()));
  EXPECT_EQ(before, small.snapshot());
  // A planar destination whose source has no chroma planes to view: the luma
  // is resized, the missing chroma is reported.
  PlaneImage planar(4, 4, P420);
  before = planar.snapshot();
  const kel_com_Status st = kel_com_ImageOps_resize(&ops_, planar.get(), u8.get());
  EXPECT_TRUE(kel_com_Status_isFailure(st)) << std::hex << st;
  // A semi-planar destination from a planar source: luma only, by design.
  PlaneImage nv12(4, 4, NV12), p420src(8, 8, P420);
  p420src.randomize(4);
  nv12.fill(1, 0x5A);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, nv12.get(), p420src.get()));
  for (size_t i = 0; i < nv12.bytes(1); ++i) EXPECT_EQ(0x5A, nv12.plane(1)[i]);
  // An empty destination has nothing to write.
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, empty.get(), u8.get()));
  // Sides beyond the fixed-point range.
  kel_com_Image wide;
  kel_com_Image_init(&wide, &ctx_);
  kel_com_ImagePlanes planes{};
  planes.one.plane[0] = u8.plane(0);
  planes.one.stride[0] = 1;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&wide, 70000, 1, &planes, kel_test::F(U8)));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_resize(&ops_, small.get(), &wide));
  kel_com_Image_destroy(&wide);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_resize(nullptr, small.get(), u8.get()));
}

TEST_F(ResizeTest, LineBlockThatCannotBeAllocated) {
  PlaneImage src(16, 16, NV12), dst(8, 8, NV12);
  src.randomize(6);
  dst.fill(0, 1);
  dst.fill(1, 2);
  // The first block (luma) fails: nothing written.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
  for (size_t i = 0; i < dst.bytes(0); ++i) ASSERT_EQ(1, dst.plane(0)[i]);
  // The second (chroma) fails: the luma already resized stays written.
  kel_com_MemTesting_failAfter(2, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_resize(&ops_, dst.get(), src.get()));
  kel_com_MemTesting_failAfter(0, 0);
  PlaneImage expect(8, 8, NV12);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops_, expect.get(), src.get()));
  EXPECT_EQ(0, memcmp(expect.plane(0), dst.plane(0), dst.bytes(0)));
  for (size_t i = 0; i < dst.bytes(1); ++i) ASSERT_EQ(2, dst.plane(1)[i]);
}

}  // namespace
