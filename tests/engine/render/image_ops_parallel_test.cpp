// kel-test-labels: threads
// kel-test-libs: kel_opencv
// Parallel image operations: the same bytes on any number of workers, the
// resize against OpenCV's bilinear resize, fills, copies and the small maps.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/base/mem_testing.h"
#include "engine/render/image_ops_parallel.h"
#include "tests/engine/render/render_cv_util.h"
#include "tests/support/handoff_delays.h"

namespace {

using rtest::AsMat;
using rtest::Img;

// Every operation of the family run once; the outputs concatenated.
std::vector<uint8_t> RunAll(kel_com_TaskScheduler* sched) {
  std::vector<uint8_t> out;
  auto add = [&](const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); };
  Img src(131, 75, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillRandom(src, 0, 131, 75, 1);
  rtest::FillRandom(src, 1, src.chromaBytes(), src.chromaRows(), 2);
  for (int x = 0; x < 131; x += 7) src.at(x, 3) = 0;  // zeros to lift
  Img src2(131, 75, KEL_COM_PF_YUV420_SEMIPLANAR);
  rtest::FillSmoothAll(src2);
  Img luma(131, 75, KEL_COM_PF_UINT8);
  rtest::FillRandom(luma, 0, 131, 75, 3);

  Img c8(120, 80, KEL_COM_PF_UINT8), c16(60, 70, KEL_COM_PF_UINT88), lift(131, 75, KEL_COM_PF_UINT8);
  memset(c8.row(0, 0), 7, c8.img.stride[0] * 80);
  kel_vc_ImageOps_copyRows8(sched, &c8, &luma);
  kel_vc_ImageOps_copyRows16(sched, &c16, &luma);
  kel_vc_ImageOps_copyLiftZero(sched, &lift, src.get());
  add(rtest::Luma(c8));
  add(rtest::Luma(c16, 2));
  add(rtest::Luma(lift));

  Img sharp(131, 75, KEL_COM_PF_UINT8);
  kel_vc_ImageOps_sharpenAlongLine(sched, &sharp, &luma, 5, -3);
  add(rtest::Luma(sharp));

  const int sizes[][2] = {{40, 23}, {257, 150}, {131, 75}, {64, 130}};
  for (const auto& s : sizes) {
    Img r8(s[0], s[1], KEL_COM_PF_UINT8), r88(s[0] / 2, s[1], KEL_COM_PF_UINT88), r1(s[0], s[1], KEL_COM_PF_UINT8);
    EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_resizeUint8(sched, rtest::Ctx(), &r8, &luma));
    Img pairs(65, 75, KEL_COM_PF_UINT88);
    rtest::FillRandom(pairs, 0, 130, 75, 4);
    EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_resizeUint88(sched, rtest::Ctx(), &r88, &pairs));
    kel_vc_ImageOps_resizeUint8OnePass(sched, &r1, &luma);
    add(rtest::Luma(r8));
    add(rtest::Luma(r88, 2));
    add(rtest::Luma(r1));
  }

  Img diff(131, 75, KEL_COM_PF_UINT8);
  kel_vc_ImageOps_colourDifference(sched, &diff, src.get(), src2.get(), nullptr);
  add(rtest::Luma(diff));

  Img merged(131, 75, KEL_COM_PF_YVU420_SEMIPLANAR);
  Img u(66, 38, KEL_COM_PF_UINT8), v(66, 38, KEL_COM_PF_UINT8);
  rtest::FillRandom(u, 0, 66, 38, 5);
  rtest::FillRandom(v, 0, 66, 38, 6);
  kel_com_Image view;
  kel_com_Image_init(&view, rtest::Ctx());
  EXPECT_EQ(KEL_COM_OK, kel_com_Image_viewChroma(&view, merged.get(), 0, 0, 131, 75));
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_mergeChroma(sched, &view, &v, &u));
  kel_com_Image_destroy(&view);
  add(rtest::Plane(merged, 1, 130, 37));

  Img f8(33, 17, KEL_COM_PF_UINT8), f32(9, 11, KEL_COM_PF_INT32), f88(13, 7, KEL_COM_PF_UINT88),
      fsp(34, 18, KEL_COM_PF_YUV420_SEMIPLANAR);
  kel_vc_ImageOps_fill(sched, &f8, 0x1ab, 0, 0);
  kel_vc_ImageOps_fill(sched, &f32, 0x01020304, 0, 0);
  kel_vc_ImageOps_fill(sched, &f88, 0, 5, 6);
  kel_vc_ImageOps_fill(sched, &fsp, 16, 128, 130);
  add(rtest::Luma(f8));
  add(rtest::Luma(f32, 4));
  add(rtest::Luma(f88, 2));
  add(rtest::Luma(fsp));
  add(rtest::Chroma(fsp));
  return out;
}

// The reference run is serial on the caller (no scheduler); every worker
// count must give the same bytes.
TEST(ImageOpsParallel, SameBytesWithoutSchedulerAndOnOneToSixteenWorkers) {
  const std::vector<uint8_t> reference = RunAll(nullptr);
  for (int threads : {1, 2, 3, 7, 16}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    EXPECT_EQ(reference, RunAll(sched.get())) << threads << " threads";
  }
}

// Random delays at every item start and task hand-off change no byte.
TEST(ImageOpsParallel, HandOffDelaysGiveTheSerialBytes) {
  const std::vector<uint8_t> reference = RunAll(nullptr);
  for (int threads : {1, 2, 3, 4, 8}) {
    rtest::Sched sched = rtest::MakeScheduler(threads);
    for (int seed = 0; seed < 4; ++seed) {
      kel_test::HandoffDelays delays((uint64_t)seed * 13u + (uint64_t)threads);
      EXPECT_EQ(reference, RunAll(sched.get())) << threads << " threads, seed " << seed;
      // The operations' row tasks ran their releases under the delays.
      EXPECT_GT(kel_test::HandoffDelays::count(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_SCHEDULER), 0u)
          << threads << " threads, seed " << seed;
    }
  }
}

// OpenCV's INTER_LINEAR maps destination centres onto source centres and
// replicates the border, as the two-pass resize does; it uses 11-bit weights
// where the resize uses 15-bit ones (7-bit in its vector columns).
TEST(ImageOpsParallel, ResizeWithinOneOfOpenCvBilinearAndExactAtEqualSize) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {
      {160, 90, 320, 180},  // 2x up: vector columns in both passes
      {160, 90, 213, 121},  // non-integer up
      {320, 180, 160, 90},  // 2x down
      {320, 180, 97, 61},   // non-integer down
      {64, 48, 64, 48},     // same size
      {2, 2, 4, 4},         // tiny: borders replicate
      {33, 7, 9, 100},      // down in x, up in y
  };
  for (const Case& c : cases) {
    Img src(c.sw, c.sh, KEL_COM_PF_UINT8), dst(c.dw, c.dh, KEL_COM_PF_UINT8);
    rtest::FillSmooth(src, 0, c.sw, c.sh);
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_resizeUint8(nullptr, rtest::Ctx(), &dst, &src));
    cv::Mat ref;
    cv::resize(AsMat(src, CV_8UC1), ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
    cv::Mat diff;
    cv::absdiff(AsMat(dst, CV_8UC1), ref, diff);
    double maxDiff = 0;
    cv::minMaxLoc(diff, nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;

    // The two-channel resize: each channel as OpenCV resizes a CV_8UC2 plane.
    Img src2(c.sw, c.sh, KEL_COM_PF_UINT88), dst2(c.dw, c.dh, KEL_COM_PF_UINT88);
    rtest::FillSmooth(src2, 0, 2 * c.sw, c.sh);
    ASSERT_EQ(KEL_COM_OK, kel_vc_ImageOps_resizeUint88(nullptr, rtest::Ctx(), &dst2, &src2));
    cv::resize(AsMat(src2, CV_8UC2), ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
    cv::absdiff(AsMat(dst2, CV_8UC2), ref, diff);
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1) << "pairs " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;

    Img one(c.dw, c.dh, KEL_COM_PF_UINT8);
    kel_vc_ImageOps_resizeUint8OnePass(nullptr, &one, &src);
    cv::resize(AsMat(src, CV_8UC1), ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
    cv::absdiff(AsMat(one, CV_8UC1), ref, diff);
    cv::minMaxLoc(diff, nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1) << "one pass " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;

    if (c.sw == c.dw && c.sh == c.dh) {
      EXPECT_EQ(rtest::Luma(src), rtest::Luma(dst));
      EXPECT_EQ(rtest::Luma(src2, 2), rtest::Luma(dst2, 2));
      EXPECT_EQ(rtest::Luma(src), rtest::Luma(one));
    }
  }
  // Random content at equal size too: every weight is 0.
  Img noise(77, 41, KEL_COM_PF_UINT8), same(77, 41, KEL_COM_PF_UINT8);
  rtest::FillRandom(noise, 0, 77, 41, 9);
  kel_vc_ImageOps_resizeUint8(nullptr, rtest::Ctx(), &same, &noise);
  EXPECT_EQ(rtest::Luma(noise), rtest::Luma(same));
}

TEST(ImageOpsParallel, ResizeReportsAFailedTemporaryAndLeavesTheDestination) {
  Img src(50, 40, KEL_COM_PF_UINT8), dst(20, 10, KEL_COM_PF_UINT8);
  rtest::FillSmooth(src, 0, 50, 40);
  memset(dst.row(0, 0), 33, 200);
  kel_com_MemTesting_failAfter(1, 0);
  EXPECT_EQ(KEL_COM_ERROR_NO_MEMORY, kel_vc_ImageOps_resizeUint8(nullptr, rtest::Ctx(), &dst, &src));
  kel_com_MemTesting_failAfter(0, 0);
  EXPECT_EQ(std::vector<uint8_t>(200, 33), rtest::Luma(dst));
}

TEST(ImageOpsParallel, FillByFormat) {
  Img vu(6, 4, KEL_COM_PF_YVU420_SEMIPLANAR);
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_fill(nullptr, &vu, 16, 1, 2));
  EXPECT_EQ(std::vector<uint8_t>(24, 16), rtest::Luma(vu));
  // No swap for the V-first order: the pair bytes go in as given.
  const std::vector<uint8_t> pairs = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
  EXPECT_EQ(pairs, rtest::Chroma(vu));

  Img rgb(5, 3, KEL_COM_PF_RGB888);
  memset(rgb.row(0, 0), 9, rgb.img.stride[0] * 3);
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_fill(nullptr, &rgb, 1, 2, 3));
  EXPECT_EQ(std::vector<uint8_t>(45, 9), rtest::Luma(rgb, 3));

  Img i32(3, 2, KEL_COM_PF_INT32);
  kel_vc_ImageOps_fill(nullptr, &i32, -2, 0, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(-2, reinterpret_cast<int32_t*>(i32.row(0, y))[x]);
}

TEST(ImageOpsParallel, CopiesLiftZerosAndMergeChroma) {
  Img row(3, 1, KEL_COM_PF_UINT8);
  row.at(0, 0) = 0;
  row.at(1, 0) = 1;
  row.at(2, 0) = 2;
  kel_vc_ImageOps_copyLiftZero(nullptr, &row, &row);  // in place
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 2}), rtest::Luma(row));

  // Copies cover the common size only.
  Img big(10, 6, KEL_COM_PF_UINT8), small(4, 3, KEL_COM_PF_UINT8);
  rtest::FillRandom(big, 0, 10, 6, 3);
  memset(small.row(0, 0), 0, 12);
  kel_vc_ImageOps_copyRows8(nullptr, &small, &big);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(big.at(x, y), small.at(x, y));

  Img a(4, 2, KEL_COM_PF_UINT8), b(4, 2, KEL_COM_PF_UINT8), d(4, 2, KEL_COM_PF_UINT88);
  for (int i = 0; i < 8; ++i) {
    a.row(0, 0)[i] = static_cast<uint8_t>(10 + i);
    b.row(0, 0)[i] = static_cast<uint8_t>(50 + i);
  }
  EXPECT_EQ(KEL_COM_OK, kel_vc_ImageOps_mergeChroma(nullptr, &d, &a, &b));
  EXPECT_EQ((std::vector<uint8_t>{10, 50, 11, 51, 12, 52, 13, 53, 14, 54, 15, 55, 16, 56, 17, 57}), rtest::Luma(d, 2));
  // A plane smaller than the destination is refused, nothing written.
  Img shortPlane(3, 2, KEL_COM_PF_UINT8);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_ImageOps_mergeChroma(nullptr, &d, &a, &shortPlane));
}

TEST(ImageOpsParallel, SharpenAlongLine) {
  Img src(40, 30, KEL_COM_PF_UINT8), dst(40, 30, KEL_COM_PF_UINT8);
  rtest::FillRandom(src, 0, 40, 30, 11);
  src.at(5, 5) = 0;
  // |dx|, |dy| <= 1: no offsets, a copy with zeros lifted.
  kel_vc_ImageOps_sharpenAlongLine(nullptr, &dst, &src, 1, -1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_EQ(std::max<int>(src.at(x, y), 1), dst.at(x, y));
  // A flat area stays flat (K o - sum = 0); far steps clamp to 32 and need a
  // margin larger than the image, so everything is copied.
  memset(src.row(0, 0), 90, 40 * 30);
  kel_vc_ImageOps_sharpenAlongLine(nullptr, &dst, &src, 3, 2);
  EXPECT_EQ(std::vector<uint8_t>(1200, 90), rtest::Luma(dst));
  kel_vc_ImageOps_sharpenAlongLine(nullptr, &dst, &src, 1000, -1000);
  EXPECT_EQ(std::vector<uint8_t>(1200, 90), rtest::Luma(dst));
  // A bright dot on the line is raised further (high-pass along the line).
  src.at(20, 15) = 150;
  kel_vc_ImageOps_sharpenAlongLine(nullptr, &dst, &src, 3, 0);
  EXPECT_GT(dst.at(20, 15), 150);
  EXPECT_LT(dst.at(21, 15), 90);
  // In place would read rows already sharpened: refused, nothing written.
  const std::vector<uint8_t> before = rtest::Luma(src);
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT, kel_vc_ImageOps_sharpenAlongLine(nullptr, &src, &src, 3, 0));
  EXPECT_EQ(before, rtest::Luma(src));
}

TEST(ImageOpsParallel, ColourDifference) {
  Img a(10, 5, KEL_COM_PF_YUV420_SEMIPLANAR), b(10, 5, KEL_COM_PF_YUV420_SEMIPLANAR), d(10, 5, KEL_COM_PF_UINT8);
  rtest::FillRandom(a, 0, 10, 5, 1, 40, 200);
  rtest::FillRandom(a, 1, 10, 3, 2, 40, 200);
  memcpy(b.row(0, 0), a.row(0, 0), a.img.stride[0] * 6);
  memcpy(b.row(1, 0), a.row(1, 0), a.img.stride[1] * 3);
  memset(d.row(0, 0), 77, 50);
  kel_vc_ImageOps_colourDifference(nullptr, &d, &a, &b, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(50, 0), rtest::Luma(d));
  // +10 in U alone: the blue term 1.772 * 10 -> 18, in the vector columns
  // (1/64 coefficients) and in the tail (Q15 coefficients) alike.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) a.c(x, y, 0) = static_cast<uint8_t>(b.c(x, y, 0) + 10);
  kel_vc_ImageOps_colourDifference(nullptr, &d, &a, &b, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(50, 18), rtest::Luma(d));
  // For V first (49) the same byte is V: the red term 1.402 * 10 -> 14.
  a.img.format = b.img.format = KEL_COM_PF_YVU420_SEMIPLANAR;
  kel_vc_ImageOps_colourDifference(nullptr, &d, &a, &b, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(50, 14), rtest::Luma(d));
}

}  // namespace
