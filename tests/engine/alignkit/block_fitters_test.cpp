// Block-matcher fitters: weighted least squares against Eigen's solve of the
// same data, the pivot bounds, Q15 truncation, the count test, the rigid
// constraint and the fallbacks.
#include "engine/alignkit/block_fitters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <eigen3/Eigen/Dense>
#include <random>
#include <vector>

namespace {

struct Obs {
  int32_t x, y, w, u, v;
};

double toDouble(kel_com_SoftDouble s) {
  double d;
  std::memcpy(&d, &s, sizeof d);
  return d;
}

// Noisy integer correspondences of a known mapping.
std::vector<Obs> observe(double a, double b, double tx, double c, double d, double ty, unsigned seed, int n = 40) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> px(0, 319), py(0, 239), pw(1, 16);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<Obs> out;
  for (int i = 0; i < n; ++i) {
    const int x = px(rng), y = py(rng);
    out.push_back({x, y, pw(rng), (int32_t)std::lround(a * x + b * y + tx + noise(rng)),
                   (int32_t)std::lround(c * x + d * y + ty + noise(rng))});
  }
  return out;
}

// Weighted least squares: rows of (design, target) pairs, each row's weight.
Eigen::VectorXd wls(const std::vector<std::pair<Eigen::VectorXd, double>>& rows, const std::vector<double>& w) {
  const int n = (int)rows.size(), p = (int)rows[0].first.size();
  Eigen::MatrixXd A(n, p);
  Eigen::VectorXd t(n);
  for (int i = 0; i < n; ++i) {
    const double s = std::sqrt(w[i]);
    A.row(i) = rows[i].first.transpose() * s;
    t[i] = rows[i].second * s;
  }
  return A.colPivHouseholderQr().solve(t);
}

kel_vc_AffineQ15 fit(kel_vc_FitterStates* states, int32_t id, const std::vector<Obs>& obs) {
  kel_vc_ModelFitter f;
  EXPECT_EQ(KEL_COM_OK, kel_vc_ModelFitter_select(&f, states, id));
  f.reset(f.state);
  for (const Obs& o : obs) f.accumulate(f.state, o.x, o.y, o.w, o.u, o.v);
  kel_vc_AffineQ15 m;
  std::memset(&m, 0x55, sizeof m);
  f.solve(f.state, &m);
  return m;
}

TEST(BlockFitters, AffineModelsMatchWeightedLeastSquares) {
  struct Case {
    int32_t id;
    double a, b, tx, c, d, ty;
  } cases[] = {
      {2, 1, 0, 7.3, 0, 1, -4.6},                 // translation: the weighted mean shift
      {-3, 1.06, 0, -5.5, 0, 1.06, 3.25},         // uniform scale
      {4, 0.97, 0.12, 9.0, -0.12, 0.97, -2.0},    // rotation and scale
      {6, 1.04, 0.05, -3.0, -0.07, 0.96, 11.5},   // general affine
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    const auto obs = observe(k.a, k.b, k.tx, k.c, k.d, k.ty, 11 + k.id);
    kel_vc_FitterStates st;
    const kel_vc_AffineQ15 m = fit(&st, k.id, obs);
    std::vector<std::pair<Eigen::VectorXd, double>> rows;
    std::vector<double> w;
    double e[6];
    auto add = [&](std::initializer_list<double> r, double t, double wt) {
      rows.push_back({Eigen::Map<const Eigen::VectorXd>(r.begin(), (int)r.size()), t});
      w.push_back(wt);
    };
    for (const Obs& o : obs) {
      switch (k.id) {
        case 2: add({1, 0}, o.u - o.x, o.w), add({0, 1}, o.v - o.y, o.w); break;
        case -3: add({(double)o.x, 1, 0}, o.u, o.w), add({(double)o.y, 0, 1}, o.v, o.w); break;
        case 4: add({(double)o.x, (double)o.y, 1, 0}, o.u, o.w), add({(double)o.y, (double)-o.x, 0, 1}, o.v, o.w); break;
        case 6: add({(double)o.x, (double)o.y, 1, 0, 0, 0}, o.u, o.w), add({0, 0, 0, (double)o.x, (double)o.y, 1}, o.v, o.w); break;
      }
    }
    const Eigen::VectorXd p = wls(rows, w);
    switch (k.id) {
      case 2: e[0] = 1, e[1] = 0, e[2] = p[0], e[3] = 0, e[4] = 1, e[5] = p[1]; break;
      case -3: e[0] = p[0], e[1] = 0, e[2] = p[1], e[3] = 0, e[4] = p[0], e[5] = p[2]; break;
      case 4: e[0] = p[0], e[1] = p[1], e[2] = p[2], e[3] = -p[1], e[4] = p[0], e[5] = p[3]; break;
      case 6: for (int i = 0; i < 6; ++i) e[i] = p[i]; break;
    }
    const int32_t got[6] = {m.a, m.b, m.tx, m.c, m.d, m.ty};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], e[i] * 32768, 2.0) << "parameter " << i;
  }
}

TEST(BlockFitters, RowQuadraticMapsLikeWeightedLeastSquares) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> px(0, 319), py(0, 239), pw(1, 16);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  std::vector<Obs> obs;
  for (int i = 0; i < 60; ++i) {
    const int x = px(rng), y = py(rng);
    obs.push_back({x, y, pw(rng), (int32_t)std::lround(x + 2e-4 * y * y - 0.03 * y + 4 + noise(rng)),
                   (int32_t)std::lround(-1e-4 * y * y + 1.02 * y - 3 + noise(rng))});
  }
  kel_vc_FitterStates st;
  kel_vc_ModelFitter f;
  ASSERT_EQ(KEL_COM_OK, kel_vc_ModelFitter_select(&f, &st, 7));
  f.reset(f.state);
  for (const Obs& o : obs) f.accumulate(f.state, o.x, o.y, o.w, o.u, o.v);
  kel_vc_RowQuadModel m;
  f.solve(f.state, &m);
  std::vector<std::pair<Eigen::VectorXd, double>> ru, rv;
  std::vector<double> w;
  for (const Obs& o : obs) {
    Eigen::Vector3d r(double(o.y) * o.y, o.y, 1);
    ru.push_back({r, double(o.u - o.x)});
    rv.push_back({r, double(o.v)});
    w.push_back(o.w);
  }
  const Eigen::VectorXd pu = wls(ru, w), pv = wls(rv, w);
  for (int y = 0; y < 240; y += 17) {
    const double gx = toDouble(m.c0) * y * y + toDouble(m.c1) * y + toDouble(m.c2);
    const double gy = toDouble(m.d0) * y * y + toDouble(m.d1) * y + toDouble(m.d2);
    EXPECT_NEAR(gx, pu[0] * y * y + pu[1] * y + pu[2], 0.01) << y;
    EXPECT_NEAR(gy, pv[0] * y * y + pv[1] * y + pv[2], 0.01) << y;
  }
}

TEST(BlockFitters, RigidIsARotationThatKeepsTheCentroidsImage) {
  const auto obs = observe(1.1 * std::cos(0.2), 1.1 * std::sin(0.2), 6, -1.1 * std::sin(0.2), 1.1 * std::cos(0.2), -9, 3);
  kel_vc_FitterStates st;
  const kel_vc_AffineQ15 r = fit(&st, 3, obs);
  const kel_vc_AffineQ15 s = fit(&st, 4, obs);
  const double a = r.a / 32768.0, b = r.b / 32768.0;
  EXPECT_NEAR(a * a + b * b, 1.0, 2 * 2.0 / 32768);
  EXPECT_EQ(r.c, -r.b);
  EXPECT_EQ(r.d, r.a);
  double mx = 0, my = 0;
  for (const Obs& o : obs) mx += o.x, my += o.y;
  mx /= obs.size();
  my /= obs.size();
  auto map = [&](const kel_vc_AffineQ15& m, double* x, double* y) {
    *x = (m.a * mx + m.b * my + m.tx) / 32768.0;
    *y = (m.c * mx + m.d * my + m.ty) / 32768.0;
  };
  double rx, ry, sx, sy;
  map(r, &rx, &ry);
  map(s, &sx, &sy);
  EXPECT_NEAR(rx, sx, 0.01);
  EXPECT_NEAR(ry, sy, 0.01);
  EXPECT_NEAR(std::atan2(b, a), 0.2, 1e-3);
}

TEST(BlockFitters, NoDataGivesTheIdentity) {
  for (int32_t id : {-3, 0, 2, 3, 4, 6}) {
    kel_vc_FitterStates st;
    const kel_vc_AffineQ15 m = fit(&st, id, {});
    EXPECT_TRUE(m.a == 0x8000 && m.b == 0 && m.tx == 0 && m.c == 0 && m.d == 0x8000 && m.ty == 0) << id;
  }
  kel_vc_FitterStates st;
  kel_vc_ModelFitter f;
  kel_vc_ModelFitter_select(&f, &st, 7);
  f.reset(f.state);
  kel_vc_RowQuadModel q;
  f.solve(f.state, &q);
  EXPECT_EQ(0.0, toDouble(q.c2));
  EXPECT_EQ(1.0, toDouble(q.d1));
  kel_vc_ModelFitter g;
  for (int32_t id : {-2, -1, 1, 5, 8, -4}) EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_ModelFitter_select(&g, &st, id)) << id;
}

TEST(BlockFitters, FivePairsOfPositiveWeightEnableTheSimilaritySolves) {
  // A pure scale by 2 about the origin plus a shift of (3, 1): the fallback
  // gives only the mean shift, the solve the scale.
  std::vector<Obs> obs;
  const int pts[5][2] = {{10, 20}, {40, 15}, {25, 60}, {70, 70}, {5, 90}};
  for (int i = 0; i < 4; ++i) obs.push_back({pts[i][0], pts[i][1], 3, 2 * pts[i][0] + 3, 2 * pts[i][1] + 1});
  // A fifth pair of weight 0 is neither summed nor counted.
  obs.push_back({pts[4][0], pts[4][1], 0, 900, -900});
  for (int32_t id : {-3, 3, 4}) {
    kel_vc_FitterStates st;
    kel_vc_AffineQ15 m = fit(&st, id, obs);
    EXPECT_EQ(0x8000, m.a) << id;
    double mx = 0, my = 0;
    for (int i = 0; i < 4; ++i) mx += pts[i][0] + 3, my += pts[i][1] + 1;
    EXPECT_EQ((int32_t)(mx / 4 * 32768), m.tx) << id;
    EXPECT_EQ((int32_t)(my / 4 * 32768), m.ty) << id;
    std::vector<Obs> five = obs;
    five.back().w = 1;
    five.back().u = 2 * pts[4][0] + 3;
    five.back().v = 2 * pts[4][1] + 1;
    m = fit(&st, id, five);
    if (id == 3)
      EXPECT_EQ(0x8000, m.a) << id;  // a rotation cannot scale
    else
      EXPECT_NEAR(0x10000, m.a, 2) << id;
  }
}

TEST(BlockFitters, PivotBoundsAndTruncation) {
  // Affine sums set directly: the second pivot is yy - xy^2 / xx, the
  // right-hand side that of a = 2. A pivot of +-1/256 passes, one inside
  // the bounds falls back to the (identity) translation.
  struct Case {
    int64_t xx, xy, yy;
    bool accepted;
  } cases[] = {
      {256, 1, 0, true},          // exactly -1/256
      {257, 1, 0, false},         // -1/257
      {65280, 255, 1, true},      // exactly +1/256
      {65279, 255, 1, false},     // just below +1/256
  };
  for (const Case& k : cases) {
    kel_vc_FitAffineState s;
    kel_vc_FitAffine_reset(&s);
    s.s[0] = k.xx;
    s.s[1] = k.yy;
    s.s[2] = 1;
    s.s[3] = k.xy;
    s.s[6] = 2 * k.xx;
    s.s[7] = 2 * k.xy;
    kel_vc_AffineQ15 m;
    kel_vc_FitAffine_solve(&s, &m);
    EXPECT_EQ(k.accepted ? 0x10000 : 0x8000, m.a) << k.xx;
  }
  // Truncation toward zero of mean shifts: -0.5 px and -1/65536 px.
  kel_vc_FitterStates st;
  kel_vc_AffineQ15 m = fit(&st, 2, {{0, 0, 1, 0, 0}, {0, 0, 1, -1, 0}});
  EXPECT_EQ(-16384, m.tx);
  m = fit(&st, 2, {{0, 0, 1, -1, 0}, {0, 0, 65535, 0, 0}});
  EXPECT_EQ(0, m.tx);
  // The affine fallback on a singular system: the same shift.
  m = fit(&st, 6, {{0, 0, 1, 0, 0}, {0, 0, 1, -1, 0}});
  EXPECT_EQ(-16384, m.tx);
}

TEST(BlockFitters, RowQuadraticOnOneRowFallsBackToOffsets) {
  kel_vc_FitterStates st;
  kel_vc_ModelFitter f;
  kel_vc_ModelFitter_select(&f, &st, 7);
  f.reset(f.state);
  // On a row whose powers are exact in binary the elimination leaves an
  // exact zero pivot.
  for (int x = 0; x < 50; x += 7) f.accumulate(f.state, x, 16, 2, x + 3, 10);
  kel_vc_RowQuadModel q;
  f.solve(f.state, &q);
  EXPECT_EQ(0.0, toDouble(q.c0));
  EXPECT_EQ(0.0, toDouble(q.c1));
  EXPECT_EQ(3.0, toDouble(q.c2));
  EXPECT_EQ(1.0, toDouble(q.d1));
  EXPECT_EQ(-6.0, toDouble(q.d2));
}

TEST(BlockFitters, AffineFallbackWithAZeroLowWordIsTheIdentity) {
  // 2^32 of weight: non-zero in 64 bits, zero in the 32 the division uses.
  kel_vc_FitAffineState s;
  kel_vc_FitAffine_reset(&s);
  s.s[2] = (int64_t)1 << 32;
  s.s[8] = 5;
  kel_vc_AffineQ15 m;
  kel_vc_FitAffine_fallback(&s, &m);
  EXPECT_EQ(0, m.tx);
  EXPECT_EQ(0x8000, m.a);
}

TEST(RowQuadModel, ValueOperationsFollowTheirAlgebra) {
  // moveOrigin then mapping relative coordinates equals mapping absolute
  // ones shifted; rescale by (2, 2) doubles the mapped displacement.
  auto sdv = [](double d) {
    kel_com_SoftDouble s;
    std::memcpy(&s, &d, sizeof s);
    return s;
  };
  kel_vc_RowQuadModel m = {sdv(0.001), sdv(0.25), sdv(3), sdv(-0.002), sdv(1.5), sdv(-4)};
  kel_vc_RowQuadModel moved = m;
  kel_vc_RowQuadModel_moveOrigin(&moved, 7, 20);
  for (int y = -10; y <= 10; y += 5) {
    int32_t ax, ay, bx, by;
    kel_vc_RowQuadModel_mapPoint(&m, &ax, &ay, 30 + 7, y + 20);
    kel_vc_RowQuadModel_mapPoint(&moved, &bx, &by, 30, y);
    EXPECT_NEAR(ax - 7, bx, 1) << y;
    EXPECT_NEAR(ay - 20, by, 1) << y;
  }
  kel_vc_RowQuadModel r = m;
  kel_vc_RowQuadModel_rescale(&r, 0x10000, 0x10000);
  // x' - x at (2X, 2Y) in the new units is twice that at (X, Y).
  const double Y = 8;
  const double old = 0.001 * Y * Y + 0.25 * Y + 3;
  const double now = toDouble(r.c0) * 4 * Y * Y + toDouble(r.c1) * 2 * Y + toDouble(r.c2);
  EXPECT_NEAR(2 * old, now, 1e-6);
  kel_vc_RowQuadModel_translate(&r, 2, -1);
  EXPECT_EQ(8.0, toDouble(r.c2));
  EXPECT_EQ(-9.0, toDouble(r.d2));
}

}  // namespace
