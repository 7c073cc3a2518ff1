// The guided filter object and its stages: configuration and memory, the
// region, the output stage's worked cases and a bilinear oracle for every
// side residue, apply's checks and copy path, the refusals that keep bad
// input from writing anything, the live configuration (8-bit, shift 2,
// radius 41, in place) on synthetic scenes, a float64 model of the whole
// side-window filter, and the same bytes on any number of workers.
// kel-test-labels: threads
#include "common/filter/guided_filter.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common/base/mem_testing.h"
#include "tests/common/filter/box_testing.h"
#include "tests/support/float_specials.h"
#include "tests/support/handoff_delays.h"
#include "tests/support/pools.h"

namespace {

using kel_box_test::Img;

constexpr int kU8 = KEL_COM_PF_UINT8, kU16 = KEL_COM_PF_UINT16, kF = KEL_COM_PF_FLOAT,
              kNv12 = KEL_COM_PF_YUV420_SEMIPLANAR;

uint8_t& px(kel_com_Image& img, int y, int x) { return img.plane[0][y * img.stride[0] + x]; }

// An object that is destroyed whatever the test does.
struct Filter {
  explicit Filter(kel_com_MemCtx* ctx) { kel_com_GuidedFilter_init(&g, ctx); }
  ~Filter() { kel_com_GuidedFilter_destroy(&g); }
  kel_com_Status configure(int w, int h, int format, int shift) {
    kel_com_GuidedFilterConfig c;
    kel_com_GuidedFilterConfig_init(&c);
    c.shift = static_cast<uint8_t>(shift);
    return kel_com_GuidedFilter_configure(&g, w, h, format, &c);
  }
  kel_com_GuidedFilter g;
};

// Exact box model of the bilinear upsampling: reduced sample k stands for
// position k*S + (S-1)/2, positions outside the first and last are clamped.
double upsampled(const std::vector<double>& v, int wr, int hr, int s, int y, int x) {
  const double S = 1 << s;
  auto coord = [&](int p, int n, int* k0, double* f) {
    double t = (p - (S - 1) / 2) / S;
    t = std::min(std::max(t, 0.0), n - 1.0);
    *k0 = std::min(static_cast<int>(t), n - 1);
    *f = t - *k0;
  };
  int kx, ky;
  double fx, fy;
  coord(x, wr, &kx, &fx);
  coord(y, hr, &ky, &fy);
  const int kx1 = std::min(kx + 1, wr - 1), ky1 = std::min(ky + 1, hr - 1);
  return (1 - fy) * ((1 - fx) * v[ky * wr + kx] + fx * v[ky * wr + kx1]) +
         fy * ((1 - fx) * v[ky1 * wr + kx] + fx * v[ky1 * wr + kx1]);
}

class GuidedFilter : public ::testing::Test {
 protected:
  void SetUp() override { kel_com_MemCtx_init(&ctx_, nullptr, 0); }
  void TearDown() override { kel_com_MemTesting_failAfter(0, 0); }
  kel_com_MemCtx ctx_;
};

// ------------------------------------------------------------ configuration

TEST_F(GuidedFilter, configureByClassAndShift) {
  struct Case {
    const char* name;
    int format, shift;
    kel_com_Status expect;
  } cases[] = {
      {"FLOAT at the default shift 2", kF, 2, KEL_COM_ERROR_UNSUPPORTED},
      {"FLOAT at shift 0", kF, 0, KEL_COM_OK},
      {"UINT16 at shift 1", kU16, 1, KEL_COM_ERROR_UNSUPPORTED},
      {"UINT16 at shift 0", kU16, 0, KEL_COM_OK},
      {"YUV420 semi-planar at shift 2", kNv12, 2, KEL_COM_OK},
      {"packed 4:2:2", KEL_COM_PF_YUV422_YUYV, 0, KEL_COM_ERROR_UNSUPPORTED},
      {"RGB888", KEL_COM_PF_RGB888, 0, KEL_COM_ERROR_UNSUPPORTED},
      {"shift 3, refused before anything", kU8, 3, KEL_COM_ERROR_BAD_ARGUMENT},
      {"shift 40", kU8, 40, KEL_COM_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    Filter f(&ctx_);
    EXPECT_EQ(c.expect, f.configure(19, 13, c.format, c.shift)) << c.name;
    kel_com_GuidedFilterConfig cfg = {0, static_cast<uint8_t>(c.shift)};
    EXPECT_EQ(c.expect == KEL_COM_OK, kel_com_GuidedFilter_getWorkSize(19, 13, c.format, &cfg) > 0) << c.name;
  }
  // Shift 0: the reduced images are the size rounded up to even per side; the
  // work size counts exactly the pixel memory configure allocated.
  Filter f(&ctx_);
  ASSERT_EQ(KEL_COM_OK, f.configure(19, 13, kU8, 0));
  EXPECT_EQ(20, f.g.reducedGuide.width);
  EXPECT_EQ(14, f.g.reducedGuide.height);
  int64_t bytes = 0;
  for (const kel_com_Image* img : {&f.g.reducedA, &f.g.reducedB, &f.g.reducedGuide, &f.g.reducedSquare})
    bytes += kel_com_PixelFormat_getSize(img->width, img->height, img->format, KEL_COM_SIZE_TOTAL);
  for (const kel_com_Image& img : f.g.core.image)
    bytes += kel_com_PixelFormat_getSize(img.width, img.height, img.format, KEL_COM_SIZE_TOTAL);
  kel_com_GuidedFilterConfig cfg = {0, 0};
  EXPECT_EQ(bytes, kel_com_GuidedFilter_getWorkSize(19, 13, kU8, &cfg));
  // A refused shift leaves the earlier configuration as it was.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, f.configure(40, 40, kU8, 7));
  EXPECT_EQ(20, f.g.reducedGuide.width);
}

TEST_F(GuidedFilter, setRectRoundsOutToBlocks) {
  Filter f(&ctx_);
  ASSERT_EQ(KEL_COM_OK, f.configure(16, 16, kU8, 2));
  const kel_com_Rect r = {3, 5, 10, 11};
  ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_setRect(&f.g, &r));
  EXPECT_EQ(0, f.g.region.x0);
  EXPECT_EQ(4, f.g.region.y0);
  EXPECT_EQ(12, f.g.region.x1);
  EXPECT_EQ(12, f.g.region.y1);
  EXPECT_EQ(0, f.g.reducedRegion.x0);
  EXPECT_EQ(1, f.g.reducedRegion.y0);
  EXPECT_EQ(3, f.g.reducedRegion.x1);
  EXPECT_EQ(3, f.g.reducedRegion.y1);
  const kel_com_Rect beyond = {13, 13, 30, 30};  // limited to the configured size
  ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_setRect(&f.g, &beyond));
  EXPECT_EQ(16, f.g.region.x1);
  EXPECT_EQ(4, f.g.reducedRegion.y1);
}

TEST_F(GuidedFilter, failedAllocationsAndReconfigurationLeakNothing) {
  // Fail the n-th allocation of a configure until one succeeds: each failure
  // reports NO_MEMORY and destroy frees what was made (ASan's leak check
  // holds the proof); a second configure of another size releases the first.
  for (int n = 1;; ++n) {
    Filter f(&ctx_);
    kel_com_MemTesting_failAfter(n, 0);
    const kel_com_Status st = f.configure(50, 30, kNv12, 2);
    kel_com_MemTesting_failAfter(0, 0);
    if (st == KEL_COM_OK) {
      ASSERT_GT(n, 10);
      ASSERT_EQ(KEL_COM_OK, f.configure(80, 64, kU8, 1));
      EXPECT_EQ(40, f.g.reducedA.width);
      break;
    }
    ASSERT_EQ(KEL_COM_ERROR_NO_MEMORY, st) << n;
    ASSERT_LT(n, 40);
  }
  Filter f(&ctx_);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, f.configure(32, 32, kF, 2));  // core allocated, then refused
  EXPECT_NE(nullptr, f.g.core.image[KEL_COM_GUIDED_CORE_ROWS_A].plane[0]);
}

// ------------------------------------------------------------ output stage

// Runs the output stage on a region of w x h at shift s with reduced a and b
// given per reduced sample; dst starts as `fill` (or is the source, in place).
struct Output {
  Output(kel_com_MemCtx* ctx, int w, int h, int s)
      : f(ctx), src(ctx, w, h, kU8), dst(ctx, w, h, kU8), a(ctx, std::max(1, w >> s), std::max(1, h >> s), kU8),
        b(ctx, std::max(1, w >> s), std::max(1, h >> s), kU8), s(s) {
    EXPECT_EQ(KEL_COM_OK, f.configure(w, h, kU8, s));
  }
  kel_com_Status run(bool inPlace = false) {
    return kel_com_GuidedFilter_writeOutput(&f.g, inPlace ? &src.i : &dst.i, &src.i, &a.i, &b.i);
  }
  Filter f;
  Img src, dst, a, b;
  int s;
};

TEST_F(GuidedFilter, outputStageWorkedCases) {
  {
    // 8 x 8 at shift 2: a = 128, b = 0 gives the source back; a = 128, b =
    // 255 saturates everywhere.
    Output o(&ctx_, 8, 8, 2);
    kel_box_test::fillRandom(&o.src.i, 1);
    kel_com_Image_fillUint8(&o.a.i, 128);
    kel_com_Image_fillUint8(&o.b.i, 0);
    ASSERT_EQ(KEL_COM_OK, o.run());
    EXPECT_EQ(o.src.bytes(), o.dst.bytes());
    kel_com_Image_fillUint8(&o.b.i, 255);
    ASSERT_EQ(KEL_COM_OK, o.run());
    for (uint8_t v : o.dst.bytes()) ASSERT_EQ(255, v);
  }
  {
    // 4 x 4 at shift 2: one reduced sample, no job; every pixel takes it.
    Output o(&ctx_, 4, 4, 2);
    kel_box_test::fillRandom(&o.src.i, 2);
    kel_com_Image_fillUint8(&o.a.i, 64);
    kel_com_Image_fillUint8(&o.b.i, 10);
    ASSERT_EQ(KEL_COM_OK, o.run());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(10 + ((64 * px(o.src.i, y, x) + 64) >> 7), px(o.dst.i, y, x));
  }
  {
    // 12 x 12 at shift 2: rows 10 and 11 come from the last reduced row alone,
    // like rows 0 and 1 from the first.
    Output o(&ctx_, 12, 12, 2);
    kel_com_Image_fillUint8(&o.a.i, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) px(o.b.i, y, x) = static_cast<uint8_t>(40 * y + 7 * x + 5);
    ASSERT_EQ(KEL_COM_OK, o.run());
    for (int x : {0, 1, 10, 11}) {
      EXPECT_EQ(px(o.b.i, 2, x / 4), px(o.dst.i, 10, x));
      EXPECT_EQ(px(o.b.i, 2, x / 4), px(o.dst.i, 11, x));
      EXPECT_EQ(px(o.b.i, 0, x / 4), px(o.dst.i, 0, x));
    }
  }
  {
    // Joint rounding at shift 1: pixel (1, 1) mixes reduced a 100, 101, 100,
    // 101 by 9, 3, 3, 1 (A = 1604); with b = 0 and I = 255 it gives
    // (1604 x 255 + 1024) >> 11 = 200, where rounding a first gives 199.
    Output o(&ctx_, 4, 4, 1);
    kel_com_Image_fillUint8(&o.src.i, 255);
    kel_com_Image_fillUint8(&o.b.i, 0);
    px(o.a.i, 0, 0) = 100;
    px(o.a.i, 0, 1) = 101;
    px(o.a.i, 1, 0) = 100;
    px(o.a.i, 1, 1) = 101;
    ASSERT_EQ(KEL_COM_OK, o.run());
    EXPECT_EQ(200, px(o.dst.i, 1, 1));
  }
}

TEST_F(GuidedFilter, outputWritesEveryPixelOnceForEverySideResidue) {
  // Sides with every residue modulo 4 (and 2): with a = 0 every output is the
  // bilinear mix of b rounded half up, pixels past the last whole block taking
  // the last reduced row or column; in place with a = 64, b = 0 every pixel
  // is (64 I + 64) >> 7 once, never twice; a frame around the region keeps
  // its bytes.
  for (int s : {1, 2}) {
    for (int rw = 0; rw < 4; ++rw) {
      for (int rh = 0; rh < 4; ++rh) {
        const int w = 16 + rw, h = 12 + rh, wr = w >> s, hr = h >> s;
        Filter f(&ctx_);
        ASSERT_EQ(KEL_COM_OK, f.configure(w, h, kU8, s));
        Img canvas(&ctx_, w + 4, h + 4, kU8), src(&ctx_, w, h, kU8), a(&ctx_, wr, hr, kU8), b(&ctx_, wr, hr, kU8),
            dstRegion(&ctx_);
        kel_box_test::fillRandom(&src.i, w * 10 + h);
        kel_box_test::fillRandom(&b.i, w + h * 3);
        kel_com_Image_fillUint8(&a.i, 0);
        kel_com_Image_fillUint8(&canvas.i, 0xEE);
        ASSERT_EQ(KEL_COM_OK, kel_com_Image_viewRect(&dstRegion.i, &canvas.i, 2, 2, w, h));
        ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_writeOutput(&f.g, &dstRegion.i, &src.i, &a.i, &b.i));
        std::vector<double> bv(wr * hr);
        for (int y = 0; y < hr; ++y)
          for (int x = 0; x < wr; ++x) bv[y * wr + x] = px(b.i, y, x);
        for (int y = 0; y < h + 4; ++y)
          for (int x = 0; x < w + 4; ++x) {
            const bool inside = y >= 2 && y < h + 2 && x >= 2 && x < w + 2;
            const int expect = inside ? static_cast<int>(std::floor(upsampled(bv, wr, hr, s, y - 2, x - 2) + 0.5)) : 0xEE;
            ASSERT_EQ(expect, px(canvas.i, y, x)) << "s " << s << " size " << w << "x" << h << " at " << y << "," << x;
          }
        // In place, each pixel filtered exactly once.
        std::vector<uint8_t> before = src.bytes();
        kel_com_Image_fillUint8(&a.i, 64);
        kel_com_Image_fillUint8(&b.i, 0);
        ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_writeOutput(&f.g, &src.i, &src.i, &a.i, &b.i));
        const std::vector<uint8_t> after = src.bytes();
        for (size_t k = 0; k < after.size(); ++k)
          ASSERT_EQ((64 * before[k] + 64) >> 7, after[k]) << "s " << s << " size " << w << "x" << h << " byte " << k;
      }
    }
  }
}

// ------------------------------------------------------------ apply

TEST_F(GuidedFilter, applyChecksAndCopyPath) {
  Filter f(&ctx_);
  Img src(&ctx_, 64, 48, kU8), dst(&ctx_, 64, 48, kU8), fl(&ctx_, 64, 48, kF);
  kel_box_test::fillRandom(&src.i, 9);
  // Before configure every classed format is refused as a class mismatch.
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_GuidedFilter_apply(&f.g, &dst.i, &src.i, 41, 10.0f));
  ASSERT_EQ(KEL_COM_OK, f.configure(64, 48, kU8, 2));
  struct Case {
    const char* name;
    int radius;
    float eps;
    bool withDst;
    kel_com_Status expect;
    bool copied;  // dst holds the source afterwards
  } cases[] = {
      {"eps 0 copies", 41, 0.0f, true, KEL_COM_OK, true},
      {"eps 1e-12 copies", 41, 1e-12f, true, KEL_COM_OK, true},
      {"eps -1e-12 copies", 41, -1e-12f, true, KEL_COM_OK, true},
      {"radius 1 copies", 1, 10.0f, true, KEL_COM_OK, true},
      {"radius 0 in place does nothing", 0, 10.0f, false, KEL_COM_OK, false},
      {"radius 102 refused", 102, 10.0f, true, KEL_COM_ERROR_BAD_ARGUMENT, false},
      {"eps below -1e-12 refused", 41, -1e-6f, true, KEL_COM_ERROR_BAD_ARGUMENT, false},
      {"eps NaN refused", 41, std::nanf(""), true, KEL_COM_ERROR_BAD_ARGUMENT, false},
      {"eps -NaN refused", 41, kel_com_bitsFloat(0xFFC00000u), true, KEL_COM_ERROR_BAD_ARGUMENT, false},
      {"eps signalling NaN refused", 41, kel_com_bitsFloat(0x7F800001u), true, KEL_COM_ERROR_BAD_ARGUMENT, false},
      {"eps negative signalling NaN refused", 41, kel_com_bitsFloat(0xFFBFFFFFu), true, KEL_COM_ERROR_BAD_ARGUMENT,
       false},
      {"radius 101 accepted", 101, 10.0f, true, KEL_COM_OK, false},
  };
  for (const Case& c : cases) {
    kel_com_Image_fillUint8(&dst.i, 0x5A);
    const std::vector<uint8_t> srcBefore = src.bytes();
    EXPECT_EQ(c.expect, kel_com_GuidedFilter_apply(&f.g, c.withDst ? &dst.i : nullptr, &src.i, c.radius, c.eps)) << c.name;
    EXPECT_EQ(srcBefore, src.bytes()) << c.name;
    if (c.copied) {
      EXPECT_EQ(src.bytes(), dst.bytes()) << c.name;
    }
    if (c.expect != KEL_COM_OK) {
      EXPECT_EQ(std::vector<uint8_t>(64 * 48, 0x5A), dst.bytes()) << c.name;
    }
  }
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_GuidedFilter_apply(&f.g, &fl.i, &src.i, 41, 10.0f));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_GuidedFilter_apply(&f.g, &dst.i, nullptr, 41, 10.0f));
  // Right after configure there are no views left by an earlier call.
  ASSERT_EQ(KEL_COM_OK, f.configure(64, 48, kU8, 2));
  kel_com_Image_fillUint8(&dst.i, 0x5A);
  EXPECT_EQ(KEL_COM_ERROR_BAD_STATE, kel_com_GuidedFilter_applyFromReducedGuide(&f.g, &dst.i, &src.i, 41, 10.0f));
  EXPECT_EQ(std::vector<uint8_t>(64 * 48, 0x5A), dst.bytes());
}

TEST_F(GuidedFilter, onlyTheRegionsLumaIsWritten) {
  // A 4:2:0 source into a UINT8 destination, and a 4:2:0 destination: only
  // the luma inside the region changes; chroma and the rest keep their bytes.
  const int w = 96, h = 64;
  Img yuv(&ctx_, w, h, kNv12), out(&ctx_, w, h, kNv12), y8(&ctx_, w, h, kU8);
  kel_box_test::fillRandom(&yuv.i, 4);
  Filter f(&ctx_);
  ASSERT_EQ(KEL_COM_OK, f.configure(w, h, kNv12, 2));
  const kel_com_Rect r = {10, 9, 70, 50};  // rounded out to (8, 8, 72, 52)
  ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_setRect(&f.g, &r));
  for (Img* dst : {&y8, &out}) {
    memset(dst->i.plane[0], 0x33, kel_com_PixelFormat_getSize(w, h, dst->i.format, KEL_COM_SIZE_TOTAL));
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, &dst->i, &yuv.i, 41, 30.0f));
    const std::vector<uint8_t> bytes = dst->bytes();
    for (size_t k = 0; k < bytes.size(); ++k) {
      const int y = static_cast<int>(k / w), x = static_cast<int>(k % w);
      const bool region = k < static_cast<size_t>(w * h) && y >= 8 && y < 52 && x >= 8 && x < 72;
      if (!region) {
        ASSERT_EQ(0x33, bytes[k]) << "byte " << k;
      }
    }
    int changed = 0;
    for (int y = 8; y < 52; ++y)
      for (int x = 8; x < 72; ++x) changed += px(dst->i, y, x) != 0x33;
    EXPECT_GT(changed, 64 * 44 / 2);
  }
}

TEST_F(GuidedFilter, refusalsWriteNothing) {
  // Regions too small for the side windows (at radius 41, shift 2: R = 2, so
  // 24 x 16 is the least), and a scheduler that is set but not running.
  struct Case {
    const char* name;
    int w, h;
    bool idle;
    kel_com_Status expect;
  } cases[] = {
      {"24 x 16 is served", 24, 16, false, KEL_COM_OK},
      {"20 x 16 is too narrow", 20, 16, false, KEL_COM_ERROR_BAD_ARGUMENT},
      {"24 x 12 is too low", 24, 12, false, KEL_COM_ERROR_BAD_ARGUMENT},
      {"4 x 4", 4, 4, false, KEL_COM_ERROR_BAD_ARGUMENT},
      {"idle scheduler", 64, 32, true, KEL_COM_ERROR_BAD_STATE},
  };
  for (const Case& c : cases) {
    Filter f(&ctx_);
    kel_test::Scheduler idle(&ctx_, 2, false);
    if (c.idle) kel_com_GuidedFilter_setScheduler(&f.g, idle.s.get());
    Img img(&ctx_, c.w, c.h, kU8);
    kel_box_test::fillRandom(&img.i, c.w);
    const std::vector<uint8_t> before = img.bytes();
    ASSERT_EQ(KEL_COM_OK, f.configure(c.w, c.h, kU8, 2));
    EXPECT_EQ(c.expect, kel_com_GuidedFilter_apply(&f.g, nullptr, &img.i, 41, 10.0f)) << c.name;
    if (c.expect != KEL_COM_OK) {
      EXPECT_EQ(before, img.bytes()) << c.name;
    }
  }
}

// ------------------------------------------------------------ live use

// A vertical step edge (60 | 180) with Gaussian noise of sigma 8.
void stepScene(kel_com_Image* img, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 8.0);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const double v = (x < img->width / 2 ? 60.0 : 180.0) + noise(gen);
      px(*img, y, x) = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v))));
    }
}

TEST_F(GuidedFilter, applyKeepsToTheRegionForEverySideResidue) {
  // The configured size (and so the region) has every residue modulo 4 while
  // the plane is larger: the columns and rows past the region keep their
  // bytes, and in place equals out of place, so no row is filtered twice.
  for (int rw = 0; rw < 4; ++rw)
    for (int rh = 0; rh < 4; ++rh) {
      const int w = 40 + rw, h = 24 + rh;
      Img plane(&ctx_, w + 3, h + 2, kU8), out(&ctx_, w + 3, h + 2, kU8);
      stepScene(&plane.i, rw * 4 + rh);
      kel_com_Image_fillUint8(&out.i, 0x77);
      const std::vector<uint8_t> before = plane.bytes();
      Filter f(&ctx_);
      ASSERT_EQ(KEL_COM_OK, f.configure(w, h, kU8, 2));
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, &out.i, &plane.i, 41, 200.0f));
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, nullptr, &plane.i, 41, 200.0f));
      for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < w + 3; ++x) {
          const size_t k = static_cast<size_t>(y) * (w + 3) + x;
          if (y < h && x < w) {
            ASSERT_EQ(px(out.i, y, x), px(plane.i, y, x)) << w << "x" << h << " at " << y << "," << x;
          } else {
            ASSERT_EQ(before[k], px(plane.i, y, x)) << w << "x" << h << " at " << y << "," << x;
            ASSERT_EQ(0x77, px(out.i, y, x)) << w << "x" << h << " at " << y << "," << x;
          }
        }
    }
}

kel_com_Status live(kel_com_GuidedFilter* g, kel_com_Image* img, float strength, kel_com_TaskScheduler* sched) {
  kel_com_GuidedFilterConfig c;
  kel_com_GuidedFilterConfig_init(&c);
  kel_com_GuidedFilter_setScheduler(g, sched);
  kel_com_Status st = kel_com_GuidedFilter_configure(g, img->width, img->height, KEL_COM_PF_UINT8, &c);
  if (st != KEL_COM_OK) return st;
  return kel_com_GuidedFilter_apply(g, nullptr, img, 41, strength * 0.5f);
}

TEST_F(GuidedFilter, liveConfigurationSmoothsFlatAreasAndKeepsEdges) {
  const int w = 160, h = 96;
  {
    Filter f(&ctx_);
    Img img(&ctx_, w, h, kU8);
    kel_com_Image_fillUint8(&img.i, 137);
    ASSERT_EQ(KEL_COM_OK, live(&f.g, &img.i, 60.0f, nullptr));
    for (uint8_t v : img.bytes()) ASSERT_EQ(137, v);
  }
  Filter f(&ctx_);
  Img img(&ctx_, w, h, kU8);
  stepScene(&img.i, 5);
  ASSERT_EQ(KEL_COM_OK, live(&f.g, &img.i, 400.0f, nullptr));
  // Flat areas well away from the edge and the border: noise std at least
  // halves. Across the edge (columns 8 apart): at least 90% of the step.
  auto stats = [&](int x0, int x1, double* mean, double* sd) {
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = 16; y < h - 16; ++y)
      for (int x = x0; x < x1; ++x) {
        s += px(img.i, y, x);
        s2 += px(img.i, y, x) * px(img.i, y, x);
        ++n;
      }
    *mean = s / n;
    *sd = std::sqrt(s2 / n - *mean * *mean);
  };
  double ml, sl, mr, sr;
  stats(16, w / 2 - 24, &ml, &sl);
  stats(w / 2 + 24, w - 16, &mr, &sr);
  EXPECT_LT(sl, 4.0);
  EXPECT_LT(sr, 4.0);
  double step = 0;
  for (int y = 16; y < h - 16; ++y) step += px(img.i, y, w / 2 + 4) - px(img.i, y, w / 2 - 5);
  step /= h - 32;
  EXPECT_GE(step, 0.9 * 120) << "edge kept " << step;
}

TEST_F(GuidedFilter, inPlaceOutOfPlaceAndAnyWorkerCountAgree) {
  const int w = 203, h = 77;  // sides that are no multiple of 4
  Img src(&ctx_, w, h, kU8);
  stepScene(&src.i, 8);
  std::vector<uint8_t> first;
  kel_test::Scheduler s1(&ctx_, 1), s2(&ctx_, 2), s8(&ctx_, 8);
  for (kel_com_TaskScheduler* sched : {static_cast<kel_com_TaskScheduler*>(nullptr), s1.s.get(), s2.s.get(), s8.s.get()}) {
    for (bool inPlace : {true, false}) {
      Filter f(&ctx_);
      Img work(&ctx_, w, h, kU8), dst(&ctx_, w, h, kU8);
      ASSERT_EQ(KEL_COM_OK, kel_com_Image_copy(&work.i, &src.i));
      kel_com_GuidedFilterConfig c;
      kel_com_GuidedFilterConfig_init(&c);
      kel_com_GuidedFilter_setScheduler(&f.g, sched);
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_configure(&f.g, w, h, kU8, &c));
      ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, inPlace ? nullptr : &dst.i, &work.i, 41, 100.0f));
      const std::vector<uint8_t> out = inPlace ? work.bytes() : dst.bytes();
      if (!inPlace) {
        EXPECT_EQ(src.bytes(), work.bytes());
      }
      if (first.empty())
        first = out;
      else
        EXPECT_EQ(first, out) << "in place " << inPlace;
    }
  }
  EXPECT_NE(src.bytes(), first);
}

// The row jobs under random delays at every submit, item start and task
// release: the bytes of the run without a scheduler on 1 to 8 workers, for
// odd sides, a short wide image and a tall narrow one.
TEST_F(GuidedFilter, rowJobsUnderHandOffDelaysGiveTheSerialBytes) {
  const int sizes[][2] = {{203, 77}, {517, 24}, {40, 301}};
  kel_test::Scheduler s1(&ctx_, 1), s2(&ctx_, 2), s3(&ctx_, 3), s4(&ctx_, 4), s8(&ctx_, 8);
  kel_com_TaskScheduler* scheds[] = {s1.s.get(), s2.s.get(), s3.s.get(), s4.s.get(), s8.s.get()};
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    Img src(&ctx_, w, h, kU8);
    stepScene(&src.i, 8);
    auto filtered = [&](kel_com_TaskScheduler* sched) {
      Filter f(&ctx_);
      Img work(&ctx_, w, h, kU8);
      EXPECT_EQ(KEL_COM_OK, kel_com_Image_copy(&work.i, &src.i));
      kel_com_GuidedFilterConfig c;
      kel_com_GuidedFilterConfig_init(&c);
      kel_com_GuidedFilter_setScheduler(&f.g, sched);
      EXPECT_EQ(KEL_COM_OK, kel_com_GuidedFilter_configure(&f.g, w, h, kU8, &c));
      EXPECT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, nullptr, &work.i, 41, 100.0f));
      return work.bytes();
    };
    const std::vector<uint8_t> serial = filtered(nullptr);
    for (int seed = 0; seed < 4; ++seed)
      for (kel_com_TaskScheduler* sched : scheds) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " seed " << seed << " workers "
                                        << kel_com_TaskScheduler_getThreadCount(sched));
        kel_test::HandoffDelays delays((uint64_t)seed * 31u + (uint64_t)w);
        ASSERT_EQ(serial, filtered(sched));
        EXPECT_TRUE(kel_test::HandoffDelays::ranUnits(KEL_COM_HANDOFF_AT_SCHEDULER));
      }
  }
}

// ------------------------------------------------------------ float64 model

// The side-window guided filter in double precision: block sums, clamped
// windows in four directions, a = v / (v + eps) and b = m (1 - a), each
// pixel's rays whose centres lie inside weighted by t^2 + t + 1 with t =
// 128 (1 - a) (or the float class's (1 - a) + (1 - a)^2), bilinear
// upsampling and q = a I + b.
std::vector<double> model(const std::vector<double>& in, int w, int h, int s, int radius, double eps, double top,
                          bool floatWeights = false) {
  const int S = 1 << s, wr = w >> s, hr = h >> s;
  const int rr = (radius >> s) | 1, R = rr >> 2, L = (rr >> 1) | 1;
  std::vector<double> g(wr * hr), q(wr * hr);
  for (int y = 0; y < hr; ++y)
    for (int x = 0; x < wr; ++x)
      for (int dy = 0; dy < S; ++dy)
        for (int dx = 0; dx < S; ++dx) {
          const double v = in[(y * S + dy) * w + x * S + dx];
          g[y * wr + x] += v;
          q[y * wr + x] += v * v;
        }
  const int steps[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
  std::vector<double> A[4], B[4];
  for (int d = 0; d < 4; ++d) {
    A[d].resize(wr * hr);
    B[d].resize(wr * hr);
    for (int y = 0; y < hr; ++y)
      for (int x = 0; x < wr; ++x) {
        auto inside = [&](int k) {
          const int yy = y + k * steps[d][0], xx = x + k * steps[d][1];
          return yy >= 0 && yy < hr && xx >= 0 && xx < wr;
        };
        int kb = 0, kf = 0;
        while (kb < R && inside(-(kb + 1))) ++kb;
        while (kf < R && inside(kf + 1)) ++kf;
        double sg = 0, sq = 0;
        for (int k = -R; k <= R; ++k) {
          const int kk = std::min(std::max(k, -kb), kf);
          const int i = (y + kk * steps[d][0]) * wr + x + kk * steps[d][1];
          sg += g[i];
          sq += q[i];
        }
        const double n = L * S * S, m = sg / n, v = std::max(0.0, sq / n - m * m), a = v / (v + eps);
        A[d][y * wr + x] = a;
        B[d][y * wr + x] = m * (1 - a);
      }
  }
  const int rays[8][3] = {{0, 0, -1}, {2, -1, -1}, {1, -1, 0}, {3, -1, 1}, {0, 0, 1}, {2, 1, 1}, {1, 1, 0}, {3, 1, -1}};
  std::vector<double> ca(wr * hr), cb(wr * hr);
  for (int y = 0; y < hr; ++y)
    for (int x = 0; x < wr; ++x) {
      double sw = 0, sa = 0, sb = 0;
      for (const auto& r : rays) {
        const int cy = y + r[1] * R, cx = x + r[2] * R;
        if (cy < 0 || cy >= hr || cx < 0 || cx >= wr) continue;
        const double a = A[r[0]][cy * wr + cx], t = 128 * (1 - a);
        const double wk = floatWeights ? (1 - a) + 1e-12 + (1 - a) * (1 - a) : t * t + t + 1;
        sw += wk;
        sa += wk * a;
        sb += wk * B[r[0]][cy * wr + cx];
      }
      ca[y * wr + x] = sa / sw;
      cb[y * wr + x] = sb / sw;
    }
  std::vector<double> out(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double I = in[y * w + x];
      double a, b;
      if (s == 0) {
        a = ca[y * wr + x];
        b = cb[y * wr + x];
      } else {
        a = upsampled(ca, wr, hr, s, y, x);
        b = upsampled(cb, wr, hr, s, y, x);
      }
      out[y * w + x] = std::min(top, a * I + b);
    }
  return out;
}

TEST_F(GuidedFilter, followsTheFloat64ModelOfTheSideWindowFilter) {
  // A scene of smooth gradients, steps and noise. The filter quantises a to
  // Q7 and b to integers and divides some pixels by an 8-bit estimate, so
  // single pixels may stray by a few levels; on the whole it stays within a
  // fraction of a level.
  const int w = 120, h = 72;
  Img src(&ctx_, w, h, kU8);
  std::mt19937 gen(21);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 40 + x + 0.5 * y + noise(gen);
      if (x > 70 && y > 30) v += 80;
      px(src.i, y, x) = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v))));
    }
  struct Case {
    int shift, radius;
    float eps;
  } cases[] = {{2, 41, 50.0f}, {1, 21, 200.0f}, {0, 13, 20.0f},
                // The smallest radius that filters: one reduced pixel, 2 x 2 blocks.
                {1, 2, 200.0f}};
  for (const Case& c : cases) {
    Filter f(&ctx_);
    Img dst(&ctx_, w, h, kU8);
    ASSERT_EQ(KEL_COM_OK, f.configure(w, h, kU8, c.shift));
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, &dst.i, &src.i, c.radius, c.eps));
    std::vector<double> in(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) in[y * w + x] = px(src.i, y, x);
    const std::vector<double> ref = model(in, w, h, c.shift, c.radius, c.eps, 255.0);
    double sum = 0, worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = std::fabs(ref[y * w + x] - px(dst.i, y, x));
        sum += d;
        worst = std::max(worst, d);
      }
    EXPECT_LT(sum / (w * h), 0.6) << "shift " << c.shift << " radius " << c.radius;
    EXPECT_LE(worst, 4.0) << "shift " << c.shift << " radius " << c.radius;
  }
}

TEST_F(GuidedFilter, sixteenBitAndFloatClassesFollowTheModel) {
  // 10-bit samples in UINT16 (eps in squared sample units, exact divisions)
  // and samples of 0..1 in FLOAT (eps in squared 8-bit levels, so divided by
  // 255^2): same scene as 8-bit levels times 4 and over 255.
  const int w = 88, h = 56, radius = 17;
  std::mt19937 gen(5);
  std::normal_distribution<double> noise(0.0, 5.0);
  std::vector<double> level(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      level[y * w + x] = std::min(255.0, std::max(0.0, std::round(60 + x + (x > 50 ? 70 : 0) + noise(gen))));
  {
    Img src(&ctx_, w, h, kU16), dst(&ctx_, w, h, kU16);
    std::vector<double> in(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint16_t v = static_cast<uint16_t>(4 * level[y * w + x]);
        in[y * w + x] = v;
        memcpy(src.i.plane[0] + y * src.i.stride[0] + 2 * x, &v, 2);
      }
    Filter f(&ctx_);
    ASSERT_EQ(KEL_COM_OK, f.configure(w, h, kU16, 0));
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, &dst.i, &src.i, radius, 16 * 40.0f));
    const std::vector<double> ref = model(in, w, h, 0, radius, 16 * 40.0, 65535.0);
    double sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        memcpy(&v, dst.i.plane[0] + y * dst.i.stride[0] + 2 * x, 2);
        ASSERT_LE(std::fabs(ref[y * w + x] - v), 16.0) << y << "," << x;
        sum += std::fabs(ref[y * w + x] - v);
      }
    EXPECT_LT(sum / (w * h), 2.4);  // 0.6 of an 8-bit level
  }
  {
    Img src(&ctx_, w, h, kF), dst(&ctx_, w, h, kF);
    std::vector<double> in(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float v = static_cast<float>(level[y * w + x] / 255.0);
        in[y * w + x] = v;
        memcpy(src.i.plane[0] + y * src.i.stride[0] + 4 * x, &v, 4);
      }
    Filter f(&ctx_);
    ASSERT_EQ(KEL_COM_OK, f.configure(w, h, kF, 0));
    ASSERT_EQ(KEL_COM_OK, kel_com_GuidedFilter_apply(&f.g, &dst.i, &src.i, radius, 40.0f));
    // The float class weighs its rays by (1 - a) + (1 - a)^2 + 1e-12.
    std::vector<double> ref = model(in, w, h, 0, radius, 40.0 / 65025.0, 1e30, true);
    double worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float v;
        memcpy(&v, dst.i.plane[0] + y * dst.i.stride[0] + 4 * x, 4);
        worst = std::max(worst, std::fabs(ref[y * w + x] - v) * 255.0);
      }
    EXPECT_LT(worst, 0.01);  // in 8-bit levels: single-precision rounding only
  }
}

}  // namespace
