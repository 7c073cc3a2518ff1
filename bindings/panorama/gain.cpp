// Brightness gain: sample the central 60 % of the luma plane on a sparse grid,
// linearise, take the interpolated median bin and divide the target by it.
#include "bindings/panorama/gain.h"

#include <stddef.h>
#include <math.h>
#include <string.h>

extern "C" {

// round(255 * decode(v / 255)) with the sRGB decoding curve: v / 12.92 up to
// 0.04045, else ((v + 0.055) / 1.055)^2.4.
const uint8_t kel_jni_gainLinearTable[256] = {
    0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   2,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,   3,
    4,   4,   4,   4,   4,   5,   5,   5,   5,   6,   6,   6,   6,   7,   7,   7,
    8,   8,   8,   8,   9,   9,   9,   10,  10,  10,  11,  11,  12,  12,  12,  13,
    13,  13,  14,  14,  15,  15,  16,  16,  17,  17,  17,  18,  18,  19,  19,  20,
    20,  21,  22,  22,  23,  23,  24,  24,  25,  25,  26,  27,  27,  28,  29,  29,
    30,  30,  31,  32,  32,  33,  34,  35,  35,  36,  37,  37,  38,  39,  40,  41,
    41,  42,  43,  44,  45,  45,  46,  47,  48,  49,  50,  51,  51,  52,  53,  54,
    55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
    71,  72,  73,  74,  76,  77,  78,  79,  80,  81,  82,  84,  85,  86,  87,  88,
    90,  91,  92,  93,  95,  96,  97,  99,  100, 101, 103, 104, 105, 107, 108, 109,
    111, 112, 114, 115, 116, 118, 119, 121, 122, 124, 125, 127, 128, 130, 131, 133,
    134, 136, 138, 139, 141, 142, 144, 146, 147, 149, 151, 152, 154, 156, 157, 159,
    161, 163, 164, 166, 168, 170, 171, 173, 175, 177, 179, 181, 183, 184, 186, 188,
    190, 192, 194, 196, 198, 200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 220,
    222, 224, 226, 229, 231, 233, 235, 237, 239, 242, 244, 246, 248, 250, 253, 255,
};

// Samples the central region on a grid of step s, about 2600 points, into a 256-bin histogram of
// linear values. Example: 1920 x 1080 gives rw 1152, rh 648, s 16 and 72 x 41 = 2952 samples.
double kel_jni_Gain_estimate(const KelvraVistacraft3_Image* frame) {
  const int32_t w = frame->width, h = frame->height;
  const int32_t rw = static_cast<int32_t>(w * 0.6), rh = static_cast<int32_t>(h * 0.6);
  const int32_t x0 = static_cast<int32_t>(w * 0.2), y0 = static_cast<int32_t>(h * 0.2);
  // The integer division comes first: 746496 / 2600 = 287, root about 16.9; a region under 10400
  // pixels samples every pixel.
  double root = sqrt(static_cast<double>((rw * rh) / 2600));
  const int32_t s = static_cast<int32_t>(root > 1.0 ? root : 1.0);
  uint16_t c[256];
  memset(c, 0, sizeof c);
  const uint8_t* plane = static_cast<const uint8_t*>(frame->plane0);
  // With rw or rh 0 every bin stays 0.
  if (rw > 0) {
    for (int32_t y = y0; y < y0 + rh; y += s) {
      const uint8_t* row = plane + static_cast<ptrdiff_t>(y) * frame->stride0;
      for (int32_t x = x0; x < x0 + rw; x += s) ++c[kel_jni_gainLinearTable[row[x]]];
    }
  }
  // The bins become running totals, so c[255] is the sample count.
  for (int i = 1; i < 256; ++i) c[i] = static_cast<uint16_t>(c[i - 1] + c[i]);
  const double half = c[255] * 0.5;
  int i = 0;
  while (i < 255 && c[i] < half) ++i;
  const double prev = i == 0 ? 0.0 : c[i - 1];
  // Interpolates inside bin i: c[39] 1400, c[40] 1500 and half 1476 give m 40.76 and gain about
  // 1.32. An all-black frame gives m 0.5, gain 108, clamped to 16.
  const double m = (half - prev) / (c[i] - prev) + i;
  double gain = 54.0 / m;
  gain = gain > 0.0625 ? gain : 0.0625;  // a NaN becomes the lower bound
  return gain < 16.0 ? gain : 16.0;
}

}  // extern "C"
