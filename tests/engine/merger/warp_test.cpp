// The merger's projective warp: the identity, the half-pixel example of the
// three interpolation formulas, small homographies against OpenCV's
// warpPerspective, degenerate transforms, the byte-identical scheduler,
// serial and pool-band drivers, and the row filters against filter2D.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include "engine/merger/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

// Tests the projective warp, which fills each destination pixel by mapping it through T to a
// source position and sampling bilinearly, for UINT8 images and the luma and interleaved chroma
// planes of NV12 and NV21. Positions outside the source give luma 0 and chroma 128, and the tests
// check this along with the identity, three sampling formulas on one half-pixel case, OpenCV's
// warpPerspective on small homographies, degenerate transforms, reads at the end of a tight
// source, equal bytes from the serial, scheduled and pool-band drivers, and refusals. homography
// fills up to nine entries in row-major order over the identity. The last test checks the seven-
// and five-tap row filters against filter2D.
kel_vc_Transform homography(std::initializer_list<double> m) {
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  int i = 0;
  for (double v : m) t.m[i++] = v;
  return t;
}

// A region of 2^20 by 2^20 from the origin, larger than any image here, handed to the row-pair
// drivers so they cover the whole destination.
const kel_com_Rect kAllRows = {0, 0, 1 << 20, 1 << 20};

TEST(MergerWarp, IdentityCopiesLumaAndTakesChromaAQuarterRowLower) {
  // 64 wide: no chroma row lies wholly inside, so every pair takes the
  // 15-bit formula: (3a + c) / 4 truncated; 640 wide takes the groups,
  // which round.
  for (int width : {64, 640}) {
    SCOPED_TRACE(width);
    Img src(width, 32, KEL_COM_PF_YUV420_SEMIPLANAR), dst(width, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
    src.random(width);
    const kel_vc_Transform id = homography({});
    ASSERT_EQ(0u, kel_vc_Warp_projectiveScheduled(nullptr, nullptr, dst.get(), src.get(), &id));
    EXPECT_EQ(src.bytesOf(0), dst.bytesOf(0));
    for (int j = 0; j < 16; ++j)
      for (int b = 0; b < width; ++b) {
        // c is the chroma row below, or the same row on the last one; with a = 100 and c = 40 the
        // truncated form gives (300 + 40) / 4 = 85.
        const int a = src.at(1, b, j), c = src.at(1, b, j < 15 ? j + 1 : j);
        // The last row and the last pair are copied as nearest pixels.
        const int want = j == 15 || b >= width - 2 ? a : (3 * a + c) / 4;
        // The narrow frame must match the truncated formula exactly; the wide one only within 1,
        // since its groups round.
        if (width == 64)
          ASSERT_EQ(want, dst.at(1, b, j)) << b << "," << j;
        else
          ASSERT_NEAR(want, dst.at(1, b, j), 1) << b << "," << j;
      }
  }
}

// Column 1 is 11 and the rest 10, and x = 0x4000 is half a pixel in Q15 (0x8000 is one), so the
// first sample lies at 10.5 with a one-pixel step.
TEST(MergerWarp, HalfPixelStepUnderTheThreeFormulas) {
  Img src(16, 2, KEL_COM_PF_UINT8);
  src.fill(0, 10);
  src.at(0, 1, 0) = src.at(0, 1, 1) = 11;
  uint8_t out[8];
  // A group of 8 with the 7-bit group formula.
  kel_vc_Warp_sampleRowFast(out, 8, src.get(), 0x4000, 0, 0x8000, 0);
  EXPECT_EQ(10, out[0]);
  // One pixel, not wholly inside: the 15-bit formula.
  kel_vc_Warp_sampleRowBounded(out, 1, src.get(), 0x4000, 0, 0x8000, 0);
  EXPECT_EQ(10, out[0]);
  // A tail pixel of the fast sampler: the truncated 7-bit formula.
  kel_vc_Warp_sampleRowFast(out, 1, src.get(), 0x4000, 0, 0x8000, 0);
  // The same position through the fast sampler's tail gives 11 where the two calls above gave 10.
  EXPECT_EQ(11, out[0]);
}

// Plane 0 is taken whole; for plane 1 each column x takes byte 2x + channel of the row, giving one
// channel of the interleaved pairs.
cv::Mat planeMat(Img& img, int plane, int channel) {
  const int pairs = plane == 0 ? img.im.width : img.bytes(1) / 2;
  cv::Mat m(img.rows(plane), pairs, CV_8U);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = img.row(plane, y)[plane == 0 ? x : 2 * x + channel];
  return m;
}

TEST(MergerWarp, SmallHomographiesFollowOpenCvWarpPerspective) {
  const int W = 320, H = 240;
  Img src(W, H, KEL_COM_PF_YVU420_SEMIPLANAR);
  src.smooth();
  // Rotation by 0.03 radians.
  const double c = std::cos(0.03), s = std::sin(0.03);
  const kel_vc_Transform cases[] = {
      homography({1, 0, 3.3, 0, 1, -1.7, 0, 0, 1}),
      homography({c, -s, 4.0, s, c, -3.0, 0, 0, 1}),
      homography({1.02, 0.01, -2.0, -0.015, 0.99, 1.5, 3e-6, -2e-6, 1}),
  };
  for (const kel_vc_Transform& T : cases) {
    Img dst(W, H, KEL_COM_PF_YVU420_SEMIPLANAR);
    ASSERT_EQ(0u, kel_vc_Warp_projectiveScheduled(nullptr, nullptr, dst.get(), src.get(), &T));
    // Luma: T maps destination to source pixels.
    cv::Mat M(3, 3, CV_64F, const_cast<double*>(T.m)), want;
    // WARP_INVERSE_MAP because T maps destination to source; the constant border 0 matches the
    // warp's black outside.
    cv::warpPerspective(planeMat(src, 0, 0), want, M, cv::Size(W, H), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, 0);
    int compared = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double sx, sy;
        kel_vc_Transform_mapPoint(&T, &sx, &sy, x, y);
        if (sx < 0.5 || sy < 0.5 || sx > W - 2.5 || sy > H - 2.5) continue;  // borders differ by design
        ASSERT_NEAR(want.at<uint8_t>(y, x), dst.at(0, x, y), 2) << x << "," << y;
        ++compared;
      }
    // At least 80% of the pixels must be compared, so the border skip cannot hide the whole frame.
    EXPECT_GT(compared, W * H * 8 / 10);
    // Chroma pixel (u, j) samples at the mean of the luma rows 2j, 2j + 1,
    // halved: Tc = diag(1/2, 1/2, 1) T [[2, 0, 0], [0, 2, 0.5], [0, 0, 1]].
    cv::Mat Tc =
        cv::Mat::diag(cv::Mat(cv::Vec3d(0.5, 0.5, 1))) * M * (cv::Mat_<double>(3, 3) << 2, 0, 0, 0, 2, 0.5, 0, 0, 1);
    for (int ch = 0; ch < 2; ++ch) {
      cv::Mat cw;
      // Each channel is warped on its own, with the border set to the neutral 128 the warp writes
      // outside.
      cv::warpPerspective(planeMat(src, 1, ch), cw, Tc, cv::Size(W / 2, H / 2), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                          cv::BORDER_CONSTANT, 128);
      // A margin of two chroma columns and rows, plus the same half-pixel and 2.5 insets in chroma
      // coordinates, keeps the border out of the comparison.
      for (int j = 2; j < H / 2 - 2; ++j)
        for (int u = 2; u < W / 2 - 2; ++u) {
          cv::Mat p = Tc * (cv::Mat_<double>(3, 1) << u, j, 1);
          const double cx = p.at<double>(0) / p.at<double>(2), cy = p.at<double>(1) / p.at<double>(2);
          if (cx < 0.5 || cy < 0.5 || cx > W / 2 - 2.5 || cy > H / 2 - 2.5) continue;
          ASSERT_NEAR(cw.at<uint8_t>(j, u), dst.at(1, 2 * u + ch, j), 2) << u << "," << j << " channel " << ch;
        }
    }
  }
}

// The source x is the destination x minus 40, so destination columns below 40 are black and their
// chroma bytes 128; the columns and bytes at the border are not checked.
TEST(MergerWarp, OutsideTheSourceIsBlackWithNeutralChroma) {
  Img src(96, 32, KEL_COM_PF_YUV420_SEMIPLANAR), dst(96, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.fill(0, 200), src.fill(1, 30);
  const kel_vc_Transform left = homography({1, 0, -40, 0, 1, 0, 0, 0, 1});
  ASSERT_EQ(0u, kel_vc_Warp_rowPairsYuv(dst.get(), &kAllRows, src.get(), &left));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 39; ++x) ASSERT_EQ(0, dst.at(0, x, y));
    for (int x = 41; x < 96; ++x) ASSERT_EQ(200, dst.at(0, x, y));
  }
  for (int j = 0; j < 16; ++j) {
    for (int b = 0; b < 38; ++b) ASSERT_EQ(128, dst.at(1, b, j));
    for (int b = 42; b < 96; ++b) ASSERT_EQ(30, dst.at(1, b, j));
  }
}

// Each case must return OK and fill the whole destination with luma 0 and chroma 128.
TEST(MergerWarp, DegenerateTransformsLandOutsideWithoutFaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* why;
    kel_vc_Transform T;
  } cases[] = {
      {"zero denominator everywhere", homography({1, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"all zero", homography({0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"positions beyond 32 bits", homography({1, 0, 1e12, 0, 1, -1e12, 0, 0, 1})},
      {"not a number", homography({nan, 0, 0, 0, 1, 0, 0, 0, 1})},
  };
  Img src(300, 20, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.fill(0, 99), src.fill(1, 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Img dst(300, 20, KEL_COM_PF_YUV420_SEMIPLANAR);
    ASSERT_EQ(0u, kel_vc_Warp_projectiveScheduled(nullptr, nullptr, dst.get(), src.get(), &c.T));
    for (uint8_t v : dst.bytesOf(0)) ASSERT_EQ(0, v);
    for (uint8_t v : dst.bytesOf(1)) ASSERT_EQ(128, v);
  }
}

TEST(MergerWarp, GroupsAtTheRowEndStayInsideATightSource) {
  // The source plane is exactly its pixels; a sanitizer build catches any
  // read past it.
  const int W = 40, H = 6;
  std::vector<uint8_t> pixels(W * H);
  std::mt19937 g(4);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(g());
  kel_com_Image src;
  kel_com_Image_init(&src, nullptr);
  ASSERT_EQ(0u, kel_com_Image_create(&src, W, H, pixels.data(), KEL_COM_PF_UINT8));
  Img dst(W, H, KEL_COM_PF_UINT8);
  // The shifts move the last groups of each row up against the right edge, with a quarter-row
  // vertical offset.
  for (double shift : {0.5, 7.25, 8.0}) {
    const kel_vc_Transform T = homography({1, 0, shift, 0, 1, 0.25, 0, 0, 1});
    ASSERT_EQ(0u, kel_vc_Warp_rowPairsLuma(dst.get(), &kAllRows, &src, &T));
    uint8_t row[16];
    // Starts 9 columns from the right end on the second-to-last row with a one-pixel step, so the
    // 16 samples run past the last column; only the memory access is checked, not the values.
    kel_vc_Warp_sampleRowFast(row, 16, &src, (W - 9) << 15, (H - 2) << 15, 0x8000, 0x100);
  }
  kel_com_Image_destroy(&src);
}

TEST(MergerWarp, SchedulerSerialAndPoolBandsGiveTheSameBytes) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 4);
  kel_test::Pool pool(&ctx, 3, 4);  // bands from rows 0, 512, 768, 1024
  const int W = 600, H = 1080;
  Img src(W, H, KEL_COM_PF_YUV420_SEMIPLANAR);
  src.smooth(1.0);
  const kel_vc_Transform T = homography({1.01, 0.02, -3.5, -0.01, 0.995, 4.25, 1e-5, 2e-5, 1});
  for (kel_com_PixelFormat f : {KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_UINT8}) {
    Img serial(W, H, f), scheduled(W, H, f), banded(W, H, f), inline_(W, H, f);
    // A copy of the source header; for UINT8 the format is relabelled so the NV12 source is read
    // as a grey image of its luma plane.
    kel_com_Image srcView = src.im;
    srcView.format = f == KEL_COM_PF_UINT8 ? KEL_COM_PF_UINT8 : src.im.format;
    ASSERT_EQ(0u, kel_vc_Warp_projectiveScheduled(nullptr, nullptr, serial.get(), &srcView, &T));
    ASSERT_EQ(0u, kel_vc_Warp_projectiveScheduled(sched.s.get(), nullptr, scheduled.get(), &srcView, &T));
    ASSERT_EQ(0u, kel_vc_MergeOps_warpInBands(&pool.p, banded.get(), &srcView, &T));
    // With no pool the bands run inline, and must still give the serial bytes.
    ASSERT_EQ(0u, kel_vc_MergeOps_warpInBands(nullptr, inline_.get(), &srcView, &T));
    EXPECT_EQ(serial.all(), scheduled.all());
    EXPECT_EQ(serial.all(), banded.all());
    EXPECT_EQ(serial.all(), inline_.all());
  }
  kel_com_MemCtx_destroy(&ctx);
}

// UINT16 images are refused by both entry points and the destination is left as it was; a source
// narrower than the destination and a null transform are bad arguments.
TEST(MergerWarp, UnfitImagesAreRefusedBeforeAnyBandIsQueued) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Pool pool(&ctx, 2, 4);
  const kel_vc_Transform id = homography({});
  Img src16(64, 64, KEL_COM_PF_UINT16), dst16(64, 64, KEL_COM_PF_UINT16);
  dst16.random(1);
  const std::vector<uint8_t> before = dst16.all();
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, kel_vc_MergeOps_warpInBands(&pool.p, dst16.get(), src16.get(), &id));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED,
            kel_vc_Warp_projectiveScheduled(nullptr, nullptr, dst16.get(), src16.get(), &id));
  EXPECT_EQ(before, dst16.all());
  Img small(32, 64, KEL_COM_PF_YUV420_SEMIPLANAR), big(64, 64, KEL_COM_PF_YUV420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeOps_warpInBands(&pool.p, big.get(), small.get(), &id));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_MergeOps_warpInBands(&pool.p, big.get(), big.get(), nullptr));
  kel_com_MemCtx_destroy(&ctx);
}

// Each output is the sum of taps times inputs divided by 1024, rounded half up, with the row ends
// replicated; gauss7 sums to 32768 and so scales by 32, turning a flat row of 100 into 3200.
TEST(MergerRowFilters, SevenAndFiveTapsMatchFilter2dRoundedHalfUp) {
  std::mt19937 g(11);
  const int16_t gauss7[7] = {220, 1990, 8023, 12302, 8023, 1990, 220};  // sums to 32768
  const int16_t unit7[7] = {0, 0, 0, 1024, 0, 0, 0};
  const int16_t gauss5[7] = {0, 2000, 8100, 12568, 8100, 2000, 0};
  const int16_t sharp5[7] = {0, -300, -900, 3424, -900, -300, 0};  // sums to 1024
  struct Case {
    const char* why;
    const int16_t* taps;
    int radius;
    int n;
  } cases[] = {
      {"7 taps, shortest row", gauss7, 3, 7}, {"7 taps, one group and a tail", gauss7, 3, 13},
      {"7 taps, long row", gauss7, 3, 64},    {"unit tap copies, ends included", unit7, 3, 9},
      {"5 taps, shortest row", gauss5, 2, 7}, {"5 taps, negative side taps", sharp5, 2, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> in(c.n);
    for (uint8_t& v : in) v = static_cast<uint8_t>(g());
    std::vector<int16_t> out(c.n, 0x5555);
    const int16_t* centre = c.taps + 3;
    // The filters take a pointer to the centre tap and read taps -radius to +radius, so the
    // five-tap kernels sit in seven entries with zero ends.
    ASSERT_EQ(0u, c.radius == 3 ? kel_vc_Rows_filter7(out.data(), in.data(), c.n, centre)
                                : kel_vc_Rows_filter5(out.data(), in.data(), c.n, centre));
    cv::Mat src(1, c.n, CV_64F), kernel(1, 2 * c.radius + 1, CV_64F), want;
    for (int i = 0; i < c.n; ++i) src.at<double>(0, i) = in[i];
    for (int k = -c.radius; k <= c.radius; ++k) kernel.at<double>(0, k + c.radius) = centre[k] / 1024.0;
    cv::filter2D(src, want, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // floor(x + 0.5) is the half-up rounding the filters are expected to keep.
    for (int i = 0; i < c.n; ++i) ASSERT_EQ(std::floor(want.at<double>(0, i) + 0.5), out[i]) << i;
    if (c.taps == unit7) {
      for (int i = 0; i < c.n; ++i) ASSERT_EQ(in[i], out[i]);
    }
  }
  // Six bytes are refused and nothing is written.
  uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // Preset to 7 so any write by a refused call shows.
  int16_t out[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Rows_filter7(out, six, 6, gauss7 + 3));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_Rows_filter5(out, six, 6, gauss5 + 3));
  for (int16_t v : out) EXPECT_EQ(7, v);
}

}  // namespace
