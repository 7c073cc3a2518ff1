// kel-test-labels: simd
// The dense pyramid's normalisation in vectors on every instruction set this
// machine runs, against the rule itself with the exact root rounded to float:
// bytes with and without content, variances from negative (taken as 0) and
// NaN (of every kind) through those whose root estimate sits on a rounding boundary to those
// beyond the estimate's range, results below 1, above 255 and NaN; the
// float samples and their squares beside the vector; and the vertical taps
// of the local blur, each lane the scalar sum in its order.
#include <stdint.h>
#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/base/math.h"
#include "engine/render/dense_normalise_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class DenseNormaliseSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(DenseNormaliseSimd);

uint8_t rule(uint8_t in, float mean, float qb) {
  if (in == 0) return 0;
  const float d = qb - mean * mean;
  const float var = d >= 0.0f ? d : 0.0f;
  const float root = static_cast<float>(kel_com_Math_sqrt(static_cast<double>(var + 256.0f)));
  const float r = (static_cast<float>(in) - mean) * 128.0f / root + 128.0f;
  return !(r >= 1.0f) ? 1 : (r > 255.0f ? 255 : static_cast<uint8_t>(r));
}

TEST_P(DenseNormaliseSimd, LineFollowsTheRuleWithTheExactRoot) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // NaNs of every kind, signalling ones of both signs with random payloads
  // among them.
  auto nan = [&rng] {
    const uint32_t r = rng() % (kel_test::kNanKinds + 4);
    return kel_com_bitsFloat(r < kel_test::kNanKinds ? kel_test::nanKind(r) : kel_test::signallingNaNBits(rng));
  };
  for (int n : {0, 1, 7, 8, 17, 64, 301}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> in(n), got(n, 0xA5);
      std::vector<float> mean(n), qb(n);
      for (int x = 0; x < n; ++x) {
        in[x] = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(rng());
        mean[x] = unit(rng) * 255.0f;
        const float m2 = mean[x] * mean[x];
        switch (rng() % 6) {
          case 0: qb[x] = m2 - unit(rng) * 50.0f; break;                                   // negative variance
          case 1: qb[x] = m2 + unit(rng) * 16256.0f; break;                                // a byte image's range
          case 2: qb[x] = m2 + 130816.0f + unit(rng) * 4000.0f; break;                     // past the estimate
          case 3:  // NaN, quarter steps
            qb[x] = rng() % 2 ? nan() : m2 + std::floor(unit(rng) * 4000.0f) + 0.25f;
            break;
          case 4:  // NaN and huge results
            mean[x] = rng() % 2 ? nan() : -1e30f;
            qb[x] = 0.0f;
            break;
          default: {
            // One draw a statement: the operands of * have no order.
            const float a = unit(rng);
            qb[x] = m2 + a * unit(rng) * 100.0f;
          }
        }
      }
      const int32_t done = kel_vc_dense::normaliseLineVec(got.data(), in.data(), mean.data(), qb.data(), n);
      ASSERT_LE(done, n);
      for (int x = 0; x < done; ++x)
        ASSERT_EQ(rule(in[x], mean[x], qb[x]), got[x]) << "x " << x << " in " << int(in[x]) << " mean " << mean[x]
                                                     << " qb " << qb[x];
      for (int x = done; x < n; ++x) ASSERT_EQ(0xA5, got[x]) << "written past the prefix at " << x;
    }
  }
}

TEST_P(DenseNormaliseSimd, SquaresAreTheBytesAsFloatAndTheirSquares) {
  std::vector<uint8_t> in(300);
  for (int x = 0; x < 300; ++x) in[x] = static_cast<uint8_t>(x * 7);
  for (int n : {0, 5, 16, 300}) {
    std::vector<float> i(n, -1.0f), q(n, -1.0f);
    const int32_t done = kel_vc_dense::squaresVec(i.data(), q.data(), in.data(), n);
    ASSERT_LE(done, n);
    for (int x = 0; x < n; ++x) {
      EXPECT_EQ(x < done ? static_cast<float>(in[x]) : -1.0f, i[x]) << x;
      EXPECT_EQ(x < done ? static_cast<float>(in[x] * in[x]) : -1.0f, q[x]) << x;
    }
  }
}

TEST_P(DenseNormaliseSimd, VerticalTapsAreTheScalarSumsInTheirOrder) {
  // Rows of values whose sums round differently when the order changes.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int rowsN = 13, width = 301;
  std::vector<std::vector<float>> rows(rowsN, std::vector<float>(width));
  for (auto& row : rows)
    for (float& v : row) {
      const float u = unit(rng);  // drawn before the scale, by a statement of its own
      v = u * (rng() % 2 ? 65025.0f : 255.0f);
    }
  std::vector<float> k(7);
  for (float& t : k) t = unit(rng);
  std::vector<const float*> ptr(rowsN);
  for (int i = 0; i < rowsN; ++i) ptr[i] = rows[(i * 5) % rowsN].data();
  for (int n : {0, 1, 15, 16, 17, 64, 301}) {
    for (int r : {0, 1, 6}) {
      std::vector<float> got(n, -7.0f);
      const int32_t done = kel_vc_dense::pairTapsVec(got.data(), ptr.data(), k.data(), r, n);
      ASSERT_LE(done, n);
      for (int x = 0; x < n; ++x) {
        float want = -7.0f;
        if (x < done) {
          want = k[0] * ptr[r][x];
          for (int j = 1; j <= r; ++j) want += (ptr[r - j][x] + ptr[r + j][x]) * k[j];
        }
        ASSERT_EQ(want, got[x]) << "pairs n " << n << " r " << r << " x " << x;
      }
    }
    for (int count : {0, 1, 9, 13}) {
      std::vector<float> got(n, -7.0f);
      const int32_t done = kel_vc_dense::sequenceTapsVec(got.data(), ptr.data(), k.data() + 0, count > 7 ? 7 : count, n);
      ASSERT_LE(done, n);
      for (int x = 0; x < n; ++x) {
        float want = -7.0f;
        if (x < done) {
          want = 0.0f;
          for (int i = 0; i < (count > 7 ? 7 : count); ++i) want += k[i] * ptr[i][x];
        }
        ASSERT_EQ(want, got[x]) << "sequence n " << n << " count " << count << " x " << x;
      }
    }
  }
}

}  // namespace
