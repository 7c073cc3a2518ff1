// The blend through maps in 16-bit lanes, one column a lane. Upsampling: the
// 16 map bytes from the group's first sample are a table that each lane
// reads at its phase's whole part and the byte after it. Blending: the
// sampled weight, the detailed base and the mix, all exact in 16 bits; the
// mix wraps as the pixel-by-pixel form does for shares above 128, whose
// bits 7 to 14 are its byte.
#include "engine/merger/map_blend_vec.h"

#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/map_blend_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "engine/merger/denoise_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

int32_t UpsampleGroupsV(uint8_t* out, const uint8_t* row, int32_t mw, int32_t j, int32_t limit, int32_t o,
                        int32_t m) {
  const D d;
  const DB db;
  // Each lane's offset from the group's phase, the same for every group.
  uint16_t offsets[8];
  for (int32_t k = 0; k < 8; ++k) offsets[k] = static_cast<uint16_t>((k * m + 128) >> 8);
  const V off = hn::LoadU(d, offsets);
  const V c127 = hn::Set(d, 127), c128 = hn::Set(d, 128), c64 = hn::Set(d, 64);
  // The high byte of each index lane reads as zero.
  const V zeroHigh = hn::Set(d, 0x8000);
  uint8_t tail[16];
  for (; j < limit; j += 8) {
    const int64_t pj = o + static_cast<int64_t>(j) * m;
    const int32_t q = static_cast<int32_t>(pj >> 15);
    const V phi = hn::Add(hn::Set(d, static_cast<uint16_t>((pj >> 8) & 127)), off);
    const V at = hn::ShiftRight<7>(phi), f = hn::And(phi, c127);
    const uint8_t* from = row + q;
    if (q + 16 > mw) {  // the row's last bytes, never read past
      memset(tail, 0, sizeof tail);
      memcpy(tail, from, static_cast<size_t>(mw - q));
      from = tail;
    }
    const auto table = hn::LoadU(db, from);
    const V left = hn::BitCast(d, hn::TableLookupBytesOr0(table, hn::BitCast(db, hn::Or(at, zeroHigh))));
    const V right =
        hn::BitCast(d, hn::TableLookupBytesOr0(table, hn::BitCast(db, hn::Or(hn::Add(at, hn::Set(d, 1)), zeroHigh))));
    store8(hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(left, hn::Sub(c128, f)), hn::Mul(right, f)), c64)), out + j);
  }
  return j;
}

// (D s1 + (128 - D) s0 + 64) >> 7 of the groups from column x.
template <class DW>
HWY_INLINE hn::Vec<DW> sampled(DW dw, const uint8_t* s0, const uint8_t* s1, hn::Vec<DW> vD, hn::Vec<DW> rest,
                               int32_t x) {
  const hn::Vec<DW> sum = hn::Add(hn::Mul(vD, load8<DW>(s1 + x)), hn::Mul(rest, load8<DW>(s0 + x)));
  return hn::ShiftRight<7>(hn::Add(sum, hn::Set(dw, 64)));
}

template <bool kDetail, class DW>
HWY_INLINE int32_t mixLanes(DW dw, uint8_t* out, const uint8_t* base, const uint8_t* w0, const uint8_t* w1,
                            const uint8_t* d0, const uint8_t* d1, int32_t wy, int32_t x, int32_t n) {
  using VW = hn::Vec<DW>;
  constexpr int32_t kLanes = static_cast<int32_t>(hn::MaxLanes(DW()));
  const VW vD = hn::Set(dw, static_cast<uint16_t>(wy)), rest = hn::Set(dw, static_cast<uint16_t>(128 - wy));
  const VW c64 = hn::Set(dw, 64), c128 = hn::Set(dw, 128), c255 = hn::Set(dw, 255);
  for (; x + kLanes <= n; x += kLanes) {
    const VW a = sampled(dw, w0, w1, vD, rest, x);
    VW t = load8<DW>(base + x);
    if (kDetail) t = hn::Min(hn::SaturatedSub(hn::Add(t, sampled(dw, d0, d1, vD, rest, x)), c128), c255);
    const VW mix = hn::Add(hn::Add(hn::Mul(a, load8<DW>(out + x)), hn::Mul(hn::Sub(c128, a), t)), c64);
    store8(hn::And(hn::ShiftRight<7>(mix), c255), out + x);
  }
  return x;
}

template <bool kDetail>
HWY_INLINE int32_t mixAll(uint8_t* out, const uint8_t* base, const uint8_t* w0, const uint8_t* w1,
                          const uint8_t* d0, const uint8_t* d1, int32_t wy, int32_t n) {
  int32_t x = 0;
#if HWY_TARGET <= HWY_AVX2 && HWY_ARCH_X86
  x = mixLanes<kDetail>(hn::FixedTag<uint16_t, 16>(), out, base, w0, w1, d0, d1, wy, x, n);
#endif
  return mixLanes<kDetail>(D(), out, base, w0, w1, d0, d1, wy, x, n);
}

int32_t MixGroupsV(uint8_t* out, const uint8_t* base, const uint8_t* w0, const uint8_t* w1, const uint8_t* d0,
                   const uint8_t* d1, int32_t wy, int32_t n) {
  return d0 != nullptr ? mixAll<true>(out, base, w0, w1, d0, d1, wy, n)
                       : mixAll<false>(out, base, w0, w1, d0, d1, wy, n);
}

#else  // HWY_SCALAR: the pixel-by-pixel forms do it all.

int32_t UpsampleGroupsV(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }
int32_t MixGroupsV(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                   int32_t) {
  return 0;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

HWY_EXPORT(UpsampleGroupsV);
HWY_EXPORT(MixGroupsV);

int32_t upsampleGroups(uint8_t* out, const uint8_t* row, int32_t mw, int32_t j, int32_t limit, int32_t o,
                       int32_t m) {
  return HWY_DYNAMIC_DISPATCH(UpsampleGroupsV)(out, row, mw, j, limit, o, m);
}

int32_t mixGroups(uint8_t* out, const uint8_t* base, const uint8_t* w0, const uint8_t* w1, const uint8_t* d0,
                  const uint8_t* d1, int32_t D, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(MixGroupsV)(out, base, w0, w1, d0, d1, D, n);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
