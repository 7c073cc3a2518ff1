// Box reduction by 2 and 4, the reduction chain that brings an 8-bit image to
// any smaller size, and the bilinear 2x and 4x enlargement: the resampling the
// self-guided and luma-guided smoothers build their working images with.
#ifndef KEL_COMMON_FILTER_RESAMPLE_H
#define KEL_COMMON_FILTER_RESAMPLE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// One pool band: destination rows [first, end).
typedef struct kel_com_Resample_bandJob {
  kel_com_Image* dst;
  kel_com_Image* src;
  int32_t first;
  int32_t end;
} kel_com_Resample_bandJob;

// Argument of the scheduler descriptors.
typedef struct kel_com_Resample_pair {
  kel_com_Image* dst;
  kel_com_Image* src;
} kel_com_Resample_pair;

extern const kel_com_TaskDesc kel_com_Resample_halveUint8Desc;
extern const kel_com_TaskDesc kel_com_Resample_halveUint88Desc;
extern const kel_com_TaskDesc kel_com_Resample_halveYuv420Desc;
extern const kel_com_TaskDesc kel_com_Resample_expand4xDesc;
extern const kel_com_TaskDesc kel_com_Resample_expand2xDesc;

// 2x2 means of a 4:2:0 semi-planar source into a 4:2:0 semi-planar (luma and
// chroma) or UINT8 (luma) destination, in bands on the pool. Another source
// format: 0, nothing written; a destination the source cannot fill twice over:
// 0x80000001.
kel_com_Status kel_com_Resample_halveYuv420(kel_com_ThreadPool* pool, kel_com_Image* dst, kel_com_Image* src);
// 4x4 means: UINT8 into UINT8, UINT88 into UINT88, 4:2:0 semi-planar into
// 4:2:0 semi-planar; other sources 0 with nothing written.
kel_com_Status kel_com_Resample_quarter(kel_com_ThreadPool* pool, kel_com_Image* dst, kel_com_Image* src);
// 2x2 means on the scheduler by the destination's format (UINT8, UINT88, else
// 4:2:0 semi-planar). 0x80000002 for a scheduler that is not running.
kel_com_Status kel_com_Resample_halve(kel_com_TaskScheduler* sched, kel_com_Image* dst, kel_com_Image* src);
// dst (created by the caller) from src: 4x steps while both factors reach 4,
// 2x steps while both reach 3, an exact halving, else the common resizer.
kel_com_Status kel_com_Resample_reduce(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                       kel_com_Image* dst, kel_com_Image* src);
// dst from src: exact 2x and 4x enlargements of UINT8 and UINT88 by fixed
// bilinear weights, 4:2:0 semi-planar plane by plane, the rest by the resizer.
kel_com_Status kel_com_Resample_expand(kel_com_MemCtx* ctx, kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched,
                                       kel_com_Image* dst, kel_com_Image* src);

}  // extern "C"

// A scheduler that exists but is not running would run no index of a
// parallel-for and report success; the filters refuse it instead.
inline bool kel_com_Resample_schedulerIdle(const kel_com_TaskScheduler* sched) {
  return sched != NULL && (sched->state.load() & 1u) == 0;
}

// A constant kind-1 descriptor over a per-index body.
#define KEL_COM_ROW_DESC(body) {&kel_com_Task_itemBatch<body>, KEL_COM_TASK_SERIAL(body), 1}

#endif  // KEL_COMMON_FILTER_RESAMPLE_H
