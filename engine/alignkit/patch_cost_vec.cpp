// The patch tracker's costs and offset tables in eight 16-bit lanes. A
// cost's lane holds one patch column: a difference is at most 511 in size
// and a column of seven rows at most 3577, so the integer total is the
// scalar loop's in any order, and the lanes past the patch are dropped
// before the lanes are added. The offsets' 16-bit wrap-around and the
// rounded Q15 product (which cannot saturate for a multiplier below 2^15)
// are the lanes' own arithmetic.
#include "engine/alignkit/patch_cost_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/alignkit/patch_cost_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_patch {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
int32_t PatchCostV(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t P, int32_t e) {
  return patchCost_C(w, ws, t, P, e);
}
void OffsetTableV(int16_t* out, int32_t stride, int32_t sum, const uint16_t* integral, int32_t W, int32_t side,
                  int32_t P, int32_t k, int32_t m) {
  offsetTable_C(out, stride, sum, integral, W, side, P, k, m);
}
#else
using D16 = hn::CappedTag<int16_t, 8>;

template <int P>
HWY_INLINE int32_t cost(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t e) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const hn::Rebind<uint16_t, D16> du;
  const auto ve = hn::Set(d, static_cast<int16_t>(e));
  auto acc = hn::Zero(d);
  for (int32_t v = 0; v < P; ++v) {
    const auto a = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d8, w + static_cast<ptrdiff_t>(v) * ws)));
    const auto b = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d8, t + v * P)));
    acc = hn::Add(acc, hn::Abs(hn::Sub(hn::Sub(a, b), ve)));
  }
  acc = hn::IfThenElseZero(hn::FirstN(d, P), acc);
  const hn::Half<D16> dh;
  const hn::Rebind<int32_t, decltype(dh)> d32;
  const auto wide = hn::Add(hn::PromoteTo(d32, hn::LowerHalf(dh, acc)), hn::PromoteTo(d32, hn::UpperHalf(dh, acc)));
  return hn::GetLane(hn::SumOfLanes(d32, wide));
}

int32_t PatchCostV(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t P, int32_t e) {
  return P == 5 ? cost<5>(w, ws, t, e) : cost<7>(w, ws, t, e);
}

void OffsetTableV(int16_t* out, int32_t stride, int32_t sum, const uint16_t* integral, int32_t W, int32_t side,
                  int32_t P, int32_t k, int32_t m) {
  const D16 d;
  const hn::Rebind<uint16_t, D16> du;
  const int32_t I = W + 1;
  const auto vsum = hn::Set(du, static_cast<uint16_t>(sum));
  const auto vm = hn::Set(d, static_cast<int16_t>(m));
  for (int32_t r = 0; r < side; ++r) {
    const uint16_t* top = integral + static_cast<ptrdiff_t>(r) * I;
    const uint16_t* bottom = top + static_cast<ptrdiff_t>(P) * I;
    for (int32_t c = 0; c < side; c += 8) {
      const auto box = hn::Add(hn::Sub(hn::Sub(hn::LoadU(du, bottom + c + P), hn::LoadU(du, top + c + P)),
                                       hn::LoadU(du, bottom + c)),
                               hn::LoadU(du, top + c));
      const auto a = hn::BitCast(d, hn::ShiftLeftSame(hn::Sub(box, vsum), k));
      hn::StoreU(hn::ShiftLeft<1>(hn::MulFixedPoint15(a, vm)), d, out + static_cast<ptrdiff_t>(r) * stride + c);
    }
  }
}
#endif

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_patch
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_patch {

HWY_EXPORT(PatchCostV);
HWY_EXPORT(OffsetTableV);
HWY_EXPORT(TargetV);

int32_t patchCost_C(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t P, int32_t e) {
  int32_t cost = 0;
  for (int32_t v = 0; v < P; ++v) {
    for (int32_t u = 0; u < P; ++u) {
      const int32_t diff = (int32_t)w[(ptrdiff_t)v * ws + u] - (int32_t)t[v * P + u] - e;
      cost += diff < 0 ? -diff : diff;
    }
  }
  return cost;
}

void offsetTable_C(int16_t* out, int32_t stride, int32_t sum, const uint16_t* integral, int32_t W, int32_t side,
                   int32_t P, int32_t k, int32_t m) {
  const int32_t I = W + 1;
  for (int32_t r = 0; r < side; ++r) {
    for (int32_t c = 0; c < side; ++c) {
      // The uint16 entries wrap and only their difference counts.
      const uint16_t box = (uint16_t)(integral[(r + P) * I + c + P] - integral[r * I + c + P] -
                                      integral[(r + P) * I + c] + integral[r * I + c]);
      const int16_t a = (int16_t)(uint16_t)((uint32_t)(uint16_t)(box - (uint16_t)sum) << k);
      int32_t b = ((int32_t)a * m + 0x4000) >> 15;
      b = b > 32767 ? 32767 : (b < -32768 ? -32768 : b);
      out[r * stride + c] = (int16_t)(uint16_t)((uint32_t)b << 1);
    }
  }
}

int32_t patchCost(const uint8_t* w, int32_t ws, const uint8_t* t, int32_t P, int32_t e) {
  return HWY_DYNAMIC_DISPATCH(PatchCostV)(w, ws, t, P, e);
}

void offsetTable(int16_t* out, int32_t stride, int32_t sum, const uint16_t* integral, int32_t W, int32_t side,
                 int32_t P, int32_t k, int32_t m) {
  HWY_DYNAMIC_DISPATCH(OffsetTableV)(out, stride, sum, integral, W, side, P, k, m);
}

int64_t patchCostSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_vc_patch
#endif  // HWY_ONCE
