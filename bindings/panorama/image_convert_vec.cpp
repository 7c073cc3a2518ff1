// Vector bodies of the camera image kernels' chroma steps: a pair is one
// 16-bit lane (first byte low), so interleaving keeps the low byte of one
// source and the low byte of the other shifted up, and a swap exchanges the
// two bytes of every lane.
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

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_jni_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_jni_image {

HWY_EXPORT(InterleavePairsV);
HWY_EXPORT(SwapPairsV);
HWY_EXPORT(TargetV);

size_t interleavePairsVec(uint8_t* dst, const uint8_t* first, const uint8_t* second, size_t pairs) {
  return HWY_DYNAMIC_DISPATCH(InterleavePairsV)(dst, first, second, pairs);
}

size_t swapPairsVec(uint8_t* dst, const uint8_t* src, size_t pairs) {
  return HWY_DYNAMIC_DISPATCH(SwapPairsV)(dst, src, pairs);
}

int64_t imageConvertTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_jni_image
#endif  // HWY_ONCE
