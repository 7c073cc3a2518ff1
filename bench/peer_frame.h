// An image of ours beside a peer: plane bytes filled like a camera frame (a
// smooth ramp with noise, not a constant) and an OpenCV header over plane 0.
#ifndef KEL_BENCH_PEER_FRAME_H
#define KEL_BENCH_PEER_FRAME_H

#include <stdint.h>

#include <opencv2/core.hpp>

#include "bench/bench_ctx.h"
#include "common/image/image.h"
#include "common/image/pixel_format.h"

namespace kel_bench {

struct PeerFrame {
  kel_com_Image img;
  PeerFrame(int w, int h, kel_com_PixelFormat f, bool fill = true) {
    kel_com_Image_init(&img, Ctx());
    kel_com_Image_create(&img, w, h, nullptr, f);
    const int64_t bytes = kel_com_PixelFormat_getSize(w, h, f, KEL_COM_SIZE_TOTAL);
    uint32_t s = 12345;
    for (int64_t i = 0; i < bytes; ++i) {
      s = s * 1664525u + 1013904223u;
      img.plane[0][i] = fill ? static_cast<uint8_t>(((i % w) / 8 + (i / w) / 4 + (s >> 28)) & 0xFF) : 0;
    }
  }
  ~PeerFrame() { kel_com_Image_destroy(&img); }
  PeerFrame(const PeerFrame&) = delete;
  PeerFrame& operator=(const PeerFrame&) = delete;
  cv::Mat mat(int type = CV_8UC1) const { return cv::Mat(img.height, img.width, type, img.plane[0], img.stride[0]); }
  uint8_t* p(int plane = 0) const { return img.plane[plane]; }
  int s(int plane = 0) const { return img.stride[plane]; }
};

}  // namespace kel_bench

#endif  // KEL_BENCH_PEER_FRAME_H
