// The clamps decided on a float's bits: every class of float (NaNs quiet and
// signalling of both signs, infinities, zeros of both signs, subnormal
// values, the bounds and their neighbours) against the value the rule gives,
// written out by hand. The signalling NaNs are the cases that a clamp written
// as compares and selects gets wrong once clang builds it for AArch64
// (docs/design.md, Target semantics).
#include "common/base/float_bits.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace {

struct FloatCase {
  uint32_t in, out;
};

TEST(FloatBits, Clamp0ToByteRangeAndToUnit) {
  const uint32_t k255 = 0x437F0000u, kOne = 0x3F800000u;
  const FloatCase toByte[] = {
      {0x7FC00000u, 0}, {0xFFC00000u, 0}, {0x7FFFFFFFu, 0}, {0xFFFFFFFFu, 0},  // quiet NaNs
      {0x7F800001u, 0}, {0x7FA00000u, 0}, {0xFF800001u, 0}, {0xFF8DB01Fu, 0},  // signalling NaNs
      {0x7F800000u, k255}, {0xFF800000u, 0},                                  // infinities
      {0x00000000u, 0}, {0x80000000u, 0},                                     // zeros: +0
      {0x00000001u, 0x00000001u}, {0x807FFFFFu, 0},                           // subnormal values
      {0x3F000000u, 0x3F000000u}, {0xBF000000u, 0},                           // 0.5, -0.5
      {0x437EFFFFu, 0x437EFFFFu}, {k255, k255}, {0x437F0001u, k255},          // around 255
      {0x4F800000u, k255}, {0x7F7FFFFFu, k255},                               // 2^32, the largest float
  };
  for (const FloatCase& c : toByte)
    EXPECT_EQ(c.out, kel_com_floatBits(kel_com_floatClamp0(kel_com_bitsFloat(c.in), 255.0f))) << std::hex << c.in;
  const FloatCase toUnit[] = {
      {0x7F800001u, 0}, {0xFFC00001u, 0}, {0x7F800000u, kOne}, {0x3F7FFFFFu, 0x3F7FFFFFu},
      {kOne, kOne},     {0x3F800001u, kOne}, {0x80000001u, 0}, {0x00400000u, 0x00400000u},
  };
  for (const FloatCase& c : toUnit)
    EXPECT_EQ(c.out, kel_com_floatBits(kel_com_floatClamp0(kel_com_bitsFloat(c.in), 1.0f))) << std::hex << c.in;
}

TEST(FloatBits, DoubleAtLeastTakesNaNsAsTheBound) {
  struct Case {
    uint64_t in, out;
  };
  const uint64_t lo = kel_com_doubleBits(1e-16);
  const Case cases[] = {
      {0x7FF8000000000000u, lo}, {0xFFF8000000000001u, lo},                // quiet NaNs
      {0x7FF0000000000001u, lo}, {0xFFF4000000000000u, lo},                // signalling NaNs
      {0x7FF0000000000000u, 0x7FF0000000000000u}, {0xFFF0000000000000u, lo},  // infinities
      {0, lo}, {0x8000000000000000u, lo}, {1, lo},                        // zeros, a subnormal value
      {lo - 1, lo}, {lo, lo}, {lo + 1, lo + 1},                           // around the bound
      {kel_com_doubleBits(1.8), kel_com_doubleBits(1.8)}, {kel_com_doubleBits(-2.0), lo},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, kel_com_doubleBits(kel_com_doubleAtLeast(kel_com_bitsDouble(c.in), 1e-16))) << std::hex << c.in;
}

}  // namespace
