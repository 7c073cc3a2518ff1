// The engine's seven-tap Gaussian passes: the C passes and their vector
// bodies, each of which returns how far it got. The horizontal sum
// is formed in 32-bit lanes as the C pass forms it. The vertical terms are
// rounded Q15 products of intermediates within 0..8160 by taps below 2^15,
// which the rounding fixed-point multiply gives exactly in 16 bits.
#include "engine/render/gaussian_rows.h"

#include <stddef.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/gaussian_rows.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kel_vc_render {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int32_t RowH7(int16_t* HWY_RESTRICT out, const uint8_t* HWY_RESTRICT in, int32_t from, int32_t to, int32_t ch,
              const int32_t* t) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const hn::Rebind<int16_t, decltype(d)> d16;
  const int32_t n = static_cast<int32_t>(hn::Lanes(d));
  const auto t0 = hn::Set(d, t[0]), t1 = hn::Set(d, t[1]), t2 = hn::Set(d, t[2]), t3 = hn::Set(d, t[3]);
  const auto half = hn::Set(d, 512);
  auto ld = [&](ptrdiff_t i) { return hn::PromoteTo(d, hn::LoadU(d8, in + i)); };
  int32_t i = from;
  for (; i + n <= to; i += n) {
    auto s = hn::Mul(t0, ld(i));
    s = hn::Add(s, hn::Mul(t1, hn::Add(ld(i + ch), ld(i - ch))));
    s = hn::Add(s, hn::Mul(t2, hn::Add(ld(i + 2 * ch), ld(i - 2 * ch))));
    s = hn::Add(s, hn::Mul(t3, hn::Add(ld(i + 3 * ch), ld(i - 3 * ch))));
    hn::StoreU(hn::DemoteTo(d16, hn::ShiftRight<10>(hn::Add(s, half))), d16, out + i);
  }
  return i;
}

int32_t RowV7(uint8_t* HWY_RESTRICT out, const int16_t* const* rows, int32_t n, const int32_t* taps) {
  for (int k = 0; k < 7; ++k)
    if (taps[k] < 0 || taps[k] > 32767) return 0;
  const hn::ScalableTag<int16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  hn::Vec<decltype(d)> t[7];
  for (int k = 0; k < 7; ++k) t[k] = hn::Set(d, static_cast<int16_t>(taps[k]));
  const auto half = hn::Set(d, 16);
  int32_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    auto s = hn::MulFixedPoint15(hn::LoadU(d, rows[0] + x), t[0]);
    for (int k = 1; k < 7; ++k) s = hn::Add(s, hn::MulFixedPoint15(hn::LoadU(d, rows[k] + x), t[k]));
    hn::StoreU(hn::DemoteTo(d8, hn::ShiftRight<5>(hn::Add(s, half))), d8, out + x);
  }
  return x;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_vc_render
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_vc_render {

HWY_EXPORT(RowH7);
HWY_EXPORT(RowV7);

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Taps whose sums of 8-bit samples, rounded to Q5, fit 16 bits: the vector
// pass gives the C pass's values for them. (Callers of the row kernels may
// pass any taps; the C pass keeps the low 16 bits of larger sums.)
bool vectorSafe(const int32_t* t) {
  int64_t weight = 0;
  for (int k = 0; k <= 3; ++k) weight += (k == 0 ? 1 : 2) * static_cast<int64_t>(t[k] < 0 ? -t[k] : t[k]);
  return weight <= 131072;
}

// The horizontal pass with the interior [lo ch, hi ch) from `from` on in C.
void rowH7From(int16_t* out, const uint8_t* in, int32_t n, int32_t ch, const int32_t* t, bool vector) {
  auto edge = [&](int32_t x) {
    for (int c = 0; c < ch; ++c) {
      int32_t s = 0;
      for (int k = -3; k <= 3; ++k) s += t[k] * in[clampi(x + k, 0, n - 1) * ch + c];
      out[x * ch + c] = static_cast<int16_t>((s + 512) >> 10);
    }
  };
  const int32_t lo = n < 3 ? n : 3, hi = n - 3 > lo ? n - 3 : lo;
  for (int32_t x = 0; x < lo; ++x) edge(x);
  // Away from the edges no index needs clamping; symmetric taps pair up.
  int32_t i = lo * ch;
  if (vector && vectorSafe(t)) i = HWY_DYNAMIC_DISPATCH(RowH7)(out, in, i, hi * ch, ch, t);
  for (; i < hi * ch; ++i) {
    const uint8_t* p = in + i;
    const int32_t s =
        t[0] * p[0] + t[1] * (p[ch] + p[-ch]) + t[2] * (p[2 * ch] + p[-2 * ch]) + t[3] * (p[3 * ch] + p[-3 * ch]);
    out[i] = static_cast<int16_t>((s + 512) >> 10);
  }
  for (int32_t x = hi; x < n; ++x) edge(x);
}

void rowV7From(uint8_t* out, const int16_t* const* rows, int32_t x, int32_t n, const int32_t* taps) {
  // Local taps: the byte stores may alias anything, the copies cannot.
  int32_t t[7];
  for (int k = 0; k < 7; ++k) t[k] = taps[k];
  for (; x < n; ++x) {
    int32_t s = 0;
    for (int k = 0; k < 7; ++k) s += (t[k] * rows[k][x] + 16384) >> 15;
    const int32_t v = (s + 16) >> 5;
    out[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

}  // namespace

void gaussRowH7C(int16_t* out, const uint8_t* in, int32_t n, int32_t ch, const int32_t* t) {
  rowH7From(out, in, n, ch, t, false);
}

void gaussRowH7(int16_t* out, const uint8_t* in, int32_t n, int32_t ch, const int32_t* t) {
  rowH7From(out, in, n, ch, t, true);
}

void gaussRowV7C(uint8_t* out, const int16_t* const* rows, int32_t n, const int32_t* taps) {
  rowV7From(out, rows, 0, n, taps);
}

void gaussRowV7(uint8_t* out, const int16_t* const* rows, int32_t n, const int32_t* taps) {
  rowV7From(out, rows, HWY_DYNAMIC_DISPATCH(RowV7)(out, rows, n, taps), n, taps);
}

}  // namespace kel_vc_render
#endif  // HWY_ONCE
