// Self-guided smoothing's rows as vector bodies chosen at run time, each
// beside the scalar body that defines its bytes: window sums of padded rows,
// the weights of stage 3, the running column sums, the statistics of stage 2
// and the quotients of stage 4 by the reciprocal estimate refined once, and
// the apply rows in 16-bit lanes. Each vector body returns how many elements
// it did; the scalar body (from that element on) does the rest. Internal.
#ifndef KEL_COMMON_FILTER_SELF_GUIDED_VEC_H
#define KEL_COMMON_FILTER_SELF_GUIDED_VEC_H

#include <stdint.h>

#include "common/base/arm_recip.h"
#include "common/base/arm_semantics.h"

namespace kel_com_filter {

// ---- scalar pixels ---------------------------------------------------------

// Stage 2 of one pixel from its vertical sums T1, T2 with c = 1 / n; vec picks
// the vector path's reciprocal estimate refined once instead of the division.
inline void sgStatsPixel(int32_t T1, int32_t T2, float eps, float c, bool vec, uint8_t* aOut, uint8_t* mOut) {
  const float mean = c * (float)T1;
  const float var = c * (float)T2 - mean * mean;
  const float d = var + eps;
  int32_t a;
  if (vec) {
    float e = kel_com_Arm_recipEstimate(d);
    e = e * kel_com_Arm_recipStep(d, e);
    a = kel_com_Arm_floatToInt32(var * e * 128.0f + 0.5f);
  } else {
    a = d == 0.0f ? 0 : kel_com_Arm_floatToInt32(128.0f * var / d + 0.5f);
  }
  const int32_t m = kel_com_Arm_floatToInt32(mean + 0.5f);
  *aOut = (uint8_t)(a < 0 ? 0 : a > 255 ? 255 : a);
  *mOut = (uint8_t)(m < 0 ? 0 : m > 255 ? 255 : m);
}

// Stage 4's quotient of the vector path: num times the refined estimate of
// 1 / den, truncated and saturated to 255.
inline int32_t sgQuotientPixel(int32_t num, int32_t den) {
  const float d = (float)den;
  float e = kel_com_Arm_recipEstimate(d);
  e = e * kel_com_Arm_recipStep(d, e);
  const uint32_t q = kel_com_Arm_floatToUint32((float)num * e);
  return q > 255 ? 255 : (int32_t)q;
}

// Stage 3's weight of a gain: never below 8.
inline int32_t sgWeightOf(int32_t a) { return a <= 120 ? 128 - a : 8; }

// ---- rows ------------------------------------------------------------------

// v[i] = p[i] and sq[i] = p[i] * p[i] for i in [0, n).
int32_t sgWiden(const uint8_t* p, uint16_t* v, uint16_t* sq, int32_t n);
void sgWiden_C(const uint8_t* p, uint16_t* v, uint16_t* sq, int32_t from, int32_t n);

// Stage 3's products of gains a and means m: w = sgWeightOf(a), a w, m w.
int32_t sgWeights(const uint8_t* a, const uint8_t* m, uint16_t* w, uint16_t* aw, uint16_t* mw, int32_t n);
void sgWeights_C(const uint8_t* a, const uint8_t* m, uint16_t* w, uint16_t* aw, uint16_t* mw, int32_t from,
                 int32_t n);

// Window sums of 2r + 1 samples: out[i] = p[i] + ... + p[i + 2r] for i in
// [0, n) (p holds n + 2r samples), wrapping in 16 bits or summed in 32.
int32_t sgWindow16(const uint16_t* p, uint16_t* out, int32_t n, int32_t r);
void sgWindow16_C(const uint16_t* p, uint16_t* out, int32_t from, int32_t n, int32_t r);
int32_t sgWindow32(const uint16_t* p, int32_t* out, int32_t n, int32_t r);
void sgWindow32_C(const uint16_t* p, int32_t* out, int32_t from, int32_t n, int32_t r);

// One step of a running column sum: s[i] += add[i] - sub[i], wrapping.
int32_t sgColumnStep16(int32_t* s, const uint16_t* add, const uint16_t* sub, int32_t n);
void sgColumnStep16_C(int32_t* s, const uint16_t* add, const uint16_t* sub, int32_t from, int32_t n);
int32_t sgColumnStep32(int32_t* s, const int32_t* add, const int32_t* sub, int32_t n);
void sgColumnStep32_C(int32_t* s, const int32_t* add, const int32_t* sub, int32_t from, int32_t n);

// Stage 2's vector path (sgStatsPixel with vec) for i in [0, n). Stops at a
// vector with a var + eps outside the ordinary range of the estimate (zero,
// subnormal, huge, not finite), so the count may fall short of n by more
// than a vector; the scalar body takes the pixels from there.
int32_t sgStats(const int32_t* t1, const int32_t* t2, uint8_t* a, uint8_t* m, int32_t n, float c, float eps);
void sgStats_C(const int32_t* t1, const int32_t* t2, uint8_t* a, uint8_t* m, int32_t from, int32_t n, float c,
               float eps);

// Stage 4's vector path: out[2i] = sgQuotientPixel(sa[i], sw[i]) and
// out[2i + 1] = sgQuotientPixel(sm[i], sw[i]); weight sums of 1 to 2^24.
int32_t sgQuotients(const int32_t* sw, const int32_t* sa, const int32_t* sm, uint8_t* out, int32_t n);
void sgQuotients_C(const int32_t* sw, const int32_t* sa, const int32_t* sm, uint8_t* out, int32_t from, int32_t n);

// The apply rows: q = ((128 - A) M + A I + 64) >> 7 in unsigned 16 bits from
// the coefficient pairs (A, M); the blend then mixes in I with the Q7 share k.
// d may be src.
int32_t sgApply(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t n);
void sgApply_C(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t from, int32_t n);
int32_t sgApplyBlend(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t n, uint16_t k);
void sgApplyBlend_C(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t from, int32_t n, uint16_t k);

}  // namespace kel_com_filter

#endif  // KEL_COMMON_FILTER_SELF_GUIDED_VEC_H
