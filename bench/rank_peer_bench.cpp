// The rank filters' packed-luma and float layouts beside OpenCV, single-
// threaded, on 1920x1080 samples: the 3x3 maximum and minimum beside dilate
// and erode, the separable 3x3 maximum and minimum and 5x5 maximum of grey
// and float planes beside dilate and erode of 3x3 and 5x5, the 3x3 median beside medianBlur, and the 5-point cross median
// beside medianBlur of 3, OpenCV's nearest median (of the 3x3 square that
// holds the cross); dilate by the 3x3 cross, the same five samples but their
// maximum, a cheaper selection, is timed for reference (crossdilate_ratio).
// The packed images carry 1920x1080 luma samples, as many as the peers' grey
// plane, in two or three times its bytes. Each iteration runs ours and each
// peer in turn; "ratio" is ours over the fastest peer.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_ctx.h"
#include "bench/peer_compare.h"
#include "common/filter/cross_median5.h"
#include "common/filter/max3x3.h"
#include "common/filter/median3x3.h"
#include "common/filter/min3x3.h"
#include "common/filter/separable_rank.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "common/image/pixel_format.h"

namespace {

using kel_bench::Ctx;

constexpr int kW = 1920, kH = 1080;

typedef kel_com_Status (*RankFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

// A smooth ramp with noise, like a camera frame: every byte of the image, or
// for FLOAT every sample as a value 0 to 255.
struct Frame {
  kel_com_Image img;
  Frame(kel_com_PixelFormat f, bool fill = true) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, kW, kH, nullptr, f);
    uint32_t s = 12345;
    const int32_t bpp = f == KEL_COM_PF_FLOAT ? 4 : 1;
    const int32_t n = img.stride[0] / bpp;
    for (int y = 0; y < kH; ++y)
      for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        const int v = fill ? ((i / 8 + y / 4 + static_cast<int>(s >> 28)) & 0xFF) : 0;
        uint8_t* row = img.plane[0] + static_cast<size_t>(y) * img.stride[0];
        if (bpp == 4) {
          const float fv = static_cast<float>(v);
          memcpy(row + 4 * i, &fv, 4);
        } else {
          row[i] = static_cast<uint8_t>(v);
        }
      }
  }
  ~Frame() { kel_com_Image_destroy(&img); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

enum PeerKind { kDilate, kErode, kMedian3, kCross, kDilate5 };

// Ours on the layout (in place when dstFormat is the source's, else into a
// UINT8 or FLOAT image) beside the peers on a grey plane of the same size.
void rankRow(benchmark::State& state, RankFn fn, kel_com_PixelFormat srcFormat, kel_com_PixelFormat dstFormat,
             PeerKind peer) {
  const bool isFloat = srcFormat == KEL_COM_PF_FLOAT;
  Frame src(srcFormat), dst(dstFormat, false);
  Frame grey(isFloat ? KEL_COM_PF_FLOAT : KEL_COM_PF_UINT8), greyOut(isFloat ? KEL_COM_PF_FLOAT : KEL_COM_PF_UINT8, false);
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, Ctx());  // no pool: on the caller's thread
  const int type = isFloat ? CV_32FC1 : CV_8UC1;
  cv::Mat cs(kH, kW, type, grey.img.plane[0], grey.img.stride[0]);
  cv::Mat cd(kH, kW, type, greyOut.img.plane[0], greyOut.img.stride[0]);
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
  const cv::Mat square5 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  kel_com_Image* out = dstFormat == srcFormat && !isFloat ? &src.img : &dst.img;
  std::vector<kel_bench::Peer> peers;
  switch (peer) {
    case kDilate: peers.push_back({"opencv_us", [&] { cv::dilate(cs, cd, cv::Mat()); }}); break;
    case kDilate5: peers.push_back({"opencv_us", [&] { cv::dilate(cs, cd, square5); }}); break;
    case kErode: peers.push_back({"opencv_us", [&] { cv::erode(cs, cd, cv::Mat()); }}); break;
    case kMedian3: peers.push_back({"opencv_us", [&] { cv::medianBlur(cs, cd, 3); }}); break;
    case kCross:
      peers.push_back({"median3_us", [&] { cv::medianBlur(cs, cd, 3); }});
      peers.push_back({"crossdilate_us", [&] { cv::dilate(cs, cd, cross); }, true});
      break;
  }
  kel_bench::compare(state, [&] { fn(&ops, out, &src.img); }, peers);
}

#define KEL_RANK_ROW_(Name, fn, src, dst, peer)                                                          \
  void BM_##Name(benchmark::State& state) { rankRow(state, fn, KEL_COM_PF_##src, KEL_COM_PF_##dst, peer); } \
  KEL_PEER_BENCH(BM_##Name);

// The 3x3 maximum and minimum: packed 4:2:2 luma in place, UINT8 from it, FLOAT.
KEL_RANK_ROW_(Max3x3Yuyv, kel_com_ImageOps_max3x3, YUV422_YUYV, YUV422_YUYV, kDilate)
KEL_RANK_ROW_(Min3x3Uyvy, kel_com_ImageOps_min3x3, YUV422_UYVY, YUV422_UYVY, kErode)
KEL_RANK_ROW_(Max3x3Uint8FromYuyv, kel_com_ImageOps_max3x3, YUV422_YUYV, UINT8, kDilate)
KEL_RANK_ROW_(Min3x3Uint8FromUyvy, kel_com_ImageOps_min3x3, YUV422_UYVY, UINT8, kErode)
KEL_RANK_ROW_(Max3x3Float, kel_com_ImageOps_max3x3, FLOAT, FLOAT, kDilate)
KEL_RANK_ROW_(Min3x3Float, kel_com_ImageOps_min3x3, FLOAT, FLOAT, kErode)

// The separable 3x3 maximum and minimum and 5x5 maximum, without a pool:
// UINT8 in place, FLOAT into a second image.
KEL_RANK_ROW_(Max3x3SeparableUint8, kel_com_ImageOps_max3x3Separable, UINT8, UINT8, kDilate)
KEL_RANK_ROW_(Min3x3SeparableUint8, kel_com_ImageOps_min3x3Separable, UINT8, UINT8, kErode)
KEL_RANK_ROW_(Max5x5SeparableUint8, kel_com_ImageOps_max5x5Separable, UINT8, UINT8, kDilate5)
KEL_RANK_ROW_(Max3x3SeparableFloat, kel_com_ImageOps_max3x3Separable, FLOAT, FLOAT, kDilate)
KEL_RANK_ROW_(Min3x3SeparableFloat, kel_com_ImageOps_min3x3Separable, FLOAT, FLOAT, kErode)
KEL_RANK_ROW_(Max5x5SeparableFloat, kel_com_ImageOps_max5x5Separable, FLOAT, FLOAT, kDilate5)

// The 3x3 median: packed 4:2:2 luma in place (slots 3, 4), UINT8 from it
// (slots 11, 12), FLOAT.
KEL_RANK_ROW_(Median3x3Yuyv, kel_com_ImageOps_median3x3, YUV422_YUYV, YUV422_YUYV, kMedian3)
KEL_RANK_ROW_(Median3x3Uyvy, kel_com_ImageOps_median3x3, YUV422_UYVY, YUV422_UYVY, kMedian3)
KEL_RANK_ROW_(Median3x3Uint8FromYuyv, kel_com_ImageOps_median3x3, YUV422_YUYV, UINT8, kMedian3)
KEL_RANK_ROW_(Median3x3Uint8FromUyvy, kel_com_ImageOps_median3x3, YUV422_UYVY, UINT8, kMedian3)
KEL_RANK_ROW_(Median3x3Float, kel_com_ImageOps_median3x3, FLOAT, FLOAT, kMedian3)

// The cross median: packed 4:2:2 luma in place, UINT8 from it, packed 4:4:4
// luma in place (luma byte 1 and 2), FLOAT.
KEL_RANK_ROW_(CrossMedian5Yuyv, kel_com_ImageOps_crossMedian5, YUV422_YUYV, YUV422_YUYV, kCross)
KEL_RANK_ROW_(CrossMedian5Uyvy, kel_com_ImageOps_crossMedian5, YUV422_UYVY, YUV422_UYVY, kCross)
KEL_RANK_ROW_(CrossMedian5Uint8FromYuyv, kel_com_ImageOps_crossMedian5, YUV422_YUYV, UINT8, kCross)
KEL_RANK_ROW_(CrossMedian5Uint8FromUyvy, kel_com_ImageOps_crossMedian5, YUV422_UYVY, UINT8, kCross)
KEL_RANK_ROW_(CrossMedian5Yuv444Uyv, kel_com_ImageOps_crossMedian5, YUV444_UYV, YUV444_UYV, kCross)
KEL_RANK_ROW_(CrossMedian5Yuv444Uvy, kel_com_ImageOps_crossMedian5, YUV444_UVY, YUV444_UVY, kCross)
KEL_RANK_ROW_(CrossMedian5Float, kel_com_ImageOps_crossMedian5, FLOAT, FLOAT, kCross)

}  // namespace
