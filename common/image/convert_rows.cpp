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

#include "common/base/byte_ranges.h"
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

// kel_com_floatClamp0(f, 255) in lanes, decided on the bits as it is (why:
// docs/design.md, Target semantics): positive NaNs to 0, then an integer
// clamp to [0, the bits of 255.0f].
HWY_INLINE VF byteRange(VF f) {
  const DI di;
  const VI b = hn::BitCast(di, f);
  const VI finite = hn::IfThenZeroElse(hn::Gt(b, hn::Set(di, 0x7F800000)), b);  // +NaN to 0
  return hn::BitCast(DF(), hn::Min(hn::Max(finite, hn::Zero(di)), hn::Set(di, 0x437F0000)));  // 255.0f
}

// The low 16 bits of the unsigned truncation, 0 where not above 0 (NaN
// included), 0xFFFF from 2^32 on. From 2^31 on, 2^31 (whose low bits are 0)
// is taken off first, exactly, since such floats are whole multiples of 256.
HWY_INLINE VI wideU16(VF f) {
  const DF df;
  const DI di;
  const VF two31 = hn::Set(df, 2147483648.0f);
  const auto high = hn::Ge(f, two31);
  VI v = hn::And(truncated(hn::IfThenElse(high, hn::Sub(f, two31), f)), hn::Set(di, 0xFFFF));
  v = hn::IfThenElse(hn::RebindMask(di, hn::Ge(f, hn::Set(df, 4294967296.0f))), hn::Set(di, 0xFFFF), v);
  return hn::IfThenElseZero(hn::RebindMask(di, hn::Gt(f, hn::Zero(df))), v);
}

// The same conversion in pairs of vectors where the instruction set has a
// cheaper form; returns the samples converted, rowT's loop goes on from there.
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)
// The unsigned truncation gives all ones from 2^32 on (and below 0, which
// the mask zeroes with NaN), so its low 16 bits are the rule as they stand.
// Half-width vectors: large blocks of the system heap start 16 bytes past a
// cache line, where every full-width load would straddle two lines.
HWY_INLINE int32_t floatToU16Pairs(uint8_t* d, const uint8_t* s, int32_t n) {
  const __m256 zero = _mm256_setzero_ps();
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256 f0 = _mm256_loadu_ps(at<float>(s, x)), f1 = _mm256_loadu_ps(at<float>(s, x + 8));
    const __m256i u0 = _mm256_maskz_cvttps_epu32(_mm256_cmp_ps_mask(f0, zero, _CMP_GT_OQ), f0);
    const __m256i u1 = _mm256_maskz_cvttps_epu32(_mm256_cmp_ps_mask(f1, zero, _CMP_GT_OQ), f1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at<uint16_t>(d, x)), _mm256_cvtepi32_epi16(u0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at<uint16_t>(d, x + 8)), _mm256_cvtepi32_epi16(u1));
  }
  return x;
}
#elif HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
// The truncation of max(f, 0): max gives its second operand where the first
// is NaN, and the conversion 0x80000000 (negative) from 2^31 on.
HWY_INLINE VI truncatedFromZero(VF f) {
#if HWY_TARGET == HWY_AVX2
  return VI{_mm256_cvttps_epi32(_mm256_max_ps(f.raw, _mm256_setzero_ps()))};
#else
  return VI{_mm_cvttps_epi32(_mm_max_ps(f.raw, _mm_setzero_ps()))};
#endif
}

// The low 16 bits of a's then b's lanes (none negative), in order.
HWY_INLINE void storeLow16(VI a, VI b, uint16_t* p) {
#if HWY_TARGET == HWY_AVX2
  const __m256i m = _mm256_set1_epi32(0xFFFF);
  const __m256i v = _mm256_packus_epi32(_mm256_and_si256(a.raw, m), _mm256_and_si256(b.raw, m));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(v, 0xD8));
#elif HWY_TARGET == HWY_SSE4
  const __m128i m = _mm_set1_epi32(0xFFFF);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(_mm_and_si128(a.raw, m), _mm_and_si128(b.raw, m)));
#else
  // No unsigned narrowing: the low halves sign-extended fit the signed one
  // and keep their bits.
  const __m128i x = _mm_srai_epi32(_mm_slli_epi32(a.raw, 16), 16), y = _mm_srai_epi32(_mm_slli_epi32(b.raw, 16), 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(x, y));
#endif
}

// Floats from 0 to below 2^31 (and below 0, and NaN) truncate as int32 from
// max(f, 0); a pair holding anything else takes the general form.
HWY_INLINE int32_t floatToU16Pairs(uint8_t* d, const uint8_t* s, int32_t n) {
  const DF df;
  const DI di;
  const int32_t N = static_cast<int32_t>(hn::Lanes(df));
  int32_t x = 0;
  for (; x + 2 * N <= n; x += 2 * N) {
    const VF f0 = hn::LoadU(df, at<float>(s, x)), f1 = hn::LoadU(df, at<float>(s, x + N));
    VI a = truncatedFromZero(f0), b = truncatedFromZero(f1);
    if (!hn::AllFalse(di, hn::Lt(hn::Or(a, b), hn::Zero(di)))) a = wideU16(f0), b = wideU16(f1);
    storeLow16(a, b, at<uint16_t>(d, x));
  }
  return x;
}
#elif HWY_TARGET == HWY_NEON
// The unsigned conversion saturates (0 below and for NaN, all ones from 2^32
// on) and truncates, so its low 16 bits are the rule as they stand.
HWY_INLINE int32_t floatToU16Pairs(uint8_t* d, const uint8_t* s, int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint32x4_t a = vcvtq_u32_f32(vld1q_f32(at<float>(s, x))), b = vcvtq_u32_f32(vld1q_f32(at<float>(s, x + 4)));
    vst1q_u16(at<uint16_t>(d, x), vcombine_u16(vmovn_u32(a), vmovn_u32(b)));
  }
  return x;
}
#else
HWY_INLINE int32_t floatToU16Pairs(uint8_t*, const uint8_t*, int32_t) { return 0; }
#endif

// Whole vectors of one row; returns the samples converted.
template <RowConversion K>
int32_t rowT(uint8_t* d, const uint8_t* s, int32_t n) {
  const DF df;
  const DI di;
  int32_t x = K == kRowF32ToU16 ? floatToU16Pairs(d, s, n) : 0;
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
  for (; x + N <= n; x += N) {
    if constexpr (K == kRowU8ToF32) {
      hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(D8q(), s + x))), df, at<float>(d, x));
    } else if constexpr (K == kRowU16ToF32) {
      hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(D16h(), at<uint16_t>(s, x)))), df, at<float>(d, x));
    } else if constexpr (K == kRowI32ToF32) {
      hn::StoreU(hn::ConvertTo(df, hn::LoadU(di, at<int32_t>(s, x))), df, at<float>(d, x));
    } else if constexpr (K == kRowU8ToI32) {
      hn::StoreU(hn::PromoteTo(di, hn::LoadU(D8q(), s + x)), di, at<int32_t>(d, x));
    } else if constexpr (K == kRowU16ToI32) {
      hn::StoreU(hn::PromoteTo(di, hn::LoadU(D16h(), at<uint16_t>(s, x))), di, at<int32_t>(d, x));
    } else if constexpr (K == kRowI32ToU8) {
      // The saturating narrow is the clamp.
      hn::StoreU(hn::DemoteTo(D8q(), hn::LoadU(di, at<int32_t>(s, x))), D8q(), d + x);
    } else if constexpr (K == kRowF32ToU8) {
      hn::StoreU(hn::DemoteTo(D8q(), truncated(byteRange(hn::LoadU(df, at<float>(s, x))))), D8q(), d + x);
    } else if constexpr (K == kRowF32ToI32) {
      const VF f = hn::LoadU(df, at<float>(s, x));
      VI v = truncated(f);
      v = hn::IfThenElse(hn::RebindMask(di, hn::Ge(f, hn::Set(df, 2147483648.0f))), hn::Set(di, INT32_MAX), v);
      v = hn::IfThenElse(hn::RebindMask(di, hn::Le(f, hn::Set(df, -2147483648.0f))), hn::Set(di, INT32_MIN), v);
      v = hn::IfThenElseZero(hn::RebindMask(di, hn::Eq(f, f)), v);  // NaN is unequal to itself
      hn::StoreU(v, di, at<int32_t>(d, x));
    } else if constexpr (K == kRowF32ToU16) {
      hn::StoreU(hn::DemoteTo(D16h(), wideU16(hn::LoadU(df, at<float>(s, x)))), D16h(), at<uint16_t>(d, x));
    }
  }
  return x;
}

#if HWY_TARGET != HWY_SCALAR
// RGB (Bgr: BGR) pixels as 32-bit lanes.
template <bool Bgr>
HWY_INLINE void loadRgb(const uint8_t* p, VI& r, VI& g, VI& b) {
  const DI di;
  hn::Vec<D8q> c0, c1, c2;
  hn::LoadInterleaved3(D8q(), p, c0, c1, c2);
  r = hn::PromoteTo(di, Bgr ? c2 : c0);
  g = hn::PromoteTo(di, c1);
  b = hn::PromoteTo(di, Bgr ? c0 : c2);
}

HWY_INLINE void storeLuma(VI r, VI g, VI b, uint8_t* out) {
  const DI di;
  const VI y = hn::Add(hn::Add(hn::Mul(r, hn::Set(di, 9798)), hn::Mul(g, hn::Set(di, 19235))),
                       hn::Add(hn::Mul(b, hn::Set(di, 3735)), hn::Set(di, 0x4000)));
  hn::StoreU(hn::DemoteTo(D8q(), hn::ShiftRight<15>(y)), D8q(), out);
}

// Two rows of 2 Lanes(di) pixels per step: every pixel's luma, and the chroma
// of each pair from its top-left pixel (the even lanes of the first row),
// clamped to a byte by the saturating narrow.
template <bool Bgr, bool Vu>
int32_t rgbToYuvT(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* c, int32_t w) {
  const DI di;
  const int32_t N = static_cast<int32_t>(hn::Lanes(di));
  const VI bias = hn::Set(di, 0x404000);
  int32_t x = 0;
  for (; x + 2 * N <= w; x += 2 * N) {
    VI r0, g0, b0, r1, g1, b1;
    loadRgb<Bgr>(s0 + 3 * static_cast<ptrdiff_t>(x), r0, g0, b0);
    loadRgb<Bgr>(s0 + 3 * static_cast<ptrdiff_t>(x + N), r1, g1, b1);
    storeLuma(r0, g0, b0, y0 + x);
    storeLuma(r1, g1, b1, y0 + x + N);
    if (s1 != nullptr) {
      VI r, g, b;
      loadRgb<Bgr>(s1 + 3 * static_cast<ptrdiff_t>(x), r, g, b);
      storeLuma(r, g, b, y1 + x);
      loadRgb<Bgr>(s1 + 3 * static_cast<ptrdiff_t>(x + N), r, g, b);
      storeLuma(r, g, b, y1 + x + N);
    }
    const VI R = hn::ConcatEven(di, r1, r0), G = hn::ConcatEven(di, g1, g0), B = hn::ConcatEven(di, b1, b0);
    const VI u = hn::ShiftRight<15>(
        hn::Add(hn::Sub(hn::Sub(hn::Mul(B, hn::Set(di, 16384)), hn::Mul(G, hn::Set(di, 10846))),
                        hn::Mul(R, hn::Set(di, 5538))),
                bias));
    const VI v = hn::ShiftRight<15>(
        hn::Add(hn::Sub(hn::Sub(hn::Mul(R, hn::Set(di, 16384)), hn::Mul(G, hn::Set(di, 13730))),
                        hn::Mul(B, hn::Set(di, 2654))),
                bias));
    const auto ub = hn::DemoteTo(D8q(), u), vb = hn::DemoteTo(D8q(), v);
    hn::StoreInterleaved2(Vu ? vb : ub, Vu ? ub : vb, D8q(), c + x);
  }
  return x;
}
#endif

int32_t RgbToYuv420spV(bool bgr, bool vu, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* c,
                       int32_t w) {
#if HWY_TARGET == HWY_SCALAR
  (void)bgr, (void)vu, (void)s0, (void)s1, (void)y0, (void)y1, (void)c, (void)w;
  return 0;
#else
  if (bgr) return vu ? rgbToYuvT<true, true>(s0, s1, y0, y1, c, w) : rgbToYuvT<true, false>(s0, s1, y0, y1, c, w);
  return vu ? rgbToYuvT<false, true>(s0, s1, y0, y1, c, w) : rgbToYuvT<false, false>(s0, s1, y0, y1, c, w);
#endif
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
    case kRowU16ToI32: return rowT<kRowU16ToI32>(d, s, n);
    case kRowI32ToU8: return rowT<kRowI32ToU8>(d, s, n);
    default: return 0;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {

HWY_EXPORT(ConvertRowV);
HWY_EXPORT(RgbToYuv420spV);

namespace {

constexpr int kDstBytes[kRowConversionCount] = {4, 1, 4, 4, 4, 2, 2, 1, 4, 3, 4, 1};
constexpr int kSrcBytes[kRowConversionCount] = {1, 4, 4, 4, 2, 4, 1, 2, 1, 1, 2, 4};

}  // namespace

int32_t convertRowVec(RowConversion kind, uint8_t* d, const uint8_t* s, int32_t n) {
  if (n <= 0 || kind < 0 || kind >= kRowConversionCount) return 0;
  // Rows that share bytes keep the scalar order of reads and writes.
  if (kel_com_bytesMeet(d, static_cast<size_t>(n) * kDstBytes[kind], s, static_cast<size_t>(n) * kSrcBytes[kind])) return 0;
  return HWY_DYNAMIC_DISPATCH(ConvertRowV)(kind, d, s, n);
}

int32_t rgbToYuv420spVec(bool bgr, bool vu, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* c,
                         int32_t w) {
  if (w <= 0) return 0;
  const size_t n = static_cast<size_t>(w), in = 3 * n;
  const uint8_t* outs[3] = {y0, y1, c};
  for (const uint8_t* o : outs) {
    if (o == nullptr) continue;
    if (kel_com_bytesMeet(o, n, s0, in) || (s1 != nullptr && kel_com_bytesMeet(o, n, s1, in))) return 0;
  }
  if (kel_com_bytesMeet(y0, n, c, n) || (y1 != nullptr && (kel_com_bytesMeet(y1, n, c, n) || kel_com_bytesMeet(y0, n, y1, n)))) return 0;
  return HWY_DYNAMIC_DISPATCH(RgbToYuv420spV)(bgr, vu, s0, s1, y0, y1, c, w);
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
