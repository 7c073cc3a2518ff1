// The feature matcher: a keypoint detector and a descriptor extractor that turn
// an image into a descriptor list, and mutual-nearest-neighbour matching of two
// lists with a ratio test, in query bands on the worker pool.
#ifndef KEL_ENGINE_ALIGNKIT_FEATURE_MATCHER_H
#define KEL_ENGINE_ALIGNKIT_FEATURE_MATCHER_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/random.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/alignkit/descriptors.h"
#include "engine/alignkit/keypoints.h"

#ifdef __cplusplus
extern "C" {
#endif

// A symmetric eigen solver supplied by the caller: the n eigenvalues in
// descending order and the matching unit eigenvectors as rows.
typedef void (*kel_vc_EigenHook)(double* eigenvalues, double* eigenvectors, const double* matrix, int32_t n);

typedef struct kel_vc_FeatureMatcher {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;  // NULL runs every job inline
  kel_vc_KeypointDetector detector;
  kel_vc_DescriptorExtractor extractor;
  kel_vc_DescriptorDistance distanceOverride;  // NULL: the query list's own
  kel_vc_EigenHook eigenHook;                  // no default
  int32_t thresholdOverride;                   // 0: none
  kel_com_Random random;
} kel_vc_FeatureMatcher;

typedef struct kel_vc_FeatureMatch {
  int32_t query;
  int32_t train;
} kel_vc_FeatureMatch;

typedef struct kel_vc_FeatureRect {
  int32_t x0, y0, x1, y1;
} kel_vc_FeatureRect;

typedef struct kel_vc_MatchBandJob {
  kel_vc_FeatureMatcher* matcher;
  kel_com_Array* result;
  const kel_vc_DescriptorList* query;
  const kel_vc_DescriptorList* train;
  kel_vc_DescriptorDistance distance;
  const double* F;
  int32_t threshold;
  int32_t first;
  int32_t end;
} kel_vc_MatchBandJob;

kel_com_Status kel_vc_FeatureMatcher_init(kel_vc_FeatureMatcher* m, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_FeatureMatcher_destroy(kel_vc_FeatureMatcher* m);
kel_com_Status kel_vc_FeatureMatcher_setThreadPool(kel_vc_FeatureMatcher* m, kel_com_ThreadPool* pool);
kel_com_Status kel_vc_FeatureMatcher_prepare(kel_vc_FeatureMatcher* m);
kel_com_Status kel_vc_FeatureMatcher_extract(kel_vc_FeatureMatcher* m, kel_vc_DescriptorList* list,
                                             const kel_com_Image* image);
kel_com_Status kel_vc_FeatureMatcher_matchBand(void* job);
kel_com_Status kel_vc_FeatureMatcher_match(kel_vc_FeatureMatcher* m, kel_com_Array* out,
                                           const kel_vc_DescriptorList* query, const kel_vc_DescriptorList* train,
                                           kel_vc_DescriptorDistance distance, int32_t threshold);
kel_com_Status kel_vc_FeatureMatcher_matchEpipolar(kel_vc_FeatureMatcher* m, kel_com_Array* out,
                                                   const kel_vc_DescriptorList* query,
                                                   const kel_vc_DescriptorList* train,
                                                   kel_vc_DescriptorDistance distance, int32_t threshold,
                                                   const double* F);
kel_com_Status kel_vc_FeatureMatcher_matchSerial(kel_vc_FeatureMatcher* ignored, kel_com_Array* out,
                                                 const kel_vc_DescriptorList* query,
                                                 const kel_vc_DescriptorList* train,
                                                 kel_vc_DescriptorDistance distance, int32_t threshold);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_FEATURE_MATCHER_H
