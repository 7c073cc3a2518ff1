// The impulse suppressions' groups of 8 in 16-bit lanes: one pixel a lane,
// the two crosses' ranges, the spread floored at 0, the excess above or
// below them, and the pull towards the mean of the 8 neighbours, exact in
// 16 bits. The two filters differ only in the weight of the pull.
#include "engine/merger/impulse_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/impulse_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "engine/merger/group_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// `weight(x, excess)` gives the pull K (0..128) of the group at column x from
// its excess (0..255).
template <class Weight>
HWY_INLINE int32_t impulseLanes(const uint8_t* const* rows, uint8_t* out, int32_t x, int32_t end,
                                const Weight& weight) {
  const D d;
  const V c64 = hn::Set(d, 64), c128 = hn::Set(d, 128);
  for (; x < end; x += 8) {
    const uint8_t* p = rows[3] + x;
    const V c = load8(p);
    const V a0 = load8(rows[0] + x), a1 = load8(rows[6] + x), a2 = load8(p - 3), a3 = load8(p + 3);
    const V b0 = load8(rows[1] + x), b1 = load8(rows[5] + x), b2 = load8(p - 2), b3 = load8(p + 2);
    const V maxA = hn::Max(hn::Max(a0, a1), hn::Max(a2, a3)), minA = hn::Min(hn::Min(a0, a1), hn::Min(a2, a3));
    const V maxB = hn::Max(hn::Max(b0, b1), hn::Max(b2, b3)), minB = hn::Min(hn::Min(b0, b1), hn::Min(b2, b3));
    // A negative spread is 0 here, so the excess is a difference saturating
    // at 0 less the spread, again saturating.
    const V t = hn::ShiftRight<2>(hn::SaturatedSub(hn::Min(maxA, maxB), hn::Max(minA, minB)));
    const V above = hn::SaturatedSub(hn::SaturatedSub(c, hn::Max(maxA, maxB)), t);
    const V below = hn::SaturatedSub(hn::SaturatedSub(hn::Min(minA, minB), c), t);
    const V K = weight(x, hn::Max(above, below));
    // c + ((K (M - c) + 64) >> 7) written without a sign.
    const V M = mean8(rows[2] + x, p, rows[4] + x);
    store8(hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(K, M), hn::Mul(hn::Sub(c128, K), c)), c64)), out + x);
  }
  return x;
}

int32_t ImpulseGroupsV(const uint8_t* const* rows, const uint8_t* map, uint8_t* out, int32_t x, int32_t end,
                       int32_t strength) {
  const D d;
  const V vs = hn::Set(d, static_cast<uint16_t>(strength)), top = hn::Set(d, 255), c128 = hn::Set(d, 128);
  return impulseLanes(rows, out, x, end, [&](int32_t at, V excess) {
    const V sm = hn::Min(hn::Mul(vs, load8(map + at)), top);
    return hn::Min(hn::Mul(sm, excess), c128);
  });
}

int32_t PreImpulseGroupsV(const uint8_t* const* rows, const uint8_t* cells, uint8_t* out, int32_t x, int32_t end,
                          int32_t gain) {
  const D d;
  const V c128 = hn::Set(d, 128);
  return impulseLanes(rows, out, x, end, [&](int32_t at, V excess) {
    const int32_t k = (cells[at >> 3] * gain + 8) >> 4;
    return hn::Min(hn::Mul(hn::Set(d, static_cast<uint16_t>(k < 255 ? k : 255)), excess), c128);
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
