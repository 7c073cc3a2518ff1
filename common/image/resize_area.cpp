// Area-average resize: per destination pixel, the coverage-weighted mean of
// the source pixels under its footprint, weights in 1/256 pixel per axis; one
// band template over sample type and channel count. Also the 4:2:0 halving
// and the size-fitting arithmetic.
#include "common/image/resize_area.h"

#include <algorithm>

#include "common/base/thread_pool.h"
#include "common/image/arith.h"

namespace {

using kel_com_image::loadSample;
using kel_com_image::planeRow;
using kel_com_image::storeSample;

// Footprint of one destination row or column on the source axis: first and
// last source index, their weights, and the weight sum.
struct Span {
  int32_t first, last;
  int32_t wFirst, wLast;
  int64_t sum;
};

inline Span makeSpan(int64_t start, int64_t end, int32_t size) {
  Span s;
  s.first = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(start >> 15, 0), size - 1));
  s.last = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(end >> 15, 0), size - 1));
  s.wFirst = 256 - static_cast<int32_t>((start >> 7) & 0xff);
  s.wLast = static_cast<int32_t>((end >> 7) & 0xff);
  s.sum = s.wFirst + s.wLast + 256 * static_cast<int64_t>(std::max(s.last - s.first - 1, 0));
  return s;
}

// The weight of source index i in a span; a one-pixel span counts its pixel
// with both end weights.
inline int64_t spanWeight(const Span& s, int32_t i) {
  int64_t w = 0;
  if (i == s.first) w += s.wFirst;
  if (i == s.last) w += s.wLast;
  if (i > s.first && i < s.last) w += 256;
  return w;
}

// Rows: each footprint starts where the previous one ended, one unit inside
// (the first one at 0).
inline Span rowSpan(int32_t l, int32_t sh, int32_t dh) {
  const int64_t o = std::max<int64_t>((static_cast<int64_t>(sh) * 0x8000 * l - 1) / dh, 0);
  const int64_t u = (static_cast<int64_t>(sh) * 0x8000 * (l + 1) - 1) / dh;
  return makeSpan(o, u, sh);
}

// Sample traits: the accumulator and the final division of each type.
template <typename T>
struct IntTraits {
  using Acc = int64_t;
  static Acc mac(Acc acc, int64_t w, T v) { return acc + w * static_cast<int64_t>(v); }
  // Rounded M / K; never above the largest sample, since M <= K * max.
  static T finish(Acc m, int64_t k) { return static_cast<T>((m + k / 2) / k); }
};
struct Int32Traits {
  using Acc = __int128;
  static Acc mac(Acc acc, int64_t w, int32_t v) { return acc + static_cast<Acc>(w) * v; }
  static int32_t finish(Acc m, int64_t k) {
    // Rounded to nearest, halves upward, with a floor division for negatives.
    const Acc num = 2 * m + k;
    const Acc den = 2 * static_cast<Acc>(k);
    Acc q = num / den;
    if ((num % den != 0) && (num < 0)) --q;
    return static_cast<int32_t>(q);
  }
};
struct FloatTraits {
  using Acc = double;
  static Acc mac(Acc acc, int64_t w, float v) { return acc + static_cast<double>(w) * v; }
  static float finish(Acc m, int64_t k) { return static_cast<float>(m / static_cast<double>(k)); }
};

template <typename T, int C, typename Tr>
kel_com_Status areaBand(kel_com_AreaBandArg* arg) {
  const kel_com_Image* src = arg->src;
  kel_com_Image* dst = arg->dst;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return KEL_COM_OK;
  const int64_t step = (static_cast<int64_t>(sw) * 0x8000 - 1) / dw;
  const int32_t y1 = std::min(arg->band.y1, dh);
  const int32_t x1 = std::min(arg->band.x1, dw);
  for (int32_t l = std::max(arg->band.y0, 0); l < y1; ++l) {
    const Span rows = rowSpan(l, sh, dh);
    uint8_t* out = planeRow(dst, 0, l);
    int64_t f = 0;
    for (int32_t j = 0; j < x1; ++j, f += step) {
      const Span cols = makeSpan(f, f + step, sw);
      const int64_t k = cols.sum * rows.sum;
      for (int c = 0; c < C; ++c) {
        typename Tr::Acc m = 0;
        for (int32_t r = rows.first; r <= rows.last; ++r) {
          const uint8_t* in = planeRow(src, 0, r);
          typename Tr::Acc line = 0;
          for (int32_t i = cols.first; i <= cols.last; ++i)
            line = Tr::mac(line, spanWeight(cols, i), loadSample<T>(in, i * C + c));
          m += line * spanWeight(rows, r);
        }
        storeSample<T>(out, j * C + c, Tr::finish(m, k));
      }
    }
  }
  return KEL_COM_OK;
}

using AreaJob = kel_com_Status (*)(kel_com_AreaBandArg*);

void runArea(kel_com_ImageOps* ops, AreaJob job, kel_com_Image* dst, const kel_com_Image* src) {
  const int32_t h = dst->height;
  const kel_com_AreaBandArg proto{ops, dst, src, kel_com_Rect{0, 0, dst->width, 0}};
  auto setRows = [](kel_com_AreaBandArg* a, int32_t y0, int32_t y1) {
    a->band.y0 = y0;
    a->band.y1 = y1;
  };
  kel_com_ThreadPool* pool = ops ? ops->pool : nullptr;
  const int32_t bh = kel_com_image::eighthBandHeight(h);
  // One instantiation of the band runner per job keeps the job a template
  // argument, as the runner wants it.
  if (job == kel_com_AreaBand_uint8)
    kel_com_image::runBands<kel_com_AreaBandArg, kel_com_AreaBand_uint8>(pool, proto, h, bh, setRows);
  else if (job == kel_com_AreaBand_uint16)
    kel_com_image::runBands<kel_com_AreaBandArg, kel_com_AreaBand_uint16>(pool, proto, h, bh, setRows);
  else if (job == kel_com_AreaBand_int32)
    kel_com_image::runBands<kel_com_AreaBandArg, kel_com_AreaBand_int32>(pool, proto, h, bh, setRows);
  else if (job == kel_com_AreaBand_float)
    kel_com_image::runBands<kel_com_AreaBandArg, kel_com_AreaBand_float>(pool, proto, h, bh, setRows);
  else
    kel_com_image::runBands<kel_com_AreaBandArg, kel_com_AreaBand_chromaPairs>(pool, proto, h, bh, setRows);
}

// The chroma plane of a 4:2:0 image as a one-plane image of byte pairs; odd
// sizes keep their last pair and row.
kel_com_Image chromaView(const kel_com_Image* img) {
  kel_com_Image v{};
  v.width = (img->width + 1) >> 1;
  v.height = (img->height + 1) >> 1;
  v.format = KEL_COM_PF_UINT88;
  v.external = 1;
  v.plane[0] = img->plane[1];
  v.stride[0] = img->stride[1];
  v.ctx = img->ctx;
  return v;
}

// Whole-number-factor reduction of three-byte pixels: the rounded mean of
// each fx x fy block. (A Q15 reciprocal of the block size, truncated, would
// darken: 200 averaged over 11 x 11 came out 199.) A source smaller than the
// destination gives 0 everywhere.
void rgbIntegerFactor(kel_com_Image* dst, const kel_com_Image* src) {
  const int32_t fx = src->width / dst->width;
  const int32_t fy = src->height / dst->height;
  const int64_t n = static_cast<int64_t>(fx) * fy;
  for (int32_t i = 0; i < dst->height; ++i) {
    uint8_t* out = planeRow(dst, 0, i);
    for (int32_t j = 0; j < dst->width; ++j) {
      for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        for (int32_t r = 0; r < fy; ++r) {
          const uint8_t* in = planeRow(src, 0, i * fy + r);
          for (int32_t q = 0; q < fx; ++q) s += in[(j * fx + q) * 3 + c];
        }
        out[j * 3 + c] = static_cast<uint8_t>(n > 0 ? (s + n / 2) / n : 0);
      }
    }
  }
}

bool isYuv420Sp(int32_t f) { return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR; }

// Up(v): rounding a Q15 product up to whole pixels.
inline uint64_t upQ15(uint64_t v) { return (v + 0x7fff) >> 15; }

}  // namespace

extern "C" {

kel_com_Status kel_com_AreaBand_uint8(kel_com_AreaBandArg* arg) {
  return areaBand<uint8_t, 1, IntTraits<uint8_t>>(arg);
}
kel_com_Status kel_com_AreaBand_uint16(kel_com_AreaBandArg* arg) {
  return areaBand<uint16_t, 1, IntTraits<uint16_t>>(arg);
}
kel_com_Status kel_com_AreaBand_int32(kel_com_AreaBandArg* arg) { return areaBand<int32_t, 1, Int32Traits>(arg); }
kel_com_Status kel_com_AreaBand_float(kel_com_AreaBandArg* arg) { return areaBand<float, 1, FloatTraits>(arg); }
kel_com_Status kel_com_AreaBand_chromaPairs(kel_com_AreaBandArg* arg) {
  return areaBand<uint8_t, 2, IntTraits<uint8_t>>(arg);
}

// Source rows and columns past an odd source's edge repeat its last one.
kel_com_Status kel_com_HalveBand_yuv420sp(kel_com_HalveBandArg* arg) {
  const kel_com_Image* src = arg->src;
  kel_com_Image* dst = arg->dst;
  const int32_t sw = src->width, sh = src->height, dw = dst->width;
  if (sw < 1 || sh < 1) return KEL_COM_OK;
  const int32_t srcPairs = (sw + 1) >> 1;
  const int32_t srcChromaRows = (sh + 1) >> 1;
  const int32_t chromaBytes = (dw + 1) & ~1;
  for (int32_t r = std::max(arg->y0, 0); r < arg->y1; ++r) {
    const uint8_t* s0 = planeRow(src, 0, std::min(2 * r, sh - 1));
    const uint8_t* s1 = planeRow(src, 0, std::min(2 * r + 1, sh - 1));
    uint8_t* d = planeRow(dst, 0, r);
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t c0 = std::min(2 * x, sw - 1), c1 = std::min(2 * x + 1, sw - 1);
      d[x] = static_cast<uint8_t>((s0[c0] + s0[c1] + s1[c0] + s1[c1]) >> 2);
    }
    if (r & 1) continue;
    const uint8_t* sc = planeRow(src, 1, std::min(r, srcChromaRows - 1));
    uint8_t* dc = planeRow(dst, 1, r >> 1);
    for (int32_t k = 0; 2 * k < chromaBytes; ++k) {
      const int32_t pair = std::min(2 * k, srcPairs - 1);
      dc[2 * k] = sc[2 * pair];
      dc[2 * k + 1] = sc[2 * pair + 1];
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_Size_fitToArea(int32_t* outW, int32_t* outH, int32_t w, int32_t h, int32_t target) {
  if (w <= 0 || h <= 0 || target <= 0) return KEL_COM_ERROR_FAILED;
  if (outW == nullptr || outH == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  uint64_t lo = 0, hi = 0x100000, mid = 0;
  for (int i = 0; i < 30; ++i) {
    mid = (lo + hi + 1) >> 1;
    const unsigned __int128 area = static_cast<unsigned __int128>(upQ15(w * mid)) * upQ15(h * mid);
    if (area < static_cast<unsigned __int128>(target)) {
      lo = mid;
    } else {
      hi = mid;
      if (area == static_cast<unsigned __int128>(target)) break;
    }
  }
  const uint64_t rw = upQ15(w * mid), rh = upQ15(h * mid);
  if (rw > INT32_MAX || rh > INT32_MAX) return KEL_COM_ERROR_BAD_ARGUMENT;
  *outW = static_cast<int32_t>(rw);
  *outH = static_cast<int32_t>(rh);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Size_fitInside(int32_t* outW, int32_t* outH, int32_t w, int32_t h, int32_t boxW,
                                      int32_t boxH) {
  if (w <= 0 || h <= 0 || boxW <= 0 || boxH <= 0) return KEL_COM_ERROR_FAILED;
  if (outW == nullptr || outH == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t wh = static_cast<int64_t>(w) * boxH, hw = static_cast<int64_t>(h) * boxW;
  const int64_t rw = wh < hw ? wh / h : boxW;
  const int64_t rh = wh < hw ? boxH : hw / w;
  if (rw > INT32_MAX || rh > INT32_MAX) return KEL_COM_ERROR_BAD_ARGUMENT;
  *outW = static_cast<int32_t>(rw);
  *outH = static_cast<int32_t>(rh);
  return KEL_COM_OK;
}

kel_com_Status kel_com_Size_fitOutside(int32_t* outW, int32_t* outH, int32_t w, int32_t h, int32_t boxW,
                                       int32_t boxH) {
  if (w <= 0 || h <= 0 || boxW <= 0 || boxH <= 0) return KEL_COM_ERROR_FAILED;
  if (outW == nullptr || outH == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t wh = static_cast<int64_t>(w) * boxH, hw = static_cast<int64_t>(h) * boxW;
  const int64_t rw = hw < wh ? wh / h : boxW;
  const int64_t rh = hw < wh ? boxH : hw / w;
  if (rw > INT32_MAX || rh > INT32_MAX) return KEL_COM_ERROR_BAD_ARGUMENT;
  *outW = static_cast<int32_t>(rw);
  *outH = static_cast<int32_t>(rh);
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_resizeArea(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t df = dst->format, sf = src->format;
  AreaJob luma = nullptr;
  bool chroma = false;
  if (df == sf) {
    switch (df) {
      case KEL_COM_PF_UINT8: luma = kel_com_AreaBand_uint8; break;
      case KEL_COM_PF_UINT16: luma = kel_com_AreaBand_uint16; break;
      case KEL_COM_PF_INT32: luma = kel_com_AreaBand_int32; break;
      case KEL_COM_PF_FLOAT: luma = kel_com_AreaBand_float; break;
      case KEL_COM_PF_RGB888:
      case KEL_COM_PF_BGR888:
        if (dst->width > 0 && dst->height > 0 && src->width > 0 && src->height > 0) rgbIntegerFactor(dst, src);
        return KEL_COM_OK;
      case KEL_COM_PF_YUV420_SEMIPLANAR:
      case KEL_COM_PF_YVU420_SEMIPLANAR:
        luma = kel_com_AreaBand_uint8;
        chroma = true;
        break;
      default: return KEL_COM_ERROR_FAILED;
    }
  } else if (df == KEL_COM_PF_UINT8 && isYuv420Sp(sf)) {
    luma = kel_com_AreaBand_uint8;
  } else {
    return KEL_COM_ERROR_FAILED;
  }
  if (dst->width < 1 || dst->height < 1 || src->width < 1 || src->height < 1) return KEL_COM_OK;
  runArea(ops, luma, dst, src);
  if (chroma) {
    kel_com_Image dv = chromaView(dst);
    const kel_com_Image sv = chromaView(src);
    runArea(ops, kel_com_AreaBand_chromaPairs, &dv, &sv);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_halveYuv420SemiPlanar(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                      const kel_com_Image* src) {
  if (dst == nullptr || src == nullptr || !isYuv420Sp(src->format)) return KEL_COM_OK;
  kel_com_ThreadPool* pool = ops ? ops->pool : nullptr;
  const int32_t dh = dst->width > 0 ? dst->height : 0;
  if (dh < 1) return KEL_COM_OK;
  // Bands beyond the row count would be empty: as many bands as rows at most.
  const int32_t n = std::min(std::min(kel_com_ThreadPool_getParallelism(pool), dh), kel_com_image::kMaxBands);
  const kel_com_HalveBandArg proto{dst, src, 0, 0};
  kel_com_image::runBandList<kel_com_HalveBandArg, kel_com_HalveBand_yuv420sp>(
      pool, proto, n, [&](kel_com_HalveBandArg* a, int32_t i) {
        a->y0 = static_cast<int32_t>(static_cast<int64_t>(dh) * i / n);
        a->y1 = static_cast<int32_t>(static_cast<int64_t>(dh) * (i + 1) / n);
      });
  return KEL_COM_OK;
}

}  // extern "C"
