// Vector bodies of the guided filter: at shift 2 the 4 x 4 block sums that
// reduce the guide and the middle of an output row between two reduced rows;
// the window coefficients of the 8-bit, 16-bit, 32-bit-sums and float
// classes, the block coefficients, the squared-guide pre-smoothing and the
// 8-bit combination of the side windows.
// The scalar rows of guided_filter.cpp and guided_kernels.cpp remain the
// reference; these give the same bytes on every instruction set.
#ifndef KEL_COMMON_FILTER_GUIDED_ROWS_VEC_H
#define KEL_COMMON_FILTER_GUIDED_ROWS_VEC_H

#include <stdint.h>

namespace kel_com_filter {

// Block sums of reduced samples [0, n) from the four source rows r[0..3]:
// the 16 bytes' sum as 16 bits into guide, their squares' sum as 32 bits into
// square (both unaligned byte addresses). Returns how many it did; the rest is
// the caller's.
int32_t guidedBlockSums4(const uint8_t* const r[4], uint8_t* guide, uint8_t* square, int32_t n);

// Output pixels 4k + 2 .. 4k + 5 for k in [0, kEnd) of a row that mixes
// reduced rows 0 and 1 in v0 : v1 out of 8 and columns k and k + 1 in
// (8 - h) : h with h = 1, 3, 5, 7, rounded once: b * 128 + a * I over 2^13 and
// at most 255. Reads a0, b0, a1, b1 up to index kEnd; src and d may be the
// same row. Returns the k it reached.
int32_t guidedUpMiddle4(uint8_t* d, const uint8_t* src, const uint8_t* a0, const uint8_t* b0, const uint8_t* a1,
                        const uint8_t* b1, uint32_t v0, uint32_t v1, int32_t kEnd);

// The 8-bit combination of columns [from, to) of a row whose west and east
// rays take part: ray k reads a[k][x + off[k]] and b[k][x + off[k]] (x +
// off[k] >= 0), or is absent where a[k] is NULL (the north or south rays of
// a border row). Each weight t^2 + t + 1 with t = (128 - a) mod 256, the sums
// in 32 bits, the quotients of the weighted sums by the reciprocal estimate
// of the weight sum (refined once when refine is set, with the vector unit's
// bits) truncated after + 0.5 and capped at 255. Returns the x it reached.
int32_t guidedCombine8(uint8_t* ao, uint8_t* bo, const uint8_t* const a[8], const uint8_t* const b[8],
                       const int32_t off[8], int32_t from, int32_t to, bool refine);

// Window gains and offsets of the byte-output classes for columns x0 + i, i
// in [0, n), from the sums s[i] (16-bit, or 32-bit read as unsigned) and the
// squares' sums q[i] (unsigned): moments with the scale k, a = v / (v + eps)
// by the reciprocal estimate below column `body` (Q7 + 1/256, truncated, low
// byte kept) and exactly from it on (Q7 rounded), b = m (1 - a) rounded and
// within 0 .. 255. Stops early, returning the i it reached, at a vector whose
// values leave the ordinary range (an estimate of a zero, subnormal or huge
// operand, a gain out of the conversion's range).
int32_t guidedCoef8(const uint16_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n,
                    int32_t body, float k, float eps);
int32_t guidedCoef8(const uint32_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n,
                    int32_t body, float k, float eps);

// Block gains and offsets of elements [0, n), every one divided by the
// reciprocal estimate: from the block sums s[i] and sums of squares q[i]
// (unsigned) of N = 2^s2 pixels, t = N q - s s wrapped to 32 bits, A =
// trunc(128 t / (t + epsNN)) within 0 .. 255, B = ((128 - A) m8 + 64) >> 7
// within 0 .. 255 with m8 = min((s + N/2) >> s2, 255). Stops early, returning
// the i it reached, at a vector whose divisor leaves the estimate's ordinary
// range.
int32_t guidedBlockCoef(const uint16_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t n, int32_t s2,
                        float epsNN);

// Window gains and offsets of the 16-bit class for i in [0, n), all divided
// exactly: moments with the scale k from the sums s[i] and the squares' sums
// q[i] (unsigned), a = v / (v + eps), the gain in Q7 rounded (low 16 bits
// kept), b = m (1 - a) rounded and capped at 65535. Stops early, returning
// the i it reached, at a vector whose gain leaves the conversion's range.
int32_t guidedCoef16(const uint16_t* s, const uint32_t* q, uint16_t* a, uint16_t* b, int32_t n, float k, float eps);

// The float class for i in [0, n): a = v / (v + eps), b = m (1 - a), with
// eps already in the float class's units.
int32_t guidedCoefFloat(const float* s, const float* q, float* a, float* b, int32_t n, float k, float eps);

// The squared guide's pre-smoothing of elements [0, n) of a row in place,
// with N = 2^s2, epsNN = eps N N, invN = 1 / N: t = N q - g g wrapped to 32
// bits, alpha = t / (t + epsNN), q = round(alpha^2 q + invN (1 - alpha^2) g g)
// within the square's type. The 8-bit guide divides exactly; with the 16-bit
// guide, columns x0 + i below `body` divide by the reciprocal estimate and
// the body stops at a vector whose estimate leaves the ordinary range.
int32_t guidedSquareSmooth8(const uint8_t* g, uint16_t* sq, int32_t n, int32_t s2, float epsNN, float invN);
int32_t guidedSquareSmooth16(const uint16_t* g, int32_t* sq, int32_t x0, int32_t n, int32_t body, int32_t s2,
                             float epsNN, float invN);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_GUIDED_ROWS_VEC_H
