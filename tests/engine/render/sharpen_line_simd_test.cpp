// kel-test-labels: simd
// The line sharpening's vector body on every instruction set this machine
// runs, against its formula written out here: spans of 1 to 67 pixels (and a
// long one) in a plane at an odd address with an odd stride and guard bytes
// after it, along lines of 2 to 62 offsets, over random bytes and over the
// runs of 0 and 255 that give the largest terms of either sign. A destination
// that meets the bytes the groups read (in place, say) is left to the C loop.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/render/sharpen_line_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class SharpenLineSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(SharpenLineSimd);

// The offsets of a line (dx, dy) at most 32 steps long, as the operation
// records them.
std::vector<int32_t> lineOffsets(int32_t dx, int32_t dy, int32_t stride, int32_t* n) {
  *n = std::max(std::abs(dx), std::abs(dy));
  std::vector<int32_t> off;
  for (int32_t k = 1; k < *n; ++k) {
    const int32_t oy = k * dy / *n, ox = k * dx / *n;
    off.push_back(oy * stride + ox);
    off.push_back(-oy * stride - ox);
  }
  return off;
}

uint8_t sharpened(const uint8_t* s, const std::vector<int32_t>& off, int32_t w) {
  const int32_t K = static_cast<int32_t>(off.size()), o = s[0];
  int32_t sum = 0;
  for (int32_t v : off) sum += s[v];
  const int32_t v = (8 * o + ((w * 32 * (K * o - sum) + 16384) >> 15) + 4) >> 3;
  return static_cast<uint8_t>(std::min(255, std::max(1, v)));
}

const int32_t kLines[][2] = {{2, 0}, {3, 2}, {5, -3}, {0, 7}, {-9, -4}, {32, -5}, {-32, 32}};

TEST_P(SharpenLineSimd, GroupsAreTheFormula) {
  std::mt19937 rng(7);
  std::vector<int32_t> spans;
  for (int32_t L = 1; L <= 67; ++L) spans.push_back(L);
  spans.push_back(301);
  for (const auto& line : kLines) {
    for (int32_t L : spans) {
      for (int content = 0; content < 3; ++content) {
        const int32_t n0 = std::max(std::abs(line[0]), std::abs(line[1]));
        const int32_t stride = L + 2 * n0 + 1, rows = 2 * n0 + 1;
        int32_t n;
        const std::vector<int32_t> off = lineOffsets(line[0], line[1], stride, &n);
        const int32_t K = static_cast<int32_t>(off.size()), w = 32768 / (K + 1);
        GuardedRows src(rows, stride), dst(1, stride, 0xA5);
        kel_test::randomBytes(rng, src.data(), src.bytes());
        // 1: the centre row 255 among zeros (the largest K o - S); 2: the
        // other way round (the most negative).
        if (content > 0) {
          memset(src.data(), content == 1 ? 0 : 255, src.bytes());
          memset(src.row(n), content == 1 ? 255 : 0, stride);
          for (int32_t x = 0; x < stride; x += 5) src.row(n)[x] = static_cast<uint8_t>(rng());
        }
        const uint8_t* s = src.row(n);
        const int32_t done = kel_vc_render::sharpenLineVec(dst.data(), s, off.data(), K, w, n, n + L);
        SCOPED_TRACE(::testing::Message() << "line " << line[0] << "," << line[1] << " span " << L << " content "
                                          << content);
        ASSERT_GE(done, n);
        ASSERT_LE(done, n + L);
        // A vector body leaves less than one group (at most 32 pixels) to
        // the C loop.
        if (GetParam() != HWY_SCALAR) {
          EXPECT_LT(n + L - done, 32);
        }
        for (int32_t x = 0; x < stride; ++x) {
          const uint8_t want = x >= n && x < done ? sharpened(s + x, off, w) : 0xA5;
          ASSERT_EQ(want, dst.data()[x]) << "x " << x << " done " << done;
        }
        ASSERT_TRUE(dst.guardIntact() && src.guardIntact());
      }
    }
  }
}

// Where the destination meets the bytes the groups read, a vector would read
// bytes the C loop has already written: the body does nothing. Apart by a
// byte, it runs.
TEST_P(SharpenLineSimd, DestinationOverTheReadBytesIsLeftToTheCLoop) {
  const int32_t L = 67, n = 3, stride = L + 2 * n + 1;
  int32_t m;
  const std::vector<int32_t> off = lineOffsets(3, 2, stride, &m);
  const int32_t K = static_cast<int32_t>(off.size()), w = 32768 / (K + 1);
  const int32_t lo = *std::min_element(off.begin(), off.end()), hi = *std::max_element(off.begin(), off.end());
  std::mt19937 rng(8);
  GuardedRows plane(4 * (2 * n + 1), stride);
  kel_test::randomBytes(rng, plane.data(), plane.bytes());
  uint8_t* s = plane.row(2 * (2 * n + 1));
  const std::vector<uint8_t> before = plane.all();
  // In place, and a destination row whose last byte is the first byte read
  // and one whose first byte is the last read.
  for (uint8_t* d : {s, s + lo - L + 1, s + L + hi - 1}) {
    EXPECT_EQ(n, kel_vc_render::sharpenLineVec(d, s, off.data(), K, w, n, n + L));
    EXPECT_EQ(before, plane.all());
  }
  if (GetParam() != HWY_SCALAR) {
    for (uint8_t* d : {s + lo - L, s + L + hi}) EXPECT_LT(n, kel_vc_render::sharpenLineVec(d, s, off.data(), K, w, n, n + L));
  }
}

}  // namespace
