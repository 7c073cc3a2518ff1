// The panorama binding's resize and chroma steps on a 1920x1080 frame, single-threaded,
// beside libyuv in the same process: the pair swap of a packed NV21 frame
// beside SwapUVPlane (the same bytes), and the V,U packing of two camera
// chroma buffers beside MergeUVPlane from planar U and V (comparable work:
// its inputs are planes, not interleaved camera buffers, so only its speed is
// compared); and the preview resize (1920x1080 to 1080x1920, the rotated
// bitmap's frame) beside NV12Scale with its bilinear filter (comparable work:
// its weights and chroma filtering differ, so only speed is compared); and
// the bitmap conversion of an NV21 frame, one band on one thread, unrotated
// beside NV21ToARGBMatrix with libyuv's full-range BT.601 constants
// (comparable work: its fixed point differs, so only speed is compared), and
// at rotation 90 beside that plus ARGBRotate.
// "ratio" is ours over libyuv.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale.h>

#include "bench/peer_compare.h"
#include "bindings/panorama/image_convert.h"

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_PairSwapVsSwapUVPlane(benchmark::State& state) {
  const size_t wh = static_cast<size_t>(kW) * kH;
  std::vector<uint8_t> src = randomBytes(wh * 3 / 2, 1), ours(wh * 3 / 2), peer(wh * 3 / 2);
  kel_bench::compare(state, [&] { kel_jni_Yuv_rawToNv12(ours.data(), src.data(), 49, kW, kH); },
                     {{"libyuv_us", [&] {
                         libyuv::CopyPlane(src.data(), kW, peer.data(), kW, kW, kH);
                         libyuv::SwapUVPlane(src.data() + wh, kW, peer.data() + wh, kW, kW / 2, kH / 2);
                       }}});
}
BENCHMARK(BM_PairSwapVsSwapUVPlane)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PackVuVsMergeUVPlane(benchmark::State& state) {
  const size_t wh = static_cast<size_t>(kW) * kH, c = wh / 2;
  // Camera buffers: each chroma buffer holds interleaved pairs, rows of kW.
  std::vector<uint8_t> y = randomBytes(wh, 2), u = randomBytes(c, 3), v = randomBytes(c, 4);
  std::vector<uint8_t> pu = randomBytes(c / 2, 5), pv = randomBytes(c / 2, 6);
  std::vector<uint8_t> ours(wh * 3 / 2), peer(wh * 3 / 2);
  kel_bench::compare(state,
                     [&] { kel_jni_Yuv_packPlanes(ours.data(), y.data(), u.data(), v.data(), 49, kW, kW, kW, kW, kH); },
                     {{"libyuv_us", [&] {
                         libyuv::CopyPlane(y.data(), kW, peer.data(), kW, kW, kH);
                         libyuv::MergeUVPlane(pv.data(), kW / 2, pu.data(), kW / 2, peer.data() + wh, kW, kW / 2, kH / 2);
                       }}});
}
BENCHMARK(BM_PackVuVsMergeUVPlane)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ResizeVsNV12Scale(benchmark::State& state) {
  constexpr int kDw = 1080, kDh = 1920;
  const size_t wh = static_cast<size_t>(kW) * kH, dwh = static_cast<size_t>(kDw) * kDh;
  std::vector<uint8_t> src = randomBytes(wh * 3 / 2, 7), ours(dwh * 3 / 2), peer(dwh * 3 / 2);
  const kel_jni_YuvSemiPlanar s = {kW, kH, src.data(), src.data() + wh};
  const kel_jni_YuvSemiPlanar d = {kDw, kDh, ours.data(), ours.data() + dwh};
  kel_bench::compare(state, [&] { kel_jni_Yuv_resize(&d, &s); },
                     {{"libyuv_us", [&] {
                         libyuv::NV12Scale(src.data(), kW, src.data() + wh, kW, kW, kH, peer.data(), kDw,
                                           peer.data() + dwh, kDw, kDw, kDh, libyuv::kFilterBilinear);
                       }}});
}
BENCHMARK(BM_ResizeVsNV12Scale)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole frame as one band, as the conversion's second thread would take
// its half.
kel_jni_ArgbBand wholeFrameBand(const std::vector<uint8_t>& frame, std::vector<uint32_t>& pixels, bool turned) {
  const uint8_t* chroma = frame.data() + static_cast<size_t>(kW) * kH;
  kel_jni_ArgbBand b = {};
  b.sourceWidth = kW;
  b.rows = kH;
  b.bitmapWidth = turned ? kH : kW;
  b.bitmapHeight = turned ? kW : kH;
  b.y = frame.data();
  b.v = chroma;
  b.u = chroma + 1;
  b.out = pixels.data() + (turned ? kH - 1 : 0);
  b.rotation = turned ? 90 : 0;
  b.pixelStep = turned ? kH : 1;
  b.rowStep = turned ? -1 : kW;
  return b;
}

void BM_BitmapVsNV21ToARGB(benchmark::State& state) {
  const size_t wh = static_cast<size_t>(kW) * kH;
  std::vector<uint8_t> frame = randomBytes(wh * 3 / 2, 8);
  std::vector<uint32_t> ours(wh), peer(wh);
  kel_jni_ArgbBand band = wholeFrameBand(frame, ours, false);
  kel_bench::compare(state, [&] { kel_jni_Yuv_toArgbRows(&band); },
                     {{"libyuv_us", [&] {
                         libyuv::NV21ToARGBMatrix(frame.data(), kW, frame.data() + wh, kW,
                                                  reinterpret_cast<uint8_t*>(peer.data()), kW * 4,
                                                  &libyuv::kYuvJPEGConstants, kW, kH);
                       }}});
}
BENCHMARK(BM_BitmapVsNV21ToARGB)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BitmapRotate90VsNV21ToARGBAndRotate(benchmark::State& state) {
  const size_t wh = static_cast<size_t>(kW) * kH;
  std::vector<uint8_t> frame = randomBytes(wh * 3 / 2, 9);
  std::vector<uint32_t> ours(wh), peer(wh), turned(wh);
  kel_jni_ArgbBand band = wholeFrameBand(frame, ours, true);
  kel_bench::compare(state, [&] { kel_jni_Yuv_toArgbRows(&band); },
                     {{"libyuv_us", [&] {
                         uint8_t* argb = reinterpret_cast<uint8_t*>(peer.data());
                         libyuv::NV21ToARGBMatrix(frame.data(), kW, frame.data() + wh, kW, argb, kW * 4,
                                                  &libyuv::kYuvJPEGConstants, kW, kH);
                         libyuv::ARGBRotate(argb, kW * 4, reinterpret_cast<uint8_t*>(turned.data()), kH * 4, kW, kH,
                                            libyuv::kRotate90);
                       }}});
}
BENCHMARK(BM_BitmapRotate90VsNV21ToARGBAndRotate)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
