// The enlargement's row middle: 16-bit lanes hold every sum (at most
// 2f x 2f x 255 = 16320), so the vector body forms the scalar integers as
// they are and only interleaves the f outputs of each column pair.
#include "common/filter/resample_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
// foreach_target.h compiles this file once per enabled vector target, each time inside that
// target's HWY_NAMESPACE; the HWY_ONCE part below is compiled only once.
#define HWY_TARGET_INCLUDE "common/filter/resample_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<uint16_t>;
using V16 = hn::Vec<D16>;
using D8h = hn::Rebind<uint8_t, D16>;

// The vertical blends of N pixels per channel: bytes widened (C = 1), or
// words split into their low and high channel (C = 2).
template <int C>
HWY_INLINE void blendAt(const uint8_t* p, const uint8_t* q, V16 w0, V16 w1, V16 v[C]) {
  const D16 d;
  if constexpr (C == 1) {
    const D8h d8;
    // Because w0 + w1 = 2f, each blend is at most 8 x 255 = 2040.
    v[0] = hn::Add(hn::Mul(hn::PromoteTo(d, hn::LoadU(d8, p)), w0), hn::Mul(hn::PromoteTo(d, hn::LoadU(d8, q)), w1));
  } else {
    // Each 16-bit word is one two-channel pixel, so N words cover N pixels.
    const V16 a = hn::LoadU(d, reinterpret_cast<const uint16_t*>(p));
    const V16 b = hn::LoadU(d, reinterpret_cast<const uint16_t*>(q));
    const V16 low = hn::Set(d, 0xFF);
    v[0] = hn::Add(hn::Mul(hn::And(a, low), w0), hn::Mul(hn::And(b, low), w1));
    v[1] = hn::Add(hn::Mul(hn::ShiftRight<8>(a), w0), hn::Mul(hn::ShiftRight<8>(b), w1));
  }
}

template <int F, int C>
int32_t expandVec(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t w0, int32_t w1, int32_t pairs) {
  // The vertical and horizontal weights each sum to 2F, so the total weight is 16 for F = 2 (shift
  // 4) and 64 for F = 4 (shift 6); round is half of that.
  constexpr int kShift = F == 2 ? 4 : 6;
  const D16 d;
  const D8h d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const V16 W0 = hn::Set(d, static_cast<uint16_t>(w0)), W1 = hn::Set(d, static_cast<uint16_t>(w1));
  const V16 round = hn::Set(d, 1 << (kShift - 1));
  int32_t i = 0;
  // A block of N pairs reads source pixels i .. i + N, one past its last pair. It therefore runs
  // only while N whole pairs remain, and the rest is left to the scalar body.
  for (; i + N <= pairs; i += N) {
    V16 a[C], b[C];
    blendAt<C>(r0 + static_cast<ptrdiff_t>(C) * i, r1 + static_cast<ptrdiff_t>(C) * i, W0, W1, a);
    // b is the same blend one pixel to the right, so lane j of a and b holds columns i + j and i +
    // j + 1 of the pair.
    blendAt<C>(r0 + static_cast<ptrdiff_t>(C) * (i + 1), r1 + static_cast<ptrdiff_t>(C) * (i + 1), W0, W1, b);
    V16 o[F];
    for (int k = 0; k < F; ++k) {
      // Output k of a pair weighs its two columns 2F - 1 - 2k and 1 + 2k: for F = 2 that is 3:1
      // then 1:3, and for F = 4 it is 7:1, 5:3, 3:5, 1:7.
      const V16 ca = hn::Set(d, static_cast<uint16_t>(2 * F - 1 - 2 * k)), cb = hn::Set(d, static_cast<uint16_t>(1 + 2 * k));
      V16 t[C];
      for (int c = 0; c < C; ++c)
        t[c] = hn::ShiftRight<kShift>(hn::Add(hn::Add(hn::Mul(a[c], ca), hn::Mul(b[c], cb)), round));
      // Both channel results are below 256, so the second is shifted into the high byte to rebuild
      // the two-channel word.
      if constexpr (C == 1)
        o[k] = t[0];
      else
        o[k] = hn::Or(t[0], hn::ShiftLeft<8>(t[1]));
    }
    // The F outputs of pair i, each C bytes wide, start at byte C F i.
    uint8_t* dst = out + static_cast<ptrdiff_t>(C) * F * i;
    if constexpr (C == 1) {
      // Every value is below 256: the demotion only narrows.
      const hn::Vec<D8h> n0 = hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), o[0]));
      const hn::Vec<D8h> n1 = hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), o[1]));
      if constexpr (F == 2) {
        // Interleaving lays out n0[j], n1[j] (and n2[j], n3[j]) consecutively, which is the F
        // outputs of pair i + j in order.
        hn::StoreInterleaved2(n0, n1, d8, dst);
      } else {
        const hn::Vec<D8h> n2 = hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), o[2]));
        const hn::Vec<D8h> n3 = hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<D16>(), o[3]));
        hn::StoreInterleaved4(n0, n1, n2, n3, d8, dst);
      }
    } else {
      uint16_t* w = reinterpret_cast<uint16_t*>(dst);
      if constexpr (F == 2)
        hn::StoreInterleaved2(o[0], o[1], d, w);
      else
        hn::StoreInterleaved4(o[0], o[1], o[2], o[3], d, w);
    }
  }
  // A multiple of N pairs; the caller finishes [i, pairs) in scalar code.
  return i;
}

int32_t ExpandPairsV(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t w0, int32_t w1, int32_t pairs,
                     int32_t f, int32_t ch) {
  if (f == 2) return ch == 2 ? expandVec<2, 2>(out, r0, r1, w0, w1, pairs) : expandVec<2, 1>(out, r0, r1, w0, w1, pairs);
  if (f == 4) return ch == 2 ? expandVec<4, 2>(out, r0, r1, w0, w1, pairs) : expandVec<4, 1>(out, r0, r1, w0, w1, pairs);
  // Other factors write nothing here, which leaves every pair to the scalar body.
  return 0;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(ExpandPairsV);

void expandPairsRow_C(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t w0, int32_t w1, int32_t from,
                      int32_t pairs, int32_t f, int32_t ch) {
  const int32_t shift = f == 2 ? 4 : 6, round = 1 << (shift - 1);
  for (int32_t c = 0; c < ch; ++c) {
    auto blend = [&](int32_t col) { return w0 * r0[col * ch + c] + w1 * r1[col * ch + c]; };
    uint8_t* o = out + (static_cast<ptrdiff_t>(f) * from) * ch + c;
    for (int32_t i = from; i < pairs; ++i) {
      // b blends column i + 1, so pairs + 1 source pixels are read for each channel.
      const int32_t a = blend(i), b = blend(i + 1);
      // Example f = 2, w0 = 3, w1 = 1, r0 = 100, r1 = 200 in both columns: v = 500, and k = 0
      // gives (3 x 500 + 500 + 8) >> 4 = 125, which is 0.75 x 100 + 0.25 x 200.
      for (int32_t k = 0; k < f; ++k, o += ch)
        *o = static_cast<uint8_t>(((2 * f - 1 - 2 * k) * a + (1 + 2 * k) * b + round) >> shift);
    }
  }
}

void expandPairsRow(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t w0, int32_t w1, int32_t pairs,
                    int32_t f, int32_t ch) {
  const int32_t i = HWY_DYNAMIC_DISPATCH(ExpandPairsV)(out, r0, r1, w0, w1, pairs, f, ch);
  // The scalar body resumes at the first pair the vector body left, so the row is complete
  // whatever the target's lane count.
  expandPairsRow_C(out, r0, r1, w0, w1, i, pairs, f, ch);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
