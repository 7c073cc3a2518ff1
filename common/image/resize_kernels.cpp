// Band kernels of the bilinear resize: one frame (rows, row cache, horizontal
// then vertical pass) over a traits struct per line type, and the line
// resamplers of the byte-pixel kernels.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "common/image/resize.h"
#include "common/image/resize_geometry.h"
#include "common/image/prim_simd.h"
#include "common/image/row_simd.h"
#include "common/image/sample_io.h"

namespace {

using kel_com_image::ResizeGeometry;

using kel_com_image::loadSample;
using kel_com_image::storeSample;

// Traits without a fused form.
struct NoFusedRow {
  static bool fusedRow(uint8_t*, const uint8_t*, const uint8_t*, int32_t, const ResizeGeometry&) { return false; }
};

// ---------------------------------------------------------------------------
// Horizontal pass over an indexed row (UINT8, UINT16, INT32, FLOAT): left
// edge, optional 7-bit blocks, Q15 interpolation, right edge.

template <class K>
void hpassIndexed(typename K::Line* line, const uint8_t* row, const ResizeGeometry& g) {
  using S = typename K::Sample;
  const int32_t dw = g.dw, sw = g.sw;
  int64_t x = g.startX;
  int32_t j = 0;
  const S first = loadSample<S>(row, 0);
  while (j < dw && x < 0) {
    line[j++] = first;
    x += g.stepX;
  }
  if (K::kBlocks && g.blocks) {
    // Eight samples a block with 7-bit weights: the lane offsets are the
    // step multiples rounded to 1/128 pixel.
    const int32_t limit = dw - 0x40000 / g.stepX;
    if (j < limit) j = kel_com_image::enlargeBlocksVec(line, sizeof(S), row, sw, j, limit, &x, g.stepX, g.lane);
    while (j < limit) {
      const int32_t base = static_cast<int32_t>(x >> 8) & 0x7f;
      const int32_t xi = static_cast<int32_t>(x >> 15);
      for (int k = 0; k < 8; ++k) {
        const int32_t p = base + g.lane[k];
        const int32_t c = xi + (p >> 7), w = p & 0x7f;
        const uint32_t a = loadSample<S>(row, c), b = loadSample<S>(row, c + 1);
        line[j + k] = static_cast<typename K::Line>((a * (128 - w) + b * w + 64) >> 7);
      }
      x += 8 * static_cast<int64_t>(g.stepX);
      j += 8;
    }
  }
  const int64_t end = static_cast<int64_t>(sw - 1) << 15;
  while (j < dw && x < end) {
    const int32_t c = static_cast<int32_t>(x >> 15), f = static_cast<int32_t>(x & 0x7fff);
    line[j++] = K::interp(loadSample<S>(row, c), loadSample<S>(row, c + 1), f);
    x += g.stepX;
  }
  const S last = loadSample<S>(row, sw - 1);
  while (j < dw) line[j++] = last;
}

// The even factor k (2 to 8) of an exact reduction across, 0 otherwise:
// destination column j then samples half-way between source columns
// k j + k/2 - 1 and k j + k/2, so the Q15 pass is the rounded mean of that
// pair.
int32_t centrePairOf(const ResizeGeometry& g) {
  const int32_t k = g.sw / g.dw;
  return g.sw == k * g.dw && kel_com_image::centrePairFactor(k) ? k : 0;
}

// A reducing pass across (no left edge: the first sample lies inside the
// row): the interpolated columns through the vector resampler, then the
// columns at or past the last source pixel repeat it.
void reduceAcross(uint8_t* line, const uint8_t* row, const ResizeGeometry& g) {
  const int64_t end = static_cast<int64_t>(g.sw - 1) << 15;
  const int64_t inside = g.startX < end ? (end - g.startX + g.stepX - 1) / g.stepX : 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(inside, g.dw));
  kel_com_image::lerpRow(line, row, g.sw, n, g.startX, g.stepX);
  for (int32_t j = n; j < g.dw; ++j) line[j] = row[g.sw - 1];
}

struct Uint8K {
  typedef uint8_t Sample;
  typedef uint8_t Line;
  static constexpr bool kBlocks = true;
  static Line interp(uint32_t a, uint32_t b, int32_t f) {
    return static_cast<Line>((a * (0x8000 - f) + b * f + 0x4000) >> 15);
  }
  static void hpass(Line* line, const uint8_t* row, const ResizeGeometry& g) {
    const int32_t k = centrePairOf(g);
    if (k != 0)
      kel_com_image::centrePairMeanRow(line, row, g.dw, k);
    else if (g.sw > g.dw)
      reduceAcross(line, row, g);
    else
      hpassIndexed<Uint8K>(line, row, g);
  }
  static void vpass(uint8_t* d, const Line* A, const Line* B, int32_t fy, int32_t dw) {
    const int32_t n8 = dw & ~7;
    const int32_t v = (fy + 128) >> 8;
    kel_com_image::blend7Row(d, A, B, v, n8);
    for (int32_t j = n8; j < dw; ++j) d[j] = interp(A[j], B[j], fy);
  }
  // A row half-way between two source rows of an exact even reduction
  // across: both passes in one (the 7-bit and the Q15 vertical weights both
  // give the rounded mean there). False when the row takes the two passes.
  // So is a row of an exact doubling across at a whole quarter between two
  // source rows: both passes then fall on quarter phases, where the 7-bit
  // and the Q15 weights round alike.
  static bool fusedRow(uint8_t* d, const uint8_t* row0, const uint8_t* row1, int32_t fy, const ResizeGeometry& g) {
    if (g.dw == 2 * g.sw && (fy & 0x1fff) == 0) {
      kel_com_image::doubleAcrossRow(d, row0, row1, g.sw, fy >> 13);
      return true;
    }
    const int32_t k = centrePairOf(g);
    if (k == 0 || fy != 0x4000) return false;
    kel_com_image::centrePairMean2Row(d, row0, row1, g.dw, k);
    return true;
  }
};

struct Uint16K : NoFusedRow {
  typedef uint16_t Sample;
  typedef uint16_t Line;
  static constexpr bool kBlocks = true;
  static Line interp(uint32_t a, uint32_t b, int32_t f) {
    return static_cast<Line>((a * (0x8000 - f) + b * f + 0x4000) >> 15);
  }
  static void hpass(Line* line, const uint8_t* row, const ResizeGeometry& g) {
    hpassIndexed<Uint16K>(line, row, g);
  }
  static void vpass(uint8_t* d, const Line* A, const Line* B, int32_t fy, int32_t dw) {
    for (int32_t j = 0; j < dw; ++j) storeSample<uint16_t>(d, j, interp(A[j], B[j], fy));
  }
};

// Two's complement 32-bit arithmetic throughout, as the type's kernel has it:
// exact for samples of magnitude below 65536, wrapping beyond.
struct Int32K : NoFusedRow {
  typedef int32_t Sample;
  typedef int32_t Line;
  static constexpr bool kBlocks = false;
  static Line interp(int32_t a, int32_t b, int32_t f) {
    const uint32_t sum = static_cast<uint32_t>(a) * static_cast<uint32_t>(0x8000 - f) +
                         static_cast<uint32_t>(b) * static_cast<uint32_t>(f) + 0x4000u;
    return static_cast<int32_t>(sum) >> 15;
  }
  static void hpass(Line* line, const uint8_t* row, const ResizeGeometry& g) {
    hpassIndexed<Int32K>(line, row, g);
  }
  static void vpass(uint8_t* d, const Line* A, const Line* B, int32_t fy, int32_t dw) {
    for (int32_t j = 0; j < dw; ++j) storeSample<int32_t>(d, j, interp(A[j], B[j], fy));
  }
};

struct FloatK : NoFusedRow {
  typedef float Sample;
  typedef float Line;
  static constexpr bool kBlocks = false;
  static Line interp(float a, float b, int32_t f) {
    return (a * static_cast<float>(0x8000 - f) + b * static_cast<float>(f)) * (1.0f / 32768.0f);
  }
  static void hpass(Line* line, const uint8_t* row, const ResizeGeometry& g) {
    hpassIndexed<FloatK>(line, row, g);
  }
  static void vpass(uint8_t* d, const Line* A, const Line* B, int32_t fy, int32_t dw) {
    const float gy = static_cast<float>(fy) * (1.0f / 32768.0f);
    for (int32_t j = 0; j < dw; ++j) storeSample<float>(d, j, (1.0f - gy) * A[j] + gy * B[j]);
  }
};

// ---------------------------------------------------------------------------
// Pointer-walking resampler of C-byte pixels: the walk keeps the current
// pixel and the fraction u, advancing by u >> 15 pixels a sample.

template <int C, typename O, class Op>
void walkLine(O* line, int32_t dw, const uint8_t* first, int32_t firstIndex, int32_t sw,
              int32_t stepX, int32_t startX) {
  const int32_t lastIndex = sw - 1;
  int64_t u = startX >= 0x8000 ? (startX & 0x7fff) : startX;
  int32_t c = 0;  // pixels past `first`
  int32_t j = 0;
  while (j < dw && u < 0) {
    for (int k = 0; k < C; ++k) line[j * C + k] = Op::edge(first[k]);
    u += stepX;
    ++j;
  }
  c += static_cast<int32_t>(u >> 15);
  u &= 0x7fff;
  while (j < dw && firstIndex + c < lastIndex) {
    const uint8_t* p = first + static_cast<ptrdiff_t>(c) * C;
    for (int k = 0; k < C; ++k) line[j * C + k] = Op::interp(p[k], p[C + k], static_cast<int32_t>(u));
    u += stepX;
    c += static_cast<int32_t>(u >> 15);
    u &= 0x7fff;
    ++j;
  }
  const uint8_t* last = first + static_cast<ptrdiff_t>(lastIndex - firstIndex) * C;
  for (; j < dw; ++j)
    for (int k = 0; k < C; ++k) line[j * C + k] = Op::edge(last[k]);
}

struct ByteOp {
  static uint8_t edge(uint8_t v) { return v; }
  static uint8_t interp(uint32_t a, uint32_t b, int32_t u) {
    return static_cast<uint8_t>((a * (0x8000 - u) + b * u + 0x4000) >> 15);
  }
};

// UINT88 lines keep five fractional bits.
struct Fix5Op {
  static uint16_t edge(uint8_t v) { return static_cast<uint16_t>(v * 32); }
  static uint16_t interp(uint32_t a, uint32_t b, int32_t u) {
    return static_cast<uint16_t>((a * (0x8000 - u) + b * u + 512) >> 10);
  }
};

inline int32_t firstSampled(int32_t startX) { return startX >= 0x8000 ? startX >> 15 : 0; }

template <int C>
struct BytePixelK : NoFusedRow {
  typedef uint8_t Line;
  static void hpass(Line* line, const uint8_t* row, const ResizeGeometry& g) {
    const uint8_t* first = row + static_cast<ptrdiff_t>(firstSampled(g.startX)) * C;
    const uint8_t* last = row + static_cast<ptrdiff_t>(g.sw - 1) * C;
    if (C == 3) {
      kel_com_ResizeLine_rgb888(line, g.dw * 3, first, last, g.sw, g.stepX, g.startX);
    } else {
      kel_com_ResizeLine_rgba8888(line, g.dw * 4, first, last, g.sw, g.stepX, g.startX);
    }
  }
  static void vpass(uint8_t* d, const Line* A, const Line* B, int32_t fy, int32_t dw) {
    const int32_t n = dw * C;
    for (int32_t j = 0; j < n; ++j) d[j] = ByteOp::interp(A[j], B[j], fy);
  }
};

struct Uint88K : NoFusedRow {
  typedef uint16_t Line;
  static void hpass(Line* line, const uint8_t* row, const ResizeGeometry& g) {
    // An exact even reduction samples half-way between two pixels, where
    // the five-bit pass is 16 times their sum.
    const int32_t k = centrePairOf(g);
    if (k != 0) {
      kel_com_image::centrePairPixelsRow(line, row, g.dw, k);
      return;
    }
    const int32_t x0 = firstSampled(g.startX);
    walkLine<2, uint16_t, Fix5Op>(line, g.dw, row + static_cast<ptrdiff_t>(x0) * 2, x0, g.sw,
                                  g.stepX, g.startX);
  }
  static void vpass(uint8_t* d, const Line* A, const Line* B, int32_t fy, int32_t dw) {
    const int32_t n = 2 * dw, n8 = n & ~7;
    const int32_t w = (fy + 2) >> 1;  // 14-bit weight
    kel_com_image::blendFix5Row(d, A, B, w, n8);
    for (int32_t j = n8; j < n; ++j)
      d[j] = static_cast<uint8_t>((static_cast<uint32_t>(A[j]) * (0x8000 - fy) +
                                   static_cast<uint32_t>(B[j]) * fy + 0x80000) >> 20);
  }
};

// ---------------------------------------------------------------------------
// The common frame: rows of the band, each source row resampled at most once
// while the band walks down.

template <class K>
kel_com_Status bandKernel(const kel_com_ResizeBandArg* arg) {
  const kel_com_Image* src = arg->src;
  kel_com_Image* dst = arg->dst;
  if (dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0)
    return KEL_COM_ERROR_FAILED;
  const int32_t y0 = std::max(arg->band.y0, 0), y1 = std::min(arg->band.y1, dst->height);
  if (y0 >= y1) return KEL_COM_OK;
  const ResizeGeometry g = kel_com_image::resizeGeometry(src->width, dst->width);
  typedef typename K::Line Line;
  Line* lines[2] = {static_cast<Line*>(arg->lineA), static_cast<Line*>(arg->lineB)};
  int32_t cachedRow0 = -1;
  int a = 0;  // lines[a] holds row0, lines[a ^ 1] row1
  const int32_t sh = src->height, dh = dst->height;
  for (int32_t i = y0; i < y1; ++i) {
    const kel_com_image::ResizeRow r = kel_com_image::resizeRow(i, sh, dh);
    if (K::fusedRow(dst->plane[0] + static_cast<ptrdiff_t>(i) * dst->stride[0],
                    src->plane[0] + static_cast<ptrdiff_t>(r.row0) * src->stride[0],
                    src->plane[0] + static_cast<ptrdiff_t>(r.row1) * src->stride[0], r.fy, g))
      continue;
    if (r.row0 != cachedRow0) {
      if (cachedRow0 >= 0 && r.row0 == cachedRow0 + 1) {
        a ^= 1;  // the old row1 line is the new row0 line
      } else {
        K::hpass(lines[a], src->plane[0] + static_cast<ptrdiff_t>(r.row0) * src->stride[0], g);
      }
      K::hpass(lines[a ^ 1], src->plane[0] + static_cast<ptrdiff_t>(r.row1) * src->stride[0], g);
      cachedRow0 = r.row0;
    }
    K::vpass(dst->plane[0] + static_cast<ptrdiff_t>(i) * dst->stride[0], lines[a], lines[a ^ 1],
             r.fy, dst->width);
  }
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_ResizeBand_uint8(const kel_com_ResizeBandArg* arg) { return bandKernel<Uint8K>(arg); }
kel_com_Status kel_com_ResizeBand_uint16(const kel_com_ResizeBandArg* arg) { return bandKernel<Uint16K>(arg); }
kel_com_Status kel_com_ResizeBand_int32(const kel_com_ResizeBandArg* arg) { return bandKernel<Int32K>(arg); }
kel_com_Status kel_com_ResizeBand_float(const kel_com_ResizeBandArg* arg) { return bandKernel<FloatK>(arg); }
kel_com_Status kel_com_ResizeBand_uint88(const kel_com_ResizeBandArg* arg) { return bandKernel<Uint88K>(arg); }
kel_com_Status kel_com_ResizeBand_rgb888(const kel_com_ResizeBandArg* arg) { return bandKernel<BytePixelK<3>>(arg); }
kel_com_Status kel_com_ResizeBand_rgba8888(const kel_com_ResizeBandArg* arg) { return bandKernel<BytePixelK<4>>(arg); }

void kel_com_ResizeLine_rgb888(uint8_t* line, int32_t lineBytes, const uint8_t* first,
                               const uint8_t* last, int32_t srcWidth, int32_t stepX,
                               int32_t startX) {
  const int32_t x0 = static_cast<int32_t>(srcWidth - 1 - (last - first) / 3);
  walkLine<3, uint8_t, ByteOp>(line, lineBytes / 3, first, x0, srcWidth, stepX, startX);
}

void kel_com_ResizeLine_rgba8888(uint8_t* line, int32_t lineBytes, const uint8_t* first,
                                 const uint8_t* last, int32_t srcWidth, int32_t stepX,
                                 int32_t startX) {
  const int32_t x0 = static_cast<int32_t>(srcWidth - 1 - (last - first) / 4);
  walkLine<4, uint8_t, ByteOp>(line, lineBytes / 4, first, x0, srcWidth, stepX, startX);
}

}  // extern "C"
