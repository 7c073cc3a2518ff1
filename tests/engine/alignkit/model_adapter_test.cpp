// The model adapters: the affine ids against an Eigen least-squares solve of
// the same weighted residuals, the solver-backed ids against known rotations
// (Eigen AngleAxisd) and homographies, node removal against fresh adapters
// fed the renumbered pairs, and the argument and memory checks.
#include "engine/alignkit/model_adapter.h"

#include <eigen3/Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

const kel_com_Status kBad = 0x80000001u;

struct Ctx {
  kel_com_MemCtx m;
  Ctx() { kel_com_MemCtx_init(&m, nullptr, 0); }
  ~Ctx() { kel_com_MemCtx_destroy(&m); }
};

struct Adapter {
  kel_vc_ModelAdapter a;
  int type;
  Adapter(kel_com_MemCtx* ctx, int t, int w, int h, int n, double focal = 0) : type(t) {
    EXPECT_EQ(0u, kel_vc_ModelAdapter_build(&a, ctx, t));
    if (focal > 0 && a.setFocal) { EXPECT_EQ(0u, a.setFocal(a.state, focal)); }
    EXPECT_EQ(0u, kel_vc_ModelAdapter_setup(&a, w, h, n));
  }
  ~Adapter() { kel_vc_ModelAdapter_destroy(&a); }
  kel_com_Status add(int i, double xi, double yi, int j, double xj, double yj, int32_t w) {
    return a.addPair(a.state, i, q15(xi), q15(yi), j, q15(xj), q15(yj), w);
  }
  static int32_t q15(double v) { return (int32_t)std::lround(v * 32768.0); }
  int32_t status() {
    int32_t s = -1;
    EXPECT_EQ(0u, a.getStatus(a.state, &s));
    return s;
  }
  kel_vc_MotionModel node(int k) {
    kel_vc_MotionModel m;
    kel_vc_MotionModel_init(&m, type);
    EXPECT_EQ(0u, a.getNode(a.state, &m, k));
    return m;
  }
};

M3 inverse(const M3& m) {
  Eigen::Matrix3d e;
  for (int i = 0; i < 9; ++i) e(i / 3, i % 3) = m[i];
  const Eigen::Matrix3d r = e.inverse();
  M3 out;
  for (int i = 0; i < 9; ++i) out[i] = r(i / 3, i % 3);
  return out;
}

M3 matrixOf(const kel_vc_MotionModel& m) {
  if (m.type == 8 || m.type == 18) return of(m.payload.homography);
  if (m.type == 3) return of(m.payload.rotation.matrix);
  const kel_vc_AffineQ15& a = m.payload.affine;
  return {a.a / 32768.0, a.b / 32768.0, a.tx / 32768.0, a.c / 32768.0, a.d / 32768.0, a.ty / 32768.0, 0, 0, 1};
}

void mapH(const M3& m, double x, double y, double* ox, double* oy) {
  const double w = m[6] * x + m[7] * y + m[8];
  *ox = (m[0] * x + m[1] * y + m[2]) / w;
  *oy = (m[3] * x + m[4] * y + m[5]) / w;
}

double cornerError(const M3& a, const M3& b, int w, int h) {
  double worst = 0;
  for (double x : {0.0, (double)w})
    for (double y : {0.0, (double)h}) {
      double ax, ay, bx, by;
      mapH(a, x, y, &ax, &ay);
      mapH(b, x, y, &bx, &by);
      worst = std::max(worst, std::hypot(ax - bx, ay - by));
    }
  return worst;
}

// ---- Affine adapters ----------------------------------------------------------

// The motion of image k into the reference for a parameter vector of the id.
M3 affineMotion(int id, const double* p) {
  switch (id) {
    case 2: return {1, 0, p[0], 0, 1, p[1], 0, 0, 1};
    case 14: return {1, p[0], p[1], 0, p[2], p[3], 0, 0, 1};
    case 24: return {p[0], 0, p[1], p[2], 1, p[3], 0, 0, 1};
    default: return {p[0], p[1], p[2], p[3], p[4], p[5], 0, 0, 1};
  }
}

int paramCount(int id) { return id == 2 ? 2 : (id == 6 ? 6 : 4); }

struct Pair {
  int i, j;
  double xi, yi, xj, yj;
  int32_t w;
};

// Correspondences between images whose true motions into the reference are
// given, with noise of up to 0.4 px and random weights.
std::vector<Pair> affinePairs(const std::vector<M3>& toRef, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> px(10, 150), noise(-0.4, 0.4);
  std::uniform_int_distribution<int> weight(1, 255);
  std::vector<Pair> pairs;
  const int n = (int)toRef.size();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j || (i > j && (i + j) % 3 != 0)) continue;  // both orders occur
      for (int c = 0; c < 12; ++c) {
        // A reference point seen in both images.
        const double rx = px(rng), ry = px(rng);
        const M3 fi = inverse(toRef[i]), fj = inverse(toRef[j]);
        double xi, yi, xj, yj;
        mapH(fi, rx, ry, &xi, &yi);
        mapH(fj, rx, ry, &xj, &yj);
        pairs.push_back({i, j, xi + noise(rng), yi + noise(rng), xj + noise(rng), yj + noise(rng), weight(rng) << 15});
      }
    }
  return pairs;
}

// The weighted least squares of sum w |M_i(p_i) - M_j(p_j)|^2 solved by Eigen.
std::vector<M3> eigenSolve(int id, int n, const std::vector<Pair>& pairs) {
  const int P = paramCount(id), N = P * (n - 1);
  std::vector<Eigen::VectorXd> rows;
  std::vector<double> rhs;
  // Residual rows are linear in the parameters: a . theta + b.
  auto rowsOf = [&](int img, double x, double y, Eigen::VectorXd* ax, double* bx, Eigen::VectorXd* ay, double* by,
                    double sign) {
    if (img == 0) {
      *bx += sign * x;
      *by += sign * y;
      return;
    }
    const int o = (img - 1) * P;
    switch (id) {
      case 2: (*ax)[o] += sign; *bx += sign * x; (*ay)[o + 1] += sign; *by += sign * y; break;
      case 14:
        (*ax)[o] += sign * y, (*ax)[o + 1] += sign, *bx += sign * x;
        (*ay)[o + 2] += sign * y, (*ay)[o + 3] += sign;
        break;
      case 24:
        (*ax)[o] += sign * x, (*ax)[o + 1] += sign;
        (*ay)[o + 2] += sign * x, (*ay)[o + 3] += sign, *by += sign * y;
        break;
      default:
        (*ax)[o] += sign * x, (*ax)[o + 1] += sign * y, (*ax)[o + 2] += sign;
        (*ay)[o + 3] += sign * x, (*ay)[o + 4] += sign * y, (*ay)[o + 5] += sign;
        break;
    }
  };
  Eigen::MatrixXd A(2 * pairs.size(), N);
  Eigen::VectorXd b(2 * pairs.size());
  for (size_t r = 0; r < pairs.size(); ++r) {
    const Pair& p = pairs[r];
    Eigen::VectorXd ax = Eigen::VectorXd::Zero(N), ay = Eigen::VectorXd::Zero(N);
    double bx = 0, by = 0;
    rowsOf(p.i, p.xi, p.yi, &ax, &bx, &ay, &by, 1.0);
    rowsOf(p.j, p.xj, p.yj, &ax, &bx, &ay, &by, -1.0);
    const double sw = std::sqrt((double)p.w);
    A.row(2 * r) = sw * ax.transpose();
    A.row(2 * r + 1) = sw * ay.transpose();
    b[2 * r] = -sw * bx;
    b[2 * r + 1] = -sw * by;
  }
  const Eigen::VectorXd theta = A.colPivHouseholderQr().solve(b);
  std::vector<M3> out(n, M3{1, 0, 0, 0, 1, 0, 0, 0, 1});
  for (int k = 1; k < n; ++k) out[k] = inverse(affineMotion(id, theta.data() + (k - 1) * P));
  return out;
}

std::vector<M3> trueMotions(int id, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> small(-0.06, 0.06), shift(-6, 6);
  std::vector<M3> toRef(n, M3{1, 0, 0, 0, 1, 0, 0, 0, 1});
  for (int k = 1; k < n; ++k) {
    double p[6] = {1 + small(rng), small(rng), shift(rng), small(rng), 1 + small(rng), shift(rng)};
    if (id == 2) p[0] = shift(rng), p[1] = shift(rng);
    if (id == 14) p[0] = small(rng), p[1] = shift(rng), p[2] = 1 + small(rng), p[3] = shift(rng);
    if (id == 24) p[0] = 1 + small(rng), p[1] = shift(rng), p[2] = small(rng), p[3] = shift(rng);
    toRef[k] = affineMotion(id, p);
  }
  return toRef;
}

TEST(AffineAdapter, MatchesEigenLeastSquares) {
  Ctx ctx;
  for (int id : {2, 6, 14, 24})
    for (int n : {2, 3, 16}) {
      const std::vector<Pair> pairs = affinePairs(trueMotions(id, n, 100 + id + n), 7 * id + n);
      Adapter ad(&ctx.m, id, 160, 160, n);
      for (const Pair& p : pairs) ASSERT_EQ(0u, ad.add(p.i, p.xi, p.yi, p.j, p.xj, p.yj, p.w));
      ASSERT_EQ(0u, ad.a.solve(ad.a.state));
      EXPECT_EQ(0, ad.status());
      const std::vector<M3> want = eigenSolve(id, n, pairs);
      for (int k = 0; k < n; ++k)
        EXPECT_LT(cornerError(matrixOf(ad.node(k)), want[k], 160, 160), 0.01) << "id " << id << " n " << n << " k " << k;
    }
}

TEST(AffineAdapter, TranslationExampleAndEmptySystem) {
  Ctx ctx;
  Adapter ad(&ctx.m, 2, 100, 80, 2);
  for (int c = 0; c < 10; ++c) ASSERT_EQ(0u, ad.add(0, 10 + 7 * c, 20 + 3 * c, 1, 15 + 7 * c, 17 + 3 * c, 100 << 15));
  ASSERT_EQ(0u, ad.a.solve(ad.a.state));
  const kel_vc_AffineAdapter* s = static_cast<kel_vc_AffineAdapter*>(ad.a.state);
  EXPECT_NEAR(-5.0, s->nodes[0], 1e-9);
  EXPECT_NEAR(3.0, s->nodes[1], 1e-9);
  const kel_vc_MotionModel m = ad.node(1);
  EXPECT_EQ(5 * 32768, m.payload.affine.tx);
  EXPECT_EQ(-3 * 32768, m.payload.affine.ty);

  // An image without correspondences: status 4, the identity for every id.
  for (int id : {2, 6, 14, 24}) {
    Adapter e(&ctx.m, id, 100, 80, 3);
    ASSERT_EQ(0u, e.add(0, 10, 10, 1, 11, 12, 1 << 15));
    ASSERT_EQ(0u, e.a.solve(e.a.state));
    EXPECT_EQ(4, e.status()) << id;
    for (int k = 1; k < 3; ++k) EXPECT_EQ(M3({1, 0, 0, 0, 1, 0, 0, 0, 1}), matrixOf(e.node(k))) << id;
  }
}

TEST(AffineAdapter, BadArgumentsAndMemory) {
  Ctx ctx;
  Adapter ad(&ctx.m, 6, 100, 80, 3);
  // Indices outside the images, or a pair of an image with itself.
  for (auto ij : {std::pair<int, int>{0, 3}, {-1, 1}, {2, 2}, {5, 0}})
    EXPECT_EQ(kBad, ad.a.addPair(ad.a.state, ij.first, 0, 0, ij.second, 0, 0, 1)) << ij.first << "," << ij.second;
  EXPECT_EQ(kBad, ad.a.clearPairs(ad.a.state, 3));
  EXPECT_EQ(kBad, ad.a.removeNode(ad.a.state, -1));
  // Homogeneous points at infinity or beyond 32 bits.
  EXPECT_EQ(kBad, ad.a.addPairHomogeneous(ad.a.state, 0, 1, 1, 0, 1, 1, 1, 0x8000, 1));
  EXPECT_EQ(kBad, ad.a.addPairHomogeneous(ad.a.state, 0, 0x7FFFFFFF, 1, 1, 1, 1, 1, 0x8000, 1));
  kel_vc_MotionModel m;
  kel_vc_MotionModel_init(&m, 6);
  EXPECT_EQ(kBad, ad.a.getNode(ad.a.state, &m, 3));
  // A second setup releases the first one's arrays (ASan reports a leak otherwise).
  EXPECT_EQ(0u, ad.a.setup(ad.a.state, 100, 80, 4));
  // A solve whose temporaries cannot be had fails as such.
  ASSERT_EQ(0u, ad.add(0, 10, 10, 1, 11, 12, 1 << 15));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(0x80000004u, ad.a.solve(ad.a.state));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(4, ad.status());
  // Unknown types and missing arguments.
  kel_vc_ModelAdapter x;
  EXPECT_EQ(kBad, kel_vc_ModelAdapter_build(&x, &ctx.m, 7));
  EXPECT_EQ(kBad, kel_vc_ModelAdapter_build(&x, nullptr, 6));
  EXPECT_EQ(-1, kel_vc_ModelAdapter_stateBytes(5, 4));
}

// removeNode(k) and a solve equal a fresh adapter fed the renumbered pairs.
void expectRemovalMatchesFresh(kel_com_MemCtx* ctx, int type, int n, const std::vector<Pair>& pairs, int w, int h,
                               double focal, double tol) {
  for (int k : {0, n / 2, n - 1}) {
    Adapter old(ctx, type, w, h, n, focal), fresh(ctx, type, w, h, n, focal);
    for (const Pair& p : pairs) ASSERT_EQ(0u, old.add(p.i, p.xi, p.yi, p.j, p.xj, p.yj, p.w));
    ASSERT_EQ(0u, old.a.removeNode(old.a.state, k));
    ASSERT_EQ(0u, old.a.clearPairs(old.a.state, n - 1));
    for (const Pair& p : pairs) {
      if (p.i == k || p.j == k) continue;
      ASSERT_EQ(0u, fresh.add(p.i - (p.i > k), p.xi, p.yi, p.j - (p.j > k), p.xj, p.yj, p.w));
    }
    old.a.solve(old.a.state);
    fresh.a.solve(fresh.a.state);
    for (int i = 1; i < n - 1; ++i)
      EXPECT_LT(cornerError(matrixOf(old.node(i)), matrixOf(fresh.node(i)), w, h), tol)
          << "type " << type << " k " << k << " node " << i;
  }
}

TEST(AffineAdapter, RemoveNodeEqualsRenumberedPairs) {
  Ctx ctx;
  for (int id : {2, 6, 14, 24}) {
    const int n = 5;
    expectRemovalMatchesFresh(&ctx.m, id, n, affinePairs(trueMotions(id, n, 3 + id), 11 + id), 160, 160, 0, 1e-9);
  }
}

// ---- Solver adapters ------------------------------------------------------------

// Pixel pairs of a camera (focal f, centre (w/2, h/2)) turned by R_k from the
// reference: image k shows reference pixel q at K R_k K^-1 q.
std::vector<Pair> cameraPairs(const std::vector<M3>& H, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> px(0.15 * w, 0.85 * w), py(0.15 * h, 0.85 * h);
  std::vector<Pair> pairs;
  const int n = (int)H.size();
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      for (int c = 0; c < 30; ++c) {
        const double rx = px(rng), ry = py(rng);
        double xi, yi, xj, yj;
        mapH(H[i], rx, ry, &xi, &yi);
        mapH(H[j], rx, ry, &xj, &yj);
        pairs.push_back({i, j, xi, yi, xj, yj, 200 << 15});
      }
  return pairs;
}

M3 eigenRotation(double ax, double ay, double az, double angle) {
  const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, Eigen::Vector3d(ax, ay, az).normalized()).toRotationMatrix();
  M3 m;
  for (int i = 0; i < 9; ++i) m[i] = r(i / 3, i % 3);
  return m;
}

double angleBetween(const M3& a, const M3& b) {
  const M3 d = mul(a, transpose(b));
  return std::acos(std::min(1.0, std::max(-1.0, (d[0] + d[4] + d[8] - 1) / 2)));
}

TEST(SolverAdapter, KnownRotationsAndHomography) {
  Ctx ctx;
  const int w = 320, h = 240, n = 4;
  const double f = focal(w, h, 60.0);
  const M3 K = {f, 0, w / 2.0, 0, f, h / 2.0, 0, 0, 1};
  std::vector<M3> R = {M3{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int k = 1; k < n; ++k) R.push_back(eigenRotation(0.2 * k, 1.0, -0.3, 0.02 * k));
  std::vector<M3> H;
  for (const M3& r : R) H.push_back(mul(K, mul(r, inverse(K))));
  const std::vector<Pair> pixelPairs = cameraPairs(H, w, h, 5);

  // Id 18: pixels through the adapter's own camera; the node homography is K R K^-1.
  Adapter a18(&ctx.m, 18, w, h, n, f);
  for (const Pair& p : pixelPairs) ASSERT_EQ(0u, a18.add(p.i, p.xi, p.yi, p.j, p.xj, p.yj, p.w));
  ASSERT_EQ(0u, a18.a.solve(a18.a.state));
  EXPECT_EQ(0, a18.status());
  for (int k = 1; k < n; ++k) {
    const M3 got = mul(inverse(K), mul(matrixOf(a18.node(k)), K));
    const M3 gotR = mul(got, M3{1 / got[8], 0, 0, 0, 1 / got[8], 0, 0, 0, 1 / got[8]});
    EXPECT_LT(angleBetween(gotR, R[k]), 1e-6) << "id 18 node " << k;
  }

  // Id 3: rays as homogeneous Q15 points (x - cx, y - cy, f), scaled to keep precision.
  Adapter a3(&ctx.m, 3, w, h, n);
  auto ray = [&](double v, double c) { return (int32_t)std::lround((v - c) * 1024.0); };
  for (const Pair& p : pixelPairs)
    ASSERT_EQ(0u, a3.a.addPairHomogeneous(a3.a.state, p.i, ray(p.xi, w / 2.0), ray(p.yi, h / 2.0),
                                          (int32_t)std::lround(f * 1024.0), p.j, ray(p.xj, w / 2.0),
                                          ray(p.yj, h / 2.0), (int32_t)std::lround(f * 1024.0), p.w));
  ASSERT_EQ(0u, a3.a.solve(a3.a.state));
  EXPECT_EQ(0, a3.status());
  for (int k = 1; k < n; ++k) EXPECT_LT(angleBetween(matrixOf(a3.node(k)), R[k]), 1e-6) << "id 3 node " << k;

  // Id 8: a homography with perspective, exact at the corners.
  std::vector<M3> P = {M3{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int k = 1; k < n; ++k)
    P.push_back(M3{1 + 0.01 * k, 0.02, 3.0 * k, -0.01 * k, 1 - 0.005 * k, -2.0 * k, 2e-5 * k, -1e-5 * k, 1});
  Adapter a8(&ctx.m, 8, w, h, n);
  for (const Pair& p : cameraPairs(P, w, h, 9)) ASSERT_EQ(0u, a8.add(p.i, p.xi, p.yi, p.j, p.xj, p.yj, p.w));
  ASSERT_EQ(0u, a8.a.solve(a8.a.state));
  EXPECT_EQ(0, a8.status());
  for (int k = 1; k < n; ++k) EXPECT_LT(cornerError(matrixOf(a8.node(k)), P[k], w, h), 0.01) << "id 8 node " << k;
}

TEST(SolverAdapter, PartCases) {
  Ctx ctx;
  // Id 18: a focal length set before setup builds the camera.
  Adapter a18(&ctx.m, 18, 640, 480, 3, 812.5);
  EXPECT_NEAR(812.5, static_cast<kel_vc_RotationAdapter*>(a18.a.state)->solver.focal, 1e-9);
  // Id 3: the image size does not reach the camera.
  Adapter big(&ctx.m, 3, 640, 480, 3), small(&ctx.m, 3, 2, 2, 3);
  const kel_vc_SolverRotation& sb = static_cast<kel_vc_RotationAdapter*>(big.a.state)->solver;
  const kel_vc_SolverRotation& ss = static_cast<kel_vc_RotationAdapter*>(small.a.state)->solver;
  EXPECT_EQ(sb.focal, ss.focal);
  EXPECT_EQ(sb.cx, ss.cx);
  EXPECT_NEAR(103.16, sb.focal, 0.01);
  EXPECT_EQ(0x80000010u, big.a.clearPairs(big.a.state, 0));
  // Id 8: an identity prior is the solver's identity; node 0 is the identity.
  Adapter a8(&ctx.m, 8, 320, 240, 3);
  kel_vc_MotionModel id;
  kel_vc_MotionModel_init(&id, 8);
  id.setIdentity(&id);
  ASSERT_EQ(0u, a8.a.setPrior(a8.a.state, &id, 1));
  const kel_vc_SolverProjectivePrior& sp = static_cast<kel_vc_ProjectiveAdapter*>(a8.a.state)->solver;
  const double ident[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(ident[i], sp.params[i], 1e-12) << i;
  EXPECT_EQ(M3({1, 0, 0, 0, 1, 0, 0, 0, 1}), matrixOf(a8.node(0)));
  // Bad indices are refused before they reach the solvers' sums.
  EXPECT_EQ(kBad, a8.a.addPair(a8.a.state, 0, 0, 0, 3, 0, 0, 1));
  EXPECT_EQ(kBad, a18.a.addPair(a18.a.state, 1, 0, 0, 1, 0, 0, 1));
  EXPECT_EQ(kBad, a18.a.removeNode(a18.a.state, 3));
}

TEST(SolverAdapter, RemoveNodeEqualsFreshSolve) {
  Ctx ctx;
  const int w = 320, h = 240, n = 5;
  const double f = focal(w, h, 60.0);
  const M3 K = {f, 0, w / 2.0, 0, f, h / 2.0, 0, 0, 1};
  std::vector<M3> H = {M3{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int k = 1; k < n; ++k) H.push_back(mul(K, mul(eigenRotation(1.0, 0.3 * k, 0.1, 0.015 * k), inverse(K))));
  const std::vector<Pair> pairs = cameraPairs(H, w, h, 21);
  // Exact correspondences: both solves reach the true motions.
  expectRemovalMatchesFresh(&ctx.m, 18, n, pairs, w, h, f, 0.01);
  expectRemovalMatchesFresh(&ctx.m, 8, n, pairs, w, h, 0, 0.01);
  // Id 3 reads Q15 coordinates as rays (x, y, 1): rotations of such rays.
  std::vector<M3> R = {M3{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int k = 1; k < n; ++k) R.push_back(eigenRotation(0.5, 1.0, 0.2 * k, 0.02 * k));
  expectRemovalMatchesFresh(&ctx.m, 3, n, cameraPairs(R, 1, 1, 23), 1, 1, 0, 1e-5);
}

}  // namespace
