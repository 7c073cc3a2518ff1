// Wide-sample YUV kernels: sample-depth conversions between planes, the
// three-samples-per-word packing of the 10-bit layouts, the UYVY 10-bit block,
// 16-bit YUV to 10-bit packed RGB and float YUV to float RGBA.
#include "common/image/yuv_wide.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "common/base/float_bits.h"
#include "common/image/channel_order.h"
#include "common/image/color.h"
#include "common/image/format_rows_vec.h"
#include "common/image/kernels_color.h"
#include "common/image/kernels_fill.h"
#include "common/image/kernels_luma.h"

using namespace kel_com_image;

namespace {

// ---------------------------------------------------------------------------
// Sample-depth conversions. Samples of 10-bit layouts keep their value in the
// low 10 bits; bits above them are ignored wherever a value is narrowed or
// packed.

constexpr uint32_t round10to8(uint32_t v) { return v < 1022 ? (v + 2) >> 2 : 255; }
constexpr uint32_t trunc10to8(uint32_t v) { return (v & 1023u) >> 2; }
constexpr uint32_t widen10to16(uint32_t v) { return (v & 1023u) << 6; }
constexpr uint32_t round16to10(uint32_t v) { return v < 0xFFC0 ? (v + 32) >> 6 : 1023; }
constexpr uint32_t round16to8(uint32_t v) { return v < 0xFF00 ? (v + 128) >> 8 : 255; }
constexpr uint32_t keep10(uint32_t v) { return v & 1023u; }

static_assert(round10to8(1) == 0 && round10to8(2) == 1 && round10to8(1021) == 255 &&
                  round10to8(1022) == 255 && round10to8(65535) == 255,
              "10 to 8, rounded");
static_assert(trunc10to8(1023) == 255 && trunc10to8(3) == 0, "10 to 8, truncated");
static_assert(round16to10(31) == 0 && round16to10(32) == 1 && round16to10(0xFFC0) == 1023 &&
                  round16to10(0xFFFF) == 1023,
              "16 to 10");
static_assert(round16to8(127) == 0 && round16to8(128) == 1 && round16to8(0xFF00) == 255, "16 to 8");

// Nearest integer, ties to even, of a float in 0..255 (NaN counts as 0):
// adding 2^23 leaves no fraction bits, so the addition itself rounds.
inline uint8_t floatToByte(float v) {
  // No branch and no volatile: the loops around it vectorise. Without
  // -ffast-math the compiler keeps the addition and the subtraction as two
  // roundings, which is the rounding.
  v = kel_com_floatClamp0(v, 255.0f);
  const float t = v + 8388608.0f;
  return static_cast<uint8_t>(static_cast<int>(t - 8388608.0f));
}
inline uint8_t floatLumaTo8(float y) { return floatToByte(255.0f * y); }
inline uint8_t floatChromaTo8(float c) {
  const float scaled = 255.0f * c;
  return floatToByte(scaled + 128.0f);
}

// ---------------------------------------------------------------------------
// Sample access by type; rows are byte pointers, samples little-endian.

struct Sample8 {
  static constexpr int kBytes = 1;
  static uint32_t get(const uint8_t* r, int64_t i) { return r[i]; }
  static void put(uint8_t* r, int64_t i, uint32_t v) { r[i] = static_cast<uint8_t>(v); }
};
struct Sample16 {
  static constexpr int kBytes = 2;
  static uint32_t get(const uint8_t* r, int64_t i) { return load16(r + 2 * i); }
  static void put(uint8_t* r, int64_t i, uint32_t v) { store16(r + 2 * i, v); }
};
inline float getFloat(const uint8_t* r, int64_t i) {
  float f;
  memcpy(&f, r + 4 * i, 4);
  return f;
}

// Plane p of img holds `rows` rows of n samples of `bytes` bytes.
inline bool holds(const kel_com_Image* img, int p, int64_t n, int bytes, int64_t rows) {
  return planeHolds(img, p, static_cast<uint64_t>(n * bytes), rows);
}

// ---------------------------------------------------------------------------
// Plane-by-plane depth conversion of planar layouts: every plane has the
// image's rows; chroma planes have ceil(w / 2) samples (4:2:2) or w (4:4:4).

// n samples of one row through conv: one counted loop, one conversion.
template <class In, class Out, class Conv>
void depthRun(uint8_t* out, const uint8_t* in, int64_t n, Conv conv) {
  for (int64_t i = 0; i < n; ++i) Out::put(out, i, conv(In::get(in, i)));
}

// A sample conversion as a type, so that a loop over it inlines it.
template <uint32_t (*F)(uint32_t)>
struct Fn {
  uint32_t operator()(uint32_t v) const { return F(v); }
};

template <class In, class Out, class Conv>
kel_com_Status planarDepth(kel_com_Image* dst, const kel_com_Image* src, bool half, Conv conv) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height;
  if (w == 0 || h == 0) return KEL_COM_OK;
  const int64_t n[3] = {w, half ? (w + 1) / 2 : w, half ? (w + 1) / 2 : w};
  for (int p = 0; p < 3; ++p)
    if (!holds(src, p, n[p], In::kBytes, h) || !holds(dst, p, n[p], Out::kBytes, h))
      return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < h; ++y) depthRun<In, Out>(rowOf(dst, p, y), rowOf(src, p, y), n[p], conv);
  return KEL_COM_OK;
}

// ---------------------------------------------------------------------------
// Runs of 10-bit samples packed three to a little-endian word (bits 0-9,
// 10-19, 20-29); the fields after the last sample of a run are 0.

inline int64_t wordsOf(int64_t n) { return (n + 2) / 3; }

// Whole words first, their three samples named one by one so that the
// compiler takes words as lanes (in the AVX2 build: six bytes in, four out),
// then the run's last, partial word.
template <class Get>
KEL_VECT_CLONES void packRun(uint8_t* out, int64_t n, Get get) {
  const int64_t words = n / 3;
  for (int64_t i = 0; i < words; ++i)
    store32(out + 4 * i, keep10(get(3 * i)) | keep10(get(3 * i + 1)) << 10 | keep10(get(3 * i + 2)) << 20);
  for (int64_t j = 3 * words; j < n; j += 3) {
    uint32_t word = 0;
    for (int64_t k = 0; k < 3 && j + k < n; ++k) word |= keep10(get(j + k)) << (10 * k);
    store32(out + 4 * (j / 3), word);
  }
}
template <class Put>
void unpackRun(const uint8_t* in, int64_t n, Put put) {
  const int64_t words = n / 3;
  for (int64_t i = 0; i < words; ++i) {
    const uint32_t word = load32(in + 4 * i);
    put(3 * i, word & 1023u);
    put(3 * i + 1, (word >> 10) & 1023u);
    put(3 * i + 2, (word >> 20) & 1023u);
  }
  for (int64_t j = 3 * words; j < n; j += 3) {
    const uint32_t word = load32(in + 4 * (j / 3));
    for (int64_t k = 0; k < 3 && j + k < n; ++k) put(j + k, (word >> (10 * k)) & 1023u);
  }
}

// Whole words of a run into bytes, each sample cut to its top 8 bits, which
// lie across two bytes of the word: byte by byte, a word is four bytes in and
// three out, lanes the compiler takes (in the AVX2 build).
KEL_VECT_CLONES void truncWordsTo8(uint8_t* __restrict out, const uint8_t* __restrict in, int64_t words) {
  for (int64_t i = 0; i < words; ++i) {
    const uint8_t* p = in + 4 * i;
    uint8_t* o = out + 3 * i;
    o[0] = static_cast<uint8_t>(p[0] >> 2 | (p[1] & 3) << 6);
    o[1] = static_cast<uint8_t>(p[1] >> 4 | (p[2] & 15) << 4);
    o[2] = static_cast<uint8_t>(p[2] >> 6 | (p[3] & 63) << 2);
  }
}
// A run of n samples into bytes, truncated: whole words, then the rest.
void unpackTruncRun(uint8_t* out, const uint8_t* in, int64_t n) {
  const int64_t words = n / 3;
  truncWordsTo8(out, in, words);
  uint8_t* rest = out + 3 * words;
  unpackRun(in + 4 * words, n - 3 * words,
            [rest](int64_t i, uint32_t v) { Sample8::put(rest, i, trunc10to8(v)); });
}

// The 4:2:0 layouts pair rows 2k and 2k + 1 with chroma row k (a last odd row
// has its own); each chroma row holds ceil(w / 2) pairs.
struct Span420 {
  int64_t w, h, pairs, chromaRows;
};
inline Span420 span420(const kel_com_Image* img) {
  const int64_t w = img->width, h = img->height;
  return Span420{w, h, (w + 1) / 2, (h + 1) / 2};
}

// ---------------------------------------------------------------------------
// Packed 10-bit 4:2:2 blocks: 6 pixels, 12 samples, 4 words. Sample s of a
// block sits in word s / 3 at bits 10 * (s % 3); pair k of the block (pixels
// 2k, 2k + 1 of the block) owns samples 4k .. 4k + 3 in the order's positions.

// The packed 10-bit orders spell the same four-sample pairs as the 8-bit
// packed 4:2:2 orders, format for format (53 to 60 against 36 to 43).
using PackedOrder = Yuv422Order;
inline const PackedOrder& packedOrder(int32_t format) {
  return kYuv422Orders[format - KEL_COM_PF_YUV10B_PACKED_LE_422_YUYV];
}
constexpr int kUyvy = KEL_COM_PF_YUV10B_PACKED_LE_422_UYVY;

struct Block {
  uint32_t word[4];
  void set(int s, uint32_t v) { word[s / 3] |= keep10(v) << (10 * (s % 3)); }
  uint32_t get(int s) const { return (word[s / 3] >> (10 * (s % 3))) & 1023u; }
};

// The blocks of one row from block b0, the 10-bit value of each sample
// through `in`.
template <class Conv>
void packBlocks(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t pairs, int64_t b0,
                Conv in) {
  const PackedOrder o = packedOrder(kUyvy);
  for (int64_t b = b0; 3 * b < pairs; ++b) {
    Block blk = {{0, 0, 0, 0}};
    for (int k = 0; k < 3 && 3 * b + k < pairs; ++k) {
      const int64_t m = 3 * b + k;
      blk.set(4 * k + o.y0, in(Sample16::get(ly, 2 * m)));
      blk.set(4 * k + o.y1, in(Sample16::get(ly, 2 * m + 1)));
      blk.set(4 * k + o.u, in(Sample16::get(lu, m)));
      blk.set(4 * k + o.v, in(Sample16::get(lv, m)));
    }
    for (int k = 0; k < 4; ++k) store32(out + 16 * b + 4 * k, blk.word[k]);
  }
}
template <class Conv>
void unpackBlocks(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t pairs, int64_t b0, Conv out) {
  const PackedOrder o = packedOrder(kUyvy);
  for (int64_t b = b0; 3 * b < pairs; ++b) {
    Block blk;
    for (int k = 0; k < 4; ++k) blk.word[k] = load32(in + 16 * b + 4 * k);
    for (int k = 0; k < 3 && 3 * b + k < pairs; ++k) {
      const int64_t m = 3 * b + k;
      Sample16::put(ly, 2 * m, out(blk.get(4 * k + o.y0)));
      Sample16::put(ly, 2 * m + 1, out(blk.get(4 * k + o.y1)));
      Sample16::put(lu, m, out(blk.get(4 * k + o.u)));
      Sample16::put(lv, m, out(blk.get(4 * k + o.v)));
    }
  }
}

// Planar 16-bit-container 4:2:2 (from16: 16-bit samples) into UYVY blocks.
kel_com_Status planarToPacked422(kel_com_Image* dst, const kel_com_Image* src, bool from16) {
  if (dst == NULL || dst->format != kUyvy) return dst == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, pairs = (w + 1) / 2, blocks = (w + 5) / 6;
  if (w == 0 || h == 0) return KEL_COM_OK;
  // An odd width still packs the pair partner of its last pixel: the planar
  // row, aligned to even, holds it.
  if (!holds(src, 0, 2 * pairs, 2, h) || !holds(src, 1, pairs, 2, h) || !holds(src, 2, pairs, 2, h) ||
      !holds(dst, 0, 16 * blocks, 1, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < h; ++y)
    uyvyPackRow(rowOf(dst, 0, y), rowOf(src, 0, y), rowOf(src, 1, y), rowOf(src, 2, y), pairs, from16);
  return KEL_COM_OK;
}

// UYVY blocks into planar 16-bit-container 4:2:2 (to16: 16-bit samples);
// only the samples of the pairs the row has are written.
kel_com_Status packed422ToPlanar(kel_com_Image* dst, const kel_com_Image* src, bool to16) {
  if (src == NULL || src->format != kUyvy) return src == NULL ? KEL_COM_ERROR_BAD_ARGUMENT : KEL_COM_ERROR_UNSUPPORTED;
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, pairs = (w + 1) / 2, blocks = (w + 5) / 6;
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (!holds(dst, 0, 2 * pairs, 2, h) || !holds(dst, 1, pairs, 2, h) || !holds(dst, 2, pairs, 2, h) ||
      !holds(src, 0, 16 * blocks, 1, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < h; ++y)
    uyvyUnpackRow(rowOf(dst, 0, y), rowOf(dst, 1, y), rowOf(dst, 2, y), rowOf(src, 0, y), pairs, to16);
  return KEL_COM_OK;
}

// ---------------------------------------------------------------------------
// 16-bit YUV into RGB10B_PACKED_LE_XBGR, BT.601 full range, 14-bit
// coefficients, luma rounded to the nearest 10-bit value.

// One float pixel from Y, U, V, its four floats placed by the order o (R, G,
// B, A positions): every float of the pixel written, chosen by mask.
inline void rgba32fPixel(uint8_t* p, float Y, float U, float V, const int32_t o[4]) {
  const float r = Y + 1.402f * V;
  const float gu = Y - 0.3441363f * U;
  const float g = gu - 0.7141363f * V;
  const float b = Y + 1.772f * U;
  const uint32_t rb = kel_com_floatBits(r), gb = kel_com_floatBits(g), bb = kel_com_floatBits(b);
  const uint32_t one = kel_com_floatBits(1.0f);
  for (int k = 0; k < 4; ++k) {
    const uint32_t v = placeWord(k, rb, gb, bb, o[0], o[1], o[2], one);
    memcpy(p + 4 * k, &v, 4);
  }
}

inline uint32_t rgb10Word(int32_t Y, int32_t U, int32_t V) {
  const int32_t yq = Y * 16384 + 0x80000, d = U - 32768, e = V - 32768;
  const int32_t b = clampInt((yq + 29032 * d) >> 20, 0, 1023);
  const int32_t r = clampInt((yq + 22970 * e) >> 20, 0, 1023);
  const int32_t g = clampInt((yq - 11700 * e - 5638 * d) >> 20, 0, 1023);
  return static_cast<uint32_t>(b) << 2 | static_cast<uint32_t>(g) << 12 | static_cast<uint32_t>(r) << 22;
}

// Pixels 0 .. w - 1 of a row, Share pixels to a chroma sample (1 or 2): a
// loop over chroma samples, each converting its whole group, then an odd
// last pixel with its own sample.
template <int Share>
void rgb10Run(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t w) {
  const int64_t groups = w / Share;
  for (int64_t c = 0; c < groups; ++c) {
    const int32_t U = static_cast<int32_t>(Sample16::get(lu, c)), V = static_cast<int32_t>(Sample16::get(lv, c));
    for (int k = 0; k < Share; ++k)
      store32(out + 4 * (Share * c + k), rgb10Word(static_cast<int32_t>(Sample16::get(ly, Share * c + k)), U, V));
  }
  for (int64_t x = Share * groups; x < w; ++x)
    store32(out + 4 * x, rgb10Word(static_cast<int32_t>(Sample16::get(ly, x)), static_cast<int32_t>(Sample16::get(lu, x / Share)),
                                   static_cast<int32_t>(Sample16::get(lv, x / Share))));
}

kel_com_Status yuv16ToRgb10(kel_com_Image* dst, const kel_com_Image* src, int chromaShift) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, nc = (w + (1 << chromaShift) - 1) >> chromaShift;
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (!holds(src, 0, w, 2, h) || !holds(src, 1, nc, 2, h) || !holds(src, 2, nc, 2, h) || !holds(dst, 0, w, 4, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *ly = rowOf(src, 0, y), *lu = rowOf(src, 1, y), *lv = rowOf(src, 2, y);
    uint8_t* out = rowOf(dst, 0, y);
    if (chromaShift == 0)
      rgb10Run<1>(out, ly, lu, lv, w);
    else
      rgb10Run<2>(out, ly, lu, lv, w);
  }
  return KEL_COM_OK;
}

// ---------------------------------------------------------------------------
// Fills.

template <int N>
bool fillRows(kel_com_Image* img, int p, int64_t count, int64_t rows, const uint8_t (&pattern)[N]) {
  if (count <= 0 || rows <= 0) return true;
  if (!planeHolds(img, p, static_cast<uint64_t>(count * N), rows)) return false;
  fillPlane<N>(img->plane[p], img->stride[p], static_cast<int32_t>(rows), count, pattern);
  return true;
}

inline void le16(uint8_t (&p)[2], int32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }

kel_com_Status fillThree16(kel_com_Image* img, int32_t y, int32_t u, int32_t v, bool half) {
  if (img == NULL || img->width < 0 || img->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t w = img->width, h = img->height, nc = half ? (w + 1) / 2 : w;
  if (!planeHolds(img, 0, 2 * w, h) || !planeHolds(img, 1, 2 * nc, h) || !planeHolds(img, 2, 2 * nc, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t py[2], pu[2], pv[2];
  le16(py, y), le16(pu, u), le16(pv, v);
  fillRows(img, 0, w, h, py), fillRows(img, 1, nc, h, pu), fillRows(img, 2, nc, h, pv);
  return KEL_COM_OK;
}

// 61 into 51 (Out = Sample16, values kept) or 48 (Out = Sample8, truncated,
// byte-wise from the words).
template <class Out>
kel_com_Status unpack420(kel_com_Image* dst, const kel_com_Image* src) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const Span420 s = span420(src);
  if (s.w == 0 || s.h == 0) return KEL_COM_OK;
  if (!holds(src, 0, wordsOf(s.w), 4, s.h) || !holds(src, 1, wordsOf(2 * s.pairs), 4, s.chromaRows) ||
      !holds(dst, 0, s.w, Out::kBytes, s.h) || !holds(dst, 1, 2 * s.pairs, Out::kBytes, s.chromaRows))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t n[2] = {s.w, 2 * s.pairs}, rows[2] = {s.h, s.chromaRows};
  for (int p = 0; p < 2; ++p)
    for (int32_t y = 0; y < rows[p]; ++y) {
      uint8_t* out = rowOf(dst, p, y);
      if constexpr (std::is_same<Out, Sample8>::value)
        unpackTruncRun(out, rowOf(src, p, y), n[p]);
      else
        unpack10To16Row(out, rowOf(src, p, y), n[p]);
    }
  return KEL_COM_OK;
}

}  // namespace

namespace kel_com_image {

void uyvyPackRow_C(uint8_t* out, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, int64_t pairs, int64_t b0,
                   bool from16) {
  if (from16)
    packBlocks(out, ly, lu, lv, pairs, b0, round16to10);
  else
    packBlocks(out, ly, lu, lv, pairs, b0, keep10);
}

void uyvyUnpackRow_C(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t pairs, int64_t b0, bool to16) {
  if (to16)
    unpackBlocks(ly, lu, lv, in, pairs, b0, widen10to16);
  else
    unpackBlocks(ly, lu, lv, in, pairs, b0, keep10);
}

void unpack10To16Row_C(uint8_t* out, const uint8_t* in, int64_t n, int64_t i0) {
  uint8_t* o = out + 2 * i0;
  unpackRun(in + 4 * (i0 / 3), n - i0, [o](int64_t i, uint32_t v) { Sample16::put(o, i, keep10(v)); });
}

}  // namespace kel_com_image

extern "C" {

kel_com_Status kel_com_Image_fillYuv10b420SemiPlanar(kel_com_Image* img, int32_t y, int32_t c0,
                                                     int32_t c1) {
  if (img == NULL || img->width < 0 || img->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const Span420 s = span420(img);
  if (!planeHolds(img, 0, 2 * s.w, s.h) || !planeHolds(img, 1, 4 * s.pairs, s.chromaRows))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t py[2], pc[4];
  le16(py, y);
  pc[0] = static_cast<uint8_t>(c0), pc[1] = static_cast<uint8_t>(c0 >> 8);
  pc[2] = static_cast<uint8_t>(c1), pc[3] = static_cast<uint8_t>(c1 >> 8);
  fillRows(img, 0, s.w, s.h, py), fillRows(img, 1, s.pairs, s.chromaRows, pc);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_fillYuv10b422Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v) {
  return fillThree16(img, y, u, v, true);
}
kel_com_Status kel_com_Image_fillYuv16b422Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v) {
  return fillThree16(img, y, u, v, true);
}
kel_com_Status kel_com_Image_fillYuv16b444Planar(kel_com_Image* img, int32_t y, int32_t u, int32_t v) {
  return fillThree16(img, y, u, v, false);
}

kel_com_Status kel_com_Image_fillYuv32f422Planar(kel_com_Image* img, float y, float u, float v) {
  if (img == NULL || img->width < 0 || img->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t w = img->width, h = img->height, nc = (w + 1) / 2;
  if (!planeHolds(img, 0, 4 * w, h) || !planeHolds(img, 1, 4 * nc, h) || !planeHolds(img, 2, 4 * nc, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  uint8_t py[4], pu[4], pv[4];
  memcpy(py, &y, 4), memcpy(pu, &u, 4), memcpy(pv, &v, 4);
  fillRows(img, 0, w, h, py), fillRows(img, 1, nc, h, pu), fillRows(img, 2, nc, h, pv);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_fillYuv10bPacked422(kel_com_Image* img, int32_t c0, int32_t c1,
                                                 int32_t c2, int32_t c3) {
  if (img == NULL || img->width < 0 || img->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t blocks = (int64_t{img->width} + 5) / 6;
  if (!planeHolds(img, 0, 16 * blocks, img->height)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const uint32_t c[4] = {keep10(c0), keep10(c1), keep10(c2), keep10(c3)};
  uint8_t pattern[16];
  for (int k = 0; k < 4; ++k)
    store32(pattern + 4 * k, c[(3 * k) % 4] | c[(3 * k + 1) % 4] << 10 | c[(3 * k + 2) % 4] << 20);
  fillRows(img, 0, blocks, img->height, pattern);
  return KEL_COM_OK;
}

kel_com_Status kel_com_PixelFormat_getYuv10bPacked422Order(int32_t* y0, int32_t* y1, int32_t* u,
                                                           int32_t* v, kel_com_PixelFormat format) {
  if (format < KEL_COM_PF_YUV10B_PACKED_LE_422_YUYV || format > KEL_COM_PF_YUV10B_PACKED_LE_422_VUYY)
    return KEL_COM_ERROR_UNSUPPORTED;
  if (y0 == NULL || y1 == NULL || u == NULL || v == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const PackedOrder& o = packedOrder(format);
  *y0 = o.y0, *y1 = o.y1, *u = o.u, *v = o.v;
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_extractLumaYuv10b420SemiPlanar(kel_com_Image* dst,
                                                            const kel_com_Image* src,
                                                            const kel_com_Rect* rect, int32_t step) {
  kel_com_Status st = lumaCheck(dst, src, rect, step);
  if (st != KEL_COM_OK) return st;
  if (rect->x1 > rect->x0 && rect->y1 > rect->y0 && !planeHolds(src, 0, 2 * static_cast<uint64_t>(rect->x1), rect->y1))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  st = lumaCreate(dst, rect, step);
  if (st != KEL_COM_OK) return st;
  for (int32_t i = 0; i < dst->height; ++i) {
    const int32_t ys = rect->y0 + step * i;
    const uint8_t* r0 = rowOf(src, 0, ys);
    uint8_t* out = rowOf(dst, 0, i);
    for (int32_t k = 0; k < dst->width; ++k) {
      const int64_t xs = rect->x0 + static_cast<int64_t>(step) * k;
      uint32_t v;
      if (step == 2) {
        const uint32_t s = Sample16::get(r0, xs) + Sample16::get(rowOf(src, 0, ys + 1), xs + 1);
        v = s < 2044 ? ((s >> 1) + 2) >> 2 : 255;
      } else if (step == 3 || step == 4) {
        const uint8_t* r2 = rowOf(src, 0, ys + 2);
        const uint32_t m = ((Sample16::get(r0, xs) + Sample16::get(r0, xs + 2) + Sample16::get(r2, xs) +
                             Sample16::get(r2, xs + 2)) >> 2) + 2;
        v = m < 1024 ? m >> 2 : 255;
      } else {
        v = round10to8(Sample16::get(r0, xs));
      }
      out[k] = static_cast<uint8_t>(v);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv10b420SemiPlanarToYuv420SemiPlanar(kel_com_Image* dst,
                                                                          const kel_com_Image* src) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const Span420 s = span420(src);
  if (s.w == 0 || s.h == 0) return KEL_COM_OK;
  if (!holds(src, 0, s.w, 2, s.h) || !holds(src, 1, 2 * s.pairs, 2, s.chromaRows) || !holds(dst, 0, s.w, 1, s.h) ||
      !holds(dst, 1, 2 * s.pairs, 1, s.chromaRows))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The pairs are stored in the destination's chroma order, so a crossed pair
  // of layouts swaps U and V instead of mislabelling them.
  const int swap = (src->format == KEL_COM_PF_YVU10B420_SEMIPLANAR) != (dst->format == KEL_COM_PF_YVU420_SEMIPLANAR);
  for (int32_t y = 0; y < s.h; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    uint8_t* out = rowOf(dst, 0, y);
    for (int64_t x = 0; x < s.w; ++x) out[x] = static_cast<uint8_t>(round10to8(Sample16::get(in, x)));
  }
  for (int32_t y = 0; y < s.chromaRows; ++y) {
    const uint8_t* in = rowOf(src, 1, y);
    uint8_t* out = rowOf(dst, 1, y);
    for (int64_t i = 0; i < 2 * s.pairs; ++i) out[i ^ swap] = static_cast<uint8_t>(round10to8(Sample16::get(in, i)));
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv10b420SemiPlanarToYuv10bPacked420(kel_com_Image* dst,
                                                                         const kel_com_Image* src) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const Span420 s = span420(src);
  if (s.w == 0 || s.h == 0) return KEL_COM_OK;
  if (!holds(src, 0, s.w, 2, s.h) || !holds(src, 1, 2 * s.pairs, 2, s.chromaRows) ||
      !holds(dst, 0, wordsOf(s.w), 4, s.h) || !holds(dst, 1, wordsOf(2 * s.pairs), 4, s.chromaRows))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < s.h; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    packRun(rowOf(dst, 0, y), s.w, [in](int64_t i) { return Sample16::get(in, i); });
  }
  for (int32_t y = 0; y < s.chromaRows; ++y) {
    const uint8_t* in = rowOf(src, 1, y);
    packRun(rowOf(dst, 1, y), 2 * s.pairs, [in](int64_t i) { return Sample16::get(in, i); });
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv10bPacked420ToYuv10b420SemiPlanar(kel_com_Image* dst,
                                                                         const kel_com_Image* src) {
  return unpack420<Sample16>(dst, src);
}
kel_com_Status kel_com_Image_convertYuv10bPacked420ToYuv420SemiPlanar(kel_com_Image* dst,
                                                                      const kel_com_Image* src) {
  return unpack420<Sample8>(dst, src);
}

kel_com_Status kel_com_Image_convertYuv10b422PlanarToYuv10bPacked422(kel_com_Image* dst,
                                                                     const kel_com_Image* src) {
  return planarToPacked422(dst, src, false);
}
kel_com_Status kel_com_Image_convertYuv10b422PlanarToYuv16b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src) {
  return planarDepth<Sample16, Sample16>(dst, src, true, Fn<widen10to16>{});
}
kel_com_Status kel_com_Image_convertYuv10bPacked422ToYuv10b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src) {
  return packed422ToPlanar(dst, src, false);
}
kel_com_Status kel_com_Image_convertYuv10bPacked422ToYuv16b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src) {
  return packed422ToPlanar(dst, src, true);
}
kel_com_Status kel_com_Image_convertYuv16b422PlanarToRgb10bPacked(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  return yuv16ToRgb10(dst, src, 1);
}
kel_com_Status kel_com_Image_convertYuv16b422PlanarToYuv422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  return planarDepth<Sample16, Sample8>(dst, src, true, Fn<round16to8>{});
}
kel_com_Status kel_com_Image_convertYuv16b422PlanarToYuv10b422Planar(kel_com_Image* dst,
                                                                     const kel_com_Image* src) {
  return planarDepth<Sample16, Sample16>(dst, src, true, Fn<round16to10>{});
}
kel_com_Status kel_com_Image_convertYuv16b422PlanarToYuv10bPacked422(kel_com_Image* dst,
                                                                     const kel_com_Image* src) {
  return planarToPacked422(dst, src, true);
}
kel_com_Status kel_com_Image_convertYuv16b444PlanarToYuv444Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  return planarDepth<Sample16, Sample8>(dst, src, false, Fn<round16to8>{});
}
kel_com_Status kel_com_Image_convertYuv16b444PlanarToRgb10bPacked(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  return yuv16ToRgb10(dst, src, 0);
}

kel_com_Status kel_com_Image_convertYuv32f422PlanarToYuv422Planar(kel_com_Image* dst,
                                                                  const kel_com_Image* src) {
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, nc = (w + 1) / 2;
  if (w == 0 || h == 0) return KEL_COM_OK;
  const int64_t n[3] = {w, nc, nc};
  for (int p = 0; p < 3; ++p)
    if (!holds(src, p, n[p], 4, h) || !holds(dst, p, n[p], 1, h)) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* in = rowOf(src, p, y);
      uint8_t* out = rowOf(dst, p, y);
      if (p == 0)
        for (int64_t i = 0; i < n[p]; ++i) out[i] = floatLumaTo8(getFloat(in, i));
      else
        for (int64_t i = 0; i < n[p]; ++i) out[i] = floatChromaTo8(getFloat(in, i));
    }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Image_convertYuv32f422PlanarToRgba32f(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  if (dst == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t o[4];  // R, G, B, A
  if (kel_com_PixelFormat_getRgba32fOrder(&o[0], &o[1], &o[2], &o[3], dst->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  const kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, nc = (w + 1) / 2;
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (!holds(src, 0, w, 4, h) || !holds(src, 1, nc, 4, h) || !holds(src, 2, nc, 4, h) || !holds(dst, 0, w, 16, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *ly = rowOf(src, 0, y), *lu = rowOf(src, 1, y), *lv = rowOf(src, 2, y);
    uint8_t* out = rowOf(dst, 0, y);
    // Pairs sharing a chroma sample, then an odd last pixel.
    for (int64_t m = 0; m < w / 2; ++m) {
      const float U = getFloat(lu, m), V = getFloat(lv, m);
      rgba32fPixel(out + 32 * m, getFloat(ly, 2 * m), U, V, o);
      rgba32fPixel(out + 32 * m + 16, getFloat(ly, 2 * m + 1), U, V, o);
    }
    if (w & 1) rgba32fPixel(out + 16 * (w - 1), getFloat(ly, w - 1), getFloat(lu, w >> 1), getFloat(lv, w >> 1), o);
  }
  return KEL_COM_OK;
}

}  // extern "C"
