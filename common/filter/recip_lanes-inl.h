// The phone's reciprocal estimate and its Newton-Raphson step in vector lanes,
// with the bits of kel_com_Arm_recipEstimate and kel_com_Arm_recipStep
// (common/base/arm_recip.h) for operands of the ordinary range: biased
// exponents 1 to 252, either sign. Included by a vector source after
// hwy/highway.h, once per target (Highway's toggled guard).
#if defined(KEL_COMMON_FILTER_RECIP_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_COMMON_FILTER_RECIP_LANES_INL_H_
#undef KEL_COMMON_FILTER_RECIP_LANES_INL_H_
#else
#define KEL_COMMON_FILTER_RECIP_LANES_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// The estimate of x where `ordinary` is set: the exponent mirrored around
// 253, the 8-bit mantissa from the top 8 fraction bits i as
// (floor(2^19 / (2 (256 + i) + 1)) + 1) / 2. The quotient lies at least
// 10^-3 below the next integer, so the float division truncates to the floor.
template <class DF>
HWY_INLINE hn::Vec<DF> RecipEstimateLanes(DF df, hn::Vec<DF> x, hn::Mask<DF>* ordinary) {
  const hn::RebindToSigned<DF> di;
  using VI = hn::Vec<decltype(di)>;
  const VI bits = hn::BitCast(di, x);
  const VI low = hn::Set(di, 0xFF), one = hn::Set(di, 1);
  const VI e = hn::And(hn::ShiftRight<23>(bits), low);
  *ordinary = hn::RebindMask(df, hn::And(hn::Gt(e, hn::Zero(di)), hn::Lt(e, hn::Set(di, 253))));
  const VI idx = hn::And(hn::ShiftRight<15>(bits), low);
  const hn::Vec<DF> odd = hn::ConvertTo(df, hn::Add(hn::ShiftLeft<1>(hn::Add(idx, hn::Set(di, 256))), one));
  const VI m = hn::ShiftRight<1>(hn::Add(hn::ConvertTo(di, hn::Div(hn::Set(df, 524288.0f), odd)), one));
  const VI mirrored = hn::Or(hn::ShiftLeft<23>(hn::Sub(hn::Set(di, 253), e)), hn::ShiftLeft<15>(hn::And(m, low)));
  return hn::BitCast(df, hn::Or(hn::And(bits, hn::Set(di, static_cast<int32_t>(0x80000000u))), mirrored));
}

// 2 - d e rounded once. With a fused multiply-add that is one instruction;
// without, the product of a 24-bit and a 9-bit significand is exact in
// double, and so is its difference from 2 (it lies near 1), which one
// conversion to float then rounds.
template <class DF>
HWY_INLINE hn::Vec<DF> RecipStepLanes(DF df, hn::Vec<DF> d, hn::Vec<DF> e) {
#if HWY_NATIVE_FMA
  return hn::NegMulAdd(d, e, hn::Set(df, 2.0f));
#else
  const hn::Half<DF> dh;
  const hn::Rebind<double, decltype(dh)> dd;
  auto half = [&](hn::Vec<decltype(dh)> dv, hn::Vec<decltype(dh)> ev) {
    return hn::DemoteTo(dh, hn::Sub(hn::Set(dd, 2.0), hn::Mul(hn::PromoteTo(dd, dv), hn::PromoteTo(dd, ev))));
  };
  return hn::Combine(df, half(hn::UpperHalf(dh, d), hn::UpperHalf(dh, e)),
                     half(hn::LowerHalf(dh, d), hn::LowerHalf(dh, e)));
#endif
}

// The estimate refined once: e (2 - d e).
template <class DF>
HWY_INLINE hn::Vec<DF> RecipRefinedLanes(DF df, hn::Vec<DF> d, hn::Mask<DF>* ordinary) {
  const hn::Vec<DF> e = RecipEstimateLanes(df, d, ordinary);
  return hn::Mul(e, RecipStepLanes(df, d, e));
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#endif  // KEL_COMMON_FILTER_RECIP_LANES_INL_H_
