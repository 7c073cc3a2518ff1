// The small 3x3 filters' steps in vector lanes, with the plain loops'
// integer arithmetic: row sums and the mean in 16-bit lanes (sums of bytes
// stay below 2^12, and (S 3640 + 2^14) >> 15 is the rounding fixed-point
// product), the sharpening in 32-bit lanes as the plain loop computes it, the
// Laplacian of bytes in 16-bit lanes (|L| <= 2040) and of words in 32-bit
// lanes.
#include "common/filter/filter3x3_vec.h"

#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/filter3x3_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Blocks of `lanes` values over [from, to), each value(x) stored by
// store(x, v). The rest after the whole blocks is one more block that
// overlaps the last, computed before any store, so that an output over its
// own input still reads only the input's values. Returns the end reached.
template <class Value, class Store>
HWY_INLINE int32_t Blocks(int32_t from, int32_t to, int32_t lanes, Value value, Store store) {
  if (to - from < lanes) return from;
  const auto last = value(to - lanes);
  for (int32_t x = from; x + lanes <= to; x += lanes) store(x, value(x));
  store(to - lanes, last);
  return to;
}

int32_t RowSums3(uint16_t* HWY_RESTRICT out, const uint8_t* s, int32_t from, int32_t to) {
  const hn::ScalableTag<uint16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  auto ld = [&](ptrdiff_t i) { return hn::PromoteTo(d, hn::LoadU(d8, s + i)); };
  return Blocks(
      from, to, n, [&](int32_t x) { return hn::Add(hn::Add(ld(x - 1), ld(x)), ld(x + 1)); },
      [&](int32_t x, hn::Vec<decltype(d)> v) { hn::StoreU(v, d, out + x); });
}

int32_t MeanColumns3(uint8_t* HWY_RESTRICT out, const int16_t* a, const int16_t* b, const int16_t* c, int32_t n) {
  const hn::ScalableTag<int16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const auto q = hn::Set(d, 3640);
  auto value = [&](int32_t x) {
    const auto sum = hn::Add(hn::Add(hn::LoadU(d, a + x), hn::LoadU(d, b + x)), hn::LoadU(d, c + x));
    return hn::DemoteTo(d8, hn::MulFixedPoint15(sum, q));
  };
  return Blocks(0, n, lanes, value, [&](int32_t x, hn::Vec<decltype(d8)> v) { hn::StoreU(v, d8, out + x); });
}

int32_t SharpenRow(uint8_t* out, const uint8_t* centre, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                   int32_t n, int32_t strength) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const hn::Rebind<uint16_t, decltype(d)> d16;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const auto k = hn::Set(d, 32 * strength), nine = hn::Set(d, 9), q = hn::Set(d, 3640), half = hn::Set(d, 16384);
  auto value = [&](int32_t x) {
    const auto s = hn::Add(hn::Add(hn::PromoteTo(d, hn::LoadU(d16, a + x)), hn::PromoteTo(d, hn::LoadU(d16, b + x))),
                           hn::PromoteTo(d, hn::LoadU(d16, c + x)));
    const auto c9 = hn::Mul(nine, hn::PromoteTo(d, hn::LoadU(d8, centre + x)));
    const auto dd = hn::ShiftRight<15>(hn::Add(hn::Mul(k, hn::Sub(c9, s)), half));
    return hn::DemoteTo(d8, hn::ShiftRight<15>(hn::Add(hn::Mul(hn::Add(c9, dd), q), half)));
  };
  return Blocks(0, n, lanes, value, [&](int32_t x, hn::Vec<decltype(d8)> v) { hn::StoreU(v, d8, out + x); });
}

// L over lanes of the wide type W from rows of T: 8 c minus the eight
// neighbours, in the plain loop's order.
template <class DW, class DT>
HWY_INLINE hn::Vec<DW> Laplacian(DW dw, DT dt, const hn::TFromD<DT>* a, const hn::TFromD<DT>* c,
                                 const hn::TFromD<DT>* b, ptrdiff_t x) {
  auto ld = [&](const hn::TFromD<DT>* r) {
    if constexpr (hwy::IsSame<hn::TFromD<DT>, hn::TFromD<DW>>()) {
      return hn::LoadU(dw, r);
    } else {
      return hn::PromoteTo(dw, hn::LoadU(dt, r));
    }
  };
  auto l = hn::Mul(hn::Set(dw, static_cast<hn::TFromD<DW>>(8)), ld(c + x));
  l = hn::Sub(l, ld(c + x - 1));
  l = hn::Sub(l, ld(c + x + 1));
  l = hn::Sub(l, ld(a + x - 1));
  l = hn::Sub(l, ld(a + x));
  l = hn::Sub(l, ld(a + x + 1));
  l = hn::Sub(l, ld(b + x - 1));
  l = hn::Sub(l, ld(b + x));
  l = hn::Sub(l, ld(b + x + 1));
  return l;
}

int32_t LaplacianRow8(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t n) {
  const hn::ScalableTag<int16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  return Blocks(
      0, n, lanes, [&](int32_t x) { return hn::DemoteTo(d8, hn::Abs(Laplacian(d, d8, a, c, b, x))); },
      [&](int32_t x, hn::Vec<decltype(d8)> v) { hn::StoreU(v, d8, out + x); });
}

int32_t LaplacianRow16(uint16_t* HWY_RESTRICT out, const uint16_t* a, const uint16_t* c, const uint16_t* b,
                       int32_t n) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint16_t, decltype(d)> d16;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  return Blocks(
      0, n, lanes, [&](int32_t x) { return hn::DemoteTo(d16, hn::Abs(Laplacian(d, d16, a, c, b, x))); },
      [&](int32_t x, hn::Vec<decltype(d16)> v) { hn::StoreU(v, d16, out + x); });
}

int32_t LaplacianRowFloat(float* HWY_RESTRICT out, const float* a, const float* c, const float* b, int32_t n) {
  const hn::ScalableTag<float> d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  return Blocks(
      0, n, lanes, [&](int32_t x) { return Laplacian(d, d, a, c, b, x); },
      [&](int32_t x, hn::Vec<decltype(d)> v) { hn::StoreU(v, d, out + x); });
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(RowSums3);
HWY_EXPORT(MeanColumns3);
HWY_EXPORT(SharpenRow);
HWY_EXPORT(LaplacianRow8);
HWY_EXPORT(LaplacianRow16);
HWY_EXPORT(LaplacianRowFloat);

int32_t rowSums3(uint16_t* out, const uint8_t* s, int32_t from, int32_t to) {
  return HWY_DYNAMIC_DISPATCH(RowSums3)(out, s, from, to);
}
int32_t meanColumns3(uint8_t* out, const int16_t* a, const int16_t* b, const int16_t* c, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(MeanColumns3)(out, a, b, c, n);
}
int32_t sharpenRow(uint8_t* out, const uint8_t* centre, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                   int32_t n, int32_t strength) {
  return HWY_DYNAMIC_DISPATCH(SharpenRow)(out, centre, a, b, c, n, strength);
}
int32_t laplacianRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(LaplacianRow8)(out, a, c, b, n);
}
int32_t laplacianRow16(uint16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(LaplacianRow16)(out, a, c, b, n);
}
int32_t laplacianRowFloat(float* out, const float* a, const float* c, const float* b, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(LaplacianRowFloat)(out, a, c, b, n);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
