// The 8-bit box mean's passes in image order. Window sums of bytes times
// q <= 2^shift / window stay below 2^31, so 32-bit lanes hold every product
// the C passes form in unsigned 32 bits.
#include "common/filter/box_mean_vec.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "common/filter/box_mean_vec.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_com_filter {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;
const hn::Rebind<uint8_t, D32> d8;
const hn::Rebind<uint16_t, D32> d16;

// A window sum times q, rounded from Q`shift`.
struct Scale {
  V32 q, half;
  int32_t shift;
  Scale(uint32_t qq, int32_t s)
      : q(hn::Set(D32(), static_cast<int32_t>(qq))), half(hn::Set(D32(), 1 << (s - 1))), shift(s) {}
  V32 operator()(V32 t) const { return hn::ShiftRightSame(hn::Add(hn::Mul(t, q), half), shift); }
};

// Values [from, to) of the first pass, all of whose windows lie in the row.
int32_t Row8(uint16_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT s, int32_t from, int32_t to, int32_t ch, int32_t r,
             uint32_t q, int32_t shift) {
  const D32 d;
  const Scale scale(q, shift);
  auto ld = [&](ptrdiff_t i) { return hn::PromoteTo(d, hn::LoadU(d8, s + i)); };
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = from;
  for (; i + n <= to; i += n) {
    V32 t = ld(i);
    for (int32_t k = 1; k <= r; ++k) t = hn::Add(t, hn::Add(ld(i - k * ch), ld(i + k * ch)));
    hn::StoreU(hn::DemoteTo(d16, scale(t)), d16, out + i);
  }
  return i;
}

int32_t Column8(uint8_t* HWY_RESTRICT out, const uint16_t* rows, int32_t stride, int32_t y, int32_t h, int32_t r,
                int32_t n, uint32_t q, int32_t shift) {
  const D32 d;
  const Scale scale(q, shift);
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    V32 t = hn::Zero(d);
    for (int32_t k = -r; k <= r; ++k) {
      const int32_t yy = y + k < 0 ? 0 : y + k >= h ? h - 1 : y + k;
      t = hn::Add(t, hn::PromoteTo(d, hn::LoadU(d16, rows + static_cast<ptrdiff_t>(yy) * stride + x)));
    }
    hn::StoreU(hn::DemoteTo(d8, scale(t)), d8, out + x);
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Row8);
HWY_EXPORT(Column8);

namespace {

inline int32_t clampTo(int32_t v, int32_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

inline uint32_t scaled(uint32_t t, uint32_t q, int32_t shift) { return (t * q + (1u << (shift - 1))) >> shift; }

}  // namespace

void boxMeanRow8(uint16_t* out, const uint8_t* s, int32_t w, int32_t ch, int32_t r, uint32_t q, int32_t shift) {
  auto one = [&](int32_t i) {
    const int32_t x = i / ch, c = i % ch;
    uint32_t t = 0;
    for (int32_t k = -r; k <= r; ++k) t += s[clampTo(x + k, w) * ch + c];
    out[i] = static_cast<uint16_t>(scaled(t, q, shift));
  };
  const int32_t from = r * ch, to = (w - r) * ch;
  for (int32_t i = 0; i < from; ++i) one(i);
  for (int32_t i = HWY_DYNAMIC_DISPATCH(Row8)(out, s, from, to, ch, r, q, shift); i < w * ch; ++i) one(i);
}

void boxMeanColumn8(uint8_t* out, const uint16_t* rows, int32_t stride, int32_t y, int32_t h, int32_t r, int32_t n,
                    uint32_t q, int32_t shift) {
  for (int32_t x = HWY_DYNAMIC_DISPATCH(Column8)(out, rows, stride, y, h, r, n, q, shift); x < n; ++x) {
    uint32_t t = 0;
    for (int32_t k = -r; k <= r; ++k) t += rows[static_cast<ptrdiff_t>(clampTo(y + k, h)) * stride + x];
    out[x] = static_cast<uint8_t>(scaled(t, q, shift));
  }
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
