// The block matcher's patch sums in vectors of at most 16 16-bit lanes, one
// patch column per lane: a row's absolute differences (at most 510) and the
// per-lane totals over up to 16 rows (at most 8160) fit their lanes, lanes
// past the patch's side are masked, and the integer totals are the scalar
// loops' in any order. The running-sum exit of the large patch is checked
// half-way and at the end; as the sum only grows, this returns what a check
// after every row returns.
#include "engine/alignkit/block_patch_vec.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/alignkit/block_patch_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_block {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One lane: no gain over the scalar bodies, whose early exit it keeps.
int32_t PatchSumV(const uint8_t* p, int32_t stride, int32_t size) { return patchSum_C(p, stride, size); }
int32_t PatchAbsDiffV(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t g, int32_t size,
                      bool exitEarly, int32_t limit) {
  return patchAbsDiff_C(a, sa, b, sb, g, size, exitEarly, limit);
}
#else
using D16 = hn::CappedTag<int16_t, 16>;

// The lanes of the patch's columns: one vector when it holds 16 lanes, two
// halves of 8 (the second masked to the side) otherwise.
template <class F>
HWY_INLINE void columns(int32_t size, F&& chunk) {
  const D16 d;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  for (int32_t i = 0; i < size; i += lanes) chunk(i, hn::FirstN(d, static_cast<size_t>(size - i)));
}

HWY_INLINE int32_t total(hn::Vec<D16> acc) {
  const hn::Half<D16> dh;
  const hn::Rebind<int32_t, decltype(dh)> d32;
  // The two halves widened and added: the 32-bit sum of every lane.
  const auto wide = hn::Add(hn::PromoteTo(d32, hn::LowerHalf(dh, acc)), hn::PromoteTo(d32, hn::UpperHalf(dh, acc)));
  return hn::GetLane(hn::SumOfLanes(d32, wide));
}

int32_t PatchSumV(const uint8_t* p, int32_t stride, int32_t size) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  auto acc = hn::Zero(d);
  for (int32_t j = 0; j < size; ++j) {
    const uint8_t* r = p + static_cast<ptrdiff_t>(j) * stride;
    columns(size, [&](int32_t i, hn::Mask<D16> m) {
      acc = hn::Add(acc, hn::IfThenElseZero(m, hn::BitCast(d, hn::PromoteTo(hn::Rebind<uint16_t, D16>(), hn::LoadU(d8, r + i)))));
    });
  }
  return total(acc);
}

int32_t PatchAbsDiffV(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t g, int32_t size,
                      bool exitEarly, int32_t limit) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const hn::Rebind<uint16_t, D16> du;
  const auto vg = hn::Set(d, static_cast<int16_t>(g));
  auto acc = hn::Zero(d);
  auto rows = [&](int32_t j0, int32_t j1) {
    for (int32_t j = j0; j < j1; ++j) {
      const uint8_t* ra = a + static_cast<ptrdiff_t>(j) * sa;
      const uint8_t* rb = b + static_cast<ptrdiff_t>(j) * sb;
      columns(size, [&](int32_t i, hn::Mask<D16> m) {
        const auto va = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d8, ra + i)));
        const auto vb = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d8, rb + i)));
        acc = hn::Add(acc, hn::IfThenElseZero(m, hn::Abs(hn::Add(hn::Sub(va, vb), vg))));
      });
    }
  };
  if (!exitEarly) {
    rows(0, size);
    return total(acc);
  }
  const int32_t half = size / 2;
  rows(0, half);
  if (total(acc) > limit) return 0x40000000;
  rows(half, size);
  const int32_t sum = total(acc);
  return sum > limit ? 0x40000000 : sum;
}
#endif

int64_t TargetV() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_block
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_block {

HWY_EXPORT(PatchSumV);
HWY_EXPORT(PatchAbsDiffV);
HWY_EXPORT(TargetV);

int32_t patchSum_C(const uint8_t* p, int32_t stride, int32_t size) {
  int32_t sum = 0;
  for (int32_t j = 0; j < size; ++j) {
    const uint8_t* r = p + static_cast<ptrdiff_t>(j) * stride;
    for (int32_t i = 0; i < size; ++i) sum += r[i];
  }
  return sum;
}

int32_t patchAbsDiff_C(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t g, int32_t size,
                       bool exitEarly, int32_t limit) {
  int32_t sum = 0;
  for (int32_t j = 0; j < size; ++j) {
    const uint8_t* ra = a + static_cast<ptrdiff_t>(j) * sa;
    const uint8_t* rb = b + static_cast<ptrdiff_t>(j) * sb;
    for (int32_t i = 0; i < size; ++i) {
      const int32_t d = ra[i] - rb[i] + g;
      sum += d < 0 ? -d : d;
    }
    if (exitEarly && sum > limit) return 0x40000000;
  }
  return sum;
}

int32_t patchSum(const uint8_t* p, int32_t stride, int32_t size, bool wideRows) {
  return wideRows && size <= 16 ? HWY_DYNAMIC_DISPATCH(PatchSumV)(p, stride, size) : patchSum_C(p, stride, size);
}

int32_t patchAbsDiff(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t g, int32_t size,
                     bool exitEarly, int32_t limit, bool wideRows) {
  // Lanes hold up to 16 rows of |a - b + g| for |g| <= 255.
  const bool fits = g >= -255 && g <= 255 && size <= 16;
  return wideRows && fits ? HWY_DYNAMIC_DISPATCH(PatchAbsDiffV)(a, sa, b, sb, g, size, exitEarly, limit)
                  : patchAbsDiff_C(a, sa, b, sb, g, size, exitEarly, limit);
}

int64_t blockPatchSimdTarget() { return HWY_DYNAMIC_DISPATCH(TargetV)(); }

}  // namespace kel_vc_block
#endif  // HWY_ONCE
