// The table post-filter: noise-adaptive edge-preserving passes over luma and
// guide-steered chroma with sample patterns placed by a least-cost search,
// then detail or copy for luma and gain or copy for chroma.
#ifndef KEL_ENGINE_MERGER_POST_FILTER_H
#define KEL_ENGINE_MERGER_POST_FILTER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/merger/still_merger.h"

extern "C" {

#define KEL_VC_POST_FILTER_MAX_PASSES 10
#define KEL_VC_POST_FILTER_MAX_SAMPLES 24
#define KEL_VC_POST_FILTER_MAX_RADIUS 21

typedef struct kel_vc_PostFilterParams {
  int32_t impulseGain;
  int32_t lumaPasses;
  int32_t chromaPasses;
  int32_t lumaRadius[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t chromaRadius[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t lumaSamples[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t chromaSamples[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t chromaCentreWeight[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t lumaCentreWeight[KEL_VC_POST_FILTER_MAX_PASSES];
  double lumaThreshold[KEL_VC_POST_FILTER_MAX_PASSES];
  double chromaThreshold[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t lumaBlendBase[KEL_VC_POST_FILTER_MAX_PASSES];
  int32_t detailStrength;
  double detailSigmaFine;
  double detailSigmaCoarse;
  double detailCoring;
  int32_t chromaGain;  // Q10
} kel_vc_PostFilterParams;

typedef struct kel_vc_SampleOffset {
  int32_t dx, dy;
} kel_vc_SampleOffset;

typedef struct kel_vc_SamplePattern {
  int32_t sumX, sumY;
  int32_t maxPair, maxX, maxY;
  kel_com_Image pairTable;  // INT32 101 x 101, cell [sy + 50][sx + 50]
  kel_com_Image xTable;     // INT32 101 x 1
  kel_com_Image yTable;
  int32_t orientation[8];
  int32_t passIndex;
  int32_t passCount;
  kel_vc_SampleOffset offsets[256];
} kel_vc_SamplePattern;

kel_com_Status kel_vc_PostFilter_init(kel_vc_PostFilter* filter, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_PostFilter_setScheduler(kel_vc_PostFilter* filter, kel_com_TaskScheduler* scheduler);
// dst and src: NV12/NV21 of one even size (dst may be src: the passes then
// read a copy); noiseMap: UINT8 with a cell per 8 x 8 luma block. Passes
// outside 0..10, radii outside 0..21, pattern sizes that are not multiples
// of 4 up to 24, centre weights outside 2..224 or a short map are refused
// (0x80000001) with nothing written. src's planes hold intermediate data
// afterwards.
kel_com_Status kel_vc_PostFilter_run(kel_vc_PostFilter* filter, kel_com_Image* dst, kel_com_Image* src,
                                     const kel_com_Image* noiseMap, const kel_vc_PostFilterParams* params);

// Pattern builder: its tables live in the pattern until destroy.
void kel_vc_SamplePattern_init(kel_vc_SamplePattern* pattern, kel_com_MemCtx* ctx);
void kel_vc_SamplePattern_destroy(kel_vc_SamplePattern* pattern);
kel_com_Status kel_vc_SamplePattern_reset(kel_vc_SamplePattern* pattern, int32_t passCount);
// Radius 0..21 and samples 0..24 (callers check).
void kel_vc_SamplePattern_place(kel_vc_SamplePattern* pattern, int32_t radius, int32_t samples);
double kel_vc_SamplePattern_cost(kel_vc_SamplePattern* pattern, int32_t n, kel_vc_SampleOffset candidate,
                                 int32_t commit);

kel_com_Status kel_vc_PostFilter_impulseRow(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_PostFilter_lumaRow(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_PostFilter_guideRow(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_PostFilter_chromaRow(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_PostFilter_copyRow(void* job, int32_t y, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_PostFilter_chromaGainBand(void* job);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_POST_FILTER_H
