// kel-test-labels: simd
// The colour-distance rows on every instruction set this machine runs: the
// vector part against the 1/64 formula written out here, over every chroma
// difference and the extremes of luma, and the whole row pair (vector part
// and C finish) against the C row alone, at widths 1 to 67 and one wide row,
// at odd addresses in exact-size buffers with guard bytes after them, and
// output rows over the sources: shifted, wholly by the C row; from the same
// first byte, by the vector part too. The vector part must also do the bulk
// of a long row itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/image/colour_distance_rows.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;
namespace ki = kel_com_image;

class ColourDistanceRowsSimd : public kel_test::SimdTargetTest {
 protected:
  // The vector part leaves fewer than 64 pixels (the widest vector of
  // bytes) of a row to the C loop; the single-lane target may leave all.
  void expectBulk(int32_t n, int32_t done) const {
    EXPECT_GE(done, 0);
    EXPECT_LE(done, n);
    EXPECT_EQ(0, done % 2) << "n " << n;
    if (GetParam() != HWY_SCALAR) {
      EXPECT_LT(n - done, 64) << "n " << n;
    }
  }
};
KEL_SIMD_TARGET_SUITE(ColourDistanceRowsSimd);

int32_t colourRef(int32_t dy, int32_t du, int32_t dv) {
  const int32_t r = 64 * dy + 89 * dv, g = 64 * dy - 22 * du - 45 * dv, b = 64 * dy + 113 * du;
  const int32_t m = (std::max(abs(r), std::max(abs(g), abs(b))) + 32) >> 6;
  return m > 255 ? 255 : m;
}

// Two luma rows over one chroma row, and the first row alone (a null second
// output leaves its row as it was).
TEST_P(ColourDistanceRowsSimd, VectorPartInSixtyFourths) {
  std::mt19937 rng(4);
  for (int32_t n = 2; n <= 66 + 64; n += 2) {
    for (int32_t uIdx = 0; uIdx < 2; ++uIdx) {
      for (int both = 0; both < 2; ++both) {
        GuardedRows ya(2, n), yb(2, n), ca(1, n), cb(1, n), out0(1, n), out1(1, n);
        for (GuardedRows* r : {&ya, &yb, &ca, &cb}) kel_test::randomBytes(rng, r->data(), r->bytes());
        // Extremes: the sums that saturate 16 bits, and small differences.
        auto fill = [](GuardedRows& r, int v) { memset(r.data(), v, r.bytes()); };
        if (n % 6 == 0) fill(ya, 255), fill(yb, 0), fill(ca, 255), fill(cb, 0);
        if (n % 6 == 2) fill(ya, 0), fill(yb, 255), fill(ca, 0), fill(cb, 255);
        if (n % 6 == 4)
          for (int32_t i = 0; i < 2 * n; ++i) yb.data()[i] = static_cast<uint8_t>(ya.data()[i] + (i % 3) - 1);
        const int32_t done = ki::colourDistance64Rows(out0.data(), both ? out1.data() : nullptr, ya.row(0), yb.row(0),
                                                      ya.row(1), yb.row(1), ca.data(), cb.data(), uIdx, n);
        expectBulk(n, done);
        for (int r = 0; r < 2; ++r) {
          GuardedRows& out = r == 0 ? out0 : out1;
          for (int32_t x = 0; x < n; ++x) {
            const int32_t pr = x & ~1;
            const int32_t du = ca.data()[pr + uIdx] - cb.data()[pr + uIdx];
            const int32_t dv = ca.data()[pr + 1 - uIdx] - cb.data()[pr + 1 - uIdx];
            const bool written = x < done && (r == 0 || both);
            const int32_t want = written ? colourRef(ya.row(r)[x] - yb.row(r)[x], du, dv) : 0xA5;
            ASSERT_EQ(out.data()[x], want) << "n " << n << " x " << x << " row " << r;
          }
          EXPECT_TRUE(out.guardIntact());
        }
      }
    }
  }
}

// Every chroma difference (dU, dV) in [-255, 255]^2 over sources at random
// levels, each pair's four pixels at luma differences that step through
// [-255, 255] from call to call: the terms past 255 (dU or dV near their
// ends) and the clamps at 0 and 255 on both sides.
TEST_P(ColourDistanceRowsSimd, VectorPartOverEveryChromaPair) {
  uint32_t seed = 7;
  const int32_t pairs = 511, n = 2 * pairs;
  GuardedRows ya(2, n), yb(2, n), ca(1, n), cb(1, n), out(2, n);
  // Bytes a and b with a - b = d, at a random level.
  auto split = [&seed](int32_t d, uint8_t* a, uint8_t* b) {
    const int32_t lo = std::max(0, -d), hi = std::min(255, 255 - d);
    seed = seed * 1664525u + 1013904223u;
    *b = static_cast<uint8_t>(lo + static_cast<int32_t>((seed >> 16) % static_cast<uint32_t>(hi - lo + 1)));
    *a = static_cast<uint8_t>(*b + d);
  };
  for (int32_t du = -255; du <= 255; ++du) {
    const int uIdx = du & 1;
    for (int32_t p = 0; p < pairs; ++p) {
      split(du, &ca.data()[2 * p + uIdx], &cb.data()[2 * p + uIdx]);
      split(p - 255, &ca.data()[2 * p + 1 - uIdx], &cb.data()[2 * p + 1 - uIdx]);
    }
    for (int32_t k = 0; k < 8; ++k) {
      for (int32_t p = 0; p < pairs; ++p) {
        for (int32_t j = 0; j < 4; ++j) {
          const int32_t dy = (((4 * k + j) * 16 + 7 * p + du) % 511 + 511) % 511 - 255;
          split(dy, &ya.row(j >> 1)[2 * p + (j & 1)], &yb.row(j >> 1)[2 * p + (j & 1)]);
        }
      }
      const int32_t done = ki::colourDistance64Rows(out.row(0), out.row(1), ya.row(0), yb.row(0), ya.row(1), yb.row(1),
                                                    ca.data(), cb.data(), uIdx, n);
      expectBulk(n, done);
      for (int r = 0; r < 2; ++r)
        for (int32_t x = 0; x < done; ++x) {
          const int32_t dv = (x >> 1) - 255, want = colourRef(ya.row(r)[x] - yb.row(r)[x], du, dv);
          if (out.row(r)[x] != want) {
            ASSERT_EQ(out.row(r)[x], want) << "dU " << du << " dV " << dv << " row " << r << " x " << x;
          }
        }
      ASSERT_TRUE(out.guardIntact());
    }
  }
}

// The dispatched row pair gives the C row's bytes at every width, the
// second row or not, either chroma order, and writes nothing past a row.
TEST_P(ColourDistanceRowsSimd, RowPairIsTheCRow) {
  std::mt19937 rng(9);
  for (int32_t w : kel_test::simdTestWidths()) {
    const int32_t cw = (w + 1) & ~1;
    for (int32_t uIdx = 0; uIdx < 2; ++uIdx) {
      for (int both = 0; both < 2; ++both) {
        for (int kind = 0; kind < 3; ++kind) {
          GuardedRows ya(2, w), yb(2, w), ca(1, cw), cb(1, cw);
          for (GuardedRows* r : {&ya, &yb, &ca, &cb}) kel_test::randomBytes(rng, r->data(), r->bytes());
          if (kind > 0) {  // a at one end of the range, b at the other
            memset(ya.data(), kind == 1 ? 255 : 0, ya.bytes()), memset(ca.data(), kind == 1 ? 255 : 0, ca.bytes());
            memset(yb.data(), kind == 1 ? 0 : 255, yb.bytes()), memset(cb.data(), kind == 1 ? 0 : 255, cb.bytes());
          }
          GuardedRows got(2, w), want(2, w);
          const int32_t done = ki::colourDistanceRows(got.row(0), both ? got.row(1) : nullptr, ya.row(0), yb.row(0),
                                                      ya.row(1), yb.row(1), ca.data(), cb.data(), uIdx, w);
          expectBulk(w & ~7, done);
          ki::colourDistanceRows_C(want.row(0), both ? want.row(1) : nullptr, ya.row(0), yb.row(0), ya.row(1),
                                   yb.row(1), ca.data(), cb.data(), uIdx, w, 0);
          for (int32_t i = 0; i < 2 * w; ++i)
            ASSERT_EQ(got.data()[i], want.data()[i])
                << "w " << w << " uIdx " << uIdx << " both " << both << " kind " << kind << " byte " << i;
          ASSERT_TRUE(got.guardIntact() && want.guardIntact()) << "w " << w;
        }
      }
    }
  }
}

// An output row over a row it reads. Shifted by any amount, the row is the
// C row's, run the same way on a copy, and the vector part does none of it;
// from the same first byte (in place), the same bytes with the vector part
// doing the bulk. A lone row reads no second luma rows: over them, it keeps
// the vector part.
TEST_P(ColourDistanceRowsSimd, OutputsOverTheirSourcesKeepTheCOrder) {
  std::mt19937 rng(12);
  enum { kYa0, kYb0, kYa1, kYb1, kCa, kCb, kOut0, kOut1, kRows };
  const char* const names[kRows] = {"a's first luma", "b's first luma", "a's second luma", "b's second luma",
                                    "a's chroma", "b's chroma", "the first output", "the second output"};
  for (int32_t w : {64, 301}) {
    // Each row in a slot of its own, 64 bytes from the next.
    const int32_t slot = w + 1 + 64;
    std::vector<uint8_t> start(static_cast<size_t>(kRows + 1) * slot), x, y;
    kel_test::randomBytes(rng, start.data(), start.size());
    for (int both = 0; both < 2; ++both) {
      for (int out = 0; out < 1 + both; ++out) {
        for (int src = kYa0; src < kRows; ++src) {
          if (src == kOut0 + out || (!both && src == kOut1)) continue;
          for (int32_t shift : {-9, -2, -1, 0, 1, 2, 3, 33}) {
            const int uIdx = (shift + src) & 1;
            auto run = [&](std::vector<uint8_t>& buf, bool vec) -> int32_t {
              uint8_t* row[kRows];
              for (int r = 0; r < kRows; ++r) row[r] = buf.data() + 40 + static_cast<size_t>(r) * slot;
              row[kOut0 + out] = row[src] + shift;
              uint8_t* d1 = both ? row[kOut1] : nullptr;
              if (vec)
                return ki::colourDistanceRows(row[kOut0], d1, row[kYa0], row[kYb0], row[kYa1], row[kYb1], row[kCa],
                                              row[kCb], uIdx, w);
              ki::colourDistanceRows_C(row[kOut0], d1, row[kYa0], row[kYb0], row[kYa1], row[kYb1], row[kCa],
                                       row[kCb], uIdx, w, 0);
              return 0;
            };
            x = start, y = start;
            const int32_t done = run(x, true);
            run(y, false);
            SCOPED_TRACE(testing::Message() << "width " << w << ", output " << out << " over " << names[src]
                                            << " shifted by " << shift << ", second row " << both);
            EXPECT_TRUE(x == y);
            if (shift == 0 || (!both && (src == kYa1 || src == kYb1)))
              expectBulk(w & ~7, done);
            else
              EXPECT_EQ(0, done);
          }
        }
      }
    }
  }
}

}  // namespace
