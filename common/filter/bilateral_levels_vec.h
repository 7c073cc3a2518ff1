// The bilateral filter by levels streamed row by row: the nine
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

// The same streamed over a group of lanes, so that three threads can share
// the work. Every chain (values, weights) sums its nine levels' products in
// order from zero; group 0 gives each pixel the value chain's sum over
// levels 0..7 in out0, group 1 the weight chain's, group 2 the value and the
// weight products of level 8 in out0 and out1. bilateralLevelsQuotients then
// adds level 8 to either sum and gives the bytes of the one-pass form.
// A call streams source rows y0..y1-1 and keeps its state in scratch (of
// bilateralGroupFloats(group, w, r) floats) for the next call, which goes on
// at y1; the first call starts at row 0 and the last ends at h. The rows it
// completes, bilateralStreamedRows(y0, h, r) up to bilateralStreamedRows(y1,
// h, r), land in the planes, rings of planeRows rows of w floats (row y at
// y % planeRows). Source and guide rows below bilateralStreamedRows(y0, h, r)
// are not read again from then on. Other arguments as above.
size_t bilateralGroupFloats(int32_t group, int32_t w, int32_t r);
int32_t bilateralStreamedRows(int32_t y, int32_t h, int32_t r);
void bilateralLevelsGroup(int32_t group, float* out0, float* out1, int32_t planeRows, const uint8_t* src,
                          ptrdiff_t srcStride, const uint8_t* guide, ptrdiff_t guideStride, int32_t w, int32_t h,
                          int32_t r, const float* range, const float* hat, float* scratch, int32_t y0, int32_t y1);

// dst rows y0..y1-1 from planes: the value sums over levels 0..7, the
// weight sums, the value products of level 8 and the weight products, in
// rings of planeRows rows of w floats.
void bilateralLevelsQuotients(uint8_t* dst, ptrdiff_t dstStride, const float* const* planes, int32_t planeRows,
                              int32_t w, int32_t y0, int32_t y1);

// The banded form, which defines the bytes: whole FLOAT working images, each
// phase in bands on the pool of ops (on its thread without one). Arguments as
// kel_com_ImageOps_bilateralLevels takes them, checked.
kel_com_Status bilateralLevelsBanded(kel_com_ImageOps* ops, kel_com_Image* dst, const kel_com_Image* src,
                                     const kel_com_Image* guide, int32_t spatialQ15, double sigma);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_BILATERAL_LEVELS_VEC_H
