// kel-test-labels: threads
// The content bounds against an exhaustive search of every rectangle of
// painted blocks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/render/content_bounds.h"
#include "tests/engine/render/render_test_util.h"
#include "tests/support/rect_compare.h"

namespace {

using rtest::Img;
constexpr kel_com_PixelFormat kNV21 = KEL_COM_PF_YVU420_SEMIPLANAR;

kel_com_Rect Bounds(Img& m, kel_com_TaskScheduler* sched = nullptr) {
  kel_com_Rect r = {-1, -1, -1, -1};
  EXPECT_EQ(KEL_COM_OK, kel_vc_Finish_findContentBounds(rtest::Ctx(), sched, &r, &m.img));
  return r;
}

// The largest all-valid rectangle of cells by trying every one; among equal
// areas the one whose bottom row comes first, then the one that ends first
// from the left, then the taller.
kel_com_Rect Exhaustive(const std::vector<std::vector<int>>& cells) {
  const int h = static_cast<int>(cells.size()), w = static_cast<int>(cells[0].size());
  long best = 0;
  kel_com_Rect r = {0, 0, 0, 0};
  for (int y1 = 1; y1 <= h; ++y1)
    for (int x1 = 1; x1 <= w; ++x1)
      for (int y0 = 0; y0 < y1; ++y0)  // taller first
        for (int x0 = x1 - 1; x0 >= 0; --x0) {
          bool ok = true;
          for (int y = y0; y < y1 && ok; ++y)
            for (int x = x0; x < x1 && ok; ++x) ok = cells[y][x] != 0;
          if (!ok) break;  // wider ones to the left contain this cell too
          const long area = static_cast<long>(y1 - y0) * (x1 - x0);
          if (area > best) {
            best = area;
            r = {x0 * 8, y0 * 8, x1 * 8, y1 * 8};
          }
        }
  return r;
}

TEST(ContentBounds, EqualsAnExhaustiveSearchOnRandomBlockMasks) {
  std::mt19937 rng(2027);
  auto sched = rtest::MakeScheduler(4);
  for (int trial = 0; trial < 150; ++trial) {
    const int cw = 1 + static_cast<int>(rng() % 13), ch = 1 + static_cast<int>(rng() % 9);
    // Partial blocks at the right and bottom, painted, must not count.
    const int W = cw * 8 + static_cast<int>(rng() % 8), H = ch * 8 + static_cast<int>(rng() % 8);
    const double density = 0.45 + 0.5 * (trial % 5) / 4.0;
    std::vector<std::vector<int>> cells(ch, std::vector<int>(cw));
    Img m(W, H, kNV21);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.at(x, y) = static_cast<uint8_t>(1 + rng() % 255);
    for (int i = 0; i < ch; ++i)
      for (int c = 0; c < cw; ++c) {
        cells[i][c] = std::uniform_real_distribution<double>(0, 1)(rng) < density;
        if (cells[i][c]) {
          // A valid block may be black inside: only its corners count.
          if (rng() % 4 == 0) m.at(8 * c + 3, 8 * i + 4) = 0;
        } else {
          const int corner = static_cast<int>(rng() % 4);
          m.at(8 * c + 7 * (corner & 1), 8 * i + 7 * (corner >> 1)) = 0;
        }
      }
    const kel_com_Rect want = Exhaustive(cells);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << cw << "x" << ch);
    EXPECT_EQ(want, Bounds(m));
    EXPECT_EQ(want, Bounds(m, sched.get()));
  }
}

TEST(ContentBounds, TiesKeepTheFirstBottomRowThenTheFirstRightEnd) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> cells;
    kel_com_Rect want;
  };
  const std::vector<Case> cases = {
      {"equal squares, the upper one ends first",
       {{0, 0, 0, 1, 1}, {0, 0, 0, 1, 1}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
       {24, 0, 40, 16}},
      {"equal squares on the same rows, the left one",
       {{1, 1, 0, 1, 1}, {1, 1, 0, 1, 1}},
       {0, 0, 16, 16}},
      {"a 1x2 column and a 2x1 row ending at the same cell: the taller",
       {{0, 1}, {1, 1}},
       {8, 0, 16, 16}},
      {"cells on mask rows 2 to 5",
       {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
       {0, 16, 24, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ch = static_cast<int>(c.cells.size()), cw = static_cast<int>(c.cells[0].size());
    Img m(cw * 8, ch * 8, kNV21);
    for (int y = 0; y < ch * 8; ++y)
      for (int x = 0; x < cw * 8; ++x) m.at(x, y) = c.cells[y / 8][x / 8] ? 200 : 0;
    EXPECT_EQ(c.want, Bounds(m));
    EXPECT_EQ(c.want, Exhaustive(c.cells));
  }
}

TEST(ContentBounds, WholeImagesBandsAndFailures) {
  {
    Img black(64, 48, kNV21);
    memset(black.img.plane[0], 0, 64 * 48);
    EXPECT_EQ((kel_com_Rect{0, 0, 0, 0}), Bounds(black));
  }
  {
    Img full(1001, 601, kNV21);
    for (int y = 0; y < 601; ++y) memset(full.row(0, y), 90, 1001);
    EXPECT_EQ((kel_com_Rect{0, 0, 1000, 600}), Bounds(full));
  }
  {
    Img band(80, 64, kNV21);
    for (int y = 0; y < 64; ++y) memset(band.row(0, y), y < 3 ? 0 : 77, 80);
    EXPECT_EQ((kel_com_Rect{0, 8, 80, 64}), Bounds(band));
  }
  {
    // Smaller than one block: nothing to find, nothing to fail.
    Img tiny(7, 5, kNV21);
    memset(tiny.img.plane[0], 50, 35);
    EXPECT_EQ((kel_com_Rect{0, 0, 0, 0}), Bounds(tiny));
  }
  {
    // A failed allocation leaves the bounds as they were.
    Img m(64, 64, kNV21);
    memset(m.img.plane[0], 50, 64 * 64);
    for (int n = 1; n <= 3; ++n) {
      kel_com_Rect r = {1, 2, 3, 4};
      kel_com_MemTesting_failAfter(n, 0);
      const kel_com_Status st = kel_vc_Finish_findContentBounds(rtest::Ctx(), nullptr, &r, &m.img);
      kel_com_MemTesting_failAfter(0, 0);
      if (st == KEL_COM_OK) {
        EXPECT_EQ((kel_com_Rect{0, 0, 64, 64}), r);
      } else {
        EXPECT_EQ((kel_com_Rect{1, 2, 3, 4}), r) << "failure " << n;
      }
    }
  }
}

}  // namespace
