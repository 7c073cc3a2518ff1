// The ARM conversion and division results that the engine relies on. On an
// AArch64 machine the copies are also checked against the instructions
// themselves (FCVTZS, FCVTZU, SDIV, UDIV), over the tables' inputs and the
// neighbours of every limit.
#include "common/base/arm_semantics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/base/float_bits.h"
#include "tests/common/base/arm_instructions.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct ToInt32Case {
  double in;
  int32_t out;
};
const ToInt32Case kToInt32Cases[] = {
    {kNaN, 0}, {-kNaN, 0},                                  // not-a-number is 0, whatever its sign
    {kInf, INT32_MAX}, {-kInf, INT32_MIN},                  // infinities saturate
    {2147483647.0, INT32_MAX}, {2147483647.99, INT32_MAX},  // largest value and just below the limit
    {2147483648.0, INT32_MAX}, {1e300, INT32_MAX},
    {-2147483648.0, INT32_MIN}, {-2147483648.99, INT32_MIN},  // truncation keeps INT32_MIN
    {-2147483649.0, INT32_MIN}, {-1e300, INT32_MIN},
    {1.99, 1}, {-1.99, -1}, {-0.0, 0}, {0.5, 0}, {-0.5, 0},  // toward zero
};

struct ToUint32Case {
  double in;
  uint32_t out;
};
const ToUint32Case kToUint32Cases[] = {
    {kNaN, 0u}, {-1.0, 0u}, {-0.99, 0u}, {-kInf, 0u},  // below zero and NaN give 0
    {4294967295.0, UINT32_MAX}, {4294967295.9, UINT32_MAX}, {4294967296.0, UINT32_MAX}, {kInf, UINT32_MAX},
    {2147483648.5, 2147483648u}, {7.9, 7u},
};

struct DivCase {
  int32_t a, b, quotient, remainder;
};
const DivCase kDivCases[] = {
    {7, 0, 0, 7}, {-7, 0, 0, -7}, {0, 0, 0, 0},          // divisor 0
    {INT32_MIN, -1, INT32_MIN, 0},                       // the one overflowing quotient
    {-7, 2, -3, -1}, {7, -2, -3, 1}, {INT32_MAX, 1, INT32_MAX, 0}, {INT32_MIN, 1, INT32_MIN, 0},
    {9, -1, -9, 0},
};

TEST(ArmSemantics, doubleToInt32TruncatesAndSaturates) {
  for (const ToInt32Case& c : kToInt32Cases) EXPECT_EQ(kel_com_Arm_doubleToInt32(c.in), c.out) << c.in;
  EXPECT_EQ(kel_com_Arm_floatToInt32(3e9f), INT32_MAX);
  EXPECT_EQ(kel_com_Arm_floatToInt32(-3e9f), INT32_MIN);
  EXPECT_EQ(kel_com_Arm_floatToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(kel_com_Arm_floatToInt32(-7.75f), -7);
}

TEST(ArmSemantics, unsignedAnd64BitConversions) {
  for (const ToUint32Case& c : kToUint32Cases) EXPECT_EQ(kel_com_Arm_doubleToUint32(c.in), c.out) << c.in;
  EXPECT_EQ(kel_com_Arm_floatToUint32(-5.0f), 0u);
  EXPECT_EQ(kel_com_Arm_doubleToInt64(kNaN), 0);
  EXPECT_EQ(kel_com_Arm_doubleToInt64(9.3e18), INT64_MAX);
  EXPECT_EQ(kel_com_Arm_doubleToInt64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(kel_com_Arm_doubleToInt64(-1e19), INT64_MIN);
  EXPECT_EQ(kel_com_Arm_doubleToInt64(-12345678901.7), -12345678901LL);
}

TEST(ArmSemantics, roundHalfAwayFromZeroThenSaturate) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.5, -1}, {0.49, 0}, {-0.49, 0}, {0.0, 0},
      {kNaN, 0}, {1e10, INT32_MAX}, {-1e10, INT32_MIN}, {2147483646.5, INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(kel_com_Arm_roundToInt32(c.in), c.out) << c.in;
}

TEST(ArmSemantics, divisionByZeroGivesZeroAndOverflowWraps) {
  for (const DivCase& c : kDivCases) {
    EXPECT_EQ(kel_com_Arm_divInt32(c.a, c.b), c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(kel_com_Arm_remInt32(c.a, c.b), c.remainder) << c.a << " % " << c.b;
  }
  EXPECT_EQ(kel_com_Arm_divUint32(5u, 0u), 0u);
  EXPECT_EQ(kel_com_Arm_remUint32(5u, 0u), 5u);
  EXPECT_EQ(kel_com_Arm_divUint32(UINT32_MAX, 2u), 0x7FFFFFFFu);
  EXPECT_EQ(kel_com_Arm_divInt64(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(kel_com_Arm_divInt64(-9, 0), 0);
  EXPECT_EQ(kel_com_Arm_divInt64(-9, 4), -2);
  EXPECT_EQ(kel_com_Arm_divUint64(9u, 0u), 0u);
}

#if defined(__aarch64__)

using namespace kel_arm_insn;

// The tables' inputs, the doubles nearest each limit of the conversions and of
// truncation (on both sides and of both signs; stepping past the zeros
// reaches subnormals and NaNs of both signs), and values of every magnitude.
std::vector<double> conversionInputs() {
  std::vector<double> in;
  for (const ToInt32Case& c : kToInt32Cases) in.push_back(c.in);
  for (const ToUint32Case& c : kToUint32Cases) in.push_back(c.in);
  for (double limit : {0.0, 0.5, 1.0, 2147483647.0, 2147483648.0, 2147483649.0, 4294967295.0, 4294967296.0,
                       9223372036854775808.0, 18446744073709551616.0, kInf}) {
    for (double v : {limit, -limit}) {
      for (int k = -24; k <= 24; ++k) in.push_back(kel_com_bitsDouble(kel_com_doubleBits(v) + k));
    }
  }
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 20000; ++i) in.push_back(kel_com_bitsDouble(rng()));
  for (int i = 0; i < 20000; ++i) {
    const double unit = static_cast<double>(rng() >> 11) * 0x1p-53;  // [0, 1)
    const int exponent = static_cast<int>(rng() % 70);
    in.push_back((i & 1 ? -1.0 : 1.0) * std::ldexp(unit, exponent));
  }
  return in;
}

TEST(ArmSemantics, conversionsMatchTheInstructions) {
  kel_arm_insn::Disagreements d;
  for (double x : conversionInputs()) {
    d.check("doubleToInt32", x, kel_com_Arm_doubleToInt32(x), fcvtzsWd(x));
    d.check("doubleToUint32", x, kel_com_Arm_doubleToUint32(x), fcvtzuWd(x));
    d.check("doubleToInt64", x, kel_com_Arm_doubleToInt64(x), fcvtzsXd(x));
    // The float operands: each input rounded to float, and its float neighbours.
    const uint32_t f = kel_com_floatBits(static_cast<float>(x));
    for (uint32_t bits : {f - 1, f, f + 1}) {
      const float y = kel_com_bitsFloat(bits);
      d.check("floatToInt32", y, kel_com_Arm_floatToInt32(y), fcvtzsWs(y));
      d.check("floatToUint32", y, kel_com_Arm_floatToUint32(y), fcvtzuWs(y));
    }
  }
  EXPECT_EQ(0, d.count()) << d.examples();
}

TEST(ArmSemantics, divisionsMatchTheInstructions) {
  // The tables' operands, every pair of the values at the edges, and random
  // pairs with divisors of every size.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (const DivCase& c : kDivCases) pairs.push_back({c.a, c.b});
  const int64_t edges[] = {0, 1, -1, 2, -2, 3, -3, 7, -7, 0x40000000, -0x40000000, INT32_MAX, INT32_MAX - 1,
                           INT32_MIN, INT32_MIN + 1, UINT32_MAX, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int64_t a : edges)
    for (int64_t b : edges) pairs.push_back({a, b});
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const int64_t a = static_cast<int64_t>(rng()), b = static_cast<int64_t>(rng());
    pairs.push_back({a, b >> (rng() % 64)});
  }

  kel_arm_insn::Disagreements d;
  for (const auto& [a64, b64] : pairs) {
    const int32_t a = static_cast<int32_t>(a64), b = static_cast<int32_t>(b64);
    const int32_t q = sdivW(a, b);
    d.check("divInt32", Operands<int32_t>{a, b}, kel_com_Arm_divInt32(a, b), q);
    d.check("remInt32", Operands<int32_t>{a, b}, kel_com_Arm_remInt32(a, b), static_cast<int32_t>(msubW(a, q, b)));
    const uint32_t ua = static_cast<uint32_t>(a64), ub = static_cast<uint32_t>(b64);
    const uint32_t uq = udivW(ua, ub);
    d.check("divUint32", Operands<uint32_t>{ua, ub}, kel_com_Arm_divUint32(ua, ub), uq);
    d.check("remUint32", Operands<uint32_t>{ua, ub}, kel_com_Arm_remUint32(ua, ub), msubW(ua, uq, ub));
    d.check("divInt64", Operands<int64_t>{a64, b64}, kel_com_Arm_divInt64(a64, b64), sdivX(a64, b64));
    const uint64_t ua64 = static_cast<uint64_t>(a64), ub64 = static_cast<uint64_t>(b64);
    d.check("divUint64", Operands<uint64_t>{ua64, ub64}, kel_com_Arm_divUint64(ua64, ub64), udivX(ua64, ub64));
  }
  EXPECT_EQ(0, d.count()) << d.examples();
}

#endif  // __aarch64__

}  // namespace
