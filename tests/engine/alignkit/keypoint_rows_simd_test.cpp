// kel-test-labels: simd
// The detector's response and gradient rows in vectors on every instruction set this
// machine runs, against the scalar body: 1 to 67 columns starting at even and
// odd columns of rows that sit at unaligned addresses, guard bytes after the
// output row, level samples of the detector's range and of the whole 16-bit
// range, scales whose products saturate both ways, flat and checkered
// patches.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/alignkit/keypoint_rows_vec.h"
#include "engine/alignkit/keypoints.h"
#include "tests/support/simd_testing.h"

namespace {

using namespace kel_vc_kp;

class KeypointRowsSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(KeypointRowsSimd);

TEST_P(KeypointRowsSimd, ResponseRowEqualsTheScalarBody) {
  ASSERT_EQ(GetParam(), keypointSimdTarget());
  std::mt19937 g(53);
  const float scales[] = {16.0f, 16.0f * 1.2599211f * 1.2599211f, 16.0f * 6.3496042f, 0.001f, 1.0e6f};
  for (int32_t n = 1; n <= 67; ++n)
    for (int variant = 0; variant < 10; ++variant) {
      const int32_t x0 = 1 + variant % 2, w = x0 + n + 1;
      // Three input rows and one output row, each at an address 2 bytes
      // past an aligned start, the output followed by guard bytes.
      kel_test::GuardedRows in(3, 2 * w, 0, 2), out(1, 2 * n, 0xA5, 2);
      uint16_t* rows[3];
      for (int r = 0; r < 3; ++r) rows[r] = reinterpret_cast<uint16_t*>(in.row(r));
      for (int r = 0; r < 3; ++r)
        for (int32_t x = 0; x < w; ++x) {
          uint16_t v;
          switch (variant / 2) {
            case 0: v = static_cast<uint16_t>(g() % 8161); break;        // the level range
            case 1: v = static_cast<uint16_t>(g()); break;               // any 16-bit value
            case 2: v = 4000; break;                                     // flat: code 0
            case 3: v = ((x + r) % 2) ? 8160 : 0; break;                 // checkered: extremes
            default: {  // products of two draws, drawn one a statement (the operands of * have no order)
              const uint32_t a = static_cast<uint32_t>(g() % 64);
              v = static_cast<uint16_t>(3000 + a * (g() % 64));
              break;
            }
          }
          rows[r][x] = v;
        }
      const float k = scales[(n + variant) % 5];
      // The output row indexed from column 0, its first written column x0.
      int16_t* o = reinterpret_cast<int16_t*>(out.row(0)) - x0;
      std::vector<int16_t> want(w, 0x5A5A);
      responseRow_C(want.data(), rows[0], rows[1], rows[2], x0, x0 + n, k);
      responseRow(o, rows[0], rows[1], rows[2], x0, x0 + n, k);
      for (int32_t x = x0; x < x0 + n; ++x) ASSERT_EQ(want[x], o[x]) << "n " << n << " variant " << variant << " x " << x;
      ASSERT_TRUE(out.guardIntact()) << n;
    }
}

// Gradient pairs: the same rows (every sign of both differences, zero
// differences, extremes), the float pairs compared bit for bit.
TEST_P(KeypointRowsSimd, GradientRowEqualsTheScalarBody) {
  ASSERT_EQ(GetParam(), keypointSimdTarget());
  std::mt19937 g(59);
  for (int32_t n = 1; n <= 67; ++n)
    for (int variant = 0; variant < 8; ++variant) {
      const int32_t x0 = 1 + variant % 2, w = x0 + n + 1;
      kel_test::GuardedRows in(3, 2 * w, 0, 2), out(1, 8 * n, 0xA5, 4);
      uint16_t* rows[3];
      for (int r = 0; r < 3; ++r) rows[r] = reinterpret_cast<uint16_t*>(in.row(r));
      for (int r = 0; r < 3; ++r)
        for (int32_t x = 0; x < w; ++x)
          rows[r][x] = variant / 2 == 0 ? static_cast<uint16_t>(g() % 8161)
                       : variant / 2 == 1 ? static_cast<uint16_t>(g())
                       : variant / 2 == 2 ? static_cast<uint16_t>(500 + g() % 3)  // many zero differences
                                          : static_cast<uint16_t>((g() & 1) ? 65535 : 0);
      float* o = reinterpret_cast<float*>(out.row(0)) - 2 * x0;
      std::vector<float> want(2 * w, -1.0f);
      gradientRow_C(want.data(), rows[0], rows[1], rows[2], x0, x0 + n);
      gradientRow(o, rows[0], rows[1], rows[2], x0, x0 + n);
      ASSERT_EQ(0, memcmp(want.data() + 2 * x0, o + 2 * x0, sizeof(float) * 2 * n)) << "n " << n << " variant " << variant;
      ASSERT_TRUE(out.guardIntact()) << n;
    }
}

}  // namespace
