// The guided filter's rows in 32-bit lanes: the reduce and output rows at
// shift 2 (one lane holds the four bytes of a block row, or the four output
// pixels between two reduced columns, so no lane crosses a block), the window
// coefficients of the 8-bit, 16-bit, 32-bit-sums and float classes, the block
// coefficients, the squared-guide pre-smoothing and the 8-bit combination of
// the side windows.
#include "common/filter/guided_rows_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/guided_rows_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "common/filter/recip_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<uint32_t>;
using V32 = hn::Vec<D32>;

int32_t BlockSums4(const uint8_t* const r[4], uint8_t* guide, uint8_t* square, int32_t n) {
#if HWY_TARGET == HWY_SCALAR
  (void)r, (void)guide, (void)square, (void)n;
  return 0;
#else
  const D32 d;
  const hn::Rebind<uint16_t, D32> d16;
  const hn::Repartition<uint8_t, D32> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const V32 low = hn::Set(d, 0xFFu);
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    V32 sum = hn::Zero(d), sumSq = hn::Zero(d);
    for (int k = 0; k < 4; ++k) {
      const V32 v = hn::BitCast(d, hn::LoadU(d8, r[k] + 4 * x));
      const V32 p0 = hn::And(v, low), p1 = hn::And(hn::ShiftRight<8>(v), low);
      const V32 p2 = hn::And(hn::ShiftRight<16>(v), low), p3 = hn::ShiftRight<24>(v);
      sum = hn::Add(sum, hn::Add(hn::Add(p0, p1), hn::Add(p2, p3)));
      const V32 sq01 = hn::Add(hn::Mul(p0, p0), hn::Mul(p1, p1)), sq23 = hn::Add(hn::Mul(p2, p2), hn::Mul(p3, p3));
      sumSq = hn::Add(sumSq, hn::Add(sq01, sq23));
    }
    hn::StoreU(hn::DemoteTo(d16, hn::BitCast(hn::RebindToSigned<D32>(), sum)), d16,
               reinterpret_cast<uint16_t*>(guide) + x);
    hn::StoreU(sumSq, d, reinterpret_cast<uint32_t*>(square) + x);
  }
  return x;
#endif
}

int32_t UpMiddle4(uint8_t* d, const uint8_t* src, const uint8_t* a0, const uint8_t* b0, const uint8_t* a1,
                  const uint8_t* b1, uint32_t v0, uint32_t v1, int32_t kEnd) {
#if HWY_TARGET == HWY_SCALAR
  (void)d, (void)src, (void)a0, (void)b0, (void)a1, (void)b1, (void)v0, (void)v1, (void)kEnd;
  return 0;
#else
  const D32 d32;
  const hn::Rebind<uint8_t, D32> d8;
  const hn::Repartition<uint8_t, D32> d8x4;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d32));
  const V32 w0 = hn::Set(d32, v0), w1 = hn::Set(d32, v1), low = hn::Set(d32, 0xFFu);
  const V32 half = hn::Set(d32, 64u << 6), top = hn::Set(d32, 255u);
  auto ld = [&](const uint8_t* p) { return hn::PromoteTo(d32, hn::LoadU(d8, p)); };
  auto vmix = [&](const uint8_t* p0, const uint8_t* p1) { return hn::Add(hn::Mul(w0, ld(p0)), hn::Mul(w1, ld(p1))); };
  int32_t k = 0;
  for (; k + lanes <= kEnd; k += lanes) {
    const V32 A0 = vmix(a0 + k, a1 + k), A1 = vmix(a0 + k + 1, a1 + k + 1);
    const V32 B0 = vmix(b0 + k, b1 + k), B1 = vmix(b0 + k + 1, b1 + k + 1);
    uint8_t* at = d + 4 * k + 2;
    const V32 in = hn::BitCast(d32, hn::LoadU(d8x4, src + 4 * k + 2));
    V32 out = hn::Zero(d32);
    // Phase ph: the byte at 8 ph of the lane, weights 8 - h : h, h = 2 ph + 1.
    auto phase = [&](uint32_t ph, V32 I) {
      const V32 h1 = hn::Set(d32, 2u * ph + 1u), h0 = hn::Set(d32, 7u - 2u * ph);
      const V32 A = hn::Add(hn::Mul(h0, A0), hn::Mul(h1, A1)), B = hn::Add(hn::Mul(h0, B0), hn::Mul(h1, B1));
      const V32 t = hn::Add(hn::Mul(A, I), hn::ShiftLeft<7>(B));
      return hn::Min(hn::ShiftRight<13>(hn::Add(t, half)), top);
    };
    out = hn::Or(out, phase(0, hn::And(in, low)));
    out = hn::Or(out, hn::ShiftLeft<8>(phase(1, hn::And(hn::ShiftRight<8>(in), low))));
    out = hn::Or(out, hn::ShiftLeft<16>(phase(2, hn::And(hn::ShiftRight<16>(in), low))));
    out = hn::Or(out, hn::ShiftLeft<24>(phase(3, hn::ShiftRight<24>(in))));
    hn::StoreU(hn::BitCast(d8x4, out), d8x4, at);
  }
  return k;
#endif
}

int32_t Combine8(uint8_t* ao, uint8_t* bo, const uint8_t* const a[8], const uint8_t* const b[8], const int32_t off[8],
                 int32_t from, int32_t to, bool refine) {
#if HWY_TARGET == HWY_SCALAR
  (void)ao, (void)bo, (void)a, (void)b, (void)off, (void)from, (void)to, (void)refine;
  return from;
#else
  const D32 d;
  const hn::RebindToSigned<D32> di;
  const hn::Rebind<float, D32> df;
  const hn::Rebind<uint8_t, D32> d8;
  using VI = hn::Vec<decltype(di)>;
  using VF = hn::Vec<decltype(df)>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const V32 c128 = hn::Set(d, 128u), low = hn::Set(d, 0xFFu), one = hn::Set(d, 1u);
  int32_t x = from;
  for (; x + lanes <= to; x += lanes) {
    V32 sw = hn::Zero(d), swa = hn::Zero(d), swb = hn::Zero(d);
    for (int k = 0; k < 8; ++k) {
      if (a[k] == nullptr) continue;  // a ray that does not take part
      const V32 ak = hn::PromoteTo(d, hn::LoadU(d8, a[k] + x + off[k]));
      const V32 bk = hn::PromoteTo(d, hn::LoadU(d8, b[k] + x + off[k]));
      const V32 t = hn::And(hn::Sub(c128, ak), low);
      const V32 wk = hn::Add(hn::Add(hn::Mul(t, t), t), one);
      sw = hn::Add(sw, wk);
      swa = hn::Add(swa, hn::Mul(wk, ak));
      swb = hn::Add(swb, hn::Mul(wk, bk));
    }
    // sw lies in 1 .. 8 x 65281, an exact float of the estimate's ordinary
    // range.
    const VF sf = hn::ConvertTo(df, hn::BitCast(di, sw));
    VF rcp;
    if (refine) {
      // The estimate M 2^(118 - e) (e sw's biased exponent, 127 to 146; M its
      // 9-bit mantissa) and the step 2 - sf rcp rounded once: with S = e -
      // 118 it is (2^(S + 1) - sw M) / 2^S, an integer below 2^28 in
      // magnitude over a power of two, so one conversion to float rounds it.
      const V32 bits = hn::BitCast(d, sf);
      const V32 e = hn::ShiftRight<23>(bits);
      const V32 idx = hn::And(hn::ShiftRight<15>(bits), low);
      const VF den =
          hn::ConvertTo(df, hn::BitCast(di, hn::Add(hn::ShiftLeft<1>(hn::Add(idx, hn::Set(d, 256u))), one)));
      const V32 q = hn::BitCast(d, hn::ConvertTo(di, hn::Div(hn::Set(df, 524288.0f), den)));
      const V32 M = hn::ShiftRight<1>(hn::Add(q, one));
      const VF est = hn::BitCast(df, hn::Or(hn::ShiftLeft<23>(hn::Sub(hn::Set(d, 253u), e)),
                                            hn::ShiftLeft<15>(hn::And(M, low))));
      const V32 S = hn::Sub(e, hn::Set(d, 118u));
      const VI D = hn::Sub(hn::BitCast(di, hn::Shl(one, hn::Add(S, one))), hn::BitCast(di, hn::Mul(sw, M)));
      const VF scale = hn::BitCast(df, hn::ShiftLeft<23>(hn::Sub(hn::Set(d, 127u), S)));
      rcp = hn::Mul(est, hn::Mul(hn::ConvertTo(df, D), scale));
    } else {
      hn::Mask<decltype(df)> ordinary;
      rcp = RecipEstimateLanes(df, sf, &ordinary);
    }
    const VF half = hn::Set(df, 0.5f);
    const V32 top = hn::Set(d, 255u);
    // Each weighted sum rounds to float, times the quotient, + 0.5, truncated.
    auto quotient = [&](V32 sum) {
      const VF v = hn::Add(hn::Mul(hn::ConvertTo(df, hn::BitCast(di, sum)), rcp), half);
      return hn::Min(hn::BitCast(d, hn::ConvertTo(di, v)), top);
    };
    const V32 qa = quotient(swa), qb = quotient(swb);
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, qa)), d8, ao + x);
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, qb)), d8, bo + x);
  }
  return x;
#endif
}

#if HWY_TARGET == HWY_SCALAR
int32_t Coef8(const uint16_t*, const uint32_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t, float, float) {
  return 0;
}
int32_t CoefSums32(const uint32_t*, const uint32_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t, float, float) {
  return 0;
}
int32_t BlockCoef(const uint16_t*, const uint32_t*, uint8_t*, uint8_t*, int32_t, int32_t, float) { return 0; }
int32_t Coef16(const uint16_t*, const uint32_t*, uint16_t*, uint16_t*, int32_t, float, float) { return 0; }
int32_t CoefFloat(const float*, const float*, float*, float*, int32_t, float, float) { return 0; }
int32_t SquareSmooth8(const uint8_t*, uint16_t*, int32_t, int32_t, float, float) { return 0; }
int32_t SquareSmooth16(const uint16_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, float, float) { return 0; }
#else

using DI = hn::ScalableTag<int32_t>;
using VI = hn::Vec<DI>;
using DF = hn::Rebind<float, DI>;
using VF = hn::Vec<DF>;

// An unsigned 32-bit value to the nearest float: both 16-bit halves are
// exact floats, so their sum rounds once.
HWY_INLINE VF U32ToFloat(VI u) {
  const DF df;
  const VF hi = hn::ConvertTo(df, hn::BitCast(DI(), hn::ShiftRight<16>(hn::BitCast(hn::RebindToUnsigned<DI>(), u))));
  const VF lo = hn::ConvertTo(df, hn::And(u, hn::Set(DI(), 0xFFFF)));
  return hn::Add(hn::Mul(hi, hn::Set(df, 65536.0f)), lo);
}

// trunc(x) saturated to 0 .. limit (below 2^31), NaN 0: the conversion of
// a value at or past limit + 1 is never used.
HWY_INLINE VI TruncSat(VF x, int32_t limit) {
  const DF df;
  const DI di;
  const auto over = hn::RebindMask(di, hn::Ge(x, hn::Set(df, static_cast<float>(limit) + 1.0f)));
  const VI t = hn::Max(hn::ConvertTo(di, hn::IfThenElse(hn::RebindMask(df, over), hn::Zero(df), x)), hn::Zero(di));
  return hn::IfThenElse(over, hn::Set(di, limit), t);
}

// Window sums as floats: 16-bit ones exactly, 32-bit ones (read as unsigned)
// rounded once.
HWY_INLINE VF SumsToFloat(const uint16_t* s) {
  const hn::RebindToUnsigned<DI> du;
  return hn::ConvertTo(DF(), hn::BitCast(DI(), hn::PromoteTo(du, hn::LoadU(hn::Rebind<uint16_t, DI>(), s))));
}
HWY_INLINE VF SumsToFloat(const uint32_t* s) {
  return U32ToFloat(hn::BitCast(DI(), hn::LoadU(hn::RebindToUnsigned<DI>(), s)));
}

// Byte gains and offsets from window sums of either width: the estimate
// below column `body`, exact division from it on. The body stops at a vector
// whose divisor leaves the estimate's ordinary range or whose gain leaves the
// conversion's.
template <typename TS>
int32_t CoefBytes(const TS* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n, int32_t body,
                  float k, float eps) {
  const DI di;
  const DF df;
  const hn::Rebind<uint8_t, DI> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const VF kf = hn::Set(df, k), epsv = hn::Set(df, eps), one = hn::Set(df, 1.0f), half = hn::Set(df, 0.5f);
  const VF q7 = hn::Set(df, 128.0f), bias = hn::Set(df, 0.00390625f), limit = hn::Set(df, 2147483648.0f);
  const VF top = hn::Set(df, 255.0f);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const VF m = hn::Mul(kf, SumsToFloat(s + i));
    const VF mm = hn::Mul(m, m);
    VF v = hn::Sub(hn::Mul(kf, SumsToFloat(q + i)), mm);
    v = hn::IfThenZeroElse(hn::Le(v, hn::Zero(df)), v);
    const VF den = hn::Add(v, epsv);
    hn::Mask<DF> ordinary;
    const VF byEstimate = hn::Mul(v, RecipEstimateLanes(df, den, &ordinary));
    if (!hn::AllTrue(df, ordinary)) break;
    const auto estimated = hn::RebindMask(df, hn::Lt(hn::Add(hn::Iota(di, 0), hn::Set(di, x0 + i)), hn::Set(di, body)));
    // Only a vector that reaches past `body` pays for the exact division.
    const VF exact = hn::AllTrue(df, estimated) ? byEstimate : hn::Div(v, den);
    const VF gain = hn::IfThenElse(estimated, byEstimate, exact);
    const VF fa = hn::IfThenElse(estimated, hn::Mul(hn::Add(byEstimate, bias), q7), hn::Add(hn::Mul(exact, q7), half));
    // The gain keeps the low byte of its exact truncation: below 2^31 in
    // magnitude (negative ones saturate to 0), or the scalar body. The
    // offset, finite here, saturates to 0 .. 255 before its truncation.
    if (!hn::AllTrue(df, hn::And(hn::Lt(fa, limit), hn::Gt(fa, hn::Neg(limit))))) break;
    const VF fb = hn::Min(hn::Max(hn::Add(hn::Mul(m, hn::Sub(one, gain)), half), hn::Zero(df)), top);
    const VI ra = hn::And(hn::Max(hn::ConvertTo(di, fa), hn::Zero(di)), hn::Set(di, 0xFF));
    hn::StoreU(hn::DemoteTo(d8, ra), d8, a + x0 + i);
    hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, fb)), d8, b + x0 + i);
  }
  return i;
}

int32_t Coef8(const uint16_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n, int32_t body,
              float k, float eps) {
  return CoefBytes(s, q, a, b, x0, n, body, k, eps);
}

int32_t CoefSums32(const uint32_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n, int32_t body,
                   float k, float eps) {
  return CoefBytes(s, q, a, b, x0, n, body, k, eps);
}

// Block gains and offsets, every element divided by the estimate: t = N q -
// s s wrapped to 32 bits and read as unsigned, A = trunc(128 t / (t + eps N
// N)) within 0 .. 255, B = ((128 - A) m8 + 64) >> 7 within 0 .. 255 with m8
// the block mean rounded and capped at 255. Stops at a vector whose divisor
// leaves the estimate's ordinary range.
int32_t BlockCoef(const uint16_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t n, int32_t s2, float epsNN) {
  const DI di;
  const DF df;
  const hn::RebindToUnsigned<DI> du;
  const hn::Rebind<uint8_t, DI> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const VF e = hn::Set(df, epsNN), q7 = hn::Set(df, 128.0f), topF = hn::Set(df, 255.0f);
  const VI top = hn::Set(di, 255), halfN = hn::Set(di, (1 << s2) >> 1), c128 = hn::Set(di, 128), c64 = hn::Set(di, 64);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const VI sum = hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(hn::Rebind<uint16_t, DI>(), s + i)));
    const auto qv = hn::LoadU(du, q + i);
    const auto su = hn::BitCast(du, sum);
    const VF tf = U32ToFloat(hn::BitCast(di, hn::Sub(hn::ShiftLeftSame(qv, s2), hn::Mul(su, su))));
    hn::Mask<DF> ordinary;
    const VF rcp = RecipEstimateLanes(df, hn::Add(tf, e), &ordinary);
    if (!hn::AllTrue(df, ordinary)) break;
    // tf and the estimate are finite here, so the gain is too.
    const VF fa = hn::Mul(hn::Mul(tf, rcp), q7);
    const VI A = hn::ConvertTo(di, hn::Min(hn::Max(fa, hn::Zero(df)), topF));
    const VI m8 = hn::Min(hn::ShiftRightSame(hn::Add(sum, halfN), s2), top);
    const VI B = hn::ShiftRight<7>(hn::Add(hn::Mul(hn::Sub(c128, A), m8), c64));
    hn::StoreU(hn::DemoteTo(d8, A), d8, a + i);
    hn::StoreU(hn::DemoteTo(d8, hn::Min(hn::Max(B, hn::Zero(di)), top)), d8, b + i);
  }
  return i;
}

int32_t Coef16(const uint16_t* s, const uint32_t* q, uint16_t* a, uint16_t* b, int32_t n, float k, float eps) {
  const DI di;
  const DF df;
  const hn::Rebind<uint16_t, DI> d16;
  const hn::RebindToUnsigned<DI> du;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const VF kf = hn::Set(df, k), epsv = hn::Set(df, eps), one = hn::Set(df, 1.0f), half = hn::Set(df, 0.5f);
  const VF q7 = hn::Set(df, 128.0f), limit = hn::Set(df, 2147483648.0f);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const VF m = hn::Mul(kf, hn::ConvertTo(df, hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(d16, s + i)))));
    const VF mm = hn::Mul(m, m);
    VF v = hn::Sub(hn::Mul(kf, U32ToFloat(hn::BitCast(di, hn::LoadU(du, q + i)))), mm);
    v = hn::IfThenZeroElse(hn::Le(v, hn::Zero(df)), v);
    const VF gain = hn::Div(v, hn::Add(v, epsv));
    const VF fa = hn::Add(hn::Mul(gain, q7), half);
    // The gain's low 16 bits need its exact conversion: below 2^31 (and not
    // NaN), or the scalar body.
    if (!hn::AllTrue(df, hn::Lt(fa, limit))) break;
    const VI ra = hn::And(hn::Max(hn::ConvertTo(di, fa), hn::Zero(di)), hn::Set(di, 0xFFFF));
    const VI rb = TruncSat(hn::Add(hn::Mul(m, hn::Sub(one, gain)), half), 65535);
    hn::StoreU(hn::DemoteTo(d16, ra), d16, a + i);
    hn::StoreU(hn::DemoteTo(d16, rb), d16, b + i);
  }
  return i;
}

int32_t CoefFloat(const float* s, const float* q, float* a, float* b, int32_t n, float k, float eps) {
  const DF df;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
  const VF kf = hn::Set(df, k), epsv = hn::Set(df, eps), one = hn::Set(df, 1.0f);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const VF m = hn::Mul(kf, hn::LoadU(df, s + i));
    const VF mm = hn::Mul(m, m);
    VF v = hn::Sub(hn::Mul(kf, hn::LoadU(df, q + i)), mm);
    v = hn::IfThenZeroElse(hn::Le(v, hn::Zero(df)), v);  // NaN stays
    const VF gain = hn::Div(v, hn::Add(v, epsv));
    hn::StoreU(gain, df, a + i);
    hn::StoreU(hn::Mul(m, hn::Sub(one, gain)), df, b + i);
  }
  return i;
}

// The smoothed square from t = N q - g g (wrapped to 32 bits), alpha = t /
// (t + eps N N) (given), q' = round(alpha^2 q + (1/N)(1 - alpha^2) g g).
HWY_INLINE VF SmoothedSquare(VF alpha, VF qf, VF gg, VF invN) {
  const VF beta = hn::Mul(alpha, alpha);
  const VF flat = hn::Mul(hn::Mul(invN, hn::Sub(hn::Set(DF(), 1.0f), beta)), gg);
  return hn::Add(hn::Add(hn::Mul(beta, qf), flat), hn::Set(DF(), 0.5f));
}

// One template for both guides: TG the guide's samples (uint8_t or
// uint16_t), TQ the square's (uint16_t or int32_t). Columns x0 + i below
// `body` divide by the estimate, the body stopping at a vector whose estimate
// leaves the ordinary range; the others divide exactly.
template <typename TG, typename TQ>
int32_t SquareSmooth(const TG* g, TQ* sq, int32_t x0, int32_t n, int32_t body, int32_t s2, float epsNN, float invN) {
  const DI di;
  const DF df;
  const hn::Rebind<TG, DI> dg;
  const hn::RebindToUnsigned<DI> du;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const VF e = hn::Set(df, epsNN), inv = hn::Set(df, invN);
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const VI gv = hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(dg, g + i)));
    VI qv;
    if (sizeof(TQ) == 2)
      qv = hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(hn::Rebind<uint16_t, DI>(), reinterpret_cast<const uint16_t*>(sq) + i)));
    else
      qv = hn::LoadU(di, reinterpret_cast<const int32_t*>(sq) + i);
    const VI gg = hn::BitCast(di, hn::Mul(hn::BitCast(du, gv), hn::BitCast(du, gv)));
    const VF t = hn::ConvertTo(df, hn::Sub(hn::ShiftLeftSame(qv, s2), gg));
    const VF den = hn::Add(t, e);
    const auto estimated = hn::RebindMask(df, hn::Lt(hn::Add(hn::Iota(di, 0), hn::Set(di, x0 + i)), hn::Set(di, body)));
    VF alpha = hn::Div(t, den);
    if (!hn::AllFalse(df, estimated)) {
      hn::Mask<DF> ordinary;
      const VF byEstimate = hn::Mul(t, RecipEstimateLanes(df, den, &ordinary));
      if (!hn::AllTrue(df, hn::Or(hn::Not(estimated), ordinary))) break;
      alpha = hn::IfThenElse(estimated, byEstimate, alpha);
    }
    const VF v = SmoothedSquare(alpha, hn::ConvertTo(df, qv), U32ToFloat(gg), inv);
    if (sizeof(TQ) == 2)
      hn::StoreU(hn::DemoteTo(hn::Rebind<uint16_t, DI>(), TruncSat(v, 65535)), hn::Rebind<uint16_t, DI>(),
                 reinterpret_cast<uint16_t*>(sq) + i);
    else
      hn::StoreU(TruncSat(v, 0x7FFFFFFF), di, reinterpret_cast<int32_t*>(sq) + i);
  }
  return i;
}

int32_t SquareSmooth8(const uint8_t* g, uint16_t* sq, int32_t n, int32_t s2, float epsNN, float invN) {
  return SquareSmooth(g, sq, 0, n, 0, s2, epsNN, invN);
}

int32_t SquareSmooth16(const uint16_t* g, int32_t* sq, int32_t x0, int32_t n, int32_t body, int32_t s2, float epsNN,
                       float invN) {
  return SquareSmooth(g, sq, x0, n, body, s2, epsNN, invN);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(BlockSums4);
HWY_EXPORT(UpMiddle4);
HWY_EXPORT(Combine8);
HWY_EXPORT(Coef8);
HWY_EXPORT(CoefSums32);
HWY_EXPORT(BlockCoef);
HWY_EXPORT(Coef16);
HWY_EXPORT(CoefFloat);
HWY_EXPORT(SquareSmooth8);
HWY_EXPORT(SquareSmooth16);

int32_t guidedBlockSums4(const uint8_t* const r[4], uint8_t* guide, uint8_t* square, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(BlockSums4)(r, guide, square, n);
}

int32_t guidedUpMiddle4(uint8_t* d, const uint8_t* src, const uint8_t* a0, const uint8_t* b0, const uint8_t* a1,
                        const uint8_t* b1, uint32_t v0, uint32_t v1, int32_t kEnd) {
  return HWY_DYNAMIC_DISPATCH(UpMiddle4)(d, src, a0, b0, a1, b1, v0, v1, kEnd);
}

int32_t guidedCombine8(uint8_t* ao, uint8_t* bo, const uint8_t* const a[8], const uint8_t* const b[8],
                       const int32_t off[8], int32_t from, int32_t to, bool refine) {
  return HWY_DYNAMIC_DISPATCH(Combine8)(ao, bo, a, b, off, from, to, refine);
}

int32_t guidedCoef8(const uint16_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n,
                    int32_t body, float k, float eps) {
  return HWY_DYNAMIC_DISPATCH(Coef8)(s, q, a, b, x0, n, body, k, eps);
}

int32_t guidedCoef8(const uint32_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t x0, int32_t n,
                    int32_t body, float k, float eps) {
  return HWY_DYNAMIC_DISPATCH(CoefSums32)(s, q, a, b, x0, n, body, k, eps);
}

int32_t guidedBlockCoef(const uint16_t* s, const uint32_t* q, uint8_t* a, uint8_t* b, int32_t n, int32_t s2,
                        float epsNN) {
  return HWY_DYNAMIC_DISPATCH(BlockCoef)(s, q, a, b, n, s2, epsNN);
}

int32_t guidedCoef16(const uint16_t* s, const uint32_t* q, uint16_t* a, uint16_t* b, int32_t n, float k, float eps) {
  return HWY_DYNAMIC_DISPATCH(Coef16)(s, q, a, b, n, k, eps);
}

int32_t guidedCoefFloat(const float* s, const float* q, float* a, float* b, int32_t n, float k, float eps) {
  return HWY_DYNAMIC_DISPATCH(CoefFloat)(s, q, a, b, n, k, eps);
}

int32_t guidedSquareSmooth8(const uint8_t* g, uint16_t* sq, int32_t n, int32_t s2, float epsNN, float invN) {
  return HWY_DYNAMIC_DISPATCH(SquareSmooth8)(g, sq, n, s2, epsNN, invN);
}

int32_t guidedSquareSmooth16(const uint16_t* g, int32_t* sq, int32_t x0, int32_t n, int32_t body, int32_t s2,
                             float epsNN, float invN) {
  return HWY_DYNAMIC_DISPATCH(SquareSmooth16)(g, sq, x0, n, body, s2, epsNN, invN);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
