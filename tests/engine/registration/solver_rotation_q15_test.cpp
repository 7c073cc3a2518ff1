// kel-test-libs: kel_opencv
// The fixed-point camera-rotation model against synthetic scenes whose true
// rotations are known, in both forms of its sums, and on noisy rays against
// the closed-form least-squares optimum of Wahba's problem (OpenCV's SVD).
#include "engine/registration/solver_rotation_q15.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/registration/camera.h"
#include "engine/registration/solver.h"

#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

// The model's rotation of a node, Rz(a2) Rx(a1) Ry(a0): it takes the node's
// rays into the reference frame.
M3 nodeRotation(const V3& a) { return mul(rotZ(a[2]), mul(rotX(a[1]), rotY(a[0]))); }

// Angles of R = Rz(a2) Rx(a1) Ry(a0): R21 = sin a1, (-R20, R22) and (-R01, R11)
// are cos a1 times the sines and cosines of a0 and a2.
V3 anglesOf(const M3& r) { return {std::atan2(-r[6], r[8]), std::asin(r[7]), std::atan2(-r[1], r[4])}; }

struct Camera {
  double f, cx, cy;
  Camera(int w, int h, double fov) : f(focal(w, h, fov)), cx(w / 2.0), cy(h / 2.0) {}
  V3 ray(double x, double y) const {
    const double n = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + f * f);
    return {(x - cx) / n, (y - cy) / n, f / n};
  }
  void pixel(const V3& r, double* x, double* y) const {
    *x = f * r[0] / r[2] + cx;
    *y = f * r[1] / r[2] + cy;
  }
};

const double kFov = 60.0;

struct Model {
  kel_com_MemCtx mem;
  kel_vc_SolverRotationQ15 s;
  Model(int n, int w, int h) {
    kel_com_MemCtx_init(&mem, nullptr, 0);
    EXPECT_EQ(kel_vc_SolverRotationQ15_init(&s, &mem), KEL_COM_OK);
    EXPECT_EQ(kel_vc_SolverRotationQ15_setup(&s, n), KEL_COM_OK);
    EXPECT_EQ(kel_vc_SolverRotationQ15_setGeometry(&s, w, h, kFov), KEL_COM_OK);
  }
  ~Model() { kel_vc_SolverRotationQ15_destroy(&s); }
  V3 angles(int node) const {
    const double* a = s.angles + 3 * (node - 1);
    return {a[0], a[1], a[2]};
  }
  int32_t status() {
    int32_t v = -1;
    kel_vc_SolverRotationQ15_getStatus(&s, &v);
    return v;
  }
  // Solves `steps` times, each step succeeding.
  void solve(int steps) {
    for (int k = 0; k < steps; ++k) {
      ASSERT_EQ(kel_vc_SolverRotationQ15_solve(&s), KEL_COM_OK);
      ASSERT_EQ(status(), KEL_VC_SOLVER_SOLVED) << "step " << k;
    }
  }
};

double angleError(const V3& a, const V3& b) {
  return std::max(std::fabs(a[0] - b[0]), std::max(std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])));
}

// Exact correspondences between node k and node l of cameras turned by
// truth[k] and truth[l], fed as the registration engine feeds them: Q15
// pixels, weight 100 * 256. Node k's points are whole pixels.
void feedPair(kel_vc_SolverRotationQ15* s, const Camera& cam, int w, int h, const V3* truth, int k, int l,
              int count, bool swap = false) {
  const M3 rk = nodeRotation(truth[k]), rl = nodeRotation(truth[l]);
  const M3 kToL = mul(transpose(rl), rk);
  for (int i = 0; i < count; ++i) {
    const int32_t x0 = 4 + (i * 37) % (w - 8), y0 = 3 + (i * 53) % (h - 6);
    double x1, y1;
    cam.pixel(times(kToL, cam.ray(x0, y0)), &x1, &y1);
    const int32_t qx0 = x0 * 32768, qy0 = y0 * 32768;
    const int32_t qx1 = (int32_t)std::lround(x1 * 32768), qy1 = (int32_t)std::lround(y1 * 32768);
    const kel_com_Status st = swap ? kel_vc_SolverRotationQ15_addPairQ15(s, l, qx1, qy1, k, qx0, qy0, 100 * 256)
                                   : kel_vc_SolverRotationQ15_addPairQ15(s, k, qx0, qy0, l, qx1, qy1, 100 * 256);
    ASSERT_EQ(st, KEL_COM_OK);
  }
}

TEST(SolverRotationQ15, initSetupAndGeometry) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_SolverRotationQ15 s;
  std::memset(&s, 0x5A, sizeof s);
  EXPECT_EQ(kel_vc_SolverRotationQ15_init(&s, nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(kel_vc_SolverRotationQ15_init(&s, &mem), KEL_COM_OK);
  EXPECT_EQ(s.status, KEL_VC_SOLVER_NOT_SOLVED);
  EXPECT_EQ(s.focal, 250.0);
  EXPECT_EQ(s.cx, 160.0);
  EXPECT_EQ(s.cy, 160.0);
  EXPECT_EQ(s.integerSums, 1);
  EXPECT_EQ(s.angles, nullptr);

  // Without arrays there is nothing to work on.
  kel_vc_Transform t;
  kel_vc_SolverRotationQ15 other;
  kel_vc_SolverRotationQ15_init(&other, &mem);
  EXPECT_EQ(kel_vc_SolverRotationQ15_setup(&s, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotationQ15_clear(&s), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_resize(&s, 3), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_copy(&s, &other), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairQ15(&s, 0, 1, 1, 1, 1, 1, 1), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairDouble(&s, 0, 1, 1, 1, 1, 1, 1), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_solve(&s), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_getTransform(&s, &t, 1), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotationQ15_getTransform(&s, nullptr, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotationQ15_solve(nullptr), KEL_COM_ERROR_BAD_ARGUMENT);

  ASSERT_EQ(kel_vc_SolverRotationQ15_setup(&s, 3), KEL_COM_OK);
  EXPECT_EQ(kel_vc_SolverRotationQ15_resize(&s, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotationQ15_copy(&s, &other), KEL_COM_ERROR_BAD_STATE);

  // Small images keep integer sums; one side above 80 turns them off for good.
  struct Step {
    int w, h, integer;
  } steps[] = {{80, 60, 1}, {81, 60, 0}, {64, 48, 0}};
  for (const Step& st : steps) {
    ASSERT_EQ(kel_vc_SolverRotationQ15_setGeometry(&s, st.w, st.h, 60.0), KEL_COM_OK);
    EXPECT_EQ(s.integerSums, st.integer) << st.w;
    const double f = focal(st.w, st.h, 60.0);
    EXPECT_NEAR(s.focal, f, 1e-9);
    EXPECT_EQ(s.focal5, (int32_t)(f * 32 + 0.5));
    EXPECT_EQ(s.cx5, st.w * 16);
    EXPECT_EQ(s.cy5, st.h * 16);
  }
  EXPECT_EQ(kel_vc_SolverRotationQ15_setGeometry(&s, 64, 48, 0.0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(s.cx, 32.0);

  int32_t status = -1;
  EXPECT_EQ(kel_vc_SolverRotationQ15_getStatus(&s, &status), KEL_COM_OK);
  EXPECT_EQ(status, KEL_VC_SOLVER_NOT_SOLVED);
  EXPECT_EQ(kel_vc_SolverRotationQ15_clearPair(&s, 1, 2), KEL_COM_ERROR_UNSUPPORTED);
  kel_vc_HomographyQ15 hq = {};
  EXPECT_EQ(kel_vc_SolverRotationQ15_setPriorHomographyQ15(&s, &hq, 1), KEL_COM_OK);
  kel_vc_SolverRotationQ15_destroy(&s);
  EXPECT_EQ(s.angles, nullptr);
  kel_vc_SolverRotationQ15_destroy(&s);  // twice is harmless
}

// Exact correspondences, both forms of the sums: one step gets close, a
// second refines, a few more settle at the precision of the Q15 rotation.
TEST(SolverRotationQ15, exactPixelsOfASyntheticSceneGiveTheTrueRotation) {
  struct Case {
    const char* name;
    int w, h;
    V3 truth;
    double tolerance;  // radians, after settling
  } cases[] = {
      // Integer sums of Q5 rays: the current frame's points carry 1/32 pixel.
      {"integer sums 80x60", 80, 60, {0.05, -0.03, 0.02}, 1e-3},
      {"integer sums 64x48", 64, 48, {-0.08, 0.04, -0.05}, 1e-3},
      {"double sums 320x240", 320, 240, {0.05, -0.03, 0.02}, 2e-4},
      {"double sums 640x480", 640, 480, {-0.12, 0.09, 0.15}, 2e-4},
  };
  for (const Case& c : cases) {
    Model m(2, c.w, c.h);
    const Camera cam(c.w, c.h, kFov);
    const V3 truth[2] = {{0, 0, 0}, c.truth};
    feedPair(&m.s, cam, c.w, c.h, truth, 0, 1, 60);
    m.solve(1);
    const double first = angleError(m.angles(1), c.truth);
    EXPECT_LT(first, 0.2 * angleError({0, 0, 0}, c.truth)) << c.name;
    m.solve(1);
    EXPECT_LT(angleError(m.angles(1), c.truth), first) << c.name;
    m.solve(4);
    EXPECT_LT(angleError(m.angles(1), c.truth), c.tolerance) << c.name;

    // getTransform: K R^T K^-1 of the angles, normalised, with negated angle slots.
    kel_vc_Transform t;
    ASSERT_EQ(kel_vc_SolverRotationQ15_getTransform(&m.s, &t, 1), KEL_COM_OK);
    const V3 a = m.angles(1);
    const M3 k = {cam.f, 0, cam.cx, 0, cam.f, cam.cy, 0, 0, 1};
    const M3 kInv = {1 / cam.f, 0, -cam.cx / cam.f, 0, 1 / cam.f, -cam.cy / cam.f, 0, 0, 1};
    M3 want = mul(k, mul(transpose(nodeRotation(a)), kInv));
    const double norm = std::sqrt(want[0] * want[0] + want[4] * want[4] + want[8] * want[8]);
    for (double& v : want) v /= norm;
    EXPECT_LT(maxDiff(of(t), want), 1e-9) << c.name;
    EXPECT_EQ(t.angles[0], -a[0]);
    EXPECT_EQ(t.angles[2], -a[2]);
    kel_vc_HomographyQ15 hq;
    ASSERT_EQ(kel_vc_SolverRotationQ15_getHomographyQ15(&m.s, &hq, 1), KEL_COM_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(hq.h[i], (int32_t)std::lround(t.m[i] * 32768)) << i;
  }
}

// Noisy rays (double sums): repeated steps settle at the least-squares
// optimum, which for two nodes is Wahba's problem in closed form.
TEST(SolverRotationQ15, noisyRaysSettleAtTheWahbaOptimum) {
  const int w = 320, h = 240;
  const Camera cam(w, h, kFov);
  struct Case {
    V3 truth;
    double noise;  // pixels
    int count;
    uint64_t seed;
  } cases[] = {
      {{0.05, -0.03, 0.02}, 0.5, 64, 1},
      {{-0.2, 0.1, -0.15}, 2.0, 30, 2},
      {{0.0, 0.0, 0.0}, 3.0, 12, 3},
  };
  for (const Case& c : cases) {
    Model m(2, w, h);
    std::mt19937_64 rng(c.seed);
    std::uniform_real_distribution<double> ux(10, w - 10), uy(10, h - 10), uw(0.2, 1.0);
    std::normal_distribution<double> noise(0, c.noise);
    const M3 toNode = transpose(nodeRotation(c.truth));
    cv::Matx33d b = cv::Matx33d::zeros();
    for (int i = 0; i < c.count; ++i) {
      const double x0 = ux(rng), y0 = uy(rng), wt = uw(rng);
      double x1, y1;
      cam.pixel(times(toNode, cam.ray(x0, y0)), &x1, &y1);
      x1 += noise(rng);
      y1 += noise(rng);
      // Half of them with the nodes swapped: the same correspondence.
      const kel_com_Status st = i % 2 ? kel_vc_SolverRotationQ15_addPairDouble(&m.s, 0, 1, x0, y0, x1, y1, wt)
                                      : kel_vc_SolverRotationQ15_addPairDouble(&m.s, 1, 0, x1, y1, x0, y0, wt);
      ASSERT_EQ(st, KEL_COM_OK);
      const V3 ra = cam.ray(x0, y0), rb = cam.ray(x1, y1);
      for (int u = 0; u < 3; ++u)
        for (int v = 0; v < 3; ++v) b(u, v) += wt * ra[u] * rb[v];
    }
    // The rotation maximising trace(R^T B), B = sum of w a b^T: U diag(1, 1, d) V^T.
    cv::Mat sv, u, vt;
    cv::SVD::compute(cv::Mat(b), sv, u, vt);
    cv::Mat d = cv::Mat::eye(3, 3, CV_64F);
    d.at<double>(2, 2) = cv::determinant(u * vt) < 0 ? -1.0 : 1.0;
    const cv::Mat r = u * d * vt;
    M3 best;
    for (int i = 0; i < 9; ++i) best[i] = r.at<double>(i / 3, i % 3);
    m.solve(8);
    EXPECT_LT(angleError(m.angles(1), anglesOf(best)), 2e-4) << "noise " << c.noise;
  }
}

// Nodes 1..3 against the reference, linked only in a chain (0,1), (1,2),
// (2,3): the envelope leaves node 3's rows the columns of nodes 2 and 3, and
// the factorisation inside it still recovers every rotation.
TEST(SolverRotationQ15, aChainOfNodesFactorsInsideItsEnvelope) {
  for (int w : {80, 320}) {
    const int h = w * 3 / 4;
    Model m(4, w, h);
    const Camera cam(w, h, kFov);
    const V3 truth[] = {{0, 0, 0}, {0.04, -0.02, 0.01}, {0.07, 0.01, -0.02}, {0.1, 0.03, 0.02}};
    feedPair(&m.s, cam, w, h, truth, 0, 1, 40);
    feedPair(&m.s, cam, w, h, truth, 1, 2, 40, true);
    feedPair(&m.s, cam, w, h, truth, 2, 3, 40);
    int32_t first[9];
    kel_vc_SolverRotationQ15_envelope(&m.s, first);
    const int32_t want[9] = {0, 0, 0, 0, 0, 0, 3, 3, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(first[i], want[i]) << i;
    m.solve(6);
    for (int node = 1; node < 4; ++node) {
      EXPECT_LT(angleError(m.angles(node), truth[node]), w == 80 ? 2e-3 : 3e-4) << w << " node " << node;
    }
  }
  // Every node tied to the reference and to each other: a full envelope.
  Model m(4, 320, 240);
  const Camera cam(320, 240, kFov);
  const V3 truth[] = {{0, 0, 0}, {0.03, 0.02, -0.01}, {-0.02, 0.05, 0.02}, {0.06, -0.04, 0.03}};
  for (int k = 0; k < 4; ++k)
    for (int l = k + 1; l < 4; ++l) feedPair(&m.s, cam, 320, 240, truth, k, l, 20);
  int32_t first[9];
  kel_vc_SolverRotationQ15_envelope(&m.s, first);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(first[i], 0) << i;
  m.solve(6);
  for (int node = 1; node < 4; ++node) EXPECT_LT(angleError(m.angles(node), truth[node]), 3e-4) << node;
}

TEST(SolverRotationQ15, withoutCorrespondencesTheStepIsSingularAndTheAnglesStay) {
  for (int n : {2, 3}) {
    Model m(n, 320, 240);
    const V3 start = {0.01, -0.02, 0.03};
    const M3 k = {m.s.focal, 0, 160, 0, m.s.focal, 120, 0, 0, 1};
    const M3 kInv = {1 / m.s.focal, 0, -160 / m.s.focal, 0, 1 / m.s.focal, -120 / m.s.focal, 0, 0, 1};
    const kel_vc_Transform prior = make(mul(k, mul(transpose(nodeRotation(start)), kInv)));
    ASSERT_EQ(kel_vc_SolverRotationQ15_setPriorTransform(&m.s, &prior, 1), KEL_COM_OK);
    // The prior of a node 0 -> node 1 map sets the model's angles of R.
    const V3 set = m.angles(1);
    EXPECT_LT(angleError(set, start), 1e-12);
    ASSERT_EQ(kel_vc_SolverRotationQ15_solve(&m.s), KEL_COM_OK);
    EXPECT_EQ(m.status(), n == 2 ? KEL_VC_SOLVER_SINGULAR : KEL_VC_SOLVER_PIVOT_TOO_SMALL);
    EXPECT_EQ(angleError(m.angles(1), set), 0.0);
    // Node 0's prior and transform are the identity.
    EXPECT_EQ(kel_vc_SolverRotationQ15_setPriorTransform(&m.s, &prior, 0), KEL_COM_OK);
    kel_vc_Transform t;
    ASSERT_EQ(kel_vc_SolverRotationQ15_getTransform(&m.s, &t, 0), KEL_COM_OK);
    EXPECT_EQ(maxDiff(of(t), {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0.0);
    EXPECT_EQ(t.angles[0], 0.0);
    kel_vc_HomographyQ15 hq;
    ASSERT_EQ(kel_vc_SolverRotationQ15_getHomographyQ15(&m.s, &hq, 0), KEL_COM_OK);
    const kel_vc_HomographyQ15 identity = {{0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000}};
    EXPECT_EQ(std::memcmp(&hq, &identity, sizeof hq), 0);
  }
}

TEST(SolverRotationQ15, badCorrespondencesAreRefusedAndAddNothing) {
  Model small(3, 80, 60);
  const kel_vc_SolverRotationQ15 before = small.s;
  const std::vector<kel_vc_SolverRotationQ15Node> nodes(small.s.nodes, small.s.nodes + 2);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairQ15(&small.s, 1, 0, 0, 1, 0, 0, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairQ15(&small.s, 0, 0, 0, 3, 0, 0, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairQ15(&small.s, -1, 0, 0, 1, 0, 0, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  // Integer sums would read double sums as garbage: the double feeds are refused.
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairDouble(&small.s, 0, 1, 1, 2, 3, 4, 1), KEL_COM_ERROR_UNSUPPORTED);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairInt(&small.s, 0, 1, 2, 1, 3, 4, 1), KEL_COM_ERROR_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(nodes.data(), small.s.nodes, 2 * sizeof nodes[0]), 0);
  EXPECT_EQ(small.s.pairs[0].count, before.pairs[0].count);

  Model big(2, 320, 240);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairDouble(&big.s, 0, 1, NAN, 2, 3, 4, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotationQ15_addPairDouble(&big.s, 0, 2, 1, 2, 3, 4, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  for (double v : big.s.nodes[0].sums) EXPECT_EQ(v, 0.0);
  // Double sums take every feed; integer, Q15 and double feeds of one
  // correspondence add the same.
  ASSERT_EQ(kel_vc_SolverRotationQ15_addPairInt(&big.s, 0, 100, 50, 1, 110, 52, 2), KEL_COM_OK);
  ASSERT_EQ(kel_vc_SolverRotationQ15_addPairQ15(&big.s, 1, 110 << 15, 52 << 15, 0, 100 << 15, 50 << 15, 2 << 15),
            KEL_COM_OK);
  const kel_vc_SolverRotationQ15Node once = big.s.nodes[0];
  for (int i = 0; i < 15; ++i) EXPECT_NE(once.sums[i], 0.0) << i;
  kel_vc_SolverRotationQ15_clear(&big.s);
  ASSERT_EQ(kel_vc_SolverRotationQ15_addPairDouble(&big.s, 0, 1, 100, 50, 110, 52, 4), KEL_COM_OK);
  for (int i = 0; i < 15; ++i) EXPECT_DOUBLE_EQ(big.s.nodes[0].sums[i], once.sums[i]) << i;
}

TEST(SolverRotationQ15, integerSumsFollowTheirRule) {
  Model m(3, 80, 60);
  // Q5 rays ((x >> 10) - cx5, (y >> 10) - cy5, f5), weight w >> 10, each term
  // ((g x) y) >> 8; nodes 1 and 2 given swapped.
  const int32_t x1 = 10 * 32768 + 5000, y1 = 20 * 32768, x2 = 70 * 32768, y2 = 55 * 32768 - 777, w = 50 * 256;
  ASSERT_EQ(kel_vc_SolverRotationQ15_addPairQ15(&m.s, 2, x2, y2, 1, x1, y1, w), KEL_COM_OK);
  const int32_t f5 = m.s.focal5, g = w >> 10;
  const int32_t a[3] = {(x1 >> 10) - 40 * 32, (y1 >> 10) - 30 * 32, f5};
  const int32_t b[3] = {(x2 >> 10) - 40 * 32, (y2 >> 10) - 30 * 32, f5};
  auto term = [](int32_t x, int32_t y) { return (g * x) * y >> 8; };
  const int32_t ma[6] = {term(a[0], a[0]), term(a[0], a[1]), term(a[0], a[2]),
                         term(a[1], a[1]), term(a[1], a[2]), term(a[2], a[2])};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.s.nodes[0].sumsInt[i], ma[i]) << i;
  EXPECT_EQ(m.s.nodes[1].sumsInt[3], term(b[1], b[1]));
  EXPECT_EQ(m.s.pairs[0].count, 1);
  for (int u = 0; u < 3; ++u)
    for (int v = 0; v < 3; ++v) EXPECT_EQ(m.s.pairs[0].crossInt[3 * u + v], term(a[u], b[v])) << u << v;
  for (int i = 6; i < 15; ++i) EXPECT_EQ(m.s.nodes[0].sumsInt[i], 0) << "no node-0 sums";
}

TEST(SolverRotationQ15, copyAndResizeKeepTheData) {
  Model m(3, 320, 240);
  const Camera cam(320, 240, kFov);
  const V3 truth[] = {{0, 0, 0}, {0.03, 0.01, -0.02}, {-0.02, 0.04, 0.01}};
  feedPair(&m.s, cam, 320, 240, truth, 0, 1, 20);
  feedPair(&m.s, cam, 320, 240, truth, 1, 2, 20);
  m.solve(2);

  Model c(3, 64, 48);
  ASSERT_EQ(kel_vc_SolverRotationQ15_copy(&c.s, &m.s), KEL_COM_OK);
  EXPECT_EQ(c.s.integerSums, 0);
  EXPECT_EQ(c.s.width, 320);
  EXPECT_EQ(c.s.focal5, m.s.focal5);
  m.solve(1);
  c.solve(1);
  for (int node = 1; node < 3; ++node) EXPECT_EQ(angleError(m.angles(node), c.angles(node)), 0.0) << node;

  // Growing keeps every node and pair; the new node has no sums.
  const V3 before = m.angles(2);
  ASSERT_EQ(kel_vc_SolverRotationQ15_resize(&m.s, 5), KEL_COM_OK);
  EXPECT_EQ(m.s.nodeCount, 5);
  EXPECT_EQ(angleError(m.angles(2), before), 0.0);
  EXPECT_EQ(m.s.pairs[0].count, 20);  // pair (1, 2) stays first
  // Shrinking to two keeps node 1 with its node-0 sums; it still solves.
  ASSERT_EQ(kel_vc_SolverRotationQ15_resize(&m.s, 2), KEL_COM_OK);
  m.solve(3);
  EXPECT_LT(angleError(m.angles(1), truth[1]), 2e-4);
}

TEST(SolverRotationQ15, outOfMemoryInSetupResizeAndSolve) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_SolverRotationQ15 s;
  kel_vc_SolverRotationQ15_init(&s, &mem);
  for (int n = 1; n <= 3; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(kel_vc_SolverRotationQ15_setup(&s, 3), KEL_COM_ERROR_NO_MEMORY) << n;
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(s.angles, nullptr);
    EXPECT_EQ(kel_vc_SolverRotationQ15_solve(&s), KEL_COM_ERROR_BAD_STATE);
  }
  ASSERT_EQ(kel_vc_SolverRotationQ15_setup(&s, 3), KEL_COM_OK);
  double* angles = s.angles;
  kel_com_MemTesting_failAfter(2, 0);
  EXPECT_EQ(kel_vc_SolverRotationQ15_resize(&s, 6), KEL_COM_ERROR_NO_MEMORY);
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(s.angles, angles);
  EXPECT_EQ(s.nodeCount, 3);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(kel_vc_SolverRotationQ15_solve(&s), KEL_COM_ERROR_NO_MEMORY);
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(s.status, KEL_VC_SOLVER_NO_WORK_MEMORY);
  kel_vc_SolverRotationQ15_destroy(&s);
}

// Through the solver record: setType(5) fills every slot from the model, the
// priors and geometry answer as the model does, and a registration-style
// level fit (clear, feed, prior, solve, read back) recovers the turn.
TEST(SolverRotationQ15, throughTheSolverRecord) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_Solver solver;
  kel_vc_Solver_init(&solver, &mem);
  ASSERT_EQ(kel_vc_Solver_setType(&solver, KEL_VC_SOLVER_ROTATION_Q15, 2), KEL_COM_OK);
  EXPECT_EQ(solver.type, 5u);
  EXPECT_EQ(std::memcmp(&solver.slots, &kel_vc_SolverRotationQ15_model.slots, sizeof solver.slots), 0);
  int32_t status = -1;
  kel_vc_Solver_getStatus(&solver, &status);
  EXPECT_EQ(status, KEL_VC_SOLVER_NOT_SOLVED);
  EXPECT_EQ(kel_vc_Solver_clearPair(&solver, 0, 1), KEL_COM_ERROR_UNSUPPORTED);

  const int w = 80, h = 60;
  const Camera cam(w, h, kFov);
  const V3 truth[2] = {{0, 0, 0}, {-0.04, 0.03, 0.02}};
  ASSERT_EQ(kel_vc_Solver_setGeometry(&solver, w, h, kFov), KEL_COM_OK);
  kel_vc_Transform estimate;
  kel_vc_Transform_setIdentity(&estimate);
  for (int fit = 0; fit < 5; ++fit) {
    ASSERT_EQ(kel_vc_Solver_clear(&solver), KEL_COM_OK);
    feedPair(static_cast<kel_vc_SolverRotationQ15*>(solver.state), cam, w, h, truth, 0, 1, 40);
    ASSERT_EQ(kel_vc_Solver_setPriorTransform(&solver, &estimate, 1), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_solve(&solver), KEL_COM_OK);
    ASSERT_EQ(kel_vc_Solver_getTransform(&solver, &estimate, 1), KEL_COM_OK);
    kel_vc_Solver_getStatus(&solver, &status);
    ASSERT_EQ(status, KEL_VC_SOLVER_SOLVED);
  }
  const V3 got = {-estimate.angles[0], -estimate.angles[1], -estimate.angles[2]};
  EXPECT_LT(angleError(got, truth[1]), 1e-3);

  kel_vc_Solver copy;
  kel_vc_Solver_init(&copy, &mem);
  ASSERT_EQ(kel_vc_Solver_copy(&copy, &solver), KEL_COM_OK);
  kel_vc_Transform a, b;
  kel_vc_Solver_getTransform(&solver, &a, 1);
  kel_vc_Solver_getTransform(&copy, &b, 1);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  kel_vc_Solver_destroy(&copy);

  // Without a memory context the model answers its init with an argument
  // error, but its state is sound for the setup that follows and for destroy.
  kel_vc_Solver bare;
  kel_vc_Solver_init(&bare, nullptr);
  EXPECT_EQ(kel_vc_Solver_setType(&bare, KEL_VC_SOLVER_ROTATION_Q15, 2), KEL_COM_ERROR_BAD_ARGUMENT);
  ASSERT_NE(bare.state, nullptr);
  EXPECT_EQ(static_cast<kel_vc_SolverRotationQ15*>(bare.state)->nodeCount, 2);
  kel_vc_Solver_destroy(&bare);
  kel_vc_Solver_destroy(&solver);
}

}  // namespace
