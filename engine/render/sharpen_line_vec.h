// Vector body of the engine's line sharpening: a row's bytes between its
// margins in groups of a vector of pixels, each byte by the scalar loop's own
// integer steps, so the bytes are those of the loop in image_ops_parallel.cpp,
// which remains the reference and finishes the row. Internal to the engine.
#ifndef KEL_ENGINE_RENDER_SHARPEN_LINE_VEC_H
#define KEL_ENGINE_RENDER_SHARPEN_LINE_VEC_H

#include <stdint.h>

namespace kel_vc_render {

// From x = begin while whole groups fit below end: d[x] = (8 o + ((w 32 (K o
// - S) + 16384) >> 15) + 4) >> 3 clamped to [1, 255], o = s[x] and S the sum
// of the K (at most 62) bytes s[x + offsets[i]]; w at most 32768 / 3.
// Returns the x reached. A destination that meets the bytes the groups read
// is left whole to the caller.
int32_t sharpenLineVec(uint8_t* d, const uint8_t* s, const int32_t* offsets, int32_t K, int32_t w, int32_t begin,
                       int32_t end);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_SHARPEN_LINE_VEC_H
