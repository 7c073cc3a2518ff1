// The separable maximum and minimum filters against OpenCV's dilate and erode
// with a square kernel and a replicated border: 8-bit and float planes of odd
// sizes, on the calling thread and in bands, in place and out of place.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "common/base/mem.h"
#include "common/filter/separable_rank.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/max3x3_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_max_test::TestImage;

struct Filter {
  const char* name;
  kel_com_Status (*ours)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);
  void (*theirs)(cv::InputArray, cv::OutputArray, cv::InputArray, cv::Point, int, int, const cv::Scalar&);
  int size;
};

TEST(SeparableRankOpenCv, MatchesDilateAndErodeWithReplicatedBorder) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  kel_test::Pool pool(&ctx, 3, 8);
  const Filter filters[] = {{"max3x3", kel_com_ImageOps_max3x3Separable, cv::dilate, 3},
                            {"min3x3", kel_com_ImageOps_min3x3Separable, cv::erode, 3},
                            {"max5x5", kel_com_ImageOps_max5x5Separable, cv::dilate, 5}};
  std::mt19937 rng(11);
  for (const Filter& f : filters)
    for (int type : {CV_8UC1, CV_32FC1})
      for (cv::Size size : {cv::Size(3, 2), cv::Size(41, 1), cv::Size(1, 13), cv::Size(131, 67)})
        for (kel_com_ThreadPool* p : {static_cast<kel_com_ThreadPool*>(nullptr), &pool.p}) {
          kel_com_ImageOps_setThreadPool(&ops, p);
          cv::Mat in(size, type);
          if (type == CV_32FC1)
            cv::randu(in, cv::Scalar::all(-1000.0), cv::Scalar::all(1000.0));
          else
            cv::randu(in, cv::Scalar::all(0), cv::Scalar::all(256));
          cv::Mat want;
          const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(f.size, f.size));
          f.theirs(in, want, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE, cv::morphologyDefaultBorderValue());
          const int format = type == CV_32FC1 ? KEL_COM_PF_FLOAT : KEL_COM_PF_UINT8;
          const int rowBytes = static_cast<int>(in.elemSize()) * size.width;
          for (bool inPlace : {false, true}) {
            TestImage src(size.width, size.height, format, rowBytes, 0), dst(size.width, size.height, format, rowBytes, 0);
            for (int r = 0; r < size.height; ++r) memcpy(src.row(r), in.ptr(r), rowBytes);
            TestImage& out = inPlace ? src : dst;
            ASSERT_EQ(KEL_COM_OK, f.ours(&ops, &out.img, &src.img));
            int bad = 0;
            for (int r = 0; r < size.height; ++r) bad += memcmp(out.row(r), want.ptr(r), rowBytes) != 0;
            EXPECT_EQ(0, bad) << f.name << " " << size.width << "x" << size.height << (p ? " banded" : "")
                              << (inPlace ? " in place" : "");
          }
        }
}

}  // namespace
