// The detector's response rows in vectors, one column per 32-bit lane: the
// second differences are exact integers, the determinant takes the scalar
// body's three single-precision products and one subtraction in its order
// (no fused operations), the conversion truncates and saturates as the
// scalar one does, and the code's shift comes from the exact bit length of
// the magnitude, so every code is the scalar body's.
#include "engine/alignkit/keypoint_rows_vec.h"

#include <stdint.h>

#include "common/base/arm_semantics.h"
#include "engine/alignkit/keypoints.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/alignkit/keypoint_rows_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_kp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int32_t ResponseRowV(int16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1,
                     float k) {
  const hn::ScalableTag<int32_t> di;
  const hn::Rebind<uint16_t, decltype(di)> d16;
  const hn::Rebind<float, decltype(di)> df;
  const hn::Rebind<uint32_t, decltype(di)> du;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(di));
  const auto vk = hn::Set(df, k);
  const auto two31 = hn::Set(df, 2147483648.0f), minus31 = hn::Set(df, -2147483648.0f);
  const auto maxI = hn::Set(di, INT32_MAX), minI = hn::Set(di, INT32_MIN);
  const auto zero = hn::Zero(di), ten = hn::Set(di, 10);
  const auto below24 = hn::Set(di, (1 << 24) - 1);
  auto at = [&](const uint16_t* row, int32_t x) { return hn::PromoteTo(di, hn::LoadU(d16, row + x)); };
  int32_t x = x0;
  for (; x + lanes <= x1; x += lanes) {
    const auto C = at(c, x), L = at(c, x - 1), R = at(c, x + 1), A = at(a, x), B = at(b, x);
    const auto AL = at(a, x - 1), AR = at(a, x + 1), BL = at(b, x - 1), BR = at(b, x + 1);
    const auto C2 = hn::Add(C, C), A2 = hn::Add(A, A), B2 = hn::Add(B, B), L2 = hn::Add(L, L), R2 = hn::Add(R, R);
    const auto h0 = hn::Sub(hn::Add(L, R), C2);
    const auto dxx = hn::Add(hn::Add(hn::Add(h0, h0), hn::Sub(hn::Add(AL, AR), A2)), hn::Sub(hn::Add(BL, BR), B2));
    const auto v0 = hn::Sub(hn::Add(A, B), C2);
    const auto dyy = hn::Add(hn::Add(hn::Add(v0, v0), hn::Sub(hn::Add(AL, BL), L2)), hn::Sub(hn::Add(AR, BR), R2));
    const auto j = hn::Sub(hn::Sub(hn::Add(BR, AL), BL), AR);
    const auto fj = hn::ConvertTo(df, j);
    const auto det = hn::Sub(hn::Mul(hn::ConvertTo(df, dxx), hn::ConvertTo(df, dyy)), hn::Mul(fj, fj));
    const auto v = hn::Mul(vk, det);
    // Truncation toward zero, saturated whatever the target's conversion
    // gives out of range.
    auto vi = hn::ConvertTo(di, v);
    vi = hn::IfThenElse(hn::RebindMask(di, hn::Ge(v, two31)), maxI, vi);
    vi = hn::IfThenElse(hn::RebindMask(di, hn::Lt(v, minus31)), minI, vi);
    // Sign, then the bit length of the magnitude from the exponent of an
    // exactly representable float (values of 2^24 and above shifted by 8).
    const auto negative = hn::Lt(vi, zero);
    const auto absI = hn::Abs(vi);  // INT32_MIN stays: its magnitude 2^31 as unsigned
    const auto mag = hn::BitCast(du, absI);
    const auto large = hn::RebindMask(du, hn::Or(hn::Gt(absI, below24), hn::Lt(absI, zero)));
    const auto m2 = hn::IfThenElse(large, hn::ShiftRight<8>(mag), mag);
    const auto field = hn::ShiftRight<23>(hn::BitCast(di, hn::ConvertTo(df, hn::BitCast(di, m2))));
    const auto bits = hn::Add(hn::Sub(field, hn::Set(di, 126)), hn::IfThenElseZero(hn::RebindMask(di, large), hn::Set(di, 8)));
    const auto e = hn::Max(hn::Sub(bits, ten), zero);
    const auto low = hn::BitCast(di, hn::Shr(mag, hn::BitCast(du, e)));
    const auto code = hn::Or(hn::Or(hn::IfThenElseZero(negative, hn::Set(di, 0x8000)), hn::ShiftLeft<10>(e)), low);
    hn::StoreU(hn::DemoteTo(d16, code), d16, reinterpret_cast<uint16_t*>(out) + x);
  }
  return x;
}

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_kp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_kp {

HWY_EXPORT(ResponseRowV);
HWY_EXPORT(TargetV);

void responseRow_C(int16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1,
                   float k) {
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t C = c[x], L = c[x - 1], R = c[x + 1], A = a[x], B = b[x];
    const int32_t AL = a[x - 1], AR = a[x + 1], BL = b[x - 1], BR = b[x + 1];
    const int32_t dxx = 2 * (L + R - 2 * C) + (AL + AR - 2 * A) + (BL + BR - 2 * B);
    const int32_t dyy = 2 * (A + B - 2 * C) + (AL + BL - 2 * L) + (AR + BR - 2 * R);
    const int32_t j = BR + AL - BL - AR;
    const float det = (float)dxx * (float)dyy - (float)j * (float)j;
    out[x] = kel_vc_ResponseCode_encode(kel_com_Arm_floatToInt32(k * det));
  }
}

void responseRow(int16_t* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1,
                 float k) {
  if (x1 <= x0) return;
  const int32_t x = HWY_DYNAMIC_DISPATCH(ResponseRowV)(out, a, c, b, x0, x1, k);
  responseRow_C(out, a, c, b, x, x1, k);
}

int64_t keypointSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_vc_kp
#endif  // HWY_ONCE
