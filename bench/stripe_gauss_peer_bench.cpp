// The stripe Gaussians and the difference-of-Gaussians detail enhancement
// beside OpenCV on the same 1920x1080 input, single-threaded (no pool; OpenCV
// on one thread), ours and the peer in turn each iteration, "ratio" ours over
// the peer: the seven-tap RGB888 blur beside GaussianBlur 7x7 of 8-bit RGB;
// the seven-, five- and three-tap 16-bit blurs beside GaussianBlur of 16-bit
// signed samples (below 16384, the 16-bit members' range); the detail
// enhancement of a grey plane beside two GaussianBlur 7x7 and addWeighted.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "bench/peer_compare.h"
#include "common/filter/detail_enhance.h"
#include "common/filter/gauss7.h"
#include "common/filter/gauss_small.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

namespace {

using kel_bench::Ctx;

constexpr int kW = 1920, kH = 1080;
constexpr double kSigma = 1.2;

// An image of ours, a smooth ramp with noise like a camera frame, and an
// OpenCV header over its plane 0.
struct Frame {
  kel_com_Image img;
  Frame(kel_com_PixelFormat f, bool fill = true) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, kW, kH, nullptr, f);
    uint32_t s = 12345;
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = img.plane[0] + static_cast<size_t>(y) * img.stride[0];
      if (f == KEL_COM_PF_UINT16) {
        for (int x = 0; x < kW; ++x) {
          s = s * 1664525u + 1013904223u;
          reinterpret_cast<uint16_t*>(row)[x] = fill ? static_cast<uint16_t>((x * 5 + y * 3 + (s >> 22)) & 0x3FFF) : 0;
        }
      } else {
        for (int i = 0; i < img.stride[0]; ++i) {
          s = s * 1664525u + 1013904223u;
          row[i] = fill ? static_cast<uint8_t>((i / 24 + y / 4 + (s >> 28)) & 0xFF) : 0;
        }
      }
    }
  }
  ~Frame() { kel_com_Image_destroy(&img); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  cv::Mat mat(int type) const { return cv::Mat(img.height, img.width, type, img.plane[0], img.stride[0]); }
};

struct Ops {
  kel_com_ImageOps ops;
  Ops() { kel_com_ImageOps_init(&ops, Ctx()); }  // no pool: on the caller's thread
};

typedef kel_com_Status (*BlurFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*, double);

void blur(benchmark::State& state, kel_com_PixelFormat f, int cvType, BlurFn fn, int taps) {
  Frame src(f), dst(f, false);
  Ops o;
  cv::Mat cs = src.mat(cvType), cd = dst.mat(cvType).clone();
  kel_bench::compare(state, [&] { fn(&o.ops, &dst.img, &src.img, kSigma); }, nullptr,
                     [&] { cv::GaussianBlur(cs, cd, cv::Size(taps, taps), kSigma, kSigma, cv::BORDER_REPLICATE); });
}

void BM_Gaussian7Rgb888(benchmark::State& state) {
  blur(state, KEL_COM_PF_RGB888, CV_8UC3, kel_com_ImageOps_gaussian7Rgb888, 7);
}
KEL_PEER_BENCH(BM_Gaussian7Rgb888);

void BM_Gaussian7Uint16(benchmark::State& state) {
  blur(state, KEL_COM_PF_UINT16, CV_16SC1, kel_com_ImageOps_gaussian7Uint16, 7);
}
KEL_PEER_BENCH(BM_Gaussian7Uint16);

void BM_Gaussian5Uint16(benchmark::State& state) {
  blur(state, KEL_COM_PF_UINT16, CV_16SC1, kel_com_ImageOps_gaussian5Uint16, 5);
}
KEL_PEER_BENCH(BM_Gaussian5Uint16);

void BM_Gaussian3Uint16(benchmark::State& state) {
  blur(state, KEL_COM_PF_UINT16, CV_16SC1, kel_com_ImageOps_gaussian3Uint16, 3);
}
KEL_PEER_BENCH(BM_Gaussian3Uint16);

// Base blur at 2.0, detail blur at 0.8, amount 1.5: out = base + 1.5 (detail
// - base), which addWeighted forms as -0.5 base + 1.5 detail.
void BM_DetailEnhance(benchmark::State& state) {
  Frame src(KEL_COM_PF_UINT8), dst(KEL_COM_PF_UINT8, false);
  Ops o;
  cv::Mat cs = src.mat(CV_8UC1), base, detail, out;
  kel_bench::compare(
      state, [&] { kel_com_ImageOps_detailEnhance(&o.ops, &dst.img, &src.img, 0, 2.0, 0.8, 1.5); }, nullptr, [&] {
        cv::GaussianBlur(cs, base, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REPLICATE);
        cv::GaussianBlur(cs, detail, cv::Size(7, 7), 0.8, 0.8, cv::BORDER_REPLICATE);
        cv::addWeighted(base, -0.5, detail, 1.5, 0.0, out);
      });
}
KEL_PEER_BENCH(BM_DetailEnhance);

}  // namespace
