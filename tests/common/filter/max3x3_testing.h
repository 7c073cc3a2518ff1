// Test images and a plain reference for the 3x3 maximum and minimum filters:
// every layout described by its bytes (sample size, samples per source and
// result pixel, filtered samples), images over heap blocks of exactly their
// rows, and the maximum or minimum of the clipped 3x3 neighbourhood computed
// sample by sample.
#ifndef KEL_TESTS_COMMON_FILTER_MAX3X3_TESTING_H
#define KEL_TESTS_COMMON_FILTER_MAX3X3_TESTING_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/image/image.h"
#include "common/image/image_ops.h"

namespace kel_max_test {

enum Kind { kUnsigned, kSigned, kFloat };

struct LayoutCase {
  const char* name;
  int dstFormat, srcFormat;
  bool inPlace, outOfPlace;  // the cases the dispatch serves
  Kind kind;
  int sampleBytes;
  int srcStep, dstStep;  // samples per pixel
  int offset, channels;  // filtered samples of a source pixel
  // Bytes a row of the source format really holds for width w (packed 4:2:2
  // rounds up to whole pixel pairs).
  int srcRowBytes(int w) const {
    if (srcStep == 2 && sampleBytes == 1) return 4 * ((w + 1) / 2);
    return w * srcStep * sampleBytes;
  }
  int dstRowBytes(int w) const {
    if (dstStep == 2 && sampleBytes == 1) return 4 * ((w + 1) / 2);
    return w * dstStep * sampleBytes;
  }
  int dstIndex(int j) const { return dstStep == srcStep ? offset + j : j; }
};

constexpr int U8 = KEL_COM_PF_UINT8, U16 = KEL_COM_PF_UINT16, I32 = KEL_COM_PF_INT32,
              F32 = KEL_COM_PF_FLOAT, RGB = KEL_COM_PF_RGB888;

// Every key of the filter: one line per format pair.
inline const std::vector<LayoutCase>& allCases() {
  static const std::vector<LayoutCase> cases = {
      {"UINT8", U8, U8, true, true, kUnsigned, 1, 1, 1, 0, 1},
      {"YUV444_PLANAR", 35, 35, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"YUV422_PLANAR", 44, 44, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"YUV422_SEMIPLANAR", 45, 45, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"YVU422_SEMIPLANAR", 46, 46, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"YUV420_PLANAR", 47, 47, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"YUV420_SEMIPLANAR", 48, 48, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"YVU420_SEMIPLANAR", 49, 49, true, false, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YUV444_PLANAR", U8, 35, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YUV422_PLANAR", U8, 44, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YUV422_SEMIPLANAR", U8, 45, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YVU422_SEMIPLANAR", U8, 46, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YUV420_PLANAR", U8, 47, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YUV420_SEMIPLANAR", U8, 48, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"UINT8<-YVU420_SEMIPLANAR", U8, 49, false, true, kUnsigned, 1, 1, 1, 0, 1},
      {"RGB888", RGB, RGB, true, true, kUnsigned, 1, 3, 3, 0, 3},
      {"YUV422_YUYV", 36, 36, true, false, kUnsigned, 1, 2, 2, 0, 1},
      {"YUV422_YVYU", 37, 37, true, false, kUnsigned, 1, 2, 2, 0, 1},
      {"YUV422_UYVY", 38, 38, true, false, kUnsigned, 1, 2, 2, 1, 1},
      {"YUV422_VYUY", 39, 39, true, false, kUnsigned, 1, 2, 2, 1, 1},
      {"YUV444_YUV", 29, 29, true, false, kUnsigned, 1, 3, 3, 0, 1},
      {"YUV444_YVU", 30, 30, true, false, kUnsigned, 1, 3, 3, 0, 1},
      {"YUV444_UYV", 31, 31, true, false, kUnsigned, 1, 3, 3, 1, 1},
      {"YUV444_VYU", 32, 32, true, false, kUnsigned, 1, 3, 3, 1, 1},
      {"YUV444_UVY", 33, 33, true, false, kUnsigned, 1, 3, 3, 2, 1},
      {"YUV444_VUY", 34, 34, true, false, kUnsigned, 1, 3, 3, 2, 1},
      {"UINT16", U16, U16, true, true, kUnsigned, 2, 1, 1, 0, 1},
      {"INT32", I32, I32, true, true, kSigned, 4, 1, 1, 0, 1},
      {"FLOAT", F32, F32, true, true, kFloat, 4, 1, 1, 0, 1},
      {"UINT8<-YUV422_YUYV", U8, 36, false, true, kUnsigned, 1, 2, 1, 0, 1},
      {"UINT8<-YUV422_YVYU", U8, 37, false, true, kUnsigned, 1, 2, 1, 0, 1},
      {"UINT8<-YUV422_UYVY", U8, 38, false, true, kUnsigned, 1, 2, 1, 1, 1},
      {"UINT8<-YUV422_VYUY", U8, 39, false, true, kUnsigned, 1, 2, 1, 1, 1},
      {"UINT8<-YUV444_YUV", U8, 29, false, true, kUnsigned, 1, 3, 1, 0, 1},
      {"UINT8<-YUV444_YVU", U8, 30, false, true, kUnsigned, 1, 3, 1, 0, 1},
      {"UINT8<-YUV444_UYV", U8, 31, false, true, kUnsigned, 1, 3, 1, 1, 1},
      {"UINT8<-YUV444_VYU", U8, 32, false, true, kUnsigned, 1, 3, 1, 1, 1},
      {"UINT8<-YUV444_UVY", U8, 33, false, true, kUnsigned, 1, 3, 1, 2, 1},
      {"UINT8<-YUV444_VUY", U8, 34, false, true, kUnsigned, 1, 3, 1, 2, 1},
  };
  return cases;
}

inline double sampleAt(const uint8_t* row, int i, Kind kind, int bytes) {
  const uint8_t* p = row + static_cast<size_t>(i) * bytes;
  if (kind == kFloat) {
    float f;
    memcpy(&f, p, 4);
    return f;
  }
  if (kind == kSigned) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  if (bytes == 2) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  return *p;
}

// One plane of pixels in a heap block of exactly rows x stride bytes (a read
// or write past the last row lands in a sanitizer's red zone), the bytes past
// each row's samples filled with a marker. Planes 1 and 2 of a record point at
// a block of their own that the filter must leave alone.
struct TestImage {
  kel_com_Image img;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> otherPlanes;
  TestImage(int w, int h, int format, int rowBytes, int pad) : pixels(static_cast<size_t>(h) * (rowBytes + pad), 0xA5),
                                                               otherPlanes(256, 0x5A) {
    memset(&img, 0, sizeof(img));
    img.width = w;
    img.height = h;
    img.format = static_cast<kel_com_PixelFormat>(format);
    img.external = 1;
    img.plane[0] = pixels.data();
    img.stride[0] = rowBytes + pad;
    img.plane[1] = otherPlanes.data();
    img.plane[2] = otherPlanes.data() + 128;
    img.stride[1] = img.stride[2] = 16;
  }
  uint8_t* row(int r) { return pixels.data() + static_cast<size_t>(r) * img.stride[0]; }
  const uint8_t* row(int r) const { return pixels.data() + static_cast<size_t>(r) * img.stride[0]; }
};

// Random samples into the first rowBytes of each row. Floats are whole
// numbers from -1000 to 1000 without zero, so every maximum is exact and no
// sign of zero or NaN arises (those have tests of their own).
inline void fillRandom(TestImage* t, const LayoutCase& c, int rowBytes, std::mt19937* rng) {
  for (int r = 0; r < t->img.height; ++r) {
    uint8_t* row = t->row(r);
    if (c.kind == kFloat) {
      std::uniform_int_distribution<int> d(1, 1000), sign(0, 1);
      for (int i = 0; i < rowBytes / 4; ++i) {
        const float f = static_cast<float>(sign(*rng) ? d(*rng) : -d(*rng));
        memcpy(row + 4 * i, &f, 4);
      }
    } else {
      for (int i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>((*rng)());
    }
  }
}

// The expected destination: every filtered sample the maximum (minimum when
// asked) of its clipped 3x3 neighbourhood in src, the other samples of a
// packed pixel the centre's. Returns the number of samples that differ from dst.
inline int countMismatches(const LayoutCase& c, const TestImage& dst, const TestImage& src, bool minimum = false) {
  const int w = src.img.width, h = src.img.height;
  int bad = 0;
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      for (int j = 0; j < c.channels; ++j) {
        double m = minimum ? 1e300 : -1e300;
        for (int rr = std::max(r - 1, 0); rr <= std::min(r + 1, h - 1); ++rr)
          for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
            const double v = sampleAt(src.row(rr), xx * c.srcStep + c.offset + j, c.kind, c.sampleBytes);
            m = minimum ? std::min(m, v) : std::max(m, v);
          }
        if (sampleAt(dst.row(r), x * c.dstStep + c.dstIndex(j), c.kind, c.sampleBytes) != m) ++bad;
      }
      if (c.dstStep == c.srcStep) {
        for (int i = 0; i < c.srcStep; ++i) {
          if (i >= c.offset && i < c.offset + c.channels) continue;
          const int at = x * c.srcStep + i;
          if (sampleAt(dst.row(r), at, c.kind, c.sampleBytes) != sampleAt(src.row(r), at, c.kind, c.sampleBytes)) ++bad;
        }
      }
    }
  }
  return bad;
}

// Bytes of plane 0 past each row's first `used` bytes keep the values they
// had before (`before`: the plane's bytes then), and the other planes their
// markers.
inline bool outsideUntouched(const TestImage& t, const std::vector<uint8_t>& before, int used) {
  for (int r = 0; r < t.img.height; ++r)
    for (int i = used; i < t.img.stride[0]; ++i) {
      const size_t at = static_cast<size_t>(r) * t.img.stride[0] + i;
      if (t.pixels[at] != before[at]) return false;
    }
  for (uint8_t b : t.otherPlanes)
    if (b != 0x5A) return false;
  return true;
}

// A worked example of a one-sample format: its samples before and after, row
// by row (the low bytes for narrow types, floats as bit patterns, so that NaN
// payloads and zero signs count).
struct WorkedCase {
  const char* why;
  int format;
  int w, h;
  std::vector<uint32_t> in, out;
};

typedef kel_com_Status (*FilterFn)(kel_com_ImageOps*, kel_com_Image*, kel_com_Image*);

// The samples that filter makes of the case's input, into a second image or
// in place; nothing when the filter fails.
inline std::vector<uint32_t> runWorked(FilterFn filter, kel_com_ImageOps* ops, const WorkedCase& c, bool inPlace) {
  const int bytes = c.format == KEL_COM_PF_UINT8 ? 1 : c.format == KEL_COM_PF_UINT16 ? 2 : 4;
  TestImage src(c.w, c.h, c.format, c.w * bytes, 0), dst(c.w, c.h, c.format, c.w * bytes, 0);
  for (size_t i = 0; i < c.in.size(); ++i) memcpy(src.pixels.data() + i * bytes, &c.in[i], bytes);
  TestImage& out = inPlace ? src : dst;
  if (filter(ops, &out.img, &src.img) != KEL_COM_OK) return {};
  std::vector<uint32_t> got(c.in.size(), 0);
  for (size_t i = 0; i < got.size(); ++i) memcpy(&got[i], out.pixels.data() + i * bytes, bytes);
  return got;
}

}  // namespace kel_max_test

#endif  // KEL_TESTS_COMMON_FILTER_MAX3X3_TESTING_H
