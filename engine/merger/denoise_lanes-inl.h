// What the merger's 8-pixel group kernels share (tile noise reduction, table
// post-filter): one pixel a 16-bit lane, samples widened from bytes, the
// reciprocal of each lane's weight looked up from a 32-entry slice and the
// division it stands for. Included by a vector source after hwy/highway.h,
// once per target (Highway's toggled guard).
#include "engine/merger/denoise_vec.h"

#if defined(KEL_ENGINE_MERGER_DENOISE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_ENGINE_MERGER_DENOISE_LANES_INL_H_
#undef KEL_ENGINE_MERGER_DENOISE_LANES_INL_H_
#else
#define KEL_ENGINE_MERGER_DENOISE_LANES_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using D = hn::FixedTag<uint16_t, 8>;
using D8 = hn::FixedTag<uint8_t, 8>;
using DB = hn::FixedTag<uint8_t, 16>;
using V = hn::Vec<D>;

// Bytes widened to 16-bit lanes and back (values 0..255); DW another tag of
// 16-bit lanes where more than 8 pixels go at once.
template <class DW = D>
HWY_INLINE hn::Vec<DW> load8(const uint8_t* p) {
  return hn::PromoteTo(DW(), hn::LoadU(hn::Rebind<uint8_t, DW>(), p));
}
template <class VW>
HWY_INLINE void store8(VW v, uint8_t* p) {
  using DW = hn::DFromV<VW>;
  const hn::Rebind<uint8_t, DW> d8;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<DW>(), v)), d8, p);
}
template <class VW>
HWY_INLINE VW absDiff(VW a, VW b) {
  return hn::Sub(hn::Max(a, b), hn::Min(a, b));
}

// The mean of the 8 neighbours, rounded: `up`, `p` and `down` point at the
// group's first column in the rows above, of and below it.
template <class DW = D>
HWY_INLINE hn::Vec<DW> mean8(const uint8_t* up, const uint8_t* p, const uint8_t* down) {
  using VW = hn::Vec<DW>;
  const VW cross = hn::Add(hn::Add(load8<DW>(p - 1), load8<DW>(p + 1)), hn::Add(load8<DW>(up), load8<DW>(down)));
  const VW corners =
      hn::Add(hn::Add(load8<DW>(up - 1), load8<DW>(up + 1)), hn::Add(load8<DW>(down - 1), load8<DW>(down + 1)));
  return hn::ShiftRight<3>(hn::Add(hn::Add(cross, corners), hn::Set(DW(), 4)));
}

// Eight byte pairs (U and V of chroma): each pair a lane, and its first
// byte (U) or second (V).
HWY_INLINE V pairs(const uint8_t* q) { return hn::BitCast(D(), hn::LoadU(DB(), q)); }
HWY_INLINE V first(V v) { return hn::And(v, hn::Set(D(), 0xFF)); }
HWY_INLINE V second(V v) { return hn::ShiftRight<8>(v); }
// Two vectors of values 0..255 as byte pairs, stored.
HWY_INLINE void storePairs(V a, V b, uint8_t* p) {
  hn::StoreU(hn::BitCast(DB(), hn::Or(a, hn::ShiftLeft<8>(b))), DB(), p);
}

// The slice as four tables of eight 16-bit entries.
struct Recips {
  V t[4];
};
// Any 32 entries of 16 bits, held the same way.
HWY_INLINE Recips tables32(const uint16_t* r) {
  const D d;
  return Recips{{hn::LoadU(d, r), hn::LoadU(d, r + 8), hn::LoadU(d, r + 16), hn::LoadU(d, r + 24)}};
}
HWY_INLINE Recips recipTables(const RecipSlice& s) { return tables32(s.r); }

// Entry i (0..31) of the slice per lane: bytes 2 (i & 7) and 2 (i & 7) + 1 of
// table i >> 3.
HWY_INLINE V lookup(const Recips& r, V i) {
  const D d;
  const DB db;
  const V bytes = hn::Add(hn::Mul(hn::And(i, hn::Set(d, 7)), hn::Set(d, 514)), hn::Set(d, 256));
  auto from = [&](int q) {
    return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(db, r.t[q]), hn::BitCast(db, bytes)));
  };
  const V q = hn::ShiftRight<3>(i);
  const V low = hn::IfThenElse(hn::Eq(q, hn::Zero(d)), from(0), from(1));
  const V high = hn::IfThenElse(hn::Eq(q, hn::Set(d, 2)), from(2), from(3));
  return hn::IfThenElse(hn::Lt(q, hn::Set(d, 2)), low, high);
}

// ((s + (n >> 1)) x rec) >> 15 limited to 255, for sums below 2^16 and
// products below 2^31: the high and low halves of the 32-bit product give
// the shifted value.
HWY_INLINE V divide(V s, V n, V rec) {
  const D d;
  const V a = hn::Add(s, hn::ShiftRight<1>(n));
  const V q = hn::Or(hn::ShiftLeft<1>(hn::MulHigh(a, rec)), hn::ShiftRight<15>(hn::Mul(a, rec)));
  return hn::Min(q, hn::Set(d, 255));
}

// A sample accepted by `take` adds itself to the sum and 1 to the count.
template <class M>
HWY_INLINE void accept(M take, V v, V& sum, V& count) {
  sum = hn::Add(sum, hn::IfThenElseZero(take, v));
  count = hn::Sub(count, hn::BitCast(D(), hn::VecFromMask(D(), take)));
}

// Chroma: the centre estimates of U and V from byte-pair lanes, (4 c plus
// the four cross neighbours + 4) >> 3.
HWY_INLINE void crossMeans(V c, V left, V right, V up, V down, V& RU, V& RV) {
  const V c4 = hn::Set(D(), 4);
  RU = hn::ShiftRight<3>(hn::Add(hn::Add(hn::ShiftLeft<2>(first(c)), hn::Add(first(left), first(right))),
                                 hn::Add(hn::Add(first(up), first(down)), c4)));
  RV = hn::ShiftRight<3>(hn::Add(hn::Add(hn::ShiftLeft<2>(second(c)), hn::Add(second(left), second(right))),
                                 hn::Add(hn::Add(second(up), second(down)), c4)));
}
// A chroma neighbour (pairs e, guide or luma g) taken when g lies within LT
// of the centre's g0 and U and V within TU and TV of the estimates.
HWY_INLINE void acceptGuided(V e, V g, V g0, V LT, V RU, V RV, V TU, V TV, V& SU, V& SV, V& N) {
  const V U = first(e), Vv = second(e);
  const auto take =
      hn::And(hn::And(hn::Lt(absDiff(g, g0), LT), hn::Lt(absDiff(RV, Vv), TV)), hn::Lt(absDiff(RU, U), TU));
  accept(take, U, SU, N);
  SV = hn::Add(SV, hn::IfThenElseZero(take, Vv));
}
#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#endif  // KEL_ENGINE_MERGER_DENOISE_LANES_INL_H_
