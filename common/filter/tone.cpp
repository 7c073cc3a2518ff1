// YUV tone and colour tables and their row workers for the packed 4:2:2
// orders and the planar and semi-planar 4:2:0 layouts.
#include "common/filter/tone.h"

#include <string.h>

#include "common/base/math.h"
#include "common/base/mem.h"
#include "common/base/thread_pool.h"
#include "common/image/channel_order.h"
#include "common/image/format_kernels.h"

namespace {

// Row y of plane p starts here. The product is taken in ptrdiff_t, so a large row index times the
// stride does not overflow 32 bits.
inline uint8_t* rowOf(const kel_com_Image* img, int p, int32_t y) {
  return img->plane[p] + (ptrdiff_t)y * img->stride[p];
}
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// New chroma from its table value, rescaled by the luma ratio f (Q28).
inline uint8_t chroma(int64_t f, int32_t t) {
  // f is the new-to-old luma ratio in Q28 and t the table's chroma. The centred value t - 128 is
  // scaled, and 1 << 27 is added so the shift rounds to nearest. Example: f = 1 << 28 (ratio 1)
  // and t = 200 give v = 72, stored as 200; f = 2 << 28 gives 144, clamped to 127, stored as 255.
  const int32_t v = (int32_t)((f * (t - 128) + (1 << 27)) >> 28);
  return (uint8_t)(clampi(v, -128, 127) + 128);
}
// yt[y] * recip[y] is about 2^28 * yt[y] / y. Example: y = 100, yt[y] = 150 and recip[100] =
// 2684355 give 402653250, about 1.5 in Q28. For y = 0, recip is 0, so f is 0 and the chroma comes
// out as 128.
inline int64_t ratio(const uint8_t* yt, const int32_t* recip, uint8_t y) { return (int64_t)yt[y] * recip[y]; }

void chromaRowCount(const kel_com_Image* img, int32_t* bytes) { *bytes = (img->width + 1) / 2; }

// Indexed by the format minus YUYV. The three null slots are refused as unsupported by adjustTone,
// the first eight share the packed worker, and the last two share the semi-planar worker, which
// reads the chroma order from the format.
const kel_com_ToneRowsFn kWorkers[14] = {
    kel_com_Tone_rowsYuv422Packed,     kel_com_Tone_rowsYuv422Packed,     kel_com_Tone_rowsYuv422Packed,
    kel_com_Tone_rowsYuv422Packed,     kel_com_Tone_rowsYuv422Packed,     kel_com_Tone_rowsYuv422Packed,
    kel_com_Tone_rowsYuv422Packed,     kel_com_Tone_rowsYuv422Packed,     NULL,
    NULL,                              NULL,                              kel_com_Tone_rowsYuv420Planar,
    kel_com_Tone_rowsYuv420SemiPlanar, kel_com_Tone_rowsYuv420SemiPlanar};

// Black and white points from a luma histogram at the clip percentiles.
kel_com_Status levels(kel_com_ImageOps* ops, const kel_com_Image* src, const kel_com_ToneParams* p, int32_t* lo,
                      int32_t* hi) {
  *lo = 0;
  *hi = 255;
  // With no clipping at either end the histogram is skipped, and the levels stay 0 and 255.
  if (p->blackClipPercent == 0 && p->whiteClipPercent == 100) return KEL_COM_OK;
  const int32_t m = src->width > src->height ? src->width : src->height;
  int32_t s = 1;
  // Luma is sampled every s pixels. A longer side up to 1440 gives s = 1, 1441 to 4319 gives 2,
  // and beyond that m / 1440 rounded down, so 5000 gives 3.
  if (m > 1440) s = m / 1440 < 2 ? 2 : m / 1440;
  kel_com_Image scratch;
  kel_com_Image_init(&scratch, ops->ctx);
  kel_com_Status st = kel_com_Image_create(&scratch, src->width / s, src->height / s, NULL, KEL_COM_PF_UINT8);
  const kel_com_Rect rect = {0, 0, src->width, src->height};
  // Extraction runs only once the scratch exists; either failure carries its status to the end.
  if (st == KEL_COM_OK) st = kel_com_Image_extractLuma(&scratch, src, &rect, s);
  if (st == KEL_COM_OK) {
    int64_t hist[256] = {0};
    for (int32_t y = 0; y < scratch.height; ++y) {
      const uint8_t* r = rowOf(&scratch, 0, y);
      for (int32_t x = 0; x < scratch.width; ++x) ++hist[r[x]];
    }
    const double n = (double)scratch.width * scratch.height;
    const int64_t lowCount = (int64_t)(n * p->blackClipPercent / 100.0 + 0.5);
    const int64_t highCount = (int64_t)(n * p->whiteClipPercent / 100.0 + 0.5);
    int64_t sum = 0;
    int32_t l = 0, L = 0, H = 255;
    // L ends as the last bin whose running total is still below lowCount, or 0 when bin 0 already
    // reaches it. The loop stops at the first bin whose total reaches highCount. Example: n = 1000
    // with clips 1 and 99 gives counts 10 and 990; with 10 samples in each of bins 0..99, L is 0
    // and l stops at 98.
    for (; l < 256; ++l) {
      sum += hist[l];
      if (sum < lowCount) L = l;
      if (sum >= highCount) break;
    }
    // l reaches 256 only when no total reaches highCount, so H is held to 255.
    H = l > 255 ? 255 : l;
    if (p->blackClipPercent != 0) *lo = L;
    if (p->whiteClipPercent != 100) *hi = H;
  }
  // The scratch is destroyed on every path after init, and its status is OR'd into the result.
  return st | kel_com_Image_destroy(&scratch);
}

// Both 4:2:0 workers: chroma pair i of chroma row k sits at (plane, byte) for U
// and V; rows go in pairs from the band's first (even) row.
template <typename At>
void rows420(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yt, const uint8_t* ut, const uint8_t* vt,
             const int32_t* recip, int32_t first, int32_t end, int32_t full, At at) {
  const int32_t W = src->width, H = src->height;
  int32_t pairs;
  chromaRowCount(src, &pairs);
  // first must be even for the row pairing to hold. Each step writes luma rows y and y + 1,
  // dropping the second past the last row, and then chroma row y / 2.
  for (int32_t y = first; y < end; y += 2) {
    for (int32_t r = y; r < y + 2 && r < H; ++r) {
      const uint8_t* s = rowOf(src, 0, r);
      uint8_t* d = rowOf(dst, 0, r);
      if (full)
        for (int32_t x = 0; x < W; ++x) d[x] = yt[s[x]];
      else
        memmove(d, s, (size_t)W);
    }
    const int32_t k = y >> 1;
    const uint8_t* top = rowOf(src, 0, y);
    for (int32_t i = 0; i < pairs; ++i) {
      int32_t up, ub, vp, vb;
      at(i, &up, &ub, &vp, &vb);
      const uint8_t u = rowOf(src, up, k)[ub], v = rowOf(src, vp, k)[vb];
      if (full) {
        // The ratio comes only from the top-left luma of each 2x2 block (column 2i of row y), and
        // it scales both U and V.
        const int64_t f = ratio(yt, recip, top[2 * i]);
        rowOf(dst, up, k)[ub] = chroma(f, ut[u]);
        rowOf(dst, vp, k)[vb] = chroma(f, vt[v]);
      } else {
        rowOf(dst, up, k)[ub] = u;
        rowOf(dst, vp, k)[vb] = v;
      }
    }
  }
}

}  // namespace

extern "C" {

void kel_com_Tone_rowsYuv422Packed(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yt,
                                   const uint8_t* ut, const uint8_t* vt, const int32_t* recip, int32_t first,
                                   int32_t end, int32_t full) {
  // The format's offset from YUYV picks where Y0, Y1, U and V sit in each four-byte macropixel.
  const kel_com_image::Yuv422Order o = kel_com_image::kYuv422Orders[src->format - KEL_COM_PF_YUV422_YUYV];
  // An odd width still has a whole last macropixel: width 7 gives 4 macropixels, 16 bytes.
  const int32_t macro = (src->width + 1) / 2;
  for (int32_t y = first; y < end; ++y) {
    const uint8_t* s = rowOf(src, 0, y);
    uint8_t* d = rowOf(dst, 0, y);
    if (!full) {
      memmove(d, s, (size_t)macro * 4);
      continue;
    }
    for (int32_t i = 0; i < macro; ++i, s += 4, d += 4) {
      const uint8_t y0 = s[o.y0], y1 = s[o.y1], u = s[o.u], v = s[o.v];
      // Both chroma samples of a macropixel are scaled by the ratio taken from its first luma
      // only.
      const int64_t f = ratio(yt, recip, y0);
      d[o.y0] = yt[y0];
      d[o.y1] = yt[y1];
      d[o.u] = chroma(f, ut[u]);
      d[o.v] = chroma(f, vt[v]);
    }
  }
}

void kel_com_Tone_rowsYuv420Planar(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yt,
                                   const uint8_t* ut, const uint8_t* vt, const int32_t* recip, int32_t first,
                                   int32_t end, int32_t full) {
  rows420(dst, src, yt, ut, vt, recip, first, end, full, [](int32_t i, int32_t* up, int32_t* ub, int32_t* vp,
                                                            int32_t* vb) { *up = 1, *ub = i, *vp = 2, *vb = i; });
}

void kel_com_Tone_rowsYuv420SemiPlanar(kel_com_Image* dst, const kel_com_Image* src, const uint8_t* yt,
                                       const uint8_t* ut, const uint8_t* vt, const int32_t* recip, int32_t first,
                                       int32_t end, int32_t full) {
  // For the SEMIPLANAR format, U comes first in the interleaved plane; for the other format, V
  // comes first. For i = 3, U is byte 6 and V byte 7, or the other way round.
  const int32_t uFirst = dst->format == KEL_COM_PF_YUV420_SEMIPLANAR ? 0 : 1;
  rows420(dst, src, yt, ut, vt, recip, first, end, full,
          [uFirst](int32_t i, int32_t* up, int32_t* ub, int32_t* vp, int32_t* vb) {
            *up = 1, *ub = 2 * i + uFirst, *vp = 1, *vb = 2 * i + 1 - uFirst;
          });
}

kel_com_Status kel_com_Tone_bandJob(void* arg) {
  const kel_com_ToneBand* b = static_cast<const kel_com_ToneBand*>(arg);
  // half is rounded down to an even number so that band 1 starts on a chroma row pair. Example: H
  // = 7 gives half 2, so band 0 takes rows [0, 2) and band 1 rows [2, 7). H = 1 gives half 0, so
  // band 0 is empty and skipped.
  const int32_t H = b->rect.y1 - b->rect.y0, half = (H / 2) & ~1;
  const int32_t first = b->band == 0 ? 0 : half, end = b->band == 0 ? half : H;
  if (first < end) b->rows(b->dst, b->src, b->yTable, b->uTable, b->vTable, b->recip, first, end, b->full);
  return KEL_COM_OK;
}

kel_com_Status kel_com_ImageOps_adjustTone(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                           const kel_com_ToneParams* p) {
  if (ops == NULL || dst == NULL || src == NULL || p == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t slot = (int32_t)src->format - KEL_COM_PF_YUV422_YUYV;
  if (slot < 0 || slot >= 14 || kWorkers[slot] == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  // The workers address dst as the source's layout.
  if (dst->format != src->format || dst->width != src->width || dst->height != src->height ||
      src->plane[0] == NULL || dst->plane[0] == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  int32_t* recip = static_cast<int32_t*>(kel_com_Mem_malloc(ops->ctx, 256 * sizeof(int32_t)));
  uint8_t* ut = static_cast<uint8_t*>(kel_com_Mem_malloc(ops->ctx, 256));
  uint8_t* vt = static_cast<uint8_t*>(kel_com_Mem_malloc(ops->ctx, 256));
  uint8_t* yt = static_cast<uint8_t*>(kel_com_Mem_malloc(ops->ctx, 256));
  // All four tables are required. If any allocation fails, nothing is written, and all four are
  // still freed below.
  kel_com_Status st = recip && ut && vt && yt ? KEL_COM_OK : KEL_COM_ERROR_NO_MEMORY;
  if (st == KEL_COM_OK) {
    recip[0] = 0;
    // recip[k] is 2^28 / k rounded; k = 1 gives 2^28, which still fits int32.
    for (int32_t k = 1; k < 256; ++k) recip[k] = (int32_t)(((1 << 28) + k / 2) / k);
    for (int32_t i = 0; i < 256; ++i) {
      // Q15 chroma gains act on the centred value, with rounding. With gain 32768, entry 200 maps
      // to 200, since (72 * 32768 + 16384) >> 15 is 72.
      ut[i] = (uint8_t)(clampi((int32_t)((int32_t)p->uGain * (i - 128) + 16384) >> 15, -128, 127) + 128);
      vt[i] = (uint8_t)(clampi((int32_t)((int32_t)p->vGain * (i - 128) + 16384) >> 15, -128, 127) + 128);
    }
    // A gammaPercent at or below 0 gives the linear curve: yGain 32768 is the identity, and 65536
    // doubles each entry, so 200 is clamped to 255.
    if (p->gammaPercent <= 0) {
      for (int32_t i = 0; i < 256; ++i)
        yt[i] = (uint8_t)clampi((int32_t)(((int64_t)p->yGain * i + 16384) >> 15), 0, 255);
    } else {
      int32_t lo, hi;
      st = levels(ops, src, p, &lo, &hi);
      if (st == KEL_COM_OK) {
        // The exponent is 100 / gammaPercent, so 200 gives 0.5. Entries at or below lo are 0 and
        // those above hi are 255, so the division runs only for lo < i <= hi and never divides by
        // zero. With lo 0, hi 255 and e 0.5, entry 64 maps to 128.
        const double e = 100.0 / p->gammaPercent;
        for (int32_t i = 0; i < 256; ++i) {
          if (i <= lo) yt[i] = 0;
          else if (i > hi) yt[i] = 255;
          else yt[i] = (uint8_t)(int32_t)(kel_com_Math_pow((double)(i - lo) / (hi - lo), e) * 255 + 0.5);
        }
      }
    }
  }
  if (st == KEL_COM_OK) {
    // full depends only on the percent fields and gammaPercent, not on the Q15 gains. When it is
    // 0, the workers copy src into dst.
    const int32_t full = p->yPercent != 100 || p->uPercent != 100 || p->vPercent != 100 || p->gammaPercent != 0;
    for (int32_t b = 0; b < 2; ++b) {
      kel_com_ToneBand band = {b, dst, src, yt, ut, vt, recip, {0, 0, src->width, src->height}, full, kWorkers[slot]};
      // A band the pool refuses runs here: a dropped band would leave rows unwritten.
      if (ops->pool == NULL || kel_com_ThreadPool_submit(ops->pool, kel_com_Tone_bandJob, &band,
                                                         (int32_t)sizeof(band)) != KEL_COM_OK)
        kel_com_Tone_bandJob(&band);
    }
    // Both bands must finish before the tables below are freed, because the jobs read them.
    if (ops->pool != NULL) kel_com_ThreadPool_wait(ops->pool);
  }
  kel_com_Mem_free(ops->ctx, yt);
  kel_com_Mem_free(ops->ctx, vt);
  kel_com_Mem_free(ops->ctx, ut);
  kel_com_Mem_free(ops->ctx, recip);
  return st;
}

}  // extern "C"
