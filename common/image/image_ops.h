// The context every whole-image primitive takes first: where to allocate and
// which workers it may use.
#ifndef KEL_COMMON_IMAGE_IMAGE_OPS_H
#define KEL_COMMON_IMAGE_IMAGE_OPS_H

#include "common/base/mem.h"
#include "common/base/status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declared by tag only: the pool and the scheduler have headers of their own,
// and repeating a typedef of the same struct tag there is compatible with this.
typedef struct kel_com_ThreadPool kel_com_ThreadPool;
typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;

typedef struct kel_com_ImageOps {
  kel_com_MemCtx* ctx;
  kel_com_ThreadPool* pool;  // NULL: bands run at once on the caller's thread
  // NULL: a row kernel runs its serial function on the caller's thread. No
  // function here sets it; an owner with a scheduler stores it after init.
  kel_com_TaskScheduler* scheduler;
} kel_com_ImageOps;

// Stores ctx; pool and scheduler become NULL.
kel_com_Status kel_com_ImageOps_init(kel_com_ImageOps* ops, kel_com_MemCtx* ctx);
kel_com_Status kel_com_ImageOps_setThreadPool(kel_com_ImageOps* ops, kel_com_ThreadPool* pool);
// Does nothing and returns 0: the operations hold nothing that needs
// preparing. It is kept so that every owner follows one calling order (init,
// setThreadPool, prepare, destroy).
kel_com_Status kel_com_ImageOps_prepare(kel_com_ImageOps* ops);
// Forgets the pool; ctx and scheduler stay. The context owns nothing it points to.
kel_com_Status kel_com_ImageOps_destroy(kel_com_ImageOps* ops);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KEL_COMMON_IMAGE_IMAGE_OPS_H
