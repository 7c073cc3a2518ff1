// Alignment drivers over feature matches: match and fit a homography or a
// fundamental matrix, solve n images jointly from all their pairs, and align
// two images globally through the camera-rotation solver.
#ifndef KEL_ENGINE_ALIGNKIT_FEATURE_ALIGN_H
#define KEL_ENGINE_ALIGNKIT_FEATURE_ALIGN_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/alignkit/feature_matcher.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

kel_com_Status kel_vc_FeatureMatcher_matchAndEstimateHomography(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                                const kel_vc_DescriptorList* a,
                                                                const kel_vc_DescriptorList* b,
                                                                const kel_vc_FeatureRect* rect);
kel_com_Status kel_vc_FeatureMatcher_matchAndEstimateFundamental(kel_vc_FeatureMatcher* m, double out[9],
                                                                 const kel_vc_DescriptorList* a,
                                                                 const kel_vc_DescriptorList* b);
kel_com_Status kel_vc_FeatureMatcher_matchPairs(kel_vc_FeatureMatcher* m, kel_vc_Transform* out,
                                                kel_vc_DescriptorList* const* lists,
                                                const kel_vc_FeatureRect* const* rects, int32_t n);
// Writes the line "<features of A> <features of B>\n" to standard output.
kel_com_Status kel_vc_GlobalAligner_run(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, void* ignored,
                                        kel_vc_Transform* out, const kel_com_Image* a, const kel_com_Image* b);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_FEATURE_ALIGN_H
