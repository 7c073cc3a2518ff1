// Corner features and the fixed-capacity list that holds them: appending,
// the strongest response of a grid cell, the stable strength sort and the
// split of a cell into quadrants.
#ifndef KEL_ENGINE_REGISTRATION_FEATURE_LIST_H
#define KEL_ENGINE_REGISTRATION_FEATURE_LIST_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_vc_Feature {
  kel_com_Rect cell;  // the cell the feature was found in
  int32_t x;          // level pixels, a grid point
  int32_t y;
  int32_t reserved0[2];
  int32_t strength;  // 0 to 255
  int32_t reserved1[2];
} kel_vc_Feature;

// The array never grows: its capacity bounds what a detection can find.
typedef struct kel_vc_FeatureList {
  kel_vc_Feature* items;
  int32_t count;
  int32_t capacity;
  kel_com_MemCtx* ctx;
} kel_vc_FeatureList;

kel_com_Status kel_vc_FeatureList_init(kel_vc_FeatureList* list, int32_t capacity, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_FeatureList_destroy(kel_vc_FeatureList* list);
kel_com_Status kel_vc_FeatureList_clear(kel_vc_FeatureList* list);

// The results of append and addCellMaximum are the new count (no failure bit)
// or a failure status.
kel_com_Status kel_vc_FeatureList_append(kel_vc_FeatureList* list, const kel_vc_Feature* feature);

// Appends the strongest sample of the response (INT32, one sample per step
// pixels) inside the cell; equal maxima resolve to the last in row-major scan.
// The cell is clipped to the response's grid. With thresholdFlag, corners whose
// fourth root times gain is at most 0x2FFFF are refused.
kel_com_Status kel_vc_FeatureList_addCellMaximum(kel_vc_FeatureList* list, const kel_com_Rect* cell,
                                                 const kel_com_Image* response, int32_t step,
                                                 int32_t thresholdFlag, int32_t gain);

// Stable counting sort, strongest first, then the count is cut to n.
kel_com_Status kel_vc_FeatureList_sortByStrength(kel_vc_FeatureList* list, int32_t n);

// Replaces feature k by the maxima of the four quadrants of its cell (weak or
// empty quadrants give nothing). A full list is refused with 0x80000002 and left
// as it is: removing the feature without room for its quadrants would lose it.
kel_com_Status kel_vc_FeatureList_splitCell(kel_vc_FeatureList* list, int32_t k, const kel_com_Image* response,
                                            int32_t step, int32_t gain);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(kel_vc_Feature) == 44, "a feature is eleven 32-bit words");
#endif

#endif  // KEL_ENGINE_REGISTRATION_FEATURE_LIST_H
