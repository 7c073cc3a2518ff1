// kel-test-labels: simd
// The guided filter's vector rows against their arithmetic written out pixel
// by pixel, on every instruction set this machine runs: the shift-2 block sums
// and joint rounding of the output, and the side-window combination divided by
// the phone's reciprocal estimate refined once (the emulated instructions of
// common/base/arm_recip.h as the oracle). Random and extreme bytes, lengths
// around the vector sizes, odd addresses, in place, and nothing written past
// what the body reports done.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/base/arm_recip.h"
#include "common/base/arm_semantics.h"
#include "common/filter/guided_rows_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class GuidedRowsSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(GuidedRowsSimd);

TEST_P(GuidedRowsSimd, BlockSumsAreTheSixteenBytesAndTheirSquares) {
  std::mt19937 rng(27);
  for (int n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 33, 450}) {
    for (int fill : {-1, 0, 255}) {
      kel_test::GuardedRows src(4, 4 * n + 3);
      for (int r = 0; r < 4; ++r)
        if (fill < 0)
          kel_test::randomBytes(rng, src.row(r), 4 * n + 3);
        else
          memset(src.row(r), fill, 4 * n + 3);
      const uint8_t* const rows[4] = {src.row(0), src.row(1), src.row(2), src.row(3)};
      kel_test::GuardedRows guide(1, 2 * n, 0x33), square(1, 4 * n, 0x44);
      const int32_t done = kel_com_filter::guidedBlockSums4(rows, guide.data(), square.data(), n);
      ASSERT_GE(done, 0);
      ASSERT_LE(done, n);
      if (GetParam() != HWY_SCALAR && n >= 16) {  // the body ran
        ASSERT_GT(done, 0);
      }
      for (int x = 0; x < done; ++x) {
        uint32_t sum = 0, sumSq = 0;
        for (int r = 0; r < 4; ++r)
          for (int i = 0; i < 4; ++i) {
            const uint32_t v = rows[r][4 * x + i];
            sum += v;
            sumSq += v * v;
          }
        uint16_t g;
        uint32_t q;
        memcpy(&g, guide.data() + 2 * x, 2);
        memcpy(&q, square.data() + 4 * x, 4);
        ASSERT_EQ(sum, g) << "n " << n << " x " << x;
        ASSERT_EQ(sumSq, q) << "n " << n << " x " << x;
      }
      for (size_t i = 2 * static_cast<size_t>(done); i < guide.bytes(); ++i) ASSERT_EQ(0x33, guide.data()[i]);
      for (size_t i = 4 * static_cast<size_t>(done); i < square.bytes(); ++i) ASSERT_EQ(0x44, square.data()[i]);
      ASSERT_TRUE(guide.guardIntact() && square.guardIntact());
    }
  }
}

// Pixel 4k + 2 + ph between reduced columns k and k + 1 of two reduced rows
// mixed v0 : v1 out of 8: one rounding of A I + 128 B over 64, capped at 255.
uint8_t upsampled(const uint8_t* a0, const uint8_t* b0, const uint8_t* a1, const uint8_t* b1, uint32_t v0,
                  uint32_t v1, int k, int ph, uint32_t I) {
  const uint32_t h1 = 2 * ph + 1, h0 = 8 - h1;
  const uint32_t A = h0 * (v0 * a0[k] + v1 * a1[k]) + h1 * (v0 * a0[k + 1] + v1 * a1[k + 1]);
  const uint32_t B = h0 * (v0 * b0[k] + v1 * b1[k]) + h1 * (v0 * b0[k + 1] + v1 * b1[k + 1]);
  const uint64_t t = static_cast<uint64_t>(A) * I + 128u * B;
  if (t >= 32704ull * 64) return 255;  // 255.5 x 128 x 64
  return static_cast<uint8_t>((t + 64 * 64) >> 13);
}

TEST_P(GuidedRowsSimd, MiddleOfAnOutputRowIsTheJointRounding) {
  std::mt19937 rng(41);
  const uint32_t mixes[][2] = {{7, 1}, {5, 3}, {3, 5}, {1, 7}};
  for (int kEnd : {0, 1, 3, 4, 8, 15, 16, 17, 40, 451}) {
    for (int round = 0; round < 6; ++round) {
      const uint32_t v0 = mixes[round % 4][0], v1 = mixes[round % 4][1];
      kel_test::GuardedRows coef(4, kEnd + 1);
      for (int r = 0; r < 4; ++r) kel_test::randomBytes(rng, coef.row(r), kEnd + 1);
      if (round == 4)
        for (int r = 0; r < 4; ++r) memset(coef.row(r), 255, kEnd + 1);  // A I + 128 B past 255.5
      if (round == 5) {
        memset(coef.row(0), 128, kEnd + 1);  // a = 1.0, b = 0: the source again
        memset(coef.row(2), 128, kEnd + 1);
        memset(coef.row(1), 0, kEnd + 1);
        memset(coef.row(3), 0, kEnd + 1);
      }
      const uint8_t *a0 = coef.row(0), *b0 = coef.row(1), *a1 = coef.row(2), *b1 = coef.row(3);
      const int w = 4 * kEnd + 4;
      kel_test::GuardedRows row(2, w);
      kel_test::randomBytes(rng, row.row(0), w);
      memcpy(row.row(1), row.row(0), w);
      const std::vector<uint8_t> src(row.row(0), row.row(0) + w);
      // Into another row, and in place.
      const int32_t done = kel_com_filter::guidedUpMiddle4(row.row(1), row.row(0), a0, b0, a1, b1, v0, v1, kEnd);
      const int32_t same = kel_com_filter::guidedUpMiddle4(row.row(0), row.row(0), a0, b0, a1, b1, v0, v1, kEnd);
      ASSERT_EQ(done, same);
      ASSERT_GE(done, 0);
      ASSERT_LE(done, kEnd);
      if (GetParam() != HWY_SCALAR && kEnd >= 16) {  // the body ran
        ASSERT_GT(done, 0);
      }
      for (int out = 0; out < 2; ++out)
        for (int x = 0; x < w; ++x) {
          const int k = (x - 2) >> 2, ph = (x - 2) & 3;
          const uint8_t want = x >= 2 && k < done ? upsampled(a0, b0, a1, b1, v0, v1, k, ph, src[x]) : src[x];
          ASSERT_EQ(want, row.row(out)[x]) << "kEnd " << kEnd << " round " << round << " x " << x;
          if (round == 5) {
            ASSERT_EQ(src[x], row.row(out)[x]);
          }
        }
      ASSERT_TRUE(row.guardIntact() && coef.guardIntact());
    }
  }
}

// Weights from the extremes of the gain (t = 0, 128, 255) to random ones,
// every ray on its own row at its own column offset.
TEST_P(GuidedRowsSimd, CombinationDividesByTheRefinedEstimate) {
  std::mt19937 rng(9);
  const int dxs[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  for (int r : {1, 2, 6}) {
    for (int n : {0, 1, 7, 8, 16, 17, 33, 300}) {
      for (int content = 0; content < 5; ++content) {
        const int w = n + 2 * r;
        kel_test::GuardedRows rows(16, w);
        for (int k = 0; k < 16; ++k) {
          kel_test::randomBytes(rng, rows.row(k), w);
          if (content < 3) memset(rows.row(k), content == 0 ? 128 : (content == 1 ? 0 : 129), w);
          if (content == 3 && k < 8)
            for (int i = 0; i < w; ++i) rows.row(k)[i] = static_cast<uint8_t>(100 + rng() % 60);
        }
        const uint8_t* a[8];
        const uint8_t* b[8];
        int32_t off[8];
        for (int k = 0; k < 8; ++k) {
          a[k] = rows.row(k);
          b[k] = rows.row(8 + k);
          off[k] = dxs[k] * r;
        }
        kel_test::GuardedRows out(2, w, 0x77);
        const int32_t done = kel_com_filter::guidedCombineRefined8(out.row(0), out.row(1), a, b, off, r, r + n);
        ASSERT_GE(done, r);
        ASSERT_LE(done, r + n);
        if (GetParam() != HWY_SCALAR && n >= 16) {  // the body ran
          ASSERT_GT(done, r);
        }
        for (int x = 0; x < w; ++x) {
          if (x < r || x >= done) {
            ASSERT_EQ(0x77, out.row(0)[x]);
            ASSERT_EQ(0x77, out.row(1)[x]);
            continue;
          }
          uint32_t sw = 0, swa = 0, swb = 0;
          for (int k = 0; k < 8; ++k) {
            const uint32_t ak = a[k][x + off[k]], bk = b[k][x + off[k]];
            const uint32_t t = (128u - ak) & 0xFFu, wk = t * t + t + 1u;
            sw += wk;
            swa += wk * ak;
            swb += wk * bk;
          }
          const float sf = static_cast<float>(sw);
          float rcp = kel_com_Arm_recipEstimate(sf);
          rcp = rcp * kel_com_Arm_recipStep(sf, rcp);
          const uint32_t qa = kel_com_Arm_floatToUint32(static_cast<float>(swa) * rcp + 0.5f);
          const uint32_t qb = kel_com_Arm_floatToUint32(static_cast<float>(swb) * rcp + 0.5f);
          ASSERT_EQ(qa < 255 ? qa : 255, out.row(0)[x]) << "r " << r << " n " << n << " content " << content;
          ASSERT_EQ(qb < 255 ? qb : 255, out.row(1)[x]) << "r " << r << " n " << n << " content " << content;
        }
        ASSERT_TRUE(out.guardIntact());
      }
    }
  }
}

// The window gains and offsets from random and extreme sums, with the
// estimate's column limit inside, before and past the run, at the live eps,
// tiny and slightly negative ones (estimates of zero and of negative values)
// and squares' sums of 2^31 and more; what the body leaves the scalar
// formulas finish, and all of it must equal those formulas.
TEST_P(GuidedRowsSimd, WindowCoefficientsFollowTheScalarFormulas) {
  std::mt19937 rng(5);
  struct Case {
    float eps;
    int body;
    int content;  // 0 random windows of 5 samples of 16 pixels, 1 flat, 2 huge squares
  };
  const Case cases[] = {{5.0f, 96, 0}, {5.0f, 0, 0}, {5.0f, 1000, 0}, {1e-12f, 40, 1},
                        {-1e-13f, 64, 1}, {3e4f, 33, 0},  {5.0f, 48, 2}};
  for (const Case& c : cases) {
    for (int n : {1, 8, 17, 64, 100}) {
      const int x0 = 3;
      std::vector<uint16_t> sum(n);
      std::vector<uint32_t> sq(n);
      for (int i = 0; i < n; ++i) {
        uint32_t s = 0, q = 0;
        for (int k = 0; k < 80; ++k) {
          const uint32_t v = c.content == 1 ? 77 : rng() % 256;
          s += v;
          q += v * v;
        }
        sum[i] = static_cast<uint16_t>(s);
        sq[i] = c.content == 2 && i % 5 == 2 ? 0x80000000u + rng() % 1000 : q;
      }
      const float k = 1.0f / 80.0f;
      std::vector<uint8_t> a(x0 + n + 8, 0x66), b(x0 + n + 8, 0x66);
      const int32_t done = kel_com_filter::guidedCoef8(sum.data(), sq.data(), a.data(), b.data(), x0, n, c.body, k,
                                                       c.eps);
      ASSERT_GE(done, 0);
      ASSERT_LE(done, n);
      if (GetParam() != HWY_SCALAR && n >= 16 && c.content == 0) {  // the body ran
        ASSERT_GT(done, 0);
      }
      for (int i = 0; i < x0 + n + 8; ++i) {
        const int at = i - x0;
        if (at < 0 || at >= done) {
          ASSERT_EQ(0x66, a[i]);
          ASSERT_EQ(0x66, b[i]);
          continue;
        }
        const float m = k * static_cast<float>(sum[at]);
        float v = k * static_cast<float>(sq[at]) - m * m;
        if (v <= 0.0f) v = 0.0f;
        float gain;
        uint8_t wantA;
        if (i < c.body) {
          gain = v * kel_com_Arm_recipEstimate(v + c.eps);
          wantA = static_cast<uint8_t>(kel_com_Arm_floatToUint32((gain + 0.00390625f) * 128.0f));
        } else {
          gain = v / (v + c.eps);
          wantA = static_cast<uint8_t>(kel_com_Arm_floatToUint32(gain * 128.0f + 0.5f));
        }
        const uint32_t bq = kel_com_Arm_floatToUint32(m * (1.0f - gain) + 0.5f);
        ASSERT_EQ(wantA, a[i]) << "eps " << c.eps << " body " << c.body << " n " << n << " x " << i;
        ASSERT_EQ(bq < 255 ? bq : 255, b[i]) << "eps " << c.eps << " body " << c.body << " n " << n << " x " << i;
      }
    }
  }
}

}  // namespace
