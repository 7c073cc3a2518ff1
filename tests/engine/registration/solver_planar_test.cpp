// The planar solver models, type 0 (rigid) and type 1 (similarity), through
// the solver record: exact recovery of known motions, the weighted
// least-squares optimum against the closed-form Procrustes fit and against
// the stationarity of the energy (both computed here with libm), and the
// failure statuses, resize, copy and out-of-memory paths of each model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/registration/solver.h"
#include "engine/registration/solver_rigid.h"
#include "engine/registration/solver_similarity.h"

#include "tests/support/planar_solver.h"

namespace {

using namespace kel_test;

bool isRigid(uint32_t type) { return type == KEL_VC_SOLVER_RIGID; }

// A correspondence as the solver takes it: point pi of node i, pj of node j.
struct Corr {
  int32_t i;
  Pt pi;
  int32_t j;
  Pt pj;
  double w;
};

void feed(kel_vc_Solver* s, const std::vector<Corr>& cs) {
  for (const Corr& c : cs) {
    ASSERT_EQ(kel_vc_Solver_addPairDouble(s, c.i, c.j, c.pi.x, c.pi.y, c.pj.x, c.pj.y, c.w), KEL_COM_OK);
  }
}

// Node k sees reference point X at motions[k]^-1 (X): its motion takes its
// points onto the reference plane. motions[0] is the identity.
std::vector<Corr> sceneMatches(const std::vector<Planar>& motions, const std::vector<std::pair<int, int>>& pairs,
                               int perPair, double noise, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> scene(-200, 200), weight(0.5, 2.0);
  std::normal_distribution<double> jitter(0.0, noise > 0 ? noise : 1.0);
  const auto shake = [&](Pt p) { return noise > 0 ? Pt{p.x + jitter(rng), p.y + jitter(rng)} : p; };
  std::vector<Corr> cs;
  for (const auto& pr : pairs) {
    for (int k = 0; k < perPair; ++k) {
      const Pt x = {scene(rng), scene(rng)};
      const Pt pi = shake(motions[pr.first].inverse().apply(x));
      const Pt pj = shake(motions[pr.second].inverse().apply(x));
      cs.push_back({pr.first, pi, pr.second, pj, weight(rng)});
    }
  }
  return cs;
}

// The node's motion (its points onto the reference plane) read back from the
// solver, which hands out the inverse.
Planar solvedMotion(TypedSolver& t, int32_t node) {
  const kel_vc_Transform m = t.transform(node);
  EXPECT_EQ(m.m[3], -m.m[1]);
  EXPECT_EQ(m.m[4], m.m[0]);
  return Planar{m.m[0], m.m[3], m.m[2], m.m[5]}.inverse();
}

double motionDiff(const Planar& p, const Planar& q) {
  return std::max({std::fabs(p.a - q.a), std::fabs(p.b - q.b), std::fabs(p.tx - q.tx), std::fabs(p.ty - q.ty)});
}

// The gradient of E = sum w |T_i(pi) - T_j(pj)|^2 by the parameters of nodes
// 1..n-1: (a, b, tx, ty) each, or for rigid motions (theta, tx, ty) by the
// chain rule through a = cos theta, b = sin theta.
std::vector<double> energyGradient(const std::vector<Planar>& t, const std::vector<Corr>& cs, bool rigid) {
  std::vector<double> g(4 * t.size(), 0.0);
  for (const Corr& c : cs) {
    const Pt u = t[c.i].apply(c.pi), v = t[c.j].apply(c.pj);
    const double ex = u.x - v.x, ey = u.y - v.y;
    const auto add = [&](int node, Pt p, double sign) {
      double* gk = &g[4 * node];
      gk[0] += sign * 2 * c.w * (ex * p.x + ey * p.y);
      gk[1] += sign * 2 * c.w * (-ex * p.y + ey * p.x);
      gk[2] += sign * 2 * c.w * ex;
      gk[3] += sign * 2 * c.w * ey;
    };
    add(c.i, c.pi, 1.0);
    add(c.j, c.pj, -1.0);
  }
  std::vector<double> out;
  for (size_t k = 1; k < t.size(); ++k) {
    const double* gk = &g[4 * k];
    if (rigid) {
      out.push_back(-t[k].b * gk[0] + t[k].a * gk[1]);
    } else {
      out.push_back(gk[0]);
      out.push_back(gk[1]);
    }
    out.push_back(gk[2]);
    out.push_back(gk[3]);
  }
  return out;
}

double largest(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

struct PlanarModel : ::testing::TestWithParam<uint32_t> {
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
};

INSTANTIATE_TEST_SUITE_P(Types, PlanarModel, ::testing::Values(KEL_VC_SOLVER_RIGID, KEL_VC_SOLVER_SIMILARITY),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return std::string(isRigid(i.param) ? "rigid" : "similarity");
                         });

// The worked examples: rigid, a = R(0.2) b + (5, -3) for points b of node 1
// and a of node 0; similarity, q = 2 R(0.3) p + (4, 1) for points p of node 0
// and q of node 1. The parameters are those of the motion taking node 1's
// points onto node 0's, and getTransform(1) maps node 0's points to node 1's.
TEST_P(PlanarModel, workedExample) {
  const uint32_t type = GetParam();
  const Planar motion = isRigid(type) ? Planar::rigid(0.2, 5, -3) : Planar::scaled(2, 0.3, 4, 1).inverse();
  const Pt node1[] = {{10, 20}, {-30, 5}, {40, -25}, {7, 33}};
  std::vector<Corr> cs;
  std::vector<Match> back;
  for (const Pt& q : node1) {
    cs.push_back({0, motion.apply(q), 1, q, 1.0});
    back.push_back({motion.apply(q), q, 1.0});
  }
  TypedSolver t(type, 2);
  feed(&t.s, cs);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  EXPECT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
  if (isRigid(type)) {
    const double* p = static_cast<kel_vc_SolverRigid*>(t.s.state)->params;
    EXPECT_EQ(p[0], 0.0);  // node 0 stays at zero
    EXPECT_NEAR(p[3], 0.2, 1e-12);
    EXPECT_NEAR(p[4], 5.0, 1e-10);
    EXPECT_NEAR(p[5], -3.0, 1e-10);
  } else {
    const double* p = static_cast<kel_vc_SolverSimilarity*>(t.s.state)->params;
    EXPECT_NEAR(p[0], std::cos(0.3) / 2, 1e-12);
    EXPECT_NEAR(p[1], -std::sin(0.3) / 2, 1e-12);
    EXPECT_NEAR(p[2], motion.tx, 1e-10);
    EXPECT_NEAR(p[3], motion.ty, 1e-10);
  }
  const kel_vc_Transform m = t.transform(1);
  EXPECT_LT(worstMapping(m, back), 1e-10);
  EXPECT_EQ(m.m[6], 0.0);
  EXPECT_EQ(m.m[7], 0.0);
  EXPECT_EQ(m.m[8], 1.0);

  // The Q15 form: the identity's last row, the rest times 32768 rounded.
  kel_vc_HomographyQ15 h;
  ASSERT_EQ(kel_vc_Solver_getHomographyQ15(&t.s, &h, 1), KEL_COM_OK);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(h.h[k], std::lround(m.m[k] * 32768)) << k;
  EXPECT_EQ(h.h[6], 0);
  EXPECT_EQ(h.h[7], 0);
  EXPECT_EQ(h.h[8], 0x8000);
  ASSERT_EQ(kel_vc_Solver_getHomographyQ15(&t.s, &h, 0), KEL_COM_OK);
  const kel_vc_HomographyQ15 identity = {{0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000}};
  EXPECT_EQ(std::memcmp(&h, &identity, sizeof h), 0);
}

// Four nodes joined in a loop and across it, some pairs given with the
// higher node first: every node's motion comes back exactly, which needs
// the blocks between free nodes and their mirrored sums to be right.
TEST_P(PlanarModel, exactMotionsOfSeveralNodes) {
  const uint32_t type = GetParam();
  const bool rigid = isRigid(type);
  const std::vector<Planar> motions = {
      {1, 0, 0, 0},
      rigid ? Planar::rigid(0.1, 3, -2) : Planar::scaled(1.1, 0.1, 3, -2),
      rigid ? Planar::rigid(-0.25, 40, 10) : Planar::scaled(0.8, -0.25, 40, 10),
      rigid ? Planar::rigid(0.6, -15, 22) : Planar::scaled(1.3, 0.6, -15, 22),
  };
  const auto cs = sceneMatches(motions, {{0, 1}, {2, 1}, {2, 3}, {3, 0}, {1, 3}}, 6, 0.0, 7);
  TypedSolver t(type, 4);
  feed(&t.s, cs);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  EXPECT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
  for (int k = 1; k < 4; ++k) EXPECT_LT(motionDiff(solvedMotion(t, k), motions[k]), 1e-9) << "node " << k;
}

// Two nodes and noisy matches under varied weights: the solution is the
// weighted Procrustes fit in closed form.
TEST_P(PlanarModel, noisyPairMatchesTheClosedFormOptimum) {
  const uint32_t type = GetParam();
  const bool rigid = isRigid(type);
  const std::vector<Planar> motions = {{1, 0, 0, 0},
                                       rigid ? Planar::rigid(-0.4, 12, 30) : Planar::scaled(0.7, -0.4, 12, 30)};
  const auto cs = sceneMatches(motions, {{0, 1}}, 40, 0.5, 11);
  std::vector<Match> matches;
  for (const Corr& c : cs) matches.push_back({c.pj, c.pi, c.w});
  const Planar expected = fitPlanar(matches, rigid);
  // The noise moves the optimum off the true motion, well beyond the
  // tolerance below.
  ASSERT_GT(motionDiff(expected, motions[1]), 1e-4);

  TypedSolver t(type, 2);
  feed(&t.s, cs);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  EXPECT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
  EXPECT_LT(motionDiff(solvedMotion(t, 1), expected), 1e-9);
}

// Several nodes and noisy matches: no closed form, but at the optimum the
// energy's gradient vanishes, against its size at the true motions.
TEST_P(PlanarModel, noisyNodesReachAStationaryEnergy) {
  const uint32_t type = GetParam();
  const bool rigid = isRigid(type);
  const std::vector<Planar> motions = {
      {1, 0, 0, 0},
      rigid ? Planar::rigid(0.3, -20, 5) : Planar::scaled(1.2, 0.3, -20, 5),
      rigid ? Planar::rigid(0.05, 8, 60) : Planar::scaled(0.9, 0.05, 8, 60),
      rigid ? Planar::rigid(-0.5, 33, -41) : Planar::scaled(1.05, -0.5, 33, -41),
      rigid ? Planar::rigid(1.0, 0, 0) : Planar::scaled(0.6, 1.0, 0, 0),
  };
  const auto cs = sceneMatches(motions, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 2}, {4, 1}}, 12, 1.0, 23);
  TypedSolver t(type, 5);
  feed(&t.s, cs);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  EXPECT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
  std::vector<Planar> solved = {motions[0]};
  for (int k = 1; k < 5; ++k) solved.push_back(solvedMotion(t, k));
  const double atTruth = largest(energyGradient(motions, cs, rigid));
  const double atSolution = largest(energyGradient(solved, cs, rigid));
  EXPECT_GT(atTruth, 1.0);
  EXPECT_LT(atSolution, 1e-7 * atTruth) << atSolution << " against " << atTruth;
}

// addPairInt, addPairQ15 and addPairDouble of the same integer matches give
// the same solution to the bit: Q15 values and weights are exact, and integer
// products below 2^31 are exact doubles.
TEST_P(PlanarModel, integerQ15AndDoubleEntriesAgree) {
  const uint32_t type = GetParam();
  const int32_t pts[][4] = {{10, 20, 14, 17}, {-30, 5, -25, 9}, {40, -25, 43, -20}, {7, 33, 9, 30}, {0, 0, 3, 4}};
  const int32_t weights[] = {1, 3, 2, 1, 5};
  TypedSolver byInt(type, 3), byQ15(type, 3), byDouble(type, 3);
  const long allocations = kel_com_MemTesting_allocCount();
  for (int k = 0; k < 5; ++k) {
    const int32_t* p = pts[k];
    const int32_t w = weights[k];
    for (int pair = 0; pair < 2; ++pair) {
      const int32_t i = pair, j = pair + 1;
      ASSERT_EQ(kel_vc_Solver_addPairInt(&byInt.s, i, p[0], p[1], j, p[2], p[3], w), KEL_COM_OK);
      ASSERT_EQ(kel_vc_Solver_addPairQ15(&byQ15.s, i, p[0] * 32768, p[1] * 32768, j, p[2] * 32768, p[3] * 32768,
                                         w * 32768),
                KEL_COM_OK);
      ASSERT_EQ(kel_vc_Solver_addPairDouble(&byDouble.s, i, j, p[0], p[1], p[2], p[3], w), KEL_COM_OK);
    }
  }
  // Folding a match into the sums allocates nothing.
  EXPECT_EQ(kel_com_MemTesting_allocCount(), allocations);
  for (TypedSolver* t : {&byInt, &byQ15, &byDouble}) {
    ASSERT_EQ(kel_vc_Solver_solve(&t->s), KEL_COM_OK);
    EXPECT_EQ(t->status(), KEL_VC_SOLVER_SOLVED);
  }
  for (int node = 1; node < 3; ++node) {
    const kel_vc_Transform d = byDouble.transform(node), i = byInt.transform(node), q = byQ15.transform(node);
    EXPECT_EQ(std::memcmp(d.m, i.m, sizeof d.m), 0) << node;
    EXPECT_EQ(std::memcmp(d.m, q.m, sizeof d.m), 0) << node;
  }
}

// The same matches with the two nodes of each given the other way round, and
// a copy of a solved solver into a fresh one (which takes its type and count)
// and into one of another type and count: every node's result is the same to
// the bit, before and after solving again.
TEST_P(PlanarModel, swappedNodesAndCopiesGiveTheSameResults) {
  const uint32_t type = GetParam();
  const std::vector<Planar> motions = {
      {1, 0, 0, 0}, Planar::scaled(1.2, 0.3, -20, 5), Planar::scaled(0.9, 0.05, 8, 60)};
  const auto cs = sceneMatches(motions, {{0, 1}, {1, 2}, {2, 0}}, 5, 0.4, 41);
  std::vector<Corr> swapped;
  for (const Corr& c : cs) swapped.push_back({c.j, c.pj, c.i, c.pi, c.w});
  TypedSolver t(type, 3), other(type, 3), fresh(type, 3), retyped(KEL_VC_SOLVER_ROTATION, 5);
  feed(&t.s, cs);
  feed(&other.s, swapped);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&other.s), KEL_COM_OK);
  kel_vc_Solver_destroy(&fresh.s);
  kel_vc_Solver_init(&fresh.s, &fresh.mem);
  ASSERT_EQ(kel_vc_Solver_copy(&fresh.s, &t.s), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_copy(&retyped.s, &t.s), KEL_COM_OK);
  for (TypedSolver* copy : {&fresh, &retyped}) {
    EXPECT_EQ(copy->s.type, type);
    EXPECT_EQ(copy->s.nodeCount, 3u);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int node = 0; node < 3; ++node) {
      const kel_vc_Transform a = t.transform(node);
      for (TypedSolver* o : {&other, &fresh, &retyped}) {
        const kel_vc_Transform b = o->transform(node);
        EXPECT_EQ(std::memcmp(a.m, b.m, sizeof a.m), 0) << "pass " << pass << " node " << node;
      }
    }
    for (TypedSolver* o : {&t, &other, &fresh, &retyped}) ASSERT_EQ(kel_vc_Solver_solve(&o->s), KEL_COM_OK);
  }
}

// Solving again, after a prior, or after clear and the same matches, gives
// the same result to the bit: each solve starts afresh from the sums.
TEST_P(PlanarModel, repeatedSolvesAndPriorsChangeNothing) {
  const uint32_t type = GetParam();
  const std::vector<Planar> motions = {{1, 0, 0, 0}, Planar::scaled(isRigid(type) ? 1 : 1.5, 0.7, -3, 9)};
  const auto cs = sceneMatches(motions, {{0, 1}}, 10, 0.3, 5);
  TypedSolver t(type, 2);
  feed(&t.s, cs);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  const kel_vc_Transform first = t.transform(1);

  kel_vc_Transform prior;
  kel_vc_Transform_setIdentity(&prior);
  prior.m[2] = 100;
  EXPECT_EQ(kel_vc_Solver_setPriorTransform(&t.s, &prior, 1), KEL_COM_OK);
  const kel_vc_HomographyQ15 priorQ15 = {{0x8000, 0, 5 << 15, 0, 0x8000, 0, 0, 0, 0x8000}};
  EXPECT_EQ(kel_vc_Solver_setPriorHomographyQ15(&t.s, &priorQ15, 1), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  kel_vc_Transform again = t.transform(1);
  EXPECT_EQ(std::memcmp(first.m, again.m, sizeof first.m), 0);

  ASSERT_EQ(kel_vc_Solver_clear(&t.s), KEL_COM_OK);
  feed(&t.s, cs);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  again = t.transform(1);
  EXPECT_EQ(std::memcmp(first.m, again.m, sizeof first.m), 0);
}

// A node without enough matches makes the system singular: the solve still
// returns 0, reports the pivot in its status, and hands out what it had
// before (zero for the rigid model, which restarts from zero; the previous
// solution for the similarity model, which is not iterated).
TEST_P(PlanarModel, underdeterminedNodesReportAPivotFailure) {
  const uint32_t type = GetParam();
  const bool rigid = isRigid(type);
  const std::vector<Planar> motions = {{1, 0, 0, 0}, Planar::rigid(0.3, 4, 4), Planar::rigid(-0.1, 1, 2)};
  const auto good = sceneMatches(motions, {{0, 1}, {1, 2}}, 5, 0.0, 3);
  struct Case {
    const char* name;
    std::vector<Corr> matches;
  } cases[] = {
      {"no matches", {}},
      {"node 2 without matches", sceneMatches(motions, {{0, 1}}, 5, 0.0, 3)},
      // Its angle is undetermined; (1, 1) keeps the factorisation exact.
      {"a single match of node 2", [&] {
         auto cs = sceneMatches(motions, {{0, 1}}, 5, 0.0, 3);
         cs.push_back({0, {3, 3}, 2, {1, 1}, 1.0});
         return cs;
       }()},
  };
  for (const Case& c : cases) {
    TypedSolver t(type, 3);
    feed(&t.s, good);
    ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
    ASSERT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
    const kel_vc_Transform before = t.transform(2);
    ASSERT_EQ(kel_vc_Solver_clear(&t.s), KEL_COM_OK);
    feed(&t.s, c.matches);
    ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK) << c.name;
    EXPECT_EQ(t.status(), KEL_VC_SOLVER_PIVOT_TOO_SMALL) << c.name;
    if (rigid) {
      const kel_vc_Transform after = t.transform(2);
      for (int k = 0; k < 9; ++k) EXPECT_EQ(after.m[k], k % 4 == 0 ? 1.0 : 0.0) << c.name << " " << k;
    } else {
      const kel_vc_Transform after = t.transform(2);
      EXPECT_EQ(std::memcmp(before.m, after.m, sizeof before.m), 0) << c.name;
    }
  }
}

// Resizing keeps the sums and parameters of the nodes that remain: a solver
// shrunk from three nodes to two solves like one that only ever had those two.
// (The similarity model gathers all matches of a node in its diagonal block,
// so there only matches with node 0 leave no trace in the nodes kept.)
TEST_P(PlanarModel, resizeKeepsTheRemainingNodes) {
  const uint32_t type = GetParam();
  const std::vector<Planar> motions = {{1, 0, 0, 0}, Planar::rigid(0.3, 4, 4), Planar::rigid(-0.1, 1, 2)};
  const auto pair01 = sceneMatches(motions, {{0, 1}}, 6, 0.2, 13);
  const auto others = sceneMatches(motions, isRigid(type) ? std::vector<std::pair<int, int>>{{0, 2}, {2, 1}}
                                                          : std::vector<std::pair<int, int>>{{0, 2}},
                                   6, 0.2, 17);
  TypedSolver three(type, 3), two(type, 2);
  feed(&three.s, pair01);
  feed(&three.s, others);
  feed(&two.s, pair01);
  ASSERT_EQ(kel_vc_Solver_solve(&three.s), KEL_COM_OK);
  const kel_vc_Transform solved1 = three.transform(1);

  ASSERT_EQ(kel_vc_Solver_resize(&three.s, 2), KEL_COM_OK);
  EXPECT_EQ(three.s.nodeCount, 2u);
  kel_vc_Transform kept = three.transform(1);  // parameters of node 1 kept
  EXPECT_EQ(std::memcmp(solved1.m, kept.m, sizeof kept.m), 0);
  kel_vc_Transform out;
  EXPECT_EQ(kel_vc_Solver_getTransform(&three.s, &out, 2), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_addPairDouble(&three.s, 0, 2, 1, 1, 2, 2, 1), KEL_COM_ERROR_BAD_ARGUMENT);

  ASSERT_EQ(kel_vc_Solver_solve(&three.s), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&two.s), KEL_COM_OK);
  EXPECT_EQ(three.status(), KEL_VC_SOLVER_SOLVED);
  kept = three.transform(1);
  const kel_vc_Transform alone = two.transform(1);
  EXPECT_EQ(std::memcmp(alone.m, kept.m, sizeof kept.m), 0);

  // Growing adds nodes without matches (the solve stops at their pivots),
  // while node 1 keeps its sums: dropping the new nodes again restores it.
  ASSERT_EQ(kel_vc_Solver_resize(&three.s, 4), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&three.s), KEL_COM_OK);
  EXPECT_EQ(three.status(), KEL_VC_SOLVER_PIVOT_TOO_SMALL);
  ASSERT_EQ(kel_vc_Solver_resize(&three.s, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&three.s), KEL_COM_OK);
  kept = three.transform(1);
  EXPECT_EQ(std::memcmp(alone.m, kept.m, sizeof kept.m), 0);
  // The same count is no change; a count below 1 is refused.
  EXPECT_EQ(kel_vc_Solver_resize(&three.s, 2), KEL_COM_OK);
  EXPECT_EQ(kel_vc_Solver_resize(&three.s, 0), KEL_COM_ERROR_BAD_ARGUMENT);
}

// Indices outside the nodes, a node paired with itself and non-finite values
// are refused and add nothing; results of nodes that do not exist are refused.
TEST_P(PlanarModel, badMatchesAreRefusedAndAddNothing) {
  const uint32_t type = GetParam();
  const std::vector<Planar> motions = {{1, 0, 0, 0}, Planar::rigid(0.3, 4, 4)};
  const auto cs = sceneMatches(motions, {{0, 1}}, 6, 0.2, 19);
  TypedSolver t(type, 2), reference(type, 2);
  feed(&t.s, cs);
  feed(&reference.s, cs);
  const double nan = std::nan("");
  struct Case {
    int32_t i, j;
    double xi, w;
  } cases[] = {{0, 0, 1, 1}, {-1, 1, 1, 1}, {0, 2, 1, 1}, {2, 0, 1, 1}, {0, 1, nan, 1}, {0, 1, 1, INFINITY}};
  for (const Case& c : cases) {
    EXPECT_EQ(kel_vc_Solver_addPairDouble(&t.s, c.i, c.j, c.xi, 2, 3, 4, c.w), KEL_COM_ERROR_BAD_ARGUMENT)
        << c.i << " " << c.j << " " << c.xi << " " << c.w;
    if (std::isfinite(c.xi) && std::isfinite(c.w)) {
      EXPECT_EQ(kel_vc_Solver_addPairInt(&t.s, c.i, 1, 2, c.j, 3, 4, 1), KEL_COM_ERROR_BAD_ARGUMENT);
      EXPECT_EQ(kel_vc_Solver_addPairQ15(&t.s, c.i, 1, 2, c.j, 3, 4, 1), KEL_COM_ERROR_BAD_ARGUMENT);
    }
  }
  kel_vc_Solver_solve(&t.s);
  kel_vc_Solver_solve(&reference.s);
  const kel_vc_Transform a = t.transform(1), b = reference.transform(1);
  EXPECT_EQ(std::memcmp(a.m, b.m, sizeof a.m), 0);

  kel_vc_Transform out;
  kel_vc_HomographyQ15 h;
  EXPECT_EQ(kel_vc_Solver_getTransform(&t.s, &out, 2), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_getTransform(&t.s, &out, -1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_getHomographyQ15(&t.s, &h, 2), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_getTransform(&t.s, nullptr, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Solver_getStatus(&t.s, nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  // Products beyond 32 bits wrap like the phone's multiplies instead of
  // being undefined (the sanitizer build checks).
  EXPECT_EQ(kel_vc_Solver_addPairInt(&t.s, 0, 60000, -60000, 1, 70000, 1, 40000), KEL_COM_OK);
}

// One node has nothing to solve for; no node at all is refused.
TEST_P(PlanarModel, nodeCounts) {
  const uint32_t type = GetParam();
  {
    TypedSolver t(type, 1);
    ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
    EXPECT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
    const kel_vc_Transform m = t.transform(0);
    EXPECT_EQ(m.m[0], 1.0);
  }
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver s;
  kel_vc_Solver_init(&s, &mem);
  EXPECT_EQ(kel_vc_Solver_setType(&s, type, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  // The model exists without arrays: it answers, but has nothing to work on.
  int32_t status = -1;
  EXPECT_EQ(kel_vc_Solver_getStatus(&s, &status), KEL_COM_OK);
  EXPECT_EQ(status, KEL_VC_SOLVER_NOT_SOLVED);
  EXPECT_EQ(kel_vc_Solver_solve(&s), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_Solver_addPairDouble(&s, 0, 1, 1, 2, 3, 4, 1), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_Solver_clear(&s), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_Solver_resize(&s, 2), KEL_COM_ERROR_BAD_STATE);
  kel_vc_Solver_destroy(&s);
}

// Every allocation of setType, solve and resize failing in turn: the status
// says so, nothing leaks, and a failed solve or resize leaves the model as
// it was.
TEST_P(PlanarModel, outOfMemory) {
  const uint32_t type = GetParam();
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver s;
  kel_vc_Solver_init(&s, &mem);
  int failures = 0;
  for (int n = 1;; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status status = kel_vc_Solver_setType(&s, type, 3);
    kel_com_MemTesting_failAfter(0, 0);
    if (status == KEL_COM_OK) break;
    ++failures;
    EXPECT_EQ(status, KEL_COM_ERROR_NO_MEMORY) << n;
    EXPECT_EQ(kel_vc_Solver_solve(&s), KEL_COM_ERROR_BAD_STATE) << n;
  }
  EXPECT_EQ(failures, isRigid(type) ? 3 : 4);  // the state, then each array

  const std::vector<Planar> motions = {{1, 0, 0, 0}, Planar::rigid(0.3, 4, 4), Planar::rigid(-0.1, 1, 2)};
  feed(&s, sceneMatches(motions, {{0, 1}, {1, 2}}, 5, 0.1, 29));
  ASSERT_EQ(kel_vc_Solver_solve(&s), KEL_COM_OK);
  kel_vc_Transform before[3], after;
  for (int k = 0; k < 3; ++k) ASSERT_EQ(kel_vc_Solver_getTransform(&s, &before[k], k), KEL_COM_OK);

  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(kel_vc_Solver_solve(&s), KEL_COM_ERROR_NO_MEMORY);
  kel_com_MemTesting_failAfter(0, 0);
  int32_t status = -1;
  kel_vc_Solver_getStatus(&s, &status);
  EXPECT_EQ(status, KEL_VC_SOLVER_NO_WORK_MEMORY);
  ASSERT_EQ(kel_vc_Solver_getTransform(&s, &after, 2), KEL_COM_OK);
  EXPECT_EQ(std::memcmp(before[2].m, after.m, sizeof after.m), 0);

  for (int n = 1; n <= (isRigid(type) ? 2 : 3); ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(kel_vc_Solver_resize(&s, 5), KEL_COM_ERROR_NO_MEMORY) << n;
    kel_com_MemTesting_failAfter(0, 0);
  }
  // The record took the count, the model kept its own and its data.
  EXPECT_EQ(s.nodeCount, 5u);
  EXPECT_EQ(kel_vc_Solver_getTransform(&s, &after, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(kel_vc_Solver_solve(&s), KEL_COM_OK);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(kel_vc_Solver_getTransform(&s, &after, k), KEL_COM_OK);
    EXPECT_EQ(std::memcmp(before[k].m, after.m, sizeof after.m), 0) << k;
  }
  kel_vc_Solver_destroy(&s);
}

// The rigid model's own pair reset: clearing pair (0, 1) leaves nothing to
// solve; clearing one pair of three drops exactly its matches.
TEST(SolverRigid, clearPair) {
  const std::vector<Planar> motions = {{1, 0, 0, 0}, Planar::rigid(0.3, 4, 4), Planar::rigid(-0.1, 1, 2)};
  TypedSolver two(KEL_VC_SOLVER_RIGID, 2);
  feed(&two.s, sceneMatches(motions, {{0, 1}}, 5, 0.0, 3));
  EXPECT_EQ(kel_vc_Solver_clearPair(&two.s, 0, 1), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&two.s), KEL_COM_OK);
  EXPECT_EQ(two.status(), KEL_VC_SOLVER_PIVOT_TOO_SMALL);
  EXPECT_EQ(kel_vc_Solver_clearPair(&two.s, 0, 2), KEL_COM_ERROR_BAD_ARGUMENT);

  const auto kept = sceneMatches(motions, {{0, 1}, {0, 2}}, 5, 0.3, 31);
  TypedSolver cleared(KEL_VC_SOLVER_RIGID, 3), fresh(KEL_VC_SOLVER_RIGID, 3);
  feed(&cleared.s, sceneMatches(motions, {{2, 1}}, 5, 0.3, 37));
  // Solving first fills the mirrored records too; clearPair must drop both.
  ASSERT_EQ(kel_vc_Solver_solve(&cleared.s), KEL_COM_OK);
  feed(&cleared.s, kept);
  EXPECT_EQ(kel_vc_Solver_clearPair(&cleared.s, 2, 1), KEL_COM_OK);
  feed(&fresh.s, kept);
  ASSERT_EQ(kel_vc_Solver_solve(&cleared.s), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&fresh.s), KEL_COM_OK);
  EXPECT_EQ(cleared.status(), KEL_VC_SOLVER_SOLVED);
  for (int k = 1; k < 3; ++k) {
    const kel_vc_Transform a = cleared.transform(k), b = fresh.transform(k);
    EXPECT_EQ(std::memcmp(a.m, b.m, sizeof a.m), 0) << k;
  }
}

// A similarity that collapses every point onto one has no inverse: the
// results fail with 0x80000000, getTransform leaves its output alone and the
// Q15 form keeps only the identity's last row.
TEST(SolverSimilarity, degenerateResult) {
  TypedSolver t(KEL_VC_SOLVER_SIMILARITY, 2);
  kel_vc_Transform out;
  std::memset(&out, 0x5A, sizeof out);
  const kel_vc_Transform untouched = out;
  // Before any solve the parameters are zero: degenerate too.
  EXPECT_EQ(kel_vc_Solver_getTransform(&t.s, &out, 1), KEL_COM_ERROR_FAILED);
  const Pt node1[] = {{10, 20}, {-30, 5}, {40, -25}};
  for (const Pt& q : node1) ASSERT_EQ(kel_vc_Solver_addPairDouble(&t.s, 1, 0, q.x, q.y, 0, 0, 1), KEL_COM_OK);
  ASSERT_EQ(kel_vc_Solver_solve(&t.s), KEL_COM_OK);
  EXPECT_EQ(t.status(), KEL_VC_SOLVER_SOLVED);
  EXPECT_EQ(kel_vc_Solver_getTransform(&t.s, &out, 1), KEL_COM_ERROR_FAILED);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  kel_vc_HomographyQ15 h;
  std::memset(&h, 0x5A, sizeof h);
  EXPECT_EQ(kel_vc_Solver_getHomographyQ15(&t.s, &h, 1), KEL_COM_ERROR_FAILED);
  const kel_vc_HomographyQ15 expected = {{0, 0, 0, 0, 0, 0, 0, 0, 0x8000}};
  EXPECT_EQ(std::memcmp(&h, &expected, sizeof h), 0);
  EXPECT_EQ(kel_vc_Solver_clearPair(&t.s, 0, 1), KEL_COM_ERROR_UNSUPPORTED);
}

}  // namespace
