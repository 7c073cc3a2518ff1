// Warp-and-blend into a canvas: every canvas pixel mixes with the frame's
// value at T (x, y, 1) by a share stretched from a small weight map
// (128 = keep the canvas, 0 = take the frame).
#ifndef KEL_ENGINE_MERGER_WARP_BLEND_H
#define KEL_ENGINE_MERGER_WARP_BLEND_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"

extern "C" {

// Argument of the stretch and row-pair tasks.
typedef struct kel_vc_WarpBlendArgs {
  kel_com_Image* canvas;
  const kel_com_Image* frame;
  const kel_vc_Transform* T;
  const kel_com_Image* weightMap;
  kel_com_Image* stretched;
  int64_t step;      // Q15 weight-map pixels per canvas pixel
  int64_t start;     // Q15 position of canvas column 0
  int64_t groupEnd;  // groups of 8 below this column; 0 when the step is 0
  int32_t scalar;    // 1: the fast luma path goes pixel by pixel
} kel_vc_WarpBlendArgs;

// canvas and frame NV12/NV21, weightMap UINT8 (0..128). 0x80000001 for a
// missing or unfit image, 0x80000010 for other formats; the status of the
// stretch image's creation.
kel_com_Status kel_vc_Warp_blendIntoCanvas(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx, kel_com_Image* canvas,
                                           const kel_com_Image* frame, const kel_vc_Transform* T,
                                           const kel_com_Image* weightMap);
kel_com_Status kel_vc_Warp_blendIntoCanvasScalar(kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                                 kel_com_Image* canvas, const kel_com_Image* frame,
                                                 const kel_vc_Transform* T, const kel_com_Image* weightMap);

kel_com_Status kel_vc_Warp_weightRowBody(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_Warp_weightRowsDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                              int32_t end, uint32_t mask, int32_t* pinned);
kel_com_Status kel_vc_Warp_blendPairBody(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_Warp_blendPairDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                             int32_t end, uint32_t mask, int32_t* pinned);
kel_com_Status kel_vc_Warp_blendPairScalarBody(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_Warp_blendPairScalarDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                                   int32_t end, uint32_t mask, int32_t* pinned);

// Row blenders over n canvas bytes: frame start (x, y) and step (dx, dy) in
// Q15, weight rows w0, w1 (aligned with the canvas bytes) and the vertical
// weight a (0..128). frame is the frame's luma (or interleaved chroma view).
void kel_vc_Warp_blendRowBounded(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y,
                                 int32_t dx, int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a);
void kel_vc_Warp_blendRowFast(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y, int32_t dx,
                              int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a);
void kel_vc_Warp_blendRowFastScalar(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a);
void kel_vc_Warp_blendChromaRow(uint8_t* canvas, int32_t n, const kel_com_Image* frame, int32_t x, int32_t y,
                                int32_t dx, int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_WARP_BLEND_H
