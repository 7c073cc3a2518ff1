// The bilateral filter by levels streamed row by row on one thread: the nine
// levels' value and weight images run as 18 lanes of one record per pixel
// through splat, both box sums and the accumulation, with rings of rows in
// place of whole working images. Every lane repeats the float operations of
// the banded form (splat job, box sum row and column passes, accumulate job,
// divide, stretch) in their order, so the bytes are the same.
#ifndef KEL_COMMON_FILTER_BILATERAL_LEVELS_VEC_H
#define KEL_COMMON_FILTER_BILATERAL_LEVELS_VEC_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

namespace kel_com_filter {

// Floats of a pixel record: value lanes 0..8 (levels 0, 32, .., 256), weight
// lanes 9..17, then zeros.
constexpr int32_t kLevelLanes = 24;

// Floats of scratch the streamed form needs for width w and box radius r.
size_t bilateralStreamFloats(int32_t w, int32_t r);

// Rows of w 8-bit samples; needs 2r + 1 <= w and 2r + 1 <= h. range and hat
// hold the nine levels' 256-entry tables one after the other. dst rows may be
// the source's or the guide's: row y is written after its last read.
void bilateralLevelsStream(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                           const uint8_t* guide, ptrdiff_t guideStride, int32_t w, int32_t h, int32_t r,
                           const float* range, const float* hat, float* scratch);

// The banded form, which defines the bytes: whole FLOAT working images, each
// phase in bands on the pool of ops (on its thread without one). Arguments as
// kel_com_ImageOps_bilateralLevels takes them, checked.
kel_com_Status bilateralLevelsBanded(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                     const kel_com_Image* guide, int32_t spatialQ15, double sigma);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_BILATERAL_LEVELS_VEC_H
