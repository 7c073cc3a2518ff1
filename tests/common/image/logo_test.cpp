// kel-test-libs: kel_opencv
// The logo overlay: placement of the square, resampling of the picture
// against OpenCV's bilinear resize of its inner 192 x 192 entries, the blend
// and the BT.601 colours against floating-point formulas, every supported
// layout staying inside its square, and the refusals that leave the image as
// it was.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "common/image/logo.h"
#include "engine/api/api.h"
#include "engine/api/util.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;

struct Square {
  int x, y, side;
};

// Where the square goes, from the image size alone.
Square Place(int W, int H) {
  const int m = std::min(W, H), S = ((10 * m + 100) / 200) * 2, C = ((5 * m + 50) / 100) * 2;
  return {((C + 2 * (W - C - S) + 2) >> 2) * 2, ((C + 2 * (H - C - S) + 2) >> 2) * 2, S};
}

// All bytes of all planes of an image (rows without padding).
std::vector<uint8_t> Bytes(const kel_com_Image& img) {
  std::vector<uint8_t> v;
  static const kel_com_SizeQuery kRows[3] = {KEL_COM_SIZE_PLANE0_ROW_BYTES, KEL_COM_SIZE_PLANE1_ROW_BYTES,
                                             KEL_COM_SIZE_PLANE2_ROW_BYTES};
  static const kel_com_SizeQuery kCount[3] = {KEL_COM_SIZE_PLANE0_ROWS, KEL_COM_SIZE_PLANE1_ROWS,
                                              KEL_COM_SIZE_PLANE2_ROWS};
  for (int p = 0; p < 3; ++p) {
    if (img.plane[p] == nullptr) continue;
    const int row = (int)kel_com_PixelFormat_getSize(img.width, img.height, img.format, kRows[p]);
    const int rows = (int)kel_com_PixelFormat_getSize(img.width, img.height, img.format, kCount[p]);
    for (int y = 0; y < rows; ++y) v.insert(v.end(), img.plane[p] + (size_t)y * img.stride[p], img.plane[p] + (size_t)y * img.stride[p] + row);
  }
  return v;
}

void Randomise(kel_com_Image& img, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int p = 0; p < 3; ++p) {
    if (img.plane[p] == nullptr) continue;
    const int rows = (int)kel_com_PixelFormat_getSize(img.width, img.height, img.format,
                                                     p == 0 ? KEL_COM_SIZE_PLANE0_ROWS
                                                     : p == 1 ? KEL_COM_SIZE_PLANE1_ROWS
                                                              : KEL_COM_SIZE_PLANE2_ROWS);
    for (int i = 0; i < rows * img.stride[p]; ++i) img.plane[p][i] = static_cast<uint8_t>(rng());
  }
}

TEST(Logo, SquareSitsInTheBottomRightCorner) {
  struct Case {
    int W, H;
    Square want;
  };
  const std::vector<Case> cases = {
      {640, 480, {568, 408, 48}}, {1920, 1080, {1758, 918, 108}}, {10, 10, {8, 8, 2}}, {9, 40, {0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
    const Square s = Place(c.W, c.H);
    if (c.want.side > 0) {
      EXPECT_EQ(c.want.x, s.x);
      EXPECT_EQ(c.want.y, s.y);
    }
    EXPECT_EQ(c.want.side, s.side);
    Img m(c.W, c.H, KEL_COM_PF_RGBA8888);
    Randomise(m.img, 7);
    const std::vector<uint8_t> before = Bytes(m.img);
    // A zero-sized square may even lie just outside: the view's refusal.
    const kel_com_Status st = kel_com_Logo_drawImage(&m.img);
    if (s.side > 0) { EXPECT_EQ(KEL_COM_OK, st); }
    int x0 = c.W, y0 = c.H, x1 = -1, y1 = -1;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W * 4; ++x)
        if (before[(size_t)y * c.W * 4 + x] != m.row(0, y)[x]) {
          x0 = std::min(x0, x / 4), x1 = std::max(x1, x / 4), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (s.side == 0) {
      EXPECT_EQ(-1, x1);
      continue;
    }
    // The mark's disc reaches within a few pixels of the square's sides.
    const int margin = 1 + s.side / 48;
    EXPECT_GE(x0, s.x);
    EXPECT_GE(y0, s.y);
    EXPECT_LT(x1, s.x + s.side);
    EXPECT_LT(y1, s.y + s.side);
    EXPECT_LE(x0 - s.x, margin);
    EXPECT_LE(y0 - s.y, margin);
    EXPECT_LE(s.x + s.side - 1 - x1, margin);
    EXPECT_LE(s.y + s.side - 1 - y1, margin);
  }
}

// Colours handed to the kernel, per view pixel.
struct Recorded {
  int n;
  std::vector<uint32_t> c;
};
thread_local Recorded* g_record = nullptr;
void RecordKernel(kel_com_Image*, int32_t x, int32_t y, uint32_t c, uint32_t d, uint32_t e, uint32_t f, int32_t,
                  int32_t, int32_t, int32_t) {
  Recorded& r = *g_record;
  r.c[(size_t)y * r.n + x] = c;
  r.c[(size_t)y * r.n + x + 1] = d;
  r.c[(size_t)(y + 1) * r.n + x] = e;
  r.c[(size_t)(y + 1) * r.n + x + 1] = f;
}

Recorded Render(int n) {
  Img view(n, n, KEL_COM_PF_UINT8);
  Recorded r{n, std::vector<uint32_t>((size_t)n * n, 0xDEADBEEF)};
  g_record = &r;
  kel_com_Logo_render(&view.img, &RecordKernel, 0, 0, 0, 0);
  g_record = nullptr;
  return r;
}

cv::Mat InnerPicture() {
  cv::Mat pic(KEL_COM_LOGO_SIDE, KEL_COM_LOGO_SIDE, CV_8UC4);
  for (int y = 0; y < KEL_COM_LOGO_SIDE; ++y)
    for (int x = 0; x < KEL_COM_LOGO_SIDE; ++x) {
      const uint32_t v = kel_com_IF_Logo_mark.entry[y * KEL_COM_LOGO_SIDE + x];
      pic.at<cv::Vec4b>(y, x) = cv::Vec4b(v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24);
    }
  return pic(cv::Rect(4, 4, 192, 192)).clone();
}

TEST(Logo, PictureHasATransparentBorderAndOpacitiesUpTo128) {
  int opaque = 0, partial = 0;
  for (int y = 0; y < KEL_COM_LOGO_SIDE; ++y)
    for (int x = 0; x < KEL_COM_LOGO_SIDE; ++x) {
      const uint32_t a = kel_com_IF_Logo_mark.entry[y * KEL_COM_LOGO_SIDE + x] >> 24;
      ASSERT_LE(a, 128u);
      if (x < 4 || y < 4 || x >= 196 || y >= 196) { ASSERT_EQ(0u, a) << x << "," << y; }
      opaque += a == 128;
      partial += a > 0 && a < 128;
    }
  EXPECT_GT(opaque, 10000);
  EXPECT_GT(partial, 1000);
}

TEST(Logo, ResampledColoursFollowOpenCvBilinear) {
  const cv::Mat inner = InnerPicture();
  for (int n : {2, 48, 108, 192, 250}) {
    SCOPED_TRACE(n);
    const Recorded r = Render(n);
    cv::Mat want;
    cv::resize(inner, want, cv::Size(n, n), 0, 0, cv::INTER_LINEAR);
    int worst = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        for (int k = 0; k < 4; ++k) {
          const int got = (r.c[(size_t)y * n + x] >> (8 * k)) & 255;
          worst = std::max(worst, std::abs(got - want.at<cv::Vec4b>(y, x)[k]));
        }
    EXPECT_LE(worst, 1);
  }
  // An odd side renders whole 2 x 2 blocks only, and a non-square view nothing.
  EXPECT_EQ(0xDEADBEEFu, Render(5).c[24]);
}

double Bt601(int which, uint32_t c) {
  const double R = c & 255, G = (c >> 8) & 255, B = (c >> 16) & 255;
  if (which == 0) return 0.299 * R + 0.587 * G + 0.114 * B;
  if (which == 1) return -0.168736 * R - 0.331264 * G + 0.5 * B + 128;
  return 0.5 * R - 0.418688 * G - 0.081312 * B + 128;
}

TEST(Logo, OpaqueAndTransparentPixelsAndTheirColours) {
  // YUV 4:4:4 planar: every pixel carries its own Y, U, V.
  const int W = 640, H = 480;
  const Square s = Place(W, H);
  const Recorded r = Render(s.side);
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV444_PLANAR, KEL_COM_PF_RGBA8888, KEL_COM_PF_BGRA8888}) {
    SCOPED_TRACE(kel_com_PixelFormat_getName(f));
    Img m(W, H, f);
    Randomise(m.img, 3);
    Img before(W, H, f);
    kel_com_Image_copy(&before.img, &m.img);
    ASSERT_EQ(KEL_COM_OK, kel_com_Logo_drawImage(&m.img));
    int transparent = 0, opaque = 0;
    for (int y = 0; y < s.side; ++y)
      for (int x = 0; x < s.side; ++x) {
        const uint32_t c = r.c[(size_t)y * s.side + x];
        const uint32_t a = c >> 24;
        const int px = s.x + x, py = s.y + y;
        for (int k = 0; k < 3; ++k) {
          uint8_t got, old;
          double want;
          if (f == KEL_COM_PF_YUV444_PLANAR) {
            got = m.row(k, py)[px];
            old = before.row(k, py)[px];
            want = Bt601(k, c);
          } else {
            // RGBA: R, G, B at bytes 0, 1, 2; BGRA: at 2, 1, 0.
            const int byte = f == KEL_COM_PF_RGBA8888 ? k : 2 - k;
            got = m.row(0, py)[4 * px + byte];
            old = before.row(0, py)[4 * px + byte];
            want = (c >> (8 * k)) & 255;
          }
          if (a == 0) { ASSERT_EQ(old, got); }
          if (a == 128) { ASSERT_NEAR(want, got, 1.0) << x << "," << y << " channel " << k; }
          if (a > 0 && a < 128) { ASSERT_NEAR((old * (128.0 - a) + want * a) / 128, got, 1.5); }
        }
        if (f != KEL_COM_PF_YUV444_PLANAR) { ASSERT_EQ(before.row(0, py)[4 * px + 3], m.row(0, py)[4 * px + 3]); }
        transparent += a == 0;
        opaque += a == 128;
      }
    EXPECT_GT(transparent, 50);
    EXPECT_GT(opaque, 500);
  }
}

TEST(Logo, EveryLayoutStaysInsideItsSquare) {
  const int W = 96, H = 64;
  const Square s = Place(W, H);
  for (int id = 1; id <= 86; ++id) {
    const kel_com_PixelFormat f = (kel_com_PixelFormat)id;
    SCOPED_TRACE(kel_com_PixelFormat_getName(f));
    const bool supported = id == 8 || id == 9 || (id >= 11 && id <= 22) || (id >= 29 && id <= 49) ||
                           (id >= 65 && id <= 68) || (id >= 81 && id <= 84);
    Img m(W, H, f);
    if (m.img.plane[0] == nullptr) continue;
    Randomise(m.img, id);
    // The square region of every plane is cleared so that a change inside shows.
    Img outside(W, H, f);
    kel_com_Image_copy(&outside.img, &m.img);
    const kel_com_Status st = kel_com_Logo_drawImage(&m.img);
    if (!supported) {
      EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, st) << id;
      EXPECT_EQ(Bytes(outside.img), Bytes(m.img));
      continue;
    }
    ASSERT_EQ(KEL_COM_OK, st);
    EXPECT_NE(Bytes(outside.img), Bytes(m.img));
    // Blank the square in both: the rest must agree.
    kel_com_Image va, vb;
    kel_com_Image_init(&va, rtest::Ctx());
    kel_com_Image_init(&vb, rtest::Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&va, &m.img, s.x, s.y, s.side, s.side));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&vb, &outside.img, s.x, s.y, s.side, s.side));
    for (int p = 0; p < 3; ++p) {
      if (va.plane[p] == nullptr) continue;
      const int row = (int)kel_com_PixelFormat_getSize(s.side, s.side, f, p == 0 ? KEL_COM_SIZE_PLANE0_ROW_BYTES
                                                                          : p == 1 ? KEL_COM_SIZE_PLANE1_ROW_BYTES
                                                                                   : KEL_COM_SIZE_PLANE2_ROW_BYTES);
      const int rows = (int)kel_com_PixelFormat_getSize(s.side, s.side, f, p == 0 ? KEL_COM_SIZE_PLANE0_ROWS
                                                                           : p == 1 ? KEL_COM_SIZE_PLANE1_ROWS
                                                                                    : KEL_COM_SIZE_PLANE2_ROWS);
      for (int y = 0; y < rows; ++y) {
        memset(va.plane[p] + (size_t)y * va.stride[p], 0, row);
        memset(vb.plane[p] + (size_t)y * vb.stride[p], 0, row);
      }
    }
    kel_com_Image_destroy(&va);
    kel_com_Image_destroy(&vb);
    EXPECT_EQ(Bytes(outside.img), Bytes(m.img));
  }
}

TEST(Logo, EntryPointsRefuseQuietlyAndDrawThroughStrides) {
  const int W = 64, H = 48;
  std::vector<uint8_t> y((size_t)80 * H, 0), uv((size_t)80 * H / 2, 128);
  kel_com_LogoPlanesStrided rec = {W, H, y.data(), uv.data(), nullptr, 80, 80, 0};
  const std::vector<uint8_t> y0 = y, uv0 = uv;
  auto untouched = [&] { return y == y0 && uv == uv0; };

  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Logo_drawStrided(nullptr, "YUV420_SEMIPLANAR"));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Logo_drawPlanes(nullptr, "YUV420_SEMIPLANAR"));
  EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&rec, "NO_SUCH_FORMAT"));
  EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&rec, nullptr));
  EXPECT_TRUE(untouched());
  // BGR888 has no kernel: the overlay refuses, the entry point still says 0.
  {
    std::vector<uint8_t> bgr((size_t)W * H * 3, 9);
    kel_com_LogoPlanesStrided b = {W, H, bgr.data(), nullptr, nullptr, W * 3, 0, 0};
    EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&b, "BGR888"));
    EXPECT_EQ(std::vector<uint8_t>((size_t)W * H * 3, 9), bgr);
    kel_com_Image img;
    kel_com_Image_init(&img, rtest::Ctx());
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_create(&img, W, H, bgr.data(), KEL_COM_PF_BGR888));
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Logo_drawImage(&img));
    kel_com_Image_destroy(&img);
    EXPECT_EQ(std::vector<uint8_t>((size_t)W * H * 3, 9), bgr);
  }
  kel_com_LogoPlanesStrided shortStride = rec;
  shortStride.stride0 = W - 1;
  EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&shortStride, "YUV420_SEMIPLANAR"));
  kel_com_LogoPlanesStrided noChroma = rec;
  noChroma.plane1 = nullptr;
  EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&noChroma, "YUV420_SEMIPLANAR"));
  kel_com_LogoPlanesStrided negative = rec;
  negative.height = -2;
  EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&negative, "YUV420_SEMIPLANAR"));
  EXPECT_TRUE(untouched());

  // Drawn with the padded strides: only rows and columns of the square move.
  EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&rec, "YUV420_SEMIPLANAR"));
  const Square s = Place(W, H);
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < 80; ++x)
      if (y[(size_t)r * 80 + x] != 0) {
        ASSERT_TRUE(x >= s.x && x < s.x + s.side && r >= s.y && r < s.y + s.side) << x << "," << r;
      }
  EXPECT_FALSE(untouched());

  // Tight planes without strides draw the same as the strided entry point.
  {
    std::vector<uint8_t> a((size_t)W * H * 3 / 2, 60), b = a;
    kel_com_LogoPlanesStrided strided = {W, H, a.data(), a.data() + (size_t)W * H, nullptr, W, W, 0};
    kel_com_LogoPlanes tight = {W, H, b.data(), b.data() + (size_t)W * H, nullptr};
    EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawStrided(&strided, "YVU420_SEMIPLANAR"));
    EXPECT_EQ(KEL_COM_OK, kel_com_Logo_drawPlanes(&tight, "YVU420_SEMIPLANAR"));
    EXPECT_EQ(a, b);
    EXPECT_NE(std::vector<uint8_t>((size_t)W * H * 3 / 2, 60), a);
  }

  // The engine's helper by public number.
  KelvraVistacraft3_Image im = {W, H, y.data(), uv.data(), nullptr, 80, 80, 0};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Util_drawLogo(nullptr, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Util_drawLogo(&im, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Util_drawLogo(&im, 90));
}

TEST(Logo, WrapperEndStepDrawsIntoTheClipRectangle) {
  // The output copy of a handle: the logo goes to the bottom-right corner of
  // the clip rectangle, not of the whole output.
  const int W = 400, H = 200;
  std::vector<uint8_t> y((size_t)W * H, 0), uv((size_t)W * H / 2, 128);
  kel_vc_ApiHandle h;
  memset(&h, 0, sizeof h);
  h.output = {W, H, y.data(), uv.data(), nullptr, W, W, 0};
  for (int n = 1; n < KEL_VC_PUBLIC_FORMAT_COUNT; ++n)
    if (strcmp(kel_vc_Util_formatName(n), "YUV420_SEMIPLANAR") == 0) h.init.output_format = n;
  ASSERT_NE(0, h.init.output_format);
  const int32_t clip[4] = {40, 20, 240, 120};
  EXPECT_EQ(KEL_COM_OK, kel_vc_Api_drawLogoInClip(&h, clip));
  const Square s = Place(200, 100);
  int changed = 0;
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < W; ++x)
      if (y[(size_t)r * W + x] != 0) {
        ++changed;
        ASSERT_TRUE(x >= 40 + s.x && x < 40 + s.x + s.side && r >= 20 + s.y && r < 20 + s.y + s.side) << x << "," << r;
      }
  EXPECT_GT(changed, s.side * s.side / 2);
  for (int r = 0; r < H / 2; ++r)
    for (int x = 0; x < W; ++x)
      if (uv[(size_t)r * W + x] != 128) {
        ASSERT_TRUE(x >= 40 + s.x && x < 40 + s.x + s.side && r >= 10 + s.y / 2 && r < 10 + (s.y + s.side) / 2);
      }
}

}  // namespace
