// Slot adapters for solver models: the dispatcher hands every operation its
// model state as void* (and copy its source as const void*); a model's typed
// operation becomes a slot as kel_vc_SolverSlot<kel_vc_SolverX_op>::call.
#ifndef KEL_ENGINE_REGISTRATION_SOLVER_SLOTS_H
#define KEL_ENGINE_REGISTRATION_SOLVER_SLOTS_H

#include <type_traits>

#include "common/base/status.h"

template <auto F>
struct kel_vc_SolverSlot;

template <class S, class... A, kel_com_Status (*F)(S*, A...)>
struct kel_vc_SolverSlot<F> {
  // A source state of the model's own type travels as const void*.
  template <class T>
  using Arg = typename std::conditional<std::is_same<T, const S*>::value, const void*, T>::type;
  static kel_com_Status call(void* state, Arg<A>... args) { return F(static_cast<S*>(state), static_cast<A>(args)...); }
};

#endif  // KEL_ENGINE_REGISTRATION_SOLVER_SLOTS_H
