// The 3x3 maximum and minimum filters against OpenCV's dilate and erode with a
// 3x3 rectangle and a replicated border, which take the maximum and minimum
// over the same clipped window: 8-bit, RGB888, 16-bit and float planes, odd
// sizes, in place and out of place.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "common/base/mem.h"
#include "common/filter/max3x3.h"
#include "common/filter/min3x3.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/max3x3_testing.h"

namespace {

using kel_max_test::TestImage;

struct Case {
  const char* name;
  int format;
  int cvType;
  int bytesPerPixel;
};

struct Filter {
  const char* name;
  kel_com_Status (*ours)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
  void (*theirs)(cv::InputArray, cv::OutputArray, cv::InputArray, cv::Point, int, int, const cv::Scalar&);
};

TEST(Rank3x3OpenCv, MatchesDilateAndErodeWithReplicatedBorder) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  const Case cases[] = {
      {"UINT8", KEL_COM_PF_UINT8, CV_8UC1, 1},
      {"RGB888", KEL_COM_PF_RGB888, CV_8UC3, 3},
      {"UINT16", KEL_COM_PF_UINT16, CV_16UC1, 2},
      {"FLOAT", KEL_COM_PF_FLOAT, CV_32FC1, 4},
  };
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  std::mt19937 rng(42);
  const Filter filters[] = {{"max", kel_com_ImageOps_max3x3, cv::dilate}, {"min", kel_com_ImageOps_min3x3, cv::erode}};
  for (const Filter& f : filters)
    for (const Case& c : cases)
      for (cv::Size size : {cv::Size(2, 2), cv::Size(37, 1), cv::Size(1, 9), cv::Size(131, 67)}) {
        cv::Mat in(size, c.cvType);
        if (c.cvType == CV_32FC1) {
          // Whole numbers of both signs, no zero: the order of comparisons
          // cannot show.
          std::uniform_int_distribution<int> d(1, 5000), sign(0, 1);
          for (int r = 0; r < in.rows; ++r)
            for (int x = 0; x < in.cols; ++x) in.at<float>(r, x) = static_cast<float>(sign(rng) ? d(rng) : -d(rng));
        } else {
          cv::randu(in, cv::Scalar::all(0), cv::Scalar::all(c.cvType == CV_16UC1 ? 65536 : 256));
        }
        cv::Mat want;
        f.theirs(in, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE, cv::morphologyDefaultBorderValue());
        const int rowBytes = size.width * c.bytesPerPixel;
        for (bool inPlace : {false, true}) {
          TestImage src(size.width, size.height, c.format, rowBytes, 3), dst(size.width, size.height, c.format, rowBytes, 0);
          for (int r = 0; r < size.height; ++r) memcpy(src.row(r), in.ptr(r), rowBytes);
          TestImage& out = inPlace ? src : dst;
          ASSERT_EQ(KEL_COM_OK, f.ours(&ops, &out.img, &src.img));
          int bad = 0;
          for (int r = 0; r < size.height; ++r) bad += memcmp(out.row(r), want.ptr(r), rowBytes) != 0;
          EXPECT_EQ(0, bad) << f.name << " " << c.name << " " << size.width << "x" << size.height << (inPlace ? " in place" : "");
        }
      }
}

}  // namespace
