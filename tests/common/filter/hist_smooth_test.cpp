// Integral-histogram smoothing: all five entry points against a brute-force
// 17-bin evaluation with the border rule (rows below the image repeat the
// last, rows above and columns outside count nothing); in place equals
// copies; stripes and workers; failed allocations.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/hist_smooth.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"

namespace {

using kel_gauss_test::Img;

enum Form { kSelf, kGuided, kWeighted, kGuidedSerial, kWeightedSerial };

int centre(int m) { return 255 * m / 16; }

int radius(int w, int h, int d, int shift) { return ((int)std::sqrt((double)(w * w + h * h)) * d) >> shift; }

// Per-bin counts and value sums over the window of radius r around (x, y).
void window(Img& src, Img& key, Img* weights, int shiftW, int x, int y, int r, double* C, double* S) {
  const int W = src.img.width, H = src.img.height;
  for (int j = y - r; j <= y + r; ++j) {
    if (j < 0) continue;  // rows above count nothing
    const int jj = std::min(j, H - 1);  // rows below repeat the last
    for (int i = x - r; i <= x + r; ++i) {
      if (i < 0 || i >= W) continue;
      const int kv = key.row(jj)[i];
      const double mult = weights ? (weights->row(jj)[i] >> shiftW) : 1.0;
      const double wa = (16 - kv % 16) * mult, wb = (kv % 16) * mult;
      C[kv / 16] += wa, C[kv / 16 + 1] += wb;
      S[kv / 16] += wa * src.row(jj)[i], S[kv / 16 + 1] += wb * src.row(jj)[i];
    }
  }
}

int brute(Form form, Img& src, Img& guide, Img& weights, int x, int y, double sigma, int d) {
  const int W = src.img.width, H = src.img.height;
  const int R = radius(W, H, d, 10), R2 = radius(W, H, d, 11);
  double C[17] = {0}, S[17] = {0};
  const int v = src.row(y)[x], g = guide.row(y)[x];
  if (form == kSelf) {
    auto K0 = [&](int t) { return 256.0 * std::exp(-(double)t * t / (2 * sigma * sigma)); };
    auto K = [&](int t) {
      double s = 0;
      for (int u = -16; u <= 16; ++u) s += std::trunc(K0(std::clamp(t + u, -256, 256)));
      return s;
    };
    window(src, src, nullptr, 0, x, y, R, C, S);
    double num = K(0) * v, den = K(0);
    for (int m = 0; m < 17; ++m) num += K(centre(m) - v) * C[m] * centre(m), den += K(centre(m) - v) * C[m];
    return (int)std::clamp(num / den, 0.0, 255.0);
  }
  if (form == kGuided || form == kWeighted) {
    window(src, guide, form == kWeighted ? &weights : nullptr, 0, x, y, R, C, S);
    double num = 1e-9 * v, den = 1e-9;
    for (int m = 0; m < 17; ++m) {
      const double T = 256.0 * std::exp(-std::pow(g - centre(m), 2) / (2 * sigma * sigma));
      if (form == kWeighted && !(T > 1e-9)) continue;
      num += T * S[m], den += T * C[m];
    }
    return form == kGuided ? (int)(num / den + 0.5) : (int)std::clamp(num / den, 0.0, 255.0);
  }
  Img* wimg = form == kWeightedSerial ? &weights : nullptr;
  window(src, guide, wimg, 3, x, y, R, C, S);
  window(src, guide, wimg, 3, x, y, R2, C, S);
  auto K0 = [&](int t) { return std::trunc(256.0 * std::exp(-std::pow(t / sigma, 2))); };
  double num = 0.001 * v, den = 0.001;
  for (int m = 0; m < 17; ++m) {
    double k = 0;
    for (int u = -16; u <= 16; ++u) k += K0(std::clamp(centre(m) - g + u, -256, 256));
    num += k * S[m], den += k * C[m];
  }
  return den == 0 ? 0 : (int)std::clamp(num / den + 0.5, 0.0, 255.0);
}

class HistSmoothTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kel_com_MemCtx_init(&ctx_, nullptr, 0);
    kel_com_ImageOps_init(&ops_, &ctx_);
  }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  kel_com_Status call(Form form, Img& dst, Img& src, Img& guide, Img& weights, int32_t sq, int32_t d) {
    switch (form) {
      case kSelf: return kel_com_ImageOps_histSmooth(&ops_, &dst.img, &src.img, sq, d);
      case kGuided: return kel_com_ImageOps_histSmoothGuided(&ops_, &dst.img, &src.img, &guide.img, sq, d);
      case kWeighted:
        return kel_com_ImageOps_histSmoothWeighted(&ops_, &dst.img, &src.img, &guide.img, &weights.img, sq, d);
      case kGuidedSerial: return kel_com_HistSmooth_guidedSerial(&dst.img, &src.img, &guide.img, sq, d);
      default: return kel_com_HistSmooth_weightedSerial(&dst.img, &src.img, &guide.img, &weights.img, sq, d);
    }
  }
  kel_com_MemCtx ctx_;
  kel_com_ImageOps ops_;
};

TEST_F(HistSmoothTest, EveryFormMatchesBruteForce) {
  kel_test::Pool pool(&ctx_, 4, 16);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  const char* names[] = {"self", "guided", "weighted", "guided serial", "weighted serial"};
  struct Size {
    int w, h, d;
  } sizes[] = {{23, 17, 120}, {40, 9, 60}, {5, 30, 0}};  // R 3, R 2, R 0
  for (const Size& z : sizes)
    for (int f = kSelf; f <= kWeightedSerial; ++f) {
      SCOPED_TRACE(testing::Message() << names[f] << " " << z.w << "x" << z.h << " d " << z.d);
      Img src(z.w, z.h, KEL_COM_PF_UINT8), guide(z.w, z.h, KEL_COM_PF_UINT8), weights(z.w, z.h, KEL_COM_PF_UINT8);
      Img dst(z.w, z.h, KEL_COM_PF_UINT8);
      src.randomize(z.w + f);
      guide.randomize(z.h + f);
      weights.randomize(z.d + f);
      // A bright bottom row: its repeats must weigh on the rows above.
      for (int x = 0; x < z.w; ++x) src.row(z.h - 1)[x] = guide.row(z.h - 1)[x] = 250;
      const double sigma = 24.0;
      ASSERT_EQ(KEL_COM_OK, call((Form)f, dst, src, guide, weights, (int32_t)(sigma * 32768), z.d));
      int worst = 0;
      for (int y = 0; y < z.h; ++y)
        for (int x = 0; x < z.w; ++x)
          worst = std::max(worst, std::abs(dst.row(y)[x] - brute((Form)f, src, guide, weights, x, y, sigma, z.d)));
      EXPECT_LE(worst, 1);
    }
}

// The destination may be any input: the threaded forms read copies, the
// serial ones build every row a window needs before writing.
TEST_F(HistSmoothTest, InPlaceEqualsCopies) {
  kel_test::Pool pool(&ctx_, 4, 16);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  const int w = 50, h = 21, sq = 30 * 32768, d = 100;
  for (int f = kSelf; f <= kWeightedSerial; ++f) {
    Img a(w, h, KEL_COM_PF_UINT8), b(w, h, KEL_COM_PF_UINT8), c(w, h, KEL_COM_PF_UINT8), out(w, h, KEL_COM_PF_UINT8);
    a.randomize(f), b.setBytes(a.bytes()), c.setBytes(a.bytes());
    Img weights(w, h, KEL_COM_PF_UINT8);
    weights.randomize(99);
    ASSERT_EQ(KEL_COM_OK, call((Form)f, out, a, b, weights, sq, d));
    ASSERT_EQ(KEL_COM_OK, call((Form)f, c, c, c, weights, sq, d));
    EXPECT_EQ(out.bytes(), c.bytes()) << "form " << f << ": src = dst = guide";
    // The guide is the destination, the source another image.
    if (f == kGuided) {
      Img g(w, h, KEL_COM_PF_UINT8), s(w, h, KEL_COM_PF_UINT8), want(w, h, KEL_COM_PF_UINT8);
      g.randomize(5), s.randomize(6);
      ASSERT_EQ(KEL_COM_OK, call(kGuided, want, s, g, weights, sq, d));
      ASSERT_EQ(KEL_COM_OK, call(kGuided, g, s, g, weights, sq, d));
      EXPECT_EQ(want.bytes(), g.bytes()) << "guide = dst";
    }
  }
}

TEST_F(HistSmoothTest, WorkersDoNotChangeBytes) {
  kel_test::Pool pool(&ctx_, 4, 16);
  const int w = 67, h = 19;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), weights(w, h, KEL_COM_PF_UINT8);
  src.randomize(1), guide.randomize(2), weights.randomize(3);
  for (int f = kSelf; f <= kWeighted; ++f) {
    Img a(w, h, KEL_COM_PF_UINT8), b(w, h, KEL_COM_PF_UINT8);
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    ASSERT_EQ(KEL_COM_OK, call((Form)f, a, src, guide, weights, 16 * 32768, 90));
    kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
    ASSERT_EQ(KEL_COM_OK, call((Form)f, b, src, guide, weights, 16 * 32768, 90));
    EXPECT_EQ(a.bytes(), b.bytes()) << "form " << f;
  }
}

TEST_F(HistSmoothTest, FailedAllocationsReportAndWriteNothing) {
  const int w = 30, h = 12;
  Img src(w, h, KEL_COM_PF_UINT8), guide(w, h, KEL_COM_PF_UINT8), weights(w, h, KEL_COM_PF_UINT8);
  Img dst(w, h, KEL_COM_PF_UINT8);
  src.randomize(1), guide.randomize(2), weights.randomize(3);
  for (int f = kSelf; f <= kWeightedSerial; ++f) {
    // dst = src, so the threaded forms also need their copy.
    Img& in = dst;
    in.setBytes(src.bytes());
    const std::vector<uint8_t> start = dst.bytes();
    for (int n = 1;; ++n) {
      kel_com_MemTesting_failAfter(n, 0);
      const kel_com_Status st = call((Form)f, dst, in, guide, weights, 20 * 32768, 80);
      kel_com_MemTesting_failAfter(0, 0);
      if (st == KEL_COM_OK) break;
      EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << "form " << f << " allocation " << n;
      EXPECT_EQ(start, dst.bytes()) << "form " << f << " allocation " << n;
      ASSERT_LT(n, 20);
    }
  }
}

TEST_F(HistSmoothTest, ImagesOfAnotherSizeAreRefused) {
  Img src(20, 10, KEL_COM_PF_UINT8), other(21, 10, KEL_COM_PF_UINT8), dst(20, 10, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_histSmooth(&ops_, &other.img, &src.img, 32768, 50));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_com_ImageOps_histSmoothGuided(&ops_, &dst.img, &src.img, &other.img, 32768, 50));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_HistSmooth_guidedSerial(&dst.img, &src.img, &other.img, 32768, 50));
}

}  // namespace
