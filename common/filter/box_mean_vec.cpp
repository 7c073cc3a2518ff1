// The 8-bit box mean's passes in image order. Window sums of bytes times
// q <= 2^shift / window stay below 2^31, so 32-bit lanes hold every product
// the C passes form in unsigned 32 bits.
#include "common/filter/box_mean_vec.h"

#include <stddef.h>
#include <string.h>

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

#if HWY_TARGET != HWY_SCALAR
// Prefix sums of L bytes (L a multiple of 8) into b[1 .. L], modulo 2^16:
// within each 8 lanes by three shifted additions, then the carry of the
// lanes before.
int32_t Prefix8(uint16_t* HWY_RESTRICT b, const uint8_t* HWY_RESTRICT e, int32_t L) {
  const hn::Full128<uint16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8x;
  auto carry = hn::Zero(d);
  for (int32_t j = 0; j < L; j += 8) {
    auto v = hn::PromoteTo(d, hn::LoadU(d8x, e + j));
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    v = hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
    v = hn::Add(hn::Add(v, hn::ShiftLeftLanes<4>(d, v)), carry);
    hn::StoreU(v, d, b + 1 + j);
    carry = hn::Broadcast<7>(v);
  }
  return L;
}
#else
int32_t Prefix8(uint16_t*, const uint8_t*, int32_t) { return 0; }
#endif

// Window sums as differences of prefix sums span apart (exact modulo 2^16,
// and every sum is below 2^16), times q, rounded: n values.
int32_t PrefixScale(uint16_t* HWY_RESTRICT out, const uint16_t* HWY_RESTRICT b, int32_t n, int32_t span, uint32_t q,
                    int32_t shift) {
  const D32 d;
  const Scale scale(q, shift);
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto t = hn::Sub(hn::LoadU(d16, b + i + span), hn::LoadU(d16, b + i));
    hn::StoreU(hn::DemoteTo(d16, scale(hn::BitCast(d, hn::PromoteTo(hn::RebindToUnsigned<D32>(), t)))), d16, out + i);
  }
  return i;
}

// Running window sums of 32-bit values times q, rounded: n values of t.
int32_t Scale32(uint16_t* HWY_RESTRICT out, const uint32_t* HWY_RESTRICT t, int32_t n, uint32_t q, int32_t shift) {
  const D32 d;
  const Scale scale(q, shift);
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes)
    hn::StoreU(hn::DemoteTo(d16, scale(hn::BitCast(d, hn::LoadU(hn::RebindToUnsigned<D32>(), t + i)))), d16, out + i);
  return i;
}

// Columns [0, returned) of rows y0 .. y1 - 1, a chunk of columns at a time:
// the chunk's window sums stay in a small buffer while the window slides down,
// one row in and one row out per result row, each read along the row.
int32_t Columns8(uint8_t* HWY_RESTRICT out, int32_t outStride, const uint16_t* rows, int32_t stride, int32_t y0,
                 int32_t y1, int32_t h, int32_t r, int32_t n, uint32_t q, int32_t shift) {
  const D32 d;
  const hn::RebindToUnsigned<D32> du;
  const Scale scale(q, shift);
  const int32_t lanes = static_cast<int32_t>(hn::Lanes(d));
  constexpr int32_t kChunk = 512;
  HWY_ALIGN uint32_t acc[kChunk];
  auto clampRow = [h](int32_t y) { return y < 0 ? 0 : y >= h ? h - 1 : y; };
  auto at = [&](int32_t y, int32_t x) { return rows + static_cast<ptrdiff_t>(clampRow(y)) * stride + x; };
  auto widen = [&](const uint16_t* p) { return hn::PromoteTo(du, hn::LoadU(d16, p)); };
  const int32_t whole = n / lanes * lanes;
  for (int32_t x0 = 0; x0 < whole; x0 += kChunk) {
    const int32_t m = whole - x0 < kChunk ? whole - x0 : kChunk;
    for (int32_t i = 0; i < m; i += lanes) hn::Store(hn::Zero(du), du, acc + i);
    for (int32_t k = -r; k <= r; ++k) {
      const uint16_t* in = at(y0 + k, x0);
      for (int32_t i = 0; i < m; i += lanes) hn::Store(hn::Add(hn::Load(du, acc + i), widen(in + i)), du, acc + i);
    }
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* o = out + static_cast<ptrdiff_t>(y - y0) * outStride + x0;
      const uint16_t* in = at(y + r + 1, x0);
      const uint16_t* gone = at(y - r, x0);
      for (int32_t i = 0; i < m; i += lanes) {
        const auto t = hn::Load(du, acc + i);
        hn::StoreU(hn::DemoteTo(d8, scale(hn::BitCast(d, t))), d8, o + i);
        hn::Store(hn::Sub(hn::Add(t, widen(in + i)), widen(gone + i)), du, acc + i);
      }
    }
  }
  return whole;
}

}  // namespace HWY_NAMESPACE
}  // namespace kel_com_filter
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel_com_filter {

HWY_EXPORT(Row8);
HWY_EXPORT(Column8);
HWY_EXPORT(Scale32);
HWY_EXPORT(Columns8);
HWY_EXPORT(Prefix8);
HWY_EXPORT(PrefixScale);

namespace {

inline int32_t clampTo(int32_t v, int32_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

inline uint32_t scaled(uint32_t t, uint32_t q, int32_t shift) { return (t * q + (1u << (shift - 1))) >> shift; }

}  // namespace

// Above this radius the passes keep running sums; up to it each window is
// summed directly, which is as fast and needs no carried state.
constexpr int32_t kDirectRadiusMax = 4;

// Value i of the first pass, its window summed directly.
inline uint16_t directValue(const uint8_t* s, int32_t w, int32_t ch, int32_t r, uint32_t q, int32_t shift, int32_t i) {
  const int32_t x = i / ch, c = i % ch;
  uint32_t t = 0;
  for (int32_t k = -r; k <= r; ++k) t += s[clampTo(x + k, w) * ch + c];
  return static_cast<uint16_t>(scaled(t, q, shift));
}

void boxMeanColumn8_C(uint8_t* out, const uint16_t* rows, int32_t stride, int32_t y, int32_t h, int32_t r, int32_t n,
                      uint32_t q, int32_t shift) {
  for (int32_t x = 0; x < n; ++x) {
    uint32_t t = 0;
    for (int32_t k = -r; k <= r; ++k) t += rows[static_cast<ptrdiff_t>(clampTo(y + k, h)) * stride + x];
    out[x] = static_cast<uint8_t>(scaled(t, q, shift));
  }
}

// Sums slide one pixel at a time per channel (exact integers, so the order
// of additions changes nothing), a chunk at a time, then are scaled.
template <int C>
void runningRow8(uint16_t* out, const uint8_t* s, int32_t w, int32_t r, uint32_t q, int32_t shift) {
  constexpr int32_t kPixels = 1024 / C;
  uint32_t t[kPixels * C];
  uint32_t run[C];
  for (int c = 0; c < C; ++c) {
    run[c] = 0;
    for (int32_t k = -r; k <= r; ++k) run[c] += s[clampTo(k, w) * C + c];
  }
  for (int32_t x0 = 0; x0 < w; x0 += kPixels) {
    const int32_t x1 = x0 + kPixels < w ? x0 + kPixels : w;
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t* in = s + static_cast<ptrdiff_t>(x + r + 1 < w ? x + r + 1 : w - 1) * C;
      const uint8_t* gone = s + static_cast<ptrdiff_t>(x - r > 0 ? x - r : 0) * C;
      for (int c = 0; c < C; ++c) {
        t[(x - x0) * C + c] = run[c];
        run[c] += in[c] - gone[c];
      }
    }
    const int32_t n = (x1 - x0) * C;
    uint16_t* dst = out + static_cast<ptrdiff_t>(x0) * C;
    for (int32_t i = HWY_DYNAMIC_DISPATCH(Scale32)(dst, t, n, q, shift); i < n; ++i)
      dst[i] = static_cast<uint16_t>(scaled(t[i], q, shift));
  }
}

// One channel: the row's prefix sums, edges replicated, a chunk at a time;
// each window sum is the difference of two of them. Returns false where the
// sums do not fit 16 bits or the window leaves no room in the chunk.
bool prefixRow8(uint16_t* out, const uint8_t* s, int32_t w, int32_t r, uint32_t q, int32_t shift) {
  constexpr int32_t kBuf = 4096;
  const int32_t span = 2 * r + 1, chunk = kBuf - span - 16;
  if (span > 257 || chunk < 256) return false;
  uint8_t e[kBuf];
  uint16_t b[kBuf + 1];
  for (int32_t x0 = 0; x0 < w; x0 += chunk) {
    const int32_t n = chunk < w - x0 ? chunk : w - x0;
    // Extended samples e[j] = s[x0 + j - r], clamped to the row.
    const int32_t L = (n + span - 1 + 7) & ~7;
    const int32_t lo = r - x0 > 0 ? (r - x0 < L ? r - x0 : L) : 0;
    const int32_t hi = w + r - x0 < L ? w + r - x0 : L;
    memset(e, s[0], static_cast<size_t>(lo));
    memcpy(e + lo, s + x0 + lo - r, static_cast<size_t>(hi - lo));
    memset(e + hi, s[w - 1], static_cast<size_t>(L - hi));
    b[0] = 0;
    if (HWY_DYNAMIC_DISPATCH(Prefix8)(b, e, L) == 0)
      for (int32_t j = 0; j < L; ++j) b[j + 1] = static_cast<uint16_t>(b[j] + e[j]);
    uint16_t* dst = out + x0;
    for (int32_t i = HWY_DYNAMIC_DISPATCH(PrefixScale)(dst, b, n, span, q, shift); i < n; ++i)
      dst[i] = static_cast<uint16_t>(scaled(static_cast<uint16_t>(b[i + span] - b[i]), q, shift));
  }
  return true;
}

// The running sums serve the 8-bit members' one to three channels; more
// channels (no member has them) sum each window directly.
void boxMeanRow8(uint16_t* out, const uint8_t* s, int32_t w, int32_t ch, int32_t r, uint32_t q, int32_t shift) {
  if (r <= kDirectRadiusMax || ch > 3) {
    const int32_t from = r * ch, to = (w - r) * ch;
    for (int32_t i = 0; i < from; ++i) out[i] = directValue(s, w, ch, r, q, shift, i);
    for (int32_t i = HWY_DYNAMIC_DISPATCH(Row8)(out, s, from, to, ch, r, q, shift); i < w * ch; ++i)
      out[i] = directValue(s, w, ch, r, q, shift, i);
    return;
  }
  if (ch == 1 && prefixRow8(out, s, w, r, q, shift)) return;
  switch (ch) {
    case 1: return runningRow8<1>(out, s, w, r, q, shift);
    case 2: return runningRow8<2>(out, s, w, r, q, shift);
    default: return runningRow8<3>(out, s, w, r, q, shift);
  }
}

void boxMeanColumn8(uint8_t* out, const uint16_t* rows, int32_t stride, int32_t y, int32_t h, int32_t r, int32_t n,
                    uint32_t q, int32_t shift) {
  const int32_t x = HWY_DYNAMIC_DISPATCH(Column8)(out, rows, stride, y, h, r, n, q, shift);
  boxMeanColumn8_C(out + x, rows + x, stride, y, h, r, n - x, q, shift);
}

void boxMeanColumns8(uint8_t* out, int32_t outStride, const uint16_t* rows, int32_t stride, int32_t y0, int32_t y1,
                     int32_t h, int32_t r, int32_t n, uint32_t q, int32_t shift) {
  const int32_t x =
      r <= kDirectRadiusMax ? 0 : HWY_DYNAMIC_DISPATCH(Columns8)(out, outStride, rows, stride, y0, y1, h, r, n, q, shift);
  if (x < n)
    for (int32_t y = y0; y < y1; ++y)
      boxMeanColumn8(out + static_cast<ptrdiff_t>(y - y0) * outStride + x, rows + x, stride, y, h, r, n - x, q, shift);
}

}  // namespace kel_com_filter
#endif  // HWY_ONCE
