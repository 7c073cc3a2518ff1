// The merger's 2:1 and 4:1 box reductions and its reduction chain.
#include "engine/merger/box_reduce.h"

#include "common/image/box_rows.h"
#include "common/image/image_ops.h"
#include "common/image/resize.h"
#include "engine/merger/merge_util.h"
#include "engine/render/gaussian.h"

using namespace kel_vc_merger;

namespace {

// 0 when dst can be filled from src by a factor-f reduction.
kel_com_Status checkReduce(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, bool lumaOnlyOk) {
  // Rejections come in order: missing images, then a source that is not NV12/NV21 (unsupported),
  // then a source without luma or chroma or a destination with a negative size.
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!isNv(src->format)) return KEL_COM_ERROR_UNSUPPORTED;
  if (!hasPixels(src) || !hasChroma(src) || dst->width < 0 || dst->height < 0) return KEL_COM_ERROR_BAD_ARGUMENT;
  const bool lumaOnly = dst->format == KEL_COM_PF_UINT8;
  // A UINT8 destination passes only when the caller allows luma alone (halving does, quartering
  // does not); any other destination must carry the source's exact format, so NV12 never reduces
  // into NV21.
  if (!(lumaOnly && lumaOnlyOk) && dst->format != src->format) return KEL_COM_ERROR_BAD_ARGUMENT;
  // An empty destination is accepted before its planes are looked at; the drivers then return at
  // once for width 0, and a zero height gives no bands or items.
  if (dst->width == 0 || dst->height == 0) return KEL_COM_OK;
  // With a chroma plane the width must be even, since chroma rows hold whole interleaved U/V
  // pairs.
  if (dst->plane[0] == NULL || (!lumaOnly && (dst->plane[1] == NULL || (dst->width & 1))))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The 64-bit product keeps a huge destination from wrapping; e.g. width 1000 at f = 4 needs a
  // source at least 4000 wide.
  if (static_cast<int64_t>(dst->width) * f > src->width || static_cast<int64_t>(dst->height) * f > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

kel_com_Status runBands(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src,
                        kel_com_Status (*worker)(kel_vc_RowRangeJob*)) {
  const int32_t n = poolBands(pool), H = dst->height;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < n; ++k) {
    // Band edges are H * k / n rounded down to even, so a band never splits the luma row pair
    // under one chroma row; e.g. H = 10, n = 4 gives 0, 2, 4, 6, 10, and for H = 11 the last edge
    // is still 10, leaving the last row out.
    kel_vc_RowRangeJob job = {dst, src, static_cast<int32_t>(static_cast<int64_t>(H) * k / n) & ~1,
                              static_cast<int32_t>(static_cast<int64_t>(H) * (k + 1) / n) & ~1};
    // Bands emptied by the rounding, as when n exceeds H / 2, are skipped.
    if (job.first >= job.end) continue;
    st = kel_com_ThreadPool_submit(pool, reinterpret_cast<kel_com_PoolJobFn>(worker), &job, sizeof(job));
    if (st != KEL_COM_OK) break;
  }
  // Bands already queued still use the caller's images: always wait.
  const kel_com_Status waited = kel_com_ThreadPool_wait(pool);
  // The first submit failure takes precedence over the wait's status.
  return st != KEL_COM_OK ? st : waited;
}

// The image is initialised before create, and downscale destroys it on every path, whether create
// succeeded or not.
kel_com_Status makeLike(kel_com_Image* img, kel_com_MemCtx* ctx, int32_t w, int32_t h, kel_com_PixelFormat f) {
  kel_com_Image_init(img, ctx);
  return kel_com_Image_create(img, w, h, NULL, f);
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_MergeOps_halveRows(kel_vc_RowRangeJob* job) {
  const kel_com_Image *d = job->dst, *s = job->src;
  const int32_t W = d->width;
  for (int32_t i = job->first; i < job->end; ++i) {
    // Luma row i comes from source rows 2i and 2i + 1, one byte per step.
    kel_com_BoxRows_halve(rowOf(d, 0, i), rowOf(s, 0, 2 * i), rowOf(s, 0, 2 * i + 1), W, 1);
    // Odd rows and UINT8 destinations have no chroma row of their own.
    if ((i & 1) || d->format == KEL_COM_PF_UINT8) continue;
    // Destination chroma row i / 2 covers source luma rows 2i .. 2i + 3, whose chroma is in source
    // chroma rows i and i + 1; the width rounds up to whole U/V pairs, stepped by 2. E.g. i = 4
    // reads source chroma rows 4 and 5 into chroma row 2.
    kel_com_BoxRows_halve(rowOf(d, 1, i >> 1), rowOf(s, 1, i), rowOf(s, 1, i + 1), (W + 1) & ~1, 2);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MergeOps_quarterRows(kel_vc_RowRangeJob* job) {
  const kel_com_Image *d = job->dst, *s = job->src;
  const int32_t W = d->width;
  for (int32_t i = job->first; i < job->end; ++i) {
    const uint8_t* luma[4] = {rowOf(s, 0, 4 * i), rowOf(s, 0, 4 * i + 1), rowOf(s, 0, 4 * i + 2),
                              rowOf(s, 0, 4 * i + 3)};
    kel_com_BoxRows_quarter(rowOf(d, 0, i), luma, W, 1);
    // The 4:1 mapping: destination chroma row i / 2 comes from source chroma rows 2i .. 2i + 3.
    // There is no UINT8 test, as the quarter check refuses luma-only destinations.
    if (i & 1) continue;
    const uint8_t* chroma[4] = {rowOf(s, 1, 2 * i), rowOf(s, 1, 2 * i + 1), rowOf(s, 1, 2 * i + 2),
                                rowOf(s, 1, 2 * i + 3)};
    kel_com_BoxRows_quarter(rowOf(d, 1, i >> 1), chroma, (W + 1) & ~1, 2);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_MergeOps_halveNv12(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src) {
  const kel_com_Status st = checkReduce(dst, src, 2, true);
  if (st != KEL_COM_OK || dst->width == 0) return st;
  return runBands(pool, dst, src, kel_vc_MergeOps_halveRows);
}

kel_com_Status kel_vc_MergeOps_quarterNv12(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src) {
  const kel_com_Status st = checkReduce(dst, src, 4, false);
  if (st != KEL_COM_OK || dst->width == 0) return st;
  return runBands(pool, dst, src, kel_vc_MergeOps_quarterRows);
}

kel_com_Status kel_vc_MergeOps_halveRowPairBody(void* arg, int32_t item, kel_com_TaskThreadCtx*) {
  const kel_vc_RowRangeJob* a = static_cast<const kel_vc_RowRangeJob*>(arg);
  // Item k covers rows 2k and 2k + 1, so every item starts on an even row and writes its chroma
  // row.
  kel_vc_RowRangeJob job = {a->dst, a->src, 2 * item, 2 * item + 2};
  return kel_vc_MergeOps_halveRows(&job);
}

kel_com_Status kel_vc_MergeOps_halveRowPairDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                                    int32_t end, uint32_t mask, int32_t* pinned) {
  return dispatchRows<kel_vc_MergeOps_halveRowPairBody>(tctx, arg, next, end, mask, pinned);
}

kel_com_Status kel_vc_MergeOps_halveNv12Tasks(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                              const kel_com_Image* src) {
  static const kel_com_TaskDesc desc = {kel_vc_MergeOps_halveRowPairDispatch,
                                        KEL_COM_TASK_SERIAL(kel_vc_MergeOps_halveRowPairBody), 1};
  const kel_com_Status st = checkReduce(dst, src, 2, true);
  if (st != KEL_COM_OK || dst->width == 0) return st;
  kel_vc_RowRangeJob arg = {dst, src, 0, 0};
  // With height >> 1 items, an odd height's last row is never produced.
  return kel_com_Task_parallelFor(sched, &desc, &arg, dst->height >> 1);
}

kel_com_Status kel_vc_MergeOps_downscale(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                         const kel_com_Image* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t rw = kel_com_Arm_divInt32(src->width, dst->width);
  const int32_t rh = kel_com_Arm_divInt32(src->height, dst->height);
  // Worked chain: 4000 x 3000 to 500 x 375 gives ratios 8 and 8, so a 4:1 step makes 1000 x 750;
  // its ratios 2 and 2 end the box steps, and being exactly twice the target it takes the halving.
  if ((rw >= 4 && rh >= 4) || (rw >= 3 && rh >= 3)) {
    const bool quarter = rw >= 4 && rh >= 4;
    const int32_t f = quarter ? 4 : 2;
    kel_com_Image mid;
    // The intermediate is the source divided by the factor, rounded down to even, so it passes the
    // reduction's size check and keeps chroma pairs whole.
    kel_com_Status st = makeLike(&mid, dst->ctx, (src->width / f) & ~1, (src->height / f) & ~1, src->format);
    if (st == KEL_COM_OK)
      st = quarter ? kel_vc_MergeOps_quarterNv12(pool, &mid, src) : kel_vc_MergeOps_halveNv12Tasks(sched, &mid, src);
    if (st == KEL_COM_OK) st = kel_vc_MergeOps_downscale(pool, sched, dst, &mid);
    kel_com_Image_destroy(&mid);
    return st;
  }
  if (src->width == 2 * dst->width && src->height == 2 * dst->height)
    return kel_vc_MergeOps_halveNv12Tasks(sched, dst, src);
  // Ratios below 3 that are not an exact 2:1 go to the bilinear resize.
  return kel_vc_ImageOps_resize(pool, sched, dst, src);
}

}  // extern "C"
