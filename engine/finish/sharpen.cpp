// Noise reduction and sharpening of the finished panorama's clip rectangle.
// Sharpening adds a cored difference of two anisotropic Gaussian blurs to the
// luma, in 16-bit fixed point, two bands on the pool; each band keeps a ring
// of five horizontally filtered rows per blur.
#include <string.h>

#include "common/base/arm_semantics.h"
#include "common/base/heap.h"
#include "common/base/math.h"
#include "common/base/thread.h"
#include "common/filter/guided_filter.h"
#include "common/filter/plane_smoother.h"
#include "engine/finish/finish.h"
#include "engine/finish/sharpen_rows.h"
#include "engine/render/gaussian.h"

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t sat16(int32_t v) { return clampi(v, -32768, 32767); }

// Ring position of row r (clamped rows stored as they are): rows at or below
// the band's end come from the two rows prepared before the band is rewritten.
inline int16_t* ringRow(int16_t* rows, int32_t w, int32_t r, int32_t first, int32_t end) {
  if (r >= end) return rows + (int64_t)(5 + r - end) * w;
  return rows + (int64_t)((r - first + 2) % 5) * w;
}

inline const uint8_t* lumaRow(const kel_com_Image* img, int32_t y) {
  return img->plane[0] + (int64_t)y * img->stride[0];
}

// Filters source row r (clamped to the view) with both horizontal kernels.
kel_com_Status filterRow(const kel_vc_SharpenJob* j, int32_t r, int16_t* wideOut, int16_t* narrowOut) {
  const kel_com_Image* src = j->src;
  const uint8_t* in = lumaRow(src, clampi(r, 0, src->height - 1));
  kel_com_Status st = kel_vc_ImageOps_gaussRow5(wideOut, in, src->width, &j->wideH->tap[3]);
  st |= kel_vc_ImageOps_gaussRow5(narrowOut, in, src->width, &j->narrowH->tap[3]);
  return st;
}

// The plane smoother of the noise reduction, on a thread of its own.
struct SmoothTask {
  kel_com_PlaneSmoother* smoother;
  kel_com_Image* view;
  kel_com_Thread thread;
  bool running;  // started and not yet joined
  kel_com_Status status;
};

kel_com_Status runSmoother(void* arg) {
  SmoothTask* t = static_cast<SmoothTask*>(arg);
  return kel_com_PlaneSmoother_run(t->smoother, t->view, t->view);
}

// Waits for the smoother (once) and returns its status.
kel_com_Status joinSmoother(void* arg) {
  SmoothTask* t = static_cast<SmoothTask*>(arg);
  if (t->running) {
    int result = KEL_COM_OK;
    const kel_com_Status joined = kel_com_Thread_joinResult(&t->thread, &result);
    t->status = joined != KEL_COM_OK ? joined : (kel_com_Status)result;
    t->running = false;
  }
  return t->status;
}

// The smoother's working memory while it runs beside the guided filter. The
// smoother's own thread takes its tables and wavefront, and a tile of the
// wavefront hands its successors to the pool from a worker; from the C
// allocator, each of those threads would be given an arena of its own that
// outlives the thread with what it held, and a process that captures again
// and again would grow by that much a capture. So all of it comes from one
// block taken here on the caller's thread, lent to the smoother and to the
// pool's job records until the smoother is joined, then returned.
struct SmoothMemory {
  kel_com_heap::Lent lent;
  kel_com_ThreadPool* pool = nullptr;  // null: nothing lent
  kel_com_MemCtx* poolCtx = nullptr;   // the pool's own context, given back after the run
};

// Lends the block to the smoother and the pool; false when it cannot be had.
// Without a pool nothing is lent: the smoother then refuses to run.
bool lendSmoothMemory(SmoothMemory* m, kel_com_MemCtx* owner, kel_com_ThreadPool* pool,
                      kel_com_PlaneSmoother* smoother, int32_t width) {
  if (pool == nullptr) return true;
  // Jobs alive at once: a full job queue, a full hand-back queue, one running
  // on every worker and the caller, and one being refused.
  const int32_t jobs = pool->backend != nullptr
                           ? pool->backend->capacity
                           : 2 * kel_com_Queue_getCapacity(&pool->jobQueue) + pool->maxThreads + 2;
  kel_com_MemCtx* ctx = kel_com_heap::lend(&m->lent, owner, kel_com_filter::planeSmootherWorkBytes(width, jobs));
  if (ctx == nullptr) return false;
  m->pool = pool;
  m->poolCtx = pool->ctx;
  pool->ctx = ctx;
  smoother->ctx = ctx;
  return true;
}

// After the smoother is joined: collects any job still held, gives the pool
// its context back and returns the block.
void returnSmoothMemory(SmoothMemory* m) {
  if (m->pool == nullptr) return;
  (void)kel_com_ThreadPool_wait(m->pool);
  m->pool->ctx = m->poolCtx;
  m->pool = nullptr;
  kel_com_heap::giveBack(&m->lent);
}

}  // namespace

namespace kel_vc_sharpen {

void groupsC(uint8_t* out, const int16_t* const* A, const int16_t* const* B, const int16_t* KW, const int16_t* KN,
             int32_t amount, int32_t from, int32_t n) {
  for (int32_t x = from; x < n; ++x) {
    // Three separately rounded terms per blur, 16-bit values and taps.
    const int32_t narrow = ((B[2][x] * KN[0]) >> 15) + (((int16_t)(B[1][x] + B[3][x]) * KN[1] + 16384) >> 15) +
                           (((int16_t)(B[0][x] + B[4][x]) * KN[2] + 16384) >> 15);
    const int32_t wide = ((A[2][x] * KW[0]) >> 15) + (((int16_t)(A[1][x] + A[3][x]) * KW[1] + 16384) >> 15) +
                         (((int16_t)(A[0][x] + A[4][x]) * KW[2] + 16384) >> 15);
    const int32_t d = (int16_t)(narrow - wide);
    const int32_t c = d - clampi(d, -8, 8);
    const int32_t q = sat16((sat16(32 * c) * amount + 16384) >> 15);
    out[x] = (uint8_t)clampi((8 * out[x] + q + 4) >> 3, 0, 255);
  }
}

}  // namespace kel_vc_sharpen

extern "C" {

void kel_vc_Finish_gaussTaps5(int16_t* taps, const int32_t* count, double sigma) {
  const int32_t n = *count, half = n / 2;
  double g[16];
  double sum = 0.0;
  for (int32_t k = 0; k < n && k < 16; ++k) {
    const double d = (double)(k - half);
    g[k] = kel_com_Math_exp(-(d * d) / (2.0 * sigma * sigma));
    sum += g[k];
  }
  int16_t total = 0;
  for (int32_t k = 0; k < n && k < 16; ++k) {
    taps[k] = (int16_t)kel_com_Arm_doubleToInt32(32768.0 * g[k] / sum + 1.0);
    total = (int16_t)(total + taps[k]);
  }
  taps[half] = (int16_t)(taps[half] + (int16_t)(32768 - total));
}

kel_com_Status kel_vc_Finish_sharpenPrologue(void* arg) {
  const kel_vc_SharpenJob* j = static_cast<const kel_vc_SharpenJob*>(arg);
  const int32_t w = j->src->width, s = j->firstRow, e = j->endRow;
  kel_com_Status st = KEL_COM_OK;
  for (int32_t k = 0; k < 4; ++k) {
    st |= filterRow(j, s - 2 + k, j->wideRows + (int64_t)k * w, j->narrowRows + (int64_t)k * w);
  }
  for (int32_t k = 0; k < 2; ++k) {
    st |= filterRow(j, e + k, j->wideRows + (int64_t)(5 + k) * w, j->narrowRows + (int64_t)(5 + k) * w);
  }
  return st;
}

kel_com_Status kel_vc_Finish_sharpenRows(void* arg) {
  const kel_vc_SharpenJob* j = static_cast<const kel_vc_SharpenJob*>(arg);
  const int32_t w = j->src->width, s = j->firstRow, e = j->endRow;
  const int32_t amount = j->amount;
  const int16_t* KW = &j->wideV->tap[3];
  const int16_t* KN = &j->narrowV->tap[3];
  for (int32_t i = s; i < e; ++i) {
    if (i + 2 < e) filterRow(j, i + 2, ringRow(j->wideRows, w, i + 2, s, e), ringRow(j->narrowRows, w, i + 2, s, e));
    const int16_t* A[5];
    const int16_t* B[5];
    for (int32_t k = 0; k < 5; ++k) {
      A[k] = ringRow(j->wideRows, w, i - 2 + k, s, e);
      B[k] = ringRow(j->narrowRows, w, i - 2 + k, s, e);
    }
    uint8_t* out = j->dst->plane[0] + (int64_t)i * j->dst->stride[0];
    const int32_t groups = w & ~7;
    kel_vc_sharpen::groupsC(out, A, B, KW, KN, amount, kel_vc_sharpen::groupsVec(out, A, B, KW, KN, amount, groups),
                            groups);
    for (int32_t x = groups; x < w; ++x) {
      int32_t narrow = 16384, wide = 16384;
      for (int32_t k = -2; k <= 2; ++k) {
        narrow += KN[k] * B[k + 2][x];
        wide += KW[k] * A[k + 2][x];
      }
      const int32_t d = (narrow >> 15) - (wide >> 15);
      const int32_t t = (d * amount + 128) >> 8;
      out[x] = (uint8_t)clampi((32 * out[x] + 16 + t - clampi(t, -8, 8)) >> 5, 0, 255);
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Finish_sharpenLuma(kel_com_ThreadPool* pool, kel_com_MemCtx* memCtx, kel_com_Image* luma,
                                         kel_com_Image* lumaSize, int32_t landscape, double sigmaWide,
                                         double sigmaNarrow, double amount) {
  if (luma == nullptr || lumaSize == nullptr || luma->plane[0] == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  const int32_t w = lumaSize->width, h = lumaSize->height;
  if (w <= 0 || h <= 0) return KEL_COM_OK;
  const int32_t n = pool != nullptr ? 2 : 1;
  const size_t rowBytes = sizeof(int16_t) * (size_t)n * 10 * (size_t)w;
  int16_t* first = static_cast<int16_t*>(kel_com_Mem_malloc(memCtx, rowBytes));
  int16_t* second = static_cast<int16_t*>(kel_com_Mem_malloc(memCtx, rowBytes));
  if (first == nullptr || second == nullptr) {
    if (first != nullptr) kel_com_Mem_free(memCtx, first);
    if (second != nullptr) kel_com_Mem_free(memCtx, second);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  // Each blur is 1.2 times wider along the image's longer side.
  kel_vc_SharpenKernel wideH, narrowH, wideV, narrowV;
  memset(&wideH, 0, sizeof wideH);
  memset(&narrowH, 0, sizeof narrowH);
  memset(&wideV, 0, sizeof wideV);
  memset(&narrowV, 0, sizeof narrowV);
  const int32_t five = 5;
  kel_vc_Finish_gaussTaps5(&wideH.tap[1], &five, landscape ? sigmaWide * 1.2 : sigmaWide / 1.2);
  kel_vc_Finish_gaussTaps5(&narrowH.tap[1], &five, landscape ? sigmaNarrow * 1.2 : sigmaNarrow / 1.2);
  kel_vc_Finish_gaussTaps5(&wideV.tap[1], &five, landscape ? sigmaWide / 1.2 : sigmaWide * 1.2);
  kel_vc_Finish_gaussTaps5(&narrowV.tap[1], &five, landscape ? sigmaNarrow / 1.2 : sigmaNarrow * 1.2);
  // Beyond this amount 8 x luma plus the correction no longer fits 16 bits;
  // the gain is held there rather than wrapping into noise.
  int32_t a = kel_com_Arm_doubleToInt32(amount);
  a = clampi(a, -KEL_VC_SHARPEN_MAX_AMOUNT, KEL_VC_SHARPEN_MAX_AMOUNT);

  kel_vc_SharpenJob jobs[2];
  for (int32_t t = 0; t < n; ++t) {
    kel_vc_SharpenJob& j = jobs[t];
    memset(&j, 0, sizeof j);
    j.dst = luma;
    j.src = luma;
    j.wideRows = first + (int64_t)t * 10 * w;
    j.narrowRows = second + (int64_t)t * 10 * w;
    j.wideH = &wideH;
    j.narrowH = &narrowH;
    j.wideV = &wideV;
    j.narrowV = &narrowV;
    j.amount = a;
    j.firstRow = clampi((int32_t)(((int64_t)t * h + n - 1) / n), 0, h);
    j.endRow = clampi((int32_t)(((int64_t)(t + 1) * h + n - 1) / n), 0, h);
  }
  // Phase 1 filters every row a band needs from its neighbours before any
  // band rewrites its own rows.
  kel_com_Status st = KEL_COM_OK;
  for (int32_t t = 0; t < n && st == KEL_COM_OK; ++t) {
    st = kel_com_ThreadPool_submit(pool, &kel_vc_Finish_sharpenPrologue, &jobs[t], (int32_t)sizeof jobs[t]);
  }
  st |= kel_com_ThreadPool_wait(pool);
  if (st == KEL_COM_OK) {
    for (int32_t t = 0; t < n && st == KEL_COM_OK; ++t) {
      st = kel_com_ThreadPool_submit(pool, &kel_vc_Finish_sharpenRows, &jobs[t], (int32_t)sizeof jobs[t]);
    }
    st |= kel_com_ThreadPool_wait(pool);
  }
  kel_com_Mem_free(memCtx, second);
  kel_com_Mem_free(memCtx, first);
  return st;
}

kel_com_Status kel_vc_Finish_sharpen(kel_com_ThreadPool* pool, kel_com_MemCtx* memCtx, const kel_com_Rect* rect,
                                     kel_com_Image* image, double sigmaWide, double sigmaNarrow, double strength) {
  if (rect == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect->x0 >= rect->x1 || rect->y0 >= rect->y1) return KEL_COM_OK;
  kel_com_Image view;
  kel_com_Image_init(&view, memCtx);
  kel_com_Status st =
      kel_com_Image_viewLuma(&view, image, rect->x0, rect->y0, rect->x1 - rect->x0, rect->y1 - rect->y0);
  if (st == KEL_COM_OK) {
    const int32_t landscape = image->width > image->height ? 1 : 0;
    st = kel_vc_Finish_sharpenLuma(pool, memCtx, &view, &view, landscape, sigmaWide, sigmaNarrow, strength * 0.5);
  }
  kel_com_Image_destroy(&view);
  return st;
}

kel_com_Status kel_vc_Finish_denoise(kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                                     kel_com_MemCtx* memCtx, const kel_com_Rect* rect, kel_com_Image* image,
                                     int32_t radius, double strength) {
  if (rect == nullptr || image == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (rect->x0 >= rect->x1 || rect->y0 >= rect->y1) return KEL_COM_OK;
  kel_com_GuidedFilter filter;
  kel_com_PlaneSmoother smoother;
  kel_com_GuidedFilter_init(&filter, memCtx);
  kel_com_PlaneSmoother_init(&smoother, memCtx);
  kel_com_Image view, luma;
  kel_com_Image_init(&view, memCtx);
  kel_com_Image_init(&luma, memCtx);
  const int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
  SmoothMemory memory;
  SmoothTask smooth;
  smooth.smoother = &smoother;
  smooth.view = &view;
  smooth.running = false;
  smooth.status = KEL_COM_OK;
  kel_com_Thread_init(&smooth.thread, memCtx);

  // The smoother writes only chroma and the guided filter reads only luma
  // until it writes its output, so the two run side by side: the smoother on
  // a thread of its own with the pool, the filter here on the scheduler. The
  // filter's output waits for the smoother, and a failed smoother stops the
  // filter before it writes, as when the two run one after the other.
  kel_com_Status st = kel_com_Image_viewRect(&view, image, rect->x0, rect->y0, w, h);
  if (st == KEL_COM_OK) {
    kel_com_PlaneSmoother_setThreadPool(&smoother, pool);
    smoother.prepass = 0;
    smoother.level = 0;
    smoother.passes = 1;
    smoother.chromaThreshold = 5;
    if (!lendSmoothMemory(&memory, memCtx, pool, &smoother, w)) st = KEL_COM_ERROR_NO_MEMORY;
  }
  if (st == KEL_COM_OK) {
    smooth.running = kel_com_Thread_start(&smooth.thread, &runSmoother, &smooth) == KEL_COM_OK;
    if (!smooth.running) smooth.status = runSmoother(&smooth);
    st = smooth.status;
  }
  if (st == KEL_COM_OK) st = kel_com_Image_viewLuma(&luma, image, rect->x0, rect->y0, w, h);
  if (st == KEL_COM_OK) {
    kel_com_GuidedFilter_setScheduler(&filter, scheduler);
    kel_com_GuidedFilterConfig config;
    kel_com_GuidedFilterConfig_init(&config);
    st = kel_com_GuidedFilter_configure(&filter, luma.width, luma.height, KEL_COM_PF_UINT8, &config);
    if (st == KEL_COM_OK) {
      st = kel_com_filter::guidedApplyGated(&filter, &luma, &luma, radius, (float)(strength * 0.5), &joinSmoother,
                                            &smooth);
    }
  }
  // The smoother came first: its failure is the result.
  const kel_com_Status smoothed = joinSmoother(&smooth);
  if (smoothed != KEL_COM_OK) st = smoothed;
  returnSmoothMemory(&memory);
  kel_com_Thread_destroy(&smooth.thread);
  kel_com_Image_destroy(&luma);
  kel_com_Image_destroy(&view);
  kel_com_GuidedFilter_destroy(&filter);
  kel_com_PlaneSmoother_destroy(&smoother);
  return st;
}

}  // extern "C"
