// Box sums against OpenCV's unnormalised boxFilter with a replicated border
// (FLOAT on integer-valued samples, where every order of additions is exact,
// and RGB888 widened to 16 bits), against an exact clamped-window reference for
// INT32 and UINT16 (modulo 65536), and pool against no pool byte for byte.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "common/filter/box_sum.h"
#include "tests/common/filter/box_testing.h"

namespace {

using kel_box_test::fillRandom;
using kel_box_test::Img;
using kel_box_test::Ops;

constexpr int kF = KEL_COM_PF_FLOAT, kI = KEL_COM_PF_INT32, kU16 = KEL_COM_PF_UINT16,
              kRgb = KEL_COM_PF_RGB888, kRgb16 = KEL_COM_PF_RGB161616;

kel_com_Status run(kel_com_ImageOps* ops, kel_com_Image* d, const kel_com_Image* s, int wx, int wy, bool xy) {
  return xy ? kel_com_ImageOps_boxSumXY(ops, d, s, wx, wy) : kel_com_ImageOps_boxSum(ops, d, s, wx);
}

// Exact window sum with clamped indices, over 64-bit integers.
template <typename T>
int64_t refSum(const kel_com_Image& img, int x, int y, int rx, int ry) {
  int64_t t = 0;
  for (int dy = -ry; dy <= ry; ++dy)
    for (int dx = -rx; dx <= rx; ++dx) {
      const int yy = std::min(std::max(y + dy, 0), img.height - 1);
      const int xx = std::min(std::max(x + dx, 0), img.width - 1);
      T v;
      memcpy(&v, img.plane[0] + yy * img.stride[0] + xx * sizeof(T), sizeof(T));
      t += static_cast<int64_t>(v);
    }
  return t;
}

struct Win {
  int wx, wy;
  bool xy;
};

TEST(BoxSum, FloatMatchesOpenCvInPlaceAndOut) {
  for (bool pool : {false, true}) {
    Ops o(pool);
    for (const Win w : {Win{1, 1, false}, Win{2, 2, false}, Win{3, 3, false}, Win{7, 7, false},
                        Win{3, 9, true}, Win{8, 1, true}}) {
      const int W = 37, H = 29;
      // The source is a view with a wider row stride than its width.
      Img big(&o.ctx, W + 5, H, kF), src(&o.ctx), dst(&o.ctx, W, H, kF), inplace(&o.ctx, W, H, kF);
      std::mt19937 gen(w.wx * 31 + w.wy);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W + 5; ++x)
          reinterpret_cast<float*>(big.i.plane[0] + y * big.i.stride[0])[x] = static_cast<float>(gen() % 2001) - 1000.f;
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&src.i, &big.i, 2, 0, W, H));
      ASSERT_EQ(KEL_COM_OK, run(&o.ops, &dst.i, &src.i, w.wx, w.wy, w.xy));
      cv::Mat in(H, W, CV_32FC1, src.i.plane[0], src.i.stride[0]), expect;
      cv::boxFilter(in, expect, CV_32F, cv::Size(2 * (w.wx / 2) + 1, 2 * (w.wy / 2) + 1), cv::Point(-1, -1), false,
                    cv::BORDER_REPLICATE);
      cv::Mat got(H, W, CV_32FC1, dst.i.plane[0], dst.i.stride[0]);
      EXPECT_EQ(0, cv::norm(expect, got, cv::NORM_INF)) << w.wx << "x" << w.wy << " pool " << pool;
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&inplace.i, &src.i));
      ASSERT_EQ(KEL_COM_OK, run(&o.ops, &inplace.i, &inplace.i, w.wx, w.wy, w.xy));
      EXPECT_EQ(dst.bytes(), inplace.bytes());
    }
  }
}

TEST(BoxSum, Rgb888WidensTo16BitSums) {
  for (bool pool : {false, true}) {
    Ops o(pool);
    for (const Win w : {Win{1, 1, false}, Win{2, 2, false}, Win{5, 5, false}, Win{15, 15, false},
                        Win{25, 3, true}, Win{4, 25, true}}) {
      const int W = 41, H = 33;
      Img src(&o.ctx, W, H, kRgb), dst(&o.ctx, W, H, kRgb16);
      fillRandom(&src.i, 7 + w.wx);
      ASSERT_EQ(KEL_COM_OK, run(&o.ops, &dst.i, &src.i, w.wx, w.wy, w.xy));
      cv::Mat in(H, W, CV_8UC3, src.i.plane[0], src.i.stride[0]), expect, got;
      // The RGB path's radius is (window - 1) >> 1.
      cv::boxFilter(in, expect, CV_32S, cv::Size(2 * ((w.wx - 1) >> 1) + 1, 2 * ((w.wy - 1) >> 1) + 1),
                    cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
      cv::Mat(H, W, CV_16UC3, dst.i.plane[0], dst.i.stride[0]).convertTo(got, CV_32S);
      EXPECT_EQ(0, cv::norm(expect, got, cv::NORM_INF)) << w.wx << "x" << w.wy;
    }
  }
}

TEST(BoxSum, IntegerSumsAreExactOrModulo65536) {
  Ops o(true);
  const int W = 19, H = 23;
  for (const Win w : {Win{3, 3, false}, Win{6, 6, false}, Win{1, 11, true}, Win{9, 2, true}}) {
    Img src(&o.ctx, W, H, kI), dst(&o.ctx, W, H, kI);
    fillRandom(&src.i, w.wx);  // full 32-bit patterns: the sums wrap, and must wrap alike
    ASSERT_EQ(KEL_COM_OK, run(&o.ops, &dst.i, &src.i, w.wx, w.wy, w.xy));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int32_t got = reinterpret_cast<int32_t*>(dst.i.plane[0] + y * dst.i.stride[0])[x];
        ASSERT_EQ(static_cast<int32_t>(static_cast<uint32_t>(refSum<int32_t>(src.i, x, y, w.wx / 2, w.wy / 2))), got)
            << x << "," << y;
      }
  }
  Img src(&o.ctx, W, H, kU16), dst(&o.ctx, W, H, kU16);
  fillRandom(&src.i, 99);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxSum(&o.ops, &dst.i, &src.i, 5));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      ASSERT_EQ(static_cast<uint16_t>(refSum<uint16_t>(src.i, x, y, 2, 2)),
                reinterpret_cast<uint16_t*>(dst.i.plane[0] + y * dst.i.stride[0])[x]);
  // A full-scale constant wraps: 9 x 65535 mod 65536.
  kel_com_Image_fillUint16(&src.i, 65535);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxSum(&o.ops, &dst.i, &src.i, 3));
  EXPECT_EQ(65527, reinterpret_cast<uint16_t*>(dst.i.plane[0])[W / 2]);
}

TEST(BoxSum, CornerPixelCountsSeveralTimes) {
  Ops o(false);
  Img src(&o.ctx, 5, 4, kF), dst(&o.ctx, 5, 4, kF);
  kel_com_Image_fillFloat(&src.i, 0.f);
  reinterpret_cast<float*>(src.i.plane[0])[0] = 2.5f;
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxSum(&o.ops, &dst.i, &src.i, 3));
  auto at = [&](int x, int y) { return reinterpret_cast<float*>(dst.i.plane[0] + y * dst.i.stride[0])[x]; };
  EXPECT_EQ(10.f, at(0, 0));
  EXPECT_EQ(5.f, at(1, 0));
  EXPECT_EQ(5.f, at(0, 1));
  EXPECT_EQ(2.5f, at(1, 1));
  EXPECT_EQ(0.f, at(2, 2));
}

TEST(BoxSum, PoolAndNoPoolGiveTheSameBytes) {
  Ops serial(false), pooled(true);
  const int W = 67, H = 45;
  Img src(&serial.ctx, W, H, kF), a(&serial.ctx, W, H, kF), b(&serial.ctx, W, H, kF);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-3.f, 3.f);
  for (int k = 0; k < W * H; ++k) reinterpret_cast<float*>(src.i.plane[0])[k] = dist(gen);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxSumXY(&serial.ops, &a.i, &src.i, 5, 9));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxSumXY(&pooled.ops, &b.i, &src.i, 5, 9));
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(BoxSum, RefusedCallsWriteNothing) {
  Ops o(true);
  Img f(&o.ctx, 8, 8, kF), u16(&o.ctx, 8, 8, kU16), rgb(&o.ctx, 30, 30, kRgb), rgb16(&o.ctx, 30, 30, kRgb16),
      u8(&o.ctx, 8, 8, KEL_COM_PF_UINT8), small(&o.ctx, 8, 2, kF);
  memset(rgb16.i.plane[0], 0xAB, 30 * 30 * 6);
  memset(u16.i.plane[0], 0xAB, 8 * 8 * 2);
  const std::vector<uint8_t> rgbBefore = rgb16.bytes(), u16Before = u16.bytes();
  const kel_com_Status bad = KEL_COM_ERROR_BAD_ARGUMENT;
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_boxSum(&o.ops, &rgb16.i, &rgb.i, 15));
  memset(rgb16.i.plane[0], 0xAB, 30 * 30 * 6);
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(&o.ops, &rgb16.i, &rgb.i, 16));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSumXY(&o.ops, &rgb16.i, &rgb.i, 26, 3));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSumXY(&o.ops, &rgb16.i, &rgb.i, 3, 26));
  EXPECT_EQ(rgbBefore, rgb16.bytes());
  EXPECT_EQ(bad, kel_com_ImageOps_boxSumXY(&o.ops, &u16.i, &u16.i, 3, 3));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(&o.ops, &u16.i, &f.i, 3));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(&o.ops, &u8.i, &u8.i, 3));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(&o.ops, &u16.i, &u16.i, 0));
  EXPECT_EQ(u16Before, u16.bytes());
  // A window wider than the image would read past its lines.
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(&o.ops, &small.i, &small.i, 3));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(&o.ops, &f.i, &small.i, 1));
  EXPECT_EQ(bad, kel_com_ImageOps_boxSum(nullptr, &f.i, &f.i, 1));
}

}  // namespace
