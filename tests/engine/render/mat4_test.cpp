// The 4x4 float matrix: identity, exact integer products (aliased operands
// included), the left-to-right float summation, and the rotations against the
// C library's cosine and sine.
#include <gtest/gtest.h>

#include <cmath>

#include "common/base/math.h"
#include "engine/render/mat4.h"

namespace {

kel_vc_Mat4 FromInts(const int v[16]) {
  kel_vc_Mat4 m;
  kel_vc_Mat4_init(&m, nullptr);
  for (int k = 0; k < 16; ++k) m.m[k] = static_cast<float>(v[k]);
  return m;
}

// The rotation by `degrees` about axis 0, 1 or 2 (x, y, z), in double from
// libm, element [4 * row + column]: the identity with the plane of the other
// two axes i < j turned, cos on both their diagonal places, +sin at row i,
// column j and -sin at row j, column i.
void Rotation(double r[16], int axis, double degrees) {
  const double t = degrees * M_PI / 180, c = std::cos(t), s = std::sin(t);
  const int i = axis == 0 ? 1 : 0, j = axis == 2 ? 1 : 2;
  for (int k = 0; k < 16; ++k) r[k] = k % 5 == 0 ? 1 : 0;
  r[4 * i + i] = r[4 * j + j] = c;
  r[4 * i + j] = s;
  r[4 * j + i] = -s;
}

void Product(double out[16], const double a[16], const double b[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * r + k] * b[4 * k + c];
      out[4 * r + c] = s;
    }
}

kel_com_Status Rotate(kel_vc_Mat4* m, int axis, float degrees) {
  switch (axis) {
    case 0: return kel_vc_Mat4_rotateX(m, degrees);
    case 1: return kel_vc_Mat4_rotateY(m, degrees);
    default: return kel_vc_Mat4_rotateZ(m, degrees);
  }
}

TEST(Mat4, InitIsIdentityAndKeepsContext) {
  kel_com_MemCtx ctx;
  kel_vc_Mat4 m;
  for (float& v : m.m) v = 7;
  EXPECT_EQ(0u, kel_vc_Mat4_init(&m, &ctx));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(k % 5 == 0 ? 1.0f : 0.0f, m.m[k]) << k;
  EXPECT_EQ(&ctx, m.memctx);
}

// Small integers keep every float product and sum exact, so the integer
// product is the oracle; out may be either operand or both.
TEST(Mat4, IntegerProductsWithAliasing) {
  const int a[16] = {1, -2, 3, 4, 0, 5, -6, 7, 8, 9, 10, -11, -12, 13, 14, 15};
  const int b[16] = {2, 0, -1, 3, 4, 1, 5, -2, -3, 6, 2, 1, 7, -4, 0, 9};
  auto expect = [](const int x[16], const int y[16], const kel_vc_Mat4& got, const char* what) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        long s = 0;
        for (int k = 0; k < 4; ++k) s += static_cast<long>(x[4 * r + k]) * y[4 * k + c];
        EXPECT_EQ(static_cast<float>(s), got.m[4 * r + c]) << what << " r" << r << " c" << c;
      }
  };
  kel_vc_Mat4 A = FromInts(a), B = FromInts(b), out = FromInts(a);
  kel_vc_Mat4_multiply(&out, &A, &B);
  expect(a, b, out, "separate");
  kel_vc_Mat4 onA = FromInts(a);
  kel_vc_Mat4_multiply(&onA, &onA, &B);
  expect(a, b, onA, "out = A");
  kel_vc_Mat4 onB = FromInts(b);
  kel_vc_Mat4_multiply(&onB, &A, &onB);
  expect(a, b, onB, "out = B");
  kel_vc_Mat4 sq = FromInts(a);
  kel_vc_Mat4_multiply(&sq, &sq, &sq);
  expect(a, a, sq, "out = A = B");
}

// ((1e8 + 1) - 1e8) + 1 is 1 in float; any other order gives 0 or 2.
TEST(Mat4, SumsLeftToRightInFloat) {
  kel_vc_Mat4 a, b, out;
  kel_vc_Mat4_init(&a, nullptr);
  kel_vc_Mat4_init(&b, nullptr);
  for (int k = 0; k < 4; ++k) a.m[k] = 1;
  b.m[0] = 1e8f;
  b.m[4] = 1;
  b.m[8] = -1e8f;
  b.m[12] = 1;
  kel_vc_Mat4_multiply(&out, &a, &b);
  EXPECT_EQ(1.0f, out.m[0]);
}

TEST(Mat4, RotateXBy90) {
  kel_vc_Mat4 m;
  kel_vc_Mat4_init(&m, nullptr);
  EXPECT_EQ(0u, kel_vc_Mat4_rotateX(&m, 90));
  const float c = static_cast<float>(kel_com_Math_cos(3.141592653589793 / 2));
  const float s = static_cast<float>(kel_com_Math_sin(3.141592653589793 / 2));
  EXPECT_LT(std::fabs(c), 1e-7f);
  EXPECT_EQ(1.0f, s);
  const float want[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(want[k], m.m[k]) << k;
}

// Each rotation multiplies on the right: a chain equals the double product
// of the libm matrices in the same order, to float accuracy.
TEST(Mat4, RotationChainsAgainstLibm) {
  struct Step {
    int axis;
    float degrees;
  };
  const Step chains[][3] = {
      {{0, 30}, {1, 40}, {2, -75}},
      {{2, 123.5f}, {0, -200}, {1, 7}},
      {{1, 360}, {1, -90}, {0, 45}},
  };
  for (const auto& chain : chains) {
    kel_vc_Mat4 m;
    kel_vc_Mat4_init(&m, nullptr);
    double want[16], r[16], t[16];
    Rotation(want, 0, 0);
    for (const Step& st : chain) {
      EXPECT_EQ(0u, Rotate(&m, st.axis, st.degrees));
      Rotation(r, st.axis, st.degrees);
      Product(t, want, r);
      for (int k = 0; k < 16; ++k) want[k] = t[k];
    }
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(want[k], m.m[k], 1e-6) << chain[0].axis << " " << k;
  }
}

TEST(Mat4, RotateZAndBackIsIdentity) {
  kel_vc_Mat4 m;
  kel_vc_Mat4_init(&m, nullptr);
  kel_vc_Mat4_rotateZ(&m, 30);
  kel_vc_Mat4_rotateZ(&m, -30);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(k % 5 == 0 ? 1.0 : 0.0, m.m[k], 1e-7) << k;
}

}  // namespace
