// Warp-and-blend into a canvas: the shares' fixed points (128 keeps, 0 takes
// the frame, 64 halves), sources outside the frame, a one-pixel map, a canvas
// far wider than its map, drivers that agree, and a model from OpenCV.
// kel-test-labels: threads
// kel-test-libs: kel_opencv

#include "engine/merger/warp_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/merger/warp.h"
#include "merger_test_util.h"
#include "tests/support/pools.h"

namespace {

using kel_test::Img;

// Tests blending a warped NV12 or NV21 frame into a canvas, pixel by pixel, by a share taken from
// a small UINT8 map stretched over the canvas: the result is (m * canvas + (128 - m) * warped +
// 64) >> 7, so 128 keeps the canvas and 0 takes the frame. homography fills up to nine entries in
// row-major order over the identity, and blend runs the serial driver unless a scheduler is given.
// The tests cover the fixed shares, frame positions that fall outside, a one-pixel map, an OpenCV
// model built from warpPerspective and resize, agreement between drivers, and refusal of unfit
// formats.
kel_vc_Transform homography(std::initializer_list<double> m) {
  kel_vc_Transform t;
  kel_vc_Transform_setIdentity(&t);
  int i = 0;
  for (double v : m) t.m[i++] = v;
  return t;
}

// Passes a null second argument, which the scalar call below fills with a memory context; with no
// scheduler the blend runs serially.
kel_com_Status blend(Img& canvas, Img& frame, const kel_vc_Transform& T, Img& map,
                     kel_com_TaskScheduler* sched = nullptr) {
  return kel_vc_Warp_blendIntoCanvas(sched, nullptr, canvas.get(), frame.get(), &T, map.get());
}

TEST(MergerWarpBlend, SharesOf128And0And64) {
  const kel_vc_Transform id = homography({});
  // A slight scale and shear plus a shift of (2.5, -1.25), so most samples fall between source
  // pixels.
  const kel_vc_Transform moved = homography({1.01, 0.01, 2.5, -0.01, 1.0, -1.25, 0, 0, 1});
  Img frame(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
  frame.random(2);
  // 20 by 6 shares stretched over a 300 by 40 canvas; each block below refills it.
  Img map(20, 6, KEL_COM_PF_UINT8);
  {  // 128 keeps the canvas whatever the transform.
    map.fill(0, 128);
    Img canvas(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
    canvas.random(3);
    const std::vector<uint8_t> before = canvas.all();
    ASSERT_EQ(0u, blend(canvas, frame, moved, map));
    EXPECT_EQ(before, canvas.all());
  }
  {  // 0 with the identity: the frame's luma, and its chroma as the warp samples it.
    map.fill(0, 0);
    Img canvas(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR), warped(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
    canvas.random(4);
    ASSERT_EQ(0u, blend(canvas, frame, id, map));
    EXPECT_EQ(frame.bytesOf(0), canvas.bytesOf(0));
    // Chroma is checked against the plain warp's output, not the frame's bytes, because the warp
    // does not copy chroma unchanged even under the identity.
    ASSERT_EQ(0u, kel_vc_Warp_projectiveScheduled(nullptr, nullptr, warped.get(), frame.get(), &id));
    EXPECT_EQ(warped.bytesOf(1), canvas.bytesOf(1));
  }
  {  // 64 mixes half and half: 100 and 50 give 75, equal values stay.
    map.fill(0, 64);
    Img canvas(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR), flat(300, 40, KEL_COM_PF_YUV420_SEMIPLANAR);
    // With share 64, 100 and 50 give (64 * 100 + 64 * 50 + 64) >> 7 = 9664 >> 7 = 75.
    canvas.fill(0, 100), canvas.fill(1, 100);
    flat.fill(0, 50), flat.fill(1, 50);
    ASSERT_EQ(0u, blend(canvas, flat, id, map));
    for (uint8_t v : canvas.bytesOf(0)) ASSERT_EQ(75, v);
    for (uint8_t v : canvas.bytesOf(1)) ASSERT_EQ(75, v);
    // Equal values stay: (64 * 75 + 64 * 75 + 64) >> 7 is 75 again, so every byte stays 75 even
    // under the moved transform.
    flat.fill(0, 75), flat.fill(1, 75);
    ASSERT_EQ(0u, blend(canvas, flat, moved, map));
    for (uint8_t v : canvas.all()) ASSERT_EQ(75, v);
  }
}

TEST(MergerWarpBlend, CanvasKeepsPixelsWhoseSourceIsOutsideTheFrame) {
  Img canvas(96, 32, KEL_COM_PF_YVU420_SEMIPLANAR), frame(96, 32, KEL_COM_PF_YVU420_SEMIPLANAR);
  canvas.fill(0, 17), canvas.fill(1, 33);
  frame.fill(0, 200), frame.fill(1, 90);
  Img map(4, 4, KEL_COM_PF_UINT8);
  map.fill(0, 0);
  // The source x is the canvas x minus 40, so canvas columns below 40 have no frame pixel and keep
  // 17; columns 39 and 40, where the border blends, are not checked.
  const kel_vc_Transform left = homography({1, 0, -40, 0, 1, 0, 0, 0, 1});
  ASSERT_EQ(0u, blend(canvas, frame, left, map));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 39; ++x) ASSERT_EQ(17, canvas.at(0, x, y));
    for (int x = 41; x < 96; ++x) ASSERT_EQ(200, canvas.at(0, x, y));
  }
  for (int j = 0; j < 16; ++j) {
    // Chroma bytes come in pairs, so bytes 0 to 37 are chroma columns 0 to 18; bytes 38 to 41 sit
    // on the border and are not checked.
    for (int b = 0; b < 38; ++b) ASSERT_EQ(33, canvas.at(1, b, j));
    for (int b = 42; b < 96; ++b) ASSERT_EQ(90, canvas.at(1, b, j));
  }
  // A transform with no place in the frame leaves everything.
  Img before(96, 32, KEL_COM_PF_YVU420_SEMIPLANAR);
  // Every entry is zero, so no canvas pixel maps to a usable frame position; only the first luma
  // column is checked.
  const kel_vc_Transform none = homography({0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(0u, blend(canvas, frame, none, map));
  for (int y = 0; y < 32; ++y) EXPECT_EQ(17, canvas.at(0, 0, y));
}

TEST(MergerWarpBlend, OnePixelMapsGiveOneShareEvenForVeryWideCanvases) {
  // 40000 columns from one: the stretch step is 0 in Q15; the groups are
  // skipped instead of dividing by it.
  for (int width : {33, 64, 40000}) {  // an odd width blends its last chroma pair too
    SCOPED_TRACE(width);
    Img canvas(width, 4, KEL_COM_PF_YUV420_SEMIPLANAR), frame(width, 4, KEL_COM_PF_YUV420_SEMIPLANAR);
    canvas.fill(0, 200), canvas.fill(1, 200);
    frame.fill(0, 40), frame.fill(1, 40);
    Img map(1, 1, KEL_COM_PF_UINT8);
    map.fill(0, 32);
    ASSERT_EQ(0u, blend(canvas, frame, homography({}), map));
    // 32 * 200 + 96 * 40 + 64 = 10304, and 10304 >> 7 = 80 for every luma and chroma byte.
    const int want = (32 * 200 + 96 * 40 + 64) >> 7;
    for (uint8_t v : canvas.all()) ASSERT_EQ(want, v);
  }
}

// Copies only plane 0, width bytes per row, so any stride padding is dropped.
cv::Mat planeMat(Img& img) {
  cv::Mat m(img.im.height, img.im.width, CV_8U);
  for (int y = 0; y < m.rows; ++y) memcpy(m.ptr(y), img.row(0, y), m.cols);
  return m;
}

// The model warps with WARP_INVERSE_MAP because T maps canvas positions to frame positions, and
// stretches the map bilinearly to canvas size; pixels whose frame position lies within half a
// pixel of the top or left edge, or past W - 2.5 or H - 2.5, are skipped, and the rest must agree
// within 2 levels.
TEST(MergerWarpBlend, FollowsAModelOfWarpStretchAndBlend) {
  const int W = 320, H = 240;
  Img frame(W, H, KEL_COM_PF_YUV420_SEMIPLANAR), canvas(W, H, KEL_COM_PF_YUV420_SEMIPLANAR);
  // A smooth scene of gentle slopes (at most 3 levels a pixel).
  frame.each(0, [](uint8_t& v, int x, int y) {
    v = static_cast<uint8_t>(128 + 80 * std::sin(0.035 * x) * std::cos(0.025 * y));
  });
  canvas.each(0, [](uint8_t& v, int x, int y) { v = static_cast<uint8_t>(90 + x / 8 + y / 6); });
  Img map(40, 30, KEL_COM_PF_UINT8);
  map.each(0, [](uint8_t& v, int x, int y) { v = static_cast<uint8_t>(std::min(128, 2 * x + y)); });
  const cv::Mat before = planeMat(canvas);
  const kel_vc_Transform T = homography({0.995, -0.02, 3.0, 0.02, 0.995, -2.0, 0, 0, 1});
  ASSERT_EQ(0u, blend(canvas, frame, T, map));
  cv::Mat warped, share;
  // The Mat wraps T's nine doubles without copying; the const_cast only fits cv::Mat's
  // constructor, which is not used to write.
  cv::Mat M(3, 3, CV_64F, const_cast<double*>(T.m));
  cv::warpPerspective(planeMat(frame), warped, M, cv::Size(W, H), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_CONSTANT, 0);
  cv::resize(planeMat(map), share, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sx, sy;
      kel_vc_Transform_mapPoint(&T, &sx, &sy, x, y);
      if (sx < 0.5 || sy < 0.5 || sx > W - 2.5 || sy > H - 2.5) continue;
      const int m = share.at<uint8_t>(y, x);
      const int want = (m * before.at<uint8_t>(y, x) + (128 - m) * warped.at<uint8_t>(y, x) + 64) >> 7;
      ASSERT_NEAR(want, canvas.at(0, x, y), 2) << x << "," << y;
    }
}

// The scheduled blend must match the serial one byte for byte; the scalar variant, run with a
// scheduler and a memory context, matches chroma exactly and luma only within 2.
TEST(MergerWarpBlend, SchedulerSerialAndScalarVariantAgree) {
  kel_com_MemCtx ctx;
  kel_com_MemCtx_init(&ctx, nullptr, 0);
  kel_test::Scheduler sched(&ctx, 4);
  const int W = 520, H = 200;
  Img frame(W, H, KEL_COM_PF_YUV420_SEMIPLANAR), map(33, 25, KEL_COM_PF_UINT8);
  frame.smooth(0.7);
  map.each(0, [](uint8_t& v, int x, int y) { v = static_cast<uint8_t>((x * 5 + y * 3) % 129); });
  const kel_vc_Transform T = homography({1.003, 0.004, -1.5, -0.003, 1.002, 2.25, 1e-6, 0, 1});
  Img serial(W, H, KEL_COM_PF_YUV420_SEMIPLANAR), scheduled(W, H, KEL_COM_PF_YUV420_SEMIPLANAR),
      scalar(W, H, KEL_COM_PF_YUV420_SEMIPLANAR);
  for (Img* c : {&serial, &scheduled, &scalar}) c->smooth(1.3);
  ASSERT_EQ(0u, blend(serial, frame, T, map));
  ASSERT_EQ(0u, blend(scheduled, frame, T, map, sched.s.get()));
  ASSERT_EQ(0u, kel_vc_Warp_blendIntoCanvasScalar(sched.s.get(), &ctx, scalar.get(), frame.get(), &T, map.get()));
  EXPECT_EQ(serial.all(), scheduled.all());
  EXPECT_EQ(serial.bytesOf(1), scalar.bytesOf(1));  // the variant differs in luma only
  EXPECT_NE(serial.bytesOf(0), scalar.bytesOf(0));
  const std::vector<uint8_t> a = serial.bytesOf(0), b = scalar.bytesOf(0);
  // The groups round once where the single-pixel formula truncates.
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2) << i;
  kel_com_MemCtx_destroy(&ctx);
}

// A UINT8 canvas or frame and a UINT16 map are unsupported; a null transform is a bad argument.
TEST(MergerWarpBlend, UnfitImagesAreRefused) {
  Img canvas(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR), frame(32, 32, KEL_COM_PF_YUV420_SEMIPLANAR);
  Img grey(32, 32, KEL_COM_PF_UINT8), map(4, 4, KEL_COM_PF_UINT8), map16(4, 4, KEL_COM_PF_UINT16);
  const kel_vc_Transform id = homography({});
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, blend(grey, frame, id, map));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, blend(canvas, grey, id, map));
  EXPECT_EQ(KEL_COM_ERROR_UNSUPPORTED, blend(canvas, frame, id, map16));
  EXPECT_EQ(KEL_COM_ERROR_BAD_ARGUMENT,
            kel_vc_Warp_blendIntoCanvas(nullptr, nullptr, canvas.get(), frame.get(), nullptr, map.get()));
}

}  // namespace
