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

HWY_INLINE V load8(const uint8_t* p) { return hn::PromoteTo(D(), hn::LoadU(D8(), p)); }
HWY_INLINE V absDiff(V a, V b) { return hn::Sub(hn::Max(a, b), hn::Min(a, b)); }

// Values 0..255 narrowed to bytes.
HWY_INLINE void store8(V v, uint8_t* p) {
  hn::StoreU(hn::DemoteTo(D8(), hn::BitCast(hn::RebindToSigned<D>(), v)), D8(), p);
}

// The mean of the 8 neighbours, rounded: `up`, `p` and `down` point at the
// group's first column in the rows above, of and below it.
HWY_INLINE V mean8(const uint8_t* up, const uint8_t* p, const uint8_t* down) {
  const D d;
  const V cross = hn::Add(hn::Add(load8(p - 1), load8(p + 1)), hn::Add(load8(up), load8(down)));
  const V corners = hn::Add(hn::Add(load8(up - 1), load8(up + 1)), hn::Add(load8(down - 1), load8(down + 1)));
  return hn::ShiftRight<3>(hn::Add(hn::Add(cross, corners), hn::Set(d, 4)));
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#endif  // KEL_ENGINE_MERGER_GROUP_LANES_INL_H_
