// The 3x3 Laplacian against OpenCV's filter2D with the 8-neighbour kernel and
// a replicated border (exact on integer-valued float samples; magnitudes
// clamped for 8 bits), the worked single-pixel cases, luma of 4:2:0 with its
// chroma untouched, and in place against out of place.
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/filter/laplacian3x3.h"
#include "tests/common/filter/box_testing.h"

namespace {

using kel_box_test::fillRandom;
using kel_box_test::Img;
using kel_box_test::Ops;

// What the filter must store, from OpenCV's signed Laplacian of the plane.
cv::Mat expected(const cv::Mat& plane, int cvType) {
  cv::Mat f, l;
  plane.convertTo(f, CV_32F);
  const cv::Mat k = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 8, -1, -1, -1, -1);
  cv::filter2D(f, l, CV_32F, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  if (cvType == CV_32F) return l;
  cv::Mat out;
  cv::Mat(cv::abs(l)).convertTo(out, cvType);  // saturating, as the 8-bit magnitude is clamped
  return out;
}

TEST(Laplacian3x3, MatchesOpenCvInPlaceAndOut) {
  Ops o(false);
  struct Case {
    int format, cvType, w, h;
  } cases[] = {{KEL_COM_PF_UINT8, CV_8U, 37, 21},  {KEL_COM_PF_UINT8, CV_8U, 1, 1},
               {KEL_COM_PF_UINT8, CV_8U, 19, 1},   {KEL_COM_PF_UINT16, CV_16U, 23, 17},
               {KEL_COM_PF_FLOAT, CV_32F, 29, 13}, {KEL_COM_PF_FLOAT, CV_32F, 1, 9}};
  for (const Case& c : cases) {
    Img src(&o.ctx, c.w, c.h, c.format), dst(&o.ctx, c.w, c.h, c.format), inplace(&o.ctx, c.w, c.h, c.format);
    fillRandom(&src.i, c.w * 100 + c.h);
    if (c.format == KEL_COM_PF_UINT16)  // magnitudes stay below 65536
      for (int k = 0; k < c.w * c.h; ++k) reinterpret_cast<uint16_t*>(src.i.plane[0])[k] &= 0x1FFF;
    if (c.format == KEL_COM_PF_FLOAT)
      for (int k = 0; k < c.w * c.h; ++k)
        reinterpret_cast<float*>(src.i.plane[0])[k] = static_cast<float>(src.i.plane[0][4 * k] % 200) - 100.f;
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_laplacian3x3(&o.ops, &dst.i, &src.i));
    const cv::Mat in(c.h, c.w, c.cvType, src.i.plane[0], src.i.stride[0]);
    const cv::Mat got(c.h, c.w, c.cvType, dst.i.plane[0], dst.i.stride[0]);
    EXPECT_EQ(0, cv::norm(expected(in, c.cvType), got, cv::NORM_INF)) << c.format << " " << c.w << "x" << c.h;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&inplace.i, &src.i));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_laplacian3x3(&o.ops, &inplace.i, &inplace.i));
    EXPECT_EQ(dst.bytes(), inplace.bytes());
  }
}

TEST(Laplacian3x3, SinglePixelOnBlack) {
  Ops o(false);
  struct Case {
    int format;
    float v, centre, neighbour;
  } cases[] = {{KEL_COM_PF_UINT8, 255, 255, 255},
               {KEL_COM_PF_UINT8, 10, 80, 10},
               {KEL_COM_PF_UINT16, 10, 80, 10},
               {KEL_COM_PF_FLOAT, 10, 80, -10}};
  for (const Case& c : cases) {
    Img img(&o.ctx, 5, 5, c.format);
    memset(img.i.plane[0], 0, img.bytes().size());
    const int bytes = img.i.stride[0] / 5;
    auto put = [&](int x, int y, float v) {
      uint8_t* p = img.i.plane[0] + y * img.i.stride[0] + x * bytes;
      if (bytes == 1) *p = static_cast<uint8_t>(v);
      if (bytes == 2) *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
      if (bytes == 4) *reinterpret_cast<float*>(p) = v;
    };
    auto get = [&](int x, int y) -> float {
      const uint8_t* p = img.i.plane[0] + y * img.i.stride[0] + x * bytes;
      return bytes == 1 ? *p : bytes == 2 ? *reinterpret_cast<const uint16_t*>(p) : *reinterpret_cast<const float*>(p);
    };
    put(2, 2, c.v);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_laplacian3x3(&o.ops, &img.i, &img.i));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
        const float want = x == 2 && y == 2 ? c.centre : near ? c.neighbour : 0.f;
        EXPECT_EQ(want, get(x, y)) << c.format << " at " << x << "," << y;
      }
  }
}

TEST(Laplacian3x3, LumaOfSemiPlanarAndChromaUntouched) {
  Ops o(false);
  for (int f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    const int W = 16, H = 10;
    Img src(&o.ctx, W, H, f), dst(&o.ctx, W, H, f), luma(&o.ctx, W, H, KEL_COM_PF_UINT8);
    fillRandom(&src.i, 3);
    fillRandom(&dst.i, 4);
    const std::vector<uint8_t> before = dst.bytes();
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_laplacian3x3(&o.ops, &dst.i, &src.i));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_laplacian3x3(&o.ops, &luma.i, &src.i));
    const std::vector<uint8_t> after = dst.bytes(), l = luma.bytes();
    EXPECT_TRUE(std::equal(l.begin(), l.end(), after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + W * H, before.end(), after.begin() + W * H));
    EXPECT_EQ(0, cv::norm(expected(cv::Mat(H, W, CV_8U, src.i.plane[0]), CV_8U), cv::Mat(H, W, CV_8U, luma.i.plane[0]),
                          cv::NORM_INF));
  }
}

TEST(Laplacian3x3, RefusesOtherPairs) {
  Ops o(false);
  Img rgb(&o.ctx, 4, 4, KEL_COM_PF_RGB888), i32(&o.ctx, 4, 4, KEL_COM_PF_INT32), u8(&o.ctx, 4, 4, KEL_COM_PF_UINT8),
      small(&o.ctx, 3, 4, KEL_COM_PF_UINT8), planar(&o.ctx, 4, 4, KEL_COM_PF_YUV420_PLANAR);
  const kel_com_Status bad = KEL_COM_ERROR_BAD_ARGUMENT;
  EXPECT_EQ(bad, kel_com_ImageOps_laplacian3x3(&o.ops, &rgb.i, &rgb.i));
  EXPECT_EQ(bad, kel_com_ImageOps_laplacian3x3(&o.ops, &i32.i, &i32.i));
  EXPECT_EQ(bad, kel_com_ImageOps_laplacian3x3(&o.ops, &u8.i, &planar.i));
  EXPECT_EQ(bad, kel_com_ImageOps_laplacian3x3(&o.ops, &small.i, &u8.i));
  EXPECT_EQ(bad, kel_com_ImageOps_laplacian3x3(&o.ops, nullptr, &u8.i));
}

}  // namespace
