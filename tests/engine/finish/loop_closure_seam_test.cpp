// kel-test-labels: threads
// The loop closure's strip steps on hand-made inputs: the block search's
// validity rule and ties, the window clipping threshold, the seam search
// (band, planted corridor, tie of the last row), and the seam blend (sides,
// colour evening of flat strips, no valid luma driven to 0, refusals), the
// debugging line drawing on an image of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/finish/loop_closure.h"
#include "engine/finish/loop_closure_internal.h"
#include "engine/finish/loop_closure_seam.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;

void Fill(Img& m, int plane, uint8_t v) {
  const int rows = plane == 0 ? m.img.height : m.chromaRows();
  const int bytes = plane == 0 ? m.img.width : m.chromaBytes();
  for (int y = 0; y < rows; ++y) std::fill(m.row(plane, y), m.row(plane, y) + bytes, v);
}

TEST(LoopClosureBlockSearch, ValidityRuleTiesAndBlackPositions) {
  struct Case {
    const char* name;
    int zeros;         // search pixels set to 0 at the only position
    int32_t wantCost;  // 65280: not measured
  };
  // One position (search and template of one size, 4x2 = 8 pairs): with more
  // than half of the pairs invalid the position costs 65280; with exactly
  // half it is measured (a constant difference costs 0).
  const Case cases[] = {{"five of eight invalid", 5, 65280}, {"half invalid", 4, 0}, {"all valid", 0, 0}};
  for (const Case& c : cases) {
    Img s(4, 2, KEL_COM_PF_UINT8), t(4, 2, KEL_COM_PF_UINT8);
    for (int i = 0; i < 8; ++i) {
      t.at(i % 4, i / 4) = static_cast<uint8_t>(50 + 9 * i);
      s.at(i % 4, i / 4) = i < c.zeros ? 0 : static_cast<uint8_t>(60 + 9 * i);
    }
    int32_t dx = -1, dy = -1, cost = -1;
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blockSearch(&s, &t, &dx, &dy, &cost)) << c.name;
    EXPECT_EQ(c.wantCost, cost) << c.name;
    EXPECT_EQ(0, dx);
    EXPECT_EQ(0, dy);
  }

  // Equal costs keep the first offset in scan order (rows from the top, left
  // to right): a flat search image matches a flat template everywhere.
  Img flat(12, 9, KEL_COM_PF_UINT8), tflat(4, 3, KEL_COM_PF_UINT8);
  Fill(flat, 0, 90);
  Fill(tflat, 0, 80);  // a difference inside the clamp of 16
  int32_t dx = -1, dy = -1, cost = -1;
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blockSearch(&flat, &tflat, &dx, &dy, &cost));
  EXPECT_EQ(0, dx);
  EXPECT_EQ(0, dy);
  EXPECT_EQ(0, cost);

  // A textured template planted at (13, 5) of a search image whose left part
  // is unpainted: found exactly, never a black position.
  Img big(40, 20, KEL_COM_PF_UINT8), tmpl(8, 6, KEL_COM_PF_UINT8);
  rtest::FillRandom(big, 0, 40, 20, 3, 1, 255);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) big.at(x, y) = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) tmpl.at(x, y) = big.at(13 + x, 5 + y);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blockSearch(&big, &tmpl, &dx, &dy, &cost));
  EXPECT_EQ(13, dx);
  EXPECT_EQ(5, dy);
  EXPECT_EQ(0, cost);

  kel_com_Image empty;
  kel_com_Image_init(&empty, rtest::Ctx());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_LoopClosure_blockSearch(&big, &empty, &dx, &dy, &cost));

  // On workers the rows of offsets are costed apart and scanned afterwards:
  // the same offset, ties included, and the same cost.
  rtest::Sched sched = rtest::MakeScheduler(4);
  const struct {
    kel_com_Image *search, *tmpl;
  } pairs[] = {{&flat, &tflat}, {&big, &tmpl}};
  for (const auto& p : pairs) {
    int32_t sx = -1, sy = -1, sc = -1, wx = -1, wy = -1, wc = -1;
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blockSearch(p.search, p.tmpl, &sx, &sy, &sc));
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blockSearchOn(rtest::Ctx(), sched.get(), p.search, p.tmpl, &wx, &wy, &wc));
    EXPECT_EQ(sx, wx);
    EXPECT_EQ(sy, wy);
    EXPECT_EQ(sc, wc);
  }
}

TEST(LoopClosureWindows, ClippedToSixtyPercentFails) {
  // A 128 x 128 start strip: windows of 100 x 100 at a 14-pixel margin.
  const kel_com_Rect A = {64, 0, 192, 128};
  kel_vc_loop::StripWindows w;
  // Inside: nothing clipped, the start-side window at the strip's margin.
  ASSERT_TRUE(kel_vc_loop::clipWindows(A, 500, 0, 1000, 128, &w));
  EXPECT_EQ(514, w.endX);
  EXPECT_EQ(78, w.startX);
  EXPECT_EQ(100, w.width);
  // Clipped at the left edge by 39: 61 columns remain, the start side moves.
  ASSERT_TRUE(kel_vc_loop::clipWindows(A, -53, 0, 1000, 128, &w));
  EXPECT_EQ(0, w.endX);
  EXPECT_EQ(61, w.width);
  EXPECT_EQ(78 + 39, w.startX);
  // Exactly 60 of 100 columns, or rows, is not enough.
  EXPECT_FALSE(kel_vc_loop::clipWindows(A, -54, 0, 1000, 128, &w));
  EXPECT_FALSE(kel_vc_loop::clipWindows(A, 500, 54, 1000, 128, &w));
  EXPECT_TRUE(kel_vc_loop::clipWindows(A, 500, 53, 1000, 128, &w));
}

// A cost image (luma only is read) and its table.
struct SeamFixture {
  Img cost, table;
  SeamFixture(int w, int h) : cost(w, h, KEL_COM_PF_UINT8), table(w, h, KEL_COM_PF_INT32) {}
};

TEST(LoopClosureSeam, StaysInTheBandAndFollowsAPlantedCorridor) {
  const int w = 96, h = 60, m = 3 * w / 16;
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    SeamFixture f(w, h);
    std::uniform_int_distribution<int> d(0, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.cost.at(x, y) = static_cast<uint8_t>(d(rng));
    std::vector<int32_t> path(h, -1);
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_findSeam(&f.cost, &f.table, path.data()));
    for (int y = 0; y < h; ++y) {
      EXPECT_GE(path[y], m) << "row " << y;
      EXPECT_LT(path[y], w - m) << "row " << y;
      if (y > 0) {
        EXPECT_LE(std::abs(path[y] - path[y - 1]), 2);
      }
    }
  }

  // Costs of 100 everywhere but a free corridor 7 columns wide that wanders
  // by at most one column a row: the seam runs inside it.
  SeamFixture f(w, h);
  std::vector<int> centre(h);
  int c = 40;
  std::uniform_int_distribution<int> step(-1, 1);
  for (int y = 0; y < h; ++y) {
    c = std::clamp(c + step(rng), m + 6, w - m - 7);
    centre[y] = c;
    for (int x = 0; x < w; ++x) f.cost.at(x, y) = std::abs(x - c) <= 3 ? 0 : 100;
  }
  std::vector<int32_t> path(h);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_findSeam(&f.cost, &f.table, path.data()));
  for (int y = 1; y < h - 1; ++y) EXPECT_LE(std::abs(path[y] - centre[y]), 3) << "row " << y;
  EXPECT_EQ(path[1], path[0]);
  EXPECT_EQ(path[h - 2], path[h - 1]);
}

TEST(LoopClosureSeam, FlatCostsTakeTheLeftmostColumnAndGoStraight) {
  // Every cost equal: the last computed row's minimum is taken at the
  // leftmost column of the band, and straight moves win over diagonal ones.
  const int w = 32, h = 10, m = 3 * w / 16;
  SeamFixture f(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.cost.at(x, y) = 7;
  std::vector<int32_t> path(h);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_findSeam(&f.cost, &f.table, path.data()));
  for (int y = 0; y < h; ++y) EXPECT_EQ(m, path[y]) << "row " << y;
  // The table keeps 0x100000 outside the band and on the last row.
  const int32_t* last = reinterpret_cast<const int32_t*>(f.table.row(0, h - 1));
  EXPECT_EQ(0x100000, last[w / 2]);
  const int32_t* row1 = reinterpret_cast<const int32_t*>(f.table.row(0, 1));
  EXPECT_EQ(0x100000, row1[m - 1]);
  EXPECT_EQ(0, row1[m] & 7);  // straight
}

TEST(LoopClosureSeam, RefusesCostImagesWithoutAdmissibleSeam) {
  for (auto [w, h] : {std::pair{10, 40}, std::pair{40, 2}}) {
    SeamFixture f(w, h);
    std::vector<int32_t> path(h, -7);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_LoopClosure_findSeam(&f.cost, &f.table, path.data())) << w << "x" << h;
    EXPECT_EQ(-7, path[0]);
  }
}

TEST(LoopClosureSeam, MoveCodesAloneGiveTheTablesPath) {
  // The blend's search keeps two rows of costs and a byte of move code per
  // cell: the whole table's path and codes, on random costs, on costs of few
  // values (ties everywhere) and on cheap and dear patches (long diagonal
  // runs), narrow to wide; the code image is larger than the cost image, and
  // its bytes outside the band stay as they were.
  const struct {
    int w, h;
  } sizes[] = {{11, 3}, {11, 40}, {37, 5}, {96, 60}, {301, 23}};
  std::mt19937 rng(21);
  for (const auto& z : sizes) {
    const int w = z.w, h = z.h, m = 3 * w / 16;
    for (int trial = 0; trial < 6; ++trial) {
      SeamFixture f(w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int patch = (x / 5 + y / 4) % 3 ? 100 : 0;
          const int v = trial % 3 == 0 ? static_cast<int>(rng() % 256)
                                       : (trial % 3 == 1 ? static_cast<int>(rng() % 3) : patch);
          f.cost.at(x, y) = static_cast<uint8_t>(v);
        }
      Img codes(w + 3, h + 2, KEL_COM_PF_UINT8);
      Fill(codes, 0, 0xCD);
      std::vector<int32_t> want(h, -1), got(h, -2);
      ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_findSeam(&f.cost, &f.table, want.data()));
      ASSERT_EQ(KEL_COM_OK, kel_vc_loop::findSeamCodes(rtest::Ctx(), &f.cost, &codes, got.data()));
      EXPECT_EQ(want, got) << w << "x" << h << " trial " << trial;
      for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < w + 3; ++x) {
          const bool band = y >= 1 && y <= h - 2 && x >= m && x < w - m;
          const int expect = band ? reinterpret_cast<const int32_t*>(f.table.row(0, y))[x] & 7 : 0xCD;
          ASSERT_EQ(expect, codes.at(x, y)) << w << "x" << h << " at " << x << "," << y;
        }
    }
  }

  // Refusals leave the path alone: too small a code image, no admissible seam.
  SeamFixture f(40, 20);
  Img small(40, 19, KEL_COM_PF_UINT8), fits(40, 20, KEL_COM_PF_UINT8);
  std::vector<int32_t> path(20, -7);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_loop::findSeamCodes(rtest::Ctx(), &f.cost, &small, path.data()));
  SeamFixture thin(10, 20), flat(40, 2);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_loop::findSeamCodes(rtest::Ctx(), &thin.cost, &fits, path.data()));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_loop::findSeamCodes(rtest::Ctx(), &flat.cost, &fits, path.data()));
  EXPECT_EQ(-7, path[0]);
}

constexpr kel_com_PixelFormat kNV12 = KEL_COM_PF_YUV420_SEMIPLANAR;

struct Strips {
  Img a, b;
  Strips(int w, int h) : a(w, h, kNV12), b(w, h, kNV12) {}
};

TEST(LoopClosureBlend, FlatStripsMeetWithoutAStep) {
  // Flat strips up to 48 apart: the ramp gives each the other's level at the
  // far edge, so the blend is a smooth ramp whatever side the seam takes.
  for (int gap : {0, 20, 48}) {
    for (int bLeft : {0, 1}) {
      Strips s(256, 64);
      Fill(s.a, 0, 100);
      Fill(s.a, 1, 120);
      Fill(s.b, 0, static_cast<uint8_t>(100 + gap));
      Fill(s.b, 1, static_cast<uint8_t>(120 + gap / 2));
      ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &s.b, &s.a, &s.b, bLeft));
      for (int y = 0; y < 64; ++y) {
        for (int x = 1; x < 256; ++x) {
          ASSERT_LE(std::abs(s.b.at(x, y) - s.b.at(x - 1, y)), 1) << "gap " << gap << " bLeft " << bLeft << " at " << x;
        }
      }
      // The ends: the end strip's level on its own side, the start strip's on the other.
      const int left = s.b.at(0, 10), right = s.b.at(255, 10);
      EXPECT_NEAR(bLeft ? 100 : 100 + gap, left, 1) << gap;
      EXPECT_NEAR(bLeft ? 100 + gap : 100, right, 1) << gap;
    }
  }
}

TEST(LoopClosureBlend, SidesFollowTheOrientation) {
  // Same low frequencies, different detail: far from the seam the output is
  // the end strip's detail on its side and the start strip's on the other.
  for (int bLeft : {0, 1}) {
    Strips s(320, 96);
    Img a0(320, 96, kNV12), b0(320, 96, kNV12);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 320; ++x) {
        s.a.at(x, y) = a0.at(x, y) = static_cast<uint8_t>(120 + ((x + y) % 2 ? 10 : -10));
        s.b.at(x, y) = b0.at(x, y) = static_cast<uint8_t>(120 + ((x / 3) % 2 ? 12 : -12));
      }
    Fill(s.a, 1, 128);
    Fill(s.b, 1, 128);
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &s.b, &s.a, &s.b, bLeft));
    const Img& leftSide = bLeft ? a0 : b0;
    const Img& rightSide = bLeft ? b0 : a0;
    int maxLeft = 0, maxRight = 0;
    for (int y = 8; y < 88; ++y) {
      for (int x = 0; x < 40; ++x) maxLeft = std::max(maxLeft, std::abs(s.b.at(x, y) - leftSide.at(x, y)));
      for (int x = 280; x < 320; ++x) maxRight = std::max(maxRight, std::abs(s.b.at(x, y) - rightSide.at(x, y)));
    }
    EXPECT_LE(maxLeft, 2) << "bLeft " << bLeft;
    EXPECT_LE(maxRight, 2) << "bLeft " << bLeft;
  }
}

TEST(LoopClosureBlend, BlendIntoTheEndStripIsTheWholeBlend) {
  // Both callers blend into the end strip itself, which only the columns
  // around the seam need: the same bytes as a blend into an image of its
  // own, on textured strips whose seam wanders (unpainted patches, an odd
  // size whose last column and row no block covers), either orientation.
  for (int bLeft : {0, 1}) {
    for (auto [w, h] : {std::pair{320, 96}, std::pair{301, 157}}) {
      Strips s(w, h), t(w, h);
      Img out(w, h, kNV12);
      std::mt19937 rng(w + bLeft);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double v = 120 + 50 * std::sin(0.09 * x + 0.21 * y) + 30 * std::cos(0.31 * x - 0.05 * y);
          s.a.at(x, y) = static_cast<uint8_t>(v + rng() % 9);
          // A moving difference between the strips makes a seam that wanders.
          const double drift = 20 * std::sin(0.04 * y) * (x % 13) / 13;
          s.b.at(x, y) = (x / 23 + y / 17) % 7 == 0 ? 0 : static_cast<uint8_t>(v + drift + rng() % 9);
        }
      rtest::FillRandom(s.a, 1, s.a.chromaBytes(), s.a.chromaRows(), 3 + w, 100, 150);
      rtest::FillRandom(s.b, 1, s.b.chromaBytes(), s.b.chromaRows(), 4 + w, 100, 150);
      for (int p = 0; p < 2; ++p) {
        const int rows = p == 0 ? h : s.a.chromaRows(), bytes = p == 0 ? w : s.a.chromaBytes();
        for (int y = 0; y < rows; ++y) {
          std::copy(s.a.row(p, y), s.a.row(p, y) + bytes, t.a.row(p, y));
          std::copy(s.b.row(p, y), s.b.row(p, y) + bytes, t.b.row(p, y));
        }
      }
      // Fresh heap blocks hold other bytes in each run: nothing of them may
      // reach the result (the odd size's last column and row).
      mallopt(M_PERTURB, 0x11);
      ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &s.b, &s.a, &s.b, bLeft));
      mallopt(M_PERTURB, 0xEE);
      ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &out, &t.a, &t.b, bLeft));
      mallopt(M_PERTURB, 0);
      EXPECT_TRUE(rtest::Luma(out) == rtest::Luma(s.b)) << w << "x" << h << " bLeft " << bLeft;
      EXPECT_TRUE(rtest::Chroma(out) == rtest::Chroma(s.b)) << w << "x" << h << " bLeft " << bLeft;
    }
  }
}

TEST(LoopClosureBlend, NoThreadButTheCallersTakesMemoryOfItsOwn) {
  // The blur and resize items run on workers with scratch lent from one block
  // taken beforehand: no worker asks the system heap for anything, and the
  // bytes are those of a blend without workers. Even sides resize plane by
  // plane, odd sides whole images; sigma 40 takes the blur's half-size levels.
  auto pool = rtest::MakePool(3);
  auto sched = rtest::MakeScheduler(3);
  for (auto [w, h] : {std::pair{400, 240}, std::pair{301, 157}}) {
    Strips s(w, h), t(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double v = 110 + 60 * std::sin(0.07 * x + 0.13 * y);
        s.a.at(x, y) = t.a.at(x, y) = static_cast<uint8_t>(v);
        s.b.at(x, y) = t.b.at(x, y) = static_cast<uint8_t>(v + 25 * std::cos(0.05 * y) * (x % 11) / 11);
      }
    rtest::FillRandom(s.a, 1, s.a.chromaBytes(), s.a.chromaRows(), 3, 100, 150);
    rtest::FillRandom(s.b, 1, s.b.chromaBytes(), s.b.chromaRows(), 4, 100, 150);
    rtest::FillRandom(t.a, 1, t.a.chromaBytes(), t.a.chromaRows(), 3, 100, 150);
    rtest::FillRandom(t.b, 1, t.b.chromaBytes(), t.b.chromaRows(), 4, 100, 150);
    kel_com_MemTesting_watchOffThread(1);
    const kel_com_Status st =
        kel_vc_LoopClosure_blendSeam(rtest::Ctx(), pool.get(), sched.get(), &s.b, &s.a, &s.b, 1);
    const long offThread = kel_com_MemTesting_offThreadCount();
    kel_com_MemTesting_watchOffThread(0);
    ASSERT_EQ(KEL_COM_OK, st) << w << "x" << h;
    EXPECT_EQ(0, offThread) << w << "x" << h;
    ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &t.b, &t.a, &t.b, 1));
    EXPECT_TRUE(rtest::Luma(t.b) == rtest::Luma(s.b)) << w << "x" << h;
    EXPECT_TRUE(rtest::Chroma(t.b) == rtest::Chroma(s.b)) << w << "x" << h;
  }
}

TEST(LoopClosureBlend, ValidLumaNeverBecomesZero) {
  // Dark detail below the colour difference would be driven below 1.
  Strips s(128, 64);
  rtest::FillRandom(s.a, 0, 128, 64, 5, 1, 60);
  rtest::FillRandom(s.b, 0, 128, 64, 6, 1, 6);
  rtest::FillRandom(s.a, 1, 128, 32, 7, 1, 255);
  rtest::FillRandom(s.b, 1, 128, 32, 8, 1, 255);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &s.b, &s.a, &s.b, 0));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) ASSERT_NE(0, s.b.at(x, y)) << x << "," << y;
}

TEST(LoopClosureBlend, RefusalsChangeNothing) {
  // A seam image that would be under 11 columns, a size mismatch and a format
  // without interleaved chroma are refused before the colour ramp runs.
  Strips thin(4, 300000);
  Fill(thin.a, 0, 50);
  Fill(thin.b, 0, 90);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &thin.b, &thin.a, &thin.b, 0));
  EXPECT_EQ(50, thin.a.at(0, 0));
  EXPECT_EQ(90, thin.b.at(3, 299999));

  Strips s(64, 64);
  Img other(64, 32, kNV12), planar(64, 64, KEL_COM_PF_YUV420_PLANAR);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &s.b, &s.a, &other, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_LoopClosure_blendSeam(rtest::Ctx(), nullptr, nullptr, &planar, &planar, &planar, 0));
}

TEST(LoopClosureDebug, SoftLineIsWhiteAtItsCentreAndFadesWithin2Pixels) {
  Img m(40, 30, KEL_COM_PF_UINT8);
  Fill(m, 0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LoopClosure_drawSoftLine(&m, 2.0f, 10.0f, 30.0f, 10.0f));
  EXPECT_EQ(255, m.at(15, 10));
  EXPECT_NEAR(255 * std::exp(-2.0), m.at(15, 11), 1);
  EXPECT_NEAR(255 * std::exp(-2.0), m.at(15, 9), 1);
  EXPECT_LE(m.at(15, 12), 1);
  EXPECT_EQ(0, m.at(15, 14));
  EXPECT_EQ(0, m.at(35, 10));  // beyond the end
  // A line of zero length draws nothing; one that leaves the image is clipped.
  Img n(16, 16, KEL_COM_PF_UINT8);
  Fill(n, 0, 7);
  EXPECT_EQ(KEL_COM_OK, kel_vc_LoopClosure_drawSoftLine(&n, 3, 3, 3, 3));
  EXPECT_EQ(7, n.at(3, 3));
  EXPECT_EQ(KEL_COM_OK, kel_vc_LoopClosure_drawSoftLine(&n, -20, -5, 40, 30));
  EXPECT_EQ(KEL_COM_OK, kel_vc_LoopClosure_drawSoftLine(&n, 5, -20, 8, 50));  // y major
  EXPECT_GT(n.at(6, 0), 200);
}

}  // namespace
