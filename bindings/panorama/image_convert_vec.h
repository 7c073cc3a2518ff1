// Vector bodies of the camera image kernels' resize, chroma steps and bitmap
// pixels; each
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

// The first columns of one row of bitmap pixels, whole vectors at a time:
// out[x] = 0xFF000000 | R << 16 | G << 8 | B from luma[x] and the pair of
// column x, whose U byte is u[x & ~1] and V byte v[x & ~1] (u and v one byte
// apart, at the first column's pair); returns the columns done. Reads no
// chroma byte past the last done column's pair.
int32_t argbRowVec(uint32_t* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v, int32_t n);

// The instruction set the dispatch chose (for the tests).
int64_t imageConvertTarget();

}  // namespace kel_jni_image

#endif  // KEL_BINDINGS_PANORAMA_IMAGE_CONVERT_VEC_H
