// The line sharpening in vector lanes: the K bytes along the line summed on
// 16-bit lanes (at most 62 x 255), K o - S formed there, and the weighted
// term, the rounding shifts and the clamp on 32-bit lanes, as the scalar loop
// forms them.
#include "engine/render/sharpen_line_vec.h"

#include <stddef.h>
#include <stdint.h>

#include "common/base/byte_ranges.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/sharpen_line_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A single lane has no halves to widen into: that target leaves the row to
// the C loop.
#if HWY_TARGET == HWY_SCALAR
int32_t SharpenLine(uint8_t*, const uint8_t*, const int32_t*, int32_t, int32_t, int32_t begin, int32_t) {
  return begin;
}
#else
using D16 = hn::ScalableTag<int16_t>;
using D8h = hn::Rebind<uint8_t, D16>;
using Dh = hn::Half<D16>;
using D32 = hn::Rebind<int32_t, Dh>;
using D8q = hn::Rebind<uint8_t, D32>;

// One half of the group: its bytes from o and t = K o - S.
HWY_INLINE void sharpenHalf(uint8_t* d, hn::Vec<Dh> o, hn::Vec<Dh> t, hn::Vec<D32> w32) {
  const D32 d32;
  const auto v1 = hn::ShiftRight<15>(hn::Add(hn::Mul(w32, hn::PromoteTo(d32, t)), hn::Set(d32, 16384)));
  const auto v = hn::ShiftRight<3>(
      hn::Add(hn::Add(hn::Mul(hn::Set(d32, 8), hn::PromoteTo(d32, o)), v1), hn::Set(d32, 4)));
  // At least 1; the demotion saturates at 255.
  hn::StoreU(hn::DemoteTo(D8q(), hn::Max(v, hn::Set(d32, 1))), D8q(), d);
}

int32_t SharpenLine(uint8_t* HWY_RESTRICT d, const uint8_t* s, const int32_t* offsets, int32_t K, int32_t w,
                    int32_t begin, int32_t end) {
  const D16 d16;
  const Dh dh;
  const int32_t N = static_cast<int32_t>(hn::Lanes(d16)), H = static_cast<int32_t>(hn::Lanes(dh));
  const auto k = hn::Set(d16, static_cast<int16_t>(K));
  const auto w32 = hn::Set(D32(), w * 32);
  int32_t x = begin;
  for (; x + N <= end; x += N) {
    const uint8_t* p = s + x;
    const auto o = hn::PromoteTo(d16, hn::LoadU(D8h(), p));
    auto sum = hn::Zero(d16);
    for (int32_t i = 0; i < K; ++i) sum = hn::Add(sum, hn::PromoteTo(d16, hn::LoadU(D8h(), p + offsets[i])));
    const auto t = hn::Sub(hn::Mul(k, o), sum);
    sharpenHalf(d + x, hn::LowerHalf(dh, o), hn::LowerHalf(dh, t), w32);
    sharpenHalf(d + x + H, hn::UpperHalf(dh, o), hn::UpperHalf(dh, t), w32);
  }
  return x;
}
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(SharpenLine);

int32_t sharpenLineVec(uint8_t* d, const uint8_t* s, const int32_t* offsets, int32_t K, int32_t w, int32_t begin,
                       int32_t end) {
  if (end <= begin) return begin;
  // The bytes the groups read: [begin, end) moved by the smallest and the
  // largest offset (and by none, for o itself).
  intptr_t lo = 0, hi = 0;
  for (int32_t i = 0; i < K; ++i) {
    if (offsets[i] < lo) lo = offsets[i];
    if (offsets[i] > hi) hi = offsets[i];
  }
  if (kel_com_bytesMeet(d + begin, static_cast<size_t>(end - begin), s + begin + lo,
                        static_cast<size_t>(end - begin + hi - lo)))
    return begin;
  return HWY_DYNAMIC_DISPATCH(SharpenLine)(d, s, offsets, K, w, begin, end);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
