// kel-test-labels: threads
// kel-test-libs: kel_opencv
// The tracker on the caller's thread and with a 4-thread pool must agree
// exactly: features, descriptors, matches, flags and results, with and
// without the lens point mapping (which lowers the threshold of pooled
// matching), and a large store matched in 16 jobs. Level 0 is the frame
// itself here: reduced level-0 extraction averages differently without a
// pool (the common extraction) than in its pooled bands.
#include "engine/registration/motion_tracker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/pools.h"
#include "tests/support/synthetic_scene.h"

namespace {

using namespace kel_test;

const double kFov = 61.0;
const double kDeg = M_PI / 180.0;

struct Run {
  kel_vc_MotionTracker t;
  std::vector<M3> motions;
};

void expectSameStores(const kel_vc_Registration* a, const kel_vc_Registration* b) {
  ASSERT_EQ(a->levelCount, b->levelCount);
  for (int l = 0; l < a->levelCount; ++l) {
    const kel_vc_DescriptorStore* s = &a->levelStores[l];
    const kel_vc_DescriptorStore* u = &b->levelStores[l];
    ASSERT_EQ(s->count, u->count) << l;
    const size_t n = (size_t)s->count * sizeof(int32_t);
    if (n == 0) continue;
    EXPECT_EQ(0, memcmp(s->x, u->x, n)) << l;
    EXPECT_EQ(0, memcmp(s->y, u->y, n)) << l;
    EXPECT_EQ(0, memcmp(s->matchedX, u->matchedX, n)) << l;
    EXPECT_EQ(0, memcmp(s->matchedY, u->matchedY, n)) << l;
    EXPECT_EQ(0, memcmp(s->score, u->score, n)) << l;
    EXPECT_EQ(0, memcmp(s->flags, u->flags, n)) << l;
  }
  EXPECT_EQ(0, memcmp(&a->result, &b->result, sizeof a->result));
  EXPECT_EQ(a->status, b->status);
}

TEST(MotionTrackerPoolTest, NoPoolAndFourThreadsGiveIdenticalResults) {
  // OpenCV renders the frames serially: its own worker threads are not under
  // test (and race inside their library as ThreadSanitizer sees it).
  cv::setNumThreads(0);
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  const cv::Mat pic = scenePicture(960, 540, 77);
  std::vector<cv::Mat> frames;
  for (int k = 0; k < 4; ++k)
    frames.push_back(renderView(pic, 640, 360, kFov, mul(rotX(0.3 * k * kDeg), rotY(1.2 * k * kDeg))));
  kel_vc_LensModel lens;
  kel_vc_LensModel_init(&lens, &ctx);
  ASSERT_EQ(KEL_COM_OK, kel_vc_LensModel_build(&lens, 0.03f, 0.f, 0.f, 0.f));
  Pool pool(&ctx, 4, 64);

  for (int withLens = 0; withLens < 2; ++withLens) {
    kel_vc_MotionTracker runs[2];
    for (int pooled = 0; pooled < 2; ++pooled) {
      kel_vc_MotionTracker* t = &runs[pooled];
      kel_vc_MotionTracker_init(t, &ctx);
      t->pool = pooled ? &pool.p : nullptr;
      kel_vc_MotionTracker_configure(t, 640, 360, kFov);
      kel_vc_MotionTracker_setLensModel(t, withLens ? &lens : nullptr);
    }
    for (size_t k = 0; k < frames.size(); ++k) {
      kel_vc_Transform out[2] = {};
      for (int pooled = 0; pooled < 2; ++pooled) {
        const kel_com_Image img = greyFrame(frames[k]);
        kel_vc_MotionTracker_addFrame(&runs[pooled], &img, nullptr);
        kel_vc_MotionTracker_getMotion(&runs[pooled], &out[pooled]);
      }
      EXPECT_EQ(0, memcmp(&out[0], &out[1], sizeof out[0])) << withLens << " frame " << k;
      EXPECT_EQ(0, runs[0].status) << withLens << " frame " << k;
      expectSameStores(&runs[0].registration, &runs[1].registration);
    }
    for (kel_vc_MotionTracker& t : runs) kel_vc_MotionTracker_destroy(&t);
  }

  // 256 features per level: the matching of 65 or more runs in 16 jobs.
  kel_vc_Registration regs[2];
  for (int pooled = 0; pooled < 2; ++pooled) {
    kel_vc_Registration* r = &regs[pooled];
    kel_vc_Registration_init(r, &ctx);
    r->pool = pooled ? &pool.p : nullptr;
    r->fitMode = KEL_VC_FIT_TWO_PASS;
    r->solverType = KEL_VC_SOLVER_ROTATION;
    ASSERT_EQ(KEL_COM_OK, kel_vc_Registration_configure(r, 640, 360));
    const kel_com_Image a = greyFrame(frames[0]), b = greyFrame(frames[2]);
    kel_vc_Registration_setReference(r, &a);
    ASSERT_GT(r->levelStores[0].count, 64);
    kel_vc_Registration_estimate(r, &b);
  }
  expectSameStores(&regs[0], &regs[1]);
  for (kel_vc_Registration& r : regs) kel_vc_Registration_destroy(&r);
  kel_vc_LensModel_destroy(&lens);
}

}  // namespace
