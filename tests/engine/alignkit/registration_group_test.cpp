// kel-test-libs: kel_opencv
// Registration group: views rendered by known camera rotations, getRelative
// against the true homographies for every pair of ages in the three modes,
// the age-to-slot rule through advance and promote, and the refusals.
#include "engine/alignkit/registration_group.h"

#include <gtest/gtest.h>

#include "tests/support/registration_group_scene.h"

namespace {

using kel_test::GroupScene;

struct Group {
  kel_vc_RegistrationGroup g;
  explicit Group(int32_t mode = 0, int32_t keys = 0) {
    EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_init(&g, nullptr));
    g.mode = mode;
    // Level 0 at the frame's own size: a half-resolution level 0 matches to
    // about a frame pixel, which is the tolerance here.
    g.minLevelArea = GroupScene::kW * GroupScene::kH;
    EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setKeyCount(&g, keys));
  }
  ~Group() { kel_vc_RegistrationGroup_destroy(&g); }
};

const GroupScene& scene() {
  static const GroupScene s(7);
  return s;
}

// Mostly roll: a rigid image motion that mode 2's model can represent.
const GroupScene& rollScene() {
  static const GroupScene s(7, 0.1, 0.0, 1.0);
  return s;
}

TEST(RegistrationGroup, RelativeTransformsMatchTheCameraMotion) {
  struct Case {
    int32_t mode, slots, keys;
    std::vector<int> promoteAt;
    const GroupScene& s;
  } cases[] = {
      {0, 4, 0, {}, scene()},
      {1, 4, 0, {}, scene()},
      {2, 4, 0, {}, rollScene()},
      // A key slot: after the promote the newest frame's node is no longer
      // numbered like its slot.
      {0, 5, 1, {3}, scene()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << ", keys " << k.keys);
    Group grp(k.mode, k.keys);
    ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&grp.g, GroupScene::kW, GroupScene::kH, k.slots));
    const std::vector<int> frameOf = kel_test::drive(&grp.g, k.s, 7, k.promoteAt);
    int32_t status = -1;
    kel_vc_RegistrationGroup_getStatus(&grp.g, &status);
    EXPECT_EQ(0, status);
    EXPECT_GT(grp.g.inliers, 0);
    for (int a = 0; a < k.slots; ++a)
      for (int b = 0; b < k.slots; ++b)
        EXPECT_LT(kel_test::relativeError(&grp.g, k.s, frameOf, a, b), 1.0) << "ages " << a << ", " << b;
  }
}

TEST(RegistrationGroup, FirstFrameFillsEverySlot) {
  Group grp;
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&grp.g, GroupScene::kW, GroupScene::kH, 3));
  kel_com_Image img = kel_test::greyFrame(scene().frames[0]);
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_run(&grp.g, &img));
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_solve(&grp.g));
  EXPECT_EQ(1.0, grp.g.minInlierRatio);
  kel_vc_Transform t;
  for (int a = 0; a < 3; ++a) {
    ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_getRelative(&grp.g, &t, a, 0));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(i % 4 == 0 ? 1.0 : 0.0, t.m[i] / t.m[8], 1e-3) << a << " " << i;
  }
}

TEST(RegistrationGroup, AgesFollowAdvanceAndPromote) {
  Group grp(0, 2);
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&grp.g, 64, 48, 5));
  auto slots = [&] {
    std::vector<int> s;
    for (int q = 0; q < 5; ++q) s.push_back(kel_vc_RegistrationGroup_slotOfAge(&grp.g, q));
    return s;
  };
  // Ring 2..4 newest first, then the key slots from the last promoted back.
  EXPECT_EQ((std::vector<int>{2, 4, 3, 0, 1}), slots());
  kel_vc_RegistrationGroup_advance(&grp.g);
  EXPECT_EQ((std::vector<int>{3, 2, 4, 0, 1}), slots());
  kel_vc_RegistrationGroup_promote(&grp.g);  // slot 3 <-> key slot 1
  EXPECT_EQ(3, grp.g.slotNode[1]);
  EXPECT_EQ(1, grp.g.slotNode[3]);
  EXPECT_EQ(0, grp.g.watchedSlot);
  EXPECT_EQ((std::vector<int>{3, 2, 4, 1, 0}), slots());
  kel_vc_RegistrationGroup_advance(&grp.g);
  kel_vc_RegistrationGroup_advance(&grp.g);
  EXPECT_EQ((std::vector<int>{2, 4, 3, 1, 0}), slots());
  EXPECT_EQ(-1, kel_vc_RegistrationGroup_slotOfAge(&grp.g, 5));
}

TEST(RegistrationGroup, Refusals) {
  Group grp;
  kel_vc_Transform t;
  kel_com_Image img = kel_test::greyFrame(scene().frames[0]);
  // Nothing to run or solve before setup.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_RegistrationGroup_run(&grp.g, &img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_RegistrationGroup_solve(&grp.g));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_getRelative(&grp.g, &t, 0, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_setup(&grp.g, 320, 240, 1));
  EXPECT_EQ(nullptr, grp.g.registrations);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_setKeyCount(&grp.g, -1));
  grp.g.mode = 3;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_setup(&grp.g, 320, 240, 4));
  grp.g.mode = 0;
  // A current slot past the slots.
  kel_vc_RegistrationGroup_setKeyCount(&grp.g, 4);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_setup(&grp.g, 320, 240, 4));
  kel_vc_RegistrationGroup_setKeyCount(&grp.g, 3);
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&grp.g, 320, 240, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_advance(&grp.g));  // r = c - 1
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_setKeyCount(&grp.g, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_getRelative(&grp.g, &t, 0, 4));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_getRelative(&grp.g, &t, -1, 0));
  // A frame of another size.
  const cv::Mat small = scene().frames[0](cv::Rect(0, 0, 200, 150)).clone();
  kel_com_Image other = kel_test::greyFrame(small);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_run(&grp.g, &other));
  kel_vc_RegistrationGroup_setKeyCount(&grp.g, 0);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_RegistrationGroup_promote(&grp.g));
  // A second setup with more slots and another size starts over and works.
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&grp.g, 200, 150, 6));
  EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_run(&grp.g, &other));
  EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_solve(&grp.g));
  EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_getRelative(&grp.g, &t, 5, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&grp.g, 320, 240, 2));
  EXPECT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_run(&grp.g, &img));
}

}  // namespace
