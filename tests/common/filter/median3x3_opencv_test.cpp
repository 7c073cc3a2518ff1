// The 3x3 median filter against OpenCV's medianBlur with ksize 3, which takes
// the median of each channel's 3x3 window with the border replicated: 8-bit,
// RGB888, 16-bit and float planes, odd sizes, in place and out of place.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "common/filter/median3x3.h"
#include "tests/common/filter/filter3x3_opencv.h"

namespace {

TEST(Median3x3OpenCv, MatchesMedianBlur) {
  kel_filter_test::expectMatchesOpenCv(kel_com_ImageOps_median3x3,
                                       [](const cv::Mat& in, cv::Mat* out) { cv::medianBlur(in, *out, 3); });
}

}  // namespace
