// A 3x3 filter family against an OpenCV reference with a replicated border:
// 8-bit, RGB888, 16-bit and float planes, odd sizes, in place and out of
// place, every byte of every row compared.
#ifndef KEL_TESTS_COMMON_FILTER_FILTER3X3_OPENCV_H
#define KEL_TESTS_COMMON_FILTER_FILTER3X3_OPENCV_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <opencv2/core.hpp>

#include <random>

#include "common/base/mem.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/max3x3_testing.h"

namespace kel_filter_test {

typedef kel_com_Status (*Filter3x3Fn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
typedef void (*OpenCvFilterFn)(const cv::Mat& in, cv::Mat* out);

inline void expectMatchesOpenCv(Filter3x3Fn filter, OpenCvFilterFn reference) {
  struct Case {
    const char* name;
    int format;
    int cvType;
    int bytesPerPixel;
  };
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
  std::mt19937 rng(42);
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
      reference(in, &want);
      const int rowBytes = size.width * c.bytesPerPixel;
      for (bool inPlace : {false, true}) {
        kel_max_test::TestImage src(size.width, size.height, c.format, rowBytes, 3),
            dst(size.width, size.height, c.format, rowBytes, 0);
        for (int r = 0; r < size.height; ++r) memcpy(src.row(r), in.ptr(r), rowBytes);
        kel_max_test::TestImage& out = inPlace ? src : dst;
        ASSERT_EQ(KEL_COM_OK, filter(&ops, &out.img, &src.img));
        int bad = 0;
        for (int r = 0; r < size.height; ++r) bad += memcmp(out.row(r), want.ptr(r), rowBytes) != 0;
        EXPECT_EQ(0, bad) << c.name << " " << size.width << "x" << size.height << (inPlace ? " in place" : "");
      }
    }
}

}  // namespace kel_filter_test

#endif  // KEL_TESTS_COMMON_FILTER_FILTER3X3_OPENCV_H
