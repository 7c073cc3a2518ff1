// Vector bodies of the projective warp's groups (the samples of the shared
// warp lanes, stored as bytes) and of the row filters' inner positions: one
// position a 32-bit lane, each symmetric tap applied to the sum of its two
// bytes, the sum rounded by 2^-10 and saturated to 16 bits.
#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target re-includes this file once per enabled target, and the HWY_ONCE block
// is compiled only once.
#define HWY_TARGET_INCLUDE "engine/merger/warp_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "engine/merger/merge_util.h"
#include "engine/merger/warp_rows.h"
#include "engine/render/warp_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using kel_vc_render::HWY_NAMESPACE::chromaGroups;
using kel_vc_render::HWY_NAMESPACE::lumaGroups;
using kel_vc_render::HWY_NAMESPACE::WD;
using kel_vc_render::HWY_NAMESPACE::WV;

HWY_INLINE void storeBytes(WV v, uint8_t* p) {
  const hn::Rebind<uint8_t, WD> d8;
  // The demote to bytes saturates each 32-bit lane, then Lanes(d8) bytes are stored unaligned at
  // p.
  hn::StoreU(hn::DemoteTo(d8, v), d8, p);
}

// The first callback stores a vector of group samples at pixel i + k0, and the second fills one
// whole group of 8 with sampleGroup8 from its Q15 start.
int32_t SampleLumaGroupsV(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                          int32_t dy) {
  return lumaGroups(
      n, s, x, y, dx, dy, [&](int32_t i, int32_t k0, WV sample) { storeBytes(sample, out + i + k0); },
      [&](int32_t i, int64_t gx, int64_t gy) { sampleGroup8(out + i, s, gx, gy, dx, dy); });
}

int32_t SampleChromaGroupsV(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                            int32_t dy) {
  // With no weight columns to run out of, the predicate is always true and the per-group flag is
  // unused.
  return chromaGroups(
      pairs, s, x, y, dx, dy, [](int32_t) { return true; },
      [&](int32_t p, int32_t j0, WV sample, bool) { storeBytes(sample, out + 2 * p + j0); },
      [&](int32_t p, int64_t gx, int64_t gy) { sampleChromaGroup4(out + 2 * p, s, gx, gy, dx, dy); });
}

template <int R>
HWY_INLINE int32_t filterLanes(int16_t* out, const uint8_t* in, int32_t x, int32_t to, const int16_t* t) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const hn::Rebind<int16_t, decltype(d)> d16;
  using V = hn::Vec<decltype(d)>;
  // N positions are filtered per step, one 32-bit lane each; the loads read in[x - R .. x + N - 1
  // + R].
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  V taps[R + 1];
  for (int32_t k = 0; k <= R; ++k) taps[k] = hn::Set(d, t[k]);
  const V half = hn::Set(d, 512);
  auto at = [&](int32_t pos) { return hn::PromoteTo(d, hn::LoadU(d8, in + pos)); };
  // The loop only takes whole steps of N, and the first position left unfiltered is returned for
  // the scalar body to finish.
  for (; to - x >= N; x += N) {
    V v = hn::Mul(taps[0], at(x));
    for (int32_t k = 1; k <= R; ++k) v = hn::Add(v, hn::Mul(taps[k], hn::Add(at(x - k), at(x + k))));
    // (v >> 10) + ((v >> 9) & 1) is (v + 512) >> 10; |v| < 2^26, no overflow.
    hn::StoreU(hn::DemoteTo(d16, hn::ShiftRight<10>(hn::Add(v, half))), d16, out + x);
  }
  return x;
}

// Any R other than 3 runs the five-tap body.
int32_t FilterInnerV(int16_t* out, const uint8_t* in, int32_t from, int32_t to, const int16_t* t, int32_t R) {
  return R == 3 ? filterLanes<3>(out, in, from, to, t) : filterLanes<2>(out, in, from, to, t);
}
#else
int32_t SampleLumaGroupsV(uint8_t*, int32_t, const SrcPlane&, int64_t, int64_t, int32_t, int32_t) {
  return -1;  // a single lane: the scalar body does all
}
int32_t SampleChromaGroupsV(uint8_t*, int32_t, const SrcPlane&, int64_t, int64_t, int32_t, int32_t) { return -1; }
// Returning from leaves the whole range to filterInner_C.
int32_t FilterInnerV(int16_t*, const uint8_t*, int32_t from, int32_t, const int16_t*, int32_t) { return from; }
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

// These are the per-target tables that HWY_DYNAMIC_DISPATCH chooses from at run time.
HWY_EXPORT(SampleLumaGroupsV);
HWY_EXPORT(SampleChromaGroupsV);
HWY_EXPORT(FilterInnerV);

int32_t sampleLumaGroups_C(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  int32_t i = 0;
  // For n = 21 this returns 16, leaving 5 pixels for the caller.
  for (; n - i >= 8; i += 8, x += 8 * static_cast<int64_t>(dx), y += 8 * static_cast<int64_t>(dy))
    sampleGroup8(out + i, s, x, y, dx, dy);
  return i;
}

int32_t sampleLumaGroups(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy) {
  const int32_t done = HWY_DYNAMIC_DISPATCH(SampleLumaGroupsV)(out, n, s, x, y, dx, dy);
  return done >= 0 ? done : sampleLumaGroups_C(out, n, s, x, y, dx, dy);
}

int32_t sampleChromaGroups_C(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                             int32_t dy) {
  int32_t p = 0;
  // Each group covers 4 pairs, 8 bytes, and advances the start by 4 chroma steps; 10 pairs return
  // 8.
  for (; pairs - p >= 4; p += 4, x += 4 * static_cast<int64_t>(dx), y += 4 * static_cast<int64_t>(dy))
    sampleChromaGroup4(out + 2 * p, s, x, y, dx, dy);
  return p;
}

int32_t sampleChromaGroups(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                           int32_t dy) {
  const int32_t done = HWY_DYNAMIC_DISPATCH(SampleChromaGroupsV)(out, pairs, s, x, y, dx, dy);
  return done >= 0 ? done : sampleChromaGroups_C(out, pairs, s, x, y, dx, dy);
}

void filterInner_C(int16_t* out, const uint8_t* in, int32_t from, int32_t to, const int16_t* t, int32_t R) {
  for (int32_t x = from; x < to; ++x) {
    int32_t v = t[0] * in[x];
    for (int32_t k = 1; k <= R; ++k) v += t[k] * (in[x - k] + in[x + k]);
    // (v >> 10) + ((v >> 9) & 1) rounds half up, matching the vector body's (v + 512) >> 10. For v
    // = 1536 both give 2, and sat16 matches the demote's saturation.
    out[x] = static_cast<int16_t>(sat16((v >> 10) + ((v >> 9) & 1)));
  }
}

void filterInner(int16_t* out, const uint8_t* in, int32_t from, int32_t to, const int16_t* t, int32_t R) {
  // An empty or reversed range writes nothing.
  if (from >= to) return;
  // The vector body filters from `from` in whole lane steps and returns where it stopped, and
  // filterInner_C finishes the tail up to `to` one position at a time.
  filterInner_C(out, in, HWY_DYNAMIC_DISPATCH(FilterInnerV)(out, in, from, to, t, R), to, t, R);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
