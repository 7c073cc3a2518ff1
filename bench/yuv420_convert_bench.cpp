// The 4:2:0 kernels and the whole-image conversion's row kernels beside
// libyuv and OpenCV, single-threaded on the same 1920x1080 input. libyuv's
// full-range BT.601 ("J") and OpenCV's cvtColor use their own fixed-point
// coefficients and OpenCV's convertTo rounds and saturates where ours
// truncates or wraps: the peers give the speed of the same work, not its
// bytes. "ratio" is our median over the faster peer's.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "bench/peer_compare.h"
#include "bench/peer_frame.h"
#include "common/image/convert.h"
#include "common/image/format_kernels.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/yuv420_ops.h"

namespace {

using kel_bench::compare;
using kel_bench::Ctx;
using kel_bench::Peer;

constexpr int kW = 1920, kH = 1080;

// Bytes like a camera frame; FLOAT and INT32 samples across the byte range
// and a little beyond.
struct Frame : kel_bench::PeerFrame {
  Frame(int w, int h, kel_com_PixelFormat f, bool fill = true) : PeerFrame(w, h, f, fill) {
    const int64_t n = static_cast<int64_t>(w) * h;
    if (fill && f == KEL_COM_PF_FLOAT)
      for (int64_t i = 0; i < n; ++i) reinterpret_cast<float*>(img.plane[0])[i] = (i % 3000) * 0.1f - 20.0f;
    if (fill && f == KEL_COM_PF_INT32)
      for (int64_t i = 0; i < n; ++i) reinterpret_cast<int32_t*>(img.plane[0])[i] = static_cast<int32_t>(i % 300);
  }
};

// The planes of a 4:2:0 image as OpenCV's one-buffer layout (rows of luma,
// then the chroma), copied once.
cv::Mat oneBuffer(const Frame& f, bool planar) {
  cv::Mat m(kH * 3 / 2, kW, CV_8UC1);
  for (int y = 0; y < kH; ++y) memcpy(m.ptr(y), f.p(0) + y * f.s(0), kW);
  for (int y = 0; y < kH / 2; ++y) {
    if (planar) {
      memcpy(m.ptr(kH) + y * (kW / 2), f.p(1) + y * f.s(1), kW / 2);
      memcpy(m.ptr(kH) + (kH / 2) * (kW / 2) + y * (kW / 2), f.p(2) + y * f.s(2), kW / 2);
    } else {
      memcpy(m.ptr(kH + y), f.p(1) + y * f.s(1), kW);
    }
  }
  return m;
}

// ours(dst, src) beside a libyuv call and, when code is not -1, cvtColor
// from OpenCV's one-buffer layout.
template <class Ours, class Yuv>
void toRgb(benchmark::State& state, kel_com_PixelFormat from, kel_com_PixelFormat to, Ours ours, Yuv yuv, int code) {
  Frame src(kW, kH, from), dst(kW, kH, to, false);
  cv::Mat in = oneBuffer(src, from == KEL_COM_PF_YUV420_PLANAR);
  cv::Mat out(kH, kW, to == KEL_COM_PF_RGB888 ? CV_8UC3 : CV_8UC4);
  std::vector<Peer> peers = {{"libyuv_us", [&] { yuv(src, dst); }}};
  if (code != -1) peers.push_back({"opencv_us", [&] { cv::cvtColor(in, out, code); }});
  compare(state, [&] { ours(&dst.img, &src.img); }, peers);
}

void BM_I420ToRgb888(benchmark::State& state) {
  toRgb(
      state, KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_RGB888, kel_com_Image_convertYuv420PlanarToRgb888,
      [](const Frame& s, const Frame& d) {
        libyuv::J420ToRAW(s.p(0), s.s(0), s.p(1), s.s(1), s.p(2), s.s(2), d.p(), d.s(), kW, kH);
      },
      cv::COLOR_YUV2RGB_I420);
}
KEL_PEER_BENCH(BM_I420ToRgb888);

void BM_I420ToRgba8888(benchmark::State& state) {
  toRgb(
      state, KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_RGBA8888, kel_com_Image_convertYuv420PlanarToRgba8888,
      [](const Frame& s, const Frame& d) {
        libyuv::J420ToABGR(s.p(0), s.s(0), s.p(1), s.s(1), s.p(2), s.s(2), d.p(), d.s(), kW, kH);
      },
      cv::COLOR_YUV2RGBA_I420);
}
KEL_PEER_BENCH(BM_I420ToRgba8888);

// An RGBA order whose bytes are chosen at run time (ABGR8888: A, B, G, R;
// libyuv calls it RGBA).
void BM_I420ToAbgr8888(benchmark::State& state) {
  toRgb(
      state, KEL_COM_PF_YUV420_PLANAR, KEL_COM_PF_ABGR8888, kel_com_Image_convertYuv420PlanarToRgba8888,
      [](const Frame& s, const Frame& d) {
        libyuv::I420ToRGBAMatrix(s.p(0), s.s(0), s.p(1), s.s(1), s.p(2), s.s(2), d.p(), d.s(),
                                 &libyuv::kYuvJPEGConstants, kW, kH);
      },
      -1);
}
KEL_PEER_BENCH(BM_I420ToAbgr8888);

void BM_Nv12ToRgb888(benchmark::State& state) {
  toRgb(
      state, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_RGB888, kel_com_Image_convertYuv420SemiPlanarToRgb888,
      [](const Frame& s, const Frame& d) {
        libyuv::NV12ToRAWMatrix(s.p(0), s.s(0), s.p(1), s.s(1), d.p(), d.s(), &libyuv::kYuvJPEGConstants, kW, kH);
      },
      cv::COLOR_YUV2RGB_NV12);
}
KEL_PEER_BENCH(BM_Nv12ToRgb888);

// ARGB8888: A, R, G, B.
void BM_Nv12ToArgb8888(benchmark::State& state) {
  toRgb(
      state, KEL_COM_PF_YUV420_SEMIPLANAR, KEL_COM_PF_ARGB8888, kel_com_Image_convertYuv420SemiPlanarToRgba8888,
      [](const Frame& s, const Frame& d) {
        libyuv::NV12ToABGR(s.p(0), s.s(0), s.p(1), s.s(1), d.p(), d.s(), kW, kH);
      },
      cv::COLOR_YUV2RGBA_NV12);
}
KEL_PEER_BENCH(BM_Nv12ToArgb8888);

// Planar to semi-planar and back over the whole image: luma copied, chroma
// (de)interleaved.
void BM_I420ToNv12(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_PLANAR), dst(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR, false);
  compare(
      state,
      [&] {
        kel_com_Rect r{0, 0, kW, kH};
        kel_com_Image_convertRectYuv420PlanarToYuv420SemiPlanar(&dst.img, &src.img, &r);
      },
      {{"libyuv_us", [&] {
          libyuv::I420ToNV12(src.p(0), src.s(0), src.p(1), src.s(1), src.p(2), src.s(2), dst.p(0), dst.s(0), dst.p(1),
                             dst.s(1), kW, kH);
        }}});
}
KEL_PEER_BENCH(BM_I420ToNv12);

void BM_Nv12ToI420(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), dst(kW, kH, KEL_COM_PF_YUV420_PLANAR, false);
  compare(
      state,
      [&] {
        kel_com_Rect r{0, 0, kW, kH};
        kel_com_Image_convertRectYuv420SemiPlanarToYuv420Planar(&dst.img, &src.img, &r);
      },
      {{"libyuv_us", [&] {
          libyuv::NV12ToI420(src.p(0), src.s(0), src.p(1), src.s(1), dst.p(0), dst.s(0), dst.p(1), dst.s(1), dst.p(2),
                             dst.s(2), kW, kH);
        }}});
}
KEL_PEER_BENCH(BM_Nv12ToI420);

// Semi-planar into packed 4:2:2 (YUYV, and UYVY with its lumas at the odd
// bytes); libyuv packs from the planar layout, its chroma already split.
void nv12ToPacked422(benchmark::State& state, kel_com_PixelFormat to, bool uyvy) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), planar(kW, kH, KEL_COM_PF_YUV420_PLANAR), dst(kW, kH, to, false);
  compare(
      state, [&] { kel_com_Image_convertYuv420SemiPlanarToYuv422Packed(&dst.img, &src.img); },
      {{"libyuv_us", [&] {
          (uyvy ? libyuv::I420ToUYVY : libyuv::I420ToYUY2)(planar.p(0), planar.s(0), planar.p(1), planar.s(1),
                                                           planar.p(2), planar.s(2), dst.p(), dst.s(), kW, kH);
        }}});
}
void BM_Nv12ToYuyv(benchmark::State& s) { nv12ToPacked422(s, KEL_COM_PF_YUV422_YUYV, false); }
void BM_Nv12ToUyvy(benchmark::State& s) { nv12ToPacked422(s, KEL_COM_PF_YUV422_UYVY, true); }
KEL_PEER_BENCH(BM_Nv12ToYuyv);
KEL_PEER_BENCH(BM_Nv12ToUyvy);

// Semi-planar into 16-bit samples of 10 bits (s << 2), luma and chroma
// rows; libyuv widens the same two planes (it also copies the top bits
// into the low ones).
void BM_Nv12To10bSemiPlanar(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), dst(kW, kH, KEL_COM_PF_YUV10B420_SEMIPLANAR, false);
  compare(
      state, [&] { kel_com_Image_convertYuv420SemiPlanarToYuv10b420SemiPlanar(&dst.img, &src.img); },
      {{"libyuv_us", [&] {
          libyuv::Convert8To16Plane(src.p(0), src.s(0), reinterpret_cast<uint16_t*>(dst.p(0)), dst.s(0) / 2, 1024, kW,
                                    kH);
          libyuv::Convert8To16Plane(src.p(1), src.s(1), reinterpret_cast<uint16_t*>(dst.p(1)), dst.s(1) / 2, 1024, kW,
                                    kH / 2);
        }}});
}
KEL_PEER_BENCH(BM_Nv12To10bSemiPlanar);

// Semi-planar into words of three 10-bit samples: no peer packs them so.
void BM_Nv12To10bPacked(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR), dst(kW, kH, KEL_COM_PF_YUV10B_PACKED_LE_420S, false);
  for (auto _ : state) kel_com_Image_convertYuv420SemiPlanarToYuv10bPacked420(&dst.img, &src.img);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Nv12To10bPacked)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The R, G and B planes of a semi-planar frame; the peers convert to packed
// RGB and split it, the nearest they have.
void BM_Nv12ToRgbPlanes(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_YUV420_SEMIPLANAR);
  Frame r(kW, kH, KEL_COM_PF_UINT8, false), g(kW, kH, KEL_COM_PF_UINT8, false), b(kW, kH, KEL_COM_PF_UINT8, false);
  Frame packed(kW, kH, KEL_COM_PF_RGB888, false);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, Ctx());
  cv::Mat yuv = oneBuffer(src, false), rgb(kH, kW, CV_8UC3);
  std::vector<cv::Mat> planes = {r.mat(CV_8UC1), g.mat(CV_8UC1), b.mat(CV_8UC1)};
  compare(
      state, [&] { kel_com_ImageOps_convertYuv420SemiPlanarToRgbPlanes(&ops, &r.img, &g.img, &b.img, &src.img); },
      {{"libyuv_us",
        [&] {
          libyuv::NV12ToRAWMatrix(src.p(0), src.s(0), src.p(1), src.s(1), packed.p(), packed.s(),
                                  &libyuv::kYuvJPEGConstants, kW, kH);
          libyuv::SplitRGBPlane(packed.p(), packed.s(), r.p(), r.s(), g.p(), g.s(), b.p(), b.s(), kW, kH);
        }},
       {"opencv_us", [&] {
          cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_NV12);
          cv::split(rgb, planes);
        }}});
}
KEL_PEER_BENCH(BM_Nv12ToRgbPlanes);

// RGB888 into 4:2:0 semi-planar V-first by the conversion's band jobs (no
// pool: on the caller's thread); libyuv averages each block's chroma where
// ours takes the top-left pixel's.
void BM_Rgb888ToNv21(benchmark::State& state) {
  Frame src(kW, kH, KEL_COM_PF_RGB888), dst(kW, kH, KEL_COM_PF_YVU420_SEMIPLANAR, false);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, Ctx());
  compare(state, [&] { kel_com_ImageOps_convert(&ops, &dst.img, &src.img); },
          {{"libyuv_us", [&] {
              libyuv::RAWToJNV21(src.p(), src.s(), dst.p(0), dst.s(0), dst.p(1), dst.s(1), kW, kH);
            }}});
}
KEL_PEER_BENCH(BM_Rgb888ToNv21);

// The row kernels of the whole-image conversion (no scheduler: on the
// caller's thread) beside convertTo or cvtColor.
void rowConversion(benchmark::State& state, kel_com_PixelFormat to, kel_com_PixelFormat from, int cvFrom, int cvTo,
                   int code = -1) {
  Frame src(kW, kH, from), dst(kW, kH, to, false);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, Ctx());
  cv::Mat s = src.mat(cvFrom), d = dst.mat(cvTo);
  compare(state, [&] { kel_com_ImageOps_convert(&ops, &dst.img, &src.img); },
          {{"opencv_us", [&] {
              if (code >= 0)
                cv::cvtColor(s, d, code);
              else
                s.convertTo(d, CV_MAT_DEPTH(cvTo));
            }}});
}

void BM_ConvertU8ToFloat(benchmark::State& s) { rowConversion(s, KEL_COM_PF_FLOAT, KEL_COM_PF_UINT8, CV_8U, CV_32F); }
void BM_ConvertFloatToU8(benchmark::State& s) { rowConversion(s, KEL_COM_PF_UINT8, KEL_COM_PF_FLOAT, CV_32F, CV_8U); }
void BM_ConvertI32ToFloat(benchmark::State& s) { rowConversion(s, KEL_COM_PF_FLOAT, KEL_COM_PF_INT32, CV_32S, CV_32F); }
void BM_ConvertFloatToI32(benchmark::State& s) { rowConversion(s, KEL_COM_PF_INT32, KEL_COM_PF_FLOAT, CV_32F, CV_32S); }
void BM_ConvertU16ToFloat(benchmark::State& s) { rowConversion(s, KEL_COM_PF_FLOAT, KEL_COM_PF_UINT16, CV_16U, CV_32F); }
void BM_ConvertFloatToU16(benchmark::State& s) { rowConversion(s, KEL_COM_PF_UINT16, KEL_COM_PF_FLOAT, CV_32F, CV_16U); }
void BM_ConvertU8ToU16(benchmark::State& s) { rowConversion(s, KEL_COM_PF_UINT16, KEL_COM_PF_UINT8, CV_8U, CV_16U); }
void BM_ConvertU16ToU8(benchmark::State& s) { rowConversion(s, KEL_COM_PF_UINT8, KEL_COM_PF_UINT16, CV_16U, CV_8U); }
void BM_ConvertU8ToI32(benchmark::State& s) { rowConversion(s, KEL_COM_PF_INT32, KEL_COM_PF_UINT8, CV_8U, CV_32S); }
void BM_ConvertU16ToI32(benchmark::State& s) { rowConversion(s, KEL_COM_PF_INT32, KEL_COM_PF_UINT16, CV_16U, CV_32S); }
void BM_ConvertI32ToU8(benchmark::State& s) { rowConversion(s, KEL_COM_PF_UINT8, KEL_COM_PF_INT32, CV_32S, CV_8U); }
void BM_ConvertGreyToRgb888(benchmark::State& s) {
  rowConversion(s, KEL_COM_PF_RGB888, KEL_COM_PF_UINT8, CV_8UC1, CV_8UC3, cv::COLOR_GRAY2RGB);
}
KEL_PEER_BENCH(BM_ConvertU8ToFloat);
KEL_PEER_BENCH(BM_ConvertFloatToU8);
KEL_PEER_BENCH(BM_ConvertI32ToFloat);
KEL_PEER_BENCH(BM_ConvertFloatToI32);
KEL_PEER_BENCH(BM_ConvertU16ToFloat);
KEL_PEER_BENCH(BM_ConvertFloatToU16);
KEL_PEER_BENCH(BM_ConvertU8ToU16);
KEL_PEER_BENCH(BM_ConvertU16ToU8);
KEL_PEER_BENCH(BM_ConvertU8ToI32);
KEL_PEER_BENCH(BM_ConvertU16ToI32);
KEL_PEER_BENCH(BM_ConvertI32ToU8);
KEL_PEER_BENCH(BM_ConvertGreyToRgb888);

}  // namespace
