// Vector bodies of the projective warp's rounded runs: the groups of 8 luma
// samples of the fast span sampler and the groups of 4 chroma pairs of a span
// lying inside, through the warp lanes the still merger's warps share, with
// this warp's own run condition. A group the lanes cannot take goes to the
// scalar group of sample_kernels.h, which defines the bytes. Internal to the
// engine.
#ifndef KEL_ENGINE_RENDER_PROJECTIVE_RUNS_VEC_H
#define KEL_ENGINE_RENDER_PROJECTIVE_RUNS_VEC_H

#include <stdint.h>

#include "common/image/image.h"

namespace kel_vc_render {

// The groups of 8 of luma outputs [0, groups) (a multiple of 8) from (x, y)
// by (dx, dy), every position inside the plane with a column at most W - 16;
// returns how many were done (0: all left to the caller).
int32_t lumaRunsVec(uint8_t* out, int32_t groups, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                    int32_t dy);

// The groups of 4 pairs of chroma pairs [0, pairs) (a multiple of 4) of a span
// lying inside the chroma plane `img`; returns how many pairs were done.
int32_t chromaRunsVec(uint8_t* out, int32_t pairs, const kel_com_Image* img, int32_t x, int32_t y, int32_t dx,
                      int32_t dy);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_PROJECTIVE_RUNS_VEC_H
