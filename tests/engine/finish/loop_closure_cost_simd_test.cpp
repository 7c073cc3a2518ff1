// kel-test-labels: simd
// The block search's row sums, the seam table's rows and the seam blend's
// difference, colour ramp and seam cost rows in vectors on every instruction
// set this machine runs, against the sums, candidates and bytes written out
// pixel by pixel (and the mask rows' first and last other bytes against a
// plain scan): bytes 0 (not painted) on either side or both, differences
// beyond the clamps both ways, every row length around the vector widths
// (odd ones too, whose last column no block covers), rows inside wider
// images whose bytes around them stay, and totals and minima that add to
// what the caller already holds.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "engine/finish/loop_closure.h"
#include "engine/finish/loop_closure_cost_vec.h"
#include "tests/engine/render/render_test_util.h"
#include "tests/support/simd_testing.h"

namespace {

class LoopClosureCostSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(LoopClosureCostSimd);

TEST_P(LoopClosureCostSimd, PrefixSumsAreThePixelSums) {
  std::mt19937 rng(5);
  for (int32_t n = 0; n <= 70; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> s(n), t(n);
      for (int32_t x = 0; x < n; ++x) {
        // Mostly near each other, some far apart, some unpainted.
        s[x] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        t[x] = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : (rng() % 3 == 0 ? rng() : s[x] + static_cast<int>(rng() % 41) - 20));
      }
      const int32_t mean = static_cast<int32_t>(rng() % 8193) - 4096;
      int32_t count = 7, sum = -3, dev = 11;
      const int32_t a = kel_vc_loop::pairSumsVec(s.data(), t.data(), n, &count, &sum);
      const int32_t b = kel_vc_loop::pairDeviationVec(s.data(), t.data(), n, mean, &dev);
      ASSERT_LE(a, n);
      ASSERT_LE(b, n);
      int32_t wantCount = 7, wantSum = -3, wantDev = 11;
      for (int32_t x = 0; x < a; ++x) {
        if (s[x] == 0 || t[x] == 0) continue;
        const int d = s[x] - t[x];
        ++wantCount;
        wantSum += d < -16 ? -16 : (d > 16 ? 16 : d);
      }
      for (int32_t x = 0; x < b; ++x)
        if (s[x] != 0 && t[x] != 0) wantDev += abs(256 * (s[x] - t[x]) - mean);
      EXPECT_EQ(wantCount, count) << n;
      EXPECT_EQ(wantSum, sum) << n;
      EXPECT_EQ(wantDev, dev) << n;
    }
  }
}

TEST_P(LoopClosureCostSimd, SeamRowPrefixIsTheCandidateMinimum) {
  std::mt19937 rng(9);
  for (int32_t n = 0; n <= 70; ++n) {
    for (int round = 0; round < 12; ++round) {
      // Two columns either side of the band are read; the entries above are
      // accumulated costs with move codes in their low bits, some of them
      // the table's 0x100000 outside the band.
      std::vector<uint8_t> cr(n + 4), cn(n + 4);
      std::vector<int32_t> P(n + 4);
      for (int32_t x = 0; x < n + 4; ++x) {
        cr[x] = static_cast<uint8_t>(round % 3 == 0 ? 255 - rng() % 3 : rng());
        cn[x] = static_cast<uint8_t>(rng());
        P[x] = rng() % 6 == 0 ? 0x100000 : static_cast<int32_t>(rng() % 200000);
      }
      const int32_t pMin = static_cast<int32_t>(rng() % 4000);
      std::vector<int32_t> out(n + 1, -1);
      std::vector<uint8_t> codes(n + 1, 0xEE);
      int32_t lowest = round % 2 ? INT32_MAX : static_cast<int32_t>(rng() % 30000);
      const int32_t start = lowest;
      const bool withCodes = round % 4 != 3;
      const int32_t done = kel_vc_loop::seamRowVec(out.data(), withCodes ? codes.data() : nullptr, P.data() + 2, pMin,
                                                   cr.data() + 2, cn.data() + 2, n, &lowest);
      ASSERT_LE(done, n);
      int32_t wantLowest = start;
      for (int32_t x = 0; x < done; ++x) {
        const int32_t c = x + 2;
        const int32_t N = cr[c - 2] + cr[c - 1] + cr[c] + cr[c + 1] + cr[c + 2];
        const int32_t a1 = cr[c - 1] + cn[c - 1], a2 = cr[c - 2] + cn[c - 2];
        const int32_t b1 = cr[c + 1] + cn[c + 1], b2 = cr[c + 2] + cn[c + 2];
        // In the order of the move codes, a later one only when strictly smaller.
        const int32_t cand[5] = {(P[c] & ~7) - (pMin & ~7) + 8 * N, (P[c - 1] & ~7) + 8 * (N + 4 + 2 * a1) + 1,
                                 (P[c + 1] & ~7) + 8 * (N + 4 + 2 * b1) + 2,
                                 (P[c - 2] & ~7) + 8 * (N + 4 + 2 * a1 + 2 * a2) + 35,
                                 (P[c + 2] & ~7) + 8 * (N + 4 + 2 * b1 + 2 * b2) + 36};
        int32_t best = cand[0];
        for (int k = 1; k < 5; ++k)
          if (best > cand[k]) best = cand[k];
        ASSERT_EQ(best, out[x]) << n << " at " << x;
        ASSERT_EQ(withCodes ? best & 7 : 0xEE, codes[x]) << n << " at " << x;
        wantLowest = std::min(wantLowest, best);
      }
      for (int32_t x = done; x <= n; ++x) {  // nothing written beyond the prefix
        EXPECT_EQ(-1, out[x]) << n;
        EXPECT_EQ(0xEE, codes[x]) << n;
      }
      EXPECT_EQ(wantLowest, lowest) << n;
    }
  }
}

TEST_P(LoopClosureCostSimd, FirstAndLastOtherAreTheScans) {
  std::mt19937 rng(23);
  const uint8_t v = 128;
  // Rows past two of the widest vectors, so that every vector width leaves
  // tails of every length: one other byte at each position (or none), then
  // rows with several, next to v on either side.
  for (int32_t n = 0; n <= 140; ++n) {
    for (int32_t round = -1; round < n + 8; ++round) {
      kel_test::GuardedRows row(1, n, v);
      uint8_t* p = row.data();
      if (round < n) {
        if (round >= 0) p[round] = static_cast<uint8_t>(round % 2 ? v + 1 : v - 1);
      } else {
        for (int32_t x = 0; x < n; ++x)
          if (rng() % 16 == 0) p[x] = static_cast<uint8_t>(rng() % 2 ? v + 1 : v - 1);
      }
      int32_t first = n, last = -1;
      for (int32_t x = 0; x < n; ++x)
        if (p[x] != v) {
          first = std::min(first, x);
          last = x;
        }
      ASSERT_EQ(first, kel_vc_loop::firstOther(p, n, v)) << "n " << n << " round " << round;
      ASSERT_EQ(last, kel_vc_loop::lastOther(p, n, v)) << "n " << n << " round " << round;
    }
  }
}

// One block row (two luma rows and a chroma row) of three images, each a
// view of w columns two columns into a frame four columns wider; every byte
// random, luma 0 at about one pixel in six.
struct BlockRow {
  int w;
  std::unique_ptr<rtest::Img> frame[3];
  kel_com_Image view[3];
  BlockRow(int width, std::mt19937& rng) : w(width) {
    for (int n = 0; n < 3; ++n) {
      frame[n].reset(new rtest::Img(w + 4, 2, KEL_COM_PF_YVU420_SEMIPLANAR));
      for (int x = -2; x < w + 2; ++x) {
        s(n, 0, x) = static_cast<uint8_t>(rng() % 6 == 0 ? 0 : rng());
        s(n, 1, x) = static_cast<uint8_t>(rng() % 6 == 0 ? 0 : rng());
        s(n, 2, x) = static_cast<uint8_t>(rng());
      }
      kel_com_Image_init(&view[n], rtest::Ctx());
      EXPECT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view[n], frame[n]->get(), 2, 0, w, 2));
    }
  }
  // Sample k (0 and 1 the luma rows, 2 the chroma row) of column x of image
  // n, x from -2 to w + 1.
  uint8_t& s(int n, int k, int x) { return frame[n]->row(k / 2, k % 2)[x + 2]; }
  bool painted(int n, int i) { return s(n, 0, i) && s(n, 0, i + 1) && s(n, 1, i) && s(n, 1, i + 1); }
  std::vector<uint8_t> all() {
    std::vector<uint8_t> v;
    for (int n = 0; n < 3; ++n)
      for (int k = 0; k < 3; ++k)
        for (int x = -2; x < w + 2; ++x) v.push_back(s(n, k, x));
    return v;
  }
  // The index of a sample in all().
  size_t index(int n, int k, int x) const { return (static_cast<size_t>(n) * 3 + k) * (w + 4) + x + 2; }
};

TEST_P(LoopClosureCostSimd, BlockRowsAreTheBlockFormulas) {
  std::mt19937 rng(17);
  for (int w = 1; w <= 140; ++w) {
    // The difference D (image 0) of P1 (1) and P2 (2): clamp(P1 - P2, -48,
    // 48) + 128 where the block is painted in both, else 128.
    BlockRow d(w, rng);
    std::vector<uint8_t> want = d.all();
    for (int i = 0; i + 1 < w; i += 2) {
      const bool valid = d.painted(1, i) && d.painted(2, i);
      for (int k = 0; k < 3; ++k)
        for (int x = i; x < i + 2; ++x)
          want[d.index(0, k, x)] =
              valid ? static_cast<uint8_t>(std::clamp(d.s(1, k, x) - d.s(2, k, x), -48, 48) + 128) : 128;
    }
    kel_vc_LoopClosure_diffTask diff = {&d.view[0], &d.view[1], &d.view[2]};
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_diffRow(&diff, 0, nullptr));
    ASSERT_EQ(want, d.all()) << "difference, width " << w;

    // The ramp of X0 (image 1) and X1 (2) by the difference (0), any bytes:
    // e = D - 128 from -128 to 127 and samples near 0 and 255 reach both
    // clamps.
    BlockRow r(w, rng);
    want = r.all();
    const int64_t step = (int64_t{1} << 30) / w;
    for (int i = 0; i + 1 < w; i += 2) {
      const int32_t ramp = static_cast<int32_t>((i * step) >> 23);
      const bool valid0 = r.painted(1, i), valid1 = r.painted(2, i);
      for (int k = 0; k < 3; ++k)
        for (int x = i; x < i + 2; ++x) {
          const int e = r.s(0, k, x) - 128;
          const int to0 = r.s(1, k, x) + ((e * (128 - ramp) + 64) >> 7), to1 = r.s(2, k, x) - ((e * ramp + 64) >> 7);
          if (valid0) want[r.index(1, k, x)] = static_cast<uint8_t>(std::clamp(to0, 1, 255));
          if (valid1) want[r.index(2, k, x)] = static_cast<uint8_t>(std::clamp(to1, 1, 255));
        }
    }
    kel_vc_LoopClosure_colourRampTask ramp = {&r.view[1], &r.view[2], &r.view[0]};
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_colourRampRow(&ramp, 0, nullptr));
    ASSERT_EQ(want, r.all()) << "ramp, width " << w;

    // The seam cost (image 0, luma only) of R1 (1) and R2 (2): per position
    // 255 unpainted in both, 128 in one, else clamp(4 (|Y1 - Y2| + the
    // block's chroma difference), 32, 132) - 32; the block's smallest.
    BlockRow c(w, rng);
    for (int x = -2; x < w + 2; ++x)  // near-equal columns reach the lower clamp
      if (rng() % 2 && c.s(1, 0, x) != 0)
        for (int k = 0; k < 3; ++k)
          c.s(2, k, x) = static_cast<uint8_t>(std::clamp(c.s(1, k, x) + static_cast<int>(rng() % 5) - 2, 0, 255));
    want = c.all();
    for (int i = 0; i + 1 < w; i += 2) {
      const int chroma = std::abs(c.s(1, 2, i) - c.s(2, 2, i)) + std::abs(c.s(1, 2, i + 1) - c.s(2, 2, i + 1));
      int best = 255;
      for (int k = 0; k < 2; ++k)
        for (int x = i; x < i + 2; ++x) {
          const int y1 = c.s(1, k, x), y2 = c.s(2, k, x);
          best = std::min(best, y1 == 0 && y2 == 0   ? 255
                                : y1 == 0 || y2 == 0 ? 128
                                                     : std::clamp(4 * (std::abs(y1 - y2) + chroma), 32, 132) - 32);
        }
      for (int k = 0; k < 2; ++k)
        for (int x = i; x < i + 2; ++x) want[c.index(0, k, x)] = static_cast<uint8_t>(best);
    }
    kel_vc_LoopClosure_seamCostTask cost = {&c.view[0], &c.view[1], &c.view[2]};
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_seamCostRow(&cost, 0, nullptr));
    ASSERT_EQ(want, c.all()) << "cost, width " << w;
  }
}

}  // namespace
