// The portable reciprocal estimate and step against the vector unit of an
// AArch64 machine: digests over every fraction at the exponents the 8-bit
// kernels reach and a table of single results, both recorded under emulation
// (arm_recip_golden.sh), plus properties that follow from the instructions'
// definition and hold without any recording. On an AArch64 machine every
// operand of the sweeps and tables also goes to the instructions themselves
// (FRECPE, FRECPS), and the copies must give their bits.
#include "common/base/arm_recip.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/common/base/arm_instructions.h"
#include "tests/common/base/arm_recip_sweep.h"

namespace {

#include "tests/common/base/arm_recip_golden.inc"

using namespace kel_recip_sweep;

struct Digest {
  int exponent;
  uint64_t digest;
};

using kel_arm_insn::Bits;
using kel_arm_insn::Disagreements;

// The estimate and the step as the sweeps call them: the copy's value, and on
// AArch64 the instruction's for the same operands beside it.
struct Estimate {
  Disagreements* d;
  float operator()(float x) const {
    const float copy = kel_com_Arm_recipEstimate(x);
#if defined(__aarch64__)
    const float insn = kel_arm_insn::frecpe(x);
    d->check("estimate", Bits{bitsOf(x)}, Bits{bitsOf(copy)}, Bits{bitsOf(insn)});
#endif
    return copy;
  }
};
struct Step {
  Disagreements* d;
  float operator()(float a, float b) const {
    const float copy = kel_com_Arm_recipStep(a, b);
#if defined(__aarch64__)
    const float insn = kel_arm_insn::frecps(a, b);
    d->check("step", kel_arm_insn::Operands<Bits>{{bitsOf(a)}, {bitsOf(b)}}, Bits{bitsOf(copy)}, Bits{bitsOf(insn)});
#endif
    return copy;
  }
};

class EstimateSweep : public ::testing::TestWithParam<Digest> {};
TEST_P(EstimateSweep, everyFractionMatchesTheRecordedInstruction) {
  Disagreements d;
  EXPECT_EQ(GetParam().digest, estimateDigest(GetParam().exponent, Estimate{&d}))
      << "exponent " << GetParam().exponent;
  EXPECT_EQ(0, d.count()) << d.examples();
}
INSTANTIATE_TEST_SUITE_P(ArmRecip, EstimateSweep, ::testing::ValuesIn(std::vector<Digest>{KEL_RECIP_ESTIMATE_DIGESTS}));

class StepSweep : public ::testing::TestWithParam<Digest> {};
TEST_P(StepSweep, refinementOfEveryFractionMatchesTheRecordedInstruction) {
  Disagreements d;
  EXPECT_EQ(GetParam().digest, stepDigest(GetParam().exponent, Estimate{&d}, Step{&d}))
      << "exponent " << GetParam().exponent;
  EXPECT_EQ(0, d.count()) << d.examples();
}
INSTANTIATE_TEST_SUITE_P(ArmRecip, StepSweep, ::testing::ValuesIn(std::vector<Digest>{KEL_RECIP_STEP_DIGESTS}));

TEST(ArmRecip, stepOfRandomPairsMatchesTheRecordedInstruction) {
  Disagreements d;
  EXPECT_EQ(KEL_RECIP_RANDOM_STEP_DIGEST, randomStepDigest(1u << 22, Step{&d}));
  EXPECT_EQ(0, d.count()) << d.examples();
}

TEST(ArmRecip, recordedSingleResults) {
  // Special operands: zeros, infinities, NaNs (quieted, the step's first
  // operand negated before it propagates), subnormals on both sides of 2^-128,
  // the largest operands with subnormal estimates, and steps rounding once.
  struct E {
    uint32_t in, out;
  } est[] = {KEL_RECIP_ESTIMATE_TABLE};
  Disagreements d;
  const Estimate estimate{&d};
  const Step step{&d};
  for (const E& c : est) EXPECT_EQ(c.out, kel_com_floatBits(estimate(kel_com_bitsFloat(c.in)))) << std::hex << c.in;
  struct S {
    uint32_t a, b, out;
  } steps[] = {KEL_RECIP_STEP_TABLE};
  for (const S& c : steps)
    EXPECT_EQ(c.out, kel_com_floatBits(step(kel_com_bitsFloat(c.a), kel_com_bitsFloat(c.b))))
        << std::hex << c.a << " " << c.b;
  EXPECT_EQ(0, d.count()) << d.examples();
}

TEST(ArmRecip, estimateFollowsItsDefinition) {
  // From the instruction's definition alone: for a normal x = 2^(e-127) * (1 +
  // f / 2^23), the estimate is 2^(253-e-127) * r / 256 with r = (floor(2^19 /
  // (2i + 1)) + 1) >> 1 and i = 256 + (f >> 15), so it depends only on the top
  // 8 fraction bits, scales exactly by powers of two, and lies within 2^-8 of
  // 1/x (relative). Checked for every index at a few exponents.
  Disagreements d;
  const Estimate est{&d};
  for (int e : {1, 100, 127, 150, 252}) {
    for (uint32_t top = 0; top < 256; ++top) {
      const uint32_t frac = top << 15;
      const float lo = kel_com_bitsFloat((uint32_t(e) << 23) | frac);
      const float hi = kel_com_bitsFloat((uint32_t(e) << 23) | frac | 0x7FFFu);
      const uint32_t i = 256 + top, r = (((1u << 19) / (2 * i + 1)) + 1) >> 1;
      const double expect = std::ldexp(static_cast<double>(r) / 256.0, 253 - e - 127);
      ASSERT_EQ(expect, static_cast<double>(est(lo))) << e << " " << top;
      ASSERT_EQ(expect, static_cast<double>(est(hi))) << e << " " << top;
      EXPECT_LT(std::fabs(static_cast<double>(est(lo)) * lo - 1.0), 1.0 / 256);
    }
  }
  EXPECT_EQ(0x3F7F8000u, kel_com_floatBits(est(1.0f)));  // 511/512: the estimate of 1 is not 1
  EXPECT_EQ(0, d.count()) << d.examples();
}

TEST(ArmRecip, stepIsTwoMinusTheExactProductRoundedOnce) {
  // Where a*b has at most 24 significant bits and lies in [1, 2] the difference
  // is exact, so the step is the plain float expression; elsewhere it must
  // equal the exactly rounded value of 2 - a*b, here from long double.
  Disagreements d;
  const Step step{&d};
  EXPECT_EQ(0.5f, step(1.5f, 1.0f));
  EXPECT_EQ(-2.0f, step(2.0f, 2.0f));
  EXPECT_EQ(0.0f, step(1.0f, 2.0f));
  EXPECT_FALSE(std::signbit(step(1.0f, 2.0f)));  // an exact zero is +0
  // 1 + 2^-23 times 2 - 2^-22: a product of 48 bits that a separate rounding
  // would spoil; fused it leaves 2^-45 exactly.
  const float a = 1.0f + 0x1p-23f, b = 2.0f - 0x1p-22f;
  EXPECT_EQ(static_cast<float>(2.0L - static_cast<long double>(a) * b), step(a, b));
  EXPECT_EQ(0x1p-45f, step(a, b));
  // 2 + 2^-23 + 2^-59 lies just above the tie between 2 and 2 + 2^-22; a
  // first rounding to double would put it on the tie, and the tie goes to 2.
  const float c = -(1.0f + 0x1p-12f) * 0x1p-23f, e = 1.0f - 0x1p-12f + 0x1p-24f;
  EXPECT_EQ(static_cast<float>(2.0L - static_cast<long double>(c) * e), step(c, e));
  EXPECT_EQ(2.0f + 0x1p-22f, step(c, e));
  EXPECT_EQ(0, d.count()) << d.examples();
}

}  // namespace
