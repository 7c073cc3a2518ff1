// The wavefront tile scheduler: with an order-sensitive kernel (each pixel
// from itself, its left and its upper neighbour) every shape of grid gives the
// bytes of a stage-by-stage raster sweep, without a pool and on pools of 1, 2
// and 8 workers; every tile stage runs once and only after the neighbours it
// reads have reached the right stage; the tile grid and edges; a ninth stage,
// an empty grid, a failed grid allocation, and a pool that refuses jobs.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/tile_wavefront.h"
#include "tests/support/handoff_delays.h"
#include "tests/support/pools.h"

namespace {

constexpr int kPad = 3;  // frame around the rectangle, read by the kernel but never written

struct Event {
  std::atomic<int> start{-1};
  std::atomic<int> end{-1};
  std::atomic<int> runs{0};
};

// The image (the rectangle at (kPad, kPad)) and what the tile jobs record.
struct Scene {
  int w, h, stride;
  std::vector<uint8_t> px;
  int edge = 0, cols = 0, rows = 0;
  std::unique_ptr<Event[]> events;  // [stage][ty][tx], tiles from 0
  std::atomic<int> clock{0};
  std::atomic<int> badRects{0};
  Scene(int w_, int h_) : w(w_), h(h_), stride(w_ + 2 * kPad), px((size_t)stride * (h_ + 2 * kPad)) {
    uint32_t s = 12345u + (uint32_t)w * 7u + (uint32_t)h;
    for (auto& p : px) p = (uint8_t)((s = s * 1103515245u + 12345u) >> 24);
  }
  uint8_t& at(int x, int y) { return px[(size_t)(y + kPad) * stride + x + kPad]; }
  Event& event(int s, int tx, int ty) { return events[((size_t)s * rows + ty) * cols + tx]; }
};

struct StageArg {
  Scene* scene;
  int stage;
};

inline uint8_t mix(uint8_t self, uint8_t left, uint8_t up, int stage) {
  return (uint8_t)(self * 7 + left * 3 + up * 5 + stage * 11 + 1);
}

void sweep(Scene& sc, int stage, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = &sc.at(0, y);
    const uint8_t* up = &sc.at(0, y - 1);
    for (int x = x0; x < x1; ++x) row[x] = mix(row[x], row[x - 1], up[x], stage);
  }
}

kel_com_Status orderKernel(void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  StageArg* a = static_cast<StageArg*>(arg);
  Scene& sc = *a->scene;
  const int tx = x0 / sc.edge, ty = y0 / sc.edge;
  Event& ev = sc.event(a->stage, tx, ty);
  ev.start = sc.clock.fetch_add(1);
  ev.runs.fetch_add(1);
  if (x0 != tx * sc.edge || y0 != ty * sc.edge || x1 != std::min(x0 + sc.edge, sc.w) ||
      y1 != std::min(y0 + sc.edge, sc.h))
    sc.badRects.fetch_add(1);
  sweep(sc, a->stage, x0, y0, x1, y1);
  ev.end = sc.clock.fetch_add(1);
  return KEL_COM_ERROR_FAILED;  // ignored by the wave
}

// Stage after stage, row by row over the whole rectangle.
std::vector<uint8_t> rasterSweep(int w, int h, int stages) {
  Scene sc(w, h);
  for (int s = 0; s < stages; ++s) sweep(sc, s, 0, 0, w, h);
  return sc.px;
}

struct Shape {
  const char* name;
  int w, h;
  int edge, cols, rows;  // expected tiling
};
const Shape kShapes[] = {
    {"100x60", 100, 60, 32, 4, 2},         // narrow last column (4 px) and short last row (28 px)
    {"300x300", 300, 300, 64, 5, 5},       // 300 / 8 = 37 rounds up to 64
    {"2000x1000", 2000, 1000, 256, 8, 4},  //
    {"2000x200", 2000, 200, 256, 8, 1},    // one tile row: stages side by side
    {"200x2000", 200, 2000, 256, 1, 8},    // one tile column: stages side by side
    {"20x20", 20, 20, 32, 1, 1},           // one tile
};

class WavefrontTest : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }

  // Runs `stages` stages of the order kernel over the shape on the pool.
  std::unique_ptr<Scene> wave(const Shape& sh, int stages, kel_com_ThreadPool* pool) {
    std::unique_ptr<Scene> sc(new Scene(sh.w, sh.h));
    kel_com_TileWavefront wf;
    kel_com_TileWavefront_init(&wf, &ctx_, pool);
    const kel_com_Rect rect = {0, 0, sh.w, sh.h};
    EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_configure(&wf, nullptr, &rect));
    EXPECT_EQ(sh.edge, wf.edge);
    EXPECT_EQ(sh.cols + 2, wf.gridWidth);
    EXPECT_EQ(sh.rows + 2, wf.gridHeight);
    sc->edge = wf.edge;
    sc->cols = sh.cols;
    sc->rows = sh.rows;
    sc->events.reset(new Event[(size_t)stages * sh.cols * sh.rows]);
    std::vector<StageArg> args(stages);
    for (int s = 0; s < stages; ++s) {
      args[s] = {sc.get(), s};
      EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_addStage(&wf, orderKernel, &args[s]));
    }
    EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_run(&wf));
    kel_com_TileWavefront_destroy(&wf);
    return sc;
  }

  // Every tile stage ran once, saw its upper and left neighbours after the
  // same stage and its lower and right neighbours after the previous one.
  static void checkOrder(Scene& sc, int stages, const char* what) {
    EXPECT_EQ(0, sc.badRects.load()) << what;
    for (int s = 0; s < stages; ++s)
      for (int ty = 0; ty < sc.rows; ++ty)
        for (int tx = 0; tx < sc.cols; ++tx) {
          Event& p = sc.event(s, tx, ty);
          ASSERT_EQ(1, p.runs.load()) << what << " stage " << s << " tile " << tx << "," << ty;
          if (s > 0) {
            EXPECT_LT(sc.event(s - 1, tx, ty).end.load(), p.start.load()) << what;
          }
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = tx + dx, ny = ty + dy;
              if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= sc.cols || ny >= sc.rows) continue;
              const bool before = dy < 0 || (dy == 0 && dx < 0);
              if (before) {
                EXPECT_LT(sc.event(s, nx, ny).end.load(), p.start.load()) << what << " s" << s;
              } else {
                if (s > 0) {
                  EXPECT_LT(sc.event(s - 1, nx, ny).end.load(), p.start.load()) << what << " s" << s;
                }
                EXPECT_GT(sc.event(s, nx, ny).start.load(), p.end.load()) << what << " s" << s;
              }
            }
        }
  }

  kel_com_MemCtx ctx_;
};

class WavefrontShapeTest : public WavefrontTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(WavefrontShapeTest, EqualsRasterSweepOnEveryPool) {
  const Shape& sh = GetParam();
  kel_test::Pool p1(&ctx_, 1, 64), p2(&ctx_, 2, 64), p8(&ctx_, 8, 64);
  struct Runner {
    const char* name;
    kel_com_ThreadPool* pool;
  } runners[] = {{"serial", nullptr}, {"1 worker", &p1.p}, {"2 workers", &p2.p}, {"8 workers", &p8.p}};
  // Every stage count on the small rectangles; on the large ones one, two
  // (the first wave step across stages) and eight, and on the
  // two-million-pixel frame eight only.
  const int area = sh.w * sh.h;
  std::vector<int> counts = {8};
  if (area <= 1000000) counts = {1, 2, 8};
  if (area <= 100000) counts = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int stages : counts) {
    const std::vector<uint8_t> expect = rasterSweep(sh.w, sh.h, stages);
    for (const Runner& r : runners) {
      SCOPED_TRACE(testing::Message() << sh.name << " stages " << stages << " " << r.name);
      std::unique_ptr<Scene> sc = wave(sh, stages, r.pool);
      EXPECT_TRUE(expect == sc->px);
      checkOrder(*sc, stages, sh.name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WavefrontShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string("r") + info.param.name; });

// Random delays at every submit, job start and tile release change neither
// the bytes nor the order rules, on pools of 1 to 8 workers, for a grid, a
// row and a column of tiles (stages side by side), one tile and odd sizes.
TEST_F(WavefrontTest, HandOffDelaysKeepTheRasterSweep) {
  const Shape shapes[] = {
      {"100x60", 100, 60, 32, 4, 2},  {"333x97", 333, 97, 64, 6, 2}, {"700x90", 700, 90, 96, 8, 1},
      {"90x700", 90, 700, 96, 1, 8},  {"20x20", 20, 20, 32, 1, 1},
  };
  kel_test::Pool p1(&ctx_, 1, 64), p2(&ctx_, 2, 64), p3(&ctx_, 3, 64), p4(&ctx_, 4, 64), p8(&ctx_, 8, 64);
  kel_com_ThreadPool* pools[] = {&p1.p, &p2.p, &p3.p, &p4.p, &p8.p};
  for (const Shape& sh : shapes)
    for (int stages : {2, 5}) {
      const std::vector<uint8_t> expect = rasterSweep(sh.w, sh.h, stages);
      for (int seed = 0; seed < 5; ++seed)
        for (kel_com_ThreadPool* pool : pools) {
          SCOPED_TRACE(testing::Message() << sh.name << " stages " << stages << " seed " << seed << " workers "
                                          << pool->threads);
          std::unique_ptr<Scene> sc;
          {
            kel_test::HandoffDelays delays((uint64_t)seed * 977u + (uint64_t)stages);
            sc = wave(sh, stages, pool);
            // More than one tile goes to the pool's jobs; a grid's tiles hand
            // their successors on as they finish.
            if (sh.cols * sh.rows > 1) {
              EXPECT_TRUE(kel_test::HandoffDelays::reachedEveryKind(KEL_COM_HANDOFF_AT_POOL));
            }
            if (sh.cols > 1 && sh.rows > 1) {
              EXPECT_GT(kel_test::HandoffDelays::count(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_WAVEFRONT), 0u);
            }
          }
          ASSERT_TRUE(expect == sc->px);
          checkOrder(*sc, stages, sh.name);
        }
    }
}

// The first tile's second stage waits for the three tiles whose first stage
// it reads: right, below and below-right.
TEST_F(WavefrontTest, FirstTileWaitsForItsNeighbours) {
  kel_test::Pool p8(&ctx_, 8, 64);
  std::unique_ptr<Scene> sc = wave(kShapes[0], 2, &p8.p);
  const int start = sc->event(1, 0, 0).start.load();
  EXPECT_LT(sc->event(0, 1, 0).end.load(), start);
  EXPECT_LT(sc->event(0, 0, 1).end.load(), start);
  EXPECT_LT(sc->event(0, 1, 1).end.load(), start);
}

// Jobs the pool refuses (a scheduler-backed pool has twice its queue capacity
// in slots per wait) run on the worker that found them free: nothing is lost.
TEST_F(WavefrontTest, RefusedSubmitsStillRunEveryTile) {
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool refusing(&ctx_, 3, 2, sched.s.get());  // the fifth submit is refused
  for (const Shape& sh : {kShapes[0], kShapes[1], kShapes[3]}) {
    SCOPED_TRACE(sh.name);
    std::unique_ptr<Scene> sc = wave(sh, 3, &refusing.p);
    EXPECT_TRUE(rasterSweep(sh.w, sh.h, 3) == sc->px);
    checkOrder(*sc, 3, sh.name);
  }
}

TEST_F(WavefrontTest, GridShapesAndLimits) {
  kel_com_TileWavefront wf;
  kel_com_TileWavefront_init(&wf, &ctx_, nullptr);
  // The cut-off form leaves out the last tile column and row.
  kel_com_Rect out = {};
  const kel_com_Rect r100 = {10, 20, 110, 80};
  ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_configure(&wf, &out, &r100));
  EXPECT_EQ(5, wf.gridWidth);
  EXPECT_EQ(3, wf.gridHeight);
  EXPECT_EQ(10, out.x0);
  EXPECT_EQ(20, out.y0);
  EXPECT_EQ(10 + 96, out.x1);
  EXPECT_EQ(20 + 32, out.y1);

  // A ninth stage is refused and the eight stay.
  StageArg arg = {nullptr, 0};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_addStage(&wf, orderKernel, &arg));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_TileWavefront_addStage(&wf, orderKernel, &arg));
  EXPECT_EQ(8, wf.stageCount);

  // Longer side under 8 (tile edge 0) and empty rectangles: nothing runs.
  int calls = 0;
  const kel_com_TileKernel counting = [](void* a, int32_t, int32_t, int32_t, int32_t) -> kel_com_Status {
    ++*static_cast<int*>(a);
    return KEL_COM_OK;
  };
  const kel_com_Rect small[] = {{0, 0, 5, 3}, {4, 4, 4, 50}, {0, 0, 50, 0}, {0, 0, 0, 0}};
  for (const kel_com_Rect& r : small) {
    ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_configure(&wf, nullptr, &r));
    ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_addStage(&wf, counting, &calls));
    EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_run(&wf));
  }
  EXPECT_EQ(0, calls);
  EXPECT_EQ(0, wf.edge);  // 0 x 0
  // A single tile with three stages runs them one after another.
  const kel_com_Rect one = {0, 0, 8, 8};
  ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_configure(&wf, nullptr, &one));
  for (int s = 0; s < 3; ++s) ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_addStage(&wf, counting, &calls));
  EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_run(&wf));
  EXPECT_EQ(3, calls);
  // No stages: nothing to do.
  ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_configure(&wf, nullptr, &one));
  EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_run(&wf));
  EXPECT_EQ(3, calls);

  // A grid that cannot be taken leaves a record that runs nothing.
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_TileWavefront_configure(&wf, nullptr, &r100));
  EXPECT_EQ(nullptr, wf.grid);
  ASSERT_EQ(KEL_COM_OK, kel_com_TileWavefront_addStage(&wf, counting, &calls));
  EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_run(&wf));
  EXPECT_EQ(3, calls);
  EXPECT_EQ(KEL_COM_OK, kel_com_TileWavefront_destroy(&wf));
}

}  // namespace
