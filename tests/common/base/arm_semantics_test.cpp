// The ARM conversion and division results that the engine relies on.
#include "common/base/arm_semantics.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ArmSemantics, doubleToInt32TruncatesAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {kNaN, 0}, {-kNaN, 0},                                  // not-a-number is 0, whatever its sign
      {kInf, INT32_MAX}, {-kInf, INT32_MIN},                  // infinities saturate
      {2147483647.0, INT32_MAX}, {2147483647.99, INT32_MAX},  // largest value and just below the limit
      {2147483648.0, INT32_MAX}, {1e300, INT32_MAX},
      {-2147483648.0, INT32_MIN}, {-2147483648.99, INT32_MIN},  // truncation keeps INT32_MIN
      {-2147483649.0, INT32_MIN}, {-1e300, INT32_MIN},
      {1.99, 1}, {-1.99, -1}, {-0.0, 0}, {0.5, 0}, {-0.5, 0},  // toward zero
  };
  for (const Case& c : cases) EXPECT_EQ(kel_com_Arm_doubleToInt32(c.in), c.out) << c.in;
  EXPECT_EQ(kel_com_Arm_floatToInt32(3e9f), INT32_MAX);
  EXPECT_EQ(kel_com_Arm_floatToInt32(-3e9f), INT32_MIN);
  EXPECT_EQ(kel_com_Arm_floatToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(kel_com_Arm_floatToInt32(-7.75f), -7);
}

TEST(ArmSemantics, unsignedAnd64BitConversions) {
  struct Case {
    double in;
    uint32_t out;
  } cases[] = {
      {kNaN, 0u}, {-1.0, 0u}, {-0.99, 0u}, {-kInf, 0u},  // below zero and NaN give 0
      {4294967295.0, UINT32_MAX}, {4294967295.9, UINT32_MAX}, {4294967296.0, UINT32_MAX}, {kInf, UINT32_MAX},
      {2147483648.5, 2147483648u}, {7.9, 7u},
  };
  for (const Case& c : cases) EXPECT_EQ(kel_com_Arm_doubleToUint32(c.in), c.out) << c.in;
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
  struct Case {
    int32_t a, b, quotient, remainder;
  } cases[] = {
      {7, 0, 0, 7}, {-7, 0, 0, -7}, {0, 0, 0, 0},          // divisor 0
      {INT32_MIN, -1, INT32_MIN, 0},                       // the one overflowing quotient
      {-7, 2, -3, -1}, {7, -2, -3, 1}, {INT32_MAX, 1, INT32_MAX, 0}, {INT32_MIN, 1, INT32_MIN, 0},
      {9, -1, -9, 0},
  };
  for (const Case& c : cases) {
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

}  // namespace
