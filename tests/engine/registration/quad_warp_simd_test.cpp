// kel-test-labels: simd
// The 8-bit warp kernel's luma blocks of eight with their vector bodies, on
// every instruction set this machine runs, against the scalar bodies: source
// rows 3 to 67 pixels wide at odd addresses, exactly as wide as the row,
// the last row ending the heap block (a read past it shows under the address
// sanitiser), outputs with guard bytes after them, the blocks starting
// at the left edge or ending at the last position the span allows, steps
// from a strong enlargement to 0xfffe (and beyond for the point blocks),
// rows level, sloping within one source row and crossing one. The same for
// the chroma blocks of four pairs over interleaved rows 2 to 67 pairs wide,
// with steps that keep four pairs on four source pairs and steps that do not.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "engine/registration/quad_warp_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;
constexpr int64_t S = 0x8000;

class QuadWarpSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(QuadWarpSimd);

const int32_t kSteps[] = {0x100, 0x2345, 0x7fff, 0x8000, 0x9abc, 0xfffe, 0xffff, 0x1c000};
const int32_t kSlopes[] = {0, 1, -1, 37, -37, 0x3ff, -0x3ff, 0xfff, -0xfff, 0x1000, 0x2400};

// h rows of w bytes one byte past the start of a heap block that ends with them.
struct ExactRows {
  std::vector<uint8_t> buf;
  ExactRows(int32_t w, int32_t h, std::mt19937& rng) : buf(1 + static_cast<size_t>(w) * h) {
    kel_test::randomBytes(rng, buf.data(), buf.size());
  }
  const uint8_t* data() const { return buf.data() + 1; }
};

// Runs `blocks` blocks of both bodies over a w x h source from (x0, y0) and
// compares the bytes, the walks after them and the guards.
template <class Vec, class Scalar>
void compareBlocks(const ExactRows& src, int32_t w, int64_t x0, int64_t y0, int32_t d, int32_t e, int32_t blocks,
                   Vec vec, Scalar scalar) {
  GuardedRows outV(1, 8 * blocks), outC(1, 8 * blocks);
  kel_vc_reg::WarpLumaWalk a = {src.data(), w, w - 1, x0, y0, d, e};
  kel_vc_reg::WarpLumaWalk b = a;
  vec(outV.data(), &a, blocks);
  scalar(outC.data(), &b, blocks);
  ASSERT_EQ(0, memcmp(outC.data(), outV.data(), 8 * blocks))
      << "x0 " << x0 << " y0 " << y0 << " d " << d << " e " << e << " blocks " << blocks;
  EXPECT_EQ(b.x, a.x);
  EXPECT_EQ(b.y, a.y);
  EXPECT_TRUE(outV.guardIntact());
}

// Blocks whose every position lies in [lo, w - hi) x [lo, h - hi) pixels,
// the first starting at the left edge of that range or the last ending at
// its right edge, from rows that end the buffer.
template <class Vec, class Scalar>
void eachPlacement(int32_t lo, int32_t hi, bool point, Vec vec, Scalar scalar) {
  std::mt19937 rng(point ? 71 : 17);
  for (int32_t w = 3; w <= 67; ++w) {
    for (const int32_t d : kSteps) {
      if (!point && d > 0xfffe) continue;
      const int64_t room = (w - hi - lo) * S - 1;  // the range of x, less one unit
      const int32_t columns = static_cast<int32_t>(room / d) + 1, blocks = columns / 8;
      if (blocks == 0) continue;
      const int64_t span = static_cast<int64_t>(d) * (8 * blocks - 1);
      for (const int32_t e : kSlopes) {
        SCOPED_TRACE("width " + std::to_string(w) + " d " + std::to_string(d) + " e " + std::to_string(e));
        const int64_t fall = (e < 0 ? -static_cast<int64_t>(e) : e) * (8 * blocks - 1);
        const int32_t h = static_cast<int32_t>(fall / S) + lo + hi + 2;
        const ExactRows src(w, h, rng);
        const int64_t slackY = (h - hi - lo) * S - 1 - fall;
        const int64_t y0 = lo * S + (e < 0 ? fall : 0) + static_cast<int64_t>(rng() % static_cast<uint32_t>(slackY + 1));
        const int64_t leftX = lo * S + static_cast<int64_t>(rng() % static_cast<uint32_t>(room - span + 1));
        const int64_t rightX = lo * S + room - span;
        compareBlocks(src, w, leftX, y0, d, e, blocks, vec, scalar);
        compareBlocks(src, w, rightX, y0, d, e, blocks, vec, scalar);
        // A level row on the lowest source row the range allows.
        compareBlocks(src, w, rightX, (h - hi) * S - 1, d, 0, blocks, vec, scalar);
      }
    }
  }
}

TEST_P(QuadWarpSimd, BilinearBlocksMatchTheScalarBody) {
  // The bilinear span: positions in [1, W - 1) x [1, H - 1).
  eachPlacement(1, 1, false, kel_vc_reg::warpBilinearBlocks, kel_vc_reg::warpBilinearBlocks_C);
}

TEST_P(QuadWarpSimd, PointBlocksMatchTheScalarBody) {
  // The point span: positions in [0, W) x [0, H).
  eachPlacement(0, 0, true, kel_vc_reg::warpPointBlocks, kel_vc_reg::warpPointBlocks_C);
}

const int32_t kPairSteps[] = {0x100, 0x6001, 0x7abc, 0x7fff, 0x8000, 0x8001, 0x8765, 0x9fff, 0xa000, 0x10000};
const int32_t kPairSlopes[] = {0, 1, -1, 37, -37, 0x7ff, -0x7ff, 0x1fff, -0x1fff, 0x2000, 0x3000};

// Both chroma bodies over the `bytes` bytes of a span from (x0, y0) of a
// source `pairs` wide: the bytes (those a body leaves alone included), the
// count done, the walks after them and the guards.
void compareChroma(const ExactRows& src, int32_t pairs, int64_t x0, int64_t y0, int32_t d, int32_t e, int32_t bytes) {
  GuardedRows outV(1, bytes), outC(1, bytes);
  kel_vc_reg::WarpChromaWalk a = {src.data(), 2 * pairs, x0, y0, d, e};
  kel_vc_reg::WarpChromaWalk b = a;
  const int32_t doneV = kel_vc_reg::warpChromaBlocks(outV.data(), &a, bytes);
  const int32_t doneC = kel_vc_reg::warpChromaBlocks_C(outC.data(), &b, bytes);
  ASSERT_EQ(doneC, doneV);
  ASSERT_EQ(0, memcmp(outC.data(), outV.data(), bytes)) << "x0 " << x0 << " y0 " << y0 << " bytes " << bytes;
  EXPECT_EQ(b.x, a.x);
  EXPECT_EQ(b.y, a.y);
  EXPECT_TRUE(outV.guardIntact());
}

TEST_P(QuadWarpSimd, ChromaBlocksMatchTheScalarBody) {
  // The chroma bilinear span: every pair in [0, W - 1) x [0, H - 1) pairs,
  // its right neighbour and the row below being read.
  std::mt19937 rng(29);
  for (int32_t w = 2; w <= 67; ++w) {
    for (const int32_t d : kPairSteps) {
      const int64_t room = (w - 1) * S - 1;
      const int32_t n = static_cast<int32_t>(room / d) + 1;
      const int64_t span = static_cast<int64_t>(d) * (n - 1);
      for (const int32_t e : kPairSlopes) {
        SCOPED_TRACE("pairs " + std::to_string(w) + " d " + std::to_string(d) + " e " + std::to_string(e));
        const int64_t fall = (e < 0 ? -static_cast<int64_t>(e) : e) * (n - 1);
        const int32_t h = static_cast<int32_t>(fall / S) + 2;
        const ExactRows src(2 * w, h, rng);
        const int64_t slackY = (h - 1) * S - 1 - fall;
        const int64_t y0 = (e < 0 ? fall : 0) + static_cast<int64_t>(rng() % static_cast<uint32_t>(slackY + 1));
        const int64_t leftX = static_cast<int64_t>(rng() % static_cast<uint32_t>(room - span + 1));
        compareChroma(src, w, leftX, y0, d, e, 2 * n);
        compareChroma(src, w, room - span, y0, d, e, 2 * n);
        // A level span on the lowest source row pair the range allows.
        compareChroma(src, w, room - span, (h - 1) * S - 1, d, 0, 2 * n);
      }
    }
  }
}

}  // namespace
