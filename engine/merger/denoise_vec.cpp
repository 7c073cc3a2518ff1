// The tile noise reduction's groups of 8 in 16-bit lanes: one pixel a lane,
// samples widened from bytes, sums and products exact in 16 bits, the
// reciprocal of each lane's weight looked up from a 32-entry slice.
#include "engine/merger/denoise_vec.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target re-includes this file once per compiled target, so each body inside
// HWY_NAMESPACE is built once per instruction set, while the HWY_ONCE part at the end is built a
// single time.
#define HWY_TARGET_INCLUDE "engine/merger/denoise_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "engine/merger/denoise_lanes-inl.h"

// Highway applies the current target's code-generation attributes to everything up to
// HWY_AFTER_NAMESPACE.
HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Eight lanes from `dx` lanes left of the group (dx < 0, same row), taken
// from the group as loaded (cur) and the two groups before it as written
// (prev, prev2): loading them back from memory just after the store would
// stall on the overlap.
template <int J>
HWY_INLINE V leftBy(V cur, V prev, V prev2) {
  const D d;
  // CombineShiftRightLanes<k>(hi, lo) returns lane i of the 16-lane concatenation lo then hi at
  // position i + k. For J = 3 (shift 5), lanes 0..2 are prev[5..7] and lanes 3..7 are cur[0..4],
  // which is the pixel three to the left of each lane.
  if constexpr (J < 8) {
    (void)prev2;
    return hn::CombineShiftRightLanes<8 - J>(d, cur, prev);
  } else {
    (void)cur;
    // Past 8 the offset lies wholly in the two earlier groups. For J = 9 (shift 7), lane 0 is
    // prev2[7] and lane 1 is prev[0].
    return hn::CombineShiftRightLanes<16 - J>(d, prev, prev2);
  }
}
// The lanes of offset (dx, 0), or `load()` for offsets not kept in registers.
template <class Load>
HWY_INLINE V sameRow(int32_t dx, V cur, V prev, V prev2, Load&& load) {
  // Only these offsets are served from registers. Any other dx, including -6 to -8 and anything
  // more than 16 to the left, is read from memory. In the tile form, that memory already holds the
  // groups stored before.
  switch (dx) {
    case -1: return leftBy<1>(cur, prev, prev2);
    case -2: return leftBy<2>(cur, prev, prev2);
    case -3: return leftBy<3>(cur, prev, prev2);
    case -4: return leftBy<4>(cur, prev, prev2);
    case -5: return leftBy<5>(cur, prev, prev2);
    case -9: return leftBy<9>(cur, prev, prev2);
    case -10: return leftBy<10>(cur, prev, prev2);
    default: return load();
  }
}

// The 3 x 3 binomial mean (left: the lanes of (-1, 0)).
HWY_INLINE V binomial(const uint8_t* p, intptr_t s, V c, V left) {
  const D d;
  // The weights are 4 for the centre, 2 for the cross and 1 for each corner, 16 in all. The sum
  // plus 8 peaks at 16 * 255 + 8 = 4088, so it fits 16-bit lanes. With all nine samples at 100:
  // (400 + 800 + 400 + 8) >> 4 = 100.
  const V cross = hn::Add(hn::Add(left, load8(p + 1)), hn::Add(load8(p - s), load8(p + s)));
  const V corners = hn::Add(hn::Add(load8(p - s - 1), load8(p - s + 1)), hn::Add(load8(p + s - 1), load8(p + s + 1)));
  return hn::ShiftRight<4>(
      hn::Add(hn::Add(hn::ShiftLeft<2>(c), hn::ShiftLeft<1>(cross)), hn::Add(corners, hn::Set(d, 8))));
}

// Weight 0..128 of the binomial mean against the centre, from the map value m. For m = 50 this
// gives 18 (kBin), 50 (kR12), 114 (kR16) and 128 (any other window, capped from 146).
template <int K>
HWY_INLINE V blendWeight(V m) {
  const D d;
  const V top = hn::Set(d, 128);
  if (K == kBin) return hn::Min(hn::SaturatedSub(m, hn::Set(d, 32)), top);
  if (K == kR12) return hn::Min(m, top);
  return hn::Min(hn::Add(m, hn::Set(d, K == kR16 ? 64 : 96)), top);
}

// In place (Tile: the tiles' reference blends in the binomial mean, and the
// groups' own row is read as it stands) or from src into out (rows).
template <int K, bool Tile>
int32_t lumaGroups(uint8_t* row, intptr_t stride, const uint8_t* map, uint8_t* out, int32_t x, int32_t n,
                   int32_t strength, int32_t cw, const RecipSlice& slice) {
  const D d;
  // The slice begins at recip[cw], so a lane's entry k is the reciprocal of cw + k.
  const Recips rec = recipTables(slice);
  const Window& win = kWindows[K];
  const V vcw = hn::Set(d, static_cast<uint16_t>(cw)), vs = hn::Set(d, static_cast<uint16_t>(strength));
  const V c64 = hn::Set(d, 64), c128 = hn::Set(d, 128), top = hn::Set(d, 255);
  V prev = hn::Zero(d), prev2 = hn::Zero(d);
  // Only the tile form uses the register history. It needs the 16 pixels left of x inside the
  // plane. The row form leaves prev and prev2 at zero and never reads them.
  if (Tile) prev = load8(row + x - 8), prev2 = load8(row + x - 16);
  int32_t done = 0;
  // Only whole groups are done. A remainder of 1..7 pixels is left to the caller through the
  // returned count.
  for (; n - done >= 8; done += 8) {
    uint8_t* p = row + x + done;
    const V c = load8(p), m = load8(map + x + done);
    // The row form reads its left neighbour from src, which this function never writes.
    const V B = binomial(p, stride, c, Tile ? leftBy<1>(c, prev, prev2) : load8(p - 1));
    V R = B;
    if (Tile) {
      const V a = blendWeight<K>(m);
      // R = ((128 - a) * c + a * B + 64) >> 7, at most 128 * 255 + 64 = 32704. For a = 64, c = 100
      // and B = 120: 14144 >> 7 = 110.
      R = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(hn::Sub(c128, a), c), hn::Mul(a, B)), c64));
    }
    // strength * m is at most 255 * 255 = 65025, so it fits 16 bits unsigned. For strength 40 and
    // map 20: 800 >> 3 = 100.
    const V T = hn::Min(hn::ShiftRight<3>(hn::Mul(vs, m)), top);
    // The centre always counts with weight cw. Because cw plus the window's weight is at most 128,
    // S stays at or below 128 * 255 = 32640.
    V S = hn::Mul(vcw, c), N = vcw;
    for (int32_t i = 0; i < win.n; ++i) {
      const Sample& q = win.s[i];
      // In the tile form, left samples on the same row come from the filtered groups held in
      // registers. Every other offset is read from the plane.
      const V v = Tile && q.dy == 0 && q.dx < 0 ? sameRow(q.dx, c, prev, prev2, [&] { return load8(p + q.dx); })
                                                : load8(p + q.dy * stride + q.dx);
      // Samples are tested against the reference R rather than the raw centre, and the comparison
      // is strict, so T = 0 accepts nothing.
      const auto take = hn::Lt(absDiff(R, v), T);
      if (q.w == 1) {
        accept(take, v, S, N);
      } else {
        const V w = hn::Set(d, static_cast<uint16_t>(q.w));
        S = hn::Add(S, hn::IfThenElseZero(take, hn::Mul(v, w)));
        N = hn::Add(N, hn::IfThenElseZero(take, w));
      }
    }
    // N - cw is the accepted weight, and since the slice starts at recip[cw], that index selects
    // the reciprocal of N itself.
    const V result = divide(S, N, lookup(rec, hn::Sub(N, vcw)));
    store8(result, Tile ? p : out + x + done);
    // Keeping the written results lets the next groups' left samples see filtered pixels, as the
    // in-place order requires.
    prev2 = prev, prev = result;
  }
  return done;
}

template <bool Tile>
int32_t lumaGroupsOf(int32_t window, uint8_t* row, intptr_t stride, const uint8_t* map, uint8_t* out, int32_t x,
                     int32_t n, int32_t strength, int32_t cw, const RecipSlice& recips) {
  // Any window value other than kBin, kR12 or kR16 runs the kR24 body.
  switch (window) {
    case kBin: return lumaGroups<kBin, Tile>(row, stride, map, out, x, n, strength, cw, recips);
    case kR12: return lumaGroups<kR12, Tile>(row, stride, map, out, x, n, strength, cw, recips);
    case kR16: return lumaGroups<kR16, Tile>(row, stride, map, out, x, n, strength, cw, recips);
    default: return lumaGroups<kR24, Tile>(row, stride, map, out, x, n, strength, cw, recips);
  }
}

int32_t LumaTileGroupsV(int32_t window, uint8_t* row, intptr_t stride, const uint8_t* map, int32_t x, int32_t n,
                        int32_t strength, int32_t cw, const RecipSlice& recips) {
  return lumaGroupsOf<true>(window, row, stride, map, nullptr, x, n, strength, cw, recips);
}

int32_t LumaRowGroupsV(int32_t window, const uint8_t* src, intptr_t stride, const uint8_t* map, uint8_t* out, int32_t x,
                       int32_t n, int32_t strength, int32_t cw, const RecipSlice& recips) {
  // Read only: the row form never writes its source.
  return lumaGroupsOf<false>(window, const_cast<uint8_t*>(src), stride, map, out, x, n, strength, cw, recips);
}

// The smallest of the four cross samples at distance r, plus 1 without
// passing 255.
HWY_INLINE V crossLow(const uint8_t* p, intptr_t s, int32_t r) {
  const D d;
  const V lo = hn::Min(hn::Min(load8(p - r * s), load8(p + r * s)), hn::Min(load8(p - r), load8(p + r)));
  // Adding 1 to a minimum of 255 gives 256, which the Min brings back to 255.
  return hn::Min(hn::Add(lo, hn::Set(d, 1)), hn::Set(d, 255));
}

int32_t SpeckTileGroupsV(uint8_t* row, intptr_t stride, const uint8_t* map, int32_t x, int32_t n, int32_t strength) {
  const D d;
  // Masking keeps strength at 0..255, so vs * m cannot exceed 65025.
  const V vs = hn::Set(d, static_cast<uint16_t>(strength & 255)), c128 = hn::Set(d, 128), top = hn::Set(d, 255);
  int32_t done = 0;
  for (; n - done >= 8; done += 8) {
    uint8_t* p = row + x + done;
    const V c = load8(p), m = load8(map + x + done);
    // A lane's g is nonzero only where the centre is at most the smallest of the four cross
    // samples at distance 3 or at distance 2. For example, c = 40 with a distance-3 minimum of 60
    // gives 61 - 40 = 21.
    const V g = hn::Max(hn::SaturatedSub(crossLow(p, stride, 3), c), hn::SaturatedSub(crossLow(p, stride, 2), c));
    const V k = hn::Min(hn::ShiftRight<3>(hn::Mul(vs, m)), top);
    // k * g is at most 255 * 255 and so fits 16 bits. K then caps the blend weight at 128, which
    // replaces the pixel fully.
    const V K = hn::Min(hn::Mul(k, g), c128);
    // The blend has no rounding term. For K = 64, mean8 giving 80 and c = 40: (5120 + 2560) >> 7 =
    // 60.
    store8(hn::ShiftRight<7>(hn::Add(hn::Mul(mean8(p - stride, p, p + stride), K), hn::Mul(c, hn::Sub(c128, K)))), p);
  }
  return done;
}

int32_t ChromaTileGroupsV(const Offset* set, uint8_t* chroma, intptr_t cs, const uint8_t* luma, intptr_t ls,
                          const uint8_t* map, int32_t x, int32_t n, int32_t strengthU, int32_t strengthV,
                          const RecipSlice& slice) {
  const D d;
  const DB db;
  const Recips rec = recipTables(slice);
  const V c10 = hn::Set(d, 10), c32 = hn::Set(d, 32), top = hn::Set(d, 255), five = hn::Set(d, 5);
  const V su = hn::Set(d, static_cast<uint16_t>(strengthU)), sv = hn::Set(d, static_cast<uint16_t>(strengthV));
  // Eight byte pairs: U, or the even luma byte, first.
  V prev = pairs(chroma + 2 * static_cast<intptr_t>(x) - 16), prev2 = pairs(chroma + 2 * static_cast<intptr_t>(x) - 32);
  int32_t done = 0;
  for (; n - done >= 8; done += 8) {
    // Each chroma pixel takes two bytes, so the byte offset is doubled. The luma and map rows are
    // read at that same offset, and first() picks their even-column bytes.
    const intptr_t at = 2 * static_cast<intptr_t>(x + done);
    uint8_t* p = chroma + at;
    const uint8_t* l = luma + at;
    // For map 30: m1 = 40 and LT = 20. With strengthU 16, TU = (640 + 32) >> 6 = 10. The product
    // plus 32 is at most 65057, which fits 16 bits.
    const V m1 = hn::Min(hn::Add(first(pairs(map + at)), c10), top);
    const V LT = hn::ShiftRight<1>(m1);
    const V TU = hn::Min(hn::ShiftRight<6>(hn::Add(hn::Mul(su, m1), c32)), top);
    const V TV = hn::Min(hn::ShiftRight<6>(hn::Add(hn::Mul(sv, m1), c32)), top);
    const V centre = pairs(p), u0 = first(centre), v0 = second(centre), l0 = first(pairs(l));
    // Each lane holds a whole U/V pair, so a shift by one lane is a shift by one chroma pixel.
    const V near = leftBy<1>(centre, prev, prev2), right = pairs(p + 2), up = pairs(p - cs), down = pairs(p + cs);
    V SU = hn::Add(hn::Add(hn::Add(u0, first(near)), hn::Add(first(right), first(up))), first(down));
    V SV = hn::Add(hn::Add(hn::Add(v0, second(near)), hn::Add(second(right), second(up))), second(down));
    // The centre and its four neighbours always count, so N starts at 5 before the 21 offsets of
    // the set are tried.
    V N = five;
    for (int32_t i = 0; i < 21; ++i) {
      const intptr_t dx = 2 * set[i].dx;
      const V e = set[i].dy == 0 && set[i].dx < 0
                      ? sameRow(set[i].dx, centre, prev, prev2, [&] { return pairs(p + dx); })
                      : pairs(p + set[i].dy * cs + dx);
      const V u = first(e), v = second(e);
      // Chroma row dy lies over luma row 2dy, and the doubled dx moves two luma columns per chroma
      // pixel.
      const V y = first(pairs(l + 2 * set[i].dy * ls + dx));
      const auto take =
          hn::And(hn::And(hn::Lt(absDiff(y, l0), LT), hn::Lt(absDiff(u0, u), TU)), hn::Lt(absDiff(v0, v), TV));
      accept(take, u, SU, N);
      SV = hn::Add(SV, hn::IfThenElseZero(take, v));
    }
    // The slice begins at recip[5], so N - 5 selects the reciprocal of N. U and V share it because
    // they share N.
    const V r = lookup(rec, hn::Sub(N, five));
    const V outU = divide(SU, N, r), outV = divide(SV, N, r);
    // U goes to the low byte and V to the high byte, so the stored bytes come out in the U-first
    // order that pairs() reads.
    const V out = hn::Or(outU, hn::ShiftLeft<8>(outV));
    hn::StoreU(hn::BitCast(db, out), db, p);
    prev2 = prev, prev = out;
  }
  return done;
}

int32_t ChromaRowGroupsV(const uint8_t* const* rows, const uint8_t* const* guide, const uint8_t* map, uint8_t* out,
                         int32_t count, int32_t strengthU, int32_t strengthV, const RecipSlice& slice) {
  const D d;
  const Recips rec = recipTables(slice);
  const V c10 = hn::Set(d, 10), top = hn::Set(d, 255), five = hn::Set(d, 5);
  const V su = hn::Set(d, static_cast<uint16_t>(strengthU)), sv = hn::Set(d, static_cast<uint16_t>(strengthV));
  int32_t x0 = 0;
  for (; count - x0 >= 8; x0 += 8) {
    // A group takes the 8 columns of an offset from max(x0 + dx, 0).
    auto col = [&](int32_t dx) { return static_cast<intptr_t>(x0 + dx > 0 ? x0 + dx : 0); };
    const V m1 = hn::Min(hn::Add(first(pairs(map + 2 * static_cast<intptr_t>(x0))), c10), top);
    const V LT = hn::ShiftRight<1>(m1);
    // This has no rounding term and a shift of 3 rather than the tile form's 6. The header's
    // strengths here include the factor 8.
    const V TU = hn::Min(hn::ShiftRight<3>(hn::Mul(su, m1)), top),
            TV = hn::Min(hn::ShiftRight<3>(hn::Mul(sv, m1)), top);
    const V centre = pairs(rows[9] + 2 * col(0)), l = pairs(rows[9] + 2 * col(-1)), r = pairs(rows[9] + 2 * col(1)),
            u = pairs(rows[8] + 2 * col(0)), w = pairs(rows[10] + 2 * col(0));
    V RU, RV;
    crossMeans(centre, l, r, u, w, RU, RV);
    const V l0 = load8(guide[9] + col(0));
    // The reference is counted five times, matching the five accepted pixels that N starts with.
    V SU = hn::Mul(RU, five), SV = hn::Mul(RV, five), N = five;
    for (int32_t i = 0; i < 21; ++i) {
      const int32_t dx = kSetR[i].dx, dy = kSetR[i].dy;
      acceptGuided(pairs(rows[9 + dy] + 2 * col(dx)), load8(guide[9 + dy] + col(dx)), l0, LT, RU, RV, TU, TV, SU, SV,
                   N);
    }
    const V rN = lookup(rec, hn::Sub(N, five));
    storePairs(divide(SU, N, rN), divide(SV, N, rN), out + 2 * static_cast<intptr_t>(x0));
  }
  // x0 is the multiple of 8 reached, which is the number of columns written.
  return x0;
}

#else  // HWY_SCALAR: the pixel-by-pixel forms do it all.

int32_t LumaTileGroupsV(int32_t, uint8_t*, intptr_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                        const RecipSlice&) {
  // The value -1 sends the caller to the pixel-by-pixel forms for this target.
  return -1;
}
int32_t LumaRowGroupsV(int32_t, const uint8_t*, intptr_t, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                       const RecipSlice&) {
  return -1;
}
int32_t SpeckTileGroupsV(uint8_t*, intptr_t, const uint8_t*, int32_t, int32_t, int32_t) { return -1; }
int32_t ChromaRowGroupsV(const uint8_t* const*, const uint8_t* const*, const uint8_t*, uint8_t*, int32_t, int32_t,
                         int32_t, const RecipSlice&) {
  return -1;
}
int32_t ChromaTileGroupsV(const Offset*, uint8_t*, intptr_t, const uint8_t*, intptr_t, const uint8_t*, int32_t, int32_t,
                          int32_t, int32_t, const RecipSlice&) {
  return -1;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

// HWY_EXPORT builds the table of per-target bodies from which HWY_DYNAMIC_DISPATCH picks the best
// one supported at run time.
HWY_EXPORT(LumaTileGroupsV);
HWY_EXPORT(LumaRowGroupsV);
HWY_EXPORT(SpeckTileGroupsV);
HWY_EXPORT(ChromaTileGroupsV);
HWY_EXPORT(ChromaRowGroupsV);

RecipSlice recipSlice(int32_t first) {
  RecipSlice s;
  // Entries past recip(255) are 0, so the table is never read past its end. For first = 240,
  // entries 0..15 are recip(240..255) and 16..31 are 0.
  for (int32_t i = 0; i < 32; ++i) s.r[i] = static_cast<uint16_t>(first + i < 256 ? recip(first + i) : 0);
  return s;
}

int32_t lumaTileGroups(int32_t window, uint8_t* row, intptr_t stride, const uint8_t* map, int32_t x, int32_t n,
                       int32_t strength, int32_t centreWeight, const RecipSlice& recips) {
  return HWY_DYNAMIC_DISPATCH(LumaTileGroupsV)(window, row, stride, map, x, n, strength, centreWeight, recips);
}

int32_t lumaRowGroups(int32_t window, const uint8_t* src, intptr_t stride, const uint8_t* map, uint8_t* out, int32_t x,
                      int32_t n, int32_t strength, int32_t centreWeight, const RecipSlice& recips) {
  return HWY_DYNAMIC_DISPATCH(LumaRowGroupsV)(window, src, stride, map, out, x, n, strength, centreWeight, recips);
}

int32_t speckTileGroups(uint8_t* row, intptr_t stride, const uint8_t* map, int32_t x, int32_t n, int32_t strength) {
  return HWY_DYNAMIC_DISPATCH(SpeckTileGroupsV)(row, stride, map, x, n, strength);
}

int32_t chromaTileGroups(const Offset* set, uint8_t* chroma, intptr_t chromaStride, const uint8_t* luma,
                         intptr_t lumaStride, const uint8_t* map, int32_t x, int32_t n, int32_t strengthU,
                         int32_t strengthV, const RecipSlice& recips) {
  return HWY_DYNAMIC_DISPATCH(ChromaTileGroupsV)(set, chroma, chromaStride, luma, lumaStride, map, x, n, strengthU,
                                                 strengthV, recips);
}

int32_t chromaRowGroups(const uint8_t* const* rows, const uint8_t* const* guide, const uint8_t* map, uint8_t* out,
                        int32_t count, int32_t strengthU, int32_t strengthV, const RecipSlice& recips) {
  return HWY_DYNAMIC_DISPATCH(ChromaRowGroupsV)(rows, guide, map, out, count, strengthU, strengthV, recips);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
