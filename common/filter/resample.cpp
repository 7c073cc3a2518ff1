// Box reductions by 2 and 4 (pool bands and scheduler rows), the reduction
// chain, and the fixed-weight bilinear 2x and 4x enlargement.
#include "common/filter/resample.h"

#include "common/filter/box_reduce.h"
#include "common/filter/resample_vec.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"

using kel_com_boxreduce::meanChromaRow;
using kel_com_boxreduce::meanRow;
using kel_com_boxreduce::rowOf;

namespace {

bool isSemi420(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR;
}

int32_t channelsOf(kel_com_PixelFormat f) { return f == KEL_COM_PF_UINT88 ? 2 : 1; }

bool hasPlanes(const kel_com_Image* img, bool chroma) {
  return img->plane[0] != NULL && img->width > 0 && img->height > 0 && (!chroma || img->plane[1] != NULL);
}

// The source holds f times the destination in both directions.
bool fits(const kel_com_Image* dst, const kel_com_Image* src, int32_t f) {
  return (int64_t)dst->width * f <= src->width && (int64_t)dst->height * f <= src->height;
}

// Destination formats a box step may write from a source format: the same
// format, or the luma (UINT8) of a 4:2:0 semi-planar source.
bool boxPair(const kel_com_Image* dst, const kel_com_Image* src) {
  if (isSemi420(src->format)) return dst->format == KEL_COM_PF_UINT8 || isSemi420(dst->format);
  return (src->format == KEL_COM_PF_UINT8 || src->format == KEL_COM_PF_UINT88) && dst->format == src->format;
}

// Rows [first, end) of a pool band, factor f.
template <int32_t F>
kel_com_Status bandBody(void* arg) {
  const kel_com_Resample_bandJob* j = static_cast<const kel_com_Resample_bandJob*>(arg);
  const bool chroma = isSemi420(j->dst->format);
  const int32_t ch = channelsOf(j->src->format);
  for (int32_t y = j->first; y < j->end; ++y) {
    meanRow(j->dst, j->src, F, ch, y);
    if (chroma && (y & 1) == 0) meanChromaRow(j->dst, j->src, F, y >> 1);
  }
  return KEL_COM_OK;
}

// Bands on the pool, bounds cleared to even for 4:2:0 sources; stops at the
// first refused submit and reports it with the wait.
kel_com_Status runBands(kel_com_ThreadPool* pool, kel_com_PoolJobFn body, kel_com_Image* dst, kel_com_Image* src) {
  const int32_t n = kel_com_ThreadPool_getParallelism(pool), H = dst->height;
  const int32_t mask = isSemi420(src->format) ? ~1 : ~0;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t b = 0; b < n && st == KEL_COM_OK; ++b) {
    kel_com_Resample_bandJob job = {dst, src, (int32_t)((int64_t)b * H / n) & mask,
                                    (int32_t)((int64_t)(b + 1) * H / n) & mask};
    if (job.first >= job.end) continue;
    if (pool == NULL)
      body(&job);
    else
      st = kel_com_ThreadPool_submit(pool, body, &job, (int32_t)sizeof(job));
  }
  return st | (pool == NULL ? KEL_COM_OK : kel_com_ThreadPool_wait(pool));
}

kel_com_Status halveUint8Row(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_Resample_pair* p = static_cast<const kel_com_Resample_pair*>(arg);
  if (p->dst->width > 0) meanRow(p->dst, p->src, 2, 1, y);
  return KEL_COM_OK;
}

kel_com_Status halveUint88Row(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_com_Resample_pair* p = static_cast<const kel_com_Resample_pair*>(arg);
  if (p->dst->width > 0) meanRow(p->dst, p->src, 2, 2, y);
  return KEL_COM_OK;
}

kel_com_Status halveYuv420Rows(void* arg, int32_t k, kel_com_TaskThreadCtx*) {
  const kel_com_Resample_pair* p = static_cast<const kel_com_Resample_pair*>(arg);
  kel_com_Resample_bandJob band = {p->dst, p->src, 2 * k, 2 * k + 2};
  return bandBody<2>(&band);
}

// One axis of the enlargement by f: the two source samples and their weights
// (summing to 2f) of destination position X; positions outside repeat the edge.
struct Tap {
  int32_t i0, i1, w0, w1;
};
inline Tap tapOf(int32_t X, int32_t f, int32_t n) {
  const int32_t num = 2 * X + 1 - f, span = 2 * f;
  if (num < 0) return {0, 0, span, 0};
  const int32_t i0 = num / span, frac = num % span;
  if (i0 + 1 >= n) return {n - 1, n - 1, span, 0};
  return {i0, i0 + 1, span - frac, frac};
}

// Destination row Y: the vertical blend of the two source rows, then the
// fixed horizontal weights (2f - 1 - 2k, 1 + 2k) between source columns c and
// c + 1; the f / 2 columns at each end repeat the edge column. The same
// integers as the sampling rule everywhere.
template <int32_t F>
void expandRow(const kel_com_Resample_pair* p, int32_t Y) {
  const kel_com_Image* s = p->src;
  const int32_t sw = s->width, ch = channelsOf(p->dst->format);
  constexpr int32_t shift = F == 2 ? 4 : 6, round = 1 << (shift - 1), S = 2 * F, H = F / 2;
  const Tap ty = tapOf(Y, F, s->height);
  const uint8_t* r0 = rowOf(s, 0, ty.i0);
  const uint8_t* r1 = rowOf(s, 0, ty.i1);
  uint8_t* out = rowOf(p->dst, 0, Y);
  for (int32_t c = 0; c < ch; ++c) {
    auto blend = [&](int32_t col) { return ty.w0 * r0[col * ch + c] + ty.w1 * r1[col * ch + c]; };
    const int32_t first = blend(0), last = blend(sw - 1);
    for (int32_t X = 0; X < H; ++X) out[X * ch + c] = (uint8_t)((S * first + round) >> shift);
    for (int32_t X = F * sw - H; X < F * sw; ++X) out[X * ch + c] = (uint8_t)((S * last + round) >> shift);
  }
  kel_com_filter::expandPairsRow(out + (size_t)H * ch, r0, r1, ty.w0, ty.w1, sw - 1, F, ch);
}

template <int32_t F>
kel_com_Status expandRows(void* arg, int32_t a, kel_com_TaskThreadCtx*) {
  const kel_com_Resample_pair* p = static_cast<const kel_com_Resample_pair*>(arg);
  const int32_t sh = p->src->height;
  const int32_t lo = a == 0 ? 0 : F * a - F / 2, hi = a == sh ? F * sh : F * a + F / 2;
  for (int32_t Y = lo; Y < hi; ++Y) expandRow<F>(p, Y);
  return KEL_COM_OK;
}

kel_com_Status resizeOnPool(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, kel_com_Image* dst, kel_com_Image* src) {
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  kel_com_ImageOps_setThreadPool(&ops, pool);
  kel_com_Status st = kel_com_ImageOps_resize(&ops, dst, src);
  return st | kel_com_ImageOps_destroy(&ops);
}

const kel_com_TaskDesc* halveDescOf(kel_com_PixelFormat dstFormat) {
  if (dstFormat == KEL_COM_PF_UINT8) return &kel_com_Resample_halveUint8Desc;
  if (dstFormat == KEL_COM_PF_UINT88) return &kel_com_Resample_halveUint88Desc;
  return &kel_com_Resample_halveYuv420Desc;
}

int32_t halveItems(const kel_com_Image* dst) {
  return dst->format == KEL_COM_PF_UINT8 || dst->format == KEL_COM_PF_UINT88 ? dst->height : dst->height / 2;
}

bool boxFormat(kel_com_PixelFormat f) {
  return f == KEL_COM_PF_UINT8 || f == KEL_COM_PF_UINT88 || isSemi420(f);
}

kel_com_Status reduceStep(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                          kel_com_Image* dst, kel_com_Image* src) {
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  const int32_t fx = sw / dw, fy = sh / dh;
  // Box steps exist for the 8-bit, pair and 4:2:0 layouts only; other formats
  // go to the resizer whole. A step whose even-cleared scratch would be empty
  // (a side of 4 to 7 reduced to 1) is skipped.
  const bool box = boxFormat(src->format) && boxPair(dst, src);
  for (int32_t f = 4; f >= 2 && box; f -= 2) {
    const int32_t w = (sw / f) & ~1, h = (sh / f) & ~1;
    const int32_t need = f == 4 ? 4 : 3;  // 4x steps while both reach 4, 2x while both reach 3
    if (fx < need || fy < need || w == 0 || h == 0) continue;
    kel_com_Image scratch;
    kel_com_Image_init(&scratch, ctx);
    kel_com_Status st = kel_com_Image_create(&scratch, w, h, NULL, src->format);
    if (st == KEL_COM_OK) {
      if (f == 4) {
        st = kel_com_Resample_quarter(pool, &scratch, src);
      } else {
        kel_com_Resample_pair arg = {&scratch, src};
        st = kel_com_Task_parallelFor(sched, halveDescOf(scratch.format), &arg, halveItems(&scratch));
      }
    }
    if (st == KEL_COM_OK) st = reduceStep(ctx, pool, sched, dst, &scratch);
    kel_com_Image_destroy(&scratch);
    return st;
  }
  if (box && sw == 2 * dw && sh == 2 * dh) return kel_com_Resample_halve(sched, dst, src);
  return resizeOnPool(ctx, pool, dst, src);
}

}  // namespace

extern "C" {

const kel_com_TaskDesc kel_com_Resample_halveUint8Desc = KEL_COM_ROW_DESC(halveUint8Row);
const kel_com_TaskDesc kel_com_Resample_halveUint88Desc = KEL_COM_ROW_DESC(halveUint88Row);
const kel_com_TaskDesc kel_com_Resample_halveYuv420Desc = KEL_COM_ROW_DESC(halveYuv420Rows);
const kel_com_TaskDesc kel_com_Resample_expand4xDesc = KEL_COM_ROW_DESC(expandRows<4>);
const kel_com_TaskDesc kel_com_Resample_expand2xDesc = KEL_COM_ROW_DESC(expandRows<2>);

kel_com_Status kel_com_Resample_halveYuv420(kel_com_ThreadPool* pool, kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isSemi420(src->format)) return KEL_COM_OK;
  const bool chroma = isSemi420(dst->format);
  if (!boxPair(dst, src) || !hasPlanes(src, true) || !hasPlanes(dst, chroma) || !fits(dst, src, 2))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return runBands(pool, bandBody<2>, dst, src);
}

kel_com_Status kel_com_Resample_quarter(kel_com_ThreadPool* pool, kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!boxFormat(src->format)) return KEL_COM_OK;
  const bool chroma = isSemi420(src->format);
  if (!boxPair(dst, src) || (chroma && !isSemi420(dst->format)) || !hasPlanes(src, chroma) ||
      !hasPlanes(dst, chroma) || !fits(dst, src, 4))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return runBands(pool, bandBody<4>, dst, src);
}

kel_com_Status kel_com_Resample_halve(kel_com_TaskScheduler* sched, kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;
  const bool chroma = dst->format != KEL_COM_PF_UINT8 && dst->format != KEL_COM_PF_UINT88;
  if (!boxPair(dst, src) || (chroma && !isSemi420(dst->format)) || !hasPlanes(src, chroma) ||
      !hasPlanes(dst, chroma) || !fits(dst, src, 2))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Resample_pair arg = {dst, src};
  return kel_com_Task_parallelFor(sched, halveDescOf(dst->format), &arg, halveItems(dst));
}

kel_com_Status kel_com_Resample_reduce(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                       kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || src == NULL || dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;
  return reduceStep(ctx, pool, sched, dst, src);
}

kel_com_Status kel_com_Resample_expand(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                       kel_com_Image* dst, kel_com_Image* src) {
  if (dst == NULL || src == NULL || dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (kel_com_Resample_schedulerIdle(sched)) return KEL_COM_ERROR_BAD_STATE;
  if (isSemi420(src->format) || isSemi420(dst->format)) {
    kel_com_Image d, s;
    kel_com_Image_init(&d, dst->ctx);
    kel_com_Image_init(&s, src->ctx);
    kel_com_Status st = kel_com_Image_viewLuma(&d, dst, 0, 0, dst->width, dst->height);
    if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&s, src, 0, 0, src->width, src->height);
    if (st == KEL_COM_OK) st = kel_com_Resample_expand(ctx, pool, sched, &d, &s);
    if (st == KEL_COM_OK && isSemi420(src->format) && isSemi420(dst->format)) {
      st = kel_com_Image_viewChroma(&d, dst, 0, 0, dst->width, dst->height);
      if (st == KEL_COM_OK) st = kel_com_Image_viewChroma(&s, src, 0, 0, src->width, src->height);
      if (st == KEL_COM_OK) st = kel_com_Resample_expand(ctx, pool, sched, &d, &s);
    }
    kel_com_Image_destroy(&d);
    kel_com_Image_destroy(&s);
    return st;
  }
  const bool pairFormat = (dst->format == KEL_COM_PF_UINT8 || dst->format == KEL_COM_PF_UINT88) &&
                          src->format == dst->format && src->plane[0] != NULL && dst->plane[0] != NULL;
  for (int32_t f = 4; f >= 2 && pairFormat; f -= 2) {
    if ((int64_t)dst->width != (int64_t)f * src->width || (int64_t)dst->height != (int64_t)f * src->height) continue;
    kel_com_Resample_pair arg = {dst, src};
    return kel_com_Task_parallelFor(sched, f == 4 ? &kel_com_Resample_expand4xDesc : &kel_com_Resample_expand2xDesc,
                                    &arg, src->height + 1);
  }
  return resizeOnPool(ctx, pool, dst, src);
}

}  // extern "C"
