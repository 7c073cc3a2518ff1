// Vector bodies of the warp-and-blend's 8-pixel luma groups and 4-pair
// chroma groups: the warp's group samples blended with the canvas by the
// shares of the two weight rows.
#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target re-includes this file once per enabled target, compiling the namespace
// body below for each of them; the HWY_ONCE block at the end is compiled only once.
#define HWY_TARGET_INCLUDE "engine/merger/warp_blend_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "engine/merger/warp_blend_rows.h"
#include "engine/render/warp_lanes-inl.h"

// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE bracket the per-target code so it is built with
// that target's instruction set.
HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using kel_vc_render::HWY_NAMESPACE::chromaGroups;
using kel_vc_render::HWY_NAMESPACE::lumaGroups;
using kel_vc_render::HWY_NAMESPACE::WD;
using kel_vc_render::HWY_NAMESPACE::WV;

using D = WD;
using V = WV;

// The shares of Lanes(d) columns from the two weight rows.
HWY_INLINE V sharesOf(D d, const uint8_t* w0, const uint8_t* w1, int32_t a) {
  const hn::Rebind<uint8_t, D> d8;
  // Lane form of blendShare: (a * w1 + (128 - a) * w0 + 64) >> 7. For example, a = 32, w0 = 128
  // and w1 = 0 give (96 * 128 + 64) >> 7 = 96.
  return hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(hn::Set(d, a), hn::PromoteTo(d, hn::LoadU(d8, w1))),
                                           hn::Mul(hn::Set(d, 128 - a), hn::PromoteTo(d, hn::LoadU(d8, w0)))),
                                   hn::Set(d, 64)));
}

// The blend of Lanes(d) samples with the canvas bytes at `out` by shares m.
HWY_INLINE void mixLanes(D d, uint8_t* out, V m, V sample) {
  const hn::Rebind<uint8_t, D> d8;
  const V canvas = hn::PromoteTo(d, hn::LoadU(d8, out));
  // Lane form of blendMix. With shares in 0..128 the result is at most (128 * 255 + 64) >> 7 =
  // 255, so the saturating demote to bytes never clips it.
  const V mixed = hn::ShiftRight<7>(
      hn::Add(hn::Add(hn::Mul(m, canvas), hn::Mul(hn::Sub(hn::Set(d, 128), m), sample)), hn::Set(d, 64)));
  hn::StoreU(hn::DemoteTo(d8, mixed), d8, out);
}

// lumaGroups drives the row with two callbacks: the first blends a vector of samples at pixel i +
// k0 with the shares of those same columns, and the second blends one whole group of 8 with
// blendGroup8 from its Q15 start (gx, gy). The count it returns is taken as the pixels done.
int32_t BlendLumaGroupsV(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                         const uint8_t* w0, const uint8_t* w1, int32_t a) {
  const D d;
  return lumaGroups(
      n, s, x, y, dx, dy,
      [&](int32_t i, int32_t k0, V sample) {
        mixLanes(d, out + i + k0, sharesOf(d, w0 + i + k0, w1 + i + k0, a), sample);
      },
      [&](int32_t i, int64_t gx, int64_t gy) { blendGroup8(out + i, s, gx, gy, dx, dy, w0 + i, w1 + i, a); });
}

int32_t BlendChromaGroupsV(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                           int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns) {
  const D d;
  return chromaGroups(
      pairs, s, x, y, dx, dy, [&](int32_t p) { return 2 * p + 8 <= columns; },
      [&](int32_t p, int32_t j0, V sample, bool group) {
        const V m = sharesOf(d, w0 + 2 * p + j0, w1 + 2 * p + j0, a);
        // Both bytes of a pair take its first column's share in the 15-bit form.
        mixLanes(d, out + 2 * p + j0, group ? m : hn::DupEven(m), sample);
      },
      [&](int32_t p, int64_t gx, int64_t gy) {
        // v0 and v1 are rebased to the group's first byte, so share() takes columns relative to 2
        // * p. A column past the end maps to columns - 1 - 2 * p, which is the row's last column.
        // With columns = 10 and p = 4, col 2 reads v0[1], which is w0[9].
        const uint8_t *v0 = w0 + 2 * p, *v1 = w1 + 2 * p;
        auto share = [&](int32_t col) {
          return blendShare(v0, v1, a, 2 * p + col < columns ? col : columns - 1 - 2 * p);
        };
        blendChromaGroup4(out + 2 * p, s, gx, gy, dx, dy, share);
      });
}
#else
// On a single-lane target the vector bodies return -1, which is never a pixel count, so the
// dispatchers below run the _C loops instead.
int32_t BlendLumaGroupsV(uint8_t*, int32_t, const SrcPlane&, int64_t, int64_t, int32_t, int32_t, const uint8_t*,
                         const uint8_t*, int32_t) {
  return -1;  // a single lane: the scalar body does all
}
int32_t BlendChromaGroupsV(uint8_t*, int32_t, const SrcPlane&, int64_t, int64_t, int32_t, int32_t, const uint8_t*,
                           const uint8_t*, int32_t, int32_t) {
  return -1;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_merger
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_merger {

// HWY_EXPORT builds the table of per-target versions, and HWY_DYNAMIC_DISPATCH calls the best one
// for the running CPU.
HWY_EXPORT(BlendLumaGroupsV);
HWY_EXPORT(BlendChromaGroupsV);

int32_t blendChromaGroups_C(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                            int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns) {
  int32_t p = 0;
  for (; pairs - p >= 4; p += 4, x += 4 * static_cast<int64_t>(dx), y += 4 * static_cast<int64_t>(dy)) {
    // The lambda captures p by reference, so share() sees the current group and indexes w0 and w1
    // absolutely, clamping to column columns - 1. This gives the same columns as the vector
    // fallback's rebased form.
    auto share = [&](int32_t col) { return blendShare(w0, w1, a, 2 * p + col < columns ? 2 * p + col : columns - 1); };
    blendChromaGroup4(out + 2 * p, s, x, y, dx, dy, share);
  }
  return p;
}

int32_t blendChromaGroups(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                          const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns) {
  const int32_t done = HWY_DYNAMIC_DISPATCH(BlendChromaGroupsV)(out, pairs, s, x, y, dx, dy, w0, w1, a, columns);
  // A negative count means the target has no vector body.
  return done >= 0 ? done : blendChromaGroups_C(out, pairs, s, x, y, dx, dy, w0, w1, a, columns);
}

int32_t blendLumaGroups_C(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                          const uint8_t* w0, const uint8_t* w1, int32_t a) {
  int32_t i = 0;
  // Each group moves the Q15 start by 8 steps. For n = 21 this returns 16, and the caller blends
  // the last 5 pixels itself.
  for (; n - i >= 8; i += 8, x += 8 * static_cast<int64_t>(dx), y += 8 * static_cast<int64_t>(dy))
    blendGroup8(out + i, s, x, y, dx, dy, w0 + i, w1 + i, a);
  return i;
}

int32_t blendLumaGroups(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                        const uint8_t* w0, const uint8_t* w1, int32_t a) {
  const int32_t done = HWY_DYNAMIC_DISPATCH(BlendLumaGroupsV)(out, n, s, x, y, dx, dy, w0, w1, a);
  return done >= 0 ? done : blendLumaGroups_C(out, n, s, x, y, dx, dy, w0, w1, a);
}

}  // namespace kel_vc_merger
#endif  // HWY_ONCE
