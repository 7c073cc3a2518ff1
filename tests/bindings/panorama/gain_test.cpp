// The gain estimate: its linearisation table against the sRGB decoding curve of
// IEC 61966-2-1 in double, and the gains that follow from a single bin.
// kel-test-libs: kelvra_vistacraft3_jni_core
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "bindings/panorama/gain.h"

namespace {

TEST(GainTable, IsTheSrgbDecodingCurve) {
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    const double linear = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    EXPECT_EQ(static_cast<int>(lround(255.0 * linear)), kel_jni_gainLinearTable[v]) << v;
  }
}

double gainOf(int w, int h, int stride, uint8_t luma) {
  std::vector<uint8_t> plane(static_cast<size_t>(stride) * h, luma);
  KelvraVistacraft3_Image f = {};
  f.width = w;
  f.height = h;
  f.plane0 = plane.data();
  f.stride0 = stride;
  return kel_jni_Gain_estimate(&f);
}

TEST(GainEstimate, SingleBinFrames) {
  struct Case {
    const char* why;
    int w, h, stride;
    uint8_t luma;
    double gain;
  };
  const Case cases[] = {
      {"white: every sample in bin 255, median 255.5", 320, 240, 352, 255, 54.0 / 255.5},
      {"mid grey 118 is linear 46, median 46.5", 640, 480, 640, 118, 54.0 / 46.5},
      {"width 1 samples nothing: 0 / 0 clamps low", 1, 480, 1, 118, 0.0625},
      {"height 1 likewise", 640, 1, 640, 118, 0.0625},
      {"black: median 0.5 gives 108, clamped", 64, 64, 64, 0, 16.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.gain, gainOf(c.w, c.h, c.stride, c.luma)) << c.why;
}

TEST(GainEstimate, MedianInterpolatesBetweenBins) {
  // The left half of the centre dark (linear 0), the right half at luma 255:
  // the half count falls at the top of bin 0, so m = 1 and the gain clamps.
  const int w = 200, h = 100;
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[static_cast<size_t>(y) * w + x] = x < 100 ? 0 : 255;
  KelvraVistacraft3_Image f = {};
  f.width = w;
  f.height = h;
  f.plane0 = plane.data();
  f.stride0 = w;
  EXPECT_DOUBLE_EQ(16.0, kel_jni_Gain_estimate(&f));
}

}  // namespace
