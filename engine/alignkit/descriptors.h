// Feature descriptors of the sparse feature path: the 528-byte record, lists
// that carry a descriptor type and its distance, the extractor with its
// retina-like sampling pattern, and the five distance functions.
#ifndef KEL_ENGINE_ALIGNKIT_DESCRIPTORS_H
#define KEL_ENGINE_ALIGNKIT_DESCRIPTORS_H

#include <stdint.h>

#include "common/base/array.h"
#include "common/base/status.h"
#include "common/base/thread_pool.h"
#include "common/image/image_ops.h"
#include "engine/alignkit/keypoints.h"

#ifdef __cplusplus
extern "C" {
#endif

// The four 4-byte header fields take 16 bytes and the body 512, the 528 that the C++ static_assert
// checks; each describe method fills one such record for one keypoint.
typedef struct kel_vc_FeatureDescriptor {
  float x;      // input-image pixels
  float y;
  float scale;  // pixels
  int32_t orientation;  // degrees, 0..360
  uint8_t body[512];
} kel_vc_FeatureDescriptor;

// These are the type ids a DescriptorList keeps in its int32_t type field, which holds -1, a value
// outside this enum, until setType runs.
typedef enum kel_vc_DescriptorType {
  KEL_VC_DESCRIPTOR_GRADIENT_HISTOGRAM = 0,
  KEL_VC_DESCRIPTOR_FLOAT = 1,
  KEL_VC_DESCRIPTOR_INT16 = 2,
  KEL_VC_DESCRIPTOR_BINARY = 3
} kel_vc_DescriptorType;

// Smaller is closer; only the Hamming distance reads the bound.
typedef int32_t (*kel_vc_DescriptorDistance)(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                             int32_t bound);

// type and distance are filled together by setType; a list fresh from init has a NULL distance, so
// matching with it must wait until setType has succeeded.
typedef struct kel_vc_DescriptorList {
  kel_com_Array records;  // kel_vc_FeatureDescriptor
  int32_t type;           // -1 until setType
  kel_vc_DescriptorDistance distance;  // NULL until setType
  kel_com_MemCtx* ctx;
} kel_vc_DescriptorList;

typedef struct kel_vc_PatternPoint {
  float x, y, ring, levelOffset;
} kel_vc_PatternPoint;

typedef struct kel_vc_OrientationPair {
  int32_t n, k;
  float vx, vy;
} kel_vc_OrientationPair;

#define KEL_VC_PATTERN_POINTS 43
#define KEL_VC_ORIENTATION_PAIRS 45
// 903 is 43·42/2, the number of unordered pairs of distinct points among the 43 pattern points;
// kel_vc_Descriptor_comparisonPairs therefore holds 1806 int32 entries.
#define KEL_VC_COMPARISON_PAIRS 903

// pattern and pairs are fixed arrays of 43 and 45 entries inside the struct, so the extractor
// needs no allocation for them.
typedef struct kel_vc_DescriptorExtractor {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;
  kel_com_ImageOps* ops;  // NULL until setup
  kel_com_ImageOps ownOps;
  int32_t width;  // W
  int32_t height;  // H
  kel_vc_ScalePyramid* pyramid;
  kel_vc_ScalePyramid ownPyramid;
  kel_vc_PatternPoint pattern[KEL_VC_PATTERN_POINTS];
  kel_vc_OrientationPair pairs[KEL_VC_ORIENTATION_PAIRS];
  int32_t pairCount;
} kel_vc_DescriptorExtractor;

// Same signature as the five describe methods, so a DescribeJob can carry whichever of them is
// wanted.
typedef kel_com_Status (*kel_vc_DescribeFn)(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                            const kel_vc_Keypoint* kp);

typedef struct kel_vc_DescribeJob {
  kel_vc_DescriptorExtractor* extractor;
  int32_t first;
  int32_t end;
  kel_vc_DescribeFn describe;
  const kel_com_Array* keypoints;
  kel_vc_DescriptorList* list;
} kel_vc_DescribeJob;

// The comparison pairs, two int32 each (larger index first).
extern const int32_t kel_vc_Descriptor_comparisonPairs[2 * KEL_VC_COMPARISON_PAIRS];

kel_com_Status kel_vc_DescriptorList_init(kel_vc_DescriptorList* list, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_DescriptorList_setType(kel_vc_DescriptorList* list, int32_t type);
kel_com_Status kel_vc_DescriptorList_destroy(kel_vc_DescriptorList* list);

kel_com_Status kel_vc_DescriptorExtractor_init(kel_vc_DescriptorExtractor* ex, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_DescriptorExtractor_destroy(kel_vc_DescriptorExtractor* ex);
kel_com_Status kel_vc_DescriptorExtractor_release(kel_vc_DescriptorExtractor* ex);
kel_com_Status kel_vc_DescriptorExtractor_setPyramid(kel_vc_DescriptorExtractor* ex, kel_vc_ScalePyramid* pyr);
kel_com_Status kel_vc_DescriptorExtractor_setup(kel_vc_DescriptorExtractor* ex, int32_t width, int32_t height);
kel_com_Status kel_vc_DescriptorExtractor_reserved(void);
kel_com_Status kel_vc_DescriptorExtractor_initPattern(kel_vc_DescriptorExtractor* ex);
kel_com_Status kel_vc_DescriptorExtractor_prepareGradients(kel_vc_DescriptorExtractor* ex);
kel_com_Status kel_vc_DescriptorExtractor_describeGradientHistogram(kel_vc_DescriptorExtractor* ex,
                                                                    kel_vc_FeatureDescriptor* out,
                                                                    const kel_vc_Keypoint* kp);
kel_com_Status kel_vc_DescriptorExtractor_describeFloat(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                                        const kel_vc_Keypoint* kp);
kel_com_Status kel_vc_DescriptorExtractor_describeInt16(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                                        const kel_vc_Keypoint* kp);
kel_com_Status kel_vc_DescriptorExtractor_describeBinary(kel_vc_DescriptorExtractor* ex, kel_vc_FeatureDescriptor* out,
                                                         const kel_vc_Keypoint* kp);
kel_com_Status kel_vc_DescriptorExtractor_describeBinaryPaired(kel_vc_DescriptorExtractor* ex,
                                                               kel_vc_FeatureDescriptor* out,
                                                               const kel_vc_Keypoint* kp);
void kel_vc_DescriptorExtractor_describeAll(kel_vc_DescriptorExtractor* ex, kel_vc_DescriptorList* list,
                                            const kel_com_Array* keypoints);
// Its void* parameter and status result match the job signature that kel_com_ThreadPool_submit
// takes in the downscaler, so it can run as a pool job.
kel_com_Status kel_vc_DescriptorExtractor_describeBand(void* job);

// All five distances share the kel_vc_DescriptorDistance signature, so any of them can be stored
// in a list's distance field.
int32_t kel_vc_Descriptor_distanceL1Float(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                          int32_t bound);
int32_t kel_vc_Descriptor_distanceL1Int16(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                          int32_t bound);
int32_t kel_vc_Descriptor_distanceHamming(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                          int32_t bound);
int32_t kel_vc_Descriptor_distanceL1Float128(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                             int32_t bound);
int32_t kel_vc_Descriptor_distanceCosine(const kel_vc_FeatureDescriptor* a, const kel_vc_FeatureDescriptor* b,
                                         int32_t bound);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Checked only when compiled as C++; a C build gets no size check.
static_assert(sizeof(kel_vc_FeatureDescriptor) == 528, "the distances read fixed byte ranges");
#endif

#endif  // KEL_ENGINE_ALIGNKIT_DESCRIPTORS_H
