// The rank filters' vector bodies: the extreme and the median of nine over
// rows of bytes, the four selections over the luma of packed pixels, and the
// float filters' lane columns. All run the networks of the C kernels; for
// integers, and for floats without NaNs under the IEEE 754-2019 minimum and
// maximum, any order of them gives the same value, and a float window with a
// NaN is left to the C form. Packed luma is taken apart from its chroma by
// de-interleaving loads where only luma is written; in place, where whole
// pixels are written, the selection runs over every byte and the chroma
// bytes of the centre row are put back, which needs no shuffles.
#include "common/filter/rank3x3_vec.h"

#include <stddef.h>

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/rank3x3_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#include "common/filter/rank_nets-inl.h"

// Lane-wise minimum and maximum. For integers these are the selections
// themselves; for floats they are the IEEE 754-2019 ones only where no lane
// holds a NaN or a zero.
struct LaneSel {
  template <class V>
  static V mn(V x, V y) {
    return hn::Min(x, y);
  }
  template <class V>
  static V mx(V x, V y) {
    return hn::Max(x, y);
  }
};

// The IEEE 754-2019 minimum and maximum of floats without NaNs: the two
// operand orders agree but for zeros of both signs, where an instruction
// set's minimum or maximum may hand on either operand; their bitwise OR (for
// the minimum) or AND (maximum) is then -0 or +0, as the total order wants.
struct ZeroSignSel {
  template <class V>
  static V mn(V x, V y) {
    return hn::Or(hn::Min(x, y), hn::Min(y, x));
  }
  template <class V>
  static V mx(V x, V y) {
    return hn::And(hn::Max(x, y), hn::Max(y, x));
  }
};

// The window value of a nine-sample selection.
template <int kNet, class S, class V>
HWY_INLINE V Window9(V al, V am, V ar, V cl, V cm, V cr, V bl, V bm, V br) {
  if constexpr (kNet == kNetMedian9) return Median9Net<S>::of(al, am, ar, cl, cm, cr, bl, bm, br);
  return Extreme9Net<S, kNet == kNetMin>::of(al, am, ar, cl, cm, cr, bl, bm, br);
}

// Blocks of n units at x = from, from + n, ... while they fit before `to`, the
// last one moved back to end at `to`: its first units are computed again, to
// the values they already hold (the output row is none of the input rows).
// Returns the first unit not written: `to`, or from for a span under n.
template <class Block>
HWY_INLINE int32_t Cover(int32_t from, int32_t to, int32_t n, const Block& block) {
  if (to - from < n) return from;
  int32_t x = from;
  for (; x + n <= to; x += n) block(x);
  if (x < to) block(to - n);
  return to;
}

int32_t Median8(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from,
                int32_t to, int32_t step) {
  const hn::ScalableTag<uint8_t> d;
  const auto v = [&](const uint8_t* row, int32_t i) { return hn::LoadU(d, row + i); };
  return Cover(from, to, static_cast<int32_t>(hn::Lanes(d)), [&](int32_t k) {
    hn::StoreU(Median9Net<LaneSel>::of(v(a, k - step), v(a, k), v(a, k + step), v(c, k - step), v(c, k),
                                       v(c, k + step), v(b, k - step), v(b, k), v(b, k + step)),
               d, out + k);
  });
}

// ---- Packed luma: P bytes a pixel, the luma at byte K.

// The pixels' bytes split into P streams (each of Lanes(d) pixels).
template <int P, class D, class V = hn::Vec<D>>
HWY_INLINE void LoadPixels(D d, const uint8_t* row, int32_t x, V* s) {
  if constexpr (P == 2) {
    hn::LoadInterleaved2(d, row + 2 * static_cast<ptrdiff_t>(x), s[0], s[1]);
  } else {
    hn::LoadInterleaved3(d, row + 3 * static_cast<ptrdiff_t>(x), s[0], s[1], s[2]);
  }
}

template <int P, int K, class D>
HWY_INLINE hn::Vec<D> LumaAt(D d, const uint8_t* row, int32_t x) {
  hn::Vec<D> s[P];
  LoadPixels<P>(d, row, x, s);
  return s[K];
}

// Grey: blocks of Lanes(d) pixels, their right neighbours before `to`.
template <int kNet, int P, int K, class D>
HWY_INLINE int32_t PackedBlocks(D d, uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c,
                                const uint8_t* b, int32_t from, int32_t to) {
  return Cover(from, to, static_cast<int32_t>(hn::Lanes(d)), [&](int32_t x) {
    hn::Vec<D> r;
    if constexpr (kNet == kNetCross5) {
      r = Cross5Net<LaneSel>::of(LumaAt<P, K>(d, a, x), LumaAt<P, K>(d, c, x - 1), LumaAt<P, K>(d, c, x),
                                 LumaAt<P, K>(d, c, x + 1), LumaAt<P, K>(d, b, x));
    } else {
      r = Window9<kNet, LaneSel>(LumaAt<P, K>(d, a, x - 1), LumaAt<P, K>(d, a, x), LumaAt<P, K>(d, a, x + 1),
                                 LumaAt<P, K>(d, c, x - 1), LumaAt<P, K>(d, c, x), LumaAt<P, K>(d, c, x + 1),
                                 LumaAt<P, K>(d, b, x - 1), LumaAt<P, K>(d, b, x), LumaAt<P, K>(d, b, x + 1));
    }
    hn::StoreU(r, d, out + x);
  });
}

// In place: the selection over every byte of the packed row, neighbours a
// pixel (P bytes) apart, keeping its luma bytes and the centre row's others.
// Steps of whole pixels, P * floor(Lanes / P) bytes: the bytes a vector holds
// of the next step's first pixel are that pixel's own values, written again
// by the next step. The last step is moved back to end at the row's last
// pixel, which it leaves to the C kernel when P does not divide Lanes.
template <int kNet, int P, int K, class D>
HWY_INLINE int32_t PixelBlocks(D d, uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c,
                               const uint8_t* b, int32_t from, int32_t to) {
  using V = hn::Vec<D>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d)), step = n / P, span = (n + P - 1) / P;
  if (step == 0 || to - from < span) return from;
  HWY_ALIGN uint8_t luma[HWY_MAX_BYTES];
  for (int32_t i = 0; i < n; ++i) luma[i] = i % P == K ? 0xFF : 0;
  const auto isLuma = hn::MaskFromVec(hn::Load(d, luma));
  const auto at = [&](const uint8_t* row, ptrdiff_t i) { return hn::LoadU(d, row + i); };
  const auto block = [&](int32_t x) {
    const ptrdiff_t j = P * static_cast<ptrdiff_t>(x);
    const V centre = at(c, j);
    V r;
    if constexpr (kNet == kNetCross5) {
      r = Cross5Net<LaneSel>::of(at(a, j), at(c, j - P), centre, at(c, j + P), at(b, j));
    } else {
      r = Window9<kNet, LaneSel>(at(a, j - P), at(a, j), at(a, j + P), at(c, j - P), centre, at(c, j + P),
                                 at(b, j - P), at(b, j), at(b, j + P));
    }
    hn::StoreU(hn::IfThenElse(isLuma, r, centre), d, out + j);
  };
  int32_t x = from;
  for (; x + span <= to; x += step) block(x);
  if (x < to) {
    block(to - span);
    x = to - span + step;
  }
  return x;
}

// ---- The extreme of a 3x3 window, in chunks of the row: down the three rows
// into a buffer, then across each value's neighbours `step` values apart in
// the buffer, for values [from, to). What reaches the output row: every value
// (kEvery), or of packed 4:2:2 rows (step 2) the luma values at byte K with
// the centre row's chroma between them (kLumaInPlace), or the luma values
// alone, one byte a pixel (kLumaGrey: out is indexed by pixel). The last
// step is moved back to end at `to`, as in Cover. Returns the end of the
// values written.
enum ExtremeOut { kEvery, kLumaInPlace, kLumaGrey };

template <bool kMin, int kOut, int K>
int32_t ExtremeT(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from,
                 int32_t to, int32_t step) {
  const hn::ScalableTag<uint8_t> d;
  using V = hn::Vec<decltype(d)>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d)), span = kOut == kLumaGrey ? 2 * n : n;
  constexpr int32_t kChunk = 1024;  // a multiple of every span
  HWY_ALIGN uint8_t down[kChunk + 2 * 4 + HWY_MAX_BYTES];
  HWY_ALIGN uint8_t luma[HWY_MAX_BYTES];
  if (step > 4 || to - from < span || (kOut != kEvery && (n & 1) != 0)) return from;
  for (int32_t i = 0; i < n; ++i) luma[i] = (i & 1) == K ? 0xFF : 0;
  const auto isLuma = hn::MaskFromVec(hn::Load(d, luma));
  const auto f = [](V x, V y) { return kMin ? hn::Min(x, y) : hn::Max(x, y); };
  for (int32_t i0 = from; i0 < to;) {
    int32_t count = (std::min(i0 + kChunk, to) - i0) / span * span;
    if (count == 0) {
      i0 = to - span;
      count = span;
    }
    const int32_t lo = i0 - step, hi = i0 + count + step;
    Cover(lo, hi, n, [&](int32_t j) {
      hn::StoreU(f(f(hn::LoadU(d, a + j), hn::LoadU(d, c + j)), hn::LoadU(d, b + j)), d, down + (j - lo));
    });
    const auto across = [&](int32_t k) {  // at value k of the row
      const uint8_t* v = down + (k - lo);
      return f(f(hn::LoadU(d, v - step), hn::LoadU(d, v)), hn::LoadU(d, v + step));
    };
    for (int32_t k = i0; k < i0 + count; k += span) {
      if constexpr (kOut == kEvery) {
        hn::StoreU(across(k), d, out + k);
      } else if constexpr (kOut == kLumaInPlace) {
        hn::StoreU(hn::IfThenElse(isLuma, across(k), hn::LoadU(d, c + k)), d, out + k);
      } else {
#if HWY_TARGET != HWY_SCALAR
        const V h0 = across(k), h1 = across(k + n);
        hn::StoreU(K == 0 ? hn::ConcatEven(d, h1, h0) : hn::ConcatOdd(d, h1, h0), d, out + k / 2);
#endif
      }
    }
    i0 += count;
  }
  return to;
}

int32_t Rank8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
              int32_t step, bool min) {
  return min ? ExtremeT<true, kEvery, 0>(out, a, c, b, from, to, step)
             : ExtremeT<false, kEvery, 0>(out, a, c, b, from, to, step);
}

// Packed 4:2:2 luma at byte K, pixels [from, to).
template <bool kMin, int K>
int32_t PackedExtremeT(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                       bool grey) {
#if HWY_TARGET == HWY_SCALAR
  if (grey) return from;  // no pairs of vectors to take every other byte of
#endif
  return (grey ? ExtremeT<kMin, kLumaGrey, K>(out, a, c, b, 2 * from, 2 * to, 2)
               : ExtremeT<kMin, kLumaInPlace, K>(out, a, c, b, 2 * from, 2 * to, 2)) /
         2;
}

// Whole vectors, or 16-pixel blocks for a row shorter than one.
template <int kNet, int P, int K, bool kGrey>
int32_t PackedT(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from,
                int32_t to) {
  int32_t x;
  if constexpr (kGrey) {
    x = PackedBlocks<kNet, P, K>(hn::ScalableTag<uint8_t>(), out, a, c, b, from, to);
    if (x == from) x = PackedBlocks<kNet, P, K>(hn::CappedTag<uint8_t, 16>(), out, a, c, b, from, to);
  } else {
    x = PixelBlocks<kNet, P, K>(hn::ScalableTag<uint8_t>(), out, a, c, b, from, to);
    if (x == from) x = PixelBlocks<kNet, P, K>(hn::CappedTag<uint8_t, 16>(), out, a, c, b, from, to);
  }
  return x;
}

template <int kNet>
int32_t PackedNet(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                  int32_t pixelBytes, int32_t luma, bool grey) {
  if (pixelBytes == 2 && (kNet == kNetMin || kNet == kNetMax)) {
    constexpr bool kMin = kNet == kNetMin;
    return luma == 0 ? PackedExtremeT<kMin, 0>(out, a, c, b, from, to, grey)
                     : PackedExtremeT<kMin, 1>(out, a, c, b, from, to, grey);
  }
  if (pixelBytes == 2) {
    if (grey) return luma == 0 ? PackedT<kNet, 2, 0, true>(out, a, c, b, from, to)
                               : PackedT<kNet, 2, 1, true>(out, a, c, b, from, to);
    return luma == 0 ? PackedT<kNet, 2, 0, false>(out, a, c, b, from, to)
                     : PackedT<kNet, 2, 1, false>(out, a, c, b, from, to);
  }
  if (pixelBytes == 3 && !grey && kNet == kNetCross5) {
    if (luma == 1) return PackedT<kNet, 3, 1, false>(out, a, c, b, from, to);
    if (luma == 2) return PackedT<kNet, 3, 2, false>(out, a, c, b, from, to);
  }
  return from;
}

int32_t PackedLuma8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                    int32_t pixelBytes, int32_t luma, bool grey, int32_t net) {
  switch (net) {
    case kNetMin: return PackedNet<kNetMin>(out, a, c, b, from, to, pixelBytes, luma, grey);
    case kNetMax: return PackedNet<kNetMax>(out, a, c, b, from, to, pixelBytes, luma, grey);
    case kNetMedian9: return PackedNet<kNetMedian9>(out, a, c, b, from, to, pixelBytes, luma, grey);
    case kNetCross5: return PackedNet<kNetCross5>(out, a, c, b, from, to, pixelBytes, luma, grey);
    default: return from;
  }
}

// ---- Float lane columns.

// Blocks of Lanes(d) columns from x up to `to`. A block whose samples are all
// nonzero numbers takes the instruction set's minimum and maximum as they
// are; one with zeros takes them with the sign of zero settled; one with a
// NaN goes to the C form. The product of the block's samples tells which: a
// NaN factor makes it a NaN, a zero one zero or a NaN (times an infinity);
// products that merely underflow take the zero path, which is exact too.
template <int kNet, class D>
HWY_INLINE int32_t FloatBlocks(D d, uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b,
                               int32_t from, int32_t to, LaneColumnsFn exact) {
  using V = hn::Vec<D>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const V zero = hn::Zero(d);
  const auto at = [&](const uint8_t* row, int32_t i) { return hn::LoadU(d, reinterpret_cast<const float*>(row) + i); };
  return Cover(from, to, n, [&](int32_t x) {
    V r, q;
    bool plain;
    // Wider than one lane, the left and right loads hold the centre columns.
    if constexpr (kNet == kNetCross5) {
      const V up = at(a, x), left = at(c, x - 1), centre = at(c, x), right = at(c, x + 1), down = at(b, x);
      q = hn::Mul(hn::Mul(up, down), hn::Mul(left, right));
      if (n == 1) q = hn::Mul(q, centre);
      plain = hn::AllTrue(d, hn::Gt(hn::Abs(q), zero));
      r = plain ? Cross5Net<LaneSel>::of(up, left, centre, right, down)
                : Cross5Net<ZeroSignSel>::of(up, left, centre, right, down);
    } else {
      const V al = at(a, x - 1), am = at(a, x), ar = at(a, x + 1), cl = at(c, x - 1), cm = at(c, x),
              cr = at(c, x + 1), bl = at(b, x - 1), bm = at(b, x), br = at(b, x + 1);
      q = hn::Mul(hn::Mul(hn::Mul(al, cl), bl), hn::Mul(hn::Mul(ar, cr), br));
      if (n == 1) q = hn::Mul(q, hn::Mul(hn::Mul(am, cm), bm));
      plain = hn::AllTrue(d, hn::Gt(hn::Abs(q), zero));
      r = plain ? Window9<kNet, LaneSel>(al, am, ar, cl, cm, cr, bl, bm, br)
                : Window9<kNet, ZeroSignSel>(al, am, ar, cl, cm, cr, bl, bm, br);
    }
    if (plain || hn::AllFalse(d, hn::IsNaN(q))) {
      hn::StoreU(r, d, reinterpret_cast<float*>(out) + x);
    } else {
      exact(out, a, c, b, x, x + n);
    }
  });
}

template <int kNet>
int32_t FloatT(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
               LaneColumnsFn exact) {
  const int32_t x = FloatBlocks<kNet>(hn::ScalableTag<float>(), out, a, c, b, from, to, exact);
  return x != from ? x : FloatBlocks<kNet>(hn::CappedTag<float, 4>(), out, a, c, b, from, to, exact);
}

int32_t FloatLane(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                  int32_t net, LaneColumnsFn exact) {
  switch (net) {
    case kNetMin: return FloatT<kNetMin>(out, a, c, b, from, to, exact);
    case kNetMax: return FloatT<kNetMax>(out, a, c, b, from, to, exact);
    case kNetMedian9: return FloatT<kNetMedian9>(out, a, c, b, from, to, exact);
    case kNetCross5: return FloatT<kNetCross5>(out, a, c, b, from, to, exact);
    default: return from;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Rank8);
HWY_EXPORT(Median8);
HWY_EXPORT(PackedLuma8);
HWY_EXPORT(FloatLane);

int32_t rankRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                 int32_t step, bool min) {
  return HWY_DYNAMIC_DISPATCH(Rank8)(out, a, c, b, from, to, step, min);
}

int32_t medianRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                   int32_t step) {
  return HWY_DYNAMIC_DISPATCH(Median8)(out, a, c, b, from, to, step);
}

int32_t packedLumaRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                       int32_t pixelBytes, int32_t luma, bool grey, int32_t net) {
  return HWY_DYNAMIC_DISPATCH(PackedLuma8)(out, a, c, b, from, to, pixelBytes, luma, grey, net);
}

int32_t floatLaneRow(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                     int32_t net, LaneColumnsFn exact) {
  return HWY_DYNAMIC_DISPATCH(FloatLane)(out, a, c, b, from, to, net, exact);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
