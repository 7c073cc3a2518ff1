// Vector bodies of the whole-image conversion's row kernels, one per sample
// conversion. Each converts the whole vectors of a row and returns how many
// samples it did; the row kernel's scalar loop, which defines the values,
// finishes the row.
#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/convert_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "common/image/convert_rows.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::Rebind<int32_t, DF>;
using D8q = hn::Rebind<uint8_t, DF>;    // a byte per float lane
using D16h = hn::Rebind<uint16_t, DF>;  // a 16-bit sample per float lane
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

template <typename T>
HWY_INLINE T* at(uint8_t* p, int32_t i) {
  return reinterpret_cast<T*>(p) + i;
}
template <typename T>
HWY_INLINE const T* at(const uint8_t* p, int32_t i) {
  return reinterpret_cast<const T*>(p) + i;
}

// The float's truncation where it is below 2^31 in magnitude; other lanes
// are fixed by the callers.
HWY_INLINE VI truncated(VF f) { return hn::ConvertTo(DI(), f); }

// Whole vectors of one row; returns the samples converted.
template <RowConversion K>
int32_t rowT(uint8_t* d, const uint8_t* s, int32_t n) {
  const DF df;
  const DI di;
  int32_t x = 0;
  if constexpr (K == kRowU8ToU16 || K == kRowU16ToU8 || K == kRowGreyToRgb) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8h;
    const hn::ScalableTag<uint8_t> d8;
    const int32_t N = static_cast<int32_t>(K == kRowGreyToRgb ? hn::Lanes(d8) : hn::Lanes(d16));
    for (; x + N <= n; x += N) {
      if constexpr (K == kRowU8ToU16) {
        hn::StoreU(hn::PromoteTo(d16, hn::LoadU(d8h, s + x)), d16, at<uint16_t>(d, x));
      } else if constexpr (K == kRowU16ToU8) {
        // The low byte: masked, the saturating narrow keeps it as it is.
        const auto v = hn::And(hn::LoadU(d16, at<uint16_t>(s, x)), hn::Set(d16, 0xFF));
        hn::StoreU(hn::DemoteTo(d8h, hn::BitCast(hn::RebindToSigned<decltype(d16)>(), v)), d8h, d + x);
      } else {
        const auto v = hn::LoadU(d8, s + x);
        hn::StoreInterleaved3(v, v, v, d8, d + 3 * static_cast<ptrdiff_t>(x));
      }
    }
    return x;
  }
  const int32_t N = static_cast<int32_t>(hn::Lanes(df));
  const VF zero = hn::Zero(df);
  for (; x + N <= n; x += N) {
    if constexpr (K == kRowU8ToF32) {
      hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(D8q(), s + x))), df, at<float>(d, x));
    } else if constexpr (K == kRowU16ToF32) {
      hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(D16h(), at<uint16_t>(s, x)))), df, at<float>(d, x));
    } else if constexpr (K == kRowI32ToF32) {
      hn::StoreU(hn::ConvertTo(df, hn::LoadU(di, at<int32_t>(s, x))), df, at<float>(d, x));
    } else if constexpr (K == kRowU8ToI32) {
      hn::StoreU(hn::PromoteTo(di, hn::LoadU(D8q(), s + x)), di, at<int32_t>(d, x));
    } else if constexpr (K == kRowF32ToU8) {
      // Not above 0 (NaN included) gives 0, 255 and above 255.
      const VF f = hn::LoadU(df, at<float>(s, x));
      const VF c = hn::Min(hn::IfThenElseZero(hn::Gt(f, zero), f), hn::Set(df, 255.0f));
      hn::StoreU(hn::DemoteTo(D8q(), truncated(c)), D8q(), d + x);
    } else if constexpr (K == kRowF32ToI32) {
      const VF f = hn::LoadU(df, at<float>(s, x));
      VI v = truncated(f);
      v = hn::IfThenElse(hn::RebindMask(di, hn::Ge(f, hn::Set(df, 2147483648.0f))), hn::Set(di, INT32_MAX), v);
      v = hn::IfThenElse(hn::RebindMask(di, hn::Le(f, hn::Set(df, -2147483648.0f))), hn::Set(di, INT32_MIN), v);
      v = hn::IfThenElseZero(hn::RebindMask(di, hn::Eq(f, f)), v);  // NaN is unequal to itself
      hn::StoreU(v, di, at<int32_t>(d, x));
    } else if constexpr (K == kRowF32ToU16) {
      // The low 16 bits of the unsigned truncation: from 2^31 on, 2^31 (whose
      // low bits are 0) is taken off first, exactly, since such floats are
      // whole multiples of 256.
      const VF f = hn::LoadU(df, at<float>(s, x));
      const VF two31 = hn::Set(df, 2147483648.0f);
      const auto high = hn::Ge(f, two31);
      VI v = hn::And(truncated(hn::IfThenElse(high, hn::Sub(f, two31), f)), hn::Set(di, 0xFFFF));
      v = hn::IfThenElse(hn::RebindMask(di, hn::Ge(f, hn::Set(df, 4294967296.0f))), hn::Set(di, 0xFFFF), v);
      v = hn::IfThenElseZero(hn::RebindMask(di, hn::Gt(f, zero)), v);
      hn::StoreU(hn::DemoteTo(D16h(), v), D16h(), at<uint16_t>(d, x));
    }
  }
  return x;
}

int32_t ConvertRowV(int32_t kind, uint8_t* d, const uint8_t* s, int32_t n) {
  switch (kind) {
    case kRowU8ToF32: return rowT<kRowU8ToF32>(d, s, n);
    case kRowF32ToU8: return rowT<kRowF32ToU8>(d, s, n);
    case kRowI32ToF32: return rowT<kRowI32ToF32>(d, s, n);
    case kRowF32ToI32: return rowT<kRowF32ToI32>(d, s, n);
    case kRowU16ToF32: return rowT<kRowU16ToF32>(d, s, n);
    case kRowF32ToU16: return rowT<kRowF32ToU16>(d, s, n);
    case kRowU8ToU16: return rowT<kRowU8ToU16>(d, s, n);
    case kRowU16ToU8: return rowT<kRowU16ToU8>(d, s, n);
    case kRowU8ToI32: return rowT<kRowU8ToI32>(d, s, n);
    case kRowGreyToRgb: return rowT<kRowGreyToRgb>(d, s, n);
    default: return 0;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {

HWY_EXPORT(ConvertRowV);

namespace {

// Whether [a, a + an) and [b, b + bn) share a byte.
bool overlaps(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bn && y < x + an;
}

constexpr int kDstBytes[kRowConversionCount] = {4, 1, 4, 4, 4, 2, 2, 1, 4, 3};
constexpr int kSrcBytes[kRowConversionCount] = {1, 4, 4, 4, 2, 4, 1, 2, 1, 1};

}  // namespace

int32_t convertRowVec(RowConversion kind, uint8_t* d, const uint8_t* s, int32_t n) {
  if (n <= 0 || kind < 0 || kind >= kRowConversionCount) return 0;
  // Rows that share bytes keep the scalar order of reads and writes.
  if (overlaps(d, static_cast<size_t>(n) * kDstBytes[kind], s, static_cast<size_t>(n) * kSrcBytes[kind])) return 0;
  return HWY_DYNAMIC_DISPATCH(ConvertRowV)(kind, d, s, n);
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
