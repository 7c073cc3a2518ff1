// kel_vc_Solver: the weighted least-squares alignment solver that estimates
// one transform per node (image) from point correspondences between nodes.
// Node 0 is the fixed reference; nodes 1..n-1 carry the unknowns of the model
// type. The record is a dispatcher: every operation goes through a function
// slot that kel_vc_Solver_setType fills for the chosen model, whose private
// state keeps weighted moment sums per node and node pair, never a list of
// correspondences.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_H
#define KEL_ENGINE_REGISTRATION_SOLVER_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "engine/registration/homography_q15.h"
#include "engine/registration/transform.h"

#ifdef __cplusplus
extern "C" {
#endif

// Model types.
typedef enum kel_vc_SolverType {
  KEL_VC_SOLVER_RIGID = 0,           // rotation angle and translation
  KEL_VC_SOLVER_SIMILARITY = 1,      // scaled rotation and translation
  KEL_VC_SOLVER_PROJECTIVE = 2,      // 8 homography parameters
  KEL_VC_SOLVER_PROJECTIVE_PRIOR = 3,  // the same with a per-parameter prior
  KEL_VC_SOLVER_ROTATION = 4,        // camera rotation, three angles
  KEL_VC_SOLVER_ROTATION_Q15 = 5     // camera rotation computed in fixed point
} kel_vc_SolverType;

// What the last solve of a model came to (kel_vc_Solver_getStatus). A solve
// that ends with 1, 2 or 3 still returns 0: callers read this after each solve.
typedef enum kel_vc_SolverStatus {
  KEL_VC_SOLVER_SOLVED = 0,
  KEL_VC_SOLVER_PIVOT_TOO_SMALL = 1,
  KEL_VC_SOLVER_SINGULAR = 2,
  KEL_VC_SOLVER_ITERATION_LIMIT = 3,
  KEL_VC_SOLVER_NOT_SOLVED = 4,
  KEL_VC_SOLVER_NO_WORK_MEMORY = 5
} kel_vc_SolverStatus;

// The seventeen operation slots, in slot order. Each takes the model state
// first. Correspondences join point (xi, yi) of node i with (xj, yj) of node j
// under weight w; note the argument order of addPairDouble (both node indices
// first) against addPairInt and addPairQ15 (each index ahead of its point).
typedef struct kel_vc_SolverSlots {
  kel_com_Status (*init)(void* state, kel_com_MemCtx* mem);
  kel_com_Status (*destroy)(void* state);
  kel_com_Status (*setup)(void* state, int32_t n);
  kel_com_Status (*clear)(void* state);
  kel_com_Status (*resize)(void* state, int32_t n);
  kel_com_Status (*copy)(void* state, const void* source);
  kel_com_Status (*addPairInt)(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                               int32_t w);
  kel_com_Status (*addPairQ15)(void* state, int32_t i, int32_t xi, int32_t yi, int32_t j, int32_t xj, int32_t yj,
                               int32_t w);
  kel_com_Status (*addPairDouble)(void* state, int32_t i, int32_t j, double xi, double yi, double xj, double yj,
                                  double w);
  kel_com_Status (*solve)(void* state);
  kel_com_Status (*getHomographyQ15)(void* state, kel_vc_HomographyQ15* out, int32_t i);
  kel_com_Status (*getTransform)(void* state, kel_vc_Transform* out, int32_t i);
  kel_com_Status (*setPriorHomographyQ15)(void* state, const kel_vc_HomographyQ15* in, int32_t i);
  kel_com_Status (*setPriorTransform)(void* state, const kel_vc_Transform* in, int32_t i);
  kel_com_Status (*setGeometry)(void* state, int32_t w, int32_t h, double fov);
  kel_com_Status (*getStatus)(void* state, int32_t* out);
  kel_com_Status (*clearPair)(void* state, int32_t i, int32_t j);
} kel_vc_SolverSlots;

// What a model type contributes: the size of its state and its slots (a slot
// left NULL is empty, and its forwarder answers the slot's default).
typedef struct kel_vc_SolverModel {
  size_t stateSize;
  kel_vc_SolverSlots slots;
} kel_vc_SolverModel;

typedef struct kel_vc_Solver {
  void* stateFirst;  // the same pointer as state; only state is read
  void* state;       // model state; NULL while no model type is set
  kel_vc_SolverSlots slots;
  uint32_t type;       // as last given to setType
  uint32_t nodeCount;  // as last given to setType or resize
  kel_com_MemCtx* mem;
} kel_vc_Solver;

// Zeroes the record and stores the memory context. 0 (0x80000001 for a null
// solver).
kel_com_Status kel_vc_Solver_init(kel_vc_Solver* solver, kel_com_MemCtx* mem);

// Destroys and frees the model state, if any. Slots, type and count stay.
kel_com_Status kel_vc_Solver_destroy(kel_vc_Solver* solver);
kel_com_Status kel_vc_Solver_finalize(kel_vc_Solver* solver);

// Discards any model state, then sets up a fresh one of the type for n nodes.
// 0x80000001 for a type above 5 (no model state afterwards), 0x80000004 when
// the state cannot be allocated, else the OR of the model's init and setup.
kel_com_Status kel_vc_Solver_setType(kel_vc_Solver* solver, uint32_t type, uint32_t n);

// Makes dst a copy of src (type, node count, the model's data). 0x80000002 when
// src has no model state or dst ends without one or without a copy slot.
kel_com_Status kel_vc_Solver_copy(kel_vc_Solver* dst, const kel_vc_Solver* src);

// Forwarders: 0x80000002 without a model state, otherwise the slot's result
// (an empty slot: 0 for the two priors and setGeometry, 0x80000010 for the
// others).
kel_com_Status kel_vc_Solver_clear(kel_vc_Solver* solver);
kel_com_Status kel_vc_Solver_resize(kel_vc_Solver* solver, int32_t n);
kel_com_Status kel_vc_Solver_addPairInt(kel_vc_Solver* solver, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                        int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_Solver_addPairQ15(kel_vc_Solver* solver, int32_t i, int32_t xi, int32_t yi, int32_t j,
                                        int32_t xj, int32_t yj, int32_t w);
kel_com_Status kel_vc_Solver_addPairDouble(kel_vc_Solver* solver, int32_t i, int32_t j, double xi, double yi,
                                           double xj, double yj, double w);
kel_com_Status kel_vc_Solver_solve(kel_vc_Solver* solver);
kel_com_Status kel_vc_Solver_getHomographyQ15(kel_vc_Solver* solver, kel_vc_HomographyQ15* out, int32_t i);
kel_com_Status kel_vc_Solver_getTransform(kel_vc_Solver* solver, kel_vc_Transform* out, int32_t i);
kel_com_Status kel_vc_Solver_setPriorHomographyQ15(kel_vc_Solver* solver, const kel_vc_HomographyQ15* in, int32_t i);
kel_com_Status kel_vc_Solver_setPriorTransform(kel_vc_Solver* solver, const kel_vc_Transform* in, int32_t i);
kel_com_Status kel_vc_Solver_setGeometry(kel_vc_Solver* solver, int32_t w, int32_t h, double fov);
kel_com_Status kel_vc_Solver_getStatus(kel_vc_Solver* solver, int32_t* out);
kel_com_Status kel_vc_Solver_clearPair(kel_vc_Solver* solver, int32_t i, int32_t j);

// The model of a type, or NULL for a type this build does not carry.
const kel_vc_SolverModel* kel_vc_Solver_modelOf(uint32_t type);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_H
