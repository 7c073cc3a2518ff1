// Semi-planar YUV 4:2:0 frames (NV21: V first, NV12: U first) as the tools
// keep them, and the BT.601 full-range conversions to and from RGB that every
// colour path of the system uses (the same matrix JPEG's YCbCr uses).
#ifndef KEL_TOOLS_SWEEP_YUV_H
#define KEL_TOOLS_SWEEP_YUV_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kel_tool {

enum class ChromaOrder { kVU, kUV };  // NV21, NV12

struct Nv21 {
  int width = 0;   // even
  int height = 0;  // even
  ChromaOrder order = ChromaOrder::kVU;
  std::vector<uint8_t> y;   // width * height
  std::vector<uint8_t> vu;  // width * height / 2, interleaved pairs
  void resize(int w, int h) {
    width = w;
    height = h;
    y.assign((size_t)w * h, 0);
    vu.assign((size_t)w * h / 2, 128);
  }
  uint8_t u(int x, int yy) const {
    return vu[(size_t)(yy / 2) * width + (x & ~1) + (order == ChromaOrder::kVU ? 1 : 0)];
  }
  uint8_t v(int x, int yy) const {
    return vu[(size_t)(yy / 2) * width + (x & ~1) + (order == ChromaOrder::kVU ? 0 : 1)];
  }
};

// 8-bit RGB, rows packed.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

uint8_t clampToByte(double v);

// Y, Cb, Cr from R, G, B, all 0 to 255, unrounded.
void rgbToYuv(double r, double g, double b, double* y, double* u, double* v);
void yuvToRgb(double y, double u, double v, double* r, double* g, double* b);

// Odd sizes are refused by the callers: 4:2:0 needs even ones. Chroma is the
// mean of each 2x2 block.
void rgbToNv21(const RgbImage& in, ChromaOrder order, Nv21* out);
// Crops to the rectangle [x0, x1) x [y0, y1) of the frame, chroma replicated.
void nv21ToRgb(const Nv21& in, int x0, int y0, int x1, int y1, RgbImage* out);

}  // namespace kel_tool

#endif  // KEL_TOOLS_SWEEP_YUV_H
