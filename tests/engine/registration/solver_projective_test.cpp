// kel-test-libs: kel_opencv
// The projective models (types 2 and 3) through the solver record: their
// moment sums against the monomials written out, exact recovery of known
// homographies, the least-squares optimum from OpenCV's SVD solve of the
// stacked correspondences, and the stationarity of the solutions checked from
// the correspondences themselves.
#include "engine/registration/solver_projective.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/registration/solver.h"
#include "engine/registration/solver_projective_prior.h"
#include "engine/registration/solver_projective_shared.h"

namespace {

typedef std::array<double, 8> H8;
const H8 kIdentity8 = {1, 0, 0, 0, 1, 0, 0, 0};

struct Corr {
  int i, j;
  double xi, yi, xj, yj, w;
};

// The error and its derivatives, written out as the model defines them: node
// a's parameters A at its point (px, py), node b's B at (qx, qy).
struct Residual {
  double e[2];
  double da[2][8], db[2][8];
};

Residual residual(const H8& A, double px, double py, const H8& B, double qx, double qy) {
  const double nax = A[0] * px + A[1] * py + A[2], nay = A[3] * px + A[4] * py + A[5], da = A[6] * px + A[7] * py + 1;
  const double nbx = B[0] * qx + B[1] * qy + B[2], nby = B[3] * qx + B[4] * qy + B[5], db = B[6] * qx + B[7] * qy + 1;
  Residual r;
  r.e[0] = nax * db - nbx * da;
  r.e[1] = nay * db - nby * da;
  const double ax[8] = {px * db, py * db, db, 0, 0, 0, -px * nbx, -py * nbx};
  const double ay[8] = {0, 0, 0, px * db, py * db, db, -px * nby, -py * nby};
  const double bx[8] = {-qx * da, -qy * da, -da, 0, 0, 0, qx * nax, qy * nax};
  const double by[8] = {0, 0, 0, -qx * da, -qy * da, -da, qx * nay, qy * nay};
  for (int m = 0; m < 8; ++m) {
    r.da[0][m] = ax[m];
    r.da[1][m] = ay[m];
    r.db[0][m] = bx[m];
    r.db[1][m] = by[m];
  }
  return r;
}

// Parameters of node k from a flat list of nodes 1..n-1 (node 0: identity).
H8 node(const std::vector<H8>& h, int k) { return k == 0 ? kIdentity8 : h[k - 1]; }

// sum of w J^T e over all correspondences, per unknown (8 per free node), and
// sum of w |e|^2 per pair (lo, hi).
struct Direct {
  std::vector<double> gradient;
  std::map<std::pair<int, int>, std::vector<double>> pairGradient;  // per pair: its 8 or 16 entries
  std::map<std::pair<int, int>, double> pairEnergy;
};

Direct direct(const std::vector<Corr>& corrs, const std::vector<H8>& h, int n) {
  Direct out;
  out.gradient.assign(8 * (n - 1), 0.0);
  for (const Corr& c : corrs) {
    const int a = std::min(c.i, c.j), b = std::max(c.i, c.j);
    const double pax = c.i < c.j ? c.xi : c.xj, pay = c.i < c.j ? c.yi : c.yj;
    const double pbx = c.i < c.j ? c.xj : c.xi, pby = c.i < c.j ? c.yj : c.yi;
    const Residual r = residual(node(h, a), pax, pay, node(h, b), pbx, pby);
    std::vector<double>& pg = out.pairGradient[{a, b}];
    pg.resize(a == 0 ? 8 : 16);
    for (int m = 0; m < 8; ++m) {
      const double ga = c.w * (r.da[0][m] * r.e[0] + r.da[1][m] * r.e[1]);
      const double gb = c.w * (r.db[0][m] * r.e[0] + r.db[1][m] * r.e[1]);
      if (a > 0) {
        out.gradient[8 * (a - 1) + m] += ga;
        pg[m] += ga;
        pg[8 + m] += gb;
      } else {
        pg[m] += gb;
      }
      out.gradient[8 * (b - 1) + m] += gb;
    }
    out.pairEnergy[{a, b}] += c.w * (r.e[0] * r.e[0] + r.e[1] * r.e[1]);
  }
  return out;
}

// Points of node b, their images in node a's frame: G_a(p_a) = G_b(p_b).
std::vector<Corr> exactPairs(const std::vector<H8>& h, int a, int b, int count, double extent, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coord(0.0, extent);
  std::vector<Corr> out;
  for (int k = 0; k < count; ++k) {
    // A point of node 0's frame, carried back into both nodes.
    const double x0 = coord(rng), y0 = coord(rng);
    double xa = x0, ya = y0, xb, yb;
    auto back = [&](int nodeIndex, double* x, double* y) {
      const H8 g = node(h, nodeIndex);
      cv::Matx33d m(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], 1.0);
      const cv::Vec3d v = m.inv() * cv::Vec3d(x0, y0, 1.0);
      *x = v[0] / v[2];
      *y = v[1] / v[2];
    };
    if (a > 0) back(a, &xa, &ya);
    back(b, &xb, &yb);
    out.push_back({a, b, xa, ya, xb, yb, 1.0 + (k % 3)});
  }
  return out;
}

struct SolverFixture : ::testing::Test {
  kel_com_MemCtx mem;
  kel_vc_Solver solver;
  void SetUp() override {
    kel_com_MemCtx_init(&mem, nullptr, 0);
    ASSERT_EQ(kel_vc_Solver_init(&solver, &mem), KEL_COM_OK);
  }
  void TearDown() override {
    kel_com_MemTesting_failAfter(0, 0);
    kel_vc_Solver_destroy(&solver);
  }
  void feed(const std::vector<Corr>& corrs, bool swapped = false) {
    for (const Corr& c : corrs) {
      const kel_com_Status s = swapped ? kel_vc_Solver_addPairDouble(&solver, c.j, c.i, c.xj, c.yj, c.xi, c.yi, c.w)
                                       : kel_vc_Solver_addPairDouble(&solver, c.i, c.j, c.xi, c.yi, c.xj, c.yj, c.w);
      ASSERT_EQ(s, KEL_COM_OK);
    }
  }
  int32_t status() {
    int32_t s = -1;
    EXPECT_EQ(kel_vc_Solver_getStatus(&solver, &s), KEL_COM_OK);
    return s;
  }
  kel_vc_SolverProjective* type2() { return static_cast<kel_vc_SolverProjective*>(solver.state); }
  kel_vc_SolverProjectivePrior* type3() { return static_cast<kel_vc_SolverProjectivePrior*>(solver.state); }
  // Node k's parameters of either type (both states start alike).
  H8 params(int k) {
    H8 h;
    std::memcpy(h.data(), type2()->params + 8 * (k - 1), sizeof h);
    return h;
  }
};

void expectNear(const H8& got, const H8& want, double tolerance, const std::string& what) {
  for (int m = 0; m < 8; ++m) EXPECT_NEAR(got[m], want[m], tolerance * (1 + std::fabs(want[m]))) << what << " h" << m;
}

// The value of a monomial named as in the record's layout ("xyu2" = x y u^2).
double monomial(const std::string& name, double x, double y, double u, double v) {
  double r = 1, last = 1;
  for (char ch : name) {
    const double value = ch == 'x' ? x : ch == 'y' ? y : ch == 'u' ? u : ch == 'v' ? v : 0;
    if (ch == '2') {
      r *= last;
    } else if (ch != '1') {
      r *= value;
      last = value;
    }
  }
  return r;
}

const char* const kLayout[36] = {"1",   "u",   "v",   "x",   "y",   "u2",   "uv",   "v2",   "x2",
                                 "y2",  "xy",  "xu",  "yu",  "xv",  "yv",  "xu2",  "yu2",  "xuv",
                                 "yuv", "xv2", "yv2", "x2u", "y2u", "xyu", "x2v",  "y2v",  "xyv",
                                 "x2u2", "y2u2", "xyu2", "x2uv", "y2uv", "xyuv", "x2v2", "y2v2", "xyv2"};

// ---------------------------------------------------------------- type 2

using ProjectiveTest = SolverFixture;

TEST_F(ProjectiveTest, pairRecordsHoldTheWeightedMonomialsOfTheirPoints) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 3), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_NOT_SOLVED);
  // Node 0's point is (x, y) of the pair (0, 1); in the pair (1, 2) node 1's
  // point is (u, v), whichever order the correspondence names them in.
  ASSERT_EQ(kel_vc_Solver_addPairDouble(&solver, 1, 0, 7, 11, 3, 5, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_addPairDouble(&solver, 2, 1, 13, 17, 19, 23, 0.5), KEL_COM_OK);
  const kel_vc_ProjectivePairSums* grid = type2()->pairs;
  for (int e = 0; e < 36; ++e) {
    EXPECT_EQ(grid[0].s[e], 2 * monomial(kLayout[e], 3, 5, 7, 11)) << kLayout[e];
    EXPECT_EQ(grid[1].s[e], 0.5 * monomial(kLayout[e], 13, 17, 19, 23)) << kLayout[e];
    EXPECT_EQ(grid[2].s[e], 0.0);
    EXPECT_EQ(grid[3].s[e], 0.0);
  }
  // The integer and Q15 entries give the same sums for the same values.
  kel_vc_Solver other;
  kel_vc_Solver_init(&other, &mem);
  ASSERT_EQ(kel_vc_Solver_setType(&other, KEL_VC_SOLVER_PROJECTIVE, 3), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_addPairInt(&other, 0, 3, 5, 1, 7, 11, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_addPairQ15(&other, 1, 19 << 15, 23 << 15, 2, 13 << 15, 17 << 15, 1 << 14), KEL_COM_OK);
  const kel_vc_ProjectivePairSums* got = static_cast<kel_vc_SolverProjective*>(other.state)->pairs;
  EXPECT_EQ(std::memcmp(got, grid, 4 * sizeof *grid), 0);
  // clearPair empties only its own record; bad indices add nothing.
  EXPECT_EQ(kel_vc_Solver_clearPair(&solver, 1, 0), KEL_COM_OK);
  for (int e = 0; e < 36; ++e) EXPECT_EQ(grid[0].s[e], 0.0);
  EXPECT_NE(grid[1].s[0], 0.0);
  for (int bad : {-1, 3}) EXPECT_EQ(kel_vc_Solver_addPairDouble(&solver, 0, bad, 1, 1, 1, 1, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_addPairDouble(&solver, 1, 1, 1, 1, 1, 1, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_addPairDouble(&solver, 0, 1, NAN, 1, 1, 1, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_clearPair(&solver, 0, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(grid[0].s[0], 0.0);
  kel_vc_Solver_destroy(&other);
}

// The closed forms of a record's normal-equation pieces against the same sums
// taken correspondence by correspondence, at arbitrary parameters.
TEST_F(ProjectiveTest, recordPiecesMatchTheSumsOverCorrespondences) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-3, 3), small(-0.2, 0.2);
  H8 own, other;
  for (int m = 0; m < 8; ++m) {
    own[m] = kIdentity8[m] + small(rng);
    other[m] = kIdentity8[m] + small(rng);
  }
  // The pair (1, 2) of three nodes: cell 1 of the grid, node 1's point is (u, v).
  kel_vc_ProjectivePairSums grid[4] = {};
  const kel_vc_ProjectivePairSums& record = grid[1];
  double block[8][8] = {}, cross[8][8] = {}, rhs[8] = {}, wantBlock[8][8] = {}, wantCross[8][8] = {}, wantG[8] = {};
  double wantEnergy = 0;
  for (int k = 0; k < 12; ++k) {
    const double u = coord(rng), v = coord(rng), x = coord(rng), y = coord(rng), w = 0.5 + k % 4;
    ASSERT_EQ(kel_vc_projective::addPair(3, grid, 2, 1, x, y, u, v, w), KEL_COM_OK);
    const Residual r = residual(own, u, v, other, x, y);
    for (int p = 0; p < 8; ++p) {
      wantG[p] += w * (r.da[0][p] * r.e[0] + r.da[1][p] * r.e[1]);
      for (int q = 0; q < 8; ++q) {
        wantBlock[p][q] += w * (r.da[0][p] * r.da[0][q] + r.da[1][p] * r.da[1][q]);
        wantCross[p][q] += w * (r.da[0][p] * r.db[0][q] + r.da[1][p] * r.db[1][q]);
      }
    }
    wantEnergy += w * (r.e[0] * r.e[0] + r.e[1] * r.e[1]);
  }
  kel_vc_SolverProjective_addPairBlock(&block[0][0], &record, other.data(), 8);
  kel_vc_SolverProjective_addPairGradient(rhs, &record, own.data(), other.data());
  kel_vc_projective::addCrossBlock(&cross[0][0], &record, own.data(), other.data(), 8);
  for (int p = 0; p < 8; ++p) {
    EXPECT_NEAR(-rhs[p], wantG[p], 1e-9 * (1 + std::fabs(wantG[p]))) << p;
    for (int q = 0; q < 8; ++q) {
      EXPECT_NEAR(cross[p][q], wantCross[p][q], 1e-9 * (1 + std::fabs(wantCross[p][q]))) << p << "," << q;
      if (q < p) {
        EXPECT_EQ(block[p][q], 0.0);  // only the upper triangle is written
      } else if (p < 3 && q >= 3 && q < 6) {
        EXPECT_EQ(wantBlock[p][q], 0.0);
        EXPECT_EQ(block[p][q], 0.0);
      } else {
        EXPECT_NEAR(block[p][q], wantBlock[p][q], 1e-9 * (1 + std::fabs(wantBlock[p][q]))) << p << "," << q;
      }
    }
  }
  EXPECT_NEAR(kel_vc_SolverProjectivePrior_pairEnergy(&record, own.data(), other.data()), wantEnergy,
              1e-9 * wantEnergy);
  // The exchanged record is the same pair seen from the other node.
  kel_vc_ProjectivePairSums swapped;
  kel_vc_projective::exchange(&swapped, &record);
  EXPECT_NEAR(kel_vc_SolverProjectivePrior_pairEnergy(&swapped, other.data(), own.data()), wantEnergy,
              1e-9 * wantEnergy);
}

TEST_F(ProjectiveTest, twoNodesRecoverAKnownHomographyExactly) {
  const H8 truth = {1.05, 0.03, 12.5, -0.02, 0.97, -7.25, 2e-4, -1e-4};
  const std::vector<Corr> corrs = exactPairs({truth}, 0, 1, 12, 200.0, 1);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 2), KEL_COM_OK);
  feed(corrs);
  // A start far from the answer plays no part in the closed form.
  kel_vc_Transform start;
  kel_vc_Transform_setIdentity(&start);
  start.m[2] = 40;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &start, 1), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  const H8 solved = params(1);
  expectNear(solved, truth, 1e-9, "exact");
  // getTransform is the inverse with last entry 1: node 0's point onto node 1's.
  kel_vc_Transform t;
  ASSERT_EQ(kel_vc_Solver_getTransform(&solver, &t, 1), KEL_COM_OK);
  EXPECT_EQ(t.m[8], 1.0);
  EXPECT_EQ(t.angles[0], 0.0);
  for (const Corr& c : corrs) {
    const double d = t.m[6] * c.xi + t.m[7] * c.yi + t.m[8];
    EXPECT_NEAR((t.m[0] * c.xi + t.m[1] * c.yi + t.m[2]) / d, c.xj, 1e-7);
    EXPECT_NEAR((t.m[3] * c.xi + t.m[4] * c.yi + t.m[5]) / d, c.yj, 1e-7);
  }
  kel_vc_HomographyQ15 q;
  ASSERT_EQ(kel_vc_Solver_getHomographyQ15(&solver, &q, 1), KEL_COM_OK);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(q.h[k], (int32_t)std::lround(t.m[k] * 32768)) << k;
  EXPECT_EQ(q.h[8], 32768);
  // getTransform then setPriorTransform gives the parameters back.
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  expectNear(params(1), solved, 1e-12, "round trip");

  // The same correspondences with their nodes swapped: the same sums and the
  // same solution, bit for bit.
  kel_vc_Solver other;
  kel_vc_Solver_init(&other, &mem);
  ASSERT_EQ(kel_vc_Solver_setType(&other, KEL_VC_SOLVER_PROJECTIVE, 2), KEL_COM_OK);
  for (const Corr& c : corrs) kel_vc_Solver_addPairDouble(&other, 1, 0, c.xj, c.yj, c.xi, c.yi, c.w);
  ASSERT_EQ(kel_vc_Solver_solve(&other), KEL_COM_OK);
  EXPECT_EQ(std::memcmp(static_cast<kel_vc_SolverProjective*>(other.state)->params, solved.data(), sizeof solved), 0);
  kel_vc_Solver_destroy(&other);
}

// Noisy correspondences: the algebraic least-squares optimum, from OpenCV's
// SVD solve of the stacked, weighted linear equations.
TEST_F(ProjectiveTest, twoNodesGiveTheLeastSquaresOptimum) {
  const H8 truth = {0.9, -0.1, 0.4, 0.05, 1.1, -0.3, 0.02, -0.03};
  std::vector<Corr> corrs = exactPairs({truth}, 0, 1, 40, 4.0, 3);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 0.01);
  for (Corr& c : corrs) {
    c.xi += noise(rng);
    c.yi += noise(rng);
  }
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 2), KEL_COM_OK);
  feed(corrs);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  // e is linear in h: rows sqrt(w) * (de/dh) and right side sqrt(w) * (x, y).
  cv::Mat a((int)corrs.size() * 2, 8, CV_64F), b((int)corrs.size() * 2, 1, CV_64F), h;
  for (size_t k = 0; k < corrs.size(); ++k) {
    const Corr& c = corrs[k];
    const Residual r = residual(kIdentity8, c.xj, c.yj, kIdentity8, c.xi, c.yi);
    const double s = std::sqrt(c.w);
    for (int comp = 0; comp < 2; ++comp) {
      for (int m = 0; m < 8; ++m) a.at<double>(2 * (int)k + comp, m) = s * r.da[comp][m];
    }
    b.at<double>(2 * (int)k, 0) = s * c.xi;
    b.at<double>(2 * (int)k + 1, 0) = s * c.yi;
  }
  ASSERT_TRUE(cv::solve(a, b, h, cv::DECOMP_SVD));
  H8 want;
  for (int m = 0; m < 8; ++m) want[m] = h.at<double>(m, 0);
  expectNear(params(1), want, 1e-9, "optimum");
}

TEST_F(ProjectiveTest, threeNodesConvergeToKnownHomographies) {
  const std::vector<H8> truth = {{1.02, 0.01, 25.0, -0.015, 0.99, -12.0, 1e-4, 5e-5},
                                 {0.98, -0.02, -18.0, 0.01, 1.03, 30.0, -5e-5, 1e-4}};
  std::vector<Corr> corrs;
  for (auto [a, b, seed] : {std::array<int, 3>{0, 1, 11}, {0, 2, 12}, {1, 2, 13}}) {
    const std::vector<Corr> more = exactPairs(truth, a, b, 10, 150.0, seed);
    corrs.insert(corrs.end(), more.begin(), more.end());
  }
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 3), KEL_COM_OK);
  feed(corrs, true);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  expectNear(params(1), truth[0], 1e-7, "node 1");
  expectNear(params(2), truth[1], 1e-7, "node 2");

  // With noise the iteration ends where the gradient of the error, taken
  // correspondence by correspondence, vanishes.
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 0.5);
  for (Corr& c : corrs) {
    c.xi += noise(rng);
    c.yj += noise(rng);
  }
  ASSERT_EQ(kel_vc_Solver_clear(&solver), KEL_COM_OK);
  feed(corrs);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  const std::vector<H8> solved = {params(1), params(2)};
  const Direct d = direct(corrs, solved, 3);
  const Direct scale = direct(corrs, {kIdentity8, kIdentity8}, 3);
  for (int t = 0; t < 16; ++t) EXPECT_NEAR(d.gradient[t], 0.0, 1e-9 * (1 + std::fabs(scale.gradient[t]))) << t;
}

TEST_F(ProjectiveTest, unsolvableSystemsKeepTheParameters) {
  kel_vc_Transform start;
  kel_vc_Transform_setIdentity(&start);
  start.m[2] = 3;
  struct Case {
    const char* why;
    int n;
    std::vector<Corr> corrs;
  };
  const std::vector<Case> cases = {
      {"no correspondences", 2, {}},
      {"three points do not fix eight parameters", 2, exactPairs({kIdentity8}, 0, 1, 3, 2.0, 4)},
      {"nothing ties nodes 1 and 2 to node 0", 3, exactPairs({kIdentity8, kIdentity8}, 1, 2, 10, 2.0, 6)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, c.n), KEL_COM_OK);
    feed(c.corrs);
    ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &start, 1), KEL_COM_OK);
    const H8 before = params(1);
    ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK) << c.why;
    EXPECT_EQ(status(), KEL_VC_SOLVER_PIVOT_TOO_SMALL) << c.why;
    EXPECT_EQ(params(1), before) << c.why;
  }
  // One node: nothing to solve.
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 1), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
}

TEST_F(ProjectiveTest, startValuesAndReadOut) {
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 3), KEL_COM_OK);
  kel_vc_Transform t;
  kel_vc_HomographyQ15 q;
  // Node 0 is the identity; so is a node whose linear part is singular.
  type2()->params[0] = type2()->params[4] = 0;
  for (int i : {0, 1}) {
    std::memset(&t, 0x7F, sizeof t);
    ASSERT_EQ(kel_vc_Solver_getTransform(&solver, &t, i), KEL_COM_OK);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(t.m[k], k % 4 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(t.angles[2], 0.0);
    ASSERT_EQ(kel_vc_Solver_getHomographyQ15(&solver, &q, i), KEL_COM_OK);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(q.h[k], k % 4 == 0 ? 32768 : 0);
  }
  // Node indices outside 1..n-1 are refused and change nothing.
  type2()->params[0] = type2()->params[4] = 1;
  const H8 before = params(1);
  kel_vc_Transform_setIdentity(&t);
  t.m[2] = 5;
  EXPECT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_setPriorHomographyQ15(&solver, &q, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  // A degenerate linear part is accepted and changes nothing.
  t.m[0] = 2, t.m[1] = 4, t.m[3] = 1, t.m[4] = 2;
  EXPECT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  EXPECT_EQ(params(1), before);
  // m22 is read as 1; the parameters are the inverse scaled to last entry 1.
  const cv::Matx33d m(1.1, 0.2, 7, -0.1, 0.9, -3, 0.001, 0.002, 1);
  for (int k = 0; k < 9; ++k) t.m[k] = m.val[k];
  t.m[8] = 5;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 2), KEL_COM_OK);
  const cv::Matx33d inv = m.inv();
  H8 want;
  for (int k = 0; k < 8; ++k) want[k] = inv.val[k] / inv.val[8];
  expectNear(params(2), want, 1e-12, "prior");
  // The Q15 form of the same start: each entry over 32768, m22 unread.
  for (int k = 0; k < 9; ++k) q.h[k] = (int32_t)std::lround(m.val[k] * 32768);
  q.h[8] = 0;
  ASSERT_EQ(kel_vc_Solver_setPriorHomographyQ15(&solver, &q, 1), KEL_COM_OK);
  for (int k = 0; k < 8; ++k) t.m[k] = q.h[k] / 32768.0;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 2), KEL_COM_OK);
  EXPECT_EQ(params(1), params(2));
  // The model has no geometry slot: the forwarder's default answers.
  EXPECT_EQ(solver.slots.setGeometry, nullptr);
  EXPECT_EQ(kel_vc_Solver_setGeometry(&solver, 320, 240, 60), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_getTransform(&solver, nullptr, 1), KEL_COM_ERROR_BAD_ARGUMENT);
}

// resize and copy for both types: kept nodes keep their parameters and
// records, new ones start from the defaults.
TEST_F(ProjectiveTest, resizeAndCopyKeepWhatTheySay) {
  for (uint32_t type : {KEL_VC_SOLVER_PROJECTIVE, KEL_VC_SOLVER_PROJECTIVE_PRIOR}) {
    ASSERT_EQ(kel_vc_Solver_setType(&solver, type, 3), KEL_COM_OK);
    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    t.m[2] = 4;
    ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 2), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_addPairDouble(&solver, 1, 2, 1, 2, 3, 4, 1), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_addPairDouble(&solver, 0, 2, 1, 2, 3, 4, 1), KEL_COM_OK);
    const H8 node2 = params(2);
    kel_vc_ProjectivePairSums old[4];
    std::memcpy(old, type2()->pairs, sizeof old);
    ASSERT_EQ(kel_vc_Solver_resize(&solver, 4), KEL_COM_OK);
    EXPECT_EQ(solver.nodeCount, 4u);
    EXPECT_EQ(params(2), node2);
    EXPECT_EQ(params(3), kIdentity8);
    const kel_vc_ProjectivePairSums* grid = type2()->pairs;
    EXPECT_EQ(std::memcmp(&grid[0], &old[0], 2 * sizeof *grid), 0);  // cells (0, 0), (0, 1)
    EXPECT_EQ(std::memcmp(&grid[3], &old[2], 2 * sizeof *grid), 0);  // cells (1, 0), (1, 1)
    for (int cell : {2, 5, 6, 7, 8}) EXPECT_EQ(grid[cell].s[0], 0.0) << cell;
    if (type == KEL_VC_SOLVER_PROJECTIVE_PRIOR) {
      const kel_vc_SolverProjectivePrior* p = type3();
      EXPECT_EQ(p->mean[8 + 2], 4.0 * -1);  // node 2's mean followed its start
      EXPECT_EQ(p->scale[16 + 6], 0.001);
      EXPECT_EQ(p->mean[16], 1.0);
    }
    // A copy into a fresh record of the other count.
    kel_vc_Solver copy;
    kel_vc_Solver_init(&copy, &mem);
    ASSERT_EQ(kel_vc_Solver_setType(&copy, type, 2), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_copy(&copy, &solver), KEL_COM_OK);
    EXPECT_EQ(copy.nodeCount, 4u);
    for (int i = 1; i < 4; ++i) {
      kel_vc_Transform a, b;
      kel_vc_Solver_getTransform(&solver, &a, i);
      kel_vc_Solver_getTransform(&copy, &b, i);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
    }
    EXPECT_EQ(std::memcmp(static_cast<kel_vc_SolverProjective*>(copy.state)->pairs, grid, 9 * sizeof *grid), 0);
    kel_vc_Solver_destroy(&copy);
  }
}

TEST_F(ProjectiveTest, outOfMemoryLeavesTheStateUsable) {
  for (uint32_t type : {KEL_VC_SOLVER_PROJECTIVE, KEL_VC_SOLVER_PROJECTIVE_PRIOR}) {
    const int arrays = type == KEL_VC_SOLVER_PROJECTIVE ? 2 : 4;
    // The model state first, then its arrays.
    for (int n = 1; n <= 1 + arrays; ++n) {
      kel_com_MemTesting_failAfter(n, 0);
      EXPECT_EQ(kel_vc_Solver_setType(&solver, type, 3), KEL_COM_ERROR_NO_MEMORY) << n;
      kel_com_MemTesting_failAfter(0, 0);
      if (n == 1) continue;
      EXPECT_EQ(type2()->pairs, nullptr);
      EXPECT_EQ(type2()->params, nullptr);
      EXPECT_EQ(kel_vc_Solver_clear(&solver), KEL_COM_ERROR_BAD_STATE);
      EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_ERROR_BAD_STATE);
      // resize builds the arrays anew.
      EXPECT_EQ(kel_vc_Solver_resize(&solver, 3), KEL_COM_OK);
      EXPECT_EQ(params(2), kIdentity8);
    }
    ASSERT_EQ(kel_vc_Solver_setType(&solver, type, 3), KEL_COM_OK);
    kel_vc_Transform t;
    kel_vc_Transform_setIdentity(&t);
    t.m[5] = 2;
    kel_vc_Solver_setPriorTransform(&solver, &t, 1);
    feed(exactPairs({kIdentity8, kIdentity8}, 0, 1, 8, 2.0, 2));
    const H8 before = params(1);
    for (int n = 1; n <= arrays; ++n) {
      kel_com_MemTesting_failAfter(n, 0);
      EXPECT_EQ(kel_vc_Solver_resize(&solver, 5), KEL_COM_ERROR_NO_MEMORY);
      kel_com_MemTesting_failAfter(0, 0);
      EXPECT_EQ(type2()->nodeCount, 3);
      EXPECT_EQ(params(1), before);
    }
    ASSERT_EQ(kel_vc_Solver_resize(&solver, 3), KEL_COM_OK);
    kel_com_MemTesting_failAfter(1, 0);
    EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_ERROR_NO_MEMORY);
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(status(), KEL_VC_SOLVER_NO_WORK_MEMORY);
    EXPECT_EQ(params(1), before);
  }
}

// ---------------------------------------------------------------- type 3

using ProjectivePriorTest = SolverFixture;

TEST_F(ProjectivePriorTest, startingNearTheAnswerConvergesToTheExactFit) {
  const H8 truth = {1.05, 0.03, 12.5, -0.02, 0.97, -7.25, 2e-4, -1e-4};
  const std::vector<Corr> corrs = exactPairs({truth}, 0, 1, 12, 200.0, 1);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE_PRIOR, 2), KEL_COM_OK);
  feed(corrs);
  // Start and mean together near the solution.
  H8 near = truth;
  near[0] += 0.01;
  near[2] -= 1.0;
  cv::Matx33d g(near[0], near[1], near[2], near[3], near[4], near[5], near[6], near[7], 1.0);
  const cv::Matx33d inv = g.inv();
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  for (int k = 0; k < 8; ++k) t.m[k] = inv.val[k] / inv.val[8];
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  expectNear(params(1), near, 1e-12, "start");
  EXPECT_EQ(std::memcmp(type3()->mean, type3()->params, 8 * sizeof(double)), 0);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  expectNear(params(1), truth, 1e-8, "exact");
}

TEST_F(ProjectivePriorTest, aFreePriorGivesTheLeastSquaresSolutionOfTypeTwo) {
  const H8 truth = {0.9, -0.1, 0.4, 0.05, 1.1, -0.3, 0.02, -0.03};
  std::vector<Corr> corrs = exactPairs({truth}, 0, 1, 40, 4.0, 3);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 0.01);
  for (Corr& c : corrs) c.xi += noise(rng);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 2), KEL_COM_OK);
  feed(corrs);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  const H8 plain = params(1);
  kel_vc_Transform t;
  kel_vc_Solver_getTransform(&solver, &t, 1);

  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE_PRIOR, 2), KEL_COM_OK);
  feed(corrs);
  const double free[8] = {1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10};
  EXPECT_EQ(kel_vc_SolverProjectivePrior_setPriorScale(type3(), free, 1), KEL_COM_OK);
  t.m[2] += 0.05;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  expectNear(params(1), plain, 1e-7, "free prior");
}

// With noise and the default prior, the solution is where the sum over the
// records of the prior-weighted gradient vanishes, each record's share taken
// correspondence by correspondence.
TEST_F(ProjectivePriorTest, theSolutionIsStationaryForThePriorWeightedTerms) {
  const std::vector<H8> truth = {{1.02, 0.01, 2.5, -0.015, 0.99, -1.2, 2e-4, 1e-4},
                                 {0.98, -0.02, -1.8, 0.01, 1.03, 3.0, -1e-4, 2e-4}};
  std::vector<Corr> corrs;
  for (auto [a, b, seed] : {std::array<int, 3>{0, 1, 21}, {0, 2, 22}, {1, 2, 23}}) {
    const std::vector<Corr> more = exactPairs(truth, a, b, 10, 20.0, seed);
    corrs.insert(corrs.end(), more.begin(), more.end());
  }
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 0.05);
  for (Corr& c : corrs) c.xj += noise(rng);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE_PRIOR, 3), KEL_COM_OK);
  feed(corrs);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  ASSERT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  const std::vector<H8> solved = {params(1), params(2)};
  const Direct d = direct(corrs, solved, 3);
  const kel_vc_SolverProjectivePrior* s = type3();
  std::vector<double> total(16, 0.0), size(16, 0.0);
  for (const auto& [pair, g] : d.pairGradient) {
    const double half = d.pairEnergy.at(pair) / 2;
    const int a = pair.first, b = pair.second;
    for (size_t p = 0; p < g.size(); ++p) {
      const int t = a == 0 ? 8 * (b - 1) + (int)p : p < 8 ? 8 * (a - 1) + (int)p : 8 * (b - 1) + (int)p - 8;
      const double q = 2 * (s->params[t] - s->mean[t]) / (s->scale[t] * s->scale[t]);
      total[t] += g[p] + half * q;
      size[t] += std::fabs(g[p]) + std::fabs(half * q);
    }
  }
  for (int t = 0; t < 16; ++t) EXPECT_NEAR(total[t], 0.0, 1e-9 * (1 + size[t])) << t;
  // The prior did pull: the solution is not type 2's.
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE, 3), KEL_COM_OK);
  feed(corrs);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_GT(std::fabs(params(1)[6] - solved[0][6]), 1e-9);
}

TEST_F(ProjectivePriorTest, failuresAndTheIterationLimit) {
  // Without correspondences the prior alone fixes nothing.
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE_PRIOR, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_PIVOT_TOO_SMALL);
  EXPECT_EQ(params(1), kIdentity8);

  // Exact data, but start and mean with h6 and h7 ten default scales off. The
  // exact fit solves the equations, but so does a point near the mean where
  // the pull of the record's error-weighted prior balances the data (in one
  // dimension: (h - fit)(h - mean) = -s^2, so h - mean is about -s / 10). The
  // iteration starts beside that point and settles there.
  const H8 truth = {1.0, 0.0, 0.5, 0.0, 1.0, -0.5, 0.0, 0.0};
  feed(exactPairs({truth}, 0, 1, 12, 200.0, 8));
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  t.m[2] = -0.5;
  t.m[5] = 0.5;
  t.m[6] = -0.01;
  t.m[7] = -0.01;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  EXPECT_NEAR(type3()->mean[6], 0.01, 1e-15);
  ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
  for (int m : {6, 7}) {
    EXPECT_LT(type3()->params[m], 0.01);
    EXPECT_GT(type3()->params[m], 0.01 - 0.0002);
  }

  // The mean follows every setPriorTransform, a degenerate one included.
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE_PRIOR, 3), KEL_COM_OK);
  kel_vc_Transform_setIdentity(&t);
  t.m[2] = 6;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  type3()->params[0] = 1.5;
  t.m[0] = 0;
  ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 1), KEL_COM_OK);
  EXPECT_EQ(type3()->mean[0], 1.5);
  EXPECT_EQ(type3()->mean[2], -6.0);
  EXPECT_EQ(kel_vc_Solver_setPriorTransform(&solver, &t, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  // setPriorScale checks its node; clear restores the default scales.
  const double scales[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(kel_vc_SolverProjectivePrior_setPriorScale(type3(), scales, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverProjectivePrior_setPriorScale(type3(), scales, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(kel_vc_SolverProjectivePrior_setPriorScale(type3(), scales, 2), KEL_COM_OK);
  EXPECT_EQ(type3()->scale[8 + 6], 2.0);
  ASSERT_EQ(kel_vc_Solver_clear(&solver), KEL_COM_OK);
  const double defaults[8] = {1, 1, 1e10, 1, 1, 1e10, 0.001, 0.001};
  EXPECT_EQ(std::memcmp(type3()->scale + 8, defaults, sizeof defaults), 0);
  EXPECT_EQ(std::memcmp(type3()->mean, kIdentity8.data(), sizeof defaults), 0);
  EXPECT_EQ(params(1), kIdentity8);
  // One node: nothing to solve.
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_PROJECTIVE_PRIOR, 1), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
  EXPECT_EQ(status(), KEL_VC_SOLVER_SOLVED);
}

}  // namespace
