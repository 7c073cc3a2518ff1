// Synthetic full-turn canvases for the loop closure tests: a panorama
// texture that wraps seamlessly, laid out with a drift that grows along the
// sweep as a tracker's accumulated error would.
#ifndef KEL_TESTS_ENGINE_FINISH_LOOP_CLOSURE_CANVAS_H
#define KEL_TESTS_ENGINE_FINISH_LOOP_CLOSURE_CANVAS_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "engine/finish/loop_closure.h"
#include "tests/engine/render/render_test_util.h"

namespace lctest {

using rtest::Img;
constexpr kel_com_PixelFormat kNV21 = KEL_COM_PF_YVU420_SEMIPLANAR;

// A texture one turn wide, continuous across its wrap: smoothed noise with
// a few larger shapes, luma in 20..235 so that every pixel counts as painted.
inline cv::Mat Texture(int w, int h, uint32_t seed, double sigma, int lo, int hi) {
  // OpenCV's own worker threads synchronise in ways ThreadSanitizer cannot
  // see; the scene is small enough to render on the calling thread.
  cv::setNumThreads(0);
  cv::Mat noise(h, w, CV_32F);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  // One draw a statement, in the order the textures were first drawn with:
  // the order of a call's arguments is the compiler's choice.
  for (int k = 0; k < 12; ++k) {
    const double shade = rng.uniform(0.0, 1.0);
    const int radius = rng.uniform(6, 30);
    const int y = rng.uniform(0, h);
    cv::circle(noise, cv::Point(rng.uniform(0, w), y), radius, cv::Scalar(shade), -1);
  }
  // Blurred with the other end of the turn beside each end, so the wrap is
  // as continuous as any other column.
  const int pad = static_cast<int>(4 * sigma) + 2;
  cv::Mat wide, blurred;
  cv::copyMakeBorder(noise, wide, 0, 0, pad, pad, cv::BORDER_WRAP);
  cv::GaussianBlur(wide, blurred, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
  cv::Mat smooth = blurred(cv::Rect(pad, 0, w, h)).clone();
  cv::normalize(smooth, smooth, lo, hi, cv::NORM_MINMAX);
  return smooth;
}

// The canvas of a sweep whose drift grows linearly to (driftX, driftY) at
// the canvas's last column: column x shows the texture at x - drift(x).
// mirrored: the sweep ran the other way (the canvas flipped left to right).
// bend: the columns from 60 percent of the canvas on are also moved along x
// by up to bend pixels, one sine period down the rows (fully from 80 percent
// on), as parallax or a rolling shutter would bend them: no homography fits
// that.
struct Canvas {
  int W, H;
  Img img;
  Canvas(int period, int W_, int H_, double driftX, double driftY, bool mirrored, uint32_t seed = 5, double bend = 0.0)
      : W(W_), H(H_), img(W_, H_, kNV21) {
    const int pad = 16;
    cv::Mat Y = Texture(period, H + 2 * pad, seed, 2.5, 20, 235);
    cv::Mat U = Texture(period / 2, H / 2 + pad, seed + 1, 2.0, 90, 170);
    cv::Mat V = Texture(period / 2, H / 2 + pad, seed + 2, 2.0, 90, 170);
    auto lay = [&](const cv::Mat& src, int w, int h, double scale, int padRows, int plane, int stepBytes, int offset) {
      cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int cx = mirrored ? w - 1 - x : x;
          const double t = static_cast<double>(x) / (w - 1);
          const double reach = std::min(1.0, std::max(0.0, (t - 0.6) / 0.2));
          const double bent = bend * scale * reach * std::sin(2.0 * M_PI * y / h);
          double sx = std::fmod(cx - driftX * scale * t - bent, static_cast<double>(src.cols));
          if (sx < 0) sx += src.cols;
          mapX.at<float>(y, x) = static_cast<float>(sx);
          mapY.at<float>(y, x) = static_cast<float>(y + padRows - driftY * scale * t);
        }
      cv::Mat out;
      cv::remap(src, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          img.row(plane, y)[x * stepBytes + offset] = cv::saturate_cast<uint8_t>(out.at<float>(y, x));
    };
    lay(Y, W, H, 1.0, pad, 0, 1, 0);
    lay(V, W / 2, H / 2, 0.5, pad / 2, 1, 2, 0);
    lay(U, W / 2, H / 2, 0.5, pad / 2, 1, 2, 1);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v = rtest::Luma(img);
    const std::vector<uint8_t> c = rtest::Chroma(img);
    v.insert(v.end(), c.begin(), c.end());
    return v;
  }
  // Mean absolute luma difference between two columns, away from the top
  // and bottom rows.
  double columnDiff(int xa, int xb) const {
    double s = 0;
    for (int y = 8; y < H - 8; ++y) s += std::abs(img.at(xa, y) - img.at(xb, y));
    return s / (H - 16);
  }
  // Whether every luma outside the span's columns is 0.
  bool blackOutside(const kel_com_Rect& span) const {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if ((x < span.x0 || x >= span.x1) && img.at(x, y) != 0) return false;
    return true;
  }
};

struct Outcome {
  kel_com_Status status;
  kel_com_Rect A, B, span;
  int32_t score;
};

inline Outcome Close(Canvas& c, kel_com_Rect A, kel_com_Rect B, kel_com_TaskScheduler* sched = nullptr,
          kel_com_ThreadPool* pool = nullptr, int32_t outWidth = 0, int32_t searchPercent = 250) {
  Outcome r{};
  r.A = A;
  r.B = B;
  r.span = {-1, -1, -1, -1};
  r.score = -12345;
  r.status = kel_vc_LoopClosure_run(rtest::Ctx(), pool, sched, &c.img.img, &r.A, &r.B, searchPercent, outWidth,
                                    &r.score, &r.span);
  return r;
}

// One turn of 1024 columns; strips of 192 x 192 (the block search then works
// at half size); the end strip one turn to the right of the start strip (or
// to the left, mirrored).
constexpr int kPeriod = 1024, kStrip = 192, kW = kPeriod + kStrip + 128, kH = 192;
constexpr kel_com_Rect kStartRight = {64, 0, 64 + kStrip, kH};
constexpr kel_com_Rect kEndRight = {64 + kPeriod, 0, 64 + kStrip + kPeriod, kH};
constexpr kel_com_Rect kStartLeft = {kW - 64 - kStrip, 0, kW - 64, kH};
constexpr kel_com_Rect kEndLeft = {kW - 64 - kStrip - kPeriod, 0, kW - 64 - kPeriod, kH};

// A drifted full turn (drift 7, 4) with its strips in one orientation, and
// the unclosed panorama's figures over the span the closure must report:
// the step across the wrap, which shows the drift, and between neighbouring
// columns.
struct DriftedTurn {
  Canvas c;
  kel_com_Rect A, B, span;
  double before, neighbours;
  explicit DriftedTurn(bool mirrored)
      : c(kPeriod, kW, kH, 7.0, 4.0, mirrored),
        A(mirrored ? kStartLeft : kStartRight),
        B(mirrored ? kEndLeft : kEndRight),
        span(mirrored ? kel_com_Rect{B.x0, 0, A.x0, kH} : kel_com_Rect{A.x1, 0, B.x1, kH}),
        before(c.columnDiff(span.x1 - 1, span.x0)),
        neighbours(c.columnDiff(span.x0 + 1, span.x0)) {}
  // A closure's outcome on this turn: the span between the strips over the
  // whole height, and across the wrap about as continuous as any two
  // neighbouring columns, far below the drifted input.
  void expectClosed(const Outcome& r) const {
    ASSERT_EQ(KEL_COM_OK, r.status);
    EXPECT_EQ(span.x0, r.span.x0);
    EXPECT_EQ(span.x1, r.span.x1);
    EXPECT_EQ(0, r.span.y0);
    EXPECT_EQ(kH, r.span.y1);
    EXPECT_NE(-12345, r.score);
    const double after = c.columnDiff(r.span.x1 - 1, r.span.x0);
    EXPECT_LT(after, before / 3) << "before " << before << " neighbours " << neighbours;
    EXPECT_LT(after, 2.5 * neighbours + 1) << "before " << before << " neighbours " << neighbours;
  }
};

}  // namespace lctest

#endif  // KEL_TESTS_ENGINE_FINISH_LOOP_CLOSURE_CANVAS_H
