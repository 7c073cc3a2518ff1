// Seam refinement: the single-level instance of the dense aligner that the
// compositor runs for every new frame (residual motion on 4x4 cells, a cost
// image of the matching error), and the seam stage that searches a path
// through the cost image by dynamic programming and turns it into the mask.
#ifndef KEL_ENGINE_RENDER_SEAM_FLOW_H
#define KEL_ENGINE_RENDER_SEAM_FLOW_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/render/dense_align.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_SeamFlow {
  kel_com_MemCtx* ctx;
  kel_com_TaskScheduler* scheduler;  // row jobs
  kel_com_ThreadPool* pool;          // 7-tap blurs, resizes and 3x3 filters
  int32_t setCount;
  int32_t depth;  // always 1
  kel_vc_DenseImageSet sets[KEL_VC_DENSE_MAX_SETS];  // 0 the canvas, 1 the new frame
  int32_t direction;        // sweep direction code 0 to 6
  kel_com_Image* seamPath;  // the caller's INT32 path image
  double p1x;
  double p2x;
  double p1y;
  double p2y;
  kel_com_Rect alignedRect;
  kel_com_Rect ownRect;
  const kel_com_Rect* rect;
} kel_vc_SeamFlow;

kel_com_Status kel_vc_SeamFlow_init(kel_vc_SeamFlow* sf, kel_com_MemCtx* ctx);
// `sets` image sets get the scheduler and pool; the depth is 1.
kel_com_Status kel_vc_SeamFlow_configure(kel_vc_SeamFlow* sf, int32_t width, int32_t height, const kel_com_Rect* rect,
                                         int32_t sets);
// levels[0] becomes a luma view of the whole image.
void kel_vc_SeamFlow_buildPyramid(kel_vc_DenseImageSet* set, const kel_com_Image* image, int32_t depth);
kel_com_Status kel_vc_SeamFlow_setFirstImage(kel_vc_SeamFlow* sf, const kel_com_Image* image);
kel_com_Status kel_vc_SeamFlow_setSecondImage(kel_vc_SeamFlow* sf, const kel_com_Image* image);
kel_com_Status kel_vc_SeamFlow_setImage(kel_vc_SeamFlow* sf, const kel_com_Image* image, int32_t k);

// Adds half the measured displacement of the frame against the canvas to
// every grid node, and writes the seam path and the whole mask. 0x80000001 for
// a NULL argument or path image, images of different sizes, a mask smaller
// than the aligned rectangle or an aligned rectangle outside the images or
// without a cell; 0x80000010 for an image without an 8-bit first plane;
// 0x80000002 before configure; 0x80000004 when memory runs out. On failure
// the grid and the mask are untouched.
kel_com_Status kel_vc_SeamFlow_compute(kel_vc_SeamFlow* sf, kel_vc_FlowGrid* grid, kel_com_Image* mask,
                                       const kel_com_Image* canvas, const kel_com_Image* frame);
// The same with the absolute difference as the cost and no flow; the seam
// search needs at least 5 columns across (0x80000001 below).
kel_com_Status kel_vc_SeamFlow_computeUnmasked(kel_vc_SeamFlow* sf, kel_com_Image* mask, const kel_com_Image* canvas,
                                               const kel_com_Image* frame);
kel_com_Status kel_vc_SeamFlow_destroy(kel_vc_SeamFlow* sf);

// The path of least score through cost (UINT8, w >= 5, h >= 1) near the line
// a X + b Y + c = 0 into entries 0 .. h of path (INT32); a = 0 takes the
// middle column as the line. 0x80000001 for bad arguments, 0x80000004 when
// the score image cannot be allocated (path untouched).
kel_com_Status kel_vc_SeamFlow_fitSeam(kel_vc_SeamFlow* sf, kel_com_Image* path, const kel_com_Image* cost, double a,
                                       double b, double c);
// The seam stage over a cost image of the aligned rectangle: turns it for
// direction codes 3 and 4, fits the path into *seamPath and writes every byte
// of the mask.
kel_com_Status kel_vc_SeamFlow_seamStage(kel_vc_SeamFlow* sf, kel_com_Image* mask, const kel_com_Image* cost);

// Row jobs, one item per output row.
typedef struct kel_vc_SeamRowArgs {
  kel_com_Image* out;
  const kel_com_Image* in0;
  const kel_com_Image* in1;
} kel_vc_SeamRowArgs;
typedef struct kel_vc_SeamMaskArgs {
  kel_com_Image* mask;
  const kel_com_Image* path;
  int32_t side;  // 1: the part left of the path is 255
} kel_vc_SeamMaskArgs;

// {M, A, B}: 255 where both are non-zero.
kel_com_Status kel_vc_SeamFlow_bothValidRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
// {sums or error, quarter mask}: cells whose mask byte is not 255 are cleared
// (the error set to 255).
kel_com_Status kel_vc_SeamFlow_maskTensorRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_SeamFlow_maskMismatchRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_SeamFlow_maskErrorRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
// {F, A, B}: |A - B| where both are non-zero, else 255.
kel_com_Status kel_vc_SeamFlow_absDiffRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
// {T, F}: T[r][k] = F[H - 1 - k][r]. {mask, R}: mask[r][k] = R[k][R.width - 1 - r].
kel_com_Status kel_vc_SeamFlow_turnRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_SeamFlow_unturnRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_SeamFlow_pathMaskRow(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_SEAM_FLOW_H
