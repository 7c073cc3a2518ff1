// The 3x3 maximum and minimum filters against OpenCV's dilate and erode with a
// 3x3 rectangle and a replicated border, which take the maximum and minimum
// over the same clipped window: 8-bit, RGB888, 16-bit and float planes, odd
// sizes, in place and out of place.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "common/filter/max3x3.h"
#include "common/filter/min3x3.h"
#include "tests/common/filter/filter3x3_opencv.h"

namespace {

TEST(Rank3x3OpenCv, MatchesDilateWithReplicatedBorder) {
  kel_filter_test::expectMatchesOpenCv(kel_com_ImageOps_max3x3, [](const cv::Mat& in, cv::Mat* out) {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::dilate(in, *out, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  });
}

TEST(Rank3x3OpenCv, MatchesErodeWithReplicatedBorder) {
  kel_filter_test::expectMatchesOpenCv(kel_com_ImageOps_min3x3, [](const cv::Mat& in, cv::Mat* out) {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::erode(in, *out, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  });
}

}  // namespace
