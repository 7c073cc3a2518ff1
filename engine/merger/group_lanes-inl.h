// What the merger's groups of 8 share: eight pixels a vector in 16-bit lanes,
// widened from bytes and narrowed back, and the rounded mean of the 8
// neighbours. Included by a vector source after hwy/highway.h, once per
// target (Highway's toggled guard).
#if defined(KEL_ENGINE_MERGER_GROUP_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_ENGINE_MERGER_GROUP_LANES_INL_H_
#undef KEL_ENGINE_MERGER_GROUP_LANES_INL_H_
#else
#define KEL_ENGINE_MERGER_GROUP_LANES_INL_H_
#endif

#include <stdint.h>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using D = hn::FixedTag<uint16_t, 8>;
using D8 = hn::FixedTag<uint8_t, 8>;
using DB = hn::FixedTag<uint8_t, 16>;
using V = hn::Vec<D>;

// Bytes widened to 16-bit lanes and back (values 0..255); DW another tag of
// 16-bit lanes where more than 8 pixels go at once.
template <class DW = D>
HWY_INLINE hn::Vec<DW> load8(const uint8_t* p) {
  return hn::PromoteTo(DW(), hn::LoadU(hn::Rebind<uint8_t, DW>(), p));
}
template <class VW>
HWY_INLINE void store8(VW v, uint8_t* p) {
  using DW = hn::DFromV<VW>;
  const hn::Rebind<uint8_t, DW> d8;
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<DW>(), v)), d8, p);
}
template <class VW>
HWY_INLINE VW absDiff(VW a, VW b) {
  return hn::Sub(hn::Max(a, b), hn::Min(a, b));
}

// The mean of the 8 neighbours, rounded: `up`, `p` and `down` point at the
// group's first column in the rows above, of and below it.
template <class DW = D>
HWY_INLINE hn::Vec<DW> mean8(const uint8_t* up, const uint8_t* p, const uint8_t* down) {
  using VW = hn::Vec<DW>;
  const VW cross = hn::Add(hn::Add(load8<DW>(p - 1), load8<DW>(p + 1)), hn::Add(load8<DW>(up), load8<DW>(down)));
  const VW corners =
      hn::Add(hn::Add(load8<DW>(up - 1), load8<DW>(up + 1)), hn::Add(load8<DW>(down - 1), load8<DW>(down + 1)));
  return hn::ShiftRight<3>(hn::Add(hn::Add(cross, corners), hn::Set(DW(), 4)));
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#endif  // KEL_ENGINE_MERGER_GROUP_LANES_INL_H_
