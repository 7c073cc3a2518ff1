// The separable maximum and minimum filters' passes in vector lanes: the
// rules and fold orders of the plain loops, lane by lane. A row at least one
// vector wide ends with a vector that overlaps the one before it, so that no
// wide tail is left to the plain loops.
#include "common/filter/separable_rank_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/separable_rank_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <typename T>
using Tag = hn::ScalableTag<T>;

// The later sample b replaces the running extreme a where it is beyond it,
// or, for floats, where a is NaN: a NaN never wins against a number.
template <bool kMin, class D>
HWY_INLINE hn::Vec<D> pick(D, hn::Vec<D> a, hn::Vec<D> b) {
  if constexpr (hwy::IsFloat<hn::TFromD<D>>()) {
    const auto beyond = kMin ? hn::Lt(b, a) : hn::Gt(b, a);
    return hn::IfThenElse(hn::Or(beyond, hn::IsNaN(a)), b, a);
  } else {
    return kMin ? hn::Min(a, b) : hn::Max(a, b);
  }
}

template <typename T, bool kMin, int R>
int32_t RowT(T* HWY_RESTRICT out, const T* s, int32_t from, int32_t to) {
  const Tag<T> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  if (to - from < n) return from;
  auto block = [&](int32_t x) {
    auto m = hn::LoadU(d, s + x - R);
    for (int k = 1; k <= 2 * R; ++k) m = pick<kMin>(d, m, hn::LoadU(d, s + x - R + k));
    hn::StoreU(m, d, out + x);
  };
  for (int32_t x = from; x + n <= to; x += n) block(x);
  block(to - n);  // the rest, overlapping the last block (out is not s)
  return to;
}

template <typename T, bool kMin, int N>
int32_t ColumnsT(T* out, const T* const* rows, int32_t w) {
  const Tag<T> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const T* r[N];
  for (int i = 0; i < N; ++i) r[i] = rows[i];
  if (w < n) return 0;
  auto block = [&](int32_t x) {
    auto m = hn::LoadU(d, r[0] + x);
    for (int i = 1; i < N; ++i) m = pick<kMin>(d, m, hn::LoadU(d, r[i] + x));
    hn::StoreU(m, d, out + x);
  };
  for (int32_t x = 0; x + n <= w; x += n) block(x);
  block(w - n);  // the rest, overlapping the last block (out is no ring row)
  return w;
}

template <typename T>
int32_t Row(T* out, const T* s, int32_t from, int32_t to, int32_t r, bool min) {
  if (r == 1) return min ? RowT<T, true, 1>(out, s, from, to) : RowT<T, false, 1>(out, s, from, to);
  if (r == 2) return min ? RowT<T, true, 2>(out, s, from, to) : RowT<T, false, 2>(out, s, from, to);
  return from;
}

template <typename T>
int32_t Columns(T* out, const T* const* rows, int32_t n, int32_t w, bool min) {
  if (n == 3) return min ? ColumnsT<T, true, 3>(out, rows, w) : ColumnsT<T, false, 3>(out, rows, w);
  if (n == 5) return min ? ColumnsT<T, true, 5>(out, rows, w) : ColumnsT<T, false, 5>(out, rows, w);
  return 0;
}

int32_t Row8(uint8_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min) {
  return Row<uint8_t>(out, s, from, to, r, min);
}
int32_t RowFloat(float* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min) {
  return Row<float>(out, reinterpret_cast<const float*>(s), from, to, r, min);
}
int32_t Columns8(uint8_t* out, const uint8_t* const* rows, int32_t n, int32_t w, bool min) {
  return Columns<uint8_t>(out, rows, n, w, min);
}
int32_t ColumnsFloat(uint8_t* out, const float* const* rows, int32_t n, int32_t w, bool min) {
  return Columns<float>(reinterpret_cast<float*>(out), rows, n, w, min);
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Row8);
HWY_EXPORT(RowFloat);
HWY_EXPORT(Columns8);
HWY_EXPORT(ColumnsFloat);

int32_t separableRow8(uint8_t* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min) {
  return HWY_DYNAMIC_DISPATCH(Row8)(out, s, from, to, r, min);
}
int32_t separableRowFloat(float* out, const uint8_t* s, int32_t from, int32_t to, int32_t r, bool min) {
  return HWY_DYNAMIC_DISPATCH(RowFloat)(out, s, from, to, r, min);
}
int32_t separableColumns8(uint8_t* out, const uint8_t* const* rows, int32_t n, int32_t w, bool min) {
  return HWY_DYNAMIC_DISPATCH(Columns8)(out, rows, n, w, min);
}
int32_t separableColumnsFloat(uint8_t* out, const float* const* rows, int32_t n, int32_t w, bool min) {
  return HWY_DYNAMIC_DISPATCH(ColumnsFloat)(out, rows, n, w, min);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
