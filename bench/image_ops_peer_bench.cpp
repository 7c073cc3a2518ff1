// The engine's chroma merge, fills and line sharpening, single-threaded (no
// scheduler), each beside its scalar form and, where one computes the same
// bytes, a peer: the merge of a 1920x1080 frame's planar chroma (960x540)
// beside libyuv's MergeUVPlane; the byte-pair fill of that chroma plane
// beside OpenCV's setTo; the 32-bit fill of a 1920x1080 INT32 plane beside
// libyuv's ARGBRect and OpenCV's setTo; the line sharpening of a 1920x1080
// plane along a short line (8 offsets) and the longest (62), beside the same
// operation with its vector body switched off (no peer computes it). Each
// peer's bytes are checked against ours before timing. "ratio" is ours over
// the fastest peer that computes the same; "scalar_ratio" ours over the
// scalar form.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include <libyuv/planar_functions.h>
#include <opencv2/core.hpp>

#include "bench/peer_compare.h"
#include "bench/peer_frame.h"
#include "common/image/kernels_fill.h"
#include "common/image/yuv_rgb_rows.h"
#include "engine/render/image_ops_parallel.h"
#include "hwy/targets.h"

namespace {

using kel_bench::PeerFrame;

constexpr int kW = 1920, kH = 1080;

bool samePlane(const kel_com_Image& a, const uint8_t* b, int strideB, int rowBytes) {
  for (int y = 0; y < a.height; ++y)
    if (memcmp(a.plane[0] + static_cast<ptrdiff_t>(y) * a.stride[0], b + static_cast<ptrdiff_t>(y) * strideB,
               rowBytes) != 0)
      return false;
  return true;
}

void BM_MergeChromaVsMergeUVPlane(benchmark::State& state) {
  const int w = kW / 2, h = kH / 2;
  PeerFrame u(w, h, KEL_COM_PF_UINT8), v(w + 7, h, KEL_COM_PF_UINT8), dst(w, h, KEL_COM_PF_UINT88, false),
      peer(w, h, KEL_COM_PF_UINT88, false), scalar(w, h, KEL_COM_PF_UINT88, false);
  for (int64_t i = 0; i < static_cast<int64_t>(v.s()) * h; ++i) v.p()[i] ^= 0x5A;
  auto ours = [&] { kel_vc_ImageOps_mergeChroma(nullptr, &dst.img, &u.img, &v.img); };
  auto libyuv = [&] { libyuv::MergeUVPlane(u.p(), u.s(), v.p(), v.s(), peer.p(), peer.s(), w, h); };
  auto plain = [&] {
    for (int y = 0; y < h; ++y)
      kel_com_image::mergePairsRow_C(scalar.p() + y * scalar.s(), u.p() + y * u.s(), v.p() + y * v.s(), w, 0);
  };
  ours(), libyuv(), plain();
  if (!samePlane(dst.img, peer.p(), peer.s(), 2 * w) || !samePlane(dst.img, scalar.p(), scalar.s(), 2 * w)) {
    state.SkipWithError("the merges differ");
    return;
  }
  kel_bench::compare(state, ours, {{"libyuv_us", libyuv}, {"scalar_us", plain, true}});
}
KEL_PEER_BENCH(BM_MergeChromaVsMergeUVPlane);

void BM_FillPairsVsSetTo(benchmark::State& state) {
  const int w = kW / 2, h = kH / 2;
  PeerFrame dst(w, h, KEL_COM_PF_UINT88, false), scalar(w, h, KEL_COM_PF_UINT88, false);
  cv::Mat peer(h, w, CV_8UC2);
  const uint8_t pair[2] = {128, 37};
  auto ours = [&] { kel_vc_ImageOps_fill(nullptr, &dst.img, 0, pair[0], pair[1]); };
  auto cvPeer = [&] { peer.setTo(cv::Scalar(pair[0], pair[1])); };
  auto plain = [&] {
    for (int y = 0; y < h; ++y) kel_com_image::fillRow<2>(scalar.p() + y * scalar.s(), w, pair);
  };
  ours(), cvPeer(), plain();
  if (!samePlane(dst.img, peer.data, static_cast<int>(peer.step), 2 * w) ||
      !samePlane(dst.img, scalar.p(), scalar.s(), 2 * w)) {
    state.SkipWithError("the fills differ");
    return;
  }
  kel_bench::compare(state, ours, {{"opencv_us", cvPeer}, {"scalar_us", plain, true}});
}
KEL_PEER_BENCH(BM_FillPairsVsSetTo);

void BM_FillInt32VsARGBRect(benchmark::State& state) {
  PeerFrame dst(kW, kH, KEL_COM_PF_INT32, false), yuv(kW, kH, KEL_COM_PF_INT32, false),
      scalar(kW, kH, KEL_COM_PF_INT32, false);
  cv::Mat peer(kH, kW, CV_32SC1);
  const int32_t value = -123456789;
  uint8_t pattern[4];
  memcpy(pattern, &value, 4);
  auto ours = [&] { kel_vc_ImageOps_fill(nullptr, &dst.img, value, 0, 0); };
  auto libyuv = [&] { libyuv::ARGBRect(yuv.p(), yuv.s(), 0, 0, kW, kH, static_cast<uint32_t>(value)); };
  auto cvPeer = [&] { peer.setTo(cv::Scalar(value)); };
  auto plain = [&] {
    for (int y = 0; y < kH; ++y) kel_com_image::fillRow<4>(scalar.p() + y * scalar.s(), kW, pattern);
  };
  ours(), libyuv(), cvPeer(), plain();
  if (!samePlane(dst.img, yuv.p(), yuv.s(), 4 * kW) || !samePlane(dst.img, peer.data, static_cast<int>(peer.step), 4 * kW) ||
      !samePlane(dst.img, scalar.p(), scalar.s(), 4 * kW)) {
    state.SkipWithError("the fills differ");
    return;
  }
  kel_bench::compare(state, ours, {{"libyuv_us", libyuv}, {"opencv_us", cvPeer}, {"scalar_us", plain, true}});
}
KEL_PEER_BENCH(BM_FillInt32VsARGBRect);

// The scalar form is the operation itself with the dispatch held to the
// single-lane target, whose vector body leaves every group to the C loop.
void sharpen(benchmark::State& state, int dx, int dy) {
  PeerFrame src(kW, kH, KEL_COM_PF_UINT8), dst(kW, kH, KEL_COM_PF_UINT8, false), scalar(kW, kH, KEL_COM_PF_UINT8, false);
  auto ours = [&] { kel_vc_ImageOps_sharpenAlongLine(nullptr, &dst.img, &src.img, dx, dy); };
  auto plain = [&] {
    hwy::SetSupportedTargetsForTest(HWY_SCALAR);
    kel_vc_ImageOps_sharpenAlongLine(nullptr, &scalar.img, &src.img, dx, dy);
    hwy::SetSupportedTargetsForTest(0);
  };
  ours(), plain();
  if (!samePlane(dst.img, scalar.p(), scalar.s(), kW)) {
    state.SkipWithError("the sharpenings differ");
    return;
  }
  kel_bench::compare(state, ours, {{"scalar_us", plain, true}});
}
void BM_SharpenAlongLine8(benchmark::State& state) { sharpen(state, 5, -3); }
KEL_PEER_BENCH(BM_SharpenAlongLine8);
void BM_SharpenAlongLine62(benchmark::State& state) { sharpen(state, 32, 9); }
KEL_PEER_BENCH(BM_SharpenAlongLine62);

}  // namespace
