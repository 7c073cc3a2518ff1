// kel-test-labels: simd
// The vector bodies of the engine's image rows, on every instruction set this
// machine runs, against their formulas written out here: rows of 1 to 67 at
// odd addresses in exact-size buffers with guard bytes after them, in place
// where the operation allows it. Each body must also do the bulk of a long
// row itself: one that leaves everything to the C loop fails.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/render/image_rows_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

// Each test runs once per SIMD target; GetParam() gives the target, and HWY_SCALAR, the
// single-lane one, is excused from every check that a long row is mostly done by the vector body.
class ImageRowsSimd : public kel_test::SimdTargetTest {
 protected:
  // A vector body leaves fewer than 64 bytes (the widest vector) of a row to
  // the C loop; the single-lane target may leave all of it.
  void expectBulk(int32_t n, int32_t done, int32_t multiple = 1) const {
    EXPECT_GE(done, 0);
    EXPECT_LE(done, n);
    // Every call here keeps the default multiple of 1, so this check only bites when a caller asks
    // for whole groups.
    EXPECT_EQ(0, done % multiple) << "n " << n;
    if (GetParam() != HWY_SCALAR) {
      EXPECT_LT(n - done, 64) << "n " << n;
    }
  }
};
KEL_SIMD_TARGET_SUITE(ImageRowsSimd);

TEST_P(ImageRowsSimd, LiftZeroIsMaxWithOne) {
  std::mt19937 rng(1);
  // Rows run to 131 bytes, so every width from 1 to 67 also appears with 64 more bytes in front,
  // long enough that the 64-byte bound in expectBulk applies.
  for (int32_t n = 1; n <= 67 + 64; ++n) {
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      GuardedRows s(1, n), d(1, n, 0xA5);
      for (int32_t i = 0; i < n; ++i) s.data()[i] = static_cast<uint8_t>(rng() % 3);
      const std::vector<uint8_t> in(s.data(), s.data() + n);
      uint8_t* out = inPlace ? s.data() : d.data();
      const int32_t done = kel_vc_render::liftZeroVec(out, s.data(), n);
      expectBulk(n, done);
      for (int32_t i = 0; i < done; ++i) ASSERT_EQ(out[i], std::max<uint8_t>(in[i], 1)) << n << " at " << i;
      // Bytes past the vector prefix must be left for the C loop: in place they still hold the
      // input, out of place the 0xA5 fill of d.
      for (int32_t i = done; i < n; ++i) ASSERT_EQ(out[i], inPlace ? in[i] : 0xA5) << "past the prefix " << i;
      EXPECT_TRUE(s.guardIntact() && d.guardIntact());
    }
  }
}

TEST_P(ImageRowsSimd, BlendRowsIsTheRoundedSevenBitMix) {
  std::mt19937 rng(2);
  for (int32_t n = 1; n <= 67 + 64; ++n) {
    // Weights span the whole 7-bit range; for example w 64, u 10, l 21 gives (1344 + 640 + 64) >>
    // 7 = 16, and all-255 rows check that the sum still fits.
    for (int32_t w : {0, 1, 64, 127, 128}) {
      GuardedRows u(1, n), l(1, n), o(1, n);
      kel_test::randomBytes(rng, u.data(), n);
      kel_test::randomBytes(rng, l.data(), n);
      if (n % 5 == 0) memset(l.data(), 255, n), memset(u.data(), 255, n);  // the largest sums
      const int32_t done = kel_vc_render::blendRows7Vec(o.data(), u.data(), l.data(), w, n);
      expectBulk(n, done);
      for (int32_t x = 0; x < done; ++x)
        ASSERT_EQ(o.data()[x], (w * l.data()[x] + (128 - w) * u.data()[x] + 64) >> 7) << n << " w " << w;
      EXPECT_TRUE(o.guardIntact());
    }
  }
}

TEST_P(ImageRowsSimd, EnlargingGroupsFollowTheirWindow) {
  std::mt19937 rng(3);
  // Steps from a slight enlargement to 1:1, starts on and between samples.
  for (int32_t step : {32768, 32767, 30000, 16384, 9000, 4097, 1000}) {
    for (int32_t len = 1; len <= 67; ++len) {
      GuardedRows in(1, len);
      kel_test::randomBytes(rng, in.data(), len);
      // D is the output count for a Q15 step, and end stops (8 << 15) / step outputs short, which
      // is the number of outputs that span 8 source samples; for len 10 and step 16384, D is 20
      // and end is 4.
      const int32_t D = static_cast<int32_t>((static_cast<int64_t>(len) << 15) / step);
      const int32_t end = D - 262144 / step;
      std::vector<uint8_t> out(static_cast<size_t>(std::max(D, 1)) + 8, 0xA5);
      // A length divisible by 3 masks p0 to 0, so the row starts exactly on a sample; other
      // lengths start between samples.
      const int32_t p0 = static_cast<int32_t>(rng() % 32768) & (len % 3 == 0 ? 0 : 0x7fff);
      int32_t p = p0;
      const int32_t j = kel_vc_render::enlargeGroupsVec(out.data(), 0, end, in.data(), len, &p, step);
      ASSERT_EQ(0, j % 8);
      ASSERT_EQ(p, p0 + (j / 8) * 8 * step) << "position follows the groups";
      // The window of every group done lies inside the row; the next one
      // would not, or the end is reached.
      EXPECT_TRUE(j >= end || ((p >> 15) + 16 > len) || GetParam() == HWY_SCALAR) << "len " << len;
      for (int32_t g = 0; g < j; g += 8) {
        const int32_t pg = p0 + g * step;
        ASSERT_LE((pg >> 15) + 16, len);
        for (int32_t k = 0; k < 8; ++k) {
          // Each lane's position is taken relative to the group's 16-byte window in 1/128 units: q
          // >> 7 is the sample offset and q & 127 the weight. With step 16384 and pg 0, lane 1
          // gives q 64 (halfway between win[0] and win[1]) and lane 3 gives q 192 (halfway between
          // win[1] and win[2]).
          const int32_t q = ((k * step + 128) >> 8) + ((pg >> 8) & 127);
          const uint8_t* win = in.data() + (pg >> 15);
          const int32_t o = q >> 7, w = q & 127;
          ASSERT_EQ(out[g + k], (w * win[o + 1] + (128 - w) * win[o] + 64) >> 7) << "step " << step << " len " << len;
        }
      }
      if (j < static_cast<int32_t>(out.size())) {
        EXPECT_EQ(out[j], 0xA5) << "written past its groups";
      }
    }
  }
  // A long row: the groups reach the end on a vector target.
  std::vector<uint8_t> row(400), out(2000);
  kel_test::randomBytes(rng, row.data(), row.size());
  int32_t p = 5000;
  // The last group starts at (5000 + 632 * 16384) >> 15 = 316, and 316 + 16 fits in 400 samples,
  // so a vector target must fill all 80 groups.
  const int32_t j = kel_vc_render::enlargeGroupsVec(out.data(), 0, 640, row.data(), 400, &p, 16384);
  if (GetParam() != HWY_SCALAR) {
    EXPECT_EQ(640, j);
  }
}

TEST_P(ImageRowsSimd, LinearRowIsTheFifteenBitMixPerChannel) {
  std::mt19937 rng(10);
  for (int32_t C = 1; C <= 2; ++C) {
    for (int32_t len = 1; len <= 67 + 64; ++len) {
      // Reductions and enlargements.
      for (int32_t D : {1, len / 2, len - 1, (len * 5) / 6, len + 1, 2 * len + 3}) {
        if (D < 1) continue;
        GuardedRows in(1, C * len);
        kel_test::randomBytes(rng, in.data(), C * len);
        if (len % 7 == 0) memset(in.data(), 255, C * len);  // the largest sums
        // With len 10 and D 20 the step is 16384; output k at position 49152 has i 1 and f 16384,
        // the rounded mean of in[1] and in[2].
        const int32_t step = static_cast<int32_t>((static_cast<int64_t>(len) << 15) / D);
        const int32_t p0 = static_cast<int32_t>(rng() % 32768);
        std::vector<uint8_t> out(static_cast<size_t>(C) * (D + 1), 0xA5);
        int32_t p = p0;
        const int32_t j = kel_vc_render::linearRowVec(out.data(), 0, D, in.data(), len, &p, step, C);
        ASSERT_LE(j, D);
        ASSERT_EQ(p, static_cast<int32_t>(p0 + static_cast<int64_t>(j) * step)) << "position follows the outputs";
        for (int32_t k = 0; k < j; ++k) {
          const int32_t pk = p0 + k * step, i = pk >> 15, f = pk & 0x7fff;
          // A lane may only be done if the bytes it reads, from C * i up to C * i + C + 2, lie
          // inside the row.
          ASSERT_LE(C * i + C + 2, C * len - 1) << "each lane's word inside the row";
          for (int32_t c = 0; c < C; ++c)
            ASSERT_EQ(out[C * k + c], (f * in.data()[C * (i + 1) + c] + (32768 - f) * in.data()[C * i + c] + 16384) >> 15)
                << "C " << C << " len " << len << " D " << D;
        }
        ASSERT_EQ(out[C * D], 0xA5) << "written past the row";
        // A vector target stops only within a vector of the row's end.
        if (GetParam() != HWY_SCALAR) {
          // next is the position 16 outputs further on. Stopping is allowed only when fewer than
          // 16 outputs remain or those next reads would leave the row.
          const int64_t next = p + static_cast<int64_t>(16) * step;
          EXPECT_TRUE(D - j < 16 || C * (next >> 15) + C + 2 > C * len - 1) << "len " << len << " D " << D << " j " << j;
        }
      }
    }
  }
}

TEST_P(ImageRowsSimd, FifteenBitRowBlend) {
  std::mt19937 rng(11);
  for (int32_t n = 1; n <= 67 + 64; ++n) {
    // f 0 must return u exactly, since (32768 * u + 16384) >> 15 is u. f 32767 is the nearest the
    // mix gets to l.
    for (int32_t f : {0, 1, 16384, 32767}) {
      GuardedRows u(1, n), l(1, n), o(1, n);
      kel_test::randomBytes(rng, u.data(), n);
      kel_test::randomBytes(rng, l.data(), n);
      if (n % 5 == 0) memset(l.data(), 255, n), memset(u.data(), 255, n);
      const int32_t done = kel_vc_render::blendRows15Vec(o.data(), u.data(), l.data(), f, n);
      expectBulk(n, done);
      for (int32_t x = 0; x < done; ++x)
        ASSERT_EQ(o.data()[x], (f * l.data()[x] + (32768 - f) * u.data()[x] + 16384) >> 15) << n << " f " << f;
      EXPECT_TRUE(o.guardIntact());
    }
  }
}

TEST_P(ImageRowsSimd, CellWeightsTakeTheWholeShareOverHoles) {
  std::mt19937 rng(5);
  for (int32_t n = 1; n <= 67 + 64; ++n) {
    for (int rowsGiven = 0; rowsGiven < 4; ++rowsGiven) {
      GuardedRows m(1, n), e(1, n), o(1, n), a(1, n);
      kel_test::randomBytes(rng, m.data(), n);
      for (int32_t i = 0; i < n; ++i) {
        e.data()[i] = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
        o.data()[i] = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng());
      }
      // The four passes give neither row, e alone, o alone and both, each row about one quarter
      // zeros; a null row is never read.
      const uint8_t* ep = rowsGiven & 1 ? e.data() : nullptr;
      const uint8_t* op = rowsGiven & 2 ? o.data() : nullptr;
      const int32_t done = kel_vc_render::cellWeightsVec(a.data(), m.data(), ep, op, n);
      expectBulk(n, done);
      for (int32_t i = 0; i < done; ++i) {
        const bool empty = (ep && ep[i] == 0) || (op && op[i] == 0);
        // A zero in any given row forces 128; otherwise the weight is the mask halved rounding up,
        // so 255 gives 128 and 101 gives 51.
        ASSERT_EQ(a.data()[i], empty ? 128 : (m.data()[i] + 1) >> 1) << "n " << n << " i " << i;
      }
      EXPECT_TRUE(a.guardIntact());
    }
  }
}

TEST_P(ImageRowsSimd, CellBlendSkipsEmptySamples) {
  std::mt19937 rng(6);
  for (int32_t n = 1; n <= 67 + 64; ++n) {
    GuardedRows d(1, n), s(1, n), a(1, n);
    kel_test::randomBytes(rng, d.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      s.data()[i] = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(rng());
      a.data()[i] = static_cast<uint8_t>(rng() % 129);
    }
    // Every fourth length uses all-255 rows, where the sum reaches 255 * 128 + 64.
    if (n % 4 == 0) memset(d.data(), 255, n), memset(s.data(), 255, n);
    const std::vector<uint8_t> before(d.data(), d.data() + n);
    const int32_t done = kel_vc_render::cellBlendVec(d.data(), s.data(), a.data(), n);
    expectBulk(n, done);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t A = a.data()[i];
      // A zero source byte and any byte past done keep d. Otherwise A 128 gives s exactly, A 0
      // keeps d, and A 64 with d 10 and s 21 gives 16.
      const int32_t want =
          i >= done || s.data()[i] == 0 ? before[i] : (before[i] * (128 - A) + s.data()[i] * A + 64) >> 7;
      ASSERT_EQ(d.data()[i], want) << "n " << n << " i " << i;
    }
    EXPECT_TRUE(d.guardIntact());
  }
}

}  // namespace
