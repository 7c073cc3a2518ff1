// Vector body of the fast luma blender's 8-pixel groups. Each lane gathers
// the 32-bit words at its two source taps in the upper and the lower row; a
// group whose taps are not all inside the plane (where the scalar reads clamp)
// or leave the 16-byte window goes through the scalar group.
#include <stddef.h>
#include <stdint.h>

#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/merger/warp_blend_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "engine/merger/warp_blend_rows.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_merger {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using D = hn::CappedTag<int32_t, 8>;
using V = hn::Vec<D>;

// Lanes of one group, from lane k0 on: the left tap's column offset from the
// group's first source column and its weight, in 1/128 pixels.
struct Taps {
  V first, weight;
};

// The vertical mix of two rows' samples and the blend with the canvas, for
// Lanes(d) pixels from `at`.
HWY_INLINE void blendLanes(D d, uint8_t* out, const uint8_t* w0, const uint8_t* w1, int32_t a, V sample) {
  const hn::Rebind<uint8_t, D> d8;
  const V c64 = hn::Set(d, 64), c128 = hn::Set(d, 128);
  const V m = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(hn::Set(d, a), hn::PromoteTo(d, hn::LoadU(d8, w1))),
                                                hn::Mul(hn::Set(d, 128 - a), hn::PromoteTo(d, hn::LoadU(d8, w0)))),
                                        c64));
  const V canvas = hn::PromoteTo(d, hn::LoadU(d8, out));
  const V mixed =
      hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(m, canvas), hn::Mul(hn::Sub(c128, m), sample)), c64));
  hn::StoreU(hn::DemoteTo(d8, mixed), d8, out);
}

// Bytes a, b of each lane's word (the tap and its right neighbour).
HWY_INLINE void tapPair(D d, V word, V& left, V& right) {
  const V low = hn::Set(d, 0xFF);
  left = hn::And(word, low);
  right = hn::And(hn::ShiftRight<8>(word), low);
}

// Whether every lane of a group (lanes 0 and 7 bound it: positions move
// linearly) reads whole words inside the plane, rows r and r + 1, with byte
// offsets below 2^31.
HWY_INLINE bool wordsInside(const SrcPlane& s, int64_t col0, int64_t col7, int64_t row0, int64_t row7) {
  const int64_t lo = col0 < col7 ? col0 : col7, hi = col0 < col7 ? col7 : col0;
  const int64_t rlo = row0 < row7 ? row0 : row7, rhi = row0 < row7 ? row7 : row0;
  return lo >= 0 && rlo >= 0 && hi + 3 <= s.W - 1 && rhi + 1 <= s.H - 1 &&
         (rhi + 1) * static_cast<int64_t>(s.stride) + hi + 4 < (int64_t{1} << 31);
}

int32_t BlendLumaGroupsV(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                         const uint8_t* w0, const uint8_t* w1, int32_t a) {
  const D d;
  const int32_t NL = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(s.p);
  const V iota = hn::Iota(d, 0), c64 = hn::Set(d, 64), c127 = hn::Set(d, 127), c128 = hn::Set(d, 128);
  const V stride = hn::Set(d, s.stride);
  int32_t i = 0;
  for (; n - i >= 8; i += 8, x += 8 * static_cast<int64_t>(dx), y += 8 * static_cast<int64_t>(dy)) {
    const int64_t x7 = x + 7 * static_cast<int64_t>(dx), y7 = y + 7 * static_cast<int64_t>(dy);
    if (groupFits(y, dy, 8)) {
      const int64_t xi = x >> 15, yi = y >> 15;
      const int64_t px0 = ((x & 0x7fff) + 128) >> 8, wy0 = ((y & 0x7fff) + 128) >> 8;
      const int64_t o0 = (px0 + ((0 * static_cast<int64_t>(dx) + 128) >> 8)) >> 7;
      const int64_t o7 = (px0 + ((7 * static_cast<int64_t>(dx) + 128) >> 8)) >> 7;
      // Both taps inside the 16-column window and the plane, no clamping.
      if (x < 0 || y < 0 || o0 < 0 || o7 < 0 || o0 + 1 > 15 || o7 + 1 > 15 ||
          !wordsInside(s, xi + o0, xi + o7, yi, yi)) {
        blendGroup8(out + i, s, x, y, dx, dy, w0 + i, w1 + i, a);
        continue;
      }
      const int32_t rowOff = static_cast<int32_t>(yi * s.stride + xi);
      for (int32_t k0 = 0; k0 < 8; k0 += NL) {
        const V k = hn::Add(iota, hn::Set(d, k0));
        const V px = hn::Add(hn::Set(d, static_cast<int32_t>(px0)),
                             hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dx)), c128)));
        V wy = hn::Add(hn::Set(d, static_cast<int32_t>(wy0)),
                       hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dy)), c128)));
        wy = hn::Max(wy, hn::Zero(d));
        const V wx = hn::And(px, c127);
        const V off = hn::Add(hn::Set(d, rowOff), hn::ShiftRight<7>(px));
        V ta, tb, tc, td;
        tapPair(d, hn::GatherOffset(d, base, off), ta, tb);
        tapPair(d, hn::GatherOffset(d, base, hn::Add(off, stride)), tc, td);
        const V nwx = hn::Sub(c128, wx);
        const V r0 = hn::ShiftRight<7>(hn::Add(hn::Mul(wx, tb), hn::Mul(nwx, ta)));
        const V r1 = hn::ShiftRight<7>(hn::Add(hn::Mul(wx, td), hn::Mul(nwx, tc)));
        V v = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(wy, r1), hn::Mul(hn::Sub(c128, wy), r0)), c64));
        v = hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 255));
        blendLanes(d, out + i + k0, w0 + i + k0, w1 + i + k0, a, v);
      }
      continue;
    }
    const int64_t limit = int64_t{1} << 31;
    if (x < 0 || y < 0 || x7 < 0 || y7 < 0 || x >= limit || y >= limit || x7 >= limit || y7 >= limit ||
        !wordsInside(s, x >> 15, x7 >> 15, y >> 15, y7 >> 15)) {
      blendGroup8(out + i, s, x, y, dx, dy, w0 + i, w1 + i, a);
      continue;
    }
    // Every lane's position fits 31 bits here.
    for (int32_t k0 = 0; k0 < 8; k0 += NL) {
      const V k = hn::Add(iota, hn::Set(d, k0));
      const V xk = hn::Add(hn::Set(d, static_cast<int32_t>(x)), hn::Mul(k, hn::Set(d, dx)));
      const V yk = hn::Add(hn::Set(d, static_cast<int32_t>(y)), hn::Mul(k, hn::Set(d, dy)));
      const V gx = hn::And(hn::ShiftRight<8>(xk), c127), gy = hn::And(hn::ShiftRight<8>(yk), c127);
      const V off = hn::Add(hn::Mul(hn::ShiftRight<15>(yk), stride), hn::ShiftRight<15>(xk));
      V ta, tb, tc, td;
      tapPair(d, hn::GatherOffset(d, base, off), ta, tb);
      tapPair(d, hn::GatherOffset(d, base, hn::Add(off, stride)), tc, td);
      const V ngx = hn::Sub(c128, gx);
      const V top = hn::Add(hn::Mul(ngx, ta), hn::Mul(gx, tb)), bottom = hn::Add(hn::Mul(ngx, tc), hn::Mul(gx, td));
      const V v = hn::ShiftRight<14>(
          hn::Add(hn::Add(hn::Mul(gy, bottom), hn::Mul(hn::Sub(c128, gy), top)), hn::Set(d, 8192)));
      blendLanes(d, out + i + k0, w0 + i + k0, w1 + i + k0, a, v);
    }
  }
  return i;
}
// The 4-pair groups of a chroma row: one lane per byte, pair k = lane / 2,
// channel c = lane % 2; each lane gathers the word at its tap, whose bytes 0
// and 2 are the tap and the same channel of the pair to its right.
HWY_INLINE V sharesOf(D d, const uint8_t* w0, const uint8_t* w1, int32_t a) {
  const hn::Rebind<uint8_t, D> d8;
  return hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(hn::Set(d, a), hn::PromoteTo(d, hn::LoadU(d8, w1))),
                                           hn::Mul(hn::Set(d, 128 - a), hn::PromoteTo(d, hn::LoadU(d8, w0)))),
                                   hn::Set(d, 64)));
}

HWY_INLINE void mixLanes(D d, uint8_t* out, V m, V sample) {
  const hn::Rebind<uint8_t, D> d8;
  const V canvas = hn::PromoteTo(d, hn::LoadU(d8, out));
  const V mixed = hn::ShiftRight<7>(
      hn::Add(hn::Add(hn::Mul(m, canvas), hn::Mul(hn::Sub(hn::Set(d, 128), m), sample)), hn::Set(d, 64)));
  hn::StoreU(hn::DemoteTo(d8, mixed), d8, out);
}

int32_t BlendChromaGroupsV(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                           int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns) {
  const D d;
  const int32_t NL = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(s.p);
  const V lane = hn::Iota(d, 0), one = hn::Set(d, 1), low = hn::Set(d, 0xFF);
  const V c127 = hn::Set(d, 127), c128 = hn::Set(d, 128), stride = hn::Set(d, s.stride);
  const int64_t limit = int64_t{1} << 31;
  int32_t p = 0;
  for (; pairs - p >= 4; p += 4, x += 4 * static_cast<int64_t>(dx), y += 4 * static_cast<int64_t>(dy)) {
    uint8_t* o = out + 2 * p;
    const uint8_t *v0 = w0 + 2 * p, *v1 = w1 + 2 * p;
    auto share = [&](int32_t col) { return blendShare(v0, v1, a, 2 * p + col < columns ? col : columns - 1 - 2 * p); };
    const int64_t x3 = x + 3 * static_cast<int64_t>(dx), y3 = y + 3 * static_cast<int64_t>(dy);
    const bool group = groupFits(y, dy, 4);
    const int64_t xi = x >> 15, yi = y >> 15;
    const int64_t px0 = ((x & 0x7fff) + 128) >> 8, wy0 = ((y & 0x7fff) + 128) >> 8;
    const int64_t o0 = (px0 + 0) >> 7, o3 = (px0 + ((3 * static_cast<int64_t>(dx) + 128) >> 8)) >> 7;
    // Pairs lo .. hi + 1 read as whole words inside the plane, rows r, r + 1.
    int64_t lo = group ? xi + o0 : x >> 15, hi = group ? xi + o3 : x3 >> 15;
    if (lo > hi) std::swap(lo, hi);
    const int64_t rlo = group ? yi : (y < y3 ? y : y3) >> 15, rhi = group ? yi : (y < y3 ? y3 : y) >> 15;
    const bool fits = x >= 0 && y >= 0 && x3 >= 0 && y3 >= 0 && x < limit && y < limit && x3 < limit && y3 < limit &&
                      2 * p + 8 <= columns && lo >= 0 && rlo >= 0 && hi + 2 <= s.W - 1 && rhi + 1 <= s.H - 1 &&
                      (group ? o0 >= 0 && o3 >= 0 && o0 + 1 <= 7 && o3 + 1 <= 7 : true) &&
                      (rhi + 1) * static_cast<int64_t>(s.stride) + 2 * hi + 8 < limit;
    if (!fits) {
      blendChromaGroup4(o, s, x, y, dx, dy, share);
      continue;
    }
    for (int32_t j0 = 0; j0 < 8; j0 += NL) {
      const V j = hn::Add(lane, hn::Set(d, j0));
      const V k = hn::ShiftRight<1>(j), c = hn::And(j, one);
      V sample, m = sharesOf(d, v0 + j0, v1 + j0, a);
      if (group) {
        const V px = hn::Add(hn::Set(d, static_cast<int32_t>(px0)),
                             hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dx)), c128)));
        const V wy = hn::Max(hn::Add(hn::Set(d, static_cast<int32_t>(wy0)),
                                     hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dy)), c128))),
                             hn::Zero(d));
        const V wx = hn::And(px, c127), nwx = hn::Sub(c128, wx);
        const V off = hn::Add(hn::Set(d, static_cast<int32_t>(yi * s.stride + 2 * xi)),
                              hn::Add(hn::ShiftLeft<1>(hn::ShiftRight<7>(px)), c));
        const V top = hn::GatherOffset(d, base, off), bottom = hn::GatherOffset(d, base, hn::Add(off, stride));
        const V r0 = hn::ShiftRight<7>(
            hn::Add(hn::Mul(wx, hn::And(hn::ShiftRight<16>(top), low)), hn::Mul(nwx, hn::And(top, low))));
        const V r1 = hn::ShiftRight<7>(
            hn::Add(hn::Mul(wx, hn::And(hn::ShiftRight<16>(bottom), low)), hn::Mul(nwx, hn::And(bottom, low))));
        sample = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(wy, r1), hn::Mul(hn::Sub(c128, wy), r0)), hn::Set(d, 64)));
        sample = hn::Min(hn::Max(sample, hn::Zero(d)), hn::Set(d, 255));
      } else {
        const V xk = hn::Add(hn::Set(d, static_cast<int32_t>(x)), hn::Mul(k, hn::Set(d, dx)));
        const V yk = hn::Add(hn::Set(d, static_cast<int32_t>(y)), hn::Mul(k, hn::Set(d, dy)));
        const V fx = hn::And(xk, hn::Set(d, 0x7fff)), fy = hn::And(yk, hn::Set(d, 0x7fff));
        const V nfx = hn::Sub(hn::Set(d, 0x8000), fx);
        const V off = hn::Add(hn::Add(hn::Mul(hn::ShiftRight<15>(yk), stride), hn::ShiftLeft<1>(hn::ShiftRight<15>(xk))),
                              c);
        const V wt = hn::GatherOffset(d, base, off), wb = hn::GatherOffset(d, base, hn::Add(off, stride));
        const V t = hn::ShiftRight<10>(
            hn::Add(hn::Mul(nfx, hn::And(wt, low)), hn::Mul(fx, hn::And(hn::ShiftRight<16>(wt), low))));
        const V b = hn::ShiftRight<10>(
            hn::Add(hn::Mul(nfx, hn::And(wb, low)), hn::Mul(fx, hn::And(hn::ShiftRight<16>(wb), low))));
        sample = hn::ShiftRight<20>(hn::Add(hn::Mul(t, hn::Sub(hn::Set(d, 0x8000), fy)), hn::Mul(fy, b)));
        m = hn::DupEven(m);  // both bytes of a pair take its first column's share
      }
      mixLanes(d, o + j0, m, sample);
    }
  }
  return p;
}
#else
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

HWY_EXPORT(BlendLumaGroupsV);
HWY_EXPORT(BlendChromaGroupsV);

int32_t blendChromaGroups_C(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx,
                            int32_t dy, const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns) {
  int32_t p = 0;
  for (; pairs - p >= 4; p += 4, x += 4 * static_cast<int64_t>(dx), y += 4 * static_cast<int64_t>(dy)) {
    auto share = [&](int32_t col) { return blendShare(w0, w1, a, 2 * p + col < columns ? 2 * p + col : columns - 1); };
    blendChromaGroup4(out + 2 * p, s, x, y, dx, dy, share);
  }
  return p;
}

int32_t blendChromaGroups(uint8_t* out, int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                          const uint8_t* w0, const uint8_t* w1, int32_t a, int32_t columns) {
  const int32_t done = HWY_DYNAMIC_DISPATCH(BlendChromaGroupsV)(out, pairs, s, x, y, dx, dy, w0, w1, a, columns);
  return done >= 0 ? done : blendChromaGroups_C(out, pairs, s, x, y, dx, dy, w0, w1, a, columns);
}

int32_t blendLumaGroups_C(uint8_t* out, int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                          const uint8_t* w0, const uint8_t* w1, int32_t a) {
  int32_t i = 0;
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
