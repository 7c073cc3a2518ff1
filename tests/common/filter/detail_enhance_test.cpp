// Difference-of-Gaussians detail enhancement: amount 0 against the 7-tap
// blur, the packed orders against the UINT8 result on their extracted luma
// with chroma untouched, stripes in place, the identity kernel, coring,
// refusals and failed allocations.
// kel-test-labels: threads
#include <gtest/gtest.h>

#include "common/base/mem.h"
#include "common/base/mem_testing.h"
#include "common/filter/detail_enhance.h"
#include "common/filter/gauss7.h"
#include "common/image/image_ops.h"
#include "tests/common/filter/gauss_testing.h"
#include "tests/support/pools.h"
#include "tests/support/ops_fixture.h"

namespace {

using kel_gauss_test::Img;

using DetailEnhanceTest = kel_test::OpsTest;

TEST_F(DetailEnhanceTest, AmountZeroIsTheBaseBlur) {
  for (int w : {9, 16, 17, 40, 67}) {
    Img src(w, 23, KEL_COM_PF_UINT8), dst(w, 23, KEL_COM_PF_UINT8), blur(w, 23, KEL_COM_PF_UINT8);
    src.randomize(w);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhanceUint8(&ops_, &dst.img, &src.img, 1.3, 0.6, 0.0));
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_gaussian7Uint8(&ops_, &blur.img, &src.img, 1.3));
    int worst = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < w; ++x) worst = std::max(worst, std::abs(dst.row(y)[x] - blur.row(y)[x]));
    EXPECT_LE(worst, 1) << "width " << w;
  }
}

// Each packed order: its luma equals the UINT8 member's result on the luma
// extracted from it (the same row and combination forms), its chroma stays.
TEST_F(DetailEnhanceTest, PackedOrdersMatchTheirExtractedLuma) {
  struct Order {
    kel_com_PixelFormat f;
    int (*at)(int x);
  } orders[] = {
      {KEL_COM_PF_YUV422_YUYV, [](int x) { return 2 * x; }},
      {KEL_COM_PF_YUV422_YVYU, [](int x) { return 2 * x; }},
      {KEL_COM_PF_YUV422_UYVY, [](int x) { return 2 * x + 1; }},
      {KEL_COM_PF_YUV422_VYUY, [](int x) { return 2 * x + 1; }},
      {KEL_COM_PF_YUV422_YYUV, [](int x) { return 4 * (x / 2) + x % 2; }},
      {KEL_COM_PF_YUV422_UVYY, [](int x) { return 4 * (x / 2) + 2 + x % 2; }},
  };
  const int h = 19;
  for (const Order& o : orders)
    for (int w : {10, 16, 34}) {
      SCOPED_TRACE(testing::Message() << "format " << o.f << " width " << w);
      Img src(w, h, o.f), dst(w, h, o.f), luma(w, h, KEL_COM_PF_UINT8), want(w, h, KEL_COM_PF_UINT8);
      src.randomize(w + o.f);
      dst.setBytes(src.bytes());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) luma.row(y)[x] = src.row(y)[o.at(x)];
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &dst.img, &src.img, 2, 2.0, 0.8, 2.5));
      ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &want.img, &luma.img, 2, 2.0, 0.8, 2.5));
      const bool fastRows = o.f <= KEL_COM_PF_YUV422_VYUY;
      int lumaDiff = 0, chromaDiff = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          lumaDiff = std::max(lumaDiff, std::abs(dst.row(y)[o.at(x)] - want.row(y)[x]));
        }
      for (int y = 0; y < h; ++y)
        for (int b = 0; b < 2 * w; ++b) {
          bool isLuma = false;
          for (int x = 0; x < w; ++x) isLuma |= o.at(x) == b;
          if (!isLuma) chromaDiff += dst.row(y)[b] != src.row(y)[b];
        }
      // The YYUV and UVYY orders use the exact forms throughout, the UINT8
      // member the fast ones in its groups: equal up to their rounding.
      EXPECT_LE(lumaDiff, fastRows ? 0 : 1);
      EXPECT_EQ(0, chromaDiff);
    }
}

TEST_F(DetailEnhanceTest, InPlaceOnOneAndSixteenStripes) {
  kel_test::Pool pool(&ctx_, 4, 16);
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_YUV422_UYVY, KEL_COM_PF_YVU420_SEMIPLANAR}) {
    Img a(45, 37, f), b(45, 37, f), c(45, 37, f);
    a.randomize(f);
    b.setBytes(a.bytes());
    c.setBytes(a.bytes());
    if (f == KEL_COM_PF_YVU420_SEMIPLANAR) b.setBytes(a.bytes(1), 1), c.setBytes(a.bytes(1), 1);
    kel_com_ImageOps_setThreadPool(&ops_, nullptr);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &a.img, &a.img, 1, 1.8, 0.7, 3.0));
    kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &b.img, &b.img, 1, 1.8, 0.7, 3.0));
    EXPECT_EQ(a.bytes(), b.bytes()) << "format " << f;
    Img sep(45, 37, f);
    sep.setBytes(c.bytes());
    if (f == KEL_COM_PF_YVU420_SEMIPLANAR) {
      sep.setBytes(c.bytes(1), 1);
      EXPECT_EQ(c.bytes(1), b.bytes(1)) << "chroma plane untouched";
    }
    ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &sep.img, &c.img, 1, 1.8, 0.7, 3.0));
    EXPECT_EQ(a.bytes(), sep.bytes()) << "in place equals a separate destination";
  }
}

// Coring: amplified differences within T grey levels are dropped, so a
// low-contrast texture under a large threshold comes back as the base blur;
// a constant image comes back unchanged; vanishing sigmas are the identity.
TEST_F(DetailEnhanceTest, ConstantsCoringAndIdentity) {
  Img flat(30, 20, KEL_COM_PF_UINT8), out(30, 20, KEL_COM_PF_UINT8);
  memset(flat.img.plane[0], 77, (size_t)flat.img.stride[0] * 20);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &out.img, &flat.img, 3, 2.5, 0.8, 4.0));
  EXPECT_EQ(flat.bytes(), out.bytes());

  Img tex(30, 20, KEL_COM_PF_UINT8), cored(30, 20, KEL_COM_PF_UINT8), base(30, 20, KEL_COM_PF_UINT8);
  tex.randomize(3, 6);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &cored.img, &tex.img, 40, 2.0, 0.8, 2.0));
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &base.img, &tex.img, 0, 2.0, 0.8, 0.0));
  EXPECT_EQ(base.bytes(), cored.bytes());

  Img src(30, 20, KEL_COM_PF_YUV422_YUYV), same(30, 20, KEL_COM_PF_YUV422_YUYV);
  src.randomize(4);
  memset(same.img.plane[0], 0, (size_t)same.img.stride[0] * 20);
  ASSERT_EQ(KEL_COM_OK, kel_com_ImageOps_detailEnhance(&ops_, &same.img, &src.img, 0, 0.01, 0.01, 3.0));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) same.row(y)[2 * x + 1] = src.row(y)[2 * x + 1];  // chroma is not written
  EXPECT_EQ(src.bytes(), same.bytes());
}

TEST_F(DetailEnhanceTest, RefusalsAndFailuresWriteNothing) {
  Img rgb(20, 10, KEL_COM_PF_RGB888), yuyv(20, 10, KEL_COM_PF_YUV422_YUYV), grey(20, 10, KEL_COM_PF_UINT8);
  Img other(20, 10, KEL_COM_PF_YUV420_SEMIPLANAR), taller(20, 11, KEL_COM_PF_UINT8);
  grey.randomize(1);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_detailEnhance(&ops_, &rgb.img, &rgb.img, 0, 1, 1, 1));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_com_ImageOps_detailEnhanceUint8(&ops_, &yuyv.img, &yuyv.img, 1, 1, 1));
  // The rings are filled by the destination's layout: another one is refused.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_detailEnhance(&ops_, &other.img, &grey.img, 0, 1, 1, 1));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_com_ImageOps_detailEnhance(&ops_, &taller.img, &grey.img, 0, 1, 1, 1));
  const std::vector<uint8_t> before = grey.bytes();
  kel_test::Pool pool(&ctx_, 2, 4);
  kel_com_ImageOps_setThreadPool(&ops_, &pool.p);
  for (int n = 1; n <= 2; ++n) {
    kel_com_MemTesting_failAfter(n, 0);
    EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_com_ImageOps_detailEnhance(&ops_, &grey.img, &grey.img, 0, 2, 1, 3));
    kel_com_MemTesting_failAfter(0, 0);
    EXPECT_EQ(before, grey.bytes());
  }
}

}  // namespace
