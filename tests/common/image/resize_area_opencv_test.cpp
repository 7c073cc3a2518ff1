// Area-average reduction of UINT8 images against OpenCV's INTER_AREA at whole
// ratios 2 to 5: within one level everywhere.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/image/resize_area.h"
#include "primitives_testing.h"

namespace {

using kel_prim_test::TestImage;

TEST(ResizeAreaOpenCv, WholeRatiosWithinOneLevel) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, &ctx);
  for (int ratio = 2; ratio <= 5; ++ratio)
    for (int dw : {7, 16, 33}) {
      const int dh = 9, sw = dw * ratio, sh = dh * ratio;
      TestImage src(sw, sh, 1, 3), dst(dw, dh, 1, 1);
      src.randomize(static_cast<uint32_t>(ratio * 100 + dw));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_resizeArea(&ops, dst.get(), src.get()));
      cv::Mat in(sh, sw, CV_8UC1, src.row(0, 0), static_cast<size_t>(src->stride[0]));
      cv::Mat want;
      cv::resize(in, want, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
      int worst = 0;
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) worst = std::max(worst, std::abs(want.at<uint8_t>(y, x) - dst.row(0, y)[x]));
      EXPECT_LE(worst, 1) << "ratio " << ratio << " width " << dw;
    }
}

}  // namespace
