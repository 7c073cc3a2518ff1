// The read-back's decode rows as vector bodies. With d = c1 - 128 split into
// its positive part (c1 - 128 saturated at 0) and its negative part (128 - c1
// saturated at 0), one of which is 0, c0 + d clamped to 0..255 is a
// saturating add of the one and a saturating subtraction of the other: exact
// in 8-bit lanes, then raised to 1 and zeroed where c0 is 0.
#include "engine/render/read_decode.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/read_decode_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D, class V = hn::Vec<D>>
HWY_INLINE V Decode(D d, V marker, V c0, V c1) {
  const V half = hn::Set(d, 128);
  const V sum = hn::SaturatedSub(hn::SaturatedAdd(c0, hn::SaturatedSub(c1, half)), hn::SaturatedSub(half, c1));
  return hn::IfThenZeroElse(hn::Eq(marker, hn::Zero(d)), hn::Max(sum, hn::Set(d, 1)));
}

int32_t LumaVec(uint8_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT in, int32_t w) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  int32_t x = 0;
  for (; x + n <= w; x += n) {
    hn::Vec<decltype(d)> c0, c1;
    hn::LoadInterleaved2(d, in + 2 * x, c0, c1);
    hn::StoreU(Decode(d, c0, c0, c1), d, out + x);
  }
  return x;
}

int32_t ChromaVec(uint8_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT in, int32_t pairs) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  int32_t x = 0;
  for (; x + n <= pairs; x += n) {
    hn::Vec<decltype(d)> t0, t1, t2, t3;
    hn::LoadInterleaved4(d, in + 4 * x, t0, t1, t2, t3);
    hn::StoreInterleaved2(Decode(d, t0, t0, t2), Decode(d, t0, t1, t3), d, out + 2 * x);
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(LumaVec);
HWY_EXPORT(ChromaVec);

int32_t decodeLumaVec(uint8_t* out, const uint8_t* in, int32_t w) { return HWY_DYNAMIC_DISPATCH(LumaVec)(out, in, w); }

int32_t decodeChromaVec(uint8_t* out, const uint8_t* in, int32_t pairs) {
  return HWY_DYNAMIC_DISPATCH(ChromaVec)(out, in, pairs);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
