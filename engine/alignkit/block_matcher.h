// kel_vc_BlockMatcher: coarse-to-fine motion estimation between consecutive
// grey frames. Corner features of the previous frame are predicted into the
// current one, refined by a mean-compensated patch search and fitted twice by
// one of the block fitters (the second time with residual weights); levels
// without features search a whole-image shift. Also the matcher's quality
// measures, read after an estimate.
#ifndef KEL_ENGINE_ALIGNKIT_BLOCK_MATCHER_H
#define KEL_ENGINE_ALIGNKIT_BLOCK_MATCHER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/alignkit/block_fitters.h"
#include "engine/registration/affine_q15.h"
#include "engine/registration/feature_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_VC_BLOCK_MAX_LEVELS 16

// Operations on a model value: a kel_vc_AffineQ15 for the Q15 ids, a
// kel_vc_RowQuadModel for id 7. Coordinates are int32 pixels, scales Q15.
typedef struct kel_vc_BlockModelOps {
  void* (*alloc)(kel_com_MemCtx* ctx);
  kel_com_Status (*free)(kel_com_MemCtx* ctx, void* value);
  kel_com_Status (*copy)(void* dst, const void* src);
  kel_com_Status (*setIdentity)(void* value);
  void* unused0;
  kel_com_Status (*translate)(void* value, int32_t dx, int32_t dy);
  void* unused1;
  kel_com_Status (*mapPoint)(const void* value, int32_t* xOut, int32_t* yOut, int32_t x, int32_t y);
  kel_com_Status (*moveOrigin)(void* value, int32_t x0, int32_t y0);
  kel_com_Status (*rescale)(void* value, int32_t sx, int32_t sy);
  kel_com_MemCtx* ctx;
} kel_vc_BlockModelOps;

// Image sets.
enum { KEL_VC_BLOCK_CURRENT = 0, KEL_VC_BLOCK_PREVIOUS = 1, KEL_VC_BLOCK_KEY = 2 };

typedef struct kel_vc_BlockMatcher {
  int32_t cornerWindow;     // 4
  int32_t patchSize;        // 15; 4, 5, 7 or 15
  int32_t modelId;          // 6
  int32_t minMatches;       // 4
  int32_t normalizeContrast;  // 1
  int32_t cornerSplitting;  // 1
  int32_t cornerThreshold;  // 0x8000
  int32_t minReduction;     // 2
  int32_t workWidth, workHeight;
  int32_t x0, y0, x1, y1;  // the frame region level 0 covers, ends exclusive
  int32_t levelCount;
  int32_t features[KEL_VC_BLOCK_MAX_LEVELS];
  int32_t radius[KEL_VC_BLOCK_MAX_LEVELS];
  int32_t spreadThreshold;  // 0
  kel_vc_AffineQ15 result;  // the last motion in frame pixels, Q15 ids
  void* modelA;             // the last motion in frame pixels
  void* modelB;             // the working estimate in level pixels
  kel_com_Image* previous;
  kel_vc_FeatureList* previousFeatures;
  kel_com_Image* key;
  kel_vc_FeatureList* keyFeatures;
  kel_com_Image* current;
  int32_t spread;  // 0xffff until the previous set's first detection
  kel_vc_ModelFitter fitter;
  kel_vc_FitterStates fitterStates;
  kel_vc_BlockModelOps ops;
  kel_com_MemCtx* ctx;
} kel_vc_BlockMatcher;

typedef struct kel_vc_BlockResidualStats {
  int32_t mean;      // mean residual x 256
  int32_t block;     // largest 6 x 6-block mean residual x 256
  int32_t reserved;  // 0
} kel_vc_BlockResidualStats;

kel_com_Status kel_vc_BlockMatcher_init(kel_vc_BlockMatcher* m, kel_com_MemCtx* ctx);
// Returns the reduction factor; a maxSide or frame side below 1 changes
// nothing and returns 0.
int32_t kel_vc_BlockMatcher_setFrameSize(kel_vc_BlockMatcher* m, int32_t maxSide, int32_t width, int32_t height);
int32_t kel_vc_BlockMatcher_planLevels(kel_vc_BlockMatcher* m, int32_t minSize, int32_t topFeatures,
                                       int32_t minFeatures, int32_t radius, int32_t coarsePercent);
kel_com_Status kel_vc_BlockMatcher_setup(kel_vc_BlockMatcher* m);
kel_com_Status kel_vc_BlockMatcher_teardown(kel_vc_BlockMatcher* m);
kel_com_Status kel_vc_BlockMatcher_buildPyramid(kel_vc_BlockMatcher* m, int32_t set);
kel_com_Status kel_vc_BlockMatcher_detectFeatures(kel_vc_BlockMatcher* m, int32_t set);
// initialMotion predicts previous -> current, keyMotion maps key-frame to
// previous-frame pixels; both model values in frame pixels, may be NULL.
kel_com_Status kel_vc_BlockMatcher_estimate(kel_vc_BlockMatcher* m, const void* initialMotion, const void* keyMotion);
kel_com_Status kel_vc_BlockMatcher_estimateLevel(kel_vc_BlockMatcher* m, int32_t level, const void* initialMotion,
                                                 const void* keyMotion);
kel_com_Status kel_vc_BlockMatcher_finalize(kel_vc_BlockMatcher* m);
kel_com_Status kel_vc_BlockMatcher_advance(kel_vc_BlockMatcher* m);
int32_t kel_vc_BlockMatcher_patchMean(const kel_com_Image* image, int32_t x, int32_t y, int32_t size);
int32_t kel_vc_BlockMatcher_patchSad(const kel_com_Image* image1, int32_t x1, int32_t y1, int32_t mean1,
                                     const kel_com_Image* image2, int32_t x2, int32_t y2, int32_t limit, int32_t size);
void kel_vc_BlockMatcher_searchPatch(int32_t* xOut, int32_t* yOut, int32_t* score, const kel_com_Image* image1,
                                     const kel_com_Image* image2, int32_t x, int32_t y, int32_t mean, int32_t radius,
                                     int32_t size);

// Quality measures of the last estimate (before advance).
int32_t kel_vc_BlockMatcher_getSpread(const kel_vc_BlockMatcher* m);
int32_t kel_vc_BlockMatcher_getTotalWeight(const kel_vc_BlockMatcher* m);
int32_t kel_vc_BlockMatcher_maxLocalResidual(const kel_vc_BlockMatcher* m, const kel_com_Rect* rect);
int32_t kel_vc_BlockMatcher_directionalContrast(const kel_vc_BlockMatcher* m);
// Below 2 x 2 pixels there is no residual image: 0x80000002.
kel_com_Status kel_vc_BlockMatcher_residualStats(const kel_vc_BlockMatcher* m, kel_vc_BlockResidualStats* out);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_BLOCK_MATCHER_H
