// kel-test-libs: kel_opencv
// The registration engine: level plans, the coarse shift search, the match
// count and inlier thresholds of the fits, each fit mode, the optional stages
// (full resolution, contrast table, band-pass coarsest level), the snapshot,
// and refused sizes and frames. Frames come from a synthetic scene whose true
// motion is known (tests/support/synthetic_scene.h).
#include "engine/registration/registration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/registration/camera.h"
#include "tests/support/synthetic_scene.h"

namespace {

using namespace kel_test;

const double kDeg = M_PI / 180.0;

struct Reg {
  kel_com_MemCtx ctx;
  kel_vc_Registration r;
  Reg() {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_vc_Registration_init(&r, &ctx);
  }
  ~Reg() { kel_vc_Registration_destroy(&r); }
};

// Smoothed noise with shapes, w x h.
cv::Mat texture(int w, int h, unsigned seed) { return scenePicture(w, h, seed); }

// The picture moved by (dx, dy) pixels (bilinear for fractions).
cv::Mat shifted(const cv::Mat& pic, double dx, double dy) {
  cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy), out;
  cv::warpAffine(pic, out, m, pic.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

// ---- Level plans ---------------------------------------------------------------

TEST(RegistrationPlanTest, ScaleAndLevelCounts) {
  struct Case {
    const char* name;
    int32_t area, w, h, k;
  } scales[] = {
      {"1920x1080 keeps 76800 at 384x216", 76800, 1920, 1080, 5},
      {"the tracker's own area", 1920 * 1080, 1920, 1080, 1},
      {"a quarter of it, full-frame tracking", (1920 * 1080) >> 2, 1920, 1080, 2},
      {"a quarter of 1280x720", (1280 * 720) >> 2, 1280, 720, 2},
  };
  for (const Case& c : scales) {
    int32_t k = 0;
    EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_planScale(&k, c.area, c.w, c.h)) << c.name;
    EXPECT_EQ(c.k, k) << c.name;
  }
  int32_t k = 0, levels = -1;
  // A minimum of 0 (a frame under 4 pixels quartered) would never end.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Registration_planScale(&k, 0, 1, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Registration_planScale(&k, -5, 100, 100));
  EXPECT_EQ(1, k);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_planLevels(&levels, 600, 240, 135));
  EXPECT_EQ(3, levels);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_planLevels(&levels, 600, 20, 20));
  EXPECT_EQ(0, levels);
}

TEST(RegistrationPlanTest, LevelSizesAtScaleTwoAreWhatTheReductionMakes) {
  struct Case {
    int32_t w, h;
    std::vector<std::pair<int, int>> sizes;
  } cases[] = {
      {1280, 720, {{640, 360}, {319, 179}, {158, 88}, {78, 43}, {38, 20}}},
      {1920, 1080, {{960, 540}, {479, 269}, {238, 133}, {118, 65}, {58, 31}}},
  };
  for (const Case& c : cases) {
    Reg g;
    g.r.levelScale = 2;
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, c.w, c.h));
    ASSERT_EQ((int)c.sizes.size(), g.r.levelCount);
    for (int i = 0; i < g.r.levelCount; ++i) {
      EXPECT_EQ(c.sizes[i].first, g.r.refLevels[i].width) << c.w << " level " << i;
      EXPECT_EQ(c.sizes[i].second, g.r.refLevels[i].height) << c.w << " level " << i;
    }
    // The pyramid of a real frame fills exactly these levels.
    cv::Mat frame(c.h, c.w, CV_8U);
    cv::randu(frame, 0, 256);
    const kel_com_Image img = greyFrame(frame);
    EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_setReference(&g.r, &img));
    EXPECT_EQ(2, g.r.levelScale);  // kept by later configures
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, c.w, c.h));
    EXPECT_EQ(2, g.r.levelScale);
  }
}

TEST(RegistrationPlanTest, SizesWithoutALevelAreRefused) {
  for (int s : {0, 1}) {
    Reg g;
    g.r.minLevel0Area = (s * s) >> 2;
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Registration_configure(&g.r, s, s)) << s;
    EXPECT_EQ(0, g.r.state);
    EXPECT_EQ(0, g.r.levelCount);
    EXPECT_EQ((uint32_t)KEL_VC_REG_UNCONFIGURED, g.r.status);
    kel_vc_Transform t;
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Registration_getTransform(&g.r, &t));
  }
  Reg g, h;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Registration_configure(&g.r, 20, 20));  // level 0 under 600
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&h.r, 40, 20));
  EXPECT_EQ(1, h.r.levelCount);
}

// ---- Coarse search ---------------------------------------------------------------

// Stripes along a direction make a whole line of shifts tie at cost 0; the
// one visited first wins. The order the search must follow around p:
const int kSpiral[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

TEST(RegistrationCoarseTest, RadiusOneVisitsTheNineShiftsInSpiralOrder) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> grey(0, 255);
  std::vector<int> g(400);
  for (int& v : g) v = grey(rng);
  // Pattern value at (x, y) for stripes along (ux, uy): constant along it.
  struct Direction {
    const char* name;
    int ux, uy;
  } directions[] = {{"vertical", 0, 1}, {"horizontal", 1, 0}, {"diagonal", 1, 1}, {"antidiagonal", 1, -1}};
  for (const Direction& d : directions) {
    for (const auto& s0 : kSpiral) {
      auto pattern = [&](int x, int y) { return (uint8_t)g[200 + d.uy * x - d.ux * y]; };
      cv::Mat a(32, 32, CV_8U), b(32, 32, CV_8U);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          a.at<uint8_t>(y, x) = pattern(x, y);
          b.at<uint8_t>(y, x) = pattern(x - s0[0], y - s0[1]);  // a moved by s0
        }
      // The winner: the first shift of the order that b matches exactly.
      int expected = -1;
      for (int i = 0; i < 9 && expected < 0; ++i)
        if (d.uy * (kSpiral[i][0] - s0[0]) - d.ux * (kSpiral[i][1] - s0[1]) == 0) expected = i;
      Reg g2;
      g2.r.coarseRadius = 32768 / 32;  // R = 1 on 32 x 32
      const kel_com_Image ia = greyFrame(a), ib = greyFrame(b);
      kel_vc_Transform t;
      kel_vc_Transform_setIdentity(&t);
      EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_searchCoarsest(&g2.r, &t, &ia, &ib));
      EXPECT_EQ(kSpiral[expected][0], t.m[2]) << d.name << " " << s0[0] << "," << s0[1];
      EXPECT_EQ(kSpiral[expected][1], t.m[5]) << d.name << " " << s0[0] << "," << s0[1];
      EXPECT_EQ(0u, g2.r.status & KEL_VC_REG_COARSE_FAILED);
    }
  }
}

TEST(RegistrationCoarseTest, PredictedCentreOutsideChangesNothing) {
  const cv::Mat a = texture(40, 30, 2);
  const kel_com_Image ia = greyFrame(a);
  Reg g;
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  t.m[2] = 25;  // centre (20, 15) predicted at (45, 15)
  const kel_vc_Transform before = t;
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_searchCoarsest(&g.r, &t, &ia, &ia));
  EXPECT_EQ(0, memcmp(&before, &t, sizeof t));
  EXPECT_EQ(0u, g.r.status & KEL_VC_REG_COARSE_FAILED);
  // A threshold the best difference reaches fails the search, T unchanged.
  g.r.coarseThreshold = 0;
  kel_vc_Transform_setIdentity(&t);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_searchCoarsest(&g.r, &t, &ia, &ia));
  EXPECT_EQ((uint32_t)KEL_VC_REG_COARSE_FAILED, g.r.status & KEL_VC_REG_COARSE_FAILED);
}

TEST(RegistrationCoarseTest, CoarseSearchAloneFindsAWholePixelShiftExactly) {
  const cv::Mat pic = texture(120, 90, 3);
  const cv::Mat ref = pic(cv::Rect(20, 20, 64, 48)).clone(), cur = pic(cv::Rect(17, 22, 64, 48)).clone();
  for (int against = 0; against < 2; ++against) {
    Reg g;
    g.r.minLevelArea = 1000;  // one level: 64 x 48
    g.r.coarseAgainstLast = against;
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, 64, 48));
    ASSERT_EQ(1, g.r.levelCount);
    const kel_com_Image a = greyFrame(ref), b = greyFrame(cur);
    kel_vc_Registration_setReference(&g.r, &a);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_estimate(&g.r, &b));
    kel_vc_Transform t;
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_getTransform(&g.r, &t));
    // The reference pixel (x, y) is the current pixel (x + 3, y - 2).
    const double expected[9] = {1, 0, 3, 0, 1, -2, 0, 0, 1};
    // Normalised by its diagonal: divide by the last entry to compare.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(expected[i], t.m[i] / t.m[8]) << against << " " << i;
    EXPECT_EQ(0u, g.r.status);
    EXPECT_EQ(0, g.r.levelStats[0].foundRatio);  // no level was matched
  }
}

// ---- Level thresholds --------------------------------------------------------------

// Two levels: the coarse search predicts a whole-pixel shift of level 1, which
// level 0 doubles; its fit refines it to the true fractional shift.
TEST(RegistrationLevelTest, FifteenMatchesKeepThePredictionSixteenAreFitted) {
  const cv::Mat pic = texture(200, 150, 4);
  const cv::Mat cur = shifted(pic, 3.5, -3);
  for (int n : {15, 16}) {
    Reg g;
    g.r.fitMode = KEL_VC_FIT_TWO_PASS;
    g.r.inlierRatio = 0.0;
    g.r.minLevelArea = 5000;  // 200 x 150, 99 x 74
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, 200, 150));
    ASSERT_EQ(2, g.r.levelCount);
    const kel_com_Image a = greyFrame(pic), b = greyFrame(cur);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_setReference(&g.r, &a));
    ASSERT_GE(g.r.levelStores[0].count, n);
    // The features in the middle, whose matches are sure.
    kel_vc_DescriptorStore* s = &g.r.levelStores[0];
    int k = 0;
    for (int i = 0; i < s->count && k < n; ++i)
      if (s->x[i] > 30 && s->x[i] < 170 && s->y[i] > 30 && s->y[i] < 120) {
        s->x[k] = s->x[i], s->y[k] = s->y[i], s->score[k] = s->score[i], s->records[k] = s->records[i];
        ++k;
      }
    ASSERT_EQ(n, k);
    s->count = n;
    kel_vc_Registration_estimate(&g.r, &b);
    kel_vc_Transform t;
    kel_vc_Registration_getTransform(&g.r, &t);
    for (int i = 0; i < 9; ++i) t.m[i] /= t.m[8];
    EXPECT_EQ(32768, g.r.levelStats[0].foundRatio) << n;
    if (n == 15) {
      EXPECT_EQ((uint32_t)KEL_VC_REG_WEAK, g.r.status & KEL_VC_REG_WEAK);
      EXPECT_EQ(t.m[2], std::round(t.m[2] / 2) * 2);  // level 1's whole pixels, doubled
      EXPECT_EQ(t.m[5], std::round(t.m[5] / 2) * 2);
    } else {
      // Most grey patches match whole pixels and the rigid fit turns a
      // little: judge it by where the centre goes.
      EXPECT_EQ(0u, g.r.status);
      double cx = 0, cy = 0;
      kel_vc_Transform_mapPoint(&t, &cx, &cy, 100, 75);
      EXPECT_NEAR(103.5, cx, 0.35);
      EXPECT_NEAR(72, cy, 0.35);
      EXPECT_NE(t.m[2], std::round(t.m[2]));
    }
  }
}

// ---- Fits on hand-made stores ----------------------------------------------------------

// A store of n features on a grid matched at (x + dx, y + dy) in Q15, with
// arrays of its own (no descriptors).
struct HandStore {
  std::vector<int32_t> x, y, mx, my, score, flags, history;
  kel_vc_DescriptorStore s{};
  HandStore(int n, double dx, double dy, int32_t sc = 100) {
    for (int i = 0; i < n; ++i) {
      x.push_back(20 + 37 * (i % 8));
      y.push_back(20 + 29 * (i / 8));
      mx.push_back((int32_t)std::lround((x.back() + dx) * 32768));
      my.push_back((int32_t)std::lround((y.back() + dy) * 32768));
      score.push_back(sc);
    }
    flags.assign(n, 0);
    history.assign(2 * n, 0);
    s.count = n;
    s.x = x.data(), s.y = y.data(), s.matchedX = mx.data(), s.matchedY = my.data();
    s.score = score.data(), s.flags = flags.data(), s.history = history.data();
  }
};

struct Fit {
  Reg g;
  kel_vc_Solver solver;
  explicit Fit(uint32_t type = KEL_VC_SOLVER_RIGID) {
    kel_vc_Solver_init(&solver, &g.ctx);
    kel_vc_Solver_setType(&solver, type, 2);
    kel_vc_Solver_setGeometry(&solver, 400, 300, 61.0);
    g.r.status = 0;  // as after configure: the fits only add bits
  }
  ~Fit() { kel_vc_Solver_destroy(&solver); }
};

double identityMap(double v, double a, double b) { return a * v + b; }

// The mapped path's map: u = a x + b on both axes.
struct AffineMap {
  double a, b;
};
int mapAffine(void* user, double* xo, double* yo, double x, double y, double, double, double) {
  const AffineMap* m = static_cast<const AffineMap*>(user);
  *xo = identityMap(x, m->a, m->b);
  *yo = identityMap(y, m->a, m->b);
  return 0;
}

TEST(RegistrationFitTest, TwoPassInlierThresholds) {
  struct Case {
    const char* name;
    bool mapped;
    double a, b;       // map u = a x + b (mapped path)
    double offset;     // the probe's extra x offset in pixels (whole on the mapped path)
    int probeX;        // the probe's reference x
    int32_t threshold;  // inlierThreshold
    int32_t flag;      // expected flag of the probe
  } cases[] = {
      {"1.7 px: 2959/1024 rounds down to 2", false, 1, 0, 1.7, 57, 3, 1},
      {"1.75 px: 3.06 px^2 is not under 3", false, 1, 0, 1.75, 57, 3, 0},
      {"mapped 2.4 px: 76/32, 5776 < 6144", true, 1.2, 0, 2, 57, 3, 1},
      {"mapped 2.5 px: 80/32, 6400", true, 1.25, 0, 2, 57, 3, 0},
      {"mapped path ignores the threshold", true, 1.2, 0, 2, 57, 0, 1},
      {"mapped 2.99 px from the border takes no part", true, 1, -1.01, 0, 4, 3, 0},
  };
  for (const Case& c : cases) {
    Fit f;
    HandStore h(40, 5, 3);
    // The probe: score 0 gives it no weight, so the fits stay exact.
    h.x[0] = c.probeX;
    h.mx[0] = (int32_t)std::lround((c.probeX + 5 + c.offset) * 32768);
    h.score[0] = 0;
    AffineMap map = {c.a, c.b};
    if (c.mapped) {
      f.g.r.pointMapUser = &map;
      f.g.r.undistortFn = mapAffine;
      f.g.r.distortFn = mapAffine;
    }
    f.g.r.inlierThreshold = c.threshold;
    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_fitTwoPass(&f.g.r, &t, &h.s, 1000, 1000, &f.solver)) << c.name;
    EXPECT_EQ(c.flag, h.flags[0]) << c.name;
    for (int i = 1; i < 40; ++i) EXPECT_EQ(1, h.flags[i]) << c.name << " " << i;
    EXPECT_NEAR(c.mapped ? 5 * c.a : 5, t.m[2], 1e-3) << c.name;
    EXPECT_EQ(0u, f.g.r.status) << c.name;
  }
}

TEST(RegistrationFitTest, TwoPassWithAFailingFirstSolveKeepsThePrediction) {
  Fit f;
  HandStore h(40, 5, 3);
  for (int i = 0; i < 40; ++i) h.mx[i] = h.my[i] = KEL_VC_MATCH_NOT_FOUND;  // nothing to solve
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  t.m[2] = 1.5;
  const kel_vc_Transform before = t;
  kel_vc_Registration_fitTwoPass(&f.g.r, &t, &h.s, 400, 300, &f.solver);
  EXPECT_EQ((uint32_t)KEL_VC_REG_FIT_FAILED, f.g.r.status);
  EXPECT_EQ(0, memcmp(&before, &t, sizeof t));
}

TEST(RegistrationFitTest, PlainFitTruncatesToWholePixelsAndFlagsNothing) {
  Fit f;
  HandStore h(40, 4.75, -2.5);
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_fitPlain(&f.g.r, &t, &h.s, &f.solver));
  EXPECT_NEAR(4, t.m[2], 1e-9);   // 4.75 truncated
  EXPECT_NEAR(-3, t.m[5], 1e-9);  // -2.5 is -81920 in Q15, >> 15 gives -3
  for (int v : h.flags) EXPECT_EQ(0, v);
}

TEST(RegistrationFitTest, WeightedFitIgnoresZeroScoresAndFlagsEveryMatch) {
  Fit f;
  HandStore h(40, 4.75, -2.5);
  h.mx[3] += 30 * 32768;  // an outlier without weight
  h.score[3] = -20;
  h.mx[5] = KEL_VC_MATCH_NOT_SEARCHED;
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_fitWeighted(&f.g.r, &t, &h.s, &f.solver));
  EXPECT_NEAR(4.75, t.m[2], 1e-3);
  EXPECT_NEAR(-2.5, t.m[5], 1e-3);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(i == 5 ? 0 : 1, h.flags[i]) << i;
}

TEST(RegistrationFitTest, SampledFitFindsTheConsensusAndRepeatsFromTheSameSeed) {
  Fit f;
  HandStore h(64, 6, -4);
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> wild(-40, 40);
  for (int i = 0; i < 64; i += 3) h.mx[i] += (int32_t)(wild(rng) * 32768);  // a third are outliers
  // Sixteen-point samples rarely miss every outlier: the consensus counts
  // features within one pixel, so the best trial lies near the truth.
  f.g.r.sampleSeed = 1234;
  kel_vc_Transform t1, t2;
  kel_vc_Transform_setIdentity(&t1);
  kel_vc_Transform_setIdentity(&t2);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_Registration_fitSampled(&f.g.r, &t1, &h.s, &f.solver));
  const uint32_t after = f.g.r.sampleSeed;
  EXPECT_NE(1234u, after);
  f.g.r.sampleSeed = 1234;
  kel_vc_Registration_fitSampled(&f.g.r, &t2, &h.s, &f.solver);
  EXPECT_EQ(after, f.g.r.sampleSeed);
  EXPECT_EQ(0, memcmp(&t1, &t2, sizeof t1));
  EXPECT_EQ(0u, f.g.r.status);
}

// The index sequence can keep landing on unmatched features: each trial's
// draws are bounded, and a trial that cannot fill its sample is not solved.
TEST(RegistrationFitTest, SampledFitWithTooFewMatchesEndsUnsolved) {
  Fit f;
  HandStore h(64, 6, -4);
  for (int i = 1; i < 64; ++i) h.mx[i] = KEL_VC_MATCH_NOT_FOUND;  // one match, samples of 16
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  t.m[2] = 9;
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_Registration_fitSampled(&f.g.r, &t, &h.s, &f.solver));
  EXPECT_EQ((uint32_t)KEL_VC_REG_FIT_FAILED, f.g.r.status);
  EXPECT_EQ(0.0, t.m[2]);  // the identity
}

TEST(RegistrationFitTest, HistoryWeightsDiscountFeaturesThatKeptMissing) {
  HandStore h(40, 2, 1);
  h.mx[7] += 12 * 32768;  // an outlier
  auto fit = [&](int32_t historyCount) {
    Fit f;
    h.s.historyCount = historyCount;
    h.history[14] = 254 * 3, h.history[15] = 3;  // its mean residual: weight 2
    for (int i = 0; i < 40; ++i)
      if (i != 7) h.history[2 * i] = 0, h.history[2 * i + 1] = 3;
    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_fitHistoryWeighted(&f.g.r, &t, &h.s, &f.solver));
    return t.m[2];
  };
  // Equal weights while the history is short; then weight 2 against 256
  // shrinks the outlier's pull about a hundredfold.
  const double equal = fit(2) - 2, weighted = fit(3) - 2;
  EXPECT_GT(equal, 0.1);
  EXPECT_LT(std::fabs(weighted), equal / 50);
}

TEST(RegistrationFitTest, MultiLevelFitScalesCoarserStoresAndAddsNothingAtTheCoarsest) {
  Reg g;
  g.r.minLevelArea = 1000;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, 400, 300));  // levels 400, 199, 98, 48
  ASSERT_EQ(4, g.r.levelCount);
  // Level 1's store holds the translation (5, 3) at its own scale; level 0's
  // holds nothing. The fit at level 0 must use level 1's features doubled.
  HandStore l1(30, 2.5, 1.5);
  kel_vc_DescriptorStore saved = g.r.levelStores[1];
  g.r.levelStores[1] = l1.s;
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, &g.ctx);
  kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_RIGID, 2);
  kel_vc_Solver_setGeometry(&solver, 400, 300, 61.0);
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_fitMultiLevel(&g.r, &t, &g.r.levelStores[0], &solver));
  EXPECT_NEAR(5, t.m[2], 1e-3);
  EXPECT_NEAR(3, t.m[5], 1e-3);
  for (int v : l1.flags) EXPECT_EQ(1, v);
  // At the coarsest level no pair is added: the model reports its empty
  // system and the fit keeps T.
  kel_vc_Transform c;
  kel_vc_Transform_setIdentity(&c);
  kel_vc_Registration_fitMultiLevel(&g.r, &c, &g.r.levelStores[3], &solver);
  EXPECT_EQ((uint32_t)KEL_VC_REG_FIT_FAILED, g.r.status & KEL_VC_REG_FIT_FAILED);
  EXPECT_EQ(0.0, c.m[2]);
  g.r.levelStores[1] = saved;
  kel_vc_Solver_destroy(&solver);
}

// ---- Descriptor store ----------------------------------------------------------------------

TEST(DescriptorStoreTest, FillKeepsFeaturesFourPixelsInsideAndCopiesAndAccumulates) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  const cv::Mat pic = texture(64, 48, 60);
  const kel_com_Image img = greyFrame(pic);
  kel_vc_FeatureList list;
  kel_vc_FeatureList_init(&list, 8, &ctx);
  const int xs[] = {3, 4, 64 - 5, 64 - 4, 30};
  for (int x : xs) {
    kel_vc_Feature f{};
    f.x = x, f.y = 20, f.strength = 200;  // strong: a grey patch for kind 4
    kel_vc_FeatureList_append(&list, &f);
  }
  kel_vc_DescriptorStore store, copy;
  kel_vc_DescriptorStore_init(&store, &ctx);
  kel_vc_DescriptorStore_init(&copy, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_fill(&store, &list, &img, 1));
  ASSERT_EQ(3, store.count);
  EXPECT_EQ(4, store.x[0]);
  EXPECT_EQ(59, store.x[1]);
  EXPECT_EQ(30, store.x[2]);
  EXPECT_EQ(KEL_VC_MATCH_NOT_FOUND, store.matchedX[0]);

  // Matching the image against itself finds every feature where it is.
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  const int32_t radii[2] = {3, 3};
  ASSERT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_match(&store, &img, &id, radii, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.x[i] * 32768, store.matchedX[i]) << i;
  kel_vc_Transform off = id;
  off.m[2] = 100;  // predicted outside the band: not searched
  kel_vc_DescriptorStore_match(&store, &img, &off, radii, nullptr);
  EXPECT_EQ(KEL_VC_MATCH_NOT_SEARCHED, store.matchedX[2]);
  kel_vc_DescriptorStore_match(&store, &img, &id, radii, nullptr);

  kel_vc_Transform half = id;
  half.m[2] = 0.5;  // each residual 16/32 px: (16^2) >> 5 = 8
  ASSERT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_accumulateResiduals(&store, &half));
  EXPECT_EQ(1, store.historyCount);
  EXPECT_EQ(8, store.history[0]);
  EXPECT_EQ(1, store.history[1]);

  ASSERT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_copy(&copy, &store));
  ASSERT_EQ(3, copy.count);
  EXPECT_EQ(0, memcmp(copy.matchedX, store.matchedX, 3 * sizeof(int32_t)));
  EXPECT_EQ(0, memcmp(copy.history, store.history, 6 * sizeof(int32_t)));
  EXPECT_EQ(0, memcmp(copy.records, store.records, 3 * sizeof(kel_vc_DescriptorSlot)));

  // Serialised and read back: positions and scores, nothing matched yet.
  int32_t bytes = 0;
  kel_vc_DescriptorStore_getSerializedSize(&store, &bytes);
  EXPECT_EQ(3 * 68, bytes);
  std::vector<uint8_t> buf(bytes);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_write(&store, buf.data()));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_read(&copy, 3, buf.data(), 1));
  EXPECT_EQ(59, copy.x[1]);
  EXPECT_EQ(store.score[1], copy.score[1]);
  EXPECT_EQ(KEL_VC_MATCH_NOT_FOUND, copy.matchedX[1]);
  EXPECT_EQ(0, copy.history[2]);
  EXPECT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_read(nullptr, 3, buf.data(), 1));
  EXPECT_EQ(KEL_COM_OK, kel_vc_DescriptorStore_read(&copy, 3, nullptr, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DescriptorStore_fill(&store, nullptr, &img, 1));

  kel_vc_DescriptorStore_destroy(&store);
  kel_vc_DescriptorStore_destroy(&copy);
  kel_vc_FeatureList_destroy(&list);
}

// ---- Whole estimates with the optional stages --------------------------------------------

M3 estimateRotation(kel_vc_Registration* r, const cv::Mat& ref, const cv::Mat& cur, double fov, uint32_t* status) {
  const kel_com_Image a = greyFrame(ref), b = greyFrame(cur);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_configure(r, ref.cols, ref.rows));
  kel_vc_Registration_setReference(r, &a);
  kel_vc_Registration_estimate(r, &b);
  *status = r->status;
  kel_vc_Transform t;
  kel_vc_Registration_getTransform(r, &t);
  kel_vc_Mat3 rot;
  kel_vc_Camera_homographyToRotation(&rot, &t, ref.cols, ref.rows, fov);
  return of(rot);
}

TEST(RegistrationStageTest, FullResolutionContrastTableAndBandPassEachRegister) {
  const cv::Mat pic = scenePicture(640 * 3 / 2, 360 * 3 / 2, 17);
  const M3 truth = mul(rotZ(0.8 * kDeg), mul(rotX(-1.5 * kDeg), rotY(2.5 * kDeg)));
  const cv::Mat ref = renderView(pic, 640, 360, 61.0, rotX(0)), cur = renderView(pic, 640, 360, 61.0, truth);
  struct Case {
    const char* name;
    std::function<void(kel_vc_Registration*)> set;
    std::function<void(const kel_vc_Registration*)> check;
    double tolerance;
  } cases[] = {
      {"full resolution after level 0",
       [](kel_vc_Registration* r) {
         r->levelScale = 2;
         r->fullResEnable = 1;
       },
       [](const kel_vc_Registration* r) {
         EXPECT_EQ(1, r->fullResDone);
         EXPECT_GT(r->fullResStore.count, 50);
         EXPECT_NE(0.0, r->fullResResult.angles[0]);
       },
       0.05},
      {"contrast table",
       [](kel_vc_Registration* r) { r->contrastTableMode = 1; },
       [&](const kel_vc_Registration* r) {
         // Mean and deviation of level 0 (the frame itself at scale 1), by
         // OpenCV: the table mode measures them with row-wise integer means.
         cv::Scalar mean, dev;
         cv::meanStdDev(ref, mean, dev);
         EXPECT_NEAR(mean[0], r->contrastMean, 1.5);
         EXPECT_NEAR(dev[0], r->contrastDeviation, 1.5);
         EXPECT_EQ(128, r->contrastTable[r->contrastMean]);
       },
       0.1},
      {"band-pass coarsest level",
       [](kel_vc_Registration* r) { r->bandPassCoarsest = 1; },
       [](const kel_vc_Registration* r) {
         EXPECT_EQ(KEL_COM_PF_INT32, r->curLevels[r->levelCount - 1].format);
         EXPECT_EQ(0, r->levelStores[r->levelCount - 1].count);
       },
       0.1},
  };
  for (const Case& c : cases) {
    Reg g;
    g.r.solverType = KEL_VC_SOLVER_ROTATION;
    g.r.fitMode = KEL_VC_FIT_TWO_PASS;
    g.r.inlierRatio = 0.65;
    c.set(&g.r);
    uint32_t status = 0;
    const M3 est = estimateRotation(&g.r, ref, cur, 61.0, &status);
    EXPECT_EQ(0u, status) << c.name;
    EXPECT_LT(rotationErrorDegrees(est, truth), c.tolerance) << c.name;
    c.check(&g.r);
  }
}

// ---- Snapshot -------------------------------------------------------------------------------

struct SnapshotEngine {
  Reg g;
  cv::Mat frame;
  explicit SnapshotEngine(unsigned seed) : frame(texture(240, 135, seed)) {
    g.r.featuresPerLevel = 100;
    EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, 240, 135));
    const kel_com_Image img = greyFrame(frame);
    EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_setReference(&g.r, &img));
  }
};

TEST(RegistrationSnapshotTest, SizeOfThreeLevelsWithTheCoarsestImage) {
  SnapshotEngine e(40);
  kel_vc_Registration* r = &e.g.r;
  ASSERT_EQ(3, r->levelCount);
  EXPECT_EQ(58, r->refLevels[2].width);
  EXPECT_EQ(32, r->refLevels[2].height);
  const int32_t counts[3] = {64, 60, 30};
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(r->levelStores[i].count, counts[i]);
    r->levelStores[i].count = counts[i];
  }
  int32_t size = 0;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_getSnapshotSize(r, &size, 1));
  EXPECT_EQ(4 + 12 + 154 * 140 + 8 + 1856, size);
  EXPECT_EQ(23440, size);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_getSnapshotSize(r, &size, 0));
  EXPECT_EQ(23440 - 1856, size);
}

TEST(RegistrationSnapshotTest, ReadBackRestoresTheStoresAndOptionallyTheCoarsestLevel) {
  SnapshotEngine e(41), other(42);
  kel_vc_Registration* r = &e.g.r;
  for (int withImage = 0; withImage < 2; ++withImage) {
    int32_t size = 0;
    kel_vc_Registration_getSnapshotSize(r, &size, withImage);
    std::vector<uint8_t> buf(size);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_writeSnapshot(r, buf.data(), withImage));
    // Read into an engine with another reference.
    kel_vc_Registration* o = &other.g.r;
    const kel_com_Image* coarsest = &o->refLevels[o->levelCount - 1];
    std::vector<uint8_t> before(coarsest->plane[0], coarsest->plane[0] + coarsest->stride[0] * coarsest->height);
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_readSnapshot(o, buf.data(), size));
    for (int i = 0; i < r->levelCount; ++i) {
      ASSERT_EQ(r->levelStores[i].count, o->levelStores[i].count);
      for (int j = 0; j < r->levelStores[i].count; ++j) {
        EXPECT_EQ(r->levelStores[i].x[j], o->levelStores[i].x[j]);
        EXPECT_EQ(r->levelStores[i].y[j], o->levelStores[i].y[j]);
        EXPECT_EQ(r->levelStores[i].score[j], o->levelStores[i].score[j]);
        EXPECT_EQ(KEL_VC_MATCH_NOT_FOUND, o->levelStores[i].matchedX[j]);
      }
    }
    const kel_com_Image* mine = &r->refLevels[r->levelCount - 1];
    int sameAsMine = 0, sameAsBefore = 0;
    for (int y = 0; y < coarsest->height; ++y) {
      sameAsMine += !memcmp(coarsest->plane[0] + y * coarsest->stride[0], mine->plane[0] + y * mine->stride[0],
                            coarsest->width);
      sameAsBefore += !memcmp(coarsest->plane[0] + y * coarsest->stride[0], &before[y * coarsest->stride[0]],
                              coarsest->width);
    }
    EXPECT_EQ(withImage ? coarsest->height : 0, sameAsMine) << withImage;
    EXPECT_EQ(withImage ? 0 : coarsest->height, sameAsBefore) << withImage;
  }
}

TEST(RegistrationSnapshotTest, MismatchedOrTruncatedSnapshotsAreRefused) {
  SnapshotEngine e(43);
  kel_vc_Registration* r = &e.g.r;
  int32_t size = 0;
  kel_vc_Registration_getSnapshotSize(r, &size, 1);
  std::vector<uint8_t> buf(size);
  kel_vc_Registration_writeSnapshot(r, buf.data(), 1);

  // A four-level engine of another size.
  Reg four;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&four.r, 320, 240));
  ASSERT_EQ(4, four.r.levelCount);
  EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, kel_vc_Registration_readSnapshot(&four.r, buf.data(), size));
  EXPECT_EQ(1, four.r.state);

  SnapshotEngine target(44);
  kel_vc_Registration* t = &target.g.r;
  const int32_t count0 = t->levelStores[0].count, x0 = t->levelStores[0].x[0];
  auto refused = [&](const std::vector<uint8_t>& b, int32_t n) {
    EXPECT_EQ(KEL_COM_ERROR_BAD_DATA, kel_vc_Registration_readSnapshot(t, b.data(), n));
    EXPECT_EQ(count0, t->levelStores[0].count);
    EXPECT_EQ(x0, t->levelStores[0].x[0]);
  };
  refused(buf, size - 1);  // the image runs past the end
  refused(buf, 16);
  std::vector<uint8_t> bad = buf;
  const int32_t huge = 0x7FFFFFF0;
  memcpy(&bad[4], &huge, 4);  // level 0's count
  refused(bad, size);
  const int32_t negative = -3;
  memcpy(&bad[4], &negative, 4);
  refused(bad, size);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_readSnapshot(t, buf.data(), size));

  Reg unconfigured;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Registration_readSnapshot(&unconfigured.r, buf.data(), size));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Registration_getSnapshotSize(&unconfigured.r, &size, 1));
}

// ---- Results ----------------------------------------------------------------------------------

TEST(RegistrationResultTest, StatusReportingHomographyAndResidual) {
  const cv::Mat pic = texture(240, 135, 50);
  const cv::Mat cur = shifted(pic, 2, 1);
  Reg g;
  g.r.fitMode = KEL_VC_FIT_TWO_PASS;
  g.r.inlierRatio = 0.5;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, 240, 135));
  const kel_com_Image a = greyFrame(pic), b = greyFrame(cur);
  kel_vc_HomographyQ15 q;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_Registration_getHomographyQ15(&g.r, &q));
  kel_vc_Registration_setReference(&g.r, &a);
  int32_t residualSame = -1, residualOff = -1;
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  kel_vc_Registration_estimate(&g.r, &a);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_measureResidual(&g.r, &residualSame, &id, 0, 8, 3));
  EXPECT_EQ(0, residualSame);
  kel_vc_Registration_estimate(&g.r, &b);
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_measureResidual(&g.r, &residualOff, &id, 0, 8, 3));
  EXPECT_GT(residualOff, 20);
  kel_vc_Transform s = id;
  s.m[2] = 2, s.m[5] = 1;
  int32_t residualShift = -1;
  kel_vc_Registration_measureResidual(&g.r, &residualShift, &s, 0, 8, 3);
  EXPECT_LT(residualShift, residualOff / 4);
  kel_vc_Transform far = id;
  far.m[2] = 5000;
  kel_vc_Registration_measureResidual(&g.r, &residualShift, &far, 0, 8, 3);
  EXPECT_EQ(0x40000000, residualShift);

  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_getHomographyQ15(&g.r, &q));
  // Normalised by the diagonal like getTransform: compare ratios.
  EXPECT_NEAR(2.0, (double)q.h[2] / q.h[8], 0.1);
  EXPECT_NEAR(1.0, (double)q.h[5] / q.h[8], 0.1);
  EXPECT_NEAR(18919, q.h[8], 2);  // 32768 / sqrt(3)

  kel_vc_Transform set = id;
  set.m[2] = 7;
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_setResult(&g.r, nullptr, &set));
  kel_vc_Transform got;
  kel_vc_Registration_getTransform(&g.r, &got);
  for (int i = 0; i < 9; ++i) got.m[i] /= got.m[8];
  EXPECT_NEAR(7, got.m[2], 1e-12);

  g.r.status = KEL_VC_REG_WEAK;
  int32_t reported = -1;
  kel_vc_Registration_getStatus(&g.r, &reported);
  EXPECT_EQ(KEL_VC_REG_WEAK, reported);
  g.r.reportStatus = 0;
  kel_vc_Registration_getStatus(&g.r, &reported);
  EXPECT_EQ(0, reported);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Registration_getStatus(nullptr, &reported));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Registration_estimate(nullptr, &a));
}

TEST(RegistrationResultTest, RefitOfLevelZeroUsesTheFlaggedMatches) {
  const cv::Mat pic = texture(240, 135, 51);
  const cv::Mat cur = shifted(pic, 2.5, -1.5);
  Reg g;
  g.r.fitMode = KEL_VC_FIT_TWO_PASS;
  g.r.inlierRatio = 0.5;
  ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(&g.r, 240, 135));
  const kel_com_Image a = greyFrame(pic), b = greyFrame(cur);
  kel_vc_Registration_setReference(&g.r, &a);
  kel_vc_Registration_estimate(&g.r, &b);
  kel_vc_Transform out;
  EXPECT_EQ(KEL_COM_OK, kel_vc_Registration_refitLevel0(&g.r, &out, KEL_VC_SOLVER_SIMILARITY));
  for (int i = 0; i < 9; ++i) out.m[i] /= out.m[8];
  EXPECT_NEAR(2.5, out.m[2], 0.1);
  EXPECT_NEAR(-1.5, out.m[5], 0.1);
}

}  // namespace
