// Wavefront tile scheduler. A tile's stage s may start once the tile has done
// stage s - 1, its left and upper-right neighbours have done stage s and its
// lower-right neighbour has done stage s - 1: it then sees the tiles above and
// to its left after stage s and those below and to its right after stage
// s - 1, as a raster sweep of the tiles would show them. Each finishing tile
// decides, under one spin flag, which of the three tiles that may depend on it
// are now free, marks them queued and hands them to the pool. Grids of one
// tile row or column run in steps instead, each step a stage on every other
// tile with the stage before it two tiles ahead.
#include "common/filter/tile_wavefront.h"

#include <string.h>

#include <thread>

#include "common/base/handoff.h"

namespace {

constexpr uint8_t kFrameCell = 255;
// Every tile stage is queued exactly once: at most 9 x 9 tiles (the edge is at
// least one eighth of the longer side, rounded down) times 8 stages.
constexpr int kMaxLocal = 1024;

inline uint8_t& cellAt(kel_com_TileWavefront* wf, int32_t tx, int32_t ty) {
  return wf->grid[(size_t)ty * (size_t)wf->gridWidth + (size_t)tx];
}

inline int32_t tileColumns(const kel_com_TileWavefront* wf) { return wf->gridWidth - 2; }
inline int32_t tileRows(const kel_com_TileWavefront* wf) { return wf->gridHeight - 2; }

void lockGrid(kel_com_TileWavefront* wf) {
  for (;;) {
    // The holder keeps the flag for a few byte updates; on a crowded machine
    // it may lose its core meanwhile, so give the core away after a while.
    for (int spins = 0; wf->spin.load(std::memory_order_relaxed) != 0; ++spins)
      if (spins >= 64) std::this_thread::yield();
    int32_t expected = 0;
    if (wf->spin.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
}

void unlockGrid(kel_com_TileWavefront* wf) { wf->spin.store(0, std::memory_order_release); }

struct Successors {
  int32_t count;
  int32_t tx[3];
  int32_t ty[3];
};

inline void queueCell(kel_com_TileWavefront* wf, Successors* out, int32_t tx, int32_t ty) {
  cellAt(wf, tx, ty) += 1;  // odd: queued
  out->tx[out->count] = tx;
  out->ty[out->count] = ty;
  ++out->count;
}

// Grid bookkeeping after tile (tx, ty) finished stage s; the caller holds the
// flag.
void finishTile(kel_com_TileWavefront* wf, int32_t tx, int32_t ty, int32_t s, Successors* out) {
  out->count = 0;
  cellAt(wf, tx, ty) += 1;
  const int32_t g = 2 * s + 2;
  if (tileColumns(wf) == 1 || tileRows(wf) == 1) {
    // Serial chain: the next tile in raster order, then the next stage from
    // the first tile.
    if (tx < wf->gridWidth - 2) {
      queueCell(wf, out, tx + 1, ty);
    } else if (ty < wf->gridHeight - 2) {
      queueCell(wf, out, 1, ty + 1);
    } else if (s + 1 < wf->stageCount) {
      queueCell(wf, out, 1, 1);
    }
    return;
  }
  // Upper-left tile, next stage: this tile was its last missing neighbour.
  if (s + 1 < wf->stageCount && cellAt(wf, tx - 1, ty - 1) <= g && cellAt(wf, tx - 2, ty - 1) >= g + 2 &&
      cellAt(wf, tx, ty - 2) >= g + 2) {
    queueCell(wf, out, tx - 1, ty - 1);
  }
  // Right tile, same stage.
  if (tx < wf->gridWidth - 2 && cellAt(wf, tx + 2, ty - 1) >= g && cellAt(wf, tx + 2, ty + 1) >= g - 2) {
    queueCell(wf, out, tx + 1, ty);
  }
  // Lower-left tile, same stage.
  if (tx >= 2 && ty < wf->gridHeight - 2 && cellAt(wf, tx - 2, ty + 1) >= g && cellAt(wf, tx, ty + 2) >= g - 2) {
    queueCell(wf, out, tx - 1, ty + 1);
  }
}

void runTileStage(kel_com_TileWavefront* wf, int32_t tx, int32_t ty, int32_t s) {
  const kel_com_Rect& r = wf->rect;
  const int32_t e = wf->edge;
  const int32_t x0 = r.x0 + (tx - 1) * e;
  const int32_t y0 = r.y0 + (ty - 1) * e;
  const int32_t x1 = x0 + e < r.x1 ? x0 + e : r.x1;
  const int32_t y1 = y0 + e < r.y1 ? y0 + e : r.y1;
  (void)wf->kernels[s](wf->args[s], x0, y0, x1, y1);
}

// A single row or column of tiles in steps: step t runs stage s on tile
// t - 2s for every stage at once, each tile two or more tiles away from the
// others of its step. Stage s of tile i then follows stage s - 1 of tile i
// and of tile i + 1 (step t - 1) and stage s of tile i - 1 (step t - 1), so it
// sees its neighbours as the serial sweep of stage after stage shows them.
struct StepJob {
  kel_com_TileWavefront* wf;
  int32_t tx, ty, s;
};

kel_com_Status stepJob(void* arg) {
  const StepJob* j = static_cast<const StepJob*>(arg);
  runTileStage(j->wf, j->tx, j->ty, j->s);
  return KEL_COM_OK;
}

kel_com_Status runLine(kel_com_TileWavefront* wf) {
  const bool across = tileRows(wf) == 1;
  const int32_t n = across ? tileColumns(wf) : tileRows(wf), stages = wf->stageCount;
  for (int32_t t = 0; t < n + 2 * (stages - 1); ++t) {
    StepJob own = {NULL, 0, 0, 0};
    for (int32_t s = 0; s < stages; ++s) {
      const int32_t i = t - 2 * s;
      if (i < 0 || i >= n) continue;
      const StepJob job = {wf, across ? i + 1 : 1, across ? 1 : i + 1, s};
      // The step's first tile runs here, the others on the pool (or here
      // when it refuses them).
      if (own.wf == NULL) {
        own = job;
      } else if (wf->pool == NULL ||
                 kel_com_ThreadPool_submit(wf->pool, stepJob, &job, (int32_t)sizeof(job)) != KEL_COM_OK) {
        stepJob(const_cast<StepJob*>(&job));
      }
    }
    if (own.wf != NULL) stepJob(&own);
    if (wf->pool != NULL) (void)kel_com_ThreadPool_wait(wf->pool);
  }
  for (int32_t i = 0; i < n; ++i) cellAt(wf, across ? i + 1 : 1, across ? 1 : i + 1) = (uint8_t)(2 * stages);
  return KEL_COM_OK;
}

}  // namespace

extern "C" {

kel_com_Status kel_com_TileWavefront_init(kel_com_TileWavefront* wf, kel_com_MemCtx* ctx, kel_com_ThreadPool* pool) {
  if (wf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(static_cast<void*>(wf), 0, sizeof(*wf));
  wf->spin.store(0);
  wf->ctx = ctx;
  wf->pool = pool;
  return KEL_COM_OK;
}

kel_com_Status kel_com_TileWavefront_configure(kel_com_TileWavefront* wf, kel_com_Rect* outRect,
                                               const kel_com_Rect* rect) {
  if (wf == NULL || rect == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (wf->grid != NULL) kel_com_Mem_free(wf->ctx, wf->grid);
  wf->grid = NULL;
  wf->stageCount = 0;
  wf->rect = *rect;
  const int32_t w = rect->x1 - rect->x0;
  const int32_t h = rect->y1 - rect->y0;
  const int32_t longer = w > h ? w : h;
  wf->edge = longer > 0 ? ((longer / 8) + 31) & ~31 : 0;
  // An empty rectangle or a longer side under 8 pixels has no tiles; the grid
  // is then only its frame and a run does nothing.
  int32_t a = 0, b = 0;
  if (wf->edge > 0 && w > 0 && h > 0) {
    a = (w + wf->edge - 1) / wf->edge;
    b = (h + wf->edge - 1) / wf->edge;
  }
  if (outRect != NULL) {
    wf->gridWidth = a + 1;
    wf->gridHeight = b + 1;
    outRect->x0 = rect->x0;
    outRect->y0 = rect->y0;
    outRect->x1 = rect->x0 + (a > 0 ? (a - 1) * wf->edge : 0);
    outRect->y1 = rect->y0 + (b > 0 ? (b - 1) * wf->edge : 0);
  } else {
    wf->gridWidth = a + 2;
    wf->gridHeight = b + 2;
  }
  wf->grid = static_cast<uint8_t*>(kel_com_Mem_malloc(wf->ctx, (size_t)wf->gridWidth * (size_t)wf->gridHeight));
  if (wf->grid == NULL) {
    wf->gridWidth = wf->gridHeight = 0;
    return KEL_COM_ERROR_NO_MEMORY;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_TileWavefront_addStage(kel_com_TileWavefront* wf, kel_com_TileKernel kernel, void* arg) {
  if (wf == NULL || kernel == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (wf->stageCount >= KEL_COM_TILE_WAVEFRONT_MAX_STAGES) return KEL_COM_ERROR_UNSUPPORTED;
  wf->kernels[wf->stageCount] = kernel;
  wf->args[wf->stageCount] = arg;
  ++wf->stageCount;
  return KEL_COM_OK;
}

kel_com_Status kel_com_TileWavefront_tileJob(void* arg) {
  const kel_com_TileJob* job = static_cast<const kel_com_TileJob*>(arg);
  kel_com_TileWavefront* wf = job->wf;
  // Successors that the pool refused (or that have no pool to go to) run here,
  // on this worker, once the flag is released.
  uint8_t local[kMaxLocal][2];
  int32_t pending = 1;
  local[0][0] = (uint8_t)job->tx;
  local[0][1] = (uint8_t)job->ty;
  while (pending > 0) {
    --pending;
    const int32_t tx = local[pending][0];
    const int32_t ty = local[pending][1];
    // Only the job that queued this tile wrote its counter, before handing it
    // over, and nobody else writes it until the kernel has returned.
    const int32_t s = cellAt(wf, tx, ty) / 2;
    runTileStage(wf, tx, ty, s);
    kel_com_handoff(KEL_COM_HANDOFF_RELEASE | KEL_COM_HANDOFF_AT_WAVEFRONT);
    Successors next;
    lockGrid(wf);
    finishTile(wf, tx, ty, s, &next);
    unlockGrid(wf);
    for (int32_t i = 0; i < next.count; ++i) {
      kel_com_Status st = KEL_COM_ERROR_BAD_STATE;
      if (wf->pool != NULL) {
        const kel_com_TileJob succ = {next.tx[i], next.ty[i], wf};
        st = kel_com_ThreadPool_submit(wf->pool, kel_com_TileWavefront_tileJob, &succ, (int32_t)sizeof(succ));
      }
      if (st != KEL_COM_OK && pending < kMaxLocal) {
        local[pending][0] = (uint8_t)next.tx[i];
        local[pending][1] = (uint8_t)next.ty[i];
        ++pending;
      }
    }
  }
  return KEL_COM_OK;
}

kel_com_Status kel_com_TileWavefront_run(kel_com_TileWavefront* wf) {
  if (wf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (wf->grid == NULL || wf->stageCount == 0 || wf->gridWidth < 3 || wf->gridHeight < 3) return KEL_COM_OK;
  memset(wf->grid, 0, (size_t)wf->gridWidth * (size_t)wf->gridHeight);
  for (int32_t x = 0; x < wf->gridWidth; ++x) {
    cellAt(wf, x, 0) = kFrameCell;
    cellAt(wf, x, wf->gridHeight - 1) = kFrameCell;
  }
  for (int32_t y = 0; y < wf->gridHeight; ++y) {
    cellAt(wf, 0, y) = kFrameCell;
    cellAt(wf, wf->gridWidth - 1, y) = kFrameCell;
  }
  wf->spin.store(0, std::memory_order_relaxed);
  if (tileColumns(wf) == 1 || tileRows(wf) == 1) return runLine(wf);
  cellAt(wf, 1, 1) = 1;
  kel_com_TileJob first = {1, 1, wf};
  kel_com_Status st = KEL_COM_ERROR_BAD_STATE;
  if (wf->pool != NULL) st = kel_com_ThreadPool_submit(wf->pool, kel_com_TileWavefront_tileJob, &first, (int32_t)sizeof(first));
  if (st != KEL_COM_OK) kel_com_TileWavefront_tileJob(&first);
  (void)kel_com_ThreadPool_wait(wf->pool);

  // Every tile must have done every stage; anything less is a wave that
  // stopped part-way, not a success.
  const uint8_t done = (uint8_t)(2 * wf->stageCount);
  bool complete = true;
  lockGrid(wf);
  for (int32_t ty = 1; ty < wf->gridHeight - 1; ++ty)
    for (int32_t tx = 1; tx < wf->gridWidth - 1; ++tx) complete = complete && cellAt(wf, tx, ty) == done;
  unlockGrid(wf);
  return complete ? KEL_COM_OK : KEL_COM_ERROR_FAILED;
}

kel_com_Status kel_com_TileWavefront_destroy(kel_com_TileWavefront* wf) {
  if (wf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (wf->grid != NULL) kel_com_Mem_free(wf->ctx, wf->grid);
  wf->grid = NULL;
  wf->gridWidth = wf->gridHeight = 0;
  wf->pool = NULL;
  return KEL_COM_OK;
}

}  // extern "C"
