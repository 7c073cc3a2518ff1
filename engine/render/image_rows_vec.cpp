// The engine's image rows in vector lanes: bytes widened to 16-bit lanes
// wherever a product is formed, every sum and shift that of the C loop, so the
// bytes are the scalar bodies' own.
#include "engine/render/image_rows_vec.h"

#include <stddef.h>

#include "engine/render/sample_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/image_rows_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<uint8_t>;
// 16-bit lanes and the bytes that widen into them.
using D16 = hn::ScalableTag<uint16_t>;
using D8h = hn::Rebind<uint8_t, D16>;

HWY_INLINE hn::Vec<D16> widen(const uint8_t* p) { return hn::PromoteTo(D16(), hn::LoadU(D8h(), p)); }
HWY_INLINE void narrow(hn::Vec<D16> v, uint8_t* p) { hn::StoreU(hn::TruncateTo(D8h(), v), D8h(), p); }

// (a (128 - w) + b w + 64) >> 7, below 2^15 for bytes and w in 0..128.
HWY_INLINE hn::Vec<D16> mix7(hn::Vec<D16> a, hn::Vec<D16> b, hn::Vec<D16> w) {
  const D16 d;
  return hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(a, hn::Sub(hn::Set(d, 128), w)), hn::Mul(b, w)), hn::Set(d, 64)));
}

int32_t LiftZero(uint8_t* d, const uint8_t* s, int32_t n) {
  const D8 d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d8));
  int32_t i = 0;
  for (; i + N <= n; i += N) hn::StoreU(hn::Max(hn::LoadU(d8, s + i), hn::Set(d8, 1)), d8, d + i);
  return i;
}

int32_t BlendRows7(uint8_t* HWY_RESTRICT out, const uint8_t* U, const uint8_t* L, int32_t w, int32_t n) {
  const D16 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const hn::Vec<D16> wv = hn::Set(d, static_cast<uint16_t>(w));
  int32_t x = 0;
  for (; x + N <= n; x += N) narrow(mix7(widen(U + x), widen(L + x), wv), out + x);
  return x;
}

// The 15-bit row blend on 32-bit lanes (f L below 2^23).
int32_t BlendRows15(uint8_t* HWY_RESTRICT out, const uint8_t* U, const uint8_t* L, int32_t f, int32_t n) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const auto fv = hn::Set(d, f), nf = hn::Set(d, 32768 - f), half = hn::Set(d, 16384);
  int32_t x = 0;
  for (; x + N <= n; x += N) {
    const auto u = hn::PromoteTo(d, hn::LoadU(d8, U + x)), l = hn::PromoteTo(d, hn::LoadU(d8, L + x));
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<15>(hn::Add(hn::Add(hn::Mul(fv, l), hn::Mul(nf, u)), half))), d8, out + x);
  }
  return x;
}

int32_t CellWeights(uint8_t* HWY_RESTRICT A, const uint8_t* M, const uint8_t* e, const uint8_t* o, int32_t n) {
  const D8 d;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const hn::Vec<D8> zero = hn::Zero(d);
  int32_t i = 0;
  for (; i + N <= n; i += N) {
    auto empty = hn::Eq(zero, hn::Set(d, 1));
    if (e != nullptr) empty = hn::Or(empty, hn::Eq(hn::LoadU(d, e + i), zero));
    if (o != nullptr) empty = hn::Or(empty, hn::Eq(hn::LoadU(d, o + i), zero));
    // (M + 1) >> 1 is the rounded average with 0.
    hn::StoreU(hn::IfThenElse(empty, hn::Set(d, 128), hn::AverageRound(hn::LoadU(d, M + i), zero)), d, A + i);
  }
  return i;
}

int32_t CellBlend(uint8_t* d, const uint8_t* S, const uint8_t* A, int32_t n) {
  const D16 d16;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d16));
  int32_t i = 0;
  for (; i + N <= n; i += N) {
    const hn::Vec<D16> old = widen(d + i), s = widen(S + i);
    narrow(hn::IfThenElse(hn::Eq(s, hn::Zero(d16)), old, mix7(old, s, widen(A + i))), d + i);
  }
  return i;
}

// Groups of 8 from a 16-byte window: each 16-bit lane picks its two samples
// with a byte shuffle whose high index byte (0x80) gives the lane's zero
// upper half.
// A single lane holds no group: that target leaves it to the C loop.
#if HWY_TARGET == HWY_SCALAR
int32_t EnlargeGroups(uint8_t*, int32_t j, int32_t, const uint8_t*, int32_t, int32_t*, int32_t) { return j; }
int32_t LinearRow(uint8_t*, int32_t j, int32_t, const uint8_t*, int32_t, int32_t*, int32_t, int32_t) { return j; }
#else
int32_t EnlargeGroups(uint8_t* HWY_RESTRICT out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen,
                      int32_t* pos, int32_t step) {
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8h;
  alignas(16) uint16_t lane[8];
  for (int32_t k = 0; k < 8; ++k) lane[k] = static_cast<uint16_t>((k * step + 128) >> 8);
  const auto offsets = hn::Load(d16, lane);
  const auto c127 = hn::Set(d16, 127), c128 = hn::Set(d16, 128), c64 = hn::Set(d16, 64);
  const auto zeroHigh = hn::Set(d16, 0x8000), one = hn::Set(d16, 1);
  int32_t p = *pos;
  for (; j < end; j += 8) {
    const int32_t base = p >> 15;
    if (base + 16 > inLen) break;
    const auto q = hn::Add(offsets, hn::Set(d16, static_cast<uint16_t>((p >> 8) & 127)));
    const auto o = hn::ShiftRight<7>(q), w = hn::And(q, c127);
    const auto window = hn::LoadU(d8, in + base);
    const auto a = hn::BitCast(d16, hn::TableLookupBytesOr0(window, hn::BitCast(d8, hn::Or(o, zeroHigh))));
    const auto b =
        hn::BitCast(d16, hn::TableLookupBytesOr0(window, hn::BitCast(d8, hn::Or(hn::Add(o, one), zeroHigh))));
    const auto v = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(w, b), hn::Mul(hn::Sub(c128, w), a)), c64));
    hn::StoreU(hn::TruncateTo(d8h, v), d8h, out + j);
    p = addWrap(p, 8 * step);
  }
  *pos = p;
  return j;
}
// One byte a 32-bit lane (pixel lane / C, channel lane % C): each gathers
// the word at its left sample, whose bytes 0 and C are the sample and the
// same channel of the next pixel.
template <int C>
int32_t linearLanes(uint8_t* HWY_RESTRICT out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen,
                    int32_t* pos, int32_t step) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d)), P = N / C;
  const int32_t* base = reinterpret_cast<const int32_t*>(in);
  const auto lane = hn::Iota(d, 0);
  const auto pixel = hn::Mul(hn::ShiftRight<C - 1>(lane), hn::Set(d, step));
  const auto channel = hn::And(lane, hn::Set(d, C - 1));
  const auto low = hn::Set(d, 0xFF), frac = hn::Set(d, 0x7fff), one = hn::Set(d, 32768), half = hn::Set(d, 16384);
  // The last word read, at byte C i + C - 1, ends inside the row.
  const int64_t lastByte = static_cast<int64_t>(C) * inLen - 1;
  int32_t p = *pos;
  for (; P > 0 && j + P <= end; j += P) {
    const int64_t last = static_cast<int64_t>(p) + static_cast<int64_t>(P - 1) * step;
    if (p < 0 || C * (last >> 15) + C + 2 > lastByte) break;
    const auto pv = hn::Add(hn::Set(d, p), pixel);
    const auto f = hn::And(pv, frac);
    const auto off = hn::Add(hn::Mul(hn::ShiftRight<15>(pv), hn::Set(d, C)), channel);
    const auto word = hn::GatherOffset(d, base, off);
    const auto left = hn::And(word, low), right = hn::And(hn::ShiftRight<8 * C>(word), low);
    const auto v = hn::ShiftRight<15>(hn::Add(hn::Add(hn::Mul(f, right), hn::Mul(hn::Sub(one, f), left)), half));
    hn::StoreU(hn::DemoteTo(d8, v), d8, out + C * j);
    p = addWrap(p, P * step);
  }
  *pos = p;
  return j;
}

int32_t LinearRow(uint8_t* HWY_RESTRICT out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen,
                  int32_t* pos, int32_t step, int32_t channels) {
  return channels == 2 ? linearLanes<2>(out, j, end, in, inLen, pos, step)
                       : linearLanes<1>(out, j, end, in, inLen, pos, step);
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(LiftZero);
HWY_EXPORT(BlendRows7);
HWY_EXPORT(CellWeights);
HWY_EXPORT(CellBlend);
HWY_EXPORT(EnlargeGroups);
HWY_EXPORT(LinearRow);
HWY_EXPORT(BlendRows15);

int32_t liftZeroVec(uint8_t* d, const uint8_t* s, int32_t n) { return HWY_DYNAMIC_DISPATCH(LiftZero)(d, s, n); }

int32_t enlargeGroupsVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen, int32_t* p,
                         int32_t step) {
  return HWY_DYNAMIC_DISPATCH(EnlargeGroups)(out, j, end, in, inLen, p, step);
}

int32_t linearRowVec(uint8_t* out, int32_t j, int32_t end, const uint8_t* in, int32_t inLen, int32_t* p,
                     int32_t step, int32_t channels) {
  return HWY_DYNAMIC_DISPATCH(LinearRow)(out, j, end, in, inLen, p, step, channels);
}

int32_t blendRows15Vec(uint8_t* out, const uint8_t* U, const uint8_t* L, int32_t f, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(BlendRows15)(out, U, L, f, n);
}

int32_t blendRows7Vec(uint8_t* out, const uint8_t* U, const uint8_t* L, int32_t w, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(BlendRows7)(out, U, L, w, n);
}

int32_t cellWeightsVec(uint8_t* A, const uint8_t* M, const uint8_t* e, const uint8_t* o, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(CellWeights)(A, M, e, o, n);
}

int32_t cellBlendVec(uint8_t* d, const uint8_t* S, const uint8_t* A, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(CellBlend)(d, S, A, n);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
