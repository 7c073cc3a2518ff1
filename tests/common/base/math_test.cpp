// Scalar mathematics: bit-exact formula results, identities, edge cases, and
// error bounds against the C library (used here as an oracle only).
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>

#include "common/base/math.h"
#include "common/base/math_tables.h"

namespace {

uint64_t bits(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}

double fromBits(uint64_t b) {
  double x;
  memcpy(&x, &b, sizeof x);
  return x;
}

const double kInf = fromBits(0x7FF0000000000000ull);
const double kNaN = fromBits(0x7FF8000000000000ull);
const double kMinSub = fromBits(1);

// Same double including the sign of zero; any NaN matches any NaN.
::testing::AssertionResult sameDouble(double expected, double actual) {
  if ((expected != expected && actual != actual) || bits(expected) == bits(actual))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected " << expected << " (0x" << std::hex << bits(expected) << "), got "
         << actual << " (0x" << bits(actual) << ")";
}

enum class Fn { exp2, log2, exp, log, pow, sqrt, cbrt, hypot, sinh, cosh, tanh,
                cos, sin, tan, atan, atan2, asin, acos };

struct Golden {
  Fn fn;
  uint64_t x, y, expected;
};

// Expected results from a separate evaluation of the same formulas in Python.
const Golden kGolden[] = {
#include "math_golden.inc"
};

double call(Fn fn, double x, double y) {
  switch (fn) {
    case Fn::exp2: return kel_com_Math_exp2(x);
    case Fn::log2: return kel_com_Math_log2(x);
    case Fn::exp: return kel_com_Math_exp(x);
    case Fn::log: return kel_com_Math_log(x);
    case Fn::pow: return kel_com_Math_pow(x, y);
    case Fn::sqrt: return kel_com_Math_sqrt(x);
    case Fn::cbrt: return kel_com_Math_cbrt(x);
    case Fn::hypot: return kel_com_Math_hypot(x, y);
    case Fn::sinh: return kel_com_Math_sinh(x);
    case Fn::cosh: return kel_com_Math_cosh(x);
    case Fn::tanh: return kel_com_Math_tanh(x);
    case Fn::cos: return kel_com_Math_cos(x);
    case Fn::sin: return kel_com_Math_sin(x);
    case Fn::tan: return kel_com_Math_tan(x);
    case Fn::atan: return kel_com_Math_atan(x);
    case Fn::atan2: return kel_com_Math_atan2(x, y);
    case Fn::asin: return kel_com_Math_asin(x);
    case Fn::acos: return kel_com_Math_acos(x);
  }
  return 0;
}

// A reordered or fused operation anywhere in the formulas changes low bits of
// some of these results.
TEST(Math, FormulasAreBitExact) {
  int failures = 0;
  for (const Golden& g : kGolden) {
    const double r = call(g.fn, fromBits(g.x), fromBits(g.y));
    if (bits(r) != g.expected && failures++ < 10)
      ADD_FAILURE() << "function " << (int)g.fn << " x=0x" << std::hex << g.x << " y=0x" << g.y
                    << ": expected 0x" << g.expected << ", got 0x" << bits(r);
  }
  EXPECT_EQ(0, failures);
}

TEST(Math, RoundingEdgeCases) {
  struct Case {
    double x, ceil, floor, round;
  } cases[] = {
      {0.5, 1, 0, 1},
      {-0.5, -0.0, -1, -1},
      {2.5, 3, 2, 3},
      {-2.5, -2, -3, -3},
      {1.5, 2, 1, 2},
      {0.0, 0.0, 0.0, 0.0},
      {-0.0, -0.0, -0.0, 0.0},             // round: floor(-0 + 0.5) is +0
      {kMinSub, 1, 0, 0},
      {-kMinSub, -0.0, -1, -0.0},
      {0.49999999999999994, 1, 0, 0},      // x + 0.5 rounds up to 1 in binary64
      {-0.49999999999999994, -0.0, -1, -0.0},
      {4503599627370497.0, 4503599627370497.0, 4503599627370497.0, 4503599627370497.0},
      {-4503599627370497.0, -4503599627370497.0, -4503599627370497.0, -4503599627370497.0},
      {4503599627370495.5, 4503599627370496.0, 4503599627370495.0, 4503599627370496.0},
      {1.0000000000000002, 2, 1, 1},
      {-1.0000000000000002, -1, -2, -1},
      {kInf, kInf, kInf, kInf},
      {-kInf, -kInf, -kInf, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_TRUE(sameDouble(c.ceil, kel_com_Math_ceil(c.x)));
    EXPECT_TRUE(sameDouble(c.floor, kel_com_Math_floor(c.x)));
    EXPECT_TRUE(sameDouble(c.round, kel_com_Math_round(c.x)));
  }
  EXPECT_TRUE(sameDouble(kNaN, kel_com_Math_ceil(kNaN)));
  EXPECT_TRUE(sameDouble(kNaN, kel_com_Math_floor(kNaN)));
  EXPECT_TRUE(sameDouble(kNaN, kel_com_Math_round(kNaN)));
}

// ceil, floor and round are exact operations, so the C library's results are
// the truth for every argument, signed zeros included (but for round(-0)).
TEST(Math, RoundingMatchesCLibrary) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> near(-1e6, 1e6);
  for (int i = 0; i < 300000; ++i) {
    double x;
    switch (i % 3) {
      case 0: x = fromBits(rng()); break;                                 // any exponent
      case 1: x = near(rng); break;
      default: x = (double)(int64_t)(rng() % 2000001) / 2.0 - 500000.0;   // halves
    }
    if (x != x) continue;
    ASSERT_EQ(bits(ceil(x)), bits(kel_com_Math_ceil(x))) << x;
    ASSERT_EQ(bits(floor(x)), bits(kel_com_Math_floor(x))) << x;
    // The one place the formula and the C library part: -0 rounds to +0.
    const double want = bits(x) == bits(-0.0) ? 0.0 : round(x);
    ASSERT_EQ(bits(want), bits(kel_com_Math_round(x))) << x;
  }
}

TEST(Math, Exp2Log2EdgeCases) {
  EXPECT_EQ(8.0, kel_com_Math_exp2(3));
  EXPECT_EQ(kMinSub, kel_com_Math_exp2(-1074));
  EXPECT_EQ(kMinSub, kel_com_Math_exp2(-1074.5));
  EXPECT_TRUE(sameDouble(0.0, kel_com_Math_exp2(-1075)));
  EXPECT_TRUE(sameDouble(0.0, kel_com_Math_exp2(-kInf)));
  EXPECT_EQ(kInf, kel_com_Math_exp2(1024));
  EXPECT_EQ(kInf, kel_com_Math_exp2(kInf));
  EXPECT_NE(kel_com_Math_exp2(kNaN), kel_com_Math_exp2(kNaN));
  EXPECT_EQ(1.0, kel_com_Math_exp2(-0.0));
  // The polynomial at one half times 2^0, one step below the rounded root.
  EXPECT_EQ(0x3FF6A09E667F3BCCull, bits(kel_com_Math_exp2(0.5)));
  // Negative non-integers floor towards -inf: exp2(-0.5) = p(0.5) * 2^-1.
  EXPECT_EQ(kel_com_Math_exp2(0.5) / 2, kel_com_Math_exp2(-0.5));

  EXPECT_TRUE(sameDouble(0.0, kel_com_Math_log2(1)));
  EXPECT_EQ(3.0, kel_com_Math_log2(8));
  EXPECT_EQ(-kInf, kel_com_Math_log2(0.0));
  EXPECT_EQ(-kInf, kel_com_Math_log2(-0.0));
  EXPECT_EQ(0xFFF8000000000000ull, bits(kel_com_Math_log2(-1)));
  EXPECT_EQ(kInf, kel_com_Math_log2(kInf));
  EXPECT_EQ(0xFFF8000000000000ull, bits(kel_com_Math_log2(-kInf)));
  // +NaN comes back as it is, a negative signalling NaN is quietened.
  EXPECT_EQ(0x7FF0000000000123ull, bits(kel_com_Math_log2(fromBits(0x7FF0000000000123ull))));
  EXPECT_EQ(0xFFF8000000000123ull, bits(kel_com_Math_log2(fromBits(0xFFF0000000000123ull))));
  EXPECT_EQ(-1074.0, kel_com_Math_log2(kMinSub));
}

// Every power of two, subnormals included, goes through exp2 and back exactly.
TEST(Math, PowersOfTwoAreExact) {
  for (int k = -1074; k <= 1023; ++k) {
    const double p = ldexp(1.0, k);
    ASSERT_EQ(p, kel_com_Math_exp2(k)) << k;
    ASSERT_EQ((double)k, kel_com_Math_log2(p)) << k;
    // A subnormal with more bits than its leading one is normalised first.
    if (k < -1023) {
      ASSERT_EQ(log2(p * 1.5), kel_com_Math_log2(p * 1.5)) << k;
    }
  }
}

// Relative errors over wide ranges; the bounds are a little above what the
// formulas reach (x * log2(e) alone loses ~700 ulp of exp's argument at |x| = 700).
TEST(Math, ErrorAgainstCLibrary) {
  std::mt19937_64 rng(11);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  struct Range {
    const char* name;
    double (*ours)(double);
    double (*libm)(double);
    double lo, hi;
    double bound;
    bool relative;
  } ranges[] = {
      {"exp2", kel_com_Math_exp2, exp2, -1022, 1023, 1e-15, true},
      {"log2", kel_com_Math_log2, log2, 0.5, 2, 5e-16, false},
      {"log2", kel_com_Math_log2, log2, 1e-300, 1e300, 3e-13, false},
      {"exp", kel_com_Math_exp, exp, -1, 1, 1.5e-15, true},
      {"exp", kel_com_Math_exp, exp, -708, 709, 1e-13, true},
      {"log", kel_com_Math_log, log, 1e-300, 1e300, 3e-13, false},
      {"sqrt", kel_com_Math_sqrt, sqrt, 0, 4, 1.5e-15, true},
      {"sqrt", kel_com_Math_sqrt, sqrt, 0, 1e300, 5e-14, true},
      {"cbrt", kel_com_Math_cbrt, cbrt, -1e300, 1e300, 5e-14, true},
      {"sinh", kel_com_Math_sinh, sinh, 1, 709, 1e-13, true},
      {"sinh", kel_com_Math_sinh, sinh, -1, 1, 1e-15, false},
      {"cosh", kel_com_Math_cosh, cosh, -709, 709, 1e-13, true},
      {"tanh", kel_com_Math_tanh, tanh, -30, 30, 1e-15, false},
      {"cos", kel_com_Math_cos, cos, -10, 10, 1.5e-15, false},
      {"cos", kel_com_Math_cos, cos, -1e4, 1e4, 5e-12, false},
      {"sin", kel_com_Math_sin, sin, -10, 10, 3e-15, false},
      {"tan", kel_com_Math_tan, tan, 0.1, 1.5, 1e-14, true},
      {"atan", kel_com_Math_atan, atan, -2, 2, 5e-16, false},
      {"atan", kel_com_Math_atan, atan, -1e6, 1e6, 5e-16, false},
      {"asin", kel_com_Math_asin, asin, -1, 1, 2e-14, false},
      {"acos", kel_com_Math_acos, acos, -1, 1, 1e-14, false},
  };
  for (const Range& r : ranges) {
    double worst = 0, worstX = 0;
    for (int i = 0; i < 20000; ++i) {
      const double x = uni(r.lo, r.hi);
      const double want = r.libm(x);
      double err = fabs(r.ours(x) - want);
      if (r.relative) err /= fabs(want);
      if (!(err <= worst)) {
        worst = err;
        worstX = x;
      }
    }
    EXPECT_LE(worst, r.bound) << r.name << " on [" << r.lo << ", " << r.hi << "] at " << worstX;
  }
  double worstPow = 0, worstHypot = 0, worstAtan2 = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = uni(0, 1e3), y = uni(-30, 30);
    worstPow = fmax(worstPow, fabs(kel_com_Math_pow(x, y) - pow(x, y)) / pow(x, y));
    const double a = uni(-1e3, 1e3), b = uni(-1e3, 1e3);
    worstHypot = fmax(worstHypot, fabs(kel_com_Math_hypot(a, b) - hypot(a, b)) / hypot(a, b));
    worstAtan2 = fmax(worstAtan2, fabs(kel_com_Math_atan2(a, b) - atan2(a, b)));
  }
  EXPECT_LE(worstPow, 1e-13);
  EXPECT_LE(worstHypot, 1e-15);
  EXPECT_LE(worstAtan2, 1e-15);
}

TEST(Math, HyperbolicAndSpecialFormsEdgeCases) {
  // (inf - 1) / (inf + 1) is NaN; past the overflow of u the limit 1 is returned.
  EXPECT_EQ(1.0, kel_com_Math_tanh(400));
  EXPECT_EQ(1.0, kel_com_Math_tanh(kInf));
  EXPECT_EQ(-1.0, kel_com_Math_tanh(-400));
  EXPECT_EQ(kInf, kel_com_Math_sinh(800));
  EXPECT_EQ(-kInf, kel_com_Math_sinh(-800));
  EXPECT_EQ(kInf, kel_com_Math_cosh(-800));

  EXPECT_EQ(4 * kel_com_Math_exp2(0.5 * kel_com_Math_log2(1.5625)), kel_com_Math_hypot(3, 4));
  EXPECT_NEAR(5.0, kel_com_Math_hypot(3, 4), 4e-15);
  EXPECT_EQ(kInf, kel_com_Math_hypot(kInf, kNaN));
  EXPECT_EQ(kInf, kel_com_Math_hypot(kNaN, -kInf));
  EXPECT_TRUE(sameDouble(0.0, kel_com_Math_hypot(-0.0, -0.0)));
  EXPECT_EQ(2.0, kel_com_Math_hypot(-2.0, 0.0));
  EXPECT_NE(kel_com_Math_hypot(kNaN, 1), kel_com_Math_hypot(kNaN, 1));

  EXPECT_EQ(-2.0, kel_com_Math_cbrt(-8.0));
  EXPECT_EQ(0.0, kel_com_Math_sqrt(0.0));
  EXPECT_EQ(kInf, kel_com_Math_sqrt(kInf));
  EXPECT_NE(kel_com_Math_sqrt(-1), kel_com_Math_sqrt(-1));
  EXPECT_EQ(1.0, kel_com_Math_pow(123.0, 0.0));
  EXPECT_EQ(1024.0, kel_com_Math_pow(2.0, 10.0));
  EXPECT_EQ(0.0, kel_com_Math_pow(0.0, 2.0));
  // A negative base has no logarithm: NaN even for integer exponents.
  EXPECT_NE(kel_com_Math_pow(-2.0, 2.0), kel_com_Math_pow(-2.0, 2.0));

  struct Ulp {
    double x, ulp;
  } ulps[] = {
      {1.0, ldexp(1, -52)}, {-1.0, ldexp(1, -52)}, {0.0, kMinSub}, {-0.0, kMinSub},
      {kMinSub, kMinSub}, {ldexp(1, -1022), kMinSub}, {ldexp(1, -1021), ldexp(1, -1073)},
      {ldexp(1, -970), ldexp(1, -1022)}, {ldexp(1, -969), ldexp(1, -1021)},
      {1.7976931348623157e308, ldexp(1, 971)}, {-kInf, kInf},
  };
  for (const Ulp& u : ulps) EXPECT_TRUE(sameDouble(u.ulp, kel_com_Math_ulp(u.x))) << u.x;
  EXPECT_NE(kel_com_Math_ulp(kNaN), kel_com_Math_ulp(kNaN));
}

TEST(Math, TrigonometryEdgeCases) {
  EXPECT_EQ(1.0, kel_com_Math_cos(0.0));
  EXPECT_EQ(-1.0, kel_com_Math_cos(3.141592653589793));
  EXPECT_EQ(0x7FF8000000000000ull, bits(kel_com_Math_cos(kInf)));
  EXPECT_EQ(0x7FF8000000000000ull, bits(kel_com_Math_cos(-kInf)));
  EXPECT_EQ(0x7FF8000000000000ull, bits(kel_com_Math_cos(-kNaN)));
  EXPECT_NE(kel_com_Math_sin(kNaN), kel_com_Math_sin(kNaN));
  // Reduction of the largest doubles must come to an end.
  for (double x : {1e20, 1e300, 1.7976931348623157e308}) {
    const double c = kel_com_Math_cos(x);
    EXPECT_TRUE(c >= -1.0 && c <= 1.0) << x;
  }
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> wide(-1e5, 1e5);
  for (int i = 0; i < 2000; ++i) {
    const double x = wide(rng);
    ASSERT_EQ(kel_com_Math_cos(x), kel_com_Math_cos(-x)) << x;
    ASSERT_EQ(kel_com_Math_cos(x - 1.5707963267948966), kel_com_Math_sin(x)) << x;
  }
  EXPECT_EQ(0.7853981633974483, kel_com_Math_atan2(1, 1));
  EXPECT_EQ(3.141592653589793, kel_com_Math_atan2(0, -1));
  const double halfPi = 1.5707963267948966;
  EXPECT_EQ(kel_com_Math_atan(-0.5) + halfPi, kel_com_Math_atan(2));
  EXPECT_EQ(halfPi, kel_com_Math_atan(kInf));
  EXPECT_EQ(-halfPi, kel_com_Math_atan(-kInf));
  EXPECT_TRUE(sameDouble(-0.0, kel_com_Math_atan(-0.0)));

  // Signed zeros and infinities of atan2, as the C library defines them.
  struct Case {
    double y, x;
  } cases[] = {{0.0, 0.0},   {-0.0, 0.0},   {0.0, -0.0},  {-0.0, -0.0}, {0.0, -1.0},
               {-0.0, -1.0}, {0.0, 1.0},    {-0.0, 1.0},  {1.0, 0.0},   {-1.0, -0.0},
               {kInf, kInf}, {kInf, -kInf}, {-kInf, kInf}, {-kInf, -kInf}, {kInf, 1.0},
               {1.0, -kInf}, {-1.0, kInf}};
  for (const Case& c : cases)
    EXPECT_TRUE(sameDouble(atan2(c.y, c.x), kel_com_Math_atan2(c.y, c.x))) << c.y << ", " << c.x;
  EXPECT_NE(kel_com_Math_atan2(kNaN, 1), kel_com_Math_atan2(kNaN, 1));
  EXPECT_NE(kel_com_Math_atan2(1, kNaN), kel_com_Math_atan2(1, kNaN));

  EXPECT_TRUE(sameDouble(0.0, kel_com_Math_asin(0.0)));
  EXPECT_EQ(2 * 0.7853981633974483, kel_com_Math_asin(1.0));
  EXPECT_EQ(halfPi - 2 * 0.7853981633974483, kel_com_Math_acos(1.0));
  EXPECT_NE(kel_com_Math_asin(1.5), kel_com_Math_asin(1.5));
}

// Every entry of both tables against the C library's value, floored. Exact
// integers (cos 0, asin 1/2, asin 1) may come out of libm a hair low.
TEST(Math, TablesAgainstCLibrary) {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i <= 1024; ++i) {
    const double c = 32768.0 * cos(i * pi / 2048.0);
    const double a = 10.0 * asin(i / 1024.0) * 180.0 / pi;
    const int32_t t = kel_math_tables::kCosQuarterQ15[i];
    const int32_t u = kel_math_tables::kAsinTenthDegree[i];
    if (fabs(c - nearbyint(c)) > 1e-9) EXPECT_EQ(floor(c), t) << i;
    else EXPECT_EQ(nearbyint(c), t) << i;
    if (fabs(a - nearbyint(a)) > 1e-9) EXPECT_EQ(floor(a), u) << i;
    else EXPECT_EQ(nearbyint(a), u) << i;
    EXPECT_EQ(u, kel_com_Math_asinTenthDegree(i));
  }
  EXPECT_EQ(300, kel_com_Math_asinTenthDegree(512));
  EXPECT_EQ(900, kel_com_Math_asinTenthDegree(1024));
  EXPECT_EQ(0, kel_com_Math_asinTenthDegree(1025));
  EXPECT_EQ(0, kel_com_Math_asinTenthDegree(-1));
  EXPECT_EQ(0, kel_com_Math_asinTenthDegree(INT32_MIN));
}

TEST(Math, CosQ15) {
  EXPECT_EQ(32768, kel_com_Math_cosQ15(0));
  EXPECT_EQ(0, kel_com_Math_cosQ15(51472));       // a quarter turn
  EXPECT_EQ(-32768, kel_com_Math_cosQ15(102944)); // half a turn
  EXPECT_EQ(-32768, kel_com_Math_cosQ15(-102944));
  // One table step (2 pi / 2048 of a turn) is at most 32768 * 2 pi / 2048 = 100.5
  // away, plus the floor of the table entry. The scale 2/pi in the product is
  // slightly off, so the error grows slowly with the angle.
  int worstNear = 0, worstFar = 0;
  for (int32_t a = -(1 << 17); a <= (1 << 17); ++a) {
    ASSERT_EQ(kel_com_Math_cosQ15(a), kel_com_Math_cosQ15(-a));
    worstNear = std::max(worstNear, (int)fabs(kel_com_Math_cosQ15(a) - 32768 * cos(a / 32768.0)));
  }
  for (int32_t a = (1 << 17); a < (1 << 26); a += 97)
    worstFar = std::max(worstFar, (int)fabs(kel_com_Math_cosQ15(a) - 32768 * cos(a / 32768.0)));
  EXPECT_LE(worstNear, 102);
  EXPECT_LE(worstFar, 300);
  // Outside the defined range the result is meaningless but stays a table value.
  for (int32_t a : {INT32_MIN, INT32_MIN + 1, -(1 << 26), 1 << 26, INT32_MAX}) {
    const int32_t c = kel_com_Math_cosQ15(a);
    EXPECT_TRUE(c >= -32768 && c <= 32768) << a;
  }
}

// Any bit pattern, NaN payloads and subnormals included, returns (the
// sanitizer build turns undefined conversions or shifts into failures).
TEST(Math, AnyArgumentReturns) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const double x = fromBits(rng()), y = fromBits(rng());
    for (double (*f)(double) : {kel_com_Math_ceil, kel_com_Math_floor, kel_com_Math_round,
                                kel_com_Math_exp2, kel_com_Math_log2, kel_com_Math_exp,
                                kel_com_Math_log, kel_com_Math_sqrt, kel_com_Math_cbrt,
                                kel_com_Math_sinh, kel_com_Math_cosh, kel_com_Math_tanh,
                                kel_com_Math_ulp, kel_com_Math_cos, kel_com_Math_sin,
                                kel_com_Math_tan, kel_com_Math_atan, kel_com_Math_asin,
                                kel_com_Math_acos})
      (void)f(x);
    (void)kel_com_Math_pow(x, y);
    (void)kel_com_Math_hypot(x, y);
    (void)kel_com_Math_atan2(x, y);
    const double c = kel_com_Math_cos(x);
    if (x - x == 0) {
      ASSERT_TRUE(c >= -1.0 && c <= 1.0) << x;
    }
  }
}

}  // namespace
