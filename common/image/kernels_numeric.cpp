// Conversions of the plain numeric layouts: 16/8-bit planes, INT32 and FLOAT
// to bytes, and the float RGBA orders into RGB888 and 4:2:2 YUV.
#include <string.h>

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
  f = f > 0.0f ? f : 0.0f;  // selects: 0 * 255 rounds to the 0 a branch returned
  f = f > 1.0f ? 1.0f : f;
  return static_cast<uint8_t>(roundEven(f * 255.0f));
}

// A float into a 10-bit sample: [0, 1] (NaN 0), times 1023, nearest even.
inline uint16_t unitTo10(float f) {
  if (!(f > 0.0f)) return 0;
  if (f > 1.0f) f = 1.0f;
  return static_cast<uint16_t>(roundEven(f * 1023.0f));
}

struct FloatYuv {
  float y0, y1, u, v;
};

inline float lumaF(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// Float BT.601 of one pixel pair (n = 2) or a lone pixel (n = 1): chroma from
// the channel sums, halved for a pair.
inline void chromaF(float rs, float gs, float bs, int n, float& u, float& v) {
  u = -0.16873589f * rs - 0.3312641f * gs + 0.5f * bs;
  v = 0.5f * rs - 0.41868758f * gs - 0.08131241f * bs;
  if (n == 2) {
    u = u * 0.5f;
    v = v * 0.5f;
  }
}

// The float RGBA to 4:2:2 walk shared by the float and 10-bit destinations:
// put(y, x, Y) per pixel, putChroma(y, x / 2, U, V) per pair or lone pixel.
template <class PutY, class PutC>
kel_com_Status rgba32fTo422(kel_com_Image* dst, const kel_com_Image* src, int sampleBytes,
                            PutY putY, PutC putC) {
  int32_t r, g, b, a;
  if (src == NULL || kel_com_PixelFormat_getRgba32fOrder(&r, &g, &b, &a, src->format) != KEL_COM_OK)
    return KEL_COM_ERROR_UNSUPPORTED;
  kel_com_Status st = checkPair(dst, src);
  if (st != KEL_COM_OK) return st;
  const int64_t w = src->width, h = src->height, cw = (w + 1) / 2;
  if (!planeHolds(src, 0, 16 * w, h) || !planeHolds(dst, 0, sampleBytes * w, h) ||
      !planeHolds(dst, 1, sampleBytes * cw, h) || !planeHolds(dst, 2, sampleBytes * cw, h))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = rowOf(src, 0, y);
    for (int32_t x = 0; x < src->width; x += 2) {
      const int n = x + 1 < src->width ? 2 : 1;
      float rs = 0, gs = 0, bs = 0;
      for (int k = 0; k < n; ++k) {
        const uint8_t* p = in + 16 * static_cast<ptrdiff_t>(x + k);
        const float R = loadFloat(p + 4 * r), G = loadFloat(p + 4 * g), B = loadFloat(p + 4 * b);
        putY(y, x + k, lumaF(R, G, B));
        rs += R, gs += G, bs += B;
      }
      float u, v;
      chromaF(rs, gs, bs, n, u, v);
      putC(y, x >> 1, u, v);
    }
  }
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
  return rgba32fTo422(
      dst, src, 4,
      [&](int32_t y, int32_t x, float Y) { storeFloat(rowOf(dst, 0, y) + 4 * static_cast<ptrdiff_t>(x), Y); },
      [&](int32_t y, int32_t c, float U, float V) {
        storeFloat(rowOf(dst, 1, y) + 4 * static_cast<ptrdiff_t>(c), U);
        storeFloat(rowOf(dst, 2, y) + 4 * static_cast<ptrdiff_t>(c), V);
      });
}

kel_com_Status kel_com_Image_convertRgba32fToYuv10b422Planar(kel_com_Image* dst,
                                                             const kel_com_Image* src) {
  return rgba32fTo422(
      dst, src, 2,
      [&](int32_t y, int32_t x, float Y) { store16(rowOf(dst, 0, y) + 2 * static_cast<ptrdiff_t>(x), unitTo10(Y)); },
      [&](int32_t y, int32_t c, float U, float V) {
        store16(rowOf(dst, 1, y) + 2 * static_cast<ptrdiff_t>(c), unitTo10(U + 0.5f));
        store16(rowOf(dst, 2, y) + 2 * static_cast<ptrdiff_t>(c), unitTo10(V + 0.5f));
      });
}

}  // extern "C"
