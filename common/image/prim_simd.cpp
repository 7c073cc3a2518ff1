// Vector row bodies of the whole-image primitives, compiled for every
// instruction set Highway targets here. Every body computes per lane exactly
// what its scalar body computes per sample: lanes are wide enough for the
// exact intermediate, clamps and low-bit cuts are applied as the scalar rule
// has them, and float steps are the same single-precision operations in the
// same order (no fused multiply-add).
#include <stddef.h>
#include <stdint.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/image/prim_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "common/image/prim_simd.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_image {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes(d) samples of type S at p, widened (zero- or sign-extended) to the
// lanes of d, or reinterpreted when as wide.
template <typename S, class D>
HWY_INLINE hn::Vec<D> loadAs(D d, const uint8_t* p) {
  const hn::Rebind<S, D> ds;
  const auto v = hn::LoadU(ds, reinterpret_cast<const S*>(p));
  if constexpr (sizeof(S) == sizeof(hn::TFromD<D>)) {
    return hn::BitCast(d, v);
  } else {
    return hn::PromoteTo(d, v);
  }
}

// Stores the low sizeof(Dst) bytes of each lane as a Dst sample.
template <typename Dst, class D>
HWY_INLINE void storeLow(D /* lanes */, hn::Vec<D> v, uint8_t* p) {
  using T = hn::TFromD<D>;
  const hn::Rebind<Dst, D> dd;
  if constexpr (sizeof(Dst) == sizeof(T)) {
    hn::StoreU(hn::BitCast(dd, v), dd, reinterpret_cast<Dst*>(p));
  } else {
    // Masked to the destination's range, the saturating narrowing of a
    // signed lane keeps the value: it is the low bits.
    const hn::RebindToSigned<D> di;
    using TI = hn::TFromD<decltype(di)>;
    const auto low = hn::And(hn::BitCast(di, v), hn::Set(di, static_cast<TI>((uint32_t{1} << (8 * sizeof(Dst))) - 1)));
    hn::StoreU(hn::DemoteTo(dd, low), dd, reinterpret_cast<Dst*>(p));
  }
}

template <class D>
HWY_INLINE int32_t lanesOf(D d) {
  return static_cast<int32_t>(hn::Lanes(d));
}

// out = f(a, b) (or f(a, b, out) when Acc) over the whole vectors of a row.
template <typename Dst, typename Src, bool Acc = false, class D, class F>
HWY_INLINE int32_t binaryRow(D d, uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t n, F f) {
  const int32_t N = lanesOf(d);
  int32_t x = 0;
  for (; x + N <= n; x += N) {
    const size_t o = sizeof(Src) * static_cast<size_t>(x), od = sizeof(Dst) * static_cast<size_t>(x);
    const auto va = loadAs<Src>(d, a + o), vb = loadAs<Src>(d, b + o);
    if constexpr (Acc) {
      storeLow<Dst>(d, f(va, vb, loadAs<Dst>(d, out + od)), out + od);
    } else {
      storeLow<Dst>(d, f(va, vb), out + od);
    }
  }
  return x;
}

// out = f(s) over the whole vectors of a row.
template <typename Dst, typename Src, class D, class F>
HWY_INLINE int32_t unaryRow(D d, uint8_t* out, const uint8_t* s, int32_t n, F f) {
  const int32_t N = lanesOf(d);
  int32_t x = 0;
  for (; x + N <= n; x += N)
    storeLow<Dst>(d, f(loadAs<Src>(d, s + sizeof(Src) * static_cast<size_t>(x))), out + sizeof(Dst) * static_cast<size_t>(x));
  return x;
}

template <class V>
HWY_INLINE V absDiffU(V a, V b) {
  return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
}

template <class D>
HWY_INLINE hn::Vec<D> clampTo(D d, hn::Vec<D> v, hn::TFromD<D> lo, hn::TFromD<D> hi) {
  return hn::Min(hn::Max(v, hn::Set(d, lo)), hn::Set(d, hi));
}

// ---------------------------------------------------------------------------
// Pixel-wise arithmetic.

// INT32 division in double lanes. Both operands are exact there, and the
// rounded quotient cannot cross an integer: its error is below 2^-22 / |b|,
// while a quotient that is not an integer lies at least 1 / |b| from one. So
// truncating it gives the integer quotient. Divisors 0 and -1 divide by 1
// (no infinity, NaN or 2^31 to convert) and then take their own results: 0,
// and the wrapped negation, so that INT32_MIN / -1 stays INT32_MIN.
HWY_INLINE int32_t divInt32Row(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t n) {
#if HWY_HAVE_FLOAT64
  const hn::ScalableTag<double> dd;
  const hn::Rebind<int32_t, decltype(dd)> di;
  const int32_t N = lanesOf(dd);
  const auto zero = hn::Zero(di), minusOne = hn::Set(di, -1), one = hn::Set(di, 1);
  int32_t x = 0;
  for (; x + N <= n; x += N) {
    const size_t o = 4 * static_cast<size_t>(x);
    const auto va = hn::LoadU(di, reinterpret_cast<const int32_t*>(a + o));
    const auto vb = hn::LoadU(di, reinterpret_cast<const int32_t*>(b + o));
    const auto isZero = hn::Eq(vb, zero), isMinusOne = hn::Eq(vb, minusOne);
    const auto divisor = hn::IfThenElse(hn::Or(isZero, isMinusOne), one, vb);
    const auto q = hn::DemoteTo(di, hn::Div(hn::PromoteTo(dd, va), hn::PromoteTo(dd, divisor)));
    const auto r = hn::IfThenElse(isMinusOne, hn::Sub(zero, va), q);
    hn::StoreU(hn::IfThenZeroElse(isZero, r), di, reinterpret_cast<int32_t*>(out + o));
  }
  return x;
#else
  (void)out, (void)a, (void)b, (void)n;
  return 0;
#endif
}

int32_t PixelwiseV(int32_t op, int32_t pair, uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t n) {
  const hn::ScalableTag<uint8_t> d8;
  const hn::ScalableTag<uint16_t> d16;
  const hn::ScalableTag<int32_t> di;
  const hn::ScalableTag<float> df;
  switch (pair) {
    case kPairU8U8:
      switch (op) {
        case kPixAdd: return binaryRow<uint8_t, uint8_t>(d8, out, a, b, n, [](auto x, auto y) { return hn::SaturatedAdd(x, y); });
        case kPixSub: return binaryRow<uint8_t, uint8_t>(d8, out, a, b, n, [](auto x, auto y) { return hn::SaturatedSub(x, y); });
        // The low 8 bits of the product, formed in 16-bit lanes.
        case kPixMul: return binaryRow<uint8_t, uint8_t>(d16, out, a, b, n, [](auto x, auto y) { return hn::Mul(x, y); });
        case kPixAbsDiff: return binaryRow<uint8_t, uint8_t>(d8, out, a, b, n, [](auto x, auto y) { return absDiffU(x, y); });
        case kPixMax: return binaryRow<uint8_t, uint8_t>(d8, out, a, b, n, [](auto x, auto y) { return hn::Max(x, y); });
        case kPixMin: return binaryRow<uint8_t, uint8_t>(d8, out, a, b, n, [](auto x, auto y) { return hn::Min(x, y); });
        default: return 0;
      }
    case kPairU16U16:
      switch (op) {
        case kPixSub: return binaryRow<uint16_t, uint16_t>(d16, out, a, b, n, [](auto x, auto y) { return hn::SaturatedSub(x, y); });
        // min(a b, 65535): the low half where the high half is zero.
        case kPixMul:
          return binaryRow<uint16_t, uint16_t>(d16, out, a, b, n, [d16](auto x, auto y) {
            const auto over = hn::Ne(hn::MulHigh(x, y), hn::Zero(d16));
            return hn::Or(hn::Mul(x, y), hn::VecFromMask(d16, over));
          });
        case kPixAbsDiff: return binaryRow<uint16_t, uint16_t>(d16, out, a, b, n, [](auto x, auto y) { return absDiffU(x, y); });
        case kPixMax: return binaryRow<uint16_t, uint16_t>(d16, out, a, b, n, [](auto x, auto y) { return hn::Max(x, y); });
        case kPixMin: return binaryRow<uint16_t, uint16_t>(d16, out, a, b, n, [](auto x, auto y) { return hn::Min(x, y); });
        default: return 0;
      }
    case kPairI32U8:
    case kPairI32I32: {
      const bool fromU8 = pair == kPairI32U8;
      auto run = [&](auto f) {
        return fromU8 ? binaryRow<int32_t, uint8_t>(di, out, a, b, n, f) : binaryRow<int32_t, int32_t>(di, out, a, b, n, f);
      };
      switch (op) {
        case kPixAdd: return run([](auto x, auto y) { return hn::Add(x, y); });
        // From bytes the difference is clamped to 0..255; INT32 wraps.
        case kPixSub:
          if (fromU8) return run([di](auto x, auto y) { return clampTo(di, hn::Sub(x, y), 0, 255); });
          return run([](auto x, auto y) { return hn::Sub(x, y); });
        case kPixMul: return run([](auto x, auto y) { return hn::Mul(x, y); });
        case kPixDiv:
          if (fromU8) return 0;
          return divInt32Row(out, a, b, n);
        // abs of INT32_MIN stays INT32_MIN in every lane abs.
        case kPixAbsDiff: return run([](auto x, auto y) { return hn::Abs(hn::Sub(x, y)); });
        case kPixMax: return run([](auto x, auto y) { return hn::Max(x, y); });
        case kPixMin: return run([](auto x, auto y) { return hn::Min(x, y); });
        case kPixAbs:
          if (fromU8) return 0;
          return run([](auto x, auto) { return hn::Abs(x); });
        case kPixCopy:
          if (!fromU8) return 0;
          return run([](auto x, auto) { return x; });
        default: return 0;
      }
    }
    case kPairU8I32:
      if (op != kPixAbs) return 0;
      return binaryRow<uint8_t, int32_t>(di, out, a, b, n, [](auto x, auto) { return hn::Abs(x); });
    case kPairF32F32:
      switch (op) {
        case kPixAdd: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::Add(x, y); });
        case kPixSub: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::Sub(x, y); });
        case kPixMul: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::Mul(x, y); });
        case kPixDiv: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::Div(x, y); });
        // The product rounded to single precision, then the sum.
        case kPixMac:
          return binaryRow<float, float, true>(df, out, a, b, n, [](auto x, auto y, auto acc) { return hn::Add(acc, hn::Mul(x, y)); });
        case kPixAbsDiff: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::Abs(hn::Sub(x, y)); });
        // NaN on either side gives b, as the comparison does.
        case kPixMax: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::IfThenElse(x >= y, x, y); });
        case kPixMin: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto y) { return hn::IfThenElse(x <= y, x, y); });
        case kPixAbs: return binaryRow<float, float>(df, out, a, b, n, [](auto x, auto) { return hn::Abs(x); });
        default: return 0;
      }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Scalar-operand arithmetic. The integer results are exact in the lanes
// used: the operand is first clamped to where the clamped result can no
// longer change.

// Maximum and minimum keep the low bits of whichever is chosen: with k
// beyond the sample range on the chosen side every sample becomes k's low
// bits; on the other side the sample stays.
template <typename T, class D>
HWY_INLINE int32_t lowBitsMinMax(D d, bool isMax, uint8_t* out, const uint8_t* s, int32_t n, int32_t k) {
  constexpr int32_t hi = static_cast<int32_t>(static_cast<T>(~T(0)));
  const auto kv = hn::Set(d, static_cast<T>(k));
  if (isMax ? k > hi : k < 0) return unaryRow<T, T>(d, out, s, n, [kv](auto) { return kv; });
  const auto kc = hn::Set(d, static_cast<T>(k < 0 ? 0 : k > hi ? hi : k));
  if (isMax) return unaryRow<T, T>(d, out, s, n, [kc](auto x) { return hn::Max(x, kc); });
  return unaryRow<T, T>(d, out, s, n, [kc](auto x) { return hn::Min(x, kc); });
}

inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t ScalarOperandV(int32_t op, int32_t pair, uint8_t* out, const uint8_t* s, int32_t n, int32_t k, float v) {
  switch (pair) {
    case kPairU8U8: {
      const hn::ScalableTag<int16_t> d;
      const hn::ScalableTag<uint16_t> du;
      // Beyond +-512 the clamped result no longer changes (k - s too).
      const auto kv = hn::Set(d, static_cast<int16_t>(clampInt(k, -512, 512)));
      switch (op) {
        case kScAdd: return unaryRow<uint8_t, uint8_t>(d, out, s, n, [&](auto x) { return clampTo(d, hn::Add(x, kv), 0, 255); });
        case kScSub: return unaryRow<uint8_t, uint8_t>(d, out, s, n, [&](auto x) { return clampTo(d, hn::Sub(x, kv), 0, 255); });
        case kScSubFrom: return unaryRow<uint8_t, uint8_t>(d, out, s, n, [&](auto x) { return clampTo(d, hn::Sub(kv, x), 0, 255); });
        case kScMul: {
          // A negative operand gives 0 as 0 does; beyond 256 as 256 does.
          const auto km = hn::Set(du, static_cast<uint16_t>(clampInt(k, 0, 256)));
          return unaryRow<uint8_t, uint8_t>(du, out, s, n, [&](auto x) { return hn::Min(hn::Mul(x, km), hn::Set(du, 255)); });
        }
        case kScMax: case kScMin: return lowBitsMinMax<uint8_t>(hn::ScalableTag<uint8_t>(), op == kScMax, out, s, n, k);
        default: return 0;
      }
    }
    case kPairU16U16: {
      const hn::ScalableTag<int32_t> d;
      const hn::ScalableTag<uint32_t> du;
      const hn::ScalableTag<uint16_t> d16;
      const auto kv = hn::Set(d, clampInt(k, -65536, 65536));
      switch (op) {
        // Addition keeps the low 16 bits: the wrap of 16-bit lanes.
        case kScAdd: {
          const auto kw = hn::Set(d16, static_cast<uint16_t>(k));
          return unaryRow<uint16_t, uint16_t>(d16, out, s, n, [kw](auto x) { return hn::Add(x, kw); });
        }
        case kScSub: return unaryRow<uint16_t, uint16_t>(d, out, s, n, [&](auto x) { return clampTo(d, hn::Sub(x, kv), 0, 65535); });
        case kScMul: {
          const auto km = hn::Set(du, static_cast<uint32_t>(clampInt(k, 0, 65536)));
          return unaryRow<uint16_t, uint16_t>(du, out, s, n, [&](auto x) { return hn::Min(hn::Mul(x, km), hn::Set(du, 65535u)); });
        }
        case kScMax: case kScMin: return lowBitsMinMax<uint16_t>(d16, op == kScMax, out, s, n, k);
        default: return 0;
      }
    }
    case kPairI32U8:
    case kPairI32I32: {
      const hn::ScalableTag<int32_t> d;
      const auto kv = hn::Set(d, k);
      auto run = [&](auto f) {
        return pair == kPairI32U8 ? unaryRow<int32_t, uint8_t>(d, out, s, n, f) : unaryRow<int32_t, int32_t>(d, out, s, n, f);
      };
      switch (op) {
        case kScAdd: return run([kv](auto x) { return hn::Add(x, kv); });
        case kScSub: return run([kv](auto x) { return hn::Sub(x, kv); });
        case kScSubFrom: return run([kv](auto x) { return hn::Sub(kv, x); });
        case kScMul: return run([kv](auto x) { return hn::Mul(x, kv); });
        case kScMax: return run([kv](auto x) { return hn::Max(x, kv); });
        case kScMin: return run([kv](auto x) { return hn::Min(x, kv); });
        default: return 0;
      }
    }
    case kPairF32F32: {
      // With two NaNs the one that comes out is the compiler's choice of
      // operand order; a NaN operand leaves the row to the scalar body.
      if (v != v) return 0;
      const hn::ScalableTag<float> d;
      const auto vv = hn::Set(d, v);
      switch (op) {
        case kScAdd: return unaryRow<float, float>(d, out, s, n, [vv](auto x) { return hn::Add(x, vv); });
        case kScSub: return unaryRow<float, float>(d, out, s, n, [vv](auto x) { return hn::Sub(x, vv); });
        case kScSubFrom: return unaryRow<float, float>(d, out, s, n, [vv](auto x) { return hn::Sub(vv, x); });
        case kScMul: return unaryRow<float, float>(d, out, s, n, [vv](auto x) { return hn::Mul(x, vv); });
        case kScMax: return unaryRow<float, float>(d, out, s, n, [vv](auto x) { return hn::IfThenElse(x >= vv, x, vv); });
        case kScMin: return unaryRow<float, float>(d, out, s, n, [vv](auto x) { return hn::IfThenElse(x <= vv, x, vv); });
        default: return 0;
      }
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Bit shift in 32-bit lanes: unsigned sources zero-extended into unsigned
// lanes (logical right shifts), INT32 in signed lanes (arithmetic).

template <typename Dst, typename Src, class D>
HWY_INLINE int32_t shiftIn(D d, bool left, uint8_t* out, const uint8_t* s, int32_t n, int32_t m) {
  if (left) return unaryRow<Dst, Src>(d, out, s, n, [m](auto x) { return hn::ShiftLeftSame(x, m); });
  return unaryRow<Dst, Src>(d, out, s, n, [m](auto x) { return hn::ShiftRightSame(x, m); });
}

int32_t ShiftV(int32_t pair, bool left, uint8_t* out, const uint8_t* s, int32_t n, int32_t m) {
  if (m < 0 || m > 31) return 0;
  const hn::ScalableTag<uint32_t> du;
  const hn::ScalableTag<int32_t> di;
  switch (pair) {
    case kPairU8U8: return shiftIn<uint8_t, uint8_t>(du, left, out, s, n, m);
    case kPairU8U16: return shiftIn<uint8_t, uint16_t>(du, left, out, s, n, m);
    case kPairU8I32: return shiftIn<uint8_t, int32_t>(di, left, out, s, n, m);
    case kPairU16U8: return shiftIn<uint16_t, uint8_t>(du, left, out, s, n, m);
    case kPairU16U16: return shiftIn<uint16_t, uint16_t>(du, left, out, s, n, m);
    case kPairU16I32: return shiftIn<uint16_t, int32_t>(di, left, out, s, n, m);
    case kPairI32U8: return shiftIn<int32_t, uint8_t>(du, left, out, s, n, m);
    case kPairI32I32: return shiftIn<int32_t, int32_t>(di, left, out, s, n, m);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Blends in 16-bit lanes: w a + (128 - w) b is at most 255 x 128.

using D16 = hn::ScalableTag<uint16_t>;

HWY_INLINE hn::Vec<D16> weightsOf(D16 d, const uint8_t* w) {
  return hn::Min(loadAs<uint8_t>(d, w), hn::Set(d, 128));
}

int32_t BlendRoundV(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* w, int32_t n) {
  const D16 d;
  const int32_t N = lanesOf(d);
  const auto full = hn::Set(d, 128), half = hn::Set(d, 64);
  int32_t x = 0;
  for (; x + N <= n; x += N) {
    const auto wt = weightsOf(d, w + x);
    const auto s = hn::Add(hn::Add(hn::Mul(loadAs<uint8_t>(d, a + x), wt), hn::Mul(loadAs<uint8_t>(d, b + x), hn::Sub(full, wt))), half);
    storeLow<uint8_t>(d, hn::ShiftRight<7>(s), out + x);
  }
  return x;
}

HWY_INLINE hn::Vec<D16> blendTrunc(D16 d, hn::Vec<D16> a, hn::Vec<D16> b, hn::Vec<D16> wt) {
  return hn::ShiftRight<7>(hn::Add(hn::Mul(wt, a), hn::Mul(hn::Sub(hn::Set(d, 128), wt), b)));
}

int32_t BlendTruncV(int32_t channels, uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* w, int32_t n) {
  const D16 d;
  const int32_t N = lanesOf(d);
  int32_t x = 0;
  if (channels == 1) {
    for (; x + N <= n; x += N) {
      const auto v = blendTrunc(d, loadAs<uint8_t>(d, a + x), loadAs<uint8_t>(d, b + x), weightsOf(d, w + x));
      storeLow<uint8_t>(d, v, out + x);
    }
    return x;
  }
#if HWY_TARGET == HWY_SCALAR
  (void)out, (void)a, (void)b, (void)w, (void)n;
  return 0;
#else
  if (channels != 3) return 0;
  // Three channels de-interleaved in bytes, each blended in two halves of
  // 16-bit lanes under the pixel's one weight.
  const hn::ScalableTag<uint8_t> d8;
  const hn::Half<decltype(d8)> dh;
  const int32_t N8 = lanesOf(d8);
  for (; x + N8 <= n; x += N8) {
    hn::Vec<decltype(d8)> a3[3], b3[3], r3[3];
    hn::LoadInterleaved3(d8, a + 3 * static_cast<size_t>(x), a3[0], a3[1], a3[2]);
    hn::LoadInterleaved3(d8, b + 3 * static_cast<size_t>(x), b3[0], b3[1], b3[2]);
    const auto w8 = hn::Min(hn::LoadU(d8, w + x), hn::Set(d8, 128));
    const auto wLo = hn::PromoteTo(d, hn::LowerHalf(dh, w8)), wHi = hn::PromoteTo(d, hn::UpperHalf(dh, w8));
    const hn::RebindToSigned<D16> di;
    for (int c = 0; c < 3; ++c) {
      const auto lo = blendTrunc(d, hn::PromoteTo(d, hn::LowerHalf(dh, a3[c])), hn::PromoteTo(d, hn::LowerHalf(dh, b3[c])), wLo);
      const auto hi = blendTrunc(d, hn::PromoteTo(d, hn::UpperHalf(dh, a3[c])), hn::PromoteTo(d, hn::UpperHalf(dh, b3[c])), wHi);
      r3[c] = hn::Combine(d8, hn::DemoteTo(dh, hn::BitCast(di, hi)), hn::DemoteTo(dh, hn::BitCast(di, lo)));
    }
    hn::StoreInterleaved3(r3[0], r3[1], r3[2], d8, out + 3 * static_cast<size_t>(x));
  }
  return x;
#endif
}

// ---------------------------------------------------------------------------
// Pattern fills.

int64_t FillPatternV(uint8_t* row, int64_t count, uint32_t pattern, int32_t bytes) {
  int64_t x = 0;
  if (bytes == 2) {
    const hn::ScalableTag<uint16_t> d;
    const auto v = hn::Set(d, static_cast<uint16_t>(pattern));
    const int64_t N = lanesOf(d);
    for (; x + N <= count; x += N) hn::StoreU(v, d, reinterpret_cast<uint16_t*>(row + 2 * x));
  } else if (bytes == 4) {
    const hn::ScalableTag<uint32_t> d;
    const auto v = hn::Set(d, pattern);
    const int64_t N = lanesOf(d);
    for (; x + N <= count; x += N) hn::StoreU(v, d, reinterpret_cast<uint32_t*>(row + 4 * x));
  }
  return x;
}

// ---------------------------------------------------------------------------
// Enlarging blocks of 16-bit samples: each lane gathers the 32-bit word at its sample c, whose
// low sample is c and next sample c + 1.

template <typename S>
int32_t enlargeBlocks(S* line, const uint8_t* row, int32_t sw, int32_t j, int32_t limit, int64_t* px, int32_t step,
                      const int32_t lane[8]) {
  const hn::ScalableTag<int32_t> d;
  const int32_t N = lanesOf(d);
  if (N < 4) return j;
  // G samples (whole blocks) a step, in V vectors of N lanes.
  const int32_t G = N > 8 ? N : 8, V = G / N;
  constexpr int32_t kMax = HWY_MAX_BYTES / 4 > 8 ? HWY_MAX_BYTES / 4 : 8;
  HWY_ALIGN int32_t blockOff[kMax], laneOff[kMax];
  for (int32_t t = 0; t < G; ++t) {
    blockOff[t] = (t >> 3) * 8 * step;
    laneOff[t] = lane[t & 7];
  }
  const hn::Rebind<S, decltype(d)> ds;
  const auto frac7 = hn::Set(d, 0x7f), full = hn::Set(d, 128), half = hn::Set(d, 64);
  const auto mask = hn::Set(d, static_cast<int32_t>((uint32_t{1} << (8 * sizeof(S))) - 1));
  const int32_t* base = reinterpret_cast<const int32_t*>(row);
  const int64_t rowBytes = static_cast<int64_t>(sw) * sizeof(S);
  const int32_t reach = (127 + lane[7]) >> 7;  // whole samples a block's last lane lies past its start
  int64_t x = *px;
  while (j + G - 8 < limit) {
    const int64_t lastBlock = x + static_cast<int64_t>(G - 8) * step;
    if (((lastBlock >> 15) + reach) * static_cast<int64_t>(sizeof(S)) + 4 > rowBytes) break;
    const auto xs = hn::Set(d, static_cast<int32_t>(x));
    for (int32_t v = 0; v < V; ++v) {
      const auto xb = hn::Add(xs, hn::Load(d, blockOff + v * N));
      const auto p = hn::Add(hn::And(hn::ShiftRight<8>(xb), frac7), hn::Load(d, laneOff + v * N));
      const auto c = hn::Add(hn::ShiftRight<15>(xb), hn::ShiftRight<7>(p));
      const auto w = hn::And(p, frac7);
      const auto word = hn::GatherOffset(d, base, hn::Mul(c, hn::Set(d, static_cast<int32_t>(sizeof(S)))));
      const auto a = hn::And(word, mask), b = hn::And(hn::ShiftRight<8 * sizeof(S)>(word), mask);
      const auto r = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(a, hn::Sub(full, w)), hn::Mul(b, w)), half));
      hn::StoreU(hn::DemoteTo(ds, r), ds, line + j + v * N);
    }
    x += static_cast<int64_t>(G) * step;
    j += G;
  }
  *px = x;
  return j;
}

// Bytes: a block's samples lie within 10 pixels of its first, so one
// 16-byte window of the row holds them all; each 16-bit lane picks its pair
// from its block's window by byte shuffle (an index with the high bit set
// gives 0, the lane's high byte). A vector of 16-bit lanes holds one block
// per 128 bits, each with its own window.
#if HWY_TARGET != HWY_SCALAR
template <class D8>
HWY_INLINE hn::Vec<D8> blockWindows(D8 d8, const uint8_t* row, const int32_t* xi) {
  if constexpr (hn::MaxLanes(D8()) <= 16) {
    return hn::LoadU(d8, row + xi[0]);
  } else {
    const hn::Half<D8> dh;
    constexpr size_t kHalfBlocks = hn::MaxLanes(hn::Half<D8>()) / 16;
    return hn::Combine(d8, blockWindows(dh, row, xi + kHalfBlocks), blockWindows(dh, row, xi));
  }
}
#endif

#if HWY_TARGET != HWY_SCALAR
template <class D>
int32_t enlargeBlockBytes(D d, uint8_t* line, const uint8_t* row, int32_t sw, int32_t j, int32_t limit, int64_t* px,
                          int32_t step, const int32_t lane[8]) {
  const hn::Repartition<uint8_t, D> d8;
  const hn::Rebind<uint8_t, D> dOut;
  const hn::RebindToSigned<D> di;
  constexpr int32_t kBlocks = static_cast<int32_t>(hn::MaxLanes(D()) / 8);
  // Lane offsets, and each block's start past the first block's in the low
  // 15 bits: bits 8 to 14 of a position (its fraction in 1/128 pixel)
  // depend on nothing above them.
  HWY_ALIGN uint16_t offsets[8 * kBlocks], starts[8 * kBlocks];
  for (int32_t k = 0; k < 8 * kBlocks; ++k) {
    offsets[k] = static_cast<uint16_t>(lane[k & 7]);
    starts[k] = static_cast<uint16_t>((static_cast<int64_t>(k >> 3) * 8 * step) & 0x7fff);
  }
  const auto laneV = hn::Load(d, offsets), startV = hn::Load(d, starts);
  const auto frac7 = hn::Set(d, 0x7f), full = hn::Set(d, 128), half = hn::Set(d, 64);
  const auto zeroHigh = hn::Set(d, 0x8000), one = hn::Set(d, 1);
  int64_t x = *px;
  // Every block of a step must be one the scalar loop would do (it starts
  // below limit) and have its window inside the row.
  while (j + 8 * (kBlocks - 1) < limit) {
    const int64_t lastX = x + 8 * static_cast<int64_t>(step) * (kBlocks - 1);
    if ((lastX >> 15) + 16 > sw) break;
    int32_t xi[kBlocks];
    for (int32_t b = 0; b < kBlocks; ++b) xi[b] = static_cast<int32_t>((x + 8 * static_cast<int64_t>(step) * b) >> 15);
    const auto start = hn::Add(hn::Set(d, static_cast<uint16_t>(x & 0x7fff)), startV);
    const auto p = hn::Add(hn::And(hn::ShiftRight<8>(start), frac7), laneV);
    const auto c = hn::ShiftRight<7>(p), w = hn::And(p, frac7);
    const auto window = blockWindows(d8, row, xi);
    const auto a = hn::BitCast(d, hn::TableLookupBytesOr0(window, hn::BitCast(d8, hn::Or(c, zeroHigh))));
    const auto b = hn::BitCast(d, hn::TableLookupBytesOr0(window, hn::BitCast(d8, hn::Or(hn::Add(c, one), zeroHigh))));
    const auto r = hn::ShiftRight<7>(hn::Add(hn::Add(hn::Mul(a, hn::Sub(full, w)), hn::Mul(b, w)), half));
    hn::StoreU(hn::DemoteTo(dOut, hn::BitCast(di, r)), dOut, line + j);
    x += 8 * static_cast<int64_t>(step) * kBlocks;
    j += 8 * kBlocks;
  }
  *px = x;
  return j;
}
#endif

// Several blocks a vector, then the blocks left one a step.
int32_t enlargeBlocksOfBytes(uint8_t* line, const uint8_t* row, int32_t sw, int32_t j, int32_t limit, int64_t* x,
                             int32_t step, const int32_t lane[8]) {
#if HWY_TARGET == HWY_SCALAR
  (void)line, (void)row, (void)sw, (void)limit, (void)x, (void)step, (void)lane;
  return j;
#else
  j = enlargeBlockBytes(hn::ScalableTag<uint16_t>(), line, row, sw, j, limit, x, step, lane);
  if constexpr (hn::MaxLanes(hn::ScalableTag<uint16_t>()) > 8)
    j = enlargeBlockBytes(hn::Full128<uint16_t>(), line, row, sw, j, limit, x, step, lane);
  return j;
#endif
}

int32_t EnlargeBlocksV(void* line, int32_t sampleBytes, const uint8_t* row, int32_t sw, int32_t j, int32_t limit,
                       int64_t* x, int32_t step, const int32_t lane[8]) {
  if (sampleBytes == 1) return enlargeBlocksOfBytes(static_cast<uint8_t*>(line), row, sw, j, limit, x, step, lane);
  if (sampleBytes == 2) return enlargeBlocks(static_cast<uint16_t*>(line), row, sw, j, limit, x, step, lane);
  return j;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_image
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_image {

HWY_EXPORT(PixelwiseV);
HWY_EXPORT(ScalarOperandV);
HWY_EXPORT(ShiftV);
HWY_EXPORT(BlendRoundV);
HWY_EXPORT(BlendTruncV);
HWY_EXPORT(FillPatternV);
HWY_EXPORT(EnlargeBlocksV);

int32_t pixelwiseRowVec(PixelOp op, PrimPair pair, uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(PixelwiseV)(op, pair, d, a, b, n);
}

int32_t scalarOperandRowVec(ScalarOp op, PrimPair pair, uint8_t* d, const uint8_t* s, int32_t n, int32_t k,
                            float v) {
  return HWY_DYNAMIC_DISPATCH(ScalarOperandV)(op, pair, d, s, n, k, v);
}

int32_t shiftRowVec(PrimPair pair, bool left, uint8_t* d, const uint8_t* s, int32_t n, int32_t m) {
  return HWY_DYNAMIC_DISPATCH(ShiftV)(pair, left, d, s, n, m);
}

int32_t blendTruncRowVec(int32_t channels, uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* w,
                         int32_t n) {
  return HWY_DYNAMIC_DISPATCH(BlendTruncV)(channels, d, a, b, w, n);
}

int32_t blendRoundRowVec(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* w, int32_t n) {
  return HWY_DYNAMIC_DISPATCH(BlendRoundV)(d, a, b, w, n);
}

int64_t fillPatternRowVec(uint8_t* row, int64_t count, uint32_t pattern, int32_t bytes) {
  return HWY_DYNAMIC_DISPATCH(FillPatternV)(row, count, pattern, bytes);
}

int32_t enlargeBlocksVec(void* line, int32_t sampleBytes, const uint8_t* row, int32_t sw, int32_t j,
                         int32_t limit, int64_t* x, int32_t step, const int32_t lane[8]) {
  return HWY_DYNAMIC_DISPATCH(EnlargeBlocksV)(line, sampleBytes, row, sw, j, limit, x, step, lane);
}

}  // namespace kel_com_image
#endif  // HWY_ONCE
