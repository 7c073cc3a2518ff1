// Blend (truncating on the caller's thread, rounding in 4:2:0 and per-channel
// RGB bands on the pool), range stretch onto bytes, and table lookup as row
// tasks.
#include "common/image/blend.h"

#include <algorithm>

#include "common/base/arm_semantics.h"
#include "common/image/arith.h"
#include "common/image/prim_simd.h"

namespace {

using kel_com_image::loadSample;
using kel_com_image::planeRow;

// Weights beyond the map's range count as all of a.
inline int32_t weightOf(uint8_t w) { return w > 128 ? 128 : w; }

inline uint8_t blendTrunc(int32_t a, int32_t b, int32_t w) {
  return static_cast<uint8_t>((w * a + (128 - w) * b) >> 7);
}
inline uint8_t blendRound(int32_t a, int32_t b, int32_t w) {
  return static_cast<uint8_t>((a * w + b * (128 - w) + 64) >> 7);
}

// True when a row of n destination bytes at d may be blended by vectors:
// the sources are that row byte for byte or apart from it, and so is the
// weight row of wn bytes.
inline bool apartFrom(const uint8_t* d, int32_t n, const uint8_t* a, const uint8_t* b, const uint8_t* w, int32_t wn) {
  using kel_com_image::rowsApart;
  const size_t dn = static_cast<size_t>(n);
  return rowsApart(d, dn, a, dn, true) && rowsApart(d, dn, b, dn, true) &&
         rowsApart(d, dn, w, static_cast<size_t>(wn), wn == n);
}

// Rounded blend of n bytes under one weight a byte: vectors where the rows
// allow, then one byte at a time; returns the bytes done.
inline int32_t blendRoundRow(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* w, int32_t n) {
  const int32_t x0 = apartFrom(d, n, a, b, w, n) ? kel_com_image::blendRoundRowVec(d, a, b, w, n) : 0;
  for (int32_t x = x0; x < n; ++x) d[x] = blendRound(a[x], b[x], weightOf(w[x]));
  return n;
}

// Truncating blend of `Channels` bytes per pixel under one weight per pixel.
template <int Channels>
void blendTruncating(kel_com_Image* dst, const kel_com_Image* a, const kel_com_Image* b,
                     const kel_com_Image* weight) {
  const int32_t w = dst->width;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* pa = planeRow(a, 0, y);
    const uint8_t* pb = planeRow(b, 0, y);
    const uint8_t* pw = planeRow(weight, 0, y);
    uint8_t* pd = planeRow(dst, 0, y);
    const int32_t x0 = apartFrom(pd, Channels * w, pa, pb, pw, w)
                           ? kel_com_image::blendTruncRowVec(Channels, pd, pa, pb, pw, w)
                           : 0;
    for (int32_t x = x0; x < w; ++x) {
      const int32_t wt = weightOf(pw[x]);
      for (int c = 0; c < Channels; ++c) {
        const int32_t i = x * Channels + c;
        pd[i] = blendTrunc(pa[i], pb[i], wt);
      }
    }
  }
}

void setBandRows(kel_com_BlendBandArg* arg, int32_t y0, int32_t y1) {
  arg->y0 = y0;
  arg->y1 = y1;
}

using BandJob = kel_com_Status (*)(kel_com_BlendBandArg*);

template <BandJob Job>
kel_com_Status runBlendBands(kel_com_BlendBandArg* proto) {
  kel_com_Image* dst = proto->dst;
  const int32_t h = dst->width > 0 ? dst->height : 0;
  const int32_t bh = kel_com_image::eighthBandHeight(h);
  proto->x0 = 0;
  proto->x1 = dst->width;
  const kel_com_Status st = kel_com_image::runBands<kel_com_BlendBandArg, Job>(
      proto->ops ? proto->ops->pool : nullptr, *proto, h, bh, setBandRows);
  if (h > 0) setBandRows(proto, ((h - 1) / bh) * bh, h);
  return st;
}

// FLOAT onto bytes: NaN and negatives give 0, beyond 255 gives 255.
inline uint8_t stretchByte(float t) {
  if (!(t >= 0.0f)) return 0;
  if (t > 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(t));
}

kel_com_Status tableRow(void* argp, int32_t r, kel_com_TaskThreadCtx*) {
  kel_com_TableTaskArg* arg = static_cast<kel_com_TableTaskArg*>(argp);
  const uint8_t* s = planeRow(arg->src, 0, r);
  uint8_t* d = planeRow(arg->dst, 0, r);
  const uint8_t* t = arg->table;
  const int32_t last = arg->length - 1;
  const int32_t w = arg->dst->width;
  for (int32_t x = 0; x < w; ++x) d[x] = t[std::min<int32_t>(s[x], last)];
  arg->rowsDone.fetch_add(1, std::memory_order_release);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_com_TableTask_uint8 = {kel_com_Task_itemBatch<tableRow>,
                                                  KEL_COM_TASK_SERIAL(tableRow), 1};

// Luma of rows [y0, y1); an even row also blends its chroma row, every byte of
// it (the last V of an odd width too) under the even row's weights.
kel_com_Status kel_com_BlendBand_yuv420sp(kel_com_BlendBandArg* arg) {
  const int32_t width = arg->dst->width;
  const int32_t end = std::min(arg->y1, arg->dst->height);
  const int32_t chromaBytes = (width + 1) & ~1;
  for (int32_t i = std::max(arg->y0, 0); i < end; ++i) {
    const uint8_t* pw = planeRow(arg->weight, 0, i);
    const uint8_t* pa = planeRow(arg->a, 0, i);
    const uint8_t* pb = planeRow(arg->b, 0, i);
    uint8_t* pd = planeRow(arg->dst, 0, i);
    blendRoundRow(pd, pa, pb, pw, width);
    if (i & 1) continue;
    const uint8_t* ca = planeRow(arg->a, 1, i >> 1);
    const uint8_t* cb = planeRow(arg->b, 1, i >> 1);
    uint8_t* cd = planeRow(arg->dst, 1, i >> 1);
    // Chroma byte j takes the weight of luma column j; the last byte of an
    // odd width takes the last column's.
    for (int32_t j = blendRoundRow(cd, ca, cb, pw, std::min(chromaBytes, width)); j < chromaBytes; ++j)
      cd[j] = blendRound(ca[j], cb[j], weightOf(pw[std::min(j, width - 1)]));
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_BlendBand_rgb888PerChannel(kel_com_BlendBandArg* arg) {
  const int32_t bytes = arg->dst->width * 3;
  const int32_t end = std::min(arg->y1, arg->dst->height);
  for (int32_t i = std::max(arg->y0, 0); i < end; ++i) {
    const uint8_t* pw = planeRow(arg->weight, 0, i);
    const uint8_t* pa = planeRow(arg->a, 0, i);
    const uint8_t* pb = planeRow(arg->b, 0, i);
    uint8_t* pd = planeRow(arg->dst, 0, i);
    blendRoundRow(pd, pa, pb, pw, bytes);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_blend(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* a,
                                      const kel_com_Image* b, const kel_com_Image* weight) {
  if (dst == nullptr || a == nullptr || b == nullptr || weight == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool empty = dst->width < 1 || dst->height < 1;
  if (!empty && (!dst->plane[0] || !a->plane[0] || !b->plane[0] || !weight->plane[0]))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (kel_com_image::formatKey(dst, a)) {
    case 0x101:
      if (!empty) blendTruncating<1>(dst, a, b, weight);
      return KEL_COM_OK;
    case 0x909:
    case 0xA0A:
      if (!empty) blendTruncating<3>(dst, a, b, weight);
      return KEL_COM_OK;
    case 0x3030:
    case 0x3131: {
      if (!empty && (!dst->plane[1] || !a->plane[1] || !b->plane[1])) return KEL_COM_ERROR_BAD_ARGUMENT;
      kel_com_BlendBandArg arg{ops, dst, a, b, weight, 0, 0, 0, 0};
      return runBlendBands<kel_com_BlendBand_yuv420sp>(&arg);
    }
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

kel_com_Status kel_com_ImageOps_blendBanded(kel_com_BlendBandArg* arg) {
  if (arg == nullptr || arg->dst == nullptr || arg->a == nullptr || arg->b == nullptr || arg->weight == nullptr)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  switch (arg->dst->format) {
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR:
      return runBlendBands<kel_com_BlendBand_yuv420sp>(arg);
    case KEL_COM_PF_RGB888:
      return runBlendBands<kel_com_BlendBand_rgb888PerChannel>(arg);
    default:
      return KEL_COM_ERROR_BAD_ARGUMENT;
  }
}

// A source that is not FLOAT would be read past its rows: refused.
kel_com_Status kel_com_ImageOps_stretchToUint8(kel_com_ImageOps*, kel_com_Image* dst, const kel_com_Image* src,
                                               int32_t lo, int32_t hi) {
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != KEL_COM_PF_UINT8 || src->format != KEL_COM_PF_FLOAT) return KEL_COM_ERROR_UNSUPPORTED;
  const int32_t w = dst->width;
  const int32_t h = dst->height;
  if (w < 1 || h < 1) return KEL_COM_OK;
  float flo = static_cast<float>(lo);
  float fhi = static_cast<float>(hi);
  if (lo >= hi) {
    flo = fhi = loadSample<float>(src->plane[0], 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = planeRow(src, 0, y);
      for (int32_t x = 0; x < w; ++x) {
        const float v = loadSample<float>(s, x);
        if (v >= fhi) fhi = v;
        if (v <= flo) flo = v;
      }
    }
  }
  float r = fhi - flo;
  if (static_cast<double>(r) < 0.000000001) r = static_cast<float>(static_cast<double>(flo) + 0.000000001) - flo;
  const float k = 255.0f / r;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = planeRow(src, 0, y);
    uint8_t* d = planeRow(dst, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      const float diff = loadSample<float>(s, x) - flo;
      d[x] = stretchByte(k * diff);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_stretchInt32ToUint8(kel_com_ImageOps*, kel_com_Image* dst,
                                                    const kel_com_Image* src, int32_t lo, int32_t hi) {
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != KEL_COM_PF_UINT8 || src->format != KEL_COM_PF_INT32) return KEL_COM_ERROR_UNSUPPORTED;
  const int32_t w = dst->width;
  const int32_t h = dst->height;
  if (w < 1 || h < 1) return KEL_COM_OK;
  if (lo >= hi) {
    lo = hi = loadSample<int32_t>(src->plane[0], 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = planeRow(src, 0, y);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = loadSample<int32_t>(s, x);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  // The range in 64 bits: a span beyond 2^31 must not wrap into a negative
  // scale. Any span above 2^20 truncates the scale to 0.
  const int64_t r = static_cast<int64_t>(hi) - lo;
  const int64_t d = r > 0 ? 1048576 / r : 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = planeRow(src, 0, y);
    uint8_t* pd = planeRow(dst, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      const int64_t e = d * (static_cast<int64_t>(loadSample<int32_t>(s, x)) - lo);
      pd[x] = e < 0 ? 0 : (e < 1048576 ? static_cast<uint8_t>(e >> 12) : 255);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_applyTable(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                           const uint8_t* table, int32_t length) {
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->format != KEL_COM_PF_UINT8 || src->format != KEL_COM_PF_UINT8) return KEL_COM_ERROR_UNSUPPORTED;
  if (length <= 32) return KEL_COM_OK;
  if (length > 256 || table == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width < 1 || dst->height < 1) return KEL_COM_OK;
  kel_com_TableTaskArg arg;
  arg.scheduler = ops ? ops->scheduler : nullptr;
  arg.dst = dst;
  arg.src = src;
  arg.table = table;
  arg.length = length;
  kel_com_image::runRowTask(arg.scheduler, &kel_com_TableTask_uint8, &arg, dst->height);
  return KEL_COM_OK;
}

}  // extern "C"
