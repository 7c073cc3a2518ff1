// 3x3 sharpening: the worked neighbourhoods, a fixed-point reference whose 3x3
// sums come from OpenCV's unnormalised boxFilter with a replicated border, and
// the same bytes for one band, a few bands, more bands than rows and in place.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/filter/sharpen3x3.h"
#include "tests/common/filter/box_testing.h"

namespace {

using kel_box_test::fillRandom;
using kel_box_test::Img;
using kel_box_test::Ops;

constexpr int kU8 = KEL_COM_PF_UINT8;

std::vector<uint8_t> reference(const kel_com_Image& src, int strength) {
  const int w = src.width, h = src.height;
  cv::Mat in(h, w, CV_8U, src.plane[0], src.stride[0]), sums;
  cv::boxFilter(in, sums, CV_32S, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int64_t c = in.at<uint8_t>(y, x), s = sums.at<int32_t>(y, x);
      const int64_t d = (32 * strength * (9 * c - s) + 16384) >> 15;
      out[y * w + x] = static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(((9 * c + d) * 3640 + 16384) >> 15, 0), 255));
    }
  return out;
}

TEST(Sharpen3x3, WorkedNeighbourhoods) {
  Ops o(false);
  Img img(&o.ctx, 5, 5, kU8), dst(&o.ctx, 5, 5, kU8);
  struct Case {
    int strength, background, centre, wantCentre;
  } cases[] = {{1024, 90, 100, 109},
               {512, 90, 100, 104},
               {2048, 90, 100, 118},
               {1024, 0, 255, 255},
               {0, 0, 255, 255}};
  for (const Case& c : cases) {
    memset(img.i.plane[0], c.background, 25);
    img.i.plane[0][2 * 5 + 2] = static_cast<uint8_t>(c.centre);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_sharpen3x3(&o.ops, &dst.i, &img.i, c.strength));
    EXPECT_EQ(c.wantCentre, dst.i.plane[0][12]) << c.strength;
    if (c.background == 0) {
      EXPECT_EQ(0, dst.i.plane[0][6]) << c.strength;  // clamped at black
    }
  }
  // Any strength leaves a flat image as it was, borders included.
  for (int v : {0, 1, 128, 254, 255})
    for (int strength : {-32768, -1024, 0, 700, 32767}) {
      memset(img.i.plane[0], v, 25);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_sharpen3x3(&o.ops, &img.i, &img.i, strength));
      EXPECT_EQ(std::vector<uint8_t>(25, static_cast<uint8_t>(v)), img.bytes()) << v << " " << strength;
    }
}

TEST(Sharpen3x3, MatchesReferenceForEveryBandingAndInPlace) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Pool two(&ctx, 2, 2), many(&ctx, 3, 64);
  for (kel_com_ThreadPool* pool : {static_cast<kel_com_ThreadPool*>(nullptr), &two.p, &many.p}) {
    kel_com_ImageOps ops;
    kel_com_ImageOps_init(&ops, &ctx);
    kel_com_ImageOps_setThreadPool(&ops, pool);
    for (int h : {1, 2, 7, 41})
      for (int strength : {1024, -700, 32767}) {
        const int w = h == 1 ? 1 : 33;
        Img src(&ctx, w, h, kU8), dst(&ctx, w, h, kU8), inplace(&ctx, w, h, kU8);
        fillRandom(&src.i, h * 7 + strength);
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_sharpen3x3(&ops, &dst.i, &src.i, strength));
        EXPECT_EQ(reference(src.i, strength), dst.bytes()) << h << " " << strength;
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&inplace.i, &src.i));
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_sharpen3x3(&ops, &inplace.i, &inplace.i, strength));
        EXPECT_EQ(dst.bytes(), inplace.bytes()) << h << " " << strength;
      }
    kel_com_ImageOps_destroy(&ops);
  }
}

TEST(Sharpen3x3, LumaOfYuvAndRefusals) {
  Ops o(true);
  const int W = 18, H = 12;
  for (int f : {KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Img src(&o.ctx, W, H, f), dst(&o.ctx, W, H, f);
    fillRandom(&src.i, 11);
    fillRandom(&dst.i, 12);
    const std::vector<uint8_t> before = dst.bytes();
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_sharpen3x3(&o.ops, &dst.i, &src.i, 1500));
    const std::vector<uint8_t> after = dst.bytes(), want = reference(src.i, 1500);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), after.begin())) << f;
    EXPECT_TRUE(std::equal(before.begin() + W * H, before.end(), after.begin() + W * H)) << f;
    if (f != KEL_COM_PF_YUV420_PLANAR) {
      Img luma(&o.ctx, W, H, kU8);
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_sharpen3x3(&o.ops, &luma.i, &src.i, 1500));
      EXPECT_EQ(want, luma.bytes());
    }
  }
  Img planar(&o.ctx, W, H, KEL_COM_PF_YUV420_PLANAR), semi(&o.ctx, W, H, KEL_COM_PF_YUV420_SEMIPLANAR),
      u16(&o.ctx, W, H, KEL_COM_PF_UINT16), small(&o.ctx, W - 1, H, kU8), u8(&o.ctx, W, H, kU8);
  memset(planar.i.plane[0], 7, W * H);
  const kel_com_Status bad = KEL_COM_ERROR_BAD_ARGUMENT;
  EXPECT_EQ(bad, kel_com_ImageOps_sharpen3x3(&o.ops, &planar.i, &semi.i, 1024));
  EXPECT_EQ(bad, kel_com_ImageOps_sharpen3x3(&o.ops, &u16.i, &u16.i, 1024));
  EXPECT_EQ(bad, kel_com_ImageOps_sharpen3x3(&o.ops, &small.i, &u8.i, 1024));
  EXPECT_EQ(bad, kel_com_ImageOps_sharpen3x3(&o.ops, &u8.i, &u8.i, 40000));
  EXPECT_EQ(std::vector<uint8_t>(W * H, 7), std::vector<uint8_t>(planar.i.plane[0], planar.i.plane[0] + W * H));
}

}  // namespace
