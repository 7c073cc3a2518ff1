// Feeding a capture through the exported functions: per frame one gyroscope
// sample and a semi-planar frame whose luma is given and whose chroma is grey.
#ifndef KEL_TESTS_ENGINE_RENDER_EXPORT_FRAMES_H
#define KEL_TESTS_ENGINE_RENDER_EXPORT_FRAMES_H

#include <opencv2/core.hpp>

#include <string.h>

#include <vector>

#include "engine/api/kelvra_vistacraft3.h"

namespace rtest {

// The gyroscope sample (rate about the device's x axis) at t, then the
// frame; the first failing status.
inline uint32_t attachGreyFrame(KelvraVistacraft3_Handle* handle, const cv::Mat& luma, int64_t t, double rateX,
                                KelvraVistacraft3_AttachResult* result) {
  KelvraVistacraft3_GyroSample g = {t, rateX, 0, 0};
  const uint32_t st = KelvraVistacraft3_setGyroscopeData(handle, &g, 1);
  if (st != 0) return st;
  const int w = luma.cols, h = luma.rows;
  std::vector<uint8_t> frame((size_t)w * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y) memcpy(frame.data() + (size_t)y * w, luma.ptr(y), (size_t)w);
  KelvraVistacraft3_Image im;
  memset(&im, 0, sizeof im);
  im.width = w, im.height = h, im.plane0 = frame.data(), im.plane1 = frame.data() + (size_t)w * h;
  im.stride0 = im.stride1 = w;
  return KelvraVistacraft3_attach(handle, &im, result);
}

}  // namespace rtest

#endif  // KEL_TESTS_ENGINE_RENDER_EXPORT_FRAMES_H
