// Patch templates around the newest image's features, one set of them per
// pyramid level, and the patch tracker of an aligner slot: an exhaustive
// search over integer offsets in square rings with a brightness-compensated
// absolute-difference cost, then one optional Lucas-Kanade step.
#ifndef KEL_ENGINE_ALIGNKIT_PATCH_TRACKER_H
#define KEL_ENGINE_ALIGNKIT_PATCH_TRACKER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/alignkit/aligner_settings.h"
#include "engine/registration/feature_list.h"

#ifdef __cplusplus
extern "C" {
#endif

// Feature items as the aligner uses them: x, y the position in the newest
// image (Q15 after extraction), reserved0 the tracked position (Q15; both
// KEL_VC_TRACK_LOST when lost), reserved1[0] the template's pixel sum,
// reserved1[1] the pair weight.
#define KEL_VC_TRACK_LOST (-0x20000000)

typedef struct kel_vc_PatchTemplate {
  kel_com_MemCtx* allocator;
  const kel_vc_AlignerSettings* settings;
  uint8_t* pixels;
  int64_t inv00, inv01, inv11;  // inverse structure tensor, Q24
  int16_t* gradX;
  int16_t* gradY;
  int32_t sumGradX, sumGradY;
  int32_t refinable;
} kel_vc_PatchTemplate;

typedef struct kel_vc_TemplateSet {
  kel_com_MemCtx* allocator;
  int32_t count;
  const kel_vc_AlignerSettings* settings;
  kel_vc_PatchTemplate* templates;
} kel_vc_TemplateSet;

// Search state of one track call.
typedef struct kel_vc_PatchSearch {
  int32_t templateSum;
  int32_t dx, dy;
  int32_t bestX, bestY;
  int32_t bestCost;
  int32_t bestOffset;  // Q7
  int32_t searchRadius;
  int32_t searchSide;  // 2s + 1
  int32_t windowSize;  // 2D + 1
  int32_t D;
} kel_vc_PatchSearch;

typedef int32_t (*kel_vc_PatchCostFn)(const uint8_t* window, const uint8_t* templ, const int16_t* offsets,
                                      const kel_vc_PatchSearch* state);
typedef void (*kel_vc_PatchOffsetsFn)(int16_t* offsets, int32_t templateSum, const uint16_t* integral, int32_t W,
                                      int32_t side);
typedef kel_com_Status (*kel_vc_PatchRefineFn)(const uint8_t* window, const kel_vc_PatchTemplate* templ,
                                               const kel_vc_PatchSearch* state, int32_t* ddx, int32_t* ddy);

typedef struct kel_vc_PatchTracker {
  kel_com_MemCtx* allocator;
  const kel_com_Image* image;
  int32_t imageWidth, imageHeight;
  uint8_t* window;
  uint16_t* integral;
  int16_t* offsets;
  int32_t offsetStride;  // Q entries per row
  int32_t bufferSearch, bufferPatch;  // radii the buffers were sized for
  const kel_vc_AlignerSettings* settings;
  kel_vc_PatchCostFn cost;
  kel_vc_PatchOffsetsFn offsetTable;
  kel_vc_PatchRefineFn refine;
} kel_vc_PatchTracker;

kel_com_Status kel_vc_PatchTemplate_init(kel_vc_PatchTemplate* t, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_PatchTemplate_setup(kel_vc_PatchTemplate* t, const kel_vc_AlignerSettings* settings);
kel_com_Status kel_vc_PatchTemplate_destroy(kel_vc_PatchTemplate* t);
// Takes the patch around the item's Q15 position; writes the item's template sum.
kel_com_Status kel_vc_PatchTemplate_extract(kel_vc_PatchTemplate* t, const kel_com_Image* image,
                                            kel_vc_Feature* item);
int32_t kel_vc_PatchTemplate_bytes(int32_t patchRadius);

kel_com_Status kel_vc_TemplateSet_init(kel_vc_TemplateSet* set, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_TemplateSet_setup(kel_vc_TemplateSet* set, const kel_vc_AlignerSettings* settings);
kel_com_Status kel_vc_TemplateSet_destroy(kel_vc_TemplateSet* set);
kel_com_Status kel_vc_TemplateSet_extractAll(kel_vc_TemplateSet* set, const kel_com_Image* image,
                                             kel_vc_FeatureList* list);
int32_t kel_vc_TemplateSet_levelBytes(int32_t patchRadius, int32_t features);

kel_com_Status kel_vc_PatchTracker_init(kel_vc_PatchTracker* tr, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_PatchTracker_setup(kel_vc_PatchTracker* tr, const kel_vc_AlignerSettings* settings);
kel_com_Status kel_vc_PatchTracker_destroy(kel_vc_PatchTracker* tr);
kel_com_Status kel_vc_PatchTracker_bindImage(kel_vc_PatchTracker* tr, const kel_com_Image* image);
// Searches around the item's tracked position and writes the result there
// (KEL_VC_TRACK_LOST in both when the point is lost).
kel_com_Status kel_vc_PatchTracker_track(kel_vc_PatchTracker* tr, const kel_vc_PatchTemplate* t,
                                         kel_vc_Feature* item);
int32_t kel_vc_PatchTracker_bytes(int32_t searchRadius, int32_t patchRadius);

int32_t kel_vc_PatchTracker_cost5(const uint8_t* window, const uint8_t* templ, const int16_t* offsets,
                                  const kel_vc_PatchSearch* state);
int32_t kel_vc_PatchTracker_cost7(const uint8_t* window, const uint8_t* templ, const int16_t* offsets,
                                  const kel_vc_PatchSearch* state);
void kel_vc_PatchTracker_offsets5(int16_t* offsets, int32_t templateSum, const uint16_t* integral, int32_t W,
                                  int32_t side);
void kel_vc_PatchTracker_offsets7(int16_t* offsets, int32_t templateSum, const uint16_t* integral, int32_t W,
                                  int32_t side);
kel_com_Status kel_vc_PatchTracker_refine5(const uint8_t* window, const kel_vc_PatchTemplate* templ,
                                           const kel_vc_PatchSearch* state, int32_t* ddx, int32_t* ddy);
kel_com_Status kel_vc_PatchTracker_refine7(const uint8_t* window, const kel_vc_PatchTemplate* templ,
                                           const kel_vc_PatchSearch* state, int32_t* ddx, int32_t* ddy);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_PATCH_TRACKER_H
