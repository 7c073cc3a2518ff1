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

#include <algorithm>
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

// The combination at column x of the rays present (a[k] not NULL) as the
// scalar kernel forms it: the weighted sums divided by the estimate of the
// weight sum, refined once or not.
void expectCombined(const uint8_t* const a[8], const uint8_t* const b[8], const int32_t off[8], int x, bool refine,
                    uint8_t gotA, uint8_t gotB) {
  uint32_t sw = 0, swa = 0, swb = 0;
  for (int k = 0; k < 8; ++k) {
    if (a[k] == nullptr) continue;
    const uint32_t ak = a[k][x + off[k]], bk = b[k][x + off[k]];
    const uint32_t t = (128u - ak) & 0xFFu, wk = t * t + t + 1u;
    sw += wk;
    swa += wk * ak;
    swb += wk * bk;
  }
  const float sf = static_cast<float>(sw);
  float rcp = kel_com_Arm_recipEstimate(sf);
  if (refine) rcp = rcp * kel_com_Arm_recipStep(sf, rcp);
  const uint32_t qa = kel_com_Arm_floatToUint32(static_cast<float>(swa) * rcp + 0.5f);
  const uint32_t qb = kel_com_Arm_floatToUint32(static_cast<float>(swb) * rcp + 0.5f);
  ASSERT_EQ(qa < 255 ? qa : 255, gotA) << "x " << x;
  ASSERT_EQ(qb < 255 ? qb : 255, gotB) << "x " << x;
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
        const int32_t done = kel_com_filter::guidedCombine8(out.row(0), out.row(1), a, b, off, r, r + n, true);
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
          SCOPED_TRACE(testing::Message() << "r " << r << " n " << n << " content " << content);
          ASSERT_NO_FATAL_FAILURE(expectCombined(a, b, off, x, true, out.row(0)[x], out.row(1)[x]));
        }
        ASSERT_TRUE(out.guardIntact());
      }
    }
  }
}

// The border rows' form: the north or the south rays missing (no row), the
// quotient by the estimate alone.
TEST_P(GuidedRowsSimd, BorderCombinationDividesByTheEstimate) {
  std::mt19937 rng(19);
  const int dxs[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  const int dys[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  for (int side = 0; side < 2; ++side)
    for (int r : {1, 2, 5})
      for (int n = 1; n <= 67; ++n) {
        const int w = n + 2 * r;
        kel_test::GuardedRows rows(16, w);
        for (int k = 0; k < 16; ++k) kel_test::randomBytes(rng, rows.row(k), w);
        if (n % 5 == 0)
          for (int k = 0; k < 8; ++k) memset(rows.row(k), 128, w);  // weights of 1
        const uint8_t* a[8];
        const uint8_t* b[8];
        int32_t off[8];
        for (int k = 0; k < 8; ++k) {
          const bool present = side == 0 ? dys[k] >= 0 : dys[k] <= 0;  // top rows: no north rays
          a[k] = present ? rows.row(k) : nullptr;
          b[k] = present ? rows.row(8 + k) : nullptr;
          off[k] = dxs[k] * r;
        }
        kel_test::GuardedRows out(2, w, 0x77);
        const int32_t done = kel_com_filter::guidedCombine8(out.row(0), out.row(1), a, b, off, r, r + n, false);
        ASSERT_GE(done, r);
        ASSERT_LE(done, r + n);
        if (GetParam() != HWY_SCALAR) {
          ASSERT_GE(done, r + n - 15);  // whole vectors of up to 16 lanes
        }
        for (int x = 0; x < w; ++x) {
          if (x < r || x >= done) {
            ASSERT_EQ(0x77, out.row(0)[x]);
            ASSERT_EQ(0x77, out.row(1)[x]);
            continue;
          }
          SCOPED_TRACE(testing::Message() << "side " << side << " r " << r << " n " << n);
          ASSERT_NO_FATAL_FAILURE(expectCombined(a, b, off, x, false, out.row(0)[x], out.row(1)[x]));
        }
        ASSERT_TRUE(out.guardIntact() && rows.guardIntact());
      }
}

// The window gains and offsets from random and extreme sums, with the
// estimate's column limit inside, before and past the run, at the live eps,
// tiny and slightly negative ones (estimates of zero and of negative values)
// and squares' sums of 2^31 and more; what the body leaves the scalar
// formulas finish, and all of it must equal those formulas.
// The byte classes' gain and offset of one window, with the emulated estimate
// where `estimated`.
void wantCoefBytes(uint32_t sum, uint32_t sumSq, float k, float eps, bool estimated, uint8_t* a, uint8_t* b) {
  const float m = k * static_cast<float>(sum);
  float v = k * static_cast<float>(sumSq) - m * m;
  if (v <= 0.0f) v = 0.0f;
  float gain;
  if (estimated) {
    gain = v * kel_com_Arm_recipEstimate(v + eps);
    *a = static_cast<uint8_t>(kel_com_Arm_floatToUint32((gain + 0.00390625f) * 128.0f));
  } else {
    gain = v / (v + eps);
    *a = static_cast<uint8_t>(kel_com_Arm_floatToUint32(gain * 128.0f + 0.5f));
  }
  const uint32_t bq = kel_com_Arm_floatToUint32(m * (1.0f - gain) + 0.5f);
  *b = static_cast<uint8_t>(bq < 255 ? bq : 255);
}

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
        uint8_t wantA, wantB;
        wantCoefBytes(sum[at], sq[at], k, c.eps, i < c.body, &wantA, &wantB);
        ASSERT_EQ(wantA, a[i]) << "eps " << c.eps << " body " << c.body << " n " << n << " x " << i;
        ASSERT_EQ(wantB, b[i]) << "eps " << c.eps << " body " << c.body << " n " << n << " x " << i;
      }
    }
  }
}

// Sums of a real window of `count` samples below `top`, or arbitrary ones.
void windowSums(std::mt19937& rng, int count, uint32_t top, uint32_t* sum, uint32_t* sumSq) {
  *sum = *sumSq = 0;
  const uint32_t mode = rng() % 4, base = rng() % top, spread = mode == 0 ? 0 : (mode == 1 ? 3 : top);
  for (int i = 0; i < count; ++i) {
    uint32_t v = base + (spread ? rng() % spread : 0);
    v = v >= top ? top - 1 : v;
    *sum += v;
    *sumSq += v * v;
  }
  if (mode == 3) *sumSq = rng();  // of 2^31 and more half the time
}

// Rows of byte outputs (a and b) at an odd address, x0 bytes before the
// first column written, every byte 0x66: what lies outside [x0, x0 + done)
// must stay so, and so must the guard bytes after the rows.
void expectOnlySpanWritten(const kel_test::GuardedRows& out, int x0, int done, int n) {
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < x0 + n; ++j)
      if (j < x0 || j >= x0 + done) {
        ASSERT_EQ(0x66, out.all()[1 + static_cast<size_t>(r) * out.stride() + j]) << j;
      }
  ASSERT_TRUE(out.guardIntact());
}

// The byte-output window coefficients from 16-bit and from 32-bit sums (the
// latter read as unsigned) at lengths 1 to 67 and a wide one, the outputs at
// an odd address: the estimate below `body`, exact division from it on; the
// body runs to the last whole vector on ordinary sums, and declines where a
// divisor leaves the estimate's ordinary range (all-zero sums with a
// subnormal eps), writing nothing past where it stops.
TEST_P(GuidedRowsSimd, ByteWindowCoefficientsFromEitherSumsFollowTheScalarFormulas) {
  std::mt19937 rng(91);
  struct Case {
    float eps;
    int content;  // 0 windows of 80 samples, 1 flat ones of 77, 2 arbitrary sums, 3 zeros
    bool full;    // the body must reach the last whole vector
  };
  const Case cases[] = {{5.0f, 0, true},  {3e4f, 0, true},   {1e-12f, 1, true},
                        {5.0f, 2, true},  {1e-40f, 3, false}, {-0.5f, 0, false}};
  const float k = 1.0f / 80.0f;
  const int x0 = 3;
  for (int wide = 0; wide < 2; ++wide)
    for (const Case& c : cases)
      for (int n : kel_test::simdTestWidths())
        for (int body : {0, 16, 1000}) {
          kel_test::GuardedRows in(2, 4 * n, 0, 4), out(2, x0 + n, 0x66);
          std::vector<uint32_t> sum(n), sq(n);
          for (int i = 0; i < n; ++i) {
            if (c.content == 0) {
              windowSums(rng, 80, wide ? 1024 : 256, &sum[i], &sq[i]);
            } else {
              const uint32_t v = c.content == 1 ? 77 : 0;
              sum[i] = 80 * v, sq[i] = 80 * v * v;
              if (c.content == 2) sum[i] = wide ? rng() : rng() & 0xFFFF, sq[i] = rng();
            }
            const uint16_t s16 = static_cast<uint16_t>(sum[i]);
            memcpy(in.row(0) + (wide ? 4 : 2) * i, wide ? static_cast<const void*>(&sum[i]) : &s16, wide ? 4 : 2);
            memcpy(in.row(1) + 4 * i, &sq[i], 4);
          }
          const uint32_t* q = reinterpret_cast<const uint32_t*>(in.row(1));
          const int32_t done =
              wide ? kel_com_filter::guidedCoef8(reinterpret_cast<const uint32_t*>(in.row(0)), q, out.row(0),
                                                 out.row(1), x0, n, body, k, c.eps)
                   : kel_com_filter::guidedCoef8(reinterpret_cast<const uint16_t*>(in.row(0)), q, out.row(0),
                                                 out.row(1), x0, n, body, k, c.eps);
          SCOPED_TRACE(testing::Message() << "wide " << wide << " eps " << c.eps << " n " << n << " body " << body);
          ASSERT_GE(done, 0);
          ASSERT_LE(done, n);
          if (GetParam() != HWY_SCALAR && c.full) {
            ASSERT_GE(done, n - 15);
          }
          if (c.content == 3) {
            ASSERT_EQ(0, done);
          }
          for (int i = 0; i < done; ++i) {
            uint8_t wantA, wantB;
            wantCoefBytes(sum[i], sq[i], k, c.eps, x0 + i < body, &wantA, &wantB);
            ASSERT_EQ(wantA, out.row(0)[x0 + i]) << "i " << i;
            ASSERT_EQ(wantB, out.row(1)[x0 + i]) << "i " << i;
          }
          expectOnlySpanWritten(out, x0, done, n);
        }
}

// Block gains and offsets, every element by the estimate, for blocks of 1, 4
// and 16 pixels: real blocks (consistent sums), arbitrary sums (N q - s s
// wraps, the mean passes 255), and smoothing constants whose divisors leave
// the estimate's ordinary range (a zero block with a subnormal eps, a huge
// eps), where the body declines at once.
TEST_P(GuidedRowsSimd, BlockCoefficientsFollowTheScalarFormulas) {
  std::mt19937 rng(93);
  struct Case {
    float eps;
    int content;  // 0 real blocks, 1 arbitrary sums, 2 zeros
    bool full;
  };
  const Case cases[] = {{0.25f, 0, true}, {20.0f, 0, true},    {3000.0f, 1, true},
                        {1e-45f, 2, false}, {3e38f, 0, false}, {-0.5f, 0, false}};
  for (int s2 : {0, 2, 4})
    for (const Case& c : cases)
      for (int n : kel_test::simdTestWidths()) {
        const uint32_t N = 1u << s2;
        const float epsNN = c.eps * static_cast<float>(N * N);
        kel_test::GuardedRows in(2, 4 * n, 0, 4), out(2, n, 0x66);
        std::vector<uint32_t> sum(n), sq(n);
        for (int i = 0; i < n; ++i) {
          if (c.content == 0) windowSums(rng, static_cast<int>(N), 256, &sum[i], &sq[i]);
          if (c.content == 1) sum[i] = rng() & 0xFFFF, sq[i] = rng();
          if (c.content == 2) sum[i] = sq[i] = 0;
          const uint16_t s16 = static_cast<uint16_t>(sum[i]);
          memcpy(in.row(0) + 2 * i, &s16, 2);
          memcpy(in.row(1) + 4 * i, &sq[i], 4);
        }
        const int32_t done = kel_com_filter::guidedBlockCoef(reinterpret_cast<const uint16_t*>(in.row(0)),
                                                             reinterpret_cast<const uint32_t*>(in.row(1)),
                                                             out.row(0), out.row(1), n, s2, epsNN);
        SCOPED_TRACE(testing::Message() << "s2 " << s2 << " eps " << c.eps << " n " << n);
        ASSERT_GE(done, 0);
        ASSERT_LE(done, n);
        if (GetParam() != HWY_SCALAR && c.full) {
          ASSERT_GE(done, n - 15);
        }
        if (!c.full && c.eps != -0.5f) {
          ASSERT_EQ(0, done);
        }
        for (int i = 0; i < done; ++i) {
          const uint32_t t = (sq[i] << s2) - sum[i] * sum[i];
          const float tf = static_cast<float>(t);
          const uint32_t A0 = kel_com_Arm_floatToUint32(tf * kel_com_Arm_recipEstimate(tf + epsNN) * 128.0f);
          const int32_t A = static_cast<int32_t>(A0 < 255 ? A0 : 255);
          const int32_t m8 = static_cast<int32_t>(std::min<uint32_t>((sum[i] + N / 2) >> s2, 255));
          const int32_t B = ((128 - A) * m8 + 64) >> 7;
          ASSERT_EQ(A, out.row(0)[i]) << "i " << i;
          ASSERT_EQ(B < 0 ? 0 : (B > 255 ? 255 : B), out.row(1)[i]) << "i " << i;
        }
        expectOnlySpanWritten(out, 0, done, n);
      }
}

// The 16-bit and float classes divide exactly: the formulas as the scalar
// kernels write them, at lengths 1 to 67 from an even address (16-bit and
// float samples), with guard samples after the row.
TEST_P(GuidedRowsSimd, WideWindowCoefficientsFollowTheScalarFormulas) {
  std::mt19937 rng(77);
  for (float eps : {0.5f, 20.0f, 4000.0f})
    for (int n = 1; n <= 67; ++n) {
      const float k = 1.0f / 80.0f;
      kel_test::GuardedRows in(4, 4 * n, 0, 4), out(4, 4 * n, 0x39, 4);
      uint16_t* s16 = reinterpret_cast<uint16_t*>(in.row(0));
      uint32_t* q32 = reinterpret_cast<uint32_t*>(in.row(1));
      float* sf = reinterpret_cast<float*>(in.row(2));
      float* qf = reinterpret_cast<float*>(in.row(3));
      for (int i = 0; i < n; ++i) {
        uint32_t s, q;
        windowSums(rng, 80, 820, &s, &q);
        s16[i] = static_cast<uint16_t>(s);
        q32[i] = q;
        windowSums(rng, 80, 256, &s, &q);
        sf[i] = static_cast<float>(s) / 255.0f;
        qf[i] = static_cast<float>(q) / 65025.0f;
      }
      uint16_t* a16 = reinterpret_cast<uint16_t*>(out.row(0));
      uint16_t* b16 = reinterpret_cast<uint16_t*>(out.row(1));
      float* af = reinterpret_cast<float*>(out.row(2));
      float* bf = reinterpret_cast<float*>(out.row(3));
      const int32_t d16 = kel_com_filter::guidedCoef16(s16, q32, a16, b16, n, k, eps);
      const int32_t df = kel_com_filter::guidedCoefFloat(sf, qf, af, bf, n, k, eps / 65025.0f);
      ASSERT_GE(d16, 0);
      ASSERT_LE(d16, n);
      ASSERT_GE(df, 0);
      ASSERT_LE(df, n);
      if (GetParam() != HWY_SCALAR) {
        ASSERT_GE(d16, n - 15);
        ASSERT_GE(df, n - 15);
      }
      for (int i = 0; i < n; ++i) {
        if (i >= d16) {
          ASSERT_EQ(0x3939, a16[i]);
          ASSERT_EQ(0x3939, b16[i]);
        } else {
          const float m = k * static_cast<float>(s16[i]);
          float v = k * static_cast<float>(q32[i]) - m * m;
          if (v <= 0.0f) v = 0.0f;
          const float gain = v / (v + eps);
          const uint32_t bq = kel_com_Arm_floatToUint32(m * (1.0f - gain) + 0.5f);
          ASSERT_EQ(static_cast<uint16_t>(kel_com_Arm_floatToUint32(gain * 128.0f + 0.5f)), a16[i]) << n << " " << i;
          ASSERT_EQ(bq < 65535 ? bq : 65535, b16[i]) << "eps " << eps << " n " << n << " i " << i;
        }
        if (i < df) {
          const float m = k * sf[i];
          float v = k * qf[i] - m * m;
          if (v <= 0.0f) v = 0.0f;
          const float gain = v / (v + eps / 65025.0f);
          ASSERT_EQ(0, memcmp(&gain, &af[i], 4)) << "eps " << eps << " n " << n << " i " << i;
          const float b = m * (1.0f - gain);
          ASSERT_EQ(0, memcmp(&b, &bf[i], 4)) << "eps " << eps << " n " << n << " i " << i;
        }
      }
      ASSERT_TRUE(out.guardIntact());
    }
}

// The squared guide's pre-smoothing in place: exact division with the 8-bit
// guide, the estimate below the body's column with the 16-bit one.
TEST_P(GuidedRowsSimd, SquareSmoothingFollowsTheScalarFormulas) {
  std::mt19937 rng(88);
  for (int s2 : {0, 2, 4})
    for (int body : {0, 24, 1000})
      for (int n = 1; n <= 67; ++n) {
        const int N = 1 << s2;
        const float eps = 30.0f, epsNN = eps * static_cast<float>(N * N), invN = 1.0f / static_cast<float>(N);
        kel_test::GuardedRows g8(1, n), g16(1, 2 * n, 0, 2), q16(2, 2 * n, 0, 2), q32(2, 4 * n, 0, 4);
        uint16_t* gw = reinterpret_cast<uint16_t*>(g16.data());
        uint16_t* sq8 = reinterpret_cast<uint16_t*>(q16.row(0));
        int32_t* sq16 = reinterpret_cast<int32_t*>(q32.row(0));
        for (int i = 0; i < n; ++i) {
          const uint32_t v = rng() & 0xFF, least = (v * v + N - 1) / N;
          g8.data()[i] = static_cast<uint8_t>(v);
          sq8[i] = static_cast<uint16_t>(least + (rng() % 2 ? 0 : rng() % (65536 - least)));
          uint32_t s, q;
          windowSums(rng, N, 1024, &s, &q);
          gw[i] = static_cast<uint16_t>(s);
          sq16[i] = static_cast<int32_t>(q);
        }
        memcpy(q16.row(1), q16.row(0), 2 * n);
        memcpy(q32.row(1), q32.row(0), 4 * n);
        const int32_t d8 = kel_com_filter::guidedSquareSmooth8(g8.data(), sq8, n, s2, epsNN, invN);
        const int32_t x0 = 3;
        const int32_t dw = kel_com_filter::guidedSquareSmooth16(gw, sq16, x0, n, body, s2, epsNN, invN);
        ASSERT_GE(d8, 0);
        ASSERT_LE(d8, n);
        ASSERT_GE(dw, 0);
        ASSERT_LE(dw, n);
        if (GetParam() != HWY_SCALAR) {
          ASSERT_GE(d8, n - 15);
          ASSERT_GE(dw, n - 15);
        }
        const uint16_t* was8 = reinterpret_cast<const uint16_t*>(q16.row(1));
        const int32_t* was16 = reinterpret_cast<const int32_t*>(q32.row(1));
        for (int i = 0; i < n; ++i) {
          for (int wide = 0; wide < 2; ++wide) {
            const int64_t gv = wide ? gw[i] : g8.data()[i], qv = wide ? was16[i] : was8[i];
            const int64_t got = wide ? sq16[i] : sq8[i];
            if (i >= (wide ? dw : d8)) {
              ASSERT_EQ(qv, got);  // untouched
              continue;
            }
            const float t = static_cast<float>(static_cast<int32_t>(N * qv - gv * gv));
            const float den = t + epsNN;
            const float alpha = wide && x0 + i < body ? t * kel_com_Arm_recipEstimate(den) : t / den;
            const float beta = alpha * alpha;
            const float v = beta * static_cast<float>(qv) + invN * (1.0f - beta) * static_cast<float>(gv * gv);
            const uint32_t r = kel_com_Arm_floatToUint32(v + 0.5f), limit = wide ? 0x7FFFFFFFu : 65535u;
            ASSERT_EQ(static_cast<int64_t>(r < limit ? r : limit), got)
                << "wide " << wide << " s2 " << s2 << " body " << body << " n " << n << " i " << i;
          }
        }
        ASSERT_TRUE(q16.guardIntact() && q32.guardIntact());
      }
}

}  // namespace
