// The reductions' truncated four-sample means, one destination pixel per
// 16-bit lane: a pair of neighbouring bytes is one 16-bit lane of the row,
// its halves added; samples further apart are split from their groups by
// interleaved loads and widened. Both rows' sums are added and narrowed by
// the shift. Sums of four bytes fit the lanes, so every lane is the scalar
// body's integer.
#include "engine/alignkit/downscale_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/alignkit/downscale_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_downscale {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void TruncatedMeansV(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f) {
  truncatedMeans_C(out, p, q, xs, xe, f);
}
#else
// The two sampled bytes of each group of F from row r, widened: groups
// [x, x + Lanes(d16)).
template <int F, int A, int B, class D16>
HWY_INLINE hn::Vec<D16> pairSums(D16 d16, const uint8_t* r, int32_t x) {
  const hn::Rebind<uint8_t, D16> d8;
  const uint8_t* at = r + static_cast<ptrdiff_t>(F) * x;
  if (F == 2) {
    // A pair is one 16-bit lane of the row's bytes: its two halves added.
    const auto v = hn::BitCast(d16, hn::LoadU(hn::Repartition<uint8_t, D16>(), at));
    return hn::Add(hn::And(v, hn::Set(d16, uint16_t{0xFF})), hn::ShiftRight<8>(v));
  }
  hn::Vec<decltype(d8)> v[4];
  if (F == 3) hn::LoadInterleaved3(d8, at, v[0], v[1], v[2]);
  if (F == 4) hn::LoadInterleaved4(d8, at, v[0], v[1], v[2], v[3]);
  return hn::Add(hn::PromoteTo(d16, v[A]), hn::PromoteTo(d16, v[B]));
}

template <int F, int A, int B, class D16>
HWY_INLINE void meansAt(D16 d16, uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t x) {
  const hn::Rebind<uint8_t, D16> d8;
  const hn::RebindToSigned<D16> di;
  const auto sum = hn::Add(pairSums<F, A, B>(d16, p, x), pairSums<F, A, B>(d16, q, x));
  // At most 255 after the shift: the saturating narrowing keeps it.
  hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, hn::ShiftRight<2>(sum))), d8, out + x);
}

template <int F, int A, int B>
HWY_INLINE void means(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe) {
  const hn::ScalableTag<uint16_t> dw;
  const hn::CappedTag<uint16_t, 8> d8lanes;
  const int32_t n = static_cast<int32_t>(hn::Lanes(dw)), m = static_cast<int32_t>(hn::Lanes(d8lanes));
  int32_t x = xs;
  for (; x + n <= xe; x += n) meansAt<F, A, B>(dw, out, p, q, x);
  for (; x + m <= xe; x += m) meansAt<F, A, B>(d8lanes, out, p, q, x);
  for (; x < xe; ++x) {
    const uint8_t* a = p + F * x;
    const uint8_t* b = q + F * x;
    out[x] = static_cast<uint8_t>((a[A] + a[B] + b[A] + b[B]) >> 2);
  }
}

void TruncatedMeansV(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f) {
  if (f == 2) means<2, 0, 1>(out, p, q, xs, xe);
  else if (f == 3) means<3, 0, 2>(out, p, q, xs, xe);
  else means<4, 1, 3>(out, p, q, xs, xe);
}
#endif

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_downscale
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_downscale {

HWY_EXPORT(TruncatedMeansV);
HWY_EXPORT(TargetV);

void truncatedMeans_C(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f) {
  const int32_t a = f == 4 ? 1 : 0, b = f == 2 ? 1 : (f == 3 ? 2 : 3);
  for (int32_t x = xs; x < xe; ++x)
    out[x] = static_cast<uint8_t>((p[f * x + a] + p[f * x + b] + q[f * x + a] + q[f * x + b]) >> 2);
}

void truncatedMeans(uint8_t* out, const uint8_t* p, const uint8_t* q, int32_t xs, int32_t xe, int32_t f) {
  if (xe > xs) HWY_DYNAMIC_DISPATCH(TruncatedMeansV)(out, p, q, xs, xe, f);
}

int64_t downscaleSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_vc_downscale
#endif  // HWY_ONCE
