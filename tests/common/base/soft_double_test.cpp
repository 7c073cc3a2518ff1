// Software double arithmetic against the hardware's IEEE binary64 arithmetic:
// conversions bit for bit, arithmetic within the 32-bit precision of mul/div.
#include <gtest/gtest.h>

#include <fenv.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <random>

#include "common/base/soft_double.h"

namespace {

typedef kel_com_SoftDouble SD;

SD sd(double x) {
  SD b;
  memcpy(&b, &x, sizeof b);
  return b;
}

double hw(SD b) {
  double x;
  memcpy(&x, &b, sizeof x);
  return x;
}

const SD kPosInf = 0x7FF0000000000000ull;
const SD kNegInf = 0xFFF0000000000000ull;
const SD kNaN = KEL_COM_SOFTDOUBLE_NAN;
const SD kNegNaN = 0xFFF0000000000001ull;

// Hardware conversions of 64-bit integers rounding toward zero, which is the
// truncation the software conversion performs.
__attribute__((noinline)) double truncToDouble(int64_t v) {
  volatile int64_t in = v;
  const int old = fegetround();
  fesetround(FE_TOWARDZERO);
  volatile double r = (double)in;
  fesetround(old);
  return r;
}

__attribute__((noinline)) double truncToDouble(uint64_t v) {
  volatile uint64_t in = v;
  const int old = fegetround();
  fesetround(FE_TOWARDZERO);
  volatile double r = (double)in;
  fesetround(old);
  return r;
}

// Random doubles over a range of binary exponents with either sign.
struct Operands {
  std::mt19937_64 rng{2024};
  double next(int minExp, int maxExp) {
    const double m = std::uniform_real_distribution<double>(1.0, 2.0)(rng);
    const int e = minExp + (int)(rng() % (uint64_t)(maxExp - minExp + 1));
    return (rng() & 1 ? -1.0 : 1.0) * ldexp(m, e);
  }
};

double ulpOf(double h) { return ldexp(1.0, ilogb(h) - 52); }

TEST(SoftDouble, ConversionsFromIntegersAreBitExact) {
  const int32_t ints[] = {0, 1, -1, 2, 3, 32767, -32768, 123456789, INT32_MAX, INT32_MIN};
  for (int32_t v : ints) {
    EXPECT_EQ(sd((double)v), kel_com_SoftDouble_fromInt(v)) << v;
    EXPECT_EQ(sd((double)(uint32_t)v), kel_com_SoftDouble_fromUint((uint32_t)v)) << v;
    EXPECT_EQ(sd(v / 32768.0), kel_com_SoftDouble_fromQ15(v)) << v;
  }
  EXPECT_EQ(0xBFF0000000000000ull, kel_com_SoftDouble_fromInt(-1));
  EXPECT_EQ(0u, kel_com_SoftDouble_fromInt(0));
  EXPECT_EQ(0x3FF0000000000000ull, kel_com_SoftDouble_fromQ15(32768));
  EXPECT_EQ(0u, kel_com_SoftDouble_fromQ15(0));

  const int64_t longs[] = {0, 1, -1, (1ll << 53) - 1, 1ll << 53, (1ll << 53) + 1,
                           (1ll << 54) + 3, -((1ll << 60) + 1023), INT64_MAX, INT64_MIN};
  for (int64_t v : longs) {
    EXPECT_EQ(sd(truncToDouble(v)), kel_com_SoftDouble_fromInt64(v)) << v;
    EXPECT_EQ(sd(truncToDouble((uint64_t)v)), kel_com_SoftDouble_fromUint64((uint64_t)v)) << v;
  }
  std::mt19937_64 rng(1);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t r = rng() >> (rng() % 64);
    const int32_t v32 = (int32_t)rng();
    ASSERT_EQ(sd((double)v32), kel_com_SoftDouble_fromInt(v32)) << v32;
    ASSERT_EQ(sd((double)(uint32_t)v32), kel_com_SoftDouble_fromUint((uint32_t)v32)) << v32;
    ASSERT_EQ(sd(v32 / 32768.0), kel_com_SoftDouble_fromQ15(v32)) << v32;
    ASSERT_EQ(sd(truncToDouble(r)), kel_com_SoftDouble_fromUint64(r)) << r;
    ASSERT_EQ(sd(truncToDouble((int64_t)r)), kel_com_SoftDouble_fromInt64((int64_t)r)) << r;
  }
}

// Inside their defined ranges the conversions to integers are the C casts.
TEST(SoftDouble, ConversionsToIntegersTruncateLikeHardware) {
  EXPECT_EQ(-2, kel_com_SoftDouble_toInt(sd(-2.75)));
  EXPECT_EQ(0, kel_com_SoftDouble_toInt(sd(0.0009)));
  EXPECT_EQ(16384, kel_com_SoftDouble_toQ15(sd(0.5)));
  EXPECT_EQ(0, kel_com_SoftDouble_toQ15(sd(0.0)));
  EXPECT_EQ(INT32_MIN, kel_com_SoftDouble_toInt(sd(-2147483648.0)));
  EXPECT_EQ(UINT32_MAX, kel_com_SoftDouble_toUint(sd(4294967295.0)));
  EXPECT_EQ(INT64_MIN, kel_com_SoftDouble_toInt64(sd(-9223372036854775808.0)));

  Operands ops;
  for (int i = 0; i < 100000; ++i) {
    const double x = ops.next(-12, 30);
    ASSERT_EQ((int32_t)x, kel_com_SoftDouble_toInt(sd(x))) << x;
    ASSERT_EQ((uint32_t)fabs(x), kel_com_SoftDouble_toUint(sd(x))) << x;
    const double q = ops.next(-30, 15);
    ASSERT_EQ((int32_t)(q * 32768.0), kel_com_SoftDouble_toQ15(sd(q))) << q;
    const double y = ops.next(-12, 62);
    ASSERT_EQ((int64_t)y, kel_com_SoftDouble_toInt64(sd(y))) << y;
    ASSERT_EQ((uint64_t)fabs(y), kel_com_SoftDouble_toUint64(sd(y))) << y;
  }
}

// Outside the 32-bit range the conversions saturate, as the target's
// float-to-int instructions do; NaN gives 0. None of them may trap.
TEST(SoftDouble, ConversionsToIntegersOutOfRange) {
  struct Case {
    SD x;
    int32_t toInt;
    uint32_t toUint;
    int32_t toQ15;
  } cases[] = {
      {sd(3e9), INT32_MAX, 3000000000u, INT32_MAX},
      {sd(-3e9), INT32_MIN, 3000000000u, INT32_MIN},
      {sd(1e300), INT32_MAX, UINT32_MAX, INT32_MAX},
      {sd(65536.0), 65536, 65536u, INT32_MAX},
      {sd(-65536.0), -65536, 65536u, INT32_MIN},
      {kPosInf, INT32_MAX, UINT32_MAX, INT32_MAX},
      {kNegInf, INT32_MIN, UINT32_MAX, INT32_MIN},
      {kNaN, 0, 0u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hw(c.x));
    EXPECT_EQ(c.toInt, kel_com_SoftDouble_toInt(c.x));
    EXPECT_EQ(c.toUint, kel_com_SoftDouble_toUint(c.x));
    EXPECT_EQ(c.toQ15, kel_com_SoftDouble_toQ15(c.x));
  }
  // The 64-bit forms shift left up to 63 places and keep the low bits.
  EXPECT_EQ((uint64_t)1 << 63, kel_com_SoftDouble_toUint64(sd(ldexp(1.0, 63))));
  EXPECT_EQ(0u, kel_com_SoftDouble_toUint64(sd(ldexp(1.0, 64))));
  EXPECT_EQ(0u, kel_com_SoftDouble_toUint64(kPosInf));  // 2^52 << 63
}

// Addition and subtraction truncate the aligned smaller operand and round a
// carry-out: at most one unit in the last place from the hardware result,
// and exact wherever nothing is shifted out.
TEST(SoftDouble, AddSubWithinOneUlpOfHardware) {
  Operands ops;
  for (int i = 0; i < 200000; ++i) {
    const double a = ops.next(-60, 60);
    double b = (i % 3 == 0) ? a * std::uniform_real_distribution<double>(-2, 2)(ops.rng)
                            : ops.next(-60, 60);
    if (i % 3 == 1) b = ldexp(b, -70);  // far apart: the small one is mostly shifted out
    const double sum = a + b, diff = a - b;
    const double rs = hw(kel_com_SoftDouble_add(sd(a), sd(b)));
    const double rd = hw(kel_com_SoftDouble_sub(sd(a), sd(b)));
    if (sum == 0) ASSERT_EQ(0u, sd(rs)) << a << " + " << b;
    else ASSERT_LE(fabs(rs - sum), ulpOf(sum)) << a << " + " << b;
    if (diff == 0) ASSERT_EQ(0u, sd(rd)) << a << " - " << b;
    else ASSERT_LE(fabs(rd - diff), ulpOf(diff)) << a << " - " << b;

    const double ia = (double)(int32_t)ops.rng(), ib = (double)(int32_t)ops.rng();
    ASSERT_EQ(sd(ia + ib == 0 ? 0.0 : ia + ib), kel_com_SoftDouble_add(sd(ia), sd(ib))) << ia << " + " << ib;
    ASSERT_EQ(sd(ia - ib == 0 ? 0.0 : ia - ib), kel_com_SoftDouble_sub(sd(ia), sd(ib))) << ia << " - " << ib;
  }
}

// Both significands are rounded to 32 bits before the product or quotient.
TEST(SoftDouble, MulDivWithin32BitPrecision) {
  Operands ops;
  const double bound = ldexp(1.0, -30);
  for (int i = 0; i < 200000; ++i) {
    const double a = ops.next(-500, 500), b = ops.next(-500, 500);
    const double p = a * b, q = a / b;
    ASSERT_LE(fabs(hw(kel_com_SoftDouble_mul(sd(a), sd(b))) - p), fabs(p) * bound) << a << " * " << b;
    ASSERT_LE(fabs(hw(kel_com_SoftDouble_div(sd(a), sd(b))) - q), fabs(q) * bound) << a << " / " << b;
    // Operands with at most 32 significant bits multiply exactly.
    const double ia = (double)(int32_t)ops.rng(), ib = (double)(ops.rng() & 0xFFFFF);
    if (ia != 0 && ib != 0) {
      ASSERT_EQ(sd(ia * ib), kel_com_SoftDouble_mul(sd(ia), sd(ib))) << ia << " * " << ib;
    }
  }
  EXPECT_EQ(sd(1.0), kel_com_SoftDouble_div(sd(7.0), sd(7.0)));
  EXPECT_EQ(sd(0.5), kel_com_SoftDouble_div(sd(1.0), sd(2.0)));
  // Both significands round up to 2^32: the product wraps to 0 in 64 bits.
  const double nearTwo = 2.0 - ldexp(1.0, -40);
  EXPECT_EQ(sd(4.0), kel_com_SoftDouble_mul(sd(nearTwo), sd(nearTwo)));
}

enum class Op { add, sub, mul, div, lessThan };

TEST(SoftDouble, SpecialOperands) {
  struct Case {
    Op op;
    SD a, b, expected;
  } cases[] = {
      {Op::add, sd(1.0), sd(1.0), sd(2.0)},
      {Op::add, sd(3.5), sd(-3.5), sd(0.0)},          // through sub: +0
      {Op::add, sd(-3.5), sd(3.5), sd(0.0)},
      {Op::sub, sd(0.0), sd(1.0), sd(-1.0)},          // a zero gives -b
      {Op::sub, sd(2.0), sd(0.0), sd(2.0)},
      {Op::add, sd(0.0), sd(-0.0), sd(-0.0)},         // sub(+0, +0): a zero gives -b
      {Op::add, kPosInf, sd(1.0), kPosInf},
      {Op::add, sd(-1.0), kNegInf, kNegInf},
      {Op::add, kNaN, kPosInf, kPosInf},              // infinity is checked first
      {Op::add, kNaN, sd(1.0), kNaN},
      {Op::sub, kPosInf, kPosInf, kPosInf},           // infinity keeps a's sign
      {Op::sub, sd(1.0), kPosInf, kPosInf},
      {Op::sub, kNaN, kPosInf, kNaN},
      {Op::sub, sd(-1.0), kNegNaN, kNegNaN},
      {Op::mul, kPosInf, sd(0.0), kPosInf},
      {Op::mul, sd(-2.0), sd(0.0), sd(0.0)},
      {Op::mul, sd(-2.0), kPosInf, kNegInf},
      {Op::mul, sd(-2.0), kNaN, kNegNaN},
      {Op::mul, sd(1e200), sd(1e200), kNaN},          // overflow is the NaN pattern
      {Op::mul, sd(-1e200), sd(1e200), kNegNaN},
      {Op::mul, sd(1e-200), sd(1e-200), sd(0.0)},     // underflow is +0
      {Op::add, sd(1.7976931348623157e308), sd(1.7976931348623157e308), kNaN},
      {Op::div, sd(1.0), sd(0.0), kPosInf},
      {Op::div, sd(-1.0), sd(0.0), kNegInf},
      {Op::div, sd(1.0), kPosInf, kPosInf},
      {Op::div, sd(0.0), sd(-3.0), sd(0.0)},
      {Op::div, sd(1e300), sd(1e-300), kNaN},
      {Op::div, sd(1e-300), sd(1e300), sd(0.0)},
      {Op::lessThan, sd(-0.0), sd(0.0), 1},
      {Op::lessThan, sd(0.0), sd(-0.0), 0},
      {Op::lessThan, sd(1.0), sd(1.0), 0},
      {Op::lessThan, sd(-2.0), sd(-1.0), 1},
      {Op::lessThan, sd(-1.0), sd(-2.0), 0},
      {Op::lessThan, sd(1e300), kPosInf, 1},
  };
  for (const Case& c : cases) {
    SD r = 0;
    switch (c.op) {
      case Op::add: r = kel_com_SoftDouble_add(c.a, c.b); break;
      case Op::sub: r = kel_com_SoftDouble_sub(c.a, c.b); break;
      case Op::mul: r = kel_com_SoftDouble_mul(c.a, c.b); break;
      case Op::div: r = kel_com_SoftDouble_div(c.a, c.b); break;
      case Op::lessThan: r = (SD)kel_com_SoftDouble_lessThan(c.a, c.b); break;
    }
    EXPECT_EQ(c.expected, r) << "op " << (int)c.op << " a=0x" << std::hex << c.a << " b=0x" << c.b;
  }
}

// Subnormals are not supported: an exponent field of 0 with a non-zero
// fraction reads as the normal number (1 + fraction) * 2^-1023. Results that
// land back in the normal range show that reading against hardware doubles.
TEST(SoftDouble, SubnormalOperandsReadAsNormals) {
  std::mt19937_64 rng(31);
  const SD twoTo600 = sd(ldexp(1.0, 600));
  for (int i = 0; i < 20000; ++i) {
    const SD x = (rng() & 0x800FFFFFFFFFFFFFull) | 1;  // exponent field 0, fraction non-zero
    const double sign = (x >> 63) ? -1.0 : 1.0;
    const uint64_t m = (x & 0xFFFFFFFFFFFFFull) | (1ull << 52);
    // x + x doubles the value read: exponent field 1, the same fraction.
    ASSERT_EQ(x + (1ull << 52), kel_com_SoftDouble_add(x, x)) << std::hex << x;
    // Times 2^600: the significand rounded to 32 bits, times 2^(600 - 1023 - 31).
    const uint64_t m32 = (m + (1ull << 20)) >> 21;
    ASSERT_EQ(sd(sign * ldexp((double)m32, 600 - 1023 - 31)), kel_com_SoftDouble_mul(x, twoTo600))
        << std::hex << x;
    // Far below 1: shifted out entirely, as in hardware.
    ASSERT_EQ(sd(1.0), kel_com_SoftDouble_add(sd(1.0), x & ~(1ull << 63)));
    ASSERT_EQ(sd(1.0), kel_com_SoftDouble_sub(sd(1.0), x & ~(1ull << 63)));
    ASSERT_EQ(0, kel_com_SoftDouble_toInt(x));
    // Order: above +0, below the smallest normal, as in hardware.
    const SD mag = x & ~(1ull << 63);
    ASSERT_EQ(1, kel_com_SoftDouble_lessThan(0, mag));
    ASSERT_EQ(1, kel_com_SoftDouble_lessThan(mag, sd(ldexp(1.0, -1022))));
  }
}

TEST(SoftDouble, LessThanMatchesHardwareOrder) {
  Operands ops;
  for (int i = 0; i < 100000; ++i) {
    const double a = ops.next(-1000, 1000);
    const double b = (i & 1) ? ops.next(-1000, 1000) : nextafter(a, (i & 2) ? 1e308 : -1e308);
    ASSERT_EQ(a < b ? 1 : 0, kel_com_SoftDouble_lessThan(sd(a), sd(b))) << a << " < " << b;
  }
}

TEST(SoftDouble, Scale) {
  Operands ops;
  for (int i = 0; i < 10000; ++i) {
    const double x = ops.next(-900, 900);
    const int k = (int)(ops.rng() % 200) - 100;
    ASSERT_EQ(sd(ldexp(x, k)), kel_com_SoftDouble_scale(sd(x), k)) << x << " " << k;
  }
  EXPECT_EQ(kNegNaN, kel_com_SoftDouble_scale(sd(-1e300), 100));
  EXPECT_EQ(0u, kel_com_SoftDouble_scale(sd(-1e-300), -100));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_scale(sd(1.0), INT32_MAX));
  EXPECT_EQ(0u, kel_com_SoftDouble_scale(sd(1.0), INT32_MIN));
  // Zeros, infinities and NaN are not turned into ordinary numbers.
  EXPECT_EQ(sd(0.0), kel_com_SoftDouble_scale(sd(0.0), 5));
  EXPECT_EQ(sd(-0.0), kel_com_SoftDouble_scale(sd(-0.0), 5));
  EXPECT_EQ(kPosInf, kel_com_SoftDouble_scale(kPosInf, -5));
  EXPECT_EQ(kNegInf, kel_com_SoftDouble_scale(kNegInf, 0));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_scale(kNaN, -5));
}

TEST(SoftDouble, Sqrt) {
  EXPECT_EQ(sd(2.0), kel_com_SoftDouble_sqrt(sd(4.0)));
  EXPECT_EQ(sd(0.0), kel_com_SoftDouble_sqrt(sd(0.0)));
  EXPECT_EQ(kNegInf, kel_com_SoftDouble_sqrt(sd(-1.0)));
  EXPECT_EQ(kNegInf, kel_com_SoftDouble_sqrt(sd(-0.0)));
  EXPECT_EQ(kPosInf, kel_com_SoftDouble_sqrt(kPosInf));
  Operands ops;
  for (int i = 0; i < 20000; ++i) {
    const double x = fabs(ops.next(-1000, 1000));
    ASSERT_LE(fabs(hw(kel_com_SoftDouble_sqrt(sd(x))) - sqrt(x)), sqrt(x) * ldexp(1.0, -30)) << x;
  }
}

// The series stop at x^12/12! (cos), x^7/7! (exp): cos is good to ~1e-8,
// exp to ~1e-5 relative, and log inherits exp's error through its Newton steps.
TEST(SoftDouble, TranscendentalFunctionsAgainstLibm) {
  EXPECT_EQ(sd(1.0), kel_com_SoftDouble_cos(sd(0.0)));
  EXPECT_EQ(sd(1.0), kel_com_SoftDouble_cos(sd(1e15)));  // beyond pi * 2^40: taken as 0
  EXPECT_EQ(sd(1.0), kel_com_SoftDouble_exp(sd(0.0)));
  EXPECT_EQ(sd(1.0), kel_com_SoftDouble_exp(sd(-0.0)));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_exp(sd(710.5)));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_exp(kPosInf));
  EXPECT_EQ(0u, kel_com_SoftDouble_exp(sd(-708.5)));
  EXPECT_EQ(0u, kel_com_SoftDouble_exp(kNegInf));
  EXPECT_EQ(kNegInf, kel_com_SoftDouble_log(sd(0.0)));
  EXPECT_EQ(kNegInf, kel_com_SoftDouble_log(sd(-0.0)));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_log(sd(-1.0)));
  EXPECT_EQ(kPosInf, kel_com_SoftDouble_log(kPosInf));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_log(kNaN));
  EXPECT_EQ(0u, kel_com_SoftDouble_pow(sd(0.0), sd(2.0)));
  EXPECT_EQ(0u, kel_com_SoftDouble_pow(sd(-0.0), sd(2.0)));
  EXPECT_EQ(kNaN, kel_com_SoftDouble_pow(sd(-2.0), sd(-1.0)));

  std::mt19937_64 rng(9);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int i = 0; i < 3000; ++i) {
    const double x = uni(-100, 100);
    ASSERT_NEAR(cos(x), hw(kel_com_SoftDouble_cos(sd(x))), 1e-8) << x;
    ASSERT_NEAR(sin(x), hw(kel_com_SoftDouble_sin(sd(x))), 1e-8) << x;
    const double y = uni(-700, 700);
    ASSERT_LE(fabs(hw(kel_com_SoftDouble_exp(sd(y))) - exp(y)), exp(y) * 1.1e-5) << y;
    const double z = exp(uni(-700, 700));
    ASSERT_NEAR(log(z), hw(kel_com_SoftDouble_log(sd(z))), 1.1e-5) << z;
    const double p = uni(0.1, 10), q = uni(-5, 5);
    ASSERT_LE(fabs(hw(kel_com_SoftDouble_pow(sd(p), sd(q))) - pow(p, q)), pow(p, q) * 1e-4) << p << "^" << q;
  }
  // The largest doubles: the first Newton steps would overflow exp.
  for (double z : {1e308, 1.7976931348623157e308})
    EXPECT_NEAR(log(z), hw(kel_com_SoftDouble_log(sd(z))), 1.1e-5) << z;
}

// Any bit pattern goes through every function, returns, and gives what the
// processor's IEEE arithmetic gives wherever the family is meant to follow
// it: finite normal operands and results away from the ends of the exponent
// range (NaN payloads aside). Past those ends the family's own rules hold:
// overflow is its NaN pattern, underflow +0. Infinite and subnormal operands
// only have to return here; their rules are tested above.
bool normal(SD x) {
  const uint64_t e = (x >> 52) & 0x7FF;
  return e != 0 && e != 0x7FF;
}
bool familyNaN(SD x) { return (x & ~(1ull << 63)) == KEL_COM_SOFTDOUBLE_NAN; }

// What an arithmetic result must be for the IEEE result h: within the
// bound tolerance(h) (or exactly +0) inside the normal range, the NaN pattern of
// h's sign above it, +0 below it; results within a factor 4 of either end may
// round either way and are only required to return.
template <typename Tolerance>
::testing::AssertionResult matchesIeee(SD r, double h, Tolerance tolerance) {
  const double m = fabs(h);
  if (m == 0) {
    if (r == 0) return ::testing::AssertionSuccess();
  } else if (std::isinf(h)) {
    if (familyNaN(r) && (r >> 63) == (uint64_t)std::signbit(h)) return ::testing::AssertionSuccess();
  } else if (m < 4 * DBL_MIN) {
    if (m < DBL_MIN / 4 && r != 0) return ::testing::AssertionFailure() << "below the range, not +0: " << hw(r);
    return ::testing::AssertionSuccess();
  } else if (m > DBL_MAX / 4) {
    return ::testing::AssertionSuccess();
  } else if (fabs(hw(r) - h) <= tolerance(h)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "IEEE " << h << ", got " << hw(r) << " (0x" << std::hex << r << ")";
}

TEST(SoftDouble, AnyBitPatternAgreesWithIeee) {
  const auto exact = [](double) { return 0.0; };
  const auto bits30 = [](double h) { return fabs(h) * ldexp(1.0, -30); };
  std::mt19937_64 rng(77);
  for (int i = 0; i < 8000; ++i) {
    const SD a = rng(), b = rng();
    const double x = hw(a), y = hw(b);
    SCOPED_TRACE(testing::Message() << std::hex << "a=0x" << a << " b=0x" << b);
    const SD sum = kel_com_SoftDouble_add(a, b), diff = kel_com_SoftDouble_sub(a, b);
    const SD prod = kel_com_SoftDouble_mul(a, b), quot = kel_com_SoftDouble_div(a, b);
    const int less = kel_com_SoftDouble_lessThan(a, b);
    const int32_t k = (int32_t)(b >> 53) - 1024;  // -1024 .. 1023
    const SD scaled = kel_com_SoftDouble_scale(a, k);
    (void)kel_com_SoftDouble_scale(a, (int32_t)b);
    const int32_t i32 = kel_com_SoftDouble_toInt(a);
    const uint32_t u32 = kel_com_SoftDouble_toUint(a);
    const int64_t i64 = kel_com_SoftDouble_toInt64(a);
    const uint64_t u64 = kel_com_SoftDouble_toUint64(a);
    const int32_t q15 = kel_com_SoftDouble_toQ15(a);
    const SD root = kel_com_SoftDouble_sqrt(a);
    const SD c = kel_com_SoftDouble_cos(a), sn = kel_com_SoftDouble_sin(a);
    const SD ex = kel_com_SoftDouble_exp(a), lg = kel_com_SoftDouble_log(a);
    const SD pw = kel_com_SoftDouble_pow(a, b);

    if (std::isnan(x) || std::isnan(y)) {
      // A NaN operand without an infinite one gives a NaN.
      if (!std::isinf(x) && !std::isinf(y)) {
        EXPECT_TRUE(std::isnan(hw(sum)) && std::isnan(hw(diff)) && std::isnan(hw(prod)) && std::isnan(hw(quot)));
      }
      continue;
    }
    EXPECT_EQ(x < y || (x == 0 && y == 0 && std::signbit(x) && !std::signbit(y)), less != 0);
    if (!normal(a)) continue;
    // Scaling by a power of two is exact in range.
    EXPECT_TRUE(matchesIeee(scaled, ldexp(x, k), exact));
    // Conversions inside their defined ranges are the C casts.
    if (fabs(x) < 2147483648.0) { EXPECT_EQ((int32_t)x, i32); }
    if (fabs(x) < 4294967296.0) { EXPECT_EQ((uint32_t)fabs(x), u32); }
    if (fabs(x) < 9223372036854775808.0) { EXPECT_EQ((int64_t)x, i64); }
    if (fabs(x) < 18446744073709551616.0) { EXPECT_EQ((uint64_t)fabs(x), u64); }
    if (fabs(x * 32768) < 2147483648.0) { EXPECT_EQ((int32_t)(x * 32768), q15); }
    // sqrt keeps about 30 bits; below zero it is -infinity.
    if (x < 0) { EXPECT_EQ(kNegInf, root); }
    else { EXPECT_TRUE(matchesIeee(root, sqrt(x), bits30)); }
    // cos and sin over the range the series are built for, 1 beyond pi * 2^40.
    if (fabs(x) <= 100) {
      EXPECT_NEAR(cos(x), hw(c), 1e-8);
      EXPECT_NEAR(sin(x), hw(sn), 1e-8);
    } else if (fabs(x) > 3.5e12) {
      EXPECT_EQ(sd(1.0), c);
      EXPECT_EQ(sd(1.0), sn);
    }
    // exp away from its cut-offs, which give the NaN pattern and 0.
    if (fabs(x) <= 700) { EXPECT_LE(fabs(hw(ex) - exp(x)), exp(x) * 1.1e-5); }
    else if (x > 710) { EXPECT_TRUE(familyNaN(ex)); }
    else if (x < -708) { EXPECT_EQ(0u, ex); }
    // log of positive arguments whose Newton steps stay inside exp's range.
    if (x >= 1e-300) { EXPECT_NEAR(log(x), hw(lg), 1.1e-5); }
    // pow through log and exp: log's error scaled by the exponent.
    if (x >= 1e-300 && fabs(y) <= 10 && normal(b) && fabs(y * log(x)) <= 700) {
      EXPECT_LE(fabs(hw(pw) - pow(x, y)), pow(x, y) * 2.2e-5 * (1 + fabs(y)));
    }
    if (!normal(b)) continue;
    // Arithmetic: one unit in the last place for the sum and difference, the
    // 32-bit significands for the product and quotient.
    EXPECT_TRUE(matchesIeee(sum, x + y, ulpOf));
    EXPECT_TRUE(matchesIeee(diff, x - y, ulpOf));
    EXPECT_TRUE(matchesIeee(prod, x * y, bits30));
    EXPECT_TRUE(matchesIeee(quot, x / y, bits30));
  }
}

}  // namespace
