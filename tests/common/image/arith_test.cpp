// Pixel-wise arithmetic: the worked values of every operation, random images
// against a plain per-sample reference (host IEEE single precision for FLOAT,
// 64-bit integers cut to the stored rule for the rest), in place, padded
// strides, and the refused format pairs.
#include <gtest/gtest.h>

#include <math.h>

#include <set>

#include "common/image/arith.h"
#include "common/image/yuv420_ops.h"
#include "primitives_testing.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_prim_test::TestImage;

enum Op { ADD, SUB, MUL, DIV, MAC, ABSDIFF, MAX, MIN, ABS };
const char* const kOpNames[] = {"add", "subtract", "multiply", "divide", "multiplyAccumulate",
                                "absDiff", "max", "min", "abs"};

constexpr int U8 = 1, U16 = 3, I32 = 4, F32 = 5, NV12 = 48, NV21 = 49;
constexpr uint32_t K(int d, int s) { return static_cast<uint32_t>(d << 8 | s); }

kel_com_Status call(Op op, kel_com_ImageOps* ops, kel_com_Image* d, const kel_com_Image* a, const kel_com_Image* b) {
  switch (op) {
    case ADD: return kel_com_ImageOps_add(ops, d, a, b);
    case SUB: return kel_com_ImageOps_subtract(ops, d, a, b);
    case MUL: return kel_com_ImageOps_multiply(ops, d, a, b);
    case DIV: return kel_com_ImageOps_divide(ops, d, a, b);
    case MAC: return kel_com_ImageOps_multiplyAccumulate(ops, d, a, b);
    case ABSDIFF: return kel_com_ImageOps_absDiff(ops, d, a, b);
    case MAX: return kel_com_ImageOps_max(ops, d, a, b);
    case MIN: return kel_com_ImageOps_min(ops, d, a, b);
    case ABS: return kel_com_ImageOps_abs(ops, d, a);
  }
  return 0;
}

// Keys each operation accepts. Two beyond the minimum table: subtract of UINT8
// from a V-first 4:2:0 image (its luma, as add), and max of UINT16 (as min).
// absDiff's 4:2:0-into-UINT8 keys are the colour distance (yuv420_ops_test).
const std::vector<uint32_t> kKeys[] = {
    /*ADD*/ {K(U8, U8), K(U8, NV12), K(U8, NV21), K(I32, U8), K(I32, I32), K(F32, F32), K(NV12, NV12), K(NV21, NV21)},
    /*SUB*/ {K(U8, U8), K(U8, NV12), K(U8, NV21), K(U16, U16), K(I32, U8), K(I32, I32), K(F32, F32), K(NV12, NV12),
             K(NV21, NV21)},
    /*MUL*/ {K(U8, U8), K(U16, U16), K(I32, U8), K(I32, I32), K(F32, F32)},
    /*DIV*/ {K(I32, I32), K(F32, F32)},
    /*MAC*/ {K(F32, F32)},
    /*ABSDIFF*/ {K(U8, U8), K(U16, U16), K(I32, U8), K(I32, I32), K(F32, F32), K(NV12, NV12), K(NV21, NV21)},
    /*MAX*/ {K(U8, U8), K(U16, U16), K(I32, U8), K(I32, I32), K(F32, F32)},
    /*MIN*/ {K(U8, U8), K(U16, U16), K(I32, U8), K(I32, I32), K(F32, F32)},
    /*ABS*/ {K(U8, I32), K(I32, U8), K(I32, I32), K(F32, F32)},
};

int64_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int64_t clampTo(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// The stored value of an integer destination, from the operation's rule.
int64_t refInt(Op op, uint32_t key, int64_t a, int64_t b) {
  const int d = key >> 8;
  const bool wide = key == K(I32, I32);
  const bool u8 = d == U8 || d == NV12 || d == NV21;
  switch (op) {
    case ADD: return u8 ? std::min<int64_t>(a + b, 255) : wrap32(a + b);
    case SUB:
      if (d == U16) return std::max<int64_t>(a - b, 0);
      return wide ? wrap32(a - b) : clampTo(a - b, 255);
    case MUL:
      if (u8) return (a * b) & 255;
      if (d == U16) return std::min<int64_t>(a * b, 65535);
      return wrap32(a * b);
    case DIV:
      if (b == 0) return 0;
      return wrap32(a / b);  // INT32_MIN / -1 wraps back to INT32_MIN
    case ABSDIFF: return wrap32(llabs(wrap32(a - b)));
    case MAX: return std::max(a, b);
    case MIN: return std::min(a, b);
    case ABS:
      if (key == K(U8, I32)) return llabs(a) & 255;
      if (key == K(I32, U8)) return a;
      return wrap32(llabs(a));
    default: return 0;
  }
}

float refFloat(Op op, float a, float b, float d) {
  switch (op) {
    case ADD: return a + b;
    case SUB: return a - b;
    case MUL: return a * b;
    case DIV: return a / b;
    case MAC: {
      volatile float p = a * b;
      return d + p;
    }
    case ABSDIFF: return fabsf(a - b);
    case MAX: return a >= b ? a : b;
    case MIN: return a <= b ? a : b;
    case ABS: return fabsf(a);
  }
  return 0;
}

int64_t readInt(TestImage& img, int fmt, int x, int y) {
  switch (fmt) {
    case U16: return img.at<uint16_t>(x, y);
    case I32: return img.at<int32_t>(x, y);
    default: return img.at<uint8_t>(x, y);
  }
}
void writeNum(TestImage& img, int fmt, int x, int y, double v) {
  switch (fmt) {
    case U16: img.set<uint16_t>(x, y, static_cast<uint16_t>(v)); break;
    case I32: img.set<int32_t>(x, y, static_cast<int32_t>(v)); break;
    case F32: img.set<float>(x, y, static_cast<float>(v)); break;
    default: img.set<uint8_t>(x, y, static_cast<uint8_t>(v)); break;
  }
}
bool sameFloat(float x, float y) {
  if (isnan(x) || isnan(y)) return isnan(x) && isnan(y);
  return memcmp(&x, &y, 4) == 0;
}
// Maximum and minimum hand on one operand and abs clears the sign bit: their
// results are bits, NaNs of every kind included. Arithmetic makes a NaN of
// its own, whose payload the instruction set chooses.
bool sameFloatBy(Op op, float want, float got) {
  if (op == MAX || op == MIN || op == ABS) return memcmp(&want, &got, 4) == 0;
  return sameFloat(want, got);
}

// Random samples, with the 32-bit extremes planted in INT32 sources.
void fillSource(TestImage& img, int fmt, uint32_t seed) {
  if (fmt == F32) {
    img.randomizeFloats(seed);
    return;
  }
  img.randomize(seed);
  if (fmt == I32) {
    const int32_t special[] = {INT32_MIN, INT32_MAX, 0, -1, 1, -2};
    for (int i = 0; i < 6; ++i) img.set<int32_t>(i % img->width, (i * 3) % img->height, special[(i + seed) % 6]);
  }
}

void expectMatches(Op op, uint32_t key, TestImage& dst, TestImage& a, TestImage& b,
                   const std::vector<float>* before = nullptr) {
  const int d = key >> 8, s = key & 0xff;
  for (int y = 0; y < dst->height; ++y)
    for (int x = 0; x < dst->width; ++x) {
      if (d == F32) {
        const float prev = before ? (*before)[y * dst->width + x] : 0.0f;
        const float want = refFloat(op, a.at<float>(x, y), (op == ABS ? a : b).at<float>(x, y), prev);
        ASSERT_TRUE(sameFloatBy(op, want, dst.at<float>(x, y)))
            << kOpNames[op] << " at " << x << "," << y << ": " << std::hex << kel_com_floatBits(want) << " vs "
            << kel_com_floatBits(dst.at<float>(x, y)) << " from " << kel_com_floatBits(a.at<float>(x, y))
            << ", " << kel_com_floatBits((op == ABS ? a : b).at<float>(x, y));
      } else {
        const int64_t av = readInt(a, s, x, y);
        const int64_t bv = readInt(op == ABS ? a : b, s, x, y);
        ASSERT_EQ(refInt(op, key, av, bv), readInt(dst, d, x, y))
            << kOpNames[op] << std::hex << " key 0x" << key << std::dec << " at " << x << "," << y << " a " << av
            << " b " << bv;
      }
    }
}

class Arith : public kel_test::OpsTest {};

TEST_F(Arith, WorkedValues) {
  const double nan = NAN;
  struct Case {
    const char* why;
    Op op;
    uint32_t key;
    double a, b, d, want;
  };
  const Case cases[] = {
      {"u8 add saturates", ADD, K(U8, U8), 200, 100, 0, 255},
      {"u8 subtract clamps at 0", SUB, K(U8, U8), 10, 20, 0, 0},
      {"u8 multiply keeps the low byte", MUL, K(U8, U8), 16, 17, 0, 16},
      {"u8 absDiff", ABSDIFF, K(U8, U8), 10, 200, 0, 190},
      {"u16 subtract", SUB, K(U16, U16), 1000, 10, 0, 990},
      {"u16 subtract of 0", SUB, K(U16, U16), 65535, 0, 0, 65535},
      {"u16 subtract raised to 0", SUB, K(U16, U16), 5, 10, 0, 0},
      {"u16 multiply saturates", MUL, K(U16, U16), 300, 300, 0, 65535},
      {"u16 multiply of the largest samples saturates", MUL, K(U16, U16), 65535, 65535, 0, 65535},
      {"u16 absDiff", ABSDIFF, K(U16, U16), 10, 1000, 0, 990},
      {"u16 min", MIN, K(U16, U16), 900, 300, 0, 300},
      {"i32 from u8 add", ADD, K(I32, U8), 255, 255, 0, 510},
      {"i32 from u8 subtract clamps", SUB, K(I32, U8), 5, 10, 0, 0},
      {"i32 from u8 multiply", MUL, K(I32, U8), 255, 255, 0, 65025},
      {"i32 divide truncates toward zero", DIV, K(I32, I32), 7, -2, 0, -3},
      {"i32 divide by zero gives 0", DIV, K(I32, I32), 5, 0, 0, 0},
      {"i32 INT_MIN / -1 wraps", DIV, K(I32, I32), INT32_MIN, -1, 0, INT32_MIN},
      {"i32 add wraps", ADD, K(I32, I32), INT32_MAX, 1, 0, INT32_MIN},
      {"i32 absDiff of the wrapped difference", ABSDIFF, K(I32, I32), INT32_MIN, 0, 0, INT32_MIN},
      {"float multiply-accumulate", MAC, K(F32, F32), 2, 3, 1, 7},
      {"float max with NaN first gives b", MAX, K(F32, F32), nan, 1, 0, 1},
      {"float max with NaN second gives b", MAX, K(F32, F32), 1, nan, 0, nan},
      {"float min with NaN first gives b", MIN, K(F32, F32), nan, 1, 0, 1},
      {"float min with NaN second gives b", MIN, K(F32, F32), 1, nan, 0, nan},
      {"float divide by zero", DIV, K(F32, F32), 1, 0, 0, INFINITY},
      {"abs: u8 from i32 keeps the low byte", ABS, K(U8, I32), -300, 0, 0, 44},
      {"abs of INT_MIN stays", ABS, K(I32, I32), INT32_MIN, 0, 0, INT32_MIN},
      {"abs of -0.0 is +0.0", ABS, K(F32, F32), -0.0, 0, 0, 0.0},
      {"abs of u8 into i32 is the sample", ABS, K(I32, U8), 200, 0, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int d = c.key >> 8, s = c.key & 0xff;
    TestImage dst(1, 1, d), a(1, 1, s), b(1, 1, s);
    writeNum(a, s, 0, 0, c.a);
    writeNum(b, s, 0, 0, c.b);
    writeNum(dst, d, 0, 0, c.d);
    ASSERT_EQ(KEL_COM_OK, call(c.op, &ops_, dst.get(), a.get(), b.get()));
    if (d == F32)
      EXPECT_TRUE(sameFloat(static_cast<float>(c.want), dst.at<float>(0, 0))) << dst.at<float>(0, 0);
    else
      EXPECT_EQ(static_cast<int64_t>(c.want), readInt(dst, d, 0, 0));
  }
}

// Every accepted key of every operation on random 19 x 5 images with padded
// rows (19 is neither a multiple of 4 nor of 16), against the reference.
TEST_F(Arith, EveryKeyMatchesTheReference) {
  for (int op = ADD; op <= ABS; ++op) {
    for (uint32_t key : kKeys[op]) {
      SCOPED_TRACE(testing::Message() << kOpNames[op] << " key 0x" << std::hex << key);
      const int d = key >> 8, s = key & 0xff;
      TestImage dst(19, 5, d, 3), a(19, 5, s, 5), b(19, 5, s, 1);
      fillSource(a, s, 10 + op);
      fillSource(b, s, 20 + op);
      if (d == F32) dst.randomizeFloats(30 + op); else dst.randomize(30 + op);
      std::vector<float> before;
      for (int y = 0; d == F32 && y < 5; ++y)
        for (int x = 0; x < 19; ++x) before.push_back(dst.at<float>(x, y));
      const std::vector<uint8_t> chromaBefore(dst.row(1, 0) ? dst.row(1, 0) : nullptr,
                                              dst.row(1, 0) ? dst.row(1, 0) + dst.bytes(1) : nullptr);
      ASSERT_EQ(KEL_COM_OK, call(static_cast<Op>(op), &ops_, dst.get(), a.get(), b.get()));
      expectMatches(static_cast<Op>(op), key, dst, a, b, &before);
      if (kel_prim_test::isNv(d)) {  // only the luma is written
        EXPECT_EQ(0, memcmp(chromaBefore.data(), dst.row(1, 0), dst.bytes(1)));
      }
    }
  }
}

// dst the same image as a, or as b, gives the out-of-place bytes.
TEST_F(Arith, InPlaceEqualsOutOfPlace) {
  for (int op = ADD; op <= ABS; ++op) {
    for (uint32_t key : kKeys[op]) {
      const int d = key >> 8, s = key & 0xff;
      if (d != s) continue;
      for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(testing::Message() << kOpNames[op] << " key 0x" << std::hex << key << " in place of "
                                        << (which ? "b" : "a"));
        TestImage a(13, 4, s, 2), b(13, 4, s, 2), out(13, 4, d, 2);
        fillSource(a, s, 40 + op);
        fillSource(b, s, 50 + op);
        if (d == F32) out.randomizeFloats(60); else out.randomize(60);
        TestImage& self = which ? b : a;
        // The accumulating operation reads the destination: start both from
        // the same samples.
        if (op == MAC) out.restore(self.snapshot());
        ASSERT_EQ(KEL_COM_OK, call(static_cast<Op>(op), &ops_, out.get(), a.get(), b.get()));
        ASSERT_EQ(KEL_COM_OK, call(static_cast<Op>(op), &ops_, self.get(), a.get(), b.get()));
        EXPECT_EQ(out.samples(1), self.samples(1));
      }
    }
  }
}

// Every pair of a set of formats that an operation does not list answers
// 0x80000001 and leaves the destination's bytes as they were.
TEST_F(Arith, UnlistedPairsAreRefusedUntouched) {
  const int formats[] = {U8, 2 /*INT16*/, U16, I32, F32, 9 /*RGB888*/, 47 /*YUV420_PLANAR*/, NV12, NV21};
  for (int op = ADD; op <= ABS; ++op) {
    std::set<uint32_t> listed(kKeys[op].begin(), kKeys[op].end());
    if (op == ABSDIFF) listed.insert({K(U8, NV12), K(U8, NV21)});
    for (int d : formats)
      for (int s : formats) {
        if (listed.count(K(d, s))) continue;
        TestImage dst(6, 3, d), a(6, 3, s), b(6, 3, s);
        dst.randomize(7);
        const std::vector<uint8_t> before = dst.snapshot();
        EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, call(static_cast<Op>(op), &ops_, dst.get(), a.get(), b.get()))
            << kOpNames[op] << " " << d << " from " << s;
        EXPECT_EQ(before, dst.snapshot());
      }
  }
}

// NaNs of every kind, signalling ones of both signs included, in every lane
// of the vector bodies and of the scalar tails: row 0 a NaN against numbers,
// row 1 numbers against a NaN, row 2 a NaN against another. Maximum and
// minimum give b whenever a NaN takes part, abs clears the sign alone, and
// the arithmetic gives a NaN.
TEST_F(Arith, FloatNansOfEveryKind) {
  const int w = 67;
  const float numbers[] = {1.5f, -2.0f, 0.0f, -0.0f, INFINITY, -INFINITY, 1e-40f};
  std::mt19937 rng(8);
  for (size_t k = 0; k < kel_test::kNanKinds + 4; ++k) {
    const uint32_t nan = k < kel_test::kNanKinds ? kel_test::nanKind(k) : kel_test::signallingNaNBits(rng);
    const uint32_t other = kel_test::nanKind(k + 5);
    SCOPED_TRACE(testing::Message() << "NaN 0x" << std::hex << nan);
    TestImage a(w, 3, F32, 4), b(w, 3, F32, 8);
    for (int x = 0; x < w; ++x) {
      const uint32_t num = kel_com_floatBits(numbers[x % 7]);
      a.set<uint32_t>(x, 0, nan), b.set<uint32_t>(x, 0, num);
      a.set<uint32_t>(x, 1, num), b.set<uint32_t>(x, 1, nan);
      a.set<uint32_t>(x, 2, nan), b.set<uint32_t>(x, 2, other);
    }
    for (int op = ADD; op <= ABS; ++op) {
      TestImage dst(w, 3, F32, 4);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) dst.set<float>(x, y, 0.25f);
      ASSERT_EQ(KEL_COM_OK, call(static_cast<Op>(op), &ops_, dst.get(), a.get(), b.get()));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t got = dst.at<uint32_t>(x, y);
          if (op == MAX || op == MIN)
            ASSERT_EQ(b.at<uint32_t>(x, y), got) << kOpNames[op] << " at " << x << "," << y;
          else if (op == ABS)
            ASSERT_EQ(a.at<uint32_t>(x, y) & 0x7FFFFFFFu, got) << kOpNames[op] << " at " << x << "," << y;
          else
            ASSERT_TRUE(kel_test::isNaNBits(got)) << kOpNames[op] << " at " << x << "," << y << ": " << std::hex << got;
        }
    }
  }
}

TEST_F(Arith, SubtractingAFloatImageFromItselfInPlace) {
  TestImage img(9, 7, F32, 4);
  img.randomizeFloats(3);
  TestImage orig(9, 7, F32, 4);
  orig.restore(img.snapshot());
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_subtract(&ops_, img.get(), img.get(), img.get()));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const float o = orig.at<float>(x, y);
      if (isnan(o) || isinf(o))
        EXPECT_TRUE(isnan(img.at<float>(x, y)));
      else
        EXPECT_EQ(0.0f, img.at<float>(x, y));
    }
}

TEST_F(Arith, EmptyDestinationWritesNothing) {
  for (int op = ADD; op <= ABS; ++op)
    for (uint32_t key : kKeys[op]) {
      const int d = key >> 8, s = key & 0xff;
      TestImage dst(0, 4, d), a(3, 4, s), b(3, 4, s);
      EXPECT_EQ(KEL_COM_OK, call(static_cast<Op>(op), &ops_, dst.get(), a.get(), b.get()));
      TestImage dst2(3, 0, d);
      EXPECT_EQ(KEL_COM_OK, call(static_cast<Op>(op), &ops_, dst2.get(), a.get(), b.get()));
    }
}

}  // namespace

namespace {

// Band heights of the band rules: an eighth of the height up to a multiple of
// 4 (100 rows: 7 bands of 16), a quarter for the colour distance (100 rows: 4
// bands of 28), an even eighth for the conversions (100 rows: 9 bands of 12),
// which never falls to 0 for short images.
TEST(BandRules, Heights) {
  struct Case {
    int h, eighth, quarter, conversion;
  } cases[] = {{1, 4, 4, 2}, {8, 4, 4, 2}, {9, 4, 4, 2}, {32, 4, 8, 4}, {33, 8, 12, 4}, {100, 16, 28, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.eighth, kel_com_image::eighthBandHeight(c.h)) << c.h;
    EXPECT_EQ(c.quarter, kel_com_image::quarterBandHeight(c.h)) << c.h;
    EXPECT_EQ(c.conversion, kel_com_image::conversionBandHeight(c.h)) << c.h;
  }
}

}  // namespace
