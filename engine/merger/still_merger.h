// The still merger's context and parameter record: defaults by frame size,
// init and destroy, the per-burst start and reset, the memory estimate, the
// output binding and the reduction of a frame to a size.
#ifndef KEL_ENGINE_MERGER_STILL_MERGER_H
#define KEL_ENGINE_MERGER_STILL_MERGER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"
#include "engine/registration/registration.h"
#include "engine/registration/transform.h"

extern "C" {

#define KEL_VC_STILL_MERGER_MAX_FRAMES 32

// What the table post-filter runs on: allocator, pool and scheduler.
typedef struct kel_vc_PostFilter {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;
  kel_com_TaskScheduler* scheduler;
} kel_vc_PostFilter;

// What the tile noise reduction runs on.
typedef struct kel_vc_StillMergerNoiseOps {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;
  kel_com_TaskScheduler* scheduler;
  kel_com_ImageOps* activeOps;
} kel_vc_StillMergerNoiseOps;

typedef struct kel_vc_StillMergerParams {
  int32_t diffPreset;
  int32_t chromaGain;  // Q10
  double ghostSlope;
  int32_t chromaCurve;
  double lumaStrength;
  double chromaStrength;
  double strengthBase;
  int32_t lumaPasses;
  int32_t lumaPassMode[3];
  int32_t centreWeight;
  int32_t chromaPasses;
  int32_t detailStrength;
  int32_t impulseStrength;
  double detailSigmaFine;
  double detailSigmaCoarse;
  double detailFloor;
  double detailCoring;
  double reserved0;
  double reserved1;
  uint8_t reserved2[8];
  int32_t sharpnessOn;
  double sharpnessSigma;
  int32_t useOutputView;
  int32_t reserved3;
  int32_t ghostMode;
  int32_t inPlaceCanvas;
  int32_t cropToCommon;
  int32_t keepCropSeparate;
  int32_t level;
  int32_t registrationLevel;
  int32_t scale;
  double ghostSigma;
  int32_t coveragePercent;
  int32_t ghostAreaPercent;
  double scoreRatio;
  int32_t softWeights;
  int32_t rampStart;
  double zoom;
  int32_t outWidth;
  int32_t outHeight;
} kel_vc_StillMergerParams;

typedef struct kel_vc_StillMerger {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;
  // No setter: an embedding code that has a scheduler stores it here.
  kel_com_TaskScheduler* scheduler;
  kel_com_ImageOps ops;
  kel_com_ImageOps* activeOps;
  int32_t width, height;
  int32_t outWidth, outHeight;
  int32_t frameCount;
  int32_t addedCount;
  int32_t mergedCount;
  int32_t mergeCount;
  int32_t examinedCount;
  kel_vc_Registration registration;
  kel_vc_Transform transform[KEL_VC_STILL_MERGER_MAX_FRAMES];
  int32_t excluded[KEL_VC_STILL_MERGER_MAX_FRAMES];
  int32_t frameCode[KEL_VC_STILL_MERGER_MAX_FRAMES];
  int32_t score[KEL_VC_STILL_MERGER_MAX_FRAMES];
  kel_com_Image workImage[KEL_VC_STILL_MERGER_MAX_FRAMES];
  int32_t mergeCode[KEL_VC_STILL_MERGER_MAX_FRAMES];
  kel_vc_StillMergerParams params;
  double workScale;
  int32_t ghostWidth, ghostHeight;
  int32_t diffWeights[3];
  int32_t allRegistered;
  int32_t crop[4];  // x0, y0, x1, y1, all even
  kel_com_Image* output;
  kel_com_Image outView;
  kel_com_Image tempOutput;
  kel_com_Image canvasImage;
  kel_com_Image lumaView, chromaView;
  kel_com_Image* canvas;
  kel_vc_Transform cropTransform;
  kel_com_Image strengthMap;
  kel_com_Image countMap;
  kel_com_Image ghostBase, ghostCurrent;
  kel_vc_StillMergerNoiseOps noiseOps;
  kel_vc_PostFilter postFilter;
  kel_com_Image warped;
  kel_com_Image weightSum;
  kel_com_Image ghostMap;
  kel_com_Image correctionMap;
  int32_t ghostValue[KEL_VC_STILL_MERGER_MAX_FRAMES];
} kel_vc_StillMerger;

// 0x80000000 for NULL; level, registrationLevel and scale follow the size.
kel_com_Status kel_vc_StillMergerParams_setDefaults(kel_vc_StillMergerParams* params, int32_t width, int32_t height);

kel_com_Status kel_vc_StillMerger_init(kel_vc_StillMerger* merger, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_StillMerger_destroy(kel_vc_StillMerger* merger);
kel_com_Status kel_vc_StillMerger_setThreadPool(kel_vc_StillMerger* merger, kel_com_ThreadPool* pool);
// Bytes a burst needs, in 32-bit signed arithmetic; NULL params stand for
// the defaults of the frame size.
int32_t kel_vc_StillMerger_getWorkSize(int32_t width, int32_t height, int32_t frameCount, kel_com_PixelFormat format,
                                       const kel_vc_StillMergerParams* params);
// Begins a burst. A frame count outside 0 .. 32, or a zoom that is not a
// positive number, is refused (0x80000001) with the context unchanged.
kel_com_Status kel_vc_StillMerger_start(kel_vc_StillMerger* merger, int32_t width, int32_t height, int32_t frameCount,
                                        const kel_vc_StillMergerParams* params);
kel_com_Status kel_vc_StillMerger_setOutput(kel_vc_StillMerger* merger, kel_com_Image* image);
kel_com_Status kel_vc_StillMerger_reduceToSize(kel_vc_StillMerger* merger, kel_com_Image* dst,
                                               const kel_com_Image* src);
// Always 0x80000010.
kel_com_Status kel_vc_StillMerger_reservedA(void);
kel_com_Status kel_vc_StillMerger_reservedB(void);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_STILL_MERGER_H
