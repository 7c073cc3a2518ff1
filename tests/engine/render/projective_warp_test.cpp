// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Projective warp: identity and integer shifts exact, OpenCV's inverse-map
// perspective warp as the oracle inside the valid span, the same bytes on any
// worker count, odd heights, and transforms that divide by zero.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/render/projective_warp.h"
#include "tests/engine/render/render_test_util.h"

namespace {

using rtest::Img;

kel_vc_Mat3 Mat(double m0, double m1, double m2, double m3, double m4, double m5, double m6 = 0, double m7 = 0,
                double m8 = 1) {
  return kel_vc_Mat3{{m0, m1, m2, m3, m4, m5, m6, m7, m8}};
}

TEST(ProjectiveWarp, IdentityAndIntegerShiftsAreExact) {
  for (kel_com_PixelFormat f : {KEL_COM_PF_UINT8, KEL_COM_PF_YUV420_SEMIPLANAR}) {
    Img src(150, 70, f);
    rtest::FillRandom(src, 0, 150, 70, 1);
    if (f != KEL_COM_PF_UINT8) rtest::FillRandom(src, 1, 150, 35, 2);
    const int shifts[][2] = {{0, 0}, {3, 2}, {-5, 4}, {0, -3}, {70, 1}};
    for (const auto& s : shifts) {
      Img dst(150, 70, f);
      const kel_vc_Mat3 t = Mat(1, 0, s[0], 0, 1, s[1]);
      ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &src, &t));
      for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 150; ++x) {
          const int sx = x + s[0], sy = y + s[1];
          const int want = (sx >= 0 && sx < 150 && sy >= 0 && sy < 70) ? src.at(sx, sy) : 0;
          ASSERT_EQ(want, dst.at(x, y)) << "shift " << s[0] << "," << s[1] << " at " << x << "," << y;
        }
      if (f == KEL_COM_PF_UINT8 || s[0] != 0 || s[1] != 0) continue;
      // Identity chroma: row a sampled at a + 0.25, three parts of row a and
      // one of row a + 1; the last row and the last pair are copied.
      for (int a = 0; a < 35; ++a)
        for (int b = 0; b < 150; ++b) {
          const int top = src.row(1, a)[b], below = src.row(1, std::min(a + 1, 34))[b];
          if (a == 34 || b >= 148)
            EXPECT_EQ(top, dst.row(1, a)[b]) << a << "," << b;
          else
            EXPECT_NEAR((3 * top + below) / 4.0, dst.row(1, a)[b], 1.0) << a << "," << b;
        }
    }
  }
  // Half a pixel: the mean of the two neighbours, rounded either way by the
  // kernel that takes it.
  Img src(200, 20, KEL_COM_PF_UINT8), dst(200, 20, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, 200, 20, 3);
  const kel_vc_Mat3 half = Mat(1, 0, -0.5, 0, 1, 0);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &src, &half));
  for (int y = 0; y < 18; ++y)
    for (int x = 1; x < 190; ++x) {
      const int sum = src.at(x - 1, y) + src.at(x, y);
      EXPECT_TRUE(dst.at(x, y) == sum / 2 || dst.at(x, y) == (sum + 1) / 2) << x << "," << y;
    }
}

// The exact division only every 64 columns bends positions by up to
// 64^2 / 8 times the curvature of x / z (0.05 pixel for the perspective terms
// below, of the size frame-to-frame homographies have), which the bound
// absorbs; much stronger perspective moves positions by tenths of a pixel.
TEST(ProjectiveWarp, WithinTwoOfOpenCvWarpPerspectiveInsideTheValidSpan) {
  const int SW = 320, SH = 240, DW = 300, DH = 200;
  Img src(SW, SH, KEL_COM_PF_UINT8), dst(DW, DH, KEL_COM_PF_UINT8);
  rtest::FillSmooth(src, 0, SW, SH);
  const kel_vc_Mat3 cases[] = {
      Mat(0.95, 0.08, 12.5, -0.06, 1.02, 9.25, 0.00012, -0.00009, 1.0),
      Mat(1.1, -0.05, 3.0, 0.04, 0.9, 20.0, -0.00005, 0.00004, 1.0),
      Mat(0.8, 0.0, 40.0, 0.0, 0.8, 30.0),  // affine, reduction
  };
  for (const kel_vc_Mat3& t : cases) {
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &src, &t));
    cv::Mat in(SH, SW, CV_8UC1, src.img.plane[0], src.img.stride[0]), ref;
    cv::Mat h(3, 3, CV_64F, const_cast<double*>(t.m));
    cv::warpPerspective(in, ref, h, cv::Size(DW, DH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    int worst = 0, compared = 0;
    for (int y = 0; y < DH; ++y)
      for (int x = 0; x < DW; ++x) {
        const double z = t.m[6] * x + t.m[7] * y + t.m[8];
        const double sx = (t.m[0] * x + t.m[1] * y + t.m[2]) / z, sy = (t.m[3] * x + t.m[4] * y + t.m[5]) / z;
        if (sx < 1 || sy < 1 || sx > SW - 3 || sy > SH - 3) continue;
        ++compared;
        worst = std::max(worst, std::abs(int(dst.at(x, y)) - ref.at<uint8_t>(y, x)));
      }
    EXPECT_GT(compared, DW * DH / 2);
    EXPECT_LE(worst, 2);
  }
}

// A mapping callback sees every exactly computed position: an identity
// transform mapped by (x + 2, y + 1) is the shift by (2, 1).
TEST(ProjectiveWarp, MappedVariantPassesPositionsThroughTheCallback) {
  Img src(90, 40, KEL_COM_PF_YVU420_SEMIPLANAR), mapped(90, 40, KEL_COM_PF_YVU420_SEMIPLANAR),
      shifted(90, 40, KEL_COM_PF_YVU420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 90, 40, 4);
  rtest::FillRandom(src, 1, 90, 20, 5);
  const kel_vc_Mat3 id = Mat(1, 0, 0, 0, 1, 0), shift = Mat(1, 0, 2, 0, 1, 1);
  auto map = [](void*, double* xo, double* yo, double x, double y) {
    *xo = x + 2;
    *yo = y + 1;
  };
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomographyMapped(nullptr, nullptr, nullptr, map, &mapped, &src, &id));
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &shifted, &src, &shift));
  EXPECT_EQ(rtest::Luma(shifted), rtest::Luma(mapped));
  EXPECT_EQ(rtest::Chroma(shifted), rtest::Chroma(mapped));
}

TEST(ProjectiveWarp, SameBytesOnEveryWorkerCount) {
  Img src(333, 101, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 333, 101, 6);
  rtest::FillRandom(src, 1, 334, 51, 7);
  const kel_vc_Mat3 t = Mat(0.97, 0.05, 6.0, -0.03, 1.01, -4.0, 0.0001, 0.0002, 1.0);
  auto run = [&](kel_com_TaskScheduler* sched) {
    Img dst(301, 97, KEL_COM_PF_YUV420_SEMIPLANAR);
    EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(sched, nullptr, &dst, &src, &t));
    std::vector<uint8_t> v = rtest::Luma(dst), c = rtest::Chroma(dst);
    v.insert(v.end(), c.begin(), c.end());
    return v;
  };
  const std::vector<uint8_t> reference = run(nullptr);
  for (int threads : {1, 3, 16}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    EXPECT_EQ(reference, run(sched.get())) << threads;
  }
}

// Every row of an odd height is written, the last one as the even row of a
// pair whose odd row lies outside: the same bytes as in a taller image.
TEST(ProjectiveWarp, OddHeightsWriteTheirLastRow) {
  Img src(120, 80, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillSmoothAll(src);
  const kel_vc_Mat3 t = Mat(0.9, 0.1, 5, -0.1, 0.9, 12, 0.0001, 0, 1);
  Img odd(100, 41, KEL_COM_PF_YUV420_SEMIPLANAR), even(100, 42, KEL_COM_PF_YUV420_SEMIPLANAR);
  for (int y = 0; y < 41; ++y) memset(odd.row(0, y), 0xEE, 100);
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &odd, &src, &t));
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &even, &src, &t));
  EXPECT_EQ(rtest::Plane(even, 0, 100, 41), rtest::Luma(odd));
  EXPECT_EQ(rtest::Plane(even, 1, 100, 21), rtest::Chroma(odd));
}

TEST(ProjectiveWarp, DegenerateTransformsAndFormats) {
  Img src(64, 32, KEL_COM_PF_UINT8), dst(64, 32, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, 64, 32, 8);
  // Division by zero and not-a-number convert as on the phone (saturated,
  // NaN to 0): every position is defined and every read stays inside.
  const kel_vc_Mat3 zero = Mat(0, 0, 0, 0, 0, 0, 0, 0, 0);
  const kel_vc_Mat3 nan = Mat(std::nan(""), 0, 0, 0, 1, 0);
  const kel_vc_Mat3 huge = Mat(1e12, 0, 0, 0, -1e12, 0, 0, 0, 1e-300);
  for (const kel_vc_Mat3* t : {&zero, &nan, &huge})
    EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &src, t));
  // 0/0 puts every position at (0, 0): the source's first pixel.
  ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &src, &zero));
  EXPECT_EQ(std::vector<uint8_t>(64 * 32, src.at(0, 0)), rtest::Luma(dst));

  Img rgb(16, 16, KEL_COM_PF_RGB888);
  const kel_vc_Mat3 id = Mat(1, 0, 0, 0, 1, 0);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &rgb, &id));
  Img sp(16, 16, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_ImageOps_warpHomography(nullptr, nullptr, &dst, &sp, &id));
}

}  // namespace
