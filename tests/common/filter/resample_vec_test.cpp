// kel-test-labels: simd
// The vector bodies of the 4x4 box reduction row and of the enlargement's
// row middle against their scalar bodies on every instruction set built
// here: every width from 1 to 67, rows at odd addresses with guard bytes
// after exact-size buffers, in place where the call allows it; and the
// scalar enlargement against the bilinear sampling rule written out.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/filter/resample_vec.h"
#include "common/image/box_rows.h"
#include "common/image/row_simd.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

TEST(ResampleVecTest, QuarterRowMatchesScalarBody) {
  std::mt19937 rng(4);
  kel_test::forEachSimdTarget([&] {
    for (int32_t channels : {1, 2}) {
      for (int32_t n = 1; n <= 67; ++n) {
        const int32_t in = 4 * n;  // bytes each source row needs, exactly
        GuardedRows src(4, in), out(1, n), self(4, in);
        kel_test::randomBytes(rng, src.data(), src.bytes());
        const uint8_t* rows[4] = {src.row(0), src.row(1), src.row(2), src.row(3)};
        std::vector<uint8_t> ref(n);
        kel_com_image::boxQuarterRow_C(ref.data(), rows, n, channels);
        kel_com_image::boxQuarterRow(out.data(), rows, n, channels);
        ASSERT_EQ(memcmp(out.data(), ref.data(), n), 0) << channels << " " << n;
        ASSERT_TRUE(out.guardIntact() && src.guardIntact()) << channels << " " << n;
        // In place: the first source row is the output row.
        memcpy(self.data(), src.data(), src.bytes());
        const uint8_t* selfRows[4] = {self.row(0), self.row(1), self.row(2), self.row(3)};
        kel_com_BoxRows_quarter(self.row(0), selfRows, n, channels);
        ASSERT_EQ(memcmp(self.data(), ref.data(), n), 0) << "in place " << channels << " " << n;
      }
    }
  });
}

// Every vertical weight pair an enlargement uses (the edge rows' copy too).
struct Weights {
  int32_t f, w0, w1;
};
const Weights kWeights[] = {{2, 4, 0}, {2, 3, 1}, {2, 1, 3}, {4, 8, 0}, {4, 7, 1},
                            {4, 5, 3}, {4, 3, 5}, {4, 1, 7}};

TEST(ResampleVecTest, ExpandRowMatchesScalarBodyAndTheSamplingRule) {
  std::mt19937 rng(5);
  kel_test::forEachSimdTarget([&] {
    for (const Weights& w : kWeights) {
      for (int32_t ch : {1, 2}) {
        for (int32_t pairs = 1; pairs <= 67; ++pairs) {
          const int32_t in = (pairs + 1) * ch, outBytes = w.f * pairs * ch;
          GuardedRows src(2, in), out(1, outBytes);
          kel_test::randomBytes(rng, src.data(), src.bytes());
          std::vector<uint8_t> ref(outBytes);
          kel_com_filter::expandPairsRow_C(ref.data(), src.row(0), src.row(1), w.w0, w.w1, 0, pairs, w.f, ch);
          kel_com_filter::expandPairsRow(out.data(), src.row(0), src.row(1), w.w0, w.w1, pairs, w.f, ch);
          ASSERT_EQ(memcmp(out.data(), ref.data(), outBytes), 0) << w.f << " " << w.w0 << " " << ch << " " << pairs;
          ASSERT_TRUE(out.guardIntact() && src.guardIntact()) << w.f << " " << ch << " " << pairs;
          // The rule: output k of pair i samples the blend at i + (2k + 1) / 2f.
          const int32_t shift = w.f == 2 ? 4 : 6;
          for (int32_t i = 0; i < pairs; ++i)
            for (int32_t k = 0; k < w.f; ++k)
              for (int32_t c = 0; c < ch; ++c) {
                const int32_t a = w.w0 * src.row(0)[i * ch + c] + w.w1 * src.row(1)[i * ch + c];
                const int32_t b = w.w0 * src.row(0)[(i + 1) * ch + c] + w.w1 * src.row(1)[(i + 1) * ch + c];
                const int32_t v = ((2 * w.f - 1 - 2 * k) * a + (2 * k + 1) * b + (1 << (shift - 1))) >> shift;
                ASSERT_EQ(ref[(w.f * i + k) * ch + c], v);
              }
        }
      }
    }
  });
}

}  // namespace
