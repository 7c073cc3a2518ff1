// The float long-kernel pass's interior, one output per lane.
#include "common/filter/gauss_pass_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/gauss_pass_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Mul then Add, never a fused step: the scalar pass rounds the product before
// the sum (the build forbids contraction).
int32_t GaussFloatInterior(float* HWY_RESTRICT out, const float* row, int32_t r, const float* k, int32_t from,
                           int32_t to) {
  const hn::ScalableTag<float> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const auto k0 = hn::Set(d, k[0]);
  int32_t x = from;
  for (; x + n <= to; x += n) {
    auto sum = hn::Mul(k0, hn::LoadU(d, row + x));
    for (int32_t j = 1; j <= r; ++j)
      sum = hn::Add(sum, hn::Mul(hn::Add(hn::LoadU(d, row + x - j), hn::LoadU(d, row + x + j)), hn::Set(d, k[j])));
    hn::StoreU(sum, d, out + (x - from));
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(GaussFloatInterior);

int32_t gaussFloatInterior(float* out, const float* row, int32_t r, const float* k, int32_t from, int32_t to) {
  return HWY_DYNAMIC_DISPATCH(GaussFloatInterior)(out, row, r, k, from, to);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
