// The patch tracker's per-candidate arithmetic, each as a plain scalar body
// (_C) that defines its numbers and a vector body chosen at run time (the
// best instruction set of the machine on x86, NEON on AArch64), one patch or
// table column per 16-bit lane.
#ifndef KEL_ENGINE_ALIGNKIT_PATCH_COST_VEC_H
#define KEL_ENGINE_ALIGNKIT_PATCH_COST_VEC_H

#include <stdint.h>

namespace kel_vc_patch {

// Sum of |w(u, v) - t(u, v) - e| over a P x P patch (P = 5 or 7, |e| <= 256),
// rows of w `ws` bytes apart and rows of t P bytes apart. The vector body
// reads eight bytes of every row: 8 - P bytes past the last row of either
// patch must be readable.
int32_t patchCost_C(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t P, int32_t e);
int32_t patchCost(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t P, int32_t e);

// The brightness offsets of the side x side candidates: entry (r, c) at
// out[r * stride + c] from the P x P box whose top-left is (c, r) in the
// uint16 integral image (rows W + 1 entries apart), a = (box - sum) << k and
// ((a * m + 0x4000) >> 15) << 1 in 16-bit arithmetic, for k = 1 or 2 (the
// shifts of the tracker's two forms, the only ones tested) and 0 < m < 32768.
// The vector body writes rows in groups of eight entries, so a row's last
// group may write up to seven entries past side (stride must hold them, at
// least side rounded up to 8), and it reads up to seven integral entries past
// the last box's corner (the integral needs that many spare entries).
void offsetTable_C(int16_t* out, int32_t stride, int32_t sum, const uint16_t* integral, int32_t W, int32_t side,
                   int32_t P, int32_t k, int32_t m);
void offsetTable(int16_t* out, int32_t stride, int32_t sum, const uint16_t* integral, int32_t W, int32_t side,
                 int32_t P, int32_t k, int32_t m);

// The instruction-set target (a HWY_* bit) the vector bodies run on now.
int64_t patchCostSimdTarget();

}  // namespace kel_vc_patch

#endif  // KEL_ENGINE_ALIGNKIT_PATCH_COST_VEC_H
