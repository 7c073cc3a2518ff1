// kel-test-labels: simd
// The engine's row-parallel image operations, its weighted cell blend and its
// projective warp keep, on every instruction set this machine runs, the bytes
// their scalar rows gave: digests (status and bytes) of fixed pseudo-random
// images through the zero-lifting copy (in place too), the two-pass resizes
// (enlarging, reducing, same size, tiny, exact halvings and doublings), the colour difference of both chroma
// orders, cells of widths 1 to 67 and beyond a run of 128 blended into a
// canvas with holes, and warps whose transforms take every sampler path.
#include <stdint.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/render/cell_warp.h"
#include "engine/render/image_ops_parallel.h"
#include "engine/render/projective_warp.h"
#include "tests/engine/merger/merger_test_util.h"
#include "tests/support/golden_digest.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::Img;

void addImage(kel_test::Fnv& h, Img& img, kel_com_Status st) {
  h.add(&st, sizeof(st));
  const std::vector<uint8_t> b = img.all();
  h.add(b.data(), b.size());
}

const int32_t kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 67, 130};

uint64_t liftDigest() {
  kel_test::Fnv h;
  uint32_t seed = 1;
  for (int32_t w : kWidths) {
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      Img src(w, 3, KEL_COM_PF_UINT8), dst(w + 1, 3, KEL_COM_PF_UINT8);
      // Bytes 0 to 3 only: many zeros to lift.
      std::mt19937 g(seed++);
      src.each(0, [&](uint8_t& v, int32_t, int32_t) { v = static_cast<uint8_t>(g() & 3); });
      dst.random(seed++);
      const kel_com_Status st = kel_vc_ImageOps_copyLiftZero(nullptr, inPlace ? src.get() : dst.get(), src.get());
      addImage(h, inPlace ? src : dst, st);
    }
  }
  return h.h;
}

// One resize per row of sizes {sw, sh, dw, dh}, source and destination
// filled from consecutive seeds.
template <size_t N>
uint64_t resizeTableDigest(kel_com_PixelFormat f, const int32_t (&sizes)[N][4], uint32_t seed) {
  kel_test::Fnv h;
  for (const auto& s : sizes) {
    Img src(s[0], s[1], f), dst(s[2], s[3], f);
    src.random(seed++);
    dst.random(seed++);
    const kel_com_Status st = (f == KEL_COM_PF_UINT8 ? kel_vc_ImageOps_resizeUint8 : kel_vc_ImageOps_resizeUint88)(
        nullptr, nullptr, dst.get(), src.get());
    addImage(h, dst, st);
  }
  return h.h;
}

uint64_t resizeDigest(kel_com_PixelFormat f) {
  const int32_t sizes[][4] = {
      {1, 1, 5, 3},     {2, 2, 4, 4},     {7, 5, 16, 11},   {16, 4, 33, 9},  {33, 9, 67, 20},
      {40, 10, 97, 21}, {67, 13, 67, 13}, {67, 13, 30, 7},  {130, 70, 64, 66}, {64, 66, 130, 70},
      {9, 3, 70, 5},    {100, 4, 129, 4}, {5, 70, 257, 3},
  };
  return resizeTableDigest(f, sizes, 11);
}

// Exact halvings and doublings (the centre-pair means and the fixed
// quarter phases), each axis alone too, and an even reduction by 4 and 6.
uint64_t exactFactorDigest() {
  const int32_t sizes[][4] = {
      {2, 2, 1, 1},     {64, 48, 32, 24},  {134, 10, 67, 5}, {130, 70, 65, 35}, {17, 6, 17, 3},  {34, 7, 17, 7},
      {128, 64, 32, 16}, {96, 36, 16, 6}, {1, 1, 2, 2},     {8, 4, 16, 8},     {9, 3, 18, 6},   {33, 5, 66, 10},
      {67, 4, 134, 8},  {130, 3, 260, 6}, {33, 5, 66, 5},   {33, 6, 66, 3},    {33, 5, 40, 10}, {65, 5, 130, 10},
  };
  return resizeTableDigest(KEL_COM_PF_UINT8, sizes, 41);
}

// Every width from 1 to 67 halved and doubled, rows too: each vector
// length's body and tail.
uint64_t exactFactorWidthsDigest() {
  int32_t sizes[2 * 67][4];
  for (int32_t w = 1, i = 0; w <= 67; ++w) {
    const int32_t doubling[4] = {w, 3, 2 * w, 6}, halving[4] = {2 * w, 6, w, 3};
    for (const int32_t* s : {doubling, halving}) std::copy(s, s + 4, sizes[i++]);
  }
  return resizeTableDigest(KEL_COM_PF_UINT8, sizes, 61);
}

uint64_t colourDigest(kel_com_PixelFormat f) {
  kel_test::Fnv h;
  uint32_t seed = 21;
  for (int32_t w : kWidths) {
    for (int32_t hgt : {1, 2, 5}) {
      Img a(w, hgt, f), b(w, hgt, f), dst(w, hgt, KEL_COM_PF_UINT8);
      a.random(seed++);
      b.random(seed++);
      dst.random(seed++);
      // Some rows alike: small differences beside saturated ones.
      for (int32_t x = 0; x < w; x += 3) b.at(0, x, 0) = static_cast<uint8_t>(a.at(0, x, 0) + 1);
      const kel_vc_ColourDifferenceExtra extra = {0, 0};
      const kel_com_Status st = kel_vc_ImageOps_colourDifference(nullptr, dst.get(), a.get(), b.get(), &extra);
      addImage(h, dst, st);
    }
  }
  return h.h;
}

kel_vc_CornerQuad quad(int32_t tl, int32_t tr, int32_t bl, int32_t br) { return {{tl, tr, bl, br}}; }

uint64_t cellBlendDigest() {
  kel_test::Fnv h;
  uint32_t seed = 31;
  const int32_t cellWidths[] = {1, 2, 3, 7, 8, 9, 10, 15, 16, 17, 24, 31, 33, 63, 64, 65, 67, 140};
  for (int32_t w : cellWidths) {
    for (int variant = 0; variant < 3; ++variant) {
      const int32_t cw = w + 8, ch = 12;
      Img canvas(cw, ch, KEL_COM_PF_YUV420_SEMIPLANAR), src(w + 20, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
      Img weights(9, 7, KEL_COM_PF_UINT8);
      canvas.random(seed++);
      src.random(seed++);
      weights.random(seed++);
      // Holes in the canvas (luma 0) and in the source (sampled luma 0).
      std::mt19937 g(seed++);
      canvas.each(0, [&](uint8_t& v, int32_t, int32_t) {
        if (g() % 5 == 0) v = 0;
      });
      src.each(0, [&](uint8_t& v, int32_t, int32_t) {
        if (g() % 11 == 0) v = 0;
      });
      if (variant == 2) canvas.fill(0, 0);  // empty canvas: weight 128 everywhere
      const int32_t W = w << 12;
      // Variant 1 reaches past the source's right and bottom edges.
      const int32_t sx0 = variant == 1 ? (8 << 12) + 700 : 1500, sy0 = variant == 1 ? (9 << 12) : 2100;
      const kel_vc_CornerQuad sx = quad(sx0, sx0 + W + 3000, sx0 + 900, sx0 + W + 2500);
      const kel_vc_CornerQuad sy = quad(sy0, sy0 + 1200, sy0 + (9 << 12), sy0 + (9 << 12) + 1700);
      const kel_vc_CornerQuad mx = quad(300, 7 << 12, 900, (7 << 12) + 333);
      const kel_vc_CornerQuad my = quad(100, 600, 5 << 12, (5 << 12) + 200);
      const kel_com_Status st = kel_vc_ImageOps_warpMeshCellBlend(canvas.get(), 2, 2, w, 9, src.get(), &sx, &sy,
                                                                  weights.get(), &mx, &my, 0);
      addImage(h, canvas, st);
    }
  }
  return h.h;
}

uint64_t warpDigest(kel_com_PixelFormat f) {
  const double transforms[][9] = {
      {1, 0, 2.3, 0, 1, 1.7, 0, 0, 1},                        // level rows: rounded runs
      {1.002, 0.003, -2.5, -0.003, 1.001, 1.75, 1e-7, 0, 1},  // falling rows
      {0.999, -0.004, 1.5, 0.004, 1.0, -0.5, 0, 0, 1},        // rising rows
      {1.6, 0.05, -3, -0.02, 1.4, 2, 0, 0, 1},                // wide steps
      {-0.9, 0.01, 120, 0.0, 0.95, 1, 0, 0, 1},               // falling columns
      {0.7, 0.01, 9, 0.0, 0.72, 3, 0, 0, 1},                  // narrow steps
      {1.01, 0.02, -20, 0.01, 0.98, -4, 2e-4, 1e-4, 1},       // perspective past the borders
      {1, 0, 0, 0, 1, 0, 0, 0, 1},                            // identity
      {1, 0, -0.5, 0, 1, 0.25, 0, 0, 1},                      // half-pixel shift
  };
  const int sizes[][2] = {{9, 4}, {67, 10}, {130, 9}, {333, 12}, {600, 20}};
  kel_test::Fnv h;
  uint32_t seed = 41;
  for (const auto& sz : sizes) {
    for (const auto& m : transforms) {
      Img dst(sz[0], sz[1], f), src(sz[0] + 5, sz[1] + 3, f);
      dst.random(seed++);
      src.random(seed++);
      kel_vc_Mat3 t;
      for (int i = 0; i < 9; ++i) t.m[i] = m[i];
      const kel_com_Status st = kel_vc_ImageOps_warpHomography(nullptr, nullptr, dst.get(), src.get(), &t);
      addImage(h, dst, st);
    }
  }
  return h.h;
}

TEST(ImageOpsGolden, SameBytesAsTheScalarRowsGave) {
  const std::map<std::string, uint64_t> before = {
      {"cell blend", 0x11145786c4eb5b7eull},
      {"colour difference nv12", 0x0755dff00b41ecb1ull},
      {"colour difference nv21", 0xa34f9a46566fff52ull},
      {"lift zero", 0x987aa8bdc33bbe98ull},
      {"resize uint8", 0x838401a6b6f2490bull},
      {"resize uint8 exact factor widths", 0x4396cd8037edc6cdull},
      {"resize uint8 exact factors", 0xa33d0a8e530b9b62ull},
      {"resize uint88", 0x87d058cbf06bd7f8ull},
      {"warp grey", 0x6332df473aff7a47ull},
      {"warp nv12", 0x9013a97330907f22ull},
  };
  kel_test::forEachSimdTarget([&] {
    std::map<std::string, uint64_t> got;
    got["lift zero"] = liftDigest();
    got["resize uint8"] = resizeDigest(KEL_COM_PF_UINT8);
    got["resize uint88"] = resizeDigest(KEL_COM_PF_UINT88);
    got["resize uint8 exact factors"] = exactFactorDigest();
    got["resize uint8 exact factor widths"] = exactFactorWidthsDigest();
    got["colour difference nv12"] = colourDigest(KEL_COM_PF_YUV420_SEMIPLANAR);
    got["colour difference nv21"] = colourDigest(KEL_COM_PF_YVU420_SEMIPLANAR);
    got["cell blend"] = cellBlendDigest();
    got["warp grey"] = warpDigest(KEL_COM_PF_UINT8);
    got["warp nv12"] = warpDigest(KEL_COM_PF_YUV420_SEMIPLANAR);
    kel_test::expectDigests(got, before);
  });
}

}  // namespace
