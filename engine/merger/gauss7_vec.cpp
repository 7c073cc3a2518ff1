// The seven-tap blur's groups in signed 16-bit lanes, one sample a lane:
// the chroma row groups load both components at once (the pairs stay
// interleaved, neighbours two bytes apart) and truncate each term from the
// high and low halves of its 32-bit product; the column groups round each
// pair term with the fixed-point multiply. Terms add with 16-bit wrap, as
// the pixel-by-pixel groups do.
#include "engine/merger/gauss7_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/gauss7_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using DI = hn::FixedTag<int16_t, 8>;

// Lanes of one tag: 16 where the target holds them, else 8.
#if HWY_TARGET <= HWY_AVX2 && HWY_ARCH_X86
using DW = hn::FixedTag<int16_t, 16>;
#else
using DW = DI;
#endif

template <class D>
HWY_INLINE hn::Vec<D> bytes(D d, const uint8_t* p) {
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint8_t, D>(), p));
}

// (t x s) >> 15 for a product that fits 31 bits and a result that fits 16.
template <class V>
HWY_INLINE V mulShift15(V t, V s) {
  const hn::DFromV<V> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const V low = hn::BitCast(d, hn::ShiftRight<15>(hn::BitCast(du, hn::Mul(t, s))));
  return hn::Or(hn::ShiftLeft<1>(hn::MulHigh(t, s)), low);
}

// Samples s .. s + N - 1 of the interleaved row.
template <class D>
HWY_INLINE void pairLanes(D d, int16_t* out, const uint8_t* in, int32_t s, const hn::Vec<D>* taps) {
  using V = hn::Vec<D>;
  V sum = mulShift15(taps[0], hn::ShiftLeft<5>(bytes(d, in + s)));
  for (int32_t k = 1; k <= 3; ++k) {
    const V pair = hn::Add(bytes(d, in + s - 2 * k), bytes(d, in + s + 2 * k));
    sum = hn::Add(sum, mulShift15(taps[k], hn::ShiftLeft<5>(pair)));
  }
  hn::StoreU(sum, d, out + s);
}

bool PairRowGroupsV(int16_t* out, const uint8_t* in, int32_t groups, const int16_t* t) {
  const DW d;
  constexpr int32_t kLanes = static_cast<int32_t>(hn::MaxLanes(DW()));
  const hn::Vec<DW> taps[4] = {hn::Set(d, t[0]), hn::Set(d, t[1]), hn::Set(d, t[2]), hn::Set(d, t[3])};
  // A group is 16 samples from sample 8.
  for (int32_t s = 8; s < 8 + 16 * groups; s += kLanes) pairLanes(d, out, in, s, taps);
  return true;
}

// (t x pair + 16384) >> 15 saturated: the fixed-point multiply, except that
// -32768 x -32768 gives 32767, which only a tap of -32768 can meet.
template <bool kFullTap, class V>
HWY_INLINE V roundedTerm(V t, V s) {
  const V p = hn::MulFixedPoint15(s, t);
  if (!kFullTap) return p;
  const hn::DFromV<V> d;
  const auto both = hn::And(hn::Eq(s, hn::Set(d, -32768)), hn::Eq(t, hn::Set(d, -32768)));
  return hn::IfThenElse(both, hn::Set(d, 32767), p);
}

template <bool kFullTap, class D>
HWY_INLINE int32_t columnLanes(D d, uint8_t* out, const int16_t* const* r, int32_t x, int32_t n,
                               const int16_t* t) {
  using V = hn::Vec<D>;
  constexpr int32_t kLanes = static_cast<int32_t>(hn::MaxLanes(D()));
  const V t0 = hn::Set(d, t[0]), t1 = hn::Set(d, t[1]), t2 = hn::Set(d, t[2]), t3 = hn::Set(d, t[3]);
  const V c16 = hn::Set(d, 16);
  const hn::Rebind<uint8_t, D> d8;
  for (; x + kLanes <= n; x += kLanes) {
    V sum = roundedTerm<kFullTap>(t0, hn::LoadU(d, r[3] + x));
    sum = hn::Add(sum, roundedTerm<kFullTap>(t1, hn::Add(hn::LoadU(d, r[2] + x), hn::LoadU(d, r[4] + x))));
    sum = hn::Add(sum, roundedTerm<kFullTap>(t2, hn::Add(hn::LoadU(d, r[1] + x), hn::LoadU(d, r[5] + x))));
    sum = hn::Add(sum, roundedTerm<kFullTap>(t3, hn::Add(hn::LoadU(d, r[0] + x), hn::LoadU(d, r[6] + x))));
    // A sum that saturates here is far above 255 either way.
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<5>(hn::SaturatedAdd(sum, c16))), d8, out + x);
  }
  return x;
}

template <bool kFullTap>
HWY_INLINE void columnsOf(uint8_t* out, const int16_t* const* r, int32_t n, const int16_t* t) {
  int32_t x = 0;
#if HWY_TARGET <= HWY_AVX2 && HWY_ARCH_X86
  x = columnLanes<kFullTap>(DW(), out, r, x, n, t);
#endif
  columnLanes<kFullTap>(DI(), out, r, x, n, t);
}

bool ColumnGroupsV(uint8_t* out, const int16_t* const* r, int32_t n, const int16_t* t) {
  bool full = false;
  for (int32_t k = 0; k <= 3; ++k) full = full || t[k] == -32768;
  if (full)
    columnsOf<true>(out, r, n, t);
  else
    columnsOf<false>(out, r, n, t);
  return true;
}

#else  // HWY_SCALAR: the pixel-by-pixel groups do it all.

bool PairRowGroupsV(int16_t*, const uint8_t*, int32_t, const int16_t*) { return false; }
bool ColumnGroupsV(uint8_t*, const int16_t* const*, int32_t, const int16_t*) { return false; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(PairRowGroupsV);
HWY_EXPORT(ColumnGroupsV);

bool pairRowGroups(int16_t* out, const uint8_t* in, int32_t groups, const int16_t* t) {
  return HWY_DYNAMIC_DISPATCH(PairRowGroupsV)(out, in, groups, t);
}

bool columnGroups(uint8_t* out, const int16_t* const* r, int32_t n, const int16_t* t) {
  return HWY_DYNAMIC_DISPATCH(ColumnGroupsV)(out, r, n, t);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
