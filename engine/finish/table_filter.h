// The finishing step's bridge to the still merger's table post-filter: runs
// the filter over a rectangle of a finished panorama, in place, with the
// merger's working configuration and two of its values from the caller.
#ifndef KEL_ENGINE_FINISH_TABLE_FILTER_H
#define KEL_ENGINE_FINISH_TABLE_FILTER_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"
#include "engine/merger/post_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

// The parameter record the bridge hands over: one luma pass of radius 7 with
// threshold strength / 5, one chroma pass of radius 10 with threshold 5.0,
// detail strength level / 2 (signed, truncated toward zero), chroma gain 1024.
void kel_vc_Finish_tableFilterParams(kel_vc_PostFilterParams* params, int32_t level, double strength);

// Filters the rectangle of an 8-bit semi-planar 4:2:0 image in place. An
// empty rectangle returns 0 with nothing touched. 0x80000001 for a missing
// image or rectangle, a rectangle outside the image, or one whose bounds are
// not all even (the filter's half-size guide and the chroma view would not
// line up); 0x80000010 for another format; otherwise the status of the view,
// the weight map or the filter. Pixels outside the rectangle never change.
kel_com_Status kel_vc_Finish_tableFilter(kel_com_ThreadPool* pool, kel_com_TaskScheduler* scheduler,
                                         kel_com_MemCtx* memCtx, const kel_com_Rect* rect, kel_com_Image* image,
                                         int32_t level, double strength);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_FINISH_TABLE_FILTER_H
