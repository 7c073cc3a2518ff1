// Box mean: the worked constants, an exact separable reference written from the
// fixed-point rule (horizontal mean, then vertical, clamped windows) for every
// integer pair, OpenCV's blur within two steps for the rounded 8-bit paths and
// within float rounding for FLOAT, 4:2:0 luma and chroma windows, and pool
// against no pool and in place byte for byte.
// kel-test-labels: threads
// kel-test-libs: kel_opencv
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/filter/box_mean.h"
#include "tests/common/filter/box_testing.h"

namespace {

using kel_box_test::fillRandom;
using kel_box_test::Img;
using kel_box_test::Ops;
using Scale = std::function<int64_t(int64_t)>;

// Interleaved samples of C channels; each pass sums 2r+1 clamped samples and
// scales the sum.
std::vector<int64_t> reference(const std::vector<int64_t>& in, int w, int h, int c, int r, const Scale& s1,
                               const Scale& s2) {
  std::vector<int64_t> mid(in.size()), out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        int64_t t = 0;
        for (int d = -r; d <= r; ++d) t += in[(y * w + std::min(std::max(x + d, 0), w - 1)) * c + k];
        mid[(y * w + x) * c + k] = s1(t);
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        int64_t t = 0;
        for (int d = -r; d <= r; ++d) t += mid[(std::min(std::max(y + d, 0), h - 1) * w + x) * c + k];
        out[(y * w + x) * c + k] = s2(t);
      }
  return out;
}

Scale rounded(int k, int window) {
  const int64_t q = (int64_t{1} << k) / window;
  return [=](int64_t t) { return (t * q + (int64_t{1} << (k - 1))) >> k; };
}
Scale truncated(int window) {
  const int64_t q = 32768 / window;
  return [=](int64_t t) { return (t * q) >> 15; };
}

template <typename T>
std::vector<int64_t> samples(const kel_com_Image& img, int plane, int count) {
  std::vector<int64_t> v(count);
  for (int i = 0; i < count; ++i) {
    T s;
    memcpy(&s, img.plane[plane] + i * sizeof(T), sizeof(T));
    v[i] = s;
  }
  return v;
}

TEST(BoxMean, WorkedConstants) {
  Ops o(false);
  Img u8(&o.ctx, 9, 7, KEL_COM_PF_UINT8), u16(&o.ctx, 9, 7, KEL_COM_PF_UINT16);
  struct Case {
    bool serial;
    int window, value, want;
  } cases[] = {{false, 3, 1, 1},     {false, 3, 128, 128}, {false, 3, 255, 255}, {false, 4, 200, 113},
               {true, 3, 255, 253},  {true, 3, 128, 126},  {true, 3, 1, 0},      {false, 1, 77, 77}};
  for (const Case& c : cases) {
    memset(u8.i.plane[0], c.value, 63);
    ASSERT_EQ(KEL_COM_OK, c.serial ? kel_com_ImageOps_boxMeanSerial(&o.ops, &u8.i, &u8.i, c.window)
                                   : kel_com_ImageOps_boxMean(&o.ops, &u8.i, &u8.i, c.window));
    EXPECT_EQ(std::vector<uint8_t>(63, static_cast<uint8_t>(c.want)), u8.bytes()) << c.value << " w" << c.window;
  }
  // 65535 loses a little in each pass; 1000 stays.
  const int64_t once = (3 * 65535 * 10922 + 16384) >> 15, twice = (3 * once * 10922 + 16384) >> 15;
  for (int64_t v : {int64_t{65535}, int64_t{1000}}) {
    kel_com_Image_fillUint16(&u16.i, static_cast<int32_t>(v));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&o.ops, &u16.i, &u16.i, 3));
    EXPECT_EQ(v == 1000 ? 1000 : twice, samples<uint16_t>(u16.i, 0, 63)[31]);
  }
}

TEST(BoxMean, IntegerPairsMatchTheSeparableReference) {
  for (bool pool : {false, true}) {
    Ops o(pool);
    struct Case {
      int format, channels, bytes, k1, k2;
    } cases[] = {{KEL_COM_PF_UINT8, 1, 1, 10, 20},  {KEL_COM_PF_UINT16, 1, 2, 15, 15},
                 {KEL_COM_PF_INT32, 1, 4, 15, 15},  {KEL_COM_PF_UINT88, 2, 1, 10, 20},
                 {KEL_COM_PF_RGB888, 3, 1, 10, 20}};
    for (const Case& c : cases)
      for (int window : {1, 2, 3, 6, 9}) {
        const int W = 31, H = 26, n = W * H * c.channels;
        Img src(&o.ctx, W, H, c.format), dst(&o.ctx, W, H, c.format), inplace(&o.ctx, W, H, c.format);
        fillRandom(&src.i, window * 10 + c.format);
        if (c.format == KEL_COM_PF_INT32)  // sums times the reciprocal stay within 32 bits
          for (int i = 0; i < W * H; ++i) reinterpret_cast<int32_t*>(src.i.plane[0])[i] >>= 16;
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&o.ops, &dst.i, &src.i, window));
        const auto in = c.bytes == 1   ? samples<uint8_t>(src.i, 0, n)
                        : c.bytes == 2 ? samples<uint16_t>(src.i, 0, n)
                                       : samples<int32_t>(src.i, 0, n);
        const auto got = c.bytes == 1   ? samples<uint8_t>(dst.i, 0, n)
                         : c.bytes == 2 ? samples<uint16_t>(dst.i, 0, n)
                                        : samples<int32_t>(dst.i, 0, n);
        EXPECT_EQ(reference(in, W, H, c.channels, (window - 1) >> 1, rounded(c.k1, window), rounded(c.k2, window)), got)
            << c.format << " w" << window << " pool " << pool;
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&inplace.i, &src.i));
        ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&o.ops, &inplace.i, &inplace.i, window));
        EXPECT_EQ(dst.bytes(), inplace.bytes());
        if (c.bytes == 1 && window % 2 == 1) {
          // An independent mean: OpenCV's blur, within the two rounding steps
          // and the truncated Q10 reciprocal of the first pass.
          const int type = CV_MAKETYPE(CV_8U, c.channels);
          cv::Mat cvIn(H, W, type, src.i.plane[0], src.i.stride[0]), cvOut;
          cv::blur(cvIn, cvOut, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE);
          EXPECT_LE(cv::norm(cvOut, cv::Mat(H, W, type, dst.i.plane[0], dst.i.stride[0]), cv::NORM_INF), 2);
        }
      }
  }
}

TEST(BoxMean, SerialTruncatesEveryPass) {
  Ops o(false);
  const int W = 17, H = 14;
  for (int f : {KEL_COM_PF_UINT8, KEL_COM_PF_UINT16, KEL_COM_PF_INT32})
    for (int window : {3, 4, 7}) {
      Img src(&o.ctx, W, H, f), dst(&o.ctx, W, H, f);
      fillRandom(&src.i, window + f);
      if (f == KEL_COM_PF_INT32)
        for (int i = 0; i < W * H; ++i) reinterpret_cast<int32_t*>(src.i.plane[0])[i] >>= 8;
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMeanSerial(&o.ops, &dst.i, &src.i, window));
      const int n = W * H;
      const auto in = f == KEL_COM_PF_UINT8    ? samples<uint8_t>(src.i, 0, n)
                      : f == KEL_COM_PF_UINT16 ? samples<uint16_t>(src.i, 0, n)
                                               : samples<int32_t>(src.i, 0, n);
      const auto got = f == KEL_COM_PF_UINT8    ? samples<uint8_t>(dst.i, 0, n)
                       : f == KEL_COM_PF_UINT16 ? samples<uint16_t>(dst.i, 0, n)
                                                : samples<int32_t>(dst.i, 0, n);
      // INT32 products are 64-bit and shifted arithmetically (floor).
      EXPECT_EQ(reference(in, W, H, 1, (window - 1) >> 1, truncated(window), truncated(window)), got) << f << " w" << window;
    }
}

TEST(BoxMean, FloatIsTheMeanOfTheWindow) {
  for (bool serial : {false, true}) {
    Ops o(true);
    const int W = 23, H = 19;
    Img src(&o.ctx, W, H, KEL_COM_PF_FLOAT), dst(&o.ctx, W, H, KEL_COM_PF_FLOAT);
    for (int i = 0; i < W * H; ++i) reinterpret_cast<float*>(src.i.plane[0])[i] = static_cast<float>((i * 37) % 101) - 50.f;
    ASSERT_EQ(KEL_COM_OK, serial ? kel_com_ImageOps_boxMeanSerial(&o.ops, &dst.i, &src.i, 5)
                                 : kel_com_ImageOps_boxMean(&o.ops, &dst.i, &src.i, 5));
    cv::Mat expect;
    cv::blur(cv::Mat(H, W, CV_32F, src.i.plane[0]), expect, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    EXPECT_LE(cv::norm(expect, cv::Mat(H, W, CV_32F, dst.i.plane[0]), cv::NORM_INF), 1e-4);
  }
}

TEST(BoxMean, SemiPlanarLumaAndChromaWindows) {
  Ops serial(false), pooled(true);
  const int W = 24, H = 18;
  for (int f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Img src(&serial.ctx, W, H, f), a(&serial.ctx, W, H, f), b(&serial.ctx, W, H, f), luma(&serial.ctx, W, H, KEL_COM_PF_UINT8),
        same(&serial.ctx, W, H, f);
    fillRandom(&src.i, 21);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&serial.ops, &a.i, &src.i, 5));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&pooled.ops, &b.i, &src.i, 5));
    EXPECT_EQ(a.bytes(), b.bytes());
    // Luma with window 5, chroma (one 16-bit pair per site) with window 3, each byte on its own.
    EXPECT_EQ(reference(samples<uint8_t>(src.i, 0, W * H), W, H, 1, 2, rounded(10, 5), rounded(20, 5)),
              samples<uint8_t>(a.i, 0, W * H));
    EXPECT_EQ(reference(samples<uint8_t>(src.i, 1, W * H / 2), W / 2, H / 2, 2, 1, rounded(15, 3), rounded(15, 3)),
              samples<uint8_t>(a.i, 1, W * H / 2));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&pooled.ops, &luma.i, &src.i, 5));
    EXPECT_EQ(samples<uint8_t>(a.i, 0, W * H), samples<uint8_t>(luma.i, 0, W * H));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&same.i, &src.i));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMean(&pooled.ops, &same.i, &same.i, 1));
    EXPECT_EQ(src.bytes(), same.bytes());
    // The serial filter keeps the chroma as it was.
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMeanSerial(&serial.ops, &same.i, &src.i, 3));
    EXPECT_EQ(samples<uint8_t>(src.i, 1, W * H / 2), samples<uint8_t>(same.i, 1, W * H / 2));
    EXPECT_EQ(reference(samples<uint8_t>(src.i, 0, W * H), W, H, 1, 1, truncated(3), truncated(3)),
              samples<uint8_t>(same.i, 0, W * H));
  }
}

TEST(BoxMean, UnhandledPairs) {
  Ops o(true);
  Img planar(&o.ctx, 8, 8, KEL_COM_PF_YUV420_PLANAR), rgb(&o.ctx, 8, 8, KEL_COM_PF_RGB888), u8(&o.ctx, 8, 8, KEL_COM_PF_UINT8),
      tiny(&o.ctx, 8, 2, KEL_COM_PF_UINT8);
  fillRandom(&planar.i, 1);
  fillRandom(&tiny.i, 2);
  const std::vector<uint8_t> before = planar.bytes(), tinyBefore = tiny.bytes();
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_boxMean(&o.ops, &planar.i, &planar.i, 3));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMeanSerial(&o.ops, &planar.i, &planar.i, 3));
  EXPECT_EQ(KEL_COM_OK, kel_com_ImageOps_boxMeanSerial(&o.ops, &rgb.i, &rgb.i, 3));
  EXPECT_EQ(before, planar.bytes());
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_boxMean(&o.ops, &u8.i, &rgb.i, 3));
  // A window taller than the image would read past its columns.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_boxMean(&o.ops, &tiny.i, &tiny.i, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_boxMeanSerial(&o.ops, &tiny.i, &tiny.i, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_boxMean(&o.ops, &u8.i, &u8.i, 0));
  EXPECT_EQ(tinyBefore, tiny.bytes());
}

}  // namespace
