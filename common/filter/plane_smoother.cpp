// The plane smoother's run: settles the stages and the margin, builds the
// per-run tables and records, filters the border frame with one job that runs
// the border jobs in stage order, then the interior: tile by tile on a
// wavefront for 4:2:0 (a single row of tiles of chroma passes two rows at a
// time, every tile and stage at once), in two row bands per stage for packed
// 4:2:2.
#include "common/filter/plane_smoother.h"

#include "common/base/heap.h"

#include <string.h>

#include <atomic>
#include <new>
#include <thread>

#include "common/base/handoff.h"
#include "common/filter/plane_smoother_rows.h"

extern "C" {

const int32_t kel_com_PlaneSmoother_levelThresholds[4] = {8, 12, 12, 16};
const int32_t kel_com_PlaneSmoother_levelShifts[4] = {1, 2, 2, 2};

const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_passOffsets[4][8] = {
    {{0, 0}, {-20, -16}, {20, 20}, {-20, 8}, {4, -16}, {12, 4}, {20, -16}, {0, 20}},
    {{0, 0}, {-20, -20}, {20, 16}, {20, -8}, {-4, 16}, {-12, -4}, {-20, 16}, {0, -20}},
    {{0, 0}, {20, 4}, {12, 20}, {12, 12}, {-8, -8}, {-12, 8}, {-16, -20}, {-16, 20}},
    {{0, 0}, {-20, -4}, {-12, -20}, {-12, -12}, {8, 8}, {12, -8}, {16, 20}, {16, -20}},
};

const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderTop[8] = {
    {0, 0}, {-20, 16}, {20, 20}, {-20, 8}, {4, 16}, {12, 4}, {20, 16}, {0, 20}};
const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderBottom[8] = {
    {0, 0}, {-20, -16}, {20, -20}, {-20, -8}, {4, -16}, {12, -4}, {20, -16}, {0, -20}};
const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderLeft[8] = {
    {0, 0}, {20, -16}, {20, 20}, {20, 8}, {4, -16}, {12, 4}, {20, -16}, {0, 20}};
const kel_com_PlaneSmootherOffset kel_com_PlaneSmoother_borderRight[8] = {
    {0, 0}, {-20, -16}, {-20, 20}, {-20, 8}, {-4, -16}, {-12, 4}, {-20, -16}, {0, 20}};

}  // extern "C"

namespace {

constexpr int32_t kChromaMargin = 20;
constexpr int32_t kLevelMargin = 5;
// Rows either side of a band split that a stage may read: the chroma
// candidates reach 20 rows, the level stencils 5.
constexpr int32_t kSeamReach = 20;

enum Family { kNone, kPacked422, kYuv420 };

Family familyOf(kel_com_PixelFormat f) {
  if (kel_com_smoother::isPacked422(f)) return kPacked422;
  if (f == KEL_COM_PF_YUV420_PLANAR || f == KEL_COM_PF_YUV420_SEMIPLANAR || f == KEL_COM_PF_YVU420_SEMIPLANAR)
    return kYuv420;
  return kNone;
}

bool planesPresent(const kel_com_Image* img) {
  if (img->plane[0] == NULL || img->width <= 0 || img->height <= 0 || img->stride[0] <= 0) return false;
  if (img->format == KEL_COM_PF_YUV420_PLANAR) return img->plane[1] != NULL && img->plane[2] != NULL;
  if (img->format == KEL_COM_PF_YUV420_SEMIPLANAR || img->format == KEL_COM_PF_YVU420_SEMIPLANAR)
    return img->plane[1] != NULL;
  return true;
}

// Everything the border frame needs, in one job so that the border jobs, which
// write the same pixels, run one after another in stage order.
struct BorderPhase {
  kel_com_PlaneSmootherJob job;
  kel_com_PlaneSmootherPassJob pass;
  kel_com_PoolJobFn prepass;  // NULL: off
  kel_com_PoolJobFn level;    // NULL: off
  kel_com_PoolJobFn chroma;
  int32_t passes;
};

kel_com_Status borderPhaseJob(void* arg) {
  BorderPhase* b = static_cast<BorderPhase*>(arg);
  if (b->prepass != NULL) b->prepass(&b->job);
  if (b->level != NULL) b->level(&b->job);
  for (int32_t i = 0; i < b->passes; ++i) {
    // Every pass starts from the template (table 1a), as the border job
    // rewrites its record's active and corner tables.
    kel_com_PlaneSmootherPassJob pass = b->pass;
    b->chroma(&pass);
  }
  return KEL_COM_OK;
}

kel_com_Status bandRun(void* arg) {
  const kel_com_PlaneSmootherBand* band = static_cast<const kel_com_PlaneSmootherBand*>(arg);
  const kel_com_Rect& r = *band->interior;
  const int32_t l = ((r.y1 - r.y0) / 2) & ~1;
  if (band->band == 0)
    band->kernel(band->job, r.x0, r.y0, r.x1, r.y0 + l);
  else
    band->kernel(band->job, r.x0, r.y0 + l, r.x1, r.y1);
  return KEL_COM_OK;
}

// Submits a job; a job the pool refuses runs here instead.
void submitOrRun(kel_com_ThreadPool* pool, kel_com_PoolJobFn fn, const void* arg, int32_t bytes) {
  if (kel_com_ThreadPool_submit(pool, fn, arg, bytes) != KEL_COM_OK) fn(const_cast<void*>(arg));
}

struct Stage {
  kel_com_PlaneSmootherKernel kernel;
  bool pass;    // the record is a pass record
  int32_t record;  // index of the pass record
};

// The packed interior: per stage two band jobs and a wait. The rows next to
// the split are copied before the stage, and each band reads the other band's
// rows from that copy, so the result does not depend on which band runs
// first or whether they overlap.
kel_com_Status runPackedInterior(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, kel_com_Image* dst,
                                 const kel_com_PlaneSmootherJob& job, const kel_com_PlaneSmootherPassJob* passes,
                                 const Stage* stages, int32_t stageCount) {
  const kel_com_Rect& r = job.interior;
  if (stageCount == 0 || r.x0 >= r.x1 || r.y0 >= r.y1) return KEL_COM_OK;
  const int32_t split = r.y0 + (((r.y1 - r.y0) / 2) & ~1);
  const int32_t sy0 = split - kSeamReach > 0 ? split - kSeamReach : 0;
  const int32_t sy1 = split + kSeamReach < dst->height ? split + kSeamReach : dst->height;
  const int32_t rowBytes = 4 * ((dst->width + 1) / 2);
  uint8_t* copy = static_cast<uint8_t*>(kel_com_Mem_malloc(ctx, (size_t)rowBytes * (size_t)(sy1 - sy0)));
  if (copy == NULL) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_PlaneSmootherSeam seams[2] = {{sy0, sy1, r.y0, split, copy, rowBytes},
                                        {sy0, sy1, split, r.y1, copy, rowBytes}};
  for (int32_t s = 0; s < stageCount; ++s) {
    for (int32_t y = sy0; y < sy1; ++y)
      memcpy(copy + (size_t)(y - sy0) * rowBytes, dst->plane[0] + (ptrdiff_t)y * dst->stride[0], (size_t)rowBytes);
    kel_com_PlaneSmootherJob jobs[2] = {job, job};
    kel_com_PlaneSmootherPassJob passJobs[2];
    for (int32_t b = 0; b < 2; ++b) {
      jobs[b].seam = &seams[b];
      if (stages[s].pass) {
        passJobs[b] = passes[stages[s].record];
        passJobs[b].seam = &seams[b];
      }
    }
    for (int32_t b = 0; b < 2; ++b) {
      void* rec = stages[s].pass ? static_cast<void*>(&passJobs[b]) : static_cast<void*>(&jobs[b]);
      const kel_com_PlaneSmootherBand band = {b, rec, &r, stages[s].kernel};
      submitOrRun(pool, stages[s].pass ? kel_com_PlaneSmoother_passBandJob : kel_com_PlaneSmoother_bandJob, &band,
                  (int32_t)sizeof(band));
    }
    (void)kel_com_ThreadPool_wait(pool);
  }
  kel_com_Mem_free(ctx, copy);
  return KEL_COM_OK;
}

// A single row of tiles whose stages are all chroma passes runs as units,
// one per stage and tile, each sweeping its tile two rows at a time. A unit
// takes rows y, y + 1 once its left neighbour of the same stage and the
// previous stage's units of its own and both neighbouring tiles have passed
// y + 1 + kSeamReach: every sample it reads then holds what the stage-by-stage
// sweep of the tiles left to right would show it, and no sample a unit before
// it in that sweep still has to read has changed. So the result is that of
// the tile wavefront, with all the tiles and stages at work at once.
constexpr int32_t kMaxUnits = KEL_COM_TILE_WAVEFRONT_MAX_STAGES * 16;

struct RowUnits {
  kel_com_PlaneSmootherKernel kernels[KEL_COM_TILE_WAVEFRONT_MAX_STAGES];
  void* args[KEL_COM_TILE_WAVEFRONT_MAX_STAGES];
  int32_t stageCount, tiles, edge;
  kel_com_Rect rect;
  std::atomic<int32_t> done[kMaxUnits];   // first row the unit has not filtered
  std::atomic<int32_t> owned[kMaxUnits];  // 1 while a thread sweeps the unit
  std::atomic<int32_t> finished;          // units at the bottom
};

// Whether unit (s, i) may filter rows y, y + 1.
bool unitReady(const RowUnits* u, int32_t s, int32_t i, int32_t y) {
  const int32_t need = y + 2 + kSeamReach < u->rect.y1 ? y + 2 + kSeamReach : u->rect.y1;
  if (i > 0 && u->done[s * u->tiles + i - 1].load(std::memory_order_acquire) < need) return false;
  if (s > 0) {
    for (int32_t k = i - 1; k <= i + 1; ++k)
      if (k >= 0 && k < u->tiles && u->done[(s - 1) * u->tiles + k].load(std::memory_order_acquire) < need)
        return false;
  }
  return true;
}

// Sweeps the first unit, in sweep order, that is free and ready, as far as it
// stays ready; false when none was.
bool sweepOne(RowUnits* u) {
  const int32_t total = u->stageCount * u->tiles;
  for (int32_t n = 0; n < total; ++n) {
    if (u->done[n].load(std::memory_order_acquire) >= u->rect.y1) continue;
    kel_com_handoff(KEL_COM_HANDOFF_START | KEL_COM_HANDOFF_AT_PLANE_SMOOTHER);
    int32_t expected = 0;
    if (u->owned[n].load(std::memory_order_relaxed) != 0 ||
        !u->owned[n].compare_exchange_strong(expected, 1, std::memory_order_acquire))
      continue;
    const int32_t s = n / u->tiles, i = n % u->tiles;
    const int32_t x0 = u->rect.x0 + i * u->edge;
    const int32_t x1 = x0 + u->edge < u->rect.x1 ? x0 + u->edge : u->rect.x1;
    int32_t y = u->done[n].load(std::memory_order_relaxed);
    const int32_t start = y;
    while (y < u->rect.y1 && unitReady(u, s, i, y)) {
      const int32_t y1 = y + 2 < u->rect.y1 ? y + 2 : u->rect.y1;
      (void)u->kernels[s](u->args[s], x0, y, x1, y1);
      y = y1;
      kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_PLANE_SMOOTHER);
      u->done[n].store(y, std::memory_order_release);
    }
    // Only the sweep that takes the unit to the bottom counts it: a thread can
    // see the unit unfinished, lose its core, and claim it once another has
    // finished it; counting it again would end the run with a unit undone.
    if (y >= u->rect.y1 && start < u->rect.y1) u->finished.fetch_add(1, std::memory_order_acq_rel);
    u->owned[n].store(0, std::memory_order_release);
    if (y > start) return true;
  }
  return false;
}

kel_com_Status rowUnitsJob(void* arg) {
  RowUnits* u = *static_cast<RowUnits**>(arg);
  const int32_t total = u->stageCount * u->tiles;
  for (int spins = 0; u->finished.load(std::memory_order_acquire) < total;) {
    if (sweepOne(u)) {
      spins = 0;
    } else if (++spins >= 16) {
      // Whoever holds the unit everything waits for may have lost its core.
      std::this_thread::yield();
    }
  }
  return KEL_COM_OK;
}

// The units' run when the grid is one row of at most 16 tiles of chroma
// passes on even rows; false when it is not (nothing is done then).
bool runRowUnits(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, const kel_com_TileWavefront* wf,
                 const kel_com_Rect& interior, kel_com_PlaneSmootherPassJob* passes, const Stage* stages,
                 int32_t stageCount) {
  const int32_t tiles = wf->gridWidth - 2;
  if (wf->gridHeight - 2 != 1 || tiles < 1 || tiles > 16 || stageCount < 1 || (interior.y0 & 1) != 0) return false;
  for (int32_t s = 0; s < stageCount; ++s)
    if (!stages[s].pass) return false;
  RowUnits* u = static_cast<RowUnits*>(kel_com_Mem_malloc(ctx, sizeof(RowUnits)));
  if (u == NULL) return false;
  new (u) RowUnits();
  for (int32_t s = 0; s < stageCount; ++s) {
    u->kernels[s] = stages[s].kernel;
    u->args[s] = &passes[stages[s].record];
  }
  u->stageCount = stageCount;
  u->tiles = tiles;
  u->edge = wf->edge;
  u->rect = interior;
  for (int32_t n = 0; n < kMaxUnits; ++n) {
    u->done[n].store(interior.y0, std::memory_order_relaxed);
    u->owned[n].store(0, std::memory_order_relaxed);
  }
  u->finished.store(0, std::memory_order_relaxed);
  // Helpers beyond the pool's own workers would only queue behind them.
  int32_t helpers = kel_com_ThreadPool_getParallelism(pool);
  if (pool->backend == NULL && pool->threads > 0 && pool->threads < helpers) helpers = pool->threads;
  for (int32_t k = 0; k < helpers && k + 1 < stageCount * tiles; ++k)
    if (kel_com_ThreadPool_submit(pool, rowUnitsJob, &u, (int32_t)sizeof(u)) != KEL_COM_OK) break;
  rowUnitsJob(&u);
  (void)kel_com_ThreadPool_wait(pool);
  u->~RowUnits();
  kel_com_Mem_free(ctx, u);
  return true;
}

kel_com_Status runWavefront(kel_com_ThreadPool* pool, kel_com_MemCtx* ctx, const kel_com_Rect& interior,
                            kel_com_PlaneSmootherJob* job, kel_com_PlaneSmootherPassJob* passes, const Stage* stages,
                            int32_t stageCount) {
  kel_com_TileWavefront* wf =
      static_cast<kel_com_TileWavefront*>(kel_com_Mem_malloc(ctx, sizeof(kel_com_TileWavefront)));
  if (wf == NULL) return KEL_COM_ERROR_NO_MEMORY;
  kel_com_TileWavefront_init(wf, ctx, pool);
  kel_com_Status st = kel_com_TileWavefront_configure(wf, NULL, &interior);
  if (st == KEL_COM_OK) {
    if (!runRowUnits(pool, ctx, wf, interior, passes, stages, stageCount)) {
      for (int32_t s = 0; s < stageCount; ++s)
        kel_com_TileWavefront_addStage(wf, stages[s].kernel,
                                       stages[s].pass ? static_cast<void*>(&passes[stages[s].record]) : job);
      st = kel_com_TileWavefront_run(wf);
    }
  }
  kel_com_TileWavefront_destroy(wf);
  kel_com_Mem_free(ctx, wf);
  return st;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_PlaneSmoother_init(kel_com_PlaneSmoother* smoother, kel_com_MemCtx* ctx) {
  if (smoother == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(smoother, 0, sizeof(*smoother));
  smoother->ctx = ctx;
  smoother->level = 1;
  smoother->passes = 1;
  smoother->chromaThreshold = 12;
  return KEL_COM_OK;
}

kel_com_Status kel_com_PlaneSmoother_destroy(kel_com_PlaneSmoother* smoother) {
  if (smoother == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(smoother, 0, sizeof(*smoother));
  return KEL_COM_OK;
}

kel_com_Status kel_com_PlaneSmoother_setThreadPool(kel_com_PlaneSmoother* smoother, kel_com_ThreadPool* pool) {
  if (smoother == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  smoother->pool = pool;
  return KEL_COM_OK;
}

int32_t kel_com_PlaneSmoother_getPoolWorkSize(void) { return kel_com_ThreadPool_getWorkSize(8, 8, 312, 1024); }

void kel_com_PlaneSmoother_weightMap(int32_t* map, int32_t threshold, int32_t shift) {
  // Shifts outside 0..31 have no meaning; keep the arithmetic defined.
  const int32_t s = shift < 0 ? 0 : (shift > 31 ? 31 : shift);
  for (int32_t d = 0; d < 256; ++d) {
    const int64_t w = ((int64_t)threshold - d) >> s;
    map[d] = w < 0 ? 0 : (w > 3 ? 3 : (int32_t)w);
  }
}

void kel_com_PlaneSmoother_reciprocals(int32_t* table) {
  for (int32_t i = 0; i < 256; ++i) table[i] = 32768 / (i > 1 ? i : 1);
}

kel_com_Status kel_com_PlaneSmoother_bandJob(void* arg) { return bandRun(arg); }
kel_com_Status kel_com_PlaneSmoother_passBandJob(void* arg) { return bandRun(arg); }

kel_com_Status kel_com_PlaneSmoother_run(kel_com_PlaneSmoother* smoother, kel_com_Image* src, kel_com_Image* dst) {
  if (smoother == NULL || src == NULL || dst == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (src != dst && src->plane[0] != dst->plane[0]) return KEL_COM_ERROR_UNSUPPORTED;
  // The chroma kernel follows src's format while every pixel is dst's: a
  // source that describes the shared memory differently would be read
  // through the wrong layout.
  if (src != dst && src->format != dst->format) return KEL_COM_ERROR_UNSUPPORTED;
  const Family family = familyOf(dst->format);
  if (family == kNone) return KEL_COM_ERROR_UNSUPPORTED;
  if (!planesPresent(dst)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx* ctx = smoother->ctx;

  int32_t* weightMap = NULL;
  if (smoother->level >= 1) {
    weightMap = static_cast<int32_t*>(kel_com_Mem_malloc(ctx, 256 * sizeof(int32_t)));
    if (weightMap == NULL) return KEL_COM_ERROR_NO_MEMORY;
  }
  int32_t* reciprocals = static_cast<int32_t*>(kel_com_Mem_malloc(ctx, 256 * sizeof(int32_t)));
  if (reciprocals == NULL) {
    if (weightMap != NULL) kel_com_Mem_free(ctx, weightMap);
    return KEL_COM_ERROR_NO_MEMORY;
  }
  auto freeTables = [&]() {
    if (weightMap != NULL) kel_com_Mem_free(ctx, weightMap);
    kel_com_Mem_free(ctx, reciprocals);
  };

  int32_t t = 0, s = 0, margin = 0;
  if (smoother->level > 4) smoother->level = 4;
  if (smoother->level >= 1) {
    t = kel_com_PlaneSmoother_levelThresholds[smoother->level - 1];
    s = kel_com_PlaneSmoother_levelShifts[smoother->level - 1];
    margin = kLevelMargin;
  } else {
    margin = smoother->prepass != 0 ? 1 : 0;
  }
  if (smoother->passes > 3) smoother->passes = 3;
  if (smoother->passes >= 1) margin = kChromaMargin;
  int32_t chromaT = smoother->chromaThreshold;
  if (smoother->thresholdOverride != 0) {
    t = smoother->thresholdOverride;
    s = smoother->shiftOverride;
  }
  if (smoother->chromaThresholdOverride != 0) chromaT = smoother->chromaThresholdOverride;
  const kel_com_Rect interior = {margin, margin, dst->width - margin, dst->height - margin};
  // The border jobs work between the image edge and the interior: an image
  // under twice the margin has no room for them.
  if (dst->width < 2 * margin || dst->height < 2 * margin) {
    freeTables();
    return KEL_COM_ERROR_BAD_ARGUMENT;
  }

  if (weightMap != NULL) kel_com_PlaneSmoother_weightMap(weightMap, t, s);
  kel_com_PlaneSmoother_reciprocals(reciprocals);
  kel_com_PlaneSmootherJob job;
  memset(&job, 0, sizeof(job));
  job.src = src;
  job.dst = dst;
  job.interior = interior;
  job.threshold = t;
  job.shift = s;
  job.weightMap = weightMap;
  job.reciprocals = reciprocals;
  for (int32_t i = 0; i < 32; ++i) {
    job.reciprocalHigh[i] = (uint8_t)(reciprocals[i] >> 7);
    job.reciprocalLow[i] = (uint8_t)(reciprocals[i] & 0x7f);
  }
  kel_com_PlaneSmootherPassJob pass;
  memset(&pass, 0, sizeof(pass));
  pass.src = src;
  pass.dst = dst;
  pass.interior = interior;
  pass.threshold = chromaT;
  pass.active = kel_com_PlaneSmoother_passOffsets[0];
  pass.borderLeft = kel_com_PlaneSmoother_borderLeft;
  pass.borderTop = kel_com_PlaneSmoother_borderTop;
  pass.borderRight = kel_com_PlaneSmoother_borderRight;
  pass.borderBottom = kel_com_PlaneSmoother_borderBottom;
  pass.reciprocals = reciprocals;
  for (int32_t i = 0; i < 8; ++i) {
    pass.reciprocalHigh[i] = (uint8_t)(reciprocals[5 + i] >> 8);
    pass.reciprocalLow[i] = (uint8_t)(reciprocals[5 + i] & 0xff);
  }
  kel_com_PlaneSmootherPassJob passes[4];
  for (int32_t i = 0; i < 4; ++i) {
    passes[i] = pass;
    passes[i].active = kel_com_PlaneSmoother_passOffsets[i];
  }

  kel_com_ThreadPool* pool = smoother->pool;
  if (pool == NULL) {
    freeTables();
    return KEL_COM_ERROR_SYSTEM;
  }

  const bool packed = family == kPacked422;
  const kel_com_PixelFormat chromaFormat = src->format;
  const bool wide = smoother->level >= 3;
  BorderPhase border;
  memset(&border, 0, sizeof(border));
  border.job = job;
  border.pass = pass;
  if (smoother->prepass != 0)
    border.prepass = packed ? kel_com_PlaneSmoother_prepassBorderYuv422 : kel_com_PlaneSmoother_prepassBorderYuv420;
  if (smoother->level >= 1)
    border.level = packed ? (wide ? kel_com_PlaneSmoother_levelWideBorderYuv422
                                  : kel_com_PlaneSmoother_levelNarrowBorderYuv422)
                          : (wide ? kel_com_PlaneSmoother_levelWideBorderYuv420
                                  : kel_com_PlaneSmoother_levelNarrowBorderYuv420);
  border.passes = smoother->passes > 0 ? smoother->passes : 0;
  border.chroma = packed ? kel_com_PlaneSmoother_chromaBorderYuv422
                         : (chromaFormat == KEL_COM_PF_YUV420_PLANAR ? kel_com_PlaneSmoother_chromaBorderPlanar
                                                                     : kel_com_PlaneSmoother_chromaBorderSemiPlanar);
  if (border.prepass != NULL || border.level != NULL || border.passes > 0)
    submitOrRun(pool, borderPhaseJob, &border, (int32_t)sizeof(border));
  (void)kel_com_ThreadPool_wait(pool);

  Stage stages[KEL_COM_TILE_WAVEFRONT_MAX_STAGES];
  int32_t stageCount = 0;
  if (smoother->prepass != 0)
    stages[stageCount++] = {packed ? kel_com_PlaneSmoother_prepassYuv422 : kel_com_PlaneSmoother_prepassYuv420, false, 0};
  if (smoother->level >= 1)
    stages[stageCount++] = {packed ? (wide ? kel_com_PlaneSmoother_levelWideYuv422 : kel_com_PlaneSmoother_levelNarrowYuv422)
                                   : (wide ? kel_com_PlaneSmoother_levelWideYuv420 : kel_com_PlaneSmoother_levelNarrowYuv420),
                            false, 0};
  if (smoother->passes >= 1) {
    const kel_com_PlaneSmootherKernel chroma =
        packed ? kel_com_PlaneSmoother_chromaPassYuv422
               : (chromaFormat == KEL_COM_PF_YUV420_PLANAR ? kel_com_PlaneSmoother_chromaPassPlanar
                                                           : kel_com_PlaneSmoother_chromaPassSemiPlanar);
    for (int32_t i = 0; i <= smoother->passes; ++i) stages[stageCount++] = {chroma, true, i};
  }

  const kel_com_Status st = packed ? runPackedInterior(pool, ctx, dst, job, passes, stages, stageCount)
                                   : runWavefront(pool, ctx, interior, &job, passes, stages, stageCount);
  freeTables();
  return st;
}

}  // extern "C"

namespace kel_com_filter {

size_t planeSmootherWorkBytes(int32_t width, int32_t jobs) {
  using kel_com_heap::blockBytes;
  const size_t w = width > 0 ? (size_t)width : 0;
  size_t bytes = 2 * blockBytes(256 * sizeof(int32_t)) + blockBytes(sizeof(RowUnits)) +
                 blockBytes(sizeof(kel_com_TileWavefront));
  // The tile edge is at least an eighth of the longer side: at most nine
  // tiles and the frame on either side of the grid.
  bytes += blockBytes(11 * 11);
  bytes += blockBytes(4 * ((w + 1) / 2) * 2 * (size_t)kSeamReach);  // the packed interior's seam rows
  size_t arg = sizeof(BorderPhase);
  arg = arg > sizeof(kel_com_PlaneSmootherBand) ? arg : sizeof(kel_com_PlaneSmootherBand);
  arg = arg > sizeof(kel_com_TileJob) ? arg : sizeof(kel_com_TileJob);
  bytes += (size_t)(jobs > 0 ? jobs : 0) * blockBytes(sizeof(kel_com_PoolJob) + arg);
  return kel_com_heap::bufferBytes(bytes);
}

}  // namespace kel_com_filter
