// The box sums' column step across adjacent columns: the same operation per
// column in the same order as the scalar body, so the lanes give its samples.
#include "common/filter/box_sum_vec.h"

#include <string.h>

#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/box_sum_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Integer samples go through unsigned lanes, whose sums wrap.
template <typename T, bool F = std::is_floating_point<T>::value>
struct LaneOf {
  using type = T;
};
template <typename T>
struct LaneOf<T, false> {
  using type = typename std::make_unsigned<T>::type;
};
template <typename T>
using Lane = typename LaneOf<T>::type;

// Columns done: whole vectors from x0; the scalar body takes the rest.
template <typename T>
int32_t step(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0, int32_t x1) {
  const hn::ScalableTag<Lane<T>> dt;
  using L = Lane<T>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(dt));
  int32_t x = x0;
  for (; x + n <= x1; x += n) {
    const size_t at = static_cast<size_t>(x) * sizeof(T);
    const auto a = hn::LoadU(dt, reinterpret_cast<const L*>(above + at));
    const auto i = hn::LoadU(dt, reinterpret_cast<const L*>(in + at));
    const auto o = hn::LoadU(dt, reinterpret_cast<const L*>(out + at));
    hn::StoreU(hn::Sub(hn::Add(a, i), o), dt, reinterpret_cast<L*>(d + at));
  }
  return x;
}

int32_t StepFloat(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  return step<float>(d, a, i, o, x0, x1);
}
int32_t StepInt32(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  return step<int32_t>(d, a, i, o, x0, x1);
}
int32_t StepUint16(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  return step<uint16_t>(d, a, i, o, x0, x1);
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(StepFloat);
HWY_EXPORT(StepInt32);
HWY_EXPORT(StepUint16);

namespace {

// The scalar step of the column pass: integer sums wrap in 32 bits and are
// stored modulo the sample width.
template <typename T>
void stepC(uint8_t* d, const uint8_t* above, const uint8_t* in, const uint8_t* out, int32_t x0, int32_t x1) {
  using Acc = typename std::conditional<std::is_floating_point<T>::value, T, uint32_t>::type;
  for (int32_t x = x0; x < x1; ++x) {
    const size_t at = static_cast<size_t>(x) * sizeof(T);
    T a, i, o;
    memcpy(&a, above + at, sizeof(T));
    memcpy(&i, in + at, sizeof(T));
    memcpy(&o, out + at, sizeof(T));
    Acc t = static_cast<Acc>(a);
    t += static_cast<Acc>(i);
    t -= static_cast<Acc>(o);
    const T v = static_cast<T>(t);
    memcpy(d + at, &v, sizeof(T));
  }
}

}  // namespace

void boxColumnStepFloat_C(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  stepC<float>(d, a, i, o, x0, x1);
}
void boxColumnStepInt32_C(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  stepC<int32_t>(d, a, i, o, x0, x1);
}
void boxColumnStepUint16_C(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0,
                           int32_t x1) {
  stepC<uint16_t>(d, a, i, o, x0, x1);
}

void boxColumnStepFloat(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  stepC<float>(d, a, i, o, HWY_DYNAMIC_DISPATCH(StepFloat)(d, a, i, o, x0, x1), x1);
}
void boxColumnStepInt32(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  stepC<int32_t>(d, a, i, o, HWY_DYNAMIC_DISPATCH(StepInt32)(d, a, i, o, x0, x1), x1);
}
void boxColumnStepUint16(uint8_t* d, const uint8_t* a, const uint8_t* i, const uint8_t* o, int32_t x0, int32_t x1) {
  stepC<uint16_t>(d, a, i, o, HWY_DYNAMIC_DISPATCH(StepUint16)(d, a, i, o, x0, x1), x1);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
