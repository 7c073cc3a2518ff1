// Scalar-operand arithmetic: the exact result of each integer operation is
// formed in 64 bits and then stored by the pair's rule (clamped, low bits, or
// the 32-bit wrap); one row template over (sample types, operation, rule).
#include "common/image/arith_scalar.h"

#include <algorithm>

#include "common/base/arm_semantics.h"
#include "common/image/arith.h"
#include "common/image/prim_simd.h"

namespace {

using kel_com_image::loadSample;
using kel_com_image::planeRow;
using kel_com_image::storeSample;

// Integer operations on the zero-extended sample s and the operand k.
struct IAdd { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScAdd; static int64_t f(int64_t s, int64_t k) { return s + k; } };
struct ISub { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScSub; static int64_t f(int64_t s, int64_t k) { return s - k; } };
struct ISubFrom { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScSubFrom; static int64_t f(int64_t s, int64_t k) { return k - s; } };
struct IMul { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScMul; static int64_t f(int64_t s, int64_t k) { return s * k; } };
struct IMax { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScMax; static int64_t f(int64_t s, int64_t k) { return s > k ? s : k; } };
struct IMin { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScMin; static int64_t f(int64_t s, int64_t k) { return s < k ? s : k; } };

// Storing rules. A clamp limits the exact result, so an operand near the
// 32-bit limits saturates the way a smaller one does instead of wrapping
// round to the other end.
template <typename D>
struct Clamp {
  static D f(int64_t v) {
    constexpr int64_t hi = static_cast<int64_t>(static_cast<D>(~D(0)));
    return static_cast<D>(v < 0 ? 0 : (v > hi ? hi : v));
  }
};
template <typename D>
struct LowBits { static D f(int64_t v) { return static_cast<D>(static_cast<uint64_t>(v)); } };

// Float operations on the sample s and the operand v.
struct FAdd { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScAdd; static float f(float s, float v) { return s + v; } };
struct FSub { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScSub; static float f(float s, float v) { return s - v; } };
struct FSubFrom { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScSubFrom; static float f(float s, float v) { return v - s; } };
struct FMul { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScMul; static float f(float s, float v) { return s * v; } };
struct FMax { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScMax; static float f(float s, float v) { return s >= v ? s : v; } };  // NaN sample: v
struct FMin { static constexpr kel_com_image::ScalarOp kVec = kel_com_image::kScMin; static float f(float s, float v) { return s <= v ? s : v; } };

using RunFn = void (*)(kel_com_Image* dst, const kel_com_Image* src, int32_t k, float v);

// The whole vectors of a row, where the rows are the same samples or apart
// (overlapping rows keep the one-sample order); the samples done.
template <typename D, typename S, typename Op>
int32_t vectorPart(uint8_t* d, const uint8_t* s, int32_t w, int32_t k, float v) {
  const bool apart = kel_com_image::rowsApart(d, sizeof(D) * static_cast<size_t>(w), s,
                                              sizeof(S) * static_cast<size_t>(w), sizeof(S) == sizeof(D));
  return apart ? kel_com_image::scalarOperandRowVec(Op::kVec, kel_com_image::primPairOf<D, S>(), d, s, w, k, v) : 0;
}

template <typename D, typename S, typename Op, typename Store>
void runInt(kel_com_Image* dst, const kel_com_Image* src, int32_t k, float) {
  const int32_t w = dst->width;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = planeRow(src, 0, y);
    uint8_t* d = planeRow(dst, 0, y);
    for (int32_t x = vectorPart<D, S, Op>(d, s, w, k, 0.0f); x < w; ++x)
      storeSample<D>(d, x, Store::f(Op::f(loadSample<S>(s, x), k)));
  }
}

template <typename Op>
void runFloat(kel_com_Image* dst, const kel_com_Image* src, int32_t, float v) {
  const int32_t w = dst->width;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = planeRow(src, 0, y);
    uint8_t* d = planeRow(dst, 0, y);
    for (int32_t x = vectorPart<float, float, Op>(d, s, w, 0, v); x < w; ++x)
      storeSample<float>(d, x, Op::f(loadSample<float>(s, x), v));
  }
}

// The five key slots of every operation; NULL refuses the key.
struct Row {
  RunFn u8, u16, i32FromU8, i32, f32;
};

template <typename Op, typename StoreU8, typename StoreU16, bool U16Ok, typename FOp>
constexpr Row makeRow() {
  return Row{runInt<uint8_t, uint8_t, Op, StoreU8>,
             U16Ok ? runInt<uint16_t, uint16_t, Op, StoreU16> : nullptr,
             runInt<int32_t, uint8_t, Op, LowBits<int32_t>>, runInt<int32_t, int32_t, Op, LowBits<int32_t>>,
             runFloat<FOp>};
}

constexpr double kEpsilon = 0.00001;
constexpr double kMultiplyEpsilon = 0.000000001;

kel_com_Status run(const Row& row, double epsilon, kel_com_Image* dst, const kel_com_Image* src, float value) {
  const int32_t k = kel_com_Arm_doubleToInt32(static_cast<double>(value) + epsilon);
  if (dst == nullptr || src == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  RunFn fn = nullptr;
  switch (kel_com_image::formatKey(dst, src)) {
    case 0x101: fn = row.u8; break;
    case 0x303: fn = row.u16; break;
    case 0x401: fn = row.i32FromU8; break;
    case 0x404: fn = row.i32; break;
    case 0x505: fn = row.f32; break;
    default: break;
  }
  if (fn == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  if (dst->width < 1 || dst->height < 1) return KEL_COM_OK;
  fn(dst, src, k, value);
  return KEL_COM_OK;
}

constexpr Row kAdd = makeRow<IAdd, Clamp<uint8_t>, LowBits<uint16_t>, true, FAdd>();
constexpr Row kSub = makeRow<ISub, Clamp<uint8_t>, Clamp<uint16_t>, true, FSub>();
constexpr Row kSubFrom = makeRow<ISubFrom, Clamp<uint8_t>, Clamp<uint16_t>, false, FSubFrom>();
constexpr Row kMul = makeRow<IMul, Clamp<uint8_t>, Clamp<uint16_t>, true, FMul>();
constexpr Row kMax = makeRow<IMax, LowBits<uint8_t>, LowBits<uint16_t>, true, FMax>();
constexpr Row kMin = makeRow<IMin, LowBits<uint8_t>, LowBits<uint16_t>, true, FMin>();

}  // namespace

extern "C" {

kel_com_Status kel_com_ImageOps_addScalar(kel_com_ImageOps*, kel_com_Image* dst, const kel_com_Image* src,
                                          float value) {
  return run(kAdd, kEpsilon, dst, src, value);
}
kel_com_Status kel_com_ImageOps_subtractScalar(kel_com_ImageOps*, kel_com_Image* dst,
                                               const kel_com_Image* src, float value) {
  return run(kSub, kEpsilon, dst, src, value);
}
kel_com_Status kel_com_ImageOps_subtractFromScalar(kel_com_ImageOps*, kel_com_Image* dst,
                                                   const kel_com_Image* src, float value) {
  return run(kSubFrom, kEpsilon, dst, src, value);
}
kel_com_Status kel_com_ImageOps_multiplyScalar(kel_com_ImageOps*, kel_com_Image* dst,
                                               const kel_com_Image* src, float value) {
  return run(kMul, kMultiplyEpsilon, dst, src, value);
}
kel_com_Status kel_com_ImageOps_maxScalar(kel_com_ImageOps*, kel_com_Image* dst, const kel_com_Image* src,
                                          float value) {
  return run(kMax, kEpsilon, dst, src, value);
}
kel_com_Status kel_com_ImageOps_minScalar(kel_com_ImageOps*, kel_com_Image* dst, const kel_com_Image* src,
                                          float value) {
  return run(kMin, kEpsilon, dst, src, value);
}

}  // extern "C"
