// Self-guided smoothing's rows in vector lanes, and the scalar bodies that
// define their bytes. The integer rows (window sums, weights, running sums,
// apply) wrap exactly as the scalar types do; the estimate rows follow the
// phone's reciprocal estimate and refinement step to the bit
// (recip_lanes-inl.h).
#include "common/filter/self_guided_vec.h"

#undef HWY_TARGET_INCLUDE
// Naming this file as the target include makes foreach_target.h compile the namespace block below
// once for each enabled instruction set. The HWY_ONCE block at the end, holding the dispatch
// tables and the scalar bodies, is compiled a single time.
#define HWY_TARGET_INCLUDE "common/filter/self_guided_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "common/filter/recip_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// On the scalar target every vector body reports zero elements done, so each wrapper's scalar body
// processes the whole row from element 0.
int32_t Widen(const uint8_t*, uint16_t*, uint16_t*, int32_t) { return 0; }
int32_t Weights(const uint8_t*, const uint8_t*, uint16_t*, uint16_t*, uint16_t*, int32_t) { return 0; }
int32_t Window16(const uint16_t*, uint16_t*, int32_t, int32_t) { return 0; }
int32_t Window32(const uint16_t*, int32_t*, int32_t, int32_t) { return 0; }
int32_t ColumnStep16(int32_t*, const uint16_t*, const uint16_t*, int32_t) { return 0; }
int32_t ColumnStep32(int32_t*, const int32_t*, const int32_t*, int32_t) { return 0; }
int32_t Stats(const int32_t*, const int32_t*, uint8_t*, uint8_t*, int32_t, float, float) { return 0; }
int32_t Quotients(const int32_t*, const int32_t*, const int32_t*, uint8_t*, int32_t) { return 0; }
int32_t Apply(uint8_t*, const uint8_t*, const uint8_t*, int32_t) { return 0; }
int32_t ApplyBlend(uint8_t*, const uint8_t*, const uint8_t*, int32_t, uint16_t) { return 0; }
#else

using D16 = hn::ScalableTag<uint16_t>;
using V16 = hn::Vec<D16>;
using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;
using DF = hn::Rebind<float, D32>;
using VF = hn::Vec<DF>;

// Works in whole vectors only and returns the largest multiple of the lane count not above n. A
// byte squared is at most 65025, so the 16-bit Mul never wraps.
int32_t Widen(const uint8_t* p, uint16_t* v, uint16_t* sq, int32_t n) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V16 x = hn::PromoteTo(d, hn::LoadU(d8, p + i));
    hn::StoreU(x, d, v + i);
    hn::StoreU(hn::Mul(x, x), d, sq + i);
  }
  return i;
}

// The Gt(a, 120) choice reproduces sgWeightOf: a = 100 gives w = 28 and aw = 2800, while a = 200
// gives w = 8. Every product fits in 16 bits; m w is at most 255 * 128 = 32640.
int32_t Weights(const uint8_t* a, const uint8_t* m, uint16_t* w, uint16_t* aw, uint16_t* mw, int32_t n) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const V16 c128 = hn::Set(d, 128), c120 = hn::Set(d, 120), c8 = hn::Set(d, 8);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V16 av = hn::PromoteTo(d, hn::LoadU(d8, a + i)), mv = hn::PromoteTo(d, hn::LoadU(d8, m + i));
    const V16 wv = hn::IfThenElse(hn::Gt(av, c120), c8, hn::Sub(c128, av));
    hn::StoreU(wv, d, w + i);
    hn::StoreU(hn::Mul(av, wv), d, aw + i);
    hn::StoreU(hn::Mul(mv, wv), d, mw + i);
  }
  return i;
}

// Reads p[i] through p[i + lanes - 1 + 2r], so p must hold n + 2r samples. The 16-bit adds keep
// the same low 16 bits as the scalar 32-bit sum cast to uint16.
int32_t Window16(const uint16_t* p, uint16_t* out, int32_t n, int32_t r) {
  const D16 d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    V16 s = hn::LoadU(d, p + i);
    for (int32_t k = 1; k <= 2 * r; ++k) s = hn::Add(s, hn::LoadU(d, p + i + k));
    hn::StoreU(s, d, out + i);
  }
  return i;
}

// Each sample is zero-extended to 32 bits before summing, so the 2r + 1 terms of at most 65535
// each are summed in 32 bits, as the scalar windowSums does.
int32_t Window32(const uint16_t* p, int32_t* out, int32_t n, int32_t r) {
  const D32 d;
  const hn::Rebind<uint16_t, D32> d16;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    V32 s = hn::BitCast(d, hn::PromoteTo(hn::RebindToUnsigned<D32>(), hn::LoadU(d16, p + i)));
    for (int32_t k = 1; k <= 2 * r; ++k)
      s = hn::Add(s, hn::BitCast(d, hn::PromoteTo(hn::RebindToUnsigned<D32>(), hn::LoadU(d16, p + i + k))));
    hn::StoreU(s, d, out + i);
  }
  return i;
}

// add and sub are widened before subtracting, so a window that loses weight yields a negative step
// rather than a wrapped 16-bit one.
int32_t ColumnStep16(int32_t* s, const uint16_t* add, const uint16_t* sub, int32_t n) {
  const D32 d;
  const hn::RebindToUnsigned<D32> du;
  const hn::Rebind<uint16_t, D32> d16;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V32 in = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d16, add + i)));
    const V32 out = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d16, sub + i)));
    hn::StoreU(hn::Add(hn::LoadU(d, s + i), hn::Sub(in, out)), d, s + i);
  }
  return i;
}

// Lane adds wrap in two's complement, matching the scalar body's arithmetic through uint32_t.
int32_t ColumnStep32(int32_t* s, const int32_t* add, const int32_t* sub, int32_t n) {
  const D32 d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes)
    hn::StoreU(hn::Add(hn::LoadU(d, s + i), hn::Sub(hn::LoadU(d, add + i), hn::LoadU(d, sub + i))), d, s + i);
  return i;
}

// Truncation toward zero of a value that is then clamped to 0..255: values
// above 1024 are cut to it first, so that none leaves the conversion's range
// (the scalar conversion saturates there instead; both clamp to 255).
HWY_INLINE V32 Truncated(D32 d, VF v) { return hn::ConvertTo(d, hn::Min(v, hn::Set(DF(), 1024.0f))); }
HWY_INLINE V32 ClampByte(D32 d, V32 v) { return hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 255)); }

// mean = c T1 and var = c T2 - mean², with a = 128 var / (var + eps). For example, c = 1/9, T1 =
// 900, T2 = 90900 and eps = 100 give mean = 100, var = 100, den = 200, so a = 64 and m = 100.
int32_t Stats(const int32_t* t1, const int32_t* t2, uint8_t* a, uint8_t* m, int32_t n, float c, float eps) {
  const D32 d;
  const DF df;
  const hn::Rebind<uint8_t, D32> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const VF cv = hn::Set(df, c), ev = hn::Set(df, eps), q7 = hn::Set(df, 128.0f), half = hn::Set(df, 0.5f);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const VF mean = hn::Mul(cv, hn::ConvertTo(df, hn::LoadU(d, t1 + i)));
    const VF var = hn::Sub(hn::Mul(cv, hn::ConvertTo(df, hn::LoadU(d, t2 + i))), hn::Mul(mean, mean));
    const VF den = hn::Add(var, ev);
    hn::Mask<DF> ordinary;
    const VF e = RecipRefinedLanes(df, den, &ordinary);
    // The check comes before any store, so a vector holding an unusual denominator writes nothing.
    // The scalar body restarts at its first element.
    if (!hn::AllTrue(df, ordinary)) break;
    // Adding 0.5 and truncating rounds non-negative values to nearest. A slightly negative var
    // from float cancellation truncates toward zero and then clamps to 0.
    const V32 av = ClampByte(d, Truncated(d, hn::Add(hn::Mul(hn::Mul(var, e), q7), half)));
    const V32 mv = ClampByte(d, Truncated(d, hn::Add(mean, half)));
    hn::StoreU(hn::DemoteTo(d8, av), d8, a + i);
    hn::StoreU(hn::DemoteTo(d8, mv), d8, m + i);
  }
  return i;
}

// Weighted means sa / sw and sm / sw, truncated rather than rounded. For example, sw = 100 and sa
// = 6450 give 64.
int32_t Quotients(const int32_t* sw, const int32_t* sa, const int32_t* sm, uint8_t* out, int32_t n) {
  const D32 d;
  const DF df;
  const hn::Rebind<uint16_t, D32> d16;
  const hn::Repartition<uint8_t, decltype(d16)> d8x2;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::Mask<DF> ordinary;
    const VF e = RecipRefinedLanes(df, hn::ConvertTo(df, hn::LoadU(d, sw + i)), &ordinary);
    if (!hn::AllTrue(df, ordinary)) break;
    const V32 qa = ClampByte(d, Truncated(d, hn::Mul(hn::ConvertTo(df, hn::LoadU(d, sa + i)), e)));
    const V32 qm = ClampByte(d, Truncated(d, hn::Mul(hn::ConvertTo(df, hn::LoadU(d, sm + i)), e)));
    // The pair (A, M) as one little-endian 16-bit lane.
    hn::StoreU(hn::BitCast(d8x2, hn::DemoteTo(d16, hn::Or(qa, hn::ShiftLeft<8>(qm)))), d8x2, out + 2 * i);
  }
  return i;
}

// ((128 - A) M + A I + 64) >> 7 in 16-bit lanes, wrapping as the scalar
// unsigned 16-bit intermediates do.
HWY_INLINE V16 ApplyLanes(D16 d, V16 pair, V16 in) {
  // A is the low byte of each coefficient pair and M the high byte, matching the byte order
  // sgQuotients writes.
  const V16 A = hn::And(pair, hn::Set(d, 0xFF)), M = hn::ShiftRight<8>(pair);
  // For example, A = 64, M = 100 and I = 120 give 64 * 100 + 64 * 120 + 64 = 14144, and 14144 >> 7
  // = 110. When A is above 128, 128 - A wraps in 16 bits exactly as the scalar uint16_t cast does.
  const V16 t = hn::Add(hn::Add(hn::Mul(hn::Sub(hn::Set(d, 128), A), M), hn::Mul(A, in)), hn::Set(d, 64));
  return hn::ShiftRight<7>(t);
}

// The low byte of each 16-bit lane, as the scalar store truncates.
HWY_INLINE void StoreLowBytes(D16 d, V16 v, uint8_t* out) {
  const hn::Rebind<uint8_t, D16> d8;
  // After masking, every lane is 0..255, so the saturating demotion to bytes keeps each value
  // unchanged.
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), hn::And(v, hn::Set(d, 0xFF)))), d8, out);
}

int32_t Apply(uint8_t* dst, const uint8_t* src, const uint8_t* coeff, int32_t n) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const hn::Repartition<uint8_t, D16> d8x2;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V16 pair = hn::BitCast(d, hn::LoadU(d8x2, coeff + 2 * i));
    StoreLowBytes(d, ApplyLanes(d, pair, hn::PromoteTo(d, hn::LoadU(d8, src + i))), dst + i);
  }
  return i;
}

int32_t ApplyBlend(uint8_t* dst, const uint8_t* src, const uint8_t* coeff, int32_t n, uint16_t k) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const hn::Repartition<uint8_t, D16> d8x2;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const V16 keep = hn::Set(d, k), rest = hn::Set(d, static_cast<uint16_t>(128 - k)), c64 = hn::Set(d, 64);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const V16 pair = hn::BitCast(d, hn::LoadU(d8x2, coeff + 2 * i));
    const V16 in = hn::PromoteTo(d, hn::LoadU(d8, src + i));
    const V16 q = ApplyLanes(d, pair, in);
    StoreLowBytes(d, hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(q, rest), hn::Mul(in, keep)), c64)), dst + i);
  }
  return i;
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

// Each export builds a table of the per-target bodies; HWY_DYNAMIC_DISPATCH chooses among them at
// call time.
HWY_EXPORT(Widen);
HWY_EXPORT(Weights);
HWY_EXPORT(Window16);
HWY_EXPORT(Window32);
HWY_EXPORT(ColumnStep16);
HWY_EXPORT(ColumnStep32);
HWY_EXPORT(Stats);
HWY_EXPORT(Quotients);
HWY_EXPORT(Apply);
HWY_EXPORT(ApplyBlend);

// Callers pair each wrapper with its _C body, passing the returned count as `from` so the scalar
// code finishes the row's tail.
int32_t sgWiden(const uint8_t* p, uint16_t* v, uint16_t* sq, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(Widen)(p, v, sq, n);
}
// p[i] * p[i] is at most 65025, so the cast to uint16_t loses nothing.
void sgWiden_C(const uint8_t* p, uint16_t* v, uint16_t* sq, int32_t from, int32_t n) {
  for (int32_t i = from; i < n; ++i) {
    v[i] = p[i];
    sq[i] = (uint16_t)(p[i] * p[i]);
  }
}

int32_t sgWeights(const uint8_t* a, const uint8_t* m, uint16_t* w, uint16_t* aw, uint16_t* mw, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(Weights)(a, m, w, aw, mw, n);
}
void sgWeights_C(const uint8_t* a, const uint8_t* m, uint16_t* w, uint16_t* aw, uint16_t* mw, int32_t from,
                 int32_t n) {
  for (int32_t i = from; i < n; ++i) {
    // Sharing sgWeightOf keeps the scalar weights identical to the vector Gt/IfThenElse choice.
    const int32_t wi = sgWeightOf(a[i]);
    w[i] = (uint16_t)wi;
    aw[i] = (uint16_t)(wi * a[i]);
    mw[i] = (uint16_t)(wi * m[i]);
  }
}

// The window sums from element `from` on, summed in 32 bits and stored in
// Out's width.
template <typename Out>
void windowSums(const uint16_t* p, Out* out, int32_t from, int32_t n, int32_t r) {
  // The sum is taken in uint32_t; casting to uint16_t keeps its low 16 bits, the same result as
  // the wrapping 16-bit vector adds.
  for (int32_t i = from; i < n; ++i) {
    uint32_t s = 0;
    for (int32_t k = 0; k <= 2 * r; ++k) s += p[i + k];
    out[i] = (Out)s;
  }
}

int32_t sgWindow16(const uint16_t* p, uint16_t* out, int32_t n, int32_t r) {
  return HWY_DYNAMIC_DISPATCH(Window16)(p, out, n, r);
}
void sgWindow16_C(const uint16_t* p, uint16_t* out, int32_t from, int32_t n, int32_t r) {
  windowSums(p, out, from, n, r);
}

int32_t sgWindow32(const uint16_t* p, int32_t* out, int32_t n, int32_t r) {
  return HWY_DYNAMIC_DISPATCH(Window32)(p, out, n, r);
}
void sgWindow32_C(const uint16_t* p, int32_t* out, int32_t from, int32_t n, int32_t r) {
  windowSums(p, out, from, n, r);
}

int32_t sgColumnStep16(int32_t* s, const uint16_t* add, const uint16_t* sub, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(ColumnStep16)(s, add, sub, n);
}
void sgColumnStep16_C(int32_t* s, const uint16_t* add, const uint16_t* sub, int32_t from, int32_t n) {
  // Both samples are converted to int32_t before subtracting, so a decreasing window gives a
  // negative step, as in the vector body.
  for (int32_t i = from; i < n; ++i) s[i] += (int32_t)add[i] - (int32_t)sub[i];
}

int32_t sgColumnStep32(int32_t* s, const int32_t* add, const int32_t* sub, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(ColumnStep32)(s, add, sub, n);
}
void sgColumnStep32_C(int32_t* s, const int32_t* add, const int32_t* sub, int32_t from, int32_t n) {
  // The arithmetic goes through uint32_t so that it wraps in two's complement, then converts back
  // to int32_t.
  for (int32_t i = from; i < n; ++i) s[i] = (int32_t)((uint32_t)s[i] + ((uint32_t)add[i] - (uint32_t)sub[i]));
}

int32_t sgStats(const int32_t* t1, const int32_t* t2, uint8_t* a, uint8_t* m, int32_t n, float c, float eps) {
  return HWY_DYNAMIC_DISPATCH(Stats)(t1, t2, a, m, n, c, eps);
}
void sgStats_C(const int32_t* t1, const int32_t* t2, uint8_t* a, uint8_t* m, int32_t from, int32_t n, float c,
               float eps) {
  // With vec set to true, the tail uses the same reciprocal estimate as the vector lanes, so a
  // pixel's bytes do not depend on which body handled it.
  for (int32_t i = from; i < n; ++i) sgStatsPixel(t1[i], t2[i], eps, c, true, &a[i], &m[i]);
}

int32_t sgQuotients(const int32_t* sw, const int32_t* sa, const int32_t* sm, uint8_t* out, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(Quotients)(sw, sa, sm, out, n);
}
void sgQuotients_C(const int32_t* sw, const int32_t* sa, const int32_t* sm, uint8_t* out, int32_t from, int32_t n) {
  for (int32_t i = from; i < n; ++i) {
    // A goes in the even byte and M in the odd byte, the pair layout that the apply rows read.
    out[2 * i] = (uint8_t)sgQuotientPixel(sa[i], sw[i]);
    out[2 * i + 1] = (uint8_t)sgQuotientPixel(sm[i], sw[i]);
  }
}

int32_t sgApply(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(Apply)(d, src, coeff, n);
}
void sgApply_C(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t from, int32_t n) {
  for (int32_t x = from; x < n; ++x) {
    const uint16_t A = coeff[2 * x], M = coeff[2 * x + 1];
    // Both the uint16_t cast of 128 - A and the uint16_t cast of the sum before the shift wrap
    // exactly as ApplyLanes' 16-bit lanes do.
    d[x] = (uint8_t)((uint16_t)((uint16_t)(128 - A) * M + A * src[x] + 64) >> 7);
  }
}

int32_t sgApplyBlend(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t n, uint16_t k) {
  return HWY_DYNAMIC_DISPATCH(ApplyBlend)(d, src, coeff, n, k);
}
void sgApplyBlend_C(uint8_t* d, const uint8_t* src, const uint8_t* coeff, int32_t from, int32_t n, uint16_t k) {
  for (int32_t x = from; x < n; ++x) {
    const uint16_t A = coeff[2 * x], M = coeff[2 * x + 1], I = src[x];
    const uint16_t q = (uint16_t)((uint16_t)((128 - A) * M + A * I + 64) >> 7);
    d[x] = (uint8_t)((uint16_t)(q * (128 - k) + I * k + 64) >> 7);
  }
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
