// The grey reductions on 16-bit lanes: a pair of bytes loaded as one lane
// gives the even sample in its low half and the odd one in its high half, so
// each lane holds one output's integer sum, which never exceeds 16 bits, and
// the truncating shift and the narrowing are those of the C loop.
#include "engine/registration/grey_image_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/registration/grey_image_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_reg {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The corners of each 3 x 3 or 4 x 4 block come apart as the first and third
// of the interleaved byte vectors. Their truncated mean is computed in byte
// lanes exactly: the sum of the four quarters plus the carry the four low
// bit pairs make, which never exceeds 255.
template <int F>
int32_t cornersRow(uint8_t* HWY_RESTRICT out, const uint8_t* s0, const uint8_t* s1, int32_t w) {
  const hn::ScalableTag<uint8_t> d;
  using V = hn::Vec<decltype(d)>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const V three = hn::Set(d, 3);
  // The last byte a vector reads, F (k + n) - 1, stays within F (w - 1) + 2.
  const int64_t lastRead = static_cast<int64_t>(F) * (w - 1) + 2;
  int32_t k = 0;
  for (; static_cast<int64_t>(F) * (k + n) - 1 <= lastRead; k += n) {
    V a, b, c, e, unused;
    if (F == 3) {
      hn::LoadInterleaved3(d, s0 + 3 * k, a, unused, b);
      hn::LoadInterleaved3(d, s1 + 3 * k, c, unused, e);
    } else {
      V unused2;
      hn::LoadInterleaved4(d, s0 + 4 * k, a, unused, b, unused2);
      hn::LoadInterleaved4(d, s1 + 4 * k, c, unused, e, unused2);
    }
    const V quarters = hn::Add(hn::Add(hn::ShiftRight<2>(a), hn::ShiftRight<2>(b)),
                               hn::Add(hn::ShiftRight<2>(c), hn::ShiftRight<2>(e)));
    const V lows = hn::Add(hn::Add(hn::And(a, three), hn::And(b, three)), hn::Add(hn::And(c, three), hn::And(e, three)));
    hn::StoreU(hn::Add(quarters, hn::ShiftRight<2>(lows)), d, out + k);
  }
  return k;
}

int32_t LumaCorners(uint8_t* HWY_RESTRICT out, const uint8_t* s0, const uint8_t* s1, int32_t w, int32_t f) {
  if (f == 3) return cornersRow<3>(out, s0, s1, w);
  if (f == 4) return cornersRow<4>(out, s0, s1, w);
  return 0;
}

// A single lane cannot hold a byte pair: that target leaves the rows to the
// C loop.
#if HWY_TARGET == HWY_SCALAR
int32_t LumaHalf(uint8_t*, const uint8_t*, const uint8_t*, int32_t) { return 0; }
int32_t HalveRow(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t x0, int32_t) {
  return x0;
}
#else
using D16 = hn::ScalableTag<uint16_t>;
using V16 = hn::Vec<D16>;

// Lanes k.. of the byte pairs at p + 2k.
HWY_INLINE V16 pairs(const uint8_t* p) {
  const D16 d;
  return hn::BitCast(d, hn::LoadU(hn::Repartition<uint8_t, D16>(), p));
}
HWY_INLINE V16 lowOf(V16 v) { return hn::And(v, hn::Set(D16(), 0xFF)); }
HWY_INLINE V16 highOf(V16 v) { return hn::ShiftRight<8>(v); }

HWY_INLINE void storeBytes(V16 v, uint8_t* out) {
  const hn::Rebind<uint8_t, D16> d8;
  hn::StoreU(hn::TruncateTo(d8, v), d8, out);
}

int32_t LumaHalf(uint8_t* HWY_RESTRICT out, const uint8_t* s0, const uint8_t* s1, int32_t w) {
  const D16 d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  int32_t k = 0;
  for (; k + n <= w; k += n) {
    const V16 a = pairs(s0 + 2 * k), b = pairs(s1 + 2 * k);
    const V16 s = hn::Add(hn::Add(lowOf(a), highOf(a)), hn::Add(lowOf(b), highOf(b)));
    storeBytes(hn::ShiftRight<2>(s), out + k);
  }
  return k;
}

int32_t HalveRow(uint8_t* HWY_RESTRICT out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                 int32_t x0, int32_t x1) {
  const D16 d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  // Lanes an odd distance from x0 take the other diagonal (n is even).
  const auto odd = hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Set(d, 1));
  int32_t k = x0;
  for (; k + n <= x1; k += n) {
    const int32_t x = 2 * k;
    // "0" is the pair at x and x + 1, "1" the pair at x + 2 and x + 3.
    const V16 a0 = pairs(r0 + x), a1 = pairs(r0 + x + 2);
    const V16 b0 = pairs(r1 + x), b1 = pairs(r1 + x + 2);
    const V16 c0 = pairs(r2 + x), c1 = pairs(r2 + x + 2);
    const V16 e0 = pairs(r3 + x), e1 = pairs(r3 + x + 2);
    const V16 even = hn::Add(hn::Add(hn::Add(lowOf(a1), hn::ShiftLeft<1>(highOf(b0))), hn::Add(highOf(b1), lowOf(c0))),
                             hn::Add(hn::ShiftLeft<1>(lowOf(c1)), highOf(e0)));
    const V16 other = hn::Add(hn::Add(hn::Add(highOf(a0), lowOf(b0)), hn::Add(hn::ShiftLeft<1>(lowOf(b1)),
                                                                          hn::ShiftLeft<1>(highOf(c0)))),
                              hn::Add(highOf(c1), lowOf(e1)));
    storeBytes(hn::ShiftRight<3>(hn::IfThenElse(odd, other, even)), out + k);
  }
  return k;
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_reg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_reg {

HWY_EXPORT(LumaHalf);
HWY_EXPORT(LumaCorners);
HWY_EXPORT(HalveRow);

int32_t lumaHalfRow(uint8_t* out, const uint8_t* s0, const uint8_t* s1, int32_t w) {
  return HWY_DYNAMIC_DISPATCH(LumaHalf)(out, s0, s1, w);
}

int32_t lumaCornersRow(uint8_t* out, const uint8_t* s0, const uint8_t* s1, int32_t w, int32_t f) {
  return HWY_DYNAMIC_DISPATCH(LumaCorners)(out, s0, s1, w, f);
}

int32_t halveRowVec(uint8_t* out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                    int32_t x0, int32_t x1) {
  return HWY_DYNAMIC_DISPATCH(HalveRow)(out, r0, r1, r2, r3, x0, x1);
}

}  // namespace kel_vc_reg
#endif  // HWY_ONCE
