// The grey patch's costs across neighbouring centres: each lane is one
// centre, and its sum, mean and absolute differences are the integer
// arithmetic of the single cost in the same order, so every lane equals it.
#include <stddef.h>
#include <string.h>

#include "engine/registration/grey_search.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/registration/grey_search_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_reg {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void GreyCosts(const uint8_t* HWY_RESTRICT pixels, int32_t mean, const uint8_t* HWY_RESTRICT window, int32_t stride,
               int32_t side, int32_t* HWY_RESTRICT costs) {
  const hn::CappedTag<int32_t, kGreyCostOverread> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  using V = hn::Vec<decltype(d)>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  HWY_ALIGN int32_t lanes[kGreyCostOverread];
  const V mean1337 = hn::Set(d, 1337), mean15381 = hn::Set(d, 15381), meanRef = hn::Set(d, mean);
  for (int32_t j = 0; j < side; ++j) {
    for (int32_t i = 0; i < side; i += n) {
      const uint8_t* at = window + (ptrdiff_t)j * stride + i;
      V values[49];
      V sum = hn::Zero(d);
      for (int32_t r = 0; r < 7; ++r) {
        for (int32_t k = 0; k < 7; ++k) {
          values[7 * r + k] = hn::PromoteTo(d, hn::LoadU(d8, at + (ptrdiff_t)r * stride + k));
          sum = hn::Add(sum, values[7 * r + k]);
        }
      }
      const V meanDiff =
          hn::Sub(hn::Add(hn::Mul(sum, mean1337), hn::ShiftRight<15>(hn::Mul(sum, mean15381))), meanRef);
      V cost = hn::Zero(d);
      for (int32_t t = 0; t < 49; ++t) {
        const V diff = hn::Sub(hn::Set(d, pixels[t]), values[t]);
        cost = hn::Add(cost, hn::Abs(hn::Add(hn::ShiftLeft<16>(diff), meanDiff)));
      }
      const int32_t count = side - i < n ? side - i : n;
      if (count == n) {
        hn::StoreU(cost, d, costs + (ptrdiff_t)j * side + i);
      } else if (count > 0) {
        // count > 0 always holds (i < side); stated because in the one-lane
        // body GCC sees this arm only with a count below 1 and warns of a
        // copy of a huge size.
        hn::Store(cost, d, lanes);
        memcpy(costs + (ptrdiff_t)j * side + i, lanes, (size_t)count * sizeof(int32_t));
      }
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_reg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_reg {

HWY_EXPORT(GreyCosts);

void greyPatchCosts(const uint8_t* pixels, int32_t mean, const uint8_t* window, int32_t stride, int32_t side,
                    int32_t* costs) {
  HWY_DYNAMIC_DISPATCH(GreyCosts)(pixels, mean, window, stride, side, costs);
}

}  // namespace kel_vc_reg
#endif  // HWY_ONCE
