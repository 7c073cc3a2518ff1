// kel-test-libs: kel_opencv
// Patch templates and the spiral patch tracker: known integer shifts found
// exactly for both patch sizes and every search radius, a sub-pixel shift
// made by OpenCV's warpAffine recovered by the refinement, brightness
// compensation, flat patches and lost points.
#include "engine/alignkit/patch_tracker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "tests/support/synthetic_scene.h"

namespace {

// OpenCV's own worker threads are no part of what is tested.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);

struct Ctx {
  kel_com_MemCtx m;
  Ctx() { kel_com_MemCtx_init(&m, nullptr, 0); }
  ~Ctx() { kel_com_MemCtx_destroy(&m); }
};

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

// Two overlapping blobs of different widths on a ramp: curved inside every
// patch, and the cost falls toward the true offset from every side.
cv::Mat pattern(int w, int h) {
  cv::Mat m(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(
          110 + 100 * std::exp(-((x - 58.0) * (x - 58.0) + (y - 52.0) * (y - 52.0)) / (2 * 12.0 * 12.0)) -
          70 * std::exp(-((x - 66.0) * (x - 66.0) + (y - 45.0) * (y - 45.0)) / (2 * 8.0 * 8.0)) + 0.3 * x);
  return m;
}

cv::Mat shifted(const cv::Mat& src, double dx, double dy) {
  cv::Mat t = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy), out;
  cv::warpAffine(src, out, t, src.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

struct Tracker {
  kel_vc_AlignerSettings s{};
  kel_vc_PatchTemplate t;
  kel_vc_PatchTracker tr;
  Tracker(kel_com_MemCtx* ctx, int search, int patch, int subpixel, int plainSad = 0) {
    s.searchRadius = search;
    s.patchRadius = patch;
    s.subpixel = subpixel;
    s.plainSad = plainSad;
    kel_vc_PatchTemplate_init(&t, ctx);
    EXPECT_EQ(0u, kel_vc_PatchTemplate_setup(&t, &s));
    kel_vc_PatchTracker_init(&tr, ctx);
    EXPECT_EQ(0u, kel_vc_PatchTracker_setup(&tr, &s));
  }
  ~Tracker() {
    kel_vc_PatchTemplate_destroy(&t);
    kel_vc_PatchTracker_destroy(&tr);
  }
  // Template at (x, y) of a, then tracked into b from the prediction (px, py).
  kel_vc_Feature track(const cv::Mat& a, const cv::Mat& b, int x, int y, int px, int py) {
    kel_vc_Feature f{};
    f.x = x << 15;
    f.y = y << 15;
    const kel_com_Image ia = view(a), ib = view(b);
    EXPECT_EQ(0u, kel_vc_PatchTemplate_extract(&t, &ia, &f));
    f.reserved0[0] = px << 15;
    f.reserved0[1] = py << 15;
    EXPECT_EQ(0u, kel_vc_PatchTracker_bindImage(&tr, &ib));
    EXPECT_EQ(0u, kel_vc_PatchTracker_track(&tr, &t, &f));
    return f;
  }
};

TEST(PatchTracker, IntegerShiftsFoundExactly) {
  Ctx ctx;
  const cv::Mat a = pattern(120, 100);
  for (int p : {2, 3})
    for (int s = 0; s <= 8; ++s) {
      Tracker tk(&ctx.m, s, p, 0);
      // Under brightness compensation a 5 x 5 patch of the pattern has a
      // basin of about four pixels: wider radii still search all their rings.
      const int m = p == 2 && s > 4 ? 4 : s;
      for (auto d : {std::pair<int, int>{0, 0}, {m, -m}, {-m, m / 2}, {m / 2, m}, {-(m + 1) / 2, -m}}) {
        for (const cv::Mat* img : {&a}) {
          const int x = img == &a ? 60 : 97, y = img == &a ? 50 : 76;
          const cv::Mat b = shifted(*img, d.first, d.second);
          const kel_vc_Feature f = tk.track(*img, b, x, y, x, y);
          EXPECT_EQ((x + d.first) << 15, f.reserved0[0]) << "p " << p << " s " << s << " d " << d.first << "," << d.second << (img == &a ? " blob" : " scene");
          EXPECT_EQ((y + d.second) << 15, f.reserved0[1]) << "p " << p << " s " << s << " d " << d.first << "," << d.second << (img == &a ? " blob" : " scene");
        }
      }
    }
}

// Strong corners of a synthetic scene (OpenCV's goodFeaturesToTrack picks
// them): a sub-pixel shift made by warpAffine, searched from the rounded
// position and refined by one step.
TEST(PatchTracker, SubpixelShiftAfterRefinement) {
  Ctx ctx;
  const cv::Mat a = kel_test::scenePicture(200, 160, 5);
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(a(cv::Rect(20, 20, 160, 120)), corners, 12, 0.05, 12);
  ASSERT_GE(corners.size(), 8u);
  for (int p : {2, 3}) {
    Tracker tk(&ctx.m, 3, p, 1);
    for (auto d : {std::pair<double, double>{2.3, -1.6}, {-0.4, 0.3}, {-1.7, 1.2}}) {
      const cv::Mat b = shifted(a, d.first, d.second);
      double sum = 0;
      for (const cv::Point2f& c : corners) {
        const int x = (int)c.x + 20, y = (int)c.y + 20;
        const kel_vc_Feature f = tk.track(a, b, x, y, (int)std::lround(x + d.first), (int)std::lround(y + d.second));
        ASSERT_NE(KEL_VC_TRACK_LOST, f.reserved0[0]) << p << " " << x << "," << y;
        const double e = std::hypot(x + d.first - f.reserved0[0] / 32768.0, y + d.second - f.reserved0[1] / 32768.0);
        EXPECT_LT(e, 0.6) << "p " << p << " at " << x << "," << y << " shift " << d.first << "," << d.second;
        sum += e;
      }
      // One step on a 5 x 5 patch is coarser than on a 7 x 7 one.
      EXPECT_LT(sum / corners.size(), p == 3 ? 0.2 : 0.3) << "p " << p << " shift " << d.first << "," << d.second;
    }
  }
}

TEST(PatchTracker, BrightnessFlatAndLost) {
  Ctx ctx;
  const cv::Mat a = pattern(120, 100);
  cv::Mat brighter = shifted(a, 2, -1) + cv::Scalar(10);
  {
    // Brightness compensated: found exactly; the cost there is 0 with the
    // offset table and 10 per sample without it.
    Tracker tk(&ctx.m, 3, 2, 0);
    const kel_vc_Feature f = tk.track(a, brighter, 60, 50, 60, 50);
    EXPECT_EQ(62 << 15, f.reserved0[0]);
    EXPECT_EQ(49 << 15, f.reserved0[1]);
    const int D = 5, W = 11;
    kel_vc_PatchSearch st{};
    st.windowSize = W;
    st.D = D;
    st.dx = 2;
    st.dy = -1;
    const int16_t offset = 1280;
    EXPECT_EQ(0, kel_vc_PatchTracker_cost5(tk.tr.window, tk.t.pixels, &offset, &st));
    EXPECT_EQ(250, kel_vc_PatchTracker_cost5(tk.tr.window, tk.t.pixels, nullptr, &st));
  }
  {
    // A flat template cannot be refined: the integer result stands.
    cv::Mat flat(100, 120, CV_8U, cv::Scalar(90));
    Tracker tk(&ctx.m, 2, 3, 1);
    const kel_vc_Feature f = tk.track(flat, flat, 60, 50, 61, 49);
    EXPECT_EQ(0, tk.t.refinable);
    EXPECT_EQ(61 << 15, f.reserved0[0]);
    EXPECT_EQ(49 << 15, f.reserved0[1]);
  }
  {
    // Search radius 0 keeps the prediction; the refinement then wants more
    // than a pixel and the point is lost.
    Tracker tk(&ctx.m, 0, 3, 1);
    const kel_vc_Feature f = tk.track(a, shifted(a, 2.6, 0), 60, 50, 60, 50);
    EXPECT_EQ(KEL_VC_TRACK_LOST, f.reserved0[0]);
    EXPECT_EQ(KEL_VC_TRACK_LOST, f.reserved0[1]);
  }
  {
    // A window that leaves the bound image: lost, nothing read outside.
    Tracker tk(&ctx.m, 3, 3, 1);
    const kel_vc_Feature f = tk.track(a, a, 60, 50, 3, 50);
    EXPECT_EQ(KEL_VC_TRACK_LOST, f.reserved0[0]);
    const kel_vc_Feature g = tk.track(a, a, 60, 50, 60, 97);
    EXPECT_EQ(KEL_VC_TRACK_LOST, g.reserved0[1]);
  }
  // Only 5 x 5 and 7 x 7 patches have kernels.
  kel_vc_AlignerSettings s{};
  s.patchRadius = 4;
  kel_vc_PatchTracker tr;
  kel_vc_PatchTracker_init(&tr, &ctx.m);
  EXPECT_EQ(0x80000010u, kel_vc_PatchTracker_setup(&tr, &s));
  kel_vc_PatchTracker_destroy(&tr);
  // Search radius 8: rows of 32 offsets.
  Tracker wide(&ctx.m, 8, 2, 0);
  EXPECT_EQ(32, wide.tr.offsetStride);
}

}  // namespace
