// The seven-tap Gaussian's 8-bit fast forms as vector bodies. Row values hold
// five fraction bits, so for 8-bit samples every 16-bit intermediate stays
// within 0..16320 and the C form's saturations and wraps never act: a term
// (p t) >> 15 is the high half of (2p) t, and a rounded term
// (p t + 2^14) >> 15 is the rounding fixed-point product.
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

int32_t Row7Fast8(int16_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT s, int32_t from, int32_t to, int32_t ch,
                  const int16_t* centre) {
  const hn::ScalableTag<int16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const auto t0 = hn::Set(d, centre[0]), t1 = hn::Set(d, centre[1]), t2 = hn::Set(d, centre[2]),
             t3 = hn::Set(d, centre[3]);
  auto ld = [&](ptrdiff_t i) {
    return hn::BitCast(d, hn::PromoteTo(hn::Rebind<uint16_t, decltype(d)>(), hn::LoadU(d8, s + i)));
  };
  int32_t i = from;
  for (; i + n <= to; i += n) {
    auto acc = hn::MulHigh(hn::ShiftLeft<6>(ld(i)), t0);
    acc = hn::Add(acc, hn::MulHigh(hn::ShiftLeft<6>(hn::Add(ld(i - ch), ld(i + ch))), t1));
    acc = hn::Add(acc, hn::MulHigh(hn::ShiftLeft<6>(hn::Add(ld(i - 2 * ch), ld(i + 2 * ch))), t2));
    acc = hn::Add(acc, hn::MulHigh(hn::ShiftLeft<6>(hn::Add(ld(i - 3 * ch), ld(i + 3 * ch))), t3));
    hn::StoreU(acc, d, out + i);
  }
  return i;
}

int32_t Col7Fast8(uint8_t* HWY_RESTRICT dst, const int16_t* const* r, int32_t n, const int16_t* centre) {
  const hn::ScalableTag<int16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const auto t0 = hn::Set(d, centre[0]), t1 = hn::Set(d, centre[1]), t2 = hn::Set(d, centre[2]),
             t3 = hn::Set(d, centre[3]);
  const auto half = hn::Set(d, 16);
  const int16_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4], *r5 = r[5], *r6 = r[6];
  int32_t v = 0;
  for (; v + lanes <= n; v += lanes) {
    auto acc = hn::MulFixedPoint15(hn::LoadU(d, r3 + v), t0);
    acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r2 + v), hn::LoadU(d, r4 + v)), t1));
    acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r1 + v), hn::LoadU(d, r5 + v)), t2));
    acc = hn::Add(acc, hn::MulFixedPoint15(hn::Add(hn::LoadU(d, r0 + v), hn::LoadU(d, r6 + v)), t3));
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<5>(hn::Add(acc, half))), d8, dst + v);
  }
  return v;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_stripe
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_stripe {

HWY_EXPORT(Row7Fast8);
HWY_EXPORT(Col7Fast8);

int32_t gaussRow7Fast8(int16_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t ch, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(Row7Fast8)(out, s, from, to, ch, centre);
}

int32_t gaussCol7Fast8(uint8_t* dst, const int16_t* const* r, int32_t n, const int16_t* centre) {
  return HWY_DYNAMIC_DISPATCH(Col7Fast8)(dst, r, n, centre);
}

}  // namespace kel_com_stripe
#endif  // HWY_ONCE
