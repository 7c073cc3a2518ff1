// The merger's seven-tap blur of an 8-bit plane and of interleaved chroma
// pairs beside OpenCV's 7x7 GaussianBlur of the same layout, and the blend
// through upsampled weight and detail maps of a 12-megapixel NV12 frame
// beside OpenCV upsampling the map bilinearly and mixing luma and chroma with
// addWeighted (a fixed weight: no peer mixes through a byte map); one thread,
// in turn, with the ratio.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/peer_compare.h"
#include "common/image/image.h"
#include "engine/merger/gauss7.h"
#include "engine/merger/map_blend.h"

namespace {

struct Frame {
  kel_com_Image img;
  Frame(int w, int h, kel_com_PixelFormat f, uint32_t seed, int top = 256) {
    kel_com_Image_init(&img, nullptr);
    kel_com_Image_create(&img, w, h, nullptr, f);
    uint32_t s = seed;
    for (int p = 0; p < 2 && img.plane[p] != nullptr; ++p) {
      const int rows = p == 0 ? h : (h + 1) / 2;
      for (int y = 0; y < rows; ++y) {
        uint8_t* r = img.plane[p] + static_cast<intptr_t>(y) * img.stride[p];
        for (int x = 0; x < img.stride[p]; ++x) {
          s = s * 1664525u + 1013904223u;
          r[x] = static_cast<uint8_t>((((x + y) & 255) / 2 + (s >> 27)) % top);
        }
      }
    }
  }
  ~Frame() { kel_com_Image_destroy(&img); }
  cv::Mat mat(int type, int plane = 0) {
    const int rows = plane == 0 ? img.height : img.height / 2;
    const int cols = plane == 0 ? img.width : img.width / 2;
    return cv::Mat(rows, cols, type, img.plane[plane], img.stride[plane]);
  }
};

// The ghost-size copies the merge blurs: a quarter of a 12-megapixel frame.
constexpr int kGw = 2000, kGh = 1500;

void BM_PeerGauss7Plane(benchmark::State& state) {
  Frame src(kGw, kGh, KEL_COM_PF_UINT8, 1), dst(kGw, kGh, KEL_COM_PF_UINT8, 2);
  cv::Mat s = src.mat(CV_8U), d;
  kel_bench::compare(state, [&] { kel_vc_Gauss7_blurUint8(nullptr, nullptr, &dst.img, &src.img, 1.2); }, nullptr,
                     [&] { cv::GaussianBlur(s, d, cv::Size(7, 7), 1.2, 1.2, cv::BORDER_REPLICATE); });
}
BENCHMARK(BM_PeerGauss7Plane)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_PeerGauss7Pairs(benchmark::State& state) {
  Frame src(kGw / 2, kGh / 2, KEL_COM_PF_UINT88, 3), dst(kGw / 2, kGh / 2, KEL_COM_PF_UINT88, 4);
  cv::Mat s = src.mat(CV_8UC2), d;
  kel_bench::compare(state, [&] { kel_vc_Gauss7_blurUint88(nullptr, nullptr, &dst.img, &src.img, 1.2); }, nullptr,
                     [&] { cv::GaussianBlur(s, d, cv::Size(7, 7), 1.2, 1.2, cv::BORDER_REPLICATE); });
}
BENCHMARK(BM_PeerGauss7Pairs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

constexpr int kW = 4000, kH = 3000;

// Arg: 1 with a detail map.
void BM_PeerBlendThroughMaps(benchmark::State& state) {
  const bool detail = state.range(0) != 0;
  Frame dst(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 5), base(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, 6);
  Frame weights(kW / 8, kH / 8, KEL_COM_PF_UINT8, 7, 129), details(kW / 8, kH / 8, KEL_COM_PF_UINT8, 8);
  cv::Mat dy = dst.mat(CV_8U), dc = dst.mat(CV_8UC2, 1), by = base.mat(CV_8U), bc = base.mat(CV_8UC2, 1);
  cv::Mat wm = weights.mat(CV_8U), up;
  kel_bench::compare(
      state,
      [&] {
        kel_vc_MergeOps_blendThroughMaps(nullptr, &dst.img, &base.img, &weights.img,
                                         detail ? &details.img : nullptr);
      },
      nullptr,
      [&] {
        cv::resize(wm, up, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        cv::addWeighted(dy, 0.5, by, 0.5, 0, dy);
        cv::addWeighted(dc, 0.5, bc, 0.5, 0, dc);
      });
}
BENCHMARK(BM_PeerBlendThroughMaps)
    ->ArgName("detail")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
