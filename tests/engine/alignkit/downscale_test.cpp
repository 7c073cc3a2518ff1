// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Integer and step downscalers and the aligner's 2:1 kernels: 2:1 means
// against OpenCV's INTER_AREA, the six-tap rectangle kernel against the
// registration's halving, the band, plan and size figures, and identical
// bytes whatever runs the bands.
#include "engine/alignkit/downscale.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

#include "engine/registration/grey_image.h"
#include "tests/support/pools.h"

namespace {

// OpenCV's own worker threads are no part of what is tested.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);

using namespace kel_test;

// Status value every refusal below is expected to return; success is checked as 0.
const kel_com_Status kBad = 0x80000001u;

// Owns a memory context for one scope; anything declared after a Ctx in the same scope is
// destroyed before the context it uses.
struct Ctx {
  kel_com_MemCtx m;
  Ctx() { kel_com_MemCtx_init(&m, nullptr, 0); }
  ~Ctx() { kel_com_MemCtx_destroy(&m); }
};

// Deterministic test picture of w columns and h rows, each byte the low 8 bits of one mt19937
// draw, so a given seed reproduces the same pixels on every run.
cv::Mat noise(int w, int h, unsigned seed) {
  cv::Mat m(h, w, CV_8U);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = (uint8_t)(rng() & 0xFF);
  return m;
}

// Borrows the Mat's pixels without copying: plane 0 points at the first row and stride is the
// Mat's row step in bytes. The Mat must outlive the image, and anything written through the image
// lands in the Mat, which is how output Mats are filled.
kel_com_Image view(const cv::Mat& m) {
  kel_com_Image img{};
  img.width = m.cols;
  img.height = m.rows;
  img.format = KEL_COM_PF_UINT8;
  img.external = 1;
  img.plane[0] = const_cast<uint8_t*>(m.ptr<uint8_t>(0));
  img.stride[0] = (int32_t)m.step[0];
  return img;
}

// Truncated in groups of eight from the first pixel: never above the area
// mean there, at most 1 below; the tail is the rounded mean, within 1.
void expectAreaMean(const cv::Mat& got, const cv::Mat& area, const char* what) {
  // Columns rounded down to a multiple of eight, e.g. 43 gives 40; columns 40 to 42 form the tail
  // and are held only to the within-1 rule.
  const int groups = got.cols & ~7;
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x) {
      const int g = got.at<uint8_t>(y, x), a = area.at<uint8_t>(y, x);
      // Every pixel, grouped or tail, must lie within 1 of the area mean.
      ASSERT_LE(std::abs(g - a), 1) << what << " at " << x << "," << y;
      // Only pixels in full groups of eight must also not exceed the mean.
      if (x < groups) {
        ASSERT_LE(g, a) << what << " at " << x << "," << y << " width " << got.cols;
      }
    }
}

TEST(Downscale, HalfAndBoxAgainstAreaMeans) {
  // Widths 40, 43 and 79 give full groups with tails of 0, 3 and 7; width 6 has no full group, so
  // all of it is tail.
  for (int w : {8 * 5, 8 * 5 + 3, 8 * 9 + 7, 6}) {
    // Two spare columns beyond 2w leave room for the box halving, which reads from column 1 up to
    // column 2w.
    const cv::Mat src = noise(2 * w + 2, 30, 40 + w);
    // The factor-2 kernel over the whole image.
    cv::Mat half(15, w, CV_8U, cv::Scalar(0)), area;
    kel_com_Image s = view(src), d = view(half);
    const kel_com_Rect r = {0, 0, 2 * w, 30};
    ASSERT_EQ(0u, kel_vc_IntDownscale_run(&d, &s, 2, &r, nullptr));
    // INTER_AREA at an exact factor of 2 gives the mean of each 2 x 2 block, the reference for the
    // factor-2 kernel.
    cv::resize(src(cv::Rect(0, 0, 2 * w, 30)), area, cv::Size(w, 15), 0, 0, cv::INTER_AREA);
    expectAreaMean(half, area, "half");
    // The box halving: the 2 x 2 block one pixel in.
    cv::Mat box(14, w, CV_8U, cv::Scalar(0)), areaIn;
    kel_com_Image b = view(box);
    // Here the rectangle is in destination pixels: all w x 14 outputs.
    const kel_com_Rect br = {0, 0, w, 14};
    ASSERT_EQ(0u, kel_vc_GreyImage_halveBoxRect(&b, &s, &br));
    // The reference starts at (1, 1), so output (x, y) is compared with the mean of source rows
    // 2y+1 and 2y+2 and columns 2x+1 and 2x+2.
    cv::resize(src(cv::Rect(1, 1, 2 * w, 28)), areaIn, cv::Size(w, 14), 0, 0, cv::INTER_AREA);
    expectAreaMean(box, areaIn, "box");
  }
}

// Odd widths 41 and 77 and the odd height 37 check that the rectangle version matches the
// allocating halving at odd sizes too.
TEST(Downscale, HalveRectOfWholeImageIsTheRegistrationHalving) {
  Ctx ctx;
  for (int w : {40, 41, 77}) {
    const cv::Mat src = noise(w, 37, w);
    kel_com_Image s = view(src), want;
    // want is bound to the context so halve can allocate it; its width and height then size the
    // Mat that halveRect writes into.
    kel_com_Image_init(&want, &ctx.m);
    ASSERT_EQ(0u, kel_vc_GreyImage_halve(&want, &s));
    cv::Mat got(want.height, want.width, CV_8U, cv::Scalar(0));
    kel_com_Image g = view(got);
    const kel_com_Rect r = {0, 0, want.width, want.height};
    ASSERT_EQ(0u, kel_vc_GreyImage_halveRect(&g, &s, &r));
    for (int y = 0; y < want.height; ++y)
      ASSERT_EQ(0, memcmp(got.ptr<uint8_t>(y), want.plane[0] + (size_t)y * want.stride[0], want.width)) << w << " " << y;
    kel_com_Image_destroy(&want);
  }
}

TEST(Downscale, KernelsOfOtherFactors) {
  // Factor 3 and 5 against their four samples, rounded (5) or as for 2 (3).
  const cv::Mat src = noise(61, 31, 3);
  kel_com_Image s = view(src);
  for (int f : {3, 4, 5, 7}) {
    // Output is the source size divided by f, rounded down, e.g. 8 x 4 for f = 7.
    cv::Mat out(31 / f, 61 / f, CV_8U, cv::Scalar(0));
    kel_com_Image d = view(out);
    const kel_com_Rect r = {0, 0, 61, 31};
    ASSERT_EQ(0u, kel_vc_IntDownscale_run(&d, &s, f, &r, nullptr));
    // Sample offsets inside each f x f block: 0 and 2 for f = 3, 1 and 3 for f = 4 and f = 5, 1
    // and 4 for f = 7; the expected value is the mean of the four samples at their corners.
    const int a = f == 3 ? 0 : (f == 4 ? 1 : f / 4), b = f == 3 ? 2 : (f == 4 ? 3 : f / 4 + f / 2);
    // Full groups of eight are truncated only for f up to 4; for 5 and 7 every pixel is rounded. A
    // sum of 10 gives 2 truncated and 3 rounded.
    const int groups = f <= 4 ? (out.cols & ~7) : 0;
    for (int y = 0; y < out.rows; ++y)
      for (int x = 0; x < out.cols; ++x) {
        const int sum = src.at<uint8_t>(f * y + a, f * x + a) + src.at<uint8_t>(f * y + a, f * x + b) +
                        src.at<uint8_t>(f * y + b, f * x + a) + src.at<uint8_t>(f * y + b, f * x + b);
        ASSERT_EQ(x < groups ? sum >> 2 : (sum + 2) >> 2, out.at<uint8_t>(y, x)) << f << " " << x << "," << y;
      }
  }
}

TEST(Downscale, PartFigures) {
  // Bands of 10 rows at factor 3 in four: [0,0), [0,3), [3,6), [6,10).
  const int want[4][2] = {{0, 0}, {0, 3}, {3, 6}, {6, 10}};
  for (int i = 0; i < 4; ++i) {
    int32_t a, b;
    kel_vc_IntDownscale_bandRows(0, 10, 3, 4, i, &a, &b);
    EXPECT_EQ(want[i][0], a) << i;
    EXPECT_EQ(want[i][1], b) << i;
  }
  // snapFactor, getWorkSize.
  const int snaps[][2] = {{5, 4}, {7, 6}, {11, 9}, {35, 32}, {1, 1}, {24, 24}};
  for (auto& c : snaps) {
    int32_t out = -1;
    EXPECT_EQ(0u, kel_vc_StepDownscaler_snapFactor(&out, c[0]));
    EXPECT_EQ(c[1], out) << c[0];
  }
  int32_t untouched = 99;
  EXPECT_EQ(kBad, kel_vc_StepDownscaler_snapFactor(&untouched, 36));
  // A refused factor leaves the output where it was.
  EXPECT_EQ(99, untouched);
  EXPECT_EQ(128, kel_vc_StepDownscaler_getWorkSize(640, 480, 13));
  // A factor snapFactor refuses has no work size and reports -1.
  EXPECT_EQ(-1, kel_vc_StepDownscaler_getWorkSize(640, 480, 36));
  // 12 = 2 * 2 * 3: intermediates of (w / 3, h / 3) and (w / 6, h / 6).
  EXPECT_EQ(128 + 320 * 213 + 160 * 106, kel_vc_StepDownscaler_getWorkSize(960, 640, 12));
  // The plans of 7 and 24.
  Ctx ctx;
  kel_vc_StepDownscaler d;
  ASSERT_EQ(0u, kel_vc_StepDownscaler_init(&d, &ctx.m));
  ASSERT_EQ(0u, kel_vc_StepDownscaler_configure(&d, 240, 120, 7));
  EXPECT_EQ(1, d.stepCount);
  // A single step needs no intermediate, so slot 1 has no pixels.
  EXPECT_EQ(nullptr, d.images[1].plane[0]);
  ASSERT_EQ(0u, kel_vc_StepDownscaler_configure(&d, 240, 120, 24));
  ASSERT_EQ(4, d.stepCount);
  EXPECT_EQ(3, d.steps[3]);
  // Row 0 only pads the table so it can be indexed by k. Slots 3, 2 and 1 hold 240 x 120 divided
  // by 3, 6 and 12, so steps[3] = 3 is applied first and halvings follow.
  const int sizes[4][2] = {{0, 0}, {20, 10}, {40, 20}, {80, 40}};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(sizes[k][0], d.images[k].width) << k;
    EXPECT_EQ(sizes[k][1], d.images[k].height) << k;
  }
  // A valid earlier configure does not make a refused factor acceptable.
  EXPECT_EQ(kBad, kel_vc_StepDownscaler_configure(&d, 240, 120, 36));
  EXPECT_EQ(0u, kel_vc_StepDownscaler_destroy(&d));
}

TEST(Downscale, RefusesWhatWouldReadOrWriteOutside) {
  const cv::Mat src = noise(40, 30, 1);
  cv::Mat small(10, 10, CV_8U);
  kel_com_Image s = view(src), d = view(small);
  const kel_com_Rect whole = {0, 0, 40, 30}, beyond = {0, 0, 41, 30};
  EXPECT_EQ(kBad, kel_vc_IntDownscale_run(&d, &s, 2, &whole, nullptr));   // needs 20 x 15
  EXPECT_EQ(kBad, kel_vc_IntDownscale_run(&d, &s, 4, &beyond, nullptr));  // source too small
  EXPECT_EQ(kBad, kel_vc_IntDownscale_run(&d, &s, 0, &whole, nullptr));
  const kel_com_Rect halfRect = {0, 0, 10, 10};
  const cv::Mat tiny = noise(20, 20, 2);
  kel_com_Image t = view(tiny);
  // halveRect reads two columns beyond twice the destination width, 22 here, and the source has
  // 20.
  EXPECT_EQ(kBad, kel_vc_GreyImage_halveRect(&d, &t, &halfRect));  // reads 22 columns
  Ctx ctx;
  kel_vc_StepDownscaler sd;
  ASSERT_EQ(0u, kel_vc_StepDownscaler_init(&sd, &ctx.m));
  // With planning switched off, factor 0 is refused, and run on the downscaler that was never
  // configured is refused too.
  kel_vc_StepDownscaler_setPlanEnabled(&sd, 0);
  EXPECT_EQ(kBad, kel_vc_StepDownscaler_configure(&sd, 40, 30, 0));
  EXPECT_EQ(kBad, kel_vc_StepDownscaler_run(&sd, &d, &s));
  EXPECT_EQ(0u, kel_vc_StepDownscaler_destroy(&sd));
}

// A plan of steps through pools of 1, 2 and 4 threads and the scheduler:
// every run gives the same bytes as the inline one.
TEST(Downscale, SameBytesWhateverRunsTheBands) {
  Ctx ctx;
  const cv::Mat src = noise(431, 247, 9);
  kel_com_Image s = view(src);
  // Factor 12 goes through a single IntDownscale call here; the planned 12 is checked at the end.
  for (int f : {2, 3, 4, 12, 5}) {
    // The region starts at (3, 5), so outputs before (x0 / f, y0 / f) are not written by the run;
    // for f = 2 that is the first column and the first two rows.
    const kel_com_Rect r = {3, 5, 431, 247};
    cv::Mat ref(247 / f, 431 / f, CV_8U, cv::Scalar(0));
    kel_com_Image rd = view(ref);
    ASSERT_EQ(0u, kel_vc_IntDownscale_run(&rd, &s, f, &r, nullptr));
    for (int threads : {1, 2, 4}) {
      Pool pool(&ctx.m, threads, 16);
      // Pool outputs start as 7, unlike the reference's 0, so only the written region from (x0 /
      // f, y0 / f) on is compared.
      cv::Mat out(ref.rows, ref.cols, CV_8U, cv::Scalar(7));
      kel_com_Image od = view(out);
      ASSERT_EQ(0u, kel_vc_IntDownscale_run(&od, &s, f, &r, &pool.p));
      // An infinity norm of 0 means every compared byte is equal.
      EXPECT_EQ(0, cv::norm(out(cv::Rect(r.x0 / f, r.y0 / f, out.cols - r.x0 / f, out.rows - r.y0 / f)),
                            ref(cv::Rect(r.x0 / f, r.y0 / f, out.cols - r.x0 / f, out.rows - r.y0 / f)), cv::NORM_INF))
          << f << " " << threads;
    }
    Scheduler sched(&ctx.m, 3);
    // Both this output and the reference start as 0, so the scheduler's result can be compared
    // over the whole image.
    cv::Mat out(ref.rows, ref.cols, CV_8U, cv::Scalar(0));
    kel_com_Image od = view(out);
    ASSERT_EQ(0u, kel_vc_IntDownscale_runTasks(&od, &s, f, &r, sched.s.get()));
    EXPECT_EQ(0, cv::norm(out, ref, cv::NORM_INF)) << f;
  }
  // The step plan of 12 equals the same steps run one by one.
  kel_vc_StepDownscaler d;
  ASSERT_EQ(0u, kel_vc_StepDownscaler_init(&d, &ctx.m));
  ASSERT_EQ(0u, kel_vc_StepDownscaler_configure(&d, 431, 247, 12));
  cv::Mat planned(247 / 12, 431 / 12, CV_8U, cv::Scalar(0));
  kel_com_Image pd = view(planned);
  ASSERT_EQ(0u, kel_vc_StepDownscaler_run(&d, &pd, &s));
  cv::Mat a(247 / 3, 431 / 3, CV_8U, cv::Scalar(0)), b(247 / 6, 431 / 6, CV_8U, cv::Scalar(0)),
      c(247 / 12, 431 / 12, CV_8U, cv::Scalar(0));
  kel_com_Image av = view(a), bv = view(b), cv_ = view(c);
  // 431 / 3 = 143 and 247 / 3 = 82, then 71 and 41 after one halving; each rectangle is the whole
  // of its source.
  const kel_com_Rect r0 = {0, 0, 431, 247}, r1 = {0, 0, 143, 82}, r2 = {0, 0, 71, 41};
  ASSERT_EQ(0u, kel_vc_IntDownscale_run(&av, &s, 3, &r0, nullptr));
  ASSERT_EQ(0u, kel_vc_IntDownscale_run(&bv, &av, 2, &r1, nullptr));
  ASSERT_EQ(0u, kel_vc_IntDownscale_run(&cv_, &bv, 2, &r2, nullptr));
  EXPECT_EQ(0, cv::norm(planned, c, cv::NORM_INF));
  Scheduler sched(&ctx.m, 2);
  // The same configured plan run again through the scheduler must give the same bytes as the
  // inline run.
  kel_vc_StepDownscaler_setScheduler(&d, sched.s.get());
  cv::Mat viaTasks(planned.rows, planned.cols, CV_8U, cv::Scalar(0));
  kel_com_Image vt = view(viaTasks);
  ASSERT_EQ(0u, kel_vc_StepDownscaler_run(&d, &vt, &s));
  EXPECT_EQ(0, cv::norm(planned, viaTasks, cv::NORM_INF));
  EXPECT_EQ(0u, kel_vc_StepDownscaler_destroy(&d));
}

}  // namespace
