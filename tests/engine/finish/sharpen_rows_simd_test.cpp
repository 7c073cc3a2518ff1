// kel-test-labels: simd
// Sharpening's grouped columns with the vector body against the C body on
// every instruction set this machine runs: rows of any 16-bit values (where
// the pair sums and the difference wrap), the sharpening taps and extreme
// ones, gains from 0 past 1.0, luma from 0 to 255, lengths around the vector
// sizes, with nothing written past the length.
#include <stdint.h>

#include <random>
#include <vector>

#include "engine/finish/sharpen_rows.h"
#include "tests/support/simd_testing.h"

namespace {

class SharpenRowsSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(SharpenRowsSimd);

TEST_P(SharpenRowsSimd, VectorBodyMatchesTheCBody) {
  std::mt19937 rng(8);
  const int16_t taps[][3] = {{13107, 6554, 3277}, {32767, -32768, 32767}, {0, 0, 0}, {20000, 5000, -300}};
  for (int n : {0, 1, 8, 15, 16, 40, 67, 256}) {
    for (int32_t amount : {0, 16384, 40000, -7000}) {
      for (int round = 0; round < 4; ++round) {
        const int16_t* KW = taps[rng() % 4];
        const int16_t* KN = taps[rng() % 4];
        std::vector<int16_t> rows(10 * n + 10);
        for (int16_t& v : rows) v = static_cast<int16_t>(round < 2 ? rng() % 8161 : rng());  // blur range, then any
        const int16_t* A[5];
        const int16_t* B[5];
        for (int k = 0; k < 5; ++k) {
          A[k] = rows.data() + k * n + 1;
          B[k] = rows.data() + (5 + k) * n + 1;
        }
        std::vector<uint8_t> got(n + 8), want;
        kel_test::randomBytes(rng, got.data(), got.size());
        want = got;
        const int32_t done = kel_vc_sharpen::groupsVec(got.data(), A, B, KW, KN, amount, n);
        ASSERT_LE(done, n);
        kel_vc_sharpen::groupsC(got.data(), A, B, KW, KN, amount, done, n);
        kel_vc_sharpen::groupsC(want.data(), A, B, KW, KN, amount, 0, n);
        ASSERT_EQ(want, got) << "n " << n << " amount " << amount << " round " << round;
      }
    }
  }
}

}  // namespace
