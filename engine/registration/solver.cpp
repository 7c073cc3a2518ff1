// The alignment solver's dispatcher: model selection, state lifetime and the
// forwarders of the seventeen slots.
#include "engine/registration/solver.h"

#include <string.h>

#include "engine/registration/solver_projective.h"
#include "engine/registration/solver_projective_prior.h"
#include "engine/registration/solver_rigid.h"
#include "engine/registration/solver_rotation.h"
#include "engine/registration/solver_rotation_q15.h"
#include "engine/registration/solver_similarity.h"

// The record's layout: two state pointers, the seventeen slots in order, then
// type, node count and memory context.
static_assert(sizeof(kel_vc_SolverSlots) == 17 * sizeof(void (*)(void)), "seventeen slots");
static_assert(offsetof(kel_vc_Solver, slots) == 2 * sizeof(void*), "slots follow the two state fields");
static_assert(offsetof(kel_vc_Solver, slots.clearPair) == offsetof(kel_vc_Solver, slots) + 16 * sizeof(void (*)(void)),
              "clearPair is the last slot");
static_assert(offsetof(kel_vc_Solver, type) == offsetof(kel_vc_Solver, slots) + sizeof(kel_vc_SolverSlots),
              "type follows the slots");
static_assert(offsetof(kel_vc_Solver, nodeCount) == offsetof(kel_vc_Solver, type) + 4, "count follows the type");

extern "C" {

// One entry per model type. A type whose model is not part of this build
// answers setType with 0x80000010.
const kel_vc_SolverModel* kel_vc_Solver_modelOf(uint32_t type) {
  switch (type) {
    case KEL_VC_SOLVER_RIGID:
      return &kel_vc_SolverRigid_model;
    case KEL_VC_SOLVER_SIMILARITY:
      return &kel_vc_SolverSimilarity_model;
    case KEL_VC_SOLVER_PROJECTIVE:
      return &kel_vc_SolverProjective_model;
    case KEL_VC_SOLVER_PROJECTIVE_PRIOR:
      return &kel_vc_SolverProjectivePrior_model;
    case KEL_VC_SOLVER_ROTATION:
      return &kel_vc_SolverRotation_model;
    case KEL_VC_SOLVER_ROTATION_Q15:
      return &kel_vc_SolverRotationQ15_model;
    default:
      return NULL;
  }
}

kel_com_Status kel_vc_Solver_init(kel_vc_Solver* solver, kel_com_MemCtx* mem) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  memset(solver, 0, sizeof *solver);
  solver->mem = mem;
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Solver_destroy(kel_vc_Solver* solver) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state != NULL) {
    if (solver->slots.destroy != NULL) solver->slots.destroy(solver->state);
    kel_com_Mem_free(solver->mem, solver->state);
    solver->state = NULL;
    solver->stateFirst = NULL;
  }
  return KEL_COM_OK;
}

kel_com_Status kel_vc_Solver_finalize(kel_vc_Solver* solver) { return kel_vc_Solver_destroy(solver); }

kel_com_Status kel_vc_Solver_setType(kel_vc_Solver* solver, uint32_t type, uint32_t n) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  kel_vc_Solver_destroy(solver);
  solver->type = type;
  solver->nodeCount = n;
  if (type > KEL_VC_SOLVER_ROTATION_Q15) return KEL_COM_ERROR_BAD_ARGUMENT;
  const kel_vc_SolverModel* model = kel_vc_Solver_modelOf(type);
  if (model == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  void* state = kel_com_Mem_malloc(solver->mem, model->stateSize);
  if (state == NULL) return KEL_COM_ERROR_NO_MEMORY;
  solver->stateFirst = state;
  solver->state = state;
  solver->slots = model->slots;
  kel_com_Status status = KEL_COM_OK;
  if (solver->slots.init != NULL) status |= solver->slots.init(state, solver->mem);
  if (solver->slots.setup != NULL) status |= solver->slots.setup(state, (int32_t)n);
  return status;
}

kel_com_Status kel_vc_Solver_copy(kel_vc_Solver* dst, const kel_vc_Solver* src) {
  if (dst == NULL || src == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  // Without a source state there is nothing to copy from; a solver copied
  // onto itself is already its own copy (setType would free the source).
  if (src->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (dst == src) return KEL_COM_OK;
  kel_com_Status status = kel_vc_Solver_setType(dst, src->type, src->nodeCount);
  if (dst->state == NULL || dst->slots.copy == NULL) return status | KEL_COM_ERROR_BAD_STATE;
  return status | dst->slots.copy(dst->state, src->state);
}

kel_com_Status kel_vc_Solver_clear(kel_vc_Solver* solver) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.clear == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.clear(solver->state);
}

kel_com_Status kel_vc_Solver_resize(kel_vc_Solver* solver, int32_t n) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  kel_com_Status status =
      solver->slots.resize != NULL ? solver->slots.resize(solver->state, n) : KEL_COM_ERROR_UNSUPPORTED;
  // The record takes the new count whatever the model answered.
  solver->nodeCount = (uint32_t)n;
  return status;
}

kel_com_Status kel_vc_Solver_addPairInt(kel_vc_Solver* solver, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                        int32_t xj, int32_t yj, int32_t w) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.addPairInt == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.addPairInt(solver->state, i, xi, yi, j, xj, yj, w);
}

kel_com_Status kel_vc_Solver_addPairQ15(kel_vc_Solver* solver, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                        int32_t xj, int32_t yj, int32_t w) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.addPairQ15 == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.addPairQ15(solver->state, i, xi, yi, j, xj, yj, w);
}

kel_com_Status kel_vc_Solver_addPairDouble(kel_vc_Solver* solver, int32_t i, int32_t j, double xi, double yi,
                                           double xj, double yj, double w) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.addPairDouble == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.addPairDouble(solver->state, i, j, xi, yi, xj, yj, w);
}

kel_com_Status kel_vc_Solver_solve(kel_vc_Solver* solver) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.solve == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.solve(solver->state);
}

kel_com_Status kel_vc_Solver_getHomographyQ15(kel_vc_Solver* solver, kel_vc_HomographyQ15* out, int32_t i) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.getHomographyQ15 == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.getHomographyQ15(solver->state, out, i);
}

kel_com_Status kel_vc_Solver_getTransform(kel_vc_Solver* solver, kel_vc_Transform* out, int32_t i) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.getTransform == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.getTransform(solver->state, out, i);
}

kel_com_Status kel_vc_Solver_setPriorHomographyQ15(kel_vc_Solver* solver, const kel_vc_HomographyQ15* in, int32_t i) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.setPriorHomographyQ15 == NULL) return KEL_COM_OK;
  return solver->slots.setPriorHomographyQ15(solver->state, in, i);
}

kel_com_Status kel_vc_Solver_setPriorTransform(kel_vc_Solver* solver, const kel_vc_Transform* in, int32_t i) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.setPriorTransform == NULL) return KEL_COM_OK;
  return solver->slots.setPriorTransform(solver->state, in, i);
}

kel_com_Status kel_vc_Solver_setGeometry(kel_vc_Solver* solver, int32_t w, int32_t h, double fov) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.setGeometry == NULL) return KEL_COM_OK;
  return solver->slots.setGeometry(solver->state, w, h, fov);
}

kel_com_Status kel_vc_Solver_getStatus(kel_vc_Solver* solver, int32_t* out) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.getStatus == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.getStatus(solver->state, out);
}

kel_com_Status kel_vc_Solver_clearPair(kel_vc_Solver* solver, int32_t i, int32_t j) {
  if (solver == NULL) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (solver->state == NULL) return KEL_COM_ERROR_BAD_STATE;
  if (solver->slots.clearPair == NULL) return KEL_COM_ERROR_UNSUPPORTED;
  return solver->slots.clearPair(solver->state, i, j);
}

}  // extern "C"
