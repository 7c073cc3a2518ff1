// Projective warp: resamples a source image through a 3x3 transform into a
// destination, in row pairs on a scheduler, dividing exactly every 64 columns
// and stepping linearly in Q15 between.
#ifndef KEL_ENGINE_RENDER_PROJECTIVE_WARP_H
#define KEL_ENGINE_RENDER_PROJECTIVE_WARP_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;
typedef struct kel_com_TaskThreadCtx kel_com_TaskThreadCtx;

// Maps a source position (pixels) once more; the warp passes every exactly
// computed position through it.
typedef void (*kel_vc_WarpMapFn)(void* ctx, double* xOut, double* yOut, double x, double y);

// dst(x, y) = src at T (x, y, 1) after the projective division. A UINT8
// source fills an 8-bit destination; semi-planar 4:2:0 sources (48/49) fill a
// semi-planar destination, chroma from the mean of each row pair. Positions
// outside give luma 0 and chroma (128, 128). Every row is written, the last
// row of an odd height on its own. memctx is not used. Other source formats:
// 0x80000010; else the status of the parallel run.
kel_com_Status kel_vc_ImageOps_warpHomography(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                              kel_com_Image* dst, const kel_com_Image* src,
                                              const kel_vc_Mat3* transform);
kel_com_Status kel_vc_ImageOps_warpHomographyMapped(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                                    void* mapCtx, kel_vc_WarpMapFn mapFn, kel_com_Image* dst,
                                                    const kel_com_Image* src, const kel_vc_Mat3* transform);

// The argument record of the row-pair job, in this order.
typedef struct kel_vc_WarpHomographyArgs {
  kel_com_Image* dst;
  const kel_com_Image* src;
  void* mapCtx;
  kel_vc_WarpMapFn mapFn;
  const kel_vc_Mat3* transform;
} kel_vc_WarpHomographyArgs;

// Row body: destination rows 2 item and 2 item + 1 (the latter when inside).
kel_com_Status kel_vc_ImageOps_warpHomographyRows(void* args, int32_t item, kel_com_TaskThreadCtx* tctx);

// Span samplers: n outputs from (x, y) in Q15 with steps (dx, dy). The checked
// luma sampler tests every position (outside: 0; on the last column or row:
// that pixel); the fast one expects the span inside; the chroma one writes
// n bytes (n / 2 pairs) from an interleaved image, (128, 128) outside.
void kel_vc_RowSampler_lumaSpanChecked(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                       int32_t dx, int32_t dy);
void kel_vc_RowSampler_lumaSpanFast(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy);
void kel_vc_RowSampler_chromaSpan(uint8_t* out, int32_t n, const kel_com_Image* img, int32_t x, int32_t y,
                                  int32_t dx, int32_t dy);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_PROJECTIVE_WARP_H
