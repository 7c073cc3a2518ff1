// Sharpening's grouped columns in 32-bit lanes: each product, rounding, the
// 16-bit wraps and the saturations as the C body forms them.
#include "engine/finish/sharpen_rows.h"

#undef HWY_TARGET_INCLUDE
// Naming this same file makes foreach_target.h include it again once per SIMD target, so GroupsVec
// is compiled for each target the build enables.
#define HWY_TARGET_INCLUDE "engine/finish/sharpen_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_sharpen {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Handles only whole vectors of columns from 0 and returns the first column left undone; the
// scalar body then finishes from there up to n, so both must round and wrap identically.
int32_t GroupsVec(uint8_t* HWY_RESTRICT out, const int16_t* const* A, const int16_t* const* B, const int16_t* KW,
                  const int16_t* KN, int32_t amount, int32_t n) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<int16_t, decltype(d)> d16;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  using V = hn::Vec<decltype(d)>;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  const V half = hn::Set(d, 16384);
  // Widening to 32-bit lanes keeps the sums and products from overflowing before wrap16 reproduces
  // the scalar's int16_t casts.
  auto ld = [&](const int16_t* row, int32_t x) { return hn::PromoteTo(d, hn::LoadU(d16, row + x)); };
  // The low 16 bits come back sign-extended, e.g. 40000 becomes -25536.
  auto wrap16 = [](V v) { return hn::ShiftRight<16>(hn::ShiftLeft<16>(v)); };
  auto sat16 = [&](V v) { return hn::Min(hn::Max(v, hn::Set(d, -32768)), hn::Set(d, 32767)); };
  // Three separately rounded terms of one blur's vertical pass.
  auto blur = [&](const int16_t* const* R, const int16_t* K, int32_t x) {
    const V t0 = hn::ShiftRight<15>(hn::Mul(ld(R[2], x), hn::Set(d, K[0])));
    const V t1 = hn::ShiftRight<15>(hn::Add(hn::Mul(wrap16(hn::Add(ld(R[1], x), ld(R[3], x))), hn::Set(d, K[1])), half));
    const V t2 = hn::ShiftRight<15>(hn::Add(hn::Mul(wrap16(hn::Add(ld(R[0], x), ld(R[4], x))), hn::Set(d, K[2])), half));
    return hn::Add(hn::Add(t0, t1), t2);
  };
  const V gain = hn::Set(d, amount), eight = hn::Set(d, 8);
  int32_t x = 0;
  // With n below one vector the loop is skipped and 0 is returned.
  for (; x + lanes <= n; x += lanes) {
    const V diff = wrap16(hn::Sub(blur(B, KN, x), blur(A, KW, x)));
    // Coring: differences within ±8 become 0 and larger ones shrink by 8, e.g. 13 gives 5 and -20
    // gives -12.
    const V cored = hn::Sub(diff, hn::Min(hn::Max(diff, hn::Neg(eight)), eight));
    const V q = sat16(hn::ShiftRight<15>(hn::Add(hn::Mul(sat16(hn::ShiftLeft<5>(cored)), gain), half)));
    const V o = hn::PromoteTo(d, hn::LoadU(d8, out + x));
    // q counts eighths of a level, rounded half up, e.g. o=100, q=20 gives (800+20+4)>>3=103.
    const V v = hn::ShiftRight<3>(hn::Add(hn::Add(hn::ShiftLeft<3>(o), q), hn::Set(d, 4)));
    hn::StoreU(hn::DemoteTo(d8, v), d8, out + x);  // DemoteTo clamps to 0..255
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_sharpen
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_sharpen {

HWY_EXPORT(GroupsVec);

int32_t groupsVec(uint8_t* out, const int16_t* const* A, const int16_t* const* B, const int16_t* KW,
                  const int16_t* KN, int32_t amount, int32_t n) {
  // The target is chosen for the running CPU on the call.
  return HWY_DYNAMIC_DISPATCH(GroupsVec)(out, A, B, KW, KN, amount, n);
}

}  // namespace kel_vc_sharpen
#endif  // HWY_ONCE
