// kel-test-labels: simd
// The dense aligner's per-cell vector bodies on every instruction set this
// machine runs, against the rules themselves written out here: the tensor
// sums, the mismatch sums and the grouped error of rows of 1 to 67 cells and
// a wide one, on image rows at odd addresses that end exactly where the
// image does (a read past the end shows under the sanitizer), from bytes and
// flow bytes drawn from the extremes so that residuals reach -32768 and
// wrap, and with floors far enough out that the 16-bit steps saturate; the
// cells past the prefix a body did are left untouched.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/render/dense_kernels_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class DenseCellKernelsSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(DenseCellKernelsSimd);

// One row of cells: two images of (4 cells + 4) x 8 bytes whose block starts
// one byte past the heap block's start and ends with it.
struct CellRow {
  int32_t cells, W;
  std::vector<uint8_t> blockA, blockB;
  std::vector<uint8_t> flow;
  const uint8_t* a[6];
  const uint8_t* b[4];
  CellRow(int32_t n, std::mt19937& rng) : cells(n), W(4 * n + 4), blockA(8 * W + 1), blockB(8 * W + 1), flow(2 * n) {
    // Bytes from the ends of the range and the middle: gradients of +-255
    // and +-1 and differences of +-255 meet flow bytes of 0 and 255, where
    // the residual's 16-bit form wraps and can be exactly -32768.
    static const uint8_t kBytes[] = {0, 1, 2, 127, 128, 254, 255};
    for (uint8_t& v : blockA) v = rng() % 4 ? kBytes[rng() % 7] : static_cast<uint8_t>(rng());
    for (size_t i = 0; i < blockB.size(); ++i) blockB[i] = rng() % 3 ? blockA[i] : kBytes[rng() % 7];
    for (uint8_t& v : flow) v = rng() % 2 ? kBytes[rng() % 7] : static_cast<uint8_t>(rng());
    // A quarter of the cells get flat rows and a vertical flow byte of 0
    // under which a row of the second image makes every residual of its
    // pixel row -32768: in all four rows the one case where the sum of a
    // cell wraps; in some of them, beside rows of small residuals, a sum
    // that tells -32768 from its absolute value.
    static const uint8_t kRowsA[6] = {0, 0, 1, 2, 64, 127}, kRowsB[4] = {255, 255, 195, 195};
    for (int32_t i = 0; i < n; ++i) {
      if (rng() % 4 != 0) continue;
      const bool all = rng() % 2;
      for (int m = 0; m < 6; ++m) memset(blockA.data() + 1 + (1 + m) * W + 1 + 4 * i, kRowsA[m], 6);
      for (int m = 0; m < 4; ++m)
        memset(blockB.data() + 1 + (2 + m) * W + 2 + 4 * i, all || rng() % 2 ? kRowsB[m] : kRowsA[m + 1], 4);
      flow[2 * i] = 128, flow[2 * i + 1] = 0;
    }
    for (int m = 0; m < 6; ++m) a[m] = blockA.data() + 1 + (1 + m) * W;
    for (int m = 0; m < 4; ++m) b[m] = blockB.data() + 1 + (2 + m) * W;
  }
  // Gradients and difference of pixel k (0 .. 15, row-major) of cell i.
  void pixel(int32_t i, int k, int32_t* gx, int32_t* gy, int32_t* diff) const {
    const int r = k / 4;
    const int32_t x = 2 + 4 * i + k % 4;
    *gx = a[r + 1][x + 1] - a[r + 1][x - 1];
    *gy = a[r + 2][x] - a[r][x];
    *diff = b[r][x] - a[r + 1][x];
  }
};

int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int16_t sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

TEST_P(DenseCellKernelsSimd, TensorAndMismatchSumsAreTheCellSums) {
  std::mt19937 rng(17);
  for (int32_t n : kel_test::simdTestWidths())
    for (int round = 0; round < 3; ++round) {
      const CellRow row(n, rng);
      std::vector<int32_t> tensor(3 * n + 8, -7), mismatch(2 * n + 8, -7);
      const int32_t doneT = kel_vc_dense::tensorCellsVec(tensor.data(), row.a, n);
      const int32_t doneM = kel_vc_dense::mismatchCellsVec(mismatch.data(), row.a, row.b, n);
      ASSERT_LE(doneT, n);
      ASSERT_LE(doneM, n);
      for (int32_t i = 0; i < n; ++i) {
        int32_t sxx = 0, sxy = 0, syy = 0, bx = 0, by = 0;
        for (int k = 0; k < 16; ++k) {
          int32_t gx, gy, d;
          row.pixel(i, k, &gx, &gy, &d);
          sxx += gx * gx, sxy += gx * gy, syy += gy * gy, bx += gx * d, by += gy * d;
        }
        const int32_t wantT[3] = {sxx, sxy, syy}, wantM[2] = {bx, by};
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(i < doneT ? wantT[c] : -7, tensor[3 * i + c]) << "tensor cells " << n << " cell " << i << " sum " << c;
        for (int c = 0; c < 2; ++c)
          ASSERT_EQ(i < doneM ? wantM[c] : -7, mismatch[2 * i + c]) << "mismatch cells " << n << " cell " << i << " sum " << c;
      }
      for (int32_t k = 3 * n; k < 3 * n + 8; ++k) ASSERT_EQ(-7, tensor[k]);
      for (int32_t k = 2 * n; k < 2 * n + 8; ++k) ASSERT_EQ(-7, mismatch[k]);
    }
}

TEST_P(DenseCellKernelsSimd, GroupedErrorFollowsTheSixteenBitRule) {
  std::mt19937 rng(29);
  int64_t atLimit = 0, wrappedSums = 0;
  // The two floors in use, and two far ones under which the per-pixel terms
  // and the column sums saturate.
  for (int32_t floor : {16, 24, 30000, -31000})
    for (int32_t n : kel_test::simdTestWidths())
      for (int round = 0; round < 6; ++round) {
        const CellRow row(n, rng);
        std::vector<uint8_t> got(n + 8, 0xA5);
        const int32_t done = kel_vc_dense::groupedErrorCellsVec(got.data(), row.a, row.b, row.flow.data(), floor, n);
        ASSERT_LE(done, n);
        for (int32_t i = 0; i < n; ++i) {
          const int32_t fx = row.flow[2 * i] - 128, fy = row.flow[2 * i + 1] - 128;
          int16_t col[4] = {0, 0, 0, 0};
          for (int k = 0; k < 16; ++k) {
            int32_t gx, gy, d;
            row.pixel(i, k, &gx, &gy, &d);
            const int16_t v = wrap16(128 * d - (fx * gx + fy * gy));
            atLimit += v == -32768;
            const int16_t mag = v == -32768 ? v : static_cast<int16_t>(v < 0 ? -v : v);
            col[k % 4] = sat16(col[k % 4] + sat16((mag >> 4) - floor));
          }
          const int32_t exact = col[0] + col[1] + col[2] + col[3];
          const int16_t S = wrap16(exact);
          wrappedSums += S != exact;
          const int32_t e = (S + 4) >> 3;
          const uint8_t want = static_cast<uint8_t>(e < 0 ? 0 : (e > 255 ? 255 : e));
          ASSERT_EQ(i < done ? want : 0xA5, got[i]) << "floor " << floor << " cells " << n << " cell " << i;
        }
        for (int32_t k = n; k < n + 8; ++k) ASSERT_EQ(0xA5, got[k]);
      }
  // The draws reach the 16-bit corners the rule is about.
  EXPECT_GT(atLimit, 0);
  EXPECT_GT(wrappedSums, 0);
}

}  // namespace
