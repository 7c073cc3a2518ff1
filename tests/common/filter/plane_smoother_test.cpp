// The plane smoother's run: the live settings against a reference built from
// the stated rules (border frame once, interior with sub-passes 1a and 1b in
// tile raster order) on several pools and tile shapes; the denoising it does
// on a synthetic scene with known chroma; all stages on every layout against
// the reference with the same bytes on any pool (border jobs in order, the
// packed seam from a copy, refused jobs run anyway); settings written back,
// margins and overrides; refusals that leave the image untouched.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/plane_smoother.h"
#include "tests/common/filter/plane_smoother_testing.h"
#include "tests/support/handoff_delays.h"
#include "tests/support/pools.h"

namespace {

using kel_smoother_test::kPackedOrders;
using kel_smoother_test::Records;
using kel_smoother_test::Yuv;

struct Settings {
  int prepass = 0, level = 0, passes = 1, chromaThreshold = 5;
  int thresholdOverride = 0, shiftOverride = 0, chromaThresholdOverride = 0;
};
const Settings kLive;

class PlaneSmootherTest : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }

  kel_com_Status run(Yuv& im, const Settings& s, kel_com_ThreadPool* pool, kel_com_PlaneSmoother* out = nullptr) {
    kel_com_PlaneSmoother sm;
    kel_com_PlaneSmoother_init(&sm, &ctx_);
    sm.pool = pool;
    sm.prepass = s.prepass;
    sm.level = s.level;
    sm.passes = s.passes;
    sm.chromaThreshold = s.chromaThreshold;
    sm.thresholdOverride = s.thresholdOverride;
    sm.shiftOverride = s.shiftOverride;
    sm.chromaThresholdOverride = s.chromaThresholdOverride;
    const kel_com_Status st = kel_com_PlaneSmoother_run(&sm, &im.img, &im.img);
    if (out) *out = sm;
    kel_com_PlaneSmoother_destroy(&sm);
    return st;
  }

  kel_com_MemCtx ctx_;

 public:
  kel_com_MemCtx* ctx() { return &ctx_; }
  kel_com_Status runOn(Yuv& im, const Settings& s, kel_com_ThreadPool* pool) { return run(im, s, pool); }
};

// What a run must produce, from the reference kernels and the (separately
// tested) border jobs: border frame stage by stage, then the interior stage by
// stage, tile raster order for 4:2:0 and, for packed 4:2:2, two bands that
// each see the other's rows as they were before the stage.
void reference(Yuv& im, const Settings& s) {
  const int level = std::min(s.level, 4), passes = std::min(s.passes, 3);
  int margin = level >= 1 ? 5 : (s.prepass ? 1 : 0);
  if (passes >= 1) margin = 20;
  int t = level >= 1 ? kel_com_PlaneSmoother_levelThresholds[level - 1] : 0;
  int sh = level >= 1 ? kel_com_PlaneSmoother_levelShifts[level - 1] : 0;
  if (s.thresholdOverride) {
    t = s.thresholdOverride;
    sh = s.shiftOverride;
  }
  const int ct = s.chromaThresholdOverride ? s.chromaThresholdOverride : s.chromaThreshold;
  Records rec(&im.img, margin, t, sh, ct);
  if (s.prepass) (im.packed ? kel_com_PlaneSmoother_prepassBorderYuv422 : kel_com_PlaneSmoother_prepassBorderYuv420)(&rec.job);
  if (level >= 1) {
    if (im.packed)
      (level >= 3 ? kel_com_PlaneSmoother_levelWideBorderYuv422 : kel_com_PlaneSmoother_levelNarrowBorderYuv422)(&rec.job);
    else
      (level >= 3 ? kel_com_PlaneSmoother_levelWideBorderYuv420 : kel_com_PlaneSmoother_levelNarrowBorderYuv420)(&rec.job);
  }
  for (int p = 0; p < passes; ++p) kel_smoother_test::refChromaBorder(im, ct, im.servedByKernels());

  // Interior stages as (kind, table): kind 0 pre-pass, 1 narrow, 2 wide, 3 chroma.
  std::vector<std::pair<int, int>> stages;
  if (s.prepass) stages.push_back({0, 0});
  if (level >= 1) stages.push_back({level >= 3 ? 2 : 1, 0});
  if (passes >= 1)
    for (int i = 0; i <= passes; ++i) stages.push_back({3, i});
  auto apply = [&](Yuv& img, const std::pair<int, int>& st, int x0, int y0, int x1, int y1) {
    if (!img.servedByKernels()) return;  // the interior kernels do not serve these orders
    if (st.first == 3)
      kel_smoother_test::refChromaPass(img, kel_smoother_test::kPass[st.second], ct, x0, y0, x1, y1);
    else
      kel_smoother_test::refLuma(img, st.first, t, sh, x0, y0, x1, y1);
  };
  const kel_com_Rect in = {margin, margin, im.w - margin, im.h - margin};
  if (!im.packed) {
    kel_smoother_test::tileRaster(in, (int)stages.size(), [&](int st, int x0, int y0, int x1, int y1) {
      apply(im, stages[st], x0, y0, x1, y1);
    });
    return;
  }
  if (in.x0 >= in.x1 || in.y0 >= in.y1) return;
  const int split = in.y0 + (((in.y1 - in.y0) / 2) & ~1);
  Yuv other(im.w, im.h, im.img.format);
  for (const auto& st : stages) {
    other.setBytes(im.bytes());
    apply(im, st, in.x0, in.y0, in.x1, split);
    apply(other, st, in.x0, split, in.x1, in.y1);
    for (int y = split; y < in.y1; ++y)
      memcpy(im.row(0, y), other.row(0, y), (size_t)4 * ((im.w + 1) / 2));
  }
}

// The live settings on both semi-planar orders (and planar): exactly the
// reference, on every pool; luma untouched. 100 x 100 filters the frame once
// and the interior twice; 400 x 60 and 60 x 400 have interiors of one tile
// row and one tile column; 1200 x 200 has a row of eight tiles tall enough
// that all of them and both stages are at work at once.
TEST_F(PlaneSmootherTest, LiveSettingsMatchReferenceOnEveryPool) {
  kel_test::Pool p1(&ctx_, 1, 64), p2(&ctx_, 2, 64), p4(&ctx_, 4, 64), p8(&ctx_, 8, 64);
  kel_com_ThreadPool* pools[] = {&p1.p, &p2.p, &p4.p, &p8.p};
  const int sizes[][2] = {{100, 100}, {400, 60}, {60, 400}, {331, 207}, {1200, 200}};
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR, KEL_COM_PF_YUV420_PLANAR})
    for (const auto& sz : sizes) {
      SCOPED_TRACE(testing::Message() << "format " << f << " " << sz[0] << "x" << sz[1]);
      Yuv want(sz[0], sz[1], f);
      want.randomize(40u + (uint32_t)sz[0], 96, 104);
      const std::vector<uint8_t> input = want.bytes(), luma = want.luma();
      reference(want, kLive);
      EXPECT_TRUE(luma == want.luma());
      for (kel_com_ThreadPool* pool : pools) {
        Yuv got(sz[0], sz[1], f);
        got.setBytes(input);
        EXPECT_EQ(KEL_COM_OK, run(got, kLive, pool));
        EXPECT_TRUE(want.bytes() == got.bytes());
      }
    }
}

// A synthetic scene: three colour regions, each flat in chroma but crossed by
// luma steps, with uniform chroma noise of +-3. Away from colour boundaries
// the noise must at least halve, and beside each luma step the mean chroma
// must stay within 1 of the true colour.
TEST_F(PlaneSmootherTest, LiveSettingsDenoiseChromaAndKeepColourAtLumaEdges) {
  kel_test::Pool p4(&ctx_, 4, 64);
  const int W = 384, H = 160;
  const int truth[3][2] = {{90, 160}, {170, 80}, {128, 128}};
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Yuv im(W, H, f);
    std::mt19937 rng(99);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) im.Y(x, y) = (uint8_t)(((x % 128) / 32) % 2 ? 180 : 60);  // steps every 32 px
    auto region = [](int i) { return std::min(2, (2 * i) / 128); };  // colour regions 128 px wide
    for (int j = 0; j < im.chromaRows(); ++j)
      for (int i = 0; i < im.chromaCols(); ++i)
        for (int c = 0; c < 2; ++c) im.C(c, i, j) = (uint8_t)(truth[region(i)][c] + (int)(rng() % 7) - 3);
    auto stats = [&](int c, bool nearEdge, double* mean, double* sd) {
      double s = 0, s2 = 0;
      int n = 0;
      for (int j = 16; j < im.chromaRows() - 16; ++j)
        for (int i = 16; i < im.chromaCols() - 16; ++i) {
          const int x = 2 * i;
          if (std::abs((x % 128) - 64) > 50 || (x % 128) < 14 || (x % 128) > 114) continue;  // far from colour boundaries
          const bool edge = (x % 32) == 30 || (x % 32) == 0;  // the samples either side of a luma step
          if (edge != nearEdge) continue;
          const double d = im.C(c, i, j) - truth[region(i)][c];
          s += d;
          s2 += d * d;
          ++n;
        }
      *mean = s / n;
      *sd = std::sqrt(s2 / n - (s / n) * (s / n));
    };
    double before[2], after[2], m;
    for (int c = 0; c < 2; ++c) stats(c, false, &m, &before[c]);
    const std::vector<uint8_t> luma = im.luma();
    ASSERT_EQ(KEL_COM_OK, run(im, kLive, &p4.p));
    EXPECT_TRUE(luma == im.luma());
    for (int c = 0; c < 2; ++c) {
      stats(c, false, &m, &after[c]);
      EXPECT_LE(after[c], before[c] / 2) << "component " << c;
      double edgeMean, edgeSd;
      stats(c, true, &edgeMean, &edgeSd);
      EXPECT_LE(std::fabs(edgeMean), 1.0) << "component " << c;
    }
  }
}

// Every stage on: pre-pass, a level and three passes, for each level kind, on
// 4:2:0 and packed layouts: the reference bytes on 1 and 8 workers and on a
// pool that refuses most jobs. The border jobs write the same pixels and run
// in stage order; the packed bands read each other's rows from a copy.
TEST_F(PlaneSmootherTest, AllStagesMatchReferenceOnAnyPool) {
  kel_test::Pool p1(&ctx_, 1, 64), p8(&ctx_, 8, 64);
  kel_test::Scheduler sched(&ctx_, 3);
  kel_test::Pool refusing(&ctx_, 3, 2, sched.s.get());  // four jobs per wait, then refusals
  kel_com_ThreadPool* pools[] = {&p1.p, &p8.p, &refusing.p};
  const kel_com_PixelFormat formats[] = {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV420_PLANAR,
                                         KEL_COM_PF_YUV422_YUYV,       KEL_COM_PF_YUV422_VYUY,
                                         KEL_COM_PF_YUV422_UYVY,       KEL_COM_PF_YUV422_YYVU};
  for (kel_com_PixelFormat f : formats)
    for (int level : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "format " << f << " level " << level);
      Settings s;
      s.prepass = 1;
      s.level = level;
      s.passes = 3;
      s.chromaThreshold = 9;
      Yuv want(150, 130, f);
      want.randomize(7u + (uint32_t)f, 80, 100);
      const std::vector<uint8_t> input = want.bytes();
      reference(want, s);
      EXPECT_FALSE(input == want.bytes());
      for (kel_com_ThreadPool* pool : pools) {
        Yuv got(150, 130, f);
        got.setBytes(input);
        EXPECT_EQ(KEL_COM_OK, run(got, s, pool));
        EXPECT_TRUE(want.bytes() == got.bytes());
      }
    }
}

TEST_F(PlaneSmootherTest, SettingsWrittenBackAndOverrides) {
  kel_test::Pool p2(&ctx_, 2, 64);
  auto output = [&](const Settings& s, kel_com_PlaneSmoother* after = nullptr) {
    Yuv im(120, 90, KEL_COM_PF_YUV420_SEMIPLANAR);
    im.randomize(21, 70, 110);
    EXPECT_EQ(KEL_COM_OK, run(im, s, &p2.p, after));
    return im.bytes();
  };
  kel_com_PlaneSmoother after;
  kel_com_PlaneSmoother_init(&after, &ctx_);
  EXPECT_EQ(&ctx_, after.ctx);
  EXPECT_EQ(nullptr, after.pool);
  EXPECT_EQ(1, after.level);
  EXPECT_EQ(1, after.passes);
  EXPECT_EQ(12, after.chromaThreshold);
  EXPECT_EQ(0, after.prepass);
  Settings s;
  // level 7 is written back as 4 and filters as 4; passes 9 as 3.
  s.level = 7;
  s.passes = 0;
  const std::vector<uint8_t> level7 = output(s, &after);
  EXPECT_EQ(4, after.level);
  s.level = 4;
  EXPECT_TRUE(level7 == output(s));
  s.level = 0;
  s.passes = 9;
  const std::vector<uint8_t> passes9 = output(s, &after);
  EXPECT_EQ(3, after.passes);
  s.passes = 3;
  EXPECT_TRUE(passes9 == output(s));
  s.passes = 2;
  EXPECT_FALSE(passes9 == output(s));

  // Overrides: level 2 with t 8, s 1 is level 1; a chroma override of 5 over
  // a threshold of 12 is a threshold of 5.
  Settings o;
  o.level = 2;
  o.passes = 0;
  o.thresholdOverride = 8;
  o.shiftOverride = 1;
  Settings l1 = o;
  l1.level = 1;
  l1.thresholdOverride = 0;
  EXPECT_TRUE(output(o) == output(l1));
  o.thresholdOverride = 0;
  EXPECT_FALSE(output(o) == output(l1));
  Settings c;
  c.chromaThreshold = 12;
  c.chromaThresholdOverride = 5;
  EXPECT_TRUE(output(c) == output(kLive));
  c.chromaThresholdOverride = 0;
  EXPECT_FALSE(output(c) == output(kLive));
}

// An image under twice the margin per side has no room for the border jobs:
// refused with 0x80000001 and left alone. Margins: 20 with chroma passes, 5
// with a level, 1 with the pre-pass alone.
TEST_F(PlaneSmootherTest, MarginsAndSmallImages) {
  kel_test::Pool p2(&ctx_, 2, 64);
  struct Case {
    const char* name;
    int prepass, level, passes, minSide;
  };
  const Case cases[] = {
      {"chroma passes", 0, 0, 1, 40}, {"level and pre-pass", 1, 2, 0, 10}, {"level 3", 0, 3, 0, 10},
      {"pre-pass alone", 1, 0, 0, 2},
  };
  for (const Case& c : cases)
    for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YUV422_YUYV}) {
      Settings s;
      s.prepass = c.prepass;
      s.level = c.level;
      s.passes = c.passes;
      const int sizes[][3] = {{c.minSide, c.minSide, 0}, {c.minSide - 1, c.minSide + 6, 1}, {c.minSide + 6, c.minSide - 1, 1}};
      for (const auto& sz : sizes) {
        SCOPED_TRACE(testing::Message() << c.name << " format " << f << " " << sz[0] << "x" << sz[1]);
        if (sz[0] <= 0 || sz[1] <= 0 || (f == KEL_COM_PF_YUV422_YUYV && (sz[0] & 1))) continue;
        Yuv im(sz[0], sz[1], f);
        im.randomize(5, 80, 100);
        const std::vector<uint8_t> before = im.bytes();
        Yuv want(sz[0], sz[1], f);
        want.setBytes(before);
        if (!sz[2]) reference(want, s);
        EXPECT_EQ(sz[2] ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_OK, run(im, s, &p2.p));
        EXPECT_TRUE((sz[2] ? before : want.bytes()) == im.bytes());
      }
    }
  // The pre-pass alone on a 2 x 2 image and everything off on a 1 x 1 one:
  // nothing to filter, nothing changed.
  Settings off;
  off.passes = 0;
  Yuv tiny(1, 1, KEL_COM_PF_YUV420_SEMIPLANAR);
  tiny.randomize(1);
  const std::vector<uint8_t> b = tiny.bytes();
  EXPECT_EQ(KEL_COM_OK, run(tiny, off, &p2.p));
  EXPECT_TRUE(b == tiny.bytes());
}

// Refusals leave both images untouched.
TEST_F(PlaneSmootherTest, RefusalsLeaveImagesUntouched) {
  kel_test::Pool p2(&ctx_, 2, 64);
  Yuv im(96, 96, KEL_COM_PF_YUV420_SEMIPLANAR);
  im.randomize(3, 90, 110);
  const std::vector<uint8_t> before = im.bytes();
  EXPECT_EQ(KEL_COM_ERROR_SYSTEM, run(im, kLive, nullptr));
  EXPECT_TRUE(before == im.bytes());

  // All stages off: nothing changes, success.
  Settings off;
  off.passes = 0;
  EXPECT_EQ(KEL_COM_OK, run(im, off, &p2.p));
  EXPECT_TRUE(before == im.bytes());

  for (kel_com_PixelFormat f : {KEL_COM_PF_RGBA8888, KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_PLANAR}) {
    kel_com_Image other;
    kel_com_Image_init(&other, nullptr);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&other, 64, 64, nullptr, f));
    memset(other.plane[0], 0x5a, (size_t)other.stride[0] * 64);
    kel_com_PlaneSmoother sm;
    kel_com_PlaneSmoother_init(&sm, &ctx_);
    sm.pool = &p2.p;
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_PlaneSmoother_run(&sm, &other, &other)) << f;
    for (int i = 0; i < other.stride[0] * 64; ++i) ASSERT_EQ(0x5a, other.plane[0][i]);
    kel_com_Image_destroy(&other);
  }

  kel_com_PlaneSmoother sm;
  kel_com_PlaneSmoother_init(&sm, &ctx_);
  sm.pool = &p2.p;
  sm.level = 0;
  sm.chromaThreshold = 5;
  // A source with a plane 0 of its own, or one describing the shared plane in
  // another format, is refused.
  Yuv own(96, 96, KEL_COM_PF_YUV420_SEMIPLANAR);
  own.setBytes(before);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_PlaneSmoother_run(&sm, &own.img, &im.img));
  kel_com_Image alias = im.img;
  alias.format = KEL_COM_PF_YUV420_PLANAR;
  alias.external = 1;
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_PlaneSmoother_run(&sm, &alias, &im.img));
  EXPECT_TRUE(before == im.bytes());
  EXPECT_TRUE(before == own.bytes());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_run(&sm, nullptr, &im.img));

  // A view over the same memory serves as the source: the live result.
  kel_com_Image view;
  kel_com_Image_init(&view, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &im.img, 0, 0, 96, 96));
  EXPECT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_run(&sm, &view, &im.img));
  Yuv want(96, 96, KEL_COM_PF_YUV420_SEMIPLANAR);
  want.setBytes(before);
  reference(want, kLive);
  EXPECT_TRUE(want.bytes() == im.bytes());
  kel_com_Image_destroy(&view);
}

// Failed allocations: a table that cannot be taken stops the run before any
// pixel changes; later failures report 0x80000004 or finish, never crash or
// leak.
TEST_F(PlaneSmootherTest, AllocationFailures) {
  kel_test::Pool p2(&ctx_, 2, 64);
  Settings s;
  s.level = 1;
  for (int n = 1; n <= 8; ++n) {
    Yuv im(96, 96, n % 2 ? KEL_COM_PF_YUV420_SEMIPLANAR : KEL_COM_PF_YUV422_YUYV);
    im.randomize(3, 90, 110);
    const std::vector<uint8_t> before = im.bytes();
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st = run(im, s, &p2.p);
    kel_com_MemTesting_failAfter(0, 0);
    if (n <= 2) {
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << n;
      EXPECT_TRUE(before == im.bytes()) << n;
    } else {
      EXPECT_TRUE(st == KEL_COM_OK || st == KEL_COM_ERROR_NO_MEMORY) << n;
    }
  }
  EXPECT_EQ(kel_com_ThreadPool_getWorkSize(8, 8, 312, 1024), kel_com_PlaneSmoother_getPoolWorkSize());
}

// Under random delays at every hand-off (pool submits, unit starts, released
// rows and tiles) every pool gives the bytes of the one-thread run, where a
// pool backed by an idle scheduler refuses every job and the caller sweeps
// the tiles stage by stage in raster order. The chroma-only settings on one
// row of tiles take the row units; with luma stages a row or column of tiles
// runs in steps; a grid runs on the wavefront. Odd sizes leave a short last
// tile and an odd last row.
struct DelayCase {
  int w, h;
  kel_com_PixelFormat f;
  bool allStages;
};

// `schedule`: the hand-offs the runs must pass, those of the row units or
// those of the pool's jobs.
void expectDelayedRunsMatchSerial(PlaneSmootherTest* t, const DelayCase* cases, size_t count, int seeds,
                                  int32_t schedule) {
  kel_com_MemCtx* ctx = t->ctx();
  kel_test::Scheduler idle(ctx, 1, false);
  kel_test::Pool serial(ctx, 1, 64, idle.s.get());
  kel_test::Pool p1(ctx, 1, 64), p2(ctx, 2, 64), p3(ctx, 3, 64), p4(ctx, 4, 64), p8(ctx, 8, 64);
  kel_com_ThreadPool* pools[] = {&p1.p, &p2.p, &p3.p, &p4.p, &p8.p};
  Settings all;
  all.prepass = 1;
  all.level = 3;
  all.passes = 3;
  for (size_t c = 0; c < count; ++c) {
    const DelayCase& dc = cases[c];
    const Settings& s = dc.allStages ? all : kLive;
    Yuv want(dc.w, dc.h, dc.f);
    want.randomize(7u + (uint32_t)dc.w, 96, 104);
    const std::vector<uint8_t> input = want.bytes();
    ASSERT_EQ(KEL_COM_OK, t->runOn(want, s, &serial.p));
    for (int seed = 0; seed < seeds; ++seed)
      for (kel_com_ThreadPool* pool : pools) {
        SCOPED_TRACE(testing::Message() << "format " << dc.f << " " << dc.w << "x" << dc.h << " all stages "
                                        << dc.allStages << " seed " << seed << " workers " << pool->threads);
        Yuv got(dc.w, dc.h, dc.f);
        got.setBytes(input);
        {
          kel_test::HandoffDelays delays((uint64_t)seed * 131u + c);
          ASSERT_EQ(KEL_COM_OK, t->runOn(got, s, pool));
          EXPECT_TRUE(kel_test::HandoffDelays::ranUnits(schedule));
        }
        ASSERT_TRUE(want.bytes() == got.bytes());
      }
  }
}

TEST_F(PlaneSmootherTest, RowUnitsUnderHandOffDelaysMatchTheSerialRun) {
  const DelayCase cases[] = {
      {400, 60, KEL_COM_PF_YUV420_SEMIPLANAR, false},   // six tiles, 20 rows: every unit waits for whole tiles
      {1200, 200, KEL_COM_PF_YVU420_SEMIPLANAR, false},  // eight tiles, all units at work at once
      {333, 61, KEL_COM_PF_YUV420_PLANAR, false},       // short last tile, odd last row
      {120, 61, KEL_COM_PF_YUV420_SEMIPLANAR, false},   // two tiles
  };
  expectDelayedRunsMatchSerial(this, cases, sizeof cases / sizeof cases[0], 4, KEL_COM_HANDOFF_AT_PLANE_SMOOTHER);
}

TEST_F(PlaneSmootherTest, StepsUnderHandOffDelaysMatchTheSerialRun) {
  const DelayCase cases[] = {
      {400, 60, KEL_COM_PF_YUV420_SEMIPLANAR, true},  // one row of tiles
      {61, 333, KEL_COM_PF_YUV420_PLANAR, true},      // one column
      {60, 400, KEL_COM_PF_YUV420_SEMIPLANAR, false},
      {60, 60, KEL_COM_PF_YUV420_SEMIPLANAR, true},  // one tile
  };
  expectDelayedRunsMatchSerial(this, cases, sizeof cases / sizeof cases[0], 3, KEL_COM_HANDOFF_AT_POOL);
}

TEST_F(PlaneSmootherTest, WavefrontUnderHandOffDelaysMatchesTheSerialRun) {
  const DelayCase cases[] = {
      {331, 207, KEL_COM_PF_YVU420_SEMIPLANAR, false},  // a grid with short last tiles
      {331, 207, KEL_COM_PF_YUV420_PLANAR, true},
  };
  expectDelayedRunsMatchSerial(this, cases, sizeof cases / sizeof cases[0], 3, KEL_COM_HANDOFF_AT_POOL);
}

}  // namespace
