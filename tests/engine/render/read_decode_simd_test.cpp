// kel-test-labels: simd
// The read-back's decode rows on every instruction set this machine runs:
// every (marker, sample) byte pair against the definition computed in plain
// integers, and rows of 1 to 67 samples on unaligned buffers against the C
// rows, with nothing written past the row.
#include <stdint.h>

#include <random>
#include <vector>

#include "engine/render/read_decode.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class ReadDecodeSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(ReadDecodeSimd);

uint8_t expected(int marker, int a, int b) {
  if (marker == 0) return 0;
  const int v = a + b - 128;
  return static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
}

TEST_P(ReadDecodeSimd, EveryBytePairDecodesByDefinition) {
  // One row of all 65536 luma pairs, and chroma quads whose two samples see
  // every pair too (the second with the first's marker).
  std::vector<uint8_t> luma(2 * 65536), chroma(4 * 65536), outL(65536), outC(2 * 65536);
  for (int i = 0; i < 65536; ++i) {
    const uint8_t a = static_cast<uint8_t>(i >> 8), b = static_cast<uint8_t>(i);
    luma[2 * i] = a;
    luma[2 * i + 1] = b;
    const uint8_t q[4] = {a, static_cast<uint8_t>(255 - a), b, static_cast<uint8_t>(b ^ 0x5A)};
    for (int k = 0; k < 4; ++k) chroma[4 * i + k] = q[k];
  }
  kel_vc_render::decodeLumaRow(outL.data(), luma.data(), 65536);
  kel_vc_render::decodeChromaRow(outC.data(), chroma.data(), 65536);
  for (int i = 0; i < 65536; ++i) {
    const int a = i >> 8, b = i & 255;
    ASSERT_EQ(expected(a, a, b), outL[i]) << a << " " << b;
    ASSERT_EQ(expected(a, a, b), outC[2 * i]) << a << " " << b;
    ASSERT_EQ(expected(a, 255 - a, b ^ 0x5A), outC[2 * i + 1]) << a << " " << b;
  }
}

TEST_P(ReadDecodeSimd, RowsOfEveryLengthMatchTheCRows) {
  std::mt19937 rng(29);
  for (int32_t n = 1; n <= 67; ++n) {
    GuardedRows inL(1, 2 * n), inC(1, 4 * n);
    kel_test::randomBytes(rng, inL.data(), inL.bytes());
    kel_test::randomBytes(rng, inC.data(), inC.bytes());
    // Markers of 0 in some lanes.
    for (int32_t x = 0; x < n; x += 3) inL.data()[2 * x] = 0, inC.data()[4 * x] = 0;
    GuardedRows gotL(1, n), wantL(1, n, 0x11), gotC(1, 2 * n), wantC(1, 2 * n, 0x11);
    kel_vc_render::decodeLumaRow(gotL.data(), inL.data(), n);
    kel_vc_render::decodeLumaRowC(wantL.data(), inL.data(), n);
    kel_vc_render::decodeChromaRow(gotC.data(), inC.data(), n);
    kel_vc_render::decodeChromaRowC(wantC.data(), inC.data(), n);
    ASSERT_TRUE(std::equal(gotL.data(), gotL.data() + n, wantL.data())) << "luma n " << n;
    ASSERT_TRUE(std::equal(gotC.data(), gotC.data() + 2 * n, wantC.data())) << "chroma n " << n;
    ASSERT_TRUE(gotL.guardIntact() && gotC.guardIntact()) << "n " << n;
  }
}

}  // namespace
