// kel-test-labels: simd
// The inner tiles of the noise reduction and the luma row filters with their
// vector groups against the same filters with every group taken pixel by
// pixel, on every instruction set this machine runs: tile widths 1 to 67 from odd columns of a plane that
// starts at an odd address, in place, with the bytes around the tile (the
// rest of a larger frame) left as they were; every luma window, the speck
// pass and the three chroma sets; maps and strengths from nothing accepted to
// everything, centre weights up to the largest the 16-bit sums hold; rows of
// images 1 to 67 pixels wider than a window's reach, from and into views at
// odd addresses; the chroma row filter on images 41 to 107 pixels wide.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/merger/denoise_vec.h"
#include "tests/support/simd_testing.h"

namespace {

class DenoiseSimd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(DenoiseSimd);

constexpr int32_t kW = 67 + 2 * 24 + 17, kH = 60;

// A random NV12 frame with a view one pixel in (odd plane addresses), noise
// narrow enough around a level that thresholds go both ways, and a map.
struct Scene {
  kel_com_Image frame, view, mapFrame, map;
  Scene(kel_com_MemCtx* ctx, uint32_t seed, int spread) {
    std::mt19937 rng(seed);
    EXPECT_TRUE(kel_test::randomFrameView(&frame, &view, ctx, KEL_COM_PF_YUV420_SEMIPLANAR, kW, kH, 1, 2, 3, 4, rng));
    EXPECT_TRUE(kel_test::randomFrameView(&mapFrame, &map, ctx, KEL_COM_PF_UINT8, kW, kH, 1, 0, 1, 0, rng));
    for (int p = 0; p < 2; ++p) {
      const int32_t rows = p == 0 ? frame.height : (frame.height + 1) / 2;
      for (int32_t i = 0; i < frame.stride[p] * rows; ++i)
        frame.plane[p][i] = static_cast<uint8_t>(120 + static_cast<int>(rng() % (2 * spread + 1)) - spread);
    }
  }
  ~Scene() {
    for (kel_com_Image* i : {&view, &frame, &map, &mapFrame}) kel_com_Image_destroy(i);
  }
  void setMap(std::mt19937& rng, int kind) {
    for (int32_t y = 0; y < map.height; ++y)
      for (int32_t x = 0; x < map.width; ++x) {
        const uint32_t r = rng();
        map.plane[0][y * map.stride[0] + x] =
            static_cast<uint8_t>(kind == 0 ? 0 : (kind == 1 ? r % 24 : (kind == 2 ? r : 255)));
      }
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(frame.plane[0], frame.plane[0] + frame.stride[0] * frame.height);
    b.insert(b.end(), frame.plane[1], frame.plane[1] + frame.stride[1] * ((frame.height + 1) / 2));
    return b;
  }
  void setBytes(const std::vector<uint8_t>& b) {
    const size_t n0 = static_cast<size_t>(frame.stride[0]) * frame.height;
    memcpy(frame.plane[0], b.data(), n0);
    memcpy(frame.plane[1], b.data() + n0, b.size() - n0);
  }
};

// A grid whose tile (1, 1) is inner: x from x0 for w pixels, rows 24..24+h.
kel_vc_DenoiseTileGrid grid(Scene& s, int32_t x0, int32_t w, int32_t h) {
  kel_vc_DenoiseTileGrid g = {};
  g.image = &s.view, g.map = &s.map;
  g.xBounds[1] = x0, g.yBounds[1] = 24;
  for (int k = 2; k <= 20; ++k) g.xBounds[k] = x0 + w, g.yBounds[k] = 24 + h;
  return g;
}

// Runs `vec` and `ref` on copies of the scene and wants the same frame.
template <class Vec, class Ref>
void same(Scene& s, Vec&& vec, Ref&& ref, const char* what, int32_t w) {
  const std::vector<uint8_t> before = s.bytes();
  ASSERT_EQ(KEL_COM_OK, ref());
  const std::vector<uint8_t> want = s.bytes();
  s.setBytes(before);
  ASSERT_EQ(KEL_COM_OK, vec());
  ASSERT_TRUE(want == s.bytes()) << what << " width " << w;
}

TEST_P(DenoiseSimd, LumaTilesMatchTheirPixelForm) {
  using Filter = kel_com_Status (*)(void*, int32_t, kel_com_TaskThreadCtx*);
  const Filter filters[] = {kel_vc_MergeDenoise_lumaTileBinomial, kel_vc_MergeDenoise_lumaTileRing12,
                            kel_vc_MergeDenoise_lumaTileRing16, kel_vc_MergeDenoise_lumaTileRing24};
  std::mt19937 rng(11);
  for (int spread : {6, 127}) {
    Scene s(&ctx_, 20u + spread, spread);
    for (int32_t w = 1; w <= 67; ++w) {
      const int32_t x0 = 21 + 2 * (w % 3);
      kel_vc_DenoiseTileGrid g = grid(s, x0, w, 3 + w % 4);
      s.setMap(rng, w % 4);
      for (int window = 0; window < 4; ++window) {
        const int32_t strength = (int32_t[]){0, 4, 40, 255}[(w + window) % 4];
        const int32_t cw = window == 3 ? (w % 2 ? 104 : 0) : (w % 2 ? 64 : 2);
        kel_vc_DenoiseLumaTileJob job = {1, 1, strength, 0, cw, &g};
        same(s, [&] { return filters[window](&job, 0, nullptr); },
             [&] { return kel_vc_merger::lumaTileScalar(&job, window); }, "luma", w);
      }
      kel_vc_DenoiseSpeckJob speck = {1, 1, (int32_t[]){0, 9, 255, 300}[w % 4], 0, &g};
      same(s, [&] { return kel_vc_MergeDenoise_speckTile(&speck, 0, nullptr); },
           [&] { return kel_vc_merger::speckTileScalar(&speck); }, "speck", w);
    }
  }
}

TEST_P(DenoiseSimd, ChromaTilesMatchTheirPixelForm) {
  using Filter = kel_com_Status (*)(void*, int32_t, kel_com_TaskThreadCtx*);
  const Filter filters[] = {kel_vc_MergeDenoise_chromaTileA, kel_vc_MergeDenoise_chromaTileB,
                            kel_vc_MergeDenoise_chromaTileC};
  const kel_vc_merger::Offset* sets[] = {kel_vc_merger::kSetA, kel_vc_merger::kSetB, kel_vc_merger::kSetC};
  std::mt19937 rng(12);
  for (int spread : {3, 127}) {
    Scene s(&ctx_, 30u + spread, spread);
    // Chroma widths 1 to 33 (luma 2 to 67), from odd and even chroma columns.
    for (int32_t w = 1; w <= 33; ++w) {
      kel_vc_DenoiseTileGrid g = grid(s, 33 + 2 * (w % 2), 2 * w, 4 + 2 * (w % 3));
      s.setMap(rng, w % 4);
      for (int set = 0; set < 3; ++set) {
        const int32_t su = (int32_t[]){0, 4, 30, 255}[(w + set) % 4], sv = (int32_t[]){255, 6, 1, 60}[w % 4];
        kel_vc_DenoiseChromaTileJob job = {1, 1, 0, su, sv, &g};
        same(s, [&] { return filters[set](&job, 0, nullptr); },
             [&] { return kel_vc_merger::chromaTileScalar(&job, sets[set]); }, "chroma", w);
      }
    }
  }
}

TEST_P(DenoiseSimd, LumaRowsMatchTheirPixelForm) {
  using Filter = kel_com_Status (*)(void*, int32_t, kel_com_TaskThreadCtx*);
  const Filter filters[] = {kel_vc_MergeDenoise_lumaRowBinomial, kel_vc_MergeDenoise_lumaRowRing12,
                            kel_vc_MergeDenoise_lumaRowRing16, kel_vc_MergeDenoise_lumaRowRing24};
  const int32_t reach[] = {8, 16, 16, 64};  // the width below which no group runs
  std::mt19937 rng(13);
  for (int window = 0; window < 4; ++window)
    for (int32_t w = 1; w <= 67; w += (window == 3 ? 3 : 1)) {
      const int32_t W = reach[window] + w, H = window == 3 ? 66 : 18;
      kel_com_Image sf, s, df, d, mf, m;
      ASSERT_TRUE(kel_test::randomFrameView(&sf, &s, &ctx_, KEL_COM_PF_UINT8, W, H, 1, 1, 2, 2, rng));
      ASSERT_TRUE(kel_test::randomFrameView(&df, &d, &ctx_, KEL_COM_PF_UINT8, W, H, 1, 1, 2, 2, rng));
      ASSERT_TRUE(kel_test::randomFrameView(&mf, &m, &ctx_, KEL_COM_PF_UINT8, W, H, 0, 0, 0, 0, rng));
      const int spread = w % 3 == 0 ? 127 : 6;
      for (int32_t i = 0; i < sf.stride[0] * sf.height; ++i)
        sf.plane[0][i] = static_cast<uint8_t>(120 + static_cast<int>(rng() % (2 * spread + 1)) - spread);
      for (int32_t i = 0; i < mf.stride[0] * mf.height; ++i)
        mf.plane[0][i] = static_cast<uint8_t>(w % 4 == 0 ? rng() : rng() % 24);
      const int32_t strength = (int32_t[]){0, 4, 40, 255}[(w + window) % 4];
      const int32_t cw = window == 3 ? (w % 2 ? 104 : 0) : (w % 2 ? 64 : 2);
      kel_vc_DenoiseLumaRowJob job = {strength, &s, &d, &m, cw};
      const size_t bytes = static_cast<size_t>(df.stride[0]) * df.height;
      const std::vector<uint8_t> src(sf.plane[0], sf.plane[0] + static_cast<size_t>(sf.stride[0]) * sf.height);
      for (int32_t y = 0; y < H; ++y) ASSERT_EQ(KEL_COM_OK, kel_vc_merger::lumaRowScalar(&job, y, window));
      const std::vector<uint8_t> want(df.plane[0], df.plane[0] + bytes);
      memset(d.plane[0], 0, 1);  // something for the filter to put right
      for (int32_t y = 0; y < H; ++y) ASSERT_EQ(KEL_COM_OK, filters[window](&job, y, nullptr));
      EXPECT_TRUE(want == std::vector<uint8_t>(df.plane[0], df.plane[0] + bytes)) << "window " << window << " width " << W;
      EXPECT_TRUE(src == std::vector<uint8_t>(sf.plane[0], sf.plane[0] + src.size()));
      for (kel_com_Image* i : {&s, &sf, &d, &df, &m, &mf}) kel_com_Image_destroy(i);
    }
}

TEST_P(DenoiseSimd, ChromaRowsMatchTheirPixelForm) {
  std::mt19937 rng(14);
  for (int32_t w = 1; w <= 67; ++w) {
    const int32_t W = 40 + w, H = 20 + w % 5;
    kel_com_Image sf, s, df, d, gf, g, mf, m;
    ASSERT_TRUE(kel_test::randomFrameView(&sf, &s, &ctx_, KEL_COM_PF_YUV420_SEMIPLANAR, W, H, 2, 2, 4, 4, rng));
    ASSERT_TRUE(kel_test::randomFrameView(&df, &d, &ctx_, KEL_COM_PF_YUV420_SEMIPLANAR, W, H, 2, 2, 4, 4, rng));
    ASSERT_TRUE(kel_test::randomFrameView(&gf, &g, &ctx_, KEL_COM_PF_UINT8, (W + 1) / 2 + w % 3, (H + 1) / 2, 1, 0, 3,
                                          0, rng));
    ASSERT_TRUE(kel_test::randomFrameView(&mf, &m, &ctx_, KEL_COM_PF_UINT8, W, H, 1, 0, 1, 0, rng));
    const int spread = w % 3 == 0 ? 127 : 4;
    auto narrow = [&](kel_com_Image& f, int p, int32_t rows) {
      for (int32_t i = 0; i < f.stride[p] * rows; ++i)
        f.plane[p][i] = static_cast<uint8_t>(120 + static_cast<int>(rng() % (2 * spread + 1)) - spread);
    };
    narrow(sf, 1, (sf.height + 1) / 2);
    narrow(gf, 0, gf.height);
    for (int32_t i = 0; i < mf.stride[0] * mf.height; ++i) mf.plane[0][i] = static_cast<uint8_t>(w % 4 ? rng() % 24 : rng());
    const int32_t su = (int32_t[]){0, 8, 80, 255}[w % 4], sv = (int32_t[]){255, 16, 3, 40}[(w / 4) % 4];
    kel_vc_DenoiseChromaRowJob job = {&d, &s, &g, &m, su, sv};
    const size_t bytes = static_cast<size_t>(df.stride[1]) * ((df.height + 1) / 2);
    for (int32_t y = 0; y < g.height; ++y) ASSERT_EQ(KEL_COM_OK, kel_vc_merger::chromaRowScalar(&job, y));
    const std::vector<uint8_t> want(df.plane[1], df.plane[1] + bytes);
    memset(d.plane[1], 0, 2);
    for (int32_t y = 0; y < g.height; ++y) ASSERT_EQ(KEL_COM_OK, kel_vc_MergeDenoise_chromaRow(&job, y, nullptr));
    EXPECT_TRUE(want == std::vector<uint8_t>(df.plane[1], df.plane[1] + bytes)) << "width " << W;
    for (kel_com_Image* i : {&s, &sf, &d, &df, &g, &gf, &m, &mf}) kel_com_Image_destroy(i);
  }
}

}  // namespace
