// Descriptor distances over record bodies, each as a plain scalar body (_C)
// that defines its number and a vector body chosen at run time (the best
// instruction set of the machine on x86, NEON on AArch64). The "Many" forms
// score one body against n bodies `stride` bytes apart, as a matcher's scan
// does; they give the full Hamming count (no early exit), which a scan with a
// running second best ranks exactly as the bounded count (a bounded count is
// only returned early when it already exceeds the bound, and so does the full
// count).
#ifndef KEL_ENGINE_ALIGNKIT_DESCRIPTOR_DISTANCE_VEC_H
#define KEL_ENGINE_ALIGNKIT_DESCRIPTOR_DISTANCE_VEC_H

#include <stdint.h>

namespace kel_vc_desc {

// Population count of a XOR b over 128 bytes, added 16 bytes at a time; after
// each 16-byte block a count above `bound` is returned at once.
int32_t hamming_C(const uint8_t* a, const uint8_t* b, int32_t bound);
int32_t hamming(const uint8_t* a, const uint8_t* b, int32_t bound);
void hammingMany_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);
void hammingMany(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);

// Exact sum of |a_k - b_k| over 43 int16 values.
int32_t l1Int16_C(const int16_t* a, const int16_t* b);
int32_t l1Int16(const int16_t* a, const int16_t* b);
void l1Int16Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);
void l1Int16Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);

// Single precision: |a_k - b_k| for k < 40 summed in four running lanes
// (k mod 4) in k order, the lanes combined as ((l0 + l1) + l2) + l3, then the
// terms of 40, 41 and 42 added in order; the sum times 4096, truncated and
// saturated to int32.
int32_t l1Float43_C(const float* a, const float* b);
int32_t l1Float43(const float* a, const float* b);
void l1Float43Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);
void l1Float43Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);

// Single precision sums in k order, each a single chain: a pair's sum has no
// lanes, so the pairwise forms are the scalar bodies; the "Many" forms score
// kN candidates at once, one candidate per lane, each lane adding in k order.
// Sum of |a_k - b_k| over 128 floats, truncated and saturated to int32.
int32_t l1Float128_C(const float* a, const float* b);
void l1Float128Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);
void l1Float128Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);
// dot = sum of a_k b_k over 43 floats; trunc((1 - dot) * 2^20), the
// subtraction in double, saturated to int32.
int32_t cosine43_C(const float* a, const float* b);
void cosine43Many_C(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);
void cosine43Many(int32_t* out, const uint8_t* q, const uint8_t* t, int32_t stride, int32_t n);

// The instruction-set target (a HWY_* bit) the vector bodies run on now.
int64_t distanceSimdTarget();

}  // namespace kel_vc_desc

#endif  // KEL_ENGINE_ALIGNKIT_DESCRIPTOR_DISTANCE_VEC_H
