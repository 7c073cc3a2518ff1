// kel_vc_Registration: the frame-to-frame registration engine. It keeps grey
// pyramids of a reference and a current frame, detects corners and stores
// patch descriptors on every reference level, and registers the current frame
// coarse to fine (an exhaustive shift search on the coarsest level, then per
// level a descriptor search around the running estimate and a least-squares
// fit). Owners write its settings straight into the record between init and
// configure. Also the snapshot of the reference and the fit modes.
#ifndef KEL_ENGINE_REGISTRATION_REGISTRATION_H
#define KEL_ENGINE_REGISTRATION_REGISTRATION_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"
#include "engine/registration/descriptor_store.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_ThreadPool kel_com_ThreadPool;

// Status bits of the last configure, setReference or estimate; the owner
// treats any of them as a failed registration.
typedef enum kel_vc_RegistrationStatus {
  KEL_VC_REG_WEAK = 0x1,           // too few features or matches, low score or inlier fraction
  KEL_VC_REG_LOW_SCORE = 0x2,      // a fitted level's mean score below scoreFloor
  KEL_VC_REG_FIT_FAILED = 0x4,     // a solve reported a model status, or no sampled trial counted
  KEL_VC_REG_COARSE_FAILED = 0x8,  // the coarse search's best difference reached coarseThreshold
  KEL_VC_REG_UNCONFIGURED = 0x40000000,  // set by init and by a refused configure
  // The frame given to setReference or estimate could not be extracted (its
  // size does not fit the configured pyramid): the estimate did not run.
  KEL_VC_REG_FRAME_REFUSED = 0x10
} kel_vc_RegistrationStatus;

typedef enum kel_vc_FitMode {
  KEL_VC_FIT_PLAIN = 0,
  KEL_VC_FIT_WEIGHTED = 1,
  KEL_VC_FIT_SAMPLED = 2,
  KEL_VC_FIT_TWO_PASS = 3,
  KEL_VC_FIT_HISTORY_WEIGHTED = 4,
  KEL_VC_FIT_MULTI_LEVEL = 5
} kel_vc_FitMode;

// Statistics of the last estimate at one level, Q15 ratios and the mean score
// times 128.
typedef struct kel_vc_RegistrationLevelStats {
  int32_t foundRatio;
  int32_t inlierRatio;
  int32_t meanScore;
} kel_vc_RegistrationLevelStats;

typedef struct kel_vc_Registration {
  int32_t width, height;        // frame size given to configure
  int32_t levelScale;           // k; 0 or less: chosen by the next configure, then kept
  int32_t levelCount;           // L, chosen by every configure
  int32_t minLevel0Area;        // 76800
  int32_t minLevelArea;         // 600
  int32_t featuresPerLevel;     // 256
  int32_t solverType;           // kel_vc_SolverType of the level solvers, 0
  int32_t resetPrior;           // nonzero: every estimate starts from the identity
  int32_t fitMode;              // kel_vc_FitMode, 0
  int32_t coarseMode;           // 1: coarse search; 0: coarsest unused; < 0: matched like the others
  int32_t descriptorKind;       // 4
  int32_t coarseAgainstLast;    // 1
  kel_com_Rect crop;            // empty: the whole frame
  int32_t coarseRadius;         // Q15 fraction of the coarsest level's smaller side, 0x2000
  int32_t searchRadii[2];       // 3, 3
  kel_com_Image* refLevels;     // L images, level 0 finest
  kel_com_Image* curLevels;
  kel_com_Image coarsestKept;
  kel_vc_Solver* levelSolvers;  // L two-node solvers
  double fov;                   // 61.0 degrees
  int32_t coarseThreshold;      // 0x40000000
  int32_t scoreFloor;           // 0
  int32_t state;                // 0 not configured, 1 configured, 2 reference set
  int32_t reportStatus;         // 1
  uint32_t status;              // kel_vc_RegistrationStatus bits
  kel_vc_RegistrationLevelStats* levelStats;  // L entries
  kel_vc_DescriptorStore* levelStores;        // L stores
  uint32_t sampleSeed;
  kel_vc_Transform result;  // reference level-0 pixels to current level-0 pixels
  int32_t fullResEnable;
  int32_t fullResSolverType;  // 4
  int32_t fullResDone;
  kel_vc_DescriptorStore fullResStore;
  kel_vc_Solver fullResSolver;
  kel_vc_Transform fullResResult;
  int32_t fullResSearchRadii[2];  // 3, 1
  int32_t standardizeLevel0;      // 1
  int32_t contrastTableMode;      // 0
  int32_t contrastMean, contrastDeviation;
  int32_t contrastTable[256];
  int32_t rebuildOnReuse;  // 0
  kel_com_ThreadPool* pool;
  double inlierRatio;        // 1.0
  int32_t bandPassCoarsest;  // 0
  int32_t inlierThreshold;   // 3
  void* pointMapUser;
  kel_vc_PointMapFn undistortFn;
  kel_vc_PointMapFn distortFn;
  kel_com_MemCtx* ctx;
} kel_vc_Registration;

kel_com_Status kel_vc_Registration_init(kel_vc_Registration* reg, kel_com_MemCtx* ctx);
kel_com_Status kel_vc_Registration_destroy(kel_vc_Registration* reg);
kel_com_Status kel_vc_Registration_release(kel_vc_Registration* reg);
// Sizes that cannot make a level (a plan with no level, or an area under 4
// pixels) are refused with 0x80000001 and leave the engine unconfigured.
kel_com_Status kel_vc_Registration_configure(kel_vc_Registration* reg, int32_t width, int32_t height);
kel_com_Status kel_vc_Registration_setReference(kel_vc_Registration* reg, const kel_com_Image* frame);
kel_com_Status kel_vc_Registration_estimate(kel_vc_Registration* reg, const kel_com_Image* frame);
kel_com_Status kel_vc_Registration_getTransform(const kel_vc_Registration* reg, kel_vc_Transform* out);
kel_com_Status kel_vc_Registration_getStatus(const kel_vc_Registration* reg, int32_t* out);
kel_com_Status kel_vc_Registration_getHomographyQ15(const kel_vc_Registration* reg, kel_vc_HomographyQ15* out);
kel_com_Status kel_vc_Registration_setResult(kel_vc_Registration* reg, const kel_com_Image* image,
                                             const kel_vc_Transform* transform);
kel_com_Status kel_vc_Registration_measureResidual(const kel_vc_Registration* reg, int32_t* out,
                                                   const kel_vc_Transform* transform, int32_t level, int32_t step,
                                                   int32_t shift);

// Level plans: the largest k that keeps at least minArea pixels at level 0,
// and the number of levels down to minArea (0x80000001 when none qualifies,
// or for a minimum area below 1).
kel_com_Status kel_vc_Registration_planScale(int32_t* k, int32_t minArea, int32_t width, int32_t height);
kel_com_Status kel_vc_Registration_planLevels(int32_t* levels, int32_t minArea, int32_t width, int32_t height);

kel_com_Status kel_vc_Registration_buildPyramid(kel_vc_Registration* reg, kel_com_Image* levels, int32_t count);
// The exhaustive shift search of the coarsest level: b against a around T's
// prediction, correcting T.
kel_com_Status kel_vc_Registration_searchCoarsest(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                                  const kel_com_Image* a, const kel_com_Image* b);

// Snapshot of the reference (its stores and optionally its coarsest level).
// read refuses a buffer whose level count, counts or image size do not fit
// this engine or the given byte size (0x80000040, reference unchanged).
kel_com_Status kel_vc_Registration_getSnapshotSize(const kel_vc_Registration* reg, int32_t* out, int32_t withImage);
kel_com_Status kel_vc_Registration_writeSnapshot(kel_vc_Registration* reg, void* out, int32_t withImage);
kel_com_Status kel_vc_Registration_readSnapshot(kel_vc_Registration* reg, const void* in, int32_t size);

// Fit modes: each turns the matches of a level store into a new T.
kel_com_Status kel_vc_Registration_fitPlain(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                            kel_vc_DescriptorStore* store, kel_vc_Solver* solver);
kel_com_Status kel_vc_Registration_fitWeighted(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                               kel_vc_DescriptorStore* store, kel_vc_Solver* solver);
kel_com_Status kel_vc_Registration_fitSampled(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                              kel_vc_DescriptorStore* store, kel_vc_Solver* solver);
kel_com_Status kel_vc_Registration_fitTwoPass(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                              kel_vc_DescriptorStore* store, int32_t width, int32_t height,
                                              kel_vc_Solver* solver);
kel_com_Status kel_vc_Registration_fitHistoryWeighted(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                                      kel_vc_DescriptorStore* store, kel_vc_Solver* solver);
kel_com_Status kel_vc_Registration_fitMultiLevel(kel_vc_Registration* reg, kel_vc_Transform* transform,
                                                 kel_vc_DescriptorStore* store, kel_vc_Solver* solver);
kel_com_Status kel_vc_Registration_refitLevel0(kel_vc_Registration* reg, kel_vc_Transform* out, int32_t solverType);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_REGISTRATION_H
