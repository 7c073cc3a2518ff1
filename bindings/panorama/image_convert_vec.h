// Vector bodies of the camera image kernels' resize and chroma steps; each
// returns how many columns or pairs it did, the caller's scalar loop doing the rest with the same
// values.
#ifndef KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_VEC_H
#define KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_VEC_H

#include <stddef.h>
#include <stdint.h>

namespace kel_jni_image {

// dst[2i] = first[2i], dst[2i + 1] = second[2i] for whole vectors of pairs
// below `pairs`; the buffers must not overlap.
size_t interleavePairsVec(uint8_t* dst, const uint8_t* first, const uint8_t* second, size_t pairs);

// dst[2i] = src[2i + 1], dst[2i + 1] = src[2i] for whole vectors of pairs
// below `pairs`; the buffers must not overlap.
size_t swapPairsVec(uint8_t* dst, const uint8_t* src, size_t pairs);

// The first columns of one row of the semi-planar resize, whole vectors at a
// time: luma from rows r0 and r1 with vertical weight fy, and (when chromaOut
// is not NULL) chroma from row cs; returns the columns done.
int32_t resizeRowVec(uint8_t* out, uint8_t* chromaOut, const uint8_t* r0, const uint8_t* r1, const uint8_t* cs,
                     int32_t ws, int32_t sx, int32_t fy, int32_t n);

// The instruction set the dispatch chose (for the tests).
int64_t imageConvertTarget();

}  // namespace kel_jni_image

#endif  // KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_VEC_H
