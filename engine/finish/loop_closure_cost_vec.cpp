// The block search's row sums and the seam table's rows, one pixel per 32-bit
// lane: integer sums and minima (additions wrap alike in any order), so the
// totals and entries are the scalar loops'. The seam blend's difference and
// colour ramp, one sample per 8- or 16-bit lane: every intermediate fits its
// lane, so each byte is the scalar loop's.
#include "engine/finish/loop_closure_cost_vec.h"

#undef HWY_TARGET_INCLUDE
// foreach_target includes this file again once for each compiled target, so each target gets its
// own copy of the namespace below.
#define HWY_TARGET_INCLUDE "engine/finish/loop_closure_cost_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_loop {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Sums over whole vectors of the n pixel pairs. A pixel where both s and t are nonzero (luma 0 is
// unpainted) adds 1 to *count and clamp(s - t, -16, 16) to *sum. Both totals are added to, not
// overwritten. Returns how many pixels it covered, a multiple of the lane count, and leaves the
// rest to the caller. Example: s = 200, t = 50 adds 16, and s = 90, t = 100 adds -10.
int32_t PairSumsVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t* count, int32_t* sum) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  // lo and hi limit each pixel's difference to ±16, so a few far-off pixels cannot dominate the
  // sum.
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

// Adds |256 (s - t) - mean| to *dev over pixels where both are nonzero, so mean is in 1/256 steps;
// returns the pixels covered, as above. Example: s = 100, t = 98, mean 256 adds |512 - 256| = 256.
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

// Builds one row of the seam table. Each x takes the cheapest of five moves from the previous row
// P: straight, or one or two columns to either side. The entry holds the path cost shifted left 3,
// with the move code in the low 3 bits. Loads reach two entries before x and two past it, so P, cr
// and cn must be readable from index -2 to n + 1. *rowMin is lowered to the smallest entry
// written.
int32_t SeamRowVec(int32_t* HWY_RESTRICT out, uint8_t* HWY_RESTRICT codes, const int32_t* P, int32_t pMin,
                   const uint8_t* cr, const uint8_t* cn, int32_t n, int32_t* rowMin) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<uint8_t, decltype(di)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  // keep strips the move code from P's entries before they are added to a new cost.
  const auto keep = hn::Set(di, ~7), four = hn::Set(di, 4), seven = hn::Set(di, 7);
  const auto pm = hn::Set(di, pMin & ~7);
  auto lowest = hn::Set(di, *rowMin);
  auto at = [&](const uint8_t* row, int32_t x) { return hn::PromoteTo(di, hn::LoadU(d8, row + x)); };
  auto above = [&](int32_t x) { return hn::And(hn::LoadU(di, P + x), keep); };
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto l2 = at(cr, x - 2), l1 = at(cr, x - 1), c = at(cr, x), r1 = at(cr, x + 1), r2 = at(cr, x + 2);
    // N is the five-pixel sum of the current row around x. A side move adds twice the
    // current-plus-next-row sums of the columns it crosses. Example: with every cr and cn at 10, N
    // = 50, left1 = 54 + 40 = 94 and left2 = 134.
    const auto N = hn::Add(hn::Add(hn::Add(l2, l1), hn::Add(c, r1)), r2);
    const auto a1 = hn::Add(l1, at(cn, x - 1)), a2 = hn::Add(l2, at(cn, x - 2));
    const auto b1 = hn::Add(r1, at(cn, x + 1)), b2 = hn::Add(r2, at(cn, x + 2));
    const auto base = hn::Add(N, four);
    const auto left1 = hn::Add(base, hn::Add(a1, a1)), right1 = hn::Add(base, hn::Add(b1, b1));
    const auto left2 = hn::Add(left1, hn::Add(a2, a2)), right2 = hn::Add(right1, hn::Add(b2, b2));
    const auto k0 = hn::Add(hn::Sub(above(x), pm), hn::ShiftLeft<3>(N));
    const auto k1 = hn::Add(hn::Add(above(x - 1), hn::ShiftLeft<3>(left1)), hn::Set(di, 1));
    const auto k2 = hn::Add(hn::Add(above(x + 1), hn::ShiftLeft<3>(right1)), hn::Set(di, 2));
    // 35 and 36 are codes 3 and 4 plus 32, which is 4 more in the shifted cost, so the two-column
    // moves carry an extra charge.
    const auto k3 = hn::Add(hn::Add(above(x - 2), hn::ShiftLeft<3>(left2)), hn::Set(di, 35));
    const auto k4 = hn::Add(hn::Add(above(x + 2), hn::ShiftLeft<3>(right2)), hn::Set(di, 36));
    // The low bits of the candidates differ, so the smallest is the one the
    // scalar loop keeps whatever the order.
    const auto best = hn::Min(hn::Min(hn::Min(k0, k1), hn::Min(k2, k3)), k4);
    hn::StoreU(best, di, out + x);
    // codes keeps only the low 3 bits, the move chosen at each x; it may be null.
    if (codes != nullptr) hn::StoreU(hn::DemoteTo(d8, hn::And(best, seven)), d8, codes + x);
    lowest = hn::Min(lowest, best);
  }
  *rowMin = hn::GetLane(hn::MinOfLanes(di, lowest));
  return x;
}

// Returns the index of the first byte of p[0, n) that differs from v, or n when all bytes equal v.
// FindFirstTrue gives -1 for a vector with no difference, so the loop goes on.
int32_t FirstOther(const uint8_t* p, int32_t n, uint8_t v) {
  const hn::ScalableTag<uint8_t> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d8));
  const auto vv = hn::Set(d8, v);
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const intptr_t k = hn::FindFirstTrue(d8, hn::Ne(hn::LoadU(d8, p + x), vv));
    if (k >= 0) return x + static_cast<int32_t>(k);
  }
  for (; x < n; ++x)
    if (p[x] != v) return x;
  return n;
}

// Skips whole vectors from the end while they all equal v, then scans byte by byte downwards;
// returns -1 when every byte equals v. Example: with n = 20 and 16 lanes, p[4..19] is checked as
// one vector, and if all equal v, bytes 3 down to 0 are checked.
int32_t LastOther(const uint8_t* p, int32_t n, uint8_t v) {
  const hn::ScalableTag<uint8_t> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d8));
  const auto vv = hn::Set(d8, v);
  int32_t x = n;
  while (x >= lanes && hn::AllFalse(d8, hn::Ne(hn::LoadU(d8, p + x - lanes), vv))) x -= lanes;
  for (--x; x >= 0; --x)
    if (p[x] != v) return x;
  return -1;
}

// A single lane cannot hold a block's pair of columns: that target leaves the
// block rows to the C loops.
#if HWY_TARGET == HWY_SCALAR
int32_t BlockDiffVec(const kel_vc_loop::BlockRows&, int32_t) { return 0; }
int32_t ColourRampVec(const kel_vc_loop::BlockRows&, int32_t, int32_t) { return 0; }
int32_t SeamCostVec(const kel_vc_loop::BlockRows&, int32_t) { return 0; }
#else
// Lanes that are all ones where both lanes of their column pair (one block)
// are, else 0.
template <class D>
HWY_INLINE hn::Mask<D> bothOfPair(D d, hn::Mask<D> m) {
  const hn::Repartition<hwy::MakeWide<hn::TFromD<D>>, D> dw;
  // Seen as one lane of twice the width, a pair is all ones only when both of its masks are set.
  // With x stepping from 0 by an even lane count, the pairs are columns 2k and 2k + 1.
  const auto v = hn::BitCast(dw, hn::VecFromMask(d, m));
  return hn::MaskFromVec(hn::BitCast(d, hn::VecFromMask(dw, hn::Eq(v, hn::Set(dw, hn::TFromD<decltype(dw)>(-1))))));
}

// Writes the difference rows of one strip of 2x2 blocks. A luma column pair, with its interleaved
// chroma pair, counts only when all four luma samples of a and of b are nonzero. Other blocks get
// 128, no difference. Returns the columns covered.
int32_t BlockDiffVec(const kel_vc_loop::BlockRows& r, int32_t n) {
  const hn::ScalableTag<uint8_t> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d8));
  const auto zero = hn::Zero(d8), mid = hn::Set(d8, 128), reach = hn::Set(d8, 48);
  // clamp(a - b, -48, 48) + 128: one of the two saturated differences is 0.
  auto diff = [&](decltype(zero) a, decltype(zero) b) {
    // Example: a = 200, b = 100 gives 128 + 48 = 176, and a = 10, b = 30 gives 128 - 20 = 108.
    return hn::Sub(hn::Add(mid, hn::Min(hn::SaturatedSub(a, b), reach)), hn::Min(hn::SaturatedSub(b, a), reach));
  };
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto a0 = hn::LoadU(d8, r.a0 + x), a1 = hn::LoadU(d8, r.a1 + x);
    const auto b0 = hn::LoadU(d8, r.b0 + x), b1 = hn::LoadU(d8, r.b1 + x);
    const auto painted =
        hn::And(hn::And(hn::Ne(a0, zero), hn::Ne(a1, zero)), hn::And(hn::Ne(b0, zero), hn::Ne(b1, zero)));
    const auto valid = bothOfPair(d8, painted);
    hn::StoreU(hn::IfThenElse(valid, diff(a0, b0), mid), d8, r.d0 + x);
    hn::StoreU(hn::IfThenElse(valid, diff(a1, b1), mid), d8, r.d1 + x);
    hn::StoreU(hn::IfThenElse(valid, diff(hn::LoadU(d8, r.ac + x), hn::LoadU(d8, r.bc + x)), mid), d8, r.dc + x);
  }
  return x;
}

// Spreads each block's difference e = d - 128 over the a and b samples with a weight r that grows
// with the column. The a samples get e (128 - r) / 128 added and the b samples get e r / 128 taken
// off, so the two together shift by about e.
int32_t ColourRampVec(const kel_vc_loop::BlockRows& r, int32_t step, int32_t n) {
  const hn::ScalableTag<int16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Repartition<int32_t, decltype(d16)> d32;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d16));
  const auto zero = hn::Zero(d16), one = hn::Set(d16, 1), top = hn::Set(d16, 255), mid = hn::Set(d16, 128);
  const auto round = hn::Set(d16, 64);
  auto load = [&](const uint8_t* p) { return hn::PromoteTo(d16, hn::LoadU(d8, p)); };
  // The floor of 1 keeps a painted sample from becoming 0, which would read as unpainted.
  auto clamp = [&](decltype(zero) v) { return hn::Min(hn::Max(v, one), top); };
  auto store = [&](decltype(zero) v, uint8_t* p) { hn::StoreU(hn::DemoteTo(d8, v), d8, p); };
  // Each 32-bit lane is one block's column pair: its first column, times the step.
  const auto pairs = hn::ShiftLeft<1>(hn::Iota(d32, 0));
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    // r = (column × step) >> 23 for the pair's first column. Example: step 2^22 gives r = 50 at
    // column 100.
    const auto w32 = hn::ShiftRight<23>(hn::Mul(hn::Add(pairs, hn::Set(d32, x)), hn::Set(d32, step)));
    const auto w = hn::BitCast(d16, hn::Or(w32, hn::ShiftLeft<16>(w32)));  // r in both lanes of the pair
    const auto e0 = hn::Sub(load(r.d0 + x), mid), e1 = hn::Sub(load(r.d1 + x), mid), ec = hn::Sub(load(r.dc + x), mid);
    // X0 (the a rows) moves towards X1 with weight 128 - r, X1 (the b rows)
    // towards X0 with weight r, X0 first; the products stay within 16 bits,
    // and the shifts are arithmetic.
    auto evenOut = [&](uint8_t* y0, uint8_t* y1, uint8_t* c, decltype(zero) k, bool towards) {
      const auto v0 = load(y0 + x), v1 = load(y1 + x), vc = load(c + x);
      // Only blocks whose own two luma rows are painted in both columns move, and the chroma pair
      // follows the same mask.
      const auto valid = bothOfPair(d16, hn::And(hn::Ne(v0, zero), hn::Ne(v1, zero)));
      auto move = [&](decltype(zero) v, decltype(zero) e) {
        // Rounded by adding 64 before the shift. Example: e = 20, r = 32 adds (20·96 + 64) >> 7 =
        // 15 to a and takes (20·32 + 64) >> 7 = 5 from b.
        const auto t = hn::ShiftRight<7>(hn::Add(hn::Mul(e, k), round));
        return hn::IfThenElse(valid, clamp(towards ? hn::Add(v, t) : hn::Sub(v, t)), v);
      };
      store(move(v0, e0), y0 + x);
      store(move(v1, e1), y1 + x);
      store(move(vc, ec), c + x);
    };
    evenOut(r.a0, r.a1, r.ac, hn::Sub(mid, w), true);
    evenOut(r.b0, r.b1, r.bc, w, false);
  }
  return x;
}

// Each lane with its pair partner's value (the other column of its block).
template <class D>
HWY_INLINE hn::Vec<D> partner(D d, hn::Vec<D> v) {
  const hn::Repartition<uint32_t, D> dw;
  const auto w = hn::BitCast(dw, v);
  // Swaps the 16-bit halves of each 32-bit lane.
  return hn::BitCast(d, hn::Or(hn::ShiftLeft<16>(w), hn::ShiftRight<16>(w)));
}

// Computes the seam cost of each 2x2 block as the smallest of its four luma costs. The result is
// written to both columns in both d0 and d1.
int32_t SeamCostVec(const kel_vc_loop::BlockRows& r, int32_t n) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d16));
  const auto zero = hn::Zero(d16);
  const auto lo = hn::Set(d16, 32), hi = hn::Set(d16, 132), half = hn::Set(d16, 128), full = hn::Set(d16, 255);
  auto absDiff = [&](const uint8_t* p, const uint8_t* q, int32_t x) {
    const auto a = hn::LoadU(d8, p + x), b = hn::LoadU(d8, q + x);
    return hn::PromoteTo(d16, hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)));
  };
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto c = absDiff(r.ac, r.bc, x);
    const auto chroma = hn::Add(c, partner(d16, c));  // every value below 2^11
    auto cost = [&](const uint8_t* p, const uint8_t* q) {
      const auto zp = hn::Eq(hn::PromoteTo(d16, hn::LoadU(d8, p + x)), zero);
      const auto zq = hn::Eq(hn::PromoteTo(d16, hn::LoadU(d8, q + x)), zero);
      // A sample painted in both images costs clamp(4 (|luma difference| + chroma), 32, 132) - 32,
      // which runs from 0 to 100. Example: a luma difference of 5 with chroma differences 3 and 2
      // gives 40 - 32 = 8, and any sum below 8 costs 0.
      const auto valid = hn::Sub(hn::Min(hn::Max(hn::ShiftLeft<2>(hn::Add(absDiff(p, q, x), chroma)), lo), hi), lo);
      // A sample unpainted in one image costs 128, and one unpainted in both costs 255, more than
      // any painted overlap can cost.
      return hn::IfThenElse(hn::Or(zp, zq), hn::IfThenElse(hn::And(zp, zq), full, half), valid);
    };
    const auto both = hn::Min(cost(r.a0, r.b0), cost(r.a1, r.b1));
    const auto out = hn::TruncateTo(d8, hn::Min(both, partner(d16, both)));  // at most 255
    hn::StoreU(out, d8, r.d0 + x);
    hn::StoreU(out, d8, r.d1 + x);
  }
  return x;
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_loop
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_loop {

// Each exported function returns the number of elements it covered. The lower-case wrappers below
// pick the target at run time and leave the rest of the row to the caller.
HWY_EXPORT(PairSumsVec);
HWY_EXPORT(PairDeviationVec);
HWY_EXPORT(SeamRowVec);
HWY_EXPORT(BlockDiffVec);
HWY_EXPORT(ColourRampVec);
HWY_EXPORT(SeamCostVec);
HWY_EXPORT(FirstOther);
HWY_EXPORT(LastOther);

int32_t pairSumsVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t* count, int32_t* sum) {
  return HWY_DYNAMIC_DISPATCH(PairSumsVec)(s, t, n, count, sum);
}

int32_t pairDeviationVec(const uint8_t* s, const uint8_t* t, int32_t n, int32_t mean, int32_t* dev) {
  return HWY_DYNAMIC_DISPATCH(PairDeviationVec)(s, t, n, mean, dev);
}

int32_t seamRowVec(int32_t* out, uint8_t* codes, const int32_t* P, int32_t pMin, const uint8_t* cr,
                   const uint8_t* cn, int32_t n, int32_t* rowMin) {
  return HWY_DYNAMIC_DISPATCH(SeamRowVec)(out, codes, P, pMin, cr, cn, n, rowMin);
}

int32_t blockDiffVec(const BlockRows& rows, int32_t n) { return HWY_DYNAMIC_DISPATCH(BlockDiffVec)(rows, n); }

int32_t colourRampVec(const BlockRows& rows, int32_t step, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(ColourRampVec)(rows, step, n);
}

int32_t seamCostVec(const BlockRows& rows, int32_t n) { return HWY_DYNAMIC_DISPATCH(SeamCostVec)(rows, n); }

int32_t firstOther(const uint8_t* p, int32_t n, uint8_t v) { return HWY_DYNAMIC_DISPATCH(FirstOther)(p, n, v); }
int32_t lastOther(const uint8_t* p, int32_t n, uint8_t v) { return HWY_DYNAMIC_DISPATCH(LastOther)(p, n, v); }

}  // namespace kel_vc_loop
#endif  // HWY_ONCE
