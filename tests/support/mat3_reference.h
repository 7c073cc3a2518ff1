// Plain double-precision 3x3 reference arithmetic for the registration tests:
// an independent oracle written with libm, never with the engine's own code.
#ifndef KEL_TESTS_SUPPORT_MAT3_REFERENCE_H
#define KEL_TESTS_SUPPORT_MAT3_REFERENCE_H

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/registration/transform.h"

namespace kel_test {

typedef std::array<double, 9> M3;
typedef std::array<double, 3> V3;

inline M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}

inline M3 transpose(const M3& a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }

inline V3 times(const M3& m, const V3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

inline M3 rotX(double t) { return {1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)}; }
inline M3 rotY(double t) { return {std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)}; }
inline M3 rotZ(double t) { return {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1}; }

// The rotation by angle (radians) about the axis (x, y, z), Rodrigues form.
inline M3 axisAngle(double x, double y, double z, double angle) {
  const double n = std::sqrt(x * x + y * y + z * z);
  x /= n, y /= n, z /= n;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
          t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

inline double maxDiff(const M3& a, const M3& b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

inline M3 of(const kel_vc_Transform& t) {
  M3 r;
  for (int i = 0; i < 9; ++i) r[i] = t.m[i];
  return r;
}

inline M3 of(const kel_vc_Mat3& t) {
  M3 r;
  for (int i = 0; i < 9; ++i) r[i] = t.m[i];
  return r;
}

inline kel_vc_Transform make(const M3& m, double a0 = 0, double a1 = 0, double a2 = 0) {
  kel_vc_Transform t;
  for (int i = 0; i < 9; ++i) t.m[i] = m[i];
  t.angles[0] = a0;
  t.angles[1] = a1;
  t.angles[2] = a2;
  return t;
}

// Focal length of a frame of w x h pixels whose diagonal spans fov degrees.
inline double focal(int w, int h, double fov) {
  return std::sqrt(double(w * w + h * h)) / 2 / std::tan(fov * M_PI / 360);
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_MAT3_REFERENCE_H
