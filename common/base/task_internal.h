// Range splitting and stealing of the task scheduler, visible to tests.
#ifndef KEL_COMMON_BASE_TASK_INTERNAL_H
#define KEL_COMMON_BASE_TASK_INTERNAL_H

#include "common/base/task.h"

namespace kel_com_task {

// Even split of count items over threads entries: position k gets
// [s_k, s_k+1), the remainder spread by a running sum.
void splitEven(kel_com_TaskRange* table, int32_t threads, int32_t count);
// Steal mode: position 0 gets [0, count), every other position nothing.
void splitSteal(kel_com_TaskRange* table, int32_t threads, int32_t count);
// The position with most items left, scanning cyclically after self (first
// among equals); -1 when no other position has items left.
int32_t chooseVictim(const kel_com_TaskRange* table, int32_t threads, int32_t self);
// Moves the lower half (rounded up) of victim's items to own; the caller holds
// the steal lock. 1: stolen; 0: victim had nothing left; -1: three attempts lost.
int stealHalf(kel_com_TaskRange* own, kel_com_TaskRange* victim);

}  // namespace kel_com_task

#endif  // KEL_COMMON_BASE_TASK_INTERNAL_H
