// Colour-conversion shapes shared by the RGB and YUV kernel families: each is
// one template over a source reader and a destination placement, so one body
// serves every channel order and chroma layout of its shape.
#ifndef KEL_COMMON_IMAGE_KERNELS_COLOR_H
#define KEL_COMMON_IMAGE_KERNELS_COLOR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "common/base/float_bits.h"
#include "common/base/status.h"
#include "common/image/color.h"
#include "common/image/image.h"
#include "common/image/vect_clones.h"
#include "common/image/kernels_fill.h"
#include "common/image/yuv_rgb_rows.h"

namespace kel_com_image {

inline uint8_t* rowOf(const kel_com_Image* img, int p, int32_t y) {
  return img->plane[p] + static_cast<ptrdiff_t>(y) * img->stride[p];
}

// The first check of every conversion: both images exist and the destination
// has the source's size (the loops walk one image's size over the other).
// Each kernel then checks the planes it touches with planeHolds.
inline kel_com_Status checkPair(const kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || src == NULL || src->width < 0 || src->height < 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width != src->width || dst->height != src->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

// A rectangle inside an image of w x h pixels (ends exclusive, not reversed).
inline bool rectInside(const kel_com_Rect& r, int32_t w, int32_t h) {
  return r.x0 >= 0 && r.y0 >= 0 && r.x0 <= r.x1 && r.y0 <= r.y1 && r.x1 <= w && r.y1 <= h;
}

// ---------------------------------------------------------------------------
// RGB readers: c[0..2] = R, G, B of pixel x of a source row.

// A byte of a pixel picked by a position known only at run time (0 to
// Bytes - 1) from all of its bytes. Reading every byte and selecting, rather
// than indexing by the position, keeps a row one run of whole pixels, which
// the compiler loads a vector of pixels at a time.
template <int Bytes>
inline int pickByte(const uint8_t* p, int at) {
  static_assert(Bytes == 3 || Bytes == 4, "three- and four-byte pixels");
  // Every byte loaded, then one kept by masks: the compiler keeps a chain of
  // selects as branches around the stores that follow, and a loop with
  // branches is not vectorised. Positions past the named ones take the last
  // byte.
  const int m0 = -static_cast<int>(at == 0), m1 = -static_cast<int>(at == 1);
  const int m2 = Bytes == 4 ? -static_cast<int>(at == 2) : 0;
  const int rest = ~(m0 | m1 | m2);
  const int b2 = p[2], last = Bytes == 4 ? p[3] : b2;
  return (p[0] & m0) | (p[1] & m1) | (b2 & m2) | (last & rest);
}
// The byte of a pixel at position at from the channel values: r where at is
// ar, else g where it is ag, else b where it is ab, else alpha. Masks, as
// above, in that order of precedence.
inline uint8_t placeByte(int at, int r, int g, int b, int ar, int ag, int ab, int alpha) {
  const int mr = -static_cast<int>(at == ar);
  const int mg = -static_cast<int>(at == ag) & ~mr;
  const int mb = -static_cast<int>(at == ab) & ~(mr | mg);
  return static_cast<uint8_t>((r & mr) | (g & mg) | (b & mb) | (alpha & ~(mr | mg | mb)));
}

// The 32-bit word at position at (0 to 3) of a 16-byte pixel of four floats,
// by the same masks: every word loaded, one kept.
inline uint32_t pickWord(const uint8_t* p, int at) {
  // Word by word: one 16-byte copy is a 128-bit integer, which no vector
  // lane holds, and the loop around it would stay scalar.
  uint32_t w0, w1, w2, w3;
  memcpy(&w0, p, 4);
  memcpy(&w1, p + 4, 4);
  memcpy(&w2, p + 8, 4);
  memcpy(&w3, p + 12, 4);
  const uint32_t m0 = 0u - (at == 0), m1 = 0u - (at == 1), m2 = 0u - (at == 2);
  return (w0 & m0) | (w1 & m1) | (w2 & m2) | (w3 & ~(m0 | m1 | m2));
}
inline float pickFloat(const uint8_t* p, int at) {
  const uint32_t w = pickWord(p, at);
  float f;
  memcpy(&f, &w, 4);
  return f;
}
// The bits of the float of position at among four: r where at is ar, else g
// where ag, else b where ab, else a.
inline uint32_t placeWord(int at, uint32_t r, uint32_t g, uint32_t b, int ar, int ag, int ab, uint32_t a) {
  const uint32_t mr = 0u - (at == ar);
  const uint32_t mg = (0u - (at == ag)) & ~mr;
  const uint32_t mb = (0u - (at == ab)) & ~(mr | mg);
  return (r & mr) | (g & mg) | (b & mb) | (a & ~(mr | mg | mb));
}

template <int Bytes>
struct ByteRgbReader {
  static constexpr int kBytes = Bytes;
  int r, g, b;
  void operator()(const uint8_t* row, int32_t x, int c[3]) const {
    const uint8_t* p = row + Bytes * static_cast<ptrdiff_t>(x);
    c[0] = pickByte<Bytes>(p, r);
    c[1] = pickByte<Bytes>(p, g);
    c[2] = pickByte<Bytes>(p, b);
  }
};
using Rgb3Reader = ByteRgbReader<3>;
using Rgba4Reader = ByteRgbReader<4>;

// One row of a mosaic from three-byte pixels, a pixel pair at a time: the
// even pixel's sample is its byte at `even`, the odd one's its byte at `odd`
// (positions as pickByte reads them), shifted left by `shift`, into samples of
// SampleBytes. The pair loop reads one byte of each pixel at a fixed position,
// which the compiler loads as strided lanes even in the base x86 build.
template <int SampleBytes>
inline void mosaicPairs(uint8_t* __restrict out, const uint8_t* __restrict in, int32_t pairs, int even, int odd,
                        int shift) {
  const uint8_t* __restrict e = in + (even == 0 ? 0 : even == 1 ? 1 : 2);
  const uint8_t* __restrict o = in + 3 + (odd == 0 ? 0 : odd == 1 ? 1 : 2);
  for (int32_t k = 0; k < pairs; ++k) {
    const uint32_t a = static_cast<uint32_t>(e[6 * static_cast<ptrdiff_t>(k)]) << shift;
    const uint32_t b = static_cast<uint32_t>(o[6 * static_cast<ptrdiff_t>(k)]) << shift;
    if (SampleBytes == 1) {
      out[2 * static_cast<ptrdiff_t>(k)] = static_cast<uint8_t>(a);
      out[2 * static_cast<ptrdiff_t>(k) + 1] = static_cast<uint8_t>(b);
    } else {
      uint8_t* q = out + 4 * static_cast<ptrdiff_t>(k);
      q[0] = static_cast<uint8_t>(a), q[1] = static_cast<uint8_t>(a >> 8);
      q[2] = static_cast<uint8_t>(b), q[3] = static_cast<uint8_t>(b >> 8);
    }
  }
}

// RGB565 expanded by shifting alone (the low bits stay 0).
struct Rgb565Reader {
  static constexpr int kBytes = 2;
  void operator()(const uint8_t* row, int32_t x, int c[3]) const {
    // Masks after one shift each: the same bits as shifting the field down
    // and back up, and no shift of a byte-wide lane, which x86 lacks.
    const uint32_t w = load16(row + 2 * static_cast<ptrdiff_t>(x));
    c[0] = static_cast<int>((w >> 8) & 0xF8u);
    c[1] = static_cast<int>((w >> 3) & 0xFCu);
    c[2] = static_cast<int>((w << 3) & 0xF8u);
  }
};

// ---------------------------------------------------------------------------
// Chroma placement of the planar and semi-planar YUV destinations: sample cx
// of chroma row cy.

enum ChromaLayout { kChromaPlanar, kChromaSemiUv, kChromaSemiVu };

template <ChromaLayout K>
inline void putChroma(const kel_com_Image* d, int32_t cx, int32_t cy, int u, int v) {
  if (K == kChromaPlanar) {
    rowOf(d, 1, cy)[cx] = static_cast<uint8_t>(u);
    rowOf(d, 2, cy)[cx] = static_cast<uint8_t>(v);
  } else {
    uint8_t* p = rowOf(d, 1, cy) + 2 * static_cast<ptrdiff_t>(cx);
    p[K == kChromaSemiUv ? 0 : 1] = static_cast<uint8_t>(u);
    p[K == kChromaSemiUv ? 1 : 0] = static_cast<uint8_t>(v);
  }
}

// ---------------------------------------------------------------------------
// RGB to YUV shapes.

// The chroma of `pairs` pixel pairs, Q15 pair form, from the reader's pixels
// x0, x0 + 1, ... of row `in`: luma into yr[x0 ..], chroma sample k into
// c0[k * step] (U, or V first for the V-first layout) and c1[k * step]. One
// counted loop of whole pairs; the reader, a copy, is not reloaded after
// every store.
// The three destinations never share a byte (separate planes, or the two
// bytes of each chroma pair), and restrict says so: a reader over staged
// planes would otherwise need more run-time overlap checks than the
// vectoriser makes.
template <ChromaLayout K, class Reader>
KEL_VECT_CLONES void rgbToYuv422Run(uint8_t* __restrict yr, uint8_t* __restrict cu, uint8_t* __restrict cv,
                                    const Reader rd, const uint8_t* in, int32_t x0, int32_t pairs) {
  constexpr int kStep = K == kChromaPlanar ? 1 : 2;
  for (int32_t k = 0; k < pairs; ++k) {
    const int32_t x = x0 + 2 * k;
    int a[3], b[3];
    rd(in, x, a);
    rd(in, x + 1, b);
    yr[x] = static_cast<uint8_t>(lumaQ15(a[0], a[1], a[2]));
    yr[x + 1] = static_cast<uint8_t>(lumaQ15(b[0], b[1], b[2]));
    const int rs = a[0] + b[0], gs = a[1] + b[1], bs = a[2] + b[2];
    cu[kStep * k] = static_cast<uint8_t>(chromaUQ15(rs, gs, bs, 16));
    cv[kStep * k] = static_cast<uint8_t>(chromaVQ15(rs, gs, bs, 16));
  }
}

// Three-byte pixels in pairs are six-byte groups, which the vectoriser does
// not load; such rows are first copied, a run at a time, into one plane per
// channel (a loop of single pixels), and the pairs read from the planes.
constexpr int32_t kStageRun = 256;
struct StagedRgb {
  static constexpr int kBytes = 1;
  const uint8_t *r, *g, *b;  // channel planes, pixel 0 of the run at index 0
  void operator()(const uint8_t*, int32_t x, int c[3]) const { c[0] = r[x], c[1] = g[x], c[2] = b[x]; }
};
template <class Reader>
KEL_VECT_CLONES void stageRgbRun(uint8_t* r, uint8_t* g, uint8_t* b, const Reader rd, const uint8_t* in, int32_t x0,
                                 int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int c[3];
    rd(in, x0 + i, c);
    r[i] = static_cast<uint8_t>(c[0]), g[i] = static_cast<uint8_t>(c[1]), b[i] = static_cast<uint8_t>(c[2]);
  }
}
// run(reader, row, x, offset, count) over pixels x0 .. x0 + n - 1 (n even):
// the reader itself over the whole span (offset 0), or runs of its pixels
// staged into planes (offset of the run from x0, even; the run at x 0 of
// its planes).
template <class Reader, class Run>
void inPairRuns(const Reader& rd, const uint8_t* in, int32_t x0, int32_t n, Run run) {
  if (Reader::kBytes != 3) {
    run(rd, in, x0, 0, n);
    return;
  }
  uint8_t r[kStageRun], g[kStageRun], b[kStageRun];
  for (int32_t i = 0; i < n; i += kStageRun) {
    const int32_t m = n - i < kStageRun ? n - i : kStageRun;
    stageRgbRun(r, g, b, rd, in, x0 + i, m);
    run(StagedRgb{r, g, b}, in, 0, i, m);
  }
}

// Luma alone of pixels x0 .. x0 + n - 1 (the odd rows of the 4:2:0 form).
template <class Reader>
KEL_VECT_CLONES void rgbLumaRun(uint8_t* yr, const Reader rd, const uint8_t* in, int32_t x0, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int a[3];
    rd(in, x0 + i, a);
    yr[x0 + i] = static_cast<uint8_t>(lumaQ15(a[0], a[1], a[2]));
  }
}

// Where chroma sample cx of chroma row cy goes: U and V, cx from 0.
template <ChromaLayout K>
inline void chromaAt(const kel_com_Image* d, int32_t cx, int32_t cy, uint8_t** u, uint8_t** v) {
  if (K == kChromaPlanar) {
    *u = rowOf(d, 1, cy) + cx;
    *v = rowOf(d, 2, cy) + cx;
  } else {
    uint8_t* p = rowOf(d, 1, cy) + 2 * static_cast<ptrdiff_t>(cx);
    *u = p + (K == kChromaSemiUv ? 0 : 1);
    *v = p + (K == kChromaSemiUv ? 1 : 0);
  }
}

// One row's pairs from x0 (even) while x < x1 - 1 and the lone last pixel,
// into luma row y and chroma row cy.
template <ChromaLayout K, class Reader>
void rgbToYuv422Row(const kel_com_Image* d, const Reader& rd, const uint8_t* in, int32_t y, int32_t cy,
                    int32_t x0, int32_t x1) {
  uint8_t* yr = rowOf(d, 0, y);
  const int32_t pairs = x1 - x0 >= 2 ? (x1 - x0) / 2 : 0;
  uint8_t *u, *v;
  chromaAt<K>(d, x0 >> 1, cy, &u, &v);
  constexpr int kStep = K == kChromaPlanar ? 1 : 2;
  inPairRuns(rd, in, x0, 2 * pairs, [&](const auto& r, const uint8_t* row, int32_t rx, int32_t off, int32_t m) {
    rgbToYuv422Run<K>(yr + x0 + off - rx, u + kStep * (off / 2), v + kStep * (off / 2), r, row, rx, m / 2);
  });
  const int32_t x = x0 + 2 * pairs;
  if (x < x1) {
    int a[3];
    rd(in, x, a);
    yr[x] = static_cast<uint8_t>(lumaQ15(a[0], a[1], a[2]));
    putChroma<K>(d, x >> 1, cy, chromaUQ15(a[0], a[1], a[2], 15), chromaVQ15(a[0], a[1], a[2], 15));
  }
}

// 4:2:2 planar or semi-planar, Q15 form: rows y0..y1 - 1, pixel pairs from x0
// while x < x1 - 1 (pair sums, shift 16), a last lone pixel by itself.
template <ChromaLayout K, class Reader>
void rgbToYuv422Rows(const kel_com_Image* d, const kel_com_Image* s, const Reader& rd, int32_t x0,
                     int32_t x1, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) rgbToYuv422Row<K>(d, rd, rowOf(s, 0, y), y, y, x0, x1);
}

// 4:2:0 planar or semi-planar, 8-bit form on rounded means: 2 x 2 blocks,
// then a last odd column (two pixels), then a last odd row (pairs, then a
// lone pixel).
template <ChromaLayout K, class Reader>
void rgbToYuv420Means(const kel_com_Image* d, const kel_com_Image* s, const Reader& rd, int32_t x0,
                      int32_t x1, int32_t y0, int32_t y1) {
  int a[3], b[3], c[3], e[3];
  auto lum = [](const int* p) { return static_cast<uint8_t>(luma8(p[0], p[1], p[2])); };
  int32_t y = y0;
  for (; y + 1 < y1; y += 2) {
    const uint8_t* i0 = rowOf(s, 0, y);
    const uint8_t* i1 = rowOf(s, 0, y + 1);
    uint8_t* o0 = rowOf(d, 0, y);
    uint8_t* o1 = rowOf(d, 0, y + 1);
    int32_t x = x0;
    for (; x + 1 < x1; x += 2) {
      rd(i0, x, a), rd(i0, x + 1, b), rd(i1, x, c), rd(i1, x + 1, e);
      o0[x] = lum(a), o0[x + 1] = lum(b), o1[x] = lum(c), o1[x + 1] = lum(e);
      int m[3];
      for (int k = 0; k < 3; ++k) m[k] = (a[k] + b[k] + c[k] + e[k] + 2) >> 2;
      putChroma<K>(d, x >> 1, y >> 1, chromaU8(m[0], m[1], m[2]), chromaV8(m[0], m[1], m[2]));
    }
    if (x < x1) {
      rd(i0, x, a), rd(i1, x, c);
      o0[x] = lum(a), o1[x] = lum(c);
      int m[3];
      for (int k = 0; k < 3; ++k) m[k] = (a[k] + c[k] + 1) >> 1;
      putChroma<K>(d, x >> 1, y >> 1, chromaU8(m[0], m[1], m[2]), chromaV8(m[0], m[1], m[2]));
    }
  }
  if (y < y1) {
    const uint8_t* i0 = rowOf(s, 0, y);
    uint8_t* o0 = rowOf(d, 0, y);
    int32_t x = x0;
    for (; x + 1 < x1; x += 2) {
      rd(i0, x, a), rd(i0, x + 1, b);
      o0[x] = lum(a), o0[x + 1] = lum(b);
      int m[3];
      for (int k = 0; k < 3; ++k) m[k] = (a[k] + b[k] + 1) >> 1;
      putChroma<K>(d, x >> 1, y >> 1, chromaU8(m[0], m[1], m[2]), chromaV8(m[0], m[1], m[2]));
    }
    if (x < x1) {
      rd(i0, x, a);
      o0[x] = lum(a);
      putChroma<K>(d, x >> 1, y >> 1, chromaU8(a[0], a[1], a[2]), chromaV8(a[0], a[1], a[2]));
    }
  }
}

// 4:2:0 planar or semi-planar, Q15 form, chroma from the even rows alone
// (pair form, a lone last pixel by itself); odd rows give luma only.
template <ChromaLayout K, class Reader>
void rgbToYuv420EvenRows(const kel_com_Image* d, const kel_com_Image* s, const Reader& rd) {
  const int32_t w = s->width;
  for (int32_t y = 0; y < s->height; ++y) {
    if ((y & 1) == 0)
      rgbToYuv422Row<K>(d, rd, rowOf(s, 0, y), y, y >> 1, 0, w);
    else
      rgbLumaRun(rowOf(d, 0, y), rd, rowOf(s, 0, y), 0, w);
  }
}

struct Yuv422Positions {
  int y0, y1, u, v;
};

// Whole pairs of pixels x0, x0 + 1, ... into `pairs` macro-pixels from m0,
// Q15 pair form, the bytes placed by q.
template <class Reader>
KEL_VECT_CLONES void rgbToYuv422PackedRun(uint8_t* m0, const Yuv422Positions q, const Reader rd, const uint8_t* in,
                                          int32_t x0, int32_t pairs) {
  for (int32_t k = 0; k < pairs; ++k) {
    int a[3], b[3];
    rd(in, x0 + 2 * k, a);
    rd(in, x0 + 2 * k + 1, b);
    const int rs = a[0] + b[0], gs = a[1] + b[1], bs = a[2] + b[2];
    const int y0 = lumaQ15(a[0], a[1], a[2]), y1 = lumaQ15(b[0], b[1], b[2]);
    const int u = chromaUQ15(rs, gs, bs, 16), v = chromaVQ15(rs, gs, bs, 16);
    uint8_t* m = m0 + 4 * static_cast<ptrdiff_t>(k);
    m[0] = placeByte(0, y0, y1, u, q.y0, q.y1, q.u, v);
    m[1] = placeByte(1, y0, y1, u, q.y0, q.y1, q.u, v);
    m[2] = placeByte(2, y0, y1, u, q.y0, q.y1, q.u, v);
    m[3] = placeByte(3, y0, y1, u, q.y0, q.y1, q.u, v);
  }
}

// Packed 4:2:2, Q15 pair form: pairs from x0 while x < x1, each into the
// macro-pixel of its position in destination row y. A last lone pixel pairs
// with itself (so it gets its own one-pixel chroma) rather than reading past
// the region.
template <class Reader>
void rgbToYuv422Packed(const kel_com_Image* d, const Yuv422Positions& o, const kel_com_Image* s,
                       const Reader& rd, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* in = rowOf(s, 0, y);
    uint8_t* out = rowOf(d, 0, y);
    const int32_t pairs = x1 > x0 ? (x1 - x0) / 2 : 0;
    // Pair k's macro-pixel is (x0 >> 1) + k only from an even start; an odd
    // start keeps the per-pair loop, whose pairs straddle macro-pixels.
    int32_t x = x0;
    if ((x0 & 1) == 0) {
      uint8_t* m0 = out + 4 * static_cast<ptrdiff_t>(x0 >> 1);
      inPairRuns(rd, in, x0, 2 * pairs, [&](const auto& r, const uint8_t* row, int32_t rx, int32_t off, int32_t m) {
        rgbToYuv422PackedRun(m0 + 2 * static_cast<ptrdiff_t>(off), o, r, row, rx, m / 2);
      });
      x = x0 + 2 * pairs;
    }
    int a[3], b[3];
    for (; x < x1; x += 2) {
      rd(in, x, a);
      if (x + 1 < x1)
        rd(in, x + 1, b);
      else
        b[0] = a[0], b[1] = a[1], b[2] = a[2];
      uint8_t* m = out + 4 * static_cast<ptrdiff_t>(x >> 1);
      const int rs = a[0] + b[0], gs = a[1] + b[1], bs = a[2] + b[2];
      m[o.y0] = static_cast<uint8_t>(lumaQ15(a[0], a[1], a[2]));
      m[o.y1] = static_cast<uint8_t>(lumaQ15(b[0], b[1], b[2]));
      m[o.u] = static_cast<uint8_t>(chromaUQ15(rs, gs, bs, 16));
      m[o.v] = static_cast<uint8_t>(chromaVQ15(rs, gs, bs, 16));
    }
  }
}

struct Yuv444Positions {
  int y, u, v;
};

// One row of n pixels, Q15 one-pixel form: into three planes' rows (Planar)
// or packed pixels at o0 with the bytes placed by q.
template <bool Planar, class Reader>
KEL_VECT_CLONES void rgbToYuv444Run(uint8_t* o0, uint8_t* o1, uint8_t* o2, const Yuv444Positions q, const Reader rd,
                                    const uint8_t* in, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    int c[3];
    rd(in, x, c);
    const int Y = lumaQ15(c[0], c[1], c[2]);
    const int U = chromaUQ15(c[0], c[1], c[2], 15);
    const int V = chromaVQ15(c[0], c[1], c[2], 15);
    if (Planar) {
      o0[x] = static_cast<uint8_t>(Y), o1[x] = static_cast<uint8_t>(U), o2[x] = static_cast<uint8_t>(V);
    } else {
      uint8_t* p = o0 + 3 * static_cast<ptrdiff_t>(x);
      p[0] = placeByte(0, Y, U, V, q.y, q.u, q.v, 0);
      p[1] = placeByte(1, Y, U, V, q.y, q.u, q.v, 0);
      p[2] = placeByte(2, Y, U, V, q.y, q.u, q.v, 0);
    }
  }
}

// 4:4:4, Q15 one-pixel form, into a packed order (Planar false) or the three
// planes (Planar true).
template <bool Planar, class Reader>
void rgbToYuv444(const kel_com_Image* d, const Yuv444Positions& o, const kel_com_Image* s,
                 const Reader& rd) {
  for (int32_t y = 0; y < s->height; ++y)
    rgbToYuv444Run<Planar>(rowOf(d, 0, y), Planar ? rowOf(d, 1, y) : NULL, Planar ? rowOf(d, 2, y) : NULL, o, rd,
                           rowOf(s, 0, y), s->width);
}

// ---------------------------------------------------------------------------
// YUV to RGB: one template over a YUV source reader, a colour form and the
// output pixel size. A reader gives Row row(img, y) and get(row, x, Y, U, V).

struct Yuv420PlanarSrc {
  struct Row {
    const uint8_t *y, *u, *v;
  };
  Row row(const kel_com_Image* s, int32_t y) const {
    return Row{rowOf(s, 0, y), rowOf(s, 1, y >> 1), rowOf(s, 2, y >> 1)};
  }
  void get(const Row& r, int32_t x, int& Y, int& U, int& V) const {
    Y = r.y[x], U = r.u[x >> 1], V = r.v[x >> 1];
  }
  Chroma420Row chroma420(const Row& r, int32_t x0) const { return Chroma420Row{r.u + (x0 >> 1), r.v + (x0 >> 1), 1}; }
};
// Interleaved chroma pairs; RowShift 1 for 4:2:0, 0 for 4:2:2.
template <int RowShift, bool VFirst>
struct SemiPlanarSrc {
  struct Row {
    const uint8_t *y, *c;
  };
  Row row(const kel_com_Image* s, int32_t y) const {
    return Row{rowOf(s, 0, y), rowOf(s, 1, y >> RowShift)};
  }
  void get(const Row& r, int32_t x, int& Y, int& U, int& V) const {
    const uint8_t* c = r.c + 2 * static_cast<ptrdiff_t>(x >> 1);
    Y = r.y[x], U = c[VFirst ? 1 : 0], V = c[VFirst ? 0 : 1];
  }
  Chroma420Row chroma420(const Row& r, int32_t x0) const {
    const uint8_t* c = r.c + 2 * static_cast<ptrdiff_t>(x0 >> 1);
    return Chroma420Row{c + (VFirst ? 1 : 0), c + (VFirst ? 0 : 1), 2};
  }
};
struct Yuv422PlanarSrc {
  struct Row {
    const uint8_t *y, *u, *v;
  };
  Row row(const kel_com_Image* s, int32_t y) const {
    return Row{rowOf(s, 0, y), rowOf(s, 1, y), rowOf(s, 2, y)};
  }
  void get(const Row& r, int32_t x, int& Y, int& U, int& V) const {
    Y = r.y[x], U = r.u[x >> 1], V = r.v[x >> 1];
  }
  Chroma420Row chroma420(const Row& r, int32_t x0) const { return Chroma420Row{r.u + (x0 >> 1), r.v + (x0 >> 1), 1}; }
};
struct Yuv444PlanarSrc {
  struct Row {
    const uint8_t *y, *u, *v;
  };
  Row row(const kel_com_Image* s, int32_t y) const {
    return Row{rowOf(s, 0, y), rowOf(s, 1, y), rowOf(s, 2, y)};
  }
  void get(const Row& r, int32_t x, int& Y, int& U, int& V) const { Y = r.y[x], U = r.u[x], V = r.v[x]; }
};
// Macro-pixels m0[0..4 * pairs) spread into two samples a pair of Y, U and V
// (ys, us, vs hold 2 * pairs each), the byte order given by q.
inline void spread422Run(uint8_t* ys, uint8_t* us, uint8_t* vs, const uint8_t* m0, int32_t pairs,
                         const Yuv422Positions& q) {
  const int a0 = q.y0, a1 = q.y1, au = q.u, av = q.v;
  for (int32_t m = 0; m < pairs; ++m) {
    const uint8_t* p = m0 + 4 * static_cast<ptrdiff_t>(m);
    const uint8_t u = static_cast<uint8_t>(pickByte<4>(p, au)), v = static_cast<uint8_t>(pickByte<4>(p, av));
    ys[2 * m] = static_cast<uint8_t>(pickByte<4>(p, a0));
    ys[2 * m + 1] = static_cast<uint8_t>(pickByte<4>(p, a1));
    us[2 * m] = u, us[2 * m + 1] = u;
    vs[2 * m] = v, vs[2 * m + 1] = v;
  }
}

struct Yuv422PackedSrc {
  Yuv422Positions o;
  using Row = const uint8_t*;
  Row row(const kel_com_Image* s, int32_t y) const { return rowOf(s, 0, y); }
  void get(Row r, int32_t x, int& Y, int& U, int& V) const {
    const uint8_t* m = r + 4 * static_cast<ptrdiff_t>(x >> 1);
    Y = m[(x & 1) ? o.y1 : o.y0], U = m[o.u], V = m[o.v];
  }
};
struct Yuv444PackedSrc {
  Yuv444Positions o;
  using Row = const uint8_t*;
  Row row(const kel_com_Image* s, int32_t y) const { return rowOf(s, 0, y); }
  void get(Row r, int32_t x, int& Y, int& U, int& V) const {
    const uint8_t* p = r + 3 * static_cast<ptrdiff_t>(x);
    Y = pickByte<3>(p, o.y), U = pickByte<3>(p, o.u), V = pickByte<3>(p, o.v);
  }
};

// Byte positions of R, G, B (and A) in an output pixel of Bytes bytes.
struct RgbPositions {
  int r, g, b, a;
};

// One run of pixels x0..x1 - 1 of source row r into out (pixel x0 at out[0]):
// every byte of an output pixel written, placed by selection, so the run is
// one loop of whole pixels for any channel order.
template <int Bytes, class Form, class Src>
KEL_VECT_CLONES void yuvToRgbRun(uint8_t* out, const RgbPositions& o, const Src src, const typename Src::Row r,
                                 int32_t x0, int32_t x1) {
  // The source and its row by value: through a reference the compiler must
  // reload them after every store, and the loop is then not vectorised.
  const int pr = o.r, pg = o.g, pb = o.b;
  const int32_t n = x1 - x0;
  for (int32_t i = 0; i < n; ++i) {
    int Y, U, V;
    src.get(r, x0 + i, Y, U, V);
    const Rgb8 c = Form::convert(Y, U, V);
    uint8_t* p = out + Bytes * static_cast<ptrdiff_t>(i);
    p[0] = placeByte(0, c.r, c.g, c.b, pr, pg, pb, 255);
    p[1] = placeByte(1, c.r, c.g, c.b, pr, pg, pb, 255);
    p[2] = placeByte(2, c.r, c.g, c.b, pr, pg, pb, 255);
    if (Bytes == 4) p[3] = placeByte(3, c.r, c.g, c.b, pr, pg, pb, 255);
  }
}

// Three separate sample rows, one sample of each per pixel: the staging form
// of the sources whose pixels share chroma in a way no counted loop walks.
struct Yuv444Run {
  struct Row {
    const uint8_t *y, *u, *v;
  };
  void get(const Row& r, int32_t x, int& Y, int& U, int& V) const { Y = r.y[x], U = r.u[x], V = r.v[x]; }
};

template <int Bytes, class Form, class Src>
void yuvToRgbRows(const kel_com_Image* d, const RgbPositions& o, const kel_com_Image* s,
                  const Src& src, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y)
    yuvToRgbRun<Bytes, Form>(rowOf(d, 0, y) + Bytes * static_cast<ptrdiff_t>(x0), o, src, src.row(s, y), x0, x1);
}

// Packed 4:2:2 rows from x0 (even): each run of macro-pixels is first spread
// into one Y, U and V sample per pixel (a loop over macro-pixels), then
// converted as 4:4:4 (a loop over pixels). The row holds whole macro-pixels,
// so an odd last pixel's macro-pixel is read whole.
template <int Bytes, class Form>
void packed422ToRgbRows(const kel_com_Image* d, const RgbPositions& o, const kel_com_Image* s,
                        const Yuv422Positions& q, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  constexpr int32_t kRun = 256;
  uint8_t ys[kRun], us[kRun], vs[kRun];
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* in = rowOf(s, 0, y);
    uint8_t* out = rowOf(d, 0, y);
    for (int32_t xs = x0; xs < x1; xs += kRun) {
      const int32_t n = x1 - xs < kRun ? x1 - xs : kRun;
      const uint8_t* m0 = in + 2 * static_cast<ptrdiff_t>(xs);
      spread422Run(ys, us, vs, m0, (n + 1) / 2, q);
      yuvToRgbRun<Bytes, Form>(out + Bytes * static_cast<ptrdiff_t>(xs), o, Yuv444Run{},
                               Yuv444Run::Row{ys, us, vs}, 0, n);
    }
  }
}

// Sources with a chroma pair per two pixels of a row (4:2:0, and 4:2:2 with
// RowShift 0) into RGB: the vector rows from x0 (even) as far as they go, the
// rows above for the rest. 4:2:0 rows go two at a time, sharing their chroma
// row.
template <int Bytes, class Form, class Src>
void pairedYuvToRgbRows(const kel_com_Image* d, const RgbPositions& o, const kel_com_Image* s, const Src& src,
                        int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool pairRows) {
  constexpr ColourForm kForm = std::is_same<Form, YuvToRgb7>::value ? kColour7 : kColour15;
  const int pos[4] = {o.r, o.g, o.b, o.a};
  for (int32_t y = y0; y < y1;) {
    const bool two = pairRows && (y & 1) == 0 && y + 1 < y1;
    int32_t done = 0;
    if ((x0 & 1) == 0 && x1 > x0) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(Bytes) * x0;
      done = yuvToRgbPairRows(kForm, src.chroma420(src.row(s, y), x0), rowOf(s, 0, y) + x0,
                              two ? rowOf(s, 0, y + 1) + x0 : NULL, rowOf(d, 0, y) + at,
                              two ? rowOf(d, 0, y + 1) + at : NULL, x1 - x0, Bytes, pos);
    }
    const int32_t next = y + (two ? 2 : 1);
    yuvToRgbRows<Bytes, Form>(d, o, s, src, x0 + done, x1, y, next);
    y = next;
  }
}

template <int Bytes, class Src>
void yuv420Rgb7Rows(const kel_com_Image* d, const RgbPositions& o, const kel_com_Image* s, const Src& src,
                    int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  pairedYuvToRgbRows<Bytes, YuvToRgb7>(d, o, s, src, x0, x1, y0, y1, true);
}

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_KERNELS_COLOR_H
