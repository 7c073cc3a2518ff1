// Integer-factor plane reductions, their band drivers, the step downscaler
// and the aligner's 2:1 rectangle kernels.
#include "engine/alignkit/downscale.h"

#include <stddef.h>
#include <string.h>

#include "common/image/format_kernels.h"
#include "common/image/pixel_format.h"
#include "engine/alignkit/downscale_vec.h"
#include "engine/registration/grey_image.h"

namespace {

// Row y of plane 0; the ptrdiff_t cast keeps y times stride from overflowing int32 on tall images
// with wide strides.
inline const uint8_t* srcRow(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + (ptrdiff_t)y * img->stride[0];
}
inline uint8_t* dstRow(kel_com_Image* img, int32_t y) { return img->plane[0] + (ptrdiff_t)y * img->stride[0]; }

// The four-sample means of the 2, 3 and 4 kernels: rows f y + RA and f y + RB,
// columns f x + CA and f x + CB. Groups of eight from the first pixel take the
// truncated mean (the vector body, whose sample columns for f are these),
// the tail of the row the rounded one.
template <int F, int RA, int RB, int CA, int CB>
void fourSampleRows(const kel_vc_DownscaleBand* b) {
  // Destination columns come from truncating the source rectangle by F: F = 2, x0 = 3, x1 = 20
  // give xs = 1, xe = 10, groupsEnd = 1 + (9 & ~7) = 9 and a one-pixel tail at column 9.
  const int32_t xs = b->rect.x0 / F, xe = b->rect.x1 / F;
  const int32_t groupsEnd = xs + ((xe - xs) & ~7), ys = b->rect.y0 / F, ye = b->rect.y1 / F;
  // An empty band returns before the vector call, which would otherwise get a zero or negative row
  // count.
  if (ye <= ys) return;
  // The source row step is F strides, so each destination row y reads source rows F y + RA and F y
  // + RB.
  kel_vc_downscale::truncatedMeanRows(dstRow(b->dst, ys), b->dst->stride[0], srcRow(b->src, F * ys + RA),
                                      srcRow(b->src, F * ys + RB), F * (ptrdiff_t)b->src->stride[0], ye - ys, xs,
                                      groupsEnd, F);
  // The groupsEnd < xe test skips the whole loop when the destination width is a multiple of
  // eight.
  for (int32_t y = ys; y < ye && groupsEnd < xe; ++y) {
    const uint8_t* p = srcRow(b->src, F * y + RA);
    const uint8_t* q = srcRow(b->src, F * y + RB);
    uint8_t* out = dstRow(b->dst, y);
    for (int32_t x = groupsEnd; x < xe; ++x)
      out[x] = (uint8_t)((p[F * x + CA] + p[F * x + CB] + q[F * x + CA] + q[F * x + CB] + 2) >> 2);
  }
}

// Checks only that a first plane exists and is non-null; the format itself is not tested here.
bool isPlane8(const kel_com_Image* img) {
  return img != NULL && img->plane[0] != NULL && kel_com_PixelFormat_getPlaneCount(img->format) >= 1;
}

// The source must hold the rectangle and dst the pixels it yields.
bool reductionArgsValid(const kel_com_Image* dst, const kel_com_Image* src, int32_t f, const kel_com_Rect* r) {
  if (dst == NULL || !isPlane8(src) || r == NULL || f < 1) return false;
  if (r->x0 < 0 || r->y0 < 0 || r->x0 > r->x1 || r->y0 > r->y1 || r->x1 > src->width || r->y1 > src->height)
    return false;
  // For f = 1 the dst checks are left out; every caller hands that case to
  // kel_com_Image_extractLuma instead of a kernel.
  if (f == 1) return true;
  // With f = 4, x0 = 5 and x1 = 7 both divide to 1, so no column is written and dst is not checked
  // at all.
  if (r->x1 / f == r->x0 / f || r->y1 / f == r->y0 / f) return true;  // nothing to write
  // dst must be a UINT8 plane at least x1 / f by y1 / f; a 100 by 60 rectangle at f = 3 needs 33
  // by 20.
  return dst->format == KEL_COM_PF_UINT8 && dst->plane[0] != NULL && dst->width >= r->x1 / f &&
         dst->height >= r->y1 / f;
}

typedef kel_com_Status (*KernelFn)(const kel_vc_DownscaleBand*);

// Factors 2, 3 and 4 have their own kernels; every other factor goes to byN.
KernelFn kernelOf(int32_t f) {
  switch (f) {
    case 2: return kel_vc_IntDownscale_half;
    case 3: return kel_vc_IntDownscale_third;
    case 4: return kel_vc_IntDownscale_quarter;
    default: return kel_vc_IntDownscale_byN;
  }
}

kel_com_Status runBandJob(void* arg) {
  const kel_vc_DownscaleBand* b = static_cast<const kel_vc_DownscaleBand*>(arg);
  return kernelOf(b->factor)(b);
}

struct TaskArg {
  kel_com_Image* dst;
  const kel_com_Image* src;
  const kel_com_Rect* rect;
  int32_t factor;
  KernelFn kernel;
};

// The scheduler path always splits into eight row bands, whatever the thread count, while run caps
// pool bands at four.
constexpr int32_t kTaskBands = 8;

// The plan of a factor: its prime factors, ascending; false outside 1..35.
bool planOf(int32_t f, int32_t* steps, int32_t* count) {
  // The cap 35 keeps a plan within five steps, 32 = 2^5 being the longest, which is why
  // getWorkSize sizes its array at five.
  if (f < 1 || f > 35) return false;
  *count = 0;
  if (f == 1) {
    steps[(*count)++] = 1;
    return true;
  }
  int32_t v = f;
  // Trial division by every p: a composite p never divides v because its primes were removed
  // first; 12 gives 2, 2, 3 and 35 gives 5, 7.
  for (int32_t p = 2; v > 1; ++p) {
    while (v % p == 0) {
      steps[(*count)++] = p;
      v /= p;
    }
  }
  return true;
}

// The size of intermediate k of a plan for (w, h).
void intermediateSize(const int32_t* steps, int32_t count, int32_t k, int32_t w, int32_t h, int32_t* iw, int32_t* ih) {
  // Intermediate k is what remains after steps count-1 down to k: steps {2, 2, 3} and w = 100 give
  // 33 at k = 2 and 16 at k = 1.
  for (int32_t s = count - 1; s >= k; --s) {
    w /= steps[s];
    h /= steps[s];
  }
  *iw = w;
  *ih = h;
}

// A scheduler takes precedence; without one the reduction runs on the calling thread, since run
// gets no pool.
kel_com_Status reduceStep(kel_vc_StepDownscaler* d, kel_com_Image* dst, const kel_com_Image* src, int32_t f,
                          const kel_com_Rect* r) {
  if (f == 1) return kel_com_Image_extractLuma(dst, src, r, 1);
  if (d->scheduler != NULL) return kel_vc_IntDownscale_runTasks(dst, src, f, r, d->scheduler);
  return kel_vc_IntDownscale_run(dst, src, f, r, NULL);
}

}  // namespace

extern "C" {

// Boundaries are y0 plus a multiple of f and the last band ends at y1; y0 = 0, y1 = 100, f = 3,
// count 4 give 0–24, 24–48, 48–75, 75–100. Adjacent bands share a boundary, so each destination
// row is written once; int64 keeps R times i from overflowing.
void kel_vc_IntDownscale_bandRows(int32_t y0, int32_t y1, int32_t f, int32_t count, int32_t i, int32_t* first,
                                  int32_t* end) {
  const int64_t R = (int64_t)y1 - y0;
  *first = y0 + (int32_t)(f * ((R * i / count) / f));
  *end = i == count - 1 ? y1 : y0 + (int32_t)(f * ((R * (i + 1) / count) / f));
}

kel_com_Status kel_vc_IntDownscale_half(const kel_vc_DownscaleBand* b) {
  // Uses all four pixels of each 2 by 2 block.
  fourSampleRows<2, 0, 1, 0, 1>(b);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_IntDownscale_third(const kel_vc_DownscaleBand* b) {
  // Uses the four corners of each 3 by 3 block, rows and columns 0 and 2.
  fourSampleRows<3, 0, 2, 0, 2>(b);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_IntDownscale_quarter(const kel_vc_DownscaleBand* b) {
  // Uses rows and columns 1 and 3 of each 4 by 4 block.
  fourSampleRows<4, 1, 3, 1, 3>(b);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_IntDownscale_byN(const kel_vc_DownscaleBand* b) {
  // Samples two rows and two columns inside each n by n block: n = 5 gives lo = 1, hi = 3; n = 7
  // gives 1 and 4. Every pixel takes the rounded mean; there is no vector path here.
  const int32_t n = b->factor, lo = n / 4, hi = n / 4 + n / 2;
  for (int32_t y = b->rect.y0 / n; y < b->rect.y1 / n; ++y) {
    const uint8_t* p = srcRow(b->src, n * y + lo);
    const uint8_t* q = srcRow(b->src, n * y + hi);
    uint8_t* out = dstRow(b->dst, y);
    for (int32_t x = b->rect.x0 / n; x < b->rect.x1 / n; ++x) {
      const int32_t sum = p[n * x + lo] + p[n * x + hi] + q[n * x + lo] + q[n * x + hi];
      out[x] = (uint8_t)((sum + 2) >> 2);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_IntDownscale_run(kel_com_Image* dst, const kel_com_Image* src, int32_t f,
                                       const kel_com_Rect* rect, kel_com_ThreadPool* pool) {
  if (!reductionArgsValid(dst, src, f, rect)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (f == 1) return kel_com_Image_extractLuma(dst, src, rect, 1);
  kel_vc_DownscaleBand band = {dst, src, *rect, f};
  if (pool == NULL) return kernelOf(f)(&band);
  // At most four bands, and at least one even when maxThreads is zero or negative.
  int32_t B = pool->maxThreads;
  if (B > 4) B = 4;
  if (B < 1) B = 1;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t i = 0; i < B; ++i) {
    kel_vc_IntDownscale_bandRows(rect->y0, rect->y1, f, B, i, &band.rect.y0, &band.rect.y1);
    st = kel_com_ThreadPool_submit(pool, runBandJob, &band, (int32_t)sizeof band);
    if (st != KEL_COM_OK) break;
  }
  // Bands already submitted write dst: they must end before the caller
  // regains the images, whatever the submit said.
  const kel_com_Status ws = kel_com_ThreadPool_wait(pool);
  // A submit failure is reported ahead of the wait status.
  return st != KEL_COM_OK ? st : ws;
}

// Each of the eight task indices recomputes its own rows from the shared rectangle, so tasks need
// no per-index state.
kel_com_Status kel_vc_IntDownscale_band(void* arg, int32_t i, kel_com_TaskThreadCtx*) {
  const TaskArg* a = static_cast<const TaskArg*>(arg);
  kel_vc_DownscaleBand band = {a->dst, a->src, *a->rect, a->factor};
  kel_vc_IntDownscale_bandRows(a->rect->y0, a->rect->y1, a->factor, kTaskBands, i, &band.rect.y0, &band.rect.y1);
  return a->kernel(&band);
}

kel_com_Status kel_vc_IntDownscale_bandBatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                             int32_t end, uint32_t mask, int32_t* pinned) {
  return kel_com_Task_itemBatch<kel_vc_IntDownscale_band>(tctx, arg, next, end, mask, pinned);
}

kel_com_Status kel_vc_IntDownscale_runTasks(kel_com_Image* dst, const kel_com_Image* src, int32_t f,
                                            const kel_com_Rect* rect, kel_com_TaskScheduler* sched) {
  // Without a scheduler this falls back to a single-threaded run.
  if (sched == NULL) return kel_vc_IntDownscale_run(dst, src, f, rect, NULL);
  if (!reductionArgsValid(dst, src, f, rect)) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (f == 1) return kel_com_Image_extractLuma(dst, src, rect, 1);
  static const kel_com_TaskDesc kDesc = {kel_vc_IntDownscale_bandBatch, KEL_COM_TASK_SERIAL(kel_vc_IntDownscale_band),
                                         1};
  TaskArg arg = {dst, src, rect, f, kernelOf(f)};
  return kel_com_Task_parallelFor(sched, &kDesc, &arg, kTaskBands);
}

// rect is in dst coordinates. halveRow gets four source rows from 2y, so the last row read is 2(y1
// − 1) + 3 = 2 y1 + 1 and src must be at least 2 y1 + 2 rows high; int64 keeps 2 x1 + 2 from
// overflowing.
kel_com_Status kel_vc_GreyImage_halveRect(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* r) {
  if (dst == NULL || src == NULL || r == NULL || dst->format != KEL_COM_PF_UINT8 || !isPlane8(src))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // An empty rectangle succeeds before the bound checks, so its coordinates are not validated.
  if (r->x0 >= r->x1 || r->y0 >= r->y1) return KEL_COM_OK;
  if (r->x0 < 0 || r->y0 < 0 || dst->plane[0] == NULL || r->x1 > dst->width || r->y1 > dst->height ||
      (int64_t)2 * r->x1 + 2 > src->width || (int64_t)2 * r->y1 + 2 > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  for (int32_t y = r->y0; y < r->y1; ++y) {
    kel_vc_GreyImage_halveRow(dstRow(dst, y), srcRow(src, 2 * y), srcRow(src, 2 * y + 1), srcRow(src, 2 * y + 2),
                              srcRow(src, 2 * y + 3), r->x0, r->x1);
  }
  return KEL_COM_OK;
}

// Mean of the 2 by 2 block offset by one pixel, rows 2y+1, 2y+2 and columns 2x+1, 2x+2, so the
// last source row read is 2 y1 and src needs 2 y1 + 1 rows.
kel_com_Status kel_vc_GreyImage_halveBoxRect(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* r) {
  if (dst == NULL || src == NULL || r == NULL || dst->format != KEL_COM_PF_UINT8 || !isPlane8(src))
    return KEL_COM_ERROR_BAD_ARGUMENT;
  if (r->x0 >= r->x1 || r->y0 >= r->y1) return KEL_COM_OK;
  if (r->x0 < 0 || r->y0 < 0 || dst->plane[0] == NULL || r->x1 > dst->width || r->y1 > dst->height ||
      (int64_t)2 * r->x1 + 1 > src->width || (int64_t)2 * r->y1 + 1 > src->height)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // The +1 on both row pointers below shifts the vector sample columns to 2x+1 and 2x+2, the same
  // ones the tail loop reads.
  const int32_t groupsEnd = r->x0 + ((r->x1 - r->x0) & ~7);
  // The groups of every row first, in one call: a row's tail reads no byte
  // that an earlier row's groups wrote, even where dst is src.
  kel_vc_downscale::truncatedMeanRows(dstRow(dst, r->y0), dst->stride[0], srcRow(src, 2 * r->y0 + 1) + 1,
                                      srcRow(src, 2 * r->y0 + 2) + 1, 2 * (ptrdiff_t)src->stride[0], r->y1 - r->y0,
                                      r->x0, groupsEnd, 2);
  for (int32_t y = r->y0; y < r->y1 && groupsEnd < r->x1; ++y) {
    const uint8_t* p = srcRow(src, 2 * y + 1);
    const uint8_t* q = srcRow(src, 2 * y + 2);
    uint8_t* out = dstRow(dst, y);
    for (int32_t x = groupsEnd; x < r->x1; ++x)
      out[x] = (uint8_t)((p[2 * x + 1] + p[2 * x + 2] + q[2 * x + 1] + q[2 * x + 2] + 2) >> 2);
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StepDownscaler_init(kel_vc_StepDownscaler* d, kel_com_MemCtx* allocator) {
  if (d == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing first leaves any image not reached after a failing init zeroed; the first failing
  // status is returned.
  memset(d, 0, sizeof *d);
  d->allocator = allocator;
  d->planEnabled = 1;
  for (kel_com_Image& img : d->images) {
    const kel_com_Status st = kel_com_Image_init(&img, allocator);
    if (st != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StepDownscaler_destroy(kel_vc_StepDownscaler* d) {
  if (d == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Stops at the first failing destroy, leaving later images as they are.
  for (kel_com_Image& img : d->images) {
    const kel_com_Status st = kel_com_Image_destroy(&img);
    if (st != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StepDownscaler_setScheduler(kel_vc_StepDownscaler* d, kel_com_TaskScheduler* sched) {
  if (d == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  d->scheduler = sched;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StepDownscaler_setPlanEnabled(kel_vc_StepDownscaler* d, int32_t on) {
  if (d == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  d->planEnabled = on;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StepDownscaler_configure(kel_vc_StepDownscaler* d, int32_t w, int32_t h, int32_t f) {
  if (d == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Sizes and factor are stored before any check, so a failed configure still changes them.
  d->width = w;
  d->height = h;
  d->factor = f;
  // With the plan off, stepCount is 0 and run does one reduction by the whole factor, so factors
  // above 35 are accepted here.
  if (!d->planEnabled) {
    d->stepCount = 0;
    // A factor below 1 would divide by zero at the run.
    return f >= 1 ? KEL_COM_OK : KEL_COM_ERROR_BAD_ARGUMENT;
  }
  if (!planOf(f, d->steps, &d->stepCount)) {
    d->stepCount = 0;
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }
  // images[0] is never created, as the last step writes into dst: w = 100, h = 60, f = 12 give
  // steps 2, 2, 3, images[2] 33 by 20 and images[1] 16 by 10.
  for (int32_t k = d->stepCount - 1; k >= 1; --k) {
    int32_t iw, ih;
    intermediateSize(d->steps, d->stepCount, k, w, h, &iw, &ih);
    const kel_com_Status st = kel_com_Image_create(&d->images[k], iw, ih, NULL, KEL_COM_PF_UINT8);
    if (st != KEL_COM_OK) return st;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_StepDownscaler_run(kel_vc_StepDownscaler* d, kel_com_Image* dst, const kel_com_Image* src) {
  if (d == NULL || dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // r starts as the whole configured area and is divided by each step, so it stays in the
  // coordinates of the current image.
  kel_com_Rect r = {0, 0, d->width, d->height};
  if (!d->planEnabled) {
    if (d->factor < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
    return reduceStep(d, dst, src, d->factor, &r);
  }
  // Reached when configure failed or never ran with the plan on.
  if (d->stepCount < 1) return KEL_COM_ERROR_BAD_STATE;
  const kel_com_Image* cur = src;
  // Steps run from the largest prime down, as the plan is ascending: f = 12 reduces by 3, then 2,
  // then 2 into dst.
  for (int32_t k = d->stepCount - 1; k >= 1; --k) {
    const kel_com_Status st = reduceStep(d, &d->images[k], cur, d->steps[k], &r);
    if (st != KEL_COM_OK) return st;
    r.x0 /= d->steps[k];
    r.y0 /= d->steps[k];
    r.x1 /= d->steps[k];
    r.y1 /= d->steps[k];
    cur = &d->images[k];
  }
  return reduceStep(d, dst, cur, d->steps[0], &r);
}

kel_com_Status kel_vc_StepDownscaler_getOutputSize(const kel_vc_StepDownscaler* d, int32_t* w, int32_t* h) {
  // Dividing once by the factor matches the chained run, since floor(floor(w / a) / b) equals
  // floor(w / (a b)) for positive integers: 100 gives 8 either way at f = 12.
  if (d == NULL || w == NULL || h == NULL || d->factor < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  *w = d->width / d->factor;
  *h = d->height / d->factor;
  return KEL_COM_OK;
}

int32_t kel_vc_StepDownscaler_getWorkSize(int32_t w, int32_t h, int32_t f) {
  int32_t steps[5], count = 0;
  // -1 marks a factor outside 1..35.
  if (!planOf(f, steps, &count)) return -1;
  // 128 fixed bytes plus each intermediate's total UINT8 size, summed as uint32 and returned as
  // int32.
  uint32_t bytes = 128;
  for (int32_t k = count - 1; k >= 1; --k) {
    int32_t iw, ih;
    intermediateSize(steps, count, k, w, h, &iw, &ih);
    bytes += kel_com_PixelFormat_getSize(iw, ih, KEL_COM_PF_UINT8, KEL_COM_SIZE_TOTAL);
  }
  return (int32_t)bytes;
}

// Gives the largest v ≤ n whose only prime factors are 2 and 3: 35 gives 32 and 25 gives 24. Any n
// below 2, zero and negatives included, is returned unchanged.
kel_com_Status kel_vc_StepDownscaler_snapFactor(int32_t* out, int32_t n) {
  if (out == NULL || n > 35) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (n < 2) {
    *out = n;
    return KEL_COM_OK;
  }
  // Ends for any n ≥ 2, since v = 2 qualifies.
  for (int32_t v = n;; --v) {
    int32_t r = v;
    while (r % 2 == 0) r /= 2;
    while (r % 3 == 0) r /= 3;
    if (r == 1) {
      *out = v;
      return KEL_COM_OK;
    }
  }
}

}  // extern "C"
