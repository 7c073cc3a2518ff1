// Scalar-operand arithmetic: worked values, the operand's conversion to an
// integer, random images against a 64-bit reference of each storing rule,
// in place, and the refused pairs.
#include <gtest/gtest.h>

#include <math.h>

#include "common/image/arith_scalar.h"
#include "primitives_testing.h"

namespace {

using kel_prim_test::TestImage;

// The order of Op matches kNames and the switch in call. The loops below step op from ADD to MIN
// as an int, so MIN has to stay the last entry.
enum Op { ADD, SUB, SUBFROM, MUL, MAX, MIN };
const char* const kNames[] = {"add", "subtract", "subtractFrom", "multiply", "max", "min"};
// These format codes go into K, which puts the destination format in bits 8 and up and the source
// format in the low byte. For example, K(I32, U8) is 4 << 8 | 1 = 0x401.
constexpr int U8 = 1, U16 = 3, I32 = 4, F32 = 5;
constexpr uint32_t K(int d, int s) { return static_cast<uint32_t>(d << 8 | s); }
// kAllKeys lists the pairs that the reference test runs for every operation.
// RefusedPairsLeaveTheDestination expects every pair outside this list to be refused.
const uint32_t kAllKeys[] = {K(U8, U8), K(U16, U16), K(I32, U8), K(I32, I32), K(F32, F32)};

// Each operation's entry point is called with nullptr as its first argument. An Op outside the
// switch gives 0.
kel_com_Status call(Op op, kel_com_Image* d, const kel_com_Image* s, float v) {
  switch (op) {
    case ADD: return kel_com_ImageOps_addScalar(nullptr, d, s, v);
    case SUB: return kel_com_ImageOps_subtractScalar(nullptr, d, s, v);
    case SUBFROM: return kel_com_ImageOps_subtractFromScalar(nullptr, d, s, v);
    case MUL: return kel_com_ImageOps_multiplyScalar(nullptr, d, s, v);
    case MAX: return kel_com_ImageOps_maxScalar(nullptr, d, s, v);
    case MIN: return kel_com_ImageOps_minScalar(nullptr, d, s, v);
  }
  return 0;
}

// subtractFrom with UINT16 on both sides is the one listed pair that is refused. The reference
// test skips it and the refusal test expects BAD_ARGUMENT for it.
bool accepts(Op op, uint32_t key) { return !(op == SUBFROM && key == K(U16, U16)); }

// The integer operand: v + epsilon in double, truncated, saturating, NaN 0.
int64_t operand(Op op, float v) {
  // The epsilon depends on the operation. For add, 2.999995f + 1e-5 reaches 3 and truncates to 3,
  // while 2.99999f + 1e-5 stays below 3 and gives 2. For multiply, 0.99999988f + 1e-9 stays below
  // 1 and gives 0. The same float under add gives 1. For -2.5f, the sum is -2.49999, which
  // truncates toward zero to -2.
  const double x = static_cast<double>(v) + (op == MUL ? 1e-9 : 1e-5);
  // NaN is tested before the range checks because every comparison with NaN is false. Without this
  // check, the NaN would reach the trunc cast.
  if (isnan(x)) return 0;
  // Operands beyond the int32 range saturate. 1e10 and 2.5e9 give INT32_MAX, and -1e10 gives
  // INT32_MIN.
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(trunc(x));
}

// The stored value from the exact result: clamped, low bits or wrapped.
int64_t refInt(Op op, uint32_t key, int64_t s, int64_t k) {
  // The exact result is computed in 64 bits. Both s and k fit in 32 bits, so s * k stays within
  // about 2^62 and cannot overflow.
  int64_t exact = 0;
  switch (op) {
    case ADD: exact = s + k; break;
    case SUB: exact = s - k; break;
    case SUBFROM: exact = k - s; break;
    case MUL: exact = s * k; break;
    case MAX: exact = std::max(s, k); break;
    case MIN: exact = std::min(s, k); break;
  }
  const int d = key >> 8;
  // Max, min and UINT16 add keep the low bits instead of clamping. For u8 max with k = 300, the
  // result is 300 & 255 = 44. For u8 min with k = -1, it is 255. For u16 add of 65535 + 5, it is
  // 65540 & 65535 = 4.
  const bool lowBits = op == MAX || op == MIN || (op == ADD && d == U16);
  // INT32 destinations wrap modulo 2^32, with either source format. INT32_MAX + 1 gives INT32_MIN,
  // and 0 - 5 from a UINT8 source gives -5.
  if (d == I32) return static_cast<int32_t>(static_cast<uint32_t>(exact));
  const int64_t hi = d == U8 ? 255 : 65535;
  if (lowBits) return exact & hi;
  // The clamp acts on the exact result, so 200 + INT32_MAX stores 255 rather than a wrapped value.
  return exact < 0 ? 0 : std::min(exact, hi);
}

// The result is computed in the host's single precision with the unconverted operand v. Max picks
// s only when s >= v. A NaN sample therefore yields v, and -0.0 >= 0 keeps -0.0.
float refFloat(Op op, float s, float v) {
  switch (op) {
    case ADD: return s + v;
    case SUB: return s - v;
    case SUBFROM: return v - s;
    case MUL: return s * v;
    case MAX: return s >= v ? s : v;
    case MIN: return s <= v ? s : v;
  }
  return 0;
}

// Any format other than U16 or I32 is read as a uint8 sample.
int64_t readInt(TestImage& img, int fmt, int x, int y) {
  return fmt == U16 ? img.at<uint16_t>(x, y) : fmt == I32 ? img.at<int32_t>(x, y) : img.at<uint8_t>(x, y);
}
// v is cast to the format's sample type. The F32 case carries NaN and -0.0 through unchanged.
void writeNum(TestImage& img, int fmt, int x, int y, double v) {
  if (fmt == U16) img.set<uint16_t>(x, y, static_cast<uint16_t>(v));
  else if (fmt == I32) img.set<int32_t>(x, y, static_cast<int32_t>(v));
  else if (fmt == F32) img.set<float>(x, y, static_cast<float>(v));
  else img.set<uint8_t>(x, y, static_cast<uint8_t>(v));
}
bool sameFloat(float x, float y) {
  if (isnan(x) || isnan(y)) return isnan(x) && isnan(y);
  return memcmp(&x, &y, 4) == 0;
}
// Maximum and minimum hand on the sample or the operand: their results are
// bits, NaNs of every kind included.
bool sameFloatBy(Op op, float want, float got) {
  return op == MAX || op == MIN ? memcmp(&want, &got, 4) == 0 : sameFloat(want, got);
}

// Each case uses one-pixel images. It writes s into the source, runs the operation with v and
// reads back the single destination sample.
TEST(ArithScalar, WorkedValues) {
  struct Case {
    const char* why;
    Op op;
    uint32_t key;
    // s and want are doubles so that a single field holds every INT32, UINT16 and UINT8 value
    // here, as well as NaN and -0.0.
    double s;
    float v;
    double want;
  };
  const Case cases[] = {
      {"u8 add saturates", ADD, K(U8, U8), 250, 10, 255},
      {"u8 subtract clamps", SUB, K(U8, U8), 10, 20, 0},
      {"u8 subtract from the operand clamps", SUBFROM, K(U8, U8), 9, 5, 0},
      {"u8 multiply saturates", MUL, K(U8, U8), 100, 3, 255},
      {"u16 add keeps the low bits", ADD, K(U16, U16), 65535, 5, 4},
      {"u16 subtract clamps", SUB, K(U16, U16), 10, 20, 0},
      {"u16 multiply saturates", MUL, K(U16, U16), 65535, 2, 65535},
      {"i32 from u8 subtract wraps", SUB, K(I32, U8), 0, 5, -5},
      {"i32 add wraps", ADD, K(I32, I32), INT32_MAX, 1, INT32_MIN},
      {"2.999995 adds 3", ADD, K(U8, U8), 10, 2.999995f, 13},
      {"2.99999 adds 2", ADD, K(U8, U8), 10, 2.99999f, 12},
      {"-2.5 adds -2", ADD, K(U8, U8), 10, -2.5f, 8},
      {"multiply by 2.999995 is by 2", MUL, K(U8, U8), 10, 2.999995f, 20},
      {"multiply by just below 1 is by 0", MUL, K(U8, U8), 10, 0.99999988f, 0},
      {"add just below 1 adds 1", ADD, K(U8, U8), 10, 0.99999988f, 11},
      {"a NaN operand adds 0 to integers", ADD, K(I32, I32), 77, NAN, 77},
      {"a NaN operand makes float samples NaN", ADD, K(F32, F32), 1, NAN, NAN},
      {"u8 max with k = 300 stores its low byte", MAX, K(U8, U8), 7, 300, 44},
      {"u8 min with k = -1 (operand -1.5) stores 255", MIN, K(U8, U8), 7, -1.5f, 255},
      {"float max turns NaN into the operand", MAX, K(F32, F32), NAN, 0, 0},
      {"float max keeps -0.0 against 0", MAX, K(F32, F32), -0.0, 0, -0.0},
      {"float max raises negatives", MAX, K(F32, F32), -3, 0, 0},
      // The clamp takes the exact result: an operand of 1e10 (k = INT32_MAX)
      // saturates instead of wrapping round to 0.
      {"huge operand saturates the u8 sum", ADD, K(U8, U8), 200, 1e10f, 255},
      {"huge operand saturates the u16 product", MUL, K(U16, U16), 3, 1e10f, 65535},
      {"huge operand wraps the i32 sum", ADD, K(I32, I32), 1, 1e10f, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int d = c.key >> 8, s = c.key & 0xff;
    TestImage dst(1, 1, d), src(1, 1, s);
    writeNum(src, s, 0, 0, c.s);
    ASSERT_EQ(KEL_COM_OK, call(c.op, dst.get(), src.get(), c.v));
    // Comparing through sameFloat lets the NaN case accept any NaN, while -0.0 must still match
    // bit for bit.
    if (d == F32)
      EXPECT_TRUE(sameFloat(static_cast<float>(c.want), dst.at<float>(0, 0))) << dst.at<float>(0, 0);
    else
      EXPECT_EQ(static_cast<int64_t>(c.want), readInt(dst, d, 0, 0));
  }
}

// Every key of every operation, widths 1, 3 and 17 with padded rows, a range
// of operands (NaNs quiet and signalling, of both signs), against the
// reference; in place gives the same samples.
TEST(ArithScalar, EveryKeyMatchesTheReference) {
  // Beyond the NaNs, 70000.5 exceeds the UINT16 range. 2.5e9 and -1e10 exceed the int32 range, so
  // their k saturates.
  const float operands[] = {0.0f, 5.0f, -7.25f, 300.0f, 70000.5f, -1.0f, 2.5e9f, -1e10f, NAN,
                            kel_com_bitsFloat(0xFFC00000u), kel_com_bitsFloat(0x7F800001u),
                            kel_com_bitsFloat(0xFFBFFFFFu), kel_com_bitsFloat(0x7FA00000u),
                            kel_com_bitsFloat(0xFF8DB01Fu)};
  for (int op = ADD; op <= MIN; ++op)
    for (uint32_t key : kAllKeys) {
      if (!accepts(static_cast<Op>(op), key)) continue;
      const int d = key >> 8, s = key & 0xff;
      for (int w : {1, 3, 17})
        for (float v : operands) {
          SCOPED_TRACE(testing::Message() << kNames[op] << " key 0x" << std::hex << key << std::dec << " w " << w
                                          << " v " << v << std::hex << " (0x" << kel_com_floatBits(v) << ")");
          TestImage src(w, 3, s, 3), dst(w, 3, d, 2);
          // The width doubles as the random seed, so each width gets different samples.
          if (s == F32) src.randomizeFloats(w); else src.randomize(w);
          ASSERT_EQ(KEL_COM_OK, call(static_cast<Op>(op), dst.get(), src.get(), v));
          // k is the same for every sample of the image, so it is computed once per operand.
          const int64_t k = operand(static_cast<Op>(op), v);
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x) {
              // In kAllKeys, a float destination only ever pairs with a float source.
              if (d == F32)
                ASSERT_TRUE(sameFloatBy(static_cast<Op>(op), refFloat(static_cast<Op>(op), src.at<float>(x, y), v),
                                        dst.at<float>(x, y)))
                    << std::hex << "sample 0x" << src.at<uint32_t>(x, y) << " gave 0x" << dst.at<uint32_t>(x, y);
              else
                ASSERT_EQ(refInt(static_cast<Op>(op), key, readInt(src, s, x, y), k), readInt(dst, d, x, y))
                    << "sample " << readInt(src, s, x, y) << " k " << k;
            }
          // The in-place run only happens when source and destination formats are equal. It
          // overwrites src, so it must come after the reference check, which reads the original
          // samples.
          if (d == s) {
            ASSERT_EQ(KEL_COM_OK, call(static_cast<Op>(op), src.get(), src.get(), v));
            EXPECT_EQ(dst.samples(1), src.samples(1));
          }
        }
    }
}

// The format list adds codes 2, 9 and 48, which appear in no key. Every pair that is unlisted, or
// listed but refused, must return BAD_ARGUMENT and leave the destination's bytes unchanged.
TEST(ArithScalar, RefusedPairsLeaveTheDestination) {
  const int formats[] = {U8, 2, U16, I32, F32, 9, 48};
  for (int op = ADD; op <= MIN; ++op)
    for (int d : formats)
      for (int s : formats) {
        const uint32_t key = K(d, s);
        bool listed = false;
        for (uint32_t k : kAllKeys) listed |= (k == key);
        if (listed && accepts(static_cast<Op>(op), key)) continue;
        TestImage dst(4, 2, d), src(4, 2, s);
        // The destination holds random bytes, so any stray write changes the snapshot.
        dst.randomize(1);
        const auto before = dst.snapshot();
        EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, call(static_cast<Op>(op), dst.get(), src.get(), 1.0f))
            << kNames[op] << " " << d << " from " << s;
        EXPECT_EQ(before, dst.snapshot());
      }
  // A destination with no rows returns OK even though its height differs from the source's.
  TestImage empty(5, 0, U8), src(5, 2, U8);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_addScalar(nullptr, empty.get(), src.get(), 1.0f));
}

}  // namespace
