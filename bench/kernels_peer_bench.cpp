// The hot image kernels of an attached frame beside libyuv and OpenCV, all
// single-threaded on the same 1920x1080 input. Each benchmark runs ours and
// the peers in turn within one iteration (alternating, so a change of load
// hits all of them) and reports the medians and "ratio": our median over the
// faster peer's. The reported time is ours.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "bench/peer_compare.h"
#include "bench/peer_frame.h"
#include "common/base/mem.h"
#include "common/filter/box_mean.h"
#include "common/filter/resample.h"
#include "common/filter/gauss7.h"
#include "common/filter/max3x3.h"
#include "common/filter/median3x3.h"
#include "common/image/colour_distance_rows.h"
#include "common/image/convert.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "engine/render/gaussian.h"
#include "engine/render/image_ops_parallel.h"
#include "engine/render/projective_warp.h"
#include "engine/registration/grey_image.h"
#include "hwy/targets.h"
#include "common/base/thread_pool.h"

namespace {

using kel_bench::Ctx;

constexpr int kW = 1920, kH = 1080;

using Frame = kel_bench::PeerFrame;

struct Ops {
  kel_com_ImageOps ops;
  Ops() { kel_com_ImageOps_init(&ops, Ctx()); }  // no pool: on the caller's thread
};

using kel_bench::compare;
using kel_bench::median;
using kel_bench::seconds;

// Bilinear resize of the luma plane, the common operation: exact halving,
// the 8:1 reduction of the engine's work image and a ratio of 1.5 (the
// general path).
void resizeBilinear(benchmark::State& state, int dw, int dh) {
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(dw, dh, KEL_COM_PF_UINT8, false);
  Ops o;
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_com_ImageOps_resize(&o.ops, &dst.img, &src.img); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, dst.p(), dst.s(), dw, dh, libyuv::kFilterBilinear); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_LINEAR); });
}
void BM_ResizeBilinearHalf(benchmark::State& state) { resizeBilinear(state, kW / 2, kH / 2); }
KEL_PEER_BENCH(BM_ResizeBilinearHalf);
void BM_ResizeBilinear240x135(benchmark::State& state) { resizeBilinear(state, 240, 135); }
KEL_PEER_BENCH(BM_ResizeBilinear240x135);
void BM_ResizeBilinear1280x720(benchmark::State& state) { resizeBilinear(state, 1280, 720); }
KEL_PEER_BENCH(BM_ResizeBilinear1280x720);

// The attached frame itself: NV12 luma and interleaved chroma, 8:1.
void BM_ResizeNv12To240x135(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), dst(240, 135, KEL_COM_PF_YUV420_SEMIPLANAR, false);
  Ops o;
  cv::Mat sy = src.mat(), dy = dst.mat();
  cv::Mat suv(kH / 2, kW / 2, CV_8UC2, src.p(1), src.s(1)), duv((135 + 1) / 2, 120, CV_8UC2, dst.p(1), dst.s(1));
  compare(
      state, [&] { kel_com_ImageOps_resize(&o.ops, &dst.img, &src.img); },
      [&] {
        libyuv::NV12Scale(src.p(0), src.s(0), src.p(1), src.s(1), kW, kH, dst.p(0), dst.s(0), dst.p(1), dst.s(1), 240,
                          135, libyuv::kFilterBilinear);
      },
      [&] {
        cv::resize(sy, dy, dy.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(suv, duv, duv.size(), 0, 0, cv::INTER_LINEAR);
      });
}
KEL_PEER_BENCH(BM_ResizeNv12To240x135);

// The engine's one-pass bilinear form of the same 8:1 reduction.
void BM_EngineResizeOnePass240x135(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(240, 135, KEL_COM_PF_UINT8, false);
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_vc_ImageOps_resizeUint8OnePass(nullptr, &dst.img, &src.img); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, dst.p(), dst.s(), 240, 135, libyuv::kFilterBilinear); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_LINEAR); });
}
KEL_PEER_BENCH(BM_EngineResizeOnePass240x135);

// The one-pass resize at a general ratio (3:2 both ways), whose columns run
// in vector lanes, beside the same operation with the dispatch held to the
// single-lane target ("scalar_us", for reference: its bytes are checked to
// be ours) and the peers' bilinear resizes of the same bytes.
void BM_EngineResizeOnePass1280x720(benchmark::State& state) {
  constexpr int dw = 1280, dh = 720;
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(dw, dh, KEL_COM_PF_UINT8, false), scalar(dw, dh, KEL_COM_PF_UINT8, false);
  cv::Mat cs = src.mat(), cd(dh, dw, CV_8UC1);
  auto ours = [&] { kel_vc_ImageOps_resizeUint8OnePass(nullptr, &dst.img, &src.img); };
  auto plain = [&] {
    hwy::SetSupportedTargetsForTest(HWY_SCALAR);
    kel_vc_ImageOps_resizeUint8OnePass(nullptr, &scalar.img, &src.img);
    hwy::SetSupportedTargetsForTest(0);
  };
  ours(), plain();
  for (int y = 0; y < dh; ++y)
    if (memcmp(dst.p() + static_cast<ptrdiff_t>(y) * dst.s(), scalar.p() + static_cast<ptrdiff_t>(y) * scalar.s(), dw) != 0) {
      state.SkipWithError("the vector and the scalar rows differ");
      return;
    }
  std::vector<uint8_t> yuv(static_cast<size_t>(dw) * dh);
  kel_bench::compare(
      state, ours,
      {{"libyuv_us",
        [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, yuv.data(), dw, dw, dh, libyuv::kFilterBilinear); }},
       {"opencv_us", [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_LINEAR); }},
       {"scalar_us", plain, true}});
}
KEL_PEER_BENCH(BM_EngineResizeOnePass1280x720);

// NV21 to RGB888.
void BM_Nv21ToRgb888(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YVU420_SEMIPLANAR), dst(kW, kH, KEL_COM_PF_RGB888, false);
  Ops o;
  cv::Mat nv21(kH * 3 / 2, kW, CV_8UC1, src.p(), src.s()), rgb = dst.mat(CV_8UC3);
  compare(
      state, [&] { kel_com_ImageOps_convert(&o.ops, &dst.img, &src.img); },
      [&] { libyuv::NV21ToRAW(src.p(0), src.s(0), src.p(1), src.s(1), dst.p(), dst.s(), kW, kH); },
      [&] { cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21); });
}
KEL_PEER_BENCH(BM_Nv21ToRgb888);

// A same-size filter of an 8-bit plane, ours on the caller's thread beside
// OpenCV's.
void planeFilter(benchmark::State& state, void (*ours)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*),
                 void (*peer)(const cv::Mat&, cv::Mat&)) {
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(kW, kH, KEL_COM_PF_UINT8, false);
  Ops o;
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(state, [&] { ours(&o.ops, &dst.img, &src.img); }, nullptr, [&] { peer(cs, cd); });
}

// Seven-tap Gaussians (the common one and the engine's), the 5x5 box mean,
// the 3x3 maximum and median.
constexpr double kSigma = 1.2;
void gaussPeer(const cv::Mat& s, cv::Mat& d) {
  cv::GaussianBlur(s, d, cv::Size(7, 7), kSigma, kSigma, cv::BORDER_REPLICATE);
}

void BM_Gaussian7Uint8(benchmark::State& state) {
  planeFilter(
      state, [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { kel_com_ImageOps_gaussian7Uint8(o, d, s, kSigma); },
      gaussPeer);
}
KEL_PEER_BENCH(BM_Gaussian7Uint8);

void BM_EngineGaussBlur7(benchmark::State& state) {
  planeFilter(
      state, [](kel_com_ImageOps*, kel_com_Image* d, kel_com_Image* s) { kel_vc_ImageOps_gaussBlur7(nullptr, Ctx(), d, s, kSigma); },
      gaussPeer);
}
KEL_PEER_BENCH(BM_EngineGaussBlur7);

void BM_BoxMean5(benchmark::State& state) {
  planeFilter(
      state, [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { kel_com_ImageOps_boxMean(o, d, s, 5); },
      [](const cv::Mat& s, cv::Mat& d) { cv::blur(s, d, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE); });
}
KEL_PEER_BENCH(BM_BoxMean5);

void BM_Max3x3(benchmark::State& state) {
  planeFilter(
      state, [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { kel_com_ImageOps_max3x3(o, d, s); },
      [](const cv::Mat& s, cv::Mat& d) { cv::dilate(s, d, cv::Mat()); });
}
KEL_PEER_BENCH(BM_Max3x3);

void BM_Median3x3(benchmark::State& state) {
  planeFilter(
      state, [](kel_com_ImageOps* o, kel_com_Image* d, kel_com_Image* s) { kel_com_ImageOps_median3x3(o, d, s); },
      [](const cv::Mat& s, cv::Mat& d) { cv::medianBlur(s, d, 3); });
}
KEL_PEER_BENCH(BM_Median3x3);

// The engine's 2x reduction (rounded 2x2 means) of a luma plane.
void BM_EngineReduce2(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(kW / 2, kH / 2, KEL_COM_PF_UINT8, false);
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_vc_ImageOps_reduce2(nullptr, &dst.img, &src.img); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, dst.p(), dst.s(), kW / 2, kH / 2, libyuv::kFilterBox); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_AREA); });
}
KEL_PEER_BENCH(BM_EngineReduce2);

// Luma of an NV21 frame at step 2 (the diagonal mean of each 2x2 block),
// beside the peers' 2:1 reductions that read both rows of each block as it
// does (libyuv's box, OpenCV's area) and, as "point_us", libyuv's point
// sampling, which reads only one row of two.
void BM_LumaStep2(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YVU420_SEMIPLANAR), dst(kW / 2, kH / 2, KEL_COM_PF_UINT8, false);
  kel_com_Image out;
  kel_com_Image_init(&out, Ctx());
  const kel_com_Rect rect{0, 0, kW, kH};
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_com_Image_extractLuma(&out, &src.img, &rect, 2); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, dst.p(), dst.s(), kW / 2, kH / 2, libyuv::kFilterBox); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_AREA); });
  std::vector<double> point;
  for (int i = 0; i < 200; ++i)
    point.push_back(seconds(
        [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, dst.p(), dst.s(), kW / 2, kH / 2, libyuv::kFilterNone); }));
  state.counters["point_us"] = median(point) * 1e6;
  kel_com_Image_destroy(&out);
}
KEL_PEER_BENCH(BM_LumaStep2);

// Projective warp of a luma plane with bilinear sampling.
void BM_ProjectiveWarp(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(kW, kH, KEL_COM_PF_UINT8, false);
  const kel_vc_Mat3 t = {{0.98, 0.03, 12.0, -0.02, 1.01, 6.0, 0.00002, -0.00001, 1.0}};
  const cv::Matx33d m(t.m[0], t.m[1], t.m[2], t.m[3], t.m[4], t.m[5], t.m[6], t.m[7], t.m[8]);
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_vc_ImageOps_warpHomography(nullptr, Ctx(), &dst.img, &src.img, &t); }, nullptr,
      [&] {
        cv::warpPerspective(cs, cd, m, cd.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
      });
}
KEL_PEER_BENCH(BM_ProjectiveWarp);

// The projective warp of an NV12 frame whose rows fall gently, so that its
// spans take rounded runs of 8 luma samples and 4 chroma pairs, beside
// OpenCV's bilinear warpPerspective of luma and of the chroma pairs (through
// the transform of the chroma grid).
void BM_ProjectiveWarpNv12Runs(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), dst(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, false);
  const kel_vc_Mat3 t = {{0.97, -0.01, 14.0, 0.004, 0.98, 6.0, 0.000004, 0.000002, 1.0}};
  const cv::Matx33d m(t.m[0], t.m[1], t.m[2], t.m[3], t.m[4], t.m[5], t.m[6], t.m[7], t.m[8]);
  const cv::Matx33d mc = cv::Matx33d(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1) * m * cv::Matx33d(2, 0, 0, 0, 2, 0.5, 0, 0, 1);
  cv::Mat sy = src.mat(), dy = dst.mat();
  cv::Mat suv(kH / 2, kW / 2, CV_8UC2, src.p(1), src.s(1)), duv(kH / 2, kW / 2, CV_8UC2, dst.p(1), dst.s(1));
  compare(
      state, [&] { kel_vc_ImageOps_warpHomography(nullptr, Ctx(), &dst.img, &src.img, &t); }, nullptr,
      [&] {
        cv::warpPerspective(sy, dy, m, dy.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
        cv::warpPerspective(suv, duv, mc, duv.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                            cv::Scalar(128, 128));
      });
}
KEL_PEER_BENCH(BM_ProjectiveWarpNv12Runs);

// The filter library's box reduction by 4 of a 4000x3000 plane and its
// bilinear 2x and 4x enlargements to 4000x3000 (serial: no scheduler),
// beside libyuv's box and bilinear scalers, which compute the same values,
// and OpenCV's area and linear resizes.
void BM_Quarter4000x3000(benchmark::State& state) {
  Frame src(4000, 3000, KEL_COM_PF_UINT8), dst(1000, 750, KEL_COM_PF_UINT8, false);
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_com_Resample_quarter(nullptr, &dst.img, &src.img); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), 4000, 3000, dst.p(), dst.s(), 1000, 750, libyuv::kFilterBox); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_AREA); });
}
KEL_PEER_BENCH(BM_Quarter4000x3000);

void expandTo4000x3000(benchmark::State& state, int f) {
  const int w = 4000 / f, h = 3000 / f;
  Frame src(w, h, KEL_COM_PF_UINT8), dst(4000, 3000, KEL_COM_PF_UINT8, false);
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_com_Resample_expand(Ctx(), nullptr, nullptr, &dst.img, &src.img); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), w, h, dst.p(), dst.s(), 4000, 3000, libyuv::kFilterBilinear); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_LINEAR); });
}
void BM_Expand2xTo4000x3000(benchmark::State& state) { expandTo4000x3000(state, 2); }
KEL_PEER_BENCH(BM_Expand2xTo4000x3000);
void BM_Expand4xTo4000x3000(benchmark::State& state) { expandTo4000x3000(state, 4); }
KEL_PEER_BENCH(BM_Expand4xTo4000x3000);

// The library's box means of the larger windows.
void boxMeanOf(benchmark::State& state, int window) {
  Frame src(kW, kH, KEL_COM_PF_UINT8), dst(kW, kH, KEL_COM_PF_UINT8, false);
  Ops o;
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_com_ImageOps_boxMean(&o.ops, &dst.img, &src.img, window); }, nullptr,
      [&] { cv::blur(cs, cd, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REPLICATE); });
}
void BM_BoxMean15(benchmark::State& state) { boxMeanOf(state, 15); }
KEL_PEER_BENCH(BM_BoxMean15);
void BM_BoxMean41(benchmark::State& state) { boxMeanOf(state, 41); }
KEL_PEER_BENCH(BM_BoxMean41);

// Level 0 of the registration's pyramid at steps 3 and 4 (the mean of each
// block's four corners) from an NV21 frame, on the caller's thread (a pool
// that is not started runs every band there), beside the peers' 3:1 and 4:1
// reductions, which read the whole block.
void greyLumaStep(benchmark::State& state, int f) {
  Frame src(kW, kH, KEL_COM_PF_YVU420_SEMIPLANAR), dst(kW / f, kH / f, KEL_COM_PF_UINT8, false);
  kel_com_ThreadPool pool;
  kel_com_ThreadPool_init(&pool, Ctx());
  const kel_com_Rect rect{0, 0, kW / f * f, kH / f * f};
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_vc_GreyImage_extractLuma(&dst.img, &src.img, &rect, f << 15, &pool); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), kW, kH, dst.p(), dst.s(), kW / f, kH / f, libyuv::kFilterBox); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_AREA); });
  kel_com_ThreadPool_destroy(&pool);
}
void BM_GreyLumaStep3(benchmark::State& state) { greyLumaStep(state, 3); }
KEL_PEER_BENCH(BM_GreyLumaStep3);
void BM_GreyLumaStep4(benchmark::State& state) { greyLumaStep(state, 4); }
KEL_PEER_BENCH(BM_GreyLumaStep4);

// The engine's bilinear resizes (serial: no scheduler): the Gaussian's
// halving and restoring of a luma plane (exact factors: one pass) and of a
// chroma plane (two passes).
void engineResize8(benchmark::State& state, int sw, int sh, int dw, int dh) {
  Frame src(sw, sh, KEL_COM_PF_UINT8), dst(dw, dh, KEL_COM_PF_UINT8, false);
  cv::Mat cs = src.mat(), cd = dst.mat();
  compare(
      state, [&] { kel_vc_ImageOps_resizeUint8(nullptr, Ctx(), &dst.img, &src.img); },
      [&] { libyuv::ScalePlane(src.p(), src.s(), sw, sh, dst.p(), dst.s(), dw, dh, libyuv::kFilterBilinear); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_LINEAR); });
}
void BM_EngineResizeUint8Half(benchmark::State& state) { engineResize8(state, kW, kH, kW / 2, kH / 2); }
KEL_PEER_BENCH(BM_EngineResizeUint8Half);
void BM_EngineResizeUint8Double(benchmark::State& state) { engineResize8(state, kW / 2, kH / 2, kW, kH); }
KEL_PEER_BENCH(BM_EngineResizeUint8Double);

void BM_EngineResizeUint88Double(benchmark::State& state) {
  const int sw = kW / 4, sh = kH / 4, dw = kW / 2, dh = kH / 2;
  Frame src(sw, sh, KEL_COM_PF_UINT88), dst(dw, dh, KEL_COM_PF_UINT88, false);
  cv::Mat cs = src.mat(CV_8UC2), cd = dst.mat(CV_8UC2);
  compare(
      state, [&] { kel_vc_ImageOps_resizeUint88(nullptr, Ctx(), &dst.img, &src.img); },
      [&] { libyuv::UVScale(src.p(), src.s(), sw, sh, dst.p(), dst.s(), dw, dh, libyuv::kFilterBilinear); },
      [&] { cv::resize(cs, cd, cd.size(), 0, 0, cv::INTER_LINEAR); });
}
KEL_PEER_BENCH(BM_EngineResizeUint88Double);

// The render thread's lifting of zeros, in place, beside OpenCV's maximum
// with a scalar.
void BM_EngineCopyLiftZero(benchmark::State& state) {
  Frame img(kW, kH, KEL_COM_PF_UINT8);
  cv::Mat m = img.mat();
  compare(state, [&] { kel_vc_ImageOps_copyLiftZero(nullptr, &img.img, &img.img); }, nullptr,
          [&] { cv::max(m, cv::Scalar(1), m); });
}
KEL_PEER_BENCH(BM_EngineCopyLiftZero);

// The colour-difference map of two NV12 frames beside OpenCV's absolute
// differences of their luma and chroma planes (less work: no colour terms).
void BM_EngineColourDifference(benchmark::State& state) {
  Frame a(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), b(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR);
  Frame dst(kW, kH, KEL_COM_PF_UINT8, false), dc(kW, kH / 2, KEL_COM_PF_UINT8, false);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.p()[static_cast<size_t>(y) * b.s() + x] ^= static_cast<uint8_t>((x * 7 + y) & 31);
  cv::Mat ya = a.mat(), yb = b.mat(), yd = dst.mat();
  cv::Mat ca(kH / 2, kW, CV_8UC1, a.p(1), a.s(1)), cb(kH / 2, kW, CV_8UC1, b.p(1), b.s(1)), cd = dc.mat();
  compare(
      state, [&] { kel_vc_ImageOps_colourDifference(nullptr, &dst.img, &a.img, &b.img, nullptr); }, nullptr,
      [&] {
        cv::absdiff(ya, yb, yd);
        cv::absdiff(ca, cb, cd);
      });
}
KEL_PEER_BENCH(BM_EngineColourDifference);

// The colour-distance rows that the common library's absolute difference of
// two 4:2:0 images and the engine's colour-difference map share, over every
// row pair of two NV12 frames on one thread: beside their C row
// ("scalar_us", for reference), OpenCV computing a comparable map (both
// frames to RGB, their absolute difference, its largest channel) and, for
// reference, OpenCV's byte differences of the planes alone.
void BM_ColourDistanceRows(benchmark::State& state) {
  Frame a(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), b(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR);
  Frame dst(kW, kH, KEL_COM_PF_UINT8, false), dc(kW, kH / 2, KEL_COM_PF_UINT8, false);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) b.p()[static_cast<size_t>(y) * b.s() + x] ^= static_cast<uint8_t>((x * 7 + y) & 31);
  auto rows = [&](bool vec) {
    for (int y = 0; y < kH; y += 2) {
      uint8_t* d0 = dst.p() + static_cast<size_t>(y) * dst.s();
      const uint8_t* ya = a.p() + static_cast<size_t>(y) * a.s();
      const uint8_t* yb = b.p() + static_cast<size_t>(y) * b.s();
      const uint8_t* ca = a.p(1) + static_cast<size_t>(y / 2) * a.s(1);
      const uint8_t* cb = b.p(1) + static_cast<size_t>(y / 2) * b.s(1);
      if (vec)
        kel_com_image::colourDistanceRows(d0, d0 + dst.s(), ya, yb, ya + a.s(), yb + b.s(), ca, cb, 0, kW);
      else
        kel_com_image::colourDistanceRows_C(d0, d0 + dst.s(), ya, yb, ya + a.s(), yb + b.s(), ca, cb, 0, kW, 0);
    }
  };
  cv::Mat ya = a.mat(), yb = b.mat(), yd = dst.mat(), cd = dc.mat();
  cv::Mat ca(kH / 2, kW, CV_8UC1, a.p(1), a.s(1)), cb(kH / 2, kW, CV_8UC1, b.p(1), b.s(1));
  cv::Mat uva(kH / 2, kW / 2, CV_8UC2, a.p(1), a.s(1)), uvb(kH / 2, kW / 2, CV_8UC2, b.p(1), b.s(1));
  cv::Mat ra(kH, kW, CV_8UC3), rb(kH, kW, CV_8UC3), d3(kH, kW, CV_8UC3), m(kH, kW, CV_8UC1);
  cv::Mat ch[3] = {cv::Mat(kH, kW, CV_8UC1), cv::Mat(kH, kW, CV_8UC1), cv::Mat(kH, kW, CV_8UC1)};
  std::vector<kel_bench::Peer> peers = {
      {"scalar_us", [&] { rows(false); }, true},
      {"opencv_us",
       [&] {
         cv::cvtColorTwoPlane(ya, uva, ra, cv::COLOR_YUV2RGB_NV12);
         cv::cvtColorTwoPlane(yb, uvb, rb, cv::COLOR_YUV2RGB_NV12);
         cv::absdiff(ra, rb, d3);
         cv::split(d3, ch);
         cv::max(ch[0], ch[1], m);
         cv::max(m, ch[2], yd);
       }},
      {"opencv_absdiff_us",
       [&] {
         cv::absdiff(ya, yb, yd);
         cv::absdiff(ca, cb, cd);
       },
       true},
  };
  compare(state, [&] { rows(true); }, peers);
}
KEL_PEER_BENCH(BM_ColourDistanceRows);

}  // namespace
