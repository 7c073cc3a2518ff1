// Rescale, change of level and pixel shifts as rotations, against references
// built with libm and plain matrix products.
#include "engine/registration/level_transform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/registration/camera.h"

#include "tests/support/mat3_reference.h"

namespace {

using namespace kel_test;

M3 rotation(double a, double b, double c) {  // Rz(c) Rx(b) Ry(a)
  const M3 x = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
  const M3 y = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
  const M3 z = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
  return mul(z, mul(x, y));
}

// f K R K^-1, the unnormalised form these conversions build.
M3 rotationHomography(const M3& r, int w, int h, double fov) {
  const double f = focal(w, h, fov), cx = w * 0.5, cy = h * 0.5;
  const M3 k = {f, 0, cx, 0, f, cy, 0, 0, 1}, kInv = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
  M3 p = mul(k, mul(r, kInv));
  for (double& v : p) v *= f;
  return p;
}

M3 normalized(const M3& a) {
  const double s = 1 / std::sqrt(a[0] * a[0] + a[4] * a[4] + a[8] * a[8]);
  M3 r;
  for (int i = 0; i < 9; ++i) r[i] = a[i] * s;
  return r;
}

// Largest difference relative to the largest entry of the expectation.
double relDiff(const M3& a, const M3& b) {
  double d = 0, scale = 0;
  for (int i = 0; i < 9; ++i) {
    d = std::max(d, std::fabs(a[i] - b[i]));
    scale = std::max(scale, std::fabs(b[i]));
  }
  return d / scale;
}

const double kRoot3 = std::sqrt(3.0);

TEST(LevelTransform, rescaleTowardsTheFrameAndBack) {
  const kel_com_Rect crop = {100, 40, 500, 400};
  kel_vc_Transform in = make({1, 0, 2, 0, 1, 3, 0, 0, 1}, 0.1, 0.2, 0.3);
  kel_vc_Transform frame, back;
  ASSERT_EQ(kel_vc_Transform_rescale(&frame, &in, &crop, 0, 4.0), KEL_COM_OK);
  const M3 expected = {1 / kRoot3, 0, 8 / kRoot3, 0, 1 / kRoot3, 12 / kRoot3, 0, 0, 1 / kRoot3};
  EXPECT_LT(relDiff(of(frame), expected), 1e-15);
  EXPECT_EQ(frame.angles[0], 0.0);
  ASSERT_EQ(kel_vc_Transform_rescale(&back, &frame, &crop, 1, 4.0), KEL_COM_OK);
  EXPECT_LT(relDiff(of(back), normalized(of(in))), 1e-15);

  // Without a crop and with scale 1: the input normalised by its diagonal.
  kel_vc_Transform h = make({2, 0.5, 7, 0.1, 3, -4, 1e-3, 2e-3, 1}), out;
  ASSERT_EQ(kel_vc_Transform_rescale(&out, &h, nullptr, 0, 1.0), KEL_COM_OK);
  EXPECT_LT(relDiff(of(out), normalized(of(h))), 1e-15);
}

TEST(LevelTransform, rescaleAgreesWithConjugation) {
  const M3 h = {1.01, -0.02, 5.5, 0.03, 0.99, -2.25, 2e-4, -1e-4, 1};
  const kel_com_Rect crop = {-7, 13, 0, 0};
  const double s = 2.5;
  const M3 sm = {s, 0, -7, 0, s, 13, 0, 0, 1}, smInv = {1 / s, 0, 7 / s, 0, 1 / s, -13 / s, 0, 0, 1};
  kel_vc_Transform in = make(h), out;
  ASSERT_EQ(kel_vc_Transform_rescale(&out, &in, &crop, 0, s), KEL_COM_OK);
  EXPECT_LT(relDiff(of(out), normalized(mul(sm, mul(h, smInv)))), 1e-14);
  kel_vc_Transform same = in;  // out may be in
  ASSERT_EQ(kel_vc_Transform_rescale(&same, &same, &crop, 1, s), KEL_COM_OK);
  EXPECT_LT(relDiff(of(same), normalized(mul(smInv, mul(h, sm)))), 1e-14);
}

TEST(LevelTransform, rescaleRefusesBadArguments) {
  kel_vc_Transform in = make({1, 0, 2, 0, 1, 3, 0, 0, 1});
  kel_vc_Transform out = make({9, 9, 9, 9, 9, 9, 9, 9, 9});
  const double nan = std::nan("");
  struct Case {
    const char* name;
    kel_vc_Transform* out;
    const kel_vc_Transform* in;
    int direction;
    double s;
  } cases[] = {
      {"null out", nullptr, &in, 0, 2.0},  {"null in", &out, nullptr, 0, 2.0},
      {"direction 2", &out, &in, 2, 2.0},  {"direction -1", &out, &in, -1, 2.0},
      {"zero scale", &out, &in, 0, 0.0},   {"not-a-number scale", &out, &in, 1, nan},
      {"infinite scale", &out, &in, 0, INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kel_vc_Transform_rescale(c.out, c.in, nullptr, c.direction, c.s), KEL_COM_ERROR_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(out.m[0], 9.0) << c.name;
  }
}

TEST(LevelTransform, changeLevelScalesTranslationAndPerspective) {
  const M3 h = {1.1, 0.1, 8, -0.1, 0.9, -4, 1e-3, -2e-3, 1};
  struct Case {
    const char* name;
    int srcW, srcH, srcLevel, dstW, dstH, dstLevel;
    double translation;  // factor of m02, m12; the perspective entries get its inverse
  } cases[] = {
      {"level 0 to 2", 640, 480, 0, 160, 120, 2, 0.25},
      {"level 2 to 0", 160, 120, 2, 640, 480, 0, 4.0},
      {"same level", 640, 480, 1, 640, 480, 1, 1.0},
      {"level 1 to 4, sizes unused", 0, 0, 1, 0, 0, 4, 0.125},
      {"size to size, 320x240 to 1280x960", 320, 240, -1, 1280, 960, -1, 4.0},
      {"size to size, one level negative", 1280, 960, 3, 320, 240, -1, 0.25},
  };
  for (const Case& c : cases) {
    kel_vc_Transform in = make(h, 1, 2, 3), out;
    ASSERT_EQ(kel_vc_Transform_changeLevel(&out, &in, c.srcW, c.srcH, c.srcLevel, c.dstW, c.dstH, c.dstLevel, 60.0, 0),
              KEL_COM_OK)
        << c.name;
    const M3 expected = {h[0], h[1], h[2] * c.translation, h[3], h[4], h[5] * c.translation,
                         h[6] / c.translation, h[7] / c.translation, h[8]};
    EXPECT_EQ(of(out), expected) << c.name;  // powers of two: exact
    EXPECT_EQ(out.angles[1], 2.0) << c.name;
    // In place gives the same.
    ASSERT_EQ(kel_vc_Transform_changeLevel(&in, &in, c.srcW, c.srcH, c.srcLevel, c.dstW, c.dstH, c.dstLevel, 60.0, 2),
              KEL_COM_OK);
    EXPECT_EQ(of(in), expected) << c.name;
  }
}

TEST(LevelTransform, changeLevelOfRotationRebuildsForTheDestinationCamera) {
  // Identity: f K K^-1 = diag(f, f, f) of the destination camera.
  kel_vc_Transform id = make({1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.5, 0.6, 0.7), out;
  ASSERT_EQ(kel_vc_Transform_changeLevel(&out, &id, 320, 240, 0, 1280, 960, 2, 61.0, 4), KEL_COM_OK);
  const double f = focal(1280, 960, 61.0);
  EXPECT_LT(relDiff(of(out), {f, 0, 0, 0, f, 0, 0, 0, f}), 1e-12);
  EXPECT_EQ(out.angles[2], 0.7);

  // A rotation seen at 320x240 is the same rotation at 1280x960.
  struct Case {
    double a, b, c;
  } cases[] = {{0.1, -0.05, 0.02}, {-0.4, 0.3, -0.2}, {0.9, 0.5, 1.2}};
  for (const Case& c : cases) {
    const M3 r = rotation(c.a, c.b, c.c);
    kel_vc_Transform in = make(normalized(rotationHomography(r, 320, 240, 61.0)));
    ASSERT_EQ(kel_vc_Transform_changeLevel(&in, &in, 320, 240, 0, 1280, 960, 0, 61.0, 4), KEL_COM_OK);
    EXPECT_LT(relDiff(of(in), rotationHomography(r, 1280, 960, 61.0)), 1e-12) << c.a;
  }
}

TEST(LevelTransform, changeLevelRefusesBadArguments) {
  kel_vc_Transform in = make({1, 0, 1, 0, 1, 1, 0, 0, 1});
  kel_vc_Transform out = make({9, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(kel_vc_Transform_changeLevel(nullptr, &in, 1, 1, 0, 1, 1, 1, 60, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_changeLevel(&out, nullptr, 1, 1, 0, 1, 1, 1, 60, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_changeLevel(&out, &in, 0, 240, -1, 320, 240, -1, 60, 0), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kel_vc_Transform_changeLevel(&out, &in, 320, 0, 0, 320, 240, 0, 60, 4), KEL_COM_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(out.m[0], 9.0);
}

TEST(LevelTransform, pixelShiftTurnsTheCamera) {
  const int w = 640, h = 480;
  const double fov = 61.0, f = focal(w, h, fov);
  struct Case {
    double a, b, c, dx, dy;
  } cases[] = {{0.2, -0.1, 0.05, 0, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 0, -3}, {-0.3, 0.25, -0.4, 5.5, 7.25}};
  for (const Case& c : cases) {
    kel_vc_Transform in, out;
    kel_vc_Camera_anglesToHomography(&in, w, h, 0, c.a, c.b, c.c, fov);
    in.angles[0] = 4;
    out = in;
    ASSERT_EQ(kel_vc_Camera_applyPixelShift(&out, &out, w, h, c.dx, c.dy, fov), KEL_COM_OK);
    EXPECT_LT(relDiff(of(out), rotationHomography(rotation(c.a + c.dx / f, c.b - c.dy / f, c.c), w, h, fov)), 1e-12);
    EXPECT_EQ(out.angles[0], 0.0);
    if (c.a == 0 && c.b == 0 && c.c == 0) {
      // From no rotation, the principal point moves by f * tan(shift / f).
      double x, y;
      kel_vc_Transform_mapPoint(&out, &x, &y, w / 2.0, h / 2.0);
      EXPECT_NEAR(x - w / 2.0, f * std::tan(c.dx / f), 1e-9);
      EXPECT_NEAR(y - h / 2.0, f * std::tan(c.dy / f), 1e-9);
    }
  }
  kel_vc_Transform t;
  EXPECT_EQ(kel_vc_Camera_applyPixelShift(nullptr, &t, w, h, 0, 0, fov), KEL_COM_ERROR_BAD_ARGUMENT);
}

TEST(LevelTransform, rotationFromAnglesMatchesReference) {
  for (double a : {-1.0, 0.0, 0.4}) {
    for (double b : {-0.7, 0.3}) {
      double out[9];
      kel_vc_Camera_rotationFromAngles(out, a, b, 0.9);
      const M3 r = rotation(a, b, 0.9);
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], r[i], 1e-15);
    }
  }
}

}  // namespace
