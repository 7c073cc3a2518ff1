// Wavefront tile scheduler: a short list of in-place stages over a rectangle,
// cut into square tiles, each tile stage one pool job, with the result of a
// stage-by-stage raster sweep over the tiles and no barrier between stages.
#ifndef KEL_COMMON_FILTER_TILE_WAVEFRONT_H
#define KEL_COMMON_FILTER_TILE_WAVEFRONT_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// An in-place stage over the half-open rectangle [x0, x1) x [y0, y1).
typedef kel_com_Status (*kel_com_TileKernel)(void* arg, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

#define KEL_COM_TILE_WAVEFRONT_MAX_STAGES 8

typedef struct kel_com_TileWavefront {
  kel_com_TileKernel kernels[KEL_COM_TILE_WAVEFRONT_MAX_STAGES];
  void* args[KEL_COM_TILE_WAVEFRONT_MAX_STAGES];
  int32_t stageCount;
  kel_com_Rect rect;
  int32_t edge;        // tile edge; 0: no tiles
  int32_t gridWidth;   // cells, the frame included
  int32_t gridHeight;
  // One counter per cell: 0 nothing run, 2k + 1 stage k queued or running,
  // 2k + 2 stage k done; frame cells 255 (done with everything).
  uint8_t* grid;
  std::atomic<int32_t> spin;  // guards the grid once kernels have returned
  kel_com_ThreadPool* pool;
  kel_com_MemCtx* ctx;
} kel_com_TileWavefront;

// The argument of one tile job.
typedef struct kel_com_TileJob {
  int32_t tx;
  int32_t ty;
  kel_com_TileWavefront* wf;
} kel_com_TileJob;

kel_com_Status kel_com_TileWavefront_init(kel_com_TileWavefront* wf, kel_com_MemCtx* ctx, kel_com_ThreadPool* pool);
// Tiles of one eighth of the longer side rounded up to a multiple of 32. With
// outRect the last tile column and row are left out and outRect receives the
// part that the remaining tiles cover. 0x80000004 when the grid cannot be
// taken (the record then has no grid and runs nothing).
kel_com_Status kel_com_TileWavefront_configure(kel_com_TileWavefront* wf, kel_com_Rect* outRect,
                                               const kel_com_Rect* rect);
// 0x80000010 once eight stages are there.
kel_com_Status kel_com_TileWavefront_addStage(kel_com_TileWavefront* wf, kel_com_TileKernel kernel, void* arg);
// Runs every stage on every tile and waits for the pool. Kernel statuses are
// not collected; a wave that cannot finish every tile (which a pool refusing
// jobs must not cause) returns 0x80000000.
kel_com_Status kel_com_TileWavefront_run(kel_com_TileWavefront* wf);
kel_com_Status kel_com_TileWavefront_destroy(kel_com_TileWavefront* wf);

// The pool job of one tile stage.
kel_com_Status kel_com_TileWavefront_tileJob(void* arg);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_TILE_WAVEFRONT_H
