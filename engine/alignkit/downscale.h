// Reductions of 8-bit planes for the multi-image aligner: integer-factor band
// kernels with their pool and scheduler drivers, the step downscaler that
// splits a factor into prime steps through owned intermediates, and the two
// 2:1 kernels that halve the aligner's pyramid levels by rectangle.
#ifndef KEL_ENGINE_ALIGNKIT_DOWNSCALE_H
#define KEL_ENGINE_ALIGNKIT_DOWNSCALE_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/base/thread_pool.h"
#include "common/image/image.h"

extern "C" {

// What every factor kernel receives: the source rectangle (for a band, its
// rows) and the factor; destination pixel (x, y) covers source (f x, f y).
typedef struct kel_vc_DownscaleBand {
  kel_com_Image* dst;
  const kel_com_Image* src;
  kel_com_Rect rect;
  int32_t factor;
} kel_vc_DownscaleBand;

#define KEL_VC_STEP_DOWNSCALER_IMAGES 10

typedef struct kel_vc_StepDownscaler {
  kel_com_MemCtx* allocator;
  kel_com_TaskScheduler* scheduler;
  int32_t width, height;
  int32_t factor;
  int32_t steps[5];
  int32_t stepCount;
  kel_com_Image images[KEL_VC_STEP_DOWNSCALER_IMAGES];  // image k: after steps k .. count-1; 0 unused
  int32_t planEnabled;
} kel_vc_StepDownscaler;

// Reduces plane 0 of src inside rect by f into dst (which must hold
// x1 / f x y1 / f pixels; f = 1 creates dst as a luma copy). Up to four row
// bands on the pool (inline without one). 0x80000001 for f < 1, a rectangle
// outside src or a dst too small.
kel_com_Status kel_vc_IntDownscale_run(kel_com_Image* dst, const kel_com_Image* src, int32_t f,
                                       const kel_com_Rect* rect, kel_com_ThreadPool* pool);
// The same as eight items of one scheduler task (a NULL scheduler runs it
// inline).
kel_com_Status kel_vc_IntDownscale_runTasks(kel_com_Image* dst, const kel_com_Image* src, int32_t f,
                                            const kel_com_Rect* rect, kel_com_TaskScheduler* sched);
// Source rows [*first, *end) of band i of count over rows y0 .. y1 at factor f.
void kel_vc_IntDownscale_bandRows(int32_t y0, int32_t y1, int32_t f, int32_t count, int32_t i, int32_t* first,
                                  int32_t* end);
kel_com_Status kel_vc_IntDownscale_bandBatch(kel_com_TaskThreadCtx* tctx, void* arg, std::atomic<int32_t>* next,
                                             int32_t end, uint32_t mask, int32_t* pinned);
kel_com_Status kel_vc_IntDownscale_band(void* arg, int32_t i, kel_com_TaskThreadCtx* tctx);

kel_com_Status kel_vc_IntDownscale_half(const kel_vc_DownscaleBand* band);
kel_com_Status kel_vc_IntDownscale_third(const kel_vc_DownscaleBand* band);
kel_com_Status kel_vc_IntDownscale_quarter(const kel_vc_DownscaleBand* band);
kel_com_Status kel_vc_IntDownscale_byN(const kel_vc_DownscaleBand* band);

// 2:1 reductions of the destination pixels inside r (destination pixels) into
// an existing UINT8 dst, centred on (2x + 1.5, 2y + 1.5): the six-tap kernel
// and the 2 x 2 box. 0x80000001 when dst or src cannot hold what is written
// or read.
kel_com_Status kel_vc_GreyImage_halveRect(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* r);
kel_com_Status kel_vc_GreyImage_halveBoxRect(kel_com_Image* dst, const kel_com_Image* src, const kel_com_Rect* r);

kel_com_Status kel_vc_StepDownscaler_init(kel_vc_StepDownscaler* d, kel_com_MemCtx* allocator);
kel_com_Status kel_vc_StepDownscaler_destroy(kel_vc_StepDownscaler* d);
kel_com_Status kel_vc_StepDownscaler_setScheduler(kel_vc_StepDownscaler* d, kel_com_TaskScheduler* sched);
kel_com_Status kel_vc_StepDownscaler_setPlanEnabled(kel_vc_StepDownscaler* d, int32_t on);
kel_com_Status kel_vc_StepDownscaler_configure(kel_vc_StepDownscaler* d, int32_t w, int32_t h, int32_t f);
kel_com_Status kel_vc_StepDownscaler_run(kel_vc_StepDownscaler* d, kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_vc_StepDownscaler_getOutputSize(const kel_vc_StepDownscaler* d, int32_t* w, int32_t* h);
int32_t kel_vc_StepDownscaler_getWorkSize(int32_t w, int32_t h, int32_t f);
kel_com_Status kel_vc_StepDownscaler_snapFactor(int32_t* out, int32_t n);

}  // extern "C"

#endif  // KEL_ENGINE_ALIGNKIT_DOWNSCALE_H
