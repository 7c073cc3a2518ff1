// Harris corner detection on a grid of a grey level: the response image, the
// cells that each give their strongest corner, and the whole detection on the
// caller's thread or with the response computed in bands on a pool.
#ifndef KEL_ENGINE_REGISTRATION_CORNERS_H
#define KEL_ENGINE_REGISTRATION_CORNERS_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/feature_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_ThreadPool kel_com_ThreadPool;

// The grid rows and columns [first, end) that a response computes for a level
// of width x height, step and margin; every 4 x 4 window and its gradients stay
// inside the level. Empty when first >= end on either axis.
typedef struct kel_vc_HarrisArea {
  int32_t rowFirst, rowEnd;
  int32_t colFirst, colEnd;
} kel_vc_HarrisArea;

// The measure of one grid sample at level pixel (px, py): gradient moments
// over the window x 4 block from (px - 1, py - 1) (window 3: 3 x 3), each
// quarter-scaled, then A B - C^2 - (A + B)^2 / 16 clamped to 0 .. 0x7fffffff.
// The block and its gradients must lie inside the level.
int32_t kel_vc_Harris_responseAt(const kel_com_Image* level, int32_t px, int32_t py, int32_t window);
kel_vc_HarrisArea kel_vc_Harris_area(int32_t width, int32_t height, int32_t step, int32_t margin);

// Creates the INT32 response of ((w - 1) / step + 1) x ((h - 1) / step + 1)
// samples, zero outside the computed area.
kel_com_Status kel_vc_Harris_computeResponse(kel_com_Image* response, const kel_com_Image* level, int32_t step,
                                             int32_t margin, int32_t responseFormat);

// Computes grid rows first + rowBegin .. first + rowEnd - 1 of the computed area
// into a response that already has its size (the band job of a pooled
// detection). Rows outside the area are not touched.
kel_com_Status kel_vc_Harris_responseBand(kel_com_Image* response, const kel_com_Image* level, int32_t step,
                                          int32_t margin, int32_t rowBegin, int32_t rowEnd);

// The whole detection into list (cleared first): at most n features, strongest
// first. The refine flag also sets the strength threshold of the cell maxima.
kel_com_Status kel_vc_Harris_detect(kel_vc_FeatureList* list, const kel_com_Image* level, int32_t n, int32_t margin,
                                    int32_t refineFlag, int32_t gain, int32_t responseFormat);

// The same detection with the response computed in up to 16 row bands on the
// pool (a null pool runs kel_vc_Harris_detect).
kel_com_Status kel_vc_Harris_detectPooled(kel_vc_FeatureList* list, const kel_com_Image* level, int32_t n,
                                          int32_t margin, int32_t refineFlag, int32_t gain, int32_t responseFormat,
                                          kel_com_ThreadPool* pool);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_CORNERS_H
