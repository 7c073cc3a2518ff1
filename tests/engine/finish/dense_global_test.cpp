// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Global-solve variants of the dense aligner on scenes whose true motion is
// known (OpenCV perspective warps of a textured scene): one transform coarse
// to fine, all sets against the reference with their printed rows, the level
// area limit, the print helpers, and the inputs they refuse.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/mem_testing.h"
#include "engine/render/dense_align.h"
#include "tests/engine/render/dense_test_util.h"

namespace {

using rtest::Img;

constexpr int kW = 320, kH = 240;

struct Aligner {
  kel_vc_DenseAlign da;
  Aligner(int setCount, kel_com_TaskScheduler* sched = nullptr, kel_com_ThreadPool* pool = nullptr, int w = kW,
          int h = kH) {
    kel_vc_DenseAlign_init(&da, rtest::Ctx());
    da.scheduler = sched;
    da.pool = pool;
    da.solverType = 2;
    kel_vc_DenseAlign_configure(&da, w, h, nullptr, setCount);
  }
  ~Aligner() { kel_vc_DenseAlign_destroy(&da); }
};

// The image that `h` (reference pixels to moving pixels) makes of a window of
// the scene: moving(h p) = reference(p), true content up to every border.
void Views(const cv::Mat& scene, const cv::Matx33d& h, cv::Mat* ref, cv::Mat* moved) {
  const int ox = (scene.cols - kW) / 2, oy = (scene.rows - kH) / 2;
  const cv::Matx33d shift(1, 0, ox, 0, 1, oy, 0, 0, 1);
  cv::Mat warped;
  cv::warpPerspective(scene, warped, cv::Mat(shift * h * shift.inv()), scene.size(), cv::INTER_LINEAR,
                      cv::BORDER_REFLECT);
  const cv::Rect win(ox, oy, kW, kH);
  *ref = scene(win).clone();
  *moved = warped(win).clone();
}

// Largest distance between where the two transforms take the frame corners.
double CornerError(const kel_vc_Transform& got, const cv::Matx33d& truth, int w = kW, int h = kH, int x0 = 0) {
  double worst = 0;
  for (cv::Point2d p : {cv::Point2d(x0, 0), cv::Point2d(w, 0), cv::Point2d(x0, h), cv::Point2d(w, h)}) {
    const double* g = got.m;
    const double gw = g[6] * p.x + g[7] * p.y + g[8];
    const cv::Vec3d t = truth * cv::Vec3d(p.x, p.y, 1.0);
    const double dx = (g[0] * p.x + g[1] * p.y + g[2]) / gw - t[0] / t[2];
    const double dy = (g[3] * p.x + g[4] * p.y + g[5]) / gw - t[1] / t[2];
    worst = std::max(worst, std::hypot(dx, dy));
  }
  return worst;
}

// A small perspective motion: about 3 to 4 pixels at the corners.
const cv::Matx33d kTruth(1.006, 0.004, 2.3, -0.005, 0.997, -1.6, 1.2e-5, -0.8e-5, 1.0);
const cv::Matx33d kSecond(0.996, -0.006, -1.7, 0.004, 1.004, 2.6, -0.9e-5, 1.1e-5, 1.0);

cv::Mat SceneOf(uint32_t seed) { return dtest::Scene(kW + 96, kH + 96, seed); }

// The reference and the moving image under kTruth, cut to w x h at the origin.
struct Frames {
  Img ref, mov;
  Frames(uint32_t seed, int w = kW, int h = kH) : ref(w, h, KEL_COM_PF_UINT8), mov(w, h, KEL_COM_PF_UINT8) {
    cv::Mat r, m;
    Views(SceneOf(seed), kTruth, &r, &m);
    dtest::CopyIn(ref, r(cv::Rect(0, 0, w, h)));
    dtest::CopyIn(mov, m(cv::Rect(0, 0, w, h)));
  }
};

TEST(DenseGlobal, EstimateTransformImagesRecoversAKnownHomography) {
  Frames f(31);
  Img &ref = f.ref, &mov = f.mov;

  Aligner serial(2);
  kel_vc_Transform got;
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_estimateTransformImages(&serial.da, &got, &ref, &mov));
  EXPECT_LT(CornerError(got, kTruth), 0.2);
  EXPECT_EQ(0, serial.da.runCount);  // this variant does not count its runs
  kel_vc_Transform identity;
  kel_vc_Transform_setIdentity(&identity);
  EXPECT_GT(CornerError(identity, kTruth), 2.5);  // the motion is worth finding

  // Row jobs on a scheduler and bands on a pool give the same transform.
  auto sched = rtest::MakeScheduler(3);
  auto pool = rtest::MakePool(3);
  Aligner threaded(2, sched.get(), pool.get());
  kel_vc_Transform again;
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_estimateTransformImages(&threaded.da, &again, &ref, &mov));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(got.m[k], again.m[k]) << k;
}

TEST(DenseGlobal, AlignAllRecoversEverySetAndPrintsEachLevel) {
  const cv::Mat scene = SceneOf(44);
  cv::Mat r, m1, m2;
  Views(scene, kTruth, &r, &m1);
  Views(scene, kSecond, &r, &m2);
  Img ref(kW, kH, KEL_COM_PF_UINT8), a(kW, kH, KEL_COM_PF_UINT8), b(kW, kH, KEL_COM_PF_UINT8);
  dtest::CopyIn(ref, r);
  dtest::CopyIn(a, m1);
  dtest::CopyIn(b, m2);
  Aligner al(3);
  ASSERT_EQ(4, al.da.depth);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setImage(&al.da, &ref, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setImage(&al.da, &a, 1));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setImage(&al.da, &b, 2));
  testing::internal::CaptureStdout();
  const kel_com_Status st = kel_vc_DenseAlign_alignAll(&al.da);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(KEL_COM_OK, st);
  EXPECT_LT(CornerError(al.da.imageTransforms[1], kTruth), 0.3);
  EXPECT_LT(CornerError(al.da.imageTransforms[2], kSecond), 0.3);
  EXPECT_LT(CornerError(al.da.imageTransforms[0], cv::Matx33d::eye()), 1e-9);

  // Per level, coarsest first, and per set: the header and three rows.
  // "%f": an optional minus, digits, a point and six digits.
  const auto number = [](const std::string& v) {
    const size_t start = v.size() > 0 && v[0] == '-' ? 1 : 0, point = v.find('.');
    if (point == std::string::npos || point == start || v.size() != point + 7) return false;
    for (size_t i = start; i < v.size(); ++i)
      if (i != point && (v[i] < '0' || v[i] > '9')) return false;
    return true;
  };
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(4u * 3u * 4u, all.size()) << out;
  for (size_t i = 0; i < all.size(); i += 4) {
    EXPECT_EQ(std::to_string((i / 4) % 3) + ":==========", all[i]);
    for (int row = 1; row <= 3; ++row) {
      std::istringstream cells(all[i + row]);
      std::string c[3], rest;
      cells >> c[0] >> c[1] >> c[2];
      EXPECT_FALSE(cells >> rest) << all[i + row];
      for (const std::string& s : c) EXPECT_TRUE(number(s)) << all[i + row];
    }
  }
  // The last block is the result at full resolution.
  char expected[128];
  const double* t = al.da.imageTransforms[2].m;
  snprintf(expected, sizeof expected, "%f %f %f", t[0], t[1], t[2]);
  EXPECT_EQ(expected, all[all.size() - 3]);
}

TEST(DenseGlobal, EstimateTransformHonoursTheLevelAreaLimit) {
  Frames f(52);
  Img &ref = f.ref, &mov = f.mov;
  Aligner al(2);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setFirstImage(&al.da, &ref));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setSecondImage(&al.da, &mov));

  // 0 after init: every level skipped, the identity, and one more run.
  kel_vc_Transform got = dtest::Translation(9, 9);
  EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_estimateTransform(&al.da, &got));
  EXPECT_LT(CornerError(got, cv::Matx33d::eye()), 1e-12);
  EXPECT_EQ(1, al.da.runCount);

  // Down to level 1 only: level 0's rectangle is never written, and the
  // estimate is good to about a level-1 pixel.
  al.da.maxLevelArea = (kW / 2) * (kH / 2);
  al.da.levelRects[0] = kel_com_Rect{-1, -1, -1, -1};
  EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_estimateTransform(&al.da, &got));
  EXPECT_EQ(-1, al.da.levelRects[0].x1);
  EXPECT_EQ(kW / 2, al.da.levelRects[1].x1);
  EXPECT_LT(CornerError(got, kTruth), 1.0);
  EXPECT_EQ(2, al.da.runCount);

  al.da.maxLevelArea = kW * kH;
  EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_estimateTransform(&al.da, &got));
  EXPECT_LT(CornerError(got, kTruth), 0.3);
  EXPECT_EQ(3, al.da.runCount);
}

TEST(DenseGlobal, PrintHelpers) {
  testing::internal::CaptureStdout();
  const kel_com_Rect r = {1, 2, 3, 4};
  kel_vc_DenseAlign_printRect(&r);
  // Scaled by 1 / sqrt(3^2 + 4^2 + 12^2) = 1 / 13.
  const kel_vc_Transform t = {{3, -1.3, 6.5, 0, 4, 26, 0, 0, 12}, {0, 0, 0}};
  kel_vc_DenseAlign_printTransform(&t);
  fflush(stdout);
  EXPECT_EQ("1 2 3 4 \n0.2308 -0.1000 0.5000\n0.0000 0.3077 2.0000\n0.0000 0.0000 0.9231\n",
            testing::internal::GetCapturedStdout());
}

TEST(DenseGlobal, CellsWithoutWeightAddNothing) {
  // Cells under the mask's empty half get error 255; a weight table without
  // weight for large errors leaves whole regions of records without weight. They must add
  // nothing, so that the other half still refines the transform; with no
  // weight anywhere the transform stays as it came, not not-a-number.
  Frames f(60, 96, 96);
  Img &ref = f.ref, &mov = f.mov;
  Img mask(96, 96, KEL_COM_PF_UINT8);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) mask.at(x, y) = x < 48 ? 0 : 255;
  Aligner al(2, nullptr, nullptr, 96, 96);
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setFirstImage(&al.da, &ref));
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_setSecondImage(&al.da, &mov));
  al.da.levelRects[0] = kel_com_Rect{0, 0, 96, 96};
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_flowLevel(&al.da, nullptr, 0));
  const cv::Matx33d off = cv::Matx33d(1, 0, 0.6, 0, 1, -0.5, 0, 0, 1) * kTruth;
  const auto start = [&] {
    kel_vc_Transform t = {};
    for (int k = 0; k < 9; ++k) t.m[k] = off.val[k];
    return t;
  };
  // B: the moving level resampled through the estimate so far.
  const kel_com_Image& lv = al.da.sets[1].levels[0];
  const cv::Mat level(96, 96, CV_8U, lv.plane[0], lv.stride[0]);
  cv::Mat warped;
  cv::warpPerspective(level, warped, cv::Mat(off), level.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_REFLECT);
  Img B(96, 96, KEL_COM_PF_UINT8);
  dtest::CopyIn(B, warped);
  float weights[256];
  for (int i = 0; i < 256; ++i) weights[i] = static_cast<float>(std::exp(-i * i / 512.0) * 1024.0 + 1.0);
  for (int i = 128; i < 256; ++i) weights[i] = 0.0f;  // the blur leaves 254 here and there
  kel_vc_Transform t = start();
  ASSERT_EQ(KEL_COM_OK, kel_vc_DenseAlign_solveLevel(&al.da, &t, &al.da.sets[0].levels[0], &B, &mask, weights, 0));
  for (double v : t.m) ASSERT_TRUE(std::isfinite(v));
  // Judged where the cells had weight: the right half.
  EXPECT_LT(CornerError(t, kTruth, 96, 96, 48), 0.85 * CornerError(start(), kTruth, 96, 96, 48));

  const float zeros[256] = {};
  t = start();
  EXPECT_EQ(KEL_COM_OK, kel_vc_DenseAlign_solveLevel(&al.da, &t, &al.da.sets[0].levels[0], &B, nullptr, zeros, 0));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(start().m[k], t.m[k]) << k;
}

TEST(DenseGlobal, RefusedInputs) {
  Aligner al(2);
  kel_vc_Transform t;
  Img ref(kW, kH, KEL_COM_PF_UINT8);
  rtest::FillSmoothAll(ref);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_estimateTransformImages(&al.da, nullptr, &ref, &ref));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_estimateTransformImages(&al.da, &t, &ref, nullptr));
  al.da.solverType = 6;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_estimateTransformImages(&al.da, &t, &ref, &ref));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_alignAll(&al.da));
  al.da.solverType = 2;
  // Eleven sets would run past the ten the aligner holds.
  al.da.setCount = 11;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_alignAll(&al.da));
  const float w[256] = {};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_DenseAlign_refineFlowAlt(&al.da, al.da.imageTransforms, 1, w, 0));
  // Sets that were never built.
  al.da.setCount = 2;
  al.da.maxLevelArea = kW * kH;
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_DenseAlign_estimateTransform(&al.da, &t));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_DenseAlign_alignAll(&al.da));
  kel_vc_DenseAlign unconfigured;
  kel_vc_DenseAlign_init(&unconfigured, rtest::Ctx());
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_vc_DenseAlign_estimateTransform(&unconfigured, &t));
  kel_vc_DenseAlign_destroy(&unconfigured);
}

TEST(DenseGlobal, OutOfMemoryAtEveryAllocation) {
  // Each allocation of a run made to fail in turn: the run reports
  // 0x80000004 and leaves the caller's transform alone.
  Frames f(70, 64, 48);
  for (int n = 1;; ++n) {
    Aligner al(2, nullptr, nullptr, 64, 48);
    kel_vc_Transform t = dtest::Translation(5, 5);
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st = kel_vc_DenseAlign_estimateTransformImages(&al.da, &t, &f.ref, &f.mov);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) {
      EXPECT_GT(n, 10);
      break;
    }
    ASSERT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "allocation " << n;
    EXPECT_EQ(5.0, t.m[2]) << n;
  }
}

}  // namespace
