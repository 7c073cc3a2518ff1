// The library's Gaussian blur: the general entry (planes of YUV images, large
// sigmas through a half-size copy) and the direct form (a sampled kernel of
// up to 203 taps; 7-tap stripes for small sigmas, two transposing long-kernel
// passes otherwise).
#ifndef KEL_COMMON_FILTER_GAUSSIAN_BLUR_H
#define KEL_COMMON_FILTER_GAUSSIAN_BLUR_H

#include <stddef.h>
#include <stdint.h>

#include "common/base/status.h"
#include "common/image/image.h"
#include "common/image/image_ops.h"

extern "C" {

// dst and src have the same size; dst may be src. The OR of the per-plane
// steps for planar and semi-planar YUV, the first failing step of the
// reduction path, otherwise the direct form's status.
kel_com_Status kel_com_ImageOps_gaussianBlur(kel_com_ImageOps* ops, kel_com_Image* dst, kel_com_Image* src,
                                             double sigma);
// 0x80000001 for a format pair it does not list; 0x80000004 when a scratch
// image, ring or job array cannot be allocated; otherwise 0.
kel_com_Status kel_com_ImageOps_gaussianBlurDirect(kel_com_ImageOps* ops, kel_com_Image* dst,
                                                   kel_com_Image* src, double sigma);

// The float taps the direct form applies to a FLOAT image of width x height:
// taps[0] the centre, taps[j] at offsets -j and +j (taps holds at least 102);
// returns their radius.
int32_t kel_com_GaussianBlur_floatTaps(float* taps, double sigma, int32_t width, int32_t height);

}  // extern "C"

namespace kel_com_filter {

// Bytes that kel_com_ImageOps_gaussianBlur without a pool takes from its
// context in all, each block counted with kel_com_heap::blockBytes, for a
// width x height image: a buffer-backed context of kel_com_heap::bufferBytes
// of it always serves the call. SIZE_MAX for a format it does not size (any
// but UINT8 and UINT88).
size_t gaussianBlurScratchBytes(int32_t width, int32_t height, int32_t format, double sigma);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_GAUSSIAN_BLUR_H
