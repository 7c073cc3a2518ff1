// The detail filters' groups in 16-bit lanes: one column a lane, pair sums
// wrapping, every tap term a rounding Q15 multiply saturated to 16 bits (the
// enhancers' centre term truncated instead), the terms wrapping as they add.
// Columns are independent, so a step takes as many groups as a vector holds.
#include "engine/merger/detail_vec.h"

#include "engine/merger/merge_util.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/detail_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// GA or GB of the lanes at column x: (2 t p + 32768) >> 16 saturated is the
// rounding Q15 multiply; the truncating centre takes back the rounding bit,
// bit 14 of the product's low half (the one saturating product, -32768
// squared, has it clear). Tap products never meet x86's wrap of that one
// product (see mulQ15): the outer taps are positive and the row filters'
// samples lie far inside 16 bits.
template <class D>
HWY_INLINE hn::Vec<D> blur(D d, const int16_t* const* rows, const int16_t* t, int32_t R, int32_t x, bool roundCentre) {
  using V = hn::Vec<D>;
  const V c = hn::LoadU(d, rows[R] + x), t0 = hn::Set(d, t[0]);
  V sum = hn::MulFixedPoint15(t0, c);
  if (!roundCentre) sum = hn::Sub(sum, hn::And(hn::ShiftRight<14>(hn::Mul(t0, c)), hn::Set(d, 1)));
  for (int32_t k = 1; k <= R; ++k) {
    const V pair = hn::Add(hn::LoadU(d, rows[R - k] + x), hn::LoadU(d, rows[R + k] + x));
    sum = hn::Add(sum, hn::MulFixedPoint15(hn::Set(d, t[k]), pair));
  }
  return sum;
}

// (2 a b + 32768) >> 16 saturated: x86's rounding multiply wraps the one
// product past 16 bits, -32768 squared, to -32768, a result no other
// operands give; a scale of -32768 can meet such a difference.
template <class V>
HWY_INLINE V mulQ15(V a, V b) {
  const V r = hn::MulFixedPoint15(a, b);
  const hn::DFromV<V> d;
  return hn::Xor(r, hn::VecFromMask(d, hn::Eq(r, hn::Set(d, -32768))));
}

// 2^n v saturated to 16 bits, one saturating doubling at a time.
template <int n, class V>
HWY_INLINE V scaleSat(V v) {
  for (int i = 0; i < n; ++i) v = hn::SaturatedAdd(v, v);
  return v;
}

// v - clamp(v, -c, c) for 0 <= c.
template <class V>
HWY_INLINE V core(V v, V c) {
  return hn::Sub(v, hn::Min(hn::Max(v, hn::Neg(c)), c));
}

template <class D>
HWY_INLINE hn::Vec<D> bytesAt(D d, const uint8_t* p) {
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint8_t, D>(), p));
}

// min((g s + 16) >> 5, 32767) per lane in 32 bits, for -4096 <= s <= 2^20,
// where it is at least -32768.
template <class D>
HWY_INLINE hn::Vec<D> gainScale(D d, hn::Vec<D> g, int32_t s) {
  const hn::RepartitionToWide<D> dw;
  using VW = hn::Vec<decltype(dw)>;
  const VW S = hn::Set(dw, s), c16 = hn::Set(dw, 16), top = hn::Set(dw, 32767), low = hn::Set(dw, 0xFFFF);
  const VW gw = hn::BitCast(dw, g);
  const VW even = hn::Min(hn::ShiftRight<5>(hn::Add(hn::Mul(hn::And(gw, low), S), c16)), top);
  const VW odd = hn::Min(hn::ShiftRight<5>(hn::Add(hn::Mul(hn::ShiftRight<16>(gw), S), c16)), top);
  return hn::BitCast(d, hn::Or(hn::And(even, low), hn::ShiftLeft<16>(odd)));
}

// Lanes from column x while a whole vector fits before `end`; returns the
// column reached.
template <int Op, class D>
HWY_INLINE int32_t groupLanes(D d, const DetailRow& r, int32_t x, int32_t end,
                              hn::Vec<hn::Repartition<uint32_t, D>>& acc) {
  using V = hn::Vec<D>;
  const hn::Repartition<uint32_t, D> du32;
  const hn::Rebind<uint8_t, D> d8;
  constexpr int32_t kLanes = static_cast<int32_t>(hn::MaxLanes(D()));
  const int32_t R = r.radius, s = r.strength;
  const V c = hn::Set(d, static_cast<int16_t>(r.coring)), c16 = hn::Set(d, 16);
  const V scale = hn::Set(d, static_cast<int16_t>(Op == kDetailEnhance7 ? sat16(8 * static_cast<int64_t>(s))
                                                                        : sat16(4 * static_cast<int64_t>(s))));
  const int32_t sGain = s < (1 << 20) ? s : (1 << 20);
  for (; x + kLanes <= end; x += kLanes) {
    const bool roundCentre = Op == kDetailEnergy;
    const V ga = blur(d, r.a, r.tA, R, x, roundCentre), gb = blur(d, r.b, r.tB, R, x, roundCentre);
    if (Op == kDetailEnergy) {
      // |GA - GB| needs 16 unsigned bits: the wrapped difference of the
      // larger and the smaller.
      const hn::Vec<decltype(du32)> w = hn::BitCast(du32, hn::Sub(hn::Max(ga, gb), hn::Min(ga, gb)));
      acc = hn::Add(acc, hn::Add(hn::And(w, hn::Set(du32, 0xFFFF)), hn::ShiftRight<16>(w)));
      continue;
    }
    V base, d16;
    if (Op == kDetailEnhance7) {
      base = gb;
      d16 = mulQ15(scaleSat<4>(hn::SaturatedSub(gb, ga)), scale);
    } else {
      base = hn::ShiftLeft<5>(bytesAt(d, r.src + x));
      const V D32 = scaleSat<5>(core(hn::SaturatedSub(gb, ga), c));
      d16 = mulQ15(D32, Op == kDetailMapped5 ? gainScale(d, bytesAt(d, r.gain + x), sGain) : scale);
    }
    // Any sum past 16 bits lands beyond 0..255 either way.
    const V v = hn::ShiftRight<5>(hn::SaturatedAdd(hn::SaturatedAdd(base, d16), c16));
    hn::StoreU(hn::DemoteTo(d8, v), d8, r.out + x);
  }
  return x;
}

template <int Op>
int32_t groups(const DetailRow& r, int32_t end, uint32_t* energy) {
  const hn::ScalableTag<int16_t> d;
  const hn::FixedTag<int16_t, 8> d8;
  hn::Vec<hn::Repartition<uint32_t, decltype(d)>> acc = hn::Zero(hn::Repartition<uint32_t, decltype(d)>());
  hn::Vec<hn::Repartition<uint32_t, decltype(d8)>> acc8 = hn::Zero(hn::Repartition<uint32_t, decltype(d8)>());
  int32_t x = groupLanes<Op>(d, r, 0, end, acc);
  x = groupLanes<Op>(d8, r, x, end, acc8);
  if (Op == kDetailEnergy) {
    // Wrapping 32-bit sums: the order of the terms does not matter.
    *energy = hn::GetLane(hn::SumOfLanes(hn::Repartition<uint32_t, decltype(d)>(), acc)) +
              hn::GetLane(hn::SumOfLanes(hn::Repartition<uint32_t, decltype(d8)>(), acc8));
  }
  return x;
}

int32_t DetailGroupsV(DetailOp op, const DetailRow& r, int32_t end, uint32_t* energy) {
  switch (op) {
    case kDetailEnhance7: return groups<kDetailEnhance7>(r, end, energy);
    case kDetailMapped5: return groups<kDetailMapped5>(r, end, energy);
    case kDetailEnhance5: return groups<kDetailEnhance5>(r, end, energy);
    case kDetailEnergy: return groups<kDetailEnergy>(r, end, energy);
    default: return -1;
  }
}

#else  // HWY_SCALAR: the pixel-by-pixel groups do it all.

int32_t DetailGroupsV(DetailOp, const DetailRow&, int32_t, uint32_t*) { return -1; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(DetailGroupsV);

int32_t detailGroups(DetailOp op, const DetailRow& row, int32_t end, uint32_t* energy) {
  // The lanes hold the coring's clamp and the ranges of the mapped gain
  // exactly only for these.
  if ((op == kDetailMapped5 || op == kDetailEnhance5) && (row.coring < 0 || row.coring > 16383)) return -1;
  if (op == kDetailMapped5 && row.strength < -4096) return -1;
  return HWY_DYNAMIC_DISPATCH(DetailGroupsV)(op, row, end, energy);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
