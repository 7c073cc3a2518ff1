// Transforms, rotation matrices and the camera model, against a reference
// built here with the platform's libm and plain matrix products.
#include "engine/registration/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/registration/camera.h"

#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

// The order-0 rotation Rz(third) Rx(second) Ry(first).
M3 refRotation(double first, double second, double third) {
  return mul(rotZ(third), mul(rotX(second), rotY(first)));
}

struct Camera {
  double f, cx, cy;
  Camera(int w, int h, double fov)
      : f(std::sqrt(double(w * w + h * h)) / 2 / std::tan(fov * M_PI / 360)), cx(w / 2.0), cy(h / 2.0) {}
  M3 k() const { return {f, 0, cx, 0, f, cy, 0, 0, 1}; }
  M3 kInv() const { return {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1}; }
};

M3 scaled(const M3& a, double s) {
  M3 r;
  for (int i = 0; i < 9; ++i) r[i] = a[i] * s;
  return r;
}


M3 randomMatrix(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-2, 2);
  M3 m;
  for (double& v : m) v = u(rng);
  m[0] += 4;  // keeps the matrices far from singular
  m[4] += 4;
  m[8] += 4;
  return m;
}

const M3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(Transform, setIdentityClearsAllTwelveDoubles) {
  kel_vc_Transform t = make({9, 9, 9, 9, 9, 9, 9, 9, 9}, 5, 6, 7);
  EXPECT_EQ(kel_vc_Transform_setIdentity(&t), KEL_COM_OK);
  EXPECT_EQ(of(t), kIdentity);
  EXPECT_EQ(t.angles[0], 0.0);
  EXPECT_EQ(t.angles[1], 0.0);
  EXPECT_EQ(t.angles[2], 0.0);
}

TEST(Transform, invertAndMultiplyAgreeWithReference) {
  std::mt19937_64 rng(7);
  for (int n = 0; n < 200; ++n) {
    const M3 a = randomMatrix(rng), b = randomMatrix(rng);
    kel_vc_Transform ta = make(a, 1, 2, 3), tb = make(b, 4, 5, 6), out = make(kIdentity, 7, 8, 9);
    ASSERT_EQ(kel_vc_Transform_invert(&out, &ta), KEL_COM_OK);
    // A * A^-1 = I is the oracle; a successful inversion leaves out's angles alone.
    EXPECT_LT(maxDiff(mul(a, of(out)), kIdentity), 1e-12);
    EXPECT_EQ(out.angles[0], 7.0);
    kel_vc_Transform inPlace = ta;
    ASSERT_EQ(kel_vc_Transform_invert(&inPlace, &inPlace), KEL_COM_OK);
    EXPECT_EQ(of(inPlace), of(out));

    ASSERT_EQ(kel_vc_Transform_multiply(&out, &ta, &tb), KEL_COM_OK);
    const M3 ab = mul(a, b);
    EXPECT_LT(maxDiff(of(out), ab), 1e-12);
    EXPECT_EQ(out.angles[0], 0.0);
    EXPECT_EQ(out.angles[2], 0.0);
    kel_vc_Transform aliasA = ta, aliasB = tb;
    kel_vc_Transform_multiply(&aliasA, &aliasA, &tb);
    kel_vc_Transform_multiply(&aliasB, &ta, &aliasB);
    EXPECT_EQ(of(aliasA), of(out));
    EXPECT_EQ(of(aliasB), of(out));
    EXPECT_EQ(aliasA.angles[1], 0.0);
    EXPECT_EQ(aliasB.angles[1], 0.0);

    kel_vc_Mat3 ma, mb, mc;
    for (int i = 0; i < 9; ++i) ma.m[i] = a[i], mb.m[i] = b[i];
    EXPECT_EQ(kel_vc_Mat3_multiply(&mc, &ma, &mb), KEL_COM_OK);
    EXPECT_EQ(of(mc), of(out));
    kel_vc_Mat3_multiply(&mb, &ma, &mb);
    EXPECT_EQ(of(mb), of(out));
  }
}

TEST(Transform, invertSingularGivesIdentityAndFailure) {
  struct Case {
    const char* name;
    double scale;  // the determinant of diag(scale, 1, 1)
    kel_com_Status status;
  } cases[] = {
      {"det 1e-17", 1e-17, KEL_COM_ERROR_FAILED},
      {"det -1e-17", -1e-17, KEL_COM_ERROR_FAILED},
      {"det 0", 0.0, KEL_COM_ERROR_FAILED},
      {"det exactly 1e-16 still inverts", 1e-16, KEL_COM_OK},
  };
  for (const Case& c : cases) {
    kel_vc_Transform in = make({c.scale, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 2, 3);
    kel_vc_Transform out = make({9, 9, 9, 9, 9, 9, 9, 9, 9}, 4, 5, 6);
    EXPECT_EQ(kel_vc_Transform_invert(&out, &in), c.status) << c.name;
    if (c.status == KEL_COM_OK) {
      EXPECT_EQ(out.m[0], 1e16) << c.name;
    } else {
      EXPECT_EQ(of(out), kIdentity) << c.name;
      EXPECT_EQ(out.angles[0], 0.0) << c.name;
      EXPECT_EQ(out.angles[2], 0.0) << c.name;
    }
  }
}

TEST(Transform, mapPointRoundsHalfAwayAndSaturates) {
  struct Case {
    const char* name;
    double tx, ty, m22;
    int32_t x, y;
  } cases[] = {
      {"halves away from zero", 2.5, -2.5, 1.0, 3, -3},
      {"below a half", 2.49, -0.5, 1.0, 2, -1},
      {"far beyond the 32-bit range", 3e9, -3e9, 1.0, INT32_MAX, INT32_MIN},
      // The origin on the line at infinity: +inf, -inf and 0/0.
      {"zero denominator", 1.0, -1.0, 0.0, INT32_MAX, INT32_MIN},
      {"zero over zero", 0.0, 0.0, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    kel_vc_Transform t = make({1, 0, c.tx, 0, 1, c.ty, 0, 0, c.m22});
    int32_t x = 77, y = 77;
    EXPECT_EQ(kel_vc_Transform_mapPointInt(&t, &x, &y, 0, 0), KEL_COM_OK);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
  kel_vc_Transform t = make({1, 0, 1, 0, 1, 0, 0, 0, 0});
  double u, v;
  kel_vc_Transform_mapPoint(&t, &u, &v, 0, 0);
  EXPECT_TRUE(std::isinf(u));
  EXPECT_TRUE(std::isnan(v));
}

TEST(Transform, mapPointFormsAgreeWithReference) {
  const M3 h = {1.02, 0.03, 12.5, -0.02, 0.98, -7.25, 1e-4, -2e-4, 1.0};
  kel_vc_Transform t = make(h);
  for (double x : {-300.0, 0.0, 17.0, 640.0}) {
    for (double y : {-20.0, 0.0, 333.0}) {
      const double d = h[6] * x + h[7] * y + h[8];
      const double ex = (h[0] * x + h[1] * y + h[2]) / d, ey = (h[3] * x + h[4] * y + h[5]) / d;
      double u, v, w;
      kel_vc_Transform_mapPoint(&t, &u, &v, x, y);
      EXPECT_NEAR(u, ex, 1e-12);
      EXPECT_NEAR(v, ey, 1e-12);
      kel_vc_Transform_mapVector(&t, &u, &v, &w, x, y, 2.0);
      EXPECT_NEAR(u, h[0] * x + h[1] * y + 2 * h[2], 1e-12);
      EXPECT_NEAR(w, h[6] * x + h[7] * y + 2 * h[8], 1e-12);
      int32_t ix, iy;
      kel_vc_Transform_mapPointInt(&t, &ix, &iy, (int32_t)x, (int32_t)y);
      EXPECT_EQ(ix, (int32_t)std::lround(ex));
      EXPECT_EQ(iy, (int32_t)std::lround(ey));
      // Q15 coordinates in and out.
      kel_vc_Transform_mapPointQ15(&t, &ix, &iy, (int32_t)(x * 32768), (int32_t)(y * 32768));
      EXPECT_EQ(ix, (int32_t)std::lround(ex * 32768));
      EXPECT_EQ(iy, (int32_t)std::lround(ey * 32768));
    }
  }
  kel_vc_Transform id;
  kel_vc_Transform_setIdentity(&id);
  for (int32_t q : {0, 1, -1, 32767, -98304, 0x7FFFFFF0, INT32_MIN}) {
    int32_t x, y;
    kel_vc_Transform_mapPointQ15(&id, &x, &y, q, q / 3);
    EXPECT_EQ(x, q);
    EXPECT_EQ(y, q / 3);
  }
}

TEST(Transform, normalizeDiagonalKeepsAngles) {
  kel_vc_Transform in = make({2, 1, 8, 0, 2, 4, 0, 0, 1}, 1, 2, 3), out = make(kIdentity, 4, 5, 6);
  EXPECT_EQ(kel_vc_Transform_normalizeDiagonal(&out, &in), KEL_COM_OK);
  EXPECT_LT(maxDiff(of(out), scaled(of(in), 1.0 / 3.0)), 1e-15);
  EXPECT_EQ(out.angles[0], 4.0);
}

TEST(Transform, nullPointersWriteNothing) {
  kel_vc_Transform t = make(kIdentity);
  double d;
  int32_t i;
  EXPECT_EQ(kel_vc_Transform_setIdentity(nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_mapPoint(nullptr, &d, &d, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_mapPoint(&t, &d, nullptr, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_mapPointInt(&t, nullptr, &i, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_mapPointQ15(&t, &i, nullptr, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_mapVector(&t, &d, &d, nullptr, 0, 0, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_invert(&t, nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_multiply(&t, &t, nullptr), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_normalizeDiagonal(nullptr, &t), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Camera_anglesToHomography(nullptr, 640, 480, 0, 0, 0, 0, 60), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Camera_rotationToHomography(nullptr, (const kel_vc_Mat3*)&t, 640, 480, 0, 60),
            KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Camera_homographyToAngles(&d, nullptr, &d, &t, 640, 480, 60), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(of(t), kIdentity);
}

TEST(Transform, elementaryRotationsMatchReference) {
  for (double angle : {-2.9, -0.4, 0.0, 0.7, 3.1}) {
    kel_vc_Transform t = make(kIdentity, 1, 1, 1);
    kel_vc_Transform_setRotationX(&t, angle);
    EXPECT_LT(maxDiff(of(t), rotX(angle)), 1e-15);
    EXPECT_EQ(t.angles[0], 0.0);
    kel_vc_Transform_setRotationY(&t, angle);
    EXPECT_LT(maxDiff(of(t), rotY(angle)), 1e-15);
    kel_vc_Transform_setRotationZ(&t, angle);
    EXPECT_LT(maxDiff(of(t), rotZ(angle)), 1e-15);
  }
}

// Angle triples inside the principal ranges: first and third in (-pi, pi],
// second in (-pi/2, pi/2).
struct Angles {
  double first, second, third;
};

std::vector<Angles> sampleAngles() {
  std::vector<Angles> v = {{-0.31, 0.49, 0.36}, {0, 0, 0}, {0.3, 0.2, -0.1}, {3.0, -1.4, -3.0}, {-2.5, 1.2, 2.9}};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> wide(-3.1, 3.1), narrow(-1.5, 1.5);
  for (int i = 0; i < 100; ++i) v.push_back({wide(rng), narrow(rng), wide(rng)});
  return v;
}

TEST(Camera, rotationsAndHomographiesAgreeWithReference) {
  struct Geometry {
    int w, h;
    double fov;
  } geometries[] = {{640, 480, 61.0}, {320, 240, 70.0}, {1920, 1080, 40.0}, {99, 77, 90.0}};
  for (const Geometry& g : geometries) {
    const Camera cam(g.w, g.h, g.fov);
    EXPECT_NEAR(kel_vc_Camera_focalLength(g.w, g.h, g.fov), cam.f, 1e-12 * cam.f);
    for (const Angles& a : sampleAngles()) {
      const M3 r = refRotation(a.first, a.second, a.third);
      kel_vc_Mat3 rot, rotT;
      kel_vc_Camera_anglesToRotation(&rot, 0, a.first, a.second, a.third);
      EXPECT_LT(maxDiff(of(rot), r), 1e-14);
      kel_vc_Camera_anglesToRotation(&rotT, 1, a.first, a.second, a.third);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(rotT.m[3 * i + j], rot.m[3 * j + i]);

      // K R K^-1 normalised by its diagonal, for both orders.
      const M3 p = mul(cam.k(), mul(r, cam.kInv()));
      const M3 expected = scaled(p, 1 / std::sqrt(p[0] * p[0] + p[4] * p[4] + p[8] * p[8]));
      kel_vc_Transform h = make(kIdentity, 7, 8, 9);
      ASSERT_EQ(kel_vc_Camera_anglesToHomography(&h, g.w, g.h, 0, a.first, a.second, a.third, g.fov), KEL_COM_OK);
      EXPECT_LT(maxDiff(of(h), expected), 1e-12 * std::max(1.0, std::fabs(expected[2]) + std::fabs(expected[5])));
      EXPECT_EQ(h.angles[0], 7.0);
      const M3 pT = mul(cam.k(), mul(of(rotT), cam.kInv()));
      const M3 expectedT = scaled(pT, 1 / std::sqrt(pT[0] * pT[0] + pT[4] * pT[4] + pT[8] * pT[8]));
      kel_vc_Camera_anglesToHomography(&h, g.w, g.h, 1, a.first, a.second, a.third, g.fov);
      EXPECT_LT(maxDiff(of(h), expectedT), 1e-12 * std::max(1.0, std::fabs(expectedT[2]) + std::fabs(expectedT[5])));

      // Back to the rotation, whatever positive scale the homography carries.
      kel_vc_Camera_anglesToHomography(&h, g.w, g.h, 0, a.first, a.second, a.third, g.fov);
      for (int i = 0; i < 9; ++i) h.m[i] *= 37.5;
      kel_vc_Mat3 back;
      EXPECT_EQ(kel_vc_Camera_homographyToRotation(&back, &h, g.w, g.h, g.fov), KEL_COM_OK);
      EXPECT_LT(maxDiff(of(back), of(rot)), 1e-12);

      // Rotation to homography: normalised by the first two entries of row 0.
      kel_vc_Transform out = make(kIdentity, 1, 2, 3);
      ASSERT_EQ(kel_vc_Camera_rotationToHomography(&out, &rot, g.w, g.h, 0, g.fov), KEL_COM_OK);
      const M3 e2 = scaled(p, 1 / std::hypot(p[0], p[1]));
      EXPECT_LT(maxDiff(of(out), e2), 1e-12 * std::max(1.0, std::fabs(e2[2]) + std::fabs(e2[5])));
      EXPECT_EQ(out.angles[2], 3.0);
      ASSERT_EQ(kel_vc_Camera_rotationToHomography(&out, &rot, g.w, g.h, 1, g.fov), KEL_COM_OK);
      const M3 pInv = mul(cam.k(), mul(of(rotT), cam.kInv()));  // (K R K^-1)^-1 = K R^T K^-1
      const M3 e3 = scaled(pInv, 1 / std::hypot(pInv[0], pInv[1]));
      EXPECT_LT(maxDiff(of(out), e3), 1e-12 * std::max(1.0, std::fabs(e3[2]) + std::fabs(e3[5])));
    }
  }
}

TEST(Camera, anglesRoundTripThroughHomography) {
  // The worked example first, then random angles in the principal ranges.
  for (const Angles& a : sampleAngles()) {
    kel_vc_Transform h;
    kel_vc_Camera_anglesToHomography(&h, 640, 480, 0, a.first, a.second, a.third, 61.0);
    double first, second, third;
    ASSERT_EQ(kel_vc_Camera_homographyToAngles(&first, &second, &third, &h, 640, 480, 61.0), KEL_COM_OK);
    EXPECT_NEAR(first, a.first, 1e-12) << a.first << " " << a.second << " " << a.third;
    EXPECT_NEAR(second, a.second, 1e-12);
    EXPECT_NEAR(third, a.third, 1e-12);
  }
}

TEST(Camera, decompositionFollowsTheSignOfTheMatrix) {
  kel_vc_Transform h;
  kel_vc_Camera_anglesToHomography(&h, 640, 480, 0, 0.3, 0.2, -0.1, 61.0);
  for (double& v : h.m) v *= -2.0;
  double first, second, third;
  ASSERT_EQ(kel_vc_Camera_homographyToAngles(&first, &second, &third, &h, 640, 480, 61.0), KEL_COM_OK);
  EXPECT_NEAR(first, 0.3 - M_PI, 1e-12);
  EXPECT_NEAR(second, -0.2, 1e-12);
  EXPECT_NEAR(third, 0.1, 1e-12);
}

TEST(Camera, singularHomographyGivesZeroAnglesAndFailure) {
  kel_vc_Transform h = make({1, 2, 3, 2, 4, 6, 0, 0, 1});  // rank two
  double first = 9, second = 9, third = 9;
  EXPECT_EQ(kel_vc_Camera_homographyToAngles(&first, &second, &third, &h, 640, 480, 61.0), KEL_COM_ERROR_FAILED);
  EXPECT_NEAR(first, 0.0, 1e-12);
  EXPECT_NEAR(second, 0.0, 1e-12);
  EXPECT_NEAR(third, 0.0, 1e-12);

  // A singular rotation asked to be inverted becomes the identity.
  kel_vc_Mat3 zero = {{0, 0, 0, 0, 0, 0, 0, 0, 0}};
  kel_vc_Transform out;
  EXPECT_EQ(kel_vc_Camera_rotationToHomography(&out, &zero, 640, 480, 1, 61.0), KEL_COM_OK);
  EXPECT_EQ(of(out), kIdentity);
}

TEST(Camera, principalRayOnTheHorizonTakesTheOtherBranch) {
  // A quarter turn about y, built from the exact matrix: the principal point's
  // preimage lies at infinity (Z = 0), so the first two angles come from
  // asin and atan2 of the ray itself.
  const Camera cam(640, 480, 61.0);
  const M3 quarter = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  kel_vc_Transform h = make(mul(cam.k(), mul(quarter, cam.kInv())));
  double first, second, third;
  EXPECT_EQ(kel_vc_Camera_homographyToAngles(&first, &second, &third, &h, 640, 480, 61.0), KEL_COM_OK);
  EXPECT_NEAR(first, M_PI / 2, 1e-12);
  EXPECT_NEAR(second, 0.0, 1e-12);
  EXPECT_NEAR(third, 0.0, 1e-12);
}

}  // namespace
