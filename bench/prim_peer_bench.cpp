// The whole-image primitives beside the OpenCV and libyuv operations that
// compute the same, single-threaded on 1920x1080 planes: saturating and
// float arithmetic, absolute difference, operand arithmetic, the blend
// beside addWeighted, fills beside setTo and the bilinear enlargement beside
// resize and ScalePlane. Ours and the peers run in turn within each
// iteration; "ratio" is our median over the faster peer's.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "bench/peer_compare.h"
#include "common/image/arith.h"
#include "common/image/arith_scalar.h"
#include "common/image/blend.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/image_ops_fill.h"
#include "common/image/resize.h"

namespace {

using kel_bench::compare;
using kel_bench::Ctx;

constexpr int kW = 1920, kH = 1080;

// An image of ours (tight rows) with an OpenCV header over its plane 0,
// filled with a noisy ramp (floats: the same values as numbers).
struct Plane {
  kel_com_Image img;
  cv::Mat mat;
  Plane(int w, int h, kel_com_PixelFormat f, int cvType, uint32_t seed = 1) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, w, h, nullptr, f);
    mat = cv::Mat(h, w, cvType, img.plane[0], img.stride[0]);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        s = s * 1664525u + 1013904223u;
        const int v = (x / 8 + y / 4 + static_cast<int>(s >> 28)) & 0xFF;
        switch (cvType) {
          case CV_8UC1: mat.at<uint8_t>(y, x) = static_cast<uint8_t>(v); break;
          case CV_16UC1: mat.at<uint16_t>(y, x) = static_cast<uint16_t>(v * 97); break;
          case CV_32SC1: mat.at<int32_t>(y, x) = v * 1000 - 70000; break;
          default: mat.at<float>(y, x) = static_cast<float>(v) * 0.37f - 20.0f; break;
        }
      }
  }
  ~Plane() { kel_com_Image_destroy(&img); }
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
};

struct Ops {
  kel_com_ImageOps ops;
  Ops() { kel_com_ImageOps_init(&ops, Ctx()); }  // no pool, no scheduler: the caller's thread
};

using Binary = kel_com_Status (*)(kel_com_ImageOps*, kel_com_Image*, const kel_com_Image*, const kel_com_Image*);

template <class Peer>
void binary(benchmark::State& state, kel_com_PixelFormat f, int cvType, Binary ours, Peer peer) {
  Plane a(kW, kH, f, cvType, 1), b(kW, kH, f, cvType, 2), d(kW, kH, f, cvType, 3);
  Ops o;
  compare(state, [&] { ours(&o.ops, &d.img, &a.img, &b.img); }, nullptr, [&] { peer(a.mat, b.mat, d.mat); });
}

void BM_AddUint8(benchmark::State& s) {
  binary(s, KEL_COM_PF_UINT8, CV_8UC1, kel_com_ImageOps_add, [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::add(a, b, d); });
}
KEL_PEER_BENCH(BM_AddUint8);
void BM_SubtractUint8(benchmark::State& s) {
  binary(s, KEL_COM_PF_UINT8, CV_8UC1, kel_com_ImageOps_subtract,
         [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::subtract(a, b, d); });
}
KEL_PEER_BENCH(BM_SubtractUint8);
void BM_AbsDiffUint8(benchmark::State& s) {
  binary(s, KEL_COM_PF_UINT8, CV_8UC1, kel_com_ImageOps_absDiff,
         [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::absdiff(a, b, d); });
}
KEL_PEER_BENCH(BM_AbsDiffUint8);
// min(a b, 65535) in both.
void BM_MultiplyUint16(benchmark::State& s) {
  binary(s, KEL_COM_PF_UINT16, CV_16UC1, kel_com_ImageOps_multiply,
         [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::multiply(a, b, d); });
}
KEL_PEER_BENCH(BM_MultiplyUint16);
void BM_SubtractUint16(benchmark::State& s) {
  binary(s, KEL_COM_PF_UINT16, CV_16UC1, kel_com_ImageOps_subtract,
         [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::subtract(a, b, d); });
}
KEL_PEER_BENCH(BM_SubtractUint16);
void BM_AddInt32(benchmark::State& s) {
  binary(s, KEL_COM_PF_INT32, CV_32SC1, kel_com_ImageOps_add, [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::add(a, b, d); });
}
KEL_PEER_BENCH(BM_AddInt32);
void BM_AddFloat(benchmark::State& s) {
  binary(s, KEL_COM_PF_FLOAT, CV_32FC1, kel_com_ImageOps_add, [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::add(a, b, d); });
}
KEL_PEER_BENCH(BM_AddFloat);
void BM_MultiplyFloat(benchmark::State& s) {
  binary(s, KEL_COM_PF_FLOAT, CV_32FC1, kel_com_ImageOps_multiply,
         [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::multiply(a, b, d); });
}
KEL_PEER_BENCH(BM_MultiplyFloat);
void BM_AbsDiffFloat(benchmark::State& s) {
  binary(s, KEL_COM_PF_FLOAT, CV_32FC1, kel_com_ImageOps_absDiff,
         [](cv::Mat& a, cv::Mat& b, cv::Mat& d) { cv::absdiff(a, b, d); });
}
KEL_PEER_BENCH(BM_AbsDiffFloat);

// Operand arithmetic: the saturating byte sum and the float clamp at zero
// that the dense alignment runs in place.
void BM_AddScalarUint8(benchmark::State& state) {
  Plane a(kW, kH, KEL_COM_PF_UINT8, CV_8UC1), d(kW, kH, KEL_COM_PF_UINT8, CV_8UC1);
  Ops o;
  compare(state, [&] { kel_com_ImageOps_addScalar(&o.ops, &d.img, &a.img, 37.0f); }, nullptr,
          [&] { cv::add(a.mat, cv::Scalar(37), d.mat); });
}
KEL_PEER_BENCH(BM_AddScalarUint8);
void BM_MaxScalarFloat(benchmark::State& state) {
  Plane a(kW, kH, KEL_COM_PF_FLOAT, CV_32FC1), d(kW, kH, KEL_COM_PF_FLOAT, CV_32FC1);
  Ops o;
  compare(state, [&] { kel_com_ImageOps_maxScalar(&o.ops, &d.img, &a.img, 0.0f); }, nullptr,
          [&] { cv::max(a.mat, 0.0, d.mat); });
}
KEL_PEER_BENCH(BM_MaxScalarFloat);
void BM_MultiplyScalarFloat(benchmark::State& state) {
  Plane a(kW, kH, KEL_COM_PF_FLOAT, CV_32FC1), d(kW, kH, KEL_COM_PF_FLOAT, CV_32FC1);
  Ops o;
  compare(state, [&] { kel_com_ImageOps_multiplyScalar(&o.ops, &d.img, &a.img, 1.75f); }, nullptr,
          [&] { cv::multiply(a.mat, cv::Scalar(1.75), d.mat); });
}
KEL_PEER_BENCH(BM_MultiplyScalarFloat);

// The byte blend under a weight map beside addWeighted's blend under one
// weight: the same mix per pixel, OpenCV's without the map.
void BM_BlendUint8(benchmark::State& state) {
  Plane a(kW, kH, KEL_COM_PF_UINT8, CV_8UC1, 1), b(kW, kH, KEL_COM_PF_UINT8, CV_8UC1, 2),
      w(kW, kH, KEL_COM_PF_UINT8, CV_8UC1, 3), d(kW, kH, KEL_COM_PF_UINT8, CV_8UC1, 4);
  w.mat.forEach<uint8_t>([](uint8_t& v, const int*) { v = static_cast<uint8_t>(v % 129); });
  Ops o;
  compare(state, [&] { kel_com_ImageOps_blend(&o.ops, &d.img, &a.img, &b.img, &w.img); }, nullptr,
          [&] { cv::addWeighted(a.mat, 0.3, b.mat, 0.7, 0.0, d.mat); });
}
KEL_PEER_BENCH(BM_BlendUint8);
// The 4:2:0 blend of a seam, luma and chroma, on the caller's thread.
void BM_BlendNv12(benchmark::State& state) {
  Plane a(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, CV_8UC1, 1), b(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, CV_8UC1, 2),
      d(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, CV_8UC1, 4), w(kW, kH, KEL_COM_PF_UINT8, CV_8UC1, 3);
  w.mat.forEach<uint8_t>([](uint8_t& v, const int*) { v = static_cast<uint8_t>(v % 129); });
  auto chroma = [](const Plane& p) { return cv::Mat(kH / 2, kW, CV_8UC1, p.img.plane[1], p.img.stride[1]); };
  cv::Mat ac = chroma(a), bc = chroma(b), dc = chroma(d);
  ac.setTo(cv::Scalar(100));
  bc.setTo(cv::Scalar(150));
  Ops o;
  compare(state, [&] { kel_com_ImageOps_blend(&o.ops, &d.img, &a.img, &b.img, &w.img); }, nullptr, [&] {
    cv::addWeighted(a.mat, 0.3, b.mat, 0.7, 0.0, d.mat);
    cv::addWeighted(ac, 0.3, bc, 0.7, 0.0, dc);
  });
}
KEL_PEER_BENCH(BM_BlendNv12);

// Fills of 16- and 32-bit samples with a value, and the zero byte fill.
void fill(benchmark::State& state, kel_com_PixelFormat f, int cvType, int32_t value) {
  Plane d(kW, kH, f, cvType);
  Ops o;
  const double v = cvType == CV_32FC1 ? static_cast<double>(static_cast<float>(value)) : value;
  compare(state, [&] { kel_com_ImageOps_fill(&o.ops, &d.img, value); }, nullptr, [&] { d.mat.setTo(cv::Scalar(v)); });
}
void BM_FillUint16(benchmark::State& s) { fill(s, KEL_COM_PF_UINT16, CV_16UC1, 1234); }
KEL_PEER_BENCH(BM_FillUint16);
void BM_FillInt32(benchmark::State& s) { fill(s, KEL_COM_PF_INT32, CV_32SC1, 0x00100000); }
KEL_PEER_BENCH(BM_FillInt32);
void BM_FillFloat(benchmark::State& s) { fill(s, KEL_COM_PF_FLOAT, CV_32FC1, 3); }
KEL_PEER_BENCH(BM_FillFloat);
void BM_FillZeroUint8(benchmark::State& s) { fill(s, KEL_COM_PF_UINT8, CV_8UC1, 0); }
KEL_PEER_BENCH(BM_FillZeroUint8);

// Bilinear enlargement of a grey plane to 1920x1080: by 2 and by 1.5.
void enlarge(benchmark::State& state, int sw, int sh) {
  Plane src(sw, sh, KEL_COM_PF_UINT8, CV_8UC1), dst(kW, kH, KEL_COM_PF_UINT8, CV_8UC1);
  Ops o;
  compare(
      state, [&] { kel_com_ImageOps_resize(&o.ops, &dst.img, &src.img); },
      [&] {
        libyuv::ScalePlane(src.img.plane[0], src.img.stride[0], sw, sh, dst.img.plane[0], dst.img.stride[0], kW, kH,
                           libyuv::kFilterBilinear);
      },
      [&] { cv::resize(src.mat, dst.mat, dst.mat.size(), 0, 0, cv::INTER_LINEAR); });
}
void BM_Enlarge2xTo1920x1080(benchmark::State& s) { enlarge(s, kW / 2, kH / 2); }
KEL_PEER_BENCH(BM_Enlarge2xTo1920x1080);
void BM_Enlarge1_5xTo1920x1080(benchmark::State& s) { enlarge(s, 1280, 720); }
KEL_PEER_BENCH(BM_Enlarge1_5xTo1920x1080);

}  // namespace
