// Vector row kernels of the 8-bit reductions and resamplers, each beside the
// plain scalar body (_C) that defines its bytes. The vector bodies run on the
// best instruction set of the machine (chosen at run time on x86, NEON on
// AArch64) and finish every row's tail through the scalar body.
#ifndef KEL_COMMON_IMAGE_ROW_SIMD_H
#define KEL_COMMON_IMAGE_ROW_SIMD_H

#include <stdint.h>

namespace kel_com_image {

// The centre pair of each group of K bytes (K = 2, 4, 6 or 8): bytes
// K j + K/2 - 1 and K j + K/2 of a row, for j < n. An exact even-factor
// bilinear reduction samples exactly there, half-way between the two.
constexpr bool centrePairFactor(int32_t k) { return k == 2 || k == 4 || k == 6 || k == 8; }

// out[j] = (a + b + 1) >> 1 of the centre pair of row r: the Q15 horizontal
// pass at a fraction of one half.
void centrePairMeanRow_C(uint8_t* out, const uint8_t* r, int32_t n, int32_t k);
void centrePairMeanRow(uint8_t* out, const uint8_t* r, int32_t n, int32_t k);

// out[j] = (m0 + m1 + 1) >> 1 with m0, m1 the centre-pair means of r0 and
// r1: both bilinear passes at one half, rounded after each pass.
void centrePairMean2Row_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k);
void centrePairMean2Row(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k);

// out[j] = (a0 + b0 + a1 + b1 + 2) >> 2 over the centre pairs of r0 and r1:
// the rounded 2x2 box mean (K = 2 is the plain 2x2 halving).
void centrePairBoxRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k);
void centrePairBoxRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t k);

// 2x2 box halving of interleaved pairs: out[2 p + c] = (r0[4 p + c] +
// r0[4 p + 2 + c] + r1[4 p + c] + r1[4 p + 2 + c] + 2) >> 2 for 2 p + c < n.
void boxHalvePairsRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n);
void boxHalvePairsRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n);

// 4x4 box means of one output row from four source rows, half rounded up:
// out[b] = (sum of r[i][s + m C] for i, m < 4, + 8) >> 4 with C = channels
// (1 or 2) and s = (b / C) 4 C + b % C, for b < n.
void boxQuarterRow_C(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels);
void boxQuarterRow(uint8_t* out, const uint8_t* const rows[4], int32_t n, int32_t channels);

// The diagonal pair of each 2x2 block, truncated: out[j] =
// (r0[2 j] + r1[2 j + 1]) >> 1.
void diagonalMeanRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n);
void diagonalMeanRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n);

// Vertical blend with a 7-bit weight v (0..128): d[j] = (a[j] (128 - v) +
// b[j] v + 64) >> 7.
void blend7Row_C(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t v, int32_t n);
void blend7Row(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t v, int32_t n);

// One row of an exact doubling across (n source bytes, 2 n output bytes) at
// a vertical weight of wb quarters (0..3) on r1. Each source row r becomes
// H[0] = r[0], H[2 m + 1] = (3 r[m] + r[m + 1] + 2) >> 2, H[2 m + 2] =
// (r[m] + 3 r[m + 1] + 2) >> 2, H[2 n - 1] = r[n - 1]: the bilinear pass at
// the quarter phases, which the 7-bit and the Q15 weights round alike; then
// out[j] = ((4 - wb) H0[j] + wb H1[j] + 2) >> 2, the vertical pass at a
// multiple of a quarter, likewise alike in both weightings.
void doubleAcrossRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t wb);
void doubleAcrossRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t n, int32_t wb);

// Q15 linear resampling of one row: out[j] samples r at x = x0 + j step
// (x >= 0, every x >> 15 below the row's last index and x below 2^31):
// (r[c] (32768 - f) + r[c + 1] f + 16384) >> 15 with c = x >> 15 and
// f = x & 0x7fff. The vector body reads no byte at or past rowBytes.
void lerpRow_C(uint8_t* out, const uint8_t* r, int32_t n, int32_t x0, int32_t step);
void lerpRow(uint8_t* out, const uint8_t* r, int32_t rowBytes, int32_t n, int32_t x0, int32_t step);

// Interleaved pairs (two channels of one byte each) with five fractional
// bits: line[2 j + c] = 32 * mean of channel c over the centre pair of pixels
// of each group of k pixels (pixels k j + k/2 - 1 and k j + k/2), which is
// exactly 16 * their sum.
void centrePairPixelsRow_C(uint16_t* line, const uint8_t* r, int32_t n, int32_t k);
void centrePairPixelsRow(uint16_t* line, const uint8_t* r, int32_t n, int32_t k);

// Vertical blend of two such lines with a 14-bit weight w (0..16384):
// t = ((a (16384 - w)) >> 15) + ((b w) >> 15), d[j] = min((t + 8) >> 4, 255).
void blendFix5Row_C(uint8_t* d, const uint16_t* a, const uint16_t* b, int32_t w, int32_t n);
void blendFix5Row(uint8_t* d, const uint16_t* a, const uint16_t* b, int32_t w, int32_t n);

// The instruction-set target (a HWY_* bit) the vector bodies run on now.
int64_t rowSimdTarget();

}  // namespace kel_com_image

#endif  // KEL_COMMON_IMAGE_ROW_SIMD_H
