// The merger's kernels on a 12-megapixel NV12 frame (4000 x 3000): the 4:1
// box reduction on pools of 1 and 4 workers beside libyuv's box scaler on the
// three planes; warp-and-blend into a canvas with a near-identity homography,
// serial and on a 4-worker scheduler, beside OpenCV's warpPerspective and
// addWeighted on luma and chroma; both again single-threaded in turn with
// their peer (the "ratio" rows, which leave OpenCV on one thread); and the
// mapped five-tap detail filter on the luma plane, and every detail filter
// and the band measure single-threaded beside OpenCV's blurs in turn (the
// "ratio" rows); the noise reduction's
// impulse rows and the post-filter run with its impulse pre-pass alone, one
// thread (no peer computes these filters); the tone operations (one curve,
// three curves, the luma table) single-threaded beside OpenCV: NV12 to BGR,
// a table per channel and back to YUV for the curves, cv::LUT on luma for
// the table (and, for reference, beside the curves); the projective warp of luma and
// of NV12 beside OpenCV's warpPerspective, and the seven-tap row filter
// beside OpenCV's filter2D and sepFilter2D, single-threaded.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/peer_compare.h"
#include "common/base/mem.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/merger/box_reduce.h"
#include "engine/merger/denoise.h"
#include "engine/merger/detail.h"
#include "engine/merger/post_filter.h"
#include "engine/merger/tone_curve.h"
#include "engine/merger/warp.h"
#include "engine/merger/warp_blend.h"

namespace {

constexpr int kW = 4000, kH = 3000;

struct Frame {
  kel_com_Image img;
  Frame(int w, int h, kel_com_PixelFormat f, uint32_t seed) {
    kel_com_Image_init(&img, nullptr);
    kel_com_Image_create(&img, w, h, nullptr, f);
    const int planes = f == KEL_COM_PF_UINT8 ? 1 : 2;
    uint32_t s = seed;
    for (int p = 0; p < planes; ++p) {
      const int rows = p == 0 ? h : (h + 1) / 2;
      for (int y = 0; y < rows; ++y) {
        uint8_t* r = img.plane[p] + static_cast<intptr_t>(y) * img.stride[p];
        for (int x = 0; x < img.stride[p]; ++x) {
          s = s * 1664525u + 1013904223u;
          r[x] = static_cast<uint8_t>(((x + y) & 255) / 2 + (s >> 27));
        }
      }
    }
  }
  ~Frame() { kel_com_Image_destroy(&img); }
};

struct Workers {
  kel_com_MemCtx ctx;
  kel_com_ThreadPool pool;
  kel_com_TaskScheduler sched;
  explicit Workers(int n) {
    kel_com_MemCtx_init(&ctx, nullptr, 0);
    kel_com_ThreadPool_init(&pool, &ctx);
    pool.callerJoins = 0;
    kel_com_ThreadPool_start(&pool, n, n);
    kel_com_TaskScheduler_init(&sched, &ctx);
    sched.settings.threads = n;
    kel_com_TaskScheduler_start(&sched);
  }
  ~Workers() {
    kel_com_TaskScheduler_destroy(&sched);
    kel_com_ThreadPool_destroy(&pool);
    kel_com_MemCtx_destroy(&ctx);
  }
};

void BM_QuarterNv12(benchmark::State& state) {
  Workers w(static_cast<int>(state.range(0)));
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 1), dst(kW / 4, kH / 4, KEL_COM_PF_YUV420_SEMIPLANAR, 2);
  for (auto _ : state) benchmark::DoNotOptimize(kel_vc_MergeOps_quarterNv12(&w.pool, &dst.img, &src.img));
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3 / 2);
}
BENCHMARK(BM_QuarterNv12)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// libyuv's box scaler on the luma plane and the two chroma planes (split
// beforehand, outside the timing).
void BM_LibyuvBoxQuarterPlanes(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 1);
  std::vector<uint8_t> u(kW / 2 * kH / 2), v(u.size()), y(kW / 4 * kH / 4), du(kW / 8 * kH / 8), dv(du.size());
  libyuv::SplitUVPlane(src.img.plane[1], src.img.stride[1], u.data(), kW / 2, v.data(), kW / 2, kW / 2, kH / 2);
  for (auto _ : state) {
    libyuv::ScalePlane(src.img.plane[0], src.img.stride[0], kW, kH, y.data(), kW / 4, kW / 4, kH / 4,
                       libyuv::kFilterBox);
    libyuv::ScalePlane(u.data(), kW / 2, kW / 2, kH / 2, du.data(), kW / 8, kW / 8, kH / 8, libyuv::kFilterBox);
    libyuv::ScalePlane(v.data(), kW / 2, kW / 2, kH / 2, dv.data(), kW / 8, kW / 8, kH / 8, libyuv::kFilterBox);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3 / 2);
}
BENCHMARK(BM_LibyuvBoxQuarterPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

const kel_vc_Transform kNearIdentity = {{1.002, 0.003, -2.5, -0.003, 1.001, 1.75, 1e-7, 0, 1}, {0, 0, 0}};

void BM_BlendIntoCanvas(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Workers w(n > 0 ? n : 1);
  Frame canvas(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 3), frame(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 4);
  Frame map(kW / 4, kH / 4, KEL_COM_PF_UINT8, 5);
  for (int y = 0; y < kH / 4; ++y) memset(map.img.plane[0] + y * map.img.stride[0], 64, kW / 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(kel_vc_Warp_blendIntoCanvas(n > 0 ? &w.sched : nullptr, &w.ctx, &canvas.img, &frame.img,
                                                         &kNearIdentity, &map.img));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_BlendIntoCanvas)->ArgName("scheduler")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV's warpPerspective of luma and chroma pairs plus addWeighted with the
// canvas (one global share instead of a stretched map).
void BM_OpenCvWarpAndAddWeighted(benchmark::State& state) {
  Frame canvas(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 3), frame(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 4);
  cv::Mat fy(kH, kW, CV_8U, frame.img.plane[0], frame.img.stride[0]);
  cv::Mat fc(kH / 2, kW / 2, CV_8UC2, frame.img.plane[1], frame.img.stride[1]);
  cv::Mat cy(kH, kW, CV_8U, canvas.img.plane[0], canvas.img.stride[0]);
  cv::Mat cc(kH / 2, kW / 2, CV_8UC2, canvas.img.plane[1], canvas.img.stride[1]);
  cv::Mat M(3, 3, CV_64F, const_cast<double*>(kNearIdentity.m)), Mc;
  Mc = cv::Mat::diag(cv::Mat(cv::Vec3d(0.5, 0.5, 1))) * M * (cv::Mat_<double>(3, 3) << 2, 0, 0, 0, 2, 0.5, 0, 0, 1);
  cv::Mat wy, wc;
  for (auto _ : state) {
    cv::warpPerspective(fy, wy, M, fy.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::warpPerspective(fc, wc, Mc, fc.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                        cv::Scalar(128, 128));
    cv::addWeighted(cy, 0.5, wy, 0.5, 0, cy);
    cv::addWeighted(cc, 0.5, wc, 0.5, 0, cc);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_OpenCvWarpAndAddWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reduction beside libyuv in one process, one thread, with the ratio.
void BM_PeerQuarterNv12(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 1), dst(kW / 4, kH / 4, KEL_COM_PF_YUV420_SEMIPLANAR, 2);
  std::vector<uint8_t> u(kW / 2 * kH / 2), v(u.size()), y(kW / 4 * kH / 4), du(kW / 8 * kH / 8), dv(du.size());
  libyuv::SplitUVPlane(src.img.plane[1], src.img.stride[1], u.data(), kW / 2, v.data(), kW / 2, kW / 2, kH / 2);
  std::vector<uint8_t> ny(kW / 4 * kH / 4), nuv(kW / 4 * kH / 8);
  const auto nv12Scale = [&] {
    libyuv::NV12Scale(src.img.plane[0], src.img.stride[0], src.img.plane[1], src.img.stride[1], kW, kH, ny.data(),
                      kW / 4, nuv.data(), kW / 4, kW / 4, kH / 4, libyuv::kFilterBox);
  };
  kel_bench::compare(state, [&] { kel_vc_MergeOps_quarterNv12(nullptr, &dst.img, &src.img); },
                     {{"libyuv_us",
                       [&] {
                         libyuv::ScalePlane(src.img.plane[0], src.img.stride[0], kW, kH, y.data(), kW / 4, kW / 4,
                                            kH / 4, libyuv::kFilterBox);
                         libyuv::ScalePlane(u.data(), kW / 2, kW / 2, kH / 2, du.data(), kW / 8, kW / 8, kH / 8,
                                            libyuv::kFilterBox);
                         libyuv::ScalePlane(v.data(), kW / 2, kW / 2, kH / 2, dv.data(), kW / 8, kW / 8, kH / 8,
                                            libyuv::kFilterBox);
                       }},
                      {"libyuv_nv12_us", nv12Scale, true}});
  // libyuv's NV12 scaling reads the same interleaved planes but rounds its
  // box differently (nv12_same_bytes says so), so it is timed for reference.
  nv12Scale();
  bool same = true;
  for (int r = 0; r < kH / 4 && same; ++r)
    same = memcmp(ny.data() + r * (kW / 4), dst.img.plane[0] + r * dst.img.stride[0], kW / 4) == 0;
  for (int r = 0; r < kH / 8 && same; ++r)
    same = memcmp(nuv.data() + r * (kW / 4), dst.img.plane[1] + r * dst.img.stride[1], kW / 4) == 0;
  state.counters["nv12_same_bytes"] = same ? 1 : 0;
}
BENCHMARK(BM_PeerQuarterNv12)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Our serial blend beside the OpenCV version, in turn, with the ratio.
void BM_PeerBlendIntoCanvas(benchmark::State& state) {
  Workers w(1);
  Frame canvas(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 3), frame(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 4);
  Frame map(kW / 4, kH / 4, KEL_COM_PF_UINT8, 5);
  for (int y = 0; y < kH / 4; ++y) memset(map.img.plane[0] + y * map.img.stride[0], 64, kW / 4);
  cv::Mat fy(kH, kW, CV_8U, frame.img.plane[0], frame.img.stride[0]);
  cv::Mat fc(kH / 2, kW / 2, CV_8UC2, frame.img.plane[1], frame.img.stride[1]);
  cv::Mat cy(kH, kW, CV_8U, canvas.img.plane[0], canvas.img.stride[0]);
  cv::Mat cc(kH / 2, kW / 2, CV_8UC2, canvas.img.plane[1], canvas.img.stride[1]);
  cv::Mat M(3, 3, CV_64F, const_cast<double*>(kNearIdentity.m)), Mc, wy, wc;
  Mc = cv::Mat::diag(cv::Mat(cv::Vec3d(0.5, 0.5, 1))) * M * (cv::Mat_<double>(3, 3) << 2, 0, 0, 0, 2, 0.5, 0, 0, 1);
  kel_bench::compare(
      state,
      [&] { kel_vc_Warp_blendIntoCanvas(nullptr, &w.ctx, &canvas.img, &frame.img, &kNearIdentity, &map.img); },
      nullptr,
      [&] {
        cv::warpPerspective(fy, wy, M, fy.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        cv::warpPerspective(fc, wc, Mc, fc.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                            cv::Scalar(128, 128));
        cv::addWeighted(cy, 0.5, wy, 0.5, 0, cy);
        cv::addWeighted(cc, 0.5, wc, 0.5, 0, cc);
      });
}
BENCHMARK(BM_PeerBlendIntoCanvas)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The projective warp alone, serial, beside OpenCV's bilinear
// warpPerspective of the same planes (chroma as pairs with the chroma
// homography), in turn. Arg 0: the near-identity homography (rows fall by
// about 0.003 pixel a pixel: single pixels); 1: a translation (level rows:
// 8-pixel groups).
const kel_vc_Transform kShift = {{1, 0, -2.5, 0, 1, 1.75, 0, 0, 1}, {0, 0, 0}};

void peerWarp(benchmark::State& state, kel_com_PixelFormat f) {
  const kel_vc_Transform& T = state.range(0) == 0 ? kNearIdentity : kShift;
  Frame src(kW, kH, f, 15), dst(kW, kH, f, 16);
  cv::Mat sy(kH, kW, CV_8U, src.img.plane[0], src.img.stride[0]), dy;
  cv::Mat M(3, 3, CV_64F, const_cast<double*>(T.m)), Mc, sc, dc;
  if (f != KEL_COM_PF_UINT8) {
    sc = cv::Mat(kH / 2, kW / 2, CV_8UC2, src.img.plane[1], src.img.stride[1]);
    Mc = cv::Mat::diag(cv::Mat(cv::Vec3d(0.5, 0.5, 1))) * M * (cv::Mat_<double>(3, 3) << 2, 0, 0, 0, 2, 0.5, 0, 0, 1);
  }
  kel_bench::compare(
      state, [&] { kel_vc_Warp_projectiveScheduled(nullptr, nullptr, &dst.img, &src.img, &T); }, nullptr,
      [&] {
        cv::warpPerspective(sy, dy, M, sy.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        if (!sc.empty())
          cv::warpPerspective(sc, dc, Mc, sc.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                              cv::Scalar(128, 128));
      });
}
void BM_PeerWarpLuma(benchmark::State& state) { peerWarp(state, KEL_COM_PF_UINT8); }
void BM_PeerWarpNv12(benchmark::State& state) { peerWarp(state, KEL_COM_PF_YUV420_SEMIPLANAR); }
BENCHMARK(BM_PeerWarpLuma)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PeerWarpNv12)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The seven-tap row filter over every row of the luma plane into Q5
// samples, beside OpenCV's 1 x 7 filter2D and sepFilter2D into 16-bit
// samples (taps scaled to the same Q5 results).
void BM_PeerRowFilter7(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_UINT8, 17);
  std::vector<int16_t> out(static_cast<size_t>(kW) * kH);
  static const int16_t taps[7] = {300, 2400, 7500, 12304, 7500, 2400, 300};
  cv::Mat s(kH, kW, CV_8U, src.img.plane[0], src.img.stride[0]), d;
  cv::Mat k(1, 7, CV_32F), one = cv::Mat::ones(1, 1, CV_32F);
  for (int i = 0; i < 7; ++i) k.at<float>(i) = taps[i] / 1024.0f;
  kel_bench::compare(state,
                     [&] {
                       for (int y = 0; y < kH; ++y)
                         kel_vc_Rows_filter7(out.data() + static_cast<size_t>(y) * kW,
                                             src.img.plane[0] + static_cast<intptr_t>(y) * src.img.stride[0], kW,
                                             taps + 3);
                     },
                     {{"filter2d_us", [&] { cv::filter2D(s, d, CV_16S, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); }},
                      {"sepfilter_us",
                       [&] { cv::sepFilter2D(s, d, CV_16S, k, one, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); }}});
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_PeerRowFilter7)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_EnhanceMapped5Luma(benchmark::State& state) {
  Workers w(static_cast<int>(state.range(0)));
  Frame src(kW, kH, KEL_COM_PF_UINT8, 6), dst(kW, kH, KEL_COM_PF_UINT8, 7), gain(kW, kH, KEL_COM_PF_UINT8, 8);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kel_vc_Detail_enhanceMapped5(&w.pool, &w.ctx, &dst.img, &src.img, &gain.img, 0.2, 0.6, 900, 0.0));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_EnhanceMapped5Luma)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detail filters and the band measure on the luma plane, one thread,
// beside OpenCV computing a close difference of Gaussians in turn: both blurs
// (5 or 7 taps) and their weighted sum (the enhancers) or the L1 norm of
// their difference (the measure). Argument: 0 enhance7, 1 mapped5, 2
// enhance5, 3 band measure.
void BM_PeerDetail(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  Frame src(kW, kH, KEL_COM_PF_UINT8, 6), dst(kW, kH, KEL_COM_PF_UINT8, 7), gain(kW, kH, KEL_COM_PF_UINT8, 8);
  const double sigmaA = op == 3 ? 0.99 : 0.6, sigmaB = op == 3 ? 0.7 : 1.1;
  const int taps = op == 0 || op == 3 ? 7 : 5;
  cv::Mat s(kH, kW, CV_8U, src.img.plane[0], src.img.stride[0]), a, b, out;
  double l1 = 0;
  int32_t sum = 0;
  kel_com_Status st = KEL_COM_OK;
  kel_bench::compare(
      state,
      [&] {
        switch (op) {
          case 0: st = kel_vc_Detail_enhance7(nullptr, nullptr, &dst.img, &src.img, sigmaA, sigmaB, 300); break;
          case 1:
            st = kel_vc_Detail_enhanceMapped5(nullptr, nullptr, &dst.img, &src.img, &gain.img, sigmaA, sigmaB, 900,
                                              0.5);
            break;
          case 2: st = kel_vc_Detail_enhance5(nullptr, nullptr, &dst.img, &src.img, sigmaA, sigmaB, 500, 0.5); break;
          default: st = kel_vc_Detail_bandEnergy(nullptr, nullptr, &sum, &src.img, sigmaA, sigmaB); break;
        }
      },
      {{"opencv_us", [&] {
          cv::GaussianBlur(s, a, cv::Size(taps, taps), sigmaA, sigmaA, cv::BORDER_REPLICATE);
          cv::GaussianBlur(s, b, cv::Size(taps, taps), sigmaB, sigmaB, cv::BORDER_REPLICATE);
          if (op == 3)
            l1 = cv::norm(a, b, cv::NORM_L1);
          else
            cv::addWeighted(b, 2.0, a, -1.0, 0, out);
        }}});
  benchmark::DoNotOptimize(l1);
  // enhance7 reports nothing; the others must succeed.
  state.counters["status_ok"] = st == KEL_COM_OK ? 1 : 0;
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_PeerDetail)->ArgName("op")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_ImpulseRows(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_UINT8, 9), dst(kW, kH, KEL_COM_PF_UINT8, 10), map(kW, kH, KEL_COM_PF_UINT8, 11);
  for (auto _ : state)
    benchmark::DoNotOptimize(kel_vc_MergeDenoise_impulseRows(nullptr, &dst.img, &src.img, &map.img, 4.0));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_ImpulseRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Chroma is copied once per run as well (a sixth of the bytes).
void BM_PostFilterImpulse(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 12), dst(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 13),
      map((kW >> 3) + 1, (kH >> 3) + 1, KEL_COM_PF_UINT8, 14);
  kel_vc_PostFilter f;
  kel_vc_PostFilter_init(&f, nullptr);
  kel_vc_PostFilterParams p = {};
  p.impulseGain = 20, p.chromaGain = 1024;
  for (auto _ : state) benchmark::DoNotOptimize(kel_vc_PostFilter_run(&f, &dst.img, &src.img, &map.img, &p));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_PostFilterImpulse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The curves beside OpenCV's nearest chain: NV12 to BGR, cv::LUT on the three
// channels and BGR to YUV (4:4:4, so more chroma than ours); cv::LUT on the
// luma plane alone is timed for reference.
template <class Ours>
void peerTone(benchmark::State& state, Ours&& ours) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 15), dst(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 16);
  cv::Mat sy(kH, kW, CV_8U, src.img.plane[0], src.img.stride[0]);
  cv::Mat suv(kH / 2, kW / 2, CV_8UC2, src.img.plane[1], src.img.stride[1]);
  cv::Mat dy(kH, kW, CV_8U, dst.img.plane[0], dst.img.stride[0]);
  cv::Mat lut(1, 256, CV_8U), bgr, yuv;
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = static_cast<uint8_t>(255 - i);
  kel_bench::compare(state, [&] { ours(&dst.img, &src.img); },
                     {{"opencv_us",
                       [&] {
                         cv::cvtColorTwoPlane(sy, suv, bgr, cv::COLOR_YUV2BGR_NV12);
                         cv::LUT(bgr, lut, bgr);
                         cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
                       }},
                      {"opencv_lut_us", [&] { cv::LUT(sy, lut, dy); }, true}});
}

void BM_PeerToneCurveNv12(benchmark::State& state) {
  const kel_vc_ToneCurveParams p = {1.2, 0.7, 5.0};
  peerTone(state, [&](kel_com_Image* d, const kel_com_Image* s) { kel_vc_MergeOps_applyToneCurve(nullptr, d, s, &p); });
}
BENCHMARK(BM_PeerToneCurveNv12)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_PeerRgbCurvesNv12(benchmark::State& state) {
  const kel_vc_RgbCurveParams r = {1.2, 0.7, 0.0, 0.02}, g = {0.9, 1.1, 0.01, 0.0}, b = {1.1, 0.5, 0.0, -0.05};
  peerTone(state,
           [&](kel_com_Image* d, const kel_com_Image* s) { kel_vc_MergeOps_applyRgbCurves(nullptr, d, s, &r, &g, &b); });
}
BENCHMARK(BM_PeerRgbCurvesNv12)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The luma table beside cv::LUT on the same plane.
void BM_PeerLumaLut(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_UINT8, 17), dst(kW, kH, KEL_COM_PF_UINT8, 18);
  cv::Mat sy(kH, kW, CV_8U, src.img.plane[0], src.img.stride[0]);
  cv::Mat dy(kH, kW, CV_8U, dst.img.plane[0], dst.img.stride[0]);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  cv::Mat lut(1, 256, CV_8U, table);
  kel_bench::compare(state, [&] { kel_vc_MergeOps_applyLumaLut(nullptr, &dst.img, &src.img, table); },
                     {{"opencv_us", [&] { cv::LUT(sy, lut, dy); }}});
}
BENCHMARK(BM_PeerLumaLut)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
