// The detector's response rows in vectors, one column per 32-bit lane: the
// second differences are exact integers, the determinant takes the scalar
// body's three single-precision products and one subtraction in its order
// (no fused operations), the conversion truncates and saturates as the
// scalar one does, and the code's shift comes from the exact bit length of
// the magnitude, so every code is the scalar body's. The gradient rows take
// four pixels per 4-float vector with the scalar body's operations in its
// order, selections written as selections (never a minimum or maximum,
// whose choice between equal zeros of both signs differs).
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

#if HWY_TARGET == HWY_SCALAR
int32_t GradientRowV(float*, const uint16_t*, const uint16_t*, const uint16_t*, int32_t x0, int32_t) { return x0; }
#else
int32_t GradientRowV(float* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1) {
  const hn::FixedTag<float, 4> df;
  const hn::FixedTag<int32_t, 4> di;
  const hn::FixedTag<uint16_t, 4> d16;
  const auto zero = hn::Zero(df);
  const auto k1 = hn::Set(df, 0.4269444f), k2 = hn::Set(df, 0.5073788f), tiny = hn::Set(df, 1e-9f);
  const auto pi = hn::Set(df, 3.14159265f), halfPi = hn::Set(df, 1.57079633f);
  const auto c1 = hn::Set(df, 0.8197536f), c2 = hn::Set(df, 2.2531283f), c3 = hn::Set(df, 1.5020854f);
  auto at = [&](const uint16_t* row, int32_t x) { return hn::PromoteTo(di, hn::LoadU(d16, row + x)); };
  int32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    const auto dx = hn::ConvertTo(df, hn::Sub(at(c, x + 1), at(c, x - 1)));
    const auto dy = hn::ConvertTo(df, hn::Sub(at(b, x), at(a, x)));
    const auto up = hn::Lt(dy, zero);
    const auto va = hn::IfThenElse(up, hn::Neg(dx), dx);
    const auto vb = hn::IfThenElse(up, hn::Neg(dy), dy);
    const auto left = hn::Lt(va, zero);
    const auto p = hn::IfThenElse(left, hn::Neg(va), vb);
    const auto q = hn::IfThenElse(left, vb, va);
    const auto pq = hn::Add(p, q);
    const auto mag = hn::Add(hn::Mul(pq, k1), hn::Mul(hn::IfThenElse(hn::Gt(p, q), p, q), k2));
    const auto r = hn::Div(p, hn::Add(pq, tiny));
    const auto base = hn::Add(hn::IfThenElseZero(up, pi), hn::IfThenElseZero(left, halfPi));
    const auto r2 = hn::Mul(hn::Mul(c2, r), r);
    const auto r3 = hn::Mul(hn::Mul(hn::Mul(c3, r), r), r);
    const auto ori = hn::Sub(hn::Add(hn::Add(base, hn::Mul(c1, r)), r2), r3);
    hn::StoreU(hn::InterleaveLower(df, mag, ori), df, out + 2 * x);
    hn::StoreU(hn::InterleaveUpper(df, mag, ori), df, out + 2 * x + 4);
  }
  return x;
}
#endif

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_kp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_kp {

HWY_EXPORT(ResponseRowV);
HWY_EXPORT(GradientRowV);
HWY_EXPORT(TargetV);

void gradientRow_C(float* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) {
    const float dx = (float)((int32_t)c[x + 1] - (int32_t)c[x - 1]);
    const float dy = (float)((int32_t)b[x] - (int32_t)a[x]);
    const float va = dy < 0 ? -dx : dx;
    const float vb = dy < 0 ? -dy : dy;
    float p, q;
    if (va < 0) {
      p = -va;
      q = vb;
    } else {
      p = vb;
      q = va;
    }
    const float mag = (p + q) * 0.4269444f + (p > q ? p : q) * 0.5073788f;
    const float r = p / (p + q + 1e-9f);
    const float base = (dy < 0 ? 3.14159265f : 0.0f) + (va < 0 ? 1.57079633f : 0.0f);
    out[2 * x] = mag;
    out[2 * x + 1] = base + 0.8197536f * r + 2.2531283f * r * r - 1.5020854f * r * r * r;
  }
}

void gradientRow(float* out, const uint16_t* a, const uint16_t* c, const uint16_t* b, int32_t x0, int32_t x1) {
  if (x1 <= x0) return;
  const int32_t x = HWY_DYNAMIC_DISPATCH(GradientRowV)(out, a, c, b, x0, x1);
  gradientRow_C(out, a, c, b, x, x1);
}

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
