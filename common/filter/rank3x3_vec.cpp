// The 3x3 maximum, minimum and median of 8-bit samples as vector bodies: the
// extreme of three rows at three columns, which for integers is the same
// select in any order, and the median of nine by the same network of minima
// and maxima as the C kernel (for integers any correct network gives the
// median itself).
#include "common/filter/rank3x3_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/rank3x3_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Chunks of the row: the extreme down the three rows into a buffer, then
// across each value's neighbours in the buffer.
template <bool kMin>
int32_t RankT(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
              int32_t step) {
  const hn::ScalableTag<uint8_t> d;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  constexpr int32_t kChunk = 1024;
  HWY_ALIGN uint8_t down[kChunk + 2 * 4 + 64];
  if (step > 4) return from;
  auto f = [](hn::Vec<decltype(d)> x, hn::Vec<decltype(d)> y) { return kMin ? hn::Min(x, y) : hn::Max(x, y); };
  auto g = [](uint8_t x, uint8_t y) { return kMin ? (x < y ? x : y) : (x > y ? x : y); };
  for (int32_t i0 = from; i0 < to; i0 += kChunk) {
    const int32_t i1 = to - i0 > kChunk ? i0 + kChunk : to, lo = i0 - step, hi = i1 + step;
    int32_t j = lo;
    for (; j + n <= hi; j += n)
      hn::Store(f(f(hn::LoadU(d, a + j), hn::LoadU(d, c + j)), hn::LoadU(d, b + j)), d, down + (j - lo));
    for (; j < hi; ++j) down[j - lo] = g(g(a[j], c[j]), b[j]);
    int32_t k = i0;
    const uint8_t* v = down + step;  // v[k - i0] is the column extreme at k
    for (; k + n <= i1; k += n)
      hn::StoreU(f(f(hn::LoadU(d, v + (k - i0) - step), hn::LoadU(d, v + (k - i0))), hn::LoadU(d, v + (k - i0) + step)),
                 d, out + k);
    for (; k < i1; ++k) out[k] = g(g(v[k - i0 - step], v[k - i0]), v[k - i0 + step]);
  }
  return to > from ? to : from;
}

int32_t Rank8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
              int32_t step, bool min) {
  return min ? RankT<true>(out, a, c, b, from, to, step) : RankT<false>(out, a, c, b, from, to, step);
}

// Each row's triple sorted, the largest row minimum P, the median of the row
// middles M, the smallest row maximum Q, and the median of Q, M and P.
int32_t Median8(uint8_t* HWY_RESTRICT out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from,
                int32_t to, int32_t step) {
  const hn::ScalableTag<uint8_t> d;
  using V = hn::Vec<decltype(d)>;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  auto med3 = [](V u, V v, V w) { return hn::Max(hn::Min(u, v), hn::Min(hn::Max(u, v), w)); };
  auto sort3 = [](const uint8_t* row, V* lo3, V* mid3, V* hi3, int32_t k, int32_t s) {
    const V l = hn::LoadU(hn::ScalableTag<uint8_t>(), row + k - s), m = hn::LoadU(hn::ScalableTag<uint8_t>(), row + k),
            r = hn::LoadU(hn::ScalableTag<uint8_t>(), row + k + s);
    const V lo = hn::Min(l, m), hi = hn::Max(l, m), t = hn::Min(hi, r);
    *hi3 = hn::Max(hi, r);
    *lo3 = hn::Min(lo, t);
    *mid3 = hn::Max(lo, t);
  };
  int32_t k = from;
  for (; k + n <= to; k += n) {
    V minA, midA, maxA, minC, midC, maxC, minB, midB, maxB;
    sort3(a, &minA, &midA, &maxA, k, step);
    sort3(c, &minC, &midC, &maxC, k, step);
    sort3(b, &minB, &midB, &maxB, k, step);
    const V p = hn::Max(hn::Max(minA, minC), minB);
    const V m = med3(midA, midC, midB);
    const V q = hn::Min(hn::Min(maxA, maxC), maxB);
    hn::StoreU(med3(q, m, p), d, out + k);
  }
  return k;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Rank8);
HWY_EXPORT(Median8);

int32_t rankRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                 int32_t step, bool min) {
  return HWY_DYNAMIC_DISPATCH(Rank8)(out, a, c, b, from, to, step, min);
}

int32_t medianRow8(uint8_t* out, const uint8_t* a, const uint8_t* c, const uint8_t* b, int32_t from, int32_t to,
                   int32_t step) {
  return HWY_DYNAMIC_DISPATCH(Median8)(out, a, c, b, from, to, step);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
