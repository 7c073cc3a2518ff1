// The dense pyramid's normalisation, one pixel per lane. Single precision
// steps stay single (a product rounded before the difference, never fused:
// the build forbids contraction), and the divisor is the IEEE single root,
// which equals the double root rounded to float.
#include "engine/render/dense_normalise_vec.h"


#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/dense_normalise_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_dense {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int32_t SquaresVec(float* HWY_RESTRICT i, float* HWY_RESTRICT q, const uint8_t* in, int32_t n) {
  const hn::ScalableTag<float> df;
  const hn::Rebind<int32_t, decltype(df)> di;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto v = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, in + x)));
    hn::StoreU(v, df, i + x);
    hn::StoreU(hn::Mul(v, v), df, q + x);
  }
  return x;
}

int32_t NormaliseLineVec(uint8_t* HWY_RESTRICT out, const uint8_t* in, const float* mean, const float* qb, int32_t n) {
  const hn::ScalableTag<float> df;
  const hn::Rebind<int32_t, decltype(df)> di;
  const hn::Rebind<uint8_t, decltype(df)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(df));
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto b = hn::PromoteTo(di, hn::LoadU(d8, in + x));
    const auto m = hn::LoadU(df, mean + x);
    const auto dif = hn::Sub(hn::LoadU(df, qb + x), hn::Mul(m, m));
    const auto var = hn::IfThenElseZero(hn::Ge(dif, hn::Zero(df)), dif);  // a NaN difference counts as 0
    // The single-precision root is the double root rounded to float: a
    // float's root rounded first to 53 bits and then to 24 rounds as the
    // exact root does, 53 being at least twice 24 plus 2.
    const auto root = hn::Sqrt(hn::Add(var, hn::Set(df, 256.0f)));
    const auto r = hn::Add(hn::Div(hn::Mul(hn::Sub(hn::ConvertTo(df, b), m), hn::Set(df, 128.0f)), root),
                           hn::Set(df, 128.0f));
    // Below 1 (a NaN too) gives 1, above 255 gives 255, else truncated.
    const auto clamped = hn::IfThenElse(hn::Ge(r, hn::Set(df, 1.0f)), hn::Min(r, hn::Set(df, 255.0f)), hn::Set(df, 1.0f));
    const auto byte = hn::IfThenZeroElse(hn::Eq(b, hn::Zero(di)), hn::ConvertTo(di, clamped));
    hn::StoreU(hn::DemoteTo(d8, byte), d8, out + x);  // every lane is in [0, 255]
  }
  return x;
}

// Mul then Add, never a fused step, in the scalar order: the centre product,
// then the pairs outwards.
int32_t PairTapsVec(float* HWY_RESTRICT out, const float* const* rows, const float* k, int32_t r, int32_t n) {
  const hn::ScalableTag<float> d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const float* const* c = rows + r;
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    auto sum = hn::Mul(hn::Set(d, k[0]), hn::LoadU(d, c[0] + x));
    for (int32_t j = 1; j <= r; ++j)
      sum = hn::Add(sum, hn::Mul(hn::Add(hn::LoadU(d, c[-j] + x), hn::LoadU(d, c[j] + x)), hn::Set(d, k[j])));
    hn::StoreU(sum, d, out + x);
  }
  return x;
}

int32_t SequenceTapsVec(float* HWY_RESTRICT out, const float* const* rows, const float* w, int32_t count, int32_t n) {
  const hn::ScalableTag<float> d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    auto sum = hn::Zero(d);
    for (int32_t i = 0; i < count; ++i) sum = hn::Add(sum, hn::Mul(hn::Set(d, w[i]), hn::LoadU(d, rows[i] + x)));
    hn::StoreU(sum, d, out + x);
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_dense
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_dense {

HWY_EXPORT(SquaresVec);
HWY_EXPORT(NormaliseLineVec);
HWY_EXPORT(PairTapsVec);
HWY_EXPORT(SequenceTapsVec);

int32_t squaresVec(float* i, float* q, const uint8_t* in, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(SquaresVec)(i, q, in, n);
}

int32_t normaliseLineVec(uint8_t* out, const uint8_t* in, const float* mean, const float* qb, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(NormaliseLineVec)(out, in, mean, qb, n);
}

int32_t pairTapsVec(float* out, const float* const* rows, const float* k, int32_t r, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(PairTapsVec)(out, rows, k, r, n);
}

int32_t sequenceTapsVec(float* out, const float* const* rows, const float* w, int32_t count, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(SequenceTapsVec)(out, rows, w, count, n);
}

}  // namespace kel_vc_dense
#endif  // HWY_ONCE
