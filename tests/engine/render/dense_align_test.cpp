// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Dense aligner: configure depths, the normalised pyramid against the same
// normalisation done with OpenCV, block reuse, and runs on scenes whose true
// motion is known (OpenCV sub-pixel translations); the error kernel's split
// between its grouped and plain forms.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/base/math.h"
#include "common/base/mem_testing.h"
#include "common/filter/gaussian_blur.h"
#include "common/image/arith.h"
#include "common/image/arith_scalar.h"
#include "common/image/convert.h"
#include "common/image/resize.h"
#include "engine/render/dense_align.h"
#include "engine/render/dense_internal.h"
#include "engine/render/gaussian.h"
#include "tests/engine/render/dense_test_util.h"
#include "tests/support/handoff_delays.h"

namespace {

using dtest::Grid;
using rtest::Img;

struct Aligner {
  kel_vc_DenseAlign da;
  Aligner(int w, int h, kel_com_TaskScheduler* sched = nullptr, kel_com_ThreadPool* pool = nullptr) {
    kel_vc_DenseAlign_init(&da, rtest::Ctx());
    da.scheduler = sched;
    da.pool = pool;
    kel_vc_DenseAlign_configure(&da, w, h, nullptr, 2);
  }
  ~Aligner() { kel_vc_DenseAlign_destroy(&da); }
};

TEST(DenseAlign, ConfigureDepthFollowsTheShorterSide) {
  struct Case {
    int w, h, depth;
  } cases[] = {
      {640, 480, 5},  {1920, 1080, 7}, {32, 32, 2},        {16, 16, 1},        {31, 1000, 1},
      {0, 100, 1},    {8191, 9000, 9}, {8192, 8192, 10},   {20000, 30000, 10},  // capped at 10 levels
  };
  for (const Case& c : cases) {
    kel_vc_DenseAlign da;
    kel_vc_DenseAlign_init(&da, rtest::Ctx());
    EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_configure(&da, c.w, c.h, nullptr, 2));
    EXPECT_EQ(c.depth, da.depth) << c.w << "x" << c.h;
    EXPECT_EQ(0, da.rect->x0);
    EXPECT_EQ(c.w, da.rect->x1);
    EXPECT_EQ(c.h, da.rect->y1);
    kel_vc_DenseAlign_destroy(&da);
  }
}

TEST(DenseAlign, PyramidOfFlatAndEmptyRegions) {
  // A flat image normalises to 128 everywhere; a region without content
  // stays 0 inside, away from the reach of the final 7-tap blur.
  Aligner a(64, 64);
  Img flat(64, 64, KEL_COM_PF_UINT8);
  memset(flat.row(0, 0), 77, 64 * 64);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[0], &flat, a.da.depth));
  ASSERT_EQ(3, a.da.sets[0].levelCount);
  for (int l = 0; l < 3; ++l) {
    const kel_com_Image& lv = a.da.sets[0].levels[l];
    ASSERT_EQ(64 >> l, lv.width);
    for (int y = 0; y < lv.height; ++y)
      for (int x = 0; x < lv.width; ++x) ASSERT_NEAR(128, lv.plane[0][y * lv.stride[0] + x], 1) << l;
  }

  Img holed(64, 64, KEL_COM_PF_UINT8);
  dtest::CopyIn(holed, dtest::Texture(64, 64, 3));
  for (int y = 16; y < 48; ++y) memset(holed.row(0, y) + 16, 0, 32);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[1], &holed, 2));
  const kel_com_Image& l0 = a.da.sets[1].levels[0];
  const kel_com_Image& l1 = a.da.sets[1].levels[1];
  for (int y = 20; y < 44; ++y)
    for (int x = 20; x < 44; ++x) ASSERT_EQ(0, l0.plane[0][y * l0.stride[0] + x]) << x << "," << y;
  for (int y = 12; y < 20; ++y)
    for (int x = 12; x < 20; ++x) ASSERT_EQ(0, l1.plane[0][y * l1.stride[0] + x]) << x << "," << y;
  // Content keeps a value of at least 1 before the blur: far from the hole
  // nothing is 0.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_NE(0, l0.plane[0][y * l0.stride[0] + x]);

  EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[1], &holed, 0));
  EXPECT_EQ(0, a.da.sets[1].levelCount);
}

TEST(DenseAlign, PyramidLevelZeroMatchesOpenCvNormalisation) {
  const int w = 96, h = 80;
  const cv::Mat tex = dtest::Texture(w, h, 11);
  cv::Mat I, Q, mean, qb;
  tex.convertTo(I, CV_32F);
  Q = I.mul(I);
  cv::GaussianBlur(I, mean, cv::Size(0, 0), 1.6, 1.6, cv::BORDER_REPLICATE);
  cv::GaussianBlur(Q, qb, cv::Size(0, 0), 1.6, 1.6, cv::BORDER_REPLICATE);
  cv::Mat norm(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float m = mean.at<float>(y, x), var = std::max(0.f, qb.at<float>(y, x) - m * m);
      const float v = (I.at<float>(y, x) - m) * 128.f / std::sqrt(var + 256.f) + 128.f;
      norm.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(255.f, std::max(1.f, v)));
    }
  cv::Mat expected;
  cv::GaussianBlur(norm, expected, cv::Size(7, 7), 1.0, 1.0, cv::BORDER_REPLICATE);

  Img src(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(src, tex);
  Aligner a(w, h);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[0], &src, a.da.depth));
  const kel_com_Image& l0 = a.da.sets[0].levels[0];
  cv::Mat got(h, w, CV_8U, l0.plane[0], l0.stride[0]);
  const cv::Rect inner(10, 10, w - 20, h - 20);
  EXPECT_LE(rtest::MaxAbsDiff(got(inner), expected(inner)), 2);
  // The normalisation does something: the texture's own bytes differ widely.
  EXPECT_GT(rtest::MaxAbsDiff(got(inner), tex(inner)), 20);

  // A second build at the same size allocates only its temporaries: every
  // level keeps its block.
  const uint8_t* planes[10];
  for (int l = 0; l < a.da.depth; ++l) planes[l] = a.da.sets[0].levels[l].plane[0];
  const long first = kel_com_MemTesting_allocCount();
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[0], &src, a.da.depth));
  const long second = kel_com_MemTesting_allocCount() - first;
  Aligner fresh(w, h);
  const long before = kel_com_MemTesting_allocCount();
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&fresh.da.sets[0], &src, fresh.da.depth));
  EXPECT_EQ(kel_com_MemTesting_allocCount() - before - a.da.depth, second);
  for (int l = 0; l < a.da.depth; ++l) EXPECT_EQ(planes[l], a.da.sets[0].levels[l].plane[0]) << l;
}

// The normalisation of one whole level with the image operations, as a
// single thread would do it: the float image, its square, both blurred over
// the whole level, var = max(0, Qb - mean^2), then the per-pixel formula; the
// final 7-tap blur of the pyramid follows.
std::vector<uint8_t> WholeLevelNormalised(const kel_com_Image* level) {
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, rtest::Ctx());
  const int w = level->width, h = level->height;
  Img I(w, h, KEL_COM_PF_FLOAT), Q(w, h, KEL_COM_PF_FLOAT), V(w, h, KEL_COM_PF_FLOAT), out(w, h, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_convert(&ops, &I, level));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_multiply(&ops, &Q, &I, &I));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops, &I, &I, 1.6));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussianBlur(&ops, &Q, &Q, 1.6));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_multiply(&ops, &V, &I, &I));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_subtract(&ops, &V, &Q, &V));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_maxScalar(&ops, &V, &V, 0.0f));
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = level->plane[0] + y * level->stride[0];
    const float* m = reinterpret_cast<const float*>(I.row(0, y));
    const float* v = reinterpret_cast<const float*>(V.row(0, y));
    for (int x = 0; x < w; ++x) {
      if (in[x] == 0) {
        out.at(x, y) = 0;
        continue;
      }
      const float root = static_cast<float>(kel_com_Math_sqrt(static_cast<double>(v[x] + 256.0f)));
      const float r = (static_cast<float>(in[x]) - m[x]) * 128.0f / root + 128.0f;
      out.at(x, y) = !(r >= 1.0f) ? 1 : (r > 255.0f ? 255 : static_cast<uint8_t>(r));
    }
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_gaussBlur7(nullptr, rtest::Ctx(), &out, &out, 1.0));
  return rtest::Luma(out);
}

TEST(DenseAlign, GainDivisorIsTheExactRootRoundedToFloat) {
  // Variances from 0 past the largest a byte image has (127.5^2) to where the
  // estimate gives way to the exact function, every 199th float, and every
  // float of a stretch: the divisor equals kel_com_Math_sqrt rounded to float.
  auto check = [](float var) {
    const float want = static_cast<float>(kel_com_Math_sqrt(static_cast<double>(var + 256.0f)));
    const float got = kel_vc_dense::normaliseRoot(var);
    return memcmp(&want, &got, sizeof got) == 0;
  };
  uint32_t last = 0;
  const float top = 140000.0f;
  memcpy(&last, &top, sizeof last);
  for (uint32_t b = 0; b <= last; b += 199) {
    float var;
    memcpy(&var, &b, sizeof var);
    ASSERT_TRUE(check(var)) << var;
  }
  for (float var = 1000.0f; var < 1000.5f; var = std::nextafter(var, 2000.0f)) ASSERT_TRUE(check(var)) << var;
}

TEST(DenseAlign, PyramidEqualsTheWholeLevelNormalisationOnAnyWorkers) {
  // Large enough to be cut into parts both ways at level 0, with odd
  // sides and a hole without content across the parts' borders.
  const int w = 1101, h = 301;
  Img src(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(src, dtest::Scene(w, h, 5));
  for (int y = 40; y < 100; ++y) memset(src.row(0, y) + 230, 0, 60);
  // Level 1 is the source resized, normalised the same way.
  Img resized(w / 2, h / 2, KEL_COM_PF_UINT8);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, rtest::Ctx());
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resize(&ops, &resized, &src));
  const std::vector<uint8_t> want0 = WholeLevelNormalised(&src), want1 = WholeLevelNormalised(&resized);

  for (int threads : {1, 4}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    rtest::Pool pool = rtest::MakePool(threads);
    Aligner a(w, h, threads > 1 ? sched.get() : nullptr, threads > 1 ? pool.get() : nullptr);
    ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[0], &src, 2));
    const kel_com_Image& l0 = a.da.sets[0].levels[0];
    std::vector<uint8_t> got0;
    for (int y = 0; y < h; ++y) got0.insert(got0.end(), l0.plane[0] + y * l0.stride[0], l0.plane[0] + y * l0.stride[0] + w);
    EXPECT_TRUE(got0 == want0) << threads << " threads: level 0";
    const kel_com_Image& l1 = a.da.sets[0].levels[1];
    std::vector<uint8_t> got1;
    for (int y = 0; y < h / 2; ++y)
      got1.insert(got1.end(), l1.plane[0] + y * l1.stride[0], l1.plane[0] + y * l1.stride[0] + w / 2);
    EXPECT_TRUE(got1 == want1) << threads << " threads: level 1";
  }
}

TEST(DenseAlign, PyramidBuiltInColumnsHoldsTheWholeBuildsBytesThere) {
  // Spans of every level against the whole build: near the edges, narrow, in
  // the middle, empty at some levels; widths that halve exactly at every level
  // and widths that stop halving exactly part way (every level above such a
  // level is then needed whole).
  struct Case {
    int w, h;
    kel_vc_dense::Cols need[4];
  } cases[] = {
      {2048, 96, {{900, 1100}, {0, 0}, {300, 310}, {100, 128}}},
      {2048, 96, {{0, 40}, {1000, 1024}, {0, 0}, {0, 0}}},
      {1800, 80, {{1700, 1800}, {10, 30}, {200, 230}, {50, 52}}},
      {2054, 64, {{0, 0}, {0, 0}, {0, 0}, {60, 70}}},  // 1027 then 513, 256: not exact at levels 2 and 3
      {1536, 72, {{-50, 5000}, {400, 420}, {100, 120}, {20, 40}}},
  };
  for (const Case& c : cases) {
    Img src(c.w, c.h, KEL_COM_PF_YVU420_SEMIPLANAR);
    dtest::CopyIn(src, dtest::Scene(c.w, c.h, 21));
    for (int y = 20; y < 50; ++y) memset(src.row(0, y) + c.w / 2 - 40, 0, 80);  // no content across tiles
    for (int threads : {1, 4}) {
      rtest::Sched sched = rtest::MakeScheduler(threads);
      rtest::Pool pool = rtest::MakePool(threads);
      kel_com_TaskScheduler* s = threads > 1 ? sched.get() : nullptr;
      kel_com_ThreadPool* p = threads > 1 ? pool.get() : nullptr;
      Aligner whole(c.w, c.h, s, p), part(c.w, c.h, s, p);
      ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&whole.da.sets[1], &src, 4));
      ASSERT_EQ(KEL_COM_OK, kel_vc_dense::buildPyramidCols(&part.da.sets[1], &src, 4, c.need));
      for (int l = 0; l < 4; ++l) {
        const kel_com_Image &a = whole.da.sets[1].levels[l], &b = part.da.sets[1].levels[l];
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        const int lo = std::max(0, c.need[l].lo), hi = std::min(a.width, c.need[l].hi);
        for (int y = 0; y < a.height && hi > lo; ++y)
          ASSERT_EQ(0, memcmp(a.plane[0] + y * a.stride[0] + lo, b.plane[0] + y * b.stride[0] + lo, hi - lo))
              << c.w << " level " << l << " row " << y << ", " << threads << " threads";
      }
    }
  }
}

// A reference cut at x from a scene W wide and the whole scene moved by
// (0.6, -0.4) as the moving image, with a homography that scales a little and
// places the reference at x.
struct WidePair {
  Img ref, mov;
  kel_vc_Transform hom;
  WidePair(int w, int h, int W, int x) : ref(w, h, KEL_COM_PF_UINT8), mov(W, h, KEL_COM_PF_UINT8) {
    const cv::Mat scene = dtest::Scene(W, h, 4);
    dtest::CopyIn(ref, scene(cv::Rect(x, 0, w, h)).clone());
    dtest::CopyIn(mov, dtest::Shifted(scene, 0.6, -0.4));
    hom = {{1.01, 0.002, (double)x, -0.003, 0.99, 0.5, 0, 0, 1}, {0, 0, 0}};
  }
};

// A 5 x 3 grid's displacements drawn up to `spread` pixels either way.
void RandomStart(Grid& g, float spread) {
  std::mt19937 rng(8);
  for (int i = 0; i < 2 * 5 * 3; ++i) g.g.data[i] = std::uniform_real_distribution<float>(-spread, spread)(rng);
}

TEST(DenseAlign, RunOnAWideMovingImageGivesTheGridOfTheWholePyramid) {
  // The moving image is eight times the reference's width; the homography
  // scales a little and places the reference far from either edge, and the
  // grid starts with displacements of up to 20 pixels, so that a bound
  // without them falls short. The run that builds only what its warps reach
  // gives the grid of the run that builds everything, and bytes it leaves
  // unbuilt in the blocks it keeps (filled with 0, then with 255, before a
  // run) change nothing.
  const int w = 256, h = 128;
  WidePair pair(w, h, 8 * w, 900);
  Img &ref = pair.ref, &mov = pair.mov;
  const kel_vc_Transform& hom = pair.hom;
  rtest::Sched sched = rtest::MakeScheduler(4);
  rtest::Pool pool = rtest::MakePool(4);
  Aligner whole(w, h, sched.get(), pool.get()), part(w, h, sched.get(), pool.get());
  whole.da.wholeMoving = 1;
  auto run = [&](Aligner& a, int fill) {
    Grid g(5, 3);
    RandomStart(g, 20.f);
    for (int l = 0; fill >= 0 && l < a.da.depth; ++l) {
      const kel_com_Image& lv = a.da.sets[1].stored[l];
      for (int y = 0; y < lv.height; ++y) memset(lv.plane[0] + y * lv.stride[0], fill, lv.width);
    }
    EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&a.da, &g.g, &ref, &mov, &hom));
    return g.values();
  };
  const std::vector<float> want = run(whole, -1);
  EXPECT_EQ(want, run(part, -1));
  EXPECT_EQ(want, run(part, 0));
  EXPECT_EQ(want, run(part, 255));
}

// Under random delays at every submit, item start and release, on 1 to 8
// workers: the level builds' band jobs give the serial pyramid (odd sides),
// and a run that builds only the columns its warps reach gives the serial
// grid.
TEST(DenseAlign, BandJobsAndColumnLevelsUnderHandOffDelaysGiveTheSerialResult) {
  // Levels smaller than 400,000 pixels run in the caller: both images are a
  // little larger, so that their first level goes to the workers.
  const int pw = 817, ph = 491;
  Img src(pw, ph, KEL_COM_PF_UINT8);
  dtest::CopyIn(src, dtest::Scene(pw, ph, 5));
  const int w = 720, h = 560;
  WidePair pair(w, h, 2 * w, 400);
  auto levels = [&](kel_com_TaskScheduler* s, kel_com_ThreadPool* p) {
    Aligner a(pw, ph, s, p);
    EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[0], &src, 3));
    std::vector<uint8_t> out;
    for (int l = 0; l < 3; ++l) {
      const kel_com_Image& lv = a.da.sets[0].levels[l];
      for (int y = 0; y < lv.height; ++y) out.insert(out.end(), lv.plane[0] + y * lv.stride[0], lv.plane[0] + y * lv.stride[0] + lv.width);
    }
    return out;
  };
  auto grid = [&](kel_com_TaskScheduler* s, kel_com_ThreadPool* p) {
    Aligner a(w, h, s, p);
    Grid g(5, 3);
    RandomStart(g, 12.f);
    EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&a.da, &g.g, &pair.ref, &pair.mov, &pair.hom));
    return g.values();
  };
  const std::vector<uint8_t> wantLevels = levels(nullptr, nullptr);
  const std::vector<float> wantGrid = grid(nullptr, nullptr);
  for (int threads : {2, 3, 8}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    rtest::Pool pool = rtest::MakePool(threads);
    for (int seed = 0; seed < 2; ++seed) {
      SCOPED_TRACE(testing::Message() << threads << " threads, seed " << seed);
      kel_test::HandoffDelays delays((uint64_t)seed * 7u + (uint64_t)threads);
      EXPECT_TRUE(wantLevels == levels(sched.get(), pool.get()));
      EXPECT_EQ(wantGrid, grid(sched.get(), pool.get()));
      // The rows went to the scheduler's items and the bands to the pool.
      EXPECT_TRUE(kel_test::HandoffDelays::ranUnits(KEL_COM_HANDOFF_AT_SCHEDULER));
      EXPECT_TRUE(kel_test::HandoffDelays::reachedEveryKind(KEL_COM_HANDOFF_AT_POOL));
    }
  }
}

TEST(DenseAlign, YuvLevelZeroKeepsTheSourceChromaAndNormalisesItsLuma) {
  const int w = 300, h = 200;
  Img yuv(w, h, KEL_COM_PF_YVU420_SEMIPLANAR), grey(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(grey, dtest::Scene(w, h, 9));
  for (int y = 0; y < h; ++y) memcpy(yuv.row(0, y), grey.row(0, y), w);
  rtest::FillRandom(yuv, 1, w, h / 2, 4);
  rtest::Sched sched = rtest::MakeScheduler(4);
  rtest::Pool pool = rtest::MakePool(4);
  Aligner a(w, h, sched.get(), pool.get()), b(w, h);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&a.da.sets[0], &yuv, 2));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_buildPyramid(&b.da.sets[0], &grey, 2));
  const kel_com_Image& l0 = a.da.sets[0].levels[0];
  const kel_com_Image& g0 = b.da.sets[0].levels[0];
  ASSERT_EQ(KEL_COM_PF_YVU420_SEMIPLANAR, l0.format);
  ASSERT_EQ(w, l0.width);
  ASSERT_EQ(h, l0.height);
  for (int y = 0; y < h / 2; ++y) ASSERT_EQ(0, memcmp(l0.plane[1] + y * l0.stride[1], yuv.row(1, y), w)) << y;
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(0, memcmp(l0.plane[0] + y * l0.stride[0], g0.plane[0] + y * g0.stride[0], w)) << y;
}

TEST(DenseAlign, IdenticalImagesLeaveAZeroGridExactlyZero) {
  // 160 pixels: level 0 has 39 cells a row, so the block smoothing runs too.
  const int w = 160, h = 160;
  Img ref(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(ref, dtest::Texture(w, h, 5));
  Aligner a(w, h);
  Grid g(9, 9);
  const kel_vc_Transform id = dtest::Translation(0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&a.da, &g.g, &ref, &ref, &id));
  for (float v : g.values()) ASSERT_EQ(0.0f, v);
  EXPECT_EQ(0, a.da.levelRects[0].x0);
  EXPECT_EQ(160, a.da.levelRects[0].x1);
}

TEST(DenseAlign, NullHomographyAndBadInputAreRefusedAndTheGridKept) {
  Img ref(64, 64, KEL_COM_PF_UINT8);
  dtest::CopyIn(ref, dtest::Texture(64, 64, 6));
  Aligner a(64, 64);
  Grid g(3, 3);
  for (int i = 0; i < 18; ++i) g.g.data[i] = 0.25f * i;
  const std::vector<float> before = g.values();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_run(&a.da, &g.g, &ref, &ref, nullptr));
  EXPECT_EQ(before, g.values());
  // Other bad input: a clear status, the grid kept.
  const kel_vc_Transform id = dtest::Translation(0, 0);
  Img fl(64, 64, KEL_COM_PF_FLOAT);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_DenseAlign_run(&a.da, &g.g, &fl, &ref, &id));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_run(&a.da, nullptr, &ref, &ref, &id));
  Img small(32, 64, KEL_COM_PF_UINT8);  // smaller than the configured rectangle
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_run(&a.da, &g.g, &small, &ref, &id));
  kel_vc_DenseAlign fresh;
  kel_vc_DenseAlign_init(&fresh, rtest::Ctx());
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_DenseAlign_run(&fresh, &g.g, &ref, &ref, &id));
  kel_vc_DenseAlign_destroy(&fresh);
  EXPECT_EQ(before, g.values());
}

// A run of a scene window against the same window of the scene moved by t;
// checks the interior nodes one by one and on average. A single gradient step
// per level leaves each node some noise from the coarse levels (whose
// resampled pyramids never agree exactly), while their mean holds the motion
// closely.
void RunShift(double tx, double ty, bool homographyCarriesShift, double node, double mean) {
  const int w = 192, h = 160;
  cv::Mat r, m;
  dtest::ShiftedPair(dtest::Scene(w + 64, h + 64, 21), w, h, tx, ty, &r, &m);
  Img ref(w, h, KEL_COM_PF_UINT8), mov(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(ref, r);
  dtest::CopyIn(mov, m);
  Aligner a(w, h);
  ASSERT_EQ(4, a.da.depth);
  Grid g(7, 6);
  const kel_vc_Transform hom = homographyCarriesShift ? dtest::Translation(tx, ty) : dtest::Translation(0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&a.da, &g.g, &ref, &mov, &hom));
  const double ex = homographyCarriesShift ? 0 : -tx, ey = homographyCarriesShift ? 0 : -ty;
  double sx = 0, sy = 0;
  int n = 0;
  for (int j = 1; j < g.g.height - 1; ++j)
    for (int i = 1; i < g.g.width - 1; ++i) {
      EXPECT_NEAR(ex, g.dx(i, j), node) << "node " << i << "," << j << " t " << tx << "," << ty;
      EXPECT_NEAR(ey, g.dy(i, j), node) << "node " << i << "," << j << " t " << tx << "," << ty;
      sx += g.dx(i, j);
      sy += g.dy(i, j);
      ++n;
    }
  EXPECT_NEAR(ex, sx / n, mean) << "t " << tx << "," << ty;
  EXPECT_NEAR(ey, sy / n, mean) << "t " << tx << "," << ty;
}

TEST(DenseAlign, SubPixelShiftIsFoundWithTheMovingSign) {
  // The moving image shows the reference moved by t, so it matches when
  // sampled at p - (-t): the grid holds -t.
  const double shifts[][2] = {{0.4, -0.3}, {-0.7, 0.55}, {0.25, 0.8}};
  for (const auto& t : shifts) RunShift(t[0], t[1], false, 0.4, 0.15);
}

TEST(DenseAlign, ShiftCarriedByTheHomographyLeavesNothing) {
  const double shifts[][2] = {{0.4, -0.3}, {-0.7, 0.55}, {-1.5, 1.25}};
  for (const auto& t : shifts) RunShift(t[0], t[1], true, 0.4, 0.1);
}

TEST(DenseAlign, ShiftsOfSeveralPixelsAreFoundThroughTheCoarseLevels) {
  // Level 0 alone moves a node by at most 2 pixels: shifts of 3 to 7 pixels
  // in every direction are found only when the coarser levels each add their
  // part and carry it down doubled. Each coarse level's single step leaves a
  // node up to about 2 pixels of noise, which the finer levels do not take
  // out; the mean holds the shift within half a pixel.
  const double shifts[][2] = {{3.3, -2.2}, {-5.6, 1.4}, {2.1, 6.4}, {-4.5, -4.5}, {7.2, 0.6}, {-7.0, -2.0}};
  for (const auto& t : shifts) RunShift(t[0], t[1], false, 2.5, 0.5);
}

// A 4:2:0 image whose luma is the matrix and whose chroma is patterned.
void Yuv(Img& dst, const cv::Mat& luma) {
  dtest::CopyIn(dst, luma);
  for (int y = 0; y < dst.chromaRows(); ++y)
    for (int x = 0; x < dst.chromaBytes(); ++x) dst.row(1, y)[x] = static_cast<uint8_t>(37 * x + 11 * y);
}

TEST(DenseAlign, YuvImagesAlignByTheirLuma) {
  // Only luma counts: a semi-planar pair gives the grid of its luma planes.
  const int w = 128, h = 96;
  cv::Mat r, m;
  dtest::ShiftedPair(dtest::Scene(w + 32, h + 32, 3), w, h, 0.6, -0.35, &r, &m);
  Img ref(w, h, KEL_COM_PF_UINT8), mov(w, h, KEL_COM_PF_UINT8);
  Img yref(w, h, KEL_COM_PF_YUV420_SEMIPLANAR), ymov(w, h, KEL_COM_PF_YVU420_SEMIPLANAR);
  dtest::CopyIn(ref, r);
  dtest::CopyIn(mov, m);
  Yuv(yref, r);
  Yuv(ymov, m);
  const kel_vc_Transform hom = dtest::Translation(0.25, 0);
  Aligner a(w, h), b(w, h);
  Grid g(5, 4), gy(5, 4);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&a.da, &g.g, &ref, &mov, &hom));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&b.da, &gy.g, &yref, &ymov, &hom));
  EXPECT_EQ(g.values(), gy.values());
  EXPECT_LT(g.dx(2, 2), -0.3);  // the run did move the grid
}

TEST(DenseAlign, CallersRectangleIsReadAtEachRun) {
  // Level rectangles: sides rounded down to multiples of 4 and centred, at
  // every level from the rectangle as it stands when the run starts.
  const int w = 96, h = 80;
  Img ref(w, h, KEL_COM_PF_UINT8);
  dtest::CopyIn(ref, dtest::Texture(w, h, 9));
  kel_com_Rect rect = {0, 0, w, h};
  kel_vc_DenseAlign da;
  kel_vc_DenseAlign_init(&da, rtest::Ctx());
  kel_vc_DenseAlign_configure(&da, w, h, &rect, 2);
  rect = kel_com_Rect{5, 3, 76, 70};  // 71 x 67
  Grid g(3, 3);
  const kel_vc_Transform id = dtest::Translation(0, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_run(&da, &g.g, &ref, &ref, &id));
  const kel_com_Rect want[] = {{6, 4, 74, 68}, {2, 2, 38, 34}, {2, 0, 18, 16}};
  ASSERT_EQ(3, da.depth);
  for (int l = 0; l < 3; ++l) {
    const kel_com_Rect& r = da.levelRects[l];
    EXPECT_EQ(want[l].x0, r.x0) << l;
    EXPECT_EQ(want[l].y0, r.y0) << l;
    EXPECT_EQ(want[l].x1, r.x1) << l;
    EXPECT_EQ(want[l].y1, r.y1) << l;
    EXPECT_EQ(r.x0, da.levelOffsets[l].m[2]) << l;
    EXPECT_EQ(r.y0, da.levelOffsets[l].m[5]) << l;
  }
  rect = kel_com_Rect{-1, 0, 10, 10};  // outside the reference
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_run(&da, &g.g, &ref, &ref, &id));
  kel_vc_DenseAlign_destroy(&da);
}

// The error kernel from its definition: per cell the residuals of the plain
// 32-bit form and of the 16-bit lane form.
struct ErrorOracle {
  static int Plain(const int e[16], int floor) {
    int S = 0;
    for (int k = 0; k < 16; ++k) S += std::max(std::abs(e[k]) >> 4, floor);
    S -= 16 * floor;
    return S < 2048 ? S >> 3 : 255;
  }
  static int Grouped(const int e[16], int floor) {
    int S = 0;
    for (int k = 0; k < 16; ++k) {
      const int16_t v = static_cast<int16_t>(e[k]);  // every |e| here fits 16 bits
      S += (std::abs(static_cast<int>(v)) >> 4) - floor;
    }
    return std::min(255, std::max(0, (S + 4) >> 3));
  }
};

TEST(DenseAlign, ErrorRowGroupsEightCellsWhileMoreThanEightRemain) {
  // Nine and sixteen cells a row: cells 0..7 grouped, the rest plain. Half of
  // every cell fits well and half badly, which the two forms count apart.
  for (int cells : {9, 16}) {
    for (int floor : {16, 24}) {
      const int W = 4 * cells + 4, H = 8;
      Img A(W, H, KEL_COM_PF_UINT8), B(W, H, KEL_COM_PF_UINT8), F(cells, 1, KEL_COM_PF_UINT88),
          E(cells, 1, KEL_COM_PF_UINT8);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          A.at(x, y) = static_cast<uint8_t>(100 + 3 * x + 2 * y);
          B.at(x, y) = static_cast<uint8_t>(A.at(x, y) + ((x & 1) ? 6 : 0) + (y == 3 ? 1 : 0));
        }
      for (int i = 0; i < cells; ++i) {
        F.row(0, 0)[2 * i] = static_cast<uint8_t>(120 + i);
        F.row(0, 0)[2 * i + 1] = static_cast<uint8_t>(130 - i);
      }
      kel_vc_DenseErrorArgs args = {&E.img, &A.img, &B.img, &F.img, floor};
      ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_errorRow(&args, 0, nullptr));
      int differing = 0;
      for (int i = 0; i < cells; ++i) {
        int e[16];
        const int fx = F.row(0, 0)[2 * i] - 128, fy = F.row(0, 0)[2 * i + 1] - 128;
        for (int r = 0; r < 4; ++r)
          for (int k = 0; k < 4; ++k) {
            const int x = 2 + 4 * i + k, y = 2 + r;
            const int gx = A.at(x + 1, y) - A.at(x - 1, y), gy = A.at(x, y + 1) - A.at(x, y - 1);
            e[4 * r + k] = 128 * (B.at(x, y) - A.at(x, y)) - (fx * gx + fy * gy);
          }
        const int plain = ErrorOracle::Plain(e, floor), grouped = ErrorOracle::Grouped(e, floor);
        differing += plain != grouped;
        EXPECT_EQ(i < 8 ? grouped : plain, E.row(0, 0)[i]) << cells << " cells, cell " << i << " floor " << floor;
      }
      EXPECT_GE(differing, cells / 2) << "the fixture must tell the forms apart";
    }
  }
}

}  // namespace
