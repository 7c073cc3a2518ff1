// The guided filter's alternative strategies: their status cases, the square
// windows against OpenCV's ximgproc guided filter, the two-stage split equal
// to the two-pass filter byte for byte, constants kept by every strategy, and
// the same bytes with no scheduler and with several workers.
// kel-test-labels: threads
// kel-test-libs: kel_opencv_ximgproc
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>
#include <random>
#include <vector>

#include "common/filter/guided_filter.h"
#include "tests/common/filter/box_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_box_test::Img;

constexpr int kU8 = KEL_COM_PF_UINT8;

struct Filter {
  Filter(kel_com_MemCtx* ctx, kel_com_TaskScheduler* sched = nullptr) {
    kel_com_GuidedFilter_init(&g, ctx);
    kel_com_GuidedFilter_setScheduler(&g, sched);
  }
  ~Filter() { kel_com_GuidedFilter_destroy(&g); }
  kel_com_Status configure(int w, int h, int shift) {
    kel_com_GuidedFilterConfig c;
    kel_com_GuidedFilterConfig_init(&c);
    c.shift = static_cast<uint8_t>(shift);
    return kel_com_GuidedFilter_configure(&g, w, h, kU8, &c);
  }
  kel_com_GuidedFilter g;
};

// Smooth ramps, a bright block and noise.
void scene(kel_com_Image* img, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 7.0);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      double v = 50 + 0.8 * x + 0.3 * y + noise(gen);
      if (x > img->width / 2 && y > img->height / 3) v += 70;
      img->plane[0][y * img->stride[0] + x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v))));
    }
}

class GuidedStrategies : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  kel_com_MemCtx ctx_;
};

TEST_F(GuidedStrategies, statusCases) {
  Img src(&ctx_, 64, 48, kU8), dst(&ctx_, 64, 48, kU8), fl(&ctx_, 64, 48, KEL_COM_PF_FLOAT);
  scene(&src.i, 1);
  {
    // The radius is tested before the class: an unconfigured object refuses
    // radius 102 as a bad argument, radius 41 as a class mismatch.
    Filter f(&ctx_);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_GuidedFilter_applyBox(&f.g, &dst.i, &src.i, 102, 10.0f));
    const kel_com_Rect all = {0, 0, 64, 48};
    f.g.region = all;  // a region without a configuration
    EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_GuidedFilter_applyBox(&f.g, &dst.i, &src.i, 41, 10.0f));
  }
  Filter f(&ctx_);
  ASSERT_EQ(KEL_COM_OK, f.configure(64, 48, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_GuidedFilter_applyPrefiltered(&f.g, &fl.i, &src.i, 21, 10.0f, 10.0f))
      << "classes first";
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_GuidedFilter_applyPrefiltered(&f.g, &dst.i, &src.i, 21, 10.0f, 10.0f))
      << "shift 0 has no block sums to smooth";
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_GuidedFilter_applyTwoPass(&f.g, &dst.i, &src.i, 21, 10.0f, -1.0f))
      << "a negative second eps";
  kel_com_Image_fillUint8(&dst.i, 9);
  EXPECT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyTwoPass(&f.g, &dst.i, &src.i, 21, 10.0f, 0.0f));
  EXPECT_EQ(src.bytes(), dst.bytes()) << "eps2 = 0 copies the region, whatever eps1";
  kel_com_Image_fillUint8(&dst.i, 9);
  EXPECT_EQ(KEL_COM_OK, kel_com_GuidedFilter_filterReducedGuide(&f.g, &dst.i, &src.i, 21, 10.0f));
  EXPECT_EQ(std::vector<uint8_t>(64 * 48, 9), dst.bytes()) << "filterReducedGuide writes no destination";
  kel_com_GuidedFilterCore* core = &f.g.core;
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_com_GuidedFilterCore_computeBlockCoefficients(core, &f.g.reducedAView, &f.g.reducedBView,
                                                              &f.g.reducedGuideView, &f.g.reducedSquareView, 10.0f));
}

TEST_F(GuidedStrategies, squareWindowsFollowOpenCvGuidedFilter) {
  // At shift 0 the square-window strategy is the classic guided filter with a
  // (rr x rr) box, rr = radius | 1: within 2 levels of ximgproc's float filter
  // (eps in squared 8-bit levels) wherever no window reaches a border. The
  // gains are rounded to Q7 twice (per window, then their box mean) and most
  // are divided by the 8-bit reciprocal estimate, so a bright pixel may
  // stray a little further: at most 2.5, and beyond 2 one in a thousand.
  cv::setNumThreads(0);  // OpenCV's own worker threads are no part of what is tested
  const int w = 96, h = 64;
  Img src(&ctx_, w, h, kU8), dst(&ctx_, w, h, kU8);
  scene(&src.i, 2);
  cv::Mat in(h, w, CV_8UC1, src.i.plane[0], src.i.stride[0]), inF, ref;
  in.convertTo(inF, CV_32F);
  for (int radius : {4, 8, 13}) {
    for (float eps : {25.0f, 400.0f}) {
      Filter f(&ctx_);
      ASSERT_EQ(KEL_COM_OK, f.configure(w, h, 0));
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyBox(&f.g, &dst.i, &src.i, radius, eps));
      const int r = (radius | 1) >> 1;
      cv::ximgproc::guidedFilter(inF, inF, ref, r, eps);
      double worst = 0, sum = 0;
      int n = 0, beyond = 0;
      for (int y = 2 * r + 1; y < h - 2 * r - 1; ++y)
        for (int x = 2 * r + 1; x < w - 2 * r - 1; ++x) {
          const double d = std::fabs(static_cast<double>(ref.at<float>(y, x)) - dst.i.plane[0][y * dst.i.stride[0] + x]);
          beyond += d > 2.0;
          worst = std::max(worst, d);
          sum += d;
          ++n;
        }
      EXPECT_LE(worst, 2.5) << "radius " << radius << " eps " << eps;
      EXPECT_LE(beyond, n / 1000) << "radius " << radius << " eps " << eps;
      EXPECT_LT(sum / n, 0.5) << "radius " << radius << " eps " << eps;
    }
  }
}

TEST_F(GuidedStrategies, twoStagesEqualTwoPassesAndWorkersAgree) {
  const int w = 90, h = 70;
  Img src(&ctx_, w, h, kU8);
  scene(&src.i, 3);
  kel_test::Scheduler s3(&ctx_, 3);
  for (int shift : {0, 2}) {
    std::vector<uint8_t> twoPass[2], staged, box[2], pre[2];
    int k = 0;
    for (kel_com_TaskScheduler* sched : {static_cast<kel_com_TaskScheduler*>(nullptr), s3.s.get()}) {
      Filter f(&ctx_, sched);
      ASSERT_EQ(KEL_COM_OK, f.configure(w, h, shift));
      Img dst(&ctx_, w, h, kU8);
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyTwoPass(&f.g, &dst.i, &src.i, 41, 30.0f, 60.0f));
      twoPass[k] = dst.bytes();
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyBox(&f.g, &dst.i, &src.i, 21, 30.0f));
      box[k] = dst.bytes();
      if (shift != 0) {
        ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyPrefiltered(&f.g, &dst.i, &src.i, 41, 30.0f, 60.0f));
        pre[k] = dst.bytes();
      }
      if (sched == nullptr) {
        kel_com_Image_fillUint8(&dst.i, 1);
        ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_filterReducedGuide(&f.g, &dst.i, &src.i, 41, 30.0f));
        ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyFromReducedGuide(&f.g, &dst.i, &src.i, 41, 60.0f));
        staged = dst.bytes();
      }
      ++k;
    }
    EXPECT_EQ(twoPass[0], staged) << "shift " << shift;
    EXPECT_EQ(twoPass[0], twoPass[1]) << "shift " << shift;
    EXPECT_EQ(box[0], box[1]) << "shift " << shift;
    EXPECT_EQ(pre[0], pre[1]) << "shift " << shift;
    EXPECT_NE(src.bytes(), twoPass[0]);
  }
}

TEST_F(GuidedStrategies, everyStrategyKeepsAConstant) {
  const int w = 64, h = 48;
  for (int shift : {0, 1, 2}) {
    Img img(&ctx_, w, h, kU8), dst(&ctx_, w, h, kU8);
    kel_com_Image_fillUint8(&img.i, 201);
    Filter f(&ctx_);
    ASSERT_EQ(KEL_COM_OK, f.configure(w, h, shift));
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyBox(&f.g, &dst.i, &img.i, 21, 30.0f));
    EXPECT_EQ(img.bytes(), dst.bytes()) << "box, shift " << shift;
    kel_com_Image_fillUint8(&dst.i, 0);
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyTwoPass(&f.g, &dst.i, &img.i, 41, 30.0f, 50.0f));
    EXPECT_EQ(img.bytes(), dst.bytes()) << "two passes, shift " << shift;
    if (shift != 0) {
      kel_com_Image_fillUint8(&dst.i, 0);
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_applyPrefiltered(&f.g, &dst.i, &img.i, 41, 30.0f, 50.0f));
      EXPECT_EQ(img.bytes(), dst.bytes()) << "pre-smoothed squares, shift " << shift;
    }
  }
}

}  // namespace
