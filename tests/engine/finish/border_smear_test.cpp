// kel-test-labels: threads
// The smear border fill: the valid band found from the luma means, the
// smear of each empty row (a circular rounded mean over a window that grows
// with the distance from the band), the two box blurs against brute-force
// window models, many workers against the serial run, and refusals that
// leave the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/finish/border_fill.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;
constexpr kel_com_PixelFormat kNV21 = KEL_COM_PF_YVU420_SEMIPLANAR;

std::vector<uint8_t> Bytes(const Img& m) {
  std::vector<uint8_t> v = rtest::Luma(m);
  const std::vector<uint8_t> c = rtest::Chroma(m);
  v.insert(v.end(), c.begin(), c.end());
  return v;
}

// Random content in rows [y0, y1) (chroma of the rows' pairs too), empty
// (luma 0, chroma 128) elsewhere.
void Band(const Img& m, int y0, int y1, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(20, 235);
  for (int y = 0; y < m.img.height; ++y)
    for (int x = 0; x < m.img.width; ++x) m.at(x, y) = (y >= y0 && y < y1) ? static_cast<uint8_t>(d(rng)) : 0;
  for (int y = 0; y < m.chromaRows(); ++y)
    for (int x = 0; x < m.img.width; ++x)
      m.row(1, y)[x] = (2 * y + 1 >= y0 && 2 * y < y1) ? static_cast<uint8_t>(d(rng)) : 128;
}

TEST(FindValidRows, BandFromTheEvenRowMeans) {
  struct Case {
    const char* name;
    int W, H, y0, y1;  // content rows
    int wantY0, wantY1;
  };
  const Case cases[] = {
      // No content at all: nothing to fill on either side.
      {"empty", 64, 40, 0, 0, -1, 41},
      {"band inside", 64, 40, 8, 30, 8, 30},
      // Only even rows are looked at: an odd first row is found one later.
      {"odd first row", 64, 40, 7, 30, 8, 30},
      // Content down to row H - 2 of an odd height: y1 = H - 1.
      {"down to the second last row", 64, 41, 6, 40, 6, 40},
      // Content reaching the last row: no lower edge.
      {"down to the last row", 64, 40, 6, 40, 6, 41},
      {"from the first row", 64, 40, 0, 22, 0, 22},
  };
  for (const Case& k : cases) {
    Img m(k.W, k.H, kNV21);
    Band(m, k.y0, k.y1, 1);
    kel_com_Rect r = {9, 9, 9, 9};
    EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_findValidRows(rtest::Ctx(), &r, &m.img)) << k.name;
    EXPECT_EQ(0, r.x0) << k.name;
    EXPECT_EQ(k.W, r.x1) << k.name;
    EXPECT_EQ(k.wantY0, r.y0) << k.name;
    EXPECT_EQ(k.wantY1, r.y1) << k.name;
  }
  // The mean truncates: a row summing to less than its width counts as empty.
  Img faint(64, 20, kNV21);
  Band(faint, 0, 0, 1);
  for (int y = 4; y < 20; ++y) faint.at(3, y) = 63;
  faint.at(5, 10) = 1;  // row 10 sums to 64: mean 1
  kel_com_Rect r;
  kel_vc_Finish_findValidRows(rtest::Ctx(), &r, &faint.img);
  EXPECT_EQ(10, r.y0);
  EXPECT_EQ(12, r.y1);
  // No columns: no mean to take, no content, no division by zero.
  kel_com_Image empty;
  kel_com_Image_init(&empty, rtest::Ctx());
  empty.height = 8;
  kel_vc_Finish_findValidRows(rtest::Ctx(), &r, &empty);
  EXPECT_EQ(-1, r.y0);
  EXPECT_EQ(9, r.y1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_findValidRows(rtest::Ctx(), nullptr, &faint.img));
}

// The smear of one row by brute force: the rounded mean of h circular
// samples (pairs) starting h / 2 (h / 4 pairs) before each one.
struct SmearModel {
  static int Window(double x, int W, int least) { return std::max(static_cast<int>(x * W), least); }
  static uint8_t Luma(const uint8_t* edge, int W, int h, int i) {
    const int l = h >> 1;
    int sum = 0;
    for (int k = 0; k < h; ++k) sum += edge[((i - l + k) % W + W) % W];
    return static_cast<uint8_t>((sum + l) / h);
  }
  static uint8_t Chroma(const uint8_t* edge, int W, int hc, int i, int b) {
    const int pairs = W / 2, m = hc >> 2, o = hc >> 1;
    int sum = 0;
    for (int k = 0; k < o; ++k) sum += edge[2 * ((((i / 2) - m + k) % pairs + pairs) % pairs) + b];
    return static_cast<uint8_t>((sum + m) / o);
  }
};

TEST(SmearRow, WindowsGrowFromAnEdgeCopyToTheRowMean) {
  const int W = 96, H = 64;
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "upper band" : "lower band");
    Img m(W, H, kNV21);
    const kel_com_Rect band = side == 0 ? kel_com_Rect{0, 22, W, H} : kel_com_Rect{0, 0, W, 40};
    Band(m, band.y0, band.y1, 7);
    const int e = side == 0 ? band.y0 : band.y1 - 1, ce = side == 0 ? band.y0 / 2 : (band.y1 - 2) / 2;
    const std::vector<uint8_t> edge(m.row(0, e), m.row(0, e) + W), chroma(m.row(1, ce), m.row(1, ce) + W);
    std::vector<int32_t> S(3 * W + 1), C(3 * W + 2);
    kel_com_Image ring;
    kel_com_Image_init(&ring, rtest::Ctx());
    const int first = side == 0 ? 0 : band.y1, end = side == 0 ? band.y0 : H;
    kel_vc_BorderSmearJob job = {&m.img, band, S.data(), C.data(), &ring, first, end, side};
    kel_vc_BorderFill_prepareSums(&job, e, ce);
    for (int f = first; f < end; ++f) ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_smearRow(&job, f - first));

    const int n = end - first;
    int lumaMean = 0;
    for (int v : edge) lumaMean += v;
    lumaMean = (lumaMean + W / 2) / W;
    for (int f = first; f < end; ++f) {
      const int t = side == 0 ? band.y0 - f : f - band.y1;
      const double x = std::min(2.0 * t / (n - 1), 1.0);
      const int h = SmearModel::Window(x, W, 1), hc = SmearModel::Window(x, W, 3);
      for (int i = 0; i < W; ++i) {
        ASSERT_EQ(SmearModel::Luma(edge.data(), W, h, i), m.at(i, f)) << "row " << f << " column " << i;
        if (f % 2 != 0) continue;
        for (int b = 0; b < 2; ++b) {
          ASSERT_EQ(SmearModel::Chroma(chroma.data(), W, hc, i, b), m.c(i / 2, f / 2, b))
              << "row " << f << " pair " << i / 2;
        }
      }
      // From half the band's height on every pixel is the row's mean; the
      // row next to the lower band is the edge row itself.
      if (2 * t >= n - 1) {
        for (int i = 0; i < W; ++i) ASSERT_EQ(lumaMean, m.at(i, f)) << "row " << f;
      }
      if (t == 0) {
        EXPECT_TRUE(std::equal(edge.begin(), edge.end(), m.row(0, f)));
        EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), m.row(1, f / 2)));
      }
    }
    kel_com_Image_destroy(&ring);
  }
}

TEST(BorderBlur, ColumnsAndRowsEqualWindowSumModels) {
  // Vertical: 31 rows clamped to the image, 1057 / 32768 per sum. Bands at
  // the top and bottom of images shorter and taller than the window; widths
  // that leave the last stripes short or empty.
  struct Case {
    int W, H, first, end;
  };
  const Case cases[] = {{130, 90, 0, 20}, {130, 90, 70, 90}, {50, 24, 0, 24}, {50, 24, 10, 24}, {8, 40, 5, 33}};
  for (const Case& k : cases) {
    Img m(k.W, k.H, kNV21);
    rtest::FillRandom(m, 0, k.W, k.H, 3);
    const std::vector<uint8_t> before = rtest::Luma(m);
    std::vector<int32_t> acc(3 * k.W + 1);
    Img ring(k.W, 64, KEL_COM_PF_UINT8);
    kel_vc_BorderSmearJob job = {&m.img, {0, 0, k.W, k.H}, acc.data(), nullptr, &ring.img, k.first, k.end, 0};
    for (int a = 0; a < 8; ++a) ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_blurColumns(&job, a, nullptr));
    for (int y = 0; y < k.H; ++y)
      for (int x = 0; x < k.W; ++x) {
        int want = before[y * k.W + x];
        if (y >= k.first && y < k.end) {
          int sum = 0;
          for (int d = -15; d <= 15; ++d) sum += before[std::min(std::max(y + d, 0), k.H - 1) * k.W + x];
          want = (sum * 1057 + 0x4000) >> 15;
        }
        ASSERT_EQ(want, m.at(x, y)) << k.W << "x" << k.H << " band " << k.first << ".." << k.end << " at " << x
                                    << "," << y;
      }
  }

  // Horizontal: 63 circular luma samples at 520 / 32768, 31 circular pairs
  // per channel at 1057 / 32768 on even rows; widths below the window wrap
  // more than once.
  for (int W : {20, 200}) {
    const int H = 6;
    Img m(W, H, kNV21);
    rtest::FillRandom(m, 0, W, H, 11);
    rtest::FillRandom(m, 1, W, H / 2, 12);
    const std::vector<uint8_t> luma = rtest::Luma(m), chroma = rtest::Chroma(m);
    std::vector<uint8_t> scratch(2 * W * 2);
    kel_vc_BorderBlurJob job = {&m.img, &m.img, 2, scratch.data(), 2, 31};
    for (int a = 0; a < 3; ++a) ASSERT_EQ(KEL_COM_OK, kel_vc_BorderFill_blurRow(&job, a, nullptr));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int want = luma[y * W + x];
        if (y >= 2 && y < 5) {
          int sum = 0;
          for (int d = -31; d <= 31; ++d) sum += luma[y * W + ((x + d) % W + W) % W];
          want = (sum * 520 + 0x4000) >> 15;
        }
        ASSERT_EQ(want, m.at(x, y)) << "width " << W << " at " << x << "," << y;
      }
    const int pairs = W / 2;
    for (int y = 0; y < H / 2; ++y)
      for (int p = 0; p < pairs; ++p)
        for (int b = 0; b < 2; ++b) {
          int want = chroma[y * W + 2 * p + b];
          if (y == 1 || y == 2) {  // luma rows 2 and 4
            int sum = 0;
            for (int d = -15; d <= 15; ++d) sum += chroma[y * W + 2 * (((p + d) % pairs + pairs) % pairs) + b];
            want = (sum * 1057 + 0x4000) >> 15;
          }
          ASSERT_EQ(want, m.c(p, y, b)) << "width " << W << " pair " << p << " chroma row " << y;
        }
  }
}

TEST(FillBordersSmear, SixteenWorkersEqualTheSerialRun) {
  // Worker positions up to 15 each take their own luma and chroma scratch
  // rows; a shared or missing row shows as a difference (or, under the
  // address sanitizer, as an overrun).
  const int W = 320, H = 240;
  Img serial(W, H, kNV21), threaded(W, H, kNV21);
  Band(serial, 50, 170, 5);
  Band(threaded, 50, 170, 5);
  const std::vector<uint8_t> original = Bytes(serial);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), nullptr, &serial.img));
  rtest::Sched sched = rtest::MakeScheduler(16);
  ASSERT_EQ(16, kel_com_TaskScheduler_getThreadCount(sched.get()));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_fillBordersSmear(nullptr, sched.get(), rtest::Ctx(), nullptr, &threaded.img));
  EXPECT_TRUE(Bytes(serial) == Bytes(threaded));

  // Every empty row was filled; the band itself is only read.
  for (int y = 0; y < H; ++y) {
    int painted = 0;
    for (int x = 0; x < W; ++x) painted += serial.at(x, y) != 0;
    ASSERT_EQ(W, painted) << "row " << y;
  }
  for (int y = 50; y < 170; ++y)
    ASSERT_TRUE(std::equal(serial.row(0, y), serial.row(0, y) + W, original.begin() + y * W)) << "row " << y;
  // The given band gives the same result as the band found.
  Img given(W, H, kNV21);
  Band(given, 50, 170, 5);
  const kel_com_Rect rows = {0, 50, W, 170};
  ASSERT_EQ(KEL_COM_OK, kel_vc_Finish_fillBordersSmear(nullptr, sched.get(), rtest::Ctx(), &rows, &given.img));
  EXPECT_TRUE(Bytes(serial) == Bytes(given));
}

TEST(FillBordersSmear, RefusalsAndShortagesLeaveTheImageAsItWas) {
  const int W = 64, H = 48;
  Img m(W, H, kNV21);
  Band(m, 10, 30, 9);
  const std::vector<uint8_t> before = Bytes(m);
  struct Case {
    const char* name;
    kel_com_Rect rows;
    kel_com_Status want;
  };
  const Case cases[] = {
      {"columns past the row", {0, 10, W + 2, 30}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative column end", {0, 10, -4, 30}, KEL_COM_ERROR_BAD_ARGUMENT},
      {"upper edge row below the image", {0, H, W, H + 1}, KEL_COM_ERROR_BAD_ARGUMENT},
      // An image with no content has nothing to fill: no change.
      {"no content", {0, -1, W, H + 1}, KEL_COM_OK},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.want, kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), &k.rows, &m.img)) << k.name;
    ASSERT_TRUE(before == Bytes(m)) << k.name;
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), nullptr, nullptr));
  Img planar(W, H, KEL_COM_PF_YUV420_PLANAR);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), nullptr, &planar.img));
  Img odd(W - 1, H, kNV21);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), nullptr, &odd.img));

  // Each allocation failing in turn: no memory, nothing written.
  for (int n = 1; n <= 4; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st = kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), nullptr, &m.img);
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "allocation " << n;
    ASSERT_TRUE(before == Bytes(m)) << "allocation " << n;
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_fillBordersSmear(nullptr, nullptr, rtest::Ctx(), nullptr, &m.img));
  EXPECT_FALSE(before == Bytes(m));
}

}  // namespace
