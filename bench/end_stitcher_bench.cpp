// End of a synthetic full turn at 1280 x 720 (frames of a generated world at
// known yaws, 2 degrees apart, with matching gyroscope rates), captured
// through the internal API on 8 and on 2 workers: the stop and the finishing
// timed apart, beside OpenCV's Stitcher in PANORAMA mode on every 20th frame
// of the same sweep (on every core, and on 2 threads for the 2-worker row).
// Counters: both PSNRs against the world, and the time ratio Stitcher / end. Both PSNRs are taken at the scale that fits each
// panorama best; ours at the canvas's nominal scale is shown too.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching.hpp>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench/digest.h"
#include "engine/api/core.h"
#include "engine/api/end.h"
#include "engine/api/vistacraft.h"
#include "engine/api/vistacraft_state.h"
#include "tests/support/equirect_sweep.h"

namespace {

using namespace kel_sweep;
constexpr double kSweep = 370, kStep = 2;

// PSNR against the world at the scale that fits a panorama best near s
// pixels per degree. The Stitcher's spherical scale is its own estimate of the
// focal length, and ours carries the tracker's scale error over a turn (about
// 0.1 %, several pixels at the ends of a 7000-pixel clip): both panoramas get
// the same search, every 0.2 % over +-6 % at quarter size, then every 0.025 %
// around the best at full size. The scale found is left in `fitted`.
double fittedPsnr(const cv::Mat& grey, double s, double* fitted = nullptr) {
  cv::Mat quarter;
  cv::resize(grey, quarter, cv::Size(grey.cols / 4, grey.rows / 4), 0, 0, cv::INTER_AREA);
  double coarse = 1, best = -1;
  for (int i = -30; i <= 30; ++i) {
    const double k = 1 + 0.002 * i, p = worldPsnr(quarter, s * k / 4);
    if (p > best) best = p, coarse = k;
  }
  best = -1;
  double k0 = coarse;
  for (int i = -8; i <= 8; ++i) {
    const double k = coarse + 0.00025 * i, p = worldPsnr(grey, s * k);
    if (p > best) best = p, k0 = k;
  }
  if (fitted != nullptr) *fitted = s * k0;
  return best;
}

// The shift u that best explains block R of `img` as `ref` moved by u,
// img(p) = ref(p - u), by Gauss-Newton on the cubic resampling of ref over
// the pixels painted in both. A block with too little texture gives (0, 0).
cv::Point2d blockShift(const cv::Mat& img, const cv::Mat& ref, cv::Rect R) {
  cv::Mat P, valid = (img(R) > 0) & (ref(R) > 0), refF;
  img(R).convertTo(P, CV_32F);
  // Only ref around the block is resampled: shifts stay well below 16.
  const cv::Rect around = cv::Rect(R.x - 16, R.y - 16, R.width + 32, R.height + 32) & cv::Rect(0, 0, ref.cols, ref.rows);
  ref(around).convertTo(refF, CV_32F);
  cv::Mat mx(R.size(), CV_32F), my(R.size(), CV_32F), E, gx, gy;
  cv::Point2d u(0, 0);
  for (int it = 0; it < 8; ++it) {
    for (int y = 0; y < R.height; ++y)
      for (int x = 0; x < R.width; ++x) {
        mx.at<float>(y, x) = static_cast<float>(R.x - around.x + x - u.x);
        my.at<float>(y, x) = static_cast<float>(R.y - around.y + y - u.y);
      }
    cv::remap(refF, E, mx, my, cv::INTER_CUBIC, cv::BORDER_REFLECT);
    cv::Sobel(E, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(E, gy, CV_32F, 0, 1, 3, 1.0 / 8);
    double a = 0, b = 0, c = 0, p = 0, q = 0;
    for (int y = 2; y < R.height - 2; ++y)
      for (int x = 2; x < R.width - 2; ++x) {
        if (valid.at<uint8_t>(y, x) == 0) continue;
        const double ex = gx.at<float>(y, x), ey = gy.at<float>(y, x), r = P.at<float>(y, x) - E.at<float>(y, x);
        a += ex * ex, b += ex * ey, c += ey * ey, p += ex * r, q += ey * r;
      }
    const double det = a * c - b * b;
    if (!(det > 1e-9 * (a + c) * (a + c))) break;
    const double dx = -(c * p - b * q) / det, dy = -(a * q - b * p) / det;
    u += cv::Point2d(dx, dy);
    if (std::abs(dx) + std::abs(dy) < 1e-3) break;
  }
  return u;
}

// What KEL_BENCH_CLOSURE_MAP prints about one end: `x` the tracker's
// position after each frame, `before` the luma as the stop read it back.
struct ClosureMap {
  std::vector<double> x;
  std::vector<uint8_t> before;
  double pixelsPerDegree = 0;
};

void printClosureMap(const ClosureMap& m, const cv::Mat& after, const kelvra_Vistacraft_State* s, double fitted) {
  std::string line = "closure map: tracker x - truth (px) at yaw";
  for (size_t i = 0; i < m.x.size(); i += static_cast<size_t>(30 / kStep)) {
    char b[48];
    snprintf(b, sizeof b, " %g:%+.2f", i * kStep, m.x[i] - m.x[0] - i * kStep * m.pixelsPerDegree);
    line += b;
  }
  printf("%s\n", line.c_str());
  const kel_com_Rect A = s->closureRectA, B = s->closureRectB, c = s->clipRect;
  const int Aw = A.x1 - A.x0, H = after.rows;
  // The rest needs a closed turn whose strips lie inside the image.
  if (s->endStatus != KEL_VC_END_LOOP_CLOSED || Aw < 128 || B.x1 - B.x0 != Aw || c.y1 - c.y0 < 96 || A.x0 < 0 ||
      B.x0 < 0 || A.x1 > after.cols || B.x1 > after.cols)
    return;
  const cv::Mat before(H, after.cols, CV_8U, const_cast<uint8_t*>(m.before.data()));
  const cv::Mat startStrip = before(cv::Rect(A.x0, 0, Aw, H));
  // Where the start strip's content recurs one turn on, before the closure:
  // the median of the middle rows' block shifts, away from the strip's edges.
  std::vector<double> ux, uy;
  const int y0 = c.y0 + (c.y1 - c.y0) / 6, h = (c.y1 - c.y0) * 2 / 3;
  for (int bx = Aw / 8; bx + 128 <= Aw * 7 / 8; bx += 64) {
    const cv::Point2d u = blockShift(before(cv::Rect(B.x0, 0, Aw, H)), startStrip, cv::Rect(bx, y0, 128, h));
    ux.push_back(u.x), uy.push_back(u.y);
  }
  std::nth_element(ux.begin(), ux.begin() + ux.size() / 2, ux.end());
  std::nth_element(uy.begin(), uy.begin() + uy.size() / 2, uy.end());
  const double turn = B.x0 - A.x0 + ux[ux.size() / 2];
  printf("closure map: strips A [%d, %d) B [%d, %d); the start strip recurs %.2f columns and %+.2f rows on; "
         "one turn at the canvas's scale %.2f; span %d\n",
         A.x0, A.x1, B.x0, B.x1, turn, uy[uy.size() / 2], 360 * m.pixelsPerDegree, B.x0 - A.x0);
  // The closed end strip against the start strip before the closure, per
  // 128 columns, in the top, middle and bottom third of the clip's rows.
  const int third = (c.y1 - c.y0) / 3;
  for (int bx = 0; bx + 128 <= Aw; bx += 128) {
    line = "closure map: end strip - start strip at column " + std::to_string(bx) + " (x, y by thirds):";
    for (int k = 0; k < 3; ++k) {
      const cv::Rect R(bx, c.y0 + k * third + 8, 128, third - 16);
      const cv::Point2d u = blockShift(after(cv::Rect(B.x0, 0, Aw, H)), startStrip, R);
      char b[40];
      snprintf(b, sizeof b, "  %+.2f %+.2f", u.x, u.y);
      line += b;
    }
    printf("%s\n", line.c_str());
  }
  // World PSNR and shift per 256 columns of the clip, against the world at
  // the fitted scale and the clip's best offset.
  const cv::Mat clip = after(cv::Rect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0));
  cv::Point2d off;
  worldPsnr(clip.clone(), fitted, {0, 0}, &off);
  const cv::Mat want = expectedCanvas(clip.cols, clip.rows, fitted, off.x, off.y);
  for (int bx = 0; bx + 256 <= clip.cols; bx += 256) {
    const cv::Rect R(bx, clip.rows / 8, 256, clip.rows * 3 / 4);
    cv::Mat d;
    cv::absdiff(clip(R), want(R), d);
    d.convertTo(d, CV_64F);
    const double mse = cv::mean(d.mul(d))[0];
    const cv::Point2d u = blockShift(clip, want, R);
    printf("closure map: clip columns %5d..%5d  world PSNR %5.1f dB  shift %+.2f %+.2f\n", bx, bx + 256,
           10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), u.x, u.y);
  }
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

struct EndRun {
  double stop = 0, finish = 0, psnr = 0, psnrNominal = 0;
  int32_t endStatus = -1;
  uint64_t digest = 0;  // of the panorama, its clip and the statuses
};

// One capture up to end; end's steps timed apart.
EndRun runEnd(int threads) {
  EndRun r;
  ClosureMap map;
  const bool mapping = getenv("KEL_BENCH_CLOSURE_MAP") != nullptr;
  // The render thread's context is headless.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  std::vector<uint8_t> buffer((size_t)kelvra_Vistacraft_getBufferSize() + 4096);
  kelvra_Vistacraft_InitParams p = {};
  p.input_format = "YUV420_SEMIPLANAR";
  p.output_format = "YUV420_SEMIPLANAR";
  p.preview_format = "RGBA8888";
  p.direction = 6;
  p.width = kW;
  p.height = kH;
  p.aovx = kAovx;
  p.aovy = 2 * std::atan(kH / 2.0 / focal()) * 180 / M_PI;
  p.goal_angle = 480;  // degrees of canvas: the sweep and a frame fit
  kelvra_Vistacraft_State* s = nullptr;
  if (kelvra_Vistacraft_initialize(&s, buffer.data(), (int32_t)buffer.size(), &p) != 0) return r;
  kelvra_Vistacraft_setCpuSettings(&s, threads, 0);
  kelvra_Vistacraft_start(&s);
  int32_t W = 0, H = 0;
  kelvra_Vistacraft_getRecommendedOutputSize(&s, &W, &H);
  std::vector<uint8_t> out((size_t)W * H * 3 / 2);
  kelvra_Vistacraft_Planes planes = {W, H, out.data(), out.data() + (size_t)W * H, nullptr};
  kelvra_Vistacraft_setOutputImage(&s, &planes);
  int64_t t = 0;
  for (double yaw = 0; yaw <= kSweep; yaw += kStep) {
    KelvraVistacraft3_GyroSample g = {t, kStep * M_PI / 180 * 30, 0, 0};
    kelvra_Vistacraft_setGyroscopeData(&s, &g, 1);
    t += 33333333;
    std::vector<uint8_t> f = frameAt(yaw);
    kelvra_Vistacraft_Planes fp = {kW, kH, f.data(), f.data() + (size_t)kW * kH, nullptr};
    int32_t guidance;
    kelvra_Vistacraft_attachImage(&s, &fp, &guidance);
    if (mapping) {
      double px = 0, py = 0;
      kel_vc_Core_getPosition(&s->core, &px, &py);
      map.x.push_back(px);
    }
  }
  // end, with its stop and its finishing apart.
  double x = 0;
  kel_com_Rect bounds;
  auto t0 = std::chrono::steady_clock::now();
  kel_vc_End_stopCore(s, &x, &bounds);
  r.stop = seconds(t0);
  if (mapping) {
    map.before.assign(out.begin(), out.begin() + (ptrdiff_t)W * H);
    map.pixelsPerDegree = s->canvasDegreesPerPixel > 0 ? 1 / s->canvasDegreesPerPixel : 0;
  }
  s->nrStrength = 10;
  s->unsharpStrength = 40;
  t0 = std::chrono::steady_clock::now();
  kel_vc_End_finish(s, 0, x, &bounds, &r.endStatus);
  r.finish = seconds(t0);
  const kel_com_Rect c = s->clipRect;
  kel_bench::Digest d;
  d.add(out.data(), out.size());
  d.add(c);
  d.add(x);
  d.add(r.endStatus);
  r.digest = d.h;
  if (c.x1 > c.x0 && c.y1 > c.y0) {
    const cv::Mat luma(H, W, CV_8U, out.data());
    const cv::Mat clip = luma(cv::Rect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0)).clone();
    r.psnrNominal = worldPsnr(clip, canvasScale());
    double fitted = 0;
    r.psnr = fittedPsnr(clip, canvasScale(), &fitted);
    if (mapping) printClosureMap(map, luma, s, fitted);
  }
  kelvra_Vistacraft_finalize(&s);
  return r;
}

// The Stitcher runs first, once on every core and once on 2 threads: each
// end row is compared with the Stitcher given as many threads (8 workers:
// every core of this machine).
double g_stitcherSeconds[2] = {0, 0};  // all cores, 2 threads

void BM_End360(benchmark::State& state) {
  EndRun r;
  for (auto _ : state) {
    r = runEnd(static_cast<int>(state.range(0)));
    state.SetIterationTime(r.stop + r.finish);
  }
  state.counters["stop_ms"] = r.stop * 1e3;
  state.counters["finish_ms"] = r.finish * 1e3;
  state.counters["psnr_dB"] = r.psnr;
  state.counters["psnr_nominal_scale_dB"] = r.psnrNominal;
  state.counters["end_status"] = r.endStatus;
  const double end = r.stop + r.finish;
  const double stitcher = g_stitcherSeconds[state.range(0) <= 2 ? 1 : 0];
  if (stitcher > 0 && end > 0) state.counters["stitcher_over_end"] = stitcher / end;
  char hex[32];
  snprintf(hex, sizeof hex, "digest %016llx", (unsigned long long)r.digest);
  state.SetLabel(hex);
}

void BM_Stitcher360(benchmark::State& state) {
  std::vector<cv::Mat> frames;
  for (double yaw = 0; yaw <= kSweep; yaw += kStep * 20) {
    std::vector<uint8_t> f = frameAt(yaw);
    cv::Mat nv12(kH * 3 / 2, kW, CV_8U, f.data()), bgr;
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    frames.push_back(bgr);
  }
  double psnr = 0;
  const int threads = static_cast<int>(state.range(0));
  const int before = cv::getNumThreads();
  if (threads > 0) cv::setNumThreads(threads);
  for (auto _ : state) {
    cv::Ptr<cv::Stitcher> st = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    cv::Mat pano;
    const auto t0 = std::chrono::steady_clock::now();
    const cv::Stitcher::Status status = st->stitch(frames, pano);
    const double t = seconds(t0);
    state.SetIterationTime(t);
    g_stitcherSeconds[threads > 0 ? 1 : 0] = t;
    cv::setNumThreads(before);
    if (status != cv::Stitcher::OK) {
      state.SkipWithError("the Stitcher failed");
      return;
    }
    cv::Mat grey;
    cv::cvtColor(pano, grey, cv::COLOR_BGR2GRAY);
    // Its spherical warper's scale is its own estimate near the focal
    // length, in pixels per radian.
    psnr = fittedPsnr(grey, focal() * M_PI / 180);
  }
  state.counters["psnr_dB"] = psnr;
}

}  // namespace

BENCHMARK(BM_Stitcher360)->Arg(0)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_End360)->Arg(8)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
