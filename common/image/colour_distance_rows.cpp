// The colour-distance rows: the scalar row pair that defines the bytes, and
// its vector part, which does the 1/64 form of whole pairs in byte lanes with
// saturating steps. Run-time dispatched on x86, static NEON on AArch64.
#include "common/image/colour_distance_rows.h"

#include <stddef.h>

#include <initializer_list>

#include "common/base/byte_ranges.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/colour_distance_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A single lane holds no pair of pixels: that target leaves the row to the
// C loop.
#if HWY_TARGET == HWY_SCALAR
int32_t ColourDistance64Lanes(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                              const uint8_t*, const uint8_t*, int32_t, int32_t) {
  return 0;
}
#else
// The largest of |64 y + t| over the three colour terms t is max(64 y +
// max t, -(64 y + min t)), and as 64 y is a whole number of 64ths, (that +
// 32) >> 6 is max(y + H, L - y) with H = (max t + 32) >> 6 and L = (32 - min
// t) >> 6, both in [0, 450]: max t >= 0 >= min t since one term of each sign
// is always there (r for dV, b for dU, g when both have the same sign). The
// terms are formed once per chroma pair, for both rows, on 16-bit lanes
// whose two bytes are the pair's two pixels; each term, split into bytes, is
// copied into both bytes of its lane, and the pixels are done in byte lanes.
// With P = a - b and Q = b - a saturated at 0 (one of them 0) and H split
// into Hc = min(H, 255) and He = H - Hc, y + H clamped to [0, 255] is (P +
// Hc) - (Q - He), each step saturated: for y >= 0 it is min(255, P + H); for
// y < 0 it is Hc - Q floored at 0 when H <= 255, and 255 - (Q - He) =
// min(255, H - Q) when H > 255 (then H - Q > 0). L - y likewise with P and Q
// swapped, and the byte is the larger of the two.
using DS = hn::ScalableTag<int16_t>;
using VS = hn::Vec<DS>;
using DU = hn::RebindToUnsigned<DS>;
using VU = hn::Vec<DU>;
using D8p = hn::Repartition<uint8_t, DS>;
using V8p = hn::Vec<D8p>;

HWY_INLINE VU loadWords(const uint8_t* p) { return hn::LoadU(DU(), reinterpret_cast<const uint16_t*>(p)); }
HWY_INLINE VS lowDiff(VU a, VU b) {
  const VU low = hn::Set(DU(), 0xFF);
  return hn::BitCast(DS(), hn::Sub(hn::And(a, low), hn::And(b, low)));
}
HWY_INLINE VS highDiff(VU a, VU b) { return hn::BitCast(DS(), hn::Sub(hn::ShiftRight<8>(a), hn::ShiftRight<8>(b))); }

// Hc, He, Lc and Le: each pair's term in both bytes of its lane.
HWY_INLINE void distanceRow(uint8_t* out, const uint8_t* ya, const uint8_t* yb, V8p hc, V8p he, V8p lc, V8p le) {
  const D8p d;
  const V8p a = hn::LoadU(d, ya), b = hn::LoadU(d, yb);
  const V8p P = hn::SaturatedSub(a, b), Q = hn::SaturatedSub(b, a);
  const V8p up = hn::SaturatedSub(hn::SaturatedAdd(P, hc), hn::SaturatedSub(Q, he));
  const V8p down = hn::SaturatedSub(hn::SaturatedAdd(Q, lc), hn::SaturatedSub(P, le));
  hn::StoreU(hn::Max(up, down), d, out);
}

// A coefficient the compiler keeps as a multiplier: spelled out as shifts
// and sums, a product costs four instructions instead of one.
HWY_INLINE VS coefficient(int32_t c) {
#if defined(__GNUC__)
  __asm__("" : "+r"(c));
#endif
  return hn::Set(DS(), static_cast<int16_t>(c));
}

// U at byte U_IDX of each chroma pair. An output row may be one of the
// source rows (the same first byte): each group reads all it needs of a
// byte before it writes it, as the C row does, so the rows are not marked
// restrict.
template <int U_IDX>
int32_t distanceLanes(uint8_t* out0, uint8_t* out1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                      const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t n) {
  const DS d;
  const DU du16;
  const D8p d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const VS cr = coefficient(89), cgu = coefficient(-22), cgv = coefficient(-45), cb_ = coefficient(113);
  // (x 512 + 2^14) >> 15 = (x + 32) >> 6, exact for |x| below 2^15.
  const VS up = hn::Set(d, 512), down = hn::Set(d, -512);
  const VU c255 = hn::Set(du16, 255);
  // Byte 2k of each lane into both of its bytes (per 128-bit block).
  const V8p spread = hn::BitCast(d8, hn::Mul(hn::And(hn::Iota(du16, 0), hn::Set(du16, 7)), hn::Set(du16, 0x0202)));
  int32_t p = 0;
  for (; 2 * (p + N) <= n; p += N) {
    const ptrdiff_t x = 2 * static_cast<ptrdiff_t>(p);
    const VU wa = loadWords(ca + x), wb = loadWords(cb + x);
    const VS du = U_IDX == 0 ? lowDiff(wa, wb) : highDiff(wa, wb);
    const VS dv = U_IDX == 0 ? highDiff(wa, wb) : lowDiff(wa, wb);
    const VS r = hn::Mul(dv, cr), g = hn::Add(hn::Mul(du, cgu), hn::Mul(dv, cgv)), b = hn::Mul(du, cb_);
    const VU H = hn::BitCast(du16, hn::MulFixedPoint15(hn::Max(r, hn::Max(g, b)), up));
    const VU L = hn::BitCast(du16, hn::MulFixedPoint15(hn::Min(r, hn::Min(g, b)), down));
    const V8p hc = hn::TableLookupBytes(hn::BitCast(d8, hn::Min(H, c255)), spread);
    const V8p he = hn::TableLookupBytes(hn::BitCast(d8, hn::SaturatedSub(H, c255)), spread);
    const V8p lc = hn::TableLookupBytes(hn::BitCast(d8, hn::Min(L, c255)), spread);
    const V8p le = hn::TableLookupBytes(hn::BitCast(d8, hn::SaturatedSub(L, c255)), spread);
    distanceRow(out0 + x, ya0 + x, yb0 + x, hc, he, lc, le);
    if (out1 != nullptr) distanceRow(out1 + x, ya1 + x, yb1 + x, hc, he, lc, le);
  }
  return 2 * p;
}

int32_t ColourDistance64Lanes(uint8_t* out0, uint8_t* out1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                              const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t n) {
  return uIdx == 0 ? distanceLanes<0>(out0, out1, ya0, yb0, ya1, yb1, ca, cb, n)
                   : distanceLanes<1>(out0, out1, ya0, yb0, ya1, yb1, ca, cb, n);
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {

HWY_EXPORT(ColourDistance64Lanes);

int32_t colourDistance64Rows(uint8_t* d0, uint8_t* d1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                             const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(ColourDistance64Lanes)(d0, d1, ya0, yb0, ya1, yb1, ca, cb, uIdx, n);
}

void colourDistanceRows_C(uint8_t* d0, uint8_t* d1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                          const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t w,
                          int32_t x0) {
  const int32_t vIdx = 1 - uIdx, vecEnd = w & ~7;
  uint8_t* const out[2] = {d0, d1};
  const uint8_t* const ya[2] = {ya0, ya1};
  const uint8_t* const yb[2] = {yb0, yb1};
  // Pairs share their chroma; the last pixel of an odd width (but the only
  // one of a one-pixel row) repeats its left neighbour.
  const int32_t end = w > 1 ? w & ~1 : w;
  for (int32_t x = x0; x < end; x += 2) {
    const int32_t dU = ca[x + uIdx] - cb[x + uIdx], dV = ca[x + vIdx] - cb[x + vIdx];
    for (int r = 0; r < 2 && out[r] != nullptr; ++r)
      for (int32_t k = x; k < x + 2 && k < w; ++k) {
        const int32_t dY = ya[r][k] - yb[r][k];
        out[r][k] = k < vecEnd ? colourDistance64(dY, dU, dV) : colourDistance15(dY, dU, dV);
      }
  }
  if ((w & 1) && w > 1)
    for (int r = 0; r < 2 && out[r] != nullptr; ++r) out[r][w - 1] = out[r][w - 2];
}

namespace {

// Whether an output row of dn bytes leaves the source row of sn bytes to the
// vector body: apart from it, or over it from its first byte. Over it, a
// byte is pixel x's in both rows, and the groups, like the C row's pairs,
// read each byte (chroma, then the first row, then the second) before they
// write it. Shifted, an output byte is another pixel's input, and whether
// that pixel reads it before or after it is written differs between a group
// of many pixels and the C row's pair.
bool groupsKeepTheOrder(const void* d, size_t dn, const void* s, size_t sn) {
  return d == s || !kel_com_bytesMeet(d, dn, s, sn);
}

}  // namespace

int32_t colourDistanceRows(uint8_t* d0, uint8_t* d1, const uint8_t* ya0, const uint8_t* yb0, const uint8_t* ya1,
                           const uint8_t* yb1, const uint8_t* ca, const uint8_t* cb, int32_t uIdx, int32_t w) {
  // The bytes the C row reads and writes: w of each luma and output row,
  // whole pairs of the chroma rows.
  const size_t n = w > 0 ? static_cast<size_t>(w) : 0, cn = (n + 1) & ~size_t{1};
  bool keep = true;
  for (const uint8_t* d : {d0, d1}) {
    if (d == nullptr) continue;
    keep = keep && groupsKeepTheOrder(d, n, ya0, n) && groupsKeepTheOrder(d, n, yb0, n) &&
           groupsKeepTheOrder(d, n, ca, cn) && groupsKeepTheOrder(d, n, cb, cn);
    if (d1 != nullptr) keep = keep && groupsKeepTheOrder(d, n, ya1, n) && groupsKeepTheOrder(d, n, yb1, n);
  }
  if (d1 != nullptr) keep = keep && groupsKeepTheOrder(d0, n, d1, n);
  const int32_t done = keep ? colourDistance64Rows(d0, d1, ya0, yb0, ya1, yb1, ca, cb, uIdx, w & ~7) : 0;
  colourDistanceRows_C(d0, d1, ya0, yb0, ya1, yb1, ca, cb, uIdx, w, done);
  return done;
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
