// What the vector groups of the projective warp and of the still merger's
// warp and warp-and-blend share: the samples of a luma group of 8 pixels and
// of a chroma group of 4 pairs. A group that fits its two source rows reads
// 16-byte windows of both rows by byte lookup, in 16-bit lanes; the others
// (and a group whose window would pass the row's end) gather the 32-bit word
// at each lane's left tap in the upper and the lower row, one lane a byte in
// 32-bit lanes. A group whose taps are not all inside the plane (where the
// scalar reads clamp) or leave the group's window goes to the caller's scalar
// group. Included by a vector source after hwy/highway.h, once per target
// (Highway's toggled guard).
#include "engine/render/src_plane.h"

#if defined(KEL_ENGINE_RENDER_WARP_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_ENGINE_RENDER_WARP_LANES_INL_H_
#undef KEL_ENGINE_RENDER_WARP_LANES_INL_H_
#else
#define KEL_ENGINE_RENDER_WARP_LANES_INL_H_
#endif

#include <utility>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using WD = hn::CappedTag<int32_t, 8>;
using WV = hn::Vec<WD>;

// Bytes a, b of each lane's word (the tap and its right neighbour).
HWY_INLINE void tapPair(WD d, WV word, WV& left, WV& right) {
  const WV low = hn::Set(d, 0xFF);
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

// The group formula of 8 lanes read from 16-byte windows of the upper and
// the lower row (no gathers): lane j takes q = px0 + colA[j] and row weight
// wy0 + rowB[j] (both at most 128 where the group fits), its taps the bytes
// o C + chan[j] and o C + chan[j] + C of each window, o = q >> 7 (C: bytes a
// sample). Every product and sum stays below 2^15, so 16-bit lanes hold the
// arithmetic exactly; the 8 samples land in out16.
using D16 = hn::Full128<uint16_t>;
using V16 = hn::Vec<D16>;
HWY_INLINE void windowRun(const uint8_t* top, const uint8_t* bottom, V16 colA, V16 rowB, V16 chan, V16 C,
                          int32_t px0, int32_t wy0, uint16_t* out16) {
  const D16 d;
  const hn::Repartition<uint8_t, D16> d8;
  const V16 c127 = hn::Set(d, 127), c128 = hn::Set(d, 128), low = hn::Set(d, 0xFF);
  const V16 q = hn::Add(colA, hn::Set(d, static_cast<uint16_t>(px0)));
  const V16 wx = hn::And(q, c127), nwx = hn::Sub(c128, wx);
  const V16 left = hn::Add(hn::Mul(hn::ShiftRight<7>(q), C), chan);
  const auto idx = hn::BitCast(d8, hn::Or(left, hn::ShiftLeft<8>(hn::Add(left, C))));
  const V16 t = hn::BitCast(d, hn::TableLookupBytes(hn::LoadU(d8, top), idx));
  const V16 b = hn::BitCast(d, hn::TableLookupBytes(hn::LoadU(d8, bottom), idx));
  const V16 r0 = hn::ShiftRight<7>(hn::Add(hn::Mul(wx, hn::ShiftRight<8>(t)), hn::Mul(nwx, hn::And(t, low))));
  const V16 r1 = hn::ShiftRight<7>(hn::Add(hn::Mul(wx, hn::ShiftRight<8>(b)), hn::Mul(nwx, hn::And(b, low))));
  const V16 wy = hn::Add(rowB, hn::Set(d, static_cast<uint16_t>(wy0)));
  hn::Store(hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(wy, r1), hn::Mul(hn::Sub(c128, wy), r0)), hn::Set(d, 64))), d,
            out16);
}

// The constant parts ((k step + 128) >> 8) of lane j's column and row weight,
// k = j / per (per: lanes a sample), as 16-bit lanes; only the values of a
// group whose taps lie in the window are ever used, and those fit.
HWY_INLINE V16 stepParts(int32_t step, int32_t per) {
  HWY_ALIGN uint16_t v[8];
  for (int32_t j = 0; j < 8; ++j)
    v[j] = static_cast<uint16_t>((static_cast<int64_t>(j / per) * step + 128) >> 8);
  return hn::Load(D16(), v);
}

// Lanes k0 .. k0 + Lanes - 1 of 8 16-bit samples as 32-bit lanes.
HWY_INLINE WV lanesOf(const uint16_t* s16, int32_t k0) {
  const WD d;
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint16_t, WD>(), s16 + k0));
}

// The merger's group condition: the group's samples stay between two
// source rows. `fits(y, dx, dy, count)` of another warp may ask more.
struct RowsFit {
  bool operator()(int64_t y, int32_t, int32_t dy, int32_t count) const { return groupFits(y, dy, count); }
};

// Whole groups of 8 of a luma row of n pixels; `emit(i, k0, sample)` takes
// the samples of pixels i + k0 .. i + k0 + Lanes - 1 (0..255), `scalar(i, x,
// y)` does group i where the lanes cannot. A group takes the group formula
// where `fits` holds, else the truncated 7-bit one. Returns n rounded down
// to 8.
template <class Emit, class Scalar, class Fits = RowsFit>
HWY_INLINE int32_t lumaGroups(int32_t n, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                              const Emit& emit, const Scalar& scalar, const Fits& fits = Fits()) {
  const WD d;
  const int32_t NL = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(s.p);
  const WV iota = hn::Iota(d, 0), c64 = hn::Set(d, 64), c127 = hn::Set(d, 127), c128 = hn::Set(d, 128);
  const WV stride = hn::Set(d, s.stride);
  const V16 colA = stepParts(dx, 1), rowB = stepParts(dy, 1);
  int32_t i = 0;
  for (; n - i >= 8; i += 8, x += 8 * static_cast<int64_t>(dx), y += 8 * static_cast<int64_t>(dy)) {
    const int64_t x7 = x + 7 * static_cast<int64_t>(dx), y7 = y + 7 * static_cast<int64_t>(dy);
    if (fits(y, dx, dy, 8)) {
      const int64_t xi = x >> 15, yi = y >> 15;
      const int64_t px0 = ((x & 0x7fff) + 128) >> 8, wy0 = ((y & 0x7fff) + 128) >> 8;
      const int64_t o0 = (px0 + ((0 * static_cast<int64_t>(dx) + 128) >> 8)) >> 7;
      const int64_t o7 = (px0 + ((7 * static_cast<int64_t>(dx) + 128) >> 8)) >> 7;
      // Both taps inside the 16-column window and the plane, no clamping.
      if (x < 0 || y < 0 || o0 < 0 || o7 < 0 || o0 + 1 > 15 || o7 + 1 > 15 ||
          !wordsInside(s, xi + o0, xi + o7, yi, yi)) {
        scalar(i, x, y);
        continue;
      }
      if (xi + 16 <= s.W) {
        const uint8_t* top = s.p + yi * s.stride + xi;
        HWY_ALIGN uint16_t run[8];
        windowRun(top, top + s.stride, colA, rowB, hn::Zero(D16()), hn::Set(D16(), 1), static_cast<int32_t>(px0),
                  static_cast<int32_t>(wy0), run);
        for (int32_t k0 = 0; k0 < 8; k0 += NL) emit(i, k0, lanesOf(run, k0));
        continue;
      }
      const int32_t rowOff = static_cast<int32_t>(yi * s.stride + xi);
      for (int32_t k0 = 0; k0 < 8; k0 += NL) {
        const WV k = hn::Add(iota, hn::Set(d, k0));
        const WV px = hn::Add(hn::Set(d, static_cast<int32_t>(px0)),
                              hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dx)), c128)));
        WV wy = hn::Add(hn::Set(d, static_cast<int32_t>(wy0)),
                        hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dy)), c128)));
        wy = hn::Max(wy, hn::Zero(d));
        const WV wx = hn::And(px, c127);
        const WV off = hn::Add(hn::Set(d, rowOff), hn::ShiftRight<7>(px));
        WV ta, tb, tc, td;
        tapPair(d, hn::GatherOffset(d, base, off), ta, tb);
        tapPair(d, hn::GatherOffset(d, base, hn::Add(off, stride)), tc, td);
        const WV nwx = hn::Sub(c128, wx);
        const WV r0 = hn::ShiftRight<7>(hn::Add(hn::Mul(wx, tb), hn::Mul(nwx, ta)));
        const WV r1 = hn::ShiftRight<7>(hn::Add(hn::Mul(wx, td), hn::Mul(nwx, tc)));
        WV v = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(wy, r1), hn::Mul(hn::Sub(c128, wy), r0)), c64));
        emit(i, k0, hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 255)));
      }
      continue;
    }
    const int64_t limit = int64_t{1} << 31;
    if (x < 0 || y < 0 || x7 < 0 || y7 < 0 || x >= limit || y >= limit || x7 >= limit || y7 >= limit ||
        !wordsInside(s, x >> 15, x7 >> 15, y >> 15, y7 >> 15)) {
      scalar(i, x, y);
      continue;
    }
    // Every lane's position fits 31 bits here.
    for (int32_t k0 = 0; k0 < 8; k0 += NL) {
      const WV k = hn::Add(iota, hn::Set(d, k0));
      const WV xk = hn::Add(hn::Set(d, static_cast<int32_t>(x)), hn::Mul(k, hn::Set(d, dx)));
      const WV yk = hn::Add(hn::Set(d, static_cast<int32_t>(y)), hn::Mul(k, hn::Set(d, dy)));
      const WV gx = hn::And(hn::ShiftRight<8>(xk), c127), gy = hn::And(hn::ShiftRight<8>(yk), c127);
      const WV off = hn::Add(hn::Mul(hn::ShiftRight<15>(yk), stride), hn::ShiftRight<15>(xk));
      WV ta, tb, tc, td;
      tapPair(d, hn::GatherOffset(d, base, off), ta, tb);
      tapPair(d, hn::GatherOffset(d, base, hn::Add(off, stride)), tc, td);
      const WV ngx = hn::Sub(c128, gx);
      const WV top = hn::Add(hn::Mul(ngx, ta), hn::Mul(gx, tb)), bottom = hn::Add(hn::Mul(ngx, tc), hn::Mul(gx, td));
      emit(i, k0,
           hn::ShiftRight<14>(
               hn::Add(hn::Add(hn::Mul(gy, bottom), hn::Mul(hn::Sub(c128, gy), top)), hn::Set(d, 8192))));
    }
  }
  return i;
}

// Whole groups of 4 pairs of a chroma row lying inside the plane: one lane
// per byte, pair k = lane / 2, channel c = lane % 2; each lane gathers the
// word at its tap, whose bytes 0 and 2 are the tap and the same channel of
// the pair to its right. `emit(p, j0, sample, group)` takes bytes j0 .. j0 +
// Lanes - 1 of the group from pair p (group: the 7-bit group formula, else
// the 15-bit one); `scalar(p, x, y)` does the group where the lanes cannot
// or where `usable(p)` is false; `fits` as for the luma groups. Returns
// pairs rounded down to 4.
template <class Usable, class Emit, class Scalar, class Fits = RowsFit>
HWY_INLINE int32_t chromaGroups(int32_t pairs, const SrcPlane& s, int64_t x, int64_t y, int32_t dx, int32_t dy,
                                const Usable& usable, const Emit& emit, const Scalar& scalar,
                                const Fits& fits = Fits()) {
  const WD d;
  const int32_t NL = static_cast<int32_t>(hn::Lanes(d));
  const int32_t* base = reinterpret_cast<const int32_t*>(s.p);
  const WV lane = hn::Iota(d, 0), one = hn::Set(d, 1), low = hn::Set(d, 0xFF);
  const WV c127 = hn::Set(d, 127), c128 = hn::Set(d, 128), stride = hn::Set(d, s.stride);
  const int64_t limit = int64_t{1} << 31;
  const V16 colA = stepParts(dx, 2), rowB = stepParts(dy, 2);
  const V16 chan = hn::And(hn::Iota(D16(), 0), hn::Set(D16(), 1)), two = hn::Set(D16(), 2);
  int32_t p = 0;
  for (; pairs - p >= 4; p += 4, x += 4 * static_cast<int64_t>(dx), y += 4 * static_cast<int64_t>(dy)) {
    const int64_t x3 = x + 3 * static_cast<int64_t>(dx), y3 = y + 3 * static_cast<int64_t>(dy);
    const bool group = fits(y, dx, dy, 4);
    const int64_t xi = x >> 15, yi = y >> 15;
    const int64_t px0 = ((x & 0x7fff) + 128) >> 8, wy0 = ((y & 0x7fff) + 128) >> 8;
    const int64_t o0 = (px0 + 0) >> 7, o3 = (px0 + ((3 * static_cast<int64_t>(dx) + 128) >> 8)) >> 7;
    // Pairs lo .. hi + 1 read as whole words inside the plane, rows r, r + 1.
    int64_t lo = group ? xi + o0 : x >> 15, hi = group ? xi + o3 : x3 >> 15;
    if (lo > hi) std::swap(lo, hi);
    const int64_t rlo = group ? yi : (y < y3 ? y : y3) >> 15, rhi = group ? yi : (y < y3 ? y3 : y) >> 15;
    const bool fits = x >= 0 && y >= 0 && x3 >= 0 && y3 >= 0 && x < limit && y < limit && x3 < limit && y3 < limit &&
                      usable(p) && lo >= 0 && rlo >= 0 && hi + 2 <= s.W - 1 && rhi + 1 <= s.H - 1 &&
                      (group ? o0 >= 0 && o3 >= 0 && o0 + 1 <= 7 && o3 + 1 <= 7 : true) &&
                      (rhi + 1) * static_cast<int64_t>(s.stride) + 2 * hi + 8 < limit;
    if (!fits) {
      scalar(p, x, y);
      continue;
    }
    if (group && xi + 8 <= s.W) {
      const uint8_t* top = s.p + yi * s.stride + 2 * xi;
      HWY_ALIGN uint16_t run[8];
      windowRun(top, top + s.stride, colA, rowB, chan, two, static_cast<int32_t>(px0), static_cast<int32_t>(wy0), run);
      for (int32_t j0 = 0; j0 < 8; j0 += NL) emit(p, j0, lanesOf(run, j0), true);
      continue;
    }
    for (int32_t j0 = 0; j0 < 8; j0 += NL) {
      const WV j = hn::Add(lane, hn::Set(d, j0));
      const WV k = hn::ShiftRight<1>(j), c = hn::And(j, one);
      WV sample;
      if (group) {
        const WV px = hn::Add(hn::Set(d, static_cast<int32_t>(px0)),
                              hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dx)), c128)));
        const WV wy = hn::Max(hn::Add(hn::Set(d, static_cast<int32_t>(wy0)),
                                      hn::ShiftRight<8>(hn::Add(hn::Mul(k, hn::Set(d, dy)), c128))),
                              hn::Zero(d));
        const WV wx = hn::And(px, c127), nwx = hn::Sub(c128, wx);
        const WV off = hn::Add(hn::Set(d, static_cast<int32_t>(yi * s.stride + 2 * xi)),
                               hn::Add(hn::ShiftLeft<1>(hn::ShiftRight<7>(px)), c));
        const WV top = hn::GatherOffset(d, base, off), bottom = hn::GatherOffset(d, base, hn::Add(off, stride));
        const WV r0 = hn::ShiftRight<7>(
            hn::Add(hn::Mul(wx, hn::And(hn::ShiftRight<16>(top), low)), hn::Mul(nwx, hn::And(top, low))));
        const WV r1 = hn::ShiftRight<7>(
            hn::Add(hn::Mul(wx, hn::And(hn::ShiftRight<16>(bottom), low)), hn::Mul(nwx, hn::And(bottom, low))));
        sample = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(wy, r1), hn::Mul(hn::Sub(c128, wy), r0)), hn::Set(d, 64)));
        sample = hn::Min(hn::Max(sample, hn::Zero(d)), hn::Set(d, 255));
      } else {
        const WV xk = hn::Add(hn::Set(d, static_cast<int32_t>(x)), hn::Mul(k, hn::Set(d, dx)));
        const WV yk = hn::Add(hn::Set(d, static_cast<int32_t>(y)), hn::Mul(k, hn::Set(d, dy)));
        const WV fx = hn::And(xk, hn::Set(d, 0x7fff)), fy = hn::And(yk, hn::Set(d, 0x7fff));
        const WV nfx = hn::Sub(hn::Set(d, 0x8000), fx);
        const WV off =
            hn::Add(hn::Add(hn::Mul(hn::ShiftRight<15>(yk), stride), hn::ShiftLeft<1>(hn::ShiftRight<15>(xk))), c);
        const WV wt = hn::GatherOffset(d, base, off), wb = hn::GatherOffset(d, base, hn::Add(off, stride));
        const WV t = hn::ShiftRight<10>(
            hn::Add(hn::Mul(nfx, hn::And(wt, low)), hn::Mul(fx, hn::And(hn::ShiftRight<16>(wt), low))));
        const WV b = hn::ShiftRight<10>(
            hn::Add(hn::Mul(nfx, hn::And(wb, low)), hn::Mul(fx, hn::And(hn::ShiftRight<16>(wb), low))));
        sample = hn::ShiftRight<20>(hn::Add(hn::Mul(t, hn::Sub(hn::Set(d, 0x8000), fy)), hn::Mul(fy, b)));
      }
      emit(p, j0, sample, group);
    }
  }
  return p;
}
#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#endif  // KEL_ENGINE_RENDER_WARP_LANES_INL_H_
