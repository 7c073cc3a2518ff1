// kel-test-libs: kel_opencv
// RGB to YUV paths: each within its bound of floating-point BT.601 full range
// and within 1 of OpenCV's RGB to YCrCb, with its own chroma sampling rule;
// odd widths and heights as each kernel places them; the worked examples.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/image/format_kernels.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

// How a path groups pixels for one chroma sample.
enum Rule {
  kPixel,       // 4:4:4: every pixel its own
  kPair,        // 4:2:2: (2c, y), (2c + 1, y), or a lone last pixel
  kBlock,       // 4:2:0 from RGB888: the 2 x 2 block, or what of it lies inside
  kEvenRowPair  // 4:2:0 from RGBA: the pair on the block's even row only
};
enum Form { kQ15, kEightBit };

struct Path {
  const char* name;
  int src, dst;
  std::function<kel_com_Status(kel_com_Image*, const kel_com_Image*)> convert;
  Rule rule;
  Form form;
};

std::vector<Path> paths() {
  using namespace std::placeholders;
  auto rect422Packed = [](kel_com_Image* d, const kel_com_Image* s) {
    return kel_com_Image_convertRgba8888ToYuv422Packed(d, s, nullptr);
  };
  auto rgb565Packed = [](kel_com_Image* d, const kel_com_Image* s) {
    return kel_com_Image_convertRgb565ToYuv422Packed(d, s, nullptr);
  };
  return {
      {"RGB888>I444", 9, 35, kel_com_Image_convertRgb888ToYuv444Planar, kPixel, kQ15},
      {"BGR888>VYU", 10, 32, kel_com_Image_convertRgb888ToYuv444Packed, kPixel, kQ15},
      {"RGBA>I444", 11, 35, kel_com_Image_convertRgba8888ToYuv444Planar, kPixel, kQ15},
      {"ABGR>UVY", 22, 33, kel_com_Image_convertRgba8888ToYuv444Packed, kPixel, kQ15},
      {"RGB888>I422", 9, 44, kel_com_Image_convertRgb888ToYuv422Planar, kPair, kQ15},
      {"RGB888>NV16", 9, 45, kel_com_Image_convertRgb888ToYuv422SemiPlanar, kPair, kQ15},
      {"RGB888>NV61", 9, 46, kel_com_Image_convertRgb888ToYvu422SemiPlanar, kPair, kQ15},
      {"RGB888>YUYV", 9, 36, kel_com_Image_convertRgb888ToYuv422Packed, kPair, kQ15},
      {"BGR888>VUYY", 10, 43, kel_com_Image_convertRgb888ToYuv422Packed, kPair, kQ15},
      {"GRBA>UYVY", 13, 38, rect422Packed, kPair, kQ15},
      {"ARGB>I422", 17, 44, kel_com_Image_convertRgba8888ToYuv422Planar, kPair, kQ15},
      {"BGRA>NV16", 16, 45, kel_com_Image_convertRgba8888ToYuv422SemiPlanar, kPair, kQ15},
      {"RGBA>NV61", 11, 46, kel_com_Image_convertRgba8888ToYvu422SemiPlanar, kPair, kQ15},
      {"RGB565>YVYU", 8, 37, rgb565Packed, kPair, kQ15},
      {"RGB888>I420", 9, 47, kel_com_Image_convertRgb888ToYuv420Planar, kBlock, kEightBit},
      {"RGB888>NV12", 9, 48, kel_com_Image_convertRgb888ToYuv420SemiPlanar, kBlock, kEightBit},
      {"BGR888>NV21", 10, 49, kel_com_Image_convertRgb888ToYvu420SemiPlanar, kBlock, kEightBit},
      {"RGBA>I420", 11, 47, kel_com_Image_convertRgba8888ToYuv420Planar, kEvenRowPair, kQ15},
      {"AGRB>NV12", 19, 48, kel_com_Image_convertRgba8888ToYuv420SemiPlanar, kEvenRowPair, kQ15},
      {"BGRA>NV21", 16, 49, kel_com_Image_convertRgba8888ToYvu420SemiPlanar, kEvenRowPair, kQ15},
  };
}

std::string letters(int f) {
  const std::string n = kel_com_PixelFormat_getName(F(f));
  const size_t us = n.find('_');
  return us != std::string::npos ? n.substr(us + 1) : n.substr(0, 4);
}

// R, G, B of source pixel (x, y), read off the name (RGB565 expanded).
void readRgb(const GuardedImage& g, int f, int x, int y, int c[3]) {
  const uint8_t* row = g.row(0, y);
  if (f == 8) {
    const int w = row[2 * x] | row[2 * x + 1] << 8;
    c[0] = (w >> 11) << 3, c[1] = ((w >> 5) & 63) << 2, c[2] = (w & 31) << 3;
    return;
  }
  const std::string n = f == 9 || f == 10 ? std::string(kel_com_PixelFormat_getName(F(f))) : letters(f);
  const int bytes = f == 9 || f == 10 ? 3 : 4;
  for (int k = 0; k < 3; ++k) c[k] = row[bytes * x + static_cast<int>(n.find("RGB"[k]))];
}

// Y of pixel (x, y) and U, V of chroma sample (cx, cy) of the destination.
int readY(const GuardedImage& g, int f, int x, int y) {
  if (f >= 36 && f <= 43) {
    const std::string l = letters(f);
    const size_t y0 = l.find('Y'), y1 = l.find('Y', y0 + 1);
    return g.row(0, y)[4 * (x / 2) + static_cast<int>((x & 1) ? y1 : y0)];
  }
  if (f >= 29 && f <= 34) return g.row(0, y)[3 * x + static_cast<int>(letters(f).find('Y'))];
  return g.row(0, y)[x];
}
void readUv(const GuardedImage& g, int f, int cx, int cy, int* u, int* v) {
  if (f >= 36 && f <= 43) {
    const std::string l = letters(f);
    *u = g.row(0, cy)[4 * cx + static_cast<int>(l.find('U'))];
    *v = g.row(0, cy)[4 * cx + static_cast<int>(l.find('V'))];
  } else if (f >= 29 && f <= 34) {
    const std::string l = letters(f);
    *u = g.row(0, cy)[3 * cx + static_cast<int>(l.find('U'))];
    *v = g.row(0, cy)[3 * cx + static_cast<int>(l.find('V'))];
  } else if (f == 35 || f == 44 || f == 47) {
    *u = g.row(1, cy)[cx], *v = g.row(2, cy)[cx];
  } else {
    const bool vu = f == 46 || f == 49;
    *u = g.row(1, cy)[2 * cx + (vu ? 1 : 0)];
    *v = g.row(1, cy)[2 * cx + (vu ? 0 : 1)];
  }
}

// The pixels whose mean gives chroma sample (cx, cy).
std::vector<std::pair<int, int>> groupOf(Rule rule, int cx, int cy, int w, int h) {
  std::vector<std::pair<int, int>> g;
  const int sx = rule == kPixel ? 1 : 2, sy = rule == kBlock ? 2 : rule == kEvenRowPair ? 2 : 1;
  const int rows = rule == kEvenRowPair ? 1 : sy;
  for (int dy = 0; dy < rows; ++dy)
    for (int dx = 0; dx < sx; ++dx) {
      const int x = sx * cx + dx, y = sy * cy + dy;
      if (x < w && y < h) g.push_back({x, y});
    }
  return g;
}

struct Ref {
  double y, u, v;
};
Ref bt601(double r, double g, double b) {
  return Ref{0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
             128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

// OpenCV's YCrCb of float RGB in [0, 1], scaled back to 0..255.
Ref opencv(double r, double g, double b) {
  cv::Mat in(1, 1, CV_32FC3, cv::Scalar(r / 255.0, g / 255.0, b / 255.0)), out;
  cv::cvtColor(in, out, cv::COLOR_RGB2YCrCb);
  const cv::Vec3f p = out.at<cv::Vec3f>(0, 0);
  return Ref{p[0] * 255.0, p[2] * 255.0, p[1] * 255.0};
}

// Bound of each form against the real-valued reference: one truncating (Q15)
// or rounding (8-bit form, plus half a step from each rounded mean channel,
// weighted by coefficients whose magnitudes sum to 1) step, plus the
// coefficients' distance from BT.601's over the 0..255 range.
struct Bounds {
  double y, c;
};
Bounds boundsOf(Form f) {
  if (f == kQ15) {
    const double dy = fabs(9798 / 32768.0 - 0.299) + fabs(19235 / 32768.0 - 0.587) + fabs(3735 / 32768.0 - 0.114);
    const double du = fabs(5538 / 32768.0 - 0.168736) + fabs(10846 / 32768.0 - 0.331264);
    const double dv = fabs(13730 / 32768.0 - 0.418688) + fabs(2654 / 32768.0 - 0.081312);
    return Bounds{1 + 255 * dy, 1 + 255 * (du > dv ? du : dv)};
  }
  const double dy = fabs(77 / 256.0 - 0.299) + fabs(150 / 256.0 - 0.587) + fabs(29 / 256.0 - 0.114);
  const double du = fabs(43 / 256.0 - 0.168736) + fabs(85 / 256.0 - 0.331264);
  const double dv = fabs(107 / 256.0 - 0.418688) + fabs(21 / 256.0 - 0.081312);
  return Bounds{0.5 + 255 * dy, 0.5 + 0.5 + 255 * (du > dv ? du : dv)};
}

void fillRandom(GuardedImage& g, uint32_t seed) {
  kel_test::Lcg lcg(seed);
  lcg.fill(g, 0, g.rowBytes[0], g.rows[0]);
  // Pure black and white blocks and saturated corners, where clamps decide.
  const int bytes = static_cast<int>(g.rowBytes[0] / g.img.width);
  for (int x = 0; x < 4 && x < g.img.width; ++x)
    for (int b = 0; b < bytes; ++b) g.at(0, 0, bytes * x + b) = x < 2 ? 0 : 255;
}

TEST(RgbToYuv, EveryPathWithinItsBoundAndOfOpenCv) {
  for (const Path& p : paths()) {
    // Odd sizes where the kernel defines them; the whole-image RGB565 packed
    // kernel repeats a macro-pixel for odd widths (checked on its own below).
    for (auto size : {std::pair<int, int>{37, 23}, std::pair<int, int>{64, 8}}) {
      const int w = p.src == 8 ? size.first & ~1 : size.first, h = size.second;
      SCOPED_TRACE(testing::Message() << p.name << " " << w << "x" << h);
      GuardedImage src(w, h, F(p.src)), dst(w, h, F(p.dst));
      fillRandom(src, static_cast<uint32_t>(p.src * 100 + p.dst));
      ASSERT_EQ(KEL_COM_OK, p.convert(&dst.img, &src.img));
      const Bounds bound = boundsOf(p.form);
      double worst[3] = {0, 0, 0};
      int64_t off = 0, offCv = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int c[3];
          readRgb(src, p.src, x, y, c);
          const Ref r = bt601(c[0], c[1], c[2]);
          const Ref cv = opencv(c[0], c[1], c[2]);
          const int Y = readY(dst, p.dst, x, y);
          worst[0] = fmax(worst[0], fabs(Y - r.y));
          off += fabs(Y - r.y) > bound.y;
          offCv += abs(Y - static_cast<int>(lround(cv.y))) > 1;
        }
      const int sx = p.rule == kPixel ? 1 : 2, sy = p.rule == kPixel || p.rule == kPair ? 1 : 2;
      for (int cy = 0; cy < (h + sy - 1) / sy; ++cy)
        for (int cx = 0; cx < (w + sx - 1) / sx; ++cx) {
          double m[3] = {0, 0, 0};
          const auto group = groupOf(p.rule, cx, cy, w, h);
          for (auto [x, y] : group) {
            int c[3];
            readRgb(src, p.src, x, y, c);
            for (int k = 0; k < 3; ++k) m[k] += c[k] / static_cast<double>(group.size());
          }
          const Ref r = bt601(m[0], m[1], m[2]);
          const Ref cv = opencv(m[0], m[1], m[2]);
          int U, V;
          readUv(dst, p.dst, cx, cy, &U, &V);
          const double ru = fmin(255, fmax(0, r.u)), rv = fmin(255, fmax(0, r.v));
          worst[1] = fmax(worst[1], fabs(U - ru));
          worst[2] = fmax(worst[2], fabs(V - rv));
          off += fabs(U - ru) > bound.c;
          off += fabs(V - rv) > bound.c;
          offCv += abs(U - static_cast<int>(lround(cv.u))) > 1;
          offCv += abs(V - static_cast<int>(lround(cv.v))) > 1;
        }
      EXPECT_EQ(0, off) << "bounds " << bound.y << "/" << bound.c << " worst Y " << worst[0]
                        << " U " << worst[1] << " V " << worst[2];
      EXPECT_EQ(0, offCv);
    }
  }
}

// Every RGB colour through the per-pixel Q15 form, against OpenCV's integer
// RGB to YCrCb of the same image.
TEST(RgbToYuv, EveryColourOfTheOnePixelFormWithinOneOfOpenCv) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int rows = 512;  // a dense subsample: every 8th red value
#else
  const int rows = 2048;  // every other red value, every green and blue
#endif
  const int w = 4096;
  GuardedImage src(w, rows, F(9), 0, 0), dst(w, rows, F(35), 0, 0);
  cv::Mat rgb(rows, w, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = (y * (4096 / rows)) * w + x;  // i = R << 16 | G << 8 | B
      uint8_t* px = src.row(0, y) + 3 * x;
      px[0] = static_cast<uint8_t>(i >> 16), px[1] = static_cast<uint8_t>(i >> 8), px[2] = static_cast<uint8_t>(i);
      rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(px[0], px[1], px[2]);
    }
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToYuv444Planar(&dst.img, &src.img));
  cv::Mat ycrcb;
  cv::cvtColor(rgb, ycrcb, cv::COLOR_RGB2YCrCb);
  int64_t off = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b o = ycrcb.at<cv::Vec3b>(y, x);
      off += abs(dst.at(0, y, x) - o[0]) > 1;
      off += abs(dst.at(1, y, x) - o[2]) > 1;
      off += abs(dst.at(2, y, x) - o[1]) > 1;
    }
  EXPECT_EQ(0, off);
}

TEST(RgbToYuv, WorkedExamples) {
  // White gives Y 255, U = V = 128 in both forms; pure red Y 76, U 84, V 255 (Q15)
  // and Y 77, U 85, V 255 (8-bit).
  struct Case {
    int dst;
    int r, g, b, Y, U, V;
  };
  const Case cases[] = {
      {35, 255, 255, 255, 255, 128, 128}, {35, 255, 0, 0, 76, 84, 255},
      {48, 255, 255, 255, 255, 128, 128}, {48, 255, 0, 0, 77, 85, 255},
  };
  for (const Case& c : cases) {
    GuardedImage src(2, 2, F(9)), dst(2, 2, F(c.dst));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        uint8_t* px = src.row(0, y) + 3 * x;
        px[0] = c.r, px[1] = c.g, px[2] = c.b;
      }
    ASSERT_EQ(KEL_COM_OK, c.dst == 35 ? kel_com_Image_convertRgb888ToYuv444Planar(&dst.img, &src.img)
                                      : kel_com_Image_convertRgb888ToYuv420SemiPlanar(&dst.img, &src.img));
    int U, V;
    readUv(dst, c.dst, 0, 0, &U, &V);
    EXPECT_EQ(c.Y, readY(dst, c.dst, 1, 1));
    EXPECT_EQ(c.U, U);
    EXPECT_EQ(c.V, V);
  }
  // RGB565 white (248, 252, 248) into YUYV: Y 250 twice, U = V = 126; a
  // 3-pixel row gives two macro-pixels, the second equal to the first.
  GuardedImage src(3, 1, F(8)), dst(3, 1, F(36));
  for (int x = 0; x < 3; ++x) src.at(0, 0, 2 * x) = 0xFF, src.at(0, 0, 2 * x + 1) = 0xFF;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb565ToYuv422Packed(&dst.img, &src.img, nullptr));
  const uint8_t want[8] = {250, 126, 250, 126, 250, 126, 250, 126};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(want[k], dst.at(0, 0, k)) << k;
  EXPECT_EQ(0, dst.damagedGuards(0, 8, 1));
}

// RGB888 into 4:2:0: a 3 x 3 image takes chroma (0, 0) from the 2 x 2 mean,
// (1, 0) from pixels (2, 0) and (2, 1), (0, 1) from (0, 2) and (1, 2), and
// (1, 1) from (2, 2) alone. RGBA into 4:2:0 reads chroma from even rows only.
TEST(RgbToYuv, Chroma420GroupsOfOddSizes) {
  GuardedImage src(3, 3, F(9)), dst(3, 3, F(47));
  int n = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x, ++n)
      for (int k = 0; k < 3; ++k) src.at(0, y, 3 * x + k) = static_cast<uint8_t>(40 * k + 17 * n);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgb888ToYuv420Planar(&dst.img, &src.img));
  auto rounded = [&](std::vector<std::pair<int, int>> px, int* u, int* v) {
    int m[3];
    for (int k = 0; k < 3; ++k) {
      int s = 0;
      for (auto [x, y] : px) s += src.at(0, y, 3 * x + k);
      m[k] = (s + static_cast<int>(px.size()) / 2) / static_cast<int>(px.size());
    }
    *u = std::min(255, std::max(0, ((128 * m[2] - 85 * m[1] - 43 * m[0] + 128) >> 8) + 128));
    *v = std::min(255, std::max(0, ((128 * m[0] - 107 * m[1] - 21 * m[2] + 128) >> 8) + 128));
  };
  const std::vector<std::pair<int, int>> groups[4] = {
      {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{2, 0}, {2, 1}}, {{0, 2}, {1, 2}}, {{2, 2}}};
  for (int g = 0; g < 4; ++g) {
    int u, v;
    rounded(groups[g], &u, &v);
    EXPECT_EQ(u, dst.at(1, g / 2, g % 2)) << g;
    EXPECT_EQ(v, dst.at(2, g / 2, g % 2)) << g;
  }

  GuardedImage rgba(4, 2, F(16)), nv12(4, 2, F(48)), nv12b(4, 2, F(48));
  kel_test::Lcg lcg(3);
  lcg.fill(rgba, 0, 16, 2);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba8888ToYuv420SemiPlanar(&nv12.img, &rgba.img));
  for (int k = 0; k < 16; ++k) rgba.at(0, 1, k) ^= 0x5A;  // change row 1 only
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRgba8888ToYuv420SemiPlanar(&nv12b.img, &rgba.img));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(nv12.at(1, 0, k), nv12b.at(1, 0, k));
    EXPECT_EQ(nv12.at(0, 0, k), nv12b.at(0, 0, k));
  }
}

// The planar and semi-planar RGB888 rectangle kernels align their rectangle
// and store it back; only its pixels are written.
TEST(RgbToYuv, RectanglesAreAlignedAndStoredBack) {
  GuardedImage src(8, 4, F(9), 7, 0), dst(8, 4, F(44));
  kel_com_Rect r{1, 0, 4, 2};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectRgb888ToYuv422Planar(&dst.img, &src.img, &r));
  EXPECT_EQ(0, r.x0);
  EXPECT_EQ(4, r.x1);
  EXPECT_EQ(0, dst.damagedGuards(0, 8, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(x < 4 && y < 2, dst.at(0, y, x) != kel_test::kGuard) << x << "," << y;

  GuardedImage d420(8, 4, F(49));
  kel_com_Rect q{1, 1, 5, 3};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectRgb888ToYvu420SemiPlanar(&d420.img, &src.img, &q));
  EXPECT_TRUE(q.x0 == 0 && q.y0 == 0 && q.x1 == 4 && q.y1 == 2);
  kel_com_Rect outside{0, 0, 8, 5};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertRectRgb888ToYuv420Planar(&d420.img, &src.img, &outside));
}

TEST(RgbToYuv, Refusals) {
  GuardedImage rgb(4, 2, F(9)), rgba(4, 2, F(11)), nv12(4, 2, F(48)), i444(4, 2, F(35)), small(2, 2, F(48));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertRgb888ToYuv422Packed(&nv12.img, &rgb.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertRgba8888ToYuv444Packed(&i444.img, &rgba.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertRgb565ToYuv422Packed(&nv12.img, &rgb.img, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertRgb888ToYuv420SemiPlanar(&small.img, &rgb.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertRgba8888ToYuv420SemiPlanar(&nv12.img, &rgb.img));
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(0, nv12.damagedGuards(p, 0, 0));
    EXPECT_EQ(0, small.damagedGuards(p, 0, 0));
  }
}

}  // namespace
