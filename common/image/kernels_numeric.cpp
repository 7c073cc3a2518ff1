// Conversions of the plain numeric layouts: 16/8-bit planes, INT32 and FLOAT
// to bytes, and the float RGBA orders into RGB888 and 4:2:2 YUV.
#include <string.h>

#include "common/base/float_bits.h"
#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"
#include "common/image/kernels_color.h"

using namespace kel_com_image;

namespace {

constexpr float kTwo23 = 8388608.0f;
constexpr float kTwo24 = 16777216.0f;

// Nearest integer, ties to even, of 0 <= v < 2^23 in single precision; needs
// the default rounding mode.
inline float roundEven(float v) { return (v + kTwo23) - kTwo23; }

inline float loadFloat(const uint8_t* p) {
  float f;
  memcpy(&f, p, 4);
  return f;
}
inline void storeFloat(uint8_t* p, float f) { memcpy(p, &f, 4); }

// Both planes hold `rows` rows of width samples of their sizes.
bool holds2(const kel_com_Image* dst, int dstBytes, const kel_com_Image* src, int srcBytes) {
  const int64_t w = src->width, h = src->height;
  return planeHolds(dst, 0, static_cast<uint64_t>(w) * dstBytes, h) &&
         planeHolds(src, 0, static_cast<uint64_t>(w) * srcBytes, h);
}

// Walks every sample of plane 0: fn(out, in) per pixel.
// The size in locals: a store through a row could, for all the compiler
// knows, change the record, and a loop whose end may move is not counted.
template <int DstBytes, int SrcBytes, class Fn>
KEL_VECT_CLONES void eachPixel(const kel_com_Image* dst, const kel_com_Image* src, Fn fn) {
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = rowOf(dst, 0, y);
    const uint8_t* in = rowOf(src, 0, y);
    for (int32_t x = 0; x < w; ++x) fn(out + DstBytes * static_cast<ptrdiff_t>(x), in + SrcBytes * static_cast<ptrdiff_t>(x));
  }
}

template <int DstBytes, int SrcBytes, class Fn>
kel_com_Status convertPlane(kel_com_Image* dst, const kel_com_Image* src, Fn fn) {
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  if (!holds2(dst, DstBytes, src, SrcBytes)) return KEL_COM_ERROR_BAD_ARGUMENT;
  eachPixel<DstBytes, SrcBytes>(dst, src, fn);
  return KEL_COM_OK;
}

// A float channel into a byte: [0, 1] (NaN 0), times 255, nearest even.
inline uint8_t unitToByte(float f) {
  f = kel_com_floatClamp0(f, 1.0f);
  // Through int: the vector units convert float to 32-bit integers only.
  return static_cast<uint8_t>(static_cast<int32_t>(roundEven(f * 255.0f)));
}

// A float into a 10-bit sample: [0, 1] (NaN 0), times 1023, nearest even.
inline uint16_t unitTo10(float f) {
  f = kel_com_floatClamp0(f, 1.0f);
  return static_cast<uint16_t>(static_cast<int32_t>(roundEven(f * 1023.0f)));
}

// a + b and a - b as the operation in written order gives them. When both
// operands are NaNs the hardware keeps one by their order: the first, quieted;
// on AArch64 a signalling NaN before a quiet one, then the first. The
// compiler may swap the operands of an addition (GCC's vector loops did, its
// scalar ones not) and may turn a - c * x into a + (-c) * x and swap that
// (clang does): a value is the same either way, a NaN's bits are not. So the
// NaN that reaches a float destination is chosen here; `s` is the operation's
// result, which stands when the first operand is no NaN.
inline float firstNaN(float a, float b, float s) {
  const uint32_t quietBit = 0x00400000u;
  const float quietA = kel_com_bitsFloat(kel_com_floatBits(a) | quietBit);
#if defined(__aarch64__)
  const bool bSignals = b != b && (kel_com_floatBits(b) & quietBit) == 0;
  const bool aSignals = a != a && (kel_com_floatBits(a) & quietBit) == 0;
  return a != a && (aSignals || !bSignals) ? quietA : s;
#else
  (void)b;
  return a != a ? quietA : s;
#endif
}
inline float addFirst(float a, float b) { return firstNaN(a, b, a + b); }
inline float subFirst(float a, float b) { return firstNaN(a, b, a - b); }

inline float lumaF(float r, float g, float b) {
  return addFirst(addFirst(0.299f * r, 0.587f * g), 0.114f * b);
}

// Float BT.601 chroma from the channel sums of one pixel pair (halved) or of
// a lone pixel.
template <bool Pair>
inline void chromaF(float rs, float gs, float bs, float& u, float& v) {
  u = addFirst(subFirst(-0.16873589f * rs, 0.3312641f * gs), 0.5f * bs);
  v = subFirst(subFirst(0.5f * rs, 0.41868758f * gs), 0.08131241f * bs);
  if (Pair) {
    u = u * 0.5f;
    v = v * 0.5f;
  }
}

// The two destinations of the float RGBA to 4:2:2 walk: float samples as they
// are, 10-bit ones from [0, 1] (chroma shifted by one half first).
struct Float422Out {
  static constexpr int kBytes = 4;
  static void y(uint8_t* row, ptrdiff_t x, float Y) { storeFloat(row + 4 * x, Y); }
  static void c(uint8_t* row, ptrdiff_t x, float C) { storeFloat(row + 4 * x, C); }
};
struct Ten422Out {
  static constexpr int kBytes = 2;
  static void y(uint8_t* row, ptrdiff_t x, float Y) { store16(row + 2 * x, unitTo10(Y)); }
  static void c(uint8_t* row, ptrdiff_t x, float C) { store16(row + 2 * x, unitTo10(C + 0.5f)); }
};

// One row: luma pixel by pixel, then chroma of the whole pixel pairs and of
// the lone last pixel of an odd width, each a loop the compiler vectorises
// (with twice the lanes in the AVX2 build).
// The sums keep their order, 0 + first + second, so that signed zeros come
// out as they always did.
template <class Out>
KEL_VECT_CLONES void rgba32fTo422Row(uint8_t* ly, uint8_t* lu, uint8_t* lv, const uint8_t* in, int64_t w, int r, int g, int b) {
  for (int64_t x = 0; x < w; ++x) {
    const uint8_t* p = in + 16 * x;
    Out::y(ly, x, lumaF(pickFloat(p, r), pickFloat(p, g), pickFloat(p, b)));
  }
  const int64_t pairs = w / 2;
  for (int64_t m = 0; m < pairs; ++m) {
    const uint8_t* p = in + 32 * m;
    float u, v;
    chromaF<true>(addFirst(0.0f + pickFloat(p, r), pickFloat(p + 16, r)),
                  addFirst(0.0f + pickFloat(p, g), pickFloat(p + 16, g)),
                  addFirst(0.0f + pickFloat(p, b), pickFloat(p + 16, b)), u, v);
    Out::c(lu, m, u);
    Out::c(lv, m, v);
  }
  if (w & 1) {
    const uint8_t* p = in + 16 * (w - 1);
    float u, v;
    chromaF<false>(0.0f + pickFloat(p, r), 0.0f + pickFloat(p, g), 0.0f + pickFloat(p, b), u, v);
    Out::c(lu, pairs, u);
    Out::c(lv, pairs, v);
  }
}

// The float RGBA to 4:2:2 walk shared by the float and 10-bit destinations.
template <class Out>
kel_com_Status rgba32fTo422(kel_com_Image* dst, const kel_com_Image* src) {
  int32_t r, g, b, a;
  if (src == NULL || kel_com_PixelFormat_getRgba32fOrder(&r, &g, &b, &a, src->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, cw = (w + 1) / 2;
  if (!planeHolds(src, 0, 16 * w, h) || !planeHolds(dst, 0, Out::kBytes * w, h) ||
      !planeHolds(dst, 1, Out::kBytes * cw, h) || !planeHolds(dst, 2, Out::kBytes * cw, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < h; ++y)
    rgba32fTo422Row<Out>(rowOf(dst, 0, y), rowOf(dst, 1, y), rowOf(dst, 2, y), rowOf(src, 0, y), w, r, g, b);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_Image_convertUint16ToUint8(kel_com_Image* dst, const kel_com_Image* src) {
  return convertPlane<1, 2>(dst, src, [](uint8_t* o, const uint8_t* i) { o[0] = i[1]; });
}

kel_com_Status kel_com_Image_convertUint8ToUint16(kel_com_Image* dst, const kel_com_Image* src) {
  return convertPlane<2, 1>(dst, src, [](uint8_t* o, const uint8_t* i) { o[0] = 0, o[1] = i[0]; });
}

kel_com_Status kel_com_Image_convertUint8ToInt32(kel_com_Image* dst, const kel_com_Image* src,
                                                 int32_t shift, int32_t offset) {
  if (shift < 0 || shift > 31) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t b = static_cast<int64_t>(0x80000000u >> shift);
  return convertPlane<4, 1>(dst, src, [=](uint8_t* o, const uint8_t* i) {
    int64_t v = static_cast<int64_t>(i[0]) + offset;
    v = v < -b ? -b : v > b - 1 ? b - 1 : v;
    store32(o, static_cast<uint32_t>(v) << shift);
  });
}

kel_com_Status kel_com_Image_convertInt32ToUint8(kel_com_Image* dst, const kel_com_Image* src,
                                                 int32_t shift, int32_t offset) {
  if (shift < 0 || shift > 31) return KEL_COM_ERROR_BAD_ARGUMENT;
  return convertPlane<1, 4>(dst, src, [=](uint8_t* o, const uint8_t* i) {
    const int32_t s = static_cast<int32_t>(load32(i));
    const int64_t v = static_cast<int64_t>(offset) + (s >> shift);
    o[0] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  });
}

kel_com_Status kel_com_Image_convertFloatToUint8(kel_com_Image* dst, const kel_com_Image* src,
                                                 float scale, float offset) {
  return convertPlane<1, 4>(dst, src, [=](uint8_t* o, const uint8_t* i) {
    float v = loadFloat(i) * scale;
    v = v + offset;
    if (v > 255.0f) v = 255.0f;
    if (!(v >= 0.0f)) v = 0.0f;  // below 0, and NaN
    // Shifting into [2^23, 2^24) rounds to the nearest integer, ties to even.
    v = (v - kTwo24) + kTwo24;
    o[0] = static_cast<uint8_t>(v);
  });
}

kel_com_Status kel_com_Image_convertRgba32fToRgb888(kel_com_Image* dst, const kel_com_Image* src) {
  int32_t r, g, b, a;
  if (src == NULL || kel_com_PixelFormat_getRgba32fOrder(&r, &g, &b, &a, src->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  return convertPlane<3, 16>(dst, src, [=](uint8_t* o, const uint8_t* i) {
    o[0] = unitToByte(pickFloat(i, r));
    o[1] = unitToByte(pickFloat(i, g));
    o[2] = unitToByte(pickFloat(i, b));
  });
}

kel_com_Status kel_com_Image_convertRgba32fToYuv32f422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgba32fTo422<Float422Out>(dst, src);
}

kel_com_Status kel_com_Image_convertRgba32fToYuv10b422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgba32fTo422<Ten422Out>(dst, src);
}

}  // extern "C"
