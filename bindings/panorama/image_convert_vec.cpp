// Vector bodies of the camera image kernels' chroma steps: a pair is one
// 16-bit lane (first byte low), so interleaving keeps the low byte of one
// source and the low byte of the other shifted up, and a swap exchanges the
// two bytes of every lane. Bitmap pixels take one column per 32-bit lane, in
// the scalar loop's 16.16 sums, none of which leaves the lane.
#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bindings/panorama/image_convert_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "bindings/panorama/image_convert_vec.h"

HWY_BEFORE_NAMESPACE();
namespace kel_jni_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<uint16_t>;

HWY_INLINE hn::Vec<D16> loadPairs(D16 d, const uint8_t* p) {
  return hn::LoadU(d, reinterpret_cast<const uint16_t*>(p));
}

HWY_INLINE void storePairs(D16 d, hn::Vec<D16> v, uint8_t* p) {
  hn::StoreU(v, d, reinterpret_cast<uint16_t*>(p));
}

// Pairs as 16-bit lanes are little-endian on every target built here.
size_t InterleavePairsV(uint8_t* dst, const uint8_t* first, const uint8_t* second, size_t pairs) {
  const D16 d;
  const size_t n = hn::Lanes(d);
  const auto low = hn::Set(d, uint16_t{0xFF});
  size_t i = 0;
  for (; i + n <= pairs; i += n) {
    const auto a = loadPairs(d, first + 2 * i);
    const auto b = loadPairs(d, second + 2 * i);
    storePairs(d, hn::Or(hn::And(a, low), hn::ShiftLeft<8>(b)), dst + 2 * i);
  }
  return i;
}

size_t SwapPairsV(uint8_t* dst, const uint8_t* src, size_t pairs) {
  const D16 d;
  const size_t n = hn::Lanes(d);
  size_t i = 0;
  for (; i + n <= pairs; i += n) {
    const auto v = loadPairs(d, src + 2 * i);
    storePairs(d, hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v)), dst + 2 * i);
  }
  return i;
}

// Columns of one resized row in 32-bit lanes: each lane gathers the four
// bytes at its source column, of which the low two are the left and right
// pixels (chroma: the low one). Blocks stop where a gather would pass the
// row's last byte or a right neighbour would be the column itself.
int32_t ResizeRowV(uint8_t* out, uint8_t* chromaOut, const uint8_t* r0, const uint8_t* r1, const uint8_t* cs,
                   int32_t ws, int32_t sx, int32_t fy, int32_t n) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const auto lane = hn::Iota(d, 0);
  const auto step = hn::Mul(lane, hn::Set(d, sx));
  const auto frac = hn::Set(d, 0x7FFF), sixteen = hn::Set(d, 16), byte = hn::Set(d, 0xFF);
  const auto even = hn::Set(d, ~1), one = hn::Set(d, 1);
  const auto wy1 = hn::Set(d, fy), wy0 = hn::Set(d, 16 - fy);
  const int32_t* w0p = reinterpret_cast<const int32_t*>(r0);
  const int32_t* w1p = reinterpret_cast<const int32_t*>(r1);
  const int32_t* cp = reinterpret_cast<const int32_t*>(cs);
  int32_t x = 0;
  for (; x + N <= n && ((static_cast<int64_t>(x + N - 1) * sx) >> 15) + 5 <= ws; x += N) {
    const auto px = hn::Add(hn::Set(d, x * sx), step);
    const auto x0 = hn::ShiftRight<15>(px);
    const auto fx = hn::ShiftRight<11>(hn::And(px, frac));
    const auto gx = hn::Sub(sixteen, fx);
    const auto q0 = hn::GatherOffset(d, w0p, x0);
    const auto q1 = hn::GatherOffset(d, w1p, x0);
    const auto top = hn::Add(hn::Mul(gx, hn::And(q0, byte)), hn::Mul(fx, hn::And(hn::ShiftRight<8>(q0), byte)));
    const auto bottom = hn::Add(hn::Mul(gx, hn::And(q1, byte)), hn::Mul(fx, hn::And(hn::ShiftRight<8>(q1), byte)));
    const auto v = hn::ShiftRight<8>(hn::Add(hn::Mul(top, wy0), hn::Mul(bottom, wy1)));
    hn::StoreU(hn::DemoteTo(d8, v), d8, out + x);
    if (chromaOut) {
      const auto at = hn::Add(hn::And(x0, even), hn::And(hn::Add(lane, hn::Set(d, x)), one));
      hn::StoreU(hn::DemoteTo(d8, hn::And(hn::GatherOffset(d, cp, at), byte)), d8, chromaOut + x);
    }
  }
  return x;
}

// Both chroma bytes of a column come from one load of the pairs: the even
// lanes hold the pairs' first bytes, the odd lanes their second, and each is
// spread over the two columns of its pair. One lane holds no pair: the
// single-lane set leaves the row to the scalar loop.
int32_t ArgbRowV(uint32_t* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v, int32_t n) {
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)luma, (void)u, (void)v, (void)n;
  return 0;
#else
  const hn::ScalableTag<int32_t> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d));
  const bool uFirst = u < v;
  const uint8_t* pairs = uFirst ? u : v;
  const auto bias = hn::Set(d, 128), zero = hn::Zero(d), top = hn::Set(d, 0xFFFFFF);
  const auto kRv = hn::Set(d, 91881), kGu = hn::Set(d, 22544), kGv = hn::Set(d, 46793), kBu = hn::Set(d, 116130);
  const auto alpha = hn::Set(d, static_cast<int32_t>(0xFF000000u));
  auto channel = [&](hn::Vec<decltype(d)> sum) { return hn::ShiftRight<16>(hn::Min(hn::Max(sum, zero), top)); };
  int32_t x = 0;
  for (; x + N <= n; x += N) {
    const auto c = hn::PromoteTo(d, hn::LoadU(d8, pairs + x));
    const auto first = hn::Sub(hn::DupEven(c), bias), second = hn::Sub(hn::DupOdd(c), bias);
    const auto cu = uFirst ? first : second, cv = uFirst ? second : first;
    const auto y16 = hn::ShiftLeft<16>(hn::PromoteTo(d, hn::LoadU(d8, luma + x)));
    const auto r = channel(hn::Add(y16, hn::Mul(kRv, cv)));
    const auto g = channel(hn::Sub(hn::Sub(y16, hn::Mul(kGu, cu)), hn::Mul(kGv, cv)));
    const auto b = channel(hn::Add(y16, hn::Mul(kBu, cu)));
    const auto px = hn::Or(hn::Or(alpha, hn::ShiftLeft<16>(r)), hn::Or(hn::ShiftLeft<8>(g), b));
    hn::StoreU(hn::BitCast(du, px), du, out + x);
  }
  return x;
#endif
}

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_jni_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_jni_image {

HWY_EXPORT(InterleavePairsV);
HWY_EXPORT(SwapPairsV);
HWY_EXPORT(ResizeRowV);
HWY_EXPORT(ArgbRowV);
HWY_EXPORT(TargetV);

size_t interleavePairsVec(uint8_t* dst, const uint8_t* first, const uint8_t* second, size_t pairs) {
  return HWY_DYNAMIC_DISPATCH(InterleavePairsV)(dst, first, second, pairs);
}

size_t swapPairsVec(uint8_t* dst, const uint8_t* src, size_t pairs) {
  return HWY_DYNAMIC_DISPATCH(SwapPairsV)(dst, src, pairs);
}

int32_t resizeRowVec(uint8_t* out, uint8_t* chromaOut, const uint8_t* r0, const uint8_t* r1, const uint8_t* cs,
                     int32_t ws, int32_t sx, int32_t fy, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(ResizeRowV)(out, chromaOut, r0, r1, cs, ws, sx, fy, n);
}

int32_t argbRowVec(uint32_t* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(ArgbRowV)(out, luma, u, v, n);
}

int64_t imageConvertTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_jni_image
#endif  // HWY_ONCE
