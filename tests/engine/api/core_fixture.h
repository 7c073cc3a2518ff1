// An engine state in a buffer of its own, driven through the internal API,
// with caller-owned frames and the sensor inputs that script a camera
// rotation: gyroscope turns while the direction is open, rotation vectors for
// absolute rotations after it.
#ifndef KEL_TESTS_ENGINE_API_CORE_FIXTURE_H
#define KEL_TESTS_ENGINE_API_CORE_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "tests/support/mat3_reference.h"

namespace coretest {

using kel_test::M3;

// Caller planes of one frame: semi-planar (two planes) or planar (three).
struct Frame {
  Frame(int32_t w, int32_t h, bool planar = false, uint8_t luma = 90)
      : width(w), height(h), planar(planar), y((size_t)w * h, luma), u((size_t)(w / 2) * (h / 2), 100),
        v(planar ? (size_t)(w / 2) * (h / 2) : 0, 160) {
    if (!planar) u.assign((size_t)w * (h / 2), 128);
  }
  KelvraVistacraft3_Image image() {
    KelvraVistacraft3_Image im;
    memset(&im, 0, sizeof im);
    im.width = width;
    im.height = height;
    im.plane0 = y.data();
    im.stride0 = width;
    im.plane1 = u.data();
    im.stride1 = planar ? width / 2 : width;
    if (planar) {
      im.plane2 = v.data();
      im.stride2 = width / 2;
    }
    return im;
  }
  int32_t width, height;
  bool planar;
  std::vector<uint8_t> y, u, v;
};

struct Engine {
  explicit Engine(int32_t direction, int32_t rotation = 0, int32_t w = 640, int32_t h = 480,
                  const char* input = "YUV420_SEMIPLANAR", const char* output = "YUV420_SEMIPLANAR")
      : buffer((size_t)kelvra_Vistacraft_getBufferSize() + 4096), frame(w, h, strcmp(input, "YUV420_PLANAR") == 0) {
    kelvra_Vistacraft_InitParams p;
    memset(&p, 0, sizeof p);
    p.input_format = input;
    p.output_format = output;
    p.preview_format = "RGBA8888";
    p.direction = direction;
    p.width = w;
    p.height = h;
    p.aovx = 60.0;
    p.aovy = 47.0;
    p.output_rotation = rotation;
    p.goal_angle = 288.0;
    EXPECT_EQ(0u, kelvra_Vistacraft_initialize(&state, buffer.data(), (int32_t)buffer.size(), &p));
  }
  ~Engine() {
    if (state != nullptr) kelvra_Vistacraft_finalize(&state);
  }
  kel_vc_Core& core() { return state->core; }
  kel_vc_Compositor& comp() { return state->core.compositor; }

  // Tracker mode 2: every frame's motion is its sensor rotation.
  void startScripted(double zCoeff = 1.0) {
    ASSERT_EQ(0u, kelvra_Vistacraft_setCpuSettings(&state, 1, 0));  // nothing here runs in bands
    ASSERT_EQ(0u, kelvra_Vistacraft_setTrackingMode(&state, 2));
    ASSERT_EQ(0u, kelvra_Vistacraft_setZRotationCoeff(&state, zCoeff));
    ASSERT_EQ(0u, kelvra_Vistacraft_start(&state));
  }

  kel_com_Status attach(int32_t* guidance = nullptr) {
    int32_t g = -1;
    KelvraVistacraft3_Image im = frame.image();
    const kel_com_Status st = kelvra_Vistacraft_attach(&state, &im, &g);
    if (guidance != nullptr) *guidance = g;
    return st;
  }

  // One second of gyroscope rates (device axes): the camera turns by ry about
  // its x axis and by rx about its y axis.
  void gyro(double rx, double ry, double rz) {
    if (gyroTime < 0) {
      KelvraVistacraft3_GyroSample first = {0, 0, 0, 0};
      ASSERT_EQ(0u, kelvra_Vistacraft_setGyroscopeData(&state, &first, 1));
      gyroTime = 0;
    }
    gyroTime += 1000000000LL;
    KelvraVistacraft3_GyroSample s = {gyroTime, rx, ry, rz};
    ASSERT_EQ(0u, kelvra_Vistacraft_setGyroscopeData(&state, &s, 1));
  }

  // A rotation vector whose sensor rotation relative to the first decided
  // frame is the world-to-camera rotation m (any rotation below a half turn).
  void rotate(const M3& m) {
    // The core reads the vector through device-to-camera axis swaps E.
    const M3 e = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const M3 q = kel_test::mul(kel_test::mul(e, kel_test::transpose(m)), e);
    const double w = 0.5 * std::sqrt(1 + q[0] + q[4] + q[8]);
    KelvraVistacraft3_RotationVector v = {(q[7] - q[5]) / (4 * w), (q[2] - q[6]) / (4 * w), (q[3] - q[1]) / (4 * w)};
    ASSERT_EQ(0u, kelvra_Vistacraft_setRotationVector(&state, &v));
  }

  // Attach with the camera at rotation m (rotation vector), returning guidance.
  int32_t attachAt(const M3& m) {
    rotate(m);
    int32_t g = -1;
    EXPECT_EQ(0u, attach(&g));
    return g;
  }

  int32_t queued() { return state->core.positionList.size; }
  const kel_vc_PositionEntry& entry(int32_t i) {
    return static_cast<const kel_vc_PositionEntry*>(state->core.positionList.items)[i];
  }
  // Canvas pixels per degree along and across the sweep.
  double alongPerDegree() { return M_PI / 180 / state->core.compositor.alongRadiansPerPixel; }
  double acrossPerDegree() { return M_PI / 180 / state->core.compositor.acrossRadiansPerPixel; }

  std::vector<uint8_t> buffer;
  kelvra_Vistacraft_State* state = nullptr;
  Frame frame;
  int64_t gyroTime = -1;
};

inline double radians(double degrees) { return degrees * M_PI / 180; }

// The camera of a horizontal sweep turned by yaw degrees toward larger x and
// pitched by pitch degrees: no roll.
inline M3 yawPitch(double yaw, double pitch) { return kel_test::mul(kel_test::rotX(radians(pitch)), kel_test::rotY(-radians(yaw))); }

}  // namespace coretest

#endif  // KEL_TESTS_ENGINE_API_CORE_FIXTURE_H
