// The binding's camera image kernels against OpenCV: YUV to bitmap pixels
// against cvtColor (full-range BT.601 with each chroma sample repeated over its
// 2x2 block), each rotation placed as cv::rotate places it, the resize against
// INTER_LINEAR on ramps and exact where no interpolation is needed.
// kel-test-labels: threads
// kel-test-libs: kelvra_vistacraft3_jni_core kel_opencv
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "bindings/panorama/image_convert.h"
#include "platform/log/log_record.h"

namespace {

std::vector<uint8_t> randomFrame(int w, int h, unsigned seed) {
  std::vector<uint8_t> f(static_cast<size_t>(kel_jni_Yuv_semiPlanarBytes(w, h)));
  std::mt19937 rng(seed);
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  // The extremes that clamp every channel, in the first 2x2 block.
  f[0] = 255;
  f[static_cast<size_t>(w) * h] = 0;
  f[static_cast<size_t>(w) * h + 1] = 255;
  return f;
}

// The frame as a YCrCb image for OpenCV, chroma repeated 2x2.
cv::Mat asYCrCb(const std::vector<uint8_t>& f, int w, int h, bool vFirst) {
  cv::Mat m(h, w, CV_8UC3);
  const uint8_t* chroma = f.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* pair = chroma + (y / 2) * w + (x & ~1);
      const uint8_t u = vFirst ? pair[1] : pair[0], v = vFirst ? pair[0] : pair[1];
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(f[static_cast<size_t>(y) * w + x], v, u);
    }
  }
  return m;
}

TEST(YuvToBitmap, MatchesCvtColorInEveryRotation) {
  struct Case {
    int rotation;
    int cvCode;  // -1: none
  };
  const Case cases[] = {{0, -1}, {90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180},
                        {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
  const int w = 38, h = 22;  // the band split at an even row inside the frame
  for (int vFirst = 0; vFirst < 2; ++vFirst) {
    std::vector<uint8_t> frame = randomFrame(w, h, 11 + vFirst);
    cv::Mat rgb;
    cv::cvtColor(asYCrCb(frame, w, h, vFirst), rgb, cv::COLOR_YCrCb2RGB);
    for (const Case& c : cases) {
      cv::Mat expected;  // never rgb's own data: a same-size rotate would work in place
      if (c.cvCode >= 0) {
        cv::rotate(rgb, expected, c.cvCode);
      } else {
        expected = rgb;
      }
      const int bw = expected.cols, bh = expected.rows;
      std::vector<uint32_t> pixels(static_cast<size_t>(bw) * bh + 16, 0xDEADBEEFu);
      kel_jni_Yuv_toArgbRotated(w, h, bw, bh, frame.data(), pixels.data(), c.rotation, vFirst);
      int worst = 0;
      for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
          const uint32_t p = pixels[static_cast<size_t>(y) * bw + x];
          const cv::Vec3b e = expected.at<cv::Vec3b>(y, x);
          ASSERT_EQ(0xFFu, p >> 24) << x << "," << y << " rotation " << c.rotation;
          worst = std::max({worst, std::abs(static_cast<int>((p >> 16) & 255) - e[0]),
                            std::abs(static_cast<int>((p >> 8) & 255) - e[1]),
                            std::abs(static_cast<int>(p & 255) - e[2])});
        }
      }
      EXPECT_LE(worst, 1) << "rotation " << c.rotation << " vFirst " << vFirst;
      for (size_t i = static_cast<size_t>(bw) * bh; i < pixels.size(); ++i) {
        ASSERT_EQ(0xDEADBEEFu, pixels[i]) << "written past the bitmap";
      }
    }
  }
}

TEST(YuvToBitmap, GreyAndClampedChannels) {
  // 4 x 2 grey; then Y 255 with V 255 clamps red, Y 0 with U 0 clamps blue.
  std::vector<uint8_t> grey(12, 128);
  std::vector<uint32_t> px(8);
  kel_jni_Yuv_toArgbRotated(4, 2, 4, 2, grey.data(), px.data(), 0, 0);
  for (uint32_t p : px) EXPECT_EQ(0xFF808080u, p);
  std::vector<uint8_t> hot = {255, 255, 255, 255, 128, 255};  // 2 x 2 NV12, V = 255
  kel_jni_Yuv_toArgbRotated(2, 2, 2, 2, hot.data(), px.data(), 0, 0);
  EXPECT_EQ(255u, (px[0] >> 16) & 255);
  std::vector<uint8_t> cold = {0, 0, 0, 0, 0, 128};  // U = 0
  kel_jni_Yuv_toArgbRotated(2, 2, 2, 2, cold.data(), px.data(), 0, 0);
  EXPECT_EQ(0u, px[0] & 255);
}

std::vector<uint8_t> resized(const std::vector<uint8_t>& src, int ws, int hs, int wd, int hd) {
  std::vector<uint8_t> dst(static_cast<size_t>(kel_jni_Yuv_semiPlanarBytes(wd, hd)), 0);
  kel_jni_YuvSemiPlanar d = {wd, hd, dst.data(), dst.data() + static_cast<size_t>(wd) * hd};
  kel_jni_YuvSemiPlanar s = {ws, hs, const_cast<uint8_t*>(src.data()),
                             const_cast<uint8_t*>(src.data()) + static_cast<size_t>(ws) * hs};
  kel_jni_Yuv_resize(&d, &s);
  return dst;
}

TEST(YuvResize, ExactAtEqualSizeAndOnConstants) {
  const int w = 30, h = 18;
  std::vector<uint8_t> frame = randomFrame(w, h, 5);
  frame.resize(static_cast<size_t>(w) * h * 3 / 2);
  std::vector<uint8_t> same = resized(frame, w, h, w, h);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), same.begin()));

  std::vector<uint8_t> flat(static_cast<size_t>(64) * 48 * 3 / 2, 77);
  for (auto [wd, hd] : {std::pair{40, 30}, std::pair{100, 62}, std::pair{16, 6}}) {
    std::vector<uint8_t> out = resized(flat, 64, 48, wd, hd);
    for (size_t i = 0; i < static_cast<size_t>(wd) * hd * 3 / 2; ++i) ASSERT_EQ(77, out[i]) << wd << "x" << hd;
  }
}

TEST(YuvResize, WithinTwoOfInterLinearOnRamps) {
  const int ws = 64, hs = 48;
  std::vector<uint8_t> ramp(static_cast<size_t>(ws) * hs * 3 / 2, 128);
  for (int y = 0; y < hs; ++y)
    for (int x = 0; x < ws; ++x) ramp[static_cast<size_t>(y) * ws + x] = static_cast<uint8_t>(x * 2 + y);
  cv::Mat src(hs, ws, CV_8UC1, ramp.data());
  for (auto [wd, hd] : {std::pair{40, 30}, std::pair{48, 64}, std::pair{96, 72}}) {
    std::vector<uint8_t> out = resized(ramp, ws, hs, wd, hd);
    cv::Mat expected;
    cv::resize(src, expected, cv::Size(wd, hd), 0, 0, cv::INTER_LINEAR);
    int worst = 0;
    // Away from the right and bottom edges, where the two disagree on what
    // lies beyond the last sample.
    const int xEnd = wd - (wd + ws - 1) / ws - 1, yEnd = hd - (hd + hs - 1) / hs - 1;
    for (int y = 0; y < yEnd; ++y)
      for (int x = 0; x < xEnd; ++x)
        worst = std::max(worst, std::abs(out[static_cast<size_t>(y) * wd + x] - expected.at<uint8_t>(y, x)));
    EXPECT_LE(worst, 2) << wd << "x" << hd;
  }
}

TEST(PackPlanes, UnsupportedFormatWritesLumaAndSaysSo) {
  kel_log::setQuiet(true);
  kel_log::clear();
  const int w = 6, h = 4;
  std::vector<uint8_t> y(w * h), u(w * h), v(w * h), dst(w * h * 2, 0xAA);
  for (int i = 0; i < w * h; ++i) y[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(0x80000001u, kel_jni_Yuv_packPlanes(dst.data(), y.data(), u.data(), v.data(), 36, w, w, w, w, h));
  EXPECT_TRUE(std::equal(y.begin(), y.end(), dst.begin()));
  EXPECT_EQ(0xAA, dst[w * h]);
  auto log = kel_log::entries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("Format id[36] is unsupported.", log.back().text);
  EXPECT_EQ("kelvra_vistacraft3_jni", log.back().tag);
}

}  // namespace
