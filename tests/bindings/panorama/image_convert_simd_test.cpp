// kel-test-labels: simd
// kel-test-libs: kelvra_vistacraft3_jni_core
// The chroma steps' vector bodies on every instruction set: for 1 to 67
// pairs at odd addresses in exact-size buffers with guard bytes, the pairs
// they say they did hold what the definition gives, nothing past them is
// written, and they leave fewer pairs than one vector to the scalar loop.
// The whole kernels at those widths then match the scalar definition. The
// bitmap pixels' row body and the whole conversion at every rotation against
// the BT.601 sums written out here.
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

// The bitmap pixel of luma y and chroma (u, v), from the sums as written:
// each channel clamped to [0, 2^24 - 1] before its top byte is taken.
uint32_t argbDefinition(int y, int u, int v) {
  const int64_t y16 = static_cast<int64_t>(y) << 16, cu = u - 128, cv = v - 128;
  const int64_t sums[3] = {y16 + 91881 * cv, y16 - 22544 * cu - 46793 * cv, y16 + 116130 * cu};
  uint32_t px = 0xFF000000u;
  for (int c = 0; c < 3; ++c) px |= static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(sums[c], 0), 0xFFFFFF) >> 16) << (16 - 8 * c);
  return px;
}

// The row body for 1 to 67 columns, U or V first, luma and pairs at odd
// addresses in buffers that end at the last pair's second byte: the columns
// it says it did hold the definition, the rest of the row is untouched, and
// fewer columns than one vector are left. Every twelfth row is at the
// extremes, where the clamps decide.
TEST_P(ImageConvertSimd, BitmapRowMatchesTheDefinition) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::mt19937 rng(211);
  for (int32_t n = 1; n <= 67; ++n) {
    for (int uFirst = 0; uFirst < 2; ++uFirst) {
      SCOPED_TRACE(std::to_string(n) + (uFirst ? " u,v" : " v,u"));
      GuardedRows luma(1, n), pairs(1, ((n - 1) & ~1) + 2);
      kel_test::randomBytes(rng, luma.data(), luma.bytes());
      kel_test::randomBytes(rng, pairs.data(), pairs.bytes());
      if (n % 12 == 0)
        for (int32_t i = 0; i < n; ++i) luma.data()[i] = (i & 1) ? 255 : 0, pairs.data()[i] = (i % 3) ? 255 : 0;
      // Bitmap words 4-byte aligned but not vector aligned.
      GuardedRows out(1, 4 * n, 0xA5, 4);
      uint32_t* px = reinterpret_cast<uint32_t*>(out.data());
      const uint8_t* u = pairs.data() + (uFirst ? 0 : 1);
      const uint8_t* v = pairs.data() + (uFirst ? 1 : 0);
      const int32_t done = kel_jni_image::argbRowVec(px, luma.data(), u, v, n);
      EXPECT_LE(done, n);
      // The single-lane set leaves every pixel to the scalar loop.
      if (GetParam() != HWY_SCALAR) {
        EXPECT_GT(done + static_cast<int32_t>(kMaxLanes) / 2, n);
      }
      for (int32_t x = 0; x < done; ++x)
        ASSERT_EQ(argbDefinition(luma.data()[x], u[x & ~1], v[x & ~1]), px[x]) << x;
      for (int32_t x = done; x < n; ++x) ASSERT_EQ(0xA5A5A5A5u, px[x]) << x;
      EXPECT_TRUE(out.guardIntact());
    }
  }
}

// The whole conversion at widths 1 to 67 and every rotation, V first or not:
// each source pixel lands where its rotation puts it with the definition's
// value, and nothing past the bitmap is written.
TEST_P(ImageConvertSimd, BitmapMatchesTheDefinition) {
  ASSERT_EQ(GetParam(), kel_jni_image::imageConvertTarget());
  std::mt19937 rng(307);
  const int32_t hs = 5;
  for (int32_t ws = 1; ws <= 67; ++ws) {
    const size_t frameBytes = static_cast<size_t>(kel_jni_Yuv_semiPlanarBytes(ws, hs));
    GuardedRows frame(1, static_cast<int32_t>(frameBytes));
    kel_test::randomBytes(rng, frame.data(), frame.bytes());
    const uint8_t* chroma = frame.data() + ws * hs;
    for (int32_t rotation : {0, 90, 180, 270}) {
      for (int vFirst = 0; vFirst < 2; ++vFirst) {
        SCOPED_TRACE(std::to_string(ws) + " at " + std::to_string(rotation) + (vFirst ? " v,u" : " u,v"));
        const bool turned = rotation == 90 || rotation == 270;
        const int32_t w = turned ? hs : ws, h = turned ? ws : hs;
        GuardedRows out(1, 4 * w * h, 0xA5, 4);
        uint32_t* px = reinterpret_cast<uint32_t*>(out.data());
        kel_jni_Yuv_toArgbRotated(ws, hs, w, h, frame.data(), px, rotation, vFirst);
        for (int32_t y = 0; y < hs; ++y) {
          for (int32_t x = 0; x < ws; ++x) {
            // The lower band's chroma starts m / 2 rows of ws bytes in;
            // within a band chroma rows are ws rounded down to even apart.
            const int32_t m = (hs / 2) & ~1, yb = y >= m ? y - m : y, base = y >= m ? (m / 2) * ws : 0;
            const int32_t k = base + (((yb / 2) * (ws & ~1) + x) & ~1);
            const int u = chroma[k + (vFirst ? 1 : 0)], v = chroma[k + (vFirst ? 0 : 1)];
            int32_t col = x, row = y;
            if (rotation == 90) col = w - 1 - y, row = x;
            if (rotation == 180) col = w - 1 - x, row = h - 1 - y;
            if (rotation == 270) col = y, row = h - 1 - x;
            ASSERT_EQ(argbDefinition(frame.data()[y * ws + x], u, v), px[row * w + col]) << x << ", " << y;
          }
        }
        EXPECT_TRUE(out.guardIntact());
      }
    }
  }
}

}  // namespace
