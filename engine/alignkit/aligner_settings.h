// The settings block of the multi-image aligner: one contiguous record that
// the aligner's slots, templates and trackers keep a pointer to.
#ifndef KEL_ENGINE_ALIGNKIT_ALIGNER_SETTINGS_H
#define KEL_ENGINE_ALIGNKIT_ALIGNER_SETTINGS_H

#include <stdint.h>

#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called with the level-image array of an image after its level 0 is made.
typedef kel_com_Status (*kel_vc_PyramidHookFn)(void* user, kel_com_Image* levels);

typedef struct kel_vc_AlignerSettings {
  int32_t modelType;
  int32_t downscale;
  int32_t regionX0, regionY0, regionX1, regionY1;
  int32_t levelCount;
  int32_t searchRadius;
  int32_t patchRadius;
  int32_t cornerWindow;
  int32_t keepReference;
  int32_t spreadTolerance;    // Q15
  uint64_t inlierDistanceSq;  // squared Q15 distance
  int32_t minLevelArea;
  int32_t featuresPerLevel;
  int32_t keyPeriod;
  int32_t coarseSearch;
  int32_t cellSplitting;
  int32_t subpixel;
  int32_t plainSad;
  int32_t boxHalving;
  int32_t fovKind;
  double fov;  // radians
  double focal;
  void* pyramidHookUser;
  kel_vc_PyramidHookFn pyramidHook;
} kel_vc_AlignerSettings;

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_ALIGNER_SETTINGS_H
