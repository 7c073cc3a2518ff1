// kel-test-libs: kel_opencv
// The camera-rotation model against synthetic scenes whose true rotations are
// known, and on noisy rays against the closed-form least-squares optimum of
// Wahba's problem (the SVD solution, from OpenCV).
#include "engine/registration/solver_rotation.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/registration/camera.h"

#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

// The model's rotation of a node: Ry(a0) Rx(a1) Rz(a2), taking the node's
// rays into the reference frame.
M3 nodeRotation(const V3& a) { return mul(rotY(a[0]), mul(rotX(a[1]), rotZ(a[2]))); }

// Angles of R = Ry(a0) Rx(a1) Rz(a2): R12 = -sin a1, (R02, R22) and (R10, R11)
// are cos a1 times the sines and cosines of a0 and a2.
V3 anglesOf(const M3& r) { return {std::atan2(r[2], r[8]), std::asin(-r[5]), std::atan2(r[3], r[4])}; }

struct Camera {
  double f, cx, cy;
  Camera(int w, int h, double fov)
      : f(std::sqrt(double(w * w + h * h)) / 2 / std::tan(fov * M_PI / 360)), cx(w / 2.0), cy(h / 2.0) {}
  V3 ray(double x, double y) const {
    const double n = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + f * f);
    return {(x - cx) / n, (y - cy) / n, f / n};
  }
  void pixel(const V3& r, double* x, double* y) const {
    *x = f * r[0] / r[2] + cx;
    *y = f * r[1] / r[2] + cy;
  }
};

const int kW = 320, kH = 240;
const double kFov = 60.0;

// A model state set up for n nodes with the test camera.
struct Model {
  kel_com_MemCtx mem;
  kel_vc_SolverRotation s;
  explicit Model(int n) {
    kel_com_MemCtx_init(&mem, nullptr, 0);
    kel_vc_SolverRotation_init(&s, &mem);
    EXPECT_EQ(kel_vc_SolverRotation_setup(&s, n), KEL_COM_OK);
    EXPECT_EQ(kel_vc_SolverRotation_setGeometry(&s, kW, kH, kFov), KEL_COM_OK);
  }
  ~Model() { kel_vc_SolverRotation_destroy(&s); }
  V3 angles(int node) const {
    const double* a = s.angles + 3 * (node - 1);
    return {a[0], a[1], a[2]};
  }
  int32_t status() {
    int32_t v = -1;
    kel_vc_SolverRotation_getStatus(&s, &v);
    return v;
  }
};

// Scene directions seen by every camera: pixels spread over the reference
// image, their rays in the reference frame.
std::vector<V3> sceneDirections(const Camera& cam, int count, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> ux(20, kW - 20), uy(20, kH - 20);
  std::vector<V3> d;
  // y drawn first, as the directions were first drawn: the order of a call's
  // arguments is the compiler's choice.
  for (int i = 0; i < count; ++i) {
    const double y = uy(rng);
    d.push_back(cam.ray(ux(rng), y));
  }
  return d;
}

TEST(SolverRotation, initAndSetupDefaults) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_SolverRotation s;
  memset(&s, 0x5A, sizeof s);
  EXPECT_EQ(kel_vc_SolverRotation_init(&s, &mem), KEL_COM_OK);
  EXPECT_EQ(s.status, 4);
  EXPECT_EQ(s.focal, 250.0);
  EXPECT_EQ(s.cx, 160.0);
  EXPECT_EQ(s.cy, 160.0);
  EXPECT_EQ(s.threshold, 1e-12);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.angles, nullptr);
  EXPECT_EQ(kel_vc_SolverRotation_setup(&s, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(s.angles, nullptr);
  EXPECT_EQ(kel_vc_SolverRotation_addPairDouble(&s, 0, 1, 1, 1, 1, 1, 1), KEL_COM_ERROR_BAD_STATE);
  EXPECT_EQ(kel_vc_SolverRotation_solve(&s), KEL_COM_ERROR_BAD_STATE);
  ASSERT_EQ(kel_vc_SolverRotation_setup(&s, 4), KEL_COM_OK);
  EXPECT_EQ(s.nodeCount, 4);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.prior0.m[i], i % 4 == 0 ? 1.0 : 0.0);
  EXPECT_EQ(kel_vc_SolverRotation_setGeometry(&s, 640, 480, 61.0), KEL_COM_OK);
  EXPECT_EQ(s.focal, kel_vc_Camera_focalLength(640, 480, 61.0));
  EXPECT_EQ(s.cx, 320.0);
  EXPECT_EQ(s.cy, 240.0);
  // A camera without a finite positive focal length is refused; the old one stays.
  EXPECT_EQ(kel_vc_SolverRotation_setGeometry(&s, 0, 0, 61.0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotation_setGeometry(&s, 640, 480, 0.0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(s.cx, 320.0);
  kel_vc_SolverRotation_destroy(&s);
  EXPECT_EQ(s.angles, nullptr);
  kel_vc_SolverRotation_destroy(&s);  // twice is harmless
}

TEST(SolverRotation, exactRaysOfATurnAboutY) {
  Model m(2);
  const M3 turn = rotY(0.1);
  const V3 rays[] = {{0, 0, 1}, {0.3, -0.2, 1}, {-0.25, 0.1, 1}, {0.1, 0.3, 2}, {-1, -1, 4}};
  for (const V3& a : rays) {
    const V3 b = times(transpose(turn), a);
    ASSERT_EQ(kel_vc_SolverRotation_addRayPair(&m.s, 0, 1, a[0], a[1], a[2], b[0], b[1], b[2], 1.0), KEL_COM_OK);
  }
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  EXPECT_EQ(m.status(), 0);
  const V3 a = m.angles(1);
  EXPECT_NEAR(a[0], 0.1, 1e-13);
  EXPECT_NEAR(a[1], 0.0, 1e-13);
  EXPECT_NEAR(a[2], 0.0, 1e-13);

  // getTransform(1) = K Ry(0.1)^T K^-1 up to scale, with the negated angles.
  const Camera cam(kW, kH, kFov);
  const M3 k = {cam.f, 0, cam.cx, 0, cam.f, cam.cy, 0, 0, 1};
  const M3 kInv = {1 / cam.f, 0, -cam.cx / cam.f, 0, 1 / cam.f, -cam.cy / cam.f, 0, 0, 1};
  M3 expected = mul(k, mul(transpose(turn), kInv));
  const double s = 1 / std::sqrt(expected[0] * expected[0] + expected[4] * expected[4] + expected[8] * expected[8]);
  for (double& v : expected) v *= s;
  kel_vc_Transform t;
  ASSERT_EQ(kel_vc_SolverRotation_getTransform(&m.s, &t, 1), KEL_COM_OK);
  EXPECT_LT(maxDiff(of(t), expected), 1e-12);
  EXPECT_NEAR(t.angles[0], -0.1, 1e-13);

  // The rotation the toolkit reads: Ry(-a0) Rx(-a1) Rz(-a2).
  kel_vc_Mat3 r;
  ASSERT_EQ(kel_vc_SolverRotation_getRotation(&m.s, &r, 1), KEL_COM_OK);
  const M3 expectedR = mul(rotY(-a[0]), mul(rotX(-a[1]), rotZ(-a[2])));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], expectedR[i], 1e-15);
  ASSERT_EQ(kel_vc_SolverRotation_getRotation(&m.s, &r, 0), KEL_COM_OK);
  EXPECT_EQ(r.m[0], 1.0);
  EXPECT_EQ(r.m[1], 0.0);
}

// Correspondences of a synthetic scene between two cameras, node 1 turned
// by the given angles; pixels of node 1 optionally disturbed.
struct TwoViews {
  std::vector<std::array<double, 5>> pairs;  // x0, y0, x1, y1, w
};

TwoViews twoViews(const V3& angles, int count, double noise, uint64_t seed) {
  const Camera cam(kW, kH, kFov);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> jitter(0.0, noise);
  std::uniform_real_distribution<double> weight(0.2, 1.0);
  const M3 r = nodeRotation(angles);
  TwoViews v;
  std::uniform_real_distribution<double> ux(20, kW - 20), uy(20, kH - 20);
  for (int i = 0; i < count; ++i) {
    const double x0 = ux(rng), y0 = uy(rng);
    double x1, y1;
    cam.pixel(times(transpose(r), cam.ray(x0, y0)), &x1, &y1);
    if (noise > 0) {
      x1 += jitter(rng);
      y1 += jitter(rng);
    }
    v.pairs.push_back({x0, y0, x1, y1, noise > 0 ? weight(rng) : 1.0});
  }
  return v;
}

TEST(SolverRotation, exactPixelsOfASyntheticSceneGiveTheTrueRotation) {
  const V3 cases[] = {{0.05, -0.03, 0.02}, {-0.2, 0.1, -0.15}, {0.3, 0.25, 0.4}, {0, 0, 0.5}};
  for (const V3& truth : cases) {
    Model m(2);
    const TwoViews v = twoViews(truth, 40, 0.0, 3);
    for (const auto& p : v.pairs) {
      ASSERT_EQ(kel_vc_SolverRotation_addPairDouble(&m.s, 0, 1, p[0], p[1], p[2], p[3], p[4]), KEL_COM_OK);
    }
    ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
    EXPECT_EQ(m.status(), 0);
    const V3 a = m.angles(1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], truth[k], 1e-12) << k;
    // The result maps reference pixels onto their matches in node 1.
    kel_vc_Transform t;
    kel_vc_SolverRotation_getTransform(&m.s, &t, 1);
    for (const auto& p : v.pairs) {
      double x, y;
      kel_vc_Transform_mapPoint(&t, &x, &y, p[0], p[1]);
      EXPECT_NEAR(x, p[2], 1e-9);
      EXPECT_NEAR(y, p[3], 1e-9);
    }
  }
}

TEST(SolverRotation, noisyRaysReachTheWahbaOptimum) {
  const Camera cam(kW, kH, kFov);
  struct Case {
    V3 truth;
    double noise;  // pixels
    int count;
    uint64_t seed;
  } cases[] = {
      {{0.05, -0.03, 0.02}, 0.5, 64, 1},
      {{-0.2, 0.1, -0.15}, 2.0, 30, 2},
      {{0.3, 0.25, 0.4}, 1.0, 200, 3},
      {{0.0, 0.0, 0.0}, 3.0, 8, 4},
  };
  for (const Case& c : cases) {
    Model m(2);
    const TwoViews v = twoViews(c.truth, c.count, c.noise, c.seed);
    // B = sum of w a b^T; the rotation maximising trace(R^T B) is U diag(1, 1, d) V^T.
    cv::Matx33d b = cv::Matx33d::zeros();
    for (const auto& p : v.pairs) {
      // The swapped half of the correspondences checks the node order rule too.
      if (&p - &v.pairs[0] < c.count / 2) {
        kel_vc_SolverRotation_addPairDouble(&m.s, 0, 1, p[0], p[1], p[2], p[3], p[4]);
      } else {
        kel_vc_SolverRotation_addPairDouble(&m.s, 1, 0, p[2], p[3], p[0], p[1], p[4]);
      }
      const V3 ra = cam.ray(p[0], p[1]), rb = cam.ray(p[2], p[3]);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) b(i, j) += p[4] * ra[i] * rb[j];
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(b), w, u, vt);
    cv::Mat d = cv::Mat::eye(3, 3, CV_64F);
    d.at<double>(2, 2) = cv::determinant(u * vt) < 0 ? -1.0 : 1.0;
    const cv::Mat r = u * d * vt;
    M3 best;
    for (int i = 0; i < 9; ++i) best[i] = r.at<double>(i / 3, i % 3);
    const V3 expected = anglesOf(best);

    ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
    EXPECT_EQ(m.status(), 0);
    const V3 a = m.angles(1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], expected[k], 1e-8) << "noise " << c.noise << " angle " << k;
  }
}

// Nodes 1..3 turned against the reference, correspondences between every
// pair of nodes: the factorised (more than three unknowns) path.
TEST(SolverRotation, severalNodesRecoverTheirRotations) {
  const Camera cam(kW, kH, kFov);
  const V3 truth[] = {{0, 0, 0}, {0.08, -0.02, 0.01}, {-0.05, 0.06, -0.03}, {0.02, 0.04, 0.09}};
  std::mt19937_64 rng(5);
  const std::vector<V3> dirs = sceneDirections(Camera(kW, kH, 30.0), 30, rng);  // well inside every view
  Model m(4), swapped(4);
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      for (const V3& d : dirs) {
        double xi, yi, xj, yj;
        cam.pixel(times(transpose(nodeRotation(truth[i])), d), &xi, &yi);
        cam.pixel(times(transpose(nodeRotation(truth[j])), d), &xj, &yj);
        ASSERT_EQ(kel_vc_SolverRotation_addPairDouble(&m.s, i, j, xi, yi, xj, yj, 0.75), KEL_COM_OK);
        ASSERT_EQ(kel_vc_SolverRotation_addPairDouble(&swapped.s, j, i, xj, yj, xi, yi, 0.75), KEL_COM_OK);
      }
    }
  }
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  ASSERT_EQ(kel_vc_SolverRotation_solve(&swapped.s), KEL_COM_OK);
  EXPECT_EQ(m.status(), 0);
  for (int node = 1; node < 4; ++node) {
    const V3 a = m.angles(node), b = swapped.angles(node);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a[k], truth[node][k], 1e-11) << node << " " << k;
      EXPECT_EQ(a[k], b[k]);  // the same sums, the same solve
    }
  }

  // Growing to five nodes keeps what the four had; the new node has no data,
  // stays at zero, and the others solve as before.
  ASSERT_EQ(kel_vc_SolverRotation_resize(&m.s, 5), KEL_COM_OK);
  EXPECT_EQ(m.s.nodeCount, 5);
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  for (int node = 1; node < 4; ++node) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.angles(node)[k], truth[node][k], 1e-11);
  }
  EXPECT_EQ(m.angles(4)[0], 0.0);
  // Shrinking to two keeps node 1's sums, including its moments from the
  // pairs that are gone; what remains still solves.
  ASSERT_EQ(kel_vc_SolverRotation_resize(&m.s, 2), KEL_COM_OK);
  EXPECT_EQ(m.s.nodeCount, 2);
  EXPECT_EQ(kel_vc_SolverRotation_resize(&m.s, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(m.s.nodeCount, 2);
}

// With noise there is no closed form for several nodes; the optimum is where
// the energy, evaluated here from the rays directly, has no slope left: a
// Newton step on finite differences of that energy must be below 1e-8 rad.
TEST(SolverRotation, severalNodesWithNoiseStopAtTheEnergyMinimum) {
  const Camera cam(kW, kH, kFov);
  const V3 truth[] = {{0, 0, 0}, {0.06, -0.03, 0.02}, {-0.04, 0.05, -0.01}};
  std::mt19937_64 rng(21);
  std::normal_distribution<double> jitter(0.0, 1.0);
  const std::vector<V3> dirs = sceneDirections(Camera(kW, kH, 30.0), 25, rng);
  struct Obs {
    int i, j;
    V3 a, b;  // unit rays of the two nodes
    double w;
  };
  std::vector<Obs> obs;
  Model m(3);
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      for (const V3& d : dirs) {
        double xi, yi, xj, yj;
        cam.pixel(times(transpose(nodeRotation(truth[i])), d), &xi, &yi);
        cam.pixel(times(transpose(nodeRotation(truth[j])), d), &xj, &yj);
        xj += jitter(rng);
        yj += jitter(rng);
        const double w = 0.5 + 0.02 * (double)obs.size();
        ASSERT_EQ(kel_vc_SolverRotation_addPairDouble(&m.s, i, j, xi, yi, xj, yj, w), KEL_COM_OK);
        obs.push_back({i, j, cam.ray(xi, yi), cam.ray(xj, yj), w});
      }
    }
  }
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  EXPECT_EQ(m.status(), 0);

  std::array<double, 6> x = {};
  for (int k = 0; k < 6; ++k) x[k] = m.s.angles[k];
  auto energy = [&](const std::array<double, 6>& a) {
    M3 r[3] = {nodeRotation({0, 0, 0}), nodeRotation({a[0], a[1], a[2]}), nodeRotation({a[3], a[4], a[5]})};
    double e = 0;
    for (const Obs& o : obs) {
      const V3 p = times(r[o.i], o.a), q = times(r[o.j], o.b);
      for (int k = 0; k < 3; ++k) e += o.w * (p[k] - q[k]) * (p[k] - q[k]);
    }
    return e;
  };
  const double h = 1e-4, e0 = energy(x);
  for (int k = 0; k < 6; ++k) {
    std::array<double, 6> up = x, down = x;
    up[k] += h;
    down[k] -= h;
    const double eu = energy(up), ed = energy(down);
    const double slope = (eu - ed) / (2 * h), curvature = (eu - 2 * e0 + ed) / (h * h);
    ASSERT_GT(curvature, 0.0);
    EXPECT_LT(std::fabs(slope / curvature), 1e-8) << "angle " << k;
    EXPECT_NEAR(x[k], truth[1 + k / 3][k % 3], 0.01);  // and near the true turn
  }
}

TEST(SolverRotation, aPriorNearTheAnswerConvergesInTwoIterations) {
  const V3 truth = {-0.12, 0.07, 0.03};
  Model m(2);
  const TwoViews v = twoViews(truth, 30, 0.0, 12);
  for (const auto& p : v.pairs) kel_vc_SolverRotation_addPairDouble(&m.s, 0, 1, p[0], p[1], p[2], p[3], 1.0);
  kel_vc_Transform prior;
  kel_vc_Camera_anglesToHomography(&prior, kW, kH, 0, -truth[0] - 1e-7, -truth[1] + 1e-7, -truth[2], kFov);
  ASSERT_EQ(kel_vc_SolverRotation_setPriorTransform(&m.s, &prior, 1), KEL_COM_OK);
  // A threshold nothing stays above stops after the first iteration, which
  // already lands within the real threshold: the second one ends the solve.
  m.s.threshold = 1e300;
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.angles(1)[k], truth[k], 1e-12) << k;

  // The camera form of a homography: K^-1 H K / f, for H = s K R^T K^-1 the
  // matrix s R^T / f.
  kel_vc_Transform h;
  kel_vc_Camera_anglesToHomography(&h, kW, kH, 0, -truth[0], -truth[1], -truth[2], kFov);
  const Camera cam(kW, kH, kFov);
  const M3 rt = transpose(nodeRotation(truth));
  const M3 p = mul(M3{cam.f, 0, cam.cx, 0, cam.f, cam.cy, 0, 0, 1},
                   mul(rt, M3{1 / cam.f, 0, -cam.cx / cam.f, 0, 1 / cam.f, -cam.cy / cam.f, 0, 0, 1}));
  const double scale = 1 / std::sqrt(p[0] * p[0] + p[4] * p[4] + p[8] * p[8]);
  kel_vc_Mat3 c;
  ASSERT_EQ(kel_vc_SolverRotation_homographyToCamera(&m.s, &c, &h), KEL_COM_OK);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(c.m[i], scale * rt[i] / cam.f, 1e-14) << i;
}

TEST(SolverRotation, tooFewCorrespondencesAreSingular) {
  struct Case {
    const char* name;
    int count;
    int32_t status;
  } cases[] = {
      {"none", 0, 2},
      {"one ray pins two of three angles", 1, 2},
      {"the same ray three times", -3, 2},
      {"two rays fix the rotation", 2, 0},
  };
  for (const Case& c : cases) {
    Model m(2);
    kel_vc_Transform prior;
    kel_vc_Camera_anglesToHomography(&prior, kW, kH, 0, -0.01, 0.02, 0.0, kFov);
    kel_vc_SolverRotation_setPriorTransform(&m.s, &prior, 1);
    const V3 before = m.angles(1);
    const TwoViews v = twoViews({0.01, -0.02, 0.0}, c.count < 0 ? 1 : c.count, 0.0, 9);
    for (int i = 0; i < std::abs(c.count); ++i) {
      const auto& p = v.pairs[c.count < 0 ? 0 : i];
      kel_vc_SolverRotation_addPairDouble(&m.s, 0, 1, p[0], p[1], p[2], p[3], 1.0);
    }
    ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK) << c.name;
    EXPECT_EQ(m.status(), c.status) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(m.angles(1), before) << c.name;
    } else {
      EXPECT_NEAR(m.angles(1)[0], 0.01, 1e-12);
    }
  }
}

TEST(SolverRotation, iterationLimitKeepsTheLastAngles) {
  Model m(2);
  const TwoViews v = twoViews({0.1, 0.05, -0.05}, 20, 1.0, 6);
  for (const auto& p : v.pairs) kel_vc_SolverRotation_addPairDouble(&m.s, 0, 1, p[0], p[1], p[2], p[3], p[4]);
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  const V3 converged = m.angles(1);
  // No increment is below a zero threshold: all hundred iterations run.
  kel_vc_SolverRotation_clear(&m.s);
  for (const auto& p : v.pairs) kel_vc_SolverRotation_addPairDouble(&m.s, 0, 1, p[0], p[1], p[2], p[3], p[4]);
  m.s.threshold = 0.0;
  ASSERT_EQ(kel_vc_SolverRotation_solve(&m.s), KEL_COM_OK);
  EXPECT_EQ(m.status(), 3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.angles(1)[k], converged[k], 1e-14);
}

TEST(SolverRotation, priorsSetTheStartAndRoundTripThroughGetTransform) {
  Model m(3);
  kel_vc_Transform t, back;
  kel_vc_Camera_anglesToHomography(&t, kW, kH, 0, -0.2, 0.1, 0.3, kFov);
  ASSERT_EQ(kel_vc_SolverRotation_setPriorTransform(&m.s, &t, 2), KEL_COM_OK);
  const V3 start = {0.2, -0.1, -0.3};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.angles(2)[k], start[k], 1e-12);
  ASSERT_EQ(kel_vc_SolverRotation_getTransform(&m.s, &back, 2), KEL_COM_OK);
  EXPECT_LT(maxDiff(of(back), of(t)), 1e-12 * std::fabs(t.m[2]));

  // A node-0 prior P0 makes the start T * P0^-1.
  kel_vc_Transform p0;
  kel_vc_Camera_anglesToHomography(&p0, kW, kH, 0, 0.05, 0.0, 0.0, kFov);
  ASSERT_EQ(kel_vc_SolverRotation_setPriorTransform(&m.s, &p0, 0), KEL_COM_OK);
  kel_vc_Camera_anglesToHomography(&t, kW, kH, 0, 0.15, 0.0, 0.0, kFov);
  ASSERT_EQ(kel_vc_SolverRotation_setPriorTransform(&m.s, &t, 1), KEL_COM_OK);
  EXPECT_NEAR(m.angles(1)[0], -0.1, 1e-12);
  // A singular node-0 prior counts as the identity.
  kel_vc_Transform zero = {};
  kel_vc_SolverRotation_setPriorTransform(&m.s, &zero, 0);
  ASSERT_EQ(kel_vc_SolverRotation_setPriorTransform(&m.s, &t, 1), KEL_COM_OK);
  EXPECT_NEAR(m.angles(1)[0], -0.15, 1e-12);

  // Clear resets angles and the node-0 prior.
  ASSERT_EQ(kel_vc_SolverRotation_clear(&m.s), KEL_COM_OK);
  EXPECT_EQ(m.angles(1)[0], 0.0);
  EXPECT_EQ(m.s.prior0.m[0], 1.0);

  // Node 0 is the identity with zero angles; bad nodes are refused.
  kel_vc_Transform out;
  ASSERT_EQ(kel_vc_SolverRotation_getTransform(&m.s, &out, 0), KEL_COM_OK);
  EXPECT_EQ(out.m[0], 1.0);
  EXPECT_EQ(out.m[2], 0.0);
  EXPECT_EQ(out.angles[1], 0.0);
  EXPECT_EQ(kel_vc_SolverRotation_getTransform(&m.s, &out, 3), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotation_setPriorTransform(&m.s, &t, -1), KEL_COM_ERROR_BAD_ARGUMENT);
}

TEST(SolverRotation, q15AndIntegerFeedsMatchTheDoubleFeed) {
  // The registration engine's feed: integer reference pixels in Q15, Q15
  // matches, weight min(v, 127) * 256.
  const TwoViews v = twoViews({0.04, 0.02, -0.01}, 25, 0.0, 8);
  Model q(2), d(2), i(2);
  for (const auto& p : v.pairs) {
    const int32_t x0 = (int32_t)p[0], y0 = (int32_t)p[1];
    const int32_t x1 = (int32_t)std::lround(p[2] * 32768), y1 = (int32_t)std::lround(p[3] * 32768);
    ASSERT_EQ(kel_vc_SolverRotation_addPairQ15(&q.s, 0, x0 * 32768, y0 * 32768, 1, x1, y1, 100 * 256), KEL_COM_OK);
    ASSERT_EQ(kel_vc_SolverRotation_addPairDouble(&d.s, 0, 1, x0, y0, x1 / 32768.0, y1 / 32768.0, 100 * 256 / 32768.0),
              KEL_COM_OK);
    ASSERT_EQ(kel_vc_SolverRotation_addPairInt(&i.s, 1, (int32_t)std::lround(p[2]), (int32_t)std::lround(p[3]), 0, x0,
                                               y0, 2),
              KEL_COM_OK);
  }
  for (Model* m : {&q, &d, &i}) ASSERT_EQ(kel_vc_SolverRotation_solve(&m->s), KEL_COM_OK);
  EXPECT_EQ(q.angles(1), d.angles(1));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(i.angles(1)[k], q.angles(1)[k], 5e-3);  // pixels rounded

  kel_vc_Transform t;
  kel_vc_HomographyQ15 h;
  ASSERT_EQ(kel_vc_SolverRotation_getTransform(&q.s, &t, 1), KEL_COM_OK);
  ASSERT_EQ(kel_vc_SolverRotation_getHomographyQ15(&q.s, &h, 1), KEL_COM_OK);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(h.h[k], (int32_t)std::lround(t.m[k] * 32768)) << k;
  ASSERT_EQ(kel_vc_SolverRotation_getHomographyQ15(&q.s, &h, 0), KEL_COM_OK);
  EXPECT_EQ(h.h[0], 32768);
  EXPECT_EQ(h.h[2], 0);
}

TEST(SolverRotation, badCorrespondencesAreRefusedAndAddNothing) {
  Model m(3);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    int32_t i, j;
    double xi, w;
  } cases[] = {
      {"same node", 1, 1, 10, 1},      {"node beyond the count", 0, 3, 10, 1}, {"negative node", -1, 1, 10, 1},
      {"not-a-number pixel", 0, 1, nan, 1}, {"infinite weight", 0, 1, 10, INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kel_vc_SolverRotation_addPairDouble(&m.s, c.i, c.j, c.xi, 20, 30, 40, c.w), KEL_COM_ERROR_BAD_ARGUMENT)
        << c.name;
  }
  EXPECT_EQ(kel_vc_SolverRotation_addRayPair(&m.s, 0, 1, 0, 0, 0, 1, 0, 1, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_SolverRotation_addRayPair(&m.s, 0, 2, 0, 0, 1, nan, 0, 1, 1), KEL_COM_ERROR_BAD_ARGUMENT);
  for (int k = 0; k < 2 * KEL_VC_SOLVER_ROTATION_NODE_SUMS; ++k) EXPECT_EQ(m.s.nodeSums[k], 0.0);
  EXPECT_EQ(m.s.pairs[0].count, 0);
  EXPECT_EQ(kel_vc_SolverRotation_clearPair(&m.s, 0, 1), KEL_COM_ERROR_UNSUPPORTED);
  kel_vc_HomographyQ15 h = {};
  EXPECT_EQ(kel_vc_SolverRotation_setPriorHomographyQ15(&m.s, &h, 1), KEL_COM_OK);
  EXPECT_EQ(m.angles(1)[0], 0.0);
}

TEST(SolverRotation, copyTakesDataButKeepsStatusAndThreshold) {
  Model a(2), b(2), c(3);
  const TwoViews v = twoViews({0.1, 0.0, 0.05}, 10, 0.0, 10);
  for (const auto& p : v.pairs) kel_vc_SolverRotation_addPairDouble(&a.s, 0, 1, p[0], p[1], p[2], p[3], 1.0);
  kel_vc_SolverRotation_solve(&a.s);
  b.s.threshold = 1e-6;
  ASSERT_EQ(kel_vc_SolverRotation_copy(&b.s, &a.s), KEL_COM_OK);
  EXPECT_EQ(b.status(), 4);
  EXPECT_EQ(b.s.threshold, 1e-6);
  EXPECT_EQ(b.angles(1), a.angles(1));
  kel_vc_SolverRotation_solve(&b.s);
  EXPECT_NEAR(b.angles(1)[0], 0.1, 1e-12);
  EXPECT_EQ(kel_vc_SolverRotation_copy(&c.s, &a.s), KEL_COM_ERROR_BAD_STATE);
}

TEST(SolverRotation, outOfMemoryInSetupResizeAndSolve) {
  kel_com_MemCtx mem;
  kel_com_MemCtx_init(&mem, nullptr, 0);
  kel_vc_SolverRotation s;
  kel_vc_SolverRotation_init(&s, &mem);
  for (int n = 1; n <= 3; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(kel_vc_SolverRotation_setup(&s, 3), KEL_COM_ERROR_NO_MEMORY) << n;
    EXPECT_EQ(s.angles, nullptr);
    EXPECT_EQ(s.nodeSums, nullptr);
    EXPECT_EQ(s.pairs, nullptr);
  }
  kel_com_MemTesting_failAfter(0, 0);
  ASSERT_EQ(kel_vc_SolverRotation_setup(&s, 3), KEL_COM_OK);
  kel_vc_SolverRotation_addRayPair(&s, 0, 1, 0, 0, 1, 0.1, 0, 1, 1);
  double* angles = s.angles;
  for (int n = 1; n <= 3; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(kel_vc_SolverRotation_resize(&s, 6), KEL_COM_ERROR_NO_MEMORY) << n;
    EXPECT_EQ(s.nodeCount, 3);
    EXPECT_EQ(s.angles, angles);
  }
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(kel_vc_SolverRotation_solve(&s), KEL_COM_ERROR_NO_MEMORY);
  int32_t status;
  kel_vc_SolverRotation_getStatus(&s, &status);
  EXPECT_EQ(status, 5);
  kel_com_MemTesting_failAfter(0, 0);
  kel_vc_SolverRotation_destroy(&s);
}

}  // namespace
