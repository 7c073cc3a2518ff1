// The largest rectangle of painted content in a panorama (the clip
// rectangle), measured when the compositor's stop has read the canvas back.
#ifndef KEL_ENGINE_RENDER_CONTENT_BOUNDS_H
#define KEL_ENGINE_RENDER_CONTENT_BOUNDS_H

#include <stdint.h>

#include "common/base/mem.h"
#include "common/base/status.h"
#include "common/base/task.h"
#include "common/image/image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Argument of the block-mask rows: the luma plane read as UINT8 and the mask
// of whole 8 x 8 blocks (255 when the four corners of a block are painted).
typedef struct kel_vc_BoundsMaskArgs {
  kel_com_Image* luma;
  kel_com_Image* mask;
} kel_vc_BoundsMaskArgs;

extern const kel_com_TaskDesc kel_vc_Finish_boundsMaskTask;

// Item k of n fills the mask rows [k Hs / n, (k + 1) Hs / n).
kel_com_Status kel_vc_Finish_boundsMaskRow(void* args, int32_t item, kel_com_TaskThreadCtx* tctx);

// The largest rectangle of whole 8 x 8 blocks whose corner pixels all have
// non-zero luma, in pixels (multiples of 8); {0, 0, 0, 0} when there is none.
// Ties keep the rectangle whose bottom block row comes first, then the one
// that ends first from the left, then the taller. On failure (an image
// creation's status, or 0x80000004) bounds is left as it was. The caller
// must not change the image meanwhile. The compositor's stop calls this
// once the canvas has been read into the output image.
kel_com_Status kel_vc_Finish_findContentBounds(kel_com_MemCtx* memCtx, kel_com_TaskScheduler* scheduler,
                                               kel_com_Rect* bounds, kel_com_Image* image);

#ifdef __cplusplus
}
#endif

#endif  // KEL_ENGINE_RENDER_CONTENT_BOUNDS_H
