// kel-test-labels: threads
// Harris corners and feature lists: the response against values worked out by
// hand from the Harris definition, checkerboard corners at their true
// positions, the cell plan, the stable sort, splits and the error paths.
#include "engine/registration/corners.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/base/thread_pool.h"
#include "engine/registration/feature_list.h"

namespace {

class Grey {
 public:
  Grey(int w, int h, const std::function<int(int, int)>& f) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&img, &ctx);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, KEL_COM_PF_UINT8));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.plane[0][y * img.stride[0] + x] = (uint8_t)f(x, y);
  }
  ~Grey() { kel_com_Image_destroy(&img); }
  kel_com_MemCtx ctx;
  kel_com_Image img;
};

// An INT32 response image filled by hand.
class Response {
 public:
  Response(int w, int h) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&img, &ctx);
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, KEL_COM_PF_INT32));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = 0;
  }
  ~Response() { kel_com_Image_destroy(&img); }
  int32_t& at(int x, int y) { return reinterpret_cast<int32_t*>(img.plane[0] + y * img.stride[0])[x]; }
  kel_com_MemCtx ctx;
  kel_com_Image img;
};

class List {
 public:
  explicit List(int capacity) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureList_init(&list, capacity, &ctx));
  }
  ~List() { kel_vc_FeatureList_destroy(&list); }
  std::vector<std::pair<int, int>> positions() const {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < list.count; ++i) p.emplace_back(list.items[i].x, list.items[i].y);
    return p;
  }
  kel_com_MemCtx ctx;
  kel_vc_FeatureList list;
};

// Squares of 16 pixels; the four-way meetings of squares lie between pixels
// 16k - 1 and 16k, and pixel 16k is the first of the next square.
int checker(int x, int y) { return ((x / 16 + y / 16) & 1) ? 200 : 40; }

TEST(HarrisResponse, MatchesTheDefinitionAtAnLCorner) {
  // A bright quadrant from (16, 16): at sample (16, 16) the window (15..18)^2
  // sees Ix = 100 at x = 15, 16 on rows 16..18, Iy likewise on columns 16..18,
  // and both only at (16, 16): Sxx = Syy = 60000 >> 2, Sxy = 10000 >> 2,
  // R = 15000^2 - 2500^2 - (30000^2 >> 4) = 162500000.
  Grey level(40, 40, [](int x, int y) { return x >= 16 && y >= 16 ? 100 : 0; });
  Response r(1, 1);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_computeResponse(&r.img, &level.img, 2, 7, KEL_COM_PF_INT32));
  EXPECT_EQ(20, r.img.width);  // (40 - 1) / 2 + 1
  EXPECT_EQ(20, r.img.height);
  EXPECT_EQ(162500000, r.at(8, 8));
  // Along the two edges away from the corner the measure is negative: 0.
  EXPECT_EQ(0, r.at(8, 14));
  EXPECT_EQ(0, r.at(14, 8));
  // Outside the computed area (g = (3 - 1) / 2 + 1 = 2, Re = Ce = 37 / 2 = 18).
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(0, r.at(i, 0));
    EXPECT_EQ(0, r.at(i, 1));
    EXPECT_EQ(0, r.at(18, i));
    EXPECT_EQ(0, r.at(i, 19));
  }
}

TEST(HarrisResponse, RefusesBadArguments) {
  Grey level(40, 40, checker);
  Response r(1, 1);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_computeResponse(&r.img, &level.img, 2, 7, KEL_COM_PF_UINT8));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_computeResponse(&r.img, &level.img, 0, 7, KEL_COM_PF_INT32));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_computeResponse(&r.img, &level.img, 2, 1, KEL_COM_PF_INT32));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_computeResponse(&r.img, &r.img, 2, 7, KEL_COM_PF_INT32));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_computeResponse(nullptr, &level.img, 2, 7, KEL_COM_PF_INT32));
}

TEST(HarrisResponse, SmallMarginsAndStepsStayInsideTheLevel) {
  // Step 1 with margin 2 would place windows one pixel outside; the area is
  // bounded instead (ASan sees any stray read on this tight 9 x 9 block).
  for (int step = 1; step <= 3; ++step)
    for (int margin = 2; margin <= 4; ++margin) {
      Grey level(9, 9, [](int x, int y) { return (x * 37 + y * 91) & 255; });
      Response r(1, 1);
      ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_computeResponse(&r.img, &level.img, step, margin, KEL_COM_PF_INT32));
      const kel_vc_HarrisArea a = kel_vc_Harris_area(9, 9, step, margin);
      EXPECT_GE(step * a.rowFirst - 2, 0);
      EXPECT_LE(step * (a.rowEnd - 1) + 3, 8);
    }
}

TEST(HarrisDetect, FlatAndNarrowLevelsGiveNoFeatures) {
  List l(64);
  struct Case {
    int w, h, value;
  } cases[] = {{64, 64, 100}, {23, 100, -1}, {100, 23, -1}};
  for (const Case& c : cases) {
    Grey level(c.w, c.h, [&](int x, int y) { return c.value >= 0 ? c.value : checker(x, y); });
    l.list.count = 5;  // detection clears the list first
    EXPECT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&l.list, &level.img, 64, 7, 0, 0x4000, KEL_COM_PF_INT32)) << c.w;
    EXPECT_EQ(0, l.list.count) << c.w << "x" << c.h;
  }
  Grey flat(64, 64, [](int, int) { return 100; });
  Response r(1, 1);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_computeResponse(&r.img, &flat.img, 2, 7, KEL_COM_PF_INT32));
  for (int y = 0; y < r.img.height; ++y)
    for (int x = 0; x < r.img.width; ++x) ASSERT_EQ(0, r.at(x, y));
  // n = 0 is an empty request, not an error.
  Grey board(64, 64, checker);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&l.list, &board.img, 0, 7, 0, 0x4000, KEL_COM_PF_INT32));
  EXPECT_EQ(0, l.list.count);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_detect(&l.list, &board.img, -1, 7, 0, 0x4000, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Harris_detect(&l.list, &board.img, 8, 7, 0, 0x4000, 1));
}

TEST(HarrisDetect, FindsCheckerboardCornersAtTheirTruePositions) {
  // 128 x 128 squares of 32 with n = 16: cells of isqrt(16384 / 16) = 32 and
  // step 8. The nine points where four squares meet, (32k, 32m), are the only
  // corners; each lies in its own cell, and equal strengths keep the scan
  // order of their cells through the sort.
  Grey board(128, 128, [](int x, int y) { return ((x / 32 + y / 32) & 1) ? 200 : 40; });
  List l(16);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&l.list, &board.img, 16, 7, 0, 0x4000, KEL_COM_PF_INT32));
  std::vector<std::pair<int, int>> expected;
  for (int m = 1; m <= 3; ++m)
    for (int k = 1; k <= 3; ++k) expected.emplace_back(32 * k, 32 * m);
  EXPECT_EQ(expected, l.positions());
  for (int i = 0; i < l.list.count; ++i) {
    const kel_vc_Feature& f = l.list.items[i];
    EXPECT_EQ(f.strength, l.list.items[0].strength);
    EXPECT_GT(f.strength, 0);
    EXPECT_EQ(f.x, f.cell.x0);
    EXPECT_EQ(f.y, f.cell.y0);
    EXPECT_EQ(32, f.cell.x1 - f.cell.x0);
    EXPECT_EQ(0, f.reserved0[0] | f.reserved0[1] | f.reserved1[0] | f.reserved1[1]);
  }
}

TEST(HarrisDetect, CellsStartAtTheGridColumnOfTheirFirstPixel) {
  // 96 x 96 squares of 16 with n = 25: cells of 19 at step 4. Cell [19, 38)
  // starts at grid column 19 / 4 = 4, pixel 16, so it holds the corners at 16
  // and 32 and keeps the later one; cell [0, 19) ends at column 3 (pixel 12)
  // and holds none. The corners at 16 are lost to the plan, not to the
  // response.
  Grey board(96, 96, checker);
  List l(25);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&l.list, &board.img, 25, 7, 0, 0x4000, KEL_COM_PF_INT32));
  std::vector<std::pair<int, int>> expected;
  for (int m = 2; m <= 5; ++m)
    for (int k = 2; k <= 5; ++k) expected.emplace_back(16 * k, 16 * m);
  EXPECT_EQ(expected, l.positions());
}

TEST(HarrisDetect, CellPlanOfA320x240Level) {
  // n = 256: isqrt(76800 / 256) = 17, so cells of 17 and step 4, 19 x 15 = 285
  // cells. On noise every full cell has a corner; the list of 256 fills with
  // the first 256 cells in scan order and the rest add nothing.
  std::mt19937 rng(5489u);
  std::vector<uint8_t> noise(320 * 240);
  for (uint8_t& v : noise) v = (uint8_t)(rng() >> 24);
  Grey level(320, 240, [&](int x, int y) { return noise[y * 320 + x]; });
  List l(256);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&l.list, &level.img, 256, 7, 0, 0x4000, KEL_COM_PF_INT32));
  ASSERT_EQ(256, l.list.count);
  std::set<int> cells;
  bool sawOddMultipleOf4 = false;
  for (int i = 0; i < l.list.count; ++i) {
    const kel_vc_Feature& f = l.list.items[i];
    ASSERT_EQ(0, f.cell.x0 % 17);
    ASSERT_EQ(0, f.cell.y0 % 17);
    EXPECT_EQ(f.cell.x0 == 306 ? 320 : f.cell.x0 + 17, f.cell.x1);  // the last column is clipped
    EXPECT_EQ(0, f.x % 4);
    EXPECT_EQ(0, f.y % 4);
    sawOddMultipleOf4 |= (f.x % 8) == 4;
    cells.insert(f.cell.y0 / 17 * 19 + f.cell.x0 / 17);
    if (i > 0) {
      EXPECT_LE(f.strength, l.list.items[i - 1].strength);
    }
  }
  EXPECT_TRUE(sawOddMultipleOf4);  // the grid is 4, not 8
  EXPECT_EQ(256u, cells.size());
  EXPECT_EQ(0, *cells.begin());
  EXPECT_EQ(255, *cells.rbegin());
}

TEST(HarrisDetect, PooledDetectionGivesTheSameList) {
  std::mt19937 rng(42u);
  std::vector<uint8_t> noise(240 * 135);
  for (uint8_t& v : noise) v = (uint8_t)(rng() >> 24);
  Grey level(240, 135, [&](int x, int y) { return noise[y * 240 + x]; });
  List serial(64), pooled(64);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&serial.list, &level.img, 64, 7, 0, 0x4000, 4));
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, &ctx);
  pool.threads = 3;
  ASSERT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 64, 64));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detectPooled(&pooled.list, &level.img, 64, 7, 0, 0x4000, 4, &pool));
  kel_com_ThreadPool_destroy(&pool);
  ASSERT_EQ(serial.list.count, pooled.list.count);
  EXPECT_EQ(serial.positions(), pooled.positions());
  EXPECT_EQ(64, serial.list.count);
}

TEST(HarrisDetect, RefinementSplitsCellsUntilEnoughFeatures) {
  // 48 x 48 with n = 36: cells of 8 at step 2. A patch of 4-pixel squares on
  // [8, 24)^2 puts several corners in one cell; the plain detection keeps one
  // per cell, the refinement splits cells until their quadrants add nothing.
  auto patch = [](int x, int y) {
    if (x < 8 || x >= 24 || y < 8 || y >= 24) return 128;
    return ((x / 4 + y / 4) & 1) ? 220 : 30;
  };
  Grey level(48, 48, patch);
  List plain(36), refined(36);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&plain.list, &level.img, 36, 7, 0, 0x4000, 4));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Harris_detect(&refined.list, &level.img, 36, 7, 1, 0x4000, 4));
  EXPECT_GT(refined.list.count, plain.list.count);
  EXPECT_LE(refined.list.count, 36);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < refined.list.count; ++i) {
    const kel_vc_Feature& f = refined.list.items[i];
    EXPECT_GE(f.strength, 6);  // the refine flag also sets the threshold
    EXPECT_EQ(0, f.x % 2);
    EXPECT_EQ(0, f.y % 2);
    // A sample sees the junctions up to two pixels away in its window.
    EXPECT_TRUE(f.x >= 6 && f.x <= 24 && f.y >= 6 && f.y <= 24) << f.x << "," << f.y;
    EXPECT_TRUE(seen.insert({f.x, f.y}).second) << "duplicate " << f.x << "," << f.y;
  }
}

TEST(FeatureList, InitAppendAndErrors) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_vc_FeatureList l;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_init(nullptr, 4, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_init(&l, -1, &ctx));
  ASSERT_EQ(KEL_COM_OK, kel_vc_FeatureList_init(&l, 2, &ctx));
  EXPECT_EQ(0, l.items[1].strength);  // zeroed
  kel_vc_Feature f = {};
  f.x = 7;
  EXPECT_EQ(1u, kel_vc_FeatureList_append(&l, &f));
  EXPECT_EQ(2u, kel_vc_FeatureList_append(&l, &f));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_FeatureList_append(&l, &f));
  EXPECT_EQ(2, l.count);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_append(&l, nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureList_clear(&l));
  EXPECT_EQ(0, l.count);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_clear(nullptr));
  EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureList_destroy(&l));
  EXPECT_EQ(nullptr, l.items);
  EXPECT_EQ(KEL_COM_OK, kel_vc_FeatureList_destroy(&l));  // twice is harmless
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_destroy(nullptr));

  // Capacity 0 is an empty list that refuses every append.
  ASSERT_EQ(KEL_COM_OK, kel_vc_FeatureList_init(&l, 0, &ctx));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_FeatureList_append(&l, &f));
  kel_vc_FeatureList_destroy(&l);

  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_FeatureList_init(&l, 8, &ctx));
  EXPECT_EQ(nullptr, l.items);
  kel_com_MemTesting_failAfter(0, 0);
}

TEST(FeatureList, CellMaximumCases) {
  struct Case {
    const char* why;
    int32_t value;
    int threshold;
    int32_t gain;
    kel_com_Status status;
    int strength;
  } cases[] = {
      {"fourth root 16 times 0x4000 >> 15", 65536, 0, 0x4000, 1u, 8},
      {"same, threshold passes", 65536, 1, 0x4000, 1u, 8},
      {"root 10: 0x28000 is weak under the threshold", 10000, 1, 0x4000, KEL_COM_ERROR_BAD_STATE, 0},
      {"and kept without it", 10000, 0, 0x4000, 1u, 5},
      {"0x2FFFF exactly is still weak", 1, 1, 0x2FFFF, KEL_COM_ERROR_BAD_STATE, 0},
      {"0x30000 passes with strength 6", 1, 1, 0x30000, 1u, 6},
      {"strength saturates at 255", 0x7FFFFFFF, 0, 0x10000, 1u, 255},
      {"no positive sample, no corner", 0, 0, 0x4000, KEL_COM_ERROR_BAD_STATE, 0},
  };
  for (const Case& c : cases) {
    Response r(8, 8);
    r.at(3, 2) = c.value;
    List l(4);
    const kel_com_Rect cell = {0, 0, 16, 16};
    EXPECT_EQ(c.status, kel_vc_FeatureList_addCellMaximum(&l.list, &cell, &r.img, 2, c.threshold, c.gain)) << c.why;
    if (c.status == 1u) {
      EXPECT_EQ(c.strength, l.list.items[0].strength) << c.why;
      EXPECT_EQ(6, l.list.items[0].x);
      EXPECT_EQ(4, l.list.items[0].y);
      EXPECT_EQ(16, l.list.items[0].cell.x1);
    }
  }
}

TEST(FeatureList, CellMaximumTakesTheLastOfEqualMaxima) {
  Response r(8, 8);
  r.at(5, 1) = 900;
  r.at(2, 3) = 900;
  r.at(6, 3) = 900;  // last in row-major order
  r.at(7, 7) = 5000;  // outside the cell
  List l(4);
  const kel_com_Rect cell = {0, 0, 14, 12};  // columns 0..6, rows 0..5 at step 2
  ASSERT_EQ(1u, kel_vc_FeatureList_addCellMaximum(&l.list, &cell, &r.img, 2, 0, 0x4000));
  EXPECT_EQ(12, l.list.items[0].x);
  EXPECT_EQ(6, l.list.items[0].y);
  // Cells covering no grid column, and cells beyond the response, are refused.
  const kel_com_Rect thin = {3, 0, 3, 12}, outside = {40, 40, 60, 60};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_addCellMaximum(&l.list, &thin, &r.img, 2, 0, 0x4000));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_addCellMaximum(&l.list, &outside, &r.img, 2, 0, 0x4000));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_addCellMaximum(&l.list, &cell, &r.img, 0, 0, 0x4000));
  // A cell reaching past the response is clipped to it.
  const kel_com_Rect wide = {0, 0, 1000, 1000};
  EXPECT_EQ(2u, kel_vc_FeatureList_addCellMaximum(&l.list, &wide, &r.img, 2, 0, 0x4000));
  EXPECT_EQ(14, l.list.items[1].x);
}

TEST(FeatureList, SortIsStableAndCuts) {
  List l(8);
  const int strengths[] = {5, 9, 5, 9, 0, 255, 9};
  for (int i = 0; i < 7; ++i) {
    kel_vc_Feature f = {};
    f.x = i;
    f.strength = strengths[i];
    kel_vc_FeatureList_append(&l.list, &f);
  }
  ASSERT_EQ(KEL_COM_OK, kel_vc_FeatureList_sortByStrength(&l.list, 100));
  std::vector<int> order;
  for (int i = 0; i < l.list.count; ++i) order.push_back(l.list.items[i].x);
  EXPECT_EQ((std::vector<int>{5, 1, 3, 6, 0, 2, 4}), order);
  ASSERT_EQ(KEL_COM_OK, kel_vc_FeatureList_sortByStrength(&l.list, 3));
  EXPECT_EQ(3, l.list.count);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_sortByStrength(&l.list, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_sortByStrength(nullptr, 3));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_FeatureList_sortByStrength(&l.list, 2));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(3, l.list.count);  // nothing lost
  EXPECT_EQ(5, l.list.items[0].x);
}

TEST(FeatureList, SplitReplacesACellByItsQuadrants) {
  Response r(16, 16);
  r.at(1, 1) = 65536;   // quadrant 0 of cell (0, 0, 16, 16) at step 2
  r.at(5, 2) = 81 * 81;  // quadrant 1, strength 9 * 0x4000 >> 15 = 4: weak
  r.at(6, 6) = 144 * 144;  // quadrant 3, strength 12 * 0x4000 >> 15 = 6
  List l(8);
  kel_vc_Feature f = {};
  f.cell = {0, 0, 16, 16};
  f.strength = 99;
  kel_vc_FeatureList_append(&l.list, &f);
  f.cell = {16, 0, 32, 16};
  f.strength = 77;
  kel_vc_FeatureList_append(&l.list, &f);
  ASSERT_EQ(KEL_COM_OK, kel_vc_FeatureList_splitCell(&l.list, 0, &r.img, 2, 0x4000));
  // The two found quadrants are appended, then the last item fills slot 0.
  ASSERT_EQ(3, l.list.count);
  EXPECT_EQ(12, l.list.items[0].x);  // quadrant 3
  EXPECT_EQ((kel_com_Rect{8, 8, 16, 16}.x0), l.list.items[0].cell.x0);
  EXPECT_EQ(77, l.list.items[1].strength);
  EXPECT_EQ(2, l.list.items[2].x);
  EXPECT_EQ(2, l.list.items[2].y);
  EXPECT_EQ(8, l.list.items[2].strength);
  EXPECT_EQ(6, l.list.items[0].strength);

  // Too narrow (7 x 20 at step 4) and out-of-range slots leave the list as it is.
  l.list.items[1].cell = {0, 0, 7, 20};
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_FeatureList_splitCell(&l.list, 1, &r.img, 4, 0x4000));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_splitCell(&l.list, 3, &r.img, 2, 0x4000));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_FeatureList_splitCell(&l.list, -1, &r.img, 2, 0x4000));
  EXPECT_EQ(3, l.list.count);
  EXPECT_EQ(77, l.list.items[1].strength);
}

TEST(FeatureList, SplitOfAFullListLosesNothing) {
  Response r(16, 16);
  r.at(1, 1) = 65536;
  List l(1);
  kel_vc_Feature f = {};
  f.cell = {0, 0, 16, 16};
  f.x = 2;
  f.strength = 8;
  kel_vc_FeatureList_append(&l.list, &f);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_FeatureList_splitCell(&l.list, 0, &r.img, 2, 0x4000));
  ASSERT_EQ(1, l.list.count);
  EXPECT_EQ(2, l.list.items[0].x);
}

TEST(HarrisDetect, OutOfMemoryIsReportedAndLeaksNothing) {
  Grey board(96, 96, checker);
  List l(25);
  for (int n = 1; n <= 2; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_Harris_detect(&l.list, &board.img, 25, 7, 0, 0x4000, 4)) << n;
  }
  kel_com_MemTesting_failAfter(0, 0);
}

}  // namespace
