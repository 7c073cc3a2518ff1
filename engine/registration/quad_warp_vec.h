// The 8-bit warp kernel's luma blocks of eight and chroma blocks of four
// pairs: the scalar bodies in quad_warp.cpp define the bytes, the vector
// bodies (quad_warp_vec.cpp, one block per 16-bit vector of eight lanes) give
// the same ones and hand a block that crosses a source row back to the scalar
// body. Internal to the registration.
#ifndef KEL_ENGINE_REGISTRATION_QUAD_WARP_VEC_H
#define KEL_ENGINE_REGISTRATION_QUAD_WARP_VEC_H

#include <stdint.h>

namespace kel_vc_reg {

// The walk of one luma row from its current column on: the source plane, its
// stride and last column, the Q15 source position of the current column and
// the step per column. Each block moves the position on by eight steps.
struct WarpLumaWalk {
  const uint8_t* plane;
  int32_t stride;
  int32_t lastCol;
  int64_t x, y;
  int32_t d, e;
};

// `blocks` bilinear blocks of eight into out[0 .. 8 blocks): 7-bit lane
// weights where a block stays between two source rows, else each pixel by
// its own 7-bit weights. d <= 0xfffe; every position in [1, W - 1) x [1, H - 1).
void warpBilinearBlocks_C(uint8_t* out, WarpLumaWalk* walk, int32_t blocks);
void warpBilinearBlocks(uint8_t* out, WarpLumaWalk* walk, int32_t blocks);

// `blocks` point-sampled blocks of eight: by rounded lane offsets (never past
// the source row) where a block stays on one source row, else each pixel at
// its own position. Every position in [0, W) x [0, H).
void warpPointBlocks_C(uint8_t* out, WarpLumaWalk* walk, int32_t blocks);
void warpPointBlocks(uint8_t* out, WarpLumaWalk* walk, int32_t blocks);

// The walk of one chroma row's bilinear span from its current pair on: the
// interleaved source plane and its stride, the position of the current pair
// in chroma Q15 units and the step per pair.
struct WarpChromaWalk {
  const uint8_t* plane;
  int32_t stride;
  int64_t x, y;
  int32_t d, e;
};

// The chroma blocks of the `bytes` output bytes from out on, while more than
// eight are left: four pairs by 5-bit weights from the first pair where the
// four advance exactly four source pairs on one source row, else the first
// pair alone (the next block or the caller overwrites the bytes after it).
// Returns the bytes done; the walk moves on by as many pairs. Every pair a
// block takes lies in the bilinear span, so its right neighbour and the row
// below are there.
int32_t warpChromaBlocks_C(uint8_t* out, WarpChromaWalk* walk, int32_t bytes);
int32_t warpChromaBlocks(uint8_t* out, WarpChromaWalk* walk, int32_t bytes);

}  // namespace kel_vc_reg

#endif  // KEL_ENGINE_REGISTRATION_QUAD_WARP_VEC_H
