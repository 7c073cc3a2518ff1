// Format conversion: every format pair against the conversion table, the
// worked examples, YUV -> RGB against a floating-point BT.601 full-range
// reference for every (Y, U, V), odd sizes, clamped chroma, and identical
// results on the scheduler and the pool.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/convert.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "tests/common/image/image_testing.h"
#include "tests/support/float_specials.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_test::F;
using kel_test::Get;
using kel_test::PlaneImage;
using kel_test::Put;

enum Fmt : int {
  U8 = 1, U16 = 3, I32 = 4, F32 = 5, RGB = 9, BGR = 10, RGBA = 11, BGRA = 16, ARGB = 17,
  P422 = 44, SP422 = 45, P420 = 47, NV12 = 48, NV21 = 49,
};
const int kYuv5[] = {P422, SP422, P420, NV12, NV21};

bool IsYuv5(int f) { return std::find(std::begin(kYuv5), std::end(kYuv5), f) != std::end(kYuv5); }

// The supported pairs (destination, source), written out from the table.
std::set<std::pair<int, int>> SupportedPairs() {
  std::set<std::pair<int, int>> s;
  auto add = [&](int d, int src) { s.insert({d, src}); };
  for (int src : {U8, P422, SP422, P420, NV12, NV21}) add(U8, src);
  for (int src : {U8, NV12, NV21}) add(U16, src);
  for (int src : {U8, P422, SP422, P420, NV12, NV21}) add(I32, src), add(F32, src);
  for (int d : {U8, U16, I32, F32}) add(d, U16);
  for (int d : {U8, P422, SP422, P420, NV12, NV21}) add(d, I32), add(d, F32);
  add(I32, I32), add(F32, I32), add(U16, F32), add(I32, F32), add(F32, F32);
  add(RGB, U8), add(BGR, U8), add(NV12, NV12), add(NV21, NV21);
  for (int d : {RGB, BGR, RGBA, BGRA, ARGB}) add(d, NV12);
  for (int d : {RGB, BGR, RGBA}) add(d, NV21);
  for (int src : {RGB, BGR}) add(NV12, src), add(NV21, src);
  return s;
}

// ---- oracle: the sample rules computed with the C library ----

double SampleOf(const uint8_t* row, int x, int format) {
  switch (format) {
    case U16: return Get<uint16_t>(row, x);
    case I32: return Get<int32_t>(row, x);
    case F32: return Get<float>(row, x);
    default: return row[x];  // UINT8 and YUV luma
  }
}

// Expected destination sample, as a double for comparison (NaN never
// expected: every rule maps NaN to 0).
double Expected(double v, int srcFormat, int dstFormat) {
  const bool dstByte = dstFormat == U8 || IsYuv5(dstFormat);
  if (dstFormat == F32) return static_cast<float>(v);  // nearest float
  if (srcFormat == F32) {
    if (isnan(v)) return 0;
    const double t = trunc(v);
    if (dstByte) return std::min(255.0, std::max(0.0, t));
    if (dstFormat == I32) return std::min(2147483647.0, std::max(-2147483648.0, t));
    if (t <= 0) return 0;  // UINT16
    if (t >= 4294967296.0) return 65535;
    return static_cast<double>(static_cast<uint32_t>(t) & 0xFFFF);
  }
  if (srcFormat == U16 && dstByte) return static_cast<double>(static_cast<uint32_t>(v) & 0xFF);
  if (srcFormat == I32 && dstByte) return std::min(255.0, std::max(0.0, v));
  return v;
}

double DstSample(const uint8_t* row, int x, int format) { return SampleOf(row, x, format); }

// BT.601 full range.
void RefRgb(int Y, int U, int V, double out[3]) {
  const double r = Y + 1.402 * (V - 128), g = Y - 0.344136 * (U - 128) - 0.714136 * (V - 128),
               b = Y + 1.772 * (U - 128);
  out[0] = std::min(255.0, std::max(0.0, r));
  out[1] = std::min(255.0, std::max(0.0, g));
  out[2] = std::min(255.0, std::max(0.0, b));
}
double RefY(int R, int G, int B) { return 0.299 * R + 0.587 * G + 0.114 * B; }
double RefU(int R, int G, int B) {
  return std::min(255.0, std::max(0.0, 128 - 0.168736 * R - 0.331264 * G + 0.5 * B));
}
double RefV(int R, int G, int B) {
  return std::min(255.0, std::max(0.0, 128 + 0.5 * R - 0.418688 * G - 0.081312 * B));
}

struct RgbPos {
  int bpp, r, g, b, a;
};
RgbPos PosOf(int f) {
  switch (f) {
    case RGB: return {3, 0, 1, 2, -1};
    case BGR: return {3, 2, 1, 0, -1};
    case RGBA: return {4, 0, 1, 2, 3};
    case BGRA: return {4, 2, 1, 0, 3};
    default: return {4, 1, 2, 3, 0};  // ARGB
  }
}

// NaNs quiet and signalling, of both signs, among the floats: every rule
// maps each of them to 0.
void FillNumeric(PlaneImage& img, int format, uint32_t seed) {
  static const float kFloats[] = {-1.5f, 0.7f, 255.9f, 300.0f, 65636.0f, NAN, -0.0f, 1e10f,
                                  -1e10f, 65535.9f, 3e9f, 12.5f, 2147483520.0f, -2147483904.0f,
                                  kel_com_bitsFloat(0x7F800001u), kel_com_bitsFloat(0xFF800001u),
                                  kel_com_bitsFloat(0x7FA00000u), kel_com_bitsFloat(0xFFBFFFFFu),
                                  kel_com_bitsFloat(0xFFC00000u), kel_com_bitsFloat(0x7F8DB01Fu)};
  constexpr int kFloatCount = sizeof kFloats / sizeof kFloats[0];
  static const int32_t kInts[] = {-5, 0, 300, 255, 256, INT32_MIN, INT32_MAX, 16777217, 77, -1};
  static const uint16_t kU16[] = {0, 300, 255, 65535, 256, 1234, 44};
  img.randomize(seed);
  const kel_com_Image* im = img.get();
  int k = static_cast<int>(seed);
  for (int r = 0; r < im->height; ++r) {
    uint8_t* row = img.row(0, r);
    for (int x = 0; x < im->width; ++x, ++k) {
      if (format == F32) Put<float>(row, x, kFloats[k % kFloatCount]);
      if (format == I32) Put<int32_t>(row, x, kInts[k % 10]);
      if (format == U16) Put<uint16_t>(row, x, kU16[k % 7]);
    }
  }
}

class ConvertTest : public kel_test::OpsTest {};

// Checks dst (converted from src) by the pair's rule; returns failures.
int CheckPair(int d, int s, PlaneImage& dst, PlaneImage& src, const std::vector<uint8_t>& before) {
  const int w = dst->width, h = dst->height;
  int bad = 0;
  auto expectNear = [&](double got, double want, double tol, int x, int y, int c) {
    if (isnan(want) ? !isnan(got) : !(fabs(got - want) <= tol)) {
      if (bad++ < 5) {
        testing::Message m;
        m << "dst " << d << " <- src " << s << " at (" << x << "," << y << ") ch " << c << ": got " << got << ", want "
          << want;
        if (s == F32) m << " (the float 0x" << std::hex << Get<uint32_t>(src.row(0, y), x) << ")";
        ADD_FAILURE() << m;
      }
    }
  };
  const bool numericDst = d == U8 || d == U16 || d == I32 || d == F32 || IsYuv5(d);
  const bool numericSrc = s == U8 || s == U16 || s == I32 || s == F32 || IsYuv5(s);
  if (numericDst && numericSrc && !(d == s && (d == NV12 || d == NV21))) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        expectNear(DstSample(dst.row(0, y), x, d), Expected(SampleOf(src.row(0, y), x, s), s, d), 0,
                   x, y, 0);
    // A YUV destination keeps its chroma.
    std::vector<uint8_t> after = dst.snapshot();
    EXPECT_TRUE(std::equal(after.begin() + dst.bytes(0), after.end(), before.begin() + dst.bytes(0)))
        << "chroma of " << d << " changed";
  } else if ((d == RGB || d == BGR) && s == U8) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) expectNear(dst.row(0, y)[3 * x + c], src.row(0, y)[x], 0, x, y, c);
  } else if (d == s) {  // semi-planar copy
    EXPECT_EQ(src.snapshot(), dst.snapshot()) << "copy of " << d;
  } else if (s == NV12 || s == NV21) {
    const RgbPos p = PosOf(d);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* c = src.row(1, y / 2) + (x & ~1);
        const int U = s == NV12 ? c[0] : c[1], V = s == NV12 ? c[1] : c[0];
        double ref[3];
        RefRgb(src.row(0, y)[x], U, V, ref);
        const uint8_t* px = dst.row(0, y) + p.bpp * x;
        expectNear(px[p.r], ref[0], 1, x, y, 0);
        expectNear(px[p.g], ref[1], 1, x, y, 1);
        expectNear(px[p.b], ref[2], 1, x, y, 2);
        if (p.a >= 0) expectNear(px[p.a], 255, 0, x, y, 3);
      }
  } else {  // RGB -> 4:2:0 semi-planar
    const int ri = s == RGB ? 0 : 2, bi = s == RGB ? 2 : 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = src.row(0, y) + 3 * x;
        expectNear(dst.row(0, y)[x], RefY(px[ri], px[1], px[bi]), 1, x, y, 0);
        if ((x | y) % 2 == 0) {
          const uint8_t* c = dst.row(1, y / 2) + x;
          const double U = RefU(px[ri], px[1], px[bi]), V = RefV(px[ri], px[1], px[bi]);
          expectNear(d == NV12 ? c[0] : c[1], U, 1, x, y, 1);
          expectNear(d == NV12 ? c[1] : c[0], V, 1, x, y, 2);
        }
      }
  }
  return bad;
}

TEST_F(ConvertTest, EveryFormatPairFollowsTheTable) {
  const std::set<std::pair<int, int>> supported = SupportedPairs();
  int checked = 0;
  for (int d = 0; d < KEL_COM_PIXEL_FORMAT_COUNT; ++d) {
    for (int s = 0; s < KEL_COM_PIXEL_FORMAT_COUNT; ++s) {
      // An odd size: the 4:2:0 band jobs must clip their 2x2 blocks. Rows
      // of whole vectors and a tail, and more samples than FillNumeric has
      // floats, so that each pair meets every one.
      PlaneImage src(9, 3, s), dst(9, 3, d);
      FillNumeric(src, s, static_cast<uint32_t>(d * 100 + s));
      dst.randomize(static_cast<uint32_t>(s * 100 + d));
      const std::vector<uint8_t> before = dst.snapshot();
      const kel_com_Status st = kel_com_ImageOps_convert(&ops_, dst.get(), src.get());
      if (supported.count({d, s})) {
        ASSERT_EQ(KEL_COM_OK, st) << d << " <- " << s;
        EXPECT_EQ(0, CheckPair(d, s, dst, src, before)) << d << " <- " << s;
        ++checked;
      } else {
        ASSERT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, st) << d << " <- " << s;
        ASSERT_EQ(before, dst.snapshot()) << "unsupported pair " << d << " <- " << s << " wrote";
      }
    }
  }
  EXPECT_EQ(static_cast<int>(supported.size()), checked);
}

TEST_F(ConvertTest, WorkedExamples) {
  // 2x2 4:2:0 -> RGB888.
  struct YuvCase {
    uint8_t Y, U, V;
    uint8_t R, G, B;
  } yuv[] = {
      {128, 128, 128, 128, 128, 128},  // grey: every offset 0
      {255, 128, 255, 255, 164, 255},  // dR = 178 clamps; dG = -91 (floor of the shift)
  };
  for (const YuvCase& c : yuv) {
    PlaneImage src(2, 2, NV12), dst(2, 2, RGB);
    src.fill(0, c.Y);
    src.row(1, 0)[0] = c.U;
    src.row(1, 0)[1] = c.V;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, dst.get(), src.get()));
    for (int i = 0; i < 4; ++i) {
      const uint8_t* p = dst.plane(0) + 3 * i;
      EXPECT_EQ(c.R, p[0]);
      EXPECT_EQ(c.G, p[1]);
      EXPECT_EQ(c.B, p[2]);
    }
  }
  // RGB888 white and black.
  for (uint8_t v : {255, 0}) {
    PlaneImage src(2, 2, RGB), dst(2, 2, NV12);
    src.fill(0, v);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, dst.get(), src.get()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v, dst.plane(0)[i]);
    EXPECT_EQ(128, dst.plane(1)[0]);
    EXPECT_EQ(128, dst.plane(1)[1]);
  }
  // FLOAT samples into UINT8, INT32 and UINT16.
  const float in[] = {-1.5f, 0.7f, 255.9f, 300.0f, 65636.0f};
  const double want[][5] = {{0, 0, 255, 255, 255}, {-1, 0, 255, 300, 65636}, {0, 0, 255, 300, 100}};
  const int dsts[] = {U8, I32, U16};
  for (int k = 0; k < 3; ++k) {
    PlaneImage src(5, 1, F32), dst(5, 1, dsts[k]);
    for (int x = 0; x < 5; ++x) Put<float>(src.plane(0), x, in[x]);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, dst.get(), src.get()));
    for (int x = 0; x < 5; ++x) EXPECT_EQ(want[k][x], SampleOf(dst.plane(0), x, dsts[k])) << k << " " << x;
  }
  // UINT16 300 -> UINT8 44 (the low byte).
  {
    PlaneImage src(1, 1, U16), dst(1, 1, U8);
    Put<uint16_t>(src.plane(0), 0, 300);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, dst.get(), src.get()));
    EXPECT_EQ(44, dst.plane(0)[0]);
  }
}

TEST_F(ConvertTest, StatusesOfBadInput) {
  PlaneImage a(4, 4, NV12), b(4, 4, NV21), zero(4, 0, RGB), rgb(4, 4, RGB), small(4, 2, NV12);
  a.randomize(1);
  const std::vector<uint8_t> before = b.snapshot();
  // No chroma swap is offered.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_convert(&ops_, b.get(), a.get()));
  EXPECT_EQ(before, b.snapshot());
  // Zero sizes answer before the pair is even looked up.
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ImageOps_convert(&ops_, zero.get(), a.get()));
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_ImageOps_convert(&ops_, a.get(), zero.get()));
  // Images of different sizes would be read outside the smaller one.
  const std::vector<uint8_t> rgbBefore = rgb.snapshot();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_convert(&ops_, rgb.get(), small.get()));
  EXPECT_EQ(rgbBefore, rgb.snapshot());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_convert(nullptr, rgb.get(), a.get()));
  // The stand-alone operations serve their own destinations only.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_com_ImageOps_convertYvu420SemiPlanarToRgb(&ops_, a.get(), b.get()));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_com_ImageOps_convertRgbToYuv420SemiPlanar(&ops_, rgb.get(), rgb.get()));
  EXPECT_EQ(rgbBefore, rgb.snapshot());
}

// The stand-alone operations give the table's results: a YVU source whatever
// its format says, and any source other than RGB888 read as BGR888.
TEST_F(ConvertTest, StandAloneOperationsMatchTheTable) {
  PlaneImage nv21(6, 5, NV21), rgbA(6, 5, RGBA), rgbB(6, 5, RGBA);
  nv21.randomize(8);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, rgbA.get(), nv21.get()));
  nv21->format = F(NV12);  // not consulted
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertYvu420SemiPlanarToRgb(&ops_, rgbB.get(), nv21.get()));
  EXPECT_EQ(rgbA.snapshot(), rgbB.snapshot());

  PlaneImage bgr(6, 5, BGR), hsv(6, 5, 85), yuvA(6, 5, NV12), yuvB(6, 5, NV12);
  bgr.randomize(9);
  memcpy(hsv.plane(0), bgr.plane(0), bgr.bytes(0));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, yuvA.get(), bgr.get()));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convertRgbToYuv420SemiPlanar(&ops_, yuvB.get(), hsv.get()));
  EXPECT_EQ(yuvA.snapshot(), yuvB.snapshot());
}

// Every (Y, U, V) through the 4:2:0 -> RGB888 path: within 1 of BT.601 full
// range computed in double precision.
TEST_F(ConvertTest, YuvToRgbWithinOneOfBt601ForEveryTriple) {
#ifdef __SANITIZE_THREAD__
  // Single-threaded arithmetic, checked in the other builds; under the
  // thread sanitizer it would take most of the program's time.
  GTEST_SKIP();
#endif
  // Per U: 128 x 128 blocks, block k has V = k / 64 and four luma values
  // 4 * (k % 64) + 0..3, so one image holds all V and Y.
  PlaneImage src(256, 256, NV12), dst(256, 256, RGB);
  int worst = 0;
  for (int U = 0; U < 256; ++U) {
    for (int k = 0; k < 128 * 128; ++k) {
      const int bx = k % 128, by = k / 128, V = k / 64, y0 = 4 * (k % 64);
      src.row(1, by)[2 * bx] = static_cast<uint8_t>(U);
      src.row(1, by)[2 * bx + 1] = static_cast<uint8_t>(V);
      src.row(0, 2 * by)[2 * bx] = static_cast<uint8_t>(y0);
      src.row(0, 2 * by)[2 * bx + 1] = static_cast<uint8_t>(y0 + 1);
      src.row(0, 2 * by + 1)[2 * bx] = static_cast<uint8_t>(y0 + 2);
      src.row(0, 2 * by + 1)[2 * bx + 1] = static_cast<uint8_t>(y0 + 3);
    }
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, dst.get(), src.get()));
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint8_t* c = src.row(1, y / 2) + (x & ~1);
        double ref[3];
        RefRgb(src.row(0, y)[x], c[0], c[1], ref);
        for (int ch = 0; ch < 3; ++ch) {
          const double e = fabs(dst.row(0, y)[3 * x + ch] - ref[ch]);
          worst = std::max(worst, static_cast<int>(ceil(e)));
          ASSERT_LE(e, 1.0) << "Y " << int(src.row(0, y)[x]) << " U " << U << " V " << int(c[1])
                            << " channel " << ch;
        }
      }
  }
  EXPECT_LE(worst, 1);
}

// The chroma of a pure blue or red block is 256 before clamping; stored in a
// byte unclamped it would wrap to 0, the opposite colour.
TEST_F(ConvertTest, RgbToYuvClampsChroma) {
  struct Case {
    uint8_t r, g, b;
    uint8_t U, V;
  } cases[] = {{0, 0, 255, 255, 107}, {255, 0, 0, 85, 255}, {255, 0, 255, 212, 235}};
  for (const Case& c : cases) {
    for (int d : {NV12, NV21}) {
      PlaneImage src(2, 2, BGR), dst(2, 2, d);
      for (int i = 0; i < 4; ++i) {
        src.plane(0)[3 * i] = c.b;
        src.plane(0)[3 * i + 1] = c.g;
        src.plane(0)[3 * i + 2] = c.r;
      }
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, dst.get(), src.get()));
      const uint8_t* ch = dst.plane(1);
      EXPECT_EQ(c.U, d == NV12 ? ch[0] : ch[1]) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_EQ(c.V, d == NV12 ? ch[1] : ch[0]) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_NEAR(c.U, RefU(c.r, c.g, c.b), 1);
      EXPECT_NEAR(c.V, RefV(c.r, c.g, c.b), 1);
    }
  }
}

// Sizes with an odd side and images of up to ten rows (whose band height was
// once 0): every pixel converted, nothing outside the planes touched (the
// planes are separate heap blocks), and the result equals the matching part
// of an even-sized image with the same pixels.
TEST_F(ConvertTest, SmallAndOddSizesConvertEveryPixelInsideTheImage) {
  for (int w = 1; w <= 5; ++w) {
    for (int h = 1; h <= 10; ++h) {
      const int we = (w + 1) & ~1, he = (h + 1) & ~1;
      // 4:2:0 -> RGBA8888 (four bytes a pixel show a write past a row).
      PlaneImage even(we, he, NV21), odd(w, h, NV21), outEven(we, he, RGBA), outOdd(w, h, RGBA);
      even.randomize(static_cast<uint32_t>(w * 16 + h));
      for (int y = 0; y < h; ++y) memcpy(odd.row(0, y), even.row(0, y), w);
      for (int y = 0; y < (h + 1) / 2; ++y) memcpy(odd.row(1, y), even.row(1, y), (w + 1) & ~1);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, outEven.get(), even.get()));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, outOdd.get(), odd.get()));
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, memcmp(outOdd.row(0, y), outEven.row(0, y), 4 * w)) << w << "x" << h << " row " << y;

      // RGB888 -> 4:2:0.
      PlaneImage rgbEven(we, he, RGB), rgbOdd(w, h, RGB), yuvEven(we, he, NV12), yuvOdd(w, h, NV12);
      rgbEven.randomize(static_cast<uint32_t>(w * 32 + h));
      for (int y = 0; y < h; ++y) memcpy(rgbOdd.row(0, y), rgbEven.row(0, y), 3 * w);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, yuvEven.get(), rgbEven.get()));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, yuvOdd.get(), rgbOdd.get()));
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, memcmp(yuvOdd.row(0, y), yuvEven.row(0, y), w)) << w << "x" << h << " luma " << y;
      for (int y = 0; y < (h + 1) / 2; ++y)
        ASSERT_EQ(0, memcmp(yuvOdd.row(1, y), yuvEven.row(1, y), (w + 1) & ~1))
            << w << "x" << h << " chroma " << y;

      // Same-format copy: the odd last chroma pair and row are chroma too.
      PlaneImage copy(w, h, NV21);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, copy.get(), odd.get()));
      EXPECT_EQ(odd.snapshot(), copy.snapshot()) << w << "x" << h;
    }
  }
}

// ---- on the scheduler and the pool ----

using kel_test::Pool;
using kel_test::Scheduler;

TEST_F(ConvertTest, SameBytesOnSchedulerAndPool) {
  Scheduler sched(&ctx_, 4, true);
  Pool pool(&ctx_, 3, 64);
  struct Case {
    int dst, src, w, h;
  } cases[] = {{RGBA, NV12, 37, 41}, {NV21, BGR, 33, 9}, {F32, U16, 50, 70}, {U8, F32, 3, 130},
               {NV12, NV12, 31, 17}, {RGB, U8, 8, 1}};
  for (const Case& c : cases) {
    PlaneImage src(c.w, c.h, c.src), serial(c.w, c.h, c.dst), parallel(c.w, c.h, c.dst);
    FillNumeric(src, c.src, 7);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, serial.get(), src.get()));
    kel_com_ImageOps ops = ops_;
    ops.scheduler = sched.s.get();
    ops.pool = &pool.p;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops, parallel.get(), src.get()));
    EXPECT_EQ(serial.snapshot(), parallel.snapshot()) << c.dst << " <- " << c.src;
  }
}

// A scheduler that exists but is not running converts no row by itself, and
// a stopping pool refuses every band: the rows are still converted.
TEST_F(ConvertTest, IdleSchedulerAndStoppedPoolStillConvertEveryRow) {
  Scheduler idle(&ctx_, 4, false);
  Pool pool(&ctx_, 2, 8);
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_stop(&pool.p));
  kel_com_ImageOps ops = ops_;
  ops.scheduler = idle.s.get();
  ops.pool = &pool.p;
  PlaneImage f(9, 20, F32), u8(9, 20, U8), expect(9, 20, U8);
  FillNumeric(f, F32, 3);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, expect.get(), f.get()));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops, u8.get(), f.get()));
  EXPECT_EQ(expect.snapshot(), u8.snapshot());

  PlaneImage yuv(9, 20, NV21), rgb(9, 20, RGB), rgbExpect(9, 20, RGB);
  yuv.randomize(5);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops_, rgbExpect.get(), yuv.get()));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops, rgb.get(), yuv.get()));
  EXPECT_EQ(rgbExpect.snapshot(), rgb.snapshot());

  // The stand-alone operation reports what the pool said, with the rows written.
  PlaneImage rgb2(9, 20, RGB);
  const kel_com_Status st = kel_com_ImageOps_convertYvu420SemiPlanarToRgb(&ops, rgb2.get(), yuv.get());
  EXPECT_NE(0u, st & KEL_COM_CANCELLED);
  EXPECT_EQ(rgbExpect.snapshot(), rgb2.snapshot());
}

}  // namespace
