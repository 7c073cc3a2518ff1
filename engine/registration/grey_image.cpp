// Grey pyramid operations: luma extraction at a Q15 step, contrast
// standardisation, half-size reduction and local mean subtraction.
#include "engine/registration/grey_image.h"

#include <stddef.h>
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/cpu.h"
#include "common/base/thread_pool.h"
#include "common/image/byte_luma.h"
#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"
#include "common/image/pixel_format.h"
#include "engine/registration/grey_image_vec.h"
#include "engine/registration/pool_bands.h"

namespace {

bool isGrey(const kel_com_Image* img) {
  return img != NULL && img->format == KEL_COM_PF_UINT8 &&
         (img->plane[0] != NULL || img->width == 0 || img->height == 0);
}

inline uint8_t* rowOf(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + (ptrdiff_t)y * img->stride[0];
}

using kel_com_image::hasBytePlaneLuma;

// dst gets the size unless it has it; a borrowed dst of another size is
// refused rather than written past its end.
kel_com_Status ensureGrey(kel_com_Image* dst, int32_t w, int32_t h) {
  if (isGrey(dst) && dst->width == w && dst->height == h) return KEL_COM_OK;
  if (dst->external) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Status st = kel_com_Image_create(dst, w, h, NULL, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  return isGrey(dst) ? KEL_COM_OK : KEL_COM_ERROR_NO_MEMORY;
}

int32_t bandCountOf(kel_com_ThreadPool* pool, int32_t limit) {
  int32_t n = kel_com_ThreadPool_getParallelism(pool);
  if (n > limit) n = limit;
  // A pool reporting no parallelism still gets one band: computing nothing and
  // returning 0 would pass stale pixels off as the result.
  return n < 1 ? 1 : n;
}

// ---- Luma extraction ---------------------------------------------------------

kel_com_Status samplePoints(kel_com_Image* dst, const kel_com_Image* frame, int32_t x0, int32_t y0, int32_t step) {
  const kel_com_PixelFormat fmt = frame->format;
  const bool bytePlane = hasBytePlaneLuma(fmt);
  const bool yuv444 = fmt == KEL_COM_PF_YUV444_YUV;
  const bool packed = kel_com_PixelFormat_isYuv422Packed(fmt) != 0;
  if (!bytePlane && !yuv444 && !packed) return KEL_COM_ERROR_UNSUPPORTED;
  if (!isGrey(dst) || frame->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = dst->width, h = dst->height;
  if (w == 0 || h == 0) return KEL_COM_OK;
  if (x0 < 0 || y0 < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int64_t lastRow = y0 + (((int64_t)step * (h - 1)) >> 15);
  if (lastRow >= frame->height) return KEL_COM_ERROR_BAD_ARGUMENT;

  if (!packed) {
    const int64_t lastCol = x0 + (((int64_t)step * (w - 1)) >> 15);
    if (lastCol >= frame->width) return KEL_COM_ERROR_BAD_ARGUMENT;
    const int32_t bytes = yuv444 ? 3 : 1;
    for (int32_t i = 0; i < h; ++i) {
      const uint8_t* src = rowOf(frame, y0 + (int32_t)(((int64_t)step * i) >> 15));
      uint8_t* out = rowOf(dst, i);
      for (int32_t k = 0; k < w; ++k) out[k] = src[bytes * (x0 + (int32_t)(((int64_t)step * k) >> 15))];
    }
    return KEL_COM_OK;
  }

  int32_t l0 = 0, l1 = 0, u = 0, v = 0;
  kel_com_Status st = kel_com_PixelFormat_getYuv422Order(&l0, &l1, &u, &v, fmt);
  if (st != KEL_COM_OK) return st;
  // Pairs of pixels share a four-byte group; the row starts at x0's group.
  const int64_t base = (int64_t)(x0 & ~1) * 2;
  const int64_t lastPair = ((int64_t)step * (w - 1)) >> 16;
  const int64_t rowBytes = kel_com_PixelFormat_getSize(frame->width, 1, fmt, KEL_COM_SIZE_PLANE0_ROW_BYTES);
  if (base + 4 * lastPair + 4 > rowBytes) return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* src = rowOf(frame, y0 + (int32_t)(((int64_t)step * i) >> 15)) + base;
    uint8_t* out = rowOf(dst, i);
    int32_t k = 0;
    int64_t b = 0;
    for (; w - k > 4; k += 2, b += 2 * (int64_t)step) {
      const uint8_t* pair = src + 4 * (b >> 16);
      out[k] = pair[l0];
      out[k + 1] = pair[l1];
    }
    for (; k < w; ++k, b += step) out[k] = src[4 * (b >> 16) + l0];
  }
  return KEL_COM_OK;
}

struct LumaJob {
  kel_com_Image* dst;
  const kel_com_Image* frame;
  int32_t x0, y0;
  int32_t rowBegin, rowEnd;
  int32_t factor;
};

kel_com_Status lumaBand(void* arg) {
  const LumaJob* job = static_cast<const LumaJob*>(arg);
  const int32_t f = job->factor, w = job->dst->width;
  const uint32_t scale = (uint32_t)(((int64_t)1 << 22) / ((int64_t)f * f));
  for (int32_t i = job->rowBegin; i < job->rowEnd; ++i) {
    uint8_t* out = rowOf(job->dst, i);
    const uint8_t* s0 = rowOf(job->frame, job->y0 + f * i) + job->x0;
    if (f <= 4) {
      // Factors 3 and 4 read the corners at offsets 0 and 2 of the block.
      const int32_t d = f == 2 ? 1 : 2;
      const uint8_t* s1 = s0 + (ptrdiff_t)d * job->frame->stride[0];
      const int32_t done = f == 2 ? kel_vc_reg::lumaHalfRow(out, s0, s1, w) : kel_vc_reg::lumaCornersRow(out, s0, s1, w, f);
      for (int32_t k = done; k < w; ++k) {
        const int32_t x = f * k;
        out[k] = (uint8_t)((s0[x] + s0[x + d] + s1[x] + s1[x + d]) >> 2);
      }
    } else {
      for (int32_t k = 0; k < w; ++k) {
        uint32_t sum = 0;
        for (int32_t r = 0; r < f; ++r) {
          const uint8_t* s = s0 + (ptrdiff_t)r * job->frame->stride[0] + f * k;
          for (int32_t c = 0; c < f; ++c) sum += s[c];
        }
        out[k] = (uint8_t)(((uint64_t)sum * scale) >> 22);
      }
    }
  }
  return KEL_COM_OK;
}

// ---- Contrast --------------------------------------------------------------

struct SumJob {
  const kel_com_Image* src;
  int32_t rowBegin, rowEnd;
  int64_t* sums;  // sum, sum of squares
};

kel_com_Status sumBand(void* arg) {
  const SumJob* job = static_cast<const SumJob*>(arg);
  int64_t s = 0, s2 = 0;
  for (int32_t y = job->rowBegin; y < job->rowEnd; ++y) {
    const uint8_t* row = rowOf(job->src, y);
    for (int32_t x = 0; x < job->src->width; ++x) {
      s += row[x];
      s2 += row[x] * row[x];
    }
  }
  job->sums[0] = s;
  job->sums[1] = s2;
  return KEL_COM_OK;
}

struct MapJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const int32_t* table;
  int32_t rowBegin, rowEnd;
};

kel_com_Status mapBand(void* arg) {
  const MapJob* job = static_cast<const MapJob*>(arg);
  for (int32_t y = job->rowBegin; y < job->rowEnd; ++y) {
    const uint8_t* in = rowOf(job->src, y);
    uint8_t* out = rowOf(job->dst, y);
    for (int32_t x = 0; x < job->src->width; ++x) out[x] = (uint8_t)job->table[in[x]];
  }
  return KEL_COM_OK;
}

// table[v] = clamp(((g * 128) * (v - mean)) >> 15, -128, 127) + 128.
void fillTable(int32_t* table, int32_t mean, int32_t g) {
  for (int32_t v = 0; v < 256; ++v) {
    int64_t t = ((int64_t)g * 128 * (v - mean)) >> 15;
    t = t < -128 ? -128 : (t > 127 ? 127 : t);
    table[v] = (int32_t)t + 128;
  }
}

// ---- Half-size reduction -----------------------------------------------------

struct HalveJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t rowBegin, rowEnd;
};

kel_com_Status halveBand(void* arg) {
  const HalveJob* job = static_cast<const HalveJob*>(arg);
  const int32_t w = job->dst->width;
  for (int32_t j = job->rowBegin; j < job->rowEnd; ++j) {
    const uint8_t* r0 = rowOf(job->src, 2 * j);
    const uint8_t* r1 = rowOf(job->src, 2 * j + 1);
    const uint8_t* r2 = rowOf(job->src, 2 * j + 2);
    const uint8_t* r3 = rowOf(job->src, 2 * j + 3);
    kel_vc_GreyImage_halveRow(rowOf(job->dst, j), r0, r1, r2, r3, 0, w);
  }
  return KEL_COM_OK;
}

int32_t halvedSide(int32_t side) {
  const int32_t h = (side - 2) >> 1;
  return h > 0 ? h : 0;
}

}  // namespace

extern "C" {

void kel_vc_GreyImage_halveRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                               const uint8_t* r3, int32_t x0, int32_t x1) {
  // Two parallel diagonals of weights 1, 2, 1 whose centre of mass is the
  // block centre; the diagonal direction alternates with the column.
  for (int32_t k = kel_vc_reg::halveRowVec(out, r0, r1, r2, r3, x0, x1); k < x1; ++k) {
    const int32_t x = 2 * k;
    int32_t s;
    if (((k - x0) & 1) == 0)
      s = r0[x + 2] + 2 * r1[x + 1] + r1[x + 3] + r2[x] + 2 * r2[x + 2] + r3[x + 1];
    else
      s = r0[x + 1] + r1[x] + 2 * r1[x + 2] + 2 * r2[x + 1] + r2[x + 3] + r3[x + 2];
    out[k] = (uint8_t)(s >> 3);
  }
}

kel_com_Status kel_vc_GreyImage_extractLuma(kel_com_Image* dst, const kel_com_Image* frame, const kel_com_Rect* rect,
                                            int32_t step, kel_com_ThreadPool* pool) {
  if (dst == NULL || frame == NULL || rect == NULL || step <= 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((step & 0x7FFF) != 0) return samplePoints(dst, frame, rect->x0, rect->y0, step);

  const int32_t f = step >> 15;
  if (pool == NULL || f == 1 || !hasBytePlaneLuma(frame->format))
    return kel_com_Image_extractLuma(dst, frame, rect, f);

  const int32_t x0 = rect->x0, y0 = rect->y0;
  if (x0 < 0 || y0 < 0 || rect->x1 < x0 || rect->y1 < y0 || frame->plane[0] == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = (rect->x1 - x0) / f, h = (rect->y1 - y0) / f;
  if ((int64_t)x0 + (int64_t)f * w > frame->width || (int64_t)y0 + (int64_t)f * h > frame->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = ensureGrey(dst, w, h);
  if (st != KEL_COM_OK) return st;
  // A small level runs its rows on the caller, with the pool's row kernel.
  if (kel_vc_reg::onCaller(pool, dst)) {
    LumaJob job = {dst, frame, x0, y0, 0, h, f};
    return lumaBand(&job);
  }
  const int32_t bands = f <= 3 ? bandCountOf(pool, 16) : 16;
  for (int32_t b = 0; b < bands; ++b) {
    const LumaJob job = {dst, frame, x0, y0, (int32_t)((int64_t)h * b / bands), (int32_t)((int64_t)h * (b + 1) / bands),
                         f};
    st |= kel_vc_reg::submitOrRun(pool, lumaBand, job);
  }
  st |= kel_com_ThreadPool_wait(pool);
  return st;
}

kel_com_Status kel_vc_GreyImage_standardize(kel_com_Image* dst, kel_com_Image* src, int32_t* mean, int32_t* deviation,
                                            int32_t minDeviation, kel_com_ThreadPool* pool) {
  if (dst == NULL || !isGrey(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = KEL_COM_OK;
  if (dst != src) {
    st = kel_com_Image_create(dst, src->width, src->height, NULL, KEL_COM_PF_UINT8);
    if (st != KEL_COM_OK) return st;
    if (!isGrey(dst)) return KEL_COM_ERROR_NO_MEMORY;
  }
  int32_t* table = static_cast<int32_t*>(kel_com_Mem_malloc(src->ctx, 256 * sizeof(int32_t)));
  if (table == NULL) return KEL_COM_ERROR_NO_MEMORY;

  const int32_t w = src->width, h = src->height, half = h / 2;
  int64_t sums[2][2] = {{0, 0}, {0, 0}};
  const bool banded = !kel_vc_reg::onCaller(pool, src);
  if (banded) {
    const SumJob a = {src, 0, half, sums[0]}, b = {src, half, h, sums[1]};
    kel_vc_reg::submitOrRun(pool, sumBand, a);
    kel_vc_reg::submitOrRun(pool, sumBand, b);
    kel_com_ThreadPool_wait(pool);
  } else {
    const SumJob a = {src, 0, h, sums[0]};
    sumBand(const_cast<SumJob*>(&a));
  }
  const int64_t n = (int64_t)w * h;
  const int64_t sum = sums[0][0] + sums[1][0], sumSq = sums[0][1] + sums[1][1];
  const int32_t m = (int32_t)kel_com_Arm_divInt64(sum, n);
  const int64_t var = kel_com_Arm_divInt64(sumSq, n) - (int64_t)m * m;
  int32_t dev = kel_com_Math_isqrt(var > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)var);
  if (dev <= 1) dev = 1;
  if (dev < minDeviation) dev = minDeviation;
  const int32_t g = (int32_t)kel_com_Arm_divInt64(0x8000, 2 * (int64_t)dev);
  fillTable(table, m, g);

  if (banded) {
    const MapJob a = {dst, src, table, 0, half}, b = {dst, src, table, half, h};
    kel_vc_reg::submitOrRun(pool, mapBand, a);
    kel_vc_reg::submitOrRun(pool, mapBand, b);
    kel_com_ThreadPool_wait(pool);
  } else {
    const MapJob a = {dst, src, table, 0, h};
    mapBand(const_cast<MapJob*>(&a));
  }
  if (mean != NULL) *mean = m;
  if (deviation != NULL) *deviation = dev;
  kel_com_Mem_free(src->ctx, table);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GreyImage_normalizeContrast(kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || !isGrey(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst != src) {
    const kel_com_Status st = kel_com_Image_create(dst, src->width, src->height, NULL, KEL_COM_PF_UINT8);
    if (st != KEL_COM_OK) return st;
    if (!isGrey(dst)) return KEL_COM_ERROR_NO_MEMORY;
  }
  int32_t* table = static_cast<int32_t*>(kel_com_Mem_malloc(src->ctx, 256 * sizeof(int32_t)));
  if (table == NULL) return KEL_COM_ERROR_NO_MEMORY;
  const int32_t w = src->width, h = src->height;
  int64_t acc = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = rowOf(src, y);
    int64_t s = 0;
    for (int32_t x = 0; x < w; ++x) s += row[x];
    acc += kel_com_Arm_divInt64(s, w);
  }
  const int32_t m = (int32_t)kel_com_Arm_divInt64(acc, h);
  for (int32_t v = 0; v < 256; ++v) table[v] = (v - m) * (v - m);
  acc = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = rowOf(src, y);
    int64_t s = 0;
    for (int32_t x = 0; x < w; ++x) s += table[row[x]];
    acc += kel_com_Arm_divInt64(s, w);
  }
  const int64_t var = kel_com_Arm_divInt64(acc, h);
  const int32_t root = kel_com_Math_isqrt(var > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)var);
  const int32_t d = root > 1 ? 2 * root : 2;
  fillTable(table, m, 0x8000 / d);
  const MapJob job = {dst, src, table, 0, h};
  mapBand(const_cast<MapJob*>(&job));
  kel_com_Mem_free(src->ctx, table);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_GreyImage_halve(kel_com_Image* dst, const kel_com_Image* src) {
  if (dst == NULL || !isGrey(src) || dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = halvedSide(src->width), h = halvedSide(src->height);
  const kel_com_Status st = kel_com_Image_create(dst, w, h, NULL, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  if (!isGrey(dst)) return KEL_COM_ERROR_NO_MEMORY;
  const HalveJob job = {dst, src, 0, h};
  return halveBand(const_cast<HalveJob*>(&job));
}

kel_com_Status kel_vc_GreyImage_halveParallel(kel_com_Image* dst, const kel_com_Image* src, kel_com_ThreadPool* pool) {
  if (dst == NULL || !isGrey(src) || dst == src) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = halvedSide(src->width), h = halvedSide(src->height);
  if (pool == NULL || !isGrey(dst) || dst->width != w || dst->height != h || h <= 30)
    return kel_vc_GreyImage_halve(dst, src);
  if (kel_vc_reg::onCaller(pool, dst)) {
    HalveJob job = {dst, src, 0, h};
    return halveBand(&job);
  }
  kel_com_Status st = KEL_COM_OK;
  for (int32_t b = 0; b < 16; ++b) {
    const HalveJob job = {dst, src, h * b / 16, h * (b + 1) / 16};
    st |= kel_vc_reg::submitOrRun(pool, halveBand, job);
  }
  st |= kel_com_ThreadPool_wait(pool);
  return st;
}

kel_com_Status kel_vc_GreyImage_subtractLocalMean(kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || !isGrey(src)) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = src->width, h = src->height;
  kel_com_Image copy;
  kel_com_Image_init(&copy, src->ctx);
  const kel_com_Image* in = src;
  kel_com_Status st = KEL_COM_OK;
  if (dst == src) {
    st = kel_com_Image_copy(&copy, src);
    if (st != KEL_COM_OK) {
      kel_com_Image_destroy(&copy);
      return st;
    }
    in = &copy;
  } else {
    st = ensureGrey(dst, w, h);
    if (st != KEL_COM_OK) return st;
  }
  for (int32_t y = 0; y < h; ++y) {
    const int32_t ya = y - 2 > 0 ? y - 2 : 0, yb = y + 2 < h - 1 ? y + 2 : h - 1;
    uint8_t* out = rowOf(dst, y);
    const uint8_t* centre = rowOf(in, y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xa = x - 2 > 0 ? x - 2 : 0, xb = x + 2 < w - 1 ? x + 2 : w - 1;
      int32_t s = 0;
      for (int32_t yy = ya; yy <= yb; ++yy) {
        const uint8_t* row = rowOf(in, yy);
        for (int32_t xx = xa; xx <= xb; ++xx) s += row[xx];
      }
      const int32_t n = (yb - ya + 1) * (xb - xa + 1);
      const int32_t mean = n == 25 ? (s * 2621) >> 16 : s / n;
      int32_t d = (int32_t)centre[x] - mean;
      d = d < -128 ? -128 : (d > 127 ? 127 : d);
      out[x] = (uint8_t)(d + 128);
    }
  }
  kel_com_Image_destroy(&copy);
  return KEL_COM_OK;
}

}  // extern "C"
