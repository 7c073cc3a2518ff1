// The 3x3 maximum and minimum of 8-bit samples as a vector body: the extreme
// of three rows at three columns, which for integers is the same select in
// any order.
#include "common/filter/rank3x3_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/rank3x3_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <bool kMin>
int32_t RankT(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from,
              int32_t to, int32_t step) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  auto f = [](hn::Vec<decltype(d)> x, hn::Vec<decltype(d)> y) { return kMin ? hn::Min(x, y) : hn::Max(x, y); };
  auto across = [&](const uint8_t* row, ptrdiff_t i) {
    return f(f(hn::LoadU(d, row + i - step), hn::LoadU(d, row + i)), hn::LoadU(d, row + i + step));
  };
  int32_t i = from;
  for (; i + n <= to; i += n) hn::StoreU(f(f(across(a, i), across(c, i)), across(b, i)), d, out + i);
  return i;
}

int32_t Rank8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
              int32_t step, bool min) {
  return min ? RankT<true>(out, a, c, b, from, to, step) : RankT<false>(out, a, c, b, from, to, step);
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Rank8);

int32_t rankRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                 int32_t step, bool min) {
  return HWY_DYNAMIC_DISPATCH(Rank8)(out, a, c, b, from, to, step, min);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
