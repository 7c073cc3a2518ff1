// The merger's box reductions of NV12/NV21 frames: 2:1 and 4:1 row workers,
// their pool and scheduler drivers, and the reduction chain to any smaller
// size (box steps, then an exact halving or the bilinear resize).
#ifndef KEL_ENGINE_MERGER_BOX_REDUCE_H
#define KEL_ENGINE_MERGER_BOX_REDUCE_H

#include <stdint.h>

#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// Destination rows [first, end) of a reduction; the pool copies it.
typedef struct kel_vc_RowRangeJob {
  kel_com_Image* dst;
  const kel_com_Image* src;
  int32_t first;
  int32_t end;
} kel_vc_RowRangeJob;

// Luma row i from source rows 2i, 2i + 1 (4i .. 4i + 3), and on even i the
// chroma row i / 2 of an NV12/NV21 destination. The drivers check sizes.
kel_com_Status kel_vc_MergeOps_halveRows(kel_vc_RowRangeJob* job);
kel_com_Status kel_vc_MergeOps_quarterRows(kel_vc_RowRangeJob* job);

// 2:1 (dst NV12/NV21 of the source's order, or UINT8 for luma alone) and 4:1
// box reductions in row bands on the pool. A source that is not NV12/NV21
// gives 0x80000010; a destination of another layout, of odd width with a
// chroma plane, or larger than half (a quarter) of the source 0x80000001;
// nothing is written then. The last row of an odd height is not produced.
kel_com_Status kel_vc_MergeOps_halveNv12(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_vc_MergeOps_quarterNv12(kel_com_ThreadPool* pool, kel_com_Image* dst, const kel_com_Image* src);
// The 2:1 reduction with one scheduler item per destination row pair.
kel_com_Status kel_vc_MergeOps_halveNv12Tasks(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                              const kel_com_Image* src);
kel_com_Status kel_vc_MergeOps_halveRowPairBody(void* arg, int32_t item, kel_com_TaskThreadCtx* tctx);
kel_com_Status kel_vc_MergeOps_halveRowPairDispatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                                    int32_t end, uint32_t mask, int32_t* pinned);

// dst (the target size, the source's format) from src: 4:1 box steps while
// both ratios are at least 4, 2:1 steps while both are at least 3, an exact
// halving when the source is twice the destination, else the bilinear resize.
kel_com_Status kel_vc_MergeOps_downscale(kel_com_ThreadPool* pool, kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                         const kel_com_Image* src);

}  // extern "C"

#endif  // KEL_ENGINE_MERGER_BOX_REDUCE_H
