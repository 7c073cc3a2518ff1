// The impulse suppressions' groups of 8 in 16-bit lanes: one pixel a lane,
// the two crosses' ranges, the spread floored at 0, the excess above or
// below them, and the pull towards the mean of the 8 neighbours, exact in
// 16 bits. The two filters differ only in the weight of the pull.
#include "engine/merger/impulse_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/impulse_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "engine/merger/denoise_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Whole groups of 8 from column x while the last group of a step starts
// below `end`, kLanes pixels a step; `weight(dw, x, excess)` gives the pull K
// (0..128) of the groups from column x from their excess (0..255).
template <class DW, class Weight>
HWY_INLINE int32_t impulseLanes(DW dw, const uint8_t* const* rows, uint8_t* out, int32_t x, int32_t end,
                                const Weight& weight) {
  using VW = hn::Vec<DW>;
  constexpr int32_t kLanes = static_cast<int32_t>(hn::MaxLanes(DW()));
  const VW c64 = hn::Set(dw, 64), c128 = hn::Set(dw, 128);
  for (; x + kLanes - 8 < end; x += kLanes) {
    const uint8_t* p = rows[3] + x;
    const VW c = load8<DW>(p);
    const VW a0 = load8<DW>(rows[0] + x), a1 = load8<DW>(rows[6] + x), a2 = load8<DW>(p - 3), a3 = load8<DW>(p + 3);
    const VW b0 = load8<DW>(rows[1] + x), b1 = load8<DW>(rows[5] + x), b2 = load8<DW>(p - 2), b3 = load8<DW>(p + 2);
    const VW maxA = hn::Max(hn::Max(a0, a1), hn::Max(a2, a3)), minA = hn::Min(hn::Min(a0, a1), hn::Min(a2, a3));
    const VW maxB = hn::Max(hn::Max(b0, b1), hn::Max(b2, b3)), minB = hn::Min(hn::Min(b0, b1), hn::Min(b2, b3));
    // A negative spread is 0 here, so the excess is a difference saturating
    // at 0 less the spread, again saturating.
    const VW t = hn::ShiftRight<2>(hn::SaturatedSub(hn::Min(maxA, maxB), hn::Max(minA, minB)));
    const VW above = hn::SaturatedSub(hn::SaturatedSub(c, hn::Max(maxA, maxB)), t);
    const VW below = hn::SaturatedSub(hn::SaturatedSub(hn::Min(minA, minB), c), t);
    const VW K = weight(dw, x, hn::Max(above, below));
    // c + ((K (M - c) + 64) >> 7) written without a sign.
    const VW M = mean8<DW>(rows[2] + x, p, rows[4] + x);
    store8(hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(K, M), hn::Mul(hn::Sub(c128, K), c)), c64)), out + x);
  }
  return x;
}

// Two groups a step where vectors hold 16 lanes of 16 bits, then the last
// group alone.
template <class Weight>
HWY_INLINE int32_t impulseGroupsOf(const uint8_t* const* rows, uint8_t* out, int32_t x, int32_t end,
                                   const Weight& weight) {
#if HWY_TARGET <= HWY_AVX2 && HWY_ARCH_X86
  x = impulseLanes(hn::FixedTag<uint16_t, 16>(), rows, out, x, end, weight);
#endif
  return impulseLanes(D(), rows, out, x, end, weight);
}

int32_t ImpulseGroupsV(const uint8_t* const* rows, const uint8_t* map, uint8_t* out, int32_t x, int32_t end,
                       int32_t strength) {
  return impulseGroupsOf(rows, out, x, end, [&](auto dw, int32_t at, auto excess) {
    using DW = decltype(dw);
    const auto vs = hn::Set(dw, static_cast<uint16_t>(strength));
    const auto sm = hn::Min(hn::Mul(vs, load8<DW>(map + at)), hn::Set(dw, 255));
    return hn::Min(hn::Mul(sm, excess), hn::Set(dw, 128));
  });
}

int32_t PreImpulseGroupsV(const uint8_t* const* rows, const uint8_t* cells, uint8_t* out, int32_t x, int32_t end,
                          int32_t gain) {
  // The pull per group from the cell of its first column.
  auto k = [&](int32_t at) {
    const int32_t v = (cells[at >> 3] * gain + 8) >> 4;
    return static_cast<uint16_t>(v < 255 ? v : 255);
  };
  return impulseGroupsOf(rows, out, x, end, [&](auto dw, int32_t at, auto excess) {
    using DW = decltype(dw);
    hn::Vec<DW> kv;
    if constexpr (hn::MaxLanes(DW()) > 8) {
      const hn::Half<DW> dh;
      kv = hn::Combine(dw, hn::Set(dh, k(at + 8)), hn::Set(dh, k(at)));
    } else {
      kv = hn::Set(dw, k(at));
    }
    return hn::Min(hn::Mul(kv, excess), hn::Set(dw, 128));
  });
}

#else  // HWY_SCALAR: the pixel-by-pixel forms do it all.

int32_t ImpulseGroupsV(const uint8_t* const*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t) { return -1; }
int32_t PreImpulseGroupsV(const uint8_t* const*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t) { return -1; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(ImpulseGroupsV);
HWY_EXPORT(PreImpulseGroupsV);

int32_t impulseGroups(const uint8_t* const* rows, const uint8_t* map, uint8_t* out, int32_t x, int32_t end,
                      int32_t strength) {
  return HWY_DYNAMIC_DISPATCH(ImpulseGroupsV)(rows, map, out, x, end, strength);
}

int32_t preImpulseGroups(const uint8_t* const* rows, const uint8_t* cells, uint8_t* out, int32_t x, int32_t end,
                         int32_t gain) {
  return HWY_DYNAMIC_DISPATCH(PreImpulseGroupsV)(rows, cells, out, x, end, gain);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
