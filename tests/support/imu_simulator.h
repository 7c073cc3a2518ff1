// An inertial sensor simulator with ground truth for the attitude filter:
// the device's attitude A(t) in the filter's axes follows piecewise constant
// rates, and each batch delivers gyroscope, accelerometer and magnetometer
// samples in the sensor's axes (x and y exchanged; the accelerometer and
// magnetometer report the negated field). Conventions: the filter integrates
// A' = A [-w]x for filter-axis rates w, and a body sees a world vector v as
// A^T v; gravity points along -y of the world.
#ifndef KEL_TESTS_SUPPORT_IMU_SIMULATOR_H
#define KEL_TESTS_SUPPORT_IMU_SIMULATOR_H

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/alignkit/attitude_filter.h"
#include "tests/support/mat3_reference.h"

namespace kel_test {

struct ImuSimulator {
  M3 attitude = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  V3 rate = {0, 0, 0};          // filter axes, rad/s
  V3 gyroOffset = {0, 0, 0};    // sensor axes, added to every gyro reading
  V3 gravity = {0, -9.8, 0};    // world
  V3 magnetic = {0, -30, 40};   // world
  uint64_t time = 1000000000ull;
  int perBatch = 20;
  uint64_t period = 5000000;  // 200 Hz

  std::vector<kel_vc_SensorSample> gyro, accel, mag;

  static M3 turn(const V3& w, double dt) {
    // exp(-[w]x dt): a rotation by -|w| dt about w.
    const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (n == 0) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return axisAngle(w[0] / n, w[1] / n, w[2] / n, -n * dt);
  }
  static kel_vc_SensorSample sensed(uint64_t t, const V3& filterVector, double sign) {
    // filter = (s.y, s.x, s.z) * sign  =>  s = (f.y, f.x, f.z) * sign
    return {t, sign * filterVector[1], sign * filterVector[0], sign * filterVector[2]};
  }
  // Advances one batch and fills the three sample lists.
  void batch() {
    gyro.clear();
    accel.clear();
    mag.clear();
    for (int i = 0; i < perBatch; ++i) {
      time += period;
      attitude = mul(attitude, turn(rate, period / 1e9));
      kel_vc_SensorSample g = sensed(time, rate, 1.0);
      g.x += gyroOffset[0];
      g.y += gyroOffset[1];
      g.z += gyroOffset[2];
      gyro.push_back(g);
      accel.push_back(sensed(time, times(transpose(attitude), gravity), -1.0));
      mag.push_back(sensed(time, times(transpose(attitude), magnetic), -1.0));
    }
  }
  void feed(kel_vc_AttitudeFilter* f) {
    batch();
    kel_vc_AttitudeFilter_setSamples(f, gyro.data(), (int32_t)gyro.size(), 0);
    kel_vc_AttitudeFilter_setSamples(f, accel.data(), (int32_t)accel.size(), 1);
    kel_vc_AttitudeFilter_setSamples(f, mag.data(), (int32_t)mag.size(), 2);
  }
};

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_IMU_SIMULATOR_H
