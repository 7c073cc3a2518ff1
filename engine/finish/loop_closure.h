// The 360-degree loop closure of a full-turn panorama: the end strip is
// registered to the start strip (block match, then a feature registration of
// central windows), aligned densely, warped onto the end strip with a mesh,
// evened out in colour and blended with the start strip along a seam; a second
// mesh bends the stretch between the strips so that it meets the corrected end
// strip, and the span of one turn is returned.
#ifndef KEL_ENGINE_FINISH_LOOP_CLOSURE_H
#define KEL_ENGINE_FINISH_LOOP_CLOSURE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// One warp mesh. Node (c, r) is entry r * cols + c of each array; every
// destination row of nodes shares one y and every column one x, so each cell
// is an axis-aligned rectangle of the destination.
typedef struct kel_vc_MeshGrid {
  double* srcX;  // source position of every node, in the warp source's pixels
  double* srcY;
  double* dstX;  // destination position of every node
  double* dstY;
  int32_t cols;  // nodes per row
  int32_t rows;  // rows of nodes
  kel_com_TaskScheduler* scheduler;
  kel_com_MemCtx* memCtx;
} kel_vc_MeshGrid;

// Allocates the four arrays for cols x rows nodes (0x80000004, nothing kept,
// when one cannot be had).
kel_com_Status kel_vc_MeshGrid_create(kel_vc_MeshGrid* grid, kel_com_MemCtx* ctx, int32_t cols, int32_t rows);
// Frees every array that is there and zeroes the node counts.
kel_com_Status kel_vc_MeshGrid_release(kel_vc_MeshGrid* grid);

// The argument of the warp task; items only read it.
typedef struct kel_vc_LoopClosure_warpJob {
  kel_vc_MeshGrid* grid;
  kel_com_Image* destination;
  kel_com_Image* source;
} kel_vc_LoopClosure_warpJob;

// Closes the loop in image (8-bit semi-planar 4:2:0, unpainted pixels luma 0).
// The strips are snapped to multiples of 8 in place; matchScore receives the
// registration's score when the registration ran to its end; span receives the
// columns of one turn (and the start strip's rows) once the closed panorama is
// assembled. outWidth < 1 copies the closed panorama whole (black outside the
// span's columns); a positive outWidth scales the span into the first outWidth
// columns. On any failure before the final copy the image is left as it was,
// apart from the rounding of the strips.
kel_com_Status kel_vc_LoopClosure_run(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                      kel_com_TaskScheduler* scheduler, kel_com_Image* image,
                                      kel_com_Rect* startStrip, kel_com_Rect* endStrip, int32_t searchPercent,
                                      int32_t outWidth, int32_t* matchScore, kel_com_Rect* span);

// The homography loop closure, with the arguments of kel_vc_LoopClosure_run
// (outWidth is not used): the end strip is registered to the start strip by
// one homography and rewarped by it onto a black canvas, the stretch between
// the strips follows with a displacement ramping from nothing at the start
// strip to the end strip's, the start strip is blended into the rewarped end
// strip, and the canvas replaces the image. The strips are snapped to the
// 8-pixel grid in place; span receives the turn on success. 0x80000001 for a
// missing argument or strips that are empty, of unequal sizes or outside the
// image; 0x80000010 for formats other than the semi-planar 4:2:0 ones. On any
// failure the image is left as it was, apart from the rounding of the strips.
kel_com_Status kel_vc_LoopClosure_runHomography(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                                kel_com_TaskScheduler* scheduler, kel_com_Image* image,
                                                kel_com_Rect* startStrip, kel_com_Rect* endStrip,
                                                int32_t searchPercent, int32_t outWidth, int32_t* matchScore,
                                                kel_com_Rect* span);

// The ramp warp of the stretch S: 64-pixel cells whose source corners are
// interpolated bilinearly between S's four source corners.
typedef struct kel_vc_LoopClosure_rampJob {
  kel_com_Image* canvas;
  const kel_com_Image* source;
  const kel_com_Rect* stretch;
  int32_t cells;         // 64-pixel column cells
  double sourceX[4];     // top-left, top-right, bottom-left, bottom-right
  double sourceY[4];
} kel_vc_LoopClosure_rampJob;

// Band a: rows [S.y0 + 64 a, min(S.y0 + 64 a + 64, S.y1)), cell by cell; always 0.
kel_com_Status kel_vc_LoopClosure_rampWarpBand(kel_vc_LoopClosure_rampJob* job, int32_t band,
                                               kel_com_TaskThreadCtx* tctx);
// {common claim loop, rampWarpBand, kind 1}.
extern const kel_com_TaskDesc kel_vc_LoopClosure_rampWarpTask;

// Debugging aids: soft white lines along a mesh's source edges, into plane 0
// of an 8-bit image of the caller's own (never the delivered panorama).
kel_com_Status kel_vc_LoopClosure_drawGrid(kel_vc_MeshGrid* grid, kel_com_Image* image);
kel_com_Status kel_vc_LoopClosure_drawSoftLine(kel_com_Image* image, float x0, float y0, float x1, float y1);

// Row r of cells of the job's mesh, warped cell by cell; always 0.
kel_com_Status kel_vc_LoopClosure_warpCellRow(kel_vc_LoopClosure_warpJob* job, int32_t row,
                                              kel_com_TaskThreadCtx* tctx);
// {common claim loop, warpCellRow, kind 1}: item r warps row r of cells.
extern const kel_com_TaskDesc kel_vc_LoopClosure_warpTask;

// Strip registration: a transform from start-strip coordinates (relative to
// its top-left corner) to end-strip coordinates.
kel_com_Status kel_vc_LoopClosure_registerStrips(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                                 kel_com_TaskScheduler* scheduler, kel_vc_Transform* transform,
                                                 kel_com_Image* image, const kel_com_Rect* startStrip,
                                                 const kel_com_Rect* endStrip, int32_t searchPercent,
                                                 int32_t* matchScore);
// Feature registration of current against reference (reference positions to
// current positions); failure flags give the identity, not a failure.
kel_com_Status kel_vc_LoopClosure_registerWindows(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                                  kel_vc_Transform* transform, kel_com_Image* current,
                                                  kel_com_Image* reference, int32_t* matchScore);

// The exhaustive block search of the strip registration over two UINT8
// images: the best offset of tmpl inside search (ties: the first in scan
// order) and its cost. 0x80000001 when either image is empty.
kel_com_Status kel_vc_LoopClosure_blockSearch(const kel_com_Image* search, const kel_com_Image* tmpl, int32_t* bestDx,
                                              int32_t* bestDy, int32_t* bestCost);
// The same search with the rows of offsets on a running scheduler (serial
// without one); 0x80000004 when the table of costs cannot be allocated.
kel_com_Status kel_vc_LoopClosure_blockSearchOn(kel_com_MemCtx* memCtx, kel_com_TaskScheduler* scheduler,
                                                const kel_com_Image* search, const kel_com_Image* tmpl,
                                                int32_t* bestDx, int32_t* bestDy, int32_t* bestCost);

// Seam blend of two strip-sized images a (start strip) and b (the warped end
// strip) into dst. a and b are evened out in colour in place first.
kel_com_Status kel_vc_LoopClosure_blendSeam(kel_com_MemCtx* memCtx, kel_com_ThreadPool* pool,
                                            kel_com_TaskScheduler* scheduler, kel_com_Image* dst, kel_com_Image* a,
                                            kel_com_Image* b, int32_t bLeftOfA);

// The dynamic-programming seam over the luma of a cost image: path[r] for
// every row, inside columns [3w/16, w - 3w/16). table is an INT32 image of
// the cost image's size. 0x80000001 for a cost image under 3 rows or 11 columns.
kel_com_Status kel_vc_LoopClosure_findSeam(const kel_com_Image* cost, kel_com_Image* table, int32_t* path);

// Argument records of the seam blend's row jobs; item k covers luma rows 2k
// and 2k + 1 and chroma row k.
typedef struct kel_vc_LoopClosure_diffTask {
  kel_com_Image* difference;
  kel_com_Image* minuend;
  kel_com_Image* subtrahend;
} kel_vc_LoopClosure_diffTask;
typedef struct kel_vc_LoopClosure_colourRampTask {
  kel_com_Image* left;   // takes the other's colour at its left edge
  kel_com_Image* right;  // takes the other's colour at its right edge
  kel_com_Image* difference;
} kel_vc_LoopClosure_colourRampTask;
typedef struct kel_vc_LoopClosure_seamCostTask {
  kel_com_Image* cost;
  kel_com_Image* first;
  kel_com_Image* second;
} kel_vc_LoopClosure_seamCostTask;

kel_com_Status kel_vc_LoopClosure_diffRow(kel_vc_LoopClosure_diffTask* task, int32_t item,
                                          kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_LoopClosure_colourRampRow(kel_vc_LoopClosure_colourRampTask* task, int32_t item,
                                                kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_LoopClosure_seamCostRow(kel_vc_LoopClosure_seamCostTask* task, int32_t item,
                                              kel_com_TaskThreadCtx* tctx);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_ENGINE_FINISH_LOOP_CLOSURE_H
