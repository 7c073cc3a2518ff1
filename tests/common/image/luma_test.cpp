// Luma extraction: output sizes, the step rules and the errors, checked on
// every supported layout against a plain slicing of the source whose luma
// sample is read off the format's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/image/format_kernels.h"
#include "format_test_util.h"

namespace {

using kel_test::GuardedImage;

kel_com_PixelFormat F(int n) { return static_cast<kel_com_PixelFormat>(n); }

// The luma (or green) sample of source pixel (x, y) on an 8-bit scale times
// `scale`, as the format's name describes its bytes.
struct Reference {
  int format;
  int shift = 0;  // extra bits of the sample (8 for UINT16)

  int sample(const GuardedImage& g, int x, int y) const {
    const uint8_t* row = g.row(0, y);
    const std::string name = kel_com_PixelFormat_getName(F(format));
    if (format == 3) return row[2 * x] | row[2 * x + 1] << 8;
    if (format == 8) return ((row[2 * x] | row[2 * x + 1] << 8) >> 5 & 63) << 2;
    if (format == 9) return row[3 * x + 1];
    if (format >= 11 && format <= 22) return row[4 * x + static_cast<int>(name.find('G'))];
    if (format >= 29 && format <= 34) return row[3 * x + static_cast<int>(name.find('Y', 7) - 7)];
    if (format >= 36 && format <= 43) {
      const std::string l = name.substr(7);
      const size_t y0 = l.find('Y'), y1 = l.find('Y', y0 + 1);
      return row[4 * (x / 2) + static_cast<int>((x & 1) ? y1 : y0)];
    }
    return row[x];  // an 8-bit luma plane
  }
};

// The step rules on the reference samples; (x0, y0) the first block's corner.
std::vector<uint8_t> expected(const Reference& r, const GuardedImage& g, int x0, int y0, int W,
                              int H, int step, bool basic) {
  std::vector<uint8_t> out;
  const int sh = r.shift;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      const int xs = x0 + step * j, ys = y0 + step * i;
      int v;
      if (step == 2)
        v = (r.sample(g, xs, ys) + r.sample(g, xs + 1, ys + 1)) >> (1 + sh);
      else if ((step == 3 || step == 4) && !basic)
        v = (r.sample(g, xs, ys) + r.sample(g, xs + 2, ys) + r.sample(g, xs, ys + 2) +
             r.sample(g, xs + 2, ys + 2)) >> (2 + sh);
      else
        v = r.sample(g, xs, ys) >> sh;
      out.push_back(static_cast<uint8_t>(v));
    }
  return out;
}

// Every layout the dispatcher serves today.
std::vector<int> supportedFormats() {
  std::vector<int> f = {1, 3, 8, 9};
  for (int k = 11; k <= 22; ++k) f.push_back(k);
  for (int k = 29; k <= 49; ++k) f.push_back(k);
  return f;
}

TEST(Luma, EveryLayoutMatchesPlainSlicing) {
  const kel_com_Rect rects[] = {{0, 0, 13, 11}, {1, 1, 13, 10}, {3, 2, 12, 11}, {2, 5, 3, 6}};
  for (int f : supportedFormats()) {
    GuardedImage src(13, 11, F(f));
    kel_test::Lcg lcg(static_cast<uint32_t>(f));
    for (int p = 0; p < 3; ++p) lcg.fill(src, p, src.rowBytes[p], src.rows[p]);
    const Reference ref{f, f == 3 ? 8 : 0};
    for (const kel_com_Rect& rect : rects) {
      for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(testing::Message() << kel_com_PixelFormat_getName(F(f)) << " rect " << rect.x0
                                        << "," << rect.y0 << "," << rect.x1 << "," << rect.y1
                                        << " step " << step);
        kel_com_Image dst;
        kel_com_Image_init(&dst, nullptr);
        const int W = (rect.x1 - rect.x0) / step, H = (rect.y1 - rect.y0) / step;
        const kel_com_Status st = kel_com_Image_extractLuma(&dst, &src.img, &rect, step);
        if (W == 0 || H == 0) {
          EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st);
          kel_com_Image_destroy(&dst);
          continue;
        }
        ASSERT_EQ(KEL_COM_OK, st);
        ASSERT_EQ(KEL_COM_PF_UINT8, dst.format);
        ASSERT_EQ(W, dst.width);
        ASSERT_EQ(H, dst.height);
        // Packed 4:2:2 blocks start on a macro-pixel.
        const int x0 = (f >= 36 && f <= 43) ? (rect.x0 & ~1) : rect.x0;
        const std::vector<uint8_t> want = expected(ref, src, x0, rect.y0, W, H, step, false);
        int wrong = 0;
        for (int i = 0; i < H; ++i)
          for (int j = 0; j < W; ++j) wrong += dst.plane[0][i * dst.stride[0] + j] != want[i * W + j];
        EXPECT_EQ(0, wrong);
        kel_com_Image_destroy(&dst);
      }
    }
  }
}

TEST(Luma, WorkedExamples) {
  kel_com_Image dst;
  kel_com_Image_init(&dst, nullptr);
  {
    GuardedImage src(8, 8, F(1), 0, 0);
    kel_com_Rect r{0, 0, 7, 5};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &src.img, &r, 2));
    EXPECT_EQ(3, dst.width);
    EXPECT_EQ(2, dst.height);
    r = {0, 0, 1, 1};
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_extractLuma(&dst, &src.img, &r, 2));
    EXPECT_EQ(nullptr, dst.plane[0]);
    // Values 10 at (0, 0) and 11 at (1, 1) give 10.
    src.at(0, 0, 0) = 10, src.at(0, 1, 1) = 11;
    r = {0, 0, 2, 2};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &src.img, &r, 2));
    EXPECT_EQ(10, dst.plane[0][0]);
  }
  {
    // UINT16 0xFF80 gives 255 at step 1 and (0xFF80 + v(1,1)) >> 9 at step 2.
    GuardedImage src(2, 2, F(3), 0, 0);
    src.at(0, 0, 0) = 0x80, src.at(0, 0, 1) = 0xFF;
    src.at(0, 1, 2) = 0x34, src.at(0, 1, 3) = 0x12;
    kel_com_Rect r{0, 0, 2, 2};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &src.img, &r, 1));
    EXPECT_EQ(255, dst.plane[0][0]);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &src.img, &r, 2));
    EXPECT_EQ((0xFF80 + 0x1234) >> 9, dst.plane[0][0]);
  }
  {
    // RGB565: green 0x07E0 gives 252 at step 1; greens 63 and 62 give 250 at step 2.
    GuardedImage src(2, 2, F(8), 0, 0);
    src.at(0, 0, 0) = 0xE0, src.at(0, 0, 1) = 0x07;
    src.at(0, 1, 2) = 0xC0, src.at(0, 1, 3) = 0x07;
    kel_com_Rect r{0, 0, 2, 2};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &src.img, &r, 1));
    EXPECT_EQ(252, dst.plane[0][0]);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &src.img, &r, 2));
    EXPECT_EQ(250, dst.plane[0][0]);
  }
  {
    // YUYV with rect (1, 0, 9, 4) starts at pixel 0, NV12 at pixel 1; 8 x 4 both.
    GuardedImage yuyv(10, 4, F(36), 0, 0), nv12(10, 4, F(48), 0, 0);
    for (int x = 0; x < 10; ++x) {
      for (int y = 0; y < 4; ++y) {
        yuyv.at(0, y, 4 * (x / 2) + 2 * (x & 1)) = static_cast<uint8_t>(x);
        nv12.at(0, y, x) = static_cast<uint8_t>(x);
      }
    }
    kel_com_Rect r{1, 0, 9, 4};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &yuyv.img, &r, 1));
    EXPECT_EQ(8, dst.width);
    EXPECT_EQ(4, dst.height);
    EXPECT_EQ(0, dst.plane[0][0]);
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&dst, &nv12.img, &r, 1));
    EXPECT_EQ(8, dst.width);
    EXPECT_EQ(1, dst.plane[0][0]);
  }
  kel_com_Image_destroy(&dst);
}

TEST(Luma, BasicPlaneKernelPointSamplesStepsThreeAndFour) {
  GuardedImage src(9, 9, F(48));
  kel_test::Lcg lcg(7);
  lcg.fill(src, 0, 9, 9);
  const Reference ref{48};
  for (int step : {2, 3, 4, 5}) {
    kel_com_Image dst;
    kel_com_Image_init(&dst, nullptr);
    const kel_com_Rect r{0, 0, 9, 9};
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLumaPlane8Basic(&dst, &src.img, &r, step));
    const std::vector<uint8_t> want = expected(ref, src, 0, 0, dst.width, dst.height, step, true);
    for (int i = 0; i < dst.height; ++i)
      for (int j = 0; j < dst.width; ++j)
        EXPECT_EQ(want[i * dst.width + j], dst.plane[0][i * dst.stride[0] + j]) << step;
    kel_com_Image_destroy(&dst);
  }
}

TEST(Luma, Errors) {
  GuardedImage src(8, 6, F(48));
  kel_com_Image dst;
  kel_com_Image_init(&dst, nullptr);
  const kel_com_Rect whole{0, 0, 8, 6};
  struct Bad {
    const char* why;
    kel_com_Rect rect;
    int32_t step;
    kel_com_Status expected;
  };
  const Bad bad[] = {
      {"step 0", whole, 0, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative step", whole, -2, KEL_COM_ERROR_BAD_ARGUMENT},
      {"right of the source", {0, 0, 9, 6}, 1, KEL_COM_ERROR_BAD_ARGUMENT},
      {"below the source", {0, 0, 8, 7}, 1, KEL_COM_ERROR_BAD_ARGUMENT},
      {"negative start", {-1, 0, 8, 6}, 1, KEL_COM_ERROR_BAD_ARGUMENT},
      {"reversed", {5, 0, 2, 6}, 1, KEL_COM_ERROR_BAD_ARGUMENT},
      {"narrower than the step", {0, 0, 2, 6}, 3, KEL_COM_ERROR_NO_MEMORY},
  };
  for (const Bad& b : bad) EXPECT_EQ(b.expected, kel_com_Image_extractLuma(&dst, &src.img, &b.rect, b.step)) << b.why;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLuma(&dst, &src.img, nullptr, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLuma(&dst, nullptr, &whole, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLuma(&src.img, &src.img, &whole, 1));

  // Layouts without a luma kernel (yet): BGR888, the float, 10-bit and Bayer layouts.
  for (int f : {0, 2, 4, 5, 6, 7, 10, 23, 24, 25, 50, 51, 52, 53, 61, 62, 63, 64, 65, 69, 73, 77, 81, 84, 85, 86}) {
    GuardedImage other(8, 6, F(f));
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_Image_extractLuma(&dst, &other.img, &whole, 1)) << f;
  }

  // The family kernels refuse a source of another family once dst exists.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaYuv422Packed(&dst, &src.img, &whole, 1));
  EXPECT_EQ(8, dst.width);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaYuv444Packed(&dst, &src.img, &whole, 1));

  // A family kernel handed a narrower layout refuses it instead of reading
  // past its rows, and leaves dst as it was.
  GuardedImage grey(8, 6, F(1));
  kel_com_Image keep;
  kel_com_Image_init(&keep, nullptr);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaRgb888(&keep, &grey.img, &whole, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_Image_extractLumaRgba8888(&keep, &grey.img, &whole, 2));
  EXPECT_EQ(nullptr, keep.plane[0]);

  // A failed allocation reports out of memory (dst empty, so it must allocate).
  kel_com_Image_destroy(&dst);
  kel_com_Image_init(&dst, nullptr);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_Image_extractLuma(&dst, &src.img, &whole, 1));
  kel_com_MemTesting_failAfter(0, 0);
  kel_com_Image_destroy(&dst);
}

}  // namespace
