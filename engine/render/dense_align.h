// Dense aligner: the flow grid, the image sets with their locally normalised
// pyramids, the coarse-to-fine run, and the row kernels and band jobs that the
// aligner and the seam flow share (one regularised gradient step per 4x4 cell).
#ifndef KEL_ENGINE_RENDER_DENSE_ALIGN_H
#define KEL_ENGINE_RENDER_DENSE_ALIGN_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;
typedef struct kel_com_ThreadPool kel_com_ThreadPool;
typedef struct kel_com_TaskThreadCtx kel_com_TaskThreadCtx;

#define KEL_VC_DENSE_MAX_LEVELS 10
#define KEL_VC_DENSE_MAX_SETS 10

// Displacements (dx, dy) as float pairs, node (i, j) at pair j * width + i.
typedef struct kel_vc_FlowGrid {
  float* data;
  int32_t width;
  int32_t height;
  kel_com_MemCtx* ctx;
} kel_vc_FlowGrid;

// One image of an aligner with what is derived from it. Only the reference's
// set gets smoothed, cellSolve and cellResponse. A level built in columns
// keeps just those in its block of `stored`, and its entry of `levels` views
// that block in the whole level's columns: only the built columns may be
// reached through it.
typedef struct kel_vc_DenseImageSet {
  kel_com_MemCtx* ctx;
  kel_com_TaskScheduler* scheduler;
  kel_com_ThreadPool* pool;
  kel_com_Image levels[KEL_VC_DENSE_MAX_LEVELS];
  kel_com_Image stored[KEL_VC_DENSE_MAX_LEVELS];  // UINT8
  kel_com_Image smoothed[KEL_VC_DENSE_MAX_LEVELS];
  kel_com_Image cellSolve[KEL_VC_DENSE_MAX_LEVELS];     // FLOAT, three values per cell
  kel_com_Image cellResponse[KEL_VC_DENSE_MAX_LEVELS];  // UINT8, one byte per cell
  int32_t levelCount;
} kel_vc_DenseImageSet;

typedef struct kel_vc_DenseAlign {
  kel_com_MemCtx* ctx;
  kel_com_TaskScheduler* scheduler;  // row kernels; NULL: serially in the caller
  kel_com_ThreadPool* pool;          // band jobs, blurs and resizes; NULL: inline
  kel_vc_Solver solvers[2];
  int32_t setCount;
  int32_t depth;
  int32_t solverType;
  int32_t maxLevelArea;
  float width;
  float height;
  float fieldOfView;
  kel_vc_DenseImageSet sets[KEL_VC_DENSE_MAX_SETS];  // 0 the reference, 1 the moving image
  int32_t runCount;
  kel_vc_Transform imageTransforms[KEL_VC_DENSE_MAX_SETS];
  kel_com_Rect levelRects[KEL_VC_DENSE_MAX_LEVELS];
  kel_vc_Transform levelOffsets[KEL_VC_DENSE_MAX_LEVELS];
  kel_com_Rect ownRect;
  const kel_com_Rect* rect;  // the caller's rectangle of interest, or ownRect
  // Non-zero: the run builds the moving image's whole pyramid; 0 (the
  // default): only the columns its warps can reach, for the same grid.
  int32_t wholeMoving;
} kel_vc_DenseAlign;

// Flow grid. create allocates zeroed pairs (none for a product of 0 or less);
// 0x80000004 when they cannot be allocated (the grid stays empty), 0x80000001
// for a NULL grid or a grid that still holds pairs.
kel_com_Status kel_vc_FlowGrid_init(kel_vc_FlowGrid* grid, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_FlowGrid_create(kel_vc_FlowGrid* grid, int32_t width, int32_t height);
kel_com_Status kel_vc_FlowGrid_destroy(kel_vc_FlowGrid* grid);

kel_com_Status kel_vc_DenseAlign_init(kel_vc_DenseAlign* da, kel_com_MemCtx* ctx);
// Stores the size and the rectangle (by address; NULL: the whole size), hands
// the scheduler and pool to the first setCount sets and picks the depth: the
// smallest i >= 1 at which the shorter side shifted by i is at most 15, at
// most 10. Allocates nothing.
kel_com_Status kel_vc_DenseAlign_configure(kel_vc_DenseAlign* da, int32_t width, int32_t height,
                                           const kel_com_Rect* rect, int32_t setCount);
// The locally normalised pyramid of src (8-bit first plane) with `levels`
// levels; levels of unchanged size keep their blocks. 0x80000004 when an image
// cannot be allocated, 0x80000001 for a missing set or source.
kel_com_Status kel_vc_DenseAlign_buildPyramid(kel_vc_DenseImageSet* set, const kel_com_Image* src, int32_t levels);
kel_com_Status kel_vc_DenseAlign_setFirstImage(kel_vc_DenseAlign* da, const kel_com_Image* src);
kel_com_Status kel_vc_DenseAlign_setSecondImage(kel_vc_DenseAlign* da, const kel_com_Image* src);
kel_com_Status kel_vc_DenseAlign_setImage(kel_vc_DenseAlign* da, const kel_com_Image* src, int32_t k);
kel_com_Status kel_vc_DenseAlign_destroy(kel_vc_DenseAlign* da);

// Coarse to fine: adds to every node the displacement f for which the moving
// image sampled at homography(p) - f matches the reference at p. 0x80000001
// for a NULL argument (the homography included) or a rectangle of interest
// outside the reference, 0x80000010 for an image without an 8-bit first
// plane, 0x80000004 when memory runs out; the grid is untouched on failure.
kel_com_Status kel_vc_DenseAlign_run(kel_vc_DenseAlign* da, kel_vc_FlowGrid* grid, const kel_com_Image* reference,
                                     const kel_com_Image* moving, const kel_vc_Transform* homography);
// Prepares set 0's smoothed image, inverse tensors and responses of a level
// whose rectangle the run has stored; mask (the rectangle's size) or NULL.
kel_com_Status kel_vc_DenseAlign_flowLevel(kel_vc_DenseAlign* da, const kel_com_Image* mask, int32_t level);

// Argument records of the row kernels, images in kernel order. The solve
// scale (128 here, 64 for the seam flow) and the error floor (16, resp. 24)
// are the two settings in which the two users differ.
typedef struct kel_vc_DenseTensorArgs {
  kel_com_Image* T;        // INT32, (Sxx, Sxy, Syy) per cell
  const kel_com_Image* S;  // UINT8, the rectangle's pixels
} kel_vc_DenseTensorArgs;
typedef struct kel_vc_DenseMismatchArgs {
  kel_com_Image* P;  // INT32, (bx, by) per cell
  const kel_com_Image* A;
  const kel_com_Image* B;
} kel_vc_DenseMismatchArgs;
typedef struct kel_vc_DenseSmoothArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
} kel_vc_DenseSmoothArgs;
typedef struct kel_vc_DenseSolveArgs {
  kel_com_Image* response;  // UINT8
  kel_com_Image* solve;     // FLOAT, (m0, m1, m2) per cell
  const kel_com_Image* T;
  float lambda;
  float scale;
} kel_vc_DenseSolveArgs;
typedef struct kel_vc_DenseFlowArgs {
  kel_com_Image* F;  // UINT88
  const kel_com_Image* solve;
  const kel_com_Image* P;
} kel_vc_DenseFlowArgs;
typedef struct kel_vc_DenseErrorArgs {
  kel_com_Image* E;  // UINT8
  const kel_com_Image* A;
  const kel_com_Image* B;
  const kel_com_Image* F;
  int32_t floor;
} kel_vc_DenseErrorArgs;
typedef struct kel_vc_DenseGatherArgs {
  kel_com_Image* G5;  // FLOAT, five values per block of 4x4 cells
  const kel_com_Image* flow;
  const kel_com_Image* response;
  const kel_com_Image* error;
  int32_t xo;
  int32_t yo;
  const float* W;  // 256 weights by error byte
} kel_vc_DenseGatherArgs;
typedef struct kel_vc_DenseWarpGridArgs {
  kel_vc_DenseAlign* da;
  const kel_vc_FlowGrid* grid;
  const kel_vc_Transform* Hl;
  kel_com_Image* B;
  const kel_com_Image* moving;  // UINT8
} kel_vc_DenseWarpGridArgs;
// Band jobs: {operation context, images, first column (0), first row, column
// count, end row}; c is unused by the two-image jobs.
typedef struct kel_vc_DenseBandArgs {
  kel_com_ImageOps* ops;
  kel_com_Image* a;
  kel_com_Image* b;
  kel_com_Image* c;
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
} kel_vc_DenseBandArgs;

kel_com_Status kel_vc_DenseAlign_tensorRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_smoothRow3(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_smoothRow2(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_smoothRow5(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_smoothColumns(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_smoothColumnsFloat(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_solveRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_mismatchRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_flowRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_errorRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_gatherRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_DenseAlign_warpGridRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);

kel_com_Status kel_vc_DenseAlign_bothValidBand(void* arg);
kel_com_Status kel_vc_DenseAlign_maskTensorBand(void* arg);
kel_com_Status kel_vc_DenseAlign_maskMismatchBand(void* arg);
kel_com_Status kel_vc_DenseAlign_maskErrorBand(void* arg);

// Two passes of the 7-tap smoothing over five-value FLOAT records; dst may be
// src. 0x80000004 when the scratch cannot be allocated (dst untouched).
kel_com_Status kel_vc_DenseAlign_smoothCells5(kel_com_MemCtx* ctx, kel_com_TaskScheduler* scheduler,
                                              kel_com_Image* dst, const kel_com_Image* src);

// Global-solve variants: the per-cell displacements fitted by the first
// solver's model (solverType) instead of a flow grid.
//
// Coarse to fine from the identity: one transform of full-resolution
// reference pixels into the moving image's. estimateTransform expects sets 0
// and 1 built (setFirstImage, setSecondImage), weights by
// exp(-e^2 / 128), skips levels of more than maxLevelArea pixels and counts the
// run; estimateTransformImages builds both pyramids itself, weights by
// exp(-e^2 / 512), takes every level and counts nothing. 0x80000001 for a NULL
// argument or a solverType outside 0..5, 0x80000002 before configure or with
// a level that was not built, 0x80000004 when an image cannot be allocated
// (the transform is then left as it was).
kel_com_Status kel_vc_DenseAlign_estimateTransform(kel_vc_DenseAlign* da, kel_vc_Transform* transform);
kel_com_Status kel_vc_DenseAlign_estimateTransformImages(kel_vc_DenseAlign* da, kel_vc_Transform* transform,
                                                         const kel_com_Image* reference, const kel_com_Image* moving);
// Fits the level transform (in: the estimate so far at this level, out: the
// refined one) from the cells of the level crops A and B (mask: their
// both-valid mask, or NULL) with a solver of its own for two nodes. Cells of
// weight 0 add nothing; a solve that does not come to a solution leaves the
// transform as it was. 0x80000004 when an image or the solver cannot be
// allocated.
kel_com_Status kel_vc_DenseAlign_solveLevel(kel_vc_DenseAlign* da, kel_vc_Transform* levelTransform,
                                            const kel_com_Image* A, const kel_com_Image* B, const kel_com_Image* mask,
                                            const float* weights, int32_t level);
// One transform per image set 1 .. setCount - 1 against set 0 (all built with
// setImage), left at full resolution in imageTransforms; after the first pass
// of every level prints, per set k, "k:==========" and the transform's three
// rows. 0x80000001 for a setCount above 10 or a solverType outside 0..5,
// 0x80000002 before configure, 0x80000004 when memory runs out.
kel_com_Status kel_vc_DenseAlign_alignAll(kel_vc_DenseAlign* da);
// Adds the correspondences of every set i >= 1 at one level to the first
// solver (node 0 the reference, node i the set): the set's level cropped to
// the level rectangle when first is non-zero, else warped by transforms[i].
kel_com_Status kel_vc_DenseAlign_refineFlowAlt(kel_vc_DenseAlign* da, const kel_vc_Transform* transforms,
                                               int32_t first, const float* weights, int32_t level);
// Row job over a row of cells ({G, flow, response, error, xo, yo, W} as for
// gatherRow): every cell's record (w (xo + x), w (yo + y), w dx, w dy, w).
kel_com_Status kel_vc_DenseAlign_gatherCellRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
// Standard output: the transform over the root of its squared diagonal, three
// rows of "%.4lf"; the rectangle as "x0 y0 x1 y1 " and a newline.
void kel_vc_DenseAlign_printTransform(const kel_vc_Transform* transform);
void kel_vc_DenseAlign_printRect(const kel_com_Rect* rect);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_DENSE_ALIGN_H
