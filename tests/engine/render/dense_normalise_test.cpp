// One block of the dense pyramid's normalisation against the same steps done
// with the image operations over the block's tile as one image (the float
// image and its square, both through the blur's direct form, then the
// per-pixel formula): tiles shorter and narrower than the kernel, tiles just
// at its size, and blocks inside a larger tile, whose pixels outside the
// block stay as they were.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/base/math.h"
#include "common/base/mem_testing.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/arith.h"
#include "common/image/arith_scalar.h"
#include "common/image/convert.h"
#include "engine/render/dense_internal.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;

// The tile normalised as a whole with the image operations, row-major.
std::vector<uint8_t> TileNormalised(const kel_com_Image* tile, double sigma) {
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, rtest::Ctx());
  const int w = tile->width, h = tile->height;
  Img I(w, h, KEL_COM_PF_FLOAT), Q(w, h, KEL_COM_PF_FLOAT);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops, &I, tile));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_multiply(&ops, &Q, &I, &I));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops, &I, &I, sigma));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlurDirect(&ops, &Q, &Q, sigma));
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = tile->plane[0] + y * tile->stride[0];
    const float* m = reinterpret_cast<const float*>(I.row(0, y));
    const float* q = reinterpret_cast<const float*>(Q.row(0, y));
    for (int x = 0; x < w; ++x) {
      uint8_t& o = out[static_cast<size_t>(y) * w + x];
      if (in[x] == 0) {
        o = 0;
        continue;
      }
      const float d = q[x] - m[x] * m[x];
      const float var = d >= 0.0f ? d : 0.0f;
      const float root = static_cast<float>(kel_com_Math_sqrt(static_cast<double>(var + 256.0f)));
      const float r = (static_cast<float>(in[x]) - m[x]) * 128.0f / root + 128.0f;
      o = !(r >= 1.0f) ? 1 : (r > 255.0f ? 255 : static_cast<uint8_t>(r));
    }
  }
  return out;
}

TEST(DenseNormaliseBlock, EqualsTheTileBlurredAsOneImage) {
  struct Case {
    int W, H;                    // the level
    int left, top, right, bottom;  // the tile
    int x0, y0, x1, y1;          // the block
    double sigma;
  } cases[] = {
      {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1.6},               // a single pixel
      {5, 40, 0, 0, 5, 40, 0, 0, 5, 40, 1.6},            // narrower than the kernel
      {40, 7, 0, 0, 40, 7, 0, 0, 40, 7, 1.6},            // shorter than the kernel
      {13, 13, 0, 0, 13, 13, 0, 0, 13, 13, 1.6},         // just the kernel's size
      {14, 15, 0, 0, 14, 15, 0, 0, 14, 15, 1.6},
      {3, 3, 0, 0, 3, 3, 0, 0, 3, 3, 1.6},               // the radius cut to the sides
      {301, 77, 0, 0, 301, 77, 0, 0, 301, 77, 1.6},
      {301, 77, 20, 10, 250, 70, 28, 18, 242, 62, 1.6},  // a block with its halo inside a tile
      {301, 77, 0, 0, 301, 77, 100, 0, 164, 77, 1.6},    // a column span of the whole height
      {301, 77, 0, 30, 301, 77, 0, 40, 301, 77, 1.6},    // the tile's last rows
      {120, 90, 0, 0, 120, 90, 0, 0, 120, 90, 4.0},      // a wider kernel
  };
  for (const Case& c : cases) {
    Img level(c.W, c.H, KEL_COM_PF_UINT8), dst(c.W, c.H, KEL_COM_PF_UINT8);
    rtest::FillRandom(level, 0, c.W, c.H, static_cast<uint32_t>(c.W * 31 + c.H));
    for (int y = 0; y < c.H; y += 5) level.at((y * 7) % c.W, y) = 0;  // pixels without content
    for (int y = 0; y < c.H; ++y) memset(dst.row(0, y), 0xA5, c.W);
    Img tile(c.right - c.left, c.bottom - c.top, KEL_COM_PF_UINT8);
    for (int y = c.top; y < c.bottom; ++y) memcpy(tile.row(0, y - c.top), level.row(0, y) + c.left, c.right - c.left);
    const std::vector<uint8_t> want = TileNormalised(&tile, c.sigma);

    kel_vc_dense::NormaliseBlock b = {&level, &dst, c.left, c.top, c.right, c.bottom, c.x0, c.y0, c.x1, c.y1};
    ASSERT_EQ(KEL_COM_OK, kel_vc_dense::normaliseBlock(rtest::Ctx(), b, c.sigma));
    const int tw = c.right - c.left;
    for (int y = 0; y < c.H; ++y) {
      for (int x = 0; x < c.W; ++x) {
        const bool inBlock = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        const int expect = inBlock ? want[static_cast<size_t>(y - c.top) * tw + (x - c.left)] : 0xA5;
        ASSERT_EQ(expect, dst.at(x, y)) << c.W << "x" << c.H << " block [" << c.x0 << "," << c.x1 << ")x[" << c.y0
                                        << "," << c.y1 << ") at " << x << "," << y;
      }
    }
  }
}

TEST(DenseNormaliseBlock, MissingScratchIsOutOfMemoryAndWritesNothing) {
  Img level(64, 32, KEL_COM_PF_UINT8), dst(64, 32, KEL_COM_PF_UINT8);
  rtest::FillRandom(level, 0, 64, 32, 3);
  for (int y = 0; y < 32; ++y) memset(dst.row(0, y), 0xA5, 64);
  kel_vc_dense::NormaliseBlock b = {&level, &dst, 0, 0, 64, 32, 0, 0, 64, 32};
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_dense::normaliseBlock(rtest::Ctx(), b, 1.6));
  kel_com_MemTesting_failAfter(0, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(0xA5, dst.at(x, y));
}

}  // namespace
