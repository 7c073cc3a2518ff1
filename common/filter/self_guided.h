// Self-guided smoothing of one 8-bit plane: the streaming four-stage engine
// that computes the per-pixel coefficients (or the filtered plane) over
// 256-row rings on the task scheduler, and the three drivers that apply them
// at full or reduced resolution.
#ifndef KEL_COMMON_FILTER_SELF_GUIDED_H
#define KEL_COMMON_FILTER_SELF_GUIDED_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// Argument of every stage task: the images of the engine, the chunk of rows
// and the window.
typedef struct kel_com_SelfGuidedStage {
  kel_com_Image* src;
  kel_com_Image* noiseMap;  // NULL: eps = strength^2
  kel_com_Image* out;       // UINT88 coefficients or the filtered plane
  kel_com_Image* aRing;
  kel_com_Image* meanRing;
  kel_com_Image* sumRing;
  kel_com_Image* squareRing;
  kel_com_Image* weightRing;
  kel_com_Image* weightedARing;
  kel_com_Image* weightedMeanRing;
  kel_com_Image* running;
  int32_t first;
  int32_t end;  // exclusive
  int32_t width;
  int32_t height;
  int32_t radius;
  float strength;
} kel_com_SelfGuidedStage;

// Argument of the apply rows.
typedef struct kel_com_SelfGuidedApply {
  kel_com_Image* dst;
  kel_com_Image* src;
  kel_com_Image* coeff;
  int32_t keep;  // Q7 share of the source (blend only)
} kel_com_SelfGuidedApply;

extern const kel_com_TaskDesc kel_com_SelfGuided_rowSumsDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_stats3Desc;
extern const kel_com_TaskDesc kel_com_SelfGuided_statsDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_statsMapDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_weightSumsDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_coeffMeans3Desc;
extern const kel_com_TaskDesc kel_com_SelfGuided_coeffMeansDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_applyDirectDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_applyDesc;
extern const kel_com_TaskDesc kel_com_SelfGuided_applyBlendDesc;

// coeff (UINT88, src's size): byte 0 the weighted mean of a (Q7), byte 1 the
// weighted mean of the local mean. 0x80000001 for a radius (window >> 1) above
// 32 or not below both sides, or images of another size or format;
// 0x80000002 for a scheduler that is not running.
kel_com_Status kel_com_SelfGuided_computeCoefficients(void* reserved, kel_com_TaskScheduler* sched,
                                                      kel_com_MemCtx* ctx, kel_com_Image* coeff,
                                                      kel_com_Image* src, int32_t window,
                                                      kel_com_Image* noiseMap, float strength);
// The same pipeline writing the filtered plane into dst (may be src).
kel_com_Status kel_com_SelfGuided_filterDirect(void* reserved, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                               kel_com_Image* dst, kel_com_Image* src, int32_t window,
                                               kel_com_Image* noiseMap, float strength);

kel_com_Status kel_com_SelfGuided_filter(void* reserved, kel_com_TaskScheduler* sched, kel_com_MemCtx* ctx,
                                         kel_com_Image* dst, kel_com_Image* src, int32_t window, float strength);
// Coefficients at 1/scale (scale >= 1, else 0x80000001), enlarged and applied
// to the full-resolution source.
kel_com_Status kel_com_SelfGuided_filterScaled(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                               kel_com_MemCtx* ctx, kel_com_Image* dst, kel_com_Image* src,
                                               int32_t window, float strength, float scale);
// As filterScaled with a noise map (32 everywhere when NULL) and keep, the
// source's share 0..1 of the result (outside: 0x80000001).
kel_com_Status kel_com_SelfGuided_filterScaledBlend(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                                    kel_com_MemCtx* ctx, kel_com_Image* dst, kel_com_Image* src,
                                                    int32_t window, kel_com_Image* noiseMap, float strength,
                                                    float scale, float keep);

}  // extern "C"

#endif  // KEL_COMMON_FILTER_SELF_GUIDED_H
