// The row filters' inner positions in 32-bit lanes: one position a lane, the
// bytes widened, the symmetric pairs summed, one multiply per tap, rounded
// at bit 9 and saturated to 16 bits as they narrow.
#include "engine/merger/row_filter_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/row_filter_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// (v >> 10) + ((v >> 9) & 1) is (v + 512) >> 10.
template <int R>
HWY_INLINE int32_t rowLanes(int16_t* out, const uint8_t* in, int32_t x, int32_t end, const int16_t* t) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const hn::Rebind<int16_t, decltype(d)> d16;
  using V = hn::Vec<decltype(d)>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  V taps[R + 1];
  for (int k = 0; k <= R; ++k) taps[k] = hn::Set(d, t[k]);
  const V half = hn::Set(d, 512);
  auto at = [&](const uint8_t* p) { return hn::PromoteTo(d, hn::LoadU(d8, p)); };
  for (; x + lanes <= end; x += lanes) {
    const uint8_t* p = in + x;
    V v = hn::Add(hn::Mul(taps[0], at(p)), half);
    for (int k = 1; k <= R; ++k) v = hn::Add(v, hn::Mul(taps[k], hn::Add(at(p - k), at(p + k))));
    hn::StoreU(hn::DemoteTo(d16, hn::ShiftRight<10>(v)), d16, out + x);
  }
  return x;
}

int32_t RowFilterGroupsV(int16_t* out, const uint8_t* in, int32_t x, int32_t end, const int16_t* t, int32_t R) {
  return R == 3 ? rowLanes<3>(out, in, x, end, t) : rowLanes<2>(out, in, x, end, t);
}

#else  // HWY_SCALAR: the position-by-position filter does it all.

int32_t RowFilterGroupsV(int16_t*, const uint8_t*, int32_t x, int32_t, const int16_t*, int32_t) { return x; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(RowFilterGroupsV);

int32_t rowFilterGroups(int16_t* out, const uint8_t* in, int32_t x, int32_t end, const int16_t* taps,
                        int32_t radius) {
  return HWY_DYNAMIC_DISPATCH(RowFilterGroupsV)(out, in, x, end, taps, radius);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
