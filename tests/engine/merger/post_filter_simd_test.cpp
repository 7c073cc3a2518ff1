// kel-test-labels: simd
// The table post-filter's luma and chroma rows with their vector groups
// against the same rows taken pixel by pixel, on every instruction set this
// machine runs: planes of exact-size rows at odd addresses with guard bytes
// after them, luma widths from 1 to 67 pixels past an interior of none
// (every form of the centre estimate, whole and part groups), chroma widths 1
// to 90 with neighbours past either end, on edge and interior rows, with
// centre weights, thresholds, blend bases and patterns at both ends of their
// ranges over maps from 0 to 255. The source, the guide and the map are only
// read.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "engine/merger/post_filter.h"
#include "engine/merger/post_filter_vec.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedRows;

class PostFilterSimd : public kel_test::SimdCtxTest {};
KEL_SIMD_TARGET_SUITE(PostFilterSimd);

struct Pass {
  int32_t radius, samples, weight, threshold, blendBase;
};
// The working pass, the largest sums (224 x 255 plus 28 samples), the
// smallest weight accepting nothing, and one between.
constexpr Pass kPasses[] = {{7, 16, 16, 4, 32}, {21, 24, 224, 255, -20}, {0, 0, 2, 0, 300}, {5, 8, 33, 17, 128}};

// Bytes around 120 within `spread`, so that thresholds go both ways; a
// spread of 0 makes them all 255, the largest sums the lanes hold.
void narrow(std::mt19937& rng, GuardedRows& g, int spread) {
  for (size_t i = 0; i < g.bytes(); ++i)
    g.data()[i] = spread == 0 ? 255 : static_cast<uint8_t>(120 + static_cast<int>(rng() % (2 * spread + 1)) - spread);
}
void levels(std::mt19937& rng, GuardedRows& g, int kind) {
  for (size_t i = 0; i < g.bytes(); ++i) {
    const uint32_t r = rng();
    g.data()[i] = static_cast<uint8_t>(kind == 0 ? r % 24 : (kind == 1 ? r : (r % 3 == 0 ? 0 : 255)));
  }
}

// A source plane, a map for it and a pattern placed for `pass`.
struct Rows {
  kel_vc_SamplePattern pattern;
  kel_com_Image map;
  Rows(kel_com_MemCtx* ctx, const Pass& pass) {
    kel_vc_SamplePattern_init(&pattern, ctx);
    EXPECT_EQ(KEL_COM_OK, kel_vc_SamplePattern_reset(&pattern, 1));
    kel_vc_SamplePattern_place(&pattern, pass.radius, pass.samples);
    kel_com_Image_init(&map, ctx);
  }
  ~Rows() {
    kel_vc_SamplePattern_destroy(&pattern);
    kel_com_Image_destroy(&map);
  }
  kel_vc_merger::PostRowJob job(const Pass& pass, GuardedRows& mapRows, int32_t mapW, int32_t mapH) {
    kel_com_Image_destroy(&map);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&map, mapW, mapH, mapRows.data(), KEL_COM_PF_UINT8));
    EXPECT_EQ(mapRows.stride(), map.stride[0]);
    kel_vc_merger::PostRowJob j = {};
    j.map = &map, j.pattern = pattern.offsets + 5, j.samples = pass.samples;
    j.threshold = pass.threshold, j.weight = pass.weight, j.blendBase = pass.blendBase;
    return j;
  }
};

// Runs `rowFn` over `rows` into a fresh destination and returns its bytes
// (guard included).
template <class Fn>
std::vector<uint8_t> filtered(kel_vc_merger::PostRowJob j, int32_t h, int32_t bytesPerRow,
                              const std::vector<int32_t>& rows, Fn&& rowFn) {
  GuardedRows dst(h, bytesPerRow, 0xA5, 3);
  j.dst = {dst.data(), dst.stride(), j.src.w, h};
  for (int32_t y : rows) EXPECT_EQ(KEL_COM_OK, rowFn(&j, y));
  EXPECT_TRUE(dst.guardIntact());
  return dst.all();
}

TEST_P(PostFilterSimd, LumaRowsMatchTheirPixelForm) {
  std::mt19937 rng(21);
  for (const Pass& pass : kPasses) {
    Rows r(&ctx_, pass);
    for (int32_t W = 1; W <= 64 + 67 + 8; ++W) {
      const int32_t H = W % 5 == 0 ? 9 : 70;
      GuardedRows src(H, W), map(((H - 1) >> 3) + 1, ((W - 1) >> 3) + 1);
      narrow(rng, src, W % 7 == 0 ? 0 : (W % 3 == 0 ? 127 : 8));
      levels(rng, map, W % 3);
      const std::vector<uint8_t> srcBefore = src.all(), mapBefore = map.all();
      kel_vc_merger::PostRowJob j = r.job(pass, map, ((W - 1) >> 3) + 1, ((H - 1) >> 3) + 1);
      j.src = {src.data(), src.stride(), W, H};
      const std::vector<int32_t> rows = H < 64 ? std::vector<int32_t>{0, 4, H - 1}
                                               : std::vector<int32_t>{0, 3, 31, 32, 33, 37, H - 33, H - 32, H - 1};
      const auto vec = filtered(j, H, W, rows, [](kel_vc_merger::PostRowJob* job, int32_t y) {
        return kel_vc_PostFilter_lumaRow(job, y, nullptr);
      });
      const auto ref = filtered(j, H, W, rows, kel_vc_merger::postLumaRowScalar);
      ASSERT_TRUE(vec == ref) << "width " << W << " weight " << pass.weight;
      ASSERT_TRUE(srcBefore == src.all() && mapBefore == map.all());
    }
  }
}

TEST_P(PostFilterSimd, ChromaRowsMatchTheirPixelForm) {
  std::mt19937 rng(22);
  for (const Pass& pass : kPasses) {
    Rows r(&ctx_, pass);
    for (int32_t w = 1; w <= 90; ++w) {
      const int32_t h = 6 + w % 7;
      GuardedRows src(h, 2 * w), guide(h, w), map(((2 * h - 1) >> 3) + 1, ((2 * w - 1) >> 3) + 1);
      narrow(rng, src, w % 7 == 0 ? 0 : (w % 3 == 0 ? 127 : 6));
      narrow(rng, guide, w % 4 == 0 ? 127 : 10);
      levels(rng, map, w % 3);
      const std::vector<uint8_t> before = src.all(), guideBefore = guide.all();
      kel_vc_merger::PostRowJob j = r.job(pass, map, ((2 * w - 1) >> 3) + 1, ((2 * h - 1) >> 3) + 1);
      j.src = {src.data(), src.stride(), w, h};
      j.guide = {guide.data(), guide.stride(), w, h};
      std::vector<int32_t> rows(h);
      for (int32_t y = 0; y < h; ++y) rows[y] = y;
      const auto vec = filtered(j, h, 2 * w, rows, [](kel_vc_merger::PostRowJob* job, int32_t y) {
        return kel_vc_PostFilter_chromaRow(job, y, nullptr);
      });
      const auto ref = filtered(j, h, 2 * w, rows, kel_vc_merger::postChromaRowScalar);
      ASSERT_TRUE(vec == ref) << "width " << w << " weight " << pass.weight;
      ASSERT_TRUE(before == src.all() && guideBefore == guide.all());
    }
  }
}

// The guide: the rounded mean of each 2 x 2 block, the last column and row
// repeated where the plane's size is odd.
TEST_P(PostFilterSimd, GuideRowsAreBlockMeans) {
  std::mt19937 rng(23);
  for (int32_t W = 1; W <= 67; ++W) {
    const int32_t H = 1 + W % 5, w = (W + 1) / 2, h = (H + 1) / 2;
    GuardedRows src(H, W), guide(h, w);
    kel_test::randomBytes(rng, src.data(), src.bytes());
    kel_vc_merger::PostRowJob j = {};
    j.src = {src.data(), src.stride(), W, H}, j.dst = {guide.data(), guide.stride(), w, h};
    for (int32_t y = 0; y < h; ++y) ASSERT_EQ(KEL_COM_OK, kel_vc_PostFilter_guideRow(&j, y, nullptr));
    ASSERT_TRUE(guide.guardIntact());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t sum = 2;
        for (int32_t k = 0; k < 4; ++k) sum += j.src.at(2 * x + (k & 1), 2 * y + (k >> 1));
        ASSERT_EQ(sum >> 2, guide.row(y)[x]) << W << "x" << H << " at " << x << ", " << y;
      }
  }
}

}  // namespace
