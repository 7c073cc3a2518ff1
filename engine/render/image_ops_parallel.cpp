// Row-parallel image operations of the engine on the task scheduler.
#include "engine/render/image_ops_parallel.h"

#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/task.h"
#include "common/image/colour_distance_rows.h"
#include "common/image/kernels_fill.h"
#include "common/image/row_simd.h"
#include "common/image/yuv_rgb_rows.h"
#include "engine/render/image_rows_vec.h"
#include "engine/render/one_pass_row_vec.h"
#include "engine/render/row_jobs.h"
#include "engine/render/sample_kernels.h"
#include "engine/render/sharpen_line_vec.h"

using namespace kel_vc_render;

namespace {

inline uint8_t* rowOf(const kel_com_Image* img, int plane, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->stride[plane];
}

inline int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }

bool usable(const kel_com_Image* img) {
  return img != NULL && img->plane[0] != NULL && img->width > 0 && img->height > 0;
}

// ---- copies ----------------------------------------------------------------

struct CopyArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t bytes;
};

kel_com_Status copyRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const CopyArgs* a = static_cast<const CopyArgs*>(arg);
  memmove(rowOf(a->dst, 0, r), rowOf(a->src, 0, r), static_cast<size_t>(a->bytes));
  return KEL_COM_OK;
}

// max(v, 1) per byte; in place is fine since each byte reads only itself.
void liftZeroRow(uint8_t* d, const uint8_t* s, int32_t n) {
  for (int32_t i = liftZeroVec(d, s, n); i < n; ++i) d[i] = s[i] == 0 ? 1 : s[i];
}

kel_com_Status liftZeroRowJob(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const CopyArgs* a = static_cast<const CopyArgs*>(arg);
  liftZeroRow(rowOf(a->dst, 0, r), rowOf(a->src, 0, r), a->bytes);
  return KEL_COM_OK;
}

kel_com_Status runCopy(kel_com_TaskScheduler* sched, kel_com_Image* dst, const kel_com_Image* src,
                       int bytesPerPixel, const kel_com_TaskDesc* desc) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst) || !usable(src)) return KEL_COM_OK;
  CopyArgs a = {dst, src, bytesPerPixel * min32(dst->width, src->width)};
  kel_com_Task_parallelFor(sched, desc, &a, min32(dst->height, src->height));
  return KEL_COM_OK;
}

// ---- line sharpening -------------------------------------------------------

struct SharpenArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t offsets[62];
  int32_t count;
  int32_t margin;
  int32_t strength;
  int32_t width, height;
};

kel_com_Status sharpenRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const SharpenArgs* a = static_cast<const SharpenArgs*>(arg);
  const uint8_t* s = rowOf(a->src, 0, r);
  uint8_t* d = rowOf(a->dst, 0, r);
  const int32_t n = a->margin, K = a->count, W = a->width;
  if (!(n < r && r < a->height - n && K >= 2) || W - n <= n) {
    liftZeroRow(d, s, W);
    return KEL_COM_OK;
  }
  liftZeroRow(d, s, n);
  const int32_t w = kel_com_Arm_divInt32(a->strength, K + 1);
  for (int32_t x = sharpenLineVec(d, s, a->offsets, K, w, n, W - n); x < W - n; ++x) {
    const int32_t o = s[x];
    int32_t sum = 0;
    for (int32_t i = 0; i < K; ++i) sum += s[x + a->offsets[i]];
    const int32_t v = (8 * o + ((w * 32 * (K * o - sum) + 16384) >> 15) + 4) >> 3;
    d[x] = static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v);
  }
  liftZeroRow(d + (W - n), s + (W - n), n);
  return KEL_COM_OK;
}

// ---- resizes ---------------------------------------------------------------

// Horizontal pass constants: D destination columns from S source samples.
struct ResizeH {
  int32_t D, vecEnd, S, step, start;
};

ResizeH makeResizeH(int32_t D, int32_t S) {
  ResizeH h;
  h.D = D;
  h.S = S;
  h.step = static_cast<int32_t>(kel_com_Arm_divInt64(static_cast<int64_t>(S) * 32768, D));
  h.start = static_cast<int32_t>(kel_com_Arm_divInt64(static_cast<int64_t>(S - D) * 32768, 2 * static_cast<int64_t>(D)));
  h.vecEnd = D - kel_com_Arm_divInt32(262144, h.step);
  return h;
}

// One row of the horizontal pass; `channels` interleaved bytes per sample.
// The 8-bit enlargement runs its middle columns eight at a time with 7-bit
// weights, exactly as the vector code does.
void resizeRowH(uint8_t* out, const uint8_t* in, const ResizeH& h, int channels) {
  const int64_t lastPos = (static_cast<int64_t>(h.S) - 1) * 32768;
  int32_t p = h.start;
  int32_t j = 0;
  for (; j < h.D && p < 0; ++j, p = addWrap(p, h.step))
    for (int c = 0; c < channels; ++c) out[j * channels + c] = in[c];
  if (channels == 1 && h.D >= h.S) {
    j = enlargeGroupsVec(out, j, h.vecEnd, in, h.S, &p, h.step);
    for (; j < h.vecEnd; j += 8) {
      const uint8_t* win = in + (p >> 15);
      for (int k = 0; k < 8; ++k) {
        const int32_t q = ((k * h.step + 128) >> 8) + ((p >> 8) & 127);
        const int32_t o = q >> 7, w = q & 127;
        out[j + k] = static_cast<uint8_t>((w * win[o + 1] + (128 - w) * win[o] + 64) >> 7);
      }
      p = addWrap(p, 8 * h.step);
    }
  }
  // The 15-bit columns in vector lanes (positions of 31 bits).
  if (h.S < 65536) j = linearRowVec(out, j, h.D, in, h.S, &p, h.step, channels);
  for (; j < h.D; ++j, p = addWrap(p, h.step)) {
    for (int c = 0; c < channels; ++c) {
      if (p < lastPos) {
        const int32_t i = p >> 15, f = p & 0x7fff;
        const int32_t left = in[i * channels + c], right = in[(i + 1) * channels + c];
        out[j * channels + c] = static_cast<uint8_t>((f * right + (32768 - f) * left + 16384) >> 15);
      } else {
        out[j * channels + c] = in[(h.S - 1) * channels + c];
      }
    }
  }
}

// Vertical source rows and fraction of destination row i (S source rows, D
// destination rows).
struct VerticalPos {
  int32_t upper, lower, f;
};

VerticalPos verticalPos(int32_t i, int32_t S, int32_t D) {
  const int64_t p =
      kel_com_Arm_divInt64((static_cast<int64_t>(2 * static_cast<int64_t>(i) + 1) * S - D) * 32768, 2 * static_cast<int64_t>(D));
  VerticalPos v;
  const int64_t ip = p >> 15;
  v.upper = static_cast<int32_t>(ip < 0 ? 0 : ip);
  v.lower = static_cast<int32_t>(p < -32768 ? 0 : ip + 1);
  if (v.upper > S - 1) v.upper = S - 1;
  if (v.lower > S - 1) v.lower = S - 1;
  v.f = static_cast<int32_t>(p & 0x7fff);
  return v;
}

struct ResizeArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  ResizeH h;
  int32_t channels;
};

kel_com_Status resizePass1Band(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const ResizeArgs* a = static_cast<const ResizeArgs*>(arg);
  int32_t first, end;
  bandRows(k, itemCount(tctx), a->src->height, &first, &end);
  for (int32_t r = first; r < end; ++r) resizeRowH(rowOf(a->dst, 0, r), rowOf(a->src, 0, r), a->h, a->channels);
  return KEL_COM_OK;
}

kel_com_Status resizePass2Band(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const ResizeArgs* a = static_cast<const ResizeArgs*>(arg);
  int32_t first, end;
  bandRows(k, itemCount(tctx), a->dst->height, &first, &end);
  const int32_t W = a->dst->width, bytes = W * a->channels, vec = W & ~7;
  for (int32_t i = first; i < end; ++i) {
    const VerticalPos v = verticalPos(i, a->src->height, a->dst->height);
    const uint8_t* U = rowOf(a->src, 0, v.upper);
    const uint8_t* L = rowOf(a->src, 0, v.lower);
    uint8_t* out = rowOf(a->dst, 0, i);
    const int32_t w = (v.f + 128) >> 8;
    int32_t x = blendRows7Vec(out, U, L, w, vec);
    for (; x < vec; ++x) out[x] = static_cast<uint8_t>((w * L[x] + (128 - w) * U[x] + 64) >> 7);
    x += blendRows15Vec(out + x, U + x, L + x, v.f, bytes - x);
    for (; x < bytes; ++x) out[x] = static_cast<uint8_t>((v.f * L[x] + (32768 - v.f) * U[x] + 16384) >> 15);
  }
  return KEL_COM_OK;
}

int32_t resize8Items(int32_t rows) { return rows < 64 ? 1 : rows / 32; }

// Exact even reductions across and exact doublings across, when every
// destination row falls where both weightings of the vertical pass agree
// (a half or none for the reductions, a whole quarter for the doublings):
// both passes are then one row form, rounded after each pass as the two
// passes round, and the temporary is not needed.
enum class OnePassForm { kNone, kCentrePairs, kQuarters };

struct FusedArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  OnePassForm form;
  int32_t k;  // the reduction factor of the centre pairs
};

// Rows at a half or none: the same height, or an exact even reduction
// (destination row i then lies half-way between source rows k i + k/2 - 1
// and k i + k/2). Rows at whole quarters: those, or an exact doubling
// (the rows then lie a quarter past the source rows, or three quarters).
OnePassForm onePassFormOf(const ResizeH& h, int32_t srcH, int32_t dstH, int32_t* k) {
  *k = h.S / h.D;
  const int32_t kv = srcH / dstH;
  const bool halves = srcH == dstH || (srcH == kv * dstH && kv % 2 == 0);
  if (h.S == *k * h.D && kel_com_image::centrePairFactor(*k) && halves) return OnePassForm::kCentrePairs;
  if (h.D == 2 * h.S && (halves || dstH == 2 * srcH)) return OnePassForm::kQuarters;
  return OnePassForm::kNone;
}

kel_com_Status resizeFusedBand(void* arg, int32_t k, kel_com_TaskThreadCtx* tctx) {
  const FusedArgs* a = static_cast<const FusedArgs*>(arg);
  int32_t first, end;
  bandRows(k, itemCount(tctx), a->dst->height, &first, &end);
  for (int32_t i = first; i < end; ++i) {
    const VerticalPos v = verticalPos(i, a->src->height, a->dst->height);
    const uint8_t* U = rowOf(a->src, 0, v.upper);
    // A row on a source row reads only that row.
    const uint8_t* L = v.f == 0 ? U : rowOf(a->src, 0, v.lower);
    if (a->form == OnePassForm::kCentrePairs)
      kel_com_image::centrePairMean2Row(rowOf(a->dst, 0, i), U, L, a->dst->width, a->k);
    else
      kel_com_image::doubleAcrossRow(rowOf(a->dst, 0, i), U, L, a->src->width, v.f >> 13);
  }
  return KEL_COM_OK;
}

kel_com_Status resizeTwoPass(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx, kel_com_Image* dst,
                             const kel_com_Image* src, int channels) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst) || !usable(src)) return KEL_COM_OK;
  if (channels == 1) {
    FusedArgs f = {dst, src, OnePassForm::kNone, 0};
    f.form = onePassFormOf(makeResizeH(dst->width, src->width), src->height, dst->height, &f.k);
    if (f.form != OnePassForm::kNone) {
      static const kel_com_TaskDesc* const fused = rowJob<resizeFusedBand>();
      return kel_com_Task_parallelFor(sched, fused, &f, resize8Items(dst->height));
    }
  }
  const kel_com_PixelFormat fmt = channels == 1 ? KEL_COM_PF_UINT8 : KEL_COM_PF_UINT88;
  kel_com_Image tmp;
  kel_com_Image_init(&tmp, memctx);
  kel_com_Status st = kel_com_Image_create(&tmp, dst->width, src->height, NULL, fmt);
  if (st != KEL_COM_OK) {
    kel_com_Image_destroy(&tmp);
    return st;
  }
  ResizeArgs p1 = {&tmp, src, makeResizeH(dst->width, src->width), channels};
  static const kel_com_TaskDesc* const pass1 = rowJob<resizePass1Band>();
  st = kel_com_Task_parallelFor(sched, pass1, &p1, channels == 1 ? resize8Items(src->height) : src->height);
  if (st == KEL_COM_OK) {
    ResizeArgs p2 = {dst, &tmp, p1.h, channels};
    static const kel_com_TaskDesc* const pass2 = rowJob<resizePass2Band>();
    st = kel_com_Task_parallelFor(sched, pass2, &p2, channels == 1 ? resize8Items(dst->height) : dst->height);
  }
  kel_com_Image_destroy(&tmp);
  return st;
}

kel_com_Status onePassRow(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const ResizeArgs* a = static_cast<const ResizeArgs*>(arg);
  const ResizeH& h = a->h;
  const VerticalPos v = verticalPos(i, a->src->height, a->dst->height);
  const uint8_t* U = rowOf(a->src, 0, v.upper);
  const uint8_t* L = rowOf(a->src, 0, v.lower);
  uint8_t* out = rowOf(a->dst, 0, i);
  const int32_t fy = v.f >> 8;
  // An exact even reduction samples every pixel at the centre of a 2x2
  // block (both 7-bit weights one half): the block's rounded mean.
  const int32_t k = h.S / h.D;
  if (fy == 64 && h.S == k * h.D && kel_com_image::centrePairFactor(k) && v.lower == v.upper + 1) {
    kel_com_image::centrePairBoxRow(out, U, L, h.D, k);
    return KEL_COM_OK;
  }
  // The left border in C, the columns between in vector lanes, the rest
  // (the right border, the row's tail) in C again.
  int32_t j = 0, p = h.start;
  for (; j < h.D && p < 0; ++j) p = addWrap(p, h.step);
  onePassRow_C(out, 0, j, U, L, h.S, h.start, h.step, v.f);
  j = onePassRowVec(out, j, h.D, U, L, h.S, &p, h.step, fy);
  onePassRow_C(out, j, h.D, U, L, h.S, p, h.step, v.f);
  return KEL_COM_OK;
}

// ---- colour difference -----------------------------------------------------

struct ColourArgs {
  kel_com_Image* dst;
  const kel_com_Image* a;
  const kel_com_Image* b;
  kel_vc_ColourDifferenceExtra extra;
};

kel_com_Status colourRows(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const ColourArgs* c = static_cast<const ColourArgs*>(arg);
  const int32_t H = c->dst->height, W = c->dst->width;
  // Byte order of a chroma pair: U first for 48, V first for 49.
  const int uIdx = c->a->format == KEL_COM_PF_YUV420_SEMIPLANAR ? 0 : 1;
  const uint8_t* ca = rowOf(c->a, 1, item);
  const uint8_t* cb = rowOf(c->b, 1, item);
  const int32_t rows[2] = {2 * item, min32(2 * item + 1, H - 1)};
  // In a packed plane the next pair's first row continues this pair's
  // second in memory, but its second row starts three new streams (a, b
  // and dst). Their first lines are asked for now; from there the
  // hardware's own prefetcher follows them.
  if (2 * item + 3 < H) {
    const uint8_t* next[3] = {rowOf(c->a, 0, 2 * item + 3), rowOf(c->b, 0, 2 * item + 3),
                              rowOf(c->dst, 0, 2 * item + 3)};
    for (const uint8_t* row : next)
      for (int32_t k = 0; k < 4 && 64 * k < W; ++k) __builtin_prefetch(row + 64 * k);
  }
  // Both rows share their chroma terms; a last odd row is done once.
  kel_com_image::colourDistanceRows(rowOf(c->dst, 0, rows[0]), rows[1] != rows[0] ? rowOf(c->dst, 0, rows[1]) : NULL,
                                    rowOf(c->a, 0, rows[0]), rowOf(c->b, 0, rows[0]), rowOf(c->a, 0, rows[1]),
                                    rowOf(c->b, 0, rows[1]), ca, cb, uIdx, W);
  return KEL_COM_OK;
}

// ---- merge and fills -------------------------------------------------------

struct MergeArgs {
  kel_com_Image* dst;
  const kel_com_Image* first;
  const kel_com_Image* second;
};

kel_com_Status mergeRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const MergeArgs* m = static_cast<const MergeArgs*>(arg);
  uint8_t* d = rowOf(m->dst, 0, r);
  const uint8_t* a = rowOf(m->first, 0, r);
  const uint8_t* b = rowOf(m->second, 0, r);
  // The common library's pair interleave with the first plane at byte 0 of
  // each pair: d[2 k] = a[k], d[2 k + 1] = b[k].
  kel_com_image::mergePairsRow(d, a, b, m->dst->width, 0);
  return KEL_COM_OK;
}

struct FillArgs {
  kel_com_Image* img;
  int32_t value;
  uint8_t pair[2];
};

// Each row is the common library's pattern fill: a memset for bytes, vector
// stores of copies of the 32-bit sample (its bytes in memory order) or of
// the byte pair, the row's end by the scalar fill.
kel_com_Status fill8Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const FillArgs* f = static_cast<const FillArgs*>(arg);
  const uint8_t p[1] = {static_cast<uint8_t>(f->value & 0xff)};
  kel_com_image::fillPatternRow<1>(rowOf(f->img, 0, r), f->img->width, p);
  return KEL_COM_OK;
}

kel_com_Status fill32Row(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const FillArgs* f = static_cast<const FillArgs*>(arg);
  uint8_t p[4];
  memcpy(p, &f->value, 4);
  kel_com_image::fillPatternRow<4>(rowOf(f->img, 0, r), f->img->width, p);
  return KEL_COM_OK;
}

kel_com_Status fillPairRow(void* arg, int32_t r, kel_com_TaskThreadCtx*) {
  const FillArgs* f = static_cast<const FillArgs*>(arg);
  kel_com_image::fillPatternRow<2>(rowOf(f->img, 0, r), f->img->width, f->pair);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_ImageOps_copyRows16(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                          const kel_com_Image* src) {
  return runCopy(sched, dst, src, 2, rowJob<copyRow>());
}

kel_com_Status kel_vc_ImageOps_copyRows8(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                         const kel_com_Image* src) {
  return runCopy(sched, dst, src, 1, rowJob<copyRow>());
}

kel_com_Status kel_vc_ImageOps_copyLiftZero(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                            const kel_com_Image* src) {
  return runCopy(sched, dst, src, 1, rowJob<liftZeroRowJob>());
}

kel_com_Status kel_vc_ImageOps_sharpenAlongLine(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                                const kel_com_Image* src, int32_t dx, int32_t dy) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst) || !usable(src)) return KEL_COM_OK;
  // Rows read their neighbours along the line: in place, a row would read
  // rows that another item has already sharpened.
  if (dst->plane[0] == src->plane[0]) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Offsets of up to 31 steps each way along the line, as 32-step moves
  // are the most the margin allows.
  const int64_t ax = dx < 0 ? -static_cast<int64_t>(dx) : dx, ay = dy < 0 ? -static_cast<int64_t>(dy) : dy;
  int32_t n = static_cast<int32_t>(ax > ay ? ax : ay);
  if (ax > 32 || ay > 32) {
    dx = dx < -32 ? -32 : dx > 32 ? 32 : dx;
    dy = dy < -32 ? -32 : dy > 32 ? 32 : dy;
    n = max32(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  }
  SharpenArgs a;
  memset(&a, 0, sizeof(a));
  a.dst = dst;
  a.src = src;
  a.margin = n;
  a.strength = 32768;
  a.width = min32(dst->width, src->width);
  a.height = min32(dst->height, src->height);
  const int32_t stride = src->stride[0];
  for (int32_t k = 1; k < n; ++k) {
    const int32_t oy = kel_com_Arm_divInt32(k * dy, n), ox = kel_com_Arm_divInt32(k * dx, n);
    a.offsets[a.count++] = oy * stride + ox;
    a.offsets[a.count++] = -oy * stride - ox;
  }
  kel_com_Task_parallelFor(sched, rowJob<sharpenRow>(), &a, a.height);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ImageOps_resizeUint8OnePass(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                                  const kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst) || !usable(src)) return KEL_COM_OK;
  ResizeArgs a = {dst, src, makeResizeH(dst->width, src->width), 1};
  kel_com_Task_parallelFor(sched, rowJob<onePassRow>(), &a, dst->height);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ImageOps_resizeUint8(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                           kel_com_Image* dst, const kel_com_Image* src) {
  return resizeTwoPass(sched, memctx, dst, src, 1);
}

kel_com_Status kel_vc_ImageOps_resizeUint88(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                            kel_com_Image* dst, const kel_com_Image* src) {
  return resizeTwoPass(sched, memctx, dst, src, 2);
}

kel_com_Status kel_vc_ImageOps_colourDifference(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                                const kel_com_Image* a, const kel_com_Image* b,
                                                const kel_vc_ColourDifferenceExtra* extra) {
  if (dst == NULL || a == NULL || b == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst) || !usable(a) || !usable(b) || !isSemiPlanar420(a->format) || !isSemiPlanar420(b->format) ||
      a->plane[1] == NULL || b->plane[1] == NULL)
    return KEL_COM_OK;
  // Both sources must cover dst; the map is made over the common size.
  if (a->width < dst->width || b->width < dst->width || a->height < dst->height || b->height < dst->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  ColourArgs c = {dst, a, b, {0, 0}};
  if (extra != NULL) c.extra = *extra;
  // Rows in pairs; an odd last row is an item of its own.
  kel_com_Task_parallelFor(sched, rowJob<colourRows>(), &c, (dst->height + 1) / 2);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_ImageOps_mergeChroma(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                           const kel_com_Image* first, const kel_com_Image* second) {
  if (dst == NULL || first == NULL || second == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(dst)) return KEL_COM_OK;
  if (!usable(first) || !usable(second) || first->width < dst->width || second->width < dst->width ||
      first->height < dst->height || second->height < dst->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  MergeArgs m = {dst, first, second};
  return kel_com_Task_parallelFor(sched, rowJob<mergeRow>(), &m, dst->height);
}

kel_com_Status kel_vc_ImageOps_fill(kel_com_TaskScheduler* sched, kel_com_Image* img, int32_t a, int32_t b,
                                    int32_t c) {
  if (img == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!usable(img)) return KEL_COM_OK;
  FillArgs f = {img, a, {static_cast<uint8_t>(b), static_cast<uint8_t>(c)}};
  switch (img->format) {
    case KEL_COM_PF_UINT8:
      kel_com_Task_parallelFor(sched, rowJob<fill8Row>(), &f, img->height);
      break;
    case KEL_COM_PF_INT32:
      kel_com_Task_parallelFor(sched, rowJob<fill32Row>(), &f, img->height);
      break;
    case KEL_COM_PF_UINT88:
      kel_com_Task_parallelFor(sched, rowJob<fillPairRow>(), &f, img->height);
      break;
    case KEL_COM_PF_YUV420_SEMIPLANAR:
    case KEL_COM_PF_YVU420_SEMIPLANAR: {
      kel_com_Image view;
      kel_com_Image_init(&view, img->ctx);
      if (kel_com_Image_viewLuma(&view, img, 0, 0, img->width, img->height) == KEL_COM_OK) {
        f.img = &view;
        kel_com_Task_parallelFor(sched, rowJob<fill8Row>(), &f, view.height);
      }
      kel_com_Image_destroy(&view);
      kel_com_Image_init(&view, img->ctx);
      if (kel_com_Image_viewChroma(&view, img, 0, 0, img->width, img->height) == KEL_COM_OK && usable(&view)) {
        f.img = &view;
        kel_com_Task_parallelFor(sched, rowJob<fillPairRow>(), &f, view.height);
      }
      kel_com_Image_destroy(&view);
      break;
    }
    default:
      break;
  }
  return KEL_COM_OK;
}

}  // extern "C"
