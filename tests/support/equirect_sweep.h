// A yaw sweep of a generated equirectangular world whose true camera motion
// is known: frames (1280 x 720 unless a smaller camera is asked for) cut with
// OpenCV's remap at given yaws, and the world as the panorama canvas projects
// it, for the sweep tests, the Java integration test and the end benchmark.
#ifndef KEL_TESTS_SUPPORT_EQUIRECT_SWEEP_H
#define KEL_TESTS_SUPPORT_EQUIRECT_SWEEP_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel_sweep {

constexpr int kW = 1280, kH = 720;
constexpr double kAovx = 60.0;
constexpr int kWorldW = 4096, kWorldH = 2048;  // 360 x 180 degrees

// The frame size and horizontal view angle of the sweeping camera.
struct Camera {
  int w = kW, h = kH;
  double aovx = kAovx;
};

inline double focal(const Camera& c = Camera()) { return c.w / 2.0 / std::tan(c.aovx * M_PI / 360); }
inline double aovy(const Camera& c = Camera()) { return 2 * std::atan(c.h / 2.0 / focal(c)) * 180 / M_PI; }
// Canvas pixels per degree along and across a horizontal sweep: the frame
// height over its vertical view angle.
inline double canvasScale(const Camera& c = Camera()) { return c.h / aovy(c); }

// A smooth world, continuous across its wrap: luma and the two chroma planes
// at half resolution.
struct World {
  cv::Mat y, u, v;
  World() {
    auto plane = [](int w, int h, uint32_t seed, double sigma, int lo, int hi) {
      cv::Mat n(h, w, CV_32F);
      cv::RNG rng(seed);
      rng.fill(n, cv::RNG::UNIFORM, 0.0, 1.0);
      const int pad = static_cast<int>(4 * sigma) + 2;
      cv::Mat wide, blurred;
      cv::copyMakeBorder(n, wide, 0, 0, pad, pad, cv::BORDER_WRAP);
      cv::GaussianBlur(wide, blurred, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
      cv::Mat out = blurred(cv::Rect(pad, 0, w, h)).clone();
      cv::normalize(out, out, lo, hi, cv::NORM_MINMAX);
      return out;
    };
    y = plane(kWorldW, kWorldH, 1, 3.0, 16, 235);
    u = plane(kWorldW / 2, kWorldH / 2, 2, 2.0, 96, 160);
    v = plane(kWorldW / 2, kWorldH / 2, 3, 2.0, 96, 160);
  }
};

inline const World& world() {
  static const World w;
  return w;
}

// World coordinates (pixels of a plane scaled by `scale`) of a camera ray.
inline void look(double yawDeg, double dx, double dy, double dz, double scale, float* u, float* v) {
  const double a = yawDeg * M_PI / 180;
  const double x = std::cos(a) * dx + std::sin(a) * dz, z = -std::sin(a) * dx + std::cos(a) * dz;
  const double lon = std::atan2(x, z) * 180 / M_PI, lat = std::atan2(dy, std::hypot(x, z)) * 180 / M_PI;
  *u = static_cast<float>(std::fmod(lon + 360.0, 360.0) * kWorldW / 360 * scale);
  *v = static_cast<float>((lat + 90) * kWorldH / 180 * scale);
}

// Where the camera at yaw 0 looks, per pixel of a plane at `scale`; turning
// about the vertical axis only adds the yaw to the longitude.
struct Rays {
  cv::Mat x, y;
  explicit Rays(double scale, const Camera& cam = Camera()) {
    const int w = static_cast<int>(cam.w * scale), h = static_cast<int>(cam.h * scale);
    x.create(h, w, CV_32F);
    y.create(h, w, CV_32F);
    const double step = 1 / scale, off = (step - 1) / 2;  // chroma samples sit between two luma pixels
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        look(0, c * step + off - (cam.w - 1) / 2.0, r * step + off - (cam.h - 1) / 2.0, focal(cam), scale,
             &x.at<float>(r, c), &y.at<float>(r, c));
  }
};

// The frames of one camera: semi-planar 4:2:0, U first, seen at a yaw toward
// larger x.
class Frames {
 public:
  explicit Frames(const Camera& cam = Camera()) : cam_(cam), full_(1.0, cam), half_(0.5, cam) {}
  const Camera& camera() const { return cam_; }
  std::vector<uint8_t> at(double yaw) const {
    const int W = cam_.w, H = cam_.h;
    const World& w = world();
    std::vector<uint8_t> out((size_t)W * H * 3 / 2);
    cv::Mat mx = full_.x + yaw * kWorldW / 360, cx = half_.x + yaw * kWorldW / 720;
    cv::Mat tmp, cu, cv_;
    cv::remap(w.y, tmp, mx, full_.y, cv::INTER_LINEAR, cv::BORDER_WRAP);
    tmp.convertTo(cv::Mat(H, W, CV_8U, out.data()), CV_8U);
    cv::remap(w.u, cu, cx, half_.y, cv::INTER_LINEAR, cv::BORDER_WRAP);
    cv::remap(w.v, cv_, cx, half_.y, cv::INTER_LINEAR, cv::BORDER_WRAP);
    uint8_t* c = out.data() + (size_t)W * H;
    for (int y = 0; y < H / 2; ++y)
      for (int x = 0; x < W / 2; ++x) {
        c[(size_t)y * W + 2 * x] = cv::saturate_cast<uint8_t>(cu.at<float>(y, x));
        c[(size_t)y * W + 2 * x + 1] = cv::saturate_cast<uint8_t>(cv_.at<float>(y, x));
      }
    return out;
  }

 private:
  Camera cam_;
  Rays full_, half_;
};

// A frame of the default 1280 x 720 camera.
inline std::vector<uint8_t> frameAt(double yaw) {
  static const Frames frames;
  return frames.at(yaw);
}

// The world's luma as the canvas projects it: column x at (x - dx) / s
// degrees of yaw, row y at (y - dy - rows / 2) / s degrees of pitch
// (s = canvasScale() unless given). The world wraps along x, so any offset
// is drawn from the world itself, never from a border.
inline cv::Mat expectedCanvas(int cols, int rows, double s = 0, double dx = 0, double dy = 0) {
  if (s <= 0) s = canvasScale();
  cv::Mat mx(rows, cols, CV_32F), my(rows, cols, CV_32F);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double lon = std::fmod((x - dx) / s, 360.0);
      mx.at<float>(y, x) = static_cast<float>((lon < 0 ? lon + 360.0 : lon) * kWorldW / 360);
      my.at<float>(y, x) = static_cast<float>(((y - dy - rows / 2.0) / s + 90) * kWorldH / 180);
    }
  cv::Mat out;
  cv::remap(world().y, out, mx, my, cv::INTER_LINEAR, cv::BORDER_WRAP);
  out.convertTo(out, CV_8U);
  return out;
}

// PSNR of an 8-bit panorama's painted pixels (non-zero) against the world
// projected at s pixels per degree, after the one offset that phase
// correlation finds from `start` (refined once, at the offset found first).
// Phase correlation sees offsets modulo the picture's size: a narrow piece
// needs a start near its true offset. The offset used is left in `found`.
inline double worldPsnr(const cv::Mat& pano, double s, cv::Point2d start = {0, 0}, cv::Point2d* found = nullptr) {
  cv::Mat a, b;
  pano.convertTo(a, CV_32F);
  cv::Point2d shift = start;
  // A window keeps the panorama's edges (its unpainted margins, the strong
  // step at a clip's first row) out of the correlation: without it a clip one
  // row taller could lose the peak altogether and report 18 dB.
  cv::Mat window;
  cv::createHanningWindow(window, a.size(), CV_32F);
  for (int pass = 0; pass < 2; ++pass) {
    expectedCanvas(pano.cols, pano.rows, s, shift.x, shift.y).convertTo(b, CV_32F);
    shift += cv::phaseCorrelate(b, a, window);
  }
  if (found != nullptr) *found = shift;
  const cv::Mat want = expectedCanvas(pano.cols, pano.rows, s, shift.x, shift.y);
  cv::Mat mask = pano > 0;
  cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 8);
  if (cv::countNonZero(mask) == 0) return 0;
  cv::Mat d;
  cv::absdiff(pano, want, d);
  d.convertTo(d, CV_64F);
  const double mse = cv::mean(d.mul(d), mask)[0];
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// What the sweep tests measure of a finished panorama (its luma plane and
// clip rectangle, at s pixels per degree): the PSNR inside the clip; for a
// closed turn also the PSNR of the band across the wrap (the clip's last 96
// columns, then its first ones, which the world continues only when the clip
// is one turn) and how far the clip's width is from one turn. The clip must
// be wider than the band.
struct WorldFigures {
  double inside = 0.0, across = 99.0, widthError = 0.0, turn = 0.0;
  // The end-to-end goal: 28 dB inside and across the wrap, the clip one turn
  // wide within 0.1 % (the closure cuts it where the canvas repeats, so the
  // tracker's scale error over a turn shows here: about 0.07 %).
  bool reachGoal() const { return inside >= 28.0 && across >= 28.0 && widthError <= 0.001 * turn; }
};

inline WorldFigures worldFigures(const cv::Mat& luma, const cv::Rect& clip, bool turn, double s) {
  WorldFigures f;
  cv::Point2d offset;
  f.inside = worldPsnr(luma(clip).clone(), s, {0, 0}, &offset);
  if (turn) {
    cv::Mat band;
    cv::hconcat(luma(cv::Rect(clip.x + clip.width - 96, clip.y, 96, clip.height)),
                luma(cv::Rect(clip.x, clip.y, 96, clip.height)), band);
    // The band's first column is the clip's column width - 96; past the
    // clip's end it goes on one turn later, where the world repeats.
    f.across = worldPsnr(band, s, {offset.x - (clip.width - 96), offset.y});
    f.turn = 360 * s;
    f.widthError = std::abs(f.turn - clip.width);
  }
  return f;
}

}  // namespace kel_sweep

#endif  // KEL_TESTS_SUPPORT_EQUIRECT_SWEEP_H
