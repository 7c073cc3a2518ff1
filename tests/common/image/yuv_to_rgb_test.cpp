// YUV to RGB paths: the worked examples of each colour form exactly, every
// (Y, U, V) triple within 1 of floating-point BT.601 full range, and the
// chroma addressing of odd sizes and rectangles.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "common/image/format_kernels.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

// Frames of lumas walked: all of them for one path per colour form, every
// 13th for the other layouts of the form (their chroma and luma addressing is
// what differs, and every (U, V) pair is still visited); sanitizer builds
// subsample further.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitizerFactor = 7;
#else
constexpr int kSanitizerFactor = 1;
#endif

// Writes (Y, U, V) for pixel (x, y) of a source of the path's layout.
using Setter = std::function<void(GuardedImage&, int x, int y, int Y, int U, int V)>;
using Convert = std::function<kel_com_Status(kel_com_Image* dst, const kel_com_Image* src)>;

struct Path {
  const char* name;
  int srcFormat;
  int sx, sy;  // pixels per chroma sample across and down
  Setter set;
  int dstFormat;  // RGB888 or an RGBA order
  Convert convert;
  bool exhaustive = false;
};

// Positions of R, G, B in an output pixel, from the output format's name.
void rgbPositions(int f, int* pos, int* bytes) {
  const std::string n = kel_com_PixelFormat_getName(F(f));
  *bytes = f == 9 ? 3 : 4;
  for (int k = 0; k < 3; ++k) pos[k] = static_cast<int>(n.find("RGB"[k]));
}

Setter planar420() {
  return [](GuardedImage& g, int x, int y, int Y, int U, int V) {
    g.at(0, y, x) = Y, g.at(1, y / 2, x / 2) = U, g.at(2, y / 2, x / 2) = V;
  };
}
Setter semi(int rowDiv, bool vFirst) {
  return [=](GuardedImage& g, int x, int y, int Y, int U, int V) {
    g.at(0, y, x) = Y;
    g.at(1, y / rowDiv, 2 * (x / 2) + (vFirst ? 1 : 0)) = U;
    g.at(1, y / rowDiv, 2 * (x / 2) + (vFirst ? 0 : 1)) = V;
  };
}
Setter planar422() {
  return [](GuardedImage& g, int x, int y, int Y, int U, int V) {
    g.at(0, y, x) = Y, g.at(1, y, x / 2) = U, g.at(2, y, x / 2) = V;
  };
}
Setter planar444() {
  return [](GuardedImage& g, int x, int y, int Y, int U, int V) {
    g.at(0, y, x) = Y, g.at(1, y, x) = U, g.at(2, y, x) = V;
  };
}
// Packed layouts: byte positions read off the name's letters.
Setter packed422(int f) {
  const std::string l = std::string(kel_com_PixelFormat_getName(F(f))).substr(7);
  const int y0 = static_cast<int>(l.find('Y')), y1 = static_cast<int>(l.find('Y', y0 + 1));
  const int u = static_cast<int>(l.find('U')), v = static_cast<int>(l.find('V'));
  return [=](GuardedImage& g, int x, int y, int Y, int U, int V) {
    uint8_t* m = g.row(0, y) + 4 * (x / 2);
    m[(x & 1) ? y1 : y0] = Y, m[u] = U, m[v] = V;
  };
}
Setter packed444(int f) {
  const std::string l = std::string(kel_com_PixelFormat_getName(F(f))).substr(7);
  const int yp = static_cast<int>(l.find('Y')), u = static_cast<int>(l.find('U')),
            v = static_cast<int>(l.find('V'));
  return [=](GuardedImage& g, int x, int y, int Y, int U, int V) {
    uint8_t* p = g.row(0, y) + 3 * x;
    p[yp] = Y, p[u] = U, p[v] = V;
  };
}

std::vector<Path> paths() {
  std::vector<Path> p = {
      {"I420>RGB888", 47, 2, 2, planar420(), 9, kel_com_Image_convertYuv420PlanarToRgb888},
      {"I420>ARGB", 47, 2, 2, planar420(), 17, kel_com_Image_convertYuv420PlanarToRgba8888},
      {"NV12>RGB888", 48, 2, 2, semi(2, false), 9, kel_com_Image_convertYuv420SemiPlanarToRgb888, true},
      {"NV12>BGRA", 48, 2, 2, semi(2, false), 16, kel_com_Image_convertYuv420SemiPlanarToRgba8888},
      {"I422>RGB888", 44, 2, 1, planar422(), 9, kel_com_Image_convertYuv422PlanarToRgb888},
      {"I422>RGBA", 44, 2, 1, planar422(), 11, kel_com_Image_convertYuv422PlanarToRgba8888},
      {"NV16>RGB888", 45, 2, 1, semi(1, false), 9, kel_com_Image_convertYuv422SemiPlanarToRgb888},
      {"NV16>AGBR", 45, 2, 1, semi(1, false), 20, kel_com_Image_convertYuv422SemiPlanarToRgba8888},
      {"I444>RGB888", 35, 1, 1, planar444(), 9, kel_com_Image_convertYuv444PlanarToRgb888, true},
      {"UYV>RGB888", 31, 1, 1, packed444(31), 9, kel_com_Image_convertYuv444PackedToRgb888},
  };
  // Every packed 4:2:2 order, into RGB888 and into one RGBA order each.
  for (int f = 36; f <= 43; ++f) {
    p.push_back({kel_com_PixelFormat_getName(F(f)), f, 2, 1, packed422(f), 9,
                 kel_com_Image_convertYuv422PackedToRgb888});
    p.push_back({kel_com_PixelFormat_getName(F(f)), f, 2, 1, packed422(f), 11 + (f - 36),
                 kel_com_Image_convertYuv422PackedToRgba8888});
  }
  return p;
}

bool sevenBit(const Path& p) { return p.srcFormat == 47 || p.srcFormat == 48; }

// The worked examples of both colour forms, through every path.
TEST(YuvToRgb, WorkedExamples) {
  struct Example {
    int Y, U, V, R, G, B;
    bool seven;
  };
  const Example ex[] = {
      {255, 128, 128, 255, 255, 255, true},
      {0, 0, 0, 0, 135, 0, true},  // G = (64 + 91 * 128 + 44 * 128) >> 7
      {128, 128, 255, 255, 38, 128, false},  // R 306 clamped
      {100, 0, 128, 100, 145, 0, false},     // G subtracts the shifted sum (144 in the 7-bit form)
      {16, 128, 129, 17, 16, 16, false},
  };
  for (const Path& p : paths()) {
    for (const Example& e : ex) {
      if (e.seven != sevenBit(p) && !(e.Y == 255 && e.U == 128)) continue;
      SCOPED_TRACE(testing::Message() << p.name << " " << e.Y << "," << e.U << "," << e.V);
      GuardedImage src(2, 2, F(p.srcFormat)), dst(2, 2, F(p.dstFormat));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) p.set(src, x, y, e.Y, e.U, e.V);
      ASSERT_EQ(KEL_COM_OK, p.convert(&dst.img, &src.img));
      int pos[3], bytes;
      rgbPositions(p.dstFormat, pos, &bytes);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          const uint8_t* px = dst.row(0, y) + bytes * x;
          EXPECT_EQ(e.R, px[pos[0]]);
          EXPECT_EQ(e.G, px[pos[1]]);
          EXPECT_EQ(e.B, px[pos[2]]);
          if (bytes == 4) {
            EXPECT_EQ(255, px[6 - pos[0] - pos[1] - pos[2]]);
          }
        }
    }
  }
}

double clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The bound of a form against the real-valued reference: the 7-bit form
// rounds, so it stays within 1. The 15-bit form truncates (the shifted sum of
// green is subtracted, so G can land up to 1 above) and its coefficients
// differ from BT.601's by up to 128 * |difference| per term.
double boundOf(bool seven) {
  if (seven) return 1.0;
  return 1.0 + 128.0 * (fabs(0.344136 - 11272.0 / 32768) + fabs(0.714136 - 23396.0 / 32768));
}

// Every (Y, U, V): one frame per group of lumas, chroma sample (cx, cy)
// holding (U, V) = (cx, cy); pixel (dx, dy) of the sample's block takes luma
// k * n + dy * sx + dx in frame k.
TEST(YuvToRgb, EveryTripleWithinOneOfFloatBt601) {
  for (const Path& p : paths()) {
    SCOPED_TRACE(p.name);
    const int W = 256 * p.sx, H = 256 * p.sy, n = p.sx * p.sy;
    GuardedImage src(W, H, F(p.srcFormat)), dst(W, H, F(p.dstFormat));
    int pos[3], bytes;
    rgbPositions(p.dstFormat, pos, &bytes);
    double worst[3] = {0, 0, 0};
    int64_t over = 0;
    const double bound = boundOf(sevenBit(p));
    const int stride = (p.exhaustive ? 1 : 13) * kSanitizerFactor;
    for (int k = 0; k < 256 / n; k += stride) {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          p.set(src, x, y, k * n + (y % p.sy) * p.sx + (x % p.sx), x / p.sx, y / p.sy);
      ASSERT_EQ(KEL_COM_OK, p.convert(&dst.img, &src.img));
      for (int y = 0; y < H; ++y) {
        const uint8_t* out = dst.row(0, y);
        for (int x = 0; x < W; ++x, out += bytes) {
          const double Y = k * n + (y % p.sy) * p.sx + (x % p.sx);
          const double d = x / p.sx - 128.0, e = y / p.sy - 128.0;
          const double ref[3] = {clamp255(Y + 1.402 * e), clamp255(Y - 0.344136 * d - 0.714136 * e),
                                 clamp255(Y + 1.772 * d)};
          for (int c = 0; c < 3; ++c) {
            const double err = fabs(out[pos[c]] - ref[c]);
            if (err > worst[c]) worst[c] = err;
            over += err > bound;
          }
        }
      }
    }
    EXPECT_EQ(0, over) << "bound " << bound << " worst R " << worst[0] << " G " << worst[1] << " B " << worst[2];
    EXPECT_EQ(0, dst.damagedGuards(0, bytes * int64_t{W}, H));
  }
}

// 4:2:0 odd sizes: a 5 x 3 NV12 image pairs rows 0 and 1 on chroma row 0,
// converts row 2 alone with chroma row 1, and column 4 reads chroma column 2.
TEST(YuvToRgb, OddSizesUseTheChromaOfTheirBlock) {
  for (int f : {47, 48}) {
    GuardedImage src(5, 3, F(f)), dst(5, 3, F(9));
    kel_test::Lcg lcg(5);
    for (int p = 0; p < 3; ++p) lcg.fill(src, p, src.rowBytes[p], src.rows[p]);
    ASSERT_EQ(KEL_COM_OK, f == 47 ? kel_com_Image_convertYuv420PlanarToRgb888(&dst.img, &src.img)
                                  : kel_com_Image_convertYuv420SemiPlanarToRgb888(&dst.img, &src.img));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Each pixel alone, through the same path, with its block's chroma.
        GuardedImage one(1, 1, F(f)), px(1, 1, F(9));
        const int Y = src.at(0, y, x);
        const int U = f == 47 ? src.at(1, y / 2, x / 2) : src.at(1, y / 2, 2 * (x / 2));
        const int V = f == 47 ? src.at(2, y / 2, x / 2) : src.at(1, y / 2, 2 * (x / 2) + 1);
        (f == 47 ? planar420() : semi(2, false))(one, 0, 0, Y, U, V);
        ASSERT_EQ(KEL_COM_OK, f == 47 ? kel_com_Image_convertYuv420PlanarToRgb888(&px.img, &one.img)
                                      : kel_com_Image_convertYuv420SemiPlanarToRgb888(&px.img, &one.img));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(px.at(0, 0, c), dst.at(0, y, 3 * x + c)) << x << "," << y;
      }
    EXPECT_EQ(0, dst.damagedGuards(0, 15, 3));
  }
  // 4:2:2 and 4:4:4 convert an odd last pixel too, with its pair's chroma.
  GuardedImage src(3, 1, F(44)), dst(3, 1, F(9));
  src.at(0, 0, 2) = 100, src.at(1, 0, 1) = 0, src.at(2, 0, 1) = 128;
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv422PlanarToRgb888(&dst.img, &src.img));
  EXPECT_EQ(100, dst.at(0, 0, 6));
  EXPECT_EQ(145, dst.at(0, 0, 7));
  EXPECT_EQ(0, dst.at(0, 0, 8));
}

// Rectangle forms: starts rounded down to even, ends too unless they are the
// image's edge; only the aligned rectangle is written, and it is stored back.
TEST(YuvToRgb, RectanglesAreAlignedAndStoredBack) {
  struct Case {
    kel_com_Rect in, aligned;
  };
  const Case cases[] = {
      {{1, 1, 5, 3}, {0, 0, 4, 2}},
      {{3, 1, 7, 5}, {2, 0, 7, 5}},  // odd ends at the right and bottom edge survive
      {{2, 2, 2, 4}, {2, 2, 2, 4}},  // empty
  };
  for (const Case& c : cases) {
    GuardedImage src(7, 5, F(48)), dst(7, 5, F(11));
    kel_test::Lcg lcg(9);
    for (int p = 0; p < 2; ++p) lcg.fill(src, p, src.rowBytes[p], src.rows[p]);
    kel_com_Rect r = c.in;
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv420SemiPlanarToRgba8888(&dst.img, &src.img, &r));
    EXPECT_EQ(c.aligned.x0, r.x0);
    EXPECT_EQ(c.aligned.y0, r.y0);
    EXPECT_EQ(c.aligned.x1, r.x1);
    EXPECT_EQ(c.aligned.y1, r.y1);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
        EXPECT_EQ(inside, dst.at(0, y, 4 * x + 3) == 255) << x << "," << y;
      }
  }
  GuardedImage src(8, 4, F(48)), dst(8, 4, F(9));
  kel_com_Rect outside{0, 0, 9, 4};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertRectYuv420SemiPlanarToRgb888(&dst.img, &src.img, &outside));
  EXPECT_EQ(0, dst.damagedGuards(0, 0, 0));
}

TEST(YuvToRgb, Refusals) {
  GuardedImage nv12(4, 2, F(48)), yuyv(4, 2, F(36)), rgb(4, 2, F(9)), rgb565(4, 2, F(8)), small(2, 2, F(9));
  // An RGBA kernel into a layout outside the orders, a packed kernel from
  // outside its family: 0x80000010 and nothing written.
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv420SemiPlanarToRgba8888(&rgb.img, &nv12.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv420PlanarToRgba8888(&rgb565.img, &nv12.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv422PackedToRgb888(&rgb.img, &nv12.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv422PackedToRgba8888(&rgb.img, &yuyv.img));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_convertYuv444PackedToRgb888(&rgb.img, &nv12.img));
  // A destination of another size is refused instead of overrun.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv420SemiPlanarToRgb888(&small.img, &nv12.img));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv422PackedToRgb888(&small.img, &yuyv.img));
  // A source whose planes are too small for the layout the kernel reads.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_convertYuv444PlanarToRgb888(&rgb.img, &nv12.img));
  EXPECT_EQ(0, rgb.damagedGuards(0, 0, 0));
  EXPECT_EQ(0, small.damagedGuards(0, 0, 0));
}

// The scaled rectangle form of packed 4:4:4.
TEST(YuvToRgb, Yuv444PackedRectangleScalesOntoTheTarget) {
  GuardedImage src(6, 4, F(29));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) packed444(29)(src, x, y, 10 * y + x, 128, 128);
  GuardedImage half(3, 2, F(9));
  const kel_com_Rect r{0, 0, 3, 2};
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertRectYuv444PackedToRgb888(&half.img, &src.img, &r));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(10 * (2 * y) + 2 * x, half.at(0, y, 3 * x)) << x << "," << y;
  kel_com_Image empty;
  kel_com_Image_init(&empty, nullptr);
  const kel_com_Rect none{0, 0, 0, 0};
  EXPECT_EQ(KEL_COM_ERROR_FAILED, kel_com_Image_convertRectYuv444PackedToRgb888(&empty, &src.img, &none));
  GuardedImage same(6, 4, F(9));
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_convertYuv444PackedToRgb888(&same.img, &src.img));
  EXPECT_EQ(35, same.at(0, 3, 15));
}

}  // namespace
