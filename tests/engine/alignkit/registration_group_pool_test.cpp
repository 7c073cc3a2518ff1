// kel-test-labels: threads
// kel-test-libs: kel_opencv
// The group's pairwise registrations as jobs of a 2-thread pool must give
// exactly what they give one after another on the caller's thread.
#include <gtest/gtest.h>

#include "engine/alignkit/registration_group.h"
#include "tests/support/pools.h"
#include "tests/support/registration_group_scene.h"

namespace {

TEST(RegistrationGroupPool, TwoThreadsEqualNone) {
  cv::setNumThreads(0);  // OpenCV's own workers are not under test
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  const kel_test::GroupScene scene(5);
  kel_test::Pool pool(&ctx, 2, 16);
  kel_vc_Transform rel[2][4][4];
  int32_t inliers[2];
  for (int pooled = 0; pooled < 2; ++pooled) {
    kel_vc_RegistrationGroup g;
    ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_init(&g, &ctx));
    g.minLevelArea = kel_test::GroupScene::kW * kel_test::GroupScene::kH;
    g.pool = pooled ? &pool.p : nullptr;
    ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_setup(&g, kel_test::GroupScene::kW, kel_test::GroupScene::kH, 4));
    kel_test::drive(&g, scene, 5);
    inliers[pooled] = g.inliers;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) ASSERT_EQ(KEL_COM_OK, kel_vc_RegistrationGroup_getRelative(&g, &rel[pooled][a][b], a, b));
    // The registrations get the group's pool back after the jobs.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g.pool, g.registrations[k].pool);
    kel_vc_RegistrationGroup_destroy(&g);
  }
  EXPECT_EQ(inliers[0], inliers[1]);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < 9; ++i) EXPECT_EQ(rel[0][a][b].m[i], rel[1][a][b].m[i]) << a << " " << b << " " << i;
}

}  // namespace
