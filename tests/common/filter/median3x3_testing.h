// A plain reference for the 3x3 median filter over the test layouts of the
// rank filters: every filtered sample the median of its nine window samples,
// rows and columns outside the image replaced by the nearest ones.
#ifndef KEL_TESTS_COMMON_FILTER_MEDIAN3X3_TESTING_H
#define KEL_TESTS_COMMON_FILTER_MEDIAN3X3_TESTING_H

#include <algorithm>

#include "tests/common/filter/max3x3_testing.h"

namespace kel_median_test {

using kel_max_test::LayoutCase;
using kel_max_test::sampleAt;
using kel_max_test::TestImage;

// Samples of dst that differ from the median of their replicated 3x3 window
// in src, plus carried samples of a packed pixel that differ from the centre's.
inline int medianMismatches(const LayoutCase& c, const TestImage& dst, const TestImage& src) {
  const int w = src.img.width, h = src.img.height;
  int bad = 0;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      for (int j = 0; j < c.channels; ++j) {
        double v[9];
        int n = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dx = -1; dx <= 1; ++dx) {
            const int rr = std::min(std::max(r + dr, 0), h - 1), xx = std::min(std::max(x + dx, 0), w - 1);
            v[n++] = sampleAt(src.row(rr), xx * c.srcStep + c.offset + j, c.kind, c.sampleBytes);
          }
        std::nth_element(v, v + 4, v + 9);
        if (sampleAt(dst.row(r), x * c.dstStep + c.dstIndex(j), c.kind, c.sampleBytes) != v[4]) ++bad;
      }
      if (c.dstStep == c.srcStep)
        for (int i = 0; i < c.srcStep; ++i) {
          if (i >= c.offset && i < c.offset + c.channels) continue;
          const int at = x * c.srcStep + i;
          if (sampleAt(dst.row(r), at, c.kind, c.sampleBytes) != sampleAt(src.row(r), at, c.kind, c.sampleBytes)) ++bad;
        }
    }
  return bad;
}

}  // namespace kel_median_test

#endif  // KEL_TESTS_COMMON_FILTER_MEDIAN3X3_TESTING_H
