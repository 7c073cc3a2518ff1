// BT.601 full-range conversions between RGB and semi-planar YUV 4:2:0.
#include "tools/sweep/yuv.h"

#include <math.h>

namespace kel_tool {

// !(v > 0) sends negatives and NaN to 0. lround rounds halves away from zero, so 127.5 becomes
// 128.
uint8_t clampToByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return (uint8_t)lround(v);
}

// The chroma coefficients each sum to zero, so any grey with r = g = b gives u = v = 128 exactly.
void rgbToYuv(double r, double g, double b, double* y, double* u, double* v) {
  *y = 0.299 * r + 0.587 * g + 0.114 * b;
  *u = -0.168735892 * r - 0.331264108 * g + 0.5 * b + 128;
  *v = 0.5 * r - 0.418687589 * g - 0.081312411 * b + 128;
}

void yuvToRgb(double y, double u, double v, double* r, double* g, double* b) {
  *r = y + 1.402 * (v - 128);
  *g = y - 0.344136286 * (u - 128) - 0.714136286 * (v - 128);
  *b = y + 1.772 * (u - 128);
}

// Each 2x2 block gets four individually rounded lumas. Its chroma sums stay unrounded until the
// mean, so rounding happens once per sample.
void rgbToNv21(const RgbImage& in, ChromaOrder order, Nv21* out) {
  out->order = order;
  out->resize(in.width, in.height);
  const int w = in.width;
  for (int yy = 0; yy < in.height; yy += 2) {
    for (int x = 0; x < w; x += 2) {
      double su = 0, sv = 0;
      for (int k = 0; k < 4; ++k) {
        const int px = x + (k & 1), py = yy + (k >> 1);
        const uint8_t* p = &in.rgb[((size_t)py * w + px) * 3];
        double Y, U, V;
        rgbToYuv(p[0], p[1], p[2], &Y, &U, &V);
        out->y[(size_t)py * w + px] = clampToByte(Y);
        su += U;
        sv += V;
      }
      // Chroma row yy/2 is width bytes long, with the block's pair at x and x+1. For kVU, V sits
      // at x and U at x+1.
      uint8_t* c = &out->vu[(size_t)(yy / 2) * w + x];
      c[order == ChromaOrder::kVU ? 0 : 1] = clampToByte(sv / 4);
      c[order == ChromaOrder::kVU ? 1 : 0] = clampToByte(su / 4);
    }
  }
}

// x0..x1 and y0..y1 are frame coordinates, and the output starts at (0,0). u() and v() return the
// pair of the 2x2 block holding each pixel, so four pixels share one chroma.
void nv21ToRgb(const Nv21& in, int x0, int y0, int x1, int y1, RgbImage* out) {
  out->width = x1 - x0;
  out->height = y1 - y0;
  out->rgb.assign((size_t)out->width * out->height * 3, 0);
  uint8_t* p = out->rgb.data();
  for (int yy = y0; yy < y1; ++yy) {
    for (int x = x0; x < x1; ++x) {
      double r, g, b;
      yuvToRgb(in.y[(size_t)yy * in.width + x], in.u(x, yy), in.v(x, yy), &r, &g, &b);
      *p++ = clampToByte(r);
      *p++ = clampToByte(g);
      *p++ = clampToByte(b);
    }
  }
}

}  // namespace kel_tool
