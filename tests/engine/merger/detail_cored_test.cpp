// Cored detail: within one level of a double-precision model built on
// OpenCV's separable filter; the identities of a flat image, a core above
// every detail and a zero strength; scheduler rows equal to serial rows;
// the inputs it refuses.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engine/merger/detail_cored.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

// Each case below uses one 8-bit plane, so every image, strength map included, carries only plane
// 0.
constexpr kel_com_PixelFormat kGrey = KEL_COM_PF_UINT8;

// Q15 taps of a 7-tap Gaussian, from the closed form, as fractions.
cv::Mat taps(double sigma) {
  // The Gaussian is sampled at offsets 0 to 3 and divided by E, its sum over all seven taps. The
  // outer taps are rounded to Q15 and the centre takes what is left, so the seven taps sum to
  // exactly 32768. A tiny sigma makes t[1..3] zero and t[0] 32768, which is the identity.
  double e[4], E = 1.0;
  for (int k = 0; k < 4; ++k) e[k] = std::exp(-k * k / (2 * sigma * sigma));
  E = e[0] + 2 * (e[1] + e[2] + e[3]);
  int t[4];
  for (int k = 1; k < 4; ++k) t[k] = static_cast<int>(e[k] * 32768 / E + 0.5);
  t[0] = 32768 - 2 * (t[1] + t[2] + t[3]);
  cv::Mat m(7, 1, CV_64F);
  for (int k = -3; k <= 3; ++k) m.at<double>(k + 3) = t[std::abs(k)] / 32768.0;
  return m;
}

// The cv::Mat wraps plane 0 in place with the image's own stride and does not copy it, so it must
// not outlive the image.
cv::Mat matOf(Img& im) {
  cv::Mat m(im.im.height, im.im.width, CV_8U, im.im.plane[0], im.im.stride[0]);
  return m;
}

// The scene is a sinusoid of amplitude 60 around 128 plus noise in -20..20 (g() % 41 minus 20),
// clamped to 0..255. A given seed always yields the same plane.
void textured(Img& im, uint32_t seed) {
  std::mt19937 g(seed);
  im.each(0, [&](uint8_t& v, int32_t x, int32_t y) {
    v = static_cast<uint8_t>(std::clamp(128 + 60 * std::sin(0.4 * x) * std::cos(0.3 * y) + (g() % 41) - 20.0, 0.0, 255.0));
  });
}

TEST(DetailCored, FollowsADoubleModelOnOpenCvFilters) {
  const int W = 77, H = 150;
  const double a = 0.8, b = 1.6, c = 300, d = 1.5;
  Img src(W, H, kGrey), dst(W, H, kGrey), strength(W, H, kGrey);
  textured(src, 1);
  strength.random(2);
  // The scheduler is left null here; the scheduler test checks that its rows equal this form's.
  ASSERT_EQ(KEL_COM_OK, kel_vc_Detail_enhanceCored(nullptr, nullptr, dst.get(), src.get(), strength.get(), a, b, c, d));
  cv::Mat s64, ga, gb;
  matOf(src).convertTo(s64, CV_64F);
  // BORDER_REPLICATE repeats the edge pixels, the border the one-row test relies on.
  cv::sepFilter2D(s64, ga, CV_64F, taps(a), taps(a), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  cv::sepFilter2D(s64, gb, CV_64F, taps(b), taps(b), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The strength c is truncated and scaled by the map over 128, and the blur difference is
      // taken in Q5 over 256. For example, c 300, map 128 and gb - ga of 2.0 give D = 300 * 32 * 2
      // / 256 = 75.
      const double D = std::trunc(c) * strength.at(0, x, y) / 128.0 * 32.0 * (gb.at<double>(y, x) - ga.at<double>(y, x)) / 256.0;
      // The core is in Q5 levels: d 1.5 gives 48. Any D within ±48 adds nothing, and D 75 leaves
      // an excess of 27, which adds 27/32, about 0.84 levels.
      const double core = std::trunc(d * 32);
      const double excess = D - std::clamp(D, -core, core);
      const double want = std::clamp(src.at(0, x, y) + excess / 32.0, 0.0, 255.0);
      worst = std::max(worst, static_cast<int>(std::fabs(want - dst.at(0, x, y)) + 0.5));
    }
  // One level of slack covers fixed-point rounding against the double model.
  EXPECT_LE(worst, 1);
}

TEST(DetailCored, LeavesThePlaneWhereThereIsNoDetailToAdd) {
  // Each case must leave dst byte for byte equal to src.
  struct Case {
    const char* name;
    int h;
    bool flat;
    uint8_t strength;
    // The core is in levels. At c 250 and strength 128, D stays at most 250 * 32 * 255 / 256,
    // about 7969, which is below a core of 300 * 32 = 9600.
    double core;
  } cases[] = {
      {"flat image", 100, true, 200, 0.0},
      {"core above every detail", 100, false, 128, 300.0},
      {"zero strength", 100, false, 0, 0.0},
      {"one row, flat", 1, true, 255, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // These planes are 40 wide, which is above the seven-pixel minimum that narrower planes are
    // refused for.
    Img src(40, k.h, kGrey), dst(40, k.h, kGrey), strength(40, k.h, kGrey);
    if (k.flat) {
      src.fill(0, 93);
    } else {
      textured(src, 3);
    }
    strength.fill(0, k.strength);
    ASSERT_EQ(KEL_COM_OK,
              kel_vc_Detail_enhanceCored(nullptr, nullptr, dst.get(), src.get(), strength.get(), 0.7, 1.4, 250, k.core));
    EXPECT_EQ(src.all(), dst.all());
  }
}

TEST(DetailCored, OneRowSharpensAlongTheRowOnly) {
  // Rows above and below are the row itself, so a single row behaves like a
  // row repeated: the same result as the middle row of a tall copy.
  Img one(50, 1, kGrey), tall(50, 9, kGrey), s1(50, 1, kGrey), s9(50, 9, kGrey), d1(50, 1, kGrey), d9(50, 9, kGrey);
  textured(one, 4);
  // The middle row 4 has three identical rows on each side, as many as the 7-tap radius reads, so
  // its vertical pass sees what replication gives a single row.
  for (int y = 0; y < 9; ++y) memcpy(tall.row(0, y), one.row(0, 0), 50);
  // A map value of 128 is unit strength in the model above.
  s1.fill(0, 128), s9.fill(0, 128);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Detail_enhanceCored(nullptr, nullptr, d1.get(), one.get(), s1.get(), 0.6, 1.2, 400, 0));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Detail_enhanceCored(nullptr, nullptr, d9.get(), tall.get(), s9.get(), 0.6, 1.2, 400, 0));
  EXPECT_EQ(0, memcmp(d1.row(0, 0), d9.row(0, 4), 50));
  // This check makes sure the equality above is not the trivial one of an unfiltered row.
  EXPECT_NE(0, memcmp(d1.row(0, 0), one.row(0, 0), 50));
}

TEST(DetailCored, SchedulerRowsEqualSerialRowsAndInPlace) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 4);
  const int W = 96, H = 333;
  Img src(W, H, kGrey), a(W, H, kGrey), b(W, H, kGrey), strength(W, H, kGrey);
  textured(src, 5);
  strength.random(6);
  ASSERT_EQ(KEL_COM_OK, kel_vc_Detail_enhanceCored(nullptr, &ctx, a.get(), src.get(), strength.get(), 0.8, 2.0, 500, 0.5));
  ASSERT_EQ(KEL_COM_OK, kel_vc_Detail_enhanceCored(sched.s.get(), &ctx, b.get(), src.get(), strength.get(), 0.8, 2.0, 500, 0.5));
  EXPECT_EQ(a.all(), b.all());
  // Here dst is src, so the scheduled run must not read rows it has already overwritten, and its
  // result must still equal the serial out-of-place a.
  ASSERT_EQ(KEL_COM_OK, kel_vc_Detail_enhanceCored(sched.s.get(), &ctx, src.get(), src.get(), strength.get(), 0.8, 2.0, 500, 0.5));
  EXPECT_EQ(a.all(), src.all());
}

TEST(DetailCored, RefusesPlanesItCannotFilter) {
  Img narrow(6, 20, kGrey), n2(6, 20, kGrey), ns(6, 20, kGrey), src(30, 20, kGrey), dst(30, 20, kGrey),
      shortMap(30, 19, kGrey), map(30, 20, kGrey);
  narrow.fill(0, 9), dst.fill(0, 7);
  src.random(7), map.fill(0, 128);
  // The snapshot shows that each refusal below writes nothing to dst.
  const auto before = dst.all();
  // Width 6 is below the seven pixels the filters accept.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Detail_enhanceCored(nullptr, nullptr, n2.get(), narrow.get(), ns.get(), 0.7, 1.4, 200, 0));
  // This strength map is one row shorter than the source.
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Detail_enhanceCored(nullptr, nullptr, dst.get(), src.get(), shortMap.get(), 0.7, 1.4, 200, 0));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Detail_enhanceCored(nullptr, nullptr, dst.get(), src.get(), nullptr, 0.7, 1.4, 200, 0));
  EXPECT_EQ(before, dst.all());
}

}  // namespace
