// The block search's row sums, one pixel per 32-bit lane: integer sums, so
// any order of additions gives the scalar loops' totals.
#include "engine/finish/loop_closure_cost_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/finish/loop_closure_cost_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_loop {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int32_t PairSumsVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t* count, int32_t* sum) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const auto zero = hn::Zero(di), one = hn::Set(di, 1), lo = hn::Set(di, -16), hi = hn::Set(di, 16);
  auto c = zero, a = zero;
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto vs = hn::PromoteTo(di, hn::LoadU(d8, s + x)), vt = hn::PromoteTo(di, hn::LoadU(d8, t + x));
    const auto valid = hn::And(hn::Ne(vs, zero), hn::Ne(vt, zero));
    c = hn::Add(c, hn::IfThenElseZero(valid, one));
    a = hn::Add(a, hn::IfThenElseZero(valid, hn::Min(hn::Max(hn::Sub(vs, vt), lo), hi)));
  }
  *count += hn::GetLane(hn::SumOfLanes(di, c));
  *sum += hn::GetLane(hn::SumOfLanes(di, a));
  return x;
}

int32_t PairDeviationVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t mean, int32_t* dev) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const auto zero = hn::Zero(di), m = hn::Set(di, mean);
  auto d = zero;
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto vs = hn::PromoteTo(di, hn::LoadU(d8, s + x)), vt = hn::PromoteTo(di, hn::LoadU(d8, t + x));
    const auto valid = hn::And(hn::Ne(vs, zero), hn::Ne(vt, zero));
    d = hn::Add(d, hn::IfThenElseZero(valid, hn::Abs(hn::Sub(hn::ShiftLeft<8>(hn::Sub(vs, vt)), m))));
  }
  *dev += hn::GetLane(hn::SumOfLanes(di, d));
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_loop
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_loop {

HWY_EXPORT(PairSumsVec);
HWY_EXPORT(PairDeviationVec);

int32_t pairSumsVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t* count, int32_t* sum) {
  return HWY_DYNAMIC_DISPATCH(PairSumsVec)(s, t, n, count, sum);
}

int32_t pairDeviationVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t mean, int32_t* dev) {
  return HWY_DYNAMIC_DISPATCH(PairDeviationVec)(s, t, n, mean, dev);
}

}  // namespace kel_vc_loop
#endif  // HWY_ONCE
