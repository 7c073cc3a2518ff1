// Row kernels of the guided filter against a float64 model of the guided-filter
// formulas (a = v / (v + eps), b = m (1 - a), weighted means of the side
// windows whose centres lie inside the image), and the worked cases: flat and
// busy windows, the estimate split at widths 7 and 8, the weights at a = 0
// and a = 128, the corner rays, and the second-pass and block identities.
#include "common/filter/guided_kernels.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/base/arm_recip.h"
#include "common/filter/guided_filter.h"
#include "common/filter/guided_recip.h"
#include "common/filter/line_sum.h"
#include "tests/common/base/arm_instructions.h"
#include "tests/common/filter/box_testing.h"

namespace {

using kel_box_test::Img;

constexpr int kU8 = KEL_COM_PF_UINT8, kU16 = KEL_COM_PF_UINT16, kI32 = KEL_COM_PF_INT32, kF = KEL_COM_PF_FLOAT;

template <typename T>
T at(const kel_com_Image& img, int y, int x) {
  T v;
  memcpy(&v, img.plane[0] + y * img.stride[0] + x * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
void put(kel_com_Image* img, int y, int x, T v) {
  memcpy(img->plane[0] + y * img->stride[0] + x * sizeof(T), &v, sizeof(T));
}

kel_com_Status run(int task, void* job, int count) {
  return kel_com_Task_parallelFor(nullptr, &kel_com_GuidedKernel_tasks[task], job, count);
}

class GuidedKernels : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  kel_com_MemCtx ctx_;
};

// One window's sums: L samples of the listed values (repeated cyclically).
struct Window {
  uint32_t sum, sumSq;
};
Window windowOf(const std::vector<int>& v, int l) {
  Window w = {0, 0};
  for (int i = 0; i < l; ++i) {
    const uint32_t s = v[i % v.size()];
    w.sum += s;
    w.sumSq += s * s;
  }
  return w;
}

TEST_F(GuidedKernels, windowCoefficientCases) {
  // Every pixel of a row holds the same window; rows of width 7 have no 8-wide
  // body and divide exactly, rows of width 8 divide by the estimate alone.
  struct Case {
    const char* name;
    std::vector<int> samples;
    float eps;
    int width;
    int gain, offset;
  } cases[] = {
      {"flat window: a = 0, b = the mean", {100}, 50.0f, 8, 0, 100},
      {"flat window, exact division", {37}, 50.0f, 7, 0, 37},
      {"variance >> eps: a = 1, b = 0", {0, 250}, 1.0f, 7, 128, 0},
      {"variance >> eps, estimated", {0, 250}, 1.0f, 8, 128, 0},
      // Windows of 0, 50, 0, 50, 0 (m = 20, v = 600) with eps = 690: exact
      // division gives 128 x 600 / 1290 = 59.53, rounded 60; the estimate of
      // 1/1290 is 1/1291.3, giving 59.47 + 0.5 truncated to 59.
      {"exact division at width 7", {0, 50}, 690.0f, 7, 60, -1},
      {"estimate at width 8", {0, 50}, 690.0f, 8, 59, -1},
  };
  for (const Case& c : cases) {
    const int l = 5;
    Img a(&ctx_, c.width, 1, kU8), b(&ctx_, c.width, 1, kU8), s(&ctx_, c.width, 1, kU16), q(&ctx_, c.width, 1, kI32);
    const Window w = windowOf(c.samples, l);
    for (int x = 0; x < c.width; ++x) {
      put<uint16_t>(&s.i, 0, x, static_cast<uint16_t>(w.sum));
      put<int32_t>(&q.i, 0, x, static_cast<int32_t>(w.sumSq));
    }
    kel_com_GuidedCoefJob job = {&a.i, &b.i, &s.i, &q.i, l, c.eps, 0};
    ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_COEF8, &job, 1));
    // The model: exact division in double, or the instruction's estimate.
    const double m = w.sum / double(l), v = std::max(0.0, w.sumSq / double(l) - m * m);
    int offset = c.offset;
    if (offset < 0) {
      const double ratio = c.width == 8 ? v * kel_com_Arm_recipEstimate(static_cast<float>(v) + c.eps) : v / (v + c.eps);
      offset = static_cast<int>(std::floor(m * (1 - ratio) + 0.5));
    }
    for (int x = 0; x < c.width; ++x) {
      EXPECT_EQ(c.gain, at<uint8_t>(a.i, 0, x)) << c.name;
      EXPECT_EQ(offset, at<uint8_t>(b.i, 0, x)) << c.name;
    }
  }
}

TEST_F(GuidedKernels, windowCoefficientsWithinOneOfTheModelForEveryClass) {
  // Random 8-bit windows at every shift, through the 8-bit, 32-bit-sums,
  // 16-bit and float kernels: gains within 1 of 128 v / (v + eps), offsets
  // within 1 of m (1 - a) (float: within a relative 1e-5).
  std::mt19937 gen(7);
  const int w = 37, h = 3;
  for (int shift = 0; shift <= 2; ++shift) {
    for (float eps : {0.5f, 30.0f, 900.0f}) {
      const int l = 7, n = l << (2 * shift);
      Img s16(&ctx_, w, h, kU16), s32(&ctx_, w, h, kI32), q(&ctx_, w, h, kI32), sf(&ctx_, w, h, kF), qf(&ctx_, w, h, kF);
      std::vector<double> mean(w * h), var(w * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // n samples around a random level with a random spread
          const int level = gen() % 256, spread = gen() % 128;
          uint32_t sum = 0, sumSq = 0;
          for (int i = 0; i < n; ++i) {
            const int v = std::min(255, std::max(0, level + static_cast<int>(gen() % (2 * spread + 1)) - spread));
            sum += v;
            sumSq += v * v;
          }
          put<uint16_t>(&s16.i, y, x, static_cast<uint16_t>(sum));
          put<int32_t>(&s32.i, y, x, static_cast<int32_t>(sum));
          put<int32_t>(&q.i, y, x, static_cast<int32_t>(sumSq));
          put<float>(&sf.i, y, x, static_cast<float>(sum));
          put<float>(&qf.i, y, x, static_cast<float>(sumSq));
          mean[y * w + x] = sum / double(n);
          var[y * w + x] = std::max(0.0, sumSq / double(n) - mean[y * w + x] * mean[y * w + x]);
        }
      struct K {
        int task, coefFormat;
        kel_com_Image* sum;
        kel_com_Image* sumSq;
      } kernels[] = {{KEL_COM_GUIDED_COEF8, kU8, &s16.i, &q.i},
                     {KEL_COM_GUIDED_COEF_SUMS32, kU8, &s32.i, &q.i},
                     {KEL_COM_GUIDED_COEF16, kU16, &s16.i, &q.i},
                     {KEL_COM_GUIDED_COEF_FLOAT, kF, &sf.i, &qf.i}};
      for (const K& k : kernels) {
        if (k.task == KEL_COM_GUIDED_COEF_FLOAT && shift != 0) continue;
        Img a(&ctx_, w, h, k.coefFormat), b(&ctx_, w, h, k.coefFormat);
        kel_com_GuidedCoefJob job = {&a.i, &b.i, k.sum, k.sumSq, l, eps, static_cast<uint8_t>(shift)};
        ASSERT_EQ(KEL_COM_OK, run(k.task, &job, h));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const double m = mean[y * w + x], v = var[y * w + x];
            if (k.coefFormat == kF) {
              const double ga = v / (v + eps / 65025.0), gb = m * (1 - ga);
              ASSERT_NEAR(ga, at<float>(a.i, y, x), 1e-5) << "float";
              ASSERT_NEAR(gb, at<float>(b.i, y, x), 1e-5 * std::max(1.0, m)) << "float";
              continue;
            }
            const double ga = v / (v + eps);
            const int gotA = k.coefFormat == kU8 ? at<uint8_t>(a.i, y, x) : at<uint16_t>(a.i, y, x);
            const int gotB = k.coefFormat == kU8 ? at<uint8_t>(b.i, y, x) : at<uint16_t>(b.i, y, x);
            ASSERT_LE(std::fabs(ga * 128 - gotA), 1.0) << "task " << k.task << " shift " << shift << " x " << x;
            ASSERT_LE(std::fabs(m * (1 - ga) - gotB), 1.0) << "task " << k.task << " shift " << shift << " x " << x;
          }
      }
    }
  }
}

// The combination's model: every ray whose centre lies inside the image, with
// its weight from its gain; the weighted means in double.
struct Dirs {
  Dirs(kel_com_MemCtx* ctx, int w, int h, int format) {
    for (int i = 0; i < 10; ++i) img[i].reset(new Img(ctx, w, h, format));
  }
  std::unique_ptr<Img> img[10];  // aOut, bOut, rows a, b, columns a, b, diagonal a, b, anti a, b
  kel_com_Image* p(int i) { return &img[i]->i; }
};

const int kRay[8][3] = {{0, 0, -1}, {2, -1, -1}, {1, -1, 0}, {3, -1, 1}, {0, 0, 1}, {2, 1, 1}, {1, 1, 0}, {3, 1, -1}};

template <typename T>
void modelCombine(Dirs& d, int r, int y, int x, double weight(double), double* ma, double* mb) {
  const int w = d.p(0)->width, h = d.p(0)->height;
  double sw = 0, swa = 0, swb = 0;
  for (const auto& ray : kRay) {
    const int cy = y + ray[1] * r, cx = x + ray[2] * r;
    if (cy < 0 || cy >= h || cx < 0 || cx >= w) continue;
    const double a = at<T>(*d.p(2 + 2 * ray[0]), cy, cx), b = at<T>(*d.p(3 + 2 * ray[0]), cy, cx);
    const double wk = weight(a);
    sw += wk;
    swa += wk * a;
    swb += wk * b;
  }
  *ma = swa / sw;
  *mb = swb / sw;
}

double weight8(double a) {
  const double t = 128 - a;
  return t * t + t + 1;
}
double weightFloat(double a) { return (1 - a) + 1e-12 + (1 - a) * (1 - a); }

kel_com_Status combine(Dirs& d, int l, kel_com_TaskScheduler* sched = nullptr) {
  kel_com_GuidedFilterCore core;
  kel_com_GuidedFilterCore_init(&core, nullptr);
  kel_com_GuidedFilterCore_setScheduler(&core, sched);
  const kel_com_Status st = kel_com_GuidedFilterCore_combineDirections(&core, d.p(0), d.p(1), d.p(2), d.p(3), d.p(4),
                                                                      d.p(5), d.p(6), d.p(7), d.p(8), d.p(9), l);
  kel_com_GuidedFilterCore_destroy(&core);
  return st;
}

TEST_F(GuidedKernels, combinationCases) {
  const int w = 21, h = 9, r = 2, l = 5;
  {
    // Flat windows everywhere (a = 0): equal weights 128^2 + 128 + 1 = 16513,
    // so out b is the plain mean of the rays' offsets and out a stays 0.
    Dirs d(&ctx_, w, h, kU8);
    std::mt19937 gen(3);
    for (int i = 2; i < 10; i += 2) kel_com_Image_fillUint8(d.p(i), 0);
    for (int i = 3; i < 10; i += 2)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put<uint8_t>(d.p(i), y, x, static_cast<uint8_t>(gen()));
    ASSERT_EQ(KEL_COM_OK, combine(d, l));
    EXPECT_EQ(16513.0, weight8(0));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double ma, mb;
        modelCombine<uint8_t>(d, r, y, x, weight8, &ma, &mb);
        EXPECT_EQ(0, at<uint8_t>(*d.p(0), y, x));
        EXPECT_LE(std::fabs(mb - at<uint8_t>(*d.p(1), y, x)), 1.0) << y << "," << x;
      }
    // Corner (0, 0): only E (rows at (0, R)), S (columns at (R, 0)) and SE
    // (diagonal at (R, R)); every other sample is made far off.
    for (int i = 3; i < 10; i += 2) kel_com_Image_fillUint8(d.p(i), 250);
    put<uint8_t>(d.p(3), 0, r, 10);
    put<uint8_t>(d.p(5), r, 0, 20);
    put<uint8_t>(d.p(7), r, r, 60);
    ASSERT_EQ(KEL_COM_OK, combine(d, l));
    EXPECT_EQ(30, at<uint8_t>(*d.p(1), 0, 0));
  }
  {
    // One ray at a = 128 (weight 1) among rays at a = 0 (weight 16513): its
    // offset barely counts. Interior pixel (4, 10): its E ray is the rows
    // image at (4, 12).
    Dirs d(&ctx_, w, h, kU8);
    for (int i = 2; i < 10; i += 2) kel_com_Image_fillUint8(d.p(i), 0);
    for (int i = 3; i < 10; i += 2) kel_com_Image_fillUint8(d.p(i), 100);
    put<uint8_t>(d.p(2), 4, 12, 128);
    put<uint8_t>(d.p(3), 4, 12, 0);
    ASSERT_EQ(KEL_COM_OK, combine(d, l));
    EXPECT_EQ(1.0, weight8(128));
    EXPECT_EQ(100, at<uint8_t>(*d.p(1), 4, 10));  // (7 * 16513 * 100) / (7 * 16513 + 1) = 99.999
    EXPECT_EQ(0, at<uint8_t>(*d.p(0), 4, 10));    // 128 / (7 * 16513 + 1)
  }
}

TEST_F(GuidedKernels, combinationWithinOneOfTheModelForEveryClass) {
  // Random gains and offsets, widths with and without an 8-wide remainder,
  // R = 0 (every ray is the pixel itself) and R = 2, 3.
  std::mt19937 gen(11);
  for (int format : {kU8, kU16, kF}) {
    for (int l : {1, 5, 7}) {
      for (int w : {8, 23, 30}) {
        const int h = 13, r = l >> 1;
        if (w < 2 * r) continue;
        Dirs d(&ctx_, w, h, format);
        for (int i = 2; i < 10; ++i)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const bool gain = i % 2 == 0;
              if (format == kU8) put<uint8_t>(d.p(i), y, x, static_cast<uint8_t>(gain ? gen() % 129 : gen() % 256));
              if (format == kU16) put<uint16_t>(d.p(i), y, x, static_cast<uint16_t>(gain ? gen() % 129 : gen() % 1024));
              if (format == kF) put<float>(d.p(i), y, x, gain ? (gen() % 1001) / 1000.0f : (gen() % 25600) / 100.0f);
            }
        ASSERT_EQ(KEL_COM_OK, combine(d, l));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            double ma, mb;
            if (format == kU8) {
              modelCombine<uint8_t>(d, r, y, x, weight8, &ma, &mb);
              ASSERT_LE(std::fabs(ma - at<uint8_t>(*d.p(0), y, x)), 1.0) << "U8 l " << l << " w " << w << " " << y << "," << x;
              ASSERT_LE(std::fabs(mb - at<uint8_t>(*d.p(1), y, x)), 1.0) << "U8 l " << l << " w " << w << " " << y << "," << x;
            } else if (format == kU16) {
              modelCombine<uint16_t>(d, r, y, x, weight8, &ma, &mb);
              ASSERT_LE(std::fabs(ma - at<uint16_t>(*d.p(0), y, x)), 0.5) << "U16";
              ASSERT_LE(std::fabs(mb - at<uint16_t>(*d.p(1), y, x)), 0.5) << "U16";
            } else {
              modelCombine<float>(d, r, y, x, weightFloat, &ma, &mb);
              ASSERT_NEAR(ma, at<float>(*d.p(0), y, x), 1e-5) << "float";
              ASSERT_NEAR(mb, at<float>(*d.p(1), y, x), 1e-5 * std::max(1.0, mb)) << "float";
            }
          }
      }
    }
  }
}

TEST_F(GuidedKernels, combinationRefusesImagesItCannotServe) {
  Dirs d(&ctx_, 9, 9, kU8), narrow(&ctx_, 3, 9, kU8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, combine(narrow, 5));  // 2R = 4 columns needed
  std::unique_ptr<Img> other(new Img(&ctx_, 9, 9, kU16));
  d.img[5].swap(other);  // one direction image of another class
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, combine(d, 5));
}

TEST_F(GuidedKernels, secondPassAndBlockIdentities) {
  const int w = 10;
  {
    // UINT8 guide: a = 128, b = 0 keeps the guide; a = 0 gives b. Squares follow.
    Img g(&ctx_, w, 1, kU8), q(&ctx_, w, 1, kU16), a(&ctx_, w, 1, kU8), b(&ctx_, w, 1, kU8);
    for (int x = 0; x < w; ++x) {
      put<uint8_t>(&g.i, 0, x, static_cast<uint8_t>(x * 25));
      put<uint8_t>(&a.i, 0, x, x < 5 ? 128 : 0);
      put<uint8_t>(&b.i, 0, x, x < 5 ? 0 : static_cast<uint8_t>(x * 3));
    }
    kel_com_GuidedResumJob job = {&q.i, &g.i, &a.i, &b.i, 0};
    ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_RESUM8, &job, 1));
    for (int x = 0; x < w; ++x) {
      const int expect = x < 5 ? x * 25 : x * 3;
      EXPECT_EQ(expect, at<uint8_t>(g.i, 0, x));
      EXPECT_EQ(expect * expect, at<uint16_t>(q.i, 0, x));
    }
  }
  {
    // Block sums at shift 2: a = 128, b = 0 keeps both sums; a = 0, b = 7
    // gives the sums of a flat block of 7 (16 x 7 and 16 x 49).
    Img g(&ctx_, 2, 1, kU16), q(&ctx_, 2, 1, kI32), a(&ctx_, 2, 1, kU8), b(&ctx_, 2, 1, kU8);
    put<uint16_t>(&g.i, 0, 0, 1600);
    put<int32_t>(&q.i, 0, 0, 200000);
    put<uint16_t>(&g.i, 0, 1, 1600);
    put<int32_t>(&q.i, 0, 1, 200000);
    put<uint8_t>(&a.i, 0, 0, 128);
    put<uint8_t>(&b.i, 0, 0, 0);
    put<uint8_t>(&a.i, 0, 1, 0);
    put<uint8_t>(&b.i, 0, 1, 7);
    kel_com_GuidedResumJob job = {&q.i, &g.i, &a.i, &b.i, 2};
    ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_RESUM16, &job, 1));
    EXPECT_EQ(1600, at<uint16_t>(g.i, 0, 0));
    EXPECT_EQ(200000, at<int32_t>(q.i, 0, 0));
    EXPECT_EQ(16 * 7, at<uint16_t>(g.i, 0, 1));
    EXPECT_EQ(16 * 49, at<int32_t>(q.i, 0, 1));
  }
  {
    // Block coefficients truncate the gain where the window kernels round:
    // 8 pixels of 0 and 8 of 100 (t = 640000) with eps = 2.5025 give a =
    // 0.999 (127.87): 127, and b = ((128 - 127) * 50 + 64) >> 7 = 0. A flat
    // block gives a = 0 and its rounded mean.
    Img a(&ctx_, 2, 1, kU8), b(&ctx_, 2, 1, kU8), s(&ctx_, 2, 1, kU16), q(&ctx_, 2, 1, kI32);
    put<uint16_t>(&s.i, 0, 0, 800);
    put<int32_t>(&q.i, 0, 0, 80000);
    put<uint16_t>(&s.i, 0, 1, 16 * 77);
    put<int32_t>(&q.i, 0, 1, 16 * 77 * 77);
    kel_com_GuidedBlockCoefJob job = {&a.i, &b.i, &s.i, &q.i, 2.5025f, 2};
    ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_BLOCK_COEF, &job, 1));
    EXPECT_EQ(127, at<uint8_t>(a.i, 0, 0));
    EXPECT_EQ(0, at<uint8_t>(b.i, 0, 0));
    EXPECT_EQ(0, at<uint8_t>(a.i, 0, 1));
    EXPECT_EQ(77, at<uint8_t>(b.i, 0, 1));
  }
  {
    // Squared-guide smoothing: a flat block keeps g^2 / N (the first four,
    // divided by the estimate); a varied block with a small eps keeps its
    // square within rounding (the fifth, divided exactly).
    Img g(&ctx_, 5, 1, kU16), q(&ctx_, 5, 1, kI32);
    const int sums[5] = {1600, 16 * 255, 0, 1600, 800};
    const int squares[5] = {160000, 16 * 65025, 0, 160000, 80000};
    for (int x = 0; x < 5; ++x) {
      put<uint16_t>(&g.i, 0, x, static_cast<uint16_t>(sums[x]));
      put<int32_t>(&q.i, 0, x, squares[x]);
    }
    kel_com_GuidedSquareSmoothJob job;
    memset(&job, 0, sizeof(job));
    job.square = &q.i;
    job.guide = &g.i;
    job.shift = 2;
    job.eps = 0.001f;
    ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_SQUARE_SMOOTH16, &job, 4));
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(squares[x], at<int32_t>(q.i, 0, x), 1.0) << x;
    job.eps = 1e9f;  // everything counts as flat: the square becomes g^2 / N
    ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_SQUARE_SMOOTH16, &job, 4));
    EXPECT_NEAR(800 * 800 / 16.0, at<int32_t>(q.i, 0, 4), 1.0);
  }
}

}  // namespace

namespace {

// The core's coefficient stage forms each direction's window sums row by row
// without the sums images: its direction coefficients must equal the line
// sums (rows, columns, both diagonals, the line's end sample repeated) fed to
// the 8-bit coefficient kernel, at both guide layouts, on the smallest regions
// the stage serves and past its column chunks, in flat and busy content.
TEST_F(GuidedKernels, coefficientStageEqualsLineSumsThenTheCoefficientKernel) {
  struct Case {
    int w, h, rr, shift;
    bool flat;
  };
  const Case cases[] = {
      {6, 4, 11, 2, false},   // W = 2R + 2, H = R + 2: every column near an edge
      {23, 9, 11, 2, false},  // odd sizes
      {300, 7, 11, 2, false},  // a row longer than one column chunk of 256
      {40, 30, 27, 2, false},  // R = 6
      {31, 12, 5, 0, false},  // shift 0: UINT8 guide, UINT16 squares
      {12, 12, 3, 2, false},  // R = 0
      {20, 10, 11, 2, true},
  };
  const int kA[4] = {KEL_COM_GUIDED_CORE_ROWS_A, KEL_COM_GUIDED_CORE_COLUMNS_A, KEL_COM_GUIDED_CORE_DIAGONAL_A,
                     KEL_COM_GUIDED_CORE_ANTI_DIAGONAL_A};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " rr " << c.rr << " shift " << c.shift);
    const int gf = c.shift == 0 ? kU8 : kU16, qf = c.shift == 0 ? kU16 : kI32;
    const int n = 1 << (2 * c.shift);
    Img guide(&ctx_, c.w, c.h, gf), square(&ctx_, c.w, c.h, qf);
    std::mt19937 rng(c.w * 131 + c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // n pixels per sample, each 0..255: the sums and squares a block holds
        uint32_t s = 0, sq = 0;
        for (int k = 0; k < n; ++k) {
          const uint32_t v = c.flat ? 90 : (x < c.w / 2 ? rng() % 256 : 40 + rng() % 8);
          s += v;
          sq += v * v;
        }
        if (c.shift == 0) {
          put<uint8_t>(&guide.i, y, x, static_cast<uint8_t>(s));
          put<uint16_t>(&square.i, y, x, static_cast<uint16_t>(sq));
        } else {
          put<uint16_t>(&guide.i, y, x, static_cast<uint16_t>(s));
          put<int32_t>(&square.i, y, x, static_cast<int32_t>(sq));
        }
      }
    kel_com_GuidedFilterCore core;
    kel_com_GuidedFilterCore_init(&core, &ctx_);
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilterCore_allocate(&core, c.w, c.h, kU8));
    kel_com_GuidedFilterCore_setShift(&core, static_cast<uint8_t>(c.shift));
    const kel_com_Rect region = {0, 0, c.w, c.h};
    kel_com_GuidedFilterCore_setRegion(&core, &region);
    Img outA(&ctx_, c.w, c.h, kU8), outB(&ctx_, c.w, c.h, kU8);
    const float eps = 5.0f;
    ASSERT_EQ(KEL_COM_OK,
              kel_com_GuidedFilterCore_computeCoefficients(&core, &outA.i, &outB.i, &guide.i, &square.i, c.rr, eps));

    const int r = c.rr >> 2, l = (c.rr >> 1) | 1;
    Img sums(&ctx_, c.w, c.h, kU16), sumsSq(&ctx_, c.w, c.h, kI32);
    Img a(&ctx_, c.w, c.h, kU8), b(&ctx_, c.w, c.h, kU8);
    for (int dir = 0; dir < 4; ++dir) {
      SCOPED_TRACE(dir);
      kel_com_Image* in[2] = {&guide.i, &square.i};
      kel_com_Image* out[2] = {&sums.i, &sumsSq.i};
      for (int k = 0; k < 2; ++k) {
        switch (dir) {
          case 0: ASSERT_EQ(KEL_COM_OK, kel_com_LineSum_rows(out[k], in[k], r, nullptr)); break;
          case 1: ASSERT_EQ(KEL_COM_OK, kel_com_LineSum_columns(out[k], in[k], r, nullptr)); break;
          case 2: ASSERT_EQ(KEL_COM_OK, kel_com_LineSum_diagonal(out[k], in[k], r)); break;
          default: ASSERT_EQ(KEL_COM_OK, kel_com_LineSum_antiDiagonal(out[k], in[k], r)); break;
        }
      }
      kel_com_GuidedCoefJob job = {&a.i, &b.i, &sums.i, &sumsSq.i, l, eps, static_cast<uint8_t>(c.shift)};
      ASSERT_EQ(KEL_COM_OK, run(KEL_COM_GUIDED_COEF8, &job, c.h));
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          ASSERT_EQ(at<uint8_t>(a.i, y, x), at<uint8_t>(core.view[kA[dir]], y, x)) << x << "," << y;
          ASSERT_EQ(at<uint8_t>(b.i, y, x), at<uint8_t>(core.view[kA[dir] + 1], y, x)) << x << "," << y;
        }
    }
    kel_com_GuidedFilterCore_destroy(&core);
  }
}

}  // namespace

namespace {

// The table-served estimate gives the function's bits for every sign,
// exponent and top 8 fraction bits, with low fraction bits varied (which it
// must ignore), and for the special operands; on AArch64 the instruction's too.
TEST(GuidedRecip, tableEstimateHasTheFunctionsBits) {
  for (uint64_t u = 0; u <= 0xFFFFFFFFu; u += 0xFF + (u >> 28)) {
    const float x = kel_com_bitsFloat(static_cast<uint32_t>(u));
    const uint32_t table = kel_com_floatBits(kel_com_filter::guidedRecipEstimate(x));
#if defined(__aarch64__)
    ASSERT_EQ(kel_com_floatBits(kel_arm_insn::frecpe(x)), table) << std::hex << u;
#endif
    ASSERT_EQ(kel_com_floatBits(kel_com_Arm_recipEstimate(x)), table) << std::hex << u;
  }
}

}  // namespace
