// The stripe Gaussians' kernels as vector bodies. 8-bit row values hold five
// fraction bits, so for 8-bit samples every 16-bit intermediate of the fast
// forms stays within 0..16320 and the C form's saturations and wraps never
// act: a term (p t) >> 15 is the high half of (2p) t, and a rounded term
// (p t + 2^14) >> 15 is the rounding fixed-point product. The 16-bit members
// take any sample, so their truncated terms are rebuilt from both halves of
// the product. Every body runs full vectors and then groups of eight, the
// fast forms' block, so that only the exact forms are left to the caller.
#include "common/filter/gauss_stripe_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/gauss_stripe_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_stripe {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The 8-bit fast row form over samples that load(d, i) gives as 16-bit
// lanes, pairs `step` apart.
template <class D, class Load>
HWY_INLINE int32_t Row7Fast8Body(D d, int16_t* HWY_RESTRICT out, int32_t i, int32_t to, int32_t step,
                                 const int16_t* c, Load load) {
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const auto t0 = hn::Set(d, c[0]), t1 = hn::Set(d, c[1]), t2 = hn::Set(d, c[2]), t3 = hn::Set(d, c[3]);
  for (; i + n <= to; i += n) {
    auto acc = hn::MulHigh(hn::ShiftLeft<6>(load(d, i)), t0);
    acc = hn::Add(acc, hn::MulHigh(hn::ShiftLeft<6>(hn::Add(load(d, i - step), load(d, i + step))), t1));
    acc = hn::Add(acc, hn::MulHigh(hn::ShiftLeft<6>(hn::Add(load(d, i - 2 * step), load(d, i + 2 * step))), t2));
    acc = hn::Add(acc, hn::MulHigh(hn::ShiftLeft<6>(hn::Add(load(d, i - 3 * step), load(d, i + 3 * step))), t3));
    hn::StoreU(acc, d, out + i);
  }
  return i;
}

// Full vectors, then groups of eight.
template <class Body>
HWY_INLINE int32_t FullThenEight(int32_t from, Body body) {
  const hn::ScalableTag<int16_t> d;
  const hn::CappedTag<int16_t, 8> d8;
  return body(d8, body(d, from));
}

int32_t Row7Fast8(int16_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT s, int32_t from, int32_t to, int32_t ch,
                  const int16_t* centre) {
  const int16_t c[4] = {centre[0], centre[1], centre[2], centre[3]};
  return FullThenEight(from, [&](auto d, int32_t i) {
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::RebindToUnsigned<decltype(d)> du;
    return Row7Fast8Body(d, out, i, to, ch, c, [&](auto dd, int32_t j) {
      return hn::BitCast(dd, hn::PromoteTo(du, hn::LoadU(d8, s + j)));
    });
  });
}

int32_t Row7Fast8Luma(int16_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT s, int32_t from, int32_t to,
                      int32_t lumaByte, const int16_t* centre) {
  const int16_t c[4] = {centre[0], centre[1], centre[2], centre[3]};
  return FullThenEight(from, [&](auto d, int32_t i) {
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::RebindToUnsigned<decltype(d)> du;
    return Row7Fast8Body(d, out, i, to, 1, c, [&](auto dd, int32_t x) {
      hn::Vec<decltype(d8)> even, odd;
      hn::LoadInterleaved2(d8, s + 2 * x, even, odd);
      return hn::BitCast(dd, hn::PromoteTo(du, lumaByte == 0 ? even : odd));
    });
  });
}

int32_t Col7Fast8(uint8_t* HWY_RESTRICT dst, const int16_t* const* r, int32_t n, const int16_t* centre) {
  const int16_t c[4] = {centre[0], centre[1], centre[2], centre[3]};
  const int16_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4], *r5 = r[5], *r6 = r[6];
  return FullThenEight(0, [&](auto d, int32_t v) {
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const auto t0 = hn::Set(d, c[0]), t1 = hn::Set(d, c[1]), t2 = hn::Set(d, c[2]), t3 = hn::Set(d, c[3]);
    const auto half = hn::Set(d, 16);
    for (; v + lanes <= n; v += lanes) {
      auto acc = hn::MulFixedPoint15(hn::LoadU(d, r3 + v), t0);
      acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r2 + v), hn::LoadU(d, r4 + v)), t1));
      acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r1 + v), hn::LoadU(d, r5 + v)), t2));
      acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r0 + v), hn::LoadU(d, r6 + v)), t3));
      hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<5>(hn::Add(acc, half))), d8, dst + v);
    }
    return v;
  });
}

// The exact row sum in 16-bit lanes, for symmetric taps (the exact form
// weighs each side with its own tap; others are left to the caller): a pair
// sum p (at most 510) times a tap
// is hi 2^16 + lo with lo unsigned, so with the products of the four terms
// (sum + 512) >> 10 = 64 sum(hi) + sum(lo >> 10) + (sum(lo & 1023) + 512)
// >> 10, every partial sum within 16 bits and the result kept modulo 2^16 as
// the C form's narrowing keeps it.
int32_t Row7Exact8(int16_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT s, int32_t from, int32_t to, int32_t ch,
                   const int16_t* centre) {
  for (int k = 1; k <= 3; ++k)
    if (centre[-k] != centre[k]) return from;
  const int16_t c[4] = {centre[0], centre[1], centre[2], centre[3]};
  return FullThenEight(from, [&](auto d, int32_t i) {
    using D = decltype(d);
    const hn::RebindToUnsigned<D> du;
    const hn::Rebind<uint8_t, D> d8;
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    auto ld = [&](int32_t j) { return hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d8, s + j))); };
    const auto low = hn::Set(du, 1023);
    for (; i + n <= to; i += n) {
      auto hi = hn::Zero(d);
      auto top = hn::Zero(du);
      auto rest = hn::Set(du, 512);
      auto term = [&](hn::Vec<D> p, int16_t t) {
        const auto tv = hn::Set(d, t);
        const auto lo = hn::BitCast(du, hn::Mul(p, tv));
        hi = hn::Add(hi, hn::MulHigh(p, tv));
        top = hn::Add(top, hn::ShiftRight<10>(lo));
        rest = hn::Add(rest, hn::And(lo, low));
      };
      term(ld(i), c[0]);
      term(hn::Add(ld(i - ch), ld(i + ch)), c[1]);
      term(hn::Add(ld(i - 2 * ch), ld(i + 2 * ch)), c[2]);
      term(hn::Add(ld(i - 3 * ch), ld(i + 3 * ch)), c[3]);
      const auto sum = hn::Add(hn::BitCast(du, hn::ShiftLeft<6>(hi)), hn::Add(top, hn::ShiftRight<10>(rest)));
      hn::StoreU(hn::BitCast(d, sum), d, out + i);
    }
    return i;
  });
}

// (p t) >> 15 truncated, from the high half doubled and the low half's top
// bit. With t other than -32768 the shifted product lies within
// -32767..32767, so the C form's saturation never acts.
template <class D, class V>
HWY_INLINE V MulShr15(D d, V p, V t) {
  const hn::RebindToUnsigned<D> du;
  const auto lo = hn::BitCast(du, hn::Mul(p, t));
  return hn::Or(hn::ShiftLeft<1>(hn::MulHigh(p, t)), hn::BitCast(d, hn::ShiftRight<15>(lo)));
}

// The 16-bit fast form of radius K: the centre term and the K pair terms,
// each truncated, added in 16 bits. at(k, j) loads offset k at position j.
template <int K, class D, class At>
HWY_INLINE hn::Vec<D> Fast16(D d, const int16_t* c, int32_t j, At at) {
  auto acc = MulShr15(d, at(d, 0, j), hn::Set(d, c[0]));
  for (int k = 1; k <= K; ++k) acc = hn::Add(acc, MulShr15(d, hn::Add(at(d, -k, j), at(d, k, j)), hn::Set(d, c[k])));
  return acc;
}

bool tapsFit16(const int16_t* centre, int32_t k) {
  for (int32_t j = 0; j <= k; ++j)
    if (centre[j] == -32768) return false;
  return true;
}

template <int K>
int32_t RowFast16K(int16_t* HWY_RESTRICT out, const int16_t* HWY_RESTRICT s, int32_t from, int32_t to,
                   const int16_t* c) {
  return FullThenEight(from, [&](auto d, int32_t i) {
    const int32_t n = static_cast<int32_t>(hn::Lanes(d));
    for (; i + n <= to; i += n)
      hn::StoreU(Fast16<K>(d, c, i, [&](auto dd, int k, int32_t j) { return hn::LoadU(dd, s + j + k); }), d, out + i);
    return i;
  });
}

int32_t RowFast16(int16_t* HWY_RESTRICT out, const int16_t* HWY_RESTRICT s, int32_t from, int32_t to, int32_t k,
                  const int16_t* centre) {
  if (!tapsFit16(centre, k)) return from;
  const int16_t c[4] = {centre[0], k >= 1 ? centre[1] : int16_t{0}, k >= 2 ? centre[2] : int16_t{0},
                        k >= 3 ? centre[3] : int16_t{0}};
  switch (k) {
    case 1: return RowFast16K<1>(out, s, from, to, c);
    case 2: return RowFast16K<2>(out, s, from, to, c);
    case 3: return RowFast16K<3>(out, s, from, to, c);
    default: return from;
  }
}

template <int K>
int32_t ColFast16K(int16_t* HWY_RESTRICT dst, const int16_t* const* r, int32_t n, const int16_t* c) {
  const int16_t* rows[2 * K + 1];
  for (int i = 0; i <= 2 * K; ++i) rows[i] = r[i];
  return FullThenEight(0, [&](auto d, int32_t v) {
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    for (; v + lanes <= n; v += lanes)
      hn::StoreU(Fast16<K>(d, c, v, [&](auto dd, int k, int32_t j) { return hn::LoadU(dd, rows[K + k] + j); }), d,
                 dst + v);
    return v;
  });
}

int32_t ColFast16(int16_t* HWY_RESTRICT dst, const int16_t* const* r, int32_t n, int32_t k, const int16_t* centre) {
  if (!tapsFit16(centre, k)) return 0;
  const int16_t c[4] = {centre[0], k >= 1 ? centre[1] : int16_t{0}, k >= 2 ? centre[2] : int16_t{0},
                        k >= 3 ? centre[3] : int16_t{0}};
  switch (k) {
    case 1: return ColFast16K<1>(dst, r, n, c);
    case 2: return ColFast16K<2>(dst, r, n, c);
    case 3: return ColFast16K<3>(dst, r, n, c);
    default: return 0;
  }
}

// One kernel's fast column value: the centre term truncated, the pair
// terms rounded.
template <class D>
HWY_INLINE hn::Vec<D> DetailColumn(D d, const int16_t* const* r, const int16_t* t, int32_t x) {
  if (t == nullptr) return hn::LoadU(d, r[3] + x);
  auto acc = MulShr15(d, hn::LoadU(d, r[3] + x), hn::Set(d, t[0]));
  for (int k = 1; k <= 3; ++k)
    acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r[3 - k] + x), hn::LoadU(d, r[3 + k] + x)),
                                           hn::Set(d, t[k])));
  return acc;
}

bool detailTapsFit(const int16_t* t) { return t == nullptr || tapsFit16(t, 3); }

int32_t DetailCombineFast(uint8_t* HWY_RESTRICT out, int32_t lumaByte, const int16_t* const* a,
                          const int16_t* const* b, int32_t n, const int16_t* baseTaps, const int16_t* detailTaps,
                          int16_t g8, int16_t bound) {
  if (g8 == -32768 || !detailTapsFit(baseTaps) || !detailTapsFit(detailTaps)) return 0;
  const int16_t* ra[7];
  const int16_t* rb[7];
  for (int k = 0; k < 7; ++k) ra[k] = a[k], rb[k] = b[k];
  int16_t tb[4], td[4];
  for (int k = 0; k < 4; ++k) tb[k] = baseTaps ? baseTaps[k] : 0, td[k] = detailTaps ? detailTaps[k] : 0;
  const int16_t* pb = baseTaps ? tb : nullptr;
  const int16_t* pd = detailTaps ? td : nullptr;
  return FullThenEight(0, [&](auto d, int32_t x) {
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
    const auto gain = hn::Set(d, g8), hiBound = hn::Set(d, bound),
               loBound = hn::Set(d, static_cast<int16_t>(-static_cast<int32_t>(bound))), half = hn::Set(d, 16);
    for (; x + lanes <= n; x += lanes) {
      const auto yb = DetailColumn(d, ra, pb, x), yd = DetailColumn(d, rb, pd, x);
      auto diff = hn::Sub(yd, yb);
      for (int i = 0; i < 4; ++i) diff = hn::SaturatedAdd(diff, diff);  // times 16, saturated
      const auto z = hn::MulFixedPoint15(diff, gain);
      const auto v = hn::Sub(hn::Add(yb, z), hn::Min(hn::Max(z, loBound), hiBound));
      // (v + 16) >> 5 in 32 bits, saturated to a byte: the saturating add
      // changes nothing below 32752 and still gives more than 255 above.
      const auto y = hn::DemoteTo(d8, hn::ShiftRight<5>(hn::SaturatedAdd(v, half)));
      if (lumaByte < 0) {
        hn::StoreU(y, d8, out + x);
      } else {
        hn::Vec<decltype(d8)> even, odd;
        hn::LoadInterleaved2(d8, out + 2 * x, even, odd);
        if (lumaByte == 0)
          hn::StoreInterleaved2(y, odd, d8, out + 2 * x);
        else
          hn::StoreInterleaved2(even, y, d8, out + 2 * x);
      }
    }
    return x;
  });
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_stripe
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_stripe {

HWY_EXPORT(Row7Fast8);
HWY_EXPORT(Row7Fast8Luma);
HWY_EXPORT(Col7Fast8);
HWY_EXPORT(Row7Exact8);
HWY_EXPORT(RowFast16);
HWY_EXPORT(ColFast16);
HWY_EXPORT(DetailCombineFast);

int32_t gaussRow7Fast8(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t ch, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(Row7Fast8)(out, s, from, to, ch, centre);
}

int32_t gaussRow7Fast8Luma(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t lumaByte,
                           const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(Row7Fast8Luma)(out, s, from, to, lumaByte, centre);
}

int32_t gaussCol7Fast8(uint8_t* dst, const int16_t* const* r, int32_t n, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(Col7Fast8)(dst, r, n, centre);
}

int32_t gaussRow7Exact8(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t ch, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(Row7Exact8)(out, s, from, to, ch, centre);
}

int32_t gaussRowFast16(int16_t* out, const int16_t* s, int32_t from, int32_t to, int32_t k, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(RowFast16)(out, s, from, to, k, centre);
}

int32_t gaussColFast16(int16_t* dst, const int16_t* const* r, int32_t n, int32_t k, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(ColFast16)(dst, r, n, k, centre);
}

int32_t detailCombineFast(uint8_t* out, int32_t lumaByte, const int16_t* const* a, const int16_t* const* b,
                          int32_t n, const int16_t* baseTaps, const int16_t* detailTaps, int16_t g8, int16_t bound) {
  return HWY_DYNAMIC_DISPATCH(DetailCombineFast)(out, lumaByte, a, b, n, baseTaps, detailTaps, g8, bound);
}

}  // namespace kel_com_stripe
#endif  // HWY_ONCE
