// kel-test-labels: simd
// Self-guided smoothing's vector rows against their scalar bodies on every
// instruction set this machine runs: lengths 1 to 67, rows one byte past an
// aligned start (two for 16-bit samples, four for wider ones: off every
// vector alignment) with guard bytes after exactly the elements a call may
// touch, the apply rows in place, and the
// counts the bodies report: a vector target must do whole vectors, write
// nothing past its count, and stop before a group whose divisor is outside
// the estimate's ordinary range.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/filter/self_guided_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class SelfGuidedSimd : public kel_test::SimdTargetTest {
 protected:
  // A vector target of L lanes does the whole vectors, at least n - L + 1
  // elements, and L is at most maxLanes.
  void expectBody(int32_t done, int32_t n, int32_t maxLanes) const {
    ASSERT_GE(done, 0);
    ASSERT_LE(done, n);
    if (GetParam() != HWY_SCALAR) {
      ASSERT_GE(done, n - maxLanes + 1);
    }
  }
  template <typename T>
  static T* as(GuardedRows& g) {
    return reinterpret_cast<T*>(g.data());
  }
};
KEL_SIMD_TARGET_SUITE(SelfGuidedSimd);

// Lanes of the widest target (AVX-512): 32 of 16 bits, 16 of 32.
constexpr int32_t kLanes16 = 32, kLanes32 = 16;

TEST_P(SelfGuidedSimd, WindowSumsEqualTheScalarBodies) {
  std::mt19937 rng(3);
  for (int32_t r : {0, 1, 2, 5, 32})
    for (int32_t n = 1; n <= 67; ++n) {
      const int32_t m = n + 2 * r;
      // Samples over their whole range (the 16-bit sums wrap) and bytes.
      GuardedRows p(1, 2 * m, 0, 2), bytes(1, m);
      for (int32_t i = 0; i < m; ++i) as<uint16_t>(p)[i] = static_cast<uint16_t>(rng());
      kel_test::randomBytes(rng, bytes.data(), m);
      GuardedRows w16(2, 2 * n, 0x11, 2), w32(2, 4 * n, 0x22, 4);
      uint16_t* got16 = as<uint16_t>(w16);
      int32_t* got32 = as<int32_t>(w32);
      const int32_t d16 = kel_com_filter::sgWindow16(as<uint16_t>(p), got16, n, r);
      const int32_t d32 = kel_com_filter::sgWindow32(as<uint16_t>(p), got32, n, r);
      expectBody(d16, n, kLanes16);
      expectBody(d32, n, kLanes32);
      // Nothing past the count; the scalar body from there gives the rest.
      for (int32_t i = d16; i < n; ++i) ASSERT_EQ(0x1111, got16[i]);
      for (int32_t i = d32; i < n; ++i) ASSERT_EQ(0x22222222, got32[i]);
      kel_com_filter::sgWindow16_C(as<uint16_t>(p), got16, d16, n, r);
      kel_com_filter::sgWindow32_C(as<uint16_t>(p), got32, d32, n, r);
      uint16_t* want16 = got16 + n;
      int32_t* want32 = got32 + n;
      kel_com_filter::sgWindow16_C(as<uint16_t>(p), want16, 0, n, r);
      kel_com_filter::sgWindow32_C(as<uint16_t>(p), want32, 0, n, r);
      ASSERT_EQ(0, memcmp(got16, want16, 2 * n)) << "r " << r << " n " << n;
      ASSERT_EQ(0, memcmp(got32, want32, 4 * n)) << "r " << r << " n " << n;
      ASSERT_TRUE(w16.guardIntact() && w32.guardIntact() && p.guardIntact());

      // The widened samples and their squares, and stage 3's products.
      GuardedRows v(4, 2 * m, 0x33, 2), wts(6, 2 * m, 0x44, 2), mb(1, m);
      kel_test::randomBytes(rng, mb.data(), m);
      uint16_t* vv = as<uint16_t>(v);
      const int32_t dw = kel_com_filter::sgWiden(bytes.data(), vv, vv + m, m);
      expectBody(dw, m, kLanes16);
      kel_com_filter::sgWiden_C(bytes.data(), vv, vv + m, dw, m);
      kel_com_filter::sgWiden_C(bytes.data(), vv + 2 * m, vv + 3 * m, 0, m);
      ASSERT_EQ(0, memcmp(vv, vv + 2 * m, 4 * m)) << "widen n " << m;
      uint16_t* ww = as<uint16_t>(wts);
      const int32_t dp = kel_com_filter::sgWeights(bytes.data(), mb.data(), ww, ww + m, ww + 2 * m, m);
      expectBody(dp, m, kLanes16);
      kel_com_filter::sgWeights_C(bytes.data(), mb.data(), ww, ww + m, ww + 2 * m, dp, m);
      kel_com_filter::sgWeights_C(bytes.data(), mb.data(), ww + 3 * m, ww + 4 * m, ww + 5 * m, 0, m);
      ASSERT_EQ(0, memcmp(ww, ww + 3 * m, 6 * m)) << "weights n " << m;
      ASSERT_TRUE(v.guardIntact() && wts.guardIntact());
    }
}

TEST_P(SelfGuidedSimd, ColumnStepsEqualTheScalarBodies) {
  std::mt19937 rng(8);
  for (int32_t n = 1; n <= 67; ++n) {
    GuardedRows in16(2, 2 * n, 0, 2), in32(2, 4 * n, 0, 4), s(4, 4 * n, 0, 4);
    for (int32_t i = 0; i < 2 * n; ++i) as<uint16_t>(in16)[i] = static_cast<uint16_t>(rng());
    for (int32_t i = 0; i < 2 * n; ++i) as<int32_t>(in32)[i] = static_cast<int32_t>(rng());  // sums wrap
    int32_t* sums = as<int32_t>(s);
    for (int32_t i = 0; i < 2 * n; ++i) sums[i] = sums[2 * n + i] = static_cast<int32_t>(rng());
    const uint16_t* a16 = as<uint16_t>(in16);
    const int32_t* a32 = as<int32_t>(in32);
    const int32_t d16 = kel_com_filter::sgColumnStep16(sums, a16, a16 + n, n);
    expectBody(d16, n, kLanes32);
    kel_com_filter::sgColumnStep16_C(sums, a16, a16 + n, d16, n);
    kel_com_filter::sgColumnStep16_C(sums + 2 * n, a16, a16 + n, 0, n);
    const int32_t d32 = kel_com_filter::sgColumnStep32(sums + n, a32, a32 + n, n);
    expectBody(d32, n, kLanes32);
    kel_com_filter::sgColumnStep32_C(sums + n, a32, a32 + n, d32, n);
    kel_com_filter::sgColumnStep32_C(sums + 3 * n, a32, a32 + n, 0, n);
    ASSERT_EQ(0, memcmp(sums, sums + 2 * n, 8 * n)) << "n " << n;
    ASSERT_TRUE(s.guardIntact());
  }
}

// Vertical sums of real windows (variance 0 included), with eps of 0 (flat
// windows divide 0 by 0: the body must leave those groups to the scalar
// body), the everyday range, and a large one.
TEST_P(SelfGuidedSimd, StatisticsEqualTheScalarBodies) {
  std::mt19937 rng(21);
  for (int32_t r : {1, 2, 4})
    for (float eps : {0.0f, 6.25f, 1.0e6f})
      for (int32_t n = 1; n <= 67; ++n) {
        const int32_t count = (2 * r + 1) * (2 * r + 1);
        const float c = 1.0f / static_cast<float>(count);
        GuardedRows t(2, 4 * n, 0, 4);
        int32_t* t1 = as<int32_t>(t);
        int32_t* t2 = t1 + n;
        const bool flat = eps == 0.0f && n % 3 == 0;  // every window black: 0 / 0
        for (int32_t i = 0; i < n; ++i) {
          const int32_t base = flat ? 0 : static_cast<int32_t>(rng() % 256);
          const int32_t spread = flat || rng() % 4 == 0 ? 0 : 1 + static_cast<int32_t>(rng() % 255);
          t1[i] = t2[i] = 0;
          for (int32_t k = 0; k < count; ++k) {
            int32_t v = base + (spread ? static_cast<int32_t>(rng() % spread) : 0);
            v = v > 255 ? 255 : v;
            t1[i] += v;
            t2[i] += v * v;
          }
        }
        GuardedRows out(4, n, 0x5E);
        const int32_t done = kel_com_filter::sgStats(t1, t2, out.row(0), out.row(1), n, c, eps);
        ASSERT_GE(done, 0);
        ASSERT_LE(done, n);
        if (GetParam() != HWY_SCALAR && eps > 0.0f) {
          ASSERT_GE(done, n - kLanes32 + 1);
        }
        if (flat) {
          ASSERT_EQ(0, done) << "a flat window of eps 0 has no estimate";
        }
        for (int32_t i = done; i < n; ++i) ASSERT_EQ(0x5E, out.row(0)[i]);
        kel_com_filter::sgStats_C(t1, t2, out.row(0), out.row(1), done, n, c, eps);
        kel_com_filter::sgStats_C(t1, t2, out.row(2), out.row(3), 0, n, c, eps);
        ASSERT_EQ(0, memcmp(out.row(0), out.row(2), 2 * n)) << "r " << r << " eps " << eps << " n " << n;
        ASSERT_TRUE(out.guardIntact());
      }
}

TEST_P(SelfGuidedSimd, QuotientsEqualTheScalarBodies) {
  std::mt19937 rng(13);
  for (int32_t r : {1, 2, 32})
    for (int32_t n = 1; n <= 67; ++n) {
      const int32_t count = (2 * r + 1) * (2 * r + 1);
      GuardedRows s(3, 4 * n, 0, 4);
      int32_t* sw = as<int32_t>(s);
      int32_t* sa = sw + n;
      int32_t* sm = sw + 2 * n;
      for (int32_t i = 0; i < n; ++i) {
        // Sums of count pixels' weights (8 to 128), weighted gains and means;
        // some quotients exact integers, where the estimate may come out one
        // lower.
        sw[i] = sa[i] = sm[i] = 0;
        const int32_t mode = static_cast<int32_t>(rng() % 3);
        for (int32_t k = 0; k < count; ++k) {
          const int32_t a = mode == 0 ? 0 : static_cast<int32_t>(rng() % 129), m = static_cast<int32_t>(rng() % 256);
          const int32_t w = kel_com_filter::sgWeightOf(a);
          sw[i] += w;
          sa[i] += a * w;
          sm[i] += (mode == 0 ? 200 : m) * w;
        }
      }
      if (r == 32) {
        // Exact integer quotients and quotients just below the next integer
        // over weight sums of every size: the truncation turns on the last
        // bit of the refined estimate, and so on its one rounding.
        for (int32_t i = 0; i < n; ++i) {
          // The value before the width of its range, a statement each: the
          // operands of % have no order.
          const uint32_t value = static_cast<uint32_t>(rng());
          sw[i] = 1 + static_cast<int32_t>(value % (1u << (1 + rng() % 20)));
          const int32_t q = static_cast<int32_t>(rng() % 256);
          sa[i] = sw[i] * q;
          sm[i] = sw[i] * q + sw[i] - 1;
        }
      }
      GuardedRows out(2, 2 * n, 0x6D);
      const int32_t done = kel_com_filter::sgQuotients(sw, sa, sm, out.row(0), n);
      expectBody(done, n, kLanes32);
      for (int32_t i = 2 * done; i < 2 * n; ++i) ASSERT_EQ(0x6D, out.row(0)[i]);
      kel_com_filter::sgQuotients_C(sw, sa, sm, out.row(0), done, n);
      kel_com_filter::sgQuotients_C(sw, sa, sm, out.row(1), 0, n);
      ASSERT_EQ(0, memcmp(out.row(0), out.row(1), 2 * n)) << "r " << r << " n " << n;
      ASSERT_TRUE(out.guardIntact());
    }
}

// Coefficients over their whole byte range (A above 128 wraps the 16-bit
// intermediates), into another row and in place.
TEST_P(SelfGuidedSimd, ApplyRowsEqualTheScalarBodies) {
  std::mt19937 rng(34);
  for (uint16_t k : {0, 38, 128})
    for (int32_t n = 1; n <= 67; ++n)
      for (bool blend : {false, true}) {
        GuardedRows coeff(1, 2 * n), src(3, n);
        kel_test::randomBytes(rng, coeff.data(), 2 * n);
        kel_test::randomBytes(rng, src.row(0), n);
        memcpy(src.row(1), src.row(0), n);
        GuardedRows dst(2, n, 0x4B);
        auto vec = [&](uint8_t* d, const uint8_t* s) {
          return blend ? kel_com_filter::sgApplyBlend(d, s, coeff.data(), n, k)
                       : kel_com_filter::sgApply(d, s, coeff.data(), n);
        };
        auto scalar = [&](uint8_t* d, const uint8_t* s, int32_t from) {
          if (blend)
            kel_com_filter::sgApplyBlend_C(d, s, coeff.data(), from, n, k);
          else
            kel_com_filter::sgApply_C(d, s, coeff.data(), from, n);
        };
        const int32_t done = vec(dst.row(0), src.row(0));
        const int32_t same = vec(src.row(1), src.row(1));  // in place
        ASSERT_EQ(done, same);
        expectBody(done, n, kLanes16);
        for (int32_t i = done; i < n; ++i) ASSERT_EQ(0x4B, dst.row(0)[i]);
        scalar(dst.row(0), src.row(0), done);
        scalar(src.row(1), src.row(1), done);
        scalar(dst.row(1), src.row(0), 0);
        ASSERT_EQ(0, memcmp(dst.row(0), dst.row(1), n)) << "n " << n << " k " << k << " blend " << blend;
        ASSERT_EQ(0, memcmp(src.row(1), dst.row(1), n)) << "in place n " << n;
        ASSERT_TRUE(dst.guardIntact() && src.guardIntact());
      }
}

}  // namespace
