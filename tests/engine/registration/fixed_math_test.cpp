// The Q15 fixed-point functions: the worked values, and every table-driven
// function swept over its domain against libm within the error its table and
// interpolation allow.
#include "engine/registration/fixed_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/registration/fixed_math_tables.h"

namespace {

TEST(FixedMath, workedValues) {
  struct Case {
    const char* name;
    int32_t got, want;
  } cases[] = {
      {"sin 0", kel_vc_FixedMath_sin(0), 0},
      {"sin pi/4", kel_vc_FixedMath_sin(25736), 23171},
      {"sin pi/2", kel_vc_FixedMath_sin(51472), 32768},
      {"sin pi", kel_vc_FixedMath_sin(102944), 0},
      {"sin -1000", kel_vc_FixedMath_sin(-1000), -1000},
      {"sin 150000", kel_vc_FixedMath_sin(150000), -32471},
      {"tan 20000", kel_vc_FixedMath_tan(20000), 22919},
      {"tan -1000", kel_vc_FixedMath_tan(-1000), -1000},
      {"tan 60000", kel_vc_FixedMath_tan(60000), -123061},
      {"asin 1", kel_vc_FixedMath_asin(32768), 51472},
      {"asin above 1", kel_vc_FixedMath_asin(32769), 51472},
      {"asin -1/2", kel_vc_FixedMath_asin(-16384), -17157},
      {"atan2 diagonal", kel_vc_FixedMath_atan2(1000, 1000), 25736},
      {"atan2 negative x axis", kel_vc_FixedMath_atan2(0, -1000), 102944},
      {"atan2 y axis", kel_vc_FixedMath_atan2(1000, 0), 51472},
      {"atan2 third quadrant", kel_vc_FixedMath_atan2(-500, -1000), -87750},
      {"isqrt 15", kel_vc_FixedMath_isqrt(15), 3},
      {"isqrt 16", kel_vc_FixedMath_isqrt(16), 4},
      {"isqrt 2^30", kel_vc_FixedMath_isqrt(1 << 30), 32768},
      {"rsqrt 1", kel_vc_FixedMath_rsqrt(32768), 32768},
      {"rsqrt 2", kel_vc_FixedMath_rsqrt(65536), 23170},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  int32_t s = 0, co = 0;
  kel_vc_FixedMath_sinCos(&s, &co, 60000);
  EXPECT_EQ(s, 31664);
  EXPECT_EQ(co, -8432);
}

TEST(FixedMath, tablesFollowTheirRules) {
  using namespace kel_fixed_tables;
  auto rnd = [](double v) { return (int32_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); };
  for (int i = 0; i < 805; ++i) EXPECT_EQ(kSineQ20[i], rnd(std::sin(i / 256.0) * 1048576)) << i;
  for (int i = 0; i < 403; ++i) EXPECT_EQ(kTangent[i], rnd(std::tan(i / 256.0) * 32768)) << i;
  for (int i = 0; i < 257; ++i) EXPECT_EQ(kTanh[i], rnd(std::tanh(i / 64.0) * 32768)) << i;
  for (int i = 0; i < 257; ++i) EXPECT_EQ(kAsinCoarse[i], rnd(std::asin(128.0 * i / 32768) * 32768)) << i;
  for (int i = 0; i < 98; ++i) {
    EXPECT_EQ(kAsinFine[i], rnd(std::asin(std::fmin(1.0, (32000.0 + 8 * i) / 32768)) * 32768)) << i;
  }
  for (int i = 0; i < 19; ++i) EXPECT_EQ(kAsinEnd[i], rnd(std::asin((32750.0 + i) / 32768) * 32768)) << i;
  EXPECT_EQ(kLog[0], -1207218);
  for (int i = 1; i < 1280; ++i) EXPECT_EQ(kLog[i], rnd(std::log(128.0 * i / 32768) * 32768)) << i;
  EXPECT_EQ(kReciprocalRoot[0], kReciprocalRoot[1]);
  for (int b = 1; b < 32; ++b) EXPECT_EQ(kReciprocalRoot[b], rnd(std::exp2(23 - b / 2.0))) << b;
}

// Sweeps a function over [from, to] and reports the largest error in Q15 units
// against the exact value.
template <typename F, typename G>
double worstError(F fixed, G exact, int64_t from, int64_t to, int64_t step) {
  double worst = 0;
  for (int64_t v = from; v <= to; v += step) worst = std::fmax(worst, std::fabs(fixed((int32_t)v) - exact(v)));
  return worst;
}

TEST(FixedMath, sweepsAgainstLibm) {
  // Sine: first-order interpolation over 1/256 rad steps (error below 2e-6
  // of a unit per step squared) plus rounding, over several turns both ways.
  EXPECT_LE(worstError(kel_vc_FixedMath_sin, [](int64_t v) { return 32768 * std::sin(v / 32768.0); },
                       -2000000, 2000000, 37),
            2.0);
  EXPECT_LE(worstError(
                [](int32_t v) {
                  int32_t s, c;
                  kel_vc_FixedMath_sinCos(&s, &c, v);
                  return c;
                },
                [](int64_t v) { return 32768 * std::cos(v / 32768.0); }, -400000, 400000, 13),
            2.0);
  // Tangent up to 1.37 rad on the table, then libm-exact beyond; relative error.
  EXPECT_LE(worstError([](int32_t v) { return kel_vc_FixedMath_tan(v) * std::cos(v / 32768.0); },
                       [](int64_t v) { return 32768 * std::sin(v / 32768.0); }, -51000, 51000, 7),
            10.0);
  EXPECT_LE(worstError(kel_vc_FixedMath_tanh, [](int64_t v) { return 32768 * std::tanh(v / 32768.0); }, -300000,
                       300000, 11),
            3.0);
  EXPECT_LE(worstError(kel_vc_FixedMath_asin, [](int64_t v) { return 32768 * std::asin(v / 32768.0); }, -31999,
                       31999, 3),
            6.0);
  // Near 1 the slope of asin is steep: the fine and end tables keep the error small.
  EXPECT_LE(worstError(kel_vc_FixedMath_asin, [](int64_t v) { return 32768 * std::asin(v / 32768.0); }, 32000,
                       32768, 1),
            40.0);
  // The logarithm's table steps by 128: fine from 1/8 on, coarse (a chord
  // over up to half the argument) at its low end.
  auto ln = [](int64_t v) { return 32768 * std::log(v / 32768.0); };
  EXPECT_LE(worstError(kel_vc_FixedMath_log, ln, 4096, 2000000, 7), 6.0);
  EXPECT_LE(worstError(kel_vc_FixedMath_log, ln, 256, 4096, 1), 700.0);
  for (int32_t v : {1, 2, 100, 255, 163712, 1 << 30}) {
    EXPECT_NEAR(kel_vc_FixedMath_log(v), std::log(v / 32768.0) * 32768, 0.5) << v;
  }
}

TEST(FixedMath, atan2AllRoundTheCircle) {
  for (int k = -180; k <= 180; ++k) {
    const double t = k * M_PI / 180;
    for (double r : {30.0, 1000.0, 30000.0, 2.0e9}) {
      const int32_t y = (int32_t)std::lround(r * std::sin(t)), x = (int32_t)std::lround(r * std::cos(t));
      if (x == 0 && y == 0) continue;
      const double want = std::atan2((double)y, (double)x) * 32768;
      const int32_t got = kel_vc_FixedMath_atan2(y, x);
      // (-pi, pi]: the negative x axis is +pi.
      double diff = got - want;
      if (diff > 102944) diff -= 205888;
      if (diff < -102944) diff += 205888;
      EXPECT_LE(std::fabs(diff), r < 100 ? 40.0 : 8.0) << k << " " << r;
      EXPECT_GT(got, -102944);
      EXPECT_LE(got, 102944);
    }
  }
  EXPECT_EQ(kel_vc_FixedMath_atan2(0, 0), 0);
  EXPECT_EQ(kel_vc_FixedMath_atan2(-5, 0), -51472);
  EXPECT_EQ(kel_vc_FixedMath_atan2(INT32_MIN, INT32_MIN), -77208);  // -3pi/4
}

TEST(FixedMath, integerRoots) {
  for (int64_t v = 0; v < (int64_t)1 << 31; v = v * 3 / 2 + 1) {
    for (int64_t u : {v, v + 1, v * v < ((int64_t)1 << 31) ? v * v - 1 : v}) {
      if (u < 0 || u >= ((int64_t)1 << 31)) continue;
      const int64_t r = kel_vc_FixedMath_isqrt((int32_t)u);
      EXPECT_LE(r * r, u) << u;
      EXPECT_GT((r + 1) * (r + 1), u) << u;
    }
  }
  EXPECT_EQ(kel_vc_FixedMath_isqrt(INT32_MAX), 46340);
  // The reciprocal root: at most 2.4 % low and 0.04 % high over the domain.
  for (int64_t v = 1; v < ((int64_t)1 << 31); v = v + 1 + v / 97) {
    const double exact = 32768 / std::sqrt(v / 32768.0);
    const double ratio = kel_vc_FixedMath_rsqrt((int32_t)v) / exact;
    ASSERT_GE(ratio, 0.976) << v;
    ASSERT_LE(ratio, 1.0004) << v;
  }
}

TEST(FixedMath, accumulateMoments) {
  const kel_vc_MomentReference ref = {64, 10, -4};
  int32_t sums[6] = {1, 2, 3, 4, 5, 6};
  // x = 13, y = -2, w = 2 in Q10: dx = 3, dy = 2, omega = 2.
  ASSERT_EQ(kel_vc_FixedMath_accumulateMoments(&ref, sums, 13 << 10, -2 * 1024, 2 << 10), KEL_COM_OK);
  const int32_t want[6] = {1 + (9 * 2 >> 8), 2 + (6 * 2 >> 8), 3 + (3 * 64 * 2 >> 8),
                           4 + (4 * 2 >> 8), 5 + (2 * 64 * 2 >> 8), 6 + (64 * 64 * 2 >> 8)};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(sums[k], want[k]) << k;
  // A negative product shifts arithmetically (rounds down).
  const kel_vc_MomentReference left = {0, 100, 0};
  int32_t s2[6] = {};
  kel_vc_FixedMath_accumulateMoments(&left, s2, 99 << 10, 1 << 10, 1 << 10);
  EXPECT_EQ(s2[1], -1);
  EXPECT_EQ(kel_vc_FixedMath_accumulateMoments(nullptr, sums, 0, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_FixedMath_accumulateMoments(&ref, nullptr, 0, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
}

}  // namespace
