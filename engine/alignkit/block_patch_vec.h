// The block matcher's patch sums, each as a plain scalar body (_C) that
// defines its number and a vector body chosen at run time (the best
// instruction set of the machine on x86, NEON on AArch64). A patch is size x
// size bytes (size 1..16) from p, rows `stride` bytes apart. The vector
// bodies read 16 bytes of every row from the patch's first column, so they
// are used only where those bytes lie inside the row; elsewhere the scalar
// body runs.
#ifndef KEL_ENGINE_ALIGNKIT_BLOCK_PATCH_VEC_H
#define KEL_ENGINE_ALIGNKIT_BLOCK_PATCH_VEC_H

#include <stdint.h>

namespace kel_vc_block {

// Sum of the patch's bytes.
int32_t patchSum_C(const uint8_t* p, int32_t stride, int32_t size);
int32_t patchSum(const uint8_t* p, int32_t stride, int32_t size, bool wideRows);

// Sum of |a - b + g| over two patches; when `exitEarly`, the running sum is
// checked after every row and 0x40000000 returned once it exceeds limit
// (the sum only grows, so this is the same as checking the whole sum).
int32_t patchAbsDiff_C(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t g, int32_t size,
                       bool exitEarly, int32_t limit);
int32_t patchAbsDiff(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t g, int32_t size,
                     bool exitEarly, int32_t limit, bool wideRows);

// The instruction-set target (a HWY_* bit) the vector bodies run on now.
int64_t blockPatchSimdTarget();

}  // namespace kel_vc_block

#endif  // KEL_ENGINE_ALIGNKIT_BLOCK_PATCH_VEC_H
