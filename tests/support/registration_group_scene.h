// A sequence of views of the synthetic scene for the registration group: the
// camera turns by known rotations, and a small mirror of the group's slot
// bookkeeping tells which frame each age holds.
#ifndef KEL_TESTS_SUPPORT_REGISTRATION_GROUP_SCENE_H
#define KEL_TESTS_SUPPORT_REGISTRATION_GROUP_SCENE_H

#include <gtest/gtest.h>

#include <vector>

#include "engine/alignkit/registration_group.h"
#include "tests/support/synthetic_scene.h"

namespace kel_test {

struct GroupScene {
  static constexpr int kW = 320, kH = 240;
  static constexpr double kFov = 60.0;
  cv::Mat pic = scenePicture(900, 700, 17);
  std::vector<M3> rotations;
  std::vector<cv::Mat> frames;
  // Per frame the camera turns by yaw, pitch and roll degrees.
  explicit GroupScene(int n, double yaw = 0.8, double pitch = 0.3, double roll = 0.15) {
    for (int i = 0; i < n; ++i) {
      const double t = i * M_PI / 180;
      rotations.push_back(mul(rotY(yaw * t), mul(rotX(pitch * t), rotZ(roll * t))));
      frames.push_back(renderView(pic, kW, kH, kFov, rotations.back()));
    }
  }
  // Frame b's pixels to frame a's pixels.
  M3 truth(int a, int b) const {
    const M3 k = cameraK(kW, kH, kFov);
    return mul(k, mul(rotations[a], mul(transpose(rotations[b]), inverseK(k))));
  }
};

// Runs frames through the group (run, solve, then promote on the listed
// frames, then advance), mirroring which frame each slot holds.
inline std::vector<int> drive(kel_vc_RegistrationGroup* g, const GroupScene& s, int count,
                              const std::vector<int>& promoteAt = {}) {
  std::vector<int> frameOf(g->slotCount, 0);
  for (int i = 0; i < count; ++i) {
    kel_com_Image img = greyFrame(s.frames[i]);
    EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_run(g, &img)) << i;
    EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_solve(g)) << i;
    frameOf[g->currentSlot] = i;
    if (i + 1 == count) break;
    for (int p : promoteAt)
      if (p == i) {
        std::swap(frameOf[g->currentSlot], frameOf[g->watchedSlot]);
        EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_promote(g));
      }
    EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_advance(g));
  }
  return frameOf;
}

// The largest corner distance between getRelative(a, b) and the truth.
inline double relativeError(kel_vc_RegistrationGroup* g, const GroupScene& s, const std::vector<int>& frameOf,
                            int a, int b) {
  kel_vc_Transform out;
  EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_getRelative(g, &out, a, b));
  const M3 t = s.truth(frameOf[kel_vc_RegistrationGroup_slotOfAge(g, a)],
                       frameOf[kel_vc_RegistrationGroup_slotOfAge(g, b)]);
  double worst = 0;
  for (double x : {0.0, s.kW - 1.0})
    for (double y : {0.0, s.kH - 1.0}) {
      const V3 e = times(t, V3{x, y, 1});
      double gx, gy;
      kel_vc_Transform_mapPoint(&out, &gx, &gy, x, y);
      worst = std::max(worst, std::hypot(gx - e[0] / e[2], gy - e[1] / e[2]));
    }
  return worst;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_REGISTRATION_GROUP_SCENE_H
