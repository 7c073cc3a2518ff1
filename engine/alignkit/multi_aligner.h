// The multi-image aligner: a window of up to sixteen grey images of one
// scene, a parametric motion model per image that maps the newest image into
// it, estimated level by level from corner patches tracked through the
// window. Its slots (one image each), the corner detection of the newest
// image as a task graph, the run, and the result queries.
#ifndef KEL_ENGINE_ALIGNKIT_MULTI_ALIGNER_H
#define KEL_ENGINE_ALIGNKIT_MULTI_ALIGNER_H

#include <stdint.h>

#include <atomic>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"
#include "engine/alignkit/aligner_settings.h"
#include "engine/alignkit/downscale.h"
#include "engine/alignkit/model_adapter.h"
#include "engine/alignkit/motion_model.h"
#include "engine/alignkit/patch_tracker.h"
#include "engine/registration/feature_list.h"
#include "engine/registration/transform.h"

extern "C" {

#define KEL_VC_ALIGNER_MAX_IMAGES 16

// Called for every feature copy and older image before its pair is fed.
typedef kel_com_Status (*kel_vc_FeatureHookFn)(void* user, kel_vc_Feature* feature, int32_t levelWidth,
                                               int32_t levelHeight, int32_t image);

typedef struct kel_vc_AlignerSlot {
  kel_com_MemCtx* allocator;
  kel_vc_PatchTracker tracker;
  kel_vc_StepDownscaler downscaler;
  const kel_vc_AlignerSettings* settings;
  int32_t width, height;
  int32_t regionX0, regionY0, regionX1, regionY1;
  int32_t levelCount;
  kel_vc_Transform placement;
  kel_com_Image* levelImages;
  kel_vc_FeatureList* featureLists;
  int32_t coarseRadius;    // Q15 of min(w, h)
  int32_t coarseSadLimit;  // Q15 mean absolute difference
  uint32_t status;         // bit 0: the coarse search failed
  kel_com_TaskScheduler* scheduler;
} kel_vc_AlignerSlot;

// One level of one corner detection.
typedef struct kel_vc_CornerDetector {
  kel_vc_FeatureList* list;
  const kel_com_Image* image;
  int32_t capacity;
  int32_t border;
  int32_t splitCells;
  int32_t strengthScale;  // Q15
  int32_t window;
  kel_com_Image response;
  int32_t firstCol, firstRow, endCol, endRow;
  int32_t cellSize;
  int32_t step;
  int32_t responseItems;
  std::atomic<uint32_t> status;  // ORed statuses of the three tasks
} kel_vc_CornerDetector;

typedef struct kel_vc_MultiAligner {
  kel_com_MemCtx* allocator;
  int32_t width, height;
  int32_t imageCount;
  kel_vc_ModelAdapter* adapters;
  kel_vc_AlignerSlot* slots;
  kel_vc_TemplateSet* templateSets;
  kel_vc_AlignerSettings settings;
  void* preHookUser;
  kel_vc_PointHookPreFn preHook;
  void* postHookUser;
  kel_vc_PointHookPostFn postHook;
  void* featureHookUser;
  kel_vc_FeatureHookFn featureHook;
  int32_t levelsAllocated;
  int32_t startLevel;
  kel_vc_MotionModel scratch;
  kel_vc_MotionModel* models;
  kel_vc_MotionModel** levelModels;
  kel_vc_MotionModel chainPrevious, chain;
  kel_vc_Transform nextPrior;
  kel_com_TaskScheduler* scheduler;
  int32_t quality;
  int32_t rejectedFraction;  // Q15
  uint32_t status;
  uint64_t runCount;
  int32_t countdown;
  int32_t newestIndex;
  kel_vc_FeatureList previousFeatures;
  int32_t configured;  // 1 after a successful setup
} kel_vc_MultiAligner;

kel_com_Status kel_vc_MultiAligner_init(kel_vc_MultiAligner* a, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_MultiAligner_reset(kel_vc_MultiAligner* a);
kel_com_Status kel_vc_MultiAligner_release(kel_vc_MultiAligner* a);
kel_com_Status kel_vc_MultiAligner_setup(kel_vc_MultiAligner* a, int32_t width, int32_t height, int32_t imageCount);
kel_com_Status kel_vc_MultiAligner_setFieldOfView(kel_vc_MultiAligner* a, int32_t kind, double degrees);
uint32_t kel_vc_MultiAligner_getWorkSize(int32_t width, int32_t height, int32_t imageCount, int32_t downscale,
                                         int32_t featuresPerLevel);
kel_com_Status kel_vc_MultiAligner_noop(void);
kel_com_Status kel_vc_MultiAligner_noop2(void);
kel_com_Status kel_vc_storeInt32(void* p, int32_t value);

kel_com_Status kel_vc_MultiAligner_setModelType(kel_vc_MultiAligner* a, int32_t type);
kel_com_Status kel_vc_MultiAligner_setDownscale(kel_vc_MultiAligner* a, int32_t factor);
kel_com_Status kel_vc_MultiAligner_setSearchRadius(kel_vc_MultiAligner* a, int32_t r);
kel_com_Status kel_vc_MultiAligner_setPatchRadius(kel_vc_MultiAligner* a, int32_t r);
kel_com_Status kel_vc_MultiAligner_setCornerWindow(kel_vc_MultiAligner* a, int32_t w);
kel_com_Status kel_vc_MultiAligner_setKeepReference(kel_vc_MultiAligner* a, int32_t on);
kel_com_Status kel_vc_MultiAligner_setSpreadTolerance(kel_vc_MultiAligner* a, double x);
kel_com_Status kel_vc_MultiAligner_setInlierDistance(kel_vc_MultiAligner* a, double x);
kel_com_Status kel_vc_MultiAligner_setMinLevelArea(kel_vc_MultiAligner* a, int32_t area);
kel_com_Status kel_vc_MultiAligner_setFeaturesPerLevel(kel_vc_MultiAligner* a, int32_t n);
kel_com_Status kel_vc_MultiAligner_setKeyPeriod(kel_vc_MultiAligner* a, int32_t period);
kel_com_Status kel_vc_MultiAligner_setCoarseSearch(kel_vc_MultiAligner* a, int32_t on);
kel_com_Status kel_vc_MultiAligner_setCellSplitting(kel_vc_MultiAligner* a, int32_t on);
kel_com_Status kel_vc_MultiAligner_setSubpixel(kel_vc_MultiAligner* a, int32_t on);
kel_com_Status kel_vc_MultiAligner_setPlainSad(kel_vc_MultiAligner* a, int32_t on);
kel_com_Status kel_vc_MultiAligner_setBoxHalving(kel_vc_MultiAligner* a, int32_t on);
kel_com_Status kel_vc_MultiAligner_setPyramidHook(kel_vc_MultiAligner* a, void* user, kel_vc_PyramidHookFn hook);
kel_com_Status kel_vc_MultiAligner_setScheduler(kel_vc_MultiAligner* a, kel_com_TaskScheduler* sched);
kel_com_Status kel_vc_MultiAligner_setPointHooks(kel_vc_MultiAligner* a, void* preUser, kel_vc_PointHookPreFn pre,
                                                 void* postUser, kel_vc_PointHookPostFn post);
kel_com_Status kel_vc_MultiAligner_setFeatureHook(kel_vc_MultiAligner* a, void* user, kel_vc_FeatureHookFn hook);

kel_com_Status kel_vc_MultiAligner_run(kel_vc_MultiAligner* a, const kel_com_Image* image);
kel_com_Status kel_vc_MultiAligner_addPair(kel_vc_ModelAdapter* adapter, int32_t j, int32_t xj, int32_t yj,
                                           int32_t k, int32_t xk, int32_t yk, int32_t weight);

// Results and model access; model values are the model type's parameter
// record (kel_vc_AffineQ15, kel_vc_Transform, or four quaternion doubles).
kel_com_Status kel_vc_MultiAligner_getStatus(const kel_vc_MultiAligner* a, int32_t* out);
kel_com_Status kel_vc_MultiAligner_getQuality(const kel_vc_MultiAligner* a, int32_t* out);
kel_com_Status kel_vc_MultiAligner_getCurrentModel(kel_vc_MultiAligner* a, void* out);
kel_com_Status kel_vc_MultiAligner_getModelAt(kel_vc_MultiAligner* a, void* out, int32_t age);
kel_com_Status kel_vc_MultiAligner_getCurrentTransform(kel_vc_MultiAligner* a, kel_vc_Transform* out);
kel_com_Status kel_vc_MultiAligner_getLastMotion(kel_vc_MultiAligner* a, void* out);
kel_com_Status kel_vc_MultiAligner_getMotionAt(kel_vc_MultiAligner* a, void* out, int32_t age);
kel_com_Status kel_vc_MultiAligner_getLastMotionTransform(kel_vc_MultiAligner* a, kel_vc_Transform* out);
kel_com_Status kel_vc_MultiAligner_getMotionTransformAt(kel_vc_MultiAligner* a, kel_vc_Transform* out, int32_t age);
kel_com_Status kel_vc_MultiAligner_getLevelImages(kel_vc_MultiAligner* a, kel_com_Image** out, int32_t age);
kel_com_Status kel_vc_MultiAligner_setCurrentModel(kel_vc_MultiAligner* a, const void* v);
kel_com_Status kel_vc_MultiAligner_setCurrentTransform(kel_vc_MultiAligner* a, const kel_vc_Transform* t);
kel_com_Status kel_vc_MultiAligner_rebaseModel(kel_vc_MultiAligner* a, const void* v);
kel_com_Status kel_vc_MultiAligner_rebaseTransform(kel_vc_MultiAligner* a, const kel_vc_Transform* t);
kel_com_Status kel_vc_MultiAligner_setNextPrior(kel_vc_MultiAligner* a, const kel_vc_Transform* t);

// Slots.
kel_com_Status kel_vc_AlignerSlot_init(kel_vc_AlignerSlot* slot, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_AlignerSlot_setup(kel_vc_AlignerSlot* slot, int32_t w, int32_t h,
                                        const kel_vc_AlignerSettings* settings);
kel_com_Status kel_vc_AlignerSlot_destroy(kel_vc_AlignerSlot* slot);
kel_com_Status kel_vc_AlignerSlot_releaseLevels(kel_vc_AlignerSlot* slot);
kel_com_Status kel_vc_AlignerSlot_loadImage(kel_vc_AlignerSlot* slot, const kel_com_Image* image);
kel_com_Status kel_vc_AlignerSlot_loadBase(kel_vc_AlignerSlot* slot, const kel_com_Image* image);
kel_com_Status kel_vc_AlignerSlot_detect(kel_vc_AlignerSlot* slot, kel_vc_TemplateSet* sets);
// Batch functions of the detection graph's halving tasks (rows of one level
// in bands, one band an item) and template tasks (one level's templates from
// its feature list, skipped when the level's corner detection failed).
kel_com_Status kel_vc_AlignerSlot_halveBandBatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                                 int32_t end, uint32_t mask, int32_t* pinned);
kel_com_Status kel_vc_TemplateSet_extractBatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                               int32_t end, uint32_t mask, int32_t* pinned);
kel_com_Status kel_vc_AlignerSlot_coarseSearch(kel_vc_AlignerSlot* slot, const kel_com_Image* coarsest,
                                               kel_vc_MotionModel* model, int32_t* start);
kel_com_Status kel_vc_AlignerSlot_track(kel_vc_AlignerSlot* slot, kel_vc_TemplateSet* sets, kel_vc_MotionModel* model,
                                        int32_t level);
// The mean absolute difference search of one offset: sum and count of the
// overlap of C with B shifted by (a, b); false when abandoned against the best.
int32_t kel_vc_coarseSadAt(const kel_com_Image* C, const kel_com_Image* B, int32_t a, int32_t b, uint64_t bestSum,
                           uint64_t bestCount, uint64_t* sum, uint64_t* count);

// Corner detection of one level.
kel_com_Status kel_vc_CornerDetector_submit(kel_vc_CornerDetector* d, kel_com_TaskScheduler* sched, int32_t nDeps,
                                            const kel_com_TaskHandle* deps, kel_com_TaskHandle* last,
                                            kel_com_TaskHandle* firsts);
kel_com_Status kel_vc_CornerDetector_prepare(void* detector, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_CornerDetector_response(void* detector, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_CornerDetector_select(void* detector, kel_com_TaskThreadCtx* tctx);
int32_t kel_vc_CornerDetector_levelBytes(int32_t w, int32_t h, int32_t features);

}  // extern "C"

#endif  // KEL_ENGINE_ALIGNKIT_MULTI_ALIGNER_H
