// The engine's own whole-image operations, split into row items on a task
// scheduler: row copies, fills, two-pass and one-pass bilinear resizes, the
// chroma plane merge, a line sharpening and a colour-difference map.
#ifndef KEL_ENGINE_RENDER_IMAGE_OPS_PARALLEL_H
#define KEL_ENGINE_RENDER_IMAGE_OPS_PARALLEL_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_com_TaskScheduler kel_com_TaskScheduler;

// Every operation takes the scheduler first (NULL: the items run one after
// the other on the caller's thread) and reads plane p with stride p.

// Copy 2 * min(dst width, src width) (resp. min(...)) bytes of plane 0 per
// row, for min(dst height, src height) rows.
kel_com_Status kel_vc_ImageOps_copyRows16(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                          const kel_com_Image* src);
kel_com_Status kel_vc_ImageOps_copyRows8(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                         const kel_com_Image* src);
// The 1-byte copy writing max(v, 1); dst may be src.
kel_com_Status kel_vc_ImageOps_copyLiftZero(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                            const kel_com_Image* src);
// Sharpens an 8-bit plane against the average of up to 62 samples along the
// line (dx, dy) through each pixel; zeros lifted to 1. dst must not be src.
kel_com_Status kel_vc_ImageOps_sharpenAlongLine(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                                const kel_com_Image* src, int32_t dx, int32_t dy);
// Bilinear resize of plane 0 in one pass per destination row.
kel_com_Status kel_vc_ImageOps_resizeUint8OnePass(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                                  const kel_com_Image* src);
// Two-pass bilinear resizes of plane 0 (8-bit, resp. interleaved pairs)
// through a temporary of dst width by src height made with memctx.
kel_com_Status kel_vc_ImageOps_resizeUint8(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                           kel_com_Image* dst, const kel_com_Image* src);
kel_com_Status kel_vc_ImageOps_resizeUint88(kel_com_TaskScheduler* sched, kel_com_MemCtx* memctx,
                                            kel_com_Image* dst, const kel_com_Image* src);

// Passed through to the colour difference and not read.
typedef struct kel_vc_ColourDifferenceExtra {
  int32_t a;
  int32_t b;
} kel_vc_ColourDifferenceExtra;

// dst (8-bit) = the largest absolute RGB difference of two semi-planar 4:2:0
// images of dst's size.
kel_com_Status kel_vc_ImageOps_colourDifference(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                                const kel_com_Image* a, const kel_com_Image* b,
                                                const kel_vc_ColourDifferenceExtra* extra);
// Interleaves two 8-bit planes into a two-channel plane: byte 2k of a row
// from first[k], byte 2k + 1 from second[k].
kel_com_Status kel_vc_ImageOps_mergeChroma(kel_com_TaskScheduler* sched, kel_com_Image* dst,
                                           const kel_com_Image* first, const kel_com_Image* second);
// Fill by format: UINT8 with a, INT32 with a, UINT88 with pairs (b, c), and
// semi-planar 4:2:0 luma a with chroma pairs (b, c); other formats untouched.
kel_com_Status kel_vc_ImageOps_fill(kel_com_TaskScheduler* sched, kel_com_Image* img, int32_t a, int32_t b,
                                    int32_t c);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_IMAGE_OPS_PARALLEL_H
