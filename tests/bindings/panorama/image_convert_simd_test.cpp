// kel-test-labels: simd
// kel-test-libs: kelvra_vistacraft3_jni_core
// The chroma steps' vector bodies on every instruction set: for 1 to 67
// pairs at odd addresses in exact-size buffers with guard bytes, the pairs
// they say they did hold what the definition gives, nothing past them is
// written, and they leave fewer pairs than one vector to the scalar loop.
// The whole kernels at those widths then match the scalar definition.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bindings/panorama/image_convert.h"
#include "bindings/panorama/image_convert_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class ImageConvertSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(ImageConvertSimd);

// The widest vector here holds 32 pairs.
constexpr size_t kMaxLanes = 32;

TEST_P(ImageConvertSimd, ChromaBodiesMatchTheDefinition) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::mt19937 rng(53);
  for (size_t pairs = 1; pairs <= 67; ++pairs) {
    SCOPED_TRACE(pairs);
    const int32_t bytes = static_cast<int32_t>(2 * pairs);
    GuardedRows a(1, bytes), b(1, bytes), s(1, bytes), out(1, bytes), swapped(1, bytes);
    kel_test::randomBytes(rng, a.data(), a.bytes());
    kel_test::randomBytes(rng, b.data(), b.bytes());
    kel_test::randomBytes(rng, s.data(), s.bytes());
    const std::vector<uint8_t> before = out.all();
    const size_t n = kel_jni_image::interleavePairsVec(out.data(), a.data(), b.data(), pairs);
    const size_t m = kel_jni_image::swapPairsVec(swapped.data(), s.data(), pairs);
    for (size_t count : {n, m}) {
      EXPECT_LE(count, pairs);
      EXPECT_GT(count + kMaxLanes, pairs);
    }
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(a.data()[2 * i], out.data()[2 * i]) << i;
      ASSERT_EQ(b.data()[2 * i], out.data()[2 * i + 1]) << i;
    }
    for (size_t i = 0; i < m; ++i) {
      ASSERT_EQ(s.data()[2 * i + 1], swapped.data()[2 * i]) << i;
      ASSERT_EQ(s.data()[2 * i], swapped.data()[2 * i + 1]) << i;
    }
    EXPECT_EQ(0, memcmp(before.data() + 1 + 2 * n, out.data() + 2 * n, before.size() - 1 - 2 * n));
    EXPECT_TRUE(out.guardIntact());
    EXPECT_TRUE(swapped.guardIntact());
  }
}

// Whole kernels, widths 1 to 67 over three chroma rows: the V,U packing and
// the pair swap against their definitions, stride above the row.
TEST_P(ImageConvertSimd, KernelsMatchTheDefinition) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::mt19937 rng(49);
  for (int32_t w = 1; w <= 67; ++w) {
    SCOPED_TRACE(w);
    const int32_t h = 5, rows = 3, stride = w + 5, pairs = (w + 1) / 2;
    GuardedRows y(h, w), u(rows, stride), v(rows, stride);
    kel_test::randomBytes(rng, y.data(), y.bytes());
    kel_test::randomBytes(rng, u.data(), u.bytes());
    kel_test::randomBytes(rng, v.data(), v.bytes());
    GuardedRows dst(1, w * h + rows * pairs * 2);
    ASSERT_EQ(KEL_COM_OK, kel_jni_Yuv_packPlanes(dst.data(), y.data(), u.data(), v.data(), 49, w, stride, stride, w, h));
    const uint8_t* c = dst.data() + w * h;
    const int32_t s2 = stride & ~1;
    for (int32_t k = 0; k < rows; ++k)
      for (int32_t j = 0; j < 2 * pairs; j += 2, c += 2) {
        ASSERT_EQ(v.data()[k * s2 + j], c[0]) << k << " " << j;
        ASSERT_EQ(u.data()[k * s2 + j], c[1]) << k << " " << j;
      }
    EXPECT_TRUE(dst.guardIntact());

    const int32_t frame = w * h * 3 / 2;
    GuardedRows src(1, frame), raw(1, frame);
    kel_test::randomBytes(rng, src.data(), src.bytes());
    ASSERT_EQ(frame, kel_jni_Yuv_rawToNv12(raw.data(), src.data(), 49, w, h));
    const int32_t chroma = frame - w * h, swaps = std::min(rows * pairs, chroma / 2);
    const uint8_t* sc = src.data() + w * h;
    const uint8_t* rc = raw.data() + w * h;
    for (int32_t j = 0; j < 2 * swaps; j += 2) {
      ASSERT_EQ(sc[j + 1], rc[j]) << j;
      ASSERT_EQ(sc[j], rc[j + 1]) << j;
    }
    EXPECT_EQ(0, memcmp(sc + 2 * swaps, rc + 2 * swaps, chroma - 2 * swaps));
    EXPECT_TRUE(raw.guardIntact());
  }
}

// The resize's row body for 1 to 67 destination columns from sources of the
// same width, narrower and wider: the columns it says it did hold the
// definition's luma and chroma, and at equal width it leaves no more than a
// vector and the last few source columns (whose gathers would pass the row)
// to the scalar loop.
TEST_P(ImageConvertSimd, ResizeRowMatchesTheDefinition) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::mt19937 rng(102);
  for (int32_t n = 1; n <= 67; ++n) {
    for (int32_t ws : {n, n / 2 + 1, 2 * n + 3}) {
      SCOPED_TRACE(std::to_string(n) + " from " + std::to_string(ws));
      GuardedRows r0(1, ws), r1(1, ws), cs(1, ws), out(1, n), chroma(1, n);
      kel_test::randomBytes(rng, r0.data(), r0.bytes());
      kel_test::randomBytes(rng, r1.data(), r1.bytes());
      kel_test::randomBytes(rng, cs.data(), cs.bytes());
      const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(ws) * 32768) / n), fy = n % 16;
      const int32_t done =
          kel_jni_image::resizeRowVec(out.data(), chroma.data(), r0.data(), r1.data(), cs.data(), ws, sx, fy, n);
      EXPECT_LE(done, n);
      if (ws == n) {
        EXPECT_GT(done + static_cast<int32_t>(kMaxLanes) + 5, n);
      }
      for (int32_t x = 0; x < done; ++x) {
        const int32_t px = x * sx, x0 = px >> 15, xr = x0 < ws - 1 ? x0 + 1 : x0, fx = (px & 0x7FFF) >> 11;
        const int32_t top = (16 - fx) * r0.data()[x0] + fx * r0.data()[xr];
        const int32_t bottom = (16 - fx) * r1.data()[x0] + fx * r1.data()[xr];
        ASSERT_EQ((top * (16 - fy) + bottom * fy) >> 8, out.data()[x]) << x;
        ASSERT_EQ(cs.data()[(x0 & ~1) + (x & 1)], chroma.data()[x]) << x;
      }
      for (int32_t x = done; x < n; ++x) ASSERT_EQ(0xA5, out.data()[x]) << x;
      EXPECT_TRUE(out.guardIntact());
      EXPECT_TRUE(chroma.guardIntact());
    }
  }
}

}  // namespace
