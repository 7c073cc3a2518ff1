// Motion-model fitters of the block matcher: weighted least-squares
// accumulators for seven model ids that sum in integers and solve in software
// doubles, delivering a Q15 affine or, for id 7, a row-quadratic model; and the
// value operations of the row-quadratic model.
#ifndef KEL_ENGINE_ALIGNKIT_BLOCK_FITTERS_H
#define KEL_ENGINE_ALIGNKIT_BLOCK_FITTERS_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/soft_double.h"
#include "common/base/status.h"
#include "engine/registration/affine_q15.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t kel_vc_BlockModelId;
enum {
  KEL_VC_BLOCK_SCALE_TRANSLATION = -3,
  KEL_VC_BLOCK_IDENTITY = 0,
  KEL_VC_BLOCK_TRANSLATION = 2,
  KEL_VC_BLOCK_RIGID = 3,
  KEL_VC_BLOCK_SIMILARITY = 4,
  KEL_VC_BLOCK_AFFINE = 6,
  KEL_VC_BLOCK_ROW_QUAD = 7
};

// x' = x + c0 y^2 + c1 y + c2, y' = d0 y^2 + d1 y + d2.
typedef struct kel_vc_RowQuadModel {
  kel_com_SoftDouble c0, c1, c2, d0, d1, d2;
} kel_vc_RowQuadModel;

typedef struct kel_vc_FitTranslationState {
  int32_t sw, swx, swy, swu, swv;
} kel_vc_FitTranslationState;

// Scale-and-translation and similarity share this state.
typedef struct kel_vc_FitSimilarityState {
  int32_t s[8];
  int32_t n;
  kel_com_SoftDouble lo, hi;
} kel_vc_FitSimilarityState;

typedef struct kel_vc_FitRigidState {
  int32_t s[8];
  int32_t sx, sy, n;
  kel_com_SoftDouble lo, hi;
} kel_vc_FitRigidState;

typedef struct kel_vc_FitAffineState {
  // w x^2, w y^2, w, w x y, w y, w x, w x u, w y u, w u, w x v, w y v, w v
  int64_t s[12];
  kel_com_SoftDouble lo, hi;
} kel_vc_FitAffineState;

typedef struct kel_vc_FitRowQuadState {
  // w y^4, w y^3, w y^2, w y, w, w (u-x) y^2, w (u-x) y, w (u-x), w v y^2, w v y, w v
  int64_t s[11];
} kel_vc_FitRowQuadState;

typedef kel_com_Status (*kel_vc_FitResetFn)(void* state);
typedef kel_com_Status (*kel_vc_FitAccumulateFn)(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
typedef kel_com_Status (*kel_vc_FitSolveFn)(void* state, void* out);

typedef struct kel_vc_ModelFitter {
  void* state;
  kel_vc_FitResetFn reset;
  kel_vc_FitAccumulateFn accumulate;
  kel_vc_FitSolveFn solve;
  kel_vc_FitSolveFn fallback;
} kel_vc_ModelFitter;

// One state per model id, as the block matcher embeds them.
typedef struct kel_vc_FitterStates {
  kel_vc_FitTranslationState translation;
  kel_vc_FitSimilarityState scaleTranslation;
  kel_vc_FitRigidState rigid;
  kel_vc_FitSimilarityState similarity;
  kel_vc_FitAffineState affine;
  kel_vc_FitRowQuadState rowQuad;
} kel_vc_FitterStates;

// Installs the operations of id over its state in states; 0x80000010 for an
// id without a fitter (fitter untouched).
kel_com_Status kel_vc_ModelFitter_select(kel_vc_ModelFitter* fitter, kel_vc_FitterStates* states,
                                         kel_vc_BlockModelId id);

kel_com_Status kel_vc_FitIdentity_reset(void* state);
kel_com_Status kel_vc_FitIdentity_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
kel_com_Status kel_vc_FitIdentity_solve(void* state, void* out);
kel_com_Status kel_vc_FitIdentity_fallback(void* state, void* out);

kel_com_Status kel_vc_FitTranslation_reset(void* state);
kel_com_Status kel_vc_FitTranslation_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
kel_com_Status kel_vc_FitTranslation_solve(void* state, void* out);
kel_com_Status kel_vc_FitTranslation_fallback(void* state, void* out);

kel_com_Status kel_vc_FitScaleTranslation_reset(void* state);
kel_com_Status kel_vc_FitScaleTranslation_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u,
                                                     int32_t v);
kel_com_Status kel_vc_FitScaleTranslation_solve(void* state, void* out);
kel_com_Status kel_vc_FitScaleTranslation_fallback(void* state, void* out);

kel_com_Status kel_vc_FitSimilarity_reset(void* state);
kel_com_Status kel_vc_FitSimilarity_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
kel_com_Status kel_vc_FitSimilarity_solve(void* state, void* out);
kel_com_Status kel_vc_FitSimilarity_fallback(void* state, void* out);

kel_com_Status kel_vc_FitRigid_reset(void* state);
kel_com_Status kel_vc_FitRigid_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
kel_com_Status kel_vc_FitRigid_solve(void* state, void* out);
kel_com_Status kel_vc_FitRigid_fallback(void* state, void* out);

kel_com_Status kel_vc_FitAffine_reset(void* state);
kel_com_Status kel_vc_FitAffine_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
kel_com_Status kel_vc_FitAffine_solve(void* state, void* out);
kel_com_Status kel_vc_FitAffine_fallback(void* state, void* out);

kel_com_Status kel_vc_FitRowQuad_reset(void* state);
kel_com_Status kel_vc_FitRowQuad_accumulate(void* state, int32_t x, int32_t y, int32_t w, int32_t u, int32_t v);
kel_com_Status kel_vc_FitRowQuad_solve(void* state, void* out);
kel_com_Status kel_vc_FitRowQuad_fallback(void* state, void* out);

kel_vc_RowQuadModel* kel_vc_RowQuadModel_alloc(kel_com_MemCtx* ctx);
kel_com_Status kel_vc_RowQuadModel_free(kel_com_MemCtx* ctx, kel_vc_RowQuadModel* m);
kel_com_Status kel_vc_RowQuadModel_copy(kel_vc_RowQuadModel* dst, const kel_vc_RowQuadModel* src);
kel_com_Status kel_vc_RowQuadModel_setIdentity(kel_vc_RowQuadModel* m);
kel_com_Status kel_vc_RowQuadModel_setZero(kel_vc_RowQuadModel* m);
kel_com_Status kel_vc_RowQuadModel_translate(kel_vc_RowQuadModel* m, int32_t dx, int32_t dy);
kel_com_Status kel_vc_RowQuadModel_mapPoint(const kel_vc_RowQuadModel* m, int32_t* xOut, int32_t* yOut, int32_t x,
                                            int32_t y);
kel_com_Status kel_vc_RowQuadModel_moveOrigin(kel_vc_RowQuadModel* m, int32_t x0, int32_t y0);
kel_com_Status kel_vc_RowQuadModel_rescale(kel_vc_RowQuadModel* m, int32_t sx, int32_t sy);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_ALIGNKIT_BLOCK_FITTERS_H
