// kel_vc_ModelAdapter: one pyramid level's motion estimator behind twelve
// operations with one calling convention for every model id. The affine ids
// (2, 6, 14, 24) accumulate fixed-point pair moments and solve all images
// jointly; ids 3, 18 (camera rotation) and 8 (homography with priors) drive
// the registration solvers. Also the per-image placements of a level and the
// byte estimates of every id.
#ifndef KEL_ENGINE_ALIGNKIT_MODEL_ADAPTER_H
#define KEL_ENGINE_ALIGNKIT_MODEL_ADAPTER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/alignkit/motion_model.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/solver_projective_prior.h"
#include "engine/registration/solver_rotation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef kel_com_Status (*kel_vc_AdapterInitFn)(void* state, kel_com_MemCtx* allocator);
typedef kel_com_Status (*kel_vc_AdapterDestroyFn)(void* state);
typedef kel_com_Status (*kel_vc_AdapterSetFocalFn)(void* state, double focal);
typedef kel_com_Status (*kel_vc_AdapterSetupFn)(void* state, int32_t w, int32_t h, int32_t n);
typedef kel_com_Status (*kel_vc_AdapterClearPairsFn)(void* state, int32_t k);
typedef kel_com_Status (*kel_vc_AdapterAddPairFn)(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                                  int32_t xj, int32_t yj, int32_t w);
typedef kel_com_Status (*kel_vc_AdapterAddPairHomogeneousFn)(void* state, int32_t i, int32_t xi, int32_t yi,
                                                             int32_t wi, int32_t j, int32_t xj, int32_t yj,
                                                             int32_t wj, int32_t w);
typedef kel_com_Status (*kel_vc_AdapterSetPriorFn)(void* state, const kel_vc_MotionModel* model, int32_t k);
typedef kel_com_Status (*kel_vc_AdapterSolveFn)(void* state);
typedef kel_com_Status (*kel_vc_AdapterGetStatusFn)(void* state, int32_t* out);
typedef kel_com_Status (*kel_vc_AdapterGetNodeFn)(void* state, kel_vc_MotionModel* out, int32_t k);
typedef kel_com_Status (*kel_vc_AdapterRemoveNodeFn)(void* state, int32_t k);

typedef struct kel_vc_ModelAdapter {
  kel_com_MemCtx* allocator;
  void* state;
  kel_vc_AdapterInitFn init;
  kel_vc_AdapterDestroyFn destroy;
  kel_vc_AdapterSetFocalFn setFocal;  // ids 3 and 18 only
  kel_vc_AdapterSetupFn setup;
  kel_vc_AdapterClearPairsFn clearPairs;
  kel_vc_AdapterAddPairFn addPair;
  kel_vc_AdapterAddPairHomogeneousFn addPairHomogeneous;
  kel_vc_AdapterSetPriorFn setPrior;
  kel_vc_AdapterSolveFn solve;
  kel_vc_AdapterGetStatusFn getStatus;
  kel_vc_AdapterGetNodeFn getNode;
  kel_vc_AdapterRemoveNodeFn removeNode;
  int32_t levelWidth, levelHeight;
  void* pointHookUser;
  kel_vc_PointHookPreFn pointHook;
  int32_t* tx;  // Q15 level pixels, one per image
  int32_t* ty;
  double* scale;
  int32_t placementCount;  // entries of tx, ty and scale
} kel_vc_ModelAdapter;

// State of the affine ids: pair moments in a (n-1) x (n-1) grid, the pair
// (0, j) at [j-1][j-1], (i, j) at [i-1][j-1]; five int64 sums per record for
// id 2, fifteen for the others.
typedef struct kel_vc_AffineAdapter {
  kel_com_MemCtx* allocator;
  int32_t n;
  int64_t* pairs;
  double* nodes;  // free parameters of images 1 .. n-1, in pixels / plain numbers
  int32_t status;
  int32_t w, h;
  int32_t cx, cy;  // the level centre in Q15 pixels
  int32_t id;
} kel_vc_AffineAdapter;

// State of ids 3 and 18.
typedef struct kel_vc_RotationAdapter {
  int32_t w, h;
  double focal;
  kel_vc_SolverRotation solver;
} kel_vc_RotationAdapter;

// State of id 8.
typedef struct kel_vc_ProjectiveAdapter {
  int32_t w, h;
  int32_t cx, cy;
  double halfW, halfH;
  kel_vc_SolverProjectivePrior solver;
} kel_vc_ProjectiveAdapter;

// Zeroes the adapter, allocates the state of the type and fills the
// operations, then init(state, allocator). 0x80000001 for a NULL argument or a
// type outside 2, 3, 6, 8, 14, 18, 24.
kel_com_Status kel_vc_ModelAdapter_build(kel_vc_ModelAdapter* adapter, kel_com_MemCtx* allocator, int32_t type);
// Stores the level size, makes the placements (tx = ty = 0, scale 1) when
// there are none, then setup(state, lw, lh, n).
kel_com_Status kel_vc_ModelAdapter_setup(kel_vc_ModelAdapter* adapter, int32_t lw, int32_t lh, int32_t n);
// tx[i] = h02, ty[i] = h12, scale[i] = (h00 + h11) / 2^16.
kel_com_Status kel_vc_ModelAdapter_setPlacement(kel_vc_ModelAdapter* adapter, const kel_vc_HomographyQ15* h,
                                                int32_t i);
kel_com_Status kel_vc_ModelAdapter_destroy(kel_vc_ModelAdapter* adapter);
// Byte estimates of a type's state and solve for n images; -1 for other types.
int32_t kel_vc_ModelAdapter_stateBytes(int32_t type, int32_t n);
int32_t kel_vc_ModelAdapter_workBytes(int32_t type, int32_t n);

// The operations of each family, for tests and builders.
kel_com_Status kel_vc_AffineAdapter_init(void* state, kel_com_MemCtx* allocator, int32_t id);
kel_com_Status kel_vc_AffineAdapter_destroy(void* state);
kel_com_Status kel_vc_AffineAdapter_setup(void* state, int32_t w, int32_t h, int32_t n);
kel_com_Status kel_vc_AffineAdapter_clearPairs(void* state, int32_t k);
kel_com_Status kel_vc_AffineAdapter_addPair(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj,
                                            int32_t yj, int32_t w);
kel_com_Status kel_vc_AffineAdapter_addPairHomogeneous(void* state, int32_t i, int32_t xi, int32_t yi, int32_t wi,
                                                       int32_t j, int32_t xj, int32_t yj, int32_t wj, int32_t w);
kel_com_Status kel_vc_AffineAdapter_setPrior(void* state, const kel_vc_MotionModel* model, int32_t k);
kel_com_Status kel_vc_AffineAdapter_solve(void* state);
kel_com_Status kel_vc_AffineAdapter_getStatus(void* state, int32_t* out);
kel_com_Status kel_vc_AffineAdapter_getNode(void* state, kel_vc_MotionModel* out, int32_t k);
kel_com_Status kel_vc_AffineAdapter_removeNode(void* state, int32_t k);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_MODEL_ADAPTER_H
