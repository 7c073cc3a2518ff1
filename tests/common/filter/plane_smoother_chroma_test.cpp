// Chroma passes of the plane smoother: the kernels and border jobs of every
// layout against a plain sample-by-sample reference on random images; flat
// chroma stays flat for any threshold; the strict threshold (T = 1 takes only
// identical candidates); the five-term mean when nothing is accepted; a luma
// edge stopping chroma; both semi-planar orders alike; refused packed orders.
#include <gtest/gtest.h>

#include "common/filter/plane_smoother.h"
#include "tests/common/filter/plane_smoother_testing.h"

namespace {

using kel_smoother_test::kPackedOrders;
using kel_smoother_test::Records;
using kel_smoother_test::Yuv;

struct Layout {
  const char* name;
  kel_com_PixelFormat format;
  kel_com_PlaneSmootherKernel kernel;
  kel_com_PoolJobFn border;
};
const Layout kLayouts[] = {
    {"YUV420_SEMIPLANAR", KEL_COM_PF_YUV420_SEMIPLANAR, kel_com_PlaneSmoother_chromaPassSemiPlanar,
     kel_com_PlaneSmoother_chromaBorderSemiPlanar},
    {"YVU420_SEMIPLANAR", KEL_COM_PF_YVU420_SEMIPLANAR, kel_com_PlaneSmoother_chromaPassSemiPlanar,
     kel_com_PlaneSmoother_chromaBorderSemiPlanar},
    {"YUV420_PLANAR", KEL_COM_PF_YUV420_PLANAR, kel_com_PlaneSmoother_chromaPassPlanar,
     kel_com_PlaneSmoother_chromaBorderPlanar},
    {"YUYV", KEL_COM_PF_YUV422_YUYV, kel_com_PlaneSmoother_chromaPassYuv422, kel_com_PlaneSmoother_chromaBorderYuv422},
    {"YVYU", KEL_COM_PF_YUV422_YVYU, kel_com_PlaneSmoother_chromaPassYuv422, kel_com_PlaneSmoother_chromaBorderYuv422},
    {"UYVY", KEL_COM_PF_YUV422_UYVY, kel_com_PlaneSmoother_chromaPassYuv422, kel_com_PlaneSmoother_chromaBorderYuv422},
    {"VYUY", KEL_COM_PF_YUV422_VYUY, kel_com_PlaneSmoother_chromaPassYuv422, kel_com_PlaneSmoother_chromaBorderYuv422},
};

// Rectangles inside a 96 x 80 image at least 20 pixels from every edge: odd
// corners (widened to even), rows long enough for blocks and tails, empty.
const kel_com_Rect kRects[] = {{20, 20, 76, 60}, {21, 23, 75, 59}, {20, 20, 38, 22}, {40, 30, 57, 41},
                               {30, 30, 30, 50}};

TEST(PlaneSmootherChroma, KernelsMatchReference) {
  for (const Layout& l : kLayouts)
    for (int table = 0; table < 4; ++table)
      for (int t : {1, 5, 12, 40, 256}) {
        SCOPED_TRACE(testing::Message() << l.name << " table " << table << " T " << t);
        Yuv got(96, 80, l.format), want(96, 80, l.format);
        // Low-amplitude noise, so that many candidates pass the threshold.
        got.randomize(1000u + table * 7u + (uint32_t)t, 100, t > 12 ? 180 : 112);
        Records rec(&got.img, 20, 8, 1, t, table);
        for (const kel_com_Rect& r : kRects) {
          want.setBytes(got.bytes());
          EXPECT_EQ(KEL_COM_OK, l.kernel(&rec.pass, r.x0, r.y0, r.x1, r.y1));
          kel_smoother_test::refChromaPass(want, kel_smoother_test::kPass[table], t, r.x0, r.y0, r.x1, r.y1);
          ASSERT_TRUE(want.bytes() == got.bytes()) << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
        }
      }
}

// The border job, even and odd sizes; the four packed orders the strip kernel
// does not serve still get their ring.
TEST(PlaneSmootherChroma, BorderJobsMatchReference) {
  struct Case {
    const char* name;
    kel_com_PixelFormat format;
    kel_com_PoolJobFn border;
    bool stripsServed;
  };
  std::vector<Case> cases;
  for (const Layout& l : kLayouts) cases.push_back({l.name, l.format, l.border, true});
  for (int i = 4; i < 8; ++i)
    cases.push_back({"packed luma-last order", kPackedOrders[i].format, kel_com_PlaneSmoother_chromaBorderYuv422, false});
  const int sizes[][2] = {{96, 80}, {40, 40}, {74, 61}};
  for (const Case& c : cases)
    for (const auto& sz : sizes) {
      SCOPED_TRACE(testing::Message() << c.name << " " << sz[0] << "x" << sz[1]);
      Yuv got(sz[0], sz[1], c.format), want(sz[0], sz[1], c.format);
      got.randomize(77u + (uint32_t)sz[1], 90, 110);
      want.setBytes(got.bytes());
      Records rec(&got.img, 20, 8, 1, 6);
      EXPECT_EQ(KEL_COM_OK, c.border(&rec.pass));
      kel_smoother_test::refChromaBorder(want, 6, c.stripsServed);
      EXPECT_TRUE(want.bytes() == got.bytes());
    }
}

// Flat chroma and luma stay exactly as they are, whatever T >= 1.
TEST(PlaneSmootherChroma, FlatStaysFlat) {
  for (const Layout& l : kLayouts)
    for (int t : {1, 2, 5, 255})
      for (int v : {0, 1, 128, 254, 255}) {
        Yuv im(64, 48, l.format);
        im.fill((uint8_t)v);
        Records rec(&im.img, 20, 8, 1, t);
        l.kernel(&rec.pass, 20, 20, 44, 28);
        l.border(&rec.pass);
        for (uint8_t b : im.bytes()) ASSERT_EQ(v, b) << l.name << " T " << t;
      }
}

// One sample at (40, 40) with chosen candidates; the expected value is the
// mean of the summed terms, computed here from the values placed.
struct Scene {
  Yuv im;
  explicit Scene(kel_com_PixelFormat f) : im(96, 96, f) {
    im.fill(0);
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) im.Y(x, y) = 50;
    for (int j = 0; j < im.chromaRows(); ++j)
      for (int i = 0; i < im.chromaCols(); ++i) {
        im.C(0, i, j) = 100;
        im.C(1, i, j) = 150;
      }
  }
  // The first component after filtering the sample alone.
  int run(kel_com_PlaneSmootherKernel k, int t) {
    Records rec(&im.img, 20, 8, 1, t);
    EXPECT_EQ(KEL_COM_OK, k(&rec.pass, 40, 40, 42, 42));
    return im.CAt(0, 40, 40);
  }
};

inline int mean(int sum, int terms) { return (sum * (32768 / terms) + 16384) >> 15; }

TEST(PlaneSmootherChroma, ThresholdDecisions) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const auto& table = kel_smoother_test::kPass[0];
    {
      // T = 1: identical candidates count; one with luma off by 1 does not,
      // and counts again at T = 2.
      Scene s(l.format);
      s.im.CAt(0, 40, 40) = 90;
      for (int k = 1; k < 8; ++k) s.im.CAt(0, 40 + table[k].dx, 40 + table[k].dy) = 90;
      s.im.Y(40 + table[3].dx, 40 + table[3].dy) = 51;
      const std::vector<uint8_t> before = s.im.bytes();
      EXPECT_EQ(mean(90 * 7 + 4 * 100, 11), s.run(l.kernel, 1));
      s.im.setBytes(before);
      EXPECT_EQ(mean(90 * 8 + 4 * 100, 12), s.run(l.kernel, 2));
    }
    {
      // Nothing accepted: the five-term mean of the sample and its direct
      // neighbours, (sum * 6553 + 16384) >> 15.
      Scene s(l.format);
      s.im.CAt(0, 40, 40) = 30;
      s.im.CAt(0, 38, 40) = 37;
      EXPECT_EQ(((30 + 37 + 3 * 100) * 6553 + 16384) >> 15, s.run(l.kernel, 12));
    }
    {
      // A luma step just right of the sample: the candidates beyond it fail
      // the luma test although their chroma is within T; without the step
      // all seven count.
      for (bool edge : {true, false}) {
        Scene s(l.format);
        for (int y = 0; y < 96; ++y)
          for (int x = 42; x < 96; ++x) {
            if (edge) s.im.Y(x, y) = 200;
            if ((x & 1) == 0) s.im.CAt(0, x, y) = 103;
          }
        int accepted = 0, sum = 100 + 100 + 103 + 100 + 100;  // centre, left, right, up, down
        for (int k = 1; k < 8; ++k) {
          const bool right = 40 + table[k].dx >= 42;
          if (edge && right) continue;
          ++accepted;
          sum += right ? 103 : 100;
        }
        EXPECT_EQ(edge ? 3 : 7, accepted);
        EXPECT_EQ(mean(sum, 5 + accepted), s.run(l.kernel, 5)) << "edge " << edge;
      }
    }
  }
}

// The two semi-planar orders give the same bytes; the packed kernel refuses
// the orders whose luma is not at byte 0 or 1, changing nothing.
TEST(PlaneSmootherChroma, OrdersAndRefusals) {
  Yuv a(96, 80, KEL_COM_PF_YUV420_SEMIPLANAR), b(96, 80, KEL_COM_PF_YVU420_SEMIPLANAR);
  a.randomize(5, 100, 110);
  b.setBytes(a.bytes());
  Records ra(&a.img, 20, 8, 1, 5), rb(&b.img, 20, 8, 1, 5);
  kel_com_PlaneSmoother_chromaPassSemiPlanar(&ra.pass, 20, 20, 76, 60);
  kel_com_PlaneSmoother_chromaPassSemiPlanar(&rb.pass, 20, 20, 76, 60);
  kel_com_PlaneSmoother_chromaBorderSemiPlanar(&ra.pass);
  kel_com_PlaneSmoother_chromaBorderSemiPlanar(&rb.pass);
  EXPECT_TRUE(a.bytes() == b.bytes());

  for (int i = 4; i < 8; ++i) {
    Yuv p(96, 80, kPackedOrders[i].format);
    p.randomize(9, 100, 110);
    const std::vector<uint8_t> before = p.bytes();
    Records rec(&p.img, 20, 8, 1, 5);
    EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_chromaPassYuv422(&rec.pass, 20, 20, 76, 60));
    EXPECT_TRUE(before == p.bytes());
  }
  // Border jobs given an image of another layout refuse before any change.
  Yuv u8(64, 64, KEL_COM_PF_YUV420_SEMIPLANAR);
  u8.randomize(3);
  const std::vector<uint8_t> before = u8.bytes();
  Records rec(&u8.img, 20, 8, 1, 5);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_chromaBorderYuv422(&rec.pass));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_chromaBorderPlanar(&rec.pass));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_PlaneSmoother_chromaPassPlanar(&rec.pass, 20, 20, 40, 40));
  EXPECT_TRUE(before == u8.bytes());
}

}  // namespace
