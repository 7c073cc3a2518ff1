// kel-test-labels: simd
// The quarter bilateral filter's expansion job with its vector groups
// against its plain form on every instruction set this machine runs: widths
// 1 to 67 and a wide one, heights on and off a group of four, row bands and
// column ranges starting on and off a cell, quarter images that end where
// their heap blocks end, and contents of moderate, huge and subnormal floats,
// in two layouts: accumulators packed at 4-byte (never vector-aligned)
// addresses and the guide packed at an odd address, or accumulators at
// aligned addresses with padded rows and the guide's rows wider than the
// image, as a view into a frame has them; guard bytes follow every last row.
// The accumulators are added to in place, as the filter's levels do. And the
// span the vector groups report, so that a body that leaves every column to
// the plain loop cannot pass as one that matches it.
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/filter/bilateral.h"
#include "common/filter/bilateral_quarter_vec.h"
#include "common/image/image.h"
#include "tests/common/filter/bilateral_quarter_testing.h"
#include "tests/common/filter/guarded_image.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/simd_testing.h"

namespace {

using kel_test::GuardedImage;

class BilateralQuarterSimd : public kel_test::OpsTestOf<kel_test::SimdTargetTest> {};
KEL_SIMD_TARGET_SUITE(BilateralQuarterSimd);

// Where the accumulators and the guide lie: rows padded by so many samples
// past the image's width, starting so many bytes past an aligned address;
// and how many kinds of contents run in it (the padded rows change only
// where samples lie, so moderate floats suffice there).
struct Layout {
  int32_t accPad;
  size_t accSkew;
  int32_t guidePad;
  size_t guideSkew;
  int kinds;
};
constexpr Layout kLayouts[] = {{0, 4, 0, 1, 3}, {3, 0, 5, 1, 1}};

// An accumulator in a layout, every float (padding too) drawn.
struct Accumulator : GuardedImage {
  Accumulator(const Layout& l, int32_t w, int32_t h, int kind, std::mt19937& rng)
      : GuardedImage(KEL_COM_PF_FLOAT, w, h, l.accSkew, l.accPad) {
    float* p = reinterpret_cast<float*>(rows.data());
    for (size_t i = 0; i < rows.bytes() / 4; ++i) p[i] = kel_test::quarterFloat(kind, rng);
  }
};

// A quarter image in a heap block of exactly its size, so that a read past
// its last sample is an overflow the address sanitizer reports.
struct Quarter {
  std::vector<float> px;
  kel_com_Image img;
  Quarter(kel_com_MemCtx* ctx, int32_t w, int32_t h, int kind, std::mt19937& rng) : px(static_cast<size_t>(w) * h) {
    for (float& v : px) v = kel_test::quarterFloat(kind, rng);
    kel_com_Image_init(&img, ctx);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, px.data(), KEL_COM_PF_FLOAT));
  }
  ~Quarter() { kel_com_Image_destroy(&img); }
};

TEST_P(BilateralQuarterSimd, ExpansionMatchesThePlainJob) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.accPad ? "padded rows, aligned accumulators" : "packed rows");
    for (int32_t w : kel_test::simdTestWidths())
      for (int32_t h : {4, 5, 9, 14})
        for (int kind = 0; kind < layout.kinds; ++kind) {
          std::mt19937 rng(static_cast<uint32_t>(w * 4099 + h * 13 + kind + 7 * layout.accPad));
          const int32_t qw = (w + 3) / 4, qh = (h + 3) / 4;
          Accumulator N(layout, w, h, kind, rng), D(layout, w, h, kind, rng);
          Accumulator N0(layout, w, h, kind, rng), D0(layout, w, h, kind, rng);
          memcpy(N0.rows.data(), N.rows.data(), N.rows.bytes());
          memcpy(D0.rows.data(), D.rows.data(), D.rows.bytes());
          Quarter Q1(&ctx_, qw, qh, kind, rng), Q2(&ctx_, qw, qh, kind, rng);
          GuardedImage guide(KEL_COM_PF_UINT8, w, h, layout.guideSkew, layout.guidePad);
          kel_test::randomBytes(rng, guide.rows.data(), guide.rows.bytes());
          const int32_t bands[][2] = {{0, 2}, {h - 2, h}, {2, h - 2}, {1, h}, {0, h}};
          const int32_t cols[][2] = {{0, w}, {3, w}, {2, w - 1}, {6, w - 3}};
          // The filter's hat, and hats that take every pixel or almost none.
          const int32_t halfWidths[] = {42, 42, 256, 1};
          int step = 0;
          for (const auto& b : bands)
            for (const auto& c : cols) {
              if (b[0] >= b[1] || c[0] >= c[1]) continue;
              const uint8_t level = static_cast<uint8_t>(step * 37 % 256);
              kel_com_BilateralQuarterExpand job = {&ops_, &N.img, &D.img, &Q1.img, &Q2.img, &guide.img,
                                                    level, halfWidths[step++ % 4], c[0], b[0], c[1], b[1]};
              EXPECT_EQ(KEL_COM_OK, kel_com_BilateralQuarter_expandJob(&job));
              job.N = &N0.img, job.D = &D0.img;
              EXPECT_EQ(KEL_COM_OK, kel_com_bilateral::expandPlain(&job));
              ASSERT_EQ(N.all(), N0.all()) << "N " << w << "x" << h << " kind " << kind << " rows " << b[0] << ".."
                                           << b[1] << " columns " << c[0] << ".." << c[1];
              ASSERT_EQ(D.all(), D0.all()) << "D " << w << "x" << h << " kind " << kind << " rows " << b[0] << ".."
                                           << b[1] << " columns " << c[0] << ".." << c[1];
            }
          EXPECT_TRUE(N.rows.guardIntact() && D.rows.guardIntact());
        }
  }
}

// The vector groups cover all but less than one vector (at most 16 floats on
// this machine's widest set) of the whole cells they are given, and end on a
// cell.
TEST_P(BilateralQuarterSimd, GroupsReportTheirSpan) {
  std::vector<float> rows(8 * 400, 1.0f), q(4 * 120, 2.0f);
  std::vector<uint8_t> g(4 * 400, 100);
  float* N[4];
  float* D[4];
  const uint8_t* gr[4];
  for (int l = 0; l < 4; ++l) N[l] = &rows[400 * l], D[l] = &rows[400 * (l + 4)], gr[l] = &g[400 * l];
  for (int32_t cells = 1; cells <= 90; ++cells)
    for (int32_t xa : {2, 6, 30}) {
      const int32_t xb = xa + 4 * cells;
      const int32_t end = kel_com_bilateral::bilateralExpandGroup(N, D, gr, &q[0], &q[120], &q[240], &q[360], 100,
                                                                  42, xa, xb);
      EXPECT_EQ(0, (end - xa) % 4) << cells;
      EXPECT_LE(end, xb) << cells;
      EXPECT_GT(end, xb - 16) << cells;
    }
}

}  // namespace
