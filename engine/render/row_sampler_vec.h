// Vector bodies of the row samplers' bilinear kernels: one output per 32-bit
// lane with the scalar kernels' integer arithmetic, so the bytes are those of
// the scalar loops in row_sampler.cpp, which remain the reference and finish
// each row.
#ifndef KEL_ENGINE_RENDER_ROW_SAMPLER_VEC_H
#define KEL_ENGINE_RENDER_ROW_SAMPLER_VEC_H

#include <stddef.h>
#include <stdint.h>

namespace kel_vc_render {

// Position after `count` steps, as the samplers reach it by repeated adding.
inline int32_t along(int32_t start, int32_t step, int32_t count) {
  return static_cast<int32_t>(static_cast<uint32_t>(start) +
                              static_cast<uint32_t>(step) * static_cast<uint32_t>(count));
}

// The 7-bit bilinear luma of out[i] at Q15 position (x + i dx, y + i dy) of
// a plane of `width` x `height` bytes at `stride`, raised to 1 where it is 0
// when `lift` is set, for a prefix of [0, n); returns its length. Every
// position of the row must keep the kernel inside the plane (integer parts
// in [0, width - 2] x [0, height - 2]). Each lane reads the four bytes from
// its sample on two rows, so the prefix is 0 when that could reach past the
// plane's last byte, and on a plane too large for 32-bit offsets.
int32_t lumaBilinearVec(uint8_t* out, int32_t n, const uint8_t* plane, ptrdiff_t stride, int32_t width,
                        int32_t height, int32_t x, int32_t y, int32_t dx, int32_t dy, bool lift);

// The 7-bit bilinear luma of out[i] at column max(x >> 15, 0), row
// max(y >> 15, 0) with the raw fractions, 0 where that column reaches
// width - 1 or that row height - 1, for a prefix of [0, n) at any positions;
// returns its length, which ends before a vector whose words could reach
// past the plane's last byte.
int32_t lumaClampVec(uint8_t* out, int32_t n, const uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t height,
                     int32_t x, int32_t y, int32_t dx, int32_t dy);

// The 15-bit bilinear pairs of an interleaved chroma plane of `width` pairs
// by `height` rows, pair i at (x + i dx, y + i dy), written to out[2 i] and
// out[2 i + 1], for a prefix of [0, pairs); returns its length. The same
// rule on positions; the two pairs each lane reads are its own samples.
int32_t chromaBilinearVec(uint8_t* out, int32_t pairs, const uint8_t* plane, ptrdiff_t stride, int32_t width,
                          int32_t height, int32_t x, int32_t y, int32_t dx, int32_t dy);

}  // namespace kel_vc_render

#endif  // KEL_ENGINE_RENDER_ROW_SAMPLER_VEC_H
