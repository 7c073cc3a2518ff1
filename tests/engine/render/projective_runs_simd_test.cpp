// kel-test-labels: simd
// The projective warp's span samplers with their rounded runs in vector
// lanes, on every instruction set this machine runs, against the run and
// kernel formulas written out here: spans of 1 to 67 luma samples and of 1 to
// 67 chroma pairs inside planes at odd addresses, rows exactly their width
// apart with guard bytes after the last, from walks that take runs (level
// and slightly falling rows, narrow and wide steps) and the single-sample
// forms (rising rows, falling columns, steps past a run's window), and groups
// the vector lanes hand back to the scalar group: luma ones whose 32-bit
// words would pass the row's end, chroma runs whose last pair lies past the
// 16-byte window.
#include <stdint.h>

#include <random>
#include <vector>

#include "engine/render/projective_warp.h"
#include "tests/support/simd_testing.h"

namespace {

class ProjectiveRunsSimd : public kel_test::SimdTargetTest {};
KEL_SIMD_TARGET_SUITE(ProjectiveRunsSimd);

struct Walk {
  int32_t x, y, dx, dy;
};

// Byte c of the sample at column `col`, row `row` of an interleaved plane.
struct Plane {
  const uint8_t* p;
  int32_t stride, channels;
  int32_t at(int64_t col, int64_t row, int32_t c) const { return p[row * stride + col * channels + c]; }
};

int32_t bilinear7(const Plane& s, int32_t x, int32_t y, int32_t c) {
  const int32_t fx = (x >> 8) & 127, fy = (y >> 8) & 127, X = x >> 15, Y = y >> 15;
  const int32_t top = (128 - fx) * s.at(X, Y, c) + fx * s.at(X + 1, Y, c);
  const int32_t bottom = (128 - fx) * s.at(X, Y + 1, c) + fx * s.at(X + 1, Y + 1, c);
  return (fy * bottom + (128 - fy) * top + 8192) >> 14;
}

int32_t bilinear15(const Plane& s, int32_t x, int32_t y, int32_t c) {
  const int32_t fx = x & 0x7fff, fy = y & 0x7fff, X = x >> 15, Y = y >> 15;
  const int32_t top = ((32768 - fx) * s.at(X, Y, c) + fx * s.at(X + 1, Y, c)) >> 10;
  const int32_t bottom = ((32768 - fx) * s.at(X, Y + 1, c) + fx * s.at(X + 1, Y + 1, c)) >> 10;
  return (top * (32768 - fy) + fy * bottom) >> 20;
}

// Sample k of the rounded run from (x, y): both rows interpolated and
// truncated, then blended and rounded.
int32_t runSample(const Plane& s, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t k, int32_t c) {
  const int32_t q = ((k * dx + 128) >> 8) + (((x & 0x7fff) + 128) >> 8);
  const int32_t wy = ((k * dy + 128) >> 8) + (((y & 0x7fff) + 128) >> 8);
  const int32_t o = (x >> 15) + (q >> 7), w = q & 127, Y = y >> 15;
  const int32_t t = (w * s.at(o + 1, Y, c) + (128 - w) * s.at(o, Y, c)) >> 7;
  const int32_t b = (w * s.at(o + 1, Y + 1, c) + (128 - w) * s.at(o, Y + 1, c)) >> 7;
  return (wy * b + (128 - wy) * t + 64) >> 7;
}

bool runFits(int32_t y, int32_t dx, int32_t dy, int32_t count, int64_t window) {
  const int64_t sx = static_cast<int64_t>(count) * dx;
  return sx >= 0 && sx < window && dy >= 0 && (y & 0x7fff) + static_cast<int64_t>(count) * dy < 32768;
}

const Walk kWalks[] = {
    {(3 << 15) | 0x1234, (1 << 15) | 0x0800, 0x8000 + 77, 0},     // level, a little over 1:1
    {(2 << 15) | 0x4000, (1 << 15) | 0x7000, 0x8000 - 300, 40},   // falling slowly: runs end at the row
    {(5 << 15), (3 << 15) | 0x100, 0x8000 + 333, -97},            // rising: single samples
    {(9 << 15) | 0x2345, (2 << 15), 0x6000 + 11, 700},            // falling fast: single samples
    {(1 << 15), (1 << 15), 0x4000 + 5, 3},                        // narrow steps
    {(1 << 15) | 0x10, (1 << 15) | 0x10, 0xE000 - 1, 0},          // just inside a run's window
    {(1 << 15) | 0x10, (1 << 15) | 0x10, 0xE000, 0},              // just past it
    {(70 << 15), (1 << 15), -0x6000, 5},                          // falling columns
    {(2 << 15) | 0x7fff, (2 << 15) | 0x7f80, 0x7fff, 1},          // fractions at their top
    {(1 << 15) | 0x300, (1 << 15), 0x20000, 0},                   // 4 pixels, 2 pairs a step
    {(1 << 15) | 0x1234, (1 << 15) | 0x2345, 0x20000, 2},         // just past a chroma run's window
    {(1 << 15) | 0x1234, (1 << 15) | 0x2345, 0x20000 - 2, 2},     // just inside it
    // Groups the lanes cannot read, done by the scalar group: the luma ones
    // end at column 187 of the luma plane's 190.
    {(179 << 15) | 0x4000, (1 << 15) | 0x800, 0x4000, 0},         // luma run whose words pass the row's end
    {(175 << 15) | 0x4000, (3 << 15) | 0x100, 0x4000, -97},       // luma singles there (the third group)
    {(1 << 15) | 0x7fc0, (1 << 15) | 0x2345, 0x20000 - 2, 2},     // chroma runs whose last taps leave the window
};

TEST_P(ProjectiveRunsSimd, LumaSpansAreRunsAndSevenBitSamples) {
  std::mt19937 rng(8);
  const int32_t W = 190, H = 6;
  kel_test::GuardedPlane plane(W, H);
  kel_test::randomBytes(rng, plane.rows.data(), plane.rows.bytes());
  const Plane s = {plane.rows.data(), W, 1};
  for (const Walk& wk : kWalks) {
    for (int32_t n = 1; n <= 67; ++n) {
      // The tested path: a span whose every kernel lies inside.
      const int64_t ex = wk.x + static_cast<int64_t>(n) * wk.dx, ey = wk.y + static_cast<int64_t>(n) * wk.dy;
      if ((ex >> 15) > W - 3 || (ey >> 15) > H - 2) continue;
      std::vector<uint8_t> out(static_cast<size_t>(n) + 8, 0xA5);
      kel_vc_RowSampler_lumaSpanFast(out.data(), n, &plane.img, wk.x, wk.y, wk.dx, wk.dy);
      int32_t x = wk.x, y = wk.y;
      // Groups of 8 up to n rounded down to 8, each a run or 8 single
      // samples; the rest single samples.
      for (int32_t i = 0; i < n;) {
        const bool group = i < (n & ~7);
        const bool run = group && runFits(y, wk.dx, wk.dy, 8, 0x70000);
        for (int32_t k = 0; k < (group ? 8 : 1); ++k)
          ASSERT_EQ(out[i + k], run ? runSample(s, x, y, wk.dx, wk.dy, k, 0)
                                    : bilinear7(s, x + k * wk.dx, y + k * wk.dy, 0))
              << "walk " << wk.dx << " n " << n << " i " << i + k;
        const int32_t step = group ? 8 : 1;
        x += step * wk.dx, y += step * wk.dy, i += step;
      }
      ASSERT_EQ(out[n], 0xA5) << "written past the span";
    }
  }
  EXPECT_TRUE(plane.rows.guardIntact());
}

TEST_P(ProjectiveRunsSimd, ChromaSpansAreRunsOfFourPairsAndFifteenBitPairs) {
  std::mt19937 rng(9);
  const int32_t W = 150, H = 6;  // pairs, rows
  kel_test::GuardedRows rows(H, 2 * W);
  kel_test::randomBytes(rng, rows.data(), rows.bytes());
  kel_com_Image img;
  kel_com_Image_init(&img, nullptr);
  kel_com_ImagePlanes planes = {};
  planes.one.plane[0] = rows.data(), planes.one.stride[0] = 2 * W;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_configure(&img, W, H, &planes, KEL_COM_PF_UINT88));
  const Plane s = {rows.data(), 2 * W, 2};
  for (const Walk& wk : kWalks) {
    // Half the step: the span's conservative end is start + n bytes of steps.
    const int32_t dx = wk.dx / 2, dy = wk.dy;
    for (int32_t pairs = 1; pairs <= 67; ++pairs) {
      const int32_t n = 2 * pairs;
      const int64_t ex = wk.x + static_cast<int64_t>(n) * dx, ey = wk.y + static_cast<int64_t>(n) * dy;
      const bool inside = wk.x >= 0 && wk.y >= 0 && ex >= 0 && ey >= 0 && (wk.x >> 15) <= W - 8 &&
                          (ex >> 15) <= W - 8 && (wk.y >> 15) <= H - 2 && (ey >> 15) <= H - 2;
      if (!inside) continue;  // the tested path: a span lying inside
      std::vector<uint8_t> out(static_cast<size_t>(n) + 8, 0xA5);
      kel_vc_RowSampler_chromaSpan(out.data(), n, &img, wk.x, wk.y, dx, dy);
      int32_t x = wk.x, y = wk.y;
      const int32_t groupPairs = (n & ~15) / 2;
      for (int32_t p = 0; p < pairs;) {
        const bool group = p < groupPairs;
        const bool run = group && runFits(y, dx, dy, 4, 0x40000);
        for (int32_t k = 0; k < (group ? 4 : 1); ++k)
          for (int32_t c = 0; c < 2; ++c)
            ASSERT_EQ(out[2 * (p + k) + c], run ? runSample(s, x, y, dx, dy, k, c)
                                                : bilinear15(s, x + k * dx, y + k * dy, c))
                << "walk " << dx << " pairs " << pairs << " p " << p + k;
        const int32_t step = group ? 4 : 1;
        x += step * dx, y += step * dy, p += step;
      }
      ASSERT_EQ(out[n], 0xA5) << "written past the span";
    }
  }
  EXPECT_TRUE(rows.guardIntact());
  kel_com_Image_destroy(&img);
}

}  // namespace
