// kel-test-labels: threads
// Grey pyramid operations: luma extraction at fractional and whole steps (on a
// pool and without), contrast standardisation worked out by hand, the
// half-size kernel against ramps and impulses, local mean subtraction.
#include "engine/registration/grey_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/base/mem_testing.h"
#include "common/base/thread_pool.h"
#include "common/image/format_kernels.h"

namespace {

class Img {
 public:
  Img() {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_Image_init(&img, &ctx);
  }
  Img(int w, int h, kel_com_PixelFormat f) : Img() {
    EXPECT_EQ(KEL_COM_OK, kel_com_Image_create(&img, w, h, nullptr, f));
  }
  // A UINT8 image from a function of the pixel.
  Img(int w, int h, const std::function<int(int, int)>& f) : Img(w, h, KEL_COM_PF_UINT8) { fill(f); }
  ~Img() { kel_com_Image_destroy(&img); }
  void fill(const std::function<int(int, int)>& f, int bytesPerPixel = 1) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width * bytesPerPixel; ++x) img.plane[0][y * img.stride[0] + x] = (uint8_t)f(x, y);
  }
  int at(int x, int y) const { return img.plane[0][y * img.stride[0] + x]; }
  kel_com_MemCtx ctx;
  kel_com_Image img;
};

class Pool {
 public:
  explicit Pool(int threads) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_ThreadPool_init(&pool, &ctx);
    pool.threads = threads;
    EXPECT_EQ(KEL_COM_OK, kel_com_ThreadPool_start(&pool, 64, 64));
  }
  ~Pool() { kel_com_ThreadPool_destroy(&pool); }
  kel_com_MemCtx ctx;
  kel_com_ThreadPool pool;
};

int lumaOf(int x, int y) { return (x * 7 + y * 13) & 255; }

TEST(ExtractLuma, FractionalStepSamplesPoints) {
  // Step 1.5 (0xC000 in Q15) from (2, 1): columns 2 + 0, 1, 3, 4, 6, 7, 9 and
  // rows 1 + 0, 1, 3, 4 of plane 0, whatever the 8-bit YUV layout.
  const kel_com_PixelFormat formats[] = {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR,
                                         KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_PLANAR};
  const int cols[] = {0, 1, 3, 4, 6, 7, 9}, rows[] = {0, 1, 3, 4};
  for (kel_com_PixelFormat f : formats) {
    Img frame(16, 8, f);
    frame.fill(lumaOf);
    Img dst(7, 4, KEL_COM_PF_UINT8);
    const kel_com_Rect rect = {2, 1, 16, 8};
    ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &rect, 0xC000, nullptr)) << f;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 7; ++k) EXPECT_EQ(lumaOf(2 + cols[k], 1 + rows[i]), dst.at(k, i)) << f << " " << k << "," << i;
  }
  // Three bytes a pixel: the first one.
  Img yuv444(16, 8, KEL_COM_PF_YUV444_YUV);
  yuv444.fill([](int b, int y) { return b % 3 == 0 ? lumaOf(b / 3, y) : 255; }, 3);
  Img dst(7, 4, KEL_COM_PF_UINT8);
  const kel_com_Rect rect = {2, 1, 16, 8};
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_extractLuma(&dst.img, &yuv444.img, &rect, 0xC000, nullptr));
  EXPECT_EQ(lumaOf(11, 5), dst.at(6, 3));
  EXPECT_EQ(lumaOf(3, 1), dst.at(1, 0));
}

TEST(ExtractLuma, FractionalStepOfPackedPairs) {
  // YUYV and UYVY rows from x0 = 3 start at the pair of pixels 2 and 3. With
  // step 1.5 and seven outputs: pairs 0 and 1 give two lumas each, then the
  // last three outputs take the first luma of pairs 3, 3 and 4.
  struct Case {
    kel_com_PixelFormat format;
    int lumaByte[2];
  } cases[] = {{KEL_COM_PF_YUV422_YUYV, {0, 2}}, {KEL_COM_PF_YUV422_UYVY, {1, 3}}};
  for (const Case& c : cases) {
    Img frame(20, 4, c.format);
    frame.fill([&](int b, int y) {
      const int pixel = b / 4 * 2, pos = b % 4;
      if (pos == c.lumaByte[0]) return lumaOf(pixel, y);
      if (pos == c.lumaByte[1]) return lumaOf(pixel + 1, y);
      return 128;
    }, 2);
    Img dst(7, 2, KEL_COM_PF_UINT8);
    const kel_com_Rect rect = {3, 1, 20, 4};
    ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &rect, 0xC000, nullptr));
    const int expected[] = {2, 3, 4, 5, 8, 8, 10};
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(lumaOf(expected[k], 1), dst.at(k, 0)) << c.format << " " << k;
      EXPECT_EQ(lumaOf(expected[k], 2), dst.at(k, 1)) << c.format << " " << k;
    }
  }
}

TEST(ExtractLuma, FractionalStepRefusals) {
  Img frame(16, 8, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img dst(7, 4, KEL_COM_PF_UINT8);
  dst.fill([](int, int) { return 42; });
  const kel_com_Rect inside = {2, 1, 16, 8}, right = {7, 1, 16, 8}, low = {2, 4, 16, 8}, neg = {-1, 0, 16, 8};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &right, 0xC000, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &low, 0xC000, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &neg, 0xC000, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &inside, 0, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, nullptr, 0xC000, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(nullptr, &frame.img, &inside, 0xC000, nullptr));
  // RGBA and the wider YUV layouts are not read by point sampling.
  for (kel_com_PixelFormat f : {KEL_COM_PF_RGBA8888, KEL_COM_PF_YUV10B420_SEMIPLANAR, KEL_COM_PF_YUV16B444_PLANAR}) {
    Img other(16, 8, f);
    EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_GreyImage_extractLuma(&dst.img, &other.img, &inside, 0xC000, nullptr))
        << f;
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(42, dst.at(x, y));  // refused calls leave dst alone
}

// The whole-step kernels, written from their definitions.
int wholeStep(const std::function<int(int, int)>& s, int f, int k, int i) {
  if (f == 2) return (s(2 * k, 2 * i) + s(2 * k + 1, 2 * i) + s(2 * k, 2 * i + 1) + s(2 * k + 1, 2 * i + 1)) >> 2;
  if (f <= 4) return (s(f * k, f * i) + s(f * k + 2, f * i) + s(f * k, f * i + 2) + s(f * k + 2, f * i + 2)) >> 2;
  long sum = 0;
  for (int y = 0; y < f; ++y)
    for (int x = 0; x < f; ++x) sum += s(f * k + x, f * i + y);
  return (int)((sum * ((1 << 22) / (f * f))) >> 22);
}

TEST(ExtractLuma, WholeStepsInBandsOnThePool) {
  // Output widths that are no multiple of eight; 3 threads and 1 thread.
  for (int threads : {3, 1}) {
    Pool pool(threads);
    for (int f : {2, 3, 4, 5, 7}) {
      const int x0 = 3, y0 = 2, w = 13, h = 37;
      Img frame(x0 + f * w + f - 1, y0 + f * h + 1, KEL_COM_PF_YVU420_SEMIPLANAR);
      auto s = [](int x, int y) { return (x * x * 3 + y * 29 + x * y) % 251; };
      frame.fill(s);
      const kel_com_Rect rect = {x0, y0, x0 + f * w + f - 1, y0 + f * h + 1};
      Img dst;  // sized by the call
      ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &rect, f << 15, &pool.pool)) << f;
      ASSERT_EQ(w, dst.img.width);
      ASSERT_EQ(h, dst.img.height);
      auto rel = [&](int x, int y) { return s(x0 + x, y0 + y); };
      for (int i = 0; i < h; ++i)
        for (int k = 0; k < w; ++k) ASSERT_EQ(wholeStep(rel, f, k, i), dst.at(k, i)) << f << " " << k << "," << i;
    }
  }
}

TEST(ExtractLuma, WholeStepsWithoutPoolUseTheCommonExtraction) {
  Img frame(40, 30, KEL_COM_PF_YUV420_SEMIPLANAR);
  frame.fill(lumaOf);
  const kel_com_Rect rect = {4, 2, 36, 30};
  for (int f : {1, 2, 4}) {
    Img ours, common;
    ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_extractLuma(&ours.img, &frame.img, &rect, f << 15, nullptr));
    ASSERT_EQ(KEL_COM_OK, kel_com_Image_extractLuma(&common.img, &frame.img, &rect, f));
    ASSERT_EQ(common.img.width, ours.img.width);
    for (int y = 0; y < ours.img.height; ++y)
      for (int x = 0; x < ours.img.width; ++x) ASSERT_EQ(common.at(x, y), ours.at(x, y));
  }
  // Step 1 on a pool is the common copy too.
  Pool pool(2);
  Img copy;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_extractLuma(&copy.img, &frame.img, &rect, 0x8000, &pool.pool));
  EXPECT_EQ(32, copy.img.width);
  EXPECT_EQ(lumaOf(4, 2), copy.at(0, 0));
  // A rectangle beyond the frame is refused before any band runs.
  const kel_com_Rect beyond = {4, 2, 44, 30};
  Img dst;
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_extractLuma(&dst.img, &frame.img, &beyond, 0x10000, &pool.pool));
}

TEST(Standardize, WorkedExamples) {
  struct Case {
    const char* why;
    std::function<int(int, int)> f;
    int minDeviation;
    int mean, deviation;
    std::vector<std::pair<int, int>> map;  // source value -> result
  } cases[] = {
      // Deviation 1 raised to 16, v - mean = 0.
      {"flat 100", [](int, int) { return 100; }, 16, 100, 16, {{100, 128}}},
      // Mean 120, variance 400: g = 0x8000 / 40 = 819, (819 * 128 * -20) >> 15 = -64.
      {"halves 100 and 140", [](int, int y) { return y < 8 ? 100 : 140; }, 0, 120, 20, {{100, 64}, {140, 191}}},
      // Own deviation 2, raised to 16: g = 1024, 40 above maps to 160 -> 127.
      {"40 above and below", [](int x, int y) { return x == 0 && y == 0 ? 160 : (x == 1 && y == 0 ? 80 : 120 + (x & 1)); },
       16, 120, 16, {{160, 255}, {80, 0}, {120, 128}, {121, 132}}},
  };
  for (const Case& c : cases) {
    for (int threads : {0, 2}) {
      Img src(24, 16, c.f);
      Img dst;
      std::unique_ptr<Pool> pool(threads ? new Pool(threads) : nullptr);
      int32_t mean = -1, dev = -1;
      ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_standardize(&dst.img, &src.img, &mean, &dev, c.minDeviation,
                                                         pool ? &pool->pool : nullptr))
          << c.why;
      EXPECT_EQ(c.mean, mean) << c.why;
      EXPECT_EQ(c.deviation, dev) << c.why;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
          for (const auto& m : c.map)
            if (src.at(x, y) == m.first) {
              ASSERT_EQ(m.second, dst.at(x, y)) << c.why << " " << m.first;
            }
      // In place gives the same.
      ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_standardize(&src.img, &src.img, nullptr, nullptr, c.minDeviation,
                                                         pool ? &pool->pool : nullptr));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(dst.at(x, y), src.at(x, y));
    }
  }
}

TEST(Standardize, RowWiseVariantAndErrors) {
  // Rows of 100 and rows of 140: row means 100 and 140, mean 120, variance
  // 400, d = 40: the same mapping as the whole-image statistics.
  Img src(24, 16, [](int, int y) { return y < 8 ? 100 : 140; });
  Img dst;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_normalizeContrast(&dst.img, &src.img));
  EXPECT_EQ(64, dst.at(3, 2));
  EXPECT_EQ(191, dst.at(3, 12));

  Img rgba(4, 4, KEL_COM_PF_RGBA8888);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_standardize(&dst.img, &rgba.img, nullptr, nullptr, 16, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_standardize(nullptr, &src.img, nullptr, nullptr, 16, nullptr));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_normalizeContrast(&dst.img, &rgba.img));
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_GreyImage_standardize(&src.img, &src.img, nullptr, nullptr, 16, nullptr));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(100, src.at(0, 0));  // untouched
  // An empty image has nothing to measure.
  Img empty(0, 0, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_OK, kel_vc_GreyImage_standardize(&empty.img, &empty.img, nullptr, nullptr, 16, nullptr));
}

TEST(Halve, SizesRampsAndTaps) {
  struct Size {
    int w, h, ow, oh;
  } sizes[] = {{10, 10, 4, 4}, {2, 2, 0, 0}, {11, 7, 4, 2}, {1, 1, 0, 0}, {3, 40, 0, 19}};
  for (const Size& s : sizes) {
    Img src(s.w, s.h, [](int x, int y) { return x + y; });
    Img dst;
    ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halve(&dst.img, &src.img)) << s.w << "x" << s.h;
    EXPECT_EQ(s.ow, dst.img.width);
    EXPECT_EQ(s.oh, dst.img.height);
  }
  // Both diagonal kernels have their centre of mass at the block centre, so a
  // ramp 8x + 16y gives 8 (2k + 1.5) + 16 (2j + 1.5) exactly.
  Img ramp(14, 14, [](int x, int y) { return 8 * x + 16 * y > 255 ? 0 : 8 * x + 16 * y; });
  Img ramp2(14, 10, [](int x, int y) { return 8 * x + 16 * y; });
  Img half;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halve(&half.img, &ramp2.img));
  for (int j = 0; j < half.img.height; ++j)
    for (int k = 0; k < half.img.width; ++k) EXPECT_EQ(16 * k + 32 * j + 36, half.at(k, j)) << k << "," << j;
  // Impulses of 8 show each output's taps: anti-diagonals for even k, main
  // diagonals for odd k.
  const int even[4][4] = {{0, 0, 1, 0}, {0, 2, 0, 1}, {1, 0, 2, 0}, {0, 1, 0, 0}};
  const int odd[4][4] = {{0, 1, 0, 0}, {1, 0, 2, 0}, {0, 2, 0, 1}, {0, 0, 1, 0}};
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx)
      for (int k : {0, 1}) {
        Img src(8, 6, [&](int x, int y) { return x == 2 * k + bx && y == by ? 8 : 0; });
        Img dst;
        ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halve(&dst.img, &src.img));
        EXPECT_EQ(k == 0 ? even[by][bx] : odd[by][bx], dst.at(k, 0)) << k << " at " << bx << "," << by;
      }
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_halve(&ramp.img, &ramp.img));
  Img rgba(4, 4, KEL_COM_PF_RGBA8888);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_halve(&half.img, &rgba.img));
}

TEST(Halve, BandsOnThePoolMatchTheSerialReduction) {
  Img src(101, 93, [](int x, int y) { return (x * 31 + y * y * 7 + x * y) & 255; });
  Img serial;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halve(&serial.img, &src.img));
  for (int threads : {1, 4}) {
    Pool pool(threads);
    Img banded(49, 45, KEL_COM_PF_UINT8);
    const uint8_t* block = banded.img.plane[0];
    ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halveParallel(&banded.img, &src.img, &pool.pool));
    EXPECT_EQ(block, banded.img.plane[0]);  // dst keeps its block
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 49; ++x) ASSERT_EQ(serial.at(x, y), banded.at(x, y));
    // A destination of another size takes the serial path and is resized.
    Img other;
    ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_halveParallel(&other.img, &src.img, &pool.pool));
    EXPECT_EQ(49, other.img.width);
    EXPECT_EQ(serial.at(48, 44), other.at(48, 44));
  }
}

TEST(SubtractLocalMean, FlatAndInPlace) {
  // The 25-pixel mean of 100 is (2500 * 2621) >> 16 = 99; clipped windows
  // near the border divide exactly.
  Img flat(12, 9, [](int, int) { return 100; });
  Img dst(12, 9, KEL_COM_PF_UINT8);
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_subtractLocalMean(&dst.img, &flat.img));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x <= 9 && y >= 2 && y <= 6;
      EXPECT_EQ(inside ? 129 : 128, dst.at(x, y)) << x << "," << y;
    }
  // A bright dot: 255 - (255 + 24 * 0) * 2621 >> 16 = 245 at the dot, and its
  // neighbours fall below 128 by their share of the dot. Clamped at 255 / 0.
  Img dot(12, 9, [](int x, int y) { return x == 6 && y == 4 ? 255 : 0; });
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_subtractLocalMean(&dot.img, &dot.img));  // in place
  EXPECT_EQ(255, dot.at(6, 4));  // 255 - 10 = 245 > 127: clamped
  EXPECT_EQ(128 - 10, dot.at(7, 4));
  EXPECT_EQ(128 - 10, dot.at(6, 6));
  EXPECT_EQ(128, dot.at(9, 4));
  EXPECT_EQ(128, dot.at(6, 7));  // clipped window of 20 without the dot
  // Near a corner the clipped window divides exactly: 255 / 9 = 28 at (0, 0).
  Img corner(12, 9, [](int x, int y) { return x == 1 && y == 1 ? 255 : 0; });
  Img out;
  ASSERT_EQ(KEL_COM_OK, kel_vc_GreyImage_subtractLocalMean(&out.img, &corner.img));  // sized by the call
  EXPECT_EQ(128 - 28, out.at(0, 0));
  EXPECT_EQ(128 - 255 / 15, out.at(3, 0));  // 5 x 3
  EXPECT_EQ(128 - 255 / 20, out.at(2, 1));  // 5 x 4
  EXPECT_EQ(128 - 10, out.at(2, 2));        // 25 pixels: multiply and shift
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_subtractLocalMean(nullptr, &corner.img));
  Img wrongSize(3, 3, KEL_COM_PF_UINT8);
  kel_com_Image view;
  kel_com_Image_init(&view, nullptr);
  ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&view, &wrongSize.img, 0, 0, 3, 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_GreyImage_subtractLocalMean(&view, &corner.img));
}

}  // namespace

namespace {

TEST(GreyImage, OutOfMemoryLeavesTheSourceAlone) {
  auto pattern = [](int x, int y) { return (x * 5 + y * 3) & 255; };
  struct Case {
    const char* why;
    std::function<kel_com_Status(Img&, Img&)> call;
  } cases[] = {
      {"halve", [](Img& d, Img& s) { return kel_vc_GreyImage_halve(&d.img, &s.img); }},
      {"local mean in place", [](Img&, Img& s) { return kel_vc_GreyImage_subtractLocalMean(&s.img, &s.img); }},
      {"standardize into a new image",
       [](Img& d, Img& s) { return kel_vc_GreyImage_standardize(&d.img, &s.img, nullptr, nullptr, 16, nullptr); }},
      {"row-wise contrast", [](Img& d, Img& s) { return kel_vc_GreyImage_normalizeContrast(&d.img, &s.img); }},
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 3; ++n) {
      Img src(40, 30, pattern), dst;
      kel_com_MemTesting_failAfter(n, 0);
      const kel_com_Status st = c.call(dst, src);
      kel_com_MemTesting_failAfter(0, 0);
      if (st == KEL_COM_OK) break;  // fewer allocations than n
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << c.why << " " << n;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(pattern(x, y), src.at(x, y)) << c.why;
    }
  }
}

}  // namespace
