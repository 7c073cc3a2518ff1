// Luma stages of the plane smoother: the kernels of both layouts against a
// plain pixel-by-pixel reference on random images; the worked cases of the
// weight maps, the pre-pass, the level stencils and the border rings as one
// table; every border job leaves a flat image as it is.
#include <gtest/gtest.h>

#include <functional>

#include "common/filter/plane_smoother.h"
#include "tests/common/filter/plane_smoother_testing.h"

namespace {

using kel_smoother_test::kPackedOrders;
using kel_smoother_test::Records;
using kel_smoother_test::Yuv;

// Each kernel carries a name for failure traces, its kind as refLuma takes it, and whether it is
// packed, which selects the formats it is run on.
struct Kernel {
  const char* name;
  int kind;  // 0 pre-pass, 1 narrow, 2 wide
  bool packed;
  kel_com_PlaneSmootherKernel fn;
};
const Kernel kKernels[] = {
    {"prepass 4:2:0", 0, false, kel_com_PlaneSmoother_prepassYuv420},
    {"prepass 4:2:2", 0, true, kel_com_PlaneSmoother_prepassYuv422},
    {"narrow 4:2:0", 1, false, kel_com_PlaneSmoother_levelNarrowYuv420},
    {"narrow 4:2:2", 1, true, kel_com_PlaneSmoother_levelNarrowYuv422},
    {"wide 4:2:0", 2, false, kel_com_PlaneSmoother_levelWideYuv420},
    {"wide 4:2:2", 2, true, kel_com_PlaneSmoother_levelWideYuv422},
};

// Every kernel with every table on 64 x 48 random images, checking each rectangle against refLuma.
// The packed kernels run on the four orders in kPackedOrders; the 4:2:0 ones run on semi-planar
// only.
TEST(PlaneSmootherLuma, KernelsMatchReference) {
  // The rectangles are {x0, y0, x1, y1}: odd and even starts, a single row, and an empty one ({20,
  // 20, 20, 30}, zero width), which must change nothing.
  const kel_com_Rect rects[] = {{5, 5, 59, 43}, {6, 7, 15, 9}, {9, 5, 18, 6}, {5, 10, 13, 20}, {20, 20, 20, 30}};
  // Each pair is {threshold, shift}; {40, 0} checks a shift of 0.
  const int tables[][2] = {{8, 1}, {12, 2}, {16, 2}, {40, 0}};
  for (const Kernel& k : kKernels)
    for (const auto& ts : tables)
      for (int f = 0; f < (k.packed ? 4 : 1); ++f) {
        const kel_com_PixelFormat format = k.packed ? kPackedOrders[f].format : KEL_COM_PF_YUV420_SEMIPLANAR;
        SCOPED_TRACE(testing::Message() << k.name << " format " << format << " t " << ts[0] << " s " << ts[1]);
        Yuv got(64, 48, format), want(64, 48, format);
        // A narrow value range keeps neighbour differences small, so weights land between 0 and 3
        // rather than all at the ends. The seed depends on the table only.
        got.randomize(31u + (uint32_t)ts[0], 60, 90);
        Records rec(&got.img, 5, ts[0], ts[1], 5);
        for (const kel_com_Rect& r : rects) {
          // got keeps each rectangle's result for the next, so want is reset from it every time,
          // and the reference sees the same input as the kernel.
          want.setBytes(got.bytes());
          EXPECT_EQ(KEL_COM_OK, k.fn(&rec.job, r.x0, r.y0, r.x1, r.y1));
          kel_smoother_test::refLuma(want, k.kind, ts[0], ts[1], r.x0, r.y0, r.x1, r.y1);
          // The whole image is compared, so any byte written outside the rectangle fails, chroma
          // included.
          ASSERT_TRUE(want.bytes() == got.bytes()) << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
        }
      }
  // The packed kernels refuse the orders with luma at bytes 2 and 3 and the
  // like, changing nothing.
  for (const Kernel& k : kKernels) {
    if (!k.packed) continue;
    // UVYY keeps luma at bytes 2 and 3, an order these kernels do not take.
    Yuv im(64, 48, KEL_COM_PF_YUV422_UVYY);
    im.randomize(4);
    const std::vector<uint8_t> before = im.bytes();
    Records rec(&im.img, 5, 8, 1, 5);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, k.fn(&rec.job, 5, 5, 59, 43)) << k.name;
    EXPECT_TRUE(before == im.bytes()) << k.name;
  }
}

// Worked cases: each sets up pixels, runs one kernel or border job, and checks
// one value (or a whole image).
struct Worked {
  const char* name;
  std::function<void()> check;
};

void flatImage(Yuv& im, uint8_t v) { im.fill(v); }

const Worked kWorked[] = {
    {"weight map level 1: 3 3 3 2 2 1 1 0 0",
     [] {
       int32_t m[256];
       // The expectations follow clamp((t - d) >> s, 0, 3): for t 8, s 1, d = 3 gives 5 >> 1 = 2,
       // and d = 7 gives 0.
       kel_com_PlaneSmoother_weightMap(m, 8, 1);
       const int expect[9] = {3, 3, 3, 2, 2, 1, 1, 0, 0};
       for (int d = 0; d < 9; ++d) EXPECT_EQ(expect[d], m[d]) << d;
       for (int d = 9; d < 256; ++d) ASSERT_EQ(0, m[d]) << d;
     }},
    {"weight map t 16 s 2: 3 to 4, 2 to 8, 1 to 12, then 0",
     [] {
       int32_t m[256];
       kel_com_PlaneSmoother_weightMap(m, 16, 2);
       for (int d = 0; d < 256; ++d) ASSERT_EQ(d <= 4 ? 3 : d <= 8 ? 2 : d <= 12 ? 1 : 0, m[d]) << d;
     }},
    {"weight map override shift 0: clamp(t - d, 0, 3)",
     [] {
       int32_t m[256];
       kel_com_PlaneSmoother_weightMap(m, 20, 0);
       for (int d = 0; d < 256; ++d) ASSERT_EQ(std::min(3, std::max(0, 20 - d)), m[d]) << d;
     }},
    {"reciprocals: 32768, 32768, ..., [3] 10922, [12] 2730, [27] 1213",
     [] {
       int32_t r[256];
       // Entry n is 32768 / n (32768 / 27 = 1213), with entry 0 set equal to entry 1, so an index
       // of 0 is still defined.
       kel_com_PlaneSmoother_reciprocals(r);
       EXPECT_EQ(32768, r[0]);
       EXPECT_EQ(32768, r[1]);
       EXPECT_EQ(10922, r[3]);
       EXPECT_EQ(2730, r[12]);
       EXPECT_EQ(1213, r[27]);
     }},
    {"pre-pass of the cross 10, 20, 30, 40, 50 gives 30",
     [] {
       Yuv im(16, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
       flatImage(im, 0);
       im.Y(5, 4) = 40;
       im.Y(4, 5) = 10;
       im.Y(5, 5) = 50;
       im.Y(6, 5) = 20;
       im.Y(5, 6) = 30;
       Records rec(&im.img, 1, 8, 1, 5);
       // A one-pixel rectangle. The result 30 is the median of the five values 10, 20, 30, 40, 50.
       kel_com_PlaneSmoother_prepassYuv420(&rec.job, 5, 5, 6, 6);
       EXPECT_EQ(30, im.Y(5, 5));
     }},
    {"pre-pass turns a 255 spike on 10 into 10 (both layouts)",
     [] {
       for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_YUV422_UYVY}) {
         Yuv im(16, 16, f);
         flatImage(im, 10);
         im.Y(7, 7) = 255;
         Records rec(&im.img, 1, 8, 1, 5);
         (f == KEL_COM_PF_YUV420_PLANAR ? kel_com_PlaneSmoother_prepassYuv420
                                        : kel_com_PlaneSmoother_prepassYuv422)(&rec.job, 1, 1, 15, 15);
         EXPECT_EQ(10, im.Y(7, 7));
       }
     }},
    {"narrow and wide kernels keep every flat value (27 v 1213 rounds back to v)",
     [] {
       // On a flat image every neighbour has weight 3, so the sum is v times the weight total. For
       // wide (3 + 8 × 3 = 27) at v = 255: (6885 × 1213 + 16384) >> 15 = 255.
       for (const Kernel& k : kKernels)
         for (int v = 0; v < 256; v += 15) {
           Yuv im(32, 32, k.packed ? KEL_COM_PF_YUV422_YUYV : KEL_COM_PF_YUV420_SEMIPLANAR);
           flatImage(im, (uint8_t)v);
           Records rec(&im.img, 5, 8, 1, 5);
           k.fn(&rec.job, 5, 5, 27, 28);
           for (uint8_t b : im.bytes()) ASSERT_EQ(v, b) << k.name;
         }
     }},
    {"level 1: neighbours 7 or more away get weight 0, so a far field keeps the centre",
     [] {
       for (int kind = 1; kind <= 2; ++kind) {
         Yuv im(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
         flatImage(im, 200);
         im.Y(12, 12) = 100;
         Records rec(&im.img, 5, 8, 1, 5);
         (kind == 1 ? kel_com_PlaneSmoother_levelNarrowYuv420 : kel_com_PlaneSmoother_levelWideYuv420)(
             &rec.job, 12, 12, 13, 13);
         EXPECT_EQ(100, im.Y(12, 12)) << kind;
       }
     }},
    {"level 1 on a step edge of 40 averages only its own side",
     [] {
       Yuv im(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
       for (int y = 0; y < 32; ++y)
         for (int x = 0; x < 32; ++x) im.Y(x, y) = x < 14 ? 50 : 90;
       im.Y(12, 12) = 53;  // neighbours at x 9 and 12 (50, weight 2), at 15 (90, weight 0)
       Records rec(&im.img, 5, 8, 1, 5);
       kel_com_PlaneSmoother_levelNarrowYuv420(&rec.job, 12, 12, 13, 13);
       // The weights total 3 + 5 × 2 = 13: (659 × 2520 + 16384) >> 15 = 51, the value checked on
       // the next line.
       EXPECT_EQ(((3 * 53 + 5 * 2 * 50) * (32768 / 13) + 16384) >> 15, im.Y(12, 12));
       EXPECT_EQ(51, im.Y(12, 12));
     }},
    {"wide: a lone noisy centre among agreeing neighbours is pulled toward them",
     [] {
       Yuv im(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
       flatImage(im, 80);
       im.Y(12, 12) = 96;  // r = (192 + 480 + 4) >> 3 = 84: neighbours 4 away weigh 2 (t 12, s 2)
       Records rec(&im.img, 5, 12, 2, 5);
       kel_com_PlaneSmoother_levelWideYuv420(&rec.job, 12, 12, 13, 13);
       // The weights total 3 + 8 × 2 = 19: (1568 × 1724 + 16384) >> 15 = 82.
       EXPECT_EQ(((3 * 96 + 8 * 2 * 80) * (32768 / 19) + 16384) >> 15, im.Y(12, 12));
       EXPECT_LT(im.Y(12, 12), 96);
     }},
    {"ring (0, 0), level 2: five neighbours 9 away weigh 0, the pixel stays; 8 away they weigh 1",
     [] {
       // With t 12 and s 2, a difference of 9 gives (12 - 9) >> 2 = 0, so the pixel stays at 100.
       // A difference of 8 gives weight 1: (840 × 4096 + 16384) >> 15 = 105.
       for (int d : {9, 8}) {
         Yuv im(40, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
         flatImage(im, 100);
         // This overwrites all the luma that flatImage set, while chroma keeps 100.
         for (int y = 0; y < 40; ++y)
           for (int x = 0; x < 40; ++x) im.Y(x, y) = (uint8_t)(100 + d);
         im.Y(0, 0) = 100;
         Records rec(&im.img, 5, 12, 2, 5);
         // The border job takes only the job record and finds (0, 0) itself.
         kel_com_PlaneSmoother_levelNarrowBorderYuv420(&rec.job);
         const int expect = d == 9 ? 100 : ((3 * 100 + 5 * (100 + d)) * (32768 / 8) + 16384) >> 15;
         EXPECT_EQ(expect, im.Y(0, 0)) << d;
       }
     }},
    {"64 x 48, level 3, margin 5: the ring alone is the frame; (10, 2) is a top-rows middle pixel",
     [] {
       Yuv im(64, 48, KEL_COM_PF_YUV420_SEMIPLANAR);
       im.randomize(8, 60, 90);
       const std::vector<uint8_t> before = im.luma();
       auto in = [&](int x, int y) { return (int)before[(size_t)y * 64 + x]; };
       Records rec(&im.img, 5, 12, 2, 5);
       EXPECT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_levelWideBorderYuv420(&rec.job));
       // With a margin of 5, the interior (x 5 to 58, y 5 to 42) belongs to no border job and must
       // keep its input.
       for (int y = 5; y < 43; ++y)
         for (int x = 5; x < 59; ++x) ASSERT_EQ(in(x, y), im.Y(x, y)) << x << "," << y;
       // Reference taps (2,0) (-2,0) (1,0) (-1,0) (-1,1) (1,1), neighbours
       // (-2,0) (3,0) (-3,4) (1,4) (4,4); (8, 2) and (9, 2) are already done.
       const int c = in(10, 2);
       // in() reads the input, while im.Y reads the output for (8, 2) and (9, 2), which the job
       // has already written. The weights 2, 1, 1, 1, 1, 1, 1 total 8, and + 4 rounds before the
       // shift by 3.
       const int r = (2 * c + in(12, 2) + im.Y(8, 2) + in(11, 2) + im.Y(9, 2) + in(9, 3) + in(11, 3) + 4) >> 3;
       const int n[5] = {im.Y(8, 2), in(13, 2), in(7, 6), in(11, 6), in(14, 6)};
       int ws = 3, sum = 3 * c;
       for (int v : n) {
         // Each neighbour is weighed by its distance from r, not from c.
         const int w = std::min(3, std::max(0, (12 - std::abs(v - r)) >> 2));
         ws += w;
         sum += w * v;
       }
       // The same reciprocal rounding as the kernels: 32768 / ws, then + 16384 and >> 15.
       EXPECT_EQ(((32768 / ws) * sum + 16384) >> 15, im.Y(10, 2));
     }},
    {"packed narrow ring, YUYV with margin 20: (10, 3) lies between ring and strips and stays",
     [] {
       Yuv im(64, 48, KEL_COM_PF_YUV422_YUYV);
       im.randomize(12, 60, 90);
       const int before = im.Y(10, 3), chroma = im.C(0, 5, 3);
       Records rec(&im.img, 20, 12, 2, 5);
       EXPECT_EQ(KEL_COM_OK, kel_com_PlaneSmoother_levelNarrowBorderYuv422(&rec.job));
       EXPECT_EQ(before, im.Y(10, 3));
       // The chroma byte next to the pixel must keep its value too.
       EXPECT_EQ(chroma, im.C(0, 5, 3));
     }},
};

TEST(PlaneSmootherLuma, WorkedCases) {
  for (const Worked& w : kWorked) {
    SCOPED_TRACE(w.name);
    // An ASSERT inside a check returns only from its lambda, so the cases after it still run.
    w.check();
  }
}

// Every border job, on every layout it takes, leaves a flat image unchanged
// (with the margins of the stages that run it).
TEST(PlaneSmootherLuma, BorderJobsKeepFlatImages) {
  struct Job {
    const char* name;
    kel_com_PoolJobFn fn;
    bool packed;
    int margin;
    // When set, the job is given &rec.pass instead of &rec.job.
    bool pass;  // takes a pass record
  };
  // The margins follow the stage: 1 for the pre-pass, 5 for a level, 20 for chroma. A level job is
  // also run with 20.
  const Job jobs[] = {
      {"prepass 4:2:0", kel_com_PlaneSmoother_prepassBorderYuv420, false, 1, false},
      {"prepass 4:2:2", kel_com_PlaneSmoother_prepassBorderYuv422, true, 1, false},
      {"narrow 4:2:0", kel_com_PlaneSmoother_levelNarrowBorderYuv420, false, 5, false},
      {"wide 4:2:0", kel_com_PlaneSmoother_levelWideBorderYuv420, false, 5, false},
      {"narrow 4:2:0 margin 20", kel_com_PlaneSmoother_levelNarrowBorderYuv420, false, 20, false},
      {"narrow 4:2:2", kel_com_PlaneSmoother_levelNarrowBorderYuv422, true, 20, false},
      {"wide 4:2:2", kel_com_PlaneSmoother_levelWideBorderYuv422, true, 5, false},
      {"chroma semi-planar", kel_com_PlaneSmoother_chromaBorderSemiPlanar, false, 20, true},
      {"chroma planar", kel_com_PlaneSmoother_chromaBorderPlanar, false, 20, true},
      {"chroma 4:2:2", kel_com_PlaneSmoother_chromaBorderYuv422, true, 20, true},
  };
  for (const Job& j : jobs)
    for (int f = 0; f < (j.packed ? 8 : 3); ++f) {
      const kel_com_PixelFormat fmts420[3] = {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_YVU420_SEMIPLANAR,
                                              KEL_COM_PF_YUV420_PLANAR};
      const kel_com_PixelFormat format = j.packed ? kPackedOrders[f].format : fmts420[f];
      // Each chroma job is skipped on the 4:2:0 layout it does not serve.
      if (j.fn == kel_com_PlaneSmoother_chromaBorderSemiPlanar && format == KEL_COM_PF_YUV420_PLANAR) continue;
      if (j.fn == kel_com_PlaneSmoother_chromaBorderPlanar && format != KEL_COM_PF_YUV420_PLANAR) continue;
      // 0 and 255 are the ends of the range, where a rounding error would have to wrap.
      for (int v : {0, 77, 255}) {
        Yuv im(48, 42, format);
        flatImage(im, (uint8_t)v);
        Records rec(&im.img, j.margin, 16, 2, 3);
        // Both records are passed as void*, as kel_com_PoolJobFn takes them.
        EXPECT_EQ(KEL_COM_OK, j.fn(j.pass ? static_cast<void*>(&rec.pass) : static_cast<void*>(&rec.job)));
        for (uint8_t b : im.bytes()) ASSERT_EQ(v, b) << j.name << " format " << format;
      }
    }
  // Packed level jobs refuse a format outside the packed family before any change.
  Yuv im(48, 42, KEL_COM_PF_YUV420_SEMIPLANAR);
  im.randomize(2);
  const std::vector<uint8_t> before = im.bytes();
  Records rec(&im.img, 5, 16, 2, 3);
  // Both packed level jobs must return BAD_ARGUMENT on 4:2:0, and the check that follows shows no
  // byte changed.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_levelNarrowBorderYuv422(&rec.job));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_levelWideBorderYuv422(&rec.job));
  EXPECT_TRUE(before == im.bytes());
}

}  // namespace
