// What the record-lane kernels share (bilateral levels, histogram smoothing):
// records of a pixel's quantities in lanes of vectors of at most eight
// floats, turned so that each lane holds one pixel, and quotients made bytes
// as a clamp to 0..255 and a truncation give them. Included by a vector
// source after hwy/highway.h, once per target (Highway's toggled guard).
#ifndef KEL_COMMON_FILTER_LANE_RECORDS_ONCE
#define KEL_COMMON_FILTER_LANE_RECORDS_ONCE
#include <stdint.h>

namespace kel_com_filter {

// A quotient clamped to 0..255 and truncated, NaN as 0 (a truncating
// conversion of NaN leaves a low byte of 0).
inline uint8_t clampedByte(float q) {
  return !(q >= 0.0f) ? 0 : q > 255.0f ? 255 : static_cast<uint8_t>(static_cast<int32_t>(q));
}

}  // namespace kel_com_filter
#endif  // KEL_COMMON_FILTER_LANE_RECORDS_ONCE

#if defined(KEL_COMMON_FILTER_LANE_RECORDS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KEL_COMMON_FILTER_LANE_RECORDS_INL_H_
#undef KEL_COMMON_FILTER_LANE_RECORDS_INL_H_
#else
#define KEL_COMMON_FILTER_LANE_RECORDS_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace lanes {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, 8>;
using VF = hn::Vec<DF>;
using DI = hn::Rebind<int32_t, DF>;
constexpr int32_t kN = static_cast<int32_t>(hn::MaxLanes(DF()));

#if HWY_TARGET == HWY_SCALAR
HWY_INLINE void transpose(const VF* v, VF* out) { out[0] = v[0]; }
#else
// kN vectors (pixel j's lanes in v[j]) turned so that out[i] holds lane i of
// every pixel.
HWY_INLINE void transpose(const VF* v, VF* out) {
  const DF d;
  const hn::Repartition<uint64_t, DF> d64;
  auto pairLo = [&](VF a, VF b) { return hn::BitCast(d64, hn::InterleaveLower(d, a, b)); };
  auto pairHi = [&](VF a, VF b) { return hn::BitCast(d64, hn::InterleaveUpper(d, a, b)); };
  // Within each 128-bit block: four pixels' lanes 0..3 in turn.
  VF q[kN];
  for (int32_t g = 0; g < kN; g += 4) {
    const auto t0 = pairLo(v[g], v[g + 1]), t1 = pairHi(v[g], v[g + 1]);
    const auto t2 = pairLo(v[g + 2], v[g + 3]), t3 = pairHi(v[g + 2], v[g + 3]);
    q[g] = hn::BitCast(d, hn::InterleaveLower(d64, t0, t2));
    q[g + 1] = hn::BitCast(d, hn::InterleaveUpper(d64, t0, t2));
    q[g + 2] = hn::BitCast(d, hn::InterleaveLower(d64, t1, t3));
    q[g + 3] = hn::BitCast(d, hn::InterleaveUpper(d64, t1, t3));
  }
#if HWY_TARGET <= HWY_AVX2
  static_assert(kN == 8, "eight lanes");
  for (int32_t i = 0; i < 4; ++i) {
    out[i] = hn::ConcatLowerLower(d, q[4 + i], q[i]);
    out[4 + i] = hn::ConcatUpperUpper(d, q[4 + i], q[i]);
  }
#else
  static_assert(kN == 4, "four lanes");
  for (int32_t i = 0; i < 4; ++i) out[i] = q[i];
#endif
}
#endif

// clampedByte of every lane, as int32.
HWY_INLINE hn::Vec<DI> clampedInt(VF q) {
  const DF d;
  const DI di;
  return hn::IfThenElseZero(hn::RebindMask(di, hn::Ge(q, hn::Zero(d))),
                            hn::ConvertTo(di, hn::Min(q, hn::Set(d, 255.0f))));
}

// The low bytes of kN int32 lanes.
HWY_INLINE void storeLowBytes(hn::Vec<DI> i, uint8_t* out) {
  const hn::Rebind<uint8_t, DF> d8;
  hn::StoreU(hn::DemoteTo(d8, hn::And(i, hn::Set(DI(), 0xFF))), d8, out);
}

}  // namespace lanes
}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#endif  // KEL_COMMON_FILTER_LANE_RECORDS_INL_H_
