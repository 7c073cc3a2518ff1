// The seam flow: one level of the dense aligner's kernels over the canvas and
// the new frame (no pyramid, no warp), the cost image of the error that
// remains, and its row jobs.
#include "engine/render/seam_flow.h"

#include <stdlib.h>
#include <string.h>

#include "common/filter/max3x3.h"
#include "common/filter/min3x3.h"
#include "common/image/resize.h"
#include "engine/render/dense_internal.h"
#include "engine/render/gaussian.h"

using namespace kel_vc_dense;

namespace {

// Each descriptor wraps one of the row functions at the end of this file for runRows, which calls
// it once per item with the argument struct given there.
const kel_com_TaskDesc kBothValidRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_bothValidRow);
const kel_com_TaskDesc kMaskTensorRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_maskTensorRow);
const kel_com_TaskDesc kMaskMismatchRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_maskMismatchRow);
const kel_com_TaskDesc kMaskErrorRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_maskErrorRow);
const kel_com_TaskDesc kAbsDiffRow = KEL_VC_DENSE_ROW_DESC(kel_vc_SeamFlow_absDiffRow);

// The checks both operations share; on success the aligned rectangle is
// stored and the two sets hold luma views of canvas and frame.
kel_com_Status prepare(kel_vc_SeamFlow* sf, const kel_com_Image* mask, const kel_com_Image* canvas,
                       const kel_com_Image* frame) {
  // The checks run in order, so a NULL path image is reported as a bad argument before a missing
  // rectangle is reported as a bad state.
  if (sf == NULL || mask == NULL || canvas == NULL || frame == NULL || sf->seamPath == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // init zeroes the struct, so the rectangle stays NULL until configure sets it.
  if (sf->rect == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (mask->format != KEL_COM_PF_UINT8 || mask->plane[0] == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (!hasEightBitPlane0(canvas) || !hasEightBitPlane0(frame)) return KEL_COM_ERROR_UNSUPPORTED;
  if (canvas->width != frame->width || canvas->height != frame->height) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_com_Rect r = *sf->rect;
  // Each side is cut down to a multiple of 4 so the rectangle splits into whole 4x4 cells. For w =
  // 19, W = 16, and the 3 spare columns put the start (3 >> 1) = 1 column further right, which
  // centres the cut.
  const int32_t w = r.x1 - r.x0, h = r.y1 - r.y0, W = w & ~3, H = h & ~3;
  const int32_t x0 = r.x0 + ((w - W) >> 1), y0 = r.y0 + ((h - H) >> 1);
  // Testing w and h first rejects empty or inverted rectangles. W < 1 catches 1 to 3 pixel sides
  // that round down to 0.
  if (w < 1 || h < 1 || x0 < 0 || y0 < 0 || x0 + W > canvas->width || y0 + H > canvas->height || W < 1 || H < 1 ||
      mask->width < W || mask->height < H)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  // Both compute paths read the rectangle from here after this returns, not from *rect.
  sf->alignedRect = kel_com_Rect{x0, y0, x0 + W, y0 + H};
  kel_vc_SeamFlow_buildPyramid(&sf->sets[0], canvas, sf->depth);
  kel_vc_SeamFlow_buildPyramid(&sf->sets[1], frame, sf->depth);
  // buildPyramid releases level 0 when the luma view fails, so prepare takes a NULL first plane as
  // that failure.
  if (sf->sets[0].levels[0].plane[0] == NULL || sf->sets[1].levels[0].plane[0] == NULL)
    return KEL_COM_ERROR_BAD_ARGUMENT;
  return KEL_COM_OK;
}

// Direction codes 3 and 4 make the seam stage turn the cost image, so the search runs across H
// columns instead of W.
inline int32_t costColumns(const kel_vc_SeamFlow* sf, int32_t W, int32_t H) {
  return sf->direction == 3 || sf->direction == 4 ? H : W;
}

}  // namespace

extern "C" {

kel_com_Status kel_vc_SeamFlow_init(kel_vc_SeamFlow* sf, kel_com_MemCtx* ctx) {
  if (sf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Zeroing leaves rect and seamPath NULL and direction at code 0.
  memset(sf, 0, sizeof(*sf));
  sf->ctx = ctx;
  initImageSets(sf->sets, ctx);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_configure(kel_vc_SeamFlow* sf, int32_t width, int32_t height, const kel_com_Rect* rect,
                                         int32_t sets) {
  if (sf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Only the number is kept; setImage checks k against KEL_VC_DENSE_MAX_SETS, not against this
  // count.
  sf->setCount = sets;
  if (rect == NULL) {
    // With no rectangle, the whole image is used. It is stored inside the struct, so the pointer
    // stays valid as long as the struct does not move.
    sf->ownRect = kel_com_Rect{0, 0, width, height};
    sf->rect = &sf->ownRect;
  } else {
    // A rectangle from the caller is kept by pointer, so it must outlive every later compute.
    sf->rect = rect;
  }
  for (int32_t k = 0; k < sets && k < KEL_VC_DENSE_MAX_SETS; ++k) {
    // This copies the scheduler and pool as they are now. Both must be assigned before configure,
    // or the sets keep the NULL that init left.
    sf->sets[k].scheduler = sf->scheduler;
    sf->sets[k].pool = sf->pool;
  }
  sf->depth = 1;
  return KEL_COM_OK;
}

void kel_vc_SeamFlow_buildPyramid(kel_vc_DenseImageSet* set, const kel_com_Image* image, int32_t depth) {
  if (set == NULL) return;
  // The depth is recorded, but only level 0 is built.
  set->levelCount = depth;
  if (image == NULL || lumaView(&set->levels[0], image) != KEL_COM_OK) releaseImage(&set->levels[0]);
}

kel_com_Status kel_vc_SeamFlow_setImage(kel_vc_SeamFlow* sf, const kel_com_Image* image, int32_t k) {
  if (sf == NULL || k < 0 || k >= KEL_VC_DENSE_MAX_SETS) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_SeamFlow_buildPyramid(&sf->sets[k], image, sf->depth);
  return KEL_COM_OK;
}
kel_com_Status kel_vc_SeamFlow_setFirstImage(kel_vc_SeamFlow* sf, const kel_com_Image* image) {
  return kel_vc_SeamFlow_setImage(sf, image, 0);
}
kel_com_Status kel_vc_SeamFlow_setSecondImage(kel_vc_SeamFlow* sf, const kel_com_Image* image) {
  return kel_vc_SeamFlow_setImage(sf, image, 1);
}

kel_com_Status kel_vc_SeamFlow_destroy(kel_vc_SeamFlow* sf) {
  if (sf == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  releaseImageSets(sf->sets);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_compute(kel_vc_SeamFlow* sf, kel_vc_FlowGrid* grid, kel_com_Image* mask,
                                       const kel_com_Image* canvas, const kel_com_Image* frame) {
  // A grid with no nodes is allowed and skips the flow output. A grid with nodes needs its data.
  if (grid == NULL || (grid->width > 0 && grid->height > 0 && grid->data == NULL)) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_Status st = prepare(sf, mask, canvas, frame);
  if (st != KEL_COM_OK) return st;
  const kel_com_Rect r = sf->alignedRect;
  // The cells exclude a 2-pixel border on each side, so W = 16 gives qw = (16 - 4) >> 2 = 3. Any
  // side under 8 leaves no cell.
  const int32_t W = r.x1 - r.x0, H = r.y1 - r.y0, qw = (W - 4) >> 2, qh = (H - 4) >> 2;
  if (qw < 1 || qh < 1) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_com_MemCtx* ctx = sf->ctx;
  kel_com_TaskScheduler* sched = sf->scheduler;
  kel_com_ImageOps ops;
  kel_com_ImageOps_init(&ops, ctx);
  kel_com_ImageOps_setThreadPool(&ops, sf->pool);
  kel_vc_DenseImageSet* canvasSet = &sf->sets[0];
  kel_vc_DenseImageSet* frameSet = &sf->sets[1];
  ScopedImages<15> im(ctx);
  kel_com_Image *A = im[0], *B = im[1], *M = im[2], *C = im[3], *N = im[4], *T = im[5], *Q = im[6], *scratch = im[7],
                *P = im[8], *U = im[9], *E = im[10], *G = im[11], *F = im[12], *Mv = im[13];
  const kel_com_Image* A0 = &canvasSet->levels[0];

  // Overlap mask, eroded once.
  st = kel_com_Image_viewRect(A, A0, r.x0, r.y0, W, H);
  st |= kel_com_Image_viewRect(B, &frameSet->levels[0], r.x0, r.y0, W, H);
  if (st != KEL_COM_OK) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((st = makeImage(M, W, H, KEL_COM_PF_UINT8)) != KEL_COM_OK) return st;
  kel_vc_SeamRowArgs valid = {M, A, B};
  // M is 255 where canvas and frame are both non-zero. The 3x3 minimum then erodes it, so pixels
  // next to an invalid one also drop out. Only running out of memory aborts.
  runRows(sched, &kBothValidRow, &valid, H);
  if (isNoMemory(kel_com_ImageOps_min3x3(&ops, M, M))) return KEL_COM_ERROR_NO_MEMORY;

  // Both crops blurred into the sets' smoothed images.
  st = ensureImage(&canvasSet->smoothed[0], A0->width, A0->height, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = ensureImage(&frameSet->smoothed[0], A0->width, A0->height, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  kel_com_Image_viewRect(C, &canvasSet->smoothed[0], r.x0, r.y0, W, H);
  kel_com_Image_viewRect(N, &frameSet->smoothed[0], r.x0, r.y0, W, H);
  st = kel_vc_ImageOps_gaussBlur7(sf->pool, ctx, C, A, 1.0);
  st |= kel_vc_ImageOps_gaussBlur7(sf->pool, ctx, N, B, 1.0);
  if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;

  // Tensor sums of the canvas, masked, smoothed, inverted.
  st = makeImage(T, 3 * qw, qh, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = makeImage(Q, qw, qh, KEL_COM_PF_UINT8);
  if (st == KEL_COM_OK) st = makeImage(scratch, 3 * qw, qh, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = ensureImage(&canvasSet->cellSolve[0], 3 * qw, qh, KEL_COM_PF_FLOAT);
  if (st == KEL_COM_OK) st = ensureImage(&canvasSet->cellResponse[0], qw, qh, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  kel_vc_DenseTensorArgs tensor = {T, C};
  runRows(sched, &kTensorRow, &tensor, qh);
  kel_com_Image_viewRect(Mv, M, 2, 2, W - 4, H - 4);
  // The mask without its 2-pixel border is shrunk to one byte per cell, matching the cell grid of
  // T, P and E.
  if (isNoMemory(kel_vc_ImageOps_resize(sf->pool, sched, Q, Mv))) return KEL_COM_ERROR_NO_MEMORY;
  kel_vc_SeamRowArgs maskT = {T, Q, NULL};
  runRows(sched, &kMaskTensorRow, &maskT, qh);
  kel_vc_DenseSmoothArgs rows = {scratch, T}, cols = {T, scratch};
  // The separable smoothing goes over rows into scratch and then over columns back into T.
  runRows(sched, &kSmoothRow3, &rows, qh);
  runRows(sched, &kSmoothColumns, &cols, blockItems(qh, 32));
  kel_vc_DenseSolveArgs solve = {&canvasSet->cellResponse[0], &canvasSet->cellSolve[0], T, kLambda, 64.0f};
  runRows(sched, &kSolveRow, &solve, qh);
  // The sums are no longer needed once solved. Freeing them before the next allocations lowers the
  // peak memory.
  releaseImage(T);

  // Mismatch of the frame against the canvas, masked and smoothed; the flow
  // and the error that remains after half of it. The quarter mask is the
  // same for the sums and the error.
  st = makeImage(P, 2 * qw, qh, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = makeImage(scratch, 2 * qw, qh, KEL_COM_PF_INT32);
  if (st == KEL_COM_OK) st = makeImage(U, qw, qh, KEL_COM_PF_UINT88);
  if (st == KEL_COM_OK) st = makeImage(E, qw, qh, KEL_COM_PF_UINT8);
  if (st != KEL_COM_OK) return st;
  kel_vc_DenseMismatchArgs mis = {P, C, N};
  runRows(sched, &kMismatchRow, &mis, qh);
  kel_vc_SeamRowArgs maskP = {P, Q, NULL};
  runRows(sched, &kMaskMismatchRow, &maskP, qh);
  rows = kel_vc_DenseSmoothArgs{scratch, P};
  cols = kel_vc_DenseSmoothArgs{P, scratch};
  runRows(sched, &kSmoothRow2, &rows, blockItems(qh, 16));
  runRows(sched, &kSmoothColumns, &cols, blockItems(qh, 16));
  kel_vc_DenseFlowArgs flow = {U, &canvasSet->cellSolve[0], P};
  runRows(sched, &kFlowRow, &flow, qh);
  kel_vc_DenseErrorArgs err = {E, C, N, U, 24};
  runRows(sched, &kErrorRow, &err, qh);
  kel_vc_SeamRowArgs maskE = {E, Q, NULL};
  // Cells outside the valid mask get error 255, the highest cost.
  runRows(sched, &kMaskErrorRow, &maskE, qh);

  // The flow at the grid's nodes; added only once everything else is done.
  kel_com_Status gridStatus = KEL_COM_ERROR_FAILED;
  if (grid->width > 0 && grid->height > 0) {
    if ((st = makeImage(G, grid->width, grid->height, KEL_COM_PF_UINT88)) != KEL_COM_OK) return st;
    gridStatus = kel_com_ImageOps_resize(&ops, G, U);
    if (isNoMemory(gridStatus)) return KEL_COM_ERROR_NO_MEMORY;
  }

  // Cost: the error opened, blurred and enlarged to the rectangle.
  st = kel_com_ImageOps_min3x3(&ops, E, E);
  st |= kel_com_ImageOps_max3x3(&ops, E, E);
  st |= kel_vc_ImageOps_gaussBlur(sched, ctx, E, E, 1.4);
  if (isNoMemory(st)) return KEL_COM_ERROR_NO_MEMORY;
  if ((st = makeImage(F, W, H, KEL_COM_PF_UINT8)) != KEL_COM_OK) return st;
  if (isNoMemory(kel_com_ImageOps_resize(&ops, F, E))) return KEL_COM_ERROR_NO_MEMORY;

  // The seam stage runs before the grid is changed, so a failure there returns with the grid
  // untouched.
  if ((st = kel_vc_SeamFlow_seamStage(sf, mask, F)) != KEL_COM_OK) return st;
  if (gridStatus == KEL_COM_OK)
    for (int32_t j = 0; j < grid->height; ++j) {
      const uint8_t* g = rowOf(G, j);
      float* d = grid->data + 2 * static_cast<ptrdiff_t>(j) * grid->width;
      // Each byte holds a signed value in 1/64 steps around 128, so 192 adds +1.0 and 64 adds
      // -1.0. Nodes are interleaved pairs of floats.
      for (int32_t i = 0; i < 2 * grid->width; ++i) d[i] += static_cast<float>(static_cast<int32_t>(g[i]) - 128) / 64.0f;
    }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_computeUnmasked(kel_vc_SeamFlow* sf, kel_com_Image* mask, const kel_com_Image* canvas,
                                               const kel_com_Image* frame) {
  kel_com_Status st = prepare(sf, mask, canvas, frame);
  if (st != KEL_COM_OK) return st;
  const kel_com_Rect r = sf->alignedRect;
  const int32_t W = r.x1 - r.x0, H = r.y1 - r.y0;
  // This is checked before any work so a too-narrow region fails at once, rather than after the
  // difference and blur. It is the same limit that seamStage applies.
  if (costColumns(sf, W, H) < 5) return KEL_COM_ERROR_BAD_ARGUMENT;
  ScopedImages<3> im(sf->ctx);
  kel_com_Image *A = im[0], *B = im[1], *F = im[2];
  st = kel_com_Image_viewRect(A, &sf->sets[0].levels[0], r.x0, r.y0, W, H);
  st |= kel_com_Image_viewRect(B, &sf->sets[1].levels[0], r.x0, r.y0, W, H);
  if (st != KEL_COM_OK) return KEL_COM_ERROR_BAD_ARGUMENT;
  if ((st = makeImage(F, W, H, KEL_COM_PF_UINT8)) != KEL_COM_OK) return st;
  kel_vc_SeamRowArgs diff = {F, A, B};
  runRows(sf->scheduler, &kAbsDiffRow, &diff, H);
  // The blur is in place, and the 255s marking invalid pixels spread into their neighbours.
  if (isNoMemory(kel_vc_ImageOps_gaussBlur7(sf->pool, sf->ctx, F, F, 1.0))) return KEL_COM_ERROR_NO_MEMORY;
  return kel_vc_SeamFlow_seamStage(sf, mask, F);
}

kel_com_Status kel_vc_SeamFlow_bothValidRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  bothValidLine(rowOf(a->out, y), rowOf(a->in0, y), rowOf(a->in1, y), a->out->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_maskTensorRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  // Here in0 is the cell mask Q and out the sums. The 3 is the number of sums per cell, and the
  // width comes from the mask.
  maskSumsLine(rowOf(a->in0, y), rowAs<int32_t>(a->out, y), 3, a->in0->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_maskMismatchRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  // This is the same masking with 2 sums per cell for the mismatch image P.
  maskSumsLine(rowOf(a->in0, y), rowAs<int32_t>(a->out, y), 2, a->in0->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_maskErrorRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  maskErrorLine(rowOf(a->in0, y), rowOf(a->out, y), a->in0->width);
  return KEL_COM_OK;
}

kel_com_Status kel_vc_SeamFlow_absDiffRow(void* arg, int32_t y, kel_com_TaskThreadCtx*) {
  const kel_vc_SeamRowArgs* a = static_cast<const kel_vc_SeamRowArgs*>(arg);
  uint8_t* out = rowOf(a->out, y);
  const uint8_t* p = rowOf(a->in0, y);
  const uint8_t* q = rowOf(a->in1, y);
  for (int32_t x = 0; x < a->out->width; ++x)
    out[x] = (p[x] != 0 && q[x] != 0) ? static_cast<uint8_t>(abs(p[x] - q[x])) : 255;
  return KEL_COM_OK;
}

}  // extern "C"
