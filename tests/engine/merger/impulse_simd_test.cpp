// kel-test-labels: simd
// The impulse suppressions' vector groups (the noise reduction's row filter
// and the post-filter's pre-pass) against the same filters with every group
// taken pixel by pixel, on every instruction set this machine runs: images 1
// to 67 pixels wide and 1 to 9 rows high (rows clamped at the top and
// bottom), each plane in an exact-size buffer at an odd address with guard
// bytes after it; strengths and gains from 0 to 255, maps of random,
// all-or-nothing and small values; scenes whose noise sits inside the crosses'
// spread with specks that stick out of it.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "engine/merger/denoise.h"
#include "engine/merger/impulse_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class ImpulseSimd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(ImpulseSimd);

using Plane = kel_test::GuardedPlane;

// Noise of `spread` around 120 with specks near 0 and 255.
void scene(Plane& p, std::mt19937& rng, int spread) {
  for (size_t i = 0; i < p.rows.bytes(); ++i) {
    const uint32_t r = rng();
    int32_t v = 120 + static_cast<int32_t>(r % (2 * spread + 1)) - spread;
    if ((r >> 12) % 9 == 0) v = (r >> 20) & 1 ? 255 - static_cast<int32_t>((r >> 24) % 6) : (r >> 24) % 6;
    p.rows.data()[i] = static_cast<uint8_t>(v);
  }
}

void mapOf(Plane& m, std::mt19937& rng, int kind) {
  for (size_t i = 0; i < m.rows.bytes(); ++i) {
    const uint32_t r = rng();
    m.rows.data()[i] = static_cast<uint8_t>(kind == 0 ? r >> 24 : (kind == 1 ? ((r >> 9) & 1) * 255 : r % 4));
  }
}

// Runs a row filter over every row of a fresh destination, the vector form
// and then the pixel form, and wants the same bytes, guards and source.
template <class Vec, class Ref>
void same(Plane& src, int32_t w, int32_t h, Vec&& vec, Ref&& ref) {
  const std::vector<uint8_t> before = src.bytes();
  Plane want(w, h), got(w, h);
  for (int32_t y = 0; y < h; ++y) ASSERT_EQ(KEL_COM_OK, ref(&want.img, y));
  for (int32_t y = 0; y < h; ++y) ASSERT_EQ(KEL_COM_OK, vec(&got.img, y));
  EXPECT_TRUE(want.bytes() == got.bytes()) << w << " x " << h;
  EXPECT_TRUE(got.rows.guardIntact()) << w << " x " << h;
  EXPECT_TRUE(src.bytes() == before) << w << " x " << h;
}

TEST_P(ImpulseSimd, RowsMatchTheirPixelForm) {
  std::mt19937 rng(47);
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t h = 1 + w % 9;
    Plane src(w, h), map(w, h);
    scene(src, rng, w % 3 == 0 ? 40 : 6);
    mapOf(map, rng, w % 3);
    const uint8_t strength = static_cast<uint8_t>((int32_t[]){0, 1, 3, 255}[w % 4]);
    same(
        src, w, h,
        [&](kel_com_Image* dst, int32_t y) {
          kel_vc_DenoiseImpulseRowJob job = {dst, &src.img, &map.img, strength};
          return kel_vc_MergeDenoise_impulseRow(&job, y, nullptr);
        },
        [&](kel_com_Image* dst, int32_t y) {
          kel_vc_DenoiseImpulseRowJob job = {dst, &src.img, &map.img, strength};
          return kel_vc_merger::impulseRowScalar(&job, y);
        });
  }
}

TEST_P(ImpulseSimd, PrePassRowsMatchTheirPixelForm) {
  std::mt19937 rng(48);
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t h = 1 + (w + 4) % 9;
    Plane src(w, h), cells((w >> 3) + 1, (h >> 3) + 1);
    scene(src, rng, w % 3 == 1 ? 40 : 6);
    mapOf(cells, rng, (w / 3) % 3);
    const int32_t gain = (int32_t[]){0, 1, 7, 255}[(w / 2) % 4];
    same(
        src, w, h,
        [&](kel_com_Image* dst, int32_t y) {
          return kel_vc_merger::preImpulseRow(dst, &src.img, &cells.img, gain, y, true);
        },
        [&](kel_com_Image* dst, int32_t y) {
          return kel_vc_merger::preImpulseRow(dst, &src.img, &cells.img, gain, y, false);
        });
  }
}

// Cross at distance 3 all 200, at distance 2 all 50, centre 210, the ring
// around it 100: the spread is -38 where pixels are done one by one (excess
// 48), 0 in the groups (excess 10). The pull is the excess itself: strength
// and map 1, or gain 1 and noise level 16.
TEST_P(ImpulseSimd, CrossesThatDoNotOverlap) {
  constexpr int32_t W = 32, H = 24;
  Plane src(W, H, 100), map(W, H, 1), cells((W >> 3) + 1, (H >> 3) + 1, 16);
  auto cross = [&](int32_t x, int32_t y) {
    uint8_t* p = src.rows.data();
    p[y * W + x] = 210;
    for (int32_t d : {-2, 2}) p[y * W + x + d] = 50, p[(y + d) * W + x] = 50;
    for (int32_t d : {-3, 3}) p[y * W + x + d] = 200, p[(y + d) * W + x] = 200;
  };
  cross(3, 5);    // column 3: pixel by pixel
  cross(10, 15);  // column 10: the group from column 4
  const struct {
    int32_t x, y, excess;
  } table[] = {{3, 5, 48}, {10, 15, 10}};
  for (int filter = 0; filter < 2; ++filter) {
    Plane dst(W, H);
    for (int32_t y = 0; y < H; ++y) {
      kel_vc_DenoiseImpulseRowJob job = {&dst.img, &src.img, &map.img, 1};
      ASSERT_EQ(KEL_COM_OK, filter == 0 ? kel_vc_MergeDenoise_impulseRow(&job, y, nullptr)
                                        : kel_vc_merger::preImpulseRow(&dst.img, &src.img, &cells.img, 1, y, true));
    }
    for (const auto& c : table)
      EXPECT_EQ(210 + ((c.excess * (100 - 210) + 64) >> 7), dst.rows.data()[c.y * W + c.x])
          << "filter " << filter << " column " << c.x;
  }
}

}  // namespace
